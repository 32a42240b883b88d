// The wait that follows a group routine's state changes: the array moves the
// pairs to their new status on its own time, so the routine polls the
// devices of its open context until every device of the collecting side
// (pg_qside 1: the local volumes, else the remote ones) shows one of two
// target status groups, a device reaches a status from which the target
// cannot follow, or the request's time-out (rq_waitticks) runs out.
//
// Time-out rules, in ticks of 10 ms: -1 waits without limit (the user can
// interrupt); any other value of 0 or below ends at the first check with 0;
// a positive value waits at most about that long, overshooting by up to one
// sleep. One status query per pass (for the first device not yet there, and
// one more for each device that arrives in that pass); a pass every second,
// every three seconds when the time-out is 300 ticks or more.
//
// Results: 0; -22 (EX_EWSUSE) when a device is in PSUE or PDUB while a
// status other than SMPL is awaited (logged "... cannot change into PSUS
// naturally." or, for the swap forms 9, 16, 17, 109, 117, "... into SSWS
// naturally."); -23 (EX_EWSTOT) when the time ran out, also when the pass
// in which it ran out failed; or the code of a failed status query.
// RQF_BUILDONLY and the "-mscas" split mode return 0 at once.
//
// Type 13 (the takeover's PVOL_PSUE split) counts a device in PSUE or PDUB
// as arrived; such a device is not queried again in later passes.
#pragma once

#include <cstdint>

struct pairgrp;

enum : int32_t {
    PWAIT_NONE = 5,  // a status group no device has: "no second target"
};

int pairop_wait(pairgrp* g, int32_t t1, int32_t t2);
// pairop_wait with the one target t1.
int pairop_waitsplit(pairgrp* g, int32_t t1);
