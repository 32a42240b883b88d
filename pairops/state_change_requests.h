// The per-device requests that change pairs: create and resync
// (CREATEPAIR, 0x10), suspend (SUSPPAIR, 0x12 or 0x1A) and delete
// (ERASEPAIR, 0x13). One implementation per request, parameterised by the
// side whose array receives it: PS_L sends an L_CMD to the local array, PS_R
// an R_CMD that the local instance relays to the partner's array. The l/r
// names are the callers' spelling of the two sides.
//
// Every request reads device record i of the context (filled by the queries
// of pairops/pair_queries.h) and the pair-operation request (pg_req):
//  - in collect mode (pg_qcollect) nothing is built or sent: the device's
//    array node is marked once (dn_mark, dn_devix, pg_qfirst, pg_qrecorded),
//    a CTQM create sets the side's crflag;
//  - under RQF_BUILDONLY everything is built and checked, nothing is sent,
//    and the result is 0;
//  - the L_CMD form carries the unit's user session at data bytes 468-471
//    (pairmsg_statechange); the R_CMD form sends 0xFF there.
// Results: 0, or a negative EX_ code (a refused change comes back as the
// instance's code, EX_CMDRJE for an array refusal). State the request keeps
// after a failure: a resync's new fence (written before the send) and
// pg_qflag (set before the send); callers stop at the first failure.
#pragma once

#include "pairops/group_context.h"

// Create, resync and swap resync (rq_type 1, 2, 24; 3 / 103; 14, 15 / 115).
// Refusals before any send, each logged with pg_cmd:
//   -2  no journal id for one or both volumes (journal branch);
//   -34 a fence change of a journal volume, or a SYNC-CTG change without /
//       with a designated CTGID where it must not be;
//   -3  a fence change to ASYNC; an o-time outside 0..255 where it applies
//       (message on standard error only);
//   -40 a create with CTQM mode on one side only;
//   -53 a virtual LDEV on a primary array whose program version is below 24
//       (the test is skipped when the unit's authentication row is unknown);
//   -55 the journal's resource group is not the user's (also for a group
//       number outside the 1024-bit map); no message.
int pair_createpair(pairgrp* g, int i, int side);
inline int lcmd_createpair(pairgrp* g, int i) {
    return pair_createpair(g, i, PS_L);
}
inline int rcmd_createpair(pairgrp* g, int i) {
    return pair_createpair(g, i, PS_R);
}

// Suspend (split) of every kind; no checks of its own: every refusal comes
// from the array. Sets pg_qflag when the group must be waited for.
int pair_susppair(pairgrp* g, int i, int side);
inline int lcmd_susppair(pairgrp* g, int i) {
    return pair_susppair(g, i, PS_L);
}
inline int rcmd_susppair(pairgrp* g, int i) {
    return pair_susppair(g, i, PS_R);
}

// Delete: type 8 (and 108 sent remotely) as the pair status describes the
// pair; every other type the one volume of the configuration entry.
int pair_erasepair(pairgrp* g, int i, int side);
inline int lcmd_erasepair(pairgrp* g, int i) {
    return pair_erasepair(g, i, PS_L);
}
inline int rcmd_erasepair(pairgrp* g, int i) {
    return pair_erasepair(g, i, PS_R);
}

// The request of one side for every device of the context, 0 .. pg_devcnt - 1
// in order; the first nonzero result ends the walk and is returned, 0 when
// every device succeeded.
int pairchg_all(pairgrp* g, int side, int (*request)(pairgrp*, int, int));
inline int lcmd_createpair_all(pairgrp* g) {
    return pairchg_all(g, PS_L, pair_createpair);
}
inline int rcmd_createpair_all(pairgrp* g) {
    return pairchg_all(g, PS_R, pair_createpair);
}
inline int lcmd_susppair_all(pairgrp* g) {
    return pairchg_all(g, PS_L, pair_susppair);
}
inline int rcmd_susppair_all(pairgrp* g) {
    return pairchg_all(g, PS_R, pair_susppair);
}
inline int lcmd_erasepair_all(pairgrp* g) {
    return pairchg_all(g, PS_L, pair_erasepair);
}
inline int rcmd_erasepair_all(pairgrp* g) {
    return pairchg_all(g, PS_R, pair_erasepair);
}

// Collect mode shared by the three requests: marks the node of (serial,
// jgiven, jnlid) of side s for device i once when the device is in CTQM
// mode; else records i as the first device when none is recorded yet.
void pairchg_collect(pairgrp* g, int i, int s);
