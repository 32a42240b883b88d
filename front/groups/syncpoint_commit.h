// The sync-point commit of asynchronous groups: run by the split and delete
// routines after they have collected the state changes of a consistency
// group or journal (collect mode), so that every array and journal of the
// group stops at the same Q-Marker.
//
// All work on the node list of one side of the context: pg_qside 1 the local
// list, any other value the remote list (ctqm_lcommit / ctqm_rcommit name
// their side). Walks go in creation order. The nodes' dn_cstat bytes are, in
// order: BITMAPSTAT local, BITMAPSTAT remote, PROMOSTAT local, PROMOSTAT
// remote. The S-VOL-side operation types read the S-VOL bytes of the block.
//
// The commit flag pg_opval and the state pg_opstate carry the outcome to the
// caller (1 already suspending, 2 ESUS/FSUS, 3 not committable, 4 a node not
// collected, 5 a status other than NSUS found, 6 the nodes cannot commit).
// "Cannot commit", "not NSUS" and "no commissions" are log lines only: the
// commit still returns 0 and only the context says what happened.
//
// Results: 0 or a negative EX_ code (the request's code of a failed query
// or order; -34 locked; -23 time-out; -31 unequal written-out markers).
#pragma once

#include <cstdint>

#include "pairops/group_context.h"
#include "protocol/sequence_qmarker.h"

// Reads every node's marker state into dn_cstat and sets pg_opstate (1..4);
// clears pg_opval when no commit is to be made. The first failed read ends
// the walk; the state is still judged from the nodes read before it, and the
// read's code is returned.
int ctqm_chkstat(pairgrp* g);
// GETCTQMDATA/LK on device 0 for the split and delete types (5, 6, 7, 8, 13,
// 25 and their cascaded forms); -34 when the group is locked. 0 otherwise.
int ctqm_chklock(pairgrp* g);
// Polls the nodes, designates (order 5) the smallest marker the S-VOL sides
// have received while it grows, and ends when no marker is pending, on a
// status that forbids it, on an error, or after rq_waitticks (0 or below:
// never). A commit that designated nothing clears pg_opval.
int ctqm_lcommit(pairgrp* g);
int ctqm_rcommit(pairgrp* g);
// Order 6 to every marked node whose PROMOSTAT (dn_cstat) is 1.
int ctqm_setorder_promo(pairgrp* g);
// Order 8 to every marked node.
int ctqm_setorder(pairgrp* g);
// -31 with the marker report when the nodes' written-out markers differ.
int ctqm_chkcur(pairgrp* g);
// The pause between two polls of the commit: 10 ms below 300 wait ticks,
// 100 ms otherwise. 0.
int ctqm_sleep(int32_t waitticks);
