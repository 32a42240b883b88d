// Device I/O of command devices: open, seek and close of a command device by
// its entry, the timed block transfers with their slow-I/O warnings, the one
// 512-aligned transfer buffer of the process, and the release of a unit's
// own floating LBA. The identification read (transport/identification_read.h) and the
// request path build on these.
//
// Handles are those of the pass-through interface (transport/scsi_passthrough.h); -1
// is a closed handle. Source-file name in error records: "tulvpprc".
#pragma once

#include <cstdint>

struct cmddev_ent;  // model/command_devices.h

enum : int {
    CMDIO_BUFSZ = 8192,     // the transfer buffer
    CMDIO_SLOWTICKS = 300,  // a transfer slower than this (3 s) is logged
};

// The process's transfer buffer (8192 bytes, 512-aligned, zero at start).
// Bytes 512-1023 are never written by a 512-byte read, so the second half of
// a 1024-byte write is zero as long as only 512 bytes are copied in.
uint8_t* cmdio_buf();

// Opens the entry's name (scsipt_open); the handle, or -1 with errno set. The
// unit's read/write argument word is cleared.
intptr_t tulvcmddevopen(cmddev_ent* ent, int unit_ix);
// Closes a handle; -1 does nothing.
void tulvcmddevclose(intptr_t h, int unit_ix);
// Sets the handle's position to off bytes: 0, or -1 with errno set.
int tulvcmddevlseek(intptr_t h, int64_t off, int unit_ix);

// Timed transfers at the handle's position through scsipt_wtrd; a transfer
// slower than 3 s logs "Warning : Spends %d sec. on write().\n" /
// "... on read().\n" with the whole seconds. Bytes transferred or -1 (errno).
int writewtoc(intptr_t h, void* buf, int len, int unit_ix, int retry);
int readwtoc(intptr_t h, void* buf, int len, int unit_ix, int retry);

// Gives the unit's own floating LBA back by writing the release block at the
// identification LBA through the unit's open handle. Nothing to do (0) when
// the own LBA is the identification LBA or its default, or the unit is of
// data type 1 and raidtype 0, or its handle is closed. A seek failure closes
// the handle (unit's handle -1) and answers 0; a rejected write (EINVAL)
// answers EX_CMDRJE (-35) with the handle left open; another write failure
// closes it and answers 0. ent names the device in the messages (may be null).
int tulvrelownlba(int unit_ix, cmddev_ent* ent);
