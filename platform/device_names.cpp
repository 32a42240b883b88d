// The device name space of the host read from sysfs (see device_names.h).
#include "platform/device_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "platform/drive_letters.h"
#include "platform/mount_table.h"
#include "platform/path_text.h"

namespace {

// Numbers the host's disks from sysfs and translates between those numbers, device paths, drive
// names and SCSI addresses. Everything hangs on the single state ns: the disk list is read on
// first use and kept until devns_rescan or devns_reset, and the bus table holds one SCSI port at a
// time, loaded through setinqinfo. Paths go through rpath, so a different root moves the whole
// view. Several functions return pointers into ns, which a later reload or call can invalidate or
// overwrite. The state has no lock, so calls must not overlap.
struct busrec {
    int channel;
    int busid;
    std::vector<scsi_lunrec> units;
};

struct devns_state {
    bool rootset = false;
    std::string root;
    bool listed = false;
    std::vector<std::string> disks;
    int tblport = -1;  // port whose bus table is held; -1 none
    std::vector<busrec> buses;
    int tblreads = 0;
    // Holds getscport's answer; each successful call overwrites it.
    scsi_address addr{};
    // A copy of one unit's inquiry data, which findinqinfo can change without touching the bus
    // table.
    uint8_t found[DEVNS_INQSZ] = {};
    // finddrive's range: next and last number
    int rnext = -1;
    int rlast = -1;
};
devns_state ns;

const std::string& root() {
    // TULVM_DEVROOT is read once, on first use. Trailing slashes go because the paths appended
    // start with one: "/fix/" becomes "/fix", and "/" becomes empty, which is the real root.
    if (!ns.rootset) {
        const char* e = std::getenv("TULVM_DEVROOT");
        ns.root = e ? e : "";
        while (!ns.root.empty() && ns.root.back() == '/') ns.root.pop_back();
        ns.rootset = true;
    }
    return ns.root;
}

// p must begin with a slash, as none is added between the root and p.
std::string rpath(const std::string& p) {
    return root() + p;
}

// Whole small file into out (at most max bytes). Bytes read, or -1.
int slurp(const std::string& path, uint8_t* out, int max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int got = 0;
    // Short reads are continued until max bytes or the end of the file. A read error ends the loop
    // and returns what has arrived, so -1 means only that the file could not be opened.
    while (got < max) {
        ssize_t n = ::read(fd, out + got, static_cast<size_t>(max - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    ::close(fd);
    return got;
}

// First line of a small attribute file, without the newline; "" when none.
std::string attrline(const std::string& path) {
    uint8_t buf[256];
    int n = slurp(path, buf, sizeof buf - 1);
    // A missing file and an empty one both give "", so callers cannot tell them apart.
    if (n <= 0) return "";
    std::string s(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    return s;
}

// The order is whatever readdir yields, so callers that need a fixed order sort the result. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> dirnames(const std::string& dir) {
    std::vector<std::string> v;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return v;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') v.emplace_back(e->d_name);
    ::closedir(d);
    return v;
}

bool startswith(const std::string& s, const char* p) {
    return s.compare(0, std::strlen(p), p) == 0;
}

int loopnum(const std::string& s) {
    // Skips the four letters of "loop", so the name must already be known to start with them.
    // Comparing numbers puts loop2 before loop10.
    return std::atoi(s.c_str() + 4);
}

void listdisks() {
    if (ns.listed) return;
    // Set before reading, so an unreadable /sys/block is remembered as an empty list until the
    // next rescan.
    ns.listed = true;
    ns.disks.clear();
    std::vector<std::string> plain, loops;
    for (std::string& n : dirnames(rpath("/sys/block"))) {
        // RAM disks, compressed RAM disks and device-mapper nodes get no drive number.
        if (startswith(n, "ram") || startswith(n, "zram") || startswith(n, "dm-")) continue;
        if (startswith(n, "loop")) {
            // An unattached loop device has size 0.
            if (attrline(rpath("/sys/block/" + n + "/size")) == "0") continue;
            loops.push_back(n);
        } else {
            plain.push_back(n);
        }
    }
    // Shorter names first, then alphabetical, which gives sda, sdb, sdz, sdaa; plain text order
    // would put sdaa before sdb.
    std::sort(plain.begin(), plain.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::sort(loops.begin(), loops.end(),
              [](const std::string& a, const std::string& b) { return loopnum(a) < loopnum(b); });
    ns.disks = plain;
    // Loop devices follow all other disks, so attaching or detaching one does not shift the
    // numbers of the others.
    ns.disks.insert(ns.disks.end(), loops.begin(), loops.end());
}

int copyout(const std::string& s, char* buf, int size) {
    // The terminator needs a byte too: a 10-character text needs a size of 11. On failure buf is
    // left untouched.
    if (static_cast<int>(s.size()) >= size) return -1;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// "H:C:T:L" into four numbers.
bool hctl(const std::string& s, int v[4]) {
    char tail;
    // The trailing %c matches only when something follows the fourth number. "2:0:1:0" converts
    // four items and passes, "2:0:1:0x" converts five and fails, and names such as "host2" convert
    // none.
    return std::sscanf(s.c_str(), "%d:%d:%d:%d%c", &v[0], &v[1], &v[2], &v[3], &tail) == 4 &&
           v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[3] >= 0;
}

// The bus id an adapter reports (this_id; 255 for none).
int busid_of(int port) {
    std::string s =
        attrline(rpath("/sys/class/scsi_host/host" + std::to_string(port) + "/this_id"));
    if (s.empty()) return 255;
    int v = std::atoi(s.c_str());
    // An adapter without an id of its own reports -1, which becomes 255 like a missing attribute.
    return v < 0 || v > 255 ? 255 : v;
}

// Text attribute padded with blanks into a fixed field.
void padded(uint8_t* dst, const std::string& s, size_t n) {
    // Text longer than the field is cut, and no terminator is written.
    std::memset(dst, ' ', n);
    std::memcpy(dst, s.data(), std::min(n, s.size()));
}

bool readtable(int port) {
    ns.buses.clear();
    // Counts every attempt, including those that find no device.
    ++ns.tblreads;
    const std::string devs = rpath("/sys/bus/scsi/devices/");
    for (const std::string& name : dirnames(devs)) {
        int v[4];
        // Leaves out entries of other ports and numbers that would not fit the one-byte fields
        // below.
        if (!hctl(name, v) || v[0] != port || v[2] > 255 || v[3] > 255 || v[1] > 255) continue;
        scsi_lunrec u{};
        u.path = static_cast<uint8_t>(v[1]);
        u.target = static_cast<uint8_t>(v[2]);
        u.lun = static_cast<uint8_t>(v[3]);
        const std::string dir = devs + name;
        struct stat st;
        // A bound kernel driver appears as a "driver" link in the device directory; lstat checks
        // for the link itself, not its target.
        u.claimed = ::lstat((dir + "/driver").c_str(), &st) == 0 ? 1 : 0;
        int n = slurp(dir + "/inquiry", u.inq, DEVNS_INQSZ);
        // Standard inquiry data is at least 36 bytes long. When less is available, or the file
        // cannot be opened, a minimal record is built with the vendor at byte 8 and the model at
        // byte 16. Byte 4 counts the bytes after itself: 5 + 31 = 36.
        if (n < 36) {
            std::memset(u.inq, 0, sizeof u.inq);
            padded(u.inq + 8, attrline(dir + "/vendor"), 8);
            padded(u.inq + 16, attrline(dir + "/model"), 16);
            u.inq[4] = 31;
            n = 36;
        }
        u.inqlen = static_cast<uint32_t>(n);
        auto it = std::find_if(ns.buses.begin(), ns.buses.end(),
                               [&](const busrec& b) { return b.channel == v[1]; });
        if (it == ns.buses.end()) {
            ns.buses.push_back(busrec{v[1], busid_of(port), {}});
            // Taken afresh because push_back may move the elements and invalidate the old
            // iterator.
            it = ns.buses.end() - 1;
        }
        it->units.push_back(u);
    }
    // The directory order is arbitrary; sorting by channel, then target and lun, gives nextinqinfo
    // a stable walk.
    std::sort(ns.buses.begin(), ns.buses.end(),
              [](const busrec& a, const busrec& b) { return a.channel < b.channel; });
    for (busrec& b : ns.buses)
        std::sort(b.units.begin(), b.units.end(), [](const scsi_lunrec& a, const scsi_lunrec& c) {
            return a.target != c.target ? a.target < c.target : a.lun < c.lun;
        });
    return !ns.buses.empty();
}

// A run of decimal digits at the whole rest of s; -1 otherwise.
int decrest(const char* s) {
    // One blank before the digits is allowed, so "Harddisk 3" and "Harddisk3" both give 3, while
    // "Harddisk3x" gives -1.
    if (*s == ' ') ++s;
    if (!std::isdigit(static_cast<unsigned char>(*s))) return -1;
    long v = 0;
    for (; *s; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s)) || v > INT_MAX / 10) return -1;
        v = v * 10 + (*s - '0');
    }
    return static_cast<int>(v);
}

// The position in the sorted list is the drive number used throughout.
int diskindex(const std::string& name) {
    listdisks();
    for (size_t i = 0; i < ns.disks.size(); ++i)
        if (ns.disks[i] == name) return static_cast<int>(i);
    return -1;
}

bool volname(const char* s) {
    return std::strncmp(s, "\\Vol", 4) == 0 || std::strncmp(s, "\\Dms", 4) == 0 ||
           std::strncmp(s, "\\Dmt", 4) == 0 || std::strncmp(s, "\\Dsk", 4) == 0;
}

}  // namespace

void devns_setroot(const char* r) {
    // Everything cached came from the old root, so it is dropped first.
    devns_reset();
    // Null or empty text goes back to TULVM_DEVROOT, which is read again at the next use. To force
    // the real root whatever the environment says, pass "/".
    if (r == nullptr || *r == '\0') {
        ns.rootset = false;
        return;
    }
    ns.root = r;
    while (!ns.root.empty() && ns.root.back() == '/') ns.root.pop_back();
    ns.rootset = true;
}

const char* devns_root() {
    return root().c_str();
}

int devns_path(const char* path, char* buf, int size) {
    return copyout(rpath(path), buf, size);
}

int devns_ndisks() {
    listdisks();
    return static_cast<int>(ns.disks.size());
}

void devns_rescan() {
    // Only marks the list as stale. Names handed out earlier stay valid until the next call that
    // lists the disks, and the SCSI bus table is kept.
    ns.listed = false;
}

const char* devns_diskname(int n) {
    listdisks();
    // The pointer belongs to the cached list and must not be kept across a rescan or reset.
    return n >= 0 && n < static_cast<int>(ns.disks.size()) ? ns.disks[n].c_str() : nullptr;
}

int devns_diskpath(int n, char* buf, int size) {
    const char* name = devns_diskname(n);
    return name ? copyout(rpath("/dev/") + name, buf, size) : -1;
}

const char* devns_drivename(int n, char* buf, int size) {
    // Only formats the name; whether disk n exists is not checked.
    std::snprintf(buf, static_cast<size_t>(size), "\\\\.\\PhysicalDrive%d", n);
    return buf;
}

int devns_partpath(int n, int part, char* buf, int size) {
    const char* name = devns_diskname(n);
    if (name == nullptr) return -1;
    if (part == 0) return copyout(rpath("/dev/") + name, buf, size);
    for (const std::string& e : dirnames(rpath("/sys/block/") + name)) {
        // The number comes from the partition's own attribute rather than its name, since naming
        // differs: sda2 and nvme0n1p2 are both partition 2.
        std::string p = attrline(rpath("/sys/block/") + name + "/" + e + "/partition");
        if (!p.empty() && std::atoi(p.c_str()) == part)
            return copyout(rpath("/dev/") + e, buf, size);
    }
    return -1;
}

int devns_ptname(int n, char* buf, int size) {
    const char* name = devns_diskname(n);
    if (name == nullptr) return -1;
    std::string s = attrline(rpath("/sys/block/") + name + "/tulvm_ptname");
    // A name that is absent and one that does not fit buf both give 0; -1 is kept for a disk
    // number that does not exist.
    if (s.empty() || copyout(s, buf, size) != 0) return 0;
    return 1;
}

int devns_sysattr(int n, const char* attr, uint8_t* buf, int size) {
    const char* name = devns_diskname(n);
    // A slash is refused so that attr stays a single name inside the device directory. The bytes
    // are returned raw, without a terminator.
    if (name == nullptr || std::strchr(attr, '/')) return -1;
    return slurp(rpath("/sys/block/") + name + "/device/" + attr, buf, size);
}

int devns_disknum(const char* text) {
    if (text == nullptr) return -1;
    const char* t = text;
    if (std::strncmp(t, "\\\\.\\", 4) == 0) t += 4;
    int n = -1;
    if (std::strncmp(t, "Harddisk", 8) == 0)
        n = decrest(t + 8);
    else if (std::strncmp(t, "PhysicalDrive", 13) == 0)
        n = decrest(t + 13);
    else if (text[0] == '/') {
        int part = 0;
        n = devns_diskof(text, &part);
        // A partition does not stand for its disk here: /dev/sda1 gives -1 even though /dev/sda
        // has a number.
        if (part != 0) n = -1;
    }
    return n >= 0 && n < devns_ndisks() ? n : -1;
}

int devns_diskof(const char* devpath, int* part) {
    if (devpath == nullptr || devpath[0] != '/') return -1;
    std::string p = devpath;
    const std::string& r = root();
    // Names below /dev are taken as they are; a link elsewhere (by-id, by-label)
    // is followed to its node.
    if (!r.empty() && p.compare(0, r.size(), r) != 0) p = r + p;
    char real[PATH_MAX];
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(p.c_str(), real) != nullptr)
        p = real;
    std::string devdir = rpath("/dev/");
    // A link resolves to the real path of the device directory.
    if (p.compare(0, devdir.size(), devdir) != 0 && ::realpath(devdir.c_str(), real) != nullptr)
        devdir = std::string(real) + "/";
    if (p.compare(0, devdir.size(), devdir) != 0) return -1;
    std::string base = p.substr(devdir.size());
    // Only nodes directly in the device directory count, so "mapper/x" is refused.
    if (base.find('/') != std::string::npos) return -1;
    // Whole disks are tried first. Otherwise the disk whose sysfs directory holds an entry of this
    // name with a partition number is the owner: sda2 gives the index of sda and sets *part to 2.
    // On failure *part is left alone.
    int n = diskindex(base);
    if (n >= 0) {
        *part = 0;
        return n;
    }
    listdisks();
    for (size_t i = 0; i < ns.disks.size(); ++i) {
        std::string pt = attrline(rpath("/sys/block/") + ns.disks[i] + "/" + base + "/partition");
        if (!pt.empty()) {
            *part = std::atoi(pt.c_str());
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Has three outcomes: SCPORT_NODRIVE for an unknown number, null for a disk without a SCSI
// address, otherwise a pointer to the shared ns.addr.
const scsi_address* getscport(int report, int n) {
    const char* name = devns_diskname(n);
    if (name == nullptr) {
        if (report) dg_logf("getscport: no PhysicalDrive%d on this host.\n", n);
        return SCPORT_NODRIVE;
    }
    char link[PATH_MAX];
    std::string dev = rpath("/sys/block/") + name + "/device";
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t k = ::readlink(dev.c_str(), link, sizeof link - 1);
    std::string target;
    if (k > 0) {
        link[k] = '\0';
        target = link;
    } else {
        // A fixture may hold the device directory itself; its name file tells.
        target = attrline(dev + "/hctl");
    }
    // The last component carries the address: "../../../2:0:1:0" gives port 2, path 0, target 1,
    // lun 0. An NVMe disk's link ends in a name such as "nvme0", which hctl rejects.
    size_t slash = target.find_last_of('/');
    if (slash != std::string::npos) target.erase(0, slash + 1);
    int v[4];
    if (!hctl(target, v) || v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255) return nullptr;
    ns.addr = scsi_address{8, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                           static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
    return &ns.addr;
}

int setinqinfo(int report, int port) {
    // A repeated query for the same port uses the held table, so devices added since then show
    // only after devns_reset or after another port was loaded.
    if (ns.tblport == port) return 1;
    // Cleared before reading, so that a failed read is not taken for a valid table by the next
    // call.
    ns.tblport = -1;
    if (port < 0 || !readtable(port)) {
        if (report) dg_logf("setinqinfo: no SCSI devices on port %d.\n", port);
        return 0;
    }
    ns.tblport = port;
    return 1;
}

const uint8_t* findinqinfo(int report, int port, int path, int target, int lun, int* busid) {
    if (!setinqinfo(report, port)) return nullptr;
    for (const busrec& b : ns.buses)
        for (const scsi_lunrec& u : b.units)
            if (u.path == path && u.target == target && u.lun == lun) {
                std::memcpy(ns.found, u.inq, sizeof ns.found);
                // Ends the vendor (bytes 8 to 15) and product (bytes 16 to 31) fields as C
                // strings, at the cost of the last byte of each. The next successful call
                // overwrites the buffer.
                ns.found[15] = '\0';
                ns.found[31] = '\0';
                if (busid) *busid = b.busid;
                return ns.found;
            }
    return nullptr;
}

const scsi_lunrec* nextinqinfo(int port, int* bus, const scsi_lunrec* prev, int* busid) {
    if (!setinqinfo(0, port)) return nullptr;
    // Resumes after prev on bus *bus. Once that bus is used up, prev becomes null and the next one
    // starts at its first unit. With two units on bus 0, the third call returns the first unit of
    // bus 1 and sets *bus to 1.
    for (int b = *bus; b >= 0 && b < static_cast<int>(ns.buses.size()); ++b, prev = nullptr) {
        std::vector<scsi_lunrec>& u = ns.buses[b].units;
        size_t i = 0;
        if (prev != nullptr) {
            // prev must come from the table now held, because its index is found by pointer
            // distance; a pointer outside this bus's units ends the walk.
            if (prev < u.data() || prev >= u.data() + u.size()) return nullptr;
            i = static_cast<size_t>(prev - u.data()) + 1;
        }
        *bus = b;
        if (busid) *busid = ns.buses[b].busid;
        if (i < u.size()) return &u[i];
    }
    return nullptr;
}

int devns_tablereads() {
    return ns.tblreads;
}

namespace {

// The prefix form: the next letter or mount point of the prefix that stands
// on a disk. The cursor holds the name walk's position, negated.
int findbyname(intptr_t* cursor, const char* prefix, char* path, char* disp) {
    // The negated position keeps the cursor at or below zero, which is how finddrive recognises a
    // name walk on the next call.
    intptr_t cur = -*cursor;
    char name[DOSDEV_TARGETSZ];
    while (finddosdev(&cur, prefix, name, sizeof name)) {
        *cursor = -cur;
        const char* t = qrydrive(0, 0, name);
        if (t == nullptr) continue;
        std::string dev = t;
        struct stat st;
        // A directory is a mount point, so the device mounted there takes its place.
        if (dev[0] == '/' && ::stat(dev.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const mntpt_ent* m = mntpt_of(dev.c_str());
            if (m == nullptr) continue;
            dev = m->source;
        }
        int part = 0;
        int n = devns_diskof(dev.c_str(), &part);
        // Sources that are not on a listed disk, such as tmpfs, are passed over and the walk goes
        // on.
        if (n < 0) continue;
        // For the name "C:", partition 2 of disk 0 reads "C:\Dsk0\p2", and the whole disk reads
        // "C:Harddisk0". Cutting the name at 32 characters keeps the text within the 64 bytes disp
        // must have; path needs 512.
        if (part > 0)
            std::snprintf(disp, 64, "%.32s%s%d%s%d", name, "\\Dsk", n, "\\p", part);
        else
            std::snprintf(disp, 64, "%.32s%s%d", name, "Harddisk", n);
        devns_drivename(n, path, 512);
        return n;
    }
    *cursor = -cur;
    return -1;
}

}  // namespace

int finddrive(intptr_t* cursor, int* extent, const char* arg, char* path, char* disp) {
    *extent = 0;
    // Zero or less selects the name walk, 1 starts a number walk and parses arg, and a later call
    // with 2 continues the range kept in ns. Two number walks therefore cannot be interleaved.
    if (*cursor <= 0) return findbyname(cursor, arg, path, disp);
    if (*cursor == 1) {
        *cursor = 2;
        const char* name = arg;
        if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') name += 2;
        if (volname(name) || std::strncmp(arg, "DEVINSPECT:", 11) == 0) {
            std::snprintf(disp, 64, "%s", arg);
            std::snprintf(path, 512, "%s???", "\\\\.\\");
            ns.rnext = ns.rlast = -1;
            // -2 tells the caller that arg was passed through in disp without a disk number. The
            // emptied range makes the next call return -1.
            return -2;
        }
        const char* rest = nullptr;
        int a = getdevnum(arg, &rest, nullptr);
        int b = a;
        if (a >= 0 && rest != nullptr) {
            const char* r2 = nullptr;
            int c = getdevnum(rest, &r2, nullptr);
            if (c >= 0) b = c;
        }
        // The bounds may come in either order: 5 and 2 yield 2, 3, 4, 5. A single number is a
        // range of one.
        ns.rnext = std::min(a, b);
        ns.rlast = std::max(a, b);
        if (a < 0) ns.rnext = ns.rlast = -1;
    }
    if (ns.rnext < 0 || ns.rnext > ns.rlast) return -1;
    // The number is not compared with the disk list, so the caller may get a drive that does not
    // exist.
    const int n = ns.rnext++;
    std::snprintf(disp, 64, "%s%d", "Harddisk", n);
    devns_drivename(n, path, 512);
    return n;
}

// Keeps the root, so the next query reads the same tree again. It also ends any number walk in
// progress.
void devns_reset() {
    ns.listed = false;
    ns.disks.clear();
    ns.tblport = -1;
    ns.buses.clear();
    ns.tblreads = 0;
    ns.rnext = ns.rlast = -1;
}
