// Remote-half reads of the cascaded routines.
#include "front/groups/cascade_device_reads.h"

#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/pair_queries.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

// The two MU ranges share one number: 2 gives mode 1 and MU 2, while 65 gives mode 0 and MU 1.
void cas_applymu(pairdev* dv, int32_t mu) {
    if (mu == -1) return;
    dv->pd_mode = mu < 64 ? 1 : 0;
    dv->pd_side[PS_R].mun = mu < 64 ? mu : mu - 64;
}

namespace {

int nodisk(pairgrp* g, int i, cas_readform form) {
    dg_logf(form == CASREAD_SPLIT ? "[%s] local: devname(%s) is not defined any DISKs.\n"
                                  : "[%s] remote: %s is not defined any DISKs.\n",
            g->pg_cmd, g->pg_devs[i].pd_name);
    return EX_ENLDEV;
}

int permission(pairgrp* g, int i) {
    if (g->pg_devs[i].pd_side[PS_R].repb97 == 0) return 0;
    dg_logf("[%s] remote: no permission of devname(%s)\n", g->pg_cmd, g->pg_devs[i].pd_name);
    return EX_ENPERM;
}

}  // namespace

// The first nonzero code ends the sequence. The request's MU is applied after the configuration
// entry is read, so that it replaces the configured one, and before the queries and checks that
// follow.
int cas_readdev(pairgrp* g, int i, cas_readform form) {
    int rc = rrdcfg_getdev(g, i);
    if (rc != 0) return rc;
    cas_applymu(&g->pg_devs[i], g->pg_req->rq_mu);
    if ((rc = rcmd_getldev(g, i)) != 0) return rc;
    // The order decides which fault is reported when a device has several. Without permission and
    // with a bad CTG, the split form returns the permission code and the other form the CTG code.
    if (form == CASREAD_SPLIT) {
        if ((rc = chk_rmuno(g, i)) != 0) return rc;
        if (pairgrp_rldevcnt(g, i) == 0) return nodisk(g, i, form);
        if ((rc = rcmd_showpairp(g, i)) != 0) return rc;
        if ((rc = permission(g, i)) != 0) return rc;
        return chk_rctgid(g, i);
    }
    if (pairgrp_rldevcnt(g, i) == 0) return nodisk(g, i, form);
    if ((rc = rcmd_showpairp(g, i)) != 0) return rc;
    if ((rc = chk_rmuno(g, i)) != 0) return rc;
    if ((rc = chk_rctgid(g, i)) != 0) return rc;
    return permission(g, i);
}

adm_facts cas_facts(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    adm_facts f{};
    // Brings 124 down to 24, so that the type fits the 32-bit type mask of adm_match.
    f.type = rq->rq_type >= RQT_CASCADE ? rq->rq_type - RQT_CASCADE : rq->rq_type;
    // No local half is read, so these fixed values stand in for it; a row's local masks must be
    // zero or admit SMPL and group 0.
    f.lvol = VOLTYPE_SMPL;
    f.lstat = 0;
    f.rvol = pairgrp_rvoltype(g, i);
    f.rstat = pairgrp_rstat(g, i);
    if ((rq->rq_flags & RQF_SPLITMODE) && rq->rq_smode == 2) f.cond |= ADC_MSCAS;
    if (g->pg_devs[i].pd_side[PS_R].sp105 & 0x20) f.cond |= ADC_MIGRATION;
    if (pairgrp_rfence(g, i) != FENCE_ASYNC) f.cond |= ADC_RNOTASYNC;
    return f;
}
