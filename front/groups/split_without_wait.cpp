// The group split without wait.
#include "front/groups/split_without_wait.h"

#include "front/groups/admissibility.h"
#include "front/groups/device_preparation.h"
#include "front/groups/operation_rules.h"
#include "pairops/state_change_requests.h"

namespace {

// The sides are prepared before the rule table is consulted, the local one first. With
// RQF_LOCALONLY the remote side is not prepared, so the table and the facts must both be the
// local-only ones.
int lsplit_device(pairgrp* g, int i) {
    int rc = pairprep_local(g, i, PREP_LSPLIT);
    if (rc != 0) return rc;
    const bool localonly = (g->pg_req->rq_flags & RQF_LOCALONLY) != 0;
    if (!localonly) {
        rc = pairprep_remote(g, i, PREP_LSPLIT);
        if (rc != 0) return rc;
    }
    const adm_row* row =
        adm_match(localonly ? lsplit_localonly : lsplit_twosided, adm_facts_of(g, i, !localonly));
    // A device that matches no rule gets no split and counts as success.
    if (row == nullptr) return 0;
    rc = adm_report(row, g, i);
    if (rc != 0) return rc;
    if (row->act == ADA_LOCAL) return lcmd_susppair(g, i);
    if (row->act == ADA_REMOTE) return rcmd_susppair(g, i);
    return 0;
}

}  // namespace

// The context is freed on every path, also after a failed open.
int pairop_lsplit(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    for (int i = 0; rc == 0 && i < g->pg_devcnt; ++i) rc = lsplit_device(g, i);
    pairgrp_free(g);
    return rc;
}
