// The lines that requests and partners' datagrams cause in the monitor, under
// the rate rule (platform/log_throttle.h): each kind at most once a second,
// counted apart per unit of the configuration where the line concerns one,
// so that the first line about a second array still shows at once. The unit
// is always one the configuration resolved, never a number a request
// carries (a sender could cycle it and have every line written).
//
//   dg_logratef(mon_linerate(MLR_VOLMU, v->unitid), "EMON(%s):Invalid mu# ...", ...);
#pragma once

#include <cstdint>

#include "platform/log_throttle.h"

enum mon_linekind : int {
    MLR_WTEVT_NOGRP,  // L_WTEVT naming a group without a partner
    MLR_WTEVT_STAT,   // L_WTEVT whose status check failed
    MLR_WTEVT_NOMEM,  // L_WTEVT past the waits held
    MLR_VOLDENIED,    // a volume check refused: permission
    MLR_VOLMU,        // a volume check refused: the MU
    MLR_VOLSLPR,      // a volume check refused: the storage partition
    MLR_VOLRAID,      // a volume check whose array read failed
    MLR_EVTDENIED,    // the same four of an L_RDEVT status read
    MLR_EVTMU,
    MLR_EVTSLPR,
    MLR_EVTRAID,
    MLR_EVTREGISTERED,  // L_RDEVT registrations made (per volume)
    MLR_EVTREFUSED,     // L_RDEVT registrations refused
    MLR_EVTNOMEM,       // L_RDEVT past the readers held
    MLR_EVTNOSCAN,      // L_RDEVT for a kind whose polling is off
    MLR_EVTNOENTRY,     // L_RDEVT with no event queue to read
    MLR_QRY_NOGRP,      // L_RQRY1 naming a group without a partner
    MLR_QRY_NOMEM,      // L_RQRY1 past the queries held
    MLR_SYN_NOMEM,      // L_WTSYN past the sync-point waits held
    MLR_GONE,           // a waiting command that has gone
    MLR_NKINDS
};

// Units counted apart; the lines of units beyond, and of no unit, share one
// rate per kind.
enum : int32_t { MLR_UNITS = 64 };

// The rate of kind on unit uid (-1: none known).
dg_lograte* mon_linerate(int kind, int32_t uid);

// Volumes counted apart (the lines of one more share one rate per kind).
enum : int32_t { MLR_VOLS = 256 };

// The rate of kind on one volume of the configuration (unit uid, LDEV
// ldev), for lines that name one volume each.
dg_lograte* mon_volrate(int kind, int32_t uid, int32_t ldev);

// Forgets every rate (tests; the monitor's reset).
void mon_linereset();
