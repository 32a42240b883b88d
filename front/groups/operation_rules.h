// The rules of the split, delete, split-without-wait and create-with-split
// group routines as data: which device states each routine accepts, from
// which side it changes them and what it refuses with which line (tables of
// front/groups/admissibility.h); the status the split and delete routines wait for;
// and which collected nodes get the split order before the sync-point
// commit.
#pragma once

#include <cstdint>

#include "front/groups/admissibility.h"

// pairop_split
extern const adm_table split_swapsuspend;  // type 17, local side only
extern const adm_table split_rb_local;     // type 23 on a local S-VOL
extern const adm_table split_rb_remote;    // type 23 otherwise, both sides read
extern const adm_table split_localonly;    // request flag 0x200 (type 13 sets it)
extern const adm_table split_twosided;     // ADA_PROCEED: split_side picks the side
// pairop_delete
extern const adm_table delete_localside;  // flag 0x200, or type 9 on a local S-VOL
extern const adm_table delete_twosided;
// pairop_lsplit
extern const adm_table lsplit_localonly;
extern const adm_table lsplit_twosided;
// pairop_createsplit; ADA_PROCEED of the two-sided table is a create "-split"
extern const adm_table createsplit_localonly;
extern const adm_table createsplit_twosided;

// The side an admissible split of split_twosided goes from: the P-VOL's, the
// S-VOL's for type 16.
int split_side(uint32_t type, int32_t lvol);

// The status groups a routine waits for after its changes: false when it
// does not wait. t2 is 5 (no status group) for a single target.
bool split_waittarget(uint32_t type, int32_t* t1, int32_t* t2);
enum : int32_t {
    DELETE_WAITTARGET = 0,  // SMPL
    CREATESPLIT_WAIT1 = 3,  // PSUS
    CREATESPLIT_WAIT2 = 1,  // or COPY
};

// Whether a marked node of the collecting side gets the split order before
// the commit, from its commit status byte and the status group of its first
// device.
struct qm_order_rule {
    uint32_t statmask;  // adm_bits of status groups
    bool inmask;        // order when the status is in the mask (else: when it is not)
};
extern const qm_order_rule split_orderrule;
extern const qm_order_rule delete_orderrule;
bool qm_orders(const qm_order_rule& r, uint8_t cstat, int32_t stat);
