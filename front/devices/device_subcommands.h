// The device subcommands of -x: the scans (findcmddev, drivescan, portscan,
// and the mount listing) and the volume subcommands (sync, syncd, mount,
// umount, umountd). Handlers take argv[0] = the subcommand word and argc
// counting from there, as os_subcommands.h describes; 0 or a negative exit
// code.
#pragma once

#include <cstdint>

int xcmd_findcmddev(const char* prog, int argc, char** argv);
int xcmd_drivescan(const char* prog, int argc, char** argv);
int xcmd_portscan(const char* prog, int argc, char** argv);
int xcmd_sync(const char* prog, int argc, char** argv);
int xcmd_syncd(const char* prog, int argc, char** argv);
int xcmd_mount(const char* prog, int argc, char** argv);
int xcmd_umount(const char* prog, int argc, char** argv);
int xcmd_umountd(const char* prog, int argc, char** argv);

// Flushes one drive-form name (driveflag 1: "X:", "X:\\dir" or "/dir"; number
// the letter) or one disk (driveflag 0: number, -1 for a volume name), with
// lockflag 1 flushing a volume that is in use and 0 refusing it; wait 0 or
// more opens and closes the locked path again and sleeps that many ticks.
// The static target text, null after the message, or SYNC_NOTARGET for a
// drive without a target when lockflag is 0.
char* syncdrive(int lockflag, int driveflag, int number, const char* name, int32_t wait);
inline char* const SYNC_NOTARGET = reinterpret_cast<char*>(1);
// Mounts partition p of disk b (0: the whole disk) on a drive name: a letter
// is defined on the node, a directory gets its file system mounted. The
// static target (the node) or null after the message.
char* mntdrive(int letter, int b, int p, const char* devtext, const char* name);
// Flushes and removes a drive name (a letter's link, or the mount on a
// directory): the syncdrive result or null.
char* umntdrive(int letter, const char* name, int32_t wait);

// The scans. letter mode 0: disks first..last; 1: drive letters (the mount
// listing of showharddisk, followed there by every other mount point).
void findcmddev_scan(int lettermode, int first, int last);
void portscan_port(int first, int last);
void showharddisk(int lettermode, int first, int last);
