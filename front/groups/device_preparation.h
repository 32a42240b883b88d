// Device preparation shared by the group routines (create/resync, split,
// delete, split without wait, local-copy split / create with split): before
// a routine judges a device it reads the device's local and, where it needs
// them, remote LDEV information and pair status, and refuses what no
// operation may touch. What differs between the routines is data: one row
// of pairprep_tbl per routine names its local and remote checks.
//
// How a group routine calls it, per device i of its open context:
//
//   int rc = pairprep_local(g, i, PREP_SPLIT);     // MU override ... local checks
//   if (rc != 0) break;                            // stop at the first failure
//   ... local-only paths (RQF_LOCALONLY) judge pairgrp_lstat / _lvoltype ...
//   rc = pairprep_remote(g, i, PREP_SPLIT);        // remote read, checks, kind
//   if (rc != 0) break;
//   ... judge both sides, send from the P-VOL side ...
//
// Rows: PREP_CREATE for pairop_create, PREP_SPLIT for pairop_split,
// PREP_DELETE for pairop_delete, PREP_LSPLIT for pairop_lsplit and
// PREP_CREATESPLIT for pairop_createsplit. The consistency-group scan of the
// create reads only the local status (pairprep_lread).
//
// Every refusal is logged with the context's command name (pg_cmd) and
// returned as a negative EX_ code; the engine calls log their own lines. The
// array-kind and local-copy refusals of pairprep_remote (-34, -38, -36,
// -55) end the whole operation: no device after it is touched and no
// collected batch is sent; the callers get this by stopping at the first
// failure and sending batches only when none failed.
#pragma once

#include <cstdint>

struct pairgrp;
struct usrauth_rec;

enum pairprep_kind : int {
    PREP_CREATE = 0,
    PREP_SPLIT,
    PREP_DELETE,
    PREP_LSPLIT,
    PREP_CREATESPLIT,
    PREP_NKINDS,
};

// When a check of a row runs.
enum pairprep_when : uint8_t {
    PREP_ALWAYS = 0,
    PREP_CREATES,  // create types only (1, 2, 24), not the resyncs
    PREP_PRIMARY,  // with RQF_PRIMARY (create with a designated primary side)
};

struct pairprep_check {
    int (*fn)(pairgrp* g, int i);  // null ends the list
    pairprep_when when;
};

enum : int { PREP_MAXCHECKS = 4 };

struct pairprep_row {
    const char* routine;
    pairprep_check local[PREP_MAXCHECKS];
    bool lperm_last;  // the local permission test after the local checks
    pairprep_check remote[PREP_MAXCHECKS];
    bool rperm_last;  // the remote permission test after the remote checks
};
extern const pairprep_row pairprep_tbl[PREP_NKINDS];

// A create type (1, 2, 24, or their cascaded forms) as opposed to a resync.
bool pairprep_createtype(uint32_t type);

// MU override from rq_mu, local LDEV information (-29 when it names no
// LDEV), local pair status.
int pairprep_lread(pairgrp* g, int i);
// pairprep_lread, the local permission (-43) and the row's local checks.
int pairprep_local(pairgrp* g, int i, pairprep_kind k);
// Remote configuration entry, LDEV information (-29), pair status,
// permission (-43) and the row's remote checks; then the array kinds of both
// sides (-34) and, for a local-copy request, the local-copy rules: one array
// (-38), MU 0 on one side (-36), the remote volume's resource group
// permitted to the user (-55, with WEXPAN_CHECK_RSGID set only).
int pairprep_remote(pairgrp* g, int i, pairprep_kind k);

// The designated LDEV group (rq_ldevgrp): names the local or the remote
// configuration, which decides the side that becomes P-VOL (rq_side may be
// rewritten); the name is then cleared, so only the first device checks it.
// Empty: nothing. -17 when it names neither configuration.
int pairprep_ldevgrp(pairgrp* g, int i);

// The authentication record of device i's local unit when the resource-group
// checks are in force (instance flag bit 31, an authentication table in the
// request, a record in use for the unit); else null.
const usrauth_rec* pairprep_unitrow(pairgrp* g, int i);
// Resource group id is in the record's 1024-bit map. Ids outside 0..1023
// have no bit and are not permitted.
bool pairprep_rsgpermit(const usrauth_rec* row, int32_t id);
// The local-copy rules of device i on its own: one array (-38), MU 0 on one
// side (-36), the remote volume's resource group (-55).
int pairprep_localcopy(pairgrp* g, int i);
