// The cascaded resync: pairop_cresync (103; 115 "cascaded resync -swaps").
#include <iterator>

#include "front/groups/cascade_device_reads.h"
#include "front/groups/cascaded_operations.h"
#include "front/groups/collect_mode.h"
#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

constexpr uint32_t P = adm_bits({VOLTYPE_PVOL});
constexpr uint32_t S = adm_bits({VOLTYPE_SVOL});
constexpr uint32_t NOTP = adm_bits({VOLTYPE_SVOL, VOLTYPE_SMPL}) | ADM_VTOTHER;
// The type masks hold the request type less 100, so 115 is bit 15 and 103 is bit 3. That keeps
// these types within the 32 bits of the mask.
constexpr uint32_t T15 = adm_bits({15});  // 115
constexpr uint32_t T3 = adm_bits({3});    // 103
constexpr int8_t UNWCMD = EX_UNWCMD, INVVOL = EX_INVVOL, INVSTP = EX_INVSTP;

constexpr const char* SVOL =
    "[%s] remote volume of %s is SVOL though cascaded resync is selected.\n";

// ADA_REMOTE: resync from the remote side (103 asks checkctgidfg first).
constexpr adm_row cresync_rows[] = {
    {.need = ADC_MIGRATION,
     .act = ADA_REFUSE,
     .code = UNWCMD,
     .msg = ADM_TEXT,
     .text = "[%s] twinrejoin is not allowed in VolumeMigration(Orvaning).\n"},
    // 115
    {.types = T15, .rvol = P, .rstat = adm_except({0}), .act = ADA_NONE},
    {.types = T15,
     .rstat = adm_bits({0}),
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXTMU,
     .text = "[%s] cascade volume of %s:MU#%d is SIMPLEX though 'cascaded resync -swaps' is "
             "selected.\n"},
    {.types = T15, .rstat = adm_bits({1, 2}), .act = ADA_NONE},
    {.types = T15, .rstat = adm_bits({15}), .act = ADA_REMOTE},
    {.types = T15,
     .rvol = S,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTMUST,
     .text = "[%s] cascade status of %s:MU#%d is not for 'cascaded resync -swaps'(%d:%d).\n"},
    {.types = T15, .act = ADA_NONE},
    // 103
    {.types = T3,
     .rstat = adm_bits({0}),
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXT,
     .text = "[%s] remote volume of %s is SIMPLEX though cascaded resync is selected.\n"},
    {.types = T3,
     .rvol = NOTP,
     .rstat = adm_bits({1, 2, 3, 4, 6}),
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXT,
     .text = SVOL},
    {.types = T3, .rstat = adm_bits({1, 2}), .act = ADA_NONE},
    {.types = T3, .rstat = adm_bits({3, 4, 6}), .act = ADA_REMOTE},
    {.types = T3,
     .rvol = P,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] remote status of %s is not for cascaded resync.\n"},
    {.types = T3, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = SVOL},
};
// Row order matters, because the broad rows at the end of each type's block catch what the
// narrower ones above let through. For 103, a remote P-VOL with status 3 passes the simplex, NOTP
// and {1, 2} rows and reaches ADA_REMOTE, while an S-VOL with status 3 is refused by the NOTP row.
// For 115 it is the S-VOL with status 15 that is resynced, and a P-VOL with any status but 0 is
// left alone.
constexpr adm_table cresync_tbl{cresync_rows, std::size(cresync_rows)};

// Reads the remote side first, since the facts matched against the table come from that read. A
// device with no matching row, or with an ADA_NONE row, succeeds without a request, so one group
// may mix devices that need the resync with devices that don't.
int resync_device(pairgrp* g, int i) {
    int rc = cas_readdev(g, i, CASREAD_RESYNC);
    if (rc != 0) return rc;
    const adm_row* row = adm_match(cresync_tbl, cas_facts(g, i));
    if (row == nullptr) return 0;
    if ((rc = adm_report(row, g, i)) != 0 || row->act != ADA_REMOTE) return rc;
    const uint32_t type = g->pg_req->rq_type;
    // Only 103 has its CTG checked, and before anything is collected or sent for the device, so a
    // refusal leaves this device unchanged.
    if (type == 103 && (rc = checkctgidfg(g, i)) != 0) return rc;
    // The operation bit follows the type because the array reports group-wide support for each
    // operation separately. The call precedes rcmd_createpair so that the request sees the collect
    // mode it sets.
    pairop_collect(g, i, PS_R, type == 103 ? COLLECT_RESYNC : COLLECT_SWAPRESYNC);
    return rcmd_createpair(g, i);
}

// The CTG the group's paired journal or CTG volumes use, read over the
// whole group although the request names one pair volume.
int ctgscan(pairgrp** gp, const char* cmd, pairop_req* rq) {
    // The request is widened to the whole group for the scan, then set to a single volume before
    // the second open. The caller's request structure itself is changed.
    rq->rq_kind = RQK_GROUP;
    int rc = pairgrp_open(gp, rq, cmd);
    if (rc != 0) return rc;
    pairgrp* g = *gp;
    // Stays -1 when no paired device of the group has a journal or CTG attribute, and -1 is then
    // what both sides' grpctg receive.
    int32_t found = -1;
    for (int i = 0; i < g->pg_devcnt; ++i) {
        if ((rc = rrdcfg_getdev(g, i)) != 0) return rc;
        // Has to follow rrdcfg_getdev, which supplies the configured MU that the request's MU
        // replaces, and precede the reads that query the pair.
        cas_applymu(&g->pg_devs[i], rq->rq_mu);
        if ((rc = rcmd_getldev(g, i)) != 0) return rc;
        if (pairgrp_rldevcnt(g, i) == 0) {
            dg_logf("[%s] remote: devname(%s) is not defined any DISKs.\n", g->pg_cmd,
                    g->pg_devs[i].pd_name);
            return EX_ENLDEV;
        }
        if ((rc = rcmd_showpairp(g, i)) != 0) return rc;
        const pairside& r = g->pg_devs[i].pd_side[PS_R];
        // The mask 0x81 joins bit 7 (journal) and bit 0 (CTG of a synchronous pair). The first
        // paired device with either bit decides, and the rest of the group is not read.
        if (pairgrp_rstat(g, i) != 0 && (r.attr & 0x81) != 0) {
            found = r.ctg;
            break;
        }
    }
    rq->rq_kind = RQK_VOLUME;
    // The group-wide context is dropped and the pointer cleared before the reopen, so that a
    // failed open cannot leave the caller freeing the same context twice.
    pairgrp_free(g);
    *gp = nullptr;
    if ((rc = pairgrp_open(gp, rq, cmd)) != 0) return rc;
    (*gp)->pg_side[PS_R].grpctg = (*gp)->pg_side[PS_L].grpctg = found;
    return 0;
}

// Runs the device loop first, and sends collected requests only if each device passed. Without
// collect mode the requests went out inside the loop, so nothing is left to do here.
int resync_group(pairgrp* g) {
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i) rc = resync_device(g, i);
    if (rc != 0 || !g->pg_qcollect || g->pg_devcnt < 1) return rc;
    const pairdev& d0 = g->pg_devs[0];
    // pg_qside stays as the open left it (0): the local branch never runs
    const bool qmode = g->pg_qside == 1 ? d0.pd_side[PS_L].cfgmu != 0 : d0.pd_side[PS_R].cfgmu != 0;
    if (qmode) {
        // Cleared before sending, so that rcmd_createpair issues the request for each marked node
        // rather than marking it once more.
        g->pg_qcollect = 0;
        return pairop_sendmarked(g, PS_R, rcmd_createpair);
    }
    if (g->pg_qrecorded) {
        g->pg_qcollect = 0;
        // The range check covers a recorded index that does not name a device of this group; in
        // that case no request goes out and the result stays 0.
        if (g->pg_qfirst >= 0 && g->pg_qfirst < g->pg_devcnt) rc = rcmd_createpair(g, g->pg_qfirst);
    }
    return rc;
}

}  // namespace

int pairop_cresync(const char* cmd, pairop_req* req) {
    pairgrp* g = nullptr;
    int rc;
    // Only a 103 with RQF_CTGOP on less than a whole group needs the scan, because the one volume
    // it names may not show which CTG the group uses. A request for the whole group opens
    // directly.
    if (req->rq_type == 103 && (req->rq_flags & RQF_CTGOP) && req->rq_kind != RQK_GROUP)
        rc = ctgscan(&g, cmd, req);
    else
        rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = resync_group(g);
    pairgrp_free(g);
    return rc;
}
