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
    MLR_QRY_TMO,        // L_RQRY1 whose partner did not answer
    MLR_QRY_TIMER,      // L_RQRY1 without a timer
    MLR_QRY_SNDFAIL,    // L_RQRY1 whose send failed
    // The end of a wait, local poll (L) and a partner's wait (R) apart: the
    // lines name the side.
    MLR_LWAIT_STATERR,  // its status check failed
    MLR_RWAIT_STATERR,
    MLR_LWAIT_SUSPEND,  // a volume suspended
    MLR_RWAIT_SUSPEND,
    MLR_LWAIT_TIMEOUT,  // its time-out ran out
    MLR_RWAIT_TIMEOUT,
    MLR_LWAIT_TIMER,  // its next poll without a timer
    MLR_RWAIT_TIMER,
    MLR_LRWAIT_TMO,       // no final answer from the partner polling
    MLR_LRESP_TMO,        // no first answer from any partner
    MLR_LRESP_TIMER,      // the next partner asked without a timer
    MLR_LRESP_SNDFAIL,    // the send to the next partner failed
    MLR_WTEVT_TIMER,      // L_WTEVT without a timer
    MLR_WTEVT_SNDFAIL,    // L_WTEVT whose send to the partner failed
    MLR_WTEVTA_TIMER,     // a partner's answer whose next step has no timer
    MLR_VOLCHK,           // a group's volumes in different states
    MLR_VOLCHKCTG,        // ... in different consistency groups or arrays
    MLR_LOOKMU,           // a volume look-up with an MU outside the table
    MLR_LOOKLDEV,         // ... with an LDEV outside the table
    MLR_LOOKNOTEQ,        // ... naming another array's volume at a unit's LDEV
    MLR_NOTREG,           // protect mode: a volume without a registered device file
    MLR_SVTOPV,           // local copy: reading the P-VOL of an S-VOL failed
    MLR_NOPVOL,           // ... no P-VOL of the S-VOL found
    MLR_PVTOSV,           // ... reading the S-VOL of a P-VOL failed
    MLR_NOSVOL,           // ... no S-VOL of the P-VOL found
    MLR_TARGNOLDEV,       // a configured device without an LDEV
    MLR_TARGLDEV,         // a configured device's LDEV past the unit's limit
    MLR_STATDV_RAID,      // EVT_STATDV: the device read failed
    MLR_STATDV_NOLDEV,    // ... no LDEV at the port, target and LUN
    MLR_STATDV_EXIST,     // ... an LDEV where none was named
    MLR_STATDV_BIGLDEV,   // ... an LDEV past the unit's limit
    MLR_STATDV_MU,        // ... the status read refused: the MU
    MLR_STATDV_SLPR,      // ... the storage partition
    MLR_STATDV_PAIRRAID,  // ... the status read failed
    MLR_SYN_RAID,         // L_WTSYN: the sequence table read failed
    MLR_SYN_NOCTG,        // L_WTSYN: the volume in no consistency group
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

// The rate of kind on one configured device (its handle), for lines about a
// device of the configuration itself rather than about a volume read.
dg_lograte* mon_devrate(int kind, const void* dev);

// The unit of the first device of a configured group (the unit a wait or a
// query on the group is counted on), -1 when there is none. grp need not end
// within its field: at most MLR_GRPNAMESZ bytes are read.
enum : int { MLR_GRPNAMESZ = 32 };
int32_t mon_grpunit(const char* grp);

// Forgets every rate (tests; the monitor's reset).
void mon_linereset();
