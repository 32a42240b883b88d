// Drive letters and the names derived from them. A drive letter is a
// symbolic link <root>/TULVM/dosdevices/x: (x lower case, <root> the install
// root) to a mount point, a directory or a device node, as a Windows
// compatibility layer keeps them. Letters are numbered 1 = A .. 26 = Z.
//
// Names handed between these functions: "X:" for a letter, an absolute path
// for a mount point ("folder mount point"). The target of a letter is its
// link text; the target of a mount point is the source of its file system.
// Only absolute link texts count: a relative one is treated as no letter.
#pragma once

#include <cstdint>

enum : int { DOSDEV_TARGETSZ = 4096 };

// 1 when the letter is defined and, with fixedonly, its target exists; else 0.
int chkdrive(int fixedonly, int letter);
// The target of a name (null: "%c:" of the letter) when chkdrive accepts the
// letter (for a mount-point name: when it is mounted); the static text or
// null. letter 0 takes the letter from the name.
const char* qrydrive(int fixedonly, int letter, const char* name);
// The target of one DOS device name into buf (size bytes): "X:" the letter's
// link text, "PhysicalDriveN" the node of disk N. A null name gives the list
// of every name, each followed by a NUL, and one more NUL at its end: the
// defined letters, then the disks. The number of characters stored, every
// NUL counted; 0 with errno set: ENOENT for no such name, ERANGE when buf is
// too small.
int qrydosdev(const char* name, char* buf, int size);
// qrydosdev after the translation of folder mount points: a trailing
// separator of the name is ignored, and "X:\dir" (or "X:/dir") and an
// absolute "/dir" give the source of the file system mounted at that
// directory (ENOENT when none is).
int qrydosdevmp(const char* name, char* buf, int size);
// Opens a device path with open(2) flags (O_CLOEXEC added): "\\.\X:" the
// letter's target, "\\.\X:\dir" the directory of that folder mount point,
// "\\.\PhysicalDriveN" the disk's node, anything else as it is. A directory
// is opened read-only as a directory: it stands for the file system that
// holds it. The descriptor, or -1 with errno set.
int opendev(const char* path, int flags);

// Defines (target given) or removes (target null) a letter: a link created
// with symlinkat in the dosdevices directory (made 0755 when missing). A
// defined letter is not replaced. 1 on success, 0 with errno set.
int defdosdev(int letter, const char* target);
// Letter number of a drive text "X:" or "X:\..." / "X:/..." (either case),
// 0 otherwise.
int drvletter(const char* text);

// Walks the names of a prefix: "X:" gives the letter (when defined) and then
// every mount point below its directory; "X:\dir" (or "X:/dir") and an
// absolute "/dir" give the mount points at or below that directory;
// "LETALL" every defined letter followed by its mount points;
// "PhysicalDrive" the disks. *cursor starts at 0. 1 with the next name in
// out (size bytes; longer names are skipped), 0 at the end.
int finddosdev(intptr_t* cursor, const char* prefix, char* out, int size);

// The first letter or mount point whose target equals target; static text or
// null.
const char* phtoldrive(const char* target);

// Short display form of a target: "HarddiskN PartitionM" for a partition of
// disk N, "HarddiskN " for the disk, a directory by the source of its file
// system, anything else as it is followed by a blank.
const char* shortdevname(const char* target);

// Volume information of a name: file-system type and label of the file
// system that holds it; null when it is not mounted.
struct volinfo {
    char volname[100];  // label; "" when none
    char fsname[16];
};
const volinfo* getvolfmt(int report, const char* name);

// Sets the label of the file system of a letter (1 = A .. 26 = Z): the one
// mounted from the letter's device node, or the one mounted on its directory
// (a directory that is no mount point counts as not mounted), through its
// mount point with the file-system-independent label ioctl
// (needs CAP_SYS_ADMIN). Nonzero on success. 0 when the letter is not
// defined or not mounted, the label is too long for the file system or the
// file system has no label call: "#SetVolumeLabel" is then recorded and
// reported at once ("setvollbl: ..."), errno telling why.
int setvollbl(int letter, const char* label);

// "HarddiskN" of the disk under a target (device node or directory), or
// "Unknown".
const char* getvoldisk(const char* target);

// The directory holding the letters (the static text).
const char* dosdev_dir();
