// The status check of wait requests over a scripted array: how the volumes of
// a group must agree, the pair combination with the partner's side, the MU
// selector, and a poll that resumes where the last one stopped.
#include "monitor/wait_status_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

wtevt_req request(int32_t subfn, uint8_t volstat, const char* dev = "") {
    wtevt_req w{};
    w.subfn = subfn;
    std::strcpy(w.grpname, "G1");
    std::strcpy(w.devname, dev);
    w.volstat = volstat;
    w.musel = -1;
    w.timeout = -1;
    w.interval = -1;
    return w;
}

void fence(mtest_vol& v, uint8_t async, uint8_t fence46, uint8_t ctg) {
    v.data[SP_ASYNC] = async;
    v.data[SP_FENCE] = fence46;
    v.data[SP_CTGID] = ctg;
}

}  // namespace

TEST_F(MonTest, VolumesOfAGroupMustAgree) {
    struct row {
        const char* what;
        int unit2;  // unit of the second volume (another serial)
        uint8_t async1, fence1, ctg1;
        uint8_t async2, fence2, ctg2;
        bool svol2;
        int rc, volstat;
        const char* line;
    } rows[] = {
        {"same", 0, 0, 0x40, 0, 0, 0x40, 0, false, 0, 2, nullptr},
        {"fence", 0, 0, 0x40, 0, 0, 0x04, 0, false, EX_ENQVOL, 6,
         "EMON(TULV):VOLCHKERR : G1, d2 : f_volstat = 2, volstat = 2, f_fence = 2, fence = 1\n"},
        {"attribute", 0, 0, 0x40, 0, 0, 0x40, 0, true, EX_ENQVOL, 6,
         "f_volstat = 2, volstat = 3, f_fence = 2, fence = 2\n"},
        {"async arrays", 1, 0x80, 0, 7, 0x80, 0, 7, false, EX_EXTCTG, 6,
         "EMON(TULV):VOLCHKERR : G1, d2 : CTGID 7 <-> 7,Serial# 64034 <-> 64035\n"},
        {"async ctg", 0, 0x80, 0, 7, 0x80, 0, 8, false, EX_ENQCTG, 6,
         "CTGID 7 <-> 8,Serial# 64034 <-> 64034\n"},
        {"async same", 0, 0x80, 0, 7, 0x80, 0, 7, false, 0, 2, nullptr},
    };
    for (const row& r : rows) {
        SetUp();
        units(2);
        dev("G1", "d1", 0, 1, {5});
        dev("G1", "d2", r.unit2, 2, {6});
        answer(vol(0, 5), SPST_PAIR, false);
        fence(vol(0, 5), r.async1, r.fence1, r.ctg1);
        answer(vol(r.unit2, 6), SPST_PAIR, r.svol2);
        fence(vol(r.unit2, 6), r.async2, r.fence2, r.ctg2);
        wtevt_req w = request(WTEVT_VCHK, 0);
        EXPECT_EQ(mon_waitstat(&w), r.rc) << r.what;
        EXPECT_EQ(w.volstat, r.volstat) << r.what;
        if (r.line) {
            EXPECT_TRUE(has(cap_.log, r.line)) << r.what << "\n" << cap_.log;
        }
        if (r.rc == 0) {
            EXPECT_EQ(w.statbmp, 1u << SPST_PAIR) << r.what;
        }
        TearDown();
    }
}

// The partner's attribute P against the local one A: SMPL/S-VOL, P-VOL/P-VOL
// and S-VOL/(SMPL or S-VOL) cannot be the two sides of a pair; a partner
// SMPL with a local P-VOL passes.
TEST_F(MonTest, PairCombinationWithThePartnersSide) {
    for (int p = 1; p <= 3; ++p) {
        for (int a = 1; a <= 3; ++a) {
            SetUp();
            units(1);
            dev("G1", "d1", 0, 1, {5});
            if (a != 1) answer(vol(0, 5), SPST_PAIR, a == 3);
            wtevt_req w = request(WTEVT_WAITRMT, static_cast<uint8_t>(p));
            const bool bad = (p == 1 && a == 3) || (p == 2 && a == 2) || (p == 3 && a != 2);
            EXPECT_EQ(mon_waitstat(&w), bad ? EX_EVOLCE : 0) << p << "/" << a;
            if (bad) {
                EXPECT_EQ(w.volstat, 4) << p << "/" << a;
            }
            TearDown();
        }
    }
}

TEST_F(MonTest, MuSelectorChoosesKindAndMuOfEveryVolume) {
    struct row {
        int32_t musel, subfn;
        int mu;
        uint8_t lcopy;
    } rows[] = {
        {65, WTEVT_VCHK, 1, 0},    // remote-copy MU 1
        {3, WTEVT_VCHK, 3, 1},     // local-copy MU 3
        {3, WTEVT_WAITRMT, 3, 1},  // through the partner: read as P-VOL of the S-VOL
        {-1, WTEVT_VCHK, 2, 0},    // the configured MU
    };
    for (const row& r : rows) {
        SetUp();
        units(1);
        dev("G1", "d1", 0, 1, {5}, 2, CFG_MU_MU);
        dev("G1", "d2", 0, 2, {6}, 2, CFG_MU_MU);
        wtevt_req w = request(r.subfn, 0);
        w.musel = r.musel;
        mon_waitstat(&w);
        ASSERT_EQ(arr_.reqs.size(), 2u) << r.musel;
        for (const lcmd_body& q : arr_.reqs) {
            EXPECT_EQ(q.lb_mun, r.mu) << r.musel;
            EXPECT_EQ(q.lb_flags & 1, r.lcopy) << r.musel;
        }
        TearDown();
    }
}

// A poll (volume status 255) stops at the first volume not in an awaited
// status and starts there next time, without reading the volumes before it.
TEST_F(MonTest, PollResumesAtTheVolumeThatWasNotReady) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    dev("G1", "d3", 0, 3, {7});
    for (int l : {5, 6, 7}) answer(vol(0, l), SPST_PAIR, false);
    answer(vol(0, 6), SPST_COPY, false);
    wtevt_req w = request(WTEVT_WAITLCL, 255);
    w.statmask = 1u << SPST_PAIR;
    EXPECT_EQ(mon_waitstat(&w), 0);
    EXPECT_EQ(w.changed, 1u);
    EXPECT_EQ(w.statbmp, 1u << SPST_COPY);
    EXPECT_NE(w.devcur, 0u);
    ASSERT_EQ(arr_.reqs.size(), 2u);

    answer(vol(0, 6), SPST_PAIR, false);
    arr_.reqs.clear();
    w.volstat = 255;
    EXPECT_EQ(mon_waitstat(&w), 0);
    EXPECT_EQ(w.changed, 0u);
    ASSERT_EQ(arr_.reqs.size(), 2u);  // d2 and d3 only
    EXPECT_EQ(arr_.reqs[0].lb_ldev, 6);
    EXPECT_EQ(arr_.reqs[1].lb_ldev, 7);
}

TEST_F(MonTest, NoVolumeAndNoLdevAreReported) {
    units(1);
    dev("G1", "d1", 0, 1, {});
    wtevt_req none = request(WTEVT_VCHK, 0);
    std::strcpy(none.grpname, "G9");
    EXPECT_EQ(mon_waitstat(&none), EX_ENOENT);
    EXPECT_EQ(none.volstat, 7);
    wtevt_req noldev = request(WTEVT_VCHK, 0);
    EXPECT_EQ(mon_waitstat(&noldev), EX_ENLDEV);
    EXPECT_EQ(noldev.volstat, 8);
    // a cursor that names no device (a request's own values are never
    // trusted) ends the walk with an error, not a read elsewhere
    wtevt_req bad = request(WTEVT_WAITLCL, 255);
    bad.devcur = 99;
    bad.grpcur = 1;
    EXPECT_EQ(mon_waitstat(&bad), EX_INVARG);
    EXPECT_TRUE(arr_.reqs.empty());
}
