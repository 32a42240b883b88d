// The install root's judgement: a walk over its path as the kernel resolves
// it, each directory and link on the way checked for who may write or own it.
#include "platform/install_root_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

enum : int {
    MAXLINKS = 40,  // as the kernel's own limit on links in one lookup
};

// What a directory at the walk's end must be; every one before it is a
// directory on the way.
enum rule { ON_WAY, TULVM_DIR, MAILSLOT_DIR };

bool trusteduid(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

int fail(rt_verdict* v, int why, const std::string& path, const struct stat* st, int err) {
    v->why = why;
    v->err = err;
    snprintf(v->path, sizeof v->path, "%s", path.c_str());
    v->uid = st ? st->st_uid : 0;
    v->gid = st ? st->st_gid : 0;
    v->mode = st ? (st->st_mode & 07777) : 0;
    return -1;
}

// The access ACL as the kernel keeps it in its extended attribute: a
// little-endian version word, then one fixed entry per tag.
enum : uint16_t {
    ACL_VERSION = 2,
    ACL_USER_OBJ = 0x01,
    ACL_USER = 0x02,
    ACL_GROUP_OBJ = 0x04,
    ACL_GROUP = 0x08,
    ACL_MASK = 0x10,
    ACL_OTHER = 0x20,
    ACL_WRITE = 0x2,
};
constexpr size_t ACL_HEADSIZE = 4;
constexpr size_t ACL_ENTRYSIZE = 8;  // u16 tag, u16 perm, u32 id
constexpr char ACL_NAME[] = "system.posix_acl_access";

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the access ACL of path into *acl. 1 when there is one, 0 when the
// file has none (or its file system keeps none), -1 with errno.
int readacl(const std::string& path, std::vector<unsigned char>* acl) {
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = lgetxattr(path.c_str(), ACL_NAME, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
        acl->resize(static_cast<size_t>(size));
        const ssize_t n = lgetxattr(path.c_str(), ACL_NAME, acl->data(), acl->size());
        if (n >= 0) {
            acl->resize(static_cast<size_t>(n));
            return 1;
        }
        if (errno == ENODATA || errno == EOPNOTSUPP) return 0;
        if (errno != ERANGE) return -1;  // ERANGE: it grew meanwhile
    }
    errno = ERANGE;
    return -1;
}

// Whether the access ACL acl (read from the directory st describes) lets a
// user other than the trusted ones write: a named user other than root and
// the trusted user, a named group other than gid 0, or the owning group when
// it is not gid 0, each with write while the mask (when there is one) lets
// write through. An ACL whose layout cannot be read counts as such a write.
bool aclwrite(const std::vector<unsigned char>& acl, const struct stat& st) {
    if (acl.size() < ACL_HEADSIZE || (acl.size() - ACL_HEADSIZE) % ACL_ENTRYSIZE != 0 ||
        le32(acl.data()) != ACL_VERSION)
        return true;
    bool maskwrite = true;  // a minimal ACL has no mask: nothing is masked
    bool grantswrite = false;
    for (size_t at = ACL_HEADSIZE; at + ACL_ENTRYSIZE <= acl.size(); at += ACL_ENTRYSIZE) {
        const uint16_t tag = le16(&acl[at]);
        const bool write = (le16(&acl[at + 2]) & ACL_WRITE) != 0;
        const uint32_t id = le32(&acl[at + 4]);
        switch (tag) {
            case ACL_USER:
                if (write && !trusteduid(static_cast<uid_t>(id))) grantswrite = true;
                break;
            case ACL_GROUP:
                if (write && id != 0) grantswrite = true;
                break;
            case ACL_GROUP_OBJ:
                if (write && st.st_gid != 0) grantswrite = true;
                break;
            case ACL_MASK:
                maskwrite = write;
                break;
            case ACL_USER_OBJ:
            case ACL_OTHER:
                break;  // the owner is judged apart; the rest are the mode's bits
            default:
                return true;  // a tag this judgement does not know
        }
    }
    return grantswrite && maskwrite;
}

// Whether a user other than the trusted ones can write into the directory st
// describes at path: its owner can (by changing the mode if nothing else),
// the rest of the world can with its write bit, and a group other than gid 0
// or a user or group its access ACL names can by that ACL (with an ACL the
// mode's group bits show the mask, not the group's own right; without one
// they are the group's). A default ACL grants nothing on the directory
// itself. 1 yes, 0 no, -1 with errno when the ACL cannot be read.
int othercanwrite(const std::string& path, const struct stat& st) {
    if (!trusteduid(st.st_uid)) return 1;
    if ((st.st_mode & S_IWOTH) != 0) return 1;
    std::vector<unsigned char> acl;
    const int has = readacl(path, &acl);
    if (has < 0) return -1;
    if (has == 0) return (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 ? 1 : 0;
    return aclwrite(acl, st) ? 1 : 0;
}

// The judgement of one directory under its rule. 0, or -1 with *v filled.
int judgedir(const std::string& path, const struct stat& st, rule r, rt_verdict* v) {
    // the shared mailslot directory is open to every user by design, so it
    // must keep their names apart: sticky, or closed to them after all
    if (r == MAILSLOT_DIR && !trusteduid(st.st_uid)) return fail(v, RT_FOREIGNSLOT, path, &st, 0);
    const int writes = othercanwrite(path, st);
    if (writes < 0) return fail(v, RT_UNREACHED, path, &st, errno);
    if (writes == 0) return 0;
    // a sticky directory keeps the names of others in it where they are,
    // unless its owner is the other user (who may remove every name)
    if (r != TULVM_DIR && (st.st_mode & S_ISVTX) != 0 && trusteduid(st.st_uid)) return 0;
    return fail(v, r == MAILSLOT_DIR ? RT_OPENSLOT : RT_WRITABLE, path, &st, 0);
}

int judgeslash(rt_verdict* v) {
    struct stat st;
    if (lstat("/", &st) < 0) return fail(v, RT_UNREACHED, "/", nullptr, errno);
    return judgedir("/", st, ON_WAY, v);
}

// Adds the names of text in front of the names still to walk.
void pushfront(std::deque<std::string>* names, const std::string& text) {
    std::deque<std::string> add;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) add.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    names->insert(names->begin(), add.begin(), add.end());
}

// Walks rel from the judged real directory *cur ("" for /), judging each name
// as it is reached, and the directory reached at the end once more under
// last (a link may end the walk at a directory judged on the way). *cur
// becomes the real path reached. With tomake, a name that is not there is
// one the caller will make as a directory in the judged one before it, so
// the walk goes on below it by its text. 0, or -1 with *v filled.
int walk(std::string* cur, const std::string& rel, rule last, rt_verdict* v, bool tomake = false) {
    std::deque<std::string> names;
    pushfront(&names, rel);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // the parent is a prefix of a path already judged
            const size_t cut = cur->rfind('/');
            cur->resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        const std::string path = *cur + "/" + name;
        if (path.size() >= PATH_MAX) return fail(v, RT_TOOLONG, path, nullptr, ENAMETOOLONG);
        struct stat st;
        if (lstat(path.c_str(), &st) < 0) {
            if (tomake && errno == ENOENT) {
                *cur = path;
                continue;
            }
            return fail(v, RT_UNREACHED, path, nullptr, errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!trusteduid(st.st_uid)) return fail(v, RT_FOREIGNLINK, path, &st, 0);
            if (++links > MAXLINKS) return fail(v, RT_LOOP, path, &st, ELOOP);
            char target[PATH_MAX];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            if (n < 0) return fail(v, RT_UNREACHED, path, &st, errno);
            if (n == 0 || static_cast<size_t>(n) >= sizeof target)
                return fail(v, RT_TOOLONG, path, &st, ENAMETOOLONG);
            target[n] = '\0';
            if (target[0] == '/') {
                cur->clear();
                if (judgeslash(v) < 0) return -1;
            }
            pushfront(&names, target);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return fail(v, RT_NOTDIR, path, &st, ENOTDIR);
        // the last name is judged under its own rule below
        if ((last == ON_WAY || !names.empty()) && judgedir(path, st, ON_WAY, v) < 0) return -1;
        *cur = path;
    }
    if (last == ON_WAY) return 0;
    const std::string path = cur->empty() ? "/" : *cur;
    struct stat st;
    if (lstat(path.c_str(), &st) < 0) return fail(v, RT_UNREACHED, path, nullptr, errno);
    return judgedir(path, st, last, v);
}

// Walks name below the judged real directory dir when something is there.
// 1 with the real path in *reached, 0 when nothing is there, or -1 with *v
// filled.
int walkifthere(const std::string& dir, const char* name, rule last, std::string* reached,
                rt_verdict* v) {
    *reached = dir;
    struct stat st;
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) < 0) {
        if (errno == ENOENT) return 0;
        return fail(v, RT_UNREACHED, path, nullptr, errno);
    }
    return walk(reached, name, last, v) < 0 ? -1 : 1;
}

// Gives the mailslot directory at path mode 1777 when it is a real
// directory of our own user; 1 when it was changed.
int mendslot(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int changed = 0;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != 01777 &&
        fchmod(fd, 01777) == 0)
        changed = 1;
    close(fd);
    return changed;
}

// path made absolute from the working directory; "" when it cannot be.
std::string absolute(const char* path) {
    const std::string text(path != nullptr && path[0] != '\0' ? path : "/");
    if (text[0] == '/') return text;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "";
    return std::string(cwd) + "/" + text;
}

// The real path of the absolute path, whose last names need not exist yet:
// the real path of the longest part that exists, then the rest as written.
// false when it cannot be told (a ".." among names that do not exist yet).
bool realish(const std::string& path, std::string* out) {
    std::string head = path, rest;
    for (;;) {
        char real[PATH_MAX];
        if (realpath(head.c_str(), real) != nullptr) {
            *out = std::string(strcmp(real, "/") == 0 ? "" : real) + rest;
            return true;
        }
        while (head.size() > 1 && head.back() == '/') head.pop_back();
        const size_t cut = head.rfind('/');
        if (cut == std::string::npos || head.size() <= 1) return false;
        const std::string name = head.substr(cut + 1);
        if (name == "..") return false;
        if (!name.empty() && name != ".") rest = "/" + name + rest;
        head.resize(cut == 0 ? 1 : cut);
    }
}

}  // namespace

int rt_judge(const char* root, char* real, size_t realsz, rt_verdict* v) {
    memset(v, 0, sizeof *v);
    const std::string text = absolute(root);
    if (text.empty()) return fail(v, RT_UNREACHED, root, nullptr, errno);
    if (judgeslash(v) < 0) return -1;
    std::string top;
    if (walk(&top, text, ON_WAY, v) < 0) return -1;
    std::string tulvm, slot;
    const int there = walkifthere(top, "TULVM", TULVM_DIR, &tulvm, v);
    if (there < 0) return -1;
    if (there > 0 && walkifthere(tulvm, "mailslot", MAILSLOT_DIR, &slot, v) < 0) return -1;
    if (top.size() >= realsz) return fail(v, RT_TOOLONG, top, nullptr, ENAMETOOLONG);
    memcpy(real, top.c_str(), top.size() + 1);
    v->why = RT_TRUSTED;
    return 0;
}

int rt_judgeinst(const char* root, char* real, size_t realsz, rt_verdict* v) {
    int rc = rt_judge(root, real, realsz, v);
    // everything above it was judged first: only the mailslot was wanting
    if (rc < 0 && v->why == RT_OPENSLOT && v->uid == geteuid() && mendslot(v->path) > 0)
        rc = rt_judge(root, real, realsz, v);
    if (rc == 0) mendslot(std::string(real) + "/TULVM/mailslot");
    return rc;
}

bool rt_outside(const char* root, const char* path) {
    const std::string r = absolute(root), p = absolute(path);
    std::string rreal, preal;
    if (r.empty() || p.empty() || !realish(r, &rreal) || !realish(p, &preal)) return false;
    if (rreal.empty()) return false;  // the root is /
    auto below = [](const std::string& a, const std::string& top) {
        return a == top || a.compare(0, top.size() + 1, top + "/") == 0;
    };
    if (below(p, r) || below(preal, rreal)) return false;
    struct stat rs;
    if (stat(rreal.c_str(), &rs) < 0) return true;  // nothing lies in a root not there
    auto isroot = [&rs](const std::string& q) {
        struct stat qs;
        return stat(q.empty() ? "/" : q.c_str(), &qs) == 0 && qs.st_dev == rs.st_dev &&
               qs.st_ino == rs.st_ino;
    };
    // every directory the kernel passes on its way to the path as written (a
    // link in the root leads out of it only through the root) ...
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
        if (isroot(p.substr(0, at))) return false;
    // ... and every directory above where it really lies (the root also
    // under another name, as a bind mount shows it)
    for (std::string q = preal;; q.resize(q.rfind('/'))) {
        if (isroot(q)) return false;
        if (q.empty()) return true;
    }
}

int rt_judgeplace(const char* root, const char* path, rt_verdict* v) {
    memset(v, 0, sizeof *v);
    if (rt_outside(root, path)) return 0;
    // the text as given, so that a path through the root is walked through it
    const std::string text = absolute(path);
    if (text.empty()) return fail(v, RT_UNREACHED, path, nullptr, errno);
    if (judgeslash(v) < 0) return -1;
    std::string reached;
    if (walk(&reached, text, ON_WAY, v, true) < 0) return -1;
    v->why = RT_TRUSTED;
    return 0;
}

namespace {

// The refusal's line, beginning with what.
void describeas(const rt_verdict* v, const char* what, char* buf, size_t size) {
    const long uid = static_cast<long>(v->uid), gid = static_cast<long>(v->gid);
    const unsigned mode = static_cast<unsigned>(v->mode);
    switch (v->why) {
        case RT_TRUSTED:
            snprintf(buf, size, "%s: trusted", what);
            break;
        case RT_WRITABLE:
        case RT_OPENSLOT:
            snprintf(buf, size,
                     "%s: '%s' (owner uid %ld, gid %ld, mode %04o) can be written by "
                     "another user%s",
                     what, v->path, uid, gid, mode,
                     v->why == RT_OPENSLOT ? " and is not sticky" : "");
            break;
        case RT_FOREIGNLINK:
            snprintf(buf, size,
                     "%s: symbolic link '%s' (owner uid %ld, mode %04o) belongs to "
                     "another user",
                     what, v->path, uid, mode);
            break;
        case RT_FOREIGNSLOT:
            snprintf(buf, size, "%s: '%s' (owner uid %ld, mode %04o) belongs to another user", what,
                     v->path, uid, mode);
            break;
        case RT_UNREACHED:
            snprintf(buf, size, "%s: '%s' cannot be reached (%s)", what, v->path, strerror(v->err));
            break;
        case RT_NOTDIR:
            snprintf(buf, size, "%s: '%s' (owner uid %ld, mode %04o) is not a directory", what,
                     v->path, uid, mode);
            break;
        case RT_LOOP:
            snprintf(buf, size, "%s: too many symbolic links at '%s'", what, v->path);
            break;
        default:
            snprintf(buf, size, "%s: path too long at '%s'", what, v->path);
            break;
    }
}

}  // namespace

void rt_describe(const rt_verdict* v, char* buf, size_t size) {
    describeas(v, "install root", buf, size);
}

void rt_describeplace(const rt_verdict* v, const char* place, char* buf, size_t size) {
    const std::string what = std::string("log directory '") + place + "'";
    describeas(v, what.c_str(), buf, size);
}
