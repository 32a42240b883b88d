// Sync-point (Q-Marker) orders and data of a device's consistency group, on
// either side: SETCTQMORDER (0x27: order 8, order 6, order 5 with a marker),
// GETCTQMDATA (0x26: the 406-byte block into the side's ctqm) and
// GETCTQMDATA/LK (0x11: the lock byte). Each addresses device i as the
// status query of that side does (configuration entry, first LDEV, low byte
// of gl382, mudata). Results: 0, or the cm_sndrcv code after
// "[<cmd>] L_CMD(<name>) ERROR :rc = %d\n" (R_CMD for the partner's side),
// the device record unchanged then.
#pragma once

#include <cstdint>

#include "pairops/group_context.h"

// Orders of SETCTQMORDER (data byte 1).
enum : uint8_t {
    CTQM_ORDER_COMMIT = 5,   // commit the marker in data bytes 5-8
    CTQM_ORDER_PROMOTE = 6,  // data byte 4 = 2, bytes 5-8 0xFF
    CTQM_ORDER_SPLIT = 8,
};

// SETCTQMORDER; built but not sent (0) under the request's RQF_BUILDONLY.
// value is sent big-endian at data bytes 5-8 with order 5 only.
int pair_setctqmorder(pairgrp* g, int i, int side, uint8_t order, uint32_t value);
inline int lcmd_setctqmorder(pairgrp* g, int i) {
    return pair_setctqmorder(g, i, PS_L, CTQM_ORDER_SPLIT, 0);
}
inline int rcmd_setctqmorder(pairgrp* g, int i) {
    return pair_setctqmorder(g, i, PS_R, CTQM_ORDER_SPLIT, 0);
}
inline int lcmd_setctqmorder2(pairgrp* g, int i) {
    return pair_setctqmorder(g, i, PS_L, CTQM_ORDER_PROMOTE, 0);
}
inline int rcmd_setctqmorder2(pairgrp* g, int i) {
    return pair_setctqmorder(g, i, PS_R, CTQM_ORDER_PROMOTE, 0);
}
inline int lcmd_setctqmorder_val(pairgrp* g, int i, uint32_t v) {
    return pair_setctqmorder(g, i, PS_L, CTQM_ORDER_COMMIT, v);
}
inline int rcmd_setctqmorder_val(pairgrp* g, int i, uint32_t v) {
    return pair_setctqmorder(g, i, PS_R, CTQM_ORDER_COMMIT, v);
}

// GETCTQMDATA: data bytes 0-405 of the reply replace the side's ctqm block.
int pair_getctqmdata(pairgrp* g, int i, int side);
inline int lcmd_getctqmdata(pairgrp* g, int i) {
    return pair_getctqmdata(g, i, PS_L);
}
inline int rcmd_getctqmdata(pairgrp* g, int i) {
    return pair_getctqmdata(g, i, PS_R);
}

// GETCTQMDATA/LK: -34 when the reply's lock byte (data 405) is 1, else 0;
// nothing is stored.
int pair_getctqmdata_lk(pairgrp* g, int i, int side);
inline int lcmd_getctqmdata_lk(pairgrp* g, int i) {
    return pair_getctqmdata_lk(g, i, PS_L);
}
inline int rcmd_getctqmdata_lk(pairgrp* g, int i) {
    return pair_getctqmdata_lk(g, i, PS_R);
}
