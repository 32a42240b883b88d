// The cascaded splits: pairop_csplit (105, 106, 107, 117, 123, 125) and
// pairop_rsplit (112).
#include <iterator>

#include "front/groups/cascade_device_reads.h"
#include "front/groups/cascaded_operations.h"
#include "front/groups/collect_mode.h"
#include "front/groups/collected_changes.h"
#include "front/groups/operation_rules.h"
#include "front/groups/pair_status_wait.h"
#include "front/groups/syncpoint_commit.h"
#include "pairops/consistency_checks.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

constexpr uint32_t S = adm_bits({VOLTYPE_SVOL});
// ADM_VTOTHER widens the mask to volume types outside the named ones, so anything but an S-VOL
// matches.
constexpr uint32_t NOTS = adm_bits({VOLTYPE_PVOL, VOLTYPE_SMPL}) | ADM_VTOTHER;
constexpr uint32_t T23 = adm_bits({23});  // 123
constexpr uint32_t T17 = adm_bits({17});  // 117
// Bits 5 and 25 stand for types 105 and 125, the two "-P" splits.
constexpr uint32_t SPLITP = adm_bits({5, 25});
constexpr int8_t UNWOPT = EX_UNWOPT, INVVOL = EX_INVVOL, INVSTP = EX_INVSTP;

constexpr const char* MIGRATION =
    "[%s] twinsever (except for twinsever -S) is not allowed in VolumeMigration(Orvaning).\n";
constexpr const char* SIMPLEX =
    "[%s] remote volume of %s is SIMPLEX though cascaded twinsever is selected.\n";
constexpr const char* SVOL =
    "[%s] remote volume of %s is SVOL though cascaded twinsever is selected.\n";
constexpr const char* NOTFOR = "[%s] remote status of %s is not for cascaded twinsever.\n";

constexpr adm_row csplit_rows[] = {
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    // 123: "-RB" of remote S-VOLs
    {.types = T23,
     .rvol = NOTS,
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXTMU,
     .text = "[%s] remote volume-type of %s is not for twinsever -RB -FGR %d.\n"},
    {.types = T23, .rstat = adm_bits({3, 7}), .act = ADA_NONE},
    {.types = T23, .rstat = adm_bits({15}), .act = ADA_REMOTE},
    {.types = T23,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTMU,
     .text = "[%s] remote status of %s is not for twinsever -RB -FGR %d.\n"},
    // 117: "-RS" of remote S-VOLs
    {.types = T17,
     .rvol = NOTS,
     .act = ADA_REFUSE,
     .code = INVVOL,
     .msg = ADM_TEXTMU,
     .text = "[%s] remote volume-type of %s is not for twinsever -RS -FGR %d.\n"},
    {.types = T17, .rstat = adm_bits({2, 3, 4, 6, 7}), .act = ADA_REMOTE},
    {.types = T17, .rstat = adm_bits({15}), .act = ADA_NONE},
    {.types = T17,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXTMU,
     .text = "[%s] remote status of %s is not for twinsever -RS -FGR %d.\n"},
    // 105, 106, 107, 125
    {.rstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = SIMPLEX},
    {.rvol = S, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = SVOL},
    {.need = ADC_MSCAS | ADC_RNOTASYNC,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] cascade volume of %s is not ASYNC volume though cascade -mscas is selected.\n"},
    {.rstat = adm_except({2}),
     .need = ADC_MSCAS,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] cascade volume status of %s is not PAIR though cascade -mscas is selected.\n"},
    {.types = SPLITP,
     .rstat = adm_bits({1}),
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] remote volume of %s is COPY though cascaded -P is selected.\n"},
    {.rstat = adm_bits({1, 2}), .act = ADA_REMOTE},
    {.rstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = NOTFOR},
};
// The blocks for 123 and 117 each end in a row without a status, so those types never get to the
// untyped rows below, which serve 105, 106, 107 and 125. There the SPLITP row must stand before
// the {1, 2} row: status 1 is refused for 105 and 125 but split for 106 and 107. Likewise the
// ADC_MSCAS rows come first, so that a "-mscas" split goes through only with status 2.
constexpr adm_table csplit_tbl{csplit_rows, std::size(csplit_rows)};

constexpr adm_row rsplit_rows[] = {
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.rstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = SIMPLEX},
    {.rvol = S, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = SVOL},
    {.rstat = adm_bits({1, 2}), .act = ADA_REMOTE},
    {.rstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = NOTFOR},
};
// No row names a type, since this table serves 112 alone. Status 1 or 2 is split, 3 or 4 passes
// without a request, and any other nonzero status of a volume that is not an S-VOL ends in the
// last row.
constexpr adm_table rsplit_tbl{rsplit_rows, std::size(rsplit_rows)};

// The EX_VOLCUR lines of a split that committed nothing, by pg_opstate.
const char* volcur_line(uint32_t type, int32_t state) {
    switch (state) {
        case 1:
            return type == 105 || type == 125
                       ? "EX_VOLCUR occurs from no commissions on twinsever -P.\n"
                       : "Stop-commission without waiting EOM happens because CTG/JNLG was "
                         "already SUSPENDING in the beginning, and EX_VOLCUR occurs from "
                         "no-commission after that.\n";
        case 2:
            return "Stop-commission with finding first EOM happens because CTG/JNLG was ESUS/FSUS "
                   "in the beginning, and EX_VOLCUR occurs from no-commission after that.\n";
        case 3:
            return "No-commission happens because CTG/JNLG could not be committed in the "
                   "beginning, and EX_VOLCUR occurs from no-commission.\n";
        case 4:
            return "No-commission happens because CTG/JNLG was already PSUS in the beginning, "
                   "and EX_VOLCUR occurs from no-commission.\n";
        default:
            // A state without a line of its own gives null; the caller then logs nothing but still
            // returns EX_VOLCUR.
            return nullptr;
    }
}

// One device: read, judge by the table, split (or mark) when it says so.
int split_device(pairgrp* g, int i, const adm_table& t, cas_readform form, uint8_t op, bool rcopy) {
    int rc = cas_readdev(g, i, form);
    if (rc != 0) return rc;
    const adm_row* row = adm_match(t, cas_facts(g, i));
    if (row == nullptr) return 0;
    // A refusing row ends the whole group's loop with its code, whereas a row that asks for
    // nothing lets the loop go on to the next device.
    if ((rc = adm_report(row, g, i)) != 0) return rc;
    if (row->act != ADA_REMOTE) return 0;
    if (rcopy) {
        pairop_collect(g, i, PS_R, op);
    } else {
        // the cascade's remote volumes on a local-copy instance: journal
        // volumes whose array takes the split group-wide
        const pairside& r = g->pg_devs[i].pd_side[PS_R];
        // The counterpart of pairop_collect for local copies, which that function passes over.
        // Only bit 7 counts here, and a set operation bit in byte 41 means the array does not take
        // the split group-wide: with op 2, attr 0x80 and sp41 0x02 the device is split on its own,
        // with sp41 0x00 it is collected.
        if ((g->pg_devs[i].pd_mode & 1) != 0 && (r.attr & 0x80) != 0 && (r.sp41 & op) == 0)
            g->pg_qcollect = 1;
    }
    // Comes last because the collect mode settled above decides whether this call splits the pair
    // or only marks or records it.
    return rcmd_susppair(g, i);
}

// Judges and splits each device, sends what was collected, waits for the new status, and then
// turns a split that committed nothing into an error. pg_opval carries that outcome: it starts at
// 1, and a 0 after the Q-Marker path leads to the checks at the end.
int csplit_group(pairgrp* g) {
    pairop_req* rq = g->pg_req;
    const uint32_t type = rq->rq_type;
    // 117 and 123 act from the remote S-VOL, so they are tested against the swap split bit instead
    // of the ordinary one.
    const uint8_t op = type == 117 || type == 123 ? COLLECT_SWAPSPLIT : COLLECT_SPLIT;
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i)
        rc = split_device(g, i, csplit_tbl, CASREAD_SPLIT, op, true);
    if (rc != 0) return rc;
    g->pg_opval = 1;
    const bool buildonly = (rq->rq_flags & RQF_BUILDONLY) != 0;
    // The Q-Marker path needs collect mode, a request that is not build-only, and a nonzero cfgmu
    // on the first device. If one is lacking, a collected change goes out as a single request for
    // the recorded device.
    if (g->pg_qcollect && !buildonly && g->pg_devcnt > 0 &&
        g->pg_devs[0].pd_side[PS_R].cfgmu != 0) {
        g->pg_qside = 0;
        rc = qmarker_path(g, split_orderrule, pair_susppair);
        if (rc != 0) return rc;
        // Overrides whatever the path left in pg_opval: 117 must go on to ctqm_chkcur below, while
        // 123 must return without the currency check.
        if (type == 117) g->pg_opval = 0;
        if (type == 123) g->pg_opval = 1;
    } else if (g->pg_qcollect && g->pg_qrecorded) {
        // Collect mode ends before the request so that rcmd_susppair sends it.
        g->pg_qcollect = 0;
        if (g->pg_qfirst >= 0 && g->pg_qfirst < g->pg_devcnt &&
            (rc = rcmd_susppair(g, g->pg_qfirst)) != 0)
            return rc;
    }
    // 117 waits for status 15 and the others for 3. 123 does not wait at all.
    if ((g->pg_qrecorded || g->pg_qflag) && type != 123)
        rc = pairop_waitsplit(g, type == 117 ? 15 : 3);
    // Outside the Q-Marker path pg_opval is still the 1 set above, so a plain split returns here.
    // So does a build-only request, whatever the flag holds.
    if (rc != 0 || g->pg_opval != 0 || buildonly) return rc;
    if (type == 117) return ctqm_chkcur(g);
    if (const char* line = volcur_line(type, g->pg_opstate)) dg_logf("%s", line);
    return EX_VOLCUR;
}

// Unlike csplit_group this has no Q-Marker path: collected changes lead to one request for the
// recorded device, and pg_opval is neither set nor tested.
int rsplit_group(pairgrp* g) {
    int rc = 0;
    for (int i = 0; i < g->pg_devcnt && rc == 0; ++i)
        rc = split_device(g, i, rsplit_tbl, CASREAD_RESYNC, COLLECT_SPLIT, false);
    if (rc != 0) return rc;
    if (g->pg_qcollect && g->pg_qrecorded) {
        g->pg_qcollect = 0;
        if (g->pg_qfirst >= 0 && g->pg_qfirst < g->pg_devcnt &&
            (rc = rcmd_susppair(g, g->pg_qfirst)) != 0)
            return rc;
    }
    if (g->pg_qrecorded || g->pg_qflag) rc = pairop_wait(g, 3, 1);
    return rc;
}

// Keeps the open and free paired for both entry points. The body runs only on an open group, and
// its code is returned after the context is released.
int withgroup(const char* cmd, pairop_req* req, int (*body)(pairgrp*)) {
    pairgrp* g = nullptr;
    int rc = pairgrp_open(&g, req, cmd);
    if (rc == 0) rc = body(g);
    pairgrp_free(g);
    return rc;
}

}  // namespace

int pairop_csplit(const char* cmd, pairop_req* req) {
    return withgroup(cmd, req, csplit_group);
}

int pairop_rsplit(const char* cmd, pairop_req* req) {
    return withgroup(cmd, req, rsplit_group);
}
