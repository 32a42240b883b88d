// LDEV mapping and LDEV requests: where an LDEV stands on the array.
//   LDEV_MAP (0xD4)         resource group of an LDEV
//   LDEV_MAP_ALL_LN (0xDB)  the paths through which an LDEV is mapped (paged)
//   GETLDEV (0xA0)          the LDEVs behind a port, host group and LUN
//   CHECK_SLPR (0x0F)       is a port inside the caller's storage partition
// All use the frame of cfgreq/request_frame.h with flag byte 0 and 100 at 228
// (GETLDEV and CHECK_SLPR: 0x20; CHECK_SLPR: -1 at 228).
// Every failure logs "[%s] L_CMD(<request>) ERROR :rc = %d\n" and returns the
// code with the result fields unchanged.
#pragma once

#include <cstdint>

struct lcmd_ctx;
struct lcmd_res;
struct usrauth_rec;

// An owner's authentication table and its current unit (the command record
// that links a device record).
struct lcmd_authref {
    const usrauth_rec* authtbl;
    int32_t unit;
};

// The fields of a pair device record that lcmd_ldev_map_pair reads and
// writes. The pair group's per-device record embeds one of these.
struct lcmd_pairmap {
    int32_t ext;                // extension word: -1 none; -2 reach the array of the
                                // previous request of this record; 0 after a request
    int32_t srvserial;          // serving serial saved from the previous reply
    int32_t unitecho;           // unit echo saved from the previous reply
    const lcmd_ctx* ownctx;     // optional owner request context (authtbl, unit)
    const lcmd_authref* owner;  // optional second owner; its session wins
    uint16_t rsgid;             // resource-group id of the LDEV, read after the call
    uint16_t rsgid2;            // second copy of it
    uint16_t lungrp;            // lcmd_get_lun_grp: data 6-7 of its reply
};

// Resource group of ldev on unit ix, for the pair operations. ldev -1: both
// rsgid fields 0, nothing sent, 0. Otherwise LDEV_MAP with the session of the
// record's owners (data 472-475), the record's extension (with -2 its saved
// serial at 196) after which pm->ext becomes 0. On success both rsgid fields
// take data 456-457 of the reply, srvserial and unitecho the reply's serial
// and unit; returns 0. A negative cm_sndrcv code is logged and returned with
// the rsgid fields untouched.
int lcmd_ldev_map_pair(lcmd_pairmap* pm, int ldev, int ix, const char* caller);

// LDEV_MAP of ldev on unit ix (session: the context's current unit). ldev -1:
// ldevrsg 0, nothing sent, 0. ldevrsg = data 456-457, count = data 374-375,
// srvserial, unitecho. Uses the one-shot res->context continuation.
int lcmd_ldev_map(lcmd_res* res, int ldev, int ix, const char* caller);
// LDEV_MAP of the context's first ldevs entry: the first 504 data bytes into
// res->data, srvserial, unitecho.
int lcmd_ldev_map_ctx(lcmd_res* res, const char* caller);
// LDEV_MAP_ALL_LN of the first ldevs entry, all pages: count and a table of
// (pages + 1) * 480 bytes behind res->maplist (calloc; the caller frees);
// count is never more than the entries of that table.
// -11 when the table cannot be allocated; a failing later page frees the
// table, leaves maplist null and count 0.
int lcmd_ldev_map_all_ln(lcmd_res* res, const char* caller);
// The same, first page only, with a 480-byte table (count at most 15).
int lcmd_ldev_map_all_ln_one(lcmd_res* res, const char* caller);
// GETLDEV of (res->qport, res->qhgrp, res->qlun): count, up to 64 LDEVs into
// ldevlist, ldevw1, ldevbytes, portrsg, ldevw2, ldevrsg, ldevflags, srvserial,
// unitecho.
int lcmd_getldev_cfg(lcmd_res* res, const char* caller);
// GETLDEV with extension -3 (the context's ext is put back afterwards).
int lcmd_getldev_cfg_ext3(lcmd_res* res, const char* caller);
// CHECK_SLPR of the context's port with the low byte of res->slprbyte as the
// partition byte. 0 or the negative code.
int lcmd_check_slpr(lcmd_res* res, const char* caller);

enum : int {
    LCMD_MAPENT_BYTES = 480,  // 15 path entries of 32 bytes per page
    LCMD_MAPENT_PERPAGE = 15,
};
