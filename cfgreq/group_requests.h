// Copy-group, LDEV-group and resource-group setting requests (0xF5 sub-codes
// 1, 2 and 4). The resource-group register and delete builders look up the
// group a resource belongs to now (on private copies of the caller's
// records) and refuse resources outside the user's resource groups with -55
// before anything is sent.
#pragma once

#include "cfgreq/request_table.h"

enum : int {
    LCMD_LDEVLIST_MAX = 64,  // LDEVs one request carries
};

int lcmd_setcli_setcpygrp_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_setcpygrp_del(lcmd_res* res, const char* caller);
// number goes out as given; at most 64 LDEVs follow it.
int lcmd_setcli_setldevgrp_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_setldevgrp_del(lcmd_res* res, const char* caller);
int lcmd_setcli_setldevgrp_set(lcmd_res* res, const char* caller);
int lcmd_setcli_setrsrcgrp_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_setrsrcgrp_del(lcmd_res* res, const char* caller);
int lcmd_setcli_setrsrcgrp_set(lcmd_res* res, const char* caller);

// The LDEV list of the group, journal and pool requests: number (16 bits,
// not capped) at countoff, the first min(number, 64) entries of ldevs at
// first + 4 x i. -3 when number is below 0.
int lcmd_put_ldevlist(lcmd_writer* w, const lcmd_ctx* c, int countoff, int first);
