// Inquiry of disks through the pass-through with the kernel's copies as the
// fall-back, the signature sector, and the command-device name resolvers.
#include "transport/disk_inquiry.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/drive_letters.h"
#include "platform/number_text.h"
#include "protocol/command_device_blocks.h"
#include "transport/scsi_passthrough.h"

namespace {

constexpr int64_t SIGLBA = 0xF001;

struct cmdnode {
    inqinfo id;
    char drive[66];
};

struct diskinq_state {
    inqinfo inq;
    uint8_t data[INQ_DATASIZE];
    char drive[66];
    bool listed = false;
    std::vector<cmdnode> cmddevs;
};
diskinq_state di;

struct pthold {
    intptr_t h = -1;
    ~pthold() {
        if (h >= 0) scsipt_close(h);
    }
};

// The disk number a path stands for, -1 when it names none.
int drive_of(const char* path) {
    if (path == nullptr) return -1;
    return devns_disknum(path);
}

// The name to open for disk n: its fixture pass-through name or its node.
bool openname(int n, char* buf, int size) {
    if (devns_ptname(n, buf, size) == 1) return true;
    return devns_diskpath(n, buf, size) == 0;
}

void syserr(int report, const char* call, const char* what) {
    if (!report) return;
    DG_SETERR(DG_ERR_SYSCALL, call, "sdev_inq83: '%s' .", what);
    dg_prtclrerr();
}

// The kernel's copy of the page into di.data. true when there is one.
bool fromkernel(int n, int page) {
    return (page ? qrydevid(n, di.data) : qrystddesc(n, di.data)) == 1;
}

// The kernel's copy of attribute attr of disk n into data by conv.
int kernelcopy(int n, const char* attr, uint8_t* data,
               int (*conv)(const uint8_t*, size_t, uint8_t*)) {
    if (n < 0) return 0;
    uint8_t raw[1024];
    const int got = devns_sysattr(n, attr, raw, sizeof raw);
    if (got <= 0) return 0;
    return conv(raw, static_cast<size_t>(got), data) == 1 ? 1 : 0;
}

// INQUIRY of one page through the handle into di.data. 0 with *status, or
// -1 when the system could not issue it.
int inquire(intptr_t h, int page, uint32_t* status, scsi_req* r) {
    std::memset(r, 0, sizeof *r);
    std::memset(di.data, 0, sizeof di.data);
    r->flags = SCSI_REQ_IN;
    r->cdblen = 6;
    r->cdb[0] = 0x12;
    r->cdb[1] = page ? 1 : 0;
    r->cdb[2] = page ? 0x83 : 0;
    r->cdb[4] = 255;
    r->data = di.data;
    r->len = 255;
    r->timeout = static_cast<uint32_t>(getinqtov() / 1000 + 2) * 1000;
    if (sc_ioctl(h, SC_PASSTHRU, r) != 0) return -1;
    *status = r->scsistat;
    return 0;
}

}  // namespace

int qrystddesc(int n, uint8_t* data) {
    return kernelcopy(n, "inquiry", data, inq_fromraw);
}

int qrydevid(int n, uint8_t* data) {
    return kernelcopy(n, "vpd_pg83", data, inq_fromvpd83);
}

inqinfo* sdev_inq83(int page, int report, int drive, const char* path) {
    inqinfo* const fail = path ? nullptr : SDEV_NOTCONF;
    const int n = path ? drive_of(path) : drive;
    char name[DEVNS_PATHSZ];
    if (path != nullptr && n < 0)
        std::snprintf(name, sizeof name, "%s", path);
    else if (!openname(n, name, sizeof name)) {
        errno = ENOENT;
        syserr(report, "#CreateFile", path ? path : "PhysicalDrive");
        return fail;
    }
    pthold h;
    h.h = scsipt_open(name);
    const bool kernel = h.h < 0 && errno == ENOTTY && n >= 0;
    if (h.h < 0 && !kernel) {
        syserr(report, "#CreateFile", name);
        return fail;
    }
    std::memset(&di.inq, 0, sizeof di.inq);
    inqinfo* result = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t status = 0;
        scsi_req r{};
        if (kernel || inquire(h.h, page, &status, &r) != 0) {
            if (!fromkernel(n, page)) {
                if (!kernel) syserr(report, "#DeviceIoControl", name);
                // Standard data came but no page 0x83 to follow it: the disk
                // answered and is no array volume.
                return pass > 0 ? nullptr : fail;
            }
            status = 0;
        }
        if (status == SCSI_ST_CHKCOND) {
            if (report) dg_logf("SKEY = 0x%02x, ASC  = 0x%02x\n", r.sense[2] & 0x0F, r.sense[12]);
            return nullptr;
        }
        if (status != 0) {
            if (report) dg_logf("ScsiStatus: 0x%02x\n", status);
            return nullptr;
        }
        const int got = page ? inq_parse_p83(di.data, &di.inq, report)
                             : inq_parse_std(di.data, &di.inq, report);
        if (got == INQ_IDENT) return &di.inq;
        if (got == INQ_BADLDEV) return fail;
        if (got != INQ_AGAIN || page) return result;
        page = 1;
    }
    return result;
}

int32_t cmdsig_parse(const uint8_t* s) {
    const size_t n = sizeof CMDID_SIG_TYPE01 - 1;
    const bool sig =
        (std::memcmp(s, CMDID_SIG_TYPE01, n) == 0 || std::memcmp(s, CMDID_SIG_TYPEXH, n) == 0) &&
        s[n] == '\0';
    return sig ? ebcdic_atol(s + 48) : -4;
}

int32_t rdcmdsig(const char* path) {
    char name[DEVNS_PATHSZ];
    const int n = devns_disknum(path);
    if (n >= 0) {
        if (devns_ptname(n, name, sizeof name) == 1) {
            pthold h;
            h.h = scsipt_open(name);
            if (h.h < 0) return -1;
            alignas(512) uint8_t sec[512];
            if (scsipt_lseek(h.h, (SIGLBA - 1) * 512, 0) < 0) return -2;
            (void)scsipt_wtrd(0, h.h, sec, 512, 1);  // LBA 0xF000: read as the array expects
            if (scsipt_lseek(h.h, SIGLBA * 512, 0) < 0) return -2;
            if (scsipt_wtrd(0, h.h, sec, 512, 1) != 512) return -3;
            return cmdsig_parse(sec);
        }
        if (devns_diskpath(n, name, sizeof name) != 0) return -1;
    } else if (const char* l = std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
               drvletter(l) != 0) {
        const char* t = qrydrive(1, drvletter(l), nullptr);
        if (t == nullptr) return -1;
        std::snprintf(name, sizeof name, "%s", t);
    } else {
        std::snprintf(name, sizeof name, "%s", path);
    }
    int fd = ::open(name, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) fd = ::open(name, O_RDONLY | O_CLOEXEC);  // tmpfs: no O_DIRECT
    if (fd < 0) return -1;
    void* mem = std::aligned_alloc(4096, 4096);
    if (mem == nullptr) {
        ::close(fd);
        return -3;
    }
    ssize_t got;
    do {
        got = ::pread(fd, mem, 512, SIGLBA * 512);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EINVAL) {
        // A device whose logical block is larger than 512 bytes under O_DIRECT.
        ::close(fd);
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
        got = fd >= 0 ? ::pread(fd, mem, 512, SIGLBA * 512) : -1;
    }
    int32_t rc = got == 512 ? cmdsig_parse(static_cast<uint8_t*>(mem)) : -3;
    std::free(mem);
    if (fd >= 0) ::close(fd);
    return rc;
}

namespace {

bool iscmdname(const char* name) {
    return std::strncmp(name, "\\\\.\\CMD", 7) == 0;
}

// A disk name to "\\.\PhysicalDriveN" of its disk.
const char* diskname(const char* name) {
    int part = 0;
    int n = devns_disknum(name);
    if (n < 0) n = devns_diskof(name, &part);
    if (n < 0) return nullptr;
    return devns_drivename(n, di.drive, sizeof di.drive);
}

bool matches(const inqinfo* id, const char* name) {
    char full[128];
    inq_cmddevname(id, full, sizeof full);
    // Only as many characters as the given name has: a short name finds the
    // first command device it is the beginning of.
    return strncasecmp(full, name, std::strlen(name)) == 0;
}

}  // namespace

const char* fntophdr(const char* name) {
    if (!iscmdname(name)) return diskname(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            dg_logf("fntophdr : waits for PnP and try re-scanning.\n");
            tm_sleep(1000);
        }
        devns_rescan();
        for (int n = 0; n < devns_ndisks(); ++n) {
            inqinfo* id = sdev_inq83(0, 0, n, nullptr);
            if (id == nullptr || id == SDEV_NOTCONF || !id->cmddev || !matches(id, name)) continue;
            return devns_drivename(n, di.drive, sizeof di.drive);
        }
    }
    return nullptr;
}

const char* cmdtophdr(const char* name) {
    if (!iscmdname(name)) return diskname(name);
    if (!di.listed) {
        di.listed = true;
        for (int n = 0; n < devns_ndisks(); ++n) {
            inqinfo* id = sdev_inq83(0, 0, n, nullptr);
            if (id == nullptr || id == SDEV_NOTCONF || !id->cmddev) continue;
            cmdnode c{};
            c.id = *id;
            devns_drivename(n, c.drive, sizeof c.drive);
            di.cmddevs.push_back(c);
        }
    }
    for (const cmdnode& c : di.cmddevs)
        if (matches(&c.id, name)) return c.drive;
    return nullptr;
}

void diskinq_reset() {
    di.listed = false;
    di.cmddevs.clear();
}
