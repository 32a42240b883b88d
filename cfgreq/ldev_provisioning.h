// LDEV provisioning: create, delete and change LDEVs (LDEVPROV, 0xF5 sub-code
// 6), with the resource-group pre-check of the pool or parity group that
// supplies the capacity. Every builder returns 0 in check-only mode without
// sending; the checks refuse with -55 / -46 before anything is sent.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

// A scratch device record for the pool information request: the extension
// it sends (-1 none; reset to 0 after building), and what it keeps of the
// reply (the first 506 data bytes, the serial at 196 and the unit at 232).
struct lcmd_pooldev {
    int32_t ext;
    int32_t serial;
    int32_t unit;
    uint8_t poolinfo[506];
};

// GETPOOLINFO (0x81) of pool poolid on unit ix: pool id at 220, unit at 232,
// data 1 = 2, the record's extension. 0 or the logged negative code (the
// record's reply fields then stay as they were).
int lcmd_getpoolinfo(lcmd_pooldev* pd, int poolid, int ix, const char* caller);

// The pre-check alone: 0 when the user may use the pool / parity group of
// the context, -55, -46, -51, or the code of a failing look-up.
int lcmd_rsrcchk(lcmd_res* res, const char* caller);
int lcmd_setcli_ldevprov_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_ldevprov_del(lcmd_res* res, const char* caller);
// -8 when hgkind is neither 4 nor 10 with opt2 0x40.
int lcmd_setcli_ldevprov_set(lcmd_res* res, const char* caller);
