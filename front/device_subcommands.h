// The device subcommands of -x: the scans (findcmddev, drivescan, portscan,
// and the mount listing) and the volume subcommands (sync, syncd, mount,
// umount, umountd). Handlers take argv[0] = the subcommand word and argc
// counting from there, as os_subcommands.h describes; 0 or a negative exit
// code.
#pragma once

int xcmd_findcmddev(const char* prog, int argc, char** argv);
int xcmd_drivescan(const char* prog, int argc, char** argv);
int xcmd_portscan(const char* prog, int argc, char** argv);
int xcmd_sync(const char* prog, int argc, char** argv);
int xcmd_syncd(const char* prog, int argc, char** argv);
int xcmd_mount(const char* prog, int argc, char** argv);
int xcmd_umount(const char* prog, int argc, char** argv);
int xcmd_umountd(const char* prog, int argc, char** argv);

// The scans. letter mode 0: disks first..last; 1: drive letters (the mount
// listing of showharddisk, followed there by every other mount point).
void findcmddev_scan(int lettermode, int first, int last);
void portscan_port(int first, int last);
void showharddisk(int lettermode, int first, int last);
