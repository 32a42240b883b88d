// Pieces of the volume check (ppevt_volchk, front/status/command_routines.h) that need no
// instance: the request built from a command record and the readings of its
// reply. The executor, the takeover and the tests use them.
#pragma once

#include <cstdint>

#include "front/loop/command_record.h"
#include "protocol/local_messages.h"

enum : int {
    // The pair-volume field of the class-11 request: message bytes 165..199,
    // at most 34 characters and their terminator.
    WTEVT_DEVNAMEOFF = 165,
    WTEVT_DEVNAMESZ = 35,
    // Journal addend of the encoded status (remote copy, fence 4 or 14).
    PPEVT_JNLADD = 20,
};

// Sub-function of the request for a command record: 2 for twinhold (5 with
// -l), 4 for twinprobe -c, else 1; the S-VOL flag turns 2 into 12 and 5 into
// 15.
int32_t ppevt_wtevtsubfn(const ppevt_cmd* cmd);

// Fills req (zeroed first) from cmd: sub-function, copy mode, group, pair
// volume (empty for a group target), status mask, time-out, interval, force
// MU. Returns 0, or -3 (EX_INVARG) when the group or the pair volume does not
// fit its request field; nothing is cut.
int ppevt_wtevtfill(const ppevt_cmd* cmd, wtevt_req* req);

// Copies the reply's results (MINAP, blocked, journal id, volume status,
// fence, copy pace, CTGID, status bitmap, attribute byte) into cmd.
void ppevt_wtevtget(const wtevt_req* rep, ppevt_cmd* cmd);

// Name of a fence code in the volume lines: 4 "ASYNC", 0 and 10 "NEVER", 1
// and 11 "STATUS", any other "DATA".
const char* ppevt_fencename(int fence);

// The twinhold -nowait reading of a status bitmap: the status code (1 SMPL ..
// 5 PSUE) and its name for the line in *name (static text, or stattostr's
// buffer), or -27 (EX_INCSTG) when the bitmap mixes statuses. svol selects the
// SSUS reading of the suspended statuses.
int ppevt_holdcode(uint32_t bitmap, bool svol, const char** name);

// The encoded status of twinprobe -ss (PPEVT_F_ENCODE) or -s under
// USE_OLD_VCHK (PPEVT_F_ENCOLD) from the results in cmd (volume status 1..3,
// fence, copy mode, status bitmap). Only meaningful for those two flags.
int ppevt_volenc(const ppevt_cmd* cmd);
