// Consistency-group id choice: one id (CTGID) free, or already the group's
// own, on every array the group touches, asked of the arrays with a GETLDEV
// (0xA0) whose lb_flags hold pd_mode | 0x22. The reply's data area carries:
//   259 / 270   nonzero: the array proposes a remote-copy / local-copy id
//   260 / 271   the proposed id; 255 when every id is in use
//   261 / 272   the largest id (0: no consistency groups)
//   273         bit 7: the used-id bitmap at 280-311 is present (id n is bit
//               7 - n % 8 of byte 280 + n / 8)
//   313         largest id for a group without journals on both sides (0 none)
// Results land in the context (pg_side[s].ctgid / maxctg, pg_dsgctgid); every
// routine but the agreement checks does nothing once its id is set, so a
// group operation may call it per device and only the first call asks. A
// result stored before a failure (a designated id, a refused id) stays: the
// callers stop at the first negative result. Messages are logged with
// pg_cmd; the short forms go also to standard error while cmd_msgout is set.
#pragma once

#include <cstdint>

#include "pairops/group_context.h"

enum : int {
    CTGR_PROPOSE_RC = 259,
    CTGR_ID_RC = 260,
    CTGR_MAX_RC = 261,
    CTGR_PROPOSE_LC = 270,
    CTGR_ID_LC = 271,
    CTGR_MAX_LC = 272,
    CTGR_FLAGS = 273,
    CTGR_BITMAP = 280,
    CTGR_BITMAPSZ = 32,
    CTGR_MAX_NOJNL = 313,
};

// Id n is free in a reply: n (unsigned) not above byte 261 and its bit clear.
bool ctgbm_isfree(const uint8_t* reply, int n);
// The first free id from n up to byte 261, or -1.
int ctgbm_nextfree(const uint8_t* reply, int n);

// The array's proposal (or the designated id, RQF_CTGID) for side s, acting
// when that side's ctgid is -1, RQF_BUILDONLY is clear, rq_fence is ASYNC or
// RQF_CTGOP is set, and not in collect mode. -40 multiple arrays, -16 no
// consistency groups, -3 designated id out of range, -39 / -41 none free,
// or the exchange's code.
int pair_getctgid(pairgrp* g, int i, int side);
inline int lcmd_getctgid(pairgrp* g, int i) {
    return pair_getctgid(g, i, PS_L);
}
inline int rcmd_getctgid(pairgrp* g, int i) {
    return pair_getctgid(g, i, PS_R);
}

// The lowest id free in the local and the remote array's bitmaps (device 0
// of each side), into both ctgids; without a bitmap, the proposal of the
// side the remote flag names. -40, -16, -39, -3, or the exchange's code.
int getctgidfrombitmap(pairgrp* g, int i, int remote);
// The lowest id free on every array of both node lists (each node asked
// through the device that created it), up to the smallest largest id.
int getctgidfromallbitmap(pairgrp* g);

// The two searches of a cascaded create, on the main context a (whose
// remote volumes become the P-VOLs) and the cascade context c (whose remote
// volumes become the S-VOLs); results into a. Two arrays: a's and c's remote
// array of device 0 (c's group name routes the second), falling back to
// rcmd_getctgid (a, i) without a bitmap. Every array: c's remote nodes, then
// a's.
int getctgidfromcasbitmap(pairgrp* a, pairgrp* c, int i);
int getctgidcasallbitmap(pairgrp* a, pairgrp* c);
// A designated id for a resync that turns the fence into SYNC-CTG: in range,
// not different from the id the group uses, and free on both sides (or the
// group's own). -40, -16, -3, -42, or the exchange's code.
int checkctgidfg(pairgrp* g, int i);

// Device i fits the group's consistency group on side s: the first paired
// device sets the reference CTG (pg_refctg) and kind (pg_refkind). -20 a
// paired device of another kind, -42 another CTG (or, for a SYNC-CTG fence
// change with a designated id, a CTG other than the designated one).
int pair_chkctgid(pairgrp* g, int i, int side);
inline int chk_lctgid(pairgrp* g, int i) {
    return pair_chkctgid(g, i, PS_L);
}
inline int chk_rctgid(pairgrp* g, int i) {
    return pair_chkctgid(g, i, PS_R);
}
