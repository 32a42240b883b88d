// How the monitor reaches a volume on its array: a configured device resolved
// to a command target, the pair-status read (optionally moving from a
// local-copy S-VOL to its P-VOL or from a P-VOL to its S-VOL), and the
// protect-mode permission checks. Every request goes out through the
// monitor's one request seam (mon.reqfn: the command-device request path).
//
// Requests are lcmd_body records whose fields from the command code on are
// the volume record (cm_volrec) of the volume; the data area is zeroed
// before use and carries the answer (protocol/showpair_answer.h).
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "protocol/command_bodies.h"
#include "protocol/local_messages.h"

// The volume record inside a request (the 80 bytes from the command code on).
cm_volrec* mon_reqvol(lcmd_body* req);

// Reads the pair status of the request's volume. The command code is 32, 33
// or 34 on entry (33: find the P-VOL of a local-copy S-VOL at MU 0; 34: the
// S-VOL of a local-copy P-VOL); it goes out as 32. With permflag 1 the
// permission check runs first. 0 with the answer in the data area (after 33
// or 34 the request stays addressed to the partner found), -36 for an MU
// outside the unit's limit, -43 refused by protect mode, -29 partner not
// found, or the request path's code.
int mon_getpairstat(int permflag, lcmd_body* req);

// Next configured device of a group walk, its volume record filled into req
// (first LDEV only). grpname: group; devname: one device, or empty for every
// device; dev: cursor (null = start); *grpcur receives the group found; mode
// bit 0x01 stays on the cursor's device; list 0 main, 1 linked. The device,
// null at the end, or MON_TARG_FAILED with *err set (-29 for a device
// without a valid LDEV).
inline cfgdev* const MON_TARG_FAILED = reinterpret_cast<cfgdev*>(static_cast<intptr_t>(-1));
cfgdev* mon_gettarg(const char* grpname, const char* devname, const cfgdev* dev,
                    const char** grpcur, int mode, int* err, int list, lcmd_body* req);

// Protect-mode check of the request's volume: 0 when the instance is not in
// protect mode (environment or the unit's command-device flag) or the volume
// is registered; -43 otherwise (logged when the volume is known).
int mon_permchk(lcmd_body* req);

// For a request addressed through a group's P-VOL: data bytes 297.. the
// group, 329.. the device name, 361.. the device file, 425..433 the MU
// bitmap; the status byte 213 in protect mode for an unregistered volume,
// else 0. The look-up's result (0 or -10).
int mon_grptoppst(lcmd_body* req);
