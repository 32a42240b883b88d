// The split of a local-copy group and the create with split.
#include "front/groups/local_copy_split.h"

#include "front/devices/inquiry_identity.h"
#include "front/groups/admissibility.h"
#include "front/groups/collected_changes.h"
#include "front/groups/device_preparation.h"
#include "front/groups/operation_rules.h"
#include "front/groups/pair_status_wait.h"
#include "pairops/consistency_checks.h"
#include "pairops/journal_queries.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Byte offsets into two different buffers: the first two index the ldev bytes of a side, the last
// two the poolinfo bytes that pool_check reads.
enum : int {
    LDEV_POOLVOL = 315,  // 1: a volume of a pool
    LDEV_INQUIRY = 316,  // 36 inquiry bytes: none for a virtual volume
    POOL_HWM = 6,        // high-water mark, percent (0: none)
    POOL_USED = 7,       // used, percent
};

// A pool volume without an inquiry identity of its own takes its space
// from the pool.
bool poolbacked(const pairside& p) {
    // Both conditions are needed: a volume that has the pool mark but yields an inquiry identity
    // does not trigger the pool check.
    return p.ldev[LDEV_POOLVOL] == 1 &&
           inqtoserldev(p.ldev + LDEV_INQUIRY, nullptr, nullptr, nullptr, nullptr) == -1;
}

// The pool of a create "-split" must have room under its high-water mark.
int pool_check(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    pairdev buf{};
    buf.pd_map.ext = 0;
    int rc = lcmd_getpoolinfo(&buf, rq->rq_pid, g->pg_devs[i].pd_side[PS_L].unit, g->pg_cmd);
    if (rc != 0) return rc;
    const uint8_t* pool = buf.pd_side[PS_L].poolinfo;
    // A mark of 0 switches the check off, and reaching the mark is still allowed: with a mark of
    // 80, 80 percent used passes and 81 is refused.
    if (pool[POOL_HWM] != 0 && pool[POOL_HWM] < pool[POOL_USED]) {
        dg_logf("[%s] WZ POOL is not enough to execute twinform -pid.: Used:%d%% > HWM:%d%%\n",
                g->pg_cmd, pool[POOL_USED], pool[POOL_HWM]);
        return EX_ENOPOL;
    }
    return 0;
}

// A create "-split" of the simplex volume named as P-VOL by rq_side.
int create_split(pairgrp* g, int i) {
    pairop_req* rq = g->pg_req;
    const pairdev& dv = g->pg_devs[i];
    int rc = 0;
    // One pool-backed side is enough to need the check; with none, the pool is not queried.
    if (poolbacked(dv.pd_side[PS_L]) || poolbacked(dv.pd_side[PS_R])) {
        rc = pool_check(g, i);
        if (rc != 0) return rc;
    }
    rc = chk_volsize(g, i);
    if (rc != 0) return rc;
    // Set only after the pool and size checks passed and before the split is sent, since the
    // request itself carries the flag.
    rq->rq_flags |= RQF_PACE;
    const bool localcopy = (dv.pd_mode & 1) != 0;
    const int32_t lmun = dv.pd_side[PS_L].mun, rmun = dv.pd_side[PS_R].mun;
    // The side named here becomes the P-VOL, so the other side's MU number is the S-VOL's. A local
    // copy needs 0 there: local 2 with remote 0 passes. Otherwise both numbers must be equal, so
    // local 1 with remote 0 is refused.
    if (rq->rq_side == RQS_LOCAL) {
        if (localcopy ? rmun != 0 : rmun != lmun) {
            dg_logf(
                "[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,"
                "S-MU#:%d)\n",
                g->pg_cmd, dv.pd_name, lmun, rmun);
            return EX_INVMUN;
        }
        return lcmd_susppair(g, i);
    }
    // The mirror case: the remote volume is the P-VOL, so a local copy needs local MU 0, and the
    // log prints the remote number first.
    if (localcopy ? lmun != 0 : rmun != lmun) {
        dg_logf(
            "[%s] : MU#s must be a pair of vaild values in the mode.(devname:%s,P-MU#:%d,"
            "S-MU#:%d)\n",
            g->pg_cmd, dv.pd_name, rmun, lmun);
        return EX_INVMUN;
    }
    return rcmd_susppair(g, i);
}

int createsplit_device(pairgrp* g, int i) {
    int rc = pairprep_local(g, i, PREP_CREATESPLIT);
    if (rc != 0) return rc;
    // Read after the local checks, it selects both the table and the facts. createsplit_localonly
    // has no ADA_PROCEED row, so create_split always runs with both sides read.
    const bool localonly = (g->pg_req->rq_flags & RQF_LOCALONLY) != 0;
    if (!localonly) {
        rc = pairprep_remote(g, i, PREP_CREATESPLIT);
        if (rc != 0) return rc;
    }
    const adm_row* row = adm_match(localonly ? createsplit_localonly : createsplit_twosided,
                                   adm_facts_of(g, i, !localonly));
    if (row == nullptr) return 0;
    rc = adm_report(row, g, i);
    if (rc != 0) return rc;
    switch (row->act) {
        case ADA_LOCAL:
            collect_test_localcopy(g, i, PS_L);
            g->pg_qside = 1;
            return lcmd_susppair(g, i);
        case ADA_REMOTE:
            collect_test_localcopy(g, i, PS_R);
            return rcmd_susppair(g, i);
        case ADA_PROCEED:
            // New pairs are not put on the collect lists by this path; create_split issues their
            // request directly.
            return create_split(g, i);
        // Covers the rows that find the device already split.
        default:
            return 0;
    }
}

// The collected splits: one per marked node of both lists, local first.
int send_nodes(pairgrp* g) {
    // Collection is switched off before the marked nodes are sent.
    g->pg_qcollect = 0;
    const int rc = pairop_sendmarked(g, PS_L, lcmd_susppair);
    // The remote list is sent only if the local one went through, and the first error is the one
    // returned.
    return rc != 0 ? rc : pairop_sendmarked(g, PS_R, rcmd_susppair);
}

int createsplit_group(pairgrp* g) {
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = createsplit_device(g, i);
    // Returning here keeps collected splits unsent when a device failed.
    if (rc != 0) return rc;
    if (g->pg_qcollect && qmarker_mode(g)) {
        rc = send_nodes(g);
    } else if (g->pg_qcollect && g->pg_qrecorded) {
        g->pg_qcollect = 0;
        const int i = g->pg_qfirst;
        // An index outside the group sends nothing and leaves rc at 0, so the wait below can still
        // run.
        if (i >= 0 && i < g->pg_devcnt)
            rc = pairgrp_lvoltype(g, i) != VOLTYPE_PVOL ? rcmd_susppair(g, i) : lcmd_susppair(g, i);
    }
    // Devices that were neither recorded nor flagged do not cause a wait.
    if (rc == 0 && (g->pg_qrecorded || g->pg_qflag))
        rc = pairop_wait(g, CREATESPLIT_WAIT1, CREATESPLIT_WAIT2);
    return rc;
}

}  // namespace

int pairop_createsplit(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = createsplit_group(g);
    // Also reached when the open failed, hence the null start value of g.
    pairgrp_free(g);
    return rc;
}
