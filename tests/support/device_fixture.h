// A small device tree for tests of the device name space: the /sys, /dev and
// /proc files the device layer reads, written below a fixture root that the
// code under test is pointed at (devns_setroot in-process, TULVM_DEVROOT for a
// command run). Disks are sparse files under <root>/dev, so that the
// signature sector can be written and read back.
//
//   devfixture fx(root.path("devroot"));
//   fx.host(1, 7);                                    // SCSI host 1, this_id 7
//   fixdisk d{"sdb", "1:0:2:1"};
//   d.inquiry = fix_stdinq({.serial = 64015, .ldev = 0x123, .port = "1A"});
//   fx.disk(d);
//   fx.mountinfo("/mnt/data", "ext4", fx.dev("sdb1"));
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct fixdisk {
    fixdisk(std::string n = "", std::string h = "") : name(std::move(n)), hctl(std::move(h)) {}
    std::string name;  // "sdb"
    std::string hctl;  // "1:0:2:1"; empty: not a SCSI disk
    std::string vendor = "KELBRIN";
    std::string model = "TWIN";
    std::vector<uint8_t> inquiry;  // raw standard data; empty: none
    std::vector<uint8_t> vpd83;    // raw page 0x83; empty: none
    std::string ptname;            // pass-through name to inquire instead
    std::vector<int> parts;        // partition numbers ("sdb1", ...)
    bool claimed = true;
    int64_t size = 64 << 20;  // bytes of the sparse node
};

// The fields of a standard inquiry of the maker's arrays.
struct fixinq {
    std::string product = "TWIN";  // "TWIN-CM" marks a command device
    std::string model36;           // bytes 36.. (model token or digits); empty: from serial
    int32_t serial = 71064015;
    int32_t ldev = 0x100;
    std::string port = "1A";  // bytes 49, 50
    uint8_t attr[4] = {};
    bool ext = false;
    uint8_t extdata[7] = {};
    bool sfx = false;
    uint16_t sfxval = 0;
    int addlen = 139;
};
// Standard data (bytes 36..47: the serial in 8 decimal digits, which for the
// pattern-A models begin with the model digits "71", then the LDEV in 4 hex
// digits, unless model36 is given).
std::vector<uint8_t> fix_stdinq(const fixinq& q);

// Standard data of another vendor's disk (36 bytes).
std::vector<uint8_t> fix_otherinq(const std::string& vendor, const std::string& product);

class devfixture {
   public:
    explicit devfixture(std::string root);
    const std::string& root() const { return root_; }

    void host(int h, int thisid);
    void disk(const fixdisk& d);
    // A SCSI unit with no disk of its own (another device type on the bus).
    void unit(const std::string& hctl, const std::string& vendor, const std::string& model,
              bool claimed);
    // Writes the signature sector (LBA 0xF001) of a disk's node.
    void signature(const std::string& disk, int32_t serial, bool typexh = false,
                   bool blank_instead_of_nul = false);
    // Appends a mount to <root>/proc/self/mountinfo (path and source written
    // with the kernel's escapes).
    void mountinfo(const std::string& path, const std::string& fstype, const std::string& source);
    std::string dev(const std::string& name) const { return root_ + "/dev/" + name; }

   private:
    std::string root_;
    int nmounts_ = 0;
};

// Writes a file (creating its directories). 0 or -1.
int fix_write(const std::string& path, const std::string& data);
int fix_mkdirs(const std::string& dir);
