// The group split.
#include "front/groups/group_split.h"

#include "front/groups/admissibility.h"
#include "front/groups/collected_changes.h"
#include "front/groups/device_preparation.h"
#include "front/groups/operation_rules.h"
#include "front/groups/pair_status_wait.h"
#include "front/groups/syncpoint_commit.h"
#include "pairops/consistency_checks.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// RQT_SPLIT_RB is not a swap form here. split_device adds it by hand when it picks the collect
// bit, while the currency handling leaves it out.
bool swapsplit(uint32_t t) {
    return t == RQT_SPLIT_SSWS || t == RQT_SWAP_SUSPEND;
}

// The "-mscas" split of an admissible device: its P-VOL must be an ASYNC
// volume in PAIR.
int mscas_check(pairgrp* g, int i) {
    // When the local volume is not the P-VOL, the remote side is read. That holds because only
    // split_twosided yields ADA_PROCEED, and it is used only after pairprep_remote.
    const int ps = pairgrp_lvoltype(g, i) == VOLTYPE_PVOL ? PS_L : PS_R;
    // Stricter than the table: split_twosided lets a P-VOL in COPY (1) proceed for some types, and
    // this test then refuses it.
    if (pairgrp_stat(g, i, ps) != 2) {
        dg_logf(
            "[%s] Primary volume status of %s is not PAIR though twinsever -mscas is selected.\n",
            g->pg_cmd, g->pg_devs[i].pd_name);
        return EX_INVSTP;
    }
    if (pairgrp_fence(g, i, ps) != FENCE_ASYNC) {
        dg_logf("[%s] Primary volume of %s is not ASYNC though twinsever -mscas is selected.\n",
                g->pg_cmd, g->pg_devs[i].pd_name);
        return EX_INVSTP;
    }
    return 0;
}

int split_device(pairgrp* g, int i) {
    pairop_req* rq = g->pg_req;
    const uint32_t t = rq->rq_type;
    int rc = pairprep_local(g, i, PREP_SPLIT);
    if (rc != 0) return rc;
    // Must be set before the table is chosen, so that this type takes split_localonly and never
    // reaches pairprep_remote.
    if (t == RQT_PVOL_PSUE) rq->rq_flags |= RQF_LOCALONLY;
    const int32_t lvol = pairgrp_lvoltype(g, i);
    const adm_table* tbl;
    bool remote = false;
    // The order of these branches decides who talks to the remote side. RQT_SPLIT_RB stays local
    // only with a local S-VOL; otherwise it reads the remote side even when RQF_LOCALONLY is set.
    // RQT_SWAP_SUSPEND is always judged locally.
    if (t == RQT_SPLIT_RB && lvol == VOLTYPE_SVOL) {
        tbl = &split_rb_local;
    } else if (t == RQT_SWAP_SUSPEND) {
        tbl = &split_swapsuspend;
    } else if (t != RQT_SPLIT_RB && (rq->rq_flags & RQF_LOCALONLY)) {
        tbl = &split_localonly;
    } else {
        rc = pairprep_remote(g, i, PREP_SPLIT);
        if (rc != 0) return rc;
        remote = true;
        tbl = t == RQT_SPLIT_RB ? &split_rb_remote : &split_twosided;
    }
    // The flag tells whether the remote side was read, so facts are not drawn from remote data
    // that was never fetched.
    const adm_facts f = adm_facts_of(g, i, remote);
    const adm_row* row = adm_match(*tbl, f);
    if (row == nullptr) return 0;
    rc = adm_report(row, g, i);
    if (rc != 0) return rc;
    adm_act act = row->act;
    // The table found the pair fit to split but left the side open. With a local S-VOL,
    // RQT_SPLIT_P resolves to the remote side and RQT_SPLIT_SSWS to the local one.
    if (act == ADA_PROCEED) {
        if ((f.cond & ADC_MSCAS) && t != RQT_SPLIT_SSWS) {
            rc = mscas_check(g, i);
            if (rc != 0) return rc;
        }
        act = split_side(t, lvol) == PS_L ? ADA_LOCAL : ADA_REMOTE;
    }
    // The condition of the choice is the whole "or" expression, since ?: binds more loosely than
    // ||.
    const uint8_t bit = swapsplit(t) || t == RQT_SPLIT_RB ? COLLECT_SWAPSPLIT : COLLECT_SPLIT;
    if (act == ADA_LOCAL) {
        pairop_collect(g, i, PS_L, bit);
        // split_recorded reads this mark to pick the side for RQT_SPLIT_RB.
        g->pg_qside = 1;
        return lcmd_susppair(g, i);
    }
    if (act == ADA_REMOTE) {
        pairop_collect(g, i, PS_R, bit);
        return rcmd_susppair(g, i);
    }
    return 0;
}

// The one split of a collected group that is not in Q-Marker mode: from the
// side of the first device recorded.
int split_recorded(pairgrp* g) {
    const uint32_t t = g->pg_req->rq_type;
    g->pg_qcollect = 0;
    const int i = g->pg_qfirst;
    // No usable first device means no request and no failure.
    if (i < 0 || i >= g->pg_devcnt) return 0;
    const int32_t lvol = pairgrp_lvoltype(g, i);
    // The volume type settles the side for most types: a local P-VOL splits locally, and
    // RQT_SWAP_SUSPEND needs a local S-VOL. For RQT_SPLIT_RB the type is ignored and the side used
    // in the device loop counts. Everything else goes to the remote side.
    const bool local = (lvol == VOLTYPE_PVOL && t != RQT_SPLIT_SSWS && t != RQT_SPLIT_RB) ||
                       (lvol == VOLTYPE_SVOL && t == RQT_SWAP_SUSPEND) ||
                       (t == RQT_SPLIT_RB && g->pg_qside == 1);
    return local ? lcmd_susppair(g, i) : rcmd_susppair(g, i);
}

// No commission happened: say why, by the state the commit found.
int currency_failure(pairgrp* g) {
    const uint32_t t = g->pg_req->rq_type;
    // For the swap forms the result of ctqm_chkcur is the answer, not a fixed EX_VOLCUR.
    if (swapsplit(t)) return ctqm_chkcur(g);
    switch (g->pg_opstate) {
        case 1:
            dg_logf(
                t == RQT_SPLIT_P || t == RQT_SPLIT_P2
                    ? "EX_VOLCUR occurs from no commissions on twinsever -P.\n"
                    : "Stop-commission without waiting EOM happens because CTG/JNLG was already "
                      "SUSPENDING in the beginning, and EX_VOLCUR occurs from no-commission "
                      "after that.\n");
            break;
        case 2:
            dg_logf(
                "Stop-commission with finding first EOM happens because CTG/JNLG was ESUS or "
                "FSUS in the beginning, and EX_VOLCUR occurs from no-commission after that.\n");
            break;
        case 3:
            dg_logf(
                "No-commission happens because CTG/JNLG could not be committed in the "
                "beginning, and EX_VOLCUR occurs from no-commission.\n");
            break;
        case 4:
            dg_logf(
                "No-commission happens because CTG/JNLG was already PSUS in the beginning, and "
                "EX_VOLCUR occurs from no-commission.\n");
            break;
        // An unlisted state is not logged but still ends in EX_VOLCUR.
        default:
            break;
    }
    return EX_VOLCUR;
}

int split_group(pairgrp* g) {
    pairop_req* rq = g->pg_req;
    const uint32_t t = rq->rq_type;
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = split_device(g, i);
    if (rc != 0) return rc;
    // Success is assumed up front; a 0 here after the Q-Marker path is what leads to
    // currency_failure.
    g->pg_opval = 1;
    if (g->pg_qcollect && !(rq->rq_flags & RQF_BUILDONLY) && qmarker_mode(g)) {
        rc = qmarker_path(g, split_orderrule, pair_susppair);
        // Forces the currency check, so a swap form that passed the commit and the wait always
        // ends in ctqm_chkcur.
        if (swapsplit(t)) g->pg_opval = 0;
        // These two types never report a currency failure from the commit, whatever qmarker_path
        // left in pg_opval.
        if (t == RQT_PVOL_PSUE || t == RQT_SPLIT_RB) g->pg_opval = 1;
    } else if (g->pg_qcollect && g->pg_qrecorded) {
        rc = split_recorded(g);
    }
    int32_t t1 = 0, t2 = 0;
    // split_waittarget is called last, so the targets are filled only when a wait is possible; its
    // false result means the type does not wait.
    if (rc == 0 && (g->pg_qrecorded || g->pg_qflag) && split_waittarget(t, &t1, &t2))
        rc = pairop_wait(g, t1, t2);
    // Comes after the wait, so a wait that fails returns its own code and the currency is not
    // judged.
    if (rc == 0 && g->pg_opval == 0) rc = currency_failure(g);
    return rc;
}

}  // namespace

int pairop_split(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = split_group(g);
    pairgrp_free(g);
    return rc;
}
