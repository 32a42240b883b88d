// Host group, host and reserve requests: the host groups of a port
// (GET_LUN_GRP_LN 0xD7 in its forms), the hosts and host mode options of a
// host group (GET_LUN_HST 0xE1), host group changes (SET_LUN_GRP 0xE3), LUN
// mapping, host modes and sizes (SET_LUN_HST 0xE5, or its parameter form
// 0xF5/0x2A) and the SCSI reservation release (0xF5/0x31).
#pragma once

#include <cstdint>

struct lcmd_res;
struct lcmd_pairmap;
struct usrauth_rec;

// The host-group operation code of a kind: -1, 2, 1, 0, 3, 0, 0, 0 for
// kinds 0..7; -1 outside. Code 2 is the form that carries a name. Shared by
// the WWN and I/O priority requests.
int lcmd_hgkind_code(int32_t hgkind);

// Host group ctx->hgrp of ctx->port: -51 (not logged) when it is not below
// the count; data = 504 bytes of its page; hgname = its 16-byte name.
int lcmd_get_lun_grp_ln(lcmd_res* res, const char* caller);
// Every host group: count; list = (count / 30 + 1) pages of 480 bytes.
int lcmd_get_lun_grp_ln_all(lcmd_res* res, const char* caller);
// As lcmd_get_lun_grp_ln with 64-byte names (namewidth 64, data 472 bytes);
// falls back to the 16-byte form when the array has none.
int lcmd_get_lun_grp_ln_ex(lcmd_res* res, const char* caller);
// As lcmd_get_lun_grp_ln_all with 64-byte names, 7 a page (448-byte pages).
int lcmd_get_lun_grp_ln_ex_all(lcmd_res* res, const char* caller);
// Host groups of port res->qport inside the user's resource-group range:
// count, count2; list = (n / 6 + 1) pages of 480 bytes for n the larger
// count, or empty when both are 0. -46 when the array lacks this form.
int lcmd_get_lun_grp_ln_allhgrp(lcmd_res* res, const char* caller);
// iSCSI names: count; list = count x 290 bytes (empty for 0); namewidth 223.
int lcmd_get_lun_grp_ln_iscsiname(lcmd_res* res, const char* caller);
// One page for a pair device record on port and unit ix: pm->lungrp = data
// 6-7, pm->srvserial, pm->unitecho. No session, no extension.
int lcmd_get_lun_grp(lcmd_pairmap* pm, int32_t port, int32_t ix, const char* caller);
// Hosts of ctx->hgrp of ctx->port: count, hmoflag, hmo (12 bytes);
// hostlist = (count / 60 + 1) pages of 480 bytes. A res->context set by the
// caller continues a transaction on every page of this call, then is 0.
int lcmd_get_lun_hst(lcmd_res* res, const char* caller);
// One page for res->qport, res->qhgrp: count, hmoflag, hmo, data.
int lcmd_get_lun_hst_one(lcmd_res* res, const char* caller);
// Host mode options of res->qport, res->qhgrp: hmoflag, hmo (32 bytes in the
// long form, else 12), data.
int lcmd_get_lun_hst_hmo(lcmd_res* res, const char* caller);

// Setting requests: 0 (also in check-only mode, nothing sent) or the code.
int lcmd_set_lun_grp(lcmd_res* res, const char* caller);
int lcmd_set_lun_hst(lcmd_res* res, const char* caller);
// LUN mapping, host modes and further ports. The reply's data area (in
// check-only mode the request's own) is copied into data. The parameter
// form (ctx->hostsetform) sets ctx->lun to 0xFFFF.
int lcmd_set_lun_hst_lun(lcmd_res* res, const char* caller);
// Size form: takes data bytes 368-369 and 24-27 from the reply the caller
// read last (the host request before it) and the first ldevlist entry from
// the GETLDEV before that: call those first.
int lcmd_set_lun_hst_size(lcmd_res* res, const char* caller);
int lcmd_setcli_scsi_reserve_release(lcmd_res* res, const char* caller);

// What the size form needs of one device of a pair group; the pair engine
// fills it from the device record and the group's operation request.
struct lcmd_hstpair {
    int32_t portcode;            // the device's port code (sent mod 10000)
    int32_t unit;                // the device's unit
    uint8_t slpr;                // the device's partition byte
    const usrauth_rec* authtbl;  // the operation request's authentication table
    uint8_t reqflags;            // the operation request's flag byte
    uint8_t kind;                // the group's host-group kind byte: 2 sends code 5, else 4
    uint8_t size[6];             // the operation request's six size bytes
    uint16_t ldev;               // the device's first local LDEV
    uint8_t getldev[6];          // bytes 274-279 of the device's GETLDEV reply
};
// The size form for one pair device: the session of the device's unit only
// while bit 31 of dg_instflags (the instance's mode word) is set. Sent
// always (no check-only mode here). 0 or the code, logged as SET_LUN_HST.
int lcmd_set_lun_hst_pair(const lcmd_hstpair* dev, const char* caller);

enum : int {
    LCMD_HGRPS_PER_PAGE = 30,
    LCMD_HGRPS_EX_PER_PAGE = 7,
    LCMD_HOSTS_PER_PAGE = 60,
    LCMD_MAPLDEV_MAX = 36,  // LDEVs a LUN-mapping request carries
};
