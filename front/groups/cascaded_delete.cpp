// The cascaded split to simplex: pairop_cdelete (108 "-S" from the remote
// P-VOL, 109 "-R" from the remote S-VOL).
#include "front/groups/cascade_device_reads.h"
#include "front/groups/cascaded_operations.h"
#include "front/groups/collect_mode.h"
#include "front/groups/collected_changes.h"
#include "front/groups/operation_rules.h"
#include "front/groups/pair_status_wait.h"
#include "pairops/consistency_checks.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// By type: the remote volume type it deletes from, and the line of a device
// of the other type.
struct cdel_row {
    uint32_t type;
    int32_t from;
    const char* wrongtype;
};
constexpr cdel_row cdel_tbl[] = {
    {108, VOLTYPE_PVOL,
     "[%s] pairstatus or voltype is not for twinsever -S -FYH/-FGR %d.: voltype:%s, status:%s, "
     "devname:%s\n"},
    {109, VOLTYPE_SVOL,
     "[%s] pairstatus or voltype is not for twinsever -R -FYH/-FGR %d.: voltype:%s, status:%s, "
     "devname:%s\n"},
};

// Returns null for a type that has no row, which delete_group turns into EX_UNWCMD before it
// touches a device.
const cdel_row* rowof(uint32_t type) {
    for (const cdel_row& r : cdel_tbl)
        if (r.type == type) return &r;
    return nullptr;
}

// A remote side with status 0 is already simplex and counts as done, so a group that is partly
// deleted can be run again. A device of the wrong volume type stops the group: with type 108, a
// remote S-VOL gives EX_INVVOL and no request.
int delete_device(pairgrp* g, int i, const cdel_row& row) {
    int rc = cas_readdev(g, i, CASREAD_SPLIT);
    if (rc != 0) return rc;
    if (pairgrp_rstat(g, i) == 0) return 0;
    const int32_t v = pairgrp_rvoltype(g, i);
    if (v == row.from) {
        // Must come before the request: collect mode decides whether rcmd_erasepair sends the
        // delete or only marks the device's node.
        pairop_collect(g, i, PS_R, COLLECT_DELETE);
        return rcmd_erasepair(g, i);
    }
    const pairdev& dv = g->pg_devs[i];
    const pairside& r = dv.pd_side[PS_R];
    if (v == VOLTYPE_PVOL || v == VOLTYPE_SVOL)
        dg_logf(row.wrongtype, g->pg_cmd, r.mun, voltype_name(v), pairside_statname(r, r.stcode),
                dv.pd_name);
    else
        dg_logf("Invalid voltype: remote:%x\n", v);
    return EX_INVVOL;
}

int delete_group(pairgrp* g) {
    const cdel_row* row = rowof(g->pg_req->rq_type);
    // the dispatcher sends only 108 and 109 here
    if (row == nullptr) return EX_UNWCMD;
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = delete_device(g, i, *row);
    if (rc != 0) return rc;
    // Set before qmarker_path, which takes the lock and commits only while pg_opval is 1.
    g->pg_opval = 1;
    // The first device's cfgmu stands for the whole group. A build-only request skips this path
    // even in collect mode and falls to the recorded-device branch.
    if (g->pg_qcollect && !(g->pg_req->rq_flags & RQF_BUILDONLY) && g->pg_devcnt > 0 &&
        g->pg_devs[0].pd_side[PS_R].cfgmu != 0) {
        g->pg_qside = 0;
        // one split order, to the first node that needs it
        rc = qmarker_path(g, delete_orderrule, pair_erasepair, true);
    } else if (g->pg_qcollect && g->pg_qrecorded) {
        // Collect mode has to be off here, or the request for the recorded device would be
        // collected again instead of sent.
        g->pg_qcollect = 0;
        if (g->pg_qfirst >= 0 && g->pg_qfirst < g->pg_devcnt) rc = rcmd_erasepair(g, g->pg_qfirst);
    }
    // There is nothing to wait for when neither flag is set, for example when each device was
    // already simplex.
    if (rc == 0 && (g->pg_qrecorded || g->pg_qflag)) rc = pairop_waitsplit(g, DELETE_WAITTARGET);
    return rc;
}

}  // namespace

int pairop_cdelete(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = delete_group(g);
    pairgrp_free(g);
    return rc;
}
