// Polling a group context until its devices reach the target status.
#include "front/groups/pair_status_wait.h"

#include <vector>

#include "pairops/consistency_checks.h"
#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

enum : int32_t {
    STAT_SMPL = 0,
    STAT_PSUE = 4,
    STAT_PDUB = 6,
    LONG_WAIT = 300,   // time-outs from here on poll every 3 s
    SHORT_POLL = 100,  // ticks
    LONG_POLL = 300,
};

// The swap forms wait for SSWS and keep the MU numbers they were given.
bool swap_type(uint32_t type) {
    switch (type) {
        case RQT_DELETE_R:
        case RQT_SPLIT_SSWS:
        case RQT_SWAP_SUSPEND:
        case RQT_CASCADE + RQT_DELETE_R:
        case RQT_CASCADE + RQT_SWAP_SUSPEND:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The statuses already stored in the context are counted first; then each pass queries devices
// that are not there yet and adds new arrivals to n. A counted device is skipped from then on, so
// it adds to n just once, and the wait succeeds when n reaches pg_devcnt.
int pairop_wait(pairgrp* g, int32_t t1, int32_t t2) {
    const pairop_req* rq = g->pg_req;
    const int32_t tmo = rq->rq_waitticks;
    const bool swap = swap_type(rq->rq_type);
    tm_timeval base;
    tm_setbase(&base);
    const int32_t start = tm_elapsed(&base);
    int32_t elapsed = 0;

    if ((rq->rq_flags & RQF_BUILDONLY) != 0) return 0;
    if ((rq->rq_flags & RQF_SPLITMODE) != 0 && rq->rq_smode == 2) return 0;

    const int side = g->pg_qside == 1 ? PS_L : PS_R;
    auto at_target = [&](int i) {
        int32_t s = pairgrp_dside(g, i, side).stat;
        return s == t1 || s == t2;
    };
    // Devices that type 13 took as arrived in a state that is no target: they
    // count once and are not queried again.
    std::vector<bool> taken(static_cast<size_t>(g->pg_devcnt > 0 ? g->pg_devcnt : 0), false);
    int32_t n = 0;
    for (int i = 0; i < g->pg_devcnt; ++i)
        if (at_target(i)) ++n;

    int rc = 0;
    // With elapsed at 0, a time-out of 0 or below -1 fails this test at once, so no query is sent
    // and the final return gives 0.
    while (n < g->pg_devcnt && (tmo == -1 || elapsed < tmo) && rc == 0) {
        for (int i = 0; i < g->pg_devcnt; ++i) {
            if (at_target(i) || taken[static_cast<size_t>(i)]) continue;
            pairdev& dv = g->pg_devs[i];
            pairside& p = dv.pd_side[side];
            // The saved MU number goes back in before the status query, so the query runs with it
            // in the context.
            if ((dv.pd_mode & 1) != 0 && !swap && p.savedmu != -1) p.mun = p.savedmu;
            rc = side == PS_L ? lcmd_showpairp(g, i) : rcmd_showpairp(g, i);
            if (rc != 0) break;
            if (at_target(i)) {
                ++n;
                continue;
            }
            // Still on its way: the pass ends here with rc 0 and later devices wait for the next
            // pass. While SMPL is awaited, PSUE and PDUB are on the way too.
            if ((p.stat != STAT_PSUE && p.stat != STAT_PDUB) || t1 == STAT_SMPL) break;
            if (rq->rq_type == RQT_PVOL_PSUE) {
                taken[static_cast<size_t>(i)] = true;
                ++n;
                continue;
            }
            dg_logf("[%s] devname(%s) has a status(%s) which cannot change into %s naturally.\n",
                    g->pg_cmd, dv.pd_name, pairside_statname(p, p.stcode), swap ? "SSWS" : "PSUS");
            rc = EX_EWSUSE;
            break;
        }
        // A failed pass sleeps as well, so elapsed can reach the time-out and replace its code
        // with EX_EWSTOT. With 250 ticks each sleep is 100: passes start near 0, 100 and 200, and
        // the time-out is seen near 300.
        if (n < g->pg_devcnt) tm_sleep(tmo < LONG_WAIT ? SHORT_POLL : LONG_POLL);
        elapsed = tm_elapsed(&base) - start;
    }
    if (tmo <= 0 || elapsed < tmo || n >= g->pg_devcnt) return rc;
    return EX_EWSTOT;
}

int pairop_waitsplit(pairgrp* g, int32_t t1) {
    return pairop_wait(g, t1, PWAIT_NONE);
}
