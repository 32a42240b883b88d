// Parity group and drive requests: create, delete and set parity groups,
// register and delete spare drives, query drives, read and set drive boxes
// (SET_CLI_PARAM 0xF5 / GET_CLI_PARAM 0xF2). Each takes the result record and
// the caller's name; the setting requests obey check-only mode (0).
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_BOXENT = 48,     // drive box entry
    LCMD_BOXPERPAGE = 8,  // entries a page, from data 32
    LCMD_PGMAXCONCAT = 4,
};

// One RAID layout of the creation: its name, code for 1, 2 and 4 units (0:
// not accepted; all three equal: any count), drive locations a unit.
struct lcmd_raidlayout {
    const char* text;
    uint8_t code1, code2, code4;
    uint8_t drives;
    bool anyconcat;
};
// The row of layout text (exact match), or null.
const lcmd_raidlayout* lcmd_raidlayout_find(const char* text);

// A layout's display name and its number of concatenated units, by the
// array's layout index 0..20 (null name outside).
struct lcmd_raidname {
    const char* name;
    uint8_t units;
};
const lcmd_raidname* lcmd_raidname_at(int index);

// Creation (action 1, sub-code 0x14). Writes back into res->ctx, even
// when it then returns -3: pgconcat = 1 with opt2 bit 0x1; pgflag1 = 0
// without opt3 bit 0x100, pgflag2 = 1 without opt3 bit 0x200, modebyte = 0
// without opt2 bit 0x400. -3 (nothing sent or logged) for a layout outside
// the table, a pgconcat it does not accept or above 4, or an on/off value
// other than 0 and 1. The reply's return code.
int lcmd_setcli_set_pgrp(lcmd_res* res, const char* caller);
// Delete (action 2): pgno and pgsub. The reply's return code.
int lcmd_setcli_del_pgrp(lcmd_res* res, const char* caller);
// Attributes (action 3, sub-code 0x11): the cache partition, or the mode
// byte, by opid. 0.
int lcmd_setcli_raidgrpprv_set(lcmd_res* res, const char* caller);
// Spare drive (sub-code 0x15): register (spareop 1) or delete pglocs[4].
int lcmd_setcli_set_sprdrive(lcmd_res* res, const char* caller);
// Drive query (sub-code 0x1D), page res->pageno: sends bytes 12-15 of the
// caller's buffer behind res->list (at least 504 bytes) and overwrites it
// with the reply's data 0-503; srvserial, unitecho. The reply's return code.
int lcmd_getcli_get_drive(lcmd_res* res, const char* caller);
// Drive box setting (action 3, sub-code 0x22). The reply's return code.
int lcmd_setcli_set_drivebox(lcmd_res* res, const char* caller);
// Drive box list (sub-code 0x22): pages at data 0-1, count at 22-23, eight
// 48-byte entries a page from data 32 into res->boxlist (calloc; the caller
// frees it); a failing later page frees it. Check-only mode: nothing sent,
// no table, 0. 0, -11 or the failing page's code.
int lcmd_get_drivebox(lcmd_res* res, const char* caller);
