// The install root's judgement: a walk over its path as the kernel resolves
// it, each directory and link on the way checked for who may write or own it.
#include "platform/install_root_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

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

// Whether a user other than the trusted ones can write into the directory st
// describes: its owner can (by changing the mode if nothing else), a group
// other than gid 0 and the rest of the world can with their write bits.
bool othercanwrite(const struct stat& st) {
    if (!trusteduid(st.st_uid)) return true;
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// The judgement of one directory under its rule. 0, or -1 with *v filled.
int judgedir(const std::string& path, const struct stat& st, rule r, rt_verdict* v) {
    if (r == MAILSLOT_DIR) {
        // shared by design, so its mode is open; only its owner counts
        return trusteduid(st.st_uid) ? 0 : fail(v, RT_FOREIGNSLOT, path, &st, 0);
    }
    if (!othercanwrite(st)) return 0;
    // a sticky directory keeps the names of others in it where they are,
    // unless its owner is the other user (who may remove every name)
    if (r == ON_WAY && (st.st_mode & S_ISVTX) != 0 && trusteduid(st.st_uid)) return 0;
    return fail(v, RT_WRITABLE, path, &st, 0);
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
// becomes the real path reached. 0, or -1 with *v filled.
int walk(std::string* cur, const std::string& rel, rule last, rt_verdict* v) {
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
        if (lstat(path.c_str(), &st) < 0) return fail(v, RT_UNREACHED, path, nullptr, errno);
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

}  // namespace

int rt_judge(const char* root, char* real, size_t realsz, rt_verdict* v) {
    memset(v, 0, sizeof *v);
    std::string text(root != nullptr && root[0] != '\0' ? root : "/");
    if (text[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return fail(v, RT_UNREACHED, text, nullptr, errno);
        text = std::string(cwd) + "/" + text;
    }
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

void rt_describe(const rt_verdict* v, char* buf, size_t size) {
    const long uid = static_cast<long>(v->uid), gid = static_cast<long>(v->gid);
    const unsigned mode = static_cast<unsigned>(v->mode);
    switch (v->why) {
        case RT_TRUSTED:
            snprintf(buf, size, "install root: trusted");
            break;
        case RT_WRITABLE:
            snprintf(buf, size,
                     "install root: '%s' (owner uid %ld, gid %ld, mode %04o) can be written by "
                     "another user",
                     v->path, uid, gid, mode);
            break;
        case RT_FOREIGNLINK:
            snprintf(buf, size,
                     "install root: symbolic link '%s' (owner uid %ld, mode %04o) belongs to "
                     "another user",
                     v->path, uid, mode);
            break;
        case RT_FOREIGNSLOT:
            snprintf(buf, size,
                     "install root: '%s' (owner uid %ld, mode %04o) belongs to another user",
                     v->path, uid, mode);
            break;
        case RT_UNREACHED:
            snprintf(buf, size, "install root: '%s' cannot be reached (%s)", v->path,
                     strerror(v->err));
            break;
        case RT_NOTDIR:
            snprintf(buf, size, "install root: '%s' (owner uid %ld, mode %04o) is not a directory",
                     v->path, uid, mode);
            break;
        case RT_LOOP:
            snprintf(buf, size, "install root: too many symbolic links at '%s'", v->path);
            break;
        default:
            snprintf(buf, size, "install root: path too long at '%s'", v->path);
            break;
    }
}
