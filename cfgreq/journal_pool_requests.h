// Journal and pool requests: register, delete and change journals (0xF5
// sub-code 8) and pools (sub-code 7), pools by parity group (sub-code 37),
// the monitor and relocation of a pool, and the walk over the parity groups
// of a pool (0xF2 sub-code 37).
#pragma once

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_PGPOOL_PERPAGE = 8,
    LCMD_PGPOOL_BYTES = 50,
};

int lcmd_setcli_set_jnlinfo_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_jnlinfo_del(lcmd_res* res, const char* caller);
int lcmd_setcli_set_jnlinfo_set(lcmd_res* res, const char* caller);
// Hands over to the parity-group form with opt2 0x1 or 0x2. -51 for a pool
// kind (opid) other than 0x1050, 0x1090, 0x1120.
int lcmd_setcli_set_poolinfo_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_poolinfo_del(lcmd_res* res, const char* caller);
int lcmd_setcli_set_poolinfo_set(lcmd_res* res, const char* caller);
int lcmd_setcli_set_poolinfo_mon(lcmd_res* res, const char* caller);
// Reads the parity group first (also in check-only mode): -51 when it is
// not found, -55 when its resource group (or rsgno) is refused; -3 for a
// parity group outside 1-1..56-32 in the bitmap form.
int lcmd_setcli_set_poolbypginfo_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_poolbypginfo_del(lcmd_res* res, const char* caller);
// The parity groups of pool poolid, walked with the continuation key of each
// reply while data 24 says more follow: pgpoollist (calloc; caller frees),
// count = data 23 + 8 x last page, never more than the table holds. A walk that outgrows the table
// the first reply sized: table freed, -58.
int lcmd_getcli_poolbypg(lcmd_res* res, const char* caller);
