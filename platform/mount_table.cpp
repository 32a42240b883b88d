// The mount table read from mountinfo (see mount_table.h).
#include "platform/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/device_names.h"

namespace {

// Caches the host's mounts in one file-wide table, filled at first use from mountinfo text that is
// read whole, cut into lines and parsed word by word. The lookups walk the table through
// mntpt_next, which loads it when needed. Returned pointers lead into the vector, so they end with
// mntpt_free. The shared state has no lock.
struct mntpt_state {
    bool loaded = false;
    std::vector<mntpt_ent> ents;
};
mntpt_state mt;

std::string readall(const std::string& path) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives the same empty text as an empty file.
    if (fd < 0) return s;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return s;
}

bool octal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

bool mntpt_below(const std::string& path, const std::string& dir) {
    // The root needs its own case: the general test would want a second '/' at path[1] and refuse
    // "/usr".
    if (dir == "/") return path[0] == '/';
    // The character behind the prefix must be '/' or the end, so "/mnt/a" holds "/mnt/a/x" but not
    // "/mnt/ab".
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string mntpt_decode(std::string_view f) {
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && octal(f[i + 1]) && octal(f[i + 2]) &&
            octal(f[i + 3])) {
            // "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a blank.
            s.push_back(static_cast<char>(((f[i + 1] - '0') << 6) | ((f[i + 2] - '0') << 3) |
                                          (f[i + 3] - '0')));
            i += 3;
        } else {
            s.push_back(f[i]);
        }
    }
    return s;
}

bool mntpt_parse(std::string_view line, mntpt_ent* e) {
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
    }
    // id parent major:minor root mount-point options [optional...] - type source super
    if (w.size() < 9) return false;
    // The optional words vary in number, so type and source are located from the "-" word,
    // searched from the first place it can have.
    size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    if (dash + 2 >= w.size()) return false;
    e->path = mntpt_decode(w[4]);
    e->fstype = mntpt_decode(w[dash + 1]);
    e->source = mntpt_decode(w[dash + 2]);
    return !e->path.empty();
}

int mntpt_load() {
    if (mt.loaded) return static_cast<int>(mt.ents.size());
    // Set before the read, so a failed read is not repeated until mntpt_free.
    mt.loaded = true;
    mt.ents.clear();
    char path[DEVNS_PATHSZ];
    if (devns_path("/proc/self/mountinfo", path, sizeof path) != 0) return 0;
    std::string all = readall(path);
    size_t i = 0;
    while (i < all.size()) {
        size_t nl = all.find('\n', i);
        if (nl == std::string::npos) nl = all.size();
        mntpt_ent e;
        if (mntpt_parse(std::string_view(all).substr(i, nl - i), &e)) mt.ents.push_back(e);
        i = nl + 1;
    }
    return static_cast<int>(mt.ents.size());
}

void mntpt_free() {
    mt.loaded = false;
    mt.ents.clear();
}

const mntpt_ent* mntpt_next(const mntpt_ent* prev) {
    mntpt_load();
    if (mt.ents.empty()) return nullptr;
    if (prev == nullptr) return &mt.ents[0];
    if (prev < mt.ents.data() || prev >= mt.ents.data() + mt.ents.size()) return nullptr;
    return prev + 1 < mt.ents.data() + mt.ents.size() ? prev + 1 : nullptr;
}

const mntpt_ent* mntpt_find(const char* path) {
    const mntpt_ent* found = nullptr;
    // The walk goes on after a match so that a later mount on the same directory wins.
    for (const mntpt_ent* e = mntpt_next(nullptr); e; e = mntpt_next(e))
        if (e->path == path) found = e;
    return found;
}

const mntpt_ent* mntpt_of(const char* path) {
    if (path == nullptr || path[0] != '/') return nullptr;
    const std::string p = path;
    const mntpt_ent* best = nullptr;
    // Equal lengths let the later mount replace the earlier one, the upper of a stack. With "/"
    // and "/mnt/a" mounted, "/mnt/a/x" matches both, and length 6 beats length 1.
    for (const mntpt_ent* e = mntpt_next(nullptr); e; e = mntpt_next(e))
        if (mntpt_below(p, e->path) && (best == nullptr || e->path.size() >= best->path.size()))
            best = e;
    return best;
}
