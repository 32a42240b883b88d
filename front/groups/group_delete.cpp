// The group delete.
#include "front/groups/group_delete.h"

#include "front/groups/admissibility.h"
#include "front/groups/collected_changes.h"
#include "front/groups/device_preparation.h"
#include "front/groups/operation_rules.h"
#include "front/groups/pair_status_wait.h"
#include "pairops/consistency_checks.h"
#include "pairops/state_change_requests.h"

namespace {

// Returns 0 both when a request went out and when the device needs none, so the caller's loop
// stops only on failures.
int delete_device(pairgrp* g, int i) {
    pairop_req* rq = g->pg_req;
    int rc = pairprep_local(g, i, PREP_DELETE);
    if (rc != 0) return rc;
    // The volume type is known only after pairprep_local. For RQT_DELETE_R with a local S-VOL the
    // remote side is not read at all, and adm_facts_of is told so below.
    const bool localside = (rq->rq_flags & RQF_LOCALONLY) ||
                           (rq->rq_type == RQT_DELETE_R && pairgrp_lvoltype(g, i) == VOLTYPE_SVOL);
    if (!localside) {
        rc = pairprep_remote(g, i, PREP_DELETE);
        if (rc != 0) return rc;
    }
    const adm_row* row =
        adm_match(localside ? delete_localside : delete_twosided, adm_facts_of(g, i, !localside));
    if (row == nullptr) return 0;
    // Comes before the action tests because a refusing row must end the device here with its code.
    rc = adm_report(row, g, i);
    if (rc != 0) return rc;
    if (row->act == ADA_LOCAL) {
        pairop_collect(g, i, PS_L, COLLECT_DELETE);
        g->pg_qside = 1;
        // the caller's next request stays on the local side
        if (localside) rq->rq_flags |= RQF_LOCALONLY;
        return lcmd_erasepair(g, i);
    }
    // Only delete_twosided has rows with this action, so the remote side has been read by now.
    if (row->act == ADA_REMOTE) {
        pairop_collect(g, i, PS_R, COLLECT_DELETE);
        g->pg_qside = 0;
        return rcmd_erasepair(g, i);
    }
    return 0;
}

// The one delete of a collected group that is not in Q-Marker mode.
int delete_recorded(pairgrp* g) {
    const uint32_t t = g->pg_req->rq_type;
    // Collection ends before the single request goes out, as in split_recorded.
    g->pg_qcollect = 0;
    const int i = g->pg_qfirst;
    // A first-device index outside the group means there is nothing to send and counts as success.
    if (i < 0 || i >= g->pg_devcnt) return 0;
    const int32_t lvol = pairgrp_lvoltype(g, i);
    // The status test matters because a simplex volume decodes as a P-VOL: with RQT_DELETE_S, a
    // local status of 0 sends the delete to the remote side.
    if (pairgrp_lstat(g, i) != 0 && ((lvol == VOLTYPE_PVOL && t == RQT_DELETE_S) ||
                                     (lvol == VOLTYPE_SVOL && t == RQT_DELETE_R))) {
        const int rc = lcmd_erasepair(g, i);
        g->pg_qside = 1;
        return rc;
    }
    const int rc = rcmd_erasepair(g, i);
    g->pg_qside = 0;
    return rc;
}

int delete_group(pairgrp* g) {
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = delete_device(g, i);
    // Leaves before the collected delete, so a failed device keeps the whole batch from being
    // sent.
    if (rc != 0) return rc;
    g->pg_opval = 1;
    // A RQF_BUILDONLY request skips the Q-Marker path and, if devices were recorded, takes the
    // single delete instead.
    if (g->pg_qcollect && !(g->pg_req->rq_flags & RQF_BUILDONLY) && qmarker_mode(g))
        rc = qmarker_path(g, delete_orderrule, pair_erasepair);
    else if (g->pg_qcollect && g->pg_qrecorded)
        rc = delete_recorded(g);
    // Nothing is waited for after a failure, or when no device was recorded and pg_qflag is clear.
    if (rc == 0 && (g->pg_qrecorded || g->pg_qflag)) rc = pairop_waitsplit(g, DELETE_WAITTARGET);
    return rc;
}

}  // namespace

int pairop_delete(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = delete_group(g);
    // Runs whether or not the open succeeded; g starts as null so that it has a defined value
    // here.
    pairgrp_free(g);
    return rc;
}
