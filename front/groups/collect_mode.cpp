// Collect test and the batch of marked nodes.
#include "front/groups/collect_mode.h"

#include "pairops/group_context.h"

void pairop_collect(pairgrp* g, int i, int s, uint8_t op) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    if ((dv.pd_mode & 1) != 0) return;
    if ((p.attr & 0x81) == 0 || (p.sp41 & op) != 0) return;
    if (g->pg_qcollect == 0) g->pg_qcollect = 1;
}

int pairop_sendmarked(pairgrp* g, int s, int (*send)(pairgrp* g, int i)) {
    dkcnode* head = &g->pg_side[s].nodes;
    // nodes go in right behind the head: the oldest is the head's previous
    for (dkcnode* n = head->dn_prev; n != head; n = n->dn_prev) {
        if (n->dn_mark == 0) continue;
        if (n->dn_devix < 0 || n->dn_devix >= g->pg_devcnt) continue;
        if (int rc = send(g, n->dn_devix); rc != 0) return rc;
    }
    return 0;
}
