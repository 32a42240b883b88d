// The device tree of the tests (see device_fixture.h).
#include "tests/support/device_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Builds each leading part of dir in turn, so "/a/b" makes "/a" and then "/a/b". The scan starts
// at 1 so that the leading slash of an absolute path never yields an empty name. A part that
// exists already counts as made, so calls may overlap; an empty dir returns 0.
int fix_mkdirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') {
            std::string p = dir.substr(0, i);
            if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        }
    return 0;
}

// The path must contain a slash, because what precedes the last one is created as directories. A
// failure there is not checked here; it shows when fopen fails.
int fix_write(const std::string& path, const std::string& data) {
    fix_mkdirs(path.substr(0, path.find_last_of('/')));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a short write, and so that an
    // error in flushing the buffer also gives -1.
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

namespace {

std::string bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Writes the four characters that would break a mountinfo line's fields as a backslash and three
// octal digits: a space becomes \040, a backslash \134. With the closing NUL that is five bytes,
// the size of b.
std::string escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char b[5];
            std::snprintf(b, sizeof b, "\\%03o", static_cast<unsigned char>(c));
            o += b;
        } else {
            o.push_back(c);
        }
    }
    return o;
}

}  // namespace

std::vector<uint8_t> fix_stdinq(const fixinq& q) {
    // Byte 4 counts the bytes that follow it, hence the 5: the default addlen of 139 gives 144
    // bytes. The unguarded fields reach byte 47, so addlen must be at least 43; later fields are
    // left out when the data is too short for them.
    std::vector<uint8_t> d(static_cast<size_t>(q.addlen) + 5, 0);
    d[0] = 0;
    d[2] = 5;
    d[3] = 2;
    d[4] = static_cast<uint8_t>(q.addlen);
    std::memcpy(&d[8], "KELBRIN ", 8);
    // Blanks first, so that a short product name is padded; the name must fit in these 16 bytes.
    std::memset(&d[16], ' ', 16);
    std::memcpy(&d[16], q.product.data(), q.product.size());
    std::memcpy(&d[32], "0001", 4);
    char t[32];
    // Serial 64015 with LDEV 0x123 gives "000640150123", which fills the 12 bytes exactly. A
    // shorter model36 leaves zeros behind it, a longer one is cut at 12.
    if (q.model36.empty())
        std::snprintf(t, sizeof t, "%08d%04X", q.serial % 100000000, q.ldev & 0xFFFF);
    else
        std::snprintf(t, sizeof t, "%s", q.model36.c_str());
    std::memcpy(&d[36], t, std::strlen(t) < 12 ? std::strlen(t) : 12);
    if (d.size() > 50) {
        d[49] = static_cast<uint8_t>(q.port.size() > 0 ? q.port[0] : 0);
        d[50] = static_cast<uint8_t>(q.port.size() > 1 ? q.port[1] : 0);
    }
    if (d.size() > 55) std::memcpy(&d[52], q.attr, 4);
    if (q.ext && d.size() > 102) std::memcpy(&d[96], q.extdata, 7);
    // The suffix goes in high byte first, 0x1234 as 0x12 then 0x34, and needs an addlen of at
    // least 119.
    if (q.sfx && d.size() > 123) {
        d[122] = static_cast<uint8_t>(q.sfxval >> 8);
        d[123] = static_cast<uint8_t>(q.sfxval);
    }
    return d;
}

std::vector<uint8_t> fix_otherinq(const std::string& vendor, const std::string& product) {
    // Starting from blanks pads short names; the binary header bytes are then set one by one.
    // Longer names are cut at 8 and 16 bytes, and 31 in byte 4 matches the 36 bytes in all.
    std::vector<uint8_t> d(36, ' ');
    d[0] = d[1] = d[5] = d[6] = d[7] = 0;
    d[2] = 5;
    d[3] = 2;
    d[4] = 31;
    std::memcpy(&d[8], vendor.data(), vendor.size() < 8 ? vendor.size() : 8);
    std::memcpy(&d[16], product.data(), product.size() < 16 ? product.size() : 16);
    std::memcpy(&d[32], "2.5+", 4);
    return d;
}

devfixture::devfixture(std::string root) : root_(std::move(root)) {
    fix_mkdirs(root_ + "/sys/block");
    fix_mkdirs(root_ + "/sys/bus/scsi/devices");
    fix_mkdirs(root_ + "/sys/class/scsi_host");
    fix_mkdirs(root_ + "/dev");
    // Starts with an empty mount table, to which mountinfo() appends.
    fix_write(root_ + "/proc/self/mountinfo", "");
    fix_write(root_ + "/proc/filesystems", "nodev\tsysfs\n\text4\n\tvfat\n");
}

void devfixture::host(int h, int thisid) {
    fix_write(root_ + "/sys/class/scsi_host/host" + std::to_string(h) + "/this_id",
              std::to_string(thisid) + "\n");
}

void devfixture::unit(const std::string& hctl, const std::string& vendor, const std::string& model,
                      bool claimed) {
    const std::string dir = root_ + "/sys/bus/scsi/devices/" + hctl;
    fix_write(dir + "/vendor", vendor + "\n");
    fix_write(dir + "/model", model + "\n");
    // An unclaimed unit has no driver link at all, which is how the two cases differ in the tree.
    if (claimed) {
        fix_mkdirs(root_ + "/sys/bus/scsi/drivers/sd");
        [[maybe_unused]] int rc =
            ::symlink("../../../bus/scsi/drivers/sd", (dir + "/driver").c_str());
    }
}

void devfixture::disk(const fixdisk& d) {
    const std::string blk = root_ + "/sys/block/" + d.name;
    fix_mkdirs(blk);
    // The size file counts 512-byte sectors: the default 64 MiB gives 131072.
    fix_write(blk + "/size", std::to_string(d.size / 512) + "\n");
    if (!d.ptname.empty()) fix_write(blk + "/tulvm_ptname", d.ptname + "\n");
    std::string devdir;
    if (!d.hctl.empty()) {
        // The SCSI attributes live in the unit's directory on the bus and are reached from the
        // block directory through its device link; a disk without hctl gets a directory of its own
        // under sys/devices instead.
        unit(d.hctl, d.vendor, d.model, d.claimed);
        devdir = root_ + "/sys/bus/scsi/devices/" + d.hctl;
        [[maybe_unused]] int rc =
            ::symlink(("../../bus/scsi/devices/" + d.hctl).c_str(), (blk + "/device").c_str());
    } else {
        devdir = root_ + "/sys/devices/virtio-" + d.name;
        fix_mkdirs(devdir);
        [[maybe_unused]] int rc =
            ::symlink(("../../devices/virtio-" + d.name).c_str(), (blk + "/device").c_str());
    }
    if (!d.inquiry.empty()) fix_write(devdir + "/inquiry", bytes(d.inquiry));
    if (!d.vpd83.empty()) fix_write(devdir + "/vpd_pg83", bytes(d.vpd83));
    // O_TRUNC drops earlier contents, so calling disk() again for the same name wipes a signature;
    // write signatures afterwards.
    int fd = ::open(dev(d.name).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Extending the empty file gives it its full size without writing data, and unwritten
        // sectors read as zeros.
        [[maybe_unused]] int rc = ::ftruncate(fd, d.size);
        ::close(fd);
    }
    // Partition 1 of sdb becomes sdb/sdb1/partition holding "1", plus an empty node dev/sdb1.
    for (int p : d.parts) {
        const std::string pn = d.name + std::to_string(p);
        fix_write(blk + "/" + pn + "/partition", std::to_string(p) + "\n");
        fix_write(dev(pn), "");
    }
}

void devfixture::signature(const std::string& disk, int32_t serial, bool typexh, bool blank) {
    uint8_t s[512] = {};
    const char* sig = typexh ? "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE XH"
                             : "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01";
    std::memcpy(s, sig, std::strlen(sig));
    // Both texts are 44 bytes long, so this sets byte 44, which is otherwise the NUL left by the
    // zeroed buffer.
    if (blank) s[std::strlen(sig)] = ' ';
    int64_t v = serial;
    // Fills bytes 48 to 59 from the right with EBCDIC digits: 64015 becomes seven 0xF0 bytes, then
    // F6 F4 F0 F1 F5.
    for (int i = 11; i >= 0; --i) {
        s[48 + i] = static_cast<uint8_t>(0xF0 + v % 10);
        v /= 10;
    }
    // Without O_CREAT the node must exist already, so disk() comes first; for an unknown name
    // nothing is written.
    int fd = ::open(dev(disk).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::pwrite(fd, s, sizeof s, int64_t{0xF001} * 512);
    ::close(fd);
}

void devfixture::mountinfo(const std::string& path, const std::string& fstype,
                           const std::string& source) {
    // The counter gives each mount its own id and minor number: the first line starts "101 1 8:1
    // /", the second "102 1 8:2 /".
    ++nmounts_;
    std::string line = std::to_string(100 + nmounts_) + " 1 8:" + std::to_string(nmounts_) + " / " +
                       escape(path) + " rw,relatime shared:1 - " + fstype + " " + escape(source) +
                       " rw\n";
    FILE* f = std::fopen((root_ + "/proc/self/mountinfo").c_str(), "ab");
    if (f == nullptr) return;
    std::fputs(line.c_str(), f);
    std::fclose(f);
}
