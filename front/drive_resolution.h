// Drive and device resolution of the command line: a volume named by a disk
// (the drive form of -d, such as Harddisk3) turned into the array serial
// number and LDEV number that the disk's SCSI inquiry reports.
#pragma once

#include <cstdint>

struct devtarget_rec;  // device lookup record of the LDEV-to-path discovery

// Resolves the drive text in devtext (a NUL-terminated text in a buffer of at
// least 64 bytes) to *serial and *ldev and replaces the text by the port name
// of the inquiry. rec may be null. Returns 0, or a negative EX_ code with a
// log line and a line on standard error (while cmd_msgout is set); on failure
// the outputs are untouched.
int getdevldev(char* devtext, int32_t* serial, int32_t* ldev, devtarget_rec* rec);
