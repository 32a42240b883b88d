// The collected changes of the split and delete routines.
#include "front/groups/collected_changes.h"

#include "front/groups/syncpoint_commit.h"
#include "pairops/syncpoint_requests.h"

// Only switches collect mode on and never off, so one qualifying device is enough for the group.
void collect_test_localcopy(pairgrp* g, int i, int s) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    if ((dv.pd_mode & 1) != 0 && (p.attr & 0x80) != 0 && (p.sp41 & COLLECT_SPLIT) == 0)
        g->pg_qcollect = 1;
}

bool qmarker_mode(pairgrp* g) {
    // The first device is read below, so an empty group has to be answered here.
    if (g->pg_devcnt < 1) return false;
    const int side = g->pg_qside == 1 ? PS_L : PS_R;
    return g->pg_devs[0].pd_side[side].cfgmu != 0;
}

int qmarker_path(pairgrp* g, const qm_order_rule& rule, pairchg_fn send, bool firstorder) {
    const int side = g->pg_qside == 1 ? PS_L : PS_R;
    dkcnode* head = &g->pg_side[side].nodes;
    // Used by both walks, so that orders and changes follow the same rule. It is evaluated anew in
    // the second walk, not remembered from the first.
    auto selected = [&](const dkcnode* n) {
        return n->dn_mark != 0 &&
               qm_orders(rule, n->dn_cstat[side], pairgrp_stat(g, n->dn_devix, side));
    };
    g->pg_opstate = 0;
    int rc = ctqm_chkstat(g);
    if (rc == 0 && g->pg_opval == 1) rc = ctqm_chklock(g);
    for (dkcnode* n = head->dn_prev; n != head && rc == 0; n = n->dn_prev) {
        const pairdev& dv = g->pg_devs[n->dn_devix];
        // a single volume of a CTG or journal is ordered with its group elsewhere
        if (g->pg_req->rq_kind == RQK_VOLUME && (dv.pd_mode & 1) == 0 &&
            (dv.pd_side[side].attr & 0x81) != 0)
            break;
        if (selected(n)) {
            rc = pair_setctqmorder(g, n->dn_devix, side, CTQM_ORDER_SPLIT, 0);
            if (firstorder) break;
        }
    }
    g->pg_qcollect = 0;
    for (dkcnode* n = head->dn_prev; n != head && rc == 0; n = n->dn_prev)
        if (selected(n)) rc = send(g, n->dn_devix, side);
    // pg_opval is tested again because the steps above work on the same context and may have
    // dropped the commit flag.
    if (rc == 0 && g->pg_opval == 1) rc = side == PS_L ? ctqm_lcommit(g) : ctqm_rcommit(g);
    if (rc == 0) rc = ctqm_setorder_promo(g);
    return rc;
}
