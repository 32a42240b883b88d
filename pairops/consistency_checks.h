// Consistency checks of a pair group context before a group operation
// changes anything: fence levels, pair statuses, volume types, volume sizes
// and MU numbers, between the devices and between the sides, against what
// the request asks. Each check passes (0, or the common value it
// establishes) or logs one line headed by the command name and returns a
// negative code; the "_all" forms stop at the first device that fails.
// Read-only on the context.
//
// The tables that turn raw reply values into status groups, fence levels,
// names and data-currency classes are here too. A value outside a table's
// rows or columns never indexes it: a raw status outside 0..14 or a volume
// type other than P-VOL/S-VOL has status group -1 (which equals no other
// group, not even another -1), a name outside a table is "UNDEF", and a
// status group or fence level without a currency cell has class 5.
#pragma once

#include <array>
#include <cstdint>

#include "pairops/group_context.h"

enum : int {
    VOLTYPE_PVOL = 0,
    VOLTYPE_SVOL = 1,
    VOLTYPE_SMPL = 2,
    STATGRP_NONE = -1,
    CURRENCY_WORST = 5,
};

// Status group by (volume type 0..1, raw status 0..14).
extern const std::array<std::array<int32_t, 15>, 2> pairstat_norm;
// Fence level by (bit 0x04, bit 0x40) of the reply's fence byte.
extern const std::array<std::array<int32_t, 2>, 2> fence_bits_tbl;
extern const std::array<const char*, 5> fencelevel_names;  // six characters each
extern const std::array<const char*, 3> voltype_names;
// Group kind by pd_mode bit 0: remote copy, local copy.
extern const std::array<const char*, 2> ctgkind_names;
// Data-currency class by (status group 0..5, fence level 0..3).
extern const std::array<std::array<int32_t, 4>, 6> currency_tbl;

// pairstat_norm at (voltype, raw), or STATGRP_NONE outside the table.
int32_t pairstat_group(int32_t voltype, int32_t raw);
// Names of a fence level and a volume type; "UNDEF" outside the tables.
const char* fence_name(int32_t fence);
const char* voltype_name(int32_t voltype);
// currency_tbl at (group, fence), or CURRENCY_WORST outside the table.
int32_t currency_class(int32_t statgrp, int32_t fence);
// Status name of a raw code as the status lines print it: the journal
// variant when the side's byte 120 is 1, for code 11, or for 12..14 while
// TULVMDSPSIDE is in force; "UNDEF" for a code without a row.
const char* pairside_statname(const pairside& p, int32_t code);

// Fence of device i (side local) against rq_fence; a simplex device passes.
// -27 (EX_INCSTG).
int chk_fence(pairgrp* g, int i);
int chk_fence_all(pairgrp* g);
// Every device of side s has device 0's status group: returns it, else -27.
int chk_stat_all(pairgrp* g, int s);
inline int chk_lstat_all(pairgrp* g) {
    return chk_stat_all(g, PS_L);
}
inline int chk_rstat_all(pairgrp* g) {
    return chk_stat_all(g, PS_R);
}
// Every device's raw code normalises like device 0's in device i's volume
// type row: returns device 0's raw code, else -27.
int chk_statname_all(pairgrp* g, int s);
inline int chk_lstatname_all(pairgrp* g) {
    return chk_statname_all(g, PS_L);
}
inline int chk_rstatname_all(pairgrp* g) {
    return chk_statname_all(g, PS_R);
}
// Volume types against rq_side. -27.
int chk_voltype(pairgrp* g, int i);
int chk_voltype_all(pairgrp* g);
// Volume sizes of both sides. -44 (EX_ENQSIZ).
int chk_volsize(pairgrp* g, int i);
// The same, naming the device devname in its line.
int chk_volsize_named(pairgrp* g, int i, const char* devname);
// MU number of side s within that array's limit. -36 (EX_INVMUN).
int chk_muno(pairgrp* g, int i, int s);
// The same, naming the device devname in its line.
int chk_muno_named(pairgrp* g, int i, int s, const char* devname);
inline int chk_lmuno(pairgrp* g, int i) {
    return chk_muno(g, i, PS_L);
}
inline int chk_rmuno(pairgrp* g, int i) {
    return chk_muno(g, i, PS_R);
}
// The create rule on side s's MU number, then chk_muno. -36.
int chk_muno_create(pairgrp* g, int i, int s);
inline int chk_lmuno_create(pairgrp* g, int i) {
    return chk_muno_create(g, i, PS_L);
}
inline int chk_rmuno_create(pairgrp* g, int i) {
    return chk_muno_create(g, i, PS_R);
}

// The group's data-currency class: the worst over its devices (local status
// group and fence); 0 without devices.
int32_t pairgrp_currency(pairgrp* g);
