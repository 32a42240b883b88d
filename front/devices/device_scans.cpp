// The scans of -x: command devices by their signature sector, the logical
// units behind SCSI host adapters, disks with the array identity of their
// inquiry, and the mount listing.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/devices/device_subcommands.h"
#include "platform/command_messages.h"
#include "platform/device_names.h"
#include "platform/drive_letters.h"
#include "platform/mount_table.h"
#include "platform/path_text.h"
#include "protocol/exit_codes.h"
#include "transport/disk_inquiry.h"

namespace {

// The number or range argument: 0 with the bounds ordered, or -2 / -3 after
// the message.
int range(int argc, char** argv, const char* need, int* lo, int* hi) {
    // argc counts the subcommand word itself, so a value below 2 means that nothing followed it.
    if (argc < 2) {
        ctl_errf(need, argv[0]);
        return EX_REQARG;
    }
    const char* rest = nullptr;
    int a = getdevnum(argv[1], &rest, nullptr);
    if (a < 0) {
        ctl_errf(need, argv[0]);
        return EX_INVARG;
    }
    int b = a;
    // A second number that cannot be read leaves b equal to a, so the scan covers the one number
    // instead of failing. Bounds given backwards are swapped below: 7 and 3 scan 3 to 7.
    if (rest != nullptr) {
        const char* r2 = nullptr;
        int c = getdevnum(rest, &r2, nullptr);
        if (c >= 0) b = c;
    }
    *lo = a < b ? a : b;
    *hi = a < b ? b : a;
    return 0;
}

// range passes these texts as the format itself with argv[0] as the one argument, so each must
// keep exactly one %s.
constexpr char NEED_DRIVE[] = "%s: requires 'drive#(0-N)' as argument.\n";
constexpr char NEED_PORT[] = "%s: requires 'Port#(0-N)' as argument.\n";

void sigline(const char* path) {
    int32_t s = rdcmdsig(path);
    // A negative result prints nothing, so a scan over a wide range lists just the paths where a
    // signature was read.
    if (s >= 0) ctl_outf("cmddev of Ser#%8d = %s\n", s, path);
}

// Codes outside 1 to 3, zero included, read as NONE. driveline prints all four attributes as soon
// as one is non-zero, so zero codes do reach this.
const char* attrname(uint8_t a) {
    switch (a) {
        case 1:
            return "SMPL";
        case 2:
            return "P-VOL";
        case 3:
            return "S-VOL";
        default:
            return "NONE";
    }
}

// The third byte selects the wording and decides whether the first two are one number or two. With
// h = 1 and l = 2, kind 17 prints PoolID 0258 (1 * 256 + 2), while kind 5 prints RAID5 with the
// group pair 1 and 2.
void groupline(const inqinfo* id) {
    const uint8_t h = id->ext[0], l = id->ext[1], k = id->ext[2];
    char grp[64];
    const int hl = h * 256 + l;
    switch (k) {
        // Kind 0 prints group 00000 whatever h and l hold.
        case 0:
            std::snprintf(grp, sizeof grp, "UNMAP[Group %05d]", 0);
            break;
        case 17:
            std::snprintf(grp, sizeof grp, "SNAPS[PoolID %04d]", hl);
            break;
        case 18:
            std::snprintf(grp, sizeof grp, "A-LUN[PoolID %04d]", hl);
            break;
        case 16:
            std::snprintf(grp, sizeof grp, "E-LUN[Group %05d]", hl);
            break;
        default:
            // The kind is printed in hexadecimal, so 10 would show as RAIDA.
            std::snprintf(grp, sizeof grp, "RAID%X[Group %2d-%2d]", k, h, l);
            break;
    }
    // The value 255 leaves the CTGID out; other values are printed. The two SSID bytes are joined
    // as hex digits: 0x01 and 0x2F give 0x012F.
    if (id->ext[6] == 255)
        ctl_outf("              %s SSID = 0x%02X%02X\n", grp, id->ext[3], id->ext[4]);
    else
        ctl_outf("              %s SSID = 0x%02X%02X CTGID = %2d\n", grp, id->ext[3], id->ext[4],
                 id->ext[6]);
}

// Goes from the disk number to its address, from there to the inquiry data, and then to the array
// identity. Where a step finds nothing, the line is printed with what is known so far.
void driveline(int n) {
    const scsi_address* a = getscport(0, n);
    // SCPORT_NODRIVE is a marker and not an address, so it must be tested before the pointer is
    // read. It drops the number silently, while null still yields an Unknown line.
    if (a == SCPORT_NODRIVE) return;
    if (a == nullptr) {
        ctl_outf("Harddisk%2d -> Unknown\n", n);
        return;
    }
    const scsi_address ad = *a;
    int busid = 0;
    const uint8_t* inq = findinqinfo(1, ad.port, ad.path, ad.target, ad.lun, &busid);
    if (inq == nullptr) {
        ctl_outf("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d]\n", n, ad.port, ad.path,
                 ad.target, ad.lun);
        return;
    }
    // Vendor takes inquiry bytes 8 to 15 and product bytes 16 to 31. Giving up the last byte
    // leaves 7 and 15 characters, which the column widths of the device line match.
    char vendor[8], product[16];
    std::memcpy(vendor, inq + 8, sizeof vendor);
    std::memcpy(product, inq + 16, sizeof product);
    // The inquiry fields are blank-padded, not terminated: the last byte of
    // each ends the text, as the port scan does.
    vendor[sizeof vendor - 1] = '\0';
    product[sizeof product - 1] = '\0';
    auto devline = [&] {
        ctl_outf("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s]\n", n,
                 ad.port, ad.path, ad.target, ad.lun, vendor, product);
    };
    const inqinfo* id = sdev_inq83(0, 0, n, nullptr);
    // The marker for an unconfigured device is a non-null pointer, so it has to be ruled out
    // before the fields of id are read.
    if (id == SDEV_NOTCONF) {
        devline();
        ctl_errf("              This device is NOT configured.\n");
        return;
    }
    if (id == nullptr) {
        // Without an array identity, bus id 255 replaces the path, target and LUN columns by the
        // internal device text.
        if (busid == 255)
            ctl_outf("Harddisk%2d... Port[%2d] .....Internal Device...... [%-7s] [%-15s]\n", n,
                     ad.port, vendor, product);
        else
            devline();
        return;
    }
    devline();
    ctl_outf("              Port[%s] Ser#[%8d] LDEV#[%4d(0x%03X)]\n", id->port, id->serial,
             id->ldev, id->ldev);
    if (id->attr[0] || id->attr[1] || id->attr[2] || id->attr[3])
        ctl_outf("              TULV = %s  WEXPAN[MU#0 = %s MU#1 = %s MU#2 = %s]\n",
                 attrname(id->attr[0]), attrname(id->attr[1]), attrname(id->attr[2]),
                 attrname(id->attr[3]));
    if (id->extflag) groupline(id);
}

// One line of the mount listing. lines counts the lines printed so far.
void mountline(const char* name, bool fixed, int* lines) {
    // A name without a target is skipped before the counter moves, so it does not shift the
    // repeated heading.
    const char* t = qrydrive(0, 0, name);
    if (t == nullptr) return;
    const std::string target = t;
    // The disk and partition under the name: its node, or the source of the
    // file system holding its directory.
    std::string dev = target;
    struct stat st;
    // A directory is replaced by the source of its mount: /mnt/data mounted from /dev/sdb1
    // continues as /dev/sdb1. If no mount entry is found, the directory path itself stays in dev.
    if (target[0] == '/' && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        if (const mntpt_ent* m = mntpt_of(target.c_str())) dev = m->source;
    int part = 0;
    const int disk = devns_diskof(dev.c_str(), &part);
    char devtext[32] = "", parttext[32] = "";
    if (disk >= 0) std::snprintf(devtext, sizeof devtext, "Harddisk%d", disk);
    if (disk >= 0 && part > 0) std::snprintf(parttext, sizeof parttext, "Partition%d", part);
    if (*lines % 20 == 0)
        ctl_outf("Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ Lun\n");
    ++*lines;
    const volinfo* v = getvolfmt(0, name);
    const char* fs = v ? v->fsname : "Unknown";
    const char* vol = v ? (v->volname[0] ? v->volname : "Null") : "Unknown";
    const scsi_address* a = nullptr;
    // An address is looked up just for a fixed drive with a known partition. A file system on a
    // whole disk has part 0 and so takes the last form below.
    if (fixed && parttext[0] != '\0') {
        a = getscport(1, disk);
        if (a == SCPORT_NODRIVE) a = nullptr;
    }
    if (a != nullptr) {
        const scsi_address ad = *a;
        int busid = 0;
        // Path, target and LUN are shown when an inquiry record exists at that address; otherwise
        // the port stands alone.
        if (findinqinfo(1, ad.port, ad.path, ad.target, ad.lun, &busid))
            ctl_outf("%-6s %-8s %-10s %-10s %-11s  ... %4d %6d %4d %3d\n", name, fs, vol, devtext,
                     parttext, ad.port, ad.path, ad.target, ad.lun);
        else
            ctl_outf("%-6s %-8s %-10s %-10s %-11s  ... %4d\n", name, fs, vol, devtext, parttext,
                     ad.port);
        return;
    }
    // The 22 columns for dev span the device and partition columns of the other forms (10, a
    // blank, 11), which keeps the rest aligned.
    ctl_outf("%-6s %-8s %-10s %-22s  ... %s\n", name, fs, vol, dev.c_str(),
             getvoldisk(dev.c_str()));
}

}  // namespace

void findcmddev_scan(int lettermode, int first, int last) {
    char path[64];
    if (lettermode == 0) {
        for (int n = first; n <= last; ++n) {
            std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", n);
            sigline(path);
        }
        return;
    }
    for (int l = first; l <= last; ++l) {
        if (!chkdrive(1, l)) continue;
        // Letters count from 1, so 3 gives the path for C:.
        std::snprintf(path, sizeof path, "\\\\.\\%c:", 'A' + l - 1);
        sigline(path);
    }
    // Volume names ("Volume{...}") have no counterpart on this platform: a
    // volume is reached by its disk or its drive letter above.
}

void portscan_port(int first, int last) {
    for (int port = first; port <= last; ++port) {
        int bus = 0, busid = 0;
        // A null record starts the walk over a port, and the inner loop passes each record back to
        // get the next. bus must stay the same variable throughout, and it starts at 0 again for
        // each port.
        const scsi_lunrec* u = nextinqinfo(port, &bus, nullptr, &busid);
        if (u == nullptr) continue;
        // The heading reflects the bus id of the first unit. 255 must be tested first, as it would
        // also satisfy the test for more than 15.
        if (busid == 255)
            ctl_outf("PORT[%2d] IID [%3d] Internal or Fibre Devices\n", port, busid);
        else if (busid > 15)
            ctl_outf("PORT[%2d] IID [%2d] Fibre Devices\n", port, busid);
        else
            ctl_outf("PORT[%2d] IID [%2d] SCSI Devices\n", port, busid);
        for (; u != nullptr; u = nextinqinfo(port, &bus, u, &busid)) {
            char inq[DEVNS_INQSZ];
            // The terminators go into a copy, which leaves the record intact and lets one buffer
            // serve as two strings, from offsets 8 and 16.
            std::memcpy(inq, u->inq, sizeof inq);
            inq[15] = '\0';
            inq[31] = '\0';
            ctl_outf("         PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s] %s\n", u->path, u->target,
                     u->lun, inq + 8, inq + 16, u->claimed ? "...Claimed" : "");
        }
    }
}

void showharddisk(int lettermode, int first, int last) {
    if (lettermode == 0) {
        for (int n = first; n <= last; ++n) driveline(n);
        return;
    }
    int lines = 0;
    // Collects the names printed and the targets behind the letters, so that the second loop can
    // skip mount points already covered.
    std::vector<std::string> shown;
    char name[DOSDEV_TARGETSZ];
    for (int l = first; l <= last; ++l) {
        char p[3] = {static_cast<char>('A' + l - 1), ':', '\0'};
        intptr_t cur = 0;
        while (finddosdev(&cur, p, name, sizeof name)) {
            // The result must be exactly 1 to count as fixed; other letters are listed without a
            // SCSI address.
            mountline(name, chkdrive(1, l) == 1, &lines);
            shown.emplace_back(name);
        }
        // The mount point a letter stands for is not listed again by its path.
        if (const char* t = qrydrive(0, l, nullptr)) shown.emplace_back(t);
    }
    // Every other mount point of the host, in the kernel's order.
    for (const mntpt_ent* e = mntpt_next(nullptr); e; e = mntpt_next(e)) {
        bool seen = false;
        for (const std::string& s : shown) seen = seen || s == e->path;
        if (seen) continue;
        // Recording the path before printing also keeps a path that occurs twice in the mount
        // table to a single listing.
        shown.push_back(e->path);
        const std::string path = e->path;
        mountline(path.c_str(), true, &lines);
    }
}

int xcmd_findcmddev(const char*, int argc, char** argv) {
    int lo, hi;
    int rc = range(argc, argv, NEED_DRIVE, &lo, &hi);
    if (rc != 0) return rc;
    findcmddev_scan(0, lo, hi);
    // The range argument limits just the disks; the letters A to Z are tried on every run.
    findcmddev_scan(1, 1, 26);
    return 0;
}

int xcmd_drivescan(const char*, int argc, char** argv) {
    int lo, hi;
    int rc = range(argc, argv, NEED_DRIVE, &lo, &hi);
    // lo and hi are set only when range succeeds, so its code must be returned before they are
    // used.
    if (rc != 0) return rc;
    showharddisk(0, lo, hi);
    return 0;
}

int xcmd_portscan(const char*, int argc, char** argv) {
    int lo, hi;
    int rc = range(argc, argv, NEED_PORT, &lo, &hi);
    if (rc != 0) return rc;
    portscan_port(lo, hi);
    return 0;
}
