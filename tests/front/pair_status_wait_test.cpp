// The wait for the target status over the fake pair instance with the
// stepped clock: what it queries, how long it sleeps, what it returns and
// logs, per request type, time-out and the statuses the devices go through.
#include "front/groups/pair_status_wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

// Raw status codes as the array reports them.
enum : uint8_t { R_SMPL = 0, R_COPY = 1, R_PSUS = 3, R_PSUE = 6, R_PDUB = 10, R_SSWS = 14 };

struct devscript {
    int32_t stat;               // status group in the context before the wait
    std::deque<uint8_t> reads;  // raw status of each later read
};

struct waitcase : linkcase {
    stepclock clk;
    // A context of the scripted devices, watched on side `side`, and the same
    // devices in the fake instance (names dev1, dev2, ...).
    std::unique_ptr<handgrp> h;
    void setup(const std::vector<devscript>& devs, int side) {
        h = std::make_unique<handgrp>(static_cast<int>(devs.size()));
        h->g.pg_qside = side == PS_L ? 1 : 0;
        fp.devs.clear();
        for (size_t i = 0; i < devs.size(); ++i) {
            std::string name = "dev" + std::to_string(i + 1);
            fakepair_dev d = fakepair_mkdev(name.c_str(), 64034, 0x100, 64035, 0x200);
            d.steps[side] = devs[i].reads;
            fp.devs.push_back(d);
            pairside& p = h->devs[i].pd_side[side];
            p.stat = devs[i].stat;
            p.stcode = devs[i].stat;
        }
    }
};

}  // namespace

TEST_F(waitcase, PollsUntilTargetTimeOutOrHopelessStatus) {
    connect();
    struct row {
        const char* name;
        uint32_t type;
        int32_t ticks;
        int32_t t1, t2;
        std::vector<devscript> devs;
        int want;
        size_t queries;
        int64_t slept_ms;
        const char* line;  // logged line, or null for none
    } rows[] = {
        {"already there", RQT_SPLIT, 100, 3, PWAIT_NONE, {{3, {}}, {3, {}}}, 0, 0, 0, nullptr},
        {"arrives on the third read",
         RQT_SPLIT,
         -1,
         3,
         PWAIT_NONE,
         {{1, {R_COPY, R_COPY, R_PSUS}}},
         0,
         3,
         2000,
         nullptr},
        {"two devices arrive in one pass",
         RQT_SPLIT,
         100,
         3,
         PWAIT_NONE,
         {{1, {R_PSUS}}, {1, {R_PSUS}}},
         0,
         2,
         0,
         nullptr},
        {"second target", RQT_CREATESPLIT, 100, 3, 1, {{0, {R_COPY}}}, 0, 1, 0, nullptr},
        {"PSUE while waiting for PSUS",
         RQT_SPLIT,
         1000,
         3,
         PWAIT_NONE,
         {{1, {R_PSUE}}},
         EX_EWSUSE,
         1,
         3000,
         "[twinseize] devname(dev1) has a status(PSUE) which cannot change into PSUS "
         "naturally.\n"},
        {"PDUB while waiting for PSUS",
         RQT_SPLIT,
         1000,
         3,
         PWAIT_NONE,
         {{3, {}}, {1, {R_PDUB}}},
         EX_EWSUSE,
         1,
         3000,
         "[twinseize] devname(dev2) has a status(PDUB) which cannot change into PSUS "
         "naturally.\n"},
        {"PSUE counts as arrived for type 13",
         RQT_PVOL_PSUE,
         1000,
         3,
         PWAIT_NONE,
         {{1, {R_PSUE}}},
         0,
         1,
         0,
         nullptr},
        {"PSUE while waiting for SSWS",
         RQT_SWAP_SUSPEND,
         1000,
         15,
         PWAIT_NONE,
         {{2, {R_PSUE}}},
         EX_EWSUSE,
         1,
         3000,
         "[twinseize] devname(dev1) has a status(PSUE) which cannot change into SSWS "
         "naturally.\n"},
        {"SMPL awaited: PSUE only times out",
         RQT_DELETE_S,
         100,
         0,
         PWAIT_NONE,
         {{4, {R_PSUE}}},
         EX_EWSTOT,
         1,
         1000,
         nullptr},
        {"stuck in COPY",
         RQT_SPLIT,
         100,
         3,
         PWAIT_NONE,
         {{1, {R_COPY}}},
         EX_EWSTOT,
         1,
         1000,
         nullptr},
        {"long time-out polls every 3 s",
         RQT_SPLIT,
         900,
         3,
         PWAIT_NONE,
         {{1, {R_COPY, R_COPY, R_PSUS}}},
         0,
         3,
         6000,
         nullptr},
        {"long time-out runs out",
         RQT_SPLIT,
         300,
         3,
         PWAIT_NONE,
         {{1, {R_COPY}}},
         EX_EWSTOT,
         1,
         3000,
         nullptr},
        {"no time-out", RQT_SPLIT, 0, 3, PWAIT_NONE, {{1, {R_COPY}}}, 0, 0, 0, nullptr},
        {"negative time-out other than -1",
         RQT_SPLIT,
         -5,
         3,
         PWAIT_NONE,
         {{1, {R_COPY}}},
         0,
         0,
         0,
         nullptr},
        {"SSWS reached", RQT_SPLIT_SSWS, 100, 15, PWAIT_NONE, {{2, {R_SSWS}}}, 0, 1, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        setup(r.devs, PS_L);
        h->req.rq_type = r.type;
        h->req.rq_waitticks = r.ticks;
        const size_t before = fp.fi.requests().size();
        const int64_t slept = clk.slept_ms();
        logcap cap;
        EXPECT_EQ(pairop_wait(&h->g, r.t1, r.t2), r.want);
        EXPECT_EQ(fp.fi.requests().size() - before, r.queries);
        EXPECT_EQ(clk.slept_ms() - slept, r.slept_ms);
        if (r.line != nullptr)
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        else
            EXPECT_EQ(cap.log.find("naturally"), std::string::npos) << cap.log;
    }
}

// A type-13 device taken as arrived in PDUB counts once: the wait goes on
// until the other device really arrives.
TEST_F(waitcase, DeviceTakenAsArrivedIsNotCountedAgain) {
    connect();
    setup({{1, {R_PDUB}}, {1, {R_COPY, R_COPY, R_PSUS}}}, PS_L);
    h->req.rq_type = RQT_PVOL_PSUE;
    h->req.rq_waitticks = 1000;
    EXPECT_EQ(pairop_wait(&h->g, 3, 4), 0);
    EXPECT_EQ(h->l(1).stat, 3);
    EXPECT_EQ(fp.fi.requests().size(), 4u);  // both, then the second twice more
}

// The watched side follows pg_qside: remote statuses travel as R_CMD.
TEST_F(waitcase, WatchedSideFollowsTheCollectingSide) {
    connect();
    for (int side : {PS_L, PS_R}) {
        setup({{1, {R_COPY, R_PSUS}}}, side);
        h->req.rq_type = RQT_SPLIT;
        h->req.rq_waitticks = 1000;
        const size_t before = fp.fi.requests().size();
        EXPECT_EQ(pairop_wait(&h->g, 3, PWAIT_NONE), 0);
        auto reqs = fp.fi.requests();
        ASSERT_EQ(reqs.size() - before, 2u);
        for (size_t k = before; k < reqs.size(); ++k)
            EXPECT_EQ(rdi32(reqs[k].data(), 112), side == PS_L ? L_CMD : R_CMD);
        EXPECT_EQ(h->devs[0].pd_side[side].stat, 3);
        EXPECT_EQ(h->devs[0].pd_side[1 - side].stat, 0);  // the other side untouched
    }
}

// Build-only and "-mscas" end at once; split mode 1 waits.
TEST_F(waitcase, BuildOnlyAndMscasDoNotWait) {
    connect();
    struct row {
        uint32_t flags;
        uint8_t smode;
        int want;
        size_t queries;
    } rows[] = {
        {RQF_BUILDONLY, 0, 0, 0},
        {RQF_SPLITMODE, 2, 0, 0},
        {RQF_SPLITMODE, 1, EX_EWSTOT, 1},
        {0, 2, EX_EWSTOT, 1},  // the mode counts only with its flag
    };
    for (const row& r : rows) {
        setup({{1, {R_COPY}}}, PS_L);
        h->req.rq_type = RQT_SPLIT;
        h->req.rq_waitticks = 100;
        h->req.rq_flags = r.flags;
        h->req.rq_smode = r.smode;
        const size_t before = fp.fi.requests().size();
        EXPECT_EQ(pairop_wait(&h->g, 3, PWAIT_NONE), r.want) << r.flags << " " << int(r.smode);
        EXPECT_EQ(fp.fi.requests().size() - before, r.queries);
    }
}

// A failed status query ends the wait with its code, unless the time ran out
// in that pass: then the wait reports the time-out.
TEST_F(waitcase, QueryFailureAndTimeOut) {
    fp.fail[{L_CMD, 0x20}] = EX_CMDRJE;  // the MU-less form of the query
    connect();
    for (int32_t ticks : {1000, 100, -1}) {
        setup({{1, {}}}, PS_L);
        h->req.rq_type = RQT_SPLIT;
        h->req.rq_waitticks = ticks;
        logcap cap;
        EXPECT_EQ(pairop_wait(&h->g, 3, PWAIT_NONE), ticks == 100 ? EX_EWSTOT : EX_CMDRJE) << ticks;
    }
}

// On a local-copy instance the configured MU number goes back into the query,
// except for the swap forms.
TEST_F(waitcase, LocalCopyQueryUsesTheConfiguredMu) {
    connect();
    struct row {
        uint32_t type;
        int32_t t1;
        int32_t mu;
    } rows[] = {{RQT_SPLIT, 3, 2}, {RQT_SWAP_SUSPEND, 15, 5}};
    for (const row& r : rows) {
        setup({{1, {R_COPY}}}, PS_L);
        h->devs[0].pd_mode = 1;
        h->l(0).mun = 5;
        h->l(0).savedmu = 2;
        h->req.rq_type = r.type;
        h->req.rq_waitticks = 100;
        const size_t before = fp.fi.requests().size();
        EXPECT_EQ(pairop_wait(&h->g, r.t1, PWAIT_NONE), EX_EWSTOT);
        auto reqs = fp.fi.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(rdi32(reqs.back().data(), 216), r.mu) << r.type;
    }
}
