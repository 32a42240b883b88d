// The instance-side road of one command request to an array and back: choose
// the unit and its command device, build the command block
// (transport/command_block.h), write it to the unit's own floating LBA, read
// the array's answer from the same LBA, check it and copy it back into the
// request; on failure move to an alternate command device of the unit. A
// second, write-only road serves commands that have no answer to read.
//
// The request is always a whole lcmd_body (protocol/command_bodies.h); the
// size argument is the size the caller counts from the command code on (596
// for a whole body, 512 or 466 for the shorter forms some callers send) and
// only decides whether the extension word at data bytes 508-511 is read.
// The road rewrites the request in place: the unit field becomes the unit
// index that served it, the serial field that unit's serial, and the data
// area the answer (or, on EX_CMDRJE, the rejected-command record at data
// bytes 464-511: unit serial at 464-467, LDEV field at 472-473, sense data
// from 480).
//
// Results: 0, or a negative EX_ code:
//   EX_INVARG (-3)   port above 31 on a unit of raidtype below 2
//   EX_OPTINV (-8)   the answer did not echo the block, or its content conflicts
//   EX_CMDIOE (-19)  seek, write or read failed on every usable device
//   EX_CMDRJE (-35)  the array refused the command (no alternate is tried)
//   EX_ENOUNT (-37)  no such unit, a dead unit, no command device for a serial
//   EX_ENQSER (-38)  the request names another array serial
//   EX_ENOSUP (-46)  host-group port code on a unit without extended ports
//   EX_ESPERM (-49)  storage partition not permitted on the unit
//
// Every call runs on the instance's main thread: the transfer buffer, the unit
// table and the command-device entries are shared without locks.
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"

// Sizes callers count from the command code on.
enum : int {
    REQPATH_BODYSZ = 596,  // the whole body from the code to the data area's end
    REQPATH_SHORTSZ = 512,
};

// Write, then read the answer back. Unit checks (dead unit or no such unit id:
// EX_ENOUNT before any I/O), code 17 sent as 38 with data byte 4 = 1 (38
// itself with data byte 4 = 0), then the device choice.
int tulvwrrdreq(lcmd_body* req, int size);
// Write only (nothing is read back). The same unit checks; code 245 with port
// field 5 and data byte 2 of 1 or 3 first learns the physical unit of its
// virtual LDEV (data bytes 372-376).
int tulvwrtreq(lcmd_body* req, int size);

// Device choice over the virtual storage candidates and the physical unit,
// lb_unit holding a unit index. Every matching candidate is tried at most
// once per request.
int tulvwrrdsel(lcmd_body* req, int size);
int tulvwrtsel(lcmd_body* req, int size);
// One request on the unit at lb_unit (an index), over its command devices,
// with serial placed in the block where the code wants it.
int tulvwrrd(lcmd_body* req, int size, uint32_t serial);
int tulvwrt(lcmd_body* req, int size, uint32_t serial);

// Learns the AL-PA byte of req's port (a GETLDEV request, target 0xFFFF, LUN
// 0) on the unit at lb_unit: 0 at once when the unit knows it already, else
// the probe's result; on success the unit's entry for the port holds the
// answer's parameter byte 258 and req's data area the answer.
int tulvgetportflag(lcmd_body* req, int size);

// Gives back the own floating LBA of every physical unit, in index order.
// The number of physical units.
int tulvrelallownlba();

// Port index of a port code on the unit's model (raidtype of unit id uid).
int tulvportcnv(int32_t portcode, int uid);

// The routing rule of client requests: 1 when the array answers code with a
// block that is read back (the codes the answer's content check knows, and 17
// and 33, which travel as 38 and 32), else 0 (write only).
int reqpath_readsanswer(int code);

// Forgets the rate of the path's log lines (tests).
void reqpath_reset();
