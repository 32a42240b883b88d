// Snapshot requests: the snapshot list of a set (GET_CLI_PARAM sub-code 5),
// the selection of one snapshot out of it, and the changes of snapshot sets
// (SET_CLI_PARAM sub-code 5). Each builder takes the result record and the
// caller's name and returns 0 or a negative code; the setting requests obey
// check-only mode.
//
// List entries are 60 bytes, eight a page from data byte 18: name (0-31),
// status code (32), form bit (33 bit 7), MU (48-49), second LDEV (50-51,
// 0xFFFF none). The selected entry is written over data 18-77 of res->data.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_SNAPENT = 60,
    LCMD_SNAPPERPAGE = 8,
    LCMD_SNAPSEL = 18,      // res->data offset of the selected entry
    LCMD_SNAPMAXENT = 49,   // LDEV entries a setting request can carry
    LCMD_SNAPNAMEMAX = 64,  // characters of a set name
};

// Mapped status of an entry: 0 (absent) .. 15; a status code above 14 maps to 0.
int lcmd_snapstatus(const uint8_t* entry);

// Looks the set `name` up (nothing sent in modes 1, 4 and 5): res->snapsetid,
// or -51 after "Snapshotset-name '%s' is not found.\n".
int lcmd_getcli_getsnapshot_byname(lcmd_res* res, const char* caller);
// Reads every page of the list into res->snaplist (freed first; calloc; the
// caller frees it): res->count (capped at the table's entries), res->snapstat.
// -58 when the list grew while it was read (not in mode 1), -51 after
// "Snapshotset-name '%s' has no snapshots.\n" in modes 2, 6 and 18, -11.
int lcmd_getcli_getsnapshot(lcmd_res* res, const char* caller);
// Reads the list and selects one entry by the context's mode (snapsel);
// the list is freed. 0, -51 when nothing is selected, or the list's code.
int lcmd_getcli_getsnapshot_find(lcmd_res* res, const char* caller);
// 0 when a matching snapshot exists (always in modes 1 and 2); runs the
// selection on private copies, nothing reaches res.
int lcmd_getcli_getsnapshot_check(lcmd_res* res, const char* caller);

// Setting requests. A set name longer than 64 characters is refused with -3
// (in REG the value byte lies over the name's 64th byte); so is an LDEV
// entry count above 49 or below 0 (DEL, RESYNC/RESTORE, SPLIT).
int lcmd_setcli_setsnapshot_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_del(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_del_tree(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_resync(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_split(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_map(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_unmap(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_exchg(lcmd_res* res, const char* caller);
int lcmd_setcli_setsnapshot_rename(lcmd_res* res, const char* caller);
