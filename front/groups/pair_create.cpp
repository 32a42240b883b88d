// The group create and resync: consistency-group scan, device loop over the
// admissibility tables, collected batch.
#include "front/groups/pair_create.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "front/devices/inquiry_identity.h"
#include "front/groups/admissibility.h"
#include "front/groups/collect_mode.h"
#include "front/groups/device_preparation.h"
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

constexpr uint32_t CREATE = adm_bits({RQT_CREATE, RQT_CREATE_NOCOPY, RQT_CREATE3});
// One mask bit per value, so a table row can cover several request types by OR-ing masks, as
// RESYNC | SWAPP does.
constexpr uint32_t RESYNC = adm_bits({RQT_RESYNC});
constexpr uint32_t SWAPP = adm_bits({RQT_SWAP_P});  // swap resync from the P-VOL side
constexpr uint32_t SWAPS = adm_bits({RQT_SWAP_S});  // swap resync from the S-VOL side

constexpr uint32_t P = adm_bits({VOLTYPE_PVOL});
constexpr uint32_t S = adm_bits({VOLTYPE_SVOL});
constexpr uint32_t NOTP = adm_bits({VOLTYPE_SVOL, VOLTYPE_SMPL}) | ADM_VTOTHER;

enum : int32_t { ST_COPY = 1, ST_PAIR = 2 };
constexpr uint32_t SMPL = adm_bits({0});
constexpr uint32_t PAIRED = adm_except({0});
constexpr uint32_t ACTIVE = adm_bits({ST_COPY, ST_PAIR});
// Group 15 is left out and has its own mask, because only the swap resyncs accept it. A plain
// resync whose P-VOL is in 15 therefore falls through to the INVSTP rows.
constexpr uint32_t SUSPENDED = adm_bits({3, 4, 6});  // PSUS, PSUE, PDUB
constexpr uint32_t SSWS = adm_bits({15});

constexpr int8_t UNWOPT = EX_UNWOPT, UNWCMD = EX_UNWCMD, INVVOL = EX_INVVOL, INVSTP = EX_INVSTP;

constexpr const char* MIGRATION = "[%s] twinrejoin is not allowed in VolumeMigration(Orvaning).\n";
constexpr const char* SIMPLEX = "[%s] %s has a SIMPLEX volume, not for resync.\n";
constexpr const char* NOTSIMPLEX =
    "[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n";

// Type 15, judged on the local volume alone.
constexpr adm_row swaps_rows[] = {
    {.types = SWAPS, .lvol = P, .lstat = PAIRED, .act = ADA_NONE},
    {.types = SWAPS,
     .lstat = SMPL,
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXT,
     .text = "[%s] local volume of %s is SIMPLEX though -swaps is selected.\n"},
    {.types = SWAPS, .lstat = ACTIVE, .act = ADA_NONE},
    {.types = SWAPS, .lstat = SSWS, .act = ADA_LOCAL},
    {.types = SWAPS,
     .lvol = S,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTLST,
     .text = "[%s] local status of %s is not for 'resync -swaps'(%d:%d).\n"},
    {.types = SWAPS, .act = ADA_NONE},
};

// Local side only (RQF_LOCALONLY), types other than 14 and 15.
constexpr adm_row localonly_rows[] = {
    {.types = CREATE,
     .act = ADA_REFUSE,
     .code = UNWOPT,
     .msg = ADM_TEXT,
     .text = "[%s] twinform -l is not allowed.\n"},
    {.types = RESYNC,
     .need = ADC_MIGRATION,
     .act = ADA_REFUSE,
     .code = UNWCMD,
     .msg = ADM_TEXT,
     .text = MIGRATION},
    {.types = RESYNC,
     .lstat = SMPL,
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXT,
     .text = "[%s] local volume of %s is SIMPLEX though local resync is selected.\n"},
    {.types = RESYNC,
     .lvol = NOTP,
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXT,
     .text = "[%s] local volume of %s is SVOL though local resync is selected.\n"},
    {.types = RESYNC, .lvol = P, .lstat = ACTIVE, .act = ADA_NONE},
    {.types = RESYNC, .lvol = P, .lstat = SUSPENDED, .act = ADA_LOCAL},
    {.types = RESYNC,
     .lvol = P,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] local status of %s is not for resync.\n"},
};

// Both sides read, in order of precedence. ADA_PROCEED: a resync that may go
// (the volume types decide its side) or a new pair (pool, MU and S-VOL
// checks, then the side).
constexpr adm_row twoside_rows[] = {
    // volume migration
    {.types = RESYNC | SWAPP,
     .need = ADC_MIGRATION,
     .act = ADA_REFUSE,
     .code = UNWCMD,
     .msg = ADM_TEXT,
     .text = MIGRATION},
    {.types = CREATE,
     .need = ADC_MOV | ADC_PAIREDPLAIN,
     .act = ADA_REFUSE,
     .code = UNWOPT,
     .msg = ADM_TEXT,
     .text = "[%s] twinform -m ov is not allowed because KESP/WZ volume(%s) exists.\n"},
    {.types = CREATE,
     .need = ADC_MIGRATION,
     .refuse = ADC_MOV,
     .act = ADA_REFUSE,
     .code = UNWOPT,
     .msg = ADM_TEXT,
     .text = "[%s] twinform without -m ov is not allowed because VolumeMigration(Orvane) "
             "volume(%s) exists.\n"},
    // an existing pair with an active P-VOL (for type 14: the remote one)
    {.types = CREATE | RESYNC, .lvol = P, .lstat = ACTIVE, .act = ADA_ACTIVE},
    {.types = CREATE | RESYNC | SWAPP, .rvol = P, .rstat = ACTIVE, .act = ADA_ACTIVE},
    // resyncs that may go
    {.types = RESYNC, .lvol = P, .lstat = SUSPENDED, .act = ADA_PROCEED},
    {.types = RESYNC, .rvol = P, .rstat = SUSPENDED, .act = ADA_PROCEED},
    {.types = SWAPP, .rvol = P, .rstat = SUSPENDED, .act = ADA_PROCEED},
    {.types = SWAPP, .rvol = S, .rstat = SSWS, .act = ADA_PROCEED},
    // resyncs that may not
    {.types = RESYNC | SWAPP,
     .lstat = SMPL,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = SIMPLEX},
    {.types = RESYNC | SWAPP,
     .rstat = SMPL,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = SIMPLEX},
    {.types = SWAPP,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTSTATS,
     .text = "[%s] S-VOL status is not for swapresync: local %s, remote %s, devname %s\n"},
    {.types = RESYNC,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTSTATS,
     .text = "[%s] P-VOL status is not for resync: local %s, remote %s, devname %s\n"},
    // creates
    {.types = CREATE,
     .lstat = PAIRED,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTSTATS,
     .text = NOTSIMPLEX},
    {.types = CREATE,
     .rstat = PAIRED,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTSTATS,
     .text = NOTSIMPLEX},
    {.types = CREATE, .act = ADA_PROCEED},
};

constexpr adm_table swaps_tbl{swaps_rows, std::size(swaps_rows)};
// The row order carries meaning. A local-only resync of a P-VOL in status 3 passes the SMPL, NOTP
// and ACTIVE rows and stops at SUSPENDED with ADA_LOCAL; the unconditional P-VOL refusal after it
// catches just what the earlier rows left over.
constexpr adm_table localonly_tbl{localonly_rows, std::size(localonly_rows)};
// The active-pair rows must stay ahead of the create refusals. A create on a local P-VOL in status
// 2 is answered by ADA_ACTIVE, while one in status 3 misses that row and is refused as not
// SIMPLEX.
constexpr adm_table twoside_tbl{twoside_rows, std::size(twoside_rows)};

enum : uint8_t { SP105_JNLASYNC = 0x10, SP123_SVOLDISABLE = 0x08 };

// The first row of t that fits device i; a cascaded create is judged as a
// plain one.
const adm_row* judge(const adm_table& t, pairgrp* g, int i, bool remote) {
    adm_facts f = adm_sidefacts(g, i, remote);
    // Only the local copy of the facts is changed; rq_type keeps the requested type for the later
    // steps. Without this a create type outside the CREATE mask would fit no row, and the callers
    // take a null row as nothing to do.
    if (pairprep_createtype(f.type)) f.type = RQT_CREATE;
    return adm_match(t, f);
}

// The same two groups as the ACTIVE mask, for a plain status value instead of a mask bit.
bool active_stat(int32_t stat) {
    return stat == ST_COPY || stat == ST_PAIR;
}

// ---- per-device steps -----------------------------------------------------------

bool remote_copy_ctg(const pairop_req* rq) {
    return (rq->rq_mode & 1) == 0 &&
           ((rq->rq_flags & RQF_CTGOP) != 0 || rq->rq_fence == FENCE_ASYNC);
}

// A resync from side s.
int resync(pairgrp* g, int i, int s, uint8_t op) {
    // A failed check returns before the device is collected and before pg_qside changes.
    if (int rc = checkctgidfg(g, i); rc != 0) return rc;
    pairop_collect(g, i, s, op);
    // 1 stands for the local side and 0 for the remote one. send_batch reads this after the loop,
    // so the side of the last resynced device is the one that counts there.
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
        // With a journal on both sides the active P-VOL must carry SP105_JNLASYNC; with a journal
        // missing on either side it must not. For example, journals 1 and 2 with a local P-VOL in
        // status 2 and sp105 0x00 give EX_ENQVOL, while sp105 0x10 passes. With r.jnl 0 the
        // outcome is reversed.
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
    // twoside_tbl gives ADA_ACTIVE to creates, type 3 and type 14 only, so this leaves the
    // creates.
    if (rq->rq_type != RQT_RESYNC && rq->rq_type != RQT_SWAP_P) {
        // The id is kept per side: on the S-VOL host only the remote one is
        // ever recorded, and judging by the local one would let every CTG pass.
        int32_t& kept = lp ? g->pg_side[PS_L].ctgid : g->pg_side[PS_R].ctgid;
        const int32_t ctg = lp ? l.ctg : r.ctg;
        // -1 means no CTG is recorded yet, and the first active pair sets it. Pairs with CTGs 4, 4
        // and 7 pass twice and then fail with EX_EXTCTG. After a strict scan in open_scanned the
        // value may already be set, and then even the first pair has to match it.
        if (kept == -1) {
            kept = ctg;
        } else if (ctg != kept) {
            dg_logf("[%s] : CTGID of devname(%s) is different from other volume(s).\n", g->pg_cmd,
                    dv.pd_name);
            return EX_EXTCTG;
        }
    }
    // Under RQF_PRIMARY a half pair is refused: an active P-VOL in status 1 or 2 facing a volume
    // in status 0. Without the flag such a device counts as already paired and is passed over.
    if ((rq->rq_flags & RQF_PRIMARY) != 0) {
        if (lp && active_stat(l.stat) && r.stat == 0) {
            dg_logf("[%s] : devname(%s) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n",
                    g->pg_cmd, dv.pd_name);
            return EX_INVSTP;
        }
        if (rp && active_stat(r.stat) && l.stat == 0) {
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
    // The three cases differ in their log line only; each of them ends in EX_INVSTP. The SIMPLEX
    // case is tested first because it names the cause most directly.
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
    // Only the return code of the identity parse matters here, hence the four null outputs. Both
    // conditions are needed: byte 315 equal to 1 and no identity found from byte 316 on.
    return p.ldev[315] == 1 && inqtoserldev(p.ldev + 316, nullptr, nullptr, nullptr, nullptr) == -1;
}

// The pool checks of a local-copy create.
int pool_checks(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    const pairside& l = g->pg_devs[i].pd_side[PS_L];
    const pairside& r = g->pg_devs[i].pd_side[PS_R];
    const bool lpool = pool_volume(l), rpool = pool_volume(r);
    if (!lpool && !rpool) return 0;
    // rq_side names the P-VOL side, and a pool volume may only become the S-VOL. With a pool
    // volume on both sides, either choice of side is refused.
    if ((lpool && rq->rq_side == RQS_LOCAL) || (rpool && rq->rq_side == RQS_REMOTE)) {
        dg_logf("[%s] the SMPL volume designated for primary should be used for S-VOL for WZ.\n",
                g->pg_cmd);
        return EX_INVARG;
    }
    // The pool query works on a zeroed device of its own, so the mapping and pool data of the
    // group's device are not overwritten. The pool pointer below points into this object and is
    // valid only as long as it lives.
    pairdev scratch{};
    scratch.pd_map.ext = 0;
    if (int rc = lcmd_getpoolinfo(&scratch, rq->rq_pid, l.unit, g->pg_cmd); rc != 0) return rc;
    const uint8_t* pool = scratch.pd_side[PS_L].poolinfo;
    const usrauth_rec* row = pairprep_unitrow(g, i);
    // The permission check needs a row for the unit, a nonzero field at byte 50 and unitkind 0. If
    // one of these is missing, the mapping is skipped and the pool checks below still run.
    if (row != nullptr && lb_getbe(pool + 50, 2) != 0 && row->unitkind == 0) {
        // continue the pool query's exchange so that the mapping reaches the
        // array that answered it
        scratch.pd_map.ext = -2;
        const int ldev = static_cast<int>(lb_getbe(pool + 52, 2));
        if (int rc = lcmd_ldev_map_pair(&scratch.pd_map, ldev, l.unit, g->pg_cmd); rc != 0)
            return rc;
        // rsgid has to be read after the mapping call above, as the scratch device started out
        // zeroed.
        if (!pairprep_rsgpermit(row, scratch.pd_map.rsgid)) return EX_EGPERM;
    }
    if (pool[1] == 1 && (pool[36] == 0 || pool[198] == 0)) {
        dg_logf(
            "[%s] Cannot execute twinform command for KVB because a desinated DPPOOL(PID=%d) "
            "doesn't support it.\n",
            g->pg_cmd, rq->rq_pid);
        return EX_INVARG;
    }
    // Byte 6 is the high water mark and byte 7 the used share, both in percent as the log line
    // prints them. A mark of 0 turns the check off. With a mark of 80, a use of 80 still passes
    // and 81 gives EX_ENOPOL.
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
    // The subtraction picks the opposite side, which relies on PS_L and PS_R being 0 and 1.
    const pairside& o = dv.pd_side[1 - s];
    // With bit 0 of pd_mode set, the S-VOL must have MU 0 and the P-VOL may have another one;
    // otherwise both numbers must be equal. P-MU 2 with S-MU 0 passes in the first case and gives
    // EX_INVMUN in the second.
    const bool fits = (dv.pd_mode & 1) != 0 ? o.mun == 0 : o.mun == p.mun;
    if (!fits) {
        dg_logf(
            "[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,"
            "S-MU#:%d)\n",
            g->pg_cmd, dv.pd_name, p.mun, o.mun);
        return EX_INVMUN;
    }
    // Only the future S-VOL is tested; the flag on the P-VOL side does not stop the create.
    if ((o.sp123 & SP123_SVOLDISABLE) != 0) {
        dg_logf(s == PS_L ? "[%s] remote volume of devname(%s) has a S-VOL disable flag.\n"
                          : "[%s] local volume of devname(%s) has a S-VOL disable flag.\n",
                g->pg_cmd, dv.pd_name);
        return EX_ESVOLD;
    }
    // Must be set by the time the loop ends, because pairop_create calls send_batch only when
    // pg_qcollect is nonzero. One device with a nonzero cfgmu is enough to turn it on.
    if (p.cfgmu != 0) g->pg_qcollect = 1;
    int rc =
        remote_copy_ctg(rq) ? getctgidfrombitmap(g, i, s == PS_L ? 0 : 1) : pair_getctgid(g, i, s);
    // Only a negative value is an error. Zero and positive results are accepted and not passed on,
    // since a nonzero return from here would stop the device loop.
    if (rc < 0) return rc;
    return pair_createpair(g, i, s);
}

// A create that may go.
int new_pair(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    // The pool checks apply to local copies only, and they come before the device counts, so a
    // pool refusal is the one reported when both would fail.
    if ((dv.pd_mode & 1) != 0)
        if (int rc = pool_checks(g, i); rc != 0) return rc;
    if (pairgrp_lldevcnt(g, i) == 0 || pairgrp_rldevcnt(g, i) == 0) {
        dg_logf("[%s] This pair does not exist.: devname %s\n", g->pg_cmd, dv.pd_name);
        return EX_INVSTP;
    }
    // The new P-VOL side comes from the request, as two unpaired volumes have no types that could
    // decide it.
    return create_from(g, i, g->pg_req->rq_side == RQS_LOCAL ? PS_L : PS_R);
}

// Handles a device that is judged on both sides: reads the remote one, finds the table row and
// then refuses, checks an existing pair, or sends the create or resync. 0 also covers the case
// where nothing had to be done.
int twoside(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    if (int rc = pairprep_remote(g, i, PREP_CREATE); rc != 0) return rc;
    if (pairprep_createtype(rq->rq_type)) {
        // Type and size are compared before the table is asked, so a mismatch is reported even
        // when the pair is already active and nothing would be sent.
        if (int rc = chk_voltype(g, i); rc != 0) return rc;
        if (int rc = chk_volsize(g, i); rc != 0) return rc;
    }
    const adm_row* row = judge(twoside_tbl, g, i, true);
    if (row == nullptr) return 0;
    const pairdev& dv = g->pg_devs[i];
    switch (row->act) {
        case ADA_REFUSE:
            return adm_report(row, g, i);
        case ADA_ACTIVE:
            return active_pair(g, i);
        case ADA_PROCEED: {
            if (pairprep_createtype(rq->rq_type)) return new_pair(g, i);
            // The rows that let a resync proceed look at the volume type of one side only. Two
            // P-VOLs can therefore get this far and have to be turned away before a side is
            // chosen.
            if (int rc = same_voltypes(g, i); rc != 0) return rc;
            const bool lp = dv.pd_side[PS_L].voltype == VOLTYPE_PVOL;
            const bool rp = dv.pd_side[PS_R].voltype == VOLTYPE_PVOL;
            const bool rs = dv.pd_side[PS_R].voltype == VOLTYPE_SVOL;
            // Type 3 goes out from whichever side holds the P-VOL, the local one being tested
            // first. Type 14 goes from the remote S-VOL.
            if (rq->rq_type == RQT_RESYNC && lp) return resync(g, i, PS_L, COLLECT_RESYNC);
            if (rq->rq_type == RQT_RESYNC && rp) return resync(g, i, PS_R, COLLECT_RESYNC);
            if (rq->rq_type == RQT_SWAP_P && rs) return resync(g, i, PS_R, COLLECT_SWAPRESYNC);
            return 0;
        }
        default:
            return 0;
    }
}

// Chooses the table for one device. Type 15 is judged on the local volume even without
// RQF_LOCALONLY, whereas type 14 has both sides read even with that flag. The local side is
// prepared in each case, the remote one only inside twoside.
int device(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    if (int rc = pairprep_local(g, i, PREP_CREATE); rc != 0) return rc;
    const adm_row* row = nullptr;
    if (rq->rq_type == RQT_SWAP_S)
        row = judge(swaps_tbl, g, i, false);
    else if ((rq->rq_flags & RQF_LOCALONLY) != 0 && rq->rq_type != RQT_SWAP_P)
        row = judge(localonly_tbl, g, i, false);
    else
        return twoside(g, i);
    // Both mean that the device needs no change, so the loop continues as after a success.
    if (row == nullptr || row->act == ADA_NONE) return 0;
    if (row->act == ADA_REFUSE) return adm_report(row, g, i);
    // Type 15 skips this check; from here on both types go out from the local side.
    if (rq->rq_type == RQT_RESYNC)
        if (int rc = checkctgidfg(g, i); rc != 0) return rc;
    pairop_collect(g, i, PS_L, rq->rq_type == RQT_SWAP_S ? COLLECT_SWAPRESYNC : COLLECT_RESYNC);
    g->pg_qside = 1;
    return lcmd_createpair(g, i);
}

// ---- consistency-group scan and batch ---------------------------------------------

// The CTG of the first paired device of the group (-1 when none is paired).
// strict: a paired device outside any CTG fails the scan with -20.
int ctg_walk(pairgrp* g, bool strict, int32_t* ctg) {
    *ctg = -1;
    // Stops at the first paired device that has a CTG and does not read the rest. If device 0 is
    // in status 0 and device 1 is paired with attr 0x80 and ctg 5, the result is 5. Differing CTGs
    // further on are not noticed here.
    for (int i = 0; i < g->pg_devcnt; ++i) {
        if (int rc = pairprep_lread(g, i); rc != 0) return rc;
        const pairside& l = g->pg_devs[i].pd_side[PS_L];
        if (l.stat == 0) continue;
        // The ctg field is used only when one of these two attribute bits is set. A paired device
        // with neither is passed over in a loose scan.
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
    // A strict scan is for requests other than type 3 that use a CTG: RQF_CTGOP in either mode, or
    // the async fence with mode bit 0 clear. A loose one is for a type 3 request with RQF_CTGOP on
    // less than the whole group. All others open the context directly.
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
    // Restored before the error checks, so the caller gets its request kind back even if the open
    // or the scan failed.
    rq->rq_kind = kind;
    // The scanned context spans the whole group, and the device loop would work on all of it. It
    // is replaced by one opened with the requested kind; a whole-group request keeps the scanned
    // one.
    if (rc == 0 && kind != RQK_GROUP) {
        pairgrp_free(g);
        g = nullptr;
        rc = pairgrp_open(&g, rq, cmd);
    }
    *out = g;
    // The context is handed out before this return, so pairop_create can free it after a failure
    // as well.
    if (rc != 0) return rc;
    // Has to follow the second open, because values stored in the first context are gone with it.
    // The strict result becomes the reference that active_pair compares with; the loose one goes
    // to grpctg.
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
        // Collecting ends here, since the calls below are the same ones the loop uses and now have
        // to send.
        g->pg_qcollect = 0;
        if (int rc = getctgidfromallbitmap(g); rc < 0) return rc;
        for (int i = 0; i < g->pg_devcnt; ++i) {
            const pairdev& dv = g->pg_devs[i];
            // The two flags are tested independently, so a device marked on both sides is sent
            // from both. The first failure ends the batch, and what was sent before it stays.
            if (dv.pd_side[PS_L].crflag != 0)
                if (int rc = lcmd_createpair(g, i); rc != 0) return rc;
            if (dv.pd_side[PS_R].crflag != 0)
                if (int rc = rcmd_createpair(g, i); rc != 0) return rc;
        }
        return 0;
    }
    const int s = g->pg_qside == 1 ? PS_L : PS_R;
    // For resyncs the first device, on the side noted last in pg_qside, decides the form: with a
    // nonzero cfgmu the marked devices of both sides are sent, otherwise one order through the
    // first recorded device stands for all.
    if (g->pg_devs[0].pd_side[s].cfgmu != 0) {
        g->pg_qcollect = 0;
        if (int rc = pairop_sendmarked(g, PS_L, lcmd_createpair); rc != 0) return rc;
        return pairop_sendmarked(g, PS_R, rcmd_createpair);
    }
    if (g->pg_qrecorded == 0) return 0;
    g->pg_qcollect = 0;
    const int i = g->pg_qfirst;
    // An index outside the device list counts as nothing to send, not as an error.
    if (i < 0 || i >= g->pg_devcnt) return 0;
    const int32_t lvt = g->pg_devs[i].pd_side[PS_L].voltype;
    const bool swap = type == RQT_SWAP_P || type == RQT_SWAP_S;
    // A plain resync leaves from the P-VOL and a swap resync from the S-VOL. With a local S-VOL,
    // type 3 is sent remotely and type 15 locally.
    const bool local = (lvt == VOLTYPE_PVOL && !swap) || (lvt == VOLTYPE_SVOL && swap);
    return local ? lcmd_createpair(g, i) : rcmd_createpair(g, i);
}

}  // namespace

int pairop_create(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = open_scanned(&g, cmd, req);
    if (rc == 0) {
        // The batch runs only if each device passed. After a refusal, devices that were merely
        // collected are never sent.
        for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = device(g, i);
        if (rc == 0 && g->pg_qcollect != 0) rc = send_batch(g);
    }
    pairgrp_free(g);
    return rc;
}
