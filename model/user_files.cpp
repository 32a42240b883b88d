// User files: one small file per array serial that keeps a user's session
// between commands. The file is the first 464 bytes of the unit's
// authentication record; its check word makes all 32-bit words XOR to 0 and
// it stores its own path, so that a copy made for another user or host is
// refused.
#include "model/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command_log.h"
#include "platform/command_messages.h"
#include "platform/debug_log.h"
#include "platform/identity.h"
#include "platform/os_files.h"
#include "protocol/exit_codes.h"

namespace {

uint32_t xorwords(const uint8_t* p, int n) {
    uint32_t x = 0;
    for (int i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        memcpy(&w, p + i, 4);
        x ^= w;
    }
    return x;
}

// The warning for a name that holds something other than the caller's own
// regular file. In the sticky directory only its owner or root can remove
// it, so the owner is named.
void notcertified(const char* path, const struct stat& st) {
    const unsigned uid = static_cast<unsigned>(st.st_uid);
    if (!S_ISREG(st.st_mode))
        ctl_errf("[WARNING] : couldn't certify '%s' due to be no regular file, held by uid %u.\n",
                 path, uid);
    else
        ctl_errf("[WARNING] : couldn't certify '%s' due to be held by uid %u.\n", path, uid);
}

}  // namespace

int usrfile_path(int serial, char* buf) {
    memset(buf, 0, USRAUTH_PATHLEN);
    const char* prefix = getauthpath();
    if (prefix == nullptr) return -1;
    int n = snprintf(buf, USRAUTH_PATHLEN, "%s_%d", prefix, serial);
    if (n < 0 || n >= USRAUTH_PATHLEN) {
        memset(buf, 0, USRAUTH_PATHLEN);
        return -1;
    }
    return 0;
}

int usrfile_read(int serial, usrauth_rec* rec, int len) {
    char path[USRAUTH_PATHLEN];
    if (usrfile_path(serial, path) != 0) return 0;
    if (len < 0 || len > static_cast<int>(sizeof(usrauth_rec))) return 0;
    osd_fd fd = -1;
    struct stat st;
    // Without O_NONBLOCK a FIFO planted at the name would hold the open
    // until someone writes to it; the type and owner are judged on the open
    // descriptor, so nothing is read from anything but the caller's file.
    if (osd_open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0600, &fd) != 0) {
        // A link, or a file the caller may not open, that another user put at
        // the name: say whose it is, or the user cannot tell why the login
        // is never kept.
        if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid()))
            notcertified(path, st);
        return 0;
    }
    bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    static uint8_t buf[USRAUTH_FILEMAX + 1];
    int count = own ? osd_read(&fd, buf, USRAUTH_FILEMAX + 1, 0) : 0;
    osd_close(&fd);
    if (!own) {
        notcertified(path, st);
        return 0;
    }
    if (count == USRAUTH_FILEMAX + 1 || count < len || count % 4 != 0) {
        ctl_errf("[WARNING] : couldn't certify '%s' due to be unmatched size(%d bytes).\n", path,
                 count);
        return 0;
    }
    if (xorwords(buf, count) != 0) {
        ctl_errf("[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n", path);
        return 0;
    }
    if (memcmp(buf + offsetof(usrauth_rec, path), path, USRAUTH_PATHLEN) != 0) {
        char stored[USRAUTH_PATHLEN + 1];
        memcpy(stored, buf + offsetof(usrauth_rec, path), USRAUTH_PATHLEN);
        stored[USRAUTH_PATHLEN] = '\0';
        ctl_errf("[WARNING] : couldn't certify '%s' due to be modified '%s'.\n", path, stored);
        return 0;
    }
    memcpy(rec, buf, len);
    return len;
}

int usrfile_write(int serial, usrauth_rec* rec, int len) {
    char path[USRAUTH_PATHLEN];
    if (usrfile_path(serial, path) != 0) return 0;
    if (len < 16 || len > USRAUTH_FILESIZE || len % 4 != 0) return 0;
    memcpy(rec->path, path, USRAUTH_PATHLEN);
    rec->chkword = 0;
    rec->chkword = xorwords(reinterpret_cast<const uint8_t*>(rec), len);

    // A reader must never see a half-written file: write a private temporary
    // file beside it and rename it into place.
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        DG_SETERR(DG_ERR_SYSCALL, "open", "Attempting to open '%s' .", tmp);
        return 0;
    }
    fchmod(fd, 0600);
    osd_fd ofd = fd;
    int wrote = osd_write(&ofd, rec, len);
    bool ok = wrote == len && fsync(fd) == 0;
    if (osd_close(&ofd) != 0) ok = false;
    if (ok && rename(tmp, path) != 0) {
        const int err = errno;
        DG_SETERR(DG_ERR_SYSCALL, "rename", "Renaming '%s' .", tmp);
        // The sticky directory keeps another user's entry at the name: only
        // that user or root can remove it.
        struct stat st;
        if ((err == EPERM || err == EACCES) && lstat(path, &st) == 0 && st.st_uid != geteuid())
            ctl_errf("[WARNING] : couldn't replace '%s' due to be held by uid %u.\n", path,
                     static_cast<unsigned>(st.st_uid));
        ok = false;
    }
    if (!ok) {
        unlink(tmp);
        return 0;
    }
    return len;
}

int usrfile_mkdir() {
    char dir[USRAUTH_PATHLEN];
    const char* r = osd_rootpath("/TULVM/usr/var");
    if (r == nullptr || snprintf(dir, sizeof dir, "%s", r) >= static_cast<int>(sizeof dir))
        return -1;
    struct stat st;
    if (lstat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        DG_SETERR(DG_ERR_SYSCALL, "mkdir", "Making directory '%s' .", dir);
        return -1;
    }
    char* slash = strrchr(dir, '/');
    if (slash == nullptr || slash == dir) return -1;
    *slash = '\0';
    if (osd_mkdir(dir, 0755) != 0) return -1;
    *slash = '/';
    if (mkdir(dir, 01777) != 0) {
        // Made meanwhile by another: as an existing one.
        if (errno == EEXIST && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        DG_SETERR(DG_ERR_SYSCALL, "mkdir", "Making directory '%s' .", dir);
        return -1;
    }
    // Shared by every user of the host, like the system's temporary
    // directory: mkdir applies the umask, so the mode is set again.
    if (chmod(dir, 01777) != 0) {
        DG_SETERR(DG_ERR_SYSCALL, "chmod", "Making directory '%s' .", dir);
        return -1;
    }
    return 0;
}

int usrfile_remove(int serial) {
    char path[USRAUTH_PATHLEN];
    if (usrfile_path(serial, path) == 0) osd_unlink(path);
    return 1;
}

int qry_usr_password(int, char*, char*) {
    return 0;
}

// ---- the authentication table ----------------------------------------------

usrauth_state usrauth_st;

struct usrauth_retired {
    usrauth_rec* table;
    int capacity;
    usrauth_retired* next;
};

namespace {

// Gives a table of at least count records. The table is never freed while
// the process runs, because the commands and the request contexts keep
// pointers to it; a later call with more units than the first one gets a new
// table of that size (the smaller one stays allocated for those pointers).
usrauth_rec* auth_table(int count) {
    if (count < 1) count = 1;
    if (usrauth_st.table != nullptr && count <= usrauth_st.capacity) return usrauth_st.table;
    usrauth_retired* old = nullptr;
    if (usrauth_st.table != nullptr) {
        old = static_cast<usrauth_retired*>(malloc(sizeof(usrauth_retired)));
        if (old == nullptr) return nullptr;
    }
    void* p = aligned_alloc(16, ((sizeof(usrauth_rec) * count + 15) / 16) * 16);
    if (p == nullptr) {
        free(old);
        return nullptr;
    }
    if (old != nullptr) {
        *old = usrauth_retired{usrauth_st.table, usrauth_st.capacity, usrauth_st.retired};
        usrauth_st.retired = old;
    }
    usrauth_st.table = static_cast<usrauth_rec*>(p);
    usrauth_st.capacity = count;
    return usrauth_st.table;
}

void clear_table() {
    // explicit_bzero: the table may still hold a password of an earlier walk.
    explicit_bzero(usrauth_st.table, sizeof(usrauth_rec) * usrauth_st.capacity);
}

// The table of one walk over count units (and unit ix), cleared: the table,
// or nullptr after the message.
}  // namespace

usrauth_rec* usrauth_walktable(int count, int ix) {
    int need = ix >= count ? ix + 1 : count;
    if (auth_table(need) == nullptr) {
        dg_logf("cmddev_auth() : malloc for Units failed.\n");
        return nullptr;
    }
    clear_table();
    return usrauth_st.table;
}

void usrauth_reset() {
    if (usrauth_st.table != nullptr) {
        clear_table();
        free(usrauth_st.table);
    }
    for (usrauth_retired* r = usrauth_st.retired; r != nullptr;) {
        usrauth_retired* next = r->next;
        explicit_bzero(r->table, sizeof(usrauth_rec) * r->capacity);
        free(r->table);
        free(r);
        r = next;
    }
    usrauth_st = usrauth_state{};
}

const usrauth_rec* lcmd_authrow(const usrauth_rec* authtbl, int unit) {
    if (authtbl == nullptr || unit < 0) return nullptr;
    // The unit comes from the caller's context or a reply echo; the process's
    // own table knows its size, so an index past it is refused there.
    if (authtbl == usrauth_st.table && unit >= usrauth_st.capacity) return nullptr;
    return &authtbl[unit];
}

void usrauth_rsgrange(const usrauth_rec* table, int ix, uint16_t* first, uint16_t* last) {
    *first = 0;
    *last = 0;
    const usrauth_rec* rec = lcmd_authrow(table, ix);
    if (rec == nullptr || rec->serial == 0) return;
    for (int bit = 0; bit < 1024; ++bit) {
        if ((rec->rsgmap[bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
        if (*first == 0) *first = static_cast<uint16_t>(bit + 1);
        *last = static_cast<uint16_t>(bit + 1);
    }
}
