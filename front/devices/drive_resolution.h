// Drive and device resolution of the command line: a volume named by a disk
// (the drive form of -d: "Harddisk3", "PhysicalDrive3", "/dev/sdd", or a
// display name ending in "\Dsk<n>") turned into the array serial number and
// LDEV number that the disk's SCSI inquiry reports.
#pragma once

#include <cstdint>

#include "platform/inquiry_data.h"

struct devtarget_rec;  // lookup record of the LDEV-to-path discovery (pairops/ldev_path.h)
struct cm_unitinfo;

// The inquiry of the disk a drive text names: the process's one copy of the
// result with "Harddisk%d" in its device name, or null after a log line (no
// disk number, not configured, no array volume).
inqinfo* getdevinq83(const char* text);

// Resolves the drive text in devtext (a NUL-terminated text in a buffer of at
// least 64 bytes) to *serial and *ldev and replaces the text by the port name
// of the inquiry ("%s-%d" with the name suffix when rec asks for it by flag
// 0x8). rec may be null. Returns 0, or -29 (EX_ENLDEV) with a log line and a
// line on standard error (while cmd_msgout is set); on failure the outputs are
// untouched.
int getdevldev(char* devtext, int32_t* serial, int32_t* ldev, devtarget_rec* rec);

// Fills rec from the disk a drive text names and finds the target id and LUN
// under which its LDEV is seen on its port (ldevtopath): the unit of the
// serial (below unitlimit), the port's AL-PA value and the scan bounds from
// the instance. 0 or ldevtopath's result; -29, -37 (unit not below the
// limit), -18 (a first target id below 0) or a lookup's negative code.
int setdevtarget(const char* prog, int unitlimit, const char* text, devtarget_rec* rec,
                 cm_unitinfo* unit);

// Fills rec (inquiry record, serial, LDEV, port text, unit) from a drive text,
// or from a device spec string "DEVINSPECT:@<port>@<serial>@<ldev>@<check>@
// <product>@<name>" (words split at blanks, tabs and '@'; valid when serial,
// LDEV and check are not negative, check is below 256, and the exclusive or
// of the low byte of check with every character of "<word1>@<port>@<serial>@
// <ldev>@<product>@<name>" is 0). 0, -29 (no record or an invalid
// spec string), -37 (unit not below unitlimit) or the unit lookup's code.
int getdevspec(const char* prog, int unitlimit, const char* text, devtarget_rec* rec,
               cm_unitinfo* unit);

// Hands out arguments one at a time, each expanded into the drive names it
// stands for (platform/device_names.h finddrive): a first character '$' (or
// the device-object character of CHG_DVOBJ_CH) makes the rest a prefix of
// drive names, anything else is taken as one name, number or range. With
// argc 0 the arguments are the words of standard input's lines, a line whose
// first word is "quit" or "-q" ends them and one beginning with '#' is
// skipped. *pos -1 starts a new scan. The next name (valid until the next
// call), or null at the end.
const char* get_argv(int* pos, int argc, char** argv);
