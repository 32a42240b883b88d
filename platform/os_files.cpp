// Operating-system file layer, Linux side: descriptor file access with
// retried interruptions and error records, directories with parents, removal
// of trees without following symbolic links, and the install root.
#include "platform/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/path_text.h"

namespace {

// Wraps Linux file calls for callers that keep a descriptor in an osd_fd slot: osd_open fills the
// slot, and the read, write, seek and close calls check it first. Most failures set an error
// record right after the failing call, while errno still tells the cause; the quiet calls leave
// that to the caller. Path helpers turn backslashes into slashes and place absolute paths below
// the root named by TULVM_ROOT. Texts returned by pointer lie in one static record and last until
// a later call writes the same field.
constexpr const char* kNullFd = "NULL parameter or invalid OSD file descriptor.";

// root and rootpath are separate because osd_rootpath reads the one while it writes the other. No
// lock guards the buffers, so two threads must not use them at once.
struct osd_state {
    char root[PATH_MAX];
    char rootpath[PATH_MAX];
    char found[NAME_MAX + 1];
};
osd_state g_osd;

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// The tests run left to right and stop at the first mismatch, so a short text is not read past its
// terminator. "C:" alone and "C:x" are not drive paths, since a separator must follow.
bool has_drive(const char* p) {
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
           is_sep(p[2]);
}

bool bad_slot(const osd_fd* slot) {
    return slot == nullptr || *slot < 0;
}

// Copies src into dst with every '\\' turned into '/'; false when it does not fit.
bool copy_slashes(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n >= size) return false;
    // Running to i <= n takes the terminator along.
    for (size_t i = 0; i <= n; ++i) dst[i] = src[i] == '\\' ? '/' : src[i];
    return true;
}

// One level of directory creation; 0 when the directory exists afterwards.
int make_level(const char* dir, int mode) {
    if (access(dir, R_OK | W_OK) == 0) return 0;
    // EEXIST counts as success: the level may exist without read or write access, or another
    // process may have made it since the access test.
    if (mkdir(dir, static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return 0;
    return -1;
}

// Works from the top down. For "/a/b/c" the loop cuts the copy at each separator, makes "/a" and
// "/a/b" and puts the '/' back; the call after the loop makes the full path. Null and empty paths
// succeed with nothing made. With record false, failures show in the result only.
int mkdir_common(const char* path, int mode, bool record) {
    if (path == nullptr) return 0;
    // Of a run of leading separators only the last counts.
    while (is_sep(path[0]) && is_sep(path[1])) ++path;
    if (path[0] == '\0') return 0;

    char copy[PATH_MAX];
    if (!copy_slashes(copy, sizeof(copy), path)) {
        if (record) {
            // No system call has failed at this point, so errno is given the matching cause by
            // hand.
            errno = ENAMETOOLONG;
            DG_SETERR(DG_ERR_SYSCALL, "mkdir", "Making directory '%s' .", path);
        }
        return -1;
    }
    char* scan = copy;
    // Steps over the drive, and the scan starts one character later still, so that neither "C:"
    // nor the leading '/' is taken for a level to make.
    if (has_drive(copy)) scan += 2;
    for (char* sep = strchrsep(scan + 1, '\\'); sep != nullptr; sep = strchrsep(sep + 1, '\\')) {
        *sep = '\0';
        if (make_level(copy, mode) != 0) {
            if (record) DG_SETERR(DG_ERR_SYSCALL, "mkdir", "Making directory '%s' .", copy);
            return -1;
        }
        *sep = '/';
    }
    if (mkdir(copy, static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return 0;
    if (record) DG_SETERR(DG_ERR_SYSCALL, "mkdir", "Making directory '%s' .", copy);
    return -1;
}

// Common failure exit of rmdir_at. dg_prtclrerr has to run before the general record is set, while
// the detailed one is still current.
int rmdir_fail() {
    dg_prtclrerr();
    DG_SETERR(DG_ERR_SYSTEM, "Cleaning out a directory");
    return -1;
}

// Declared ahead because clean_dir and rmdir_at call each other, once per level of the tree.
int rmdir_at(int parent, const char* name, const char* shown);

// Removes every entry of the open directory dfd; 0, or -1 with a record.
// Entries are reached through dfd only, so no link on the way is followed.
int clean_dir(int dfd, const char* shown) {
    // closedir also closes the descriptor under the stream. The stream therefore gets a duplicate,
    // and dfd stays open for the unlinkat calls and for the caller, who closes it.
    int lfd = dup(dfd);
    DIR* d = lfd >= 0 ? fdopendir(lfd) : nullptr;
    if (d == nullptr) {
        // fdopendir takes over lfd only when it succeeds, so after a failure it is closed here.
        if (lfd >= 0) close(lfd);
        DG_SETERR(DG_ERR_SYSCALL, "#FindFirstFile", "Opening dir '%s'.", shown);
        return -1;
    }
    int rc = 0;
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        // Following ".." would carry the removal out of the tree, and "." would enter the same
        // directory again.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The loop goes on after a subdirectory that could not be removed, so a record from it is
        // discarded before the next entry.
        dg_discarderr();
        char sub[PATH_MAX];
        // sub serves the messages only. The calls use dfd and the bare name, so a path cut at
        // PATH_MAX does not change what is removed.
        std::snprintf(sub, sizeof(sub), "%s/%s", shown, e->d_name);
        struct stat st {};
        // A link is examined as itself: one that leads to a directory fails the S_ISDIR test and
        // is unlinked, not entered.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            DG_SETERR(DG_ERR_SYSCALL, "stat", "Getting information on file '%s'.", sub);
            rc = -1;
            break;
        }
        // A character device is left in place and stops the work on this directory; entries
        // removed before it stay removed.
        if (S_ISCHR(st.st_mode)) {
            rc = -1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // A failure below shows up when this directory itself cannot go.
            rmdir_at(dfd, e->d_name, sub);
            continue;
        }
        if (unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) {
            DG_SETERR(DG_ERR_SYSCALL, "unlink", "Removing file '%s'.", sub);
            rc = -1;
            break;
        }
    }
    closedir(d);
    return rc;
}

// Tries the plain removal first, which settles an empty directory in one call. Only the errors
// that can mean remaining entries lead to cleaning and a second try; others fail at once. A name
// that does not exist counts as removed.
int rmdir_at(int parent, const char* name, const char* shown) {
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    if (errno != EEXIST && errno != EACCES && errno != ENOTEMPTY) {
        DG_SETERR(DG_ERR_SYSCALL, "rmdir", "Removing dir '%s'.", shown);
        return rmdir_fail();
    }
    // O_DIRECTORY and O_NOFOLLOW make the open fail if the name has become a link or another kind
    // of file since the first try.
    int dfd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        DG_SETERR(DG_ERR_SYSCALL, "#FindFirstFile", "Opening dir '%s'.", shown);
        return rmdir_fail();
    }
    int rc = clean_dir(dfd, shown);
    close(dfd);
    if (rc != 0) return rmdir_fail();
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    DG_SETERR(DG_ERR_SYSCALL, "rmdir", "Removing dir '%s'.", shown);
    return rmdir_fail();
}

int abspath_fail() {
    dg_prtclrerr();
    DG_SETERR(DG_ERR_SYSTEM, "Translating absolute path.");
    return -1;
}

}  // namespace

// The slot is set to -1 before the open is tried, so after a failure the other calls refuse it
// instead of using an old descriptor.
int osd_open(const char* path, int flags, int perm, osd_fd* slot) {
    if (slot == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return -1;
    }
    *slot = -1;
    if (path == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return -1;
    }
    // Writers may also read and seek (the wrap writer rewinds); a read-only
    // open stays read-only so that files the process may not write can be read.
    if ((flags & O_ACCMODE) != O_RDONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    // Keeps the descriptor out of programs started later through exec.
    flags |= O_CLOEXEC;
    // Only the owner's read and write bits survive: 0644 becomes 0600.
    mode_t mode = static_cast<mode_t>(perm) & (S_IRUSR | S_IWUSR);
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        DG_SETERR(DG_ERR_SYSCALL, "open", "Attempting to open '%s' .", path);
        return -1;
    }
    *slot = fd;
    return 0;
}

// Gathers at least min bytes unless the file ends first, and may return more, because each read
// asks for all the room left. With size 100 and min 10, reads of 4 and 30 bytes give 34. For a
// size above 0, a result below min means end of file.
int osd_read(osd_fd* slot, void* buf, int size, int min) {
    if (bad_slot(slot) || buf == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, kNullFd);
        return -1;
    }
    if (size == 0) return 0;
    // A min above size could not be met within the buffer.
    if (size < 0 || size < min) {
        DG_SETERR(DG_ERR_SYSTEM, "Argument error.");
        return -1;
    }
    char* p = static_cast<char*>(buf);
    int got = 0;
    do {
        ssize_t n = read(*slot, p + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            DG_SETERR(DG_ERR_SYSCALL, "read", "Reading %d bytes from file descriptor %d .", size,
                      *slot);
            return -1;
        }
        // End of file: nothing more will come, hand out what arrived.
        if (n == 0) break;
        got += static_cast<int>(n);
    } while (got < min);
    return got;
}

// write may take only part of the data, so the loop continues from done until all is written.
// After a failure, an earlier part may already be in the file.
int osd_write(osd_fd* slot, const void* data, int size) {
    if (bad_slot(slot) || data == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, kNullFd);
        return -1;
    }
    if (size <= 0) {
        if (size == 0) return 0;
        DG_SETERR(DG_ERR_SYSTEM, "Argument error.");
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    int done = 0;
    while (done < size) {
        ssize_t n = write(*slot, p + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 need not set errno, so a cause is supplied. Leaving here also keeps
            // the loop from spinning without progress.
            if (n == 0) errno = ENOSPC;
            DG_SETERR(DG_ERR_SYSCALL, "write", "Writing %d bytes to file descriptor %d .", size,
                      *slot);
            return -1;
        }
        done += static_cast<int>(n);
    }
    return size;
}

int osd_close(osd_fd* slot) {
    if (bad_slot(slot)) {
        DG_SETERR(DG_ERR_SYSTEM, kNullFd);
        return -1;
    }
    // Linux releases the descriptor even when close is interrupted; closing
    // again could hit a descriptor another thread just opened.
    if (close(*slot) != 0 && errno != EINTR) {
        DG_SETERR(DG_ERR_SYSCALL, "close", "Attempting to close file descriptor %d .", *slot);
        return -1;
    }
    return 0;
}

int64_t osd_lseek(osd_fd* slot, int64_t offset, int origin) {
    if (bad_slot(slot)) {
        DG_SETERR(DG_ERR_SYSTEM, kNullFd);
        return -1;
    }
    // Maps the caller's 0, 1 and 2 to start, current position and end.
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
        DG_SETERR(DG_ERR_SYSCALL, "lseek", "Attempting to lseek file descriptor %d .", *slot);
        return -1;
    }
    off_t r = lseek(*slot, static_cast<off_t>(offset), kWhence[origin]);
    if (r < 0) {
        DG_SETERR(DG_ERR_SYSCALL, "lseek", "Attempting to lseek file descriptor %d .", *slot);
        return -1;
    }
    return static_cast<int64_t>(r);
}

// Returns a descriptor above 2, or -1 without a record. If standard descriptors are closed, open
// hands out their numbers, and output meant for them would land in the log. Low numbers are
// therefore held until a higher one comes: with 0 and 2 closed, the opens give 0, 2 and 3; then 0
// and 2 are closed and 3 is returned.
int osd_openlog(const char* dir, const char* path) {
    osd_mkdirq(dir, 0755);
    int held[3];
    int nheld = 0;
    int fd;
    for (;;) {
        // O_APPEND places each write at the current end of the file, and O_NOFOLLOW refuses a path
        // whose last component is a symbolic link.
        fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0 || fd > 2 || nheld == 3) break;
        held[nheld++] = fd;
    }
    while (nheld > 0) close(held[--nheld]);
    if (fd >= 0 && fd <= 2) {
        close(fd);
        fd = -1;
    }
    return fd;
}

int osd_unlink(const char* path) {
    if (path == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return -1;
    }
    // A file that does not exist counts as removed, so the call can be repeated.
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    DG_SETERR(DG_ERR_SYSCALL, "unlink", "Removing file '%s'.", path);
    return -1;
}

// Sets no error record; after a failed stat the cause is left in errno.
int osd_stat(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr) return -1;
    return stat(path, st);
}

int osd_fsize(const char* path, int64_t* size) {
    // Cleared first, so that a caller finds 0 after a failure.
    if (size != nullptr) *size = 0;
    if (path == nullptr || size == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, kNullFd);
        return -1;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        DG_SETERR(DG_ERR_SYSCALL, "stat", "Getting information on file '%s'.", path);
        return -1;
    }
    *size = static_cast<int64_t>(st.st_size);
    return 0;
}

int osd_mkdir(const char* path, int mode) {
    return mkdir_common(path, mode, true);
}

int osd_mkdirq(const char* path, int mode) {
    return mkdir_common(path, mode, false);
}

int osd_rmdir(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return -1;
    }
    return rmdir_at(AT_FDCWD, path, path);
}

int osd_getcwd(char* buf, int size) {
    if (buf == nullptr || size <= 0 || getcwd(buf, static_cast<size_t>(size)) == nullptr) {
        // getcwd was not called with these arguments, so errno needs a value; otherwise its own is
        // kept.
        if (buf == nullptr || size <= 0) errno = EINVAL;
        DG_SETERR(DG_ERR_SYSCALL, "getcwd", "Retrieving current working directory.");
        return -1;
    }
    return 0;
}

int osd_chdir(const char* path) {
    if (path == nullptr || chdir(path) != 0) {
        if (path == nullptr) errno = EINVAL;
        DG_SETERR(DG_ERR_SYSCALL, "chdir", "Changing current working directory.");
        return -1;
    }
    return 0;
}

const char* osd_findfile(const char* pattern) {
    char pat[PATH_MAX];
    if (pattern == nullptr || !copy_slashes(pat, sizeof(pat), pattern)) {
        errno = EINVAL;
        DG_SETERR(DG_ERR_SYSCALL, "#FindFirstFile", "Opening dir '%s'.",
                  pattern != nullptr ? pattern : "");
        return nullptr;
    }
    glob_t g{};
    int rc = glob(pat, GLOB_NOESCAPE, nullptr, &g);
    if (rc != 0 || g.gl_pathc == 0) {
        globfree(&g);
        // glob reports through its result and not dependably through errno, so each failure is
        // recorded as not found.
        errno = ENOENT;
        DG_SETERR(DG_ERR_SYSCALL, "#FindFirstFile", "Opening dir '%s'.", pattern);
        return nullptr;
    }
    const char* first = g.gl_pathv[0];
    const char* slash = std::strrchr(first, '/');
    // Must come before globfree, which releases the text that first and slash point into.
    std::snprintf(g_osd.found, sizeof(g_osd.found), "%s", slash != nullptr ? slash + 1 : first);
    globfree(&g);
    return g_osd.found;
}

// drive counts from 1, so 3 looks at "dosdevices/c:" below the root. stat follows links, so a link
// to a directory counts as a drive and a dangling one does not.
int chkfixdrive(int drive) {
    if (drive < 1 || drive > 26) return 0;
    char link[PATH_MAX];
    int n = std::snprintf(link, sizeof(link), "%s/TULVM/dosdevices/%c:", osd_rootdir(),
                          'a' + drive - 1);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(link)) return 0;
    struct stat st {};
    return (stat(link, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

// Reads the environment at each call. Trailing slashes are stripped so that a path starting with
// '/' can be appended directly: "/opt/x/" becomes "/opt/x", and "/" becomes the empty text. A
// value too long for the buffer is ignored, not cut.
const char* osd_rootdir() {
    const char* env = std::getenv("TULVM_ROOT");
    if (env == nullptr || env[0] == '\0' || std::strlen(env) >= sizeof(g_osd.root)) env = "/";
    std::snprintf(g_osd.root, sizeof(g_osd.root), "%s", env);
    size_t n = std::strlen(g_osd.root);
    while (n > 0 && g_osd.root[n - 1] == '/') g_osd.root[--n] = '\0';
    return g_osd.root;
}

// With the root "/opt/x", "C:\logs\a" loses its drive and becomes "/opt/x/logs/a". A relative path
// is copied unchanged, backslashes included, and null stands for "/".
const char* osd_rootpath(const char* path) {
    const char* root = osd_rootdir();
    if (path == nullptr) path = "/";
    if (has_drive(path)) path += 2;
    if (!is_sep(path[0])) {
        if (std::strlen(path) >= sizeof(g_osd.rootpath)) goto toolong;
        std::snprintf(g_osd.rootpath, sizeof(g_osd.rootpath), "%s", path);
        return g_osd.rootpath;
    }
    {
        char rel[PATH_MAX];
        if (!copy_slashes(rel, sizeof(rel), path)) goto toolong;
        // The character behind the matching prefix is tested as well, so "/opt/xy" is not taken to
        // lie below "/opt/x".
        size_t rn = std::strlen(root);
        // A path already below the root (an earlier result) is not rooted twice.
        if (rn > 0 && std::strncmp(rel, root, rn) == 0 && (rel[rn] == '/' || rel[rn] == '\0')) {
            root = "";
        }
        int n = std::snprintf(g_osd.rootpath, sizeof(g_osd.rootpath), "%s%s", root, rel);
        // Root and path each fit alone but may not fit together; snprintf returns the length it
        // needed, which reveals a cut.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(g_osd.rootpath)) goto toolong;
        return g_osd.rootpath;
    }
toolong:
    DG_SETERR(DG_ERR_SYSTEM, "Translating install root path.");
    return nullptr;
}

// Absolute and drive paths are only translated as text and need not exist. A relative path is
// resolved against the current directory and must name an existing directory.
int osd_abspath(const char* path, char* buf, int size) {
    if (path == nullptr || buf == nullptr || size <= 0) {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return abspath_fail();
    }
    if (is_sep(path[0]) || has_drive(path)) {
        const char* rooted = osd_rootpath(path);
        if (rooted == nullptr) return abspath_fail();
        if (std::strlen(rooted) >= static_cast<size_t>(size)) {
            DG_SETERR(DG_ERR_SYSTEM, "Argument error.");
            return abspath_fail();
        }
        std::snprintf(buf, static_cast<size_t>(size), "%s", rooted);
        return 0;
    }
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        DG_SETERR(DG_ERR_SYSCALL, "chdir", "Changing current working directory.");
        return abspath_fail();
    }
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // stat may have succeeded on something that is not a directory, leaving no cause in errno.
        errno = ENOTDIR;
        DG_SETERR(DG_ERR_SYSCALL, "chdir", "Changing current working directory.");
        return abspath_fail();
    }
    if (std::strlen(resolved) >= static_cast<size_t>(size)) {
        errno = ERANGE;
        DG_SETERR(DG_ERR_SYSCALL, "getcwd", "Retrieving current working directory.");
        return abspath_fail();
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", resolved);
    return 0;
}
