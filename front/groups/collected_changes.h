// What the split and delete routines do after their device loop when the
// state changes of a consistency group or journal were collected instead of
// sent (collect mode): in Q-Marker mode, the sync-point sequence around one
// change per array and journal; otherwise one change for the first device
// recorded.
#pragma once

#include <cstdint>

#include "front/groups/collect_mode.h"
#include "front/groups/operation_rules.h"
#include "pairops/group_context.h"

// The state change a routine sends for a device: pair_susppair or
// pair_erasepair (pairops/state_change_requests.h).
using pairchg_fn = int (*)(pairgrp* g, int i, int side);

// The collect test of the local-copy split: a journal-attributed volume
// (bit 7) on a local-copy instance whose byte 41 does not exclude the split.
void collect_test_localcopy(pairgrp* g, int i, int s);

// The first device's Q-Marker mode byte of the collecting side (pg_qside 1
// the local one, else the remote one) is set.
bool qmarker_mode(pairgrp* g);

// The Q-Marker path on the collecting side: pg_opstate 0 and ctqm_chkstat;
// ctqm_chklock while the commit flag stands; the split order (8) to every
// marked node the rule selects, in creation order (a single-volume request
// ends the walk at a device of a CTG or journal on a remote-copy instance);
// collect mode off; send for the first device of every such node; the
// commit of the side while the commit flag stands; the promotion order. Each
// step runs only while the result is 0; the first failure is returned.
// With firstorder only the first selected node gets the split order (the
// cascaded delete's form).
int qmarker_path(pairgrp* g, const qm_order_rule& rule, pairchg_fn send, bool firstorder = false);
