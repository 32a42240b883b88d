// Drive letters as links in the dosdevices directory (see drive_letters.h).
#include "platform/drive_letters.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/mount_table.h"
#include "platform/os_files.h"

namespace {

// Resolves drive letters by reading symbolic links and joins the result with the mount table and
// the disk names. Most lookups pass through lettertarget for a bare letter or letterdir for a path
// below one, and the queries build on each other: phtoldrive walks names with finddosdev and
// resolves them with qrydrive, which goes through qrydosdevmp to qrydosdev. Functions that return
// a pointer to text or volume data hand out a member of this one static struct, so a later call
// that fills the same member overwrites the earlier result; a caller needing both must copy the
// first.
struct dosdev_state {
    char dir[PATH_MAX];
    char target[DOSDEV_TARGETSZ];
    char name[DOSDEV_TARGETSZ];
    char shortname[DOSDEV_TARGETSZ + 32];
    char voldisk[32];
    volinfo vol;
};
dosdev_state ds;

// Builds the path through dosdev_dir, so calling this rewrites ds.dir. The letter must be 1 to 26;
// lettertarget checks that before it calls.
std::string linkname(int letter) {
    char n[3] = {static_cast<char>('a' + letter - 1), ':', '\0'};
    return std::string(dosdev_dir()) + "/" + n;
}

// The absolute link text of a letter; "" when the letter is not defined.
std::string lettertarget(int letter) {
    // Turns away the 0 that drvletter gives for a text without a letter, so callers may pass its
    // result on unchecked.
    if (letter < 1 || letter > 26) return "";
    char buf[DOSDEV_TARGETSZ];
    // readlink does not end the text with a NUL, so one byte is held back for it. It also fails on
    // an entry that is not a symbolic link, which then counts as an undefined letter.
    ssize_t n = ::readlink(linkname(letter).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    if (buf[0] != '/') return "";
    // Trailing slashes go because the result is compared as text with mount paths and sources; a
    // lone "/" stays, or the root would look undefined.
    std::string s = buf;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Follows symbolic links. A path that cannot be examined counts as no directory, so callers then
// treat it like a device node.
bool isdir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mount points at (atalso) or strictly below the directory dir, each once.
void mountsbelow(const std::string& dir, bool atalso, std::vector<std::string>* out) {
    for (const mntpt_ent* e = mntpt_next(nullptr); e; e = mntpt_next(e)) {
        const std::string& p = e->path;
        if (!mntpt_below(p, dir) || (!atalso && p == dir)) continue;
        bool dup = false;
        // The scan covers the whole list, including what earlier letters added. In a "LETALL" walk
        // a mount point below two letters is therefore listed once, under the first of them.
        for (const std::string& s : *out) dup = dup || s == p;
        if (!dup) out->push_back(p);
    }
}

// The directory a "X:\dir" text names: the letter's target with the rest.
std::string letterdir(const char* text) {
    // With D: linked to /mnt/data, "D:\a\b\" becomes "/mnt/data/a/b" and "D:\" becomes
    // "/mnt/data". Callers send a bare "X:" to lettertarget instead.
    std::string base = lettertarget(drvletter(text));
    if (base.empty()) return "";
    std::string rest = text + 2;
    for (char& c : rest)
        if (c == '\\') c = '/';
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    if (rest == "/") return base;
    // A letter linked to "/" adds nothing in front, otherwise "X:\a" would become "//a" and match
    // no mount path.
    return base == "/" ? rest : base + rest;
}

// Appends the names of a prefix in a fixed order: letters ascending, each followed by its mount
// points. finddosdev relies on that order because its cursor is an index into this list. An
// unknown prefix or an undefined letter appends nothing.
void names(const char* prefix, std::vector<std::string>* v) {
    if (std::strcmp(prefix, "PhysicalDrive") == 0) {
        for (int i = 0; i < devns_ndisks(); ++i) v->push_back("PhysicalDrive" + std::to_string(i));
        return;
    }
    if (std::strcmp(prefix, "LETALL") == 0) {
        for (int l = 1; l <= 26; ++l) {
            char n[3] = {static_cast<char>('A' + l - 1), ':', '\0'};
            // Recurses one level with "A:" to "Z:", sharing the same output list.
            names(n, v);
        }
        return;
    }
    int l = drvletter(prefix);
    if (l != 0 && prefix[2] == '\0') {
        std::string t = lettertarget(l);
        if (t.empty()) return;
        v->push_back(std::string(1, static_cast<char>('A' + l - 1)) + ":");
        // A letter linked to a device node yields just itself. The mount at the directory itself
        // is left out, because the letter already stands for it.
        if (isdir(t)) mountsbelow(t, false, v);
        return;
    }
    // "X:\" gives the mount points below the letter's directory, not the
    // letter itself.
    const bool root = l != 0 && (prefix[2] == '\\' || prefix[2] == '/') && prefix[3] == '\0';
    // A text that is neither a drive path nor absolute leaves dir empty, and so gives no names.
    std::string dir = l != 0 ? letterdir(prefix) : prefix[0] == '/' ? std::string(prefix) : "";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty()) mountsbelow(dir, !root, v);
}

// Copies a text into a static buffer so that it outlives the caller's local string; a text longer
// than the buffer is cut.
const char* keep(char* buf, size_t size, const std::string& s) {
    std::snprintf(buf, size, "%s", s.c_str());
    return buf;
}

// The device a target stands on: the node itself, or the source of the file
// system holding a directory.
std::string deviceof(const char* target) {
    if (target == nullptr || target[0] != '/') return target ? target : "";
    if (isdir(target)) {
        // When the mount table has no entry for the directory, the path itself stands in for the
        // device.
        const mntpt_ent* e = mntpt_of(target);
        return e ? e->source : target;
    }
    return target;
}

// NUL-separated names (each ending in its NUL) into buf with the closing
// NUL: the count stored, or 0 with ERANGE when they do not fit.
int storelist(std::string list, char* buf, int size) {
    // The names already carry their own NULs, so this one closes the list. For "C:" and "D:" the
    // count is 3 + 3 + 1 = 7; an empty list still stores one NUL and returns 1.
    list += '\0';
    // The sign is tested first, since a negative size cast to size_t would look like a huge
    // buffer. Nothing is written when the list does not fit.
    if (size < 0 || list.size() > static_cast<size_t>(size)) return errno = ERANGE, 0;
    std::memcpy(buf, list.data(), list.size());
    return static_cast<int>(list.size());
}

}  // namespace

// Works out the path anew on each call and falls back to the path without an install root when
// osd_rootpath gives none.
const char* dosdev_dir() {
    const char* p = osd_rootpath("/TULVM/dosdevices");
    std::snprintf(ds.dir, sizeof ds.dir, "%s", p ? p : "/TULVM/dosdevices");
    return ds.dir;
}

int drvletter(const char* t) {
    // The tests run left to right, so an empty or one-character text is never read past its NUL.
    // The cast is needed because isalpha is undefined for negative char values.
    if (t == nullptr || !std::isalpha(static_cast<unsigned char>(t[0])) || t[1] != ':') return 0;
    // The colon must end the text or be followed by a separator: "D:" and "d:\x" give 4, "D:x"
    // gives 0.
    if (t[2] != '\0' && t[2] != '\\' && t[2] != '/') return 0;
    return std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1;
}

int chkdrive(int fixedonly, int letter) {
    std::string t = lettertarget(letter);
    if (t.empty()) return 0;
    struct stat st;
    // stat follows the link, so with fixedonly a letter whose link dangles is refused, while
    // without it the link alone is enough.
    return !fixedonly || ::stat(t.c_str(), &st) == 0 ? 1 : 0;
}

const char* qrydrive(int fixedonly, int letter, const char* name) {
    if (letter == 0 && name != nullptr && name[0] != '/') letter = drvletter(name);
    // An absolute path needs no letter and skips this check. For a null name it also guarantees
    // that the letter is in range before def is built from it.
    if ((name == nullptr || name[0] != '/') && !chkdrive(fixedonly, letter)) return nullptr;
    const char def[3] = {static_cast<char>('A' + letter - 1), ':', '\0'};
    // The buffer receives a NUL-separated list, but a caller reading it as a plain string sees the
    // first name, which here is the single target.
    return qrydosdevmp(name != nullptr ? name : def, ds.target, sizeof ds.target) > 0 ? ds.target
                                                                                      : nullptr;
}

int qrydosdev(const char* name, char* buf, int size) {
    std::string list;
    if (name == nullptr) {
        for (int l = 1; l <= 26; ++l)
            if (!lettertarget(l).empty())
                list += std::string(1, static_cast<char>('A' + l - 1)) + ":" + '\0';
        for (int n = 0; n < devns_ndisks(); ++n) list += "PhysicalDrive" + std::to_string(n) + '\0';
    } else if (const int l = drvletter(name); l != 0 && name[2] == '\0') {
        // A bare letter gives its link text even when that is a directory; the source of the
        // mounted file system is not looked up here.
        list = lettertarget(l);
        if (list.empty()) return errno = ENOENT, 0;
        list += '\0';
    } else {
        const int n = std::strncmp(name, "PhysicalDrive", 13) == 0 ? devns_disknum(name) : -1;
        char node[DEVNS_PATHSZ];
        if (n < 0 || devns_diskpath(n, node, sizeof node) != 0) return errno = ENOENT, 0;
        list = std::string(node) + '\0';
    }
    return storelist(list, buf, size);
}

int qrydosdevmp(const char* name, char* buf, int size) {
    if (name == nullptr) return qrydosdev(name, buf, size);
    std::string n = name;
    // The shortest length trimming may leave: 1 keeps "/", 2 keeps "X:". "D:\" thus shrinks to
    // "D:" and is answered as a letter, while "D:\data\" becomes "D:\data" and is looked up as a
    // mount point.
    const size_t keep = n[0] == '/' ? 1 : drvletter(name) != 0 ? 2 : 0;
    while (n.size() > keep && (n.back() == '\\' || n.back() == '/')) n.pop_back();
    const bool letter = drvletter(n.c_str()) != 0;
    if (n[0] != '/' && !(letter && n.size() > 2)) return qrydosdev(n.c_str(), buf, size);
    // a folder mount point: the volume mounted there
    const mntpt_ent* e = mntpt_find(letter ? letterdir(n.c_str()).c_str() : n.c_str());
    if (e == nullptr) return errno = ENOENT, 0;
    return storelist(e->source + '\0', buf, size);
}

int opendev(const char* path, int flags) {
    std::string p = path;
    if (std::strncmp(path, "\\\\.\\", 4) == 0) {
        std::string rest = path + 4;
        while (rest.size() > 2 && (rest.back() == '\\' || rest.back() == '/')) rest.pop_back();
        if (const int l = drvletter(rest.c_str()); l != 0) {
            // After trimming, "D:\" has become "D:" and opens the letter's own target; anything
            // longer is resolved below that target.
            p = rest.size() > 2 ? letterdir(rest.c_str()) : lettertarget(l);
        } else {
            char node[DOSDEV_TARGETSZ];
            p = qrydosdev(rest.c_str(), node, sizeof node) > 0 ? node : "";
        }
        if (p.empty()) return errno = ENOENT, -1;
    }
    // The caller's flags are replaced here, because open(2) refuses a directory for writing and a
    // request for read-write access would fail.
    if (isdir(p)) flags = O_RDONLY | O_DIRECTORY;
    return ::open(p.c_str(), flags | O_CLOEXEC);
}

// Works relative to a descriptor of the directory, so the check and the removal below act in the
// same directory even if its path is renamed meanwhile.
int defdosdev(int letter, const char* target) {
    if (letter < 1 || letter > 26 || (target != nullptr && target[0] != '/')) {
        errno = EINVAL;
        return 0;
    }
    const std::string dir = dosdev_dir();
    // An existing directory is fine. Its parent is not created, so a missing install tree fails
    // here.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 0;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return 0;
    char n[3] = {static_cast<char>('a' + letter - 1), ':', '\0'};
    int rc;
    if (target != nullptr) {
        // symlinkat fails with EEXIST when the name is taken, which is what keeps a defined letter
        // from being replaced. The target's existence is not checked, so a dangling letter can be
        // made.
        rc = ::symlinkat(target, dfd, n);
    } else {
        struct stat st;
        // Looks at the link itself. Following it would report the target's type, and a letter with
        // a missing target could not be removed.
        rc = ::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW);
        if (rc == 0 && !S_ISLNK(st.st_mode)) {
            errno = EPERM;
            rc = -1;
        }
        if (rc == 0) rc = ::unlinkat(dfd, n, 0);
    }
    // Saved because close may change errno, which the caller reads on failure.
    int err = errno;
    ::close(dfd);
    errno = err;
    return rc == 0 ? 1 : 0;
}

// Rebuilds the whole list on each call and uses *cursor as the index of the next name. If letters
// or mounts change between two calls, names may be repeated or missed.
int finddosdev(intptr_t* cursor, const char* prefix, char* out, int size) {
    std::vector<std::string> v;
    names(prefix, &v);
    for (intptr_t i = *cursor; i >= 0 && i < static_cast<intptr_t>(v.size()); ++i) {
        // A name needs its length plus 5 bytes to be returned: "C:" fits from a size of 7. One
        // that does not fit is passed over without notice.
        if (static_cast<int>(v[i].size()) + 4 >= size) continue;
        std::memcpy(out, v[i].c_str(), v[i].size() + 1);
        *cursor = i + 1;
        return 1;
    }
    *cursor = static_cast<intptr_t>(v.size());
    return 0;
}

// Tries letters from A upward, each letter before the mount points below it. The match is by exact
// text, so two different paths to one device do not match.
const char* phtoldrive(const char* target) {
    for (int l = 1; l <= 26; ++l) {
        if (!chkdrive(0, l)) continue;
        char p[3] = {static_cast<char>('A' + l - 1), ':', '\0'};
        intptr_t cur = 0;
        char name[DOSDEV_TARGETSZ];
        while (finddosdev(&cur, p, name, sizeof name)) {
            const char* t = qrydrive(0, l, name);
            if (t != nullptr && std::strcmp(t, target) == 0)
                return keep(ds.name, sizeof ds.name, name);
        }
    }
    return nullptr;
}

const char* shortdevname(const char* target) {
    std::string dev = deviceof(target);
    int part = 0;
    int n = devns_diskof(dev.c_str(), &part);
    // part stays 0 for a whole disk. Disk 0 with partition 2 gives "Harddisk0 Partition2", the
    // disk alone "Harddisk0 " with its blank.
    if (n >= 0 && part > 0)
        std::snprintf(ds.shortname, sizeof ds.shortname, "Harddisk%d Partition%d", n, part);
    else if (n >= 0)
        std::snprintf(ds.shortname, sizeof ds.shortname, "Harddisk%d ", n);
    else
        std::snprintf(ds.shortname, sizeof ds.shortname, "%s ", dev.c_str());
    return ds.shortname;
}

// The first parameter has no effect. A directory is looked up by the file system that holds it,
// anything else by comparing its path with the mount sources.
const volinfo* getvolfmt(int, const char* name) {
    const mntpt_ent* e = nullptr;
    std::string path = name[0] == '/' ? std::string(name) : "";
    if (path.empty()) {
        int l = drvletter(name);
        path = name[2] == '\0' ? lettertarget(l) : letterdir(name);
    }
    if (path.empty()) return nullptr;
    if (isdir(path)) {
        e = mntpt_of(path.c_str());
    } else {
        // The loop does not stop at a match, so a device mounted several times gives its last
        // table entry.
        for (const mntpt_ent* m = mntpt_next(nullptr); m; m = mntpt_next(m))
            if (m->source == path) e = m;
    }
    if (e == nullptr) return nullptr;
    // Clearing first leaves the label "" when no link below matches.
    std::memset(&ds.vol, 0, sizeof ds.vol);
    std::snprintf(ds.vol.fsname, sizeof ds.vol.fsname, "%s", e->fstype.c_str());
    // The label is the name of the by-label link that leads to the source.
    char dir[DEVNS_PATHSZ];
    char want[PATH_MAX];
    // Both sides are resolved with realpath, since the mount source may itself be a link and a
    // by-label entry is a link to the node.
    if (devns_path("/dev/disk/by-label", dir, sizeof dir) == 0 &&
        ::realpath(e->source.c_str(), want) != nullptr) {
        if (DIR* d = ::opendir(dir)) {
            while (dirent* de = ::readdir(d)) {
                char got[PATH_MAX];
                std::string l = std::string(dir) + "/" + de->d_name;
                if (de->d_name[0] == '.' || ::realpath(l.c_str(), got) == nullptr) continue;
                if (std::strcmp(got, want) != 0) continue;
                // udev writes a blank of a label as \x20.
                std::string lab;
                for (const char* c = de->d_name; *c; ++c) {
                    // "My\x20Disk" becomes "My Disk". The tests stop at the first mismatch, so a
                    // backslash near the end is never read past the NUL.
                    if (c[0] == '\\' && c[1] == 'x' &&
                        std::isxdigit(static_cast<unsigned char>(c[2])) &&
                        std::isxdigit(static_cast<unsigned char>(c[3]))) {
                        char hex[3] = {c[2], c[3], '\0'};
                        lab.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
                        // Together with the loop's own step this passes the four characters of the
                        // escape.
                        c += 3;
                    } else {
                        lab.push_back(*c);
                    }
                }
                std::snprintf(ds.vol.volname, sizeof ds.vol.volname, "%s", lab.c_str());
                break;
            }
            ::closedir(d);
        }
    }
    return &ds.vol;
}

int setvollbl(int letter, const char* label) {
    // Used for the error report alone; '?' stands for a number outside 1 to 26.
    const char name[3] = {letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?',
                          ':', '\0'};
    // The label goes whole or not at all: a cut one would be another label.
    char buf[FSLABEL_MAX] = {};
    const size_t len = label != nullptr ? std::strlen(label) : 0;
    std::string target = lettertarget(letter);
    std::string mnt;
    int err = 0;
    // The length must leave room for the NUL. An empty label passes and is handed to the ioctl as
    // such.
    if (label == nullptr || len >= sizeof buf) {
        err = EINVAL;
    } else if (target.empty()) {
        err = ENOENT;
    } else {
        std::memcpy(buf, label, len);
        mntpt_free();  // a mount made since the last look counts
        const mntpt_ent* e = nullptr;
        if (isdir(target)) {
            // Only a file system mounted on the letter's directory: the label
            // of whatever holds a plain directory is not the letter's to set.
            e = mntpt_find(target.c_str());
        } else {
            for (const mntpt_ent* m = mntpt_next(nullptr); m; m = mntpt_next(m))
                if (m->source == target) e = m;
        }
        if (e == nullptr) {
            err = ENOENT;
        } else {
            // Copied out of the table entry, and printed in the report below; it stays empty when
            // the failure came before a mount was found.
            mnt = e->path;
            int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                err = errno;
            } else {
                // The ioctl acts on the file system holding the open directory, so a read-only
                // descriptor is enough. A file system's own, shorter label limit shows up here as
                // an error.
                if (::ioctl(fd, FS_IOC_SETFSLABEL, buf) != 0) err = errno;
                ::close(fd);
            }
        }
    }
    if (err == 0) return 1;
    // Recording the failure takes the error number from errno, so it must be set before the next
    // line.
    errno = err;
    DG_SETERR(DG_ERR_SYSCALL, "#SetVolumeLabel", "setvollbl: '%s' %s.", name, mnt.c_str());
    dg_prtclrerr();
    errno = err;  // the report's own writes may have set it
    return 0;
}

// The partition number is fetched because devns_diskof takes a place for it, but partitions of one
// disk give the same text.
const char* getvoldisk(const char* target) {
    std::string dev = deviceof(target);
    int part = 0;
    int n = devns_diskof(dev.c_str(), &part);
    if (n < 0) return keep(ds.voldisk, sizeof ds.voldisk, "Unknown");
    std::snprintf(ds.voldisk, sizeof ds.voldisk, "Harddisk%d", n);
    return ds.voldisk;
}
