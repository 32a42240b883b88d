// Volume requests on Linux (see volume_control.h).
#include "platform/volume_control.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/drive_letters.h"

namespace {

// Turns the current errno into a reported error: the record takes its number from errno, so
// nothing may change errno between the failing call and this one. It prints and clears the record,
// then returns 0 so that a request can return its result directly.
int failed(const char* call, const char* path) {
    DG_SETERR(DG_ERR_SYSCALL, call, "setioctl: '%s' .", path);
    dg_prtclrerr();
    return 0;
}

// Closes the descriptor on every return path. The return expression runs first, so failed() still
// sees the errno of the failing call.
struct fdhold {
    int fd = -1;
    ~fdhold() {
        if (fd >= 0) ::close(fd);
    }
};

// On a device node syncfs would flush the file system that holds the node, not the volume, hence
// fsync there. Gives 0, or -1 with errno set.
int flushfd(int fd, bool blk) {
    if (!blk) return ::syncfs(fd);
    if (::fsync(fd) != 0) return -1;
    // Dropping the buffer cache needs the administrator; without the right
    // the data written is still on the disk after fsync.
    if (::ioctl(fd, BLKFLSBUF, 0) != 0 && errno != EACCES && errno != EPERM) return -1;
    return 0;
}

int rescan(const char* path) {
    int part = 0;
    int n = devns_diskof(path, &part);
    const scsi_address* a = n >= 0 ? getscport(0, n) : nullptr;
    // A missing table entry need not set errno, so ENODEV is set for the report.
    if (a == nullptr || a == SCPORT_NODRIVE) {
        errno = ENODEV;
        return failed("#DeviceIoControl", path);
    }
    char scan[DEVNS_PATHSZ];
    std::string p = "/sys/class/scsi_host/host" + std::to_string(a->port) + "/scan";
    if (devns_path(p.c_str(), scan, sizeof scan) != 0) return failed("#DeviceIoControl", path);
    int fd = ::open(scan, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failed("#CreateFile", scan);
    // The three dashes are wildcards for channel, target and LUN.
    bool ok = ::write(fd, "- - -", 5) == 5;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok ? 1 : failed("#DeviceIoControl", scan);
}

}  // namespace

int setioctl(const char* path, int type) {
    // Rescan and dismount come before the open: a descriptor held on the mount point would make
    // umount2 fail with EBUSY.
    if (type == VOL_RESCAN) return rescan(path);
    if (type == VOL_DISMOUNT) return ::umount2(path, 0) == 0 ? 1 : failed("umount2", path);
    struct stat st;
    fdhold h;
    h.fd = opendev(path, O_RDONLY);
    if (h.fd < 0 || ::fstat(h.fd, &st) != 0) return failed("#CreateFile", path);
    if (type == VOL_OPENCLOSE) return 0;
    const bool blk = S_ISBLK(st.st_mode);
    if (type == VOL_FINDNEW)
        return blk && ::ioctl(h.fd, BLKRRPART, 0) == 0 ? 1 : failed("#DeviceIoControl", path);
    bool locked = ::flock(h.fd, LOCK_EX | LOCK_NB) == 0;
    fdhold excl;
    if (locked && blk) {
        // Both descriptors stay open until return, so the lock covers the flush and ends with the
        // request.
        excl.fd = ::open(path, O_RDONLY | O_EXCL | O_CLOEXEC);
        locked = excl.fd >= 0;
    }
    if (locked) return flushfd(h.fd, blk) == 0 ? 1 : failed("#FlushFileBuffers", path);
    if (type == VOL_LOCK) {
        DG_SETERR(DG_ERR_SYSCALL, "#DeviceIoControl", "setioctl: '%s' is in use.", path);
        dg_prtclrerr();
        return -1;
    }
    return flushfd(h.fd, blk) == 0 ? 2 : failed("#FlushFileBuffers", path);
}

int vol_mount(const char* source, const char* dir) {
    char fsfile[DEVNS_PATHSZ];
    if (devns_path("/proc/filesystems", fsfile, sizeof fsfile) != 0) return 0;
    FILE* f = std::fopen(fsfile, "re");
    if (f == nullptr) {
        DG_SETERR(DG_ERR_SYSCALL, "open", "Attempting to open '%s' .", fsfile);
        return 0;
    }
    char line[256];
    // Keeps the last error other than EINVAL: EINVAL, EBUSY, EINVAL reports EBUSY; EINVAL from
    // every type leaves ENODEV.
    int err = ENODEV;
    bool ok = false;
    while (!ok && std::fgets(line, sizeof line, f)) {
        // Types marked nodev take no block device.
        if (std::strncmp(line, "nodev", 5) == 0) continue;
        char type[64];
        if (std::sscanf(line, " %63s", type) != 1) continue;
        if (::mount(source, dir, type, 0, nullptr) == 0)
            ok = true;
        else if (errno != EINVAL)  // EINVAL: not this type
            err = errno;
    }
    std::fclose(f);
    if (ok) return 1;
    // fclose may have changed errno. The record stays pending for the caller, unlike in setioctl.
    errno = err;
    DG_SETERR(DG_ERR_SYSCALL, "mount", "Mounting '%s' on '%s' .", source, dir);
    return 0;
}
