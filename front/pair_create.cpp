// The group create and resync: consistency-group scan, device loop over the
// admissibility tables, collected batch.
#include "front/pair_create.h"

#include <cstdint>
#include <cstring>

#include "front/collect_mode.h"
#include "front/device_preparation.h"
#include "front/inquiry_identity.h"
#include "model/user_files.h"
#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/group_context.h"
#include "pairops/journal_queries.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

// ---- the admissibility tables ------------------------------------------------

// Operation classes of the request types.
enum : uint8_t {
    TY_CREATE = 1,  // 1, 2, 24
    TY_RESYNC = 2,  // 3
    TY_SWAPP = 4,   // 14: swap resync from the P-VOL side
    TY_SWAPS = 8,   // 15: swap resync from the S-VOL side
};

// Status groups as a bit set; a status no group names is ST_OTHER.
enum : uint32_t {
    ST_SMPL = 1u << 0,
    ST_COPY = 1u << 1,
    ST_PAIR = 1u << 2,
    ST_PSUS = 1u << 3,
    ST_PSUE = 1u << 4,
    ST_PDUB = 1u << 6,
    ST_SSWS = 1u << 15,
    ST_OTHER = 1u << 16,
    ST_ANY = 0x1FFFFu,
    ST_PAIRED = ST_ANY & ~ST_SMPL,
    ST_ACTIVE = ST_COPY | ST_PAIR,
    ST_SUSPENDED = ST_PSUS | ST_PSUE | ST_PDUB,
};

enum vtmatch : uint8_t { VT_ANY, VT_PVOL, VT_SVOL, VT_NOTPVOL };

// Conditions beyond types, volume types and statuses.
enum need : uint8_t {
    N_NONE,
    N_LMIGR,      // the local volume is in a volume migration
    N_EMIGR,      // either volume is
    N_OV_PLAIN,   // "-m ov" with a paired volume outside a migration
    N_PLAIN_MIGR  // a create without "-m ov" with a volume in a migration
};

enum verdict : uint8_t {
    V_NOTHING,  // the device needs no change
    V_REFUSE,   // the row's code and line
    V_SENDL,    // send from the local side
    V_SENDR,    // send from the remote side
    V_ACTIVE,   // an active P-VOL: the group checks, no change
    V_RESYNC,   // a resync that may go: the volume types decide
    V_CREATE,   // a new pair: pool, MU and S-VOL checks, then the side
};

// Arguments of a row's line after the command name.
enum msgargs : uint8_t {
    A_NONE,
    A_DEV,      // device name
    A_DEVCODE,  // device name, raw status code, status group
    A_STATS,    // local and remote status names, device name
};

struct adm_row {
    uint8_t types;
    vtmatch lvt;
    uint32_t lst;
    vtmatch rvt;
    uint32_t rst;
    need cond;
    verdict act;
    int code;
    const char* line;
    msgargs args;
    uint8_t op;  // collect bit of a send
};

// Type 15, judged on the local volume alone.
constexpr adm_row swaps_tbl[] = {
    {TY_SWAPS, VT_PVOL, ST_PAIRED, VT_ANY, ST_ANY, N_NONE, V_NOTHING, 0, nullptr, A_NONE, 0},
    {TY_SWAPS, VT_ANY, ST_SMPL, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVVOL,
     "[%s] local volume of %s is SIMPLEX though -swaps is selected.\n", A_DEV, 0},
    {TY_SWAPS, VT_ANY, ST_ACTIVE, VT_ANY, ST_ANY, N_NONE, V_NOTHING, 0, nullptr, A_NONE, 0},
    {TY_SWAPS, VT_ANY, ST_SSWS, VT_ANY, ST_ANY, N_NONE, V_SENDL, 0, nullptr, A_NONE,
     COLLECT_SWAPRESYNC},
    {TY_SWAPS, VT_SVOL, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] local status of %s is not for 'resync -swaps'(%d:%d).\n", A_DEVCODE, 0},
    {TY_SWAPS, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_NOTHING, 0, nullptr, A_NONE, 0},
};

// Local side only (RQF_LOCALONLY), types other than 14 and 15.
constexpr adm_row localonly_tbl[] = {
    {TY_CREATE, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_UNWOPT,
     "[%s] twinform -l is not allowed.\n", A_NONE, 0},
    {TY_RESYNC, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_LMIGR, V_REFUSE, EX_UNWCMD,
     "[%s] twinrejoin is not allowed in VolumeMigration(Orvaning).\n", A_NONE, 0},
    {TY_RESYNC, VT_ANY, ST_SMPL, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVVOL,
     "[%s] local volume of %s is SIMPLEX though local resync is selected.\n", A_DEV, 0},
    {TY_RESYNC, VT_NOTPVOL, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVVOL,
     "[%s] local volume of %s is SVOL though local resync is selected.\n", A_DEV, 0},
    {TY_RESYNC, VT_PVOL, ST_ACTIVE, VT_ANY, ST_ANY, N_NONE, V_NOTHING, 0, nullptr, A_NONE, 0},
    {TY_RESYNC, VT_PVOL, ST_SUSPENDED, VT_ANY, ST_ANY, N_NONE, V_SENDL, 0, nullptr, A_NONE,
     COLLECT_RESYNC},
    {TY_RESYNC, VT_PVOL, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] local status of %s is not for resync.\n", A_DEV, 0},
};

// Both sides read, in order of precedence.
constexpr adm_row twoside_tbl[] = {
    // volume migration
    {TY_RESYNC | TY_SWAPP, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_EMIGR, V_REFUSE, EX_UNWCMD,
     "[%s] twinrejoin is not allowed in VolumeMigration(Orvaning).\n", A_NONE, 0},
    {TY_CREATE, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_OV_PLAIN, V_REFUSE, EX_UNWOPT,
     "[%s] twinform -m ov is not allowed because KESP/WZ volume(%s) exists.\n", A_DEV, 0},
    {TY_CREATE, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_PLAIN_MIGR, V_REFUSE, EX_UNWOPT,
     "[%s] twinform without -m ov is not allowed because VolumeMigration(Orvane) volume(%s) "
     "exists.\n",
     A_DEV, 0},
    // an existing pair with an active P-VOL (for type 14: the remote one)
    {TY_CREATE | TY_RESYNC, VT_PVOL, ST_ACTIVE, VT_ANY, ST_ANY, N_NONE, V_ACTIVE, 0, nullptr,
     A_NONE, 0},
    {TY_CREATE | TY_RESYNC | TY_SWAPP, VT_ANY, ST_ANY, VT_PVOL, ST_ACTIVE, N_NONE, V_ACTIVE, 0,
     nullptr, A_NONE, 0},
    // resyncs that may go
    {TY_RESYNC, VT_PVOL, ST_SUSPENDED, VT_ANY, ST_ANY, N_NONE, V_RESYNC, 0, nullptr, A_NONE,
     COLLECT_RESYNC},
    {TY_RESYNC, VT_ANY, ST_ANY, VT_PVOL, ST_SUSPENDED, N_NONE, V_RESYNC, 0, nullptr, A_NONE,
     COLLECT_RESYNC},
    {TY_SWAPP, VT_ANY, ST_ANY, VT_PVOL, ST_SUSPENDED, N_NONE, V_RESYNC, 0, nullptr, A_NONE, 0},
    {TY_SWAPP, VT_ANY, ST_ANY, VT_SVOL, ST_SSWS, N_NONE, V_RESYNC, 0, nullptr, A_NONE,
     COLLECT_SWAPRESYNC},
    // resyncs that may not
    {TY_RESYNC | TY_SWAPP, VT_ANY, ST_SMPL, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] %s has a SIMPLEX volume, not for resync.\n", A_DEV, 0},
    {TY_RESYNC | TY_SWAPP, VT_ANY, ST_ANY, VT_ANY, ST_SMPL, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] %s has a SIMPLEX volume, not for resync.\n", A_DEV, 0},
    {TY_SWAPP, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] S-VOL status is not for swapresync: local %s, remote %s, devname %s\n", A_STATS, 0},
    {TY_RESYNC, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] P-VOL status is not for resync: local %s, remote %s, devname %s\n", A_STATS, 0},
    // creates
    {TY_CREATE, VT_ANY, ST_PAIRED, VT_ANY, ST_ANY, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", A_STATS, 0},
    {TY_CREATE, VT_ANY, ST_ANY, VT_ANY, ST_PAIRED, N_NONE, V_REFUSE, EX_INVSTP,
     "[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", A_STATS, 0},
    {TY_CREATE, VT_ANY, ST_ANY, VT_ANY, ST_ANY, N_NONE, V_CREATE, 0, nullptr, A_NONE, 0},
};

enum : uint8_t { SP105_JNLASYNC = 0x10, SP105_MIGRATION = 0x20, SP123_SVOLDISABLE = 0x08 };

uint8_t typeclass(uint32_t type) {
    switch (type) {
        case RQT_RESYNC:
            return TY_RESYNC;
        case RQT_SWAP_P:
            return TY_SWAPP;
        case RQT_SWAP_S:
            return TY_SWAPS;
        default:
            return pairprep_createtype(type) ? TY_CREATE : 0;
    }
}

uint32_t statbit(int32_t stat) {
    return stat >= 0 && stat <= 15 ? 1u << stat : ST_OTHER;
}

bool vtfits(vtmatch m, int32_t vt) {
    switch (m) {
        case VT_PVOL:
            return vt == VOLTYPE_PVOL;
        case VT_SVOL:
            return vt == VOLTYPE_SVOL;
        case VT_NOTPVOL:
            return vt != VOLTYPE_PVOL;
        default:
            return true;
    }
}

bool needs(const pairgrp* g, const pairdev& dv, need c) {
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    const bool lm = (l.sp105 & SP105_MIGRATION) != 0, rm = (r.sp105 & SP105_MIGRATION) != 0;
    const bool ov = g->pg_req->rq_mmode == 3;
    switch (c) {
        case N_LMIGR:
            return lm;
        case N_EMIGR:
            return lm || rm;
        case N_OV_PLAIN:
            return ov && ((l.stat != 0 && !lm) || (r.stat != 0 && !rm));
        case N_PLAIN_MIGR:
            return !ov && (lm || rm);
        default:
            return true;
    }
}

// The first row of the table that fits device i.
template <size_t N>
const adm_row* judge(const adm_row (&tbl)[N], pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    const uint8_t ty = typeclass(g->pg_req->rq_type);
    for (const adm_row& row : tbl) {
        if ((row.types & ty) == 0) continue;
        if (!vtfits(row.lvt, l.voltype) || (row.lst & statbit(l.stat)) == 0) continue;
        if (!vtfits(row.rvt, r.voltype) || (row.rst & statbit(r.stat)) == 0) continue;
        if (!needs(g, dv, row.cond)) continue;
        return &row;
    }
    return nullptr;
}

// Logs a refusing row's line and returns its code.
int refuse(pairgrp* g, int i, const adm_row& row) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    switch (row.args) {
        case A_NONE:
            dg_logf(row.line, g->pg_cmd);
            break;
        case A_DEV:
            dg_logf(row.line, g->pg_cmd, dv.pd_name);
            break;
        case A_DEVCODE:
            dg_logf(row.line, g->pg_cmd, dv.pd_name, l.stcode, l.stat);
            break;
        case A_STATS:
            dg_logf(row.line, g->pg_cmd, pairside_statname(l, l.stcode),
                    pairside_statname(r, r.stcode), dv.pd_name);
            break;
    }
    return row.code;
}

// ---- per-device steps -----------------------------------------------------------

bool remote_copy_ctg(const pairop_req* rq) {
    return (rq->rq_mode & 1) == 0 &&
           ((rq->rq_flags & RQF_CTGOP) != 0 || rq->rq_fence == FENCE_ASYNC);
}

// A resync from side s.
int resync(pairgrp* g, int i, int s, uint8_t op) {
    if (int rc = checkctgidfg(g, i); rc != 0) return rc;
    pairop_collect(g, i, s, op);
    g->pg_qside = s == PS_L ? 1 : 0;
    return s == PS_L ? lcmd_createpair(g, i) : rcmd_createpair(g, i);
}

// The group checks of a device whose pair already has an active P-VOL.
int active_pair(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    const bool create = pairprep_createtype(rq->rq_type);
    const bool lp = l.voltype == VOLTYPE_PVOL, rp = r.voltype == VOLTYPE_PVOL;
    if (create && (dv.pd_mode & 1) == 0) {
        const bool ljnl = (l.sp105 & SP105_JNLASYNC) != 0, rjnl = (r.sp105 & SP105_JNLASYNC) != 0;
        if (l.jnl != 0 && r.jnl != 0) {
            if ((lp && l.stat != 0 && !ljnl) || (rp && r.stat != 0 && !rjnl)) {
                dg_logf(
                    "[%s] YJ twinform is not allowed because TULVAsync volume(%s) exists in "
                    "the group.\n",
                    g->pg_cmd, dv.pd_name);
                return EX_ENQVOL;
            }
        } else if ((lp && ljnl) || (rp && rjnl)) {
            dg_logf(
                "[%s] twinform for TULVAsync is not allowed because YJ volume(%s) exists in "
                "the group.\n",
                g->pg_cmd, dv.pd_name);
            return EX_ENQVOL;
        }
    }
    if (rq->rq_type != RQT_RESYNC && rq->rq_type != RQT_SWAP_P) {
        int32_t& lctg = g->pg_side[PS_L].ctgid;
        int32_t& rctg = g->pg_side[PS_R].ctgid;
        if (lctg == -1) {
            if (lp)
                lctg = l.ctg;
            else
                rctg = r.ctg;
        } else if (lp ? l.ctg != lctg : r.ctg != rctg) {
            dg_logf("[%s] : CTGID of devname(%s) is different from other volume(s).\n", g->pg_cmd,
                    dv.pd_name);
            return EX_EXTCTG;
        }
    }
    if ((rq->rq_flags & RQF_PRIMARY) != 0) {
        const uint32_t act = ST_ACTIVE;
        if (lp && (statbit(l.stat) & act) != 0 && r.stat == 0) {
            dg_logf("[%s] : devname(%s) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n",
                    g->pg_cmd, dv.pd_name);
            return EX_INVSTP;
        }
        if (rp && (statbit(r.stat) & act) != 0 && l.stat == 0) {
            dg_logf("[%s] : devname(%s) is SMPL-PAIR or SMPL-COPY, and not for twinform.\n",
                    g->pg_cmd, dv.pd_name);
            return EX_INVSTP;
        }
    }
    return 0;
}

// Equal volume types on both sides of a resync that may go.
int same_voltypes(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    if (l.voltype != r.voltype) return 0;
    if (l.stat == 0 || r.stat == 0)
        dg_logf("[%s] %s has a SIMPLEX volume, not for resync.\n", g->pg_cmd, dv.pd_name);
    else if (l.voltype != VOLTYPE_PVOL && l.voltype != VOLTYPE_SVOL)
        dg_logf("Invalid voltype: local:%x remote:%x\n", l.voltype, r.voltype);
    else
        dg_logf("[%s] %s has same voltype(%s) between local and remote.\n", g->pg_cmd, dv.pd_name,
                voltype_name(l.voltype));
    return EX_INVSTP;
}

// A side whose LDEV block says it is a pool volume without an identity.
bool pool_volume(const pairside& p) {
    return p.ldev[315] == 1 && inqtoserldev(p.ldev + 316, nullptr, nullptr, nullptr, nullptr) == -1;
}

// The pool checks of a local-copy create.
int pool_checks(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    const pairside& l = g->pg_devs[i].pd_side[PS_L];
    const pairside& r = g->pg_devs[i].pd_side[PS_R];
    const bool lpool = pool_volume(l), rpool = pool_volume(r);
    if (!lpool && !rpool) return 0;
    if ((lpool && rq->rq_side == RQS_LOCAL) || (rpool && rq->rq_side == RQS_REMOTE)) {
        dg_logf("[%s] the SMPL volume designated for primary should be used for S-VOL for WZ.\n",
                g->pg_cmd);
        return EX_INVARG;
    }
    pairdev scratch{};
    scratch.pd_map.ext = 0;
    if (int rc = lcmd_getpoolinfo(&scratch, rq->rq_pid, l.unit, g->pg_cmd); rc != 0) return rc;
    const uint8_t* pool = scratch.pd_side[PS_L].poolinfo;
    const usrauth_rec* row = pairprep_unitrow(g, i);
    if (row != nullptr && lb_getbe(pool + 50, 2) != 0 && row->unitkind == 0) {
        // continue the pool query's exchange so that the mapping reaches the
        // array that answered it
        scratch.pd_map.ext = -2;
        const int ldev = static_cast<int>(lb_getbe(pool + 52, 2));
        if (int rc = lcmd_ldev_map_pair(&scratch.pd_map, ldev, l.unit, g->pg_cmd); rc != 0)
            return rc;
        if (!pairprep_rsgpermit(row, scratch.pd_map.rsgid)) return EX_EGPERM;
    }
    if (pool[1] == 1 && (pool[36] == 0 || pool[198] == 0)) {
        dg_logf(
            "[%s] Cannot execute twinform command for KVB because a desinated DPPOOL(PID=%d) "
            "doesn't support it.\n",
            g->pg_cmd, rq->rq_pid);
        return EX_INVARG;
    }
    if (pool[6] != 0 && pool[6] < pool[7]) {
        dg_logf(
            "[%s] Cannot execute twinform command for WZ because the POOL(PID=%d) is not "
            "enough.: Used:%d%% > HWM:%d%%\n",
            g->pg_cmd, rq->rq_pid, pool[7], pool[6]);
        return EX_ENOPOL;
    }
    return 0;
}

// A new pair whose P-VOL is side s.
int create_from(pairgrp* g, int i, int s) {
    const pairop_req* rq = g->pg_req;
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    const pairside& o = dv.pd_side[1 - s];
    const bool fits = (dv.pd_mode & 1) != 0 ? o.mun == 0 : o.mun == p.mun;
    if (!fits) {
        dg_logf(
            "[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,"
            "S-MU#:%d)\n",
            g->pg_cmd, dv.pd_name, p.mun, o.mun);
        return EX_INVMUN;
    }
    if ((o.sp123 & SP123_SVOLDISABLE) != 0) {
        dg_logf(s == PS_L ? "[%s] remote volume of devname(%s) has a S-VOL disable flag.\n"
                          : "[%s] local volume of devname(%s) has a S-VOL disable flag.\n",
                g->pg_cmd, dv.pd_name);
        return EX_ESVOLD;
    }
    if (p.cfgmu != 0) g->pg_qcollect = 1;
    int rc =
        remote_copy_ctg(rq) ? getctgidfrombitmap(g, i, s == PS_L ? 0 : 1) : pair_getctgid(g, i, s);
    if (rc < 0) return rc;
    return pair_createpair(g, i, s);
}

int twoside(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    if (int rc = pairprep_remote(g, i, PREP_CREATE); rc != 0) return rc;
    if (pairprep_createtype(rq->rq_type)) {
        if (int rc = chk_voltype(g, i); rc != 0) return rc;
        if (int rc = chk_volsize(g, i); rc != 0) return rc;
    }
    const adm_row* row = judge(twoside_tbl, g, i);
    if (row == nullptr) return 0;
    const pairdev& dv = g->pg_devs[i];
    switch (row->act) {
        case V_REFUSE:
            return refuse(g, i, *row);
        case V_ACTIVE:
            return active_pair(g, i);
        case V_RESYNC: {
            if (int rc = same_voltypes(g, i); rc != 0) return rc;
            const bool lp = dv.pd_side[PS_L].voltype == VOLTYPE_PVOL;
            const bool rp = dv.pd_side[PS_R].voltype == VOLTYPE_PVOL;
            const bool rs = dv.pd_side[PS_R].voltype == VOLTYPE_SVOL;
            if (rq->rq_type == RQT_RESYNC && lp) return resync(g, i, PS_L, COLLECT_RESYNC);
            if (rq->rq_type == RQT_RESYNC && rp) return resync(g, i, PS_R, COLLECT_RESYNC);
            if (rq->rq_type == RQT_SWAP_P && rs) return resync(g, i, PS_R, COLLECT_SWAPRESYNC);
            return 0;
        }
        case V_CREATE: {
            if ((dv.pd_mode & 1) != 0)
                if (int rc = pool_checks(g, i); rc != 0) return rc;
            if (pairgrp_lldevcnt(g, i) == 0 || pairgrp_rldevcnt(g, i) == 0) {
                dg_logf("[%s] This pair does not exist.: devname %s\n", g->pg_cmd, dv.pd_name);
                return EX_INVSTP;
            }
            return create_from(g, i, rq->rq_side == RQS_LOCAL ? PS_L : PS_R);
        }
        default:
            return 0;
    }
}

int device(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    if (int rc = pairprep_local(g, i, PREP_CREATE); rc != 0) return rc;
    const adm_row* row = nullptr;
    if (rq->rq_type == RQT_SWAP_S)
        row = judge(swaps_tbl, g, i);
    else if ((rq->rq_flags & RQF_LOCALONLY) != 0 && rq->rq_type != RQT_SWAP_P)
        row = judge(localonly_tbl, g, i);
    else
        return twoside(g, i);
    if (row == nullptr || row->act == V_NOTHING) return 0;
    if (row->act == V_REFUSE) return refuse(g, i, *row);
    if (rq->rq_type == RQT_RESYNC)
        if (int rc = checkctgidfg(g, i); rc != 0) return rc;
    pairop_collect(g, i, PS_L, row->op);
    g->pg_qside = 1;
    return lcmd_createpair(g, i);
}

// ---- consistency-group scan and batch ---------------------------------------------

// The CTG of the first paired device of the group (-1 when none is paired).
// strict: a paired device outside any CTG fails the scan with -20.
int ctg_walk(pairgrp* g, bool strict, int32_t* ctg) {
    *ctg = -1;
    for (int i = 0; i < g->pg_devcnt; ++i) {
        if (int rc = pairprep_lread(g, i); rc != 0) return rc;
        const pairside& l = g->pg_devs[i].pd_side[PS_L];
        if (l.stat == 0) continue;
        if ((l.attr & 0x81) != 0) {
            *ctg = l.ctg;
            return 0;
        }
        if (strict) {
            dg_logf("[%s] : devname(%s) does not have CTGID.\n", g->pg_cmd, g->pg_devs[i].pd_name);
            return EX_ENQVOL;
        }
    }
    return 0;
}

// Opens the context; for a consistency-group operation on one pair volume
// the whole group is scanned first for the CTG it uses.
int open_scanned(pairgrp** out, const char* cmd, pairop_req* rq) {
    const bool strict =
        rq->rq_type != RQT_RESYNC && ((rq->rq_flags & RQF_CTGOP) != 0 ||
                                      ((rq->rq_mode & 1) == 0 && rq->rq_fence == FENCE_ASYNC));
    const bool loose =
        rq->rq_type == RQT_RESYNC && (rq->rq_flags & RQF_CTGOP) != 0 && rq->rq_kind != RQK_GROUP;
    *out = nullptr;
    if (!strict && !loose) return pairgrp_open(out, rq, cmd);

    const int32_t kind = rq->rq_kind;
    rq->rq_kind = RQK_GROUP;
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, rq, cmd);
    int32_t ctg = -1;
    if (rc == 0) rc = ctg_walk(g, strict, &ctg);
    rq->rq_kind = kind;
    if (rc == 0 && kind != RQK_GROUP) {
        pairgrp_free(g);
        g = nullptr;
        rc = pairgrp_open(&g, rq, cmd);
    }
    *out = g;
    if (rc != 0) return rc;
    if (strict) {
        g->pg_side[PS_L].ctgid = g->pg_side[PS_R].ctgid = ctg;
    } else {
        g->pg_side[PS_L].grpctg = g->pg_side[PS_R].grpctg = ctg;
    }
    return 0;
}

// The devices collected in the loop.
int send_batch(pairgrp* g) {
    const pairop_req* rq = g->pg_req;
    const uint32_t type = rq->rq_type;
    if (pairprep_createtype(type)) {
        g->pg_qcollect = 0;
        if (int rc = getctgidfromallbitmap(g); rc < 0) return rc;
        for (int i = 0; i < g->pg_devcnt; ++i) {
            const pairdev& dv = g->pg_devs[i];
            if (dv.pd_side[PS_L].crflag != 0)
                if (int rc = lcmd_createpair(g, i); rc != 0) return rc;
            if (dv.pd_side[PS_R].crflag != 0)
                if (int rc = rcmd_createpair(g, i); rc != 0) return rc;
        }
        return 0;
    }
    const int s = g->pg_qside == 1 ? PS_L : PS_R;
    if (g->pg_devs[0].pd_side[s].cfgmu != 0) {
        g->pg_qcollect = 0;
        if (int rc = pairop_sendmarked(g, PS_L, lcmd_createpair); rc != 0) return rc;
        return pairop_sendmarked(g, PS_R, rcmd_createpair);
    }
    if (g->pg_qrecorded == 0) return 0;
    g->pg_qcollect = 0;
    const int i = g->pg_qfirst;
    if (i < 0 || i >= g->pg_devcnt) return 0;
    const int32_t lvt = g->pg_devs[i].pd_side[PS_L].voltype;
    const bool swap = type == RQT_SWAP_P || type == RQT_SWAP_S;
    const bool local = (lvt == VOLTYPE_PVOL && !swap) || (lvt == VOLTYPE_SVOL && swap);
    return local ? lcmd_createpair(g, i) : rcmd_createpair(g, i);
}

}  // namespace

int pairop_create(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = open_scanned(&g, cmd, req);
    if (rc == 0) {
        for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = device(g, i);
        if (rc == 0 && g->pg_qcollect != 0) rc = send_batch(g);
    }
    pairgrp_free(g);
    return rc;
}
