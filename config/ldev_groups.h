// LDEV groups and copy groups that the arrays keep: the devices of the LDEV
// groups a configuration names (TULVM_LDEVG), and, when the file declares no
// device and no LDEV group at all, every copy group the arrays offer.
// Requests go through the seam of completion_requests.h.
//
// Paged answers are read within their data area: the entries of the last
// page (the count less those of the pages before) are bounded by the entries
// a page holds (4 copy groups, 12 devices).
#pragma once

#include <cstdint>

#include "model/config_records.h"

// The completion step of the reader: the devices of every TULVM_LDEVG entry,
// or setallldevgrpdata when no group has a device or an LDEV-group entry.
// 0, or -1 after the message of the step that failed.
int setldevgrpdata();
// Imports every copy group of the units that allow it. 0 or -1.
int setallldevgrpdata();

// An entry of a GETLDEVGRP answer (38 bytes as the array sends them).
struct cfg_lgentry {
    char name[32];
    uint8_t ldev[2];  // big-endian
    uint8_t port;
    uint8_t hgrp;
    uint8_t lun[2];  // big-endian
};
static_assert(sizeof(cfg_lgentry) == 38);

// A copy-group slot of a GETCPYGRP answer (36 bytes).
struct cfg_cgslot {
    char ldevgrp[32];
    uint8_t mu[2];   // 0xFF..: none; 0xFE n: journal MU n; else a big-endian MU
    uint8_t jid[2];  // 0xFF..: none; else a big-endian journal id
};
static_assert(sizeof(cfg_cgslot) == 36);

// Adds the device of an LDEV-group entry to the group named cgname (the
// TULVM_LDEVG form): 0 added or skipped (a device of that name exists), -1.
int tulvmcfgaddphysf(const char* cgname, cfgldevg* e, const cfg_lgentry* ent, int uid);
// Adds the device of an entry to an imported group: 0 added or skipped, -1.
int tulvmcfgaddphysffromdkc(cfggrp* grp, cfgldevg* e, const cfg_cgslot* slot,
                            const cfg_lgentry* ent, int uid);
// 1 when no group of the main list has a device or an LDEV-group entry.
int tulvmcfg_nodevs();
// The group that receives an imported LDEV group of copy group name: a main-
// list group of that name with instance entries but neither devices nor
// LDEV-group entries (*status 0), else a new group on no list (*status 1);
// none when both lists hold one (*status 2) or memory is short (*status 3).
cfggrp* tulvmcfg_impgrp(const char* name, int* status);
// Appends to grp an instance entry for this instance itself (the monitor's
// address and service); the entry, or null when memory is short.
cfginst* tulvmcfg_definst(cfggrp* grp);
