// Paged configuration lists of an array: copy groups, LDEV groups, resource
// groups (plain and detailed), the lock status of one resource group, parity
// groups, external volumes and their paths, remote arrays and their paths.
// Each list is one descriptor of the paging engine (paged_lists.h) plus the
// fill of its request. Tables are calloc'ed; the caller frees them. A builder
// overwrites its table pointer without freeing what it held before (the
// caller owns older tables).
//
// Also the resource-group check that the provisioning, journal/pool and
// group requests share.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_CPYGRP_PERPAGE = 4,
    LCMD_CPYGRP_BYTES = 104,
    LCMD_GRP_PERPAGE = 12,  // LDEV groups and resource groups
    LCMD_GRP_BYTES = 38,
    LCMD_RSGDET_PERPAGE = 7,
    LCMD_RSGDET_BYTES = 64,
    LCMD_PG_PERPAGE = 9,  // all parity groups
    LCMD_PG_BYTES = 48,
    LCMD_PG1_PERPAGE = 19,  // one parity group
    LCMD_PG1_BYTES = 24,
    LCMD_PGOPT_PERPAGE = 14,
    LCMD_PGOPT_BYTES = 32,
    LCMD_ELDEV_PERPAGE = 4,
    LCMD_ELDEV_BYTES = 112,
    LCMD_ELDEVGRP_ROW = 441,  // 160 bytes, path count, five 56-byte path records
    LCMD_RCU_PERPAGE = 12,
    LCMD_RCU_BYTES = 40,
    LCMD_RCUPATH_PERPAGE = 8,
    LCMD_RCUPATH_BYTES = 8,
    LCMD_RCUPATH_HEAD = 24,
};

// ---- the resource-group check -------------------------------------------------

// Whether the user of the context's unit may use resource group id: without
// an authtbl, yes. Ids 1..1023 need the unit's record in use and its rsgmap
// bit; id 0 is allowed while the record is not in use, else needs its bit.
// Ids below 0 or from 1024 have no bit and are refused. 0 or -55 (EX_EGPERM).
int lcmd_rsgallowed(const lcmd_ctx* ctx, int id);
// True while the instance's mode word asks for resource-group checks (top
// bit of dg_instflags) and the context has an authtbl whose row of its unit
// is in use.
bool lcmd_rsgactive(const lcmd_ctx* ctx);
// The check of the group and journal/pool setters: 0 when the checks are off
// (mode word top bit clear or no authtbl), else lcmd_rsgallowed.
int lcmd_rsgcheck(const lcmd_ctx* ctx, int id);

// ---- the lists --------------------------------------------------------------------

// Copy groups: count (data 16-17), 4 x 104-byte entries a page from data 18
// into res->list. A failing later page keeps the table with the pages read.
int lcmd_getcli_getcpygrp(lcmd_res* res, const char* caller);
// One copy group by name: the reply in res->data, no table.
int lcmd_getcli_getcpygrp_one(lcmd_res* res, const char* cgname, const char* caller);
// LDEV groups (name sent with opt1 0x40): 12 x 38 from data 18 into list.
int lcmd_getcli_getldevgrp(lcmd_res* res, const char* caller);
// Resource groups: 12 x 38 from data 18 into list.
int lcmd_getcli_getrsrcgrp(lcmd_res* res, const char* caller);
// Detailed resource groups: page count at data 0-1, 7 x 64 from data 52
// into rsgdetlist; a failing later page frees it.
int lcmd_getcli_getrsrcgrp_detail(lcmd_res* res, const char* caller);
// Lock status of resource group hgrp: 288 bytes into list, count 1; returns
// the reply's return code.
int lcmd_getusr_rsrcgrplock_stat(lcmd_res* res, const char* caller);
// Parity groups (one group with opt2 0x1): count (data 22-23), pgrsg (data
// 24-25), the first reply in data, the entries in list.
int lcmd_getcli_raidgrpprv(lcmd_res* res, const char* caller);
int lcmd_getcli_raidgrpprv_allopt(lcmd_res* res, const char* caller);
// One page: count (data 22-23) and data.
int lcmd_getcli_raidgrpprv_mapping(lcmd_res* res, const char* caller);
// External volumes: count at data 38-39, 4 x 112 from data 40 into list.
int lcmd_getcli_eldevprov(lcmd_res* res, const char* caller);
// The members of external-volume path group pathgrp, one 441-byte row a
// request; pathgrp 0xFFFF: count 0, nothing sent.
int lcmd_getcli_eldevprov_group(lcmd_res* res, const char* caller);
// Single pages into the caller's buffer in res->list (448 / 400 bytes); -65
// when opt2 0x8 is set and data 38 of the reply is not 0.
int lcmd_getcli_eldevprov_portwwn(lcmd_res* res, const char* caller);
int lcmd_getcli_eldevprov_port(lcmd_res* res, const char* caller);
// Remote arrays: page count at data 0-1 (0: no table), 12 x 40 from data 20.
int lcmd_getcli_rcupath_all(lcmd_res* res, const char* caller);
// Paths of one remote array: a 24-byte head whose bytes 16-23 hold the
// address of the first entry (the head's own address + 24, so that a reader
// of the table finds its entries through the head), then 8 x 8 a page.
int lcmd_getcli_rcupath(lcmd_res* res, const char* caller);
