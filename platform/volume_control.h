// Flushing, locking, dismounting and mounting volumes, and the bus rescan.
//
// A lock is an exclusive flock on the opened path plus, for a device node, an
// exclusive open (O_EXCL, refused while the device is mounted or held open);
// it ends when the path is closed again. A flush is syncfs for a directory or
// file (its whole file system), fsync and BLKFLSBUF for a device node. A
// dismount is umount2 of a mount-point directory. Failures are recorded as
// system-call errors (platform/error_records) and reported as each request
// says.
#pragma once

enum : int {
    VOL_FINDNEW = 2,    // re-read the partition table of a disk (BLKRRPART)
    VOL_RESCAN = 3,     // rescan the SCSI host of a disk ("- - -" to its scan attribute)
    VOL_DISMOUNT = 4,   // umount2 of a mount point
    VOL_LOCK = 5,       // lock and flush; in use elsewhere gives -1
    VOL_LOCKFLUSH = 6,  // lock and flush; in use elsewhere: flush alone, 2
    VOL_OPENCLOSE = 7,  // open and close only
};

// One request on path. Nonzero on success (VOL_LOCKFLUSH: 2 when the volume
// was only flushed because it is in use; VOL_LOCK: -1 when it is in use, the
// error reported and cleared); 0 on failure, reported and cleared; VOL_OPENCLOSE
// gives 0 always (the open failure is reported).
int setioctl(const char* path, int type);

// Mounts the device node source on the directory dir with mount(2), trying
// every block file-system type that /proc/filesystems lists (below the device
// root) until one mounts. 1, or 0 with the last failure recorded.
int vol_mount(const char* source, const char* dir);
