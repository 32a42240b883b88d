// The Q-Marker manager over a scripted array of three volumes: commits and
// markers per step in RUN and FRZ/RUN, one suspension per error episode, the
// lock byte, a generation change, the start-up checks, and the aggregation
// when the list's first volume is not in status 1.
#include "monitor/qmarker_manager.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "model/config_records.h"
#include "monitor/table_build.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

struct qmvol {
    uint8_t status = 1;
    uint8_t inc = 1;
    uint32_t sent = 0;
    uint32_t cmmt = 0;
    uint32_t recv = 0;
    uint8_t kind = 0;
    uint8_t lock = 0;
    bool fail = false;
    int failrc = EX_CMDIOE;  // the request path's result of a failing read
};
// (LDEV, order, value, marker) of every order written.
using order = std::tuple<int, int, int, uint32_t>;

struct qmarray {
    std::map<int, qmvol> vols;  // by LDEV
    std::vector<int> readcodes;
    std::vector<order> orders;
};
qmarray* qa = nullptr;

int qmread(lcmd_body* req, int size) {
    EXPECT_EQ(size, QM_REQSZ);
    qa->readcodes.push_back(req->lb_opcode);
    std::memset(req->lb_data, 0, sizeof req->lb_data);
    const qmvol& v = qa->vols[req->lb_ldev];
    if (v.fail) return v.failrc;
    uint8_t* d = req->lb_data;
    d[QM_STATUS] = v.status;
    d[QM_INC] = v.inc;
    lb_putbe(d + QM_SENT, v.sent, 4);
    lb_putbe(d + QM_CMMT, v.cmmt, 4);
    lb_putbe(d + QM_RECV, v.recv, 4);
    d[QM_KIND] = v.kind;
    d[QM_LOCK] = v.lock;
    return 0;
}

int qmwrite(lcmd_body* req, int size) {
    EXPECT_EQ(size, QMO_REQSZ);
    EXPECT_EQ(req->lb_opcode, QMO_CODE);
    const uint8_t* d = req->lb_data;
    qa->orders.emplace_back(req->lb_ldev, d[QMO_ORDER], d[QMO_VALUE], lb_getbe(d + QMO_MARKER, 4));
    return 0;
}

class QmTest : public MonTest {
   protected:
    void SetUp() override {
        MonTest::SetUp();
        qa = &qa_;
    }
    void TearDown() override {
        MonTest::TearDown();
        qa = nullptr;
    }
    // Group G2 of ndev volumes (LDEVs 1..ndev) on one unit of micro version
    // rc, in Q-Marker mode mode with the interval given.
    int start(int32_t mode, int32_t interval, int ndev = 3, uint8_t rc = 0x50) {
        units(1, rc);
        for (int i = 1; i <= ndev; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "d%d", i);
            dev("G2", name, 0, i, {i});
        }
        int st = 0;
        cfggrp* g = tulvmcfg_getgrp("G2", &st);
        g->ctqmmode = mode;
        g->ctqmintvl = interval;
        mon_stateinit(&mon.st[MON_TULV], MON_TULV);
        EXPECT_GE(mon_tableinit(&mon.st[MON_TULV]), 0);
        mon.reqfn = qmread;
        mon_qm.wrtfn = qmwrite;
        return mon_ctqminit(&mon.st[MON_TULV]);
    }
    mon_grpent* grp() { return mon_ctqmgrp("G2"); }
    // One step: the group's interval passes.
    void step() {
        clk_.advance_ticks(grp()->qm.interval);
        tm_dispatch();
    }
    // The orders of one code, in the order they were written.
    std::vector<order> ordersof(int code) {
        std::vector<order> v;
        for (const order& o : qa_.orders)
            if (std::get<1>(o) == code) v.push_back(o);
        return v;
    }

    qmarray qa_;
};

}  // namespace

TEST_F(QmTest, StepCommitsTheSmallestReceivedThenSendsTheNextMarker) {
    ASSERT_EQ(start(1, 100), 0);
    const uint32_t recv[] = {7, 8, 9};
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 9, 5, recv[i - 1]};
    // The first step runs once the interval has passed.
    clk_.advance_ticks(99);
    tm_dispatch();
    EXPECT_TRUE(qa_.orders.empty());
    clk_.advance_ticks(1);
    tm_dispatch();
    EXPECT_EQ(qa_.orders, (std::vector<order>{{1, 5, 0, 7},
                                              {2, 5, 0, 7},
                                              {3, 5, 0, 7},
                                              {1, 2, 0, 10},
                                              {2, 2, 0, 10},
                                              {3, 2, 0, 10}}));
    EXPECT_EQ(grp()->qm.cmmt, 7u);
    EXPECT_EQ(grp()->qm.sent, 10u);
    // The first read of a step carries the lock flag, the others not.
    EXPECT_EQ(qa_.readcodes, (std::vector<int>{17, 38, 38}));
    // Re-armed: the next step sends marker 11 and commits nothing new.
    qa_.orders.clear();
    clk_.advance_ticks(100);
    tm_dispatch();
    EXPECT_EQ(qa_.orders, (std::vector<order>{{1, 2, 0, 11}, {2, 2, 0, 11}, {3, 2, 0, 11}}));
}

TEST_F(QmTest, FreezeRunSendsOrderOneThenFourToEveryVolume) {
    ASSERT_EQ(start(2, 100), 0);
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 4, 4, 4};
    step();
    EXPECT_EQ(
        qa_.orders,
        (std::vector<order>{
            {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}, {1, 4, 0, 5}, {2, 4, 0, 5}, {3, 4, 0, 5}}));
}

TEST_F(QmTest, ErrorStatusOrdersOneSuspensionPerEpisode) {
    ASSERT_EQ(start(1, 100), 0);
    qa_.vols[1] = qmvol{5, 1, 4, 3, 3, 1};  // kind byte 1: order 8 first
    qa_.vols[2] = qmvol{1, 1, 4, 3, 3};
    qa_.vols[3] = qmvol{1, 1, 4, 3, 3};
    step();
    EXPECT_EQ(
        qa_.orders,
        (std::vector<order>{{2, 8, 0, 0}, {3, 8, 0, 0}, {1, 6, 8, 0}, {2, 6, 8, 0}, {3, 6, 8, 0}}));
    EXPECT_EQ(grp()->qm.suspended, 1);
    qa_.orders.clear();
    step();
    EXPECT_TRUE(qa_.orders.empty());

    // Without the kind byte: order 6 only to the volumes in status 1.
    TearDown();
    SetUp();
    ASSERT_EQ(start(1, 100), 0);
    qa_.vols[1] = qmvol{1, 1, 4, 3, 3};
    qa_.vols[2] = qmvol{4, 1, 4, 3, 3};
    qa_.vols[3] = qmvol{1, 1, 4, 3, 3};
    step();
    EXPECT_EQ(qa_.orders, (std::vector<order>{{1, 6, 8, 0}, {3, 6, 8, 0}}));
}

TEST_F(QmTest, LockedGroupOnlyWaits) {
    ASSERT_EQ(start(1, 100), 0);
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 4, 3, 4};
    qa_.vols[1].lock = 1;
    step();
    EXPECT_TRUE(qa_.orders.empty());
    EXPECT_NE(grp()->qm.timer.next, &grp()->qm.timer);  // re-armed
    qa_.vols[1].lock = 0;
    step();
    EXPECT_EQ(ordersof(QMO_RUN).size(), 3u);
}

TEST_F(QmTest, GenerationChangeForgetsTheMarkers) {
    ASSERT_EQ(start(1, 100), 0);
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 9, 5, 7};
    step();
    EXPECT_EQ(grp()->qm.sent, 10u);
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 2, 20, 20, 20};
    qa_.orders.clear();
    step();
    EXPECT_TRUE(qa_.orders.empty());
    EXPECT_EQ(grp()->qm.sent, MON_QM_UNKNOWN);
    EXPECT_EQ(grp()->qm.cmmt, MON_QM_UNKNOWN);
    EXPECT_EQ(grp()->qm.inc, -1);
    // The next step starts again from the volumes' own markers.
    step();
    EXPECT_EQ(ordersof(QMO_RUN), (std::vector<order>{{1, 2, 0, 21}, {2, 2, 0, 21}, {3, 2, 0, 21}}));
}

TEST_F(QmTest, FailedReadResetsTheStep) {
    ASSERT_EQ(start(1, 100), 0);
    for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 9, 5, 7};
    qa_.vols[2].fail = true;
    step();
    EXPECT_TRUE(qa_.orders.empty());
    EXPECT_EQ(grp()->qm.sent, MON_QM_UNKNOWN);
    EXPECT_TRUE(has(cap_.log, "CTQM Read failed :G2, d2"));
}

// A read the array does not answer costs a whole I/O time-out, and the
// group's other volumes sit on the same array: they are taken as failed
// without being read, and the step ends in the same state as if each read
// had failed. A refusal of one volume says nothing of the others.
TEST_F(QmTest, ReadsStopAtTheFirstVolumeTheArrayDoesNotAnswer) {
    struct row {
        const char* what;
        int failat;  // LDEV whose read fails
        int rc;
        std::vector<int> codes;  // of the reads that reached the array
        uint8_t ctgstat;
    } rows[] = {
        {"first volume unreachable", 1, EX_CMDIOE, {17}, 0x80},
        {"second volume unreachable", 2, EX_CMDIOE, {17, 38}, 0x81},
        {"first volume refused", 1, EX_CMDRJE, {17, 38, 38}, 0x81},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        ASSERT_EQ(start(1, 100), 0);
        for (int i = 1; i <= 3; ++i) qa_.vols[i] = qmvol{1, 1, 9, 5, 7, 0, 0};
        step();  // every volume now holds the state it read
        ASSERT_EQ(grp()->qm.sent, 10u);
        qa_.vols[r.failat].fail = true;
        qa_.vols[r.failat].failrc = r.rc;
        qa_.readcodes.clear();
        qa_.orders.clear();
        cap_.clear();
        EXPECT_EQ(mon_ctqmread(grp()), r.rc);
        EXPECT_EQ(qa_.readcodes, r.codes);
        EXPECT_EQ(grp()->qm.ctgstat, r.ctgstat);
        int ldev = 0;
        int failed = 0;
        for (mon_link* l = grp()->qm.vols.next; l != &grp()->qm.vols; l = l->next) {
            const auto* v = reinterpret_cast<const mon_ctqmvol*>(reinterpret_cast<const char*>(l) -
                                                                 offsetof(mon_ctqmvol, link));
            ++ldev;
            EXPECT_EQ(v->vol.ldev, ldev);  // the volume's record is kept
            const bool fails = ldev == r.failat || (r.rc == EX_CMDIOE && ldev > r.failat);
            failed += fails ? 1 : 0;
            EXPECT_EQ(v->status, fails ? MON_QM_READFAIL : 1) << ldev;
            EXPECT_EQ(v->sent, fails ? 0u : 9u) << ldev;
            EXPECT_EQ(v->recv, fails ? 0u : 7u) << ldev;
            EXPECT_EQ(v->inc, fails ? 0 : 1) << ldev;
        }
        size_t lines = 0;
        for (size_t at = cap_.log.find("CTQM Read failed"); at != std::string::npos;
             at = cap_.log.find("CTQM Read failed", at + 1))
            ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(failed)) << cap_.log;
        // the step that follows is a reset without orders
        step();
        EXPECT_TRUE(qa_.orders.empty());
        EXPECT_EQ(grp()->qm.sent, MON_QM_UNKNOWN);
    }
}

TEST_F(QmTest, FirstVolumeOutsideStatusOneStillLetsCommitsHappen) {
    ASSERT_EQ(start(1, 100), 0);
    qa_.vols[1] = qmvol{0, 0, 0, 0, 0};
    qa_.vols[2] = qmvol{1, 1, 9, 5, 8};
    qa_.vols[3] = qmvol{1, 1, 9, 5, 7};
    step();
    EXPECT_EQ(ordersof(QMO_COMMIT), (std::vector<order>{{1, 5, 0, 7}, {2, 5, 0, 7}, {3, 5, 0, 7}}));
    EXPECT_EQ(grp()->qm.recv, 7u);
}

TEST_F(QmTest, SmallGroupsAndNoIntervalAreLeftUnmanaged) {
    struct row {
        int ndev;
        int32_t interval;
    } rows[] = {{1, 100}, {3, 0}};
    for (const row& r : rows) {
        TearDown();
        SetUp();
        ASSERT_EQ(start(1, r.interval, r.ndev), 0);
        EXPECT_EQ(grp()->qm.mode, 0);
        EXPECT_EQ(grp()->qm.timer.next, &grp()->qm.timer);
        char text[160];
        std::snprintf(text, sizeof text,
                      "MON(TULV):WARNING : This group(G2) is ignored for TULVM_CTQM because of "
                      "'unit = %d OR interval = %d'.",
                      r.ndev, r.interval);
        EXPECT_TRUE(has(cap_.log, text)) << cap_.log;
    }
}

TEST_F(QmTest, OldMicroVersionStopsTheStartUp) {
    EXPECT_EQ(start(1, 100, 3, 0x0E), -1);
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV): This group(G2) for TULVM_CTQM should not be used on this "
                    "RAID(type = 0,mver = 14)."));
}
