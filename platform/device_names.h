// The host's device name space as the commands see it: disks numbered from 0,
// their SCSI addresses, and the SCSI bus table of a host adapter.
//
// Disks are the entries of /sys/block except RAM disks ("ram*", "zram*"), unattached
// loop devices (size 0) and device-mapper nodes ("dm-*"). They are numbered
// from 0: first every name not beginning with "loop", in natural order (sda,
// sdb, ..., sdz, sdaa, then vda, ...: shorter names first, then by text), then
// the attached loop devices by their number. Disk N is written "Harddisk N",
// "HarddiskN", "PhysicalDriveN" or "\\.\PhysicalDriveN"; a "/dev/<disk>" name
// is accepted wherever a drive is expected.
//
// A disk's SCSI address is the H:C:T:L name its sysfs "device" link points
// at: port = host adapter H, path id = channel C, target id T, LUN L. The bus
// table of port H lists /sys/bus/scsi/devices/H:*:*:* with vendor, model, the
// raw "inquiry" attribute and "Claimed" when a driver is bound; the initiator
// id of every bus of the adapter is its /sys/class/scsi_host/hostH/this_id
// (255 when the adapter reports none).
//
// Test seam: every /sys, /dev and /proc path is read below a root held in the
// module's state record: devns_setroot for unit tests; the environment
// variable TULVM_DEVROOT for whole-process tests; "" (the real machine)
// otherwise. In such a fixture a disk may carry the attribute
// /sys/block/<disk>/tulvm_ptname naming the pass-through device to inquire
// instead of the disk's own node (transport/disk_inquiry.h).
#pragma once

#include <cstdint>

enum : int {
    DEVNS_NAMESZ = 64,
    DEVNS_PATHSZ = 4096,
    DEVNS_INQSZ = 96,  // inquiry bytes kept per logical unit
};

// Sets the root ("" or null: read TULVM_DEVROOT again, else the real
// machine) and forgets every cached list.
void devns_setroot(const char* root);
// The root in use ("" for the real machine).
const char* devns_root();
// path with the root in front, into buf (size bytes). 0, or -1 when it does
// not fit.
int devns_path(const char* path, char* buf, int size);

// Number of disks (the list is read once; devns_setroot or devns_rescan reads
// it again).
int devns_ndisks();
void devns_rescan();
// Kernel name of disk n ("sda"), or null.
const char* devns_diskname(int n);
// Device node of disk n: <root>/dev/<name>. 0, or -1 (no such disk).
int devns_diskpath(int n, char* buf, int size);
// The fixture's pass-through name of disk n into buf: 1 when it has one, 0
// when not, -1 for no such disk.
int devns_ptname(int n, char* buf, int size);
// Reads attribute attr of disk n's SCSI device (/sys/block/<name>/device/
// <attr>) into buf: bytes read, or -1.
int devns_sysattr(int n, const char* attr, uint8_t* buf, int size);
// The disk number of a drive text: "Harddisk N", "HarddiskN",
// "PhysicalDriveN", "\\.\PhysicalDriveN" (N decimal) or "/dev/<disk>" (also
// below the root). -1 when the text names none of these or no disk.
int devns_disknum(const char* text);
// Disk and partition of a block device path (a disk or one of its
// partitions, by the device's major:minor): the disk number, with *part the
// partition number (0: the whole disk). -1 when it is not a disk's node.
int devns_diskof(const char* devpath, int* part);
// Device node of partition part of disk n (part 0: the disk). 0 or -1.
int devns_partpath(int n, int part, char* buf, int size);
// The drive text "\\.\PhysicalDriveN" of disk number n into buf; buf.
const char* devns_drivename(int n, char* buf, int size);

// A SCSI address as the scans show it.
struct scsi_address {
    uint8_t length;  // 8
    uint8_t port;    // host adapter
    uint8_t path;    // channel
    uint8_t target;
    uint8_t lun;
};
// The SCSI address of disk n: the static record; null when the disk has no
// SCSI address (a disk of another bus); (scsi_address*)-1 when there is no
// disk n. report: log why.
const scsi_address* getscport(int report, int n);
inline const scsi_address* const SCPORT_NODRIVE = reinterpret_cast<const scsi_address*>(-1);

// One logical unit of a bus table.
struct scsi_lunrec {
    uint8_t path, target, lun;
    uint8_t claimed;  // a driver is bound to it
    uint32_t inqlen;
    uint8_t inq[DEVNS_INQSZ];  // standard inquiry data (built from vendor/model when not readable)
};

// Makes the bus table hold port n (read once while the same port is asked).
// 1 when it does, 0 when the port does not exist or has no units.
int setinqinfo(int report, int port);
// The inquiry data of one logical unit of port with bytes 15 and 31 set to
// NUL, and *busid its bus's initiator id; null when not found. The data stays
// valid until the next call.
const uint8_t* findinqinfo(int report, int port, int path, int target, int lun, int* busid);
// The next logical unit of port after prev (null: the first), stepping to the
// next bus when one ends (*bus from 0). *busid is the initiator id of the bus
// of the unit returned. Null after the last.
const scsi_lunrec* nextinqinfo(int port, int* bus, const scsi_lunrec* prev, int* busid);
// Times the bus table was read (tests).
int devns_tablereads();

// The next disk of a drive argument. *cursor 1 takes the argument as one
// name: a number or range ("3", "3-5", "5-3", "Harddisk2") gives its disks;
// a name that stands for itself ("\Vol2", "\Dms1", "\Dmt1", "\Dsk1", with or
// without "X:" in front, or "DEVINSPECT:...") gives -2 once (path
// "\\.\???", display = the argument). *cursor 0 takes the argument as a
// prefix of drive names (platform/drive_letters.h): each letter or mount
// point that stands on a disk gives that disk, displayed as the name and
// "HarddiskN" (a whole disk) or "\DskN\pM" (a partition). The disk number is
// returned with its path (\\.\PhysicalDriveN) and display name; -1 at the
// end. path and disp hold at least 512 and 64 bytes. *extent is 0 (no volume
// spans disks here).
int finddrive(intptr_t* cursor, int* extent, const char* arg, char* path, char* disp);

// Tests: forgets every cached list and the bus table (the root stays).
void devns_reset();
