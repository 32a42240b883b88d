// Status polling over a scripted array: which changes become events and
// event-log entries, the validation counters, failed reads and the shutdown
// after 1000 failures, and the timer's pace.
#include "monitor/status_poll.h"

#include <gtest/gtest.h>

#include <csignal>

#include "model/config_state.h"
#include "monitor/table_build.h"
#include "platform/clock_timers.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

// Takes the head of the kind's volume list with no check for an empty one, so call it only once
// mon_init() has built at least one volume of that kind. With several devices the tests rely on
// the first one added, d1, being at the head.
mon_volent* first(int kind) {
    return mon_volof(mon.st[kind].vols.next);
}

}  // namespace

// Each row runs in a fixture of its own by calling SetUp() and TearDown() itself. As gtest calls
// them around the whole test too, two SetUp() calls come in a row before the first row and two
// TearDown() calls after the last, and both must bear that.
TEST_F(MonTest, StatusChangesSeenAtAPVolBecomeEvents) {
    struct row {
        int kind;
        bool svol;
        int from, to;
        // An event and a suspension entry are separate outcomes: PAIR to PSUE at a P-VOL gives
        // both, PAIR to PSUS or PSUS to PSUE the event alone, and an S-VOL gives neither.
        bool event, suspended;
    } rows[] = {
        {MON_TULV, false, SPST_PAIR, SPST_PSUE, true, true},
        {MON_TULV, true, SPST_PAIR, SPST_PSUE, false, false},
        {MON_TULV, false, SPST_PAIR, SPST_PSUS, true, false},
        {MON_WEXPAN, false, SPST_PSUS, SPST_PSUE, true, false},
        {MON_WEXPAN, false, SPST_PAIR, SPST_PSUE, true, true},
        {MON_TULV, false, SPST_PAIR, SPST_PAIR, false, false},
    };
    for (const row& r : rows) {
        SetUp();
        units(1);
        dev("G1", "d1", 0, 1, {5});
        ASSERT_EQ(mon_init(), 1);
        mon_state* s = &mon.st[r.kind];
        mtest_vol& v = vol(0, 5, 0, r.kind);
        answer(v, r.from, r.svol);
        mon_pollvol(s);  // first reading: never an event
        EXPECT_TRUE(mon_lempty(&s->events));
        answer(v, r.to, r.svol);
        cap_.clear();
        mon_pollvol(s);
        mon_pollvol(s);  // the same reading again changes nothing more
        const mon_volent* e = first(r.kind);
        EXPECT_EQ(!mon_lempty(&s->events), r.event) << r.kind << " " << r.from << "->" << r.to;
        EXPECT_EQ(count_events("[TULVM_102]"), r.suspended ? 1 : 0)
            << r.kind << " " << r.from << "->" << r.to;
        if (r.event) {
            // Checked after the repeated reading: had that one rewritten the event, oldstat would
            // now equal r.to.
            EXPECT_EQ(e->evt.result, MON_READ_OK);
            EXPECT_EQ(e->evt.oldstat, r.from);
            EXPECT_EQ(e->evt.newstat, r.to);
            char line[128];
            std::snprintf(line, sizeof line, "d1, unit#0,ldev#5, mu#0, status(0x%02x->0x%02x)\n",
                          r.from, r.to);
            EXPECT_TRUE(has(cap_.trc, line)) << cap_.trc;
        }
        TearDown();
    }
}

TEST_F(MonTest, SuspensionEntryNamesTheVolume) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    mtest_vol& v = vol(0, 5);
    // Both readings carry the same flag, so the status is all that differs between them.
    answer(v, SPST_PAIR, false, SP_FL_TYPE1);
    mon_pollvol(&mon.st[MON_TULV]);
    answer(v, SPST_PSUE, false, SP_FL_TYPE1);
    mon_pollvol(&mon.st[MON_TULV]);
    ASSERT_EQ(count_events("[TULVM_102]"), 1);
    EXPECT_TRUE(has(events()[0],
                    "[TULVM_102] Detected a suspending status on this paired "
                    "volume(Volume(YJ):G1, d1, unit#0,ldev#5,mu#0, code:0x06)\n"))
        << events()[0];
}

// The first reading only sets the base: the first row starts with counters above zero and still
// expects no entry. After that the differences are reported, so 1,2,3,4 followed by 2,2,5,4 gives
// 1,0,2,0. A counter that fell from 10 to 3 reports 3, not the unsigned wrap of 3 - 10.
TEST_F(MonTest, ValidationCountersReportTheirIncrease) {
    struct row {
        uint32_t before[4];
        uint32_t after[4];
        const char* text;  // null: no entry
    } rows[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}, nullptr},
        {{1, 2, 3, 4}, {2, 2, 5, 4}, "CfEC=1, MNEC=0, SCEC=2, BNEC=0\n"},
        {{10, 2, 3, 4}, {3, 2, 3, 4}, "CfEC=3, MNEC=0, SCEC=0, BNEC=0\n"},  // reset: new value
    };
    for (const row& r : rows) {
        SetUp();
        units(1, 0x50, 0);
        dev("G1", "d1", 0, 1, {5});
        ASSERT_EQ(mon_init(), 1);
        mtest_vol& v = vol(0, 5);
        answer(v, SPST_PAIR, false);
        const int at[4] = {SP_CFEC, SP_MNEC, SP_SCEC, SP_BNEC};
        for (int i = 0; i < 4; ++i) lb_putbe(v.data + at[i], r.before[i], 4);
        mon_pollvol(&mon.st[MON_TULV]);
        // Only the counters change between the two polls; the status stays PAIR, so the entry can
        // come from nothing else.
        for (int i = 0; i < 4; ++i) lb_putbe(v.data + at[i], r.after[i], 4);
        mon_pollvol(&mon.st[MON_TULV]);
        if (r.text == nullptr) {
            EXPECT_EQ(count_events("[TULVM_103]"), 0);
        } else {
            ASSERT_EQ(count_events("[TULVM_103]"), 1);
            EXPECT_TRUE(
                has(events()[0], std::string("[TULVM_103] Detected a validation check error "
                                             "on this volume(G1, d1, unit#0,ldev#5) : ") +
                                     r.text))
                << events()[0];
        }
        TearDown();
    }
}

// A failed read changes only the volume's result: the status record of the
// read holds another volume's values then.
TEST_F(MonTest, FailedReadKeepsTheVolumesOwnLastStatus) {
    units(1, 0x50, 0);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    ASSERT_EQ(mon_init(), 2);
    mon_state* s = &mon.st[MON_TULV];
    answer(vol(0, 5), SPST_PAIR, false);
    answer(vol(0, 6), SPST_PSUE, false);
    // A poll reads one volume, in turn, so two calls cover d1 and d2. The last good reading is
    // then d2's PSUE, which is what d1 would wrongly take over if its failed read were used.
    mon_pollvol(s);
    mon_pollvol(s);
    vol(0, 5).rc = EX_CMDIOE;
    mon_pollvol(s);  // d1 fails
    const mon_volent* d1 = first(MON_TULV);
    EXPECT_EQ(d1->lastres, MON_READ_FAILED);
    EXPECT_EQ(d1->laststat, SPST_PAIR);
    EXPECT_EQ(d1->lastattr, SPATTR_PVOL);
    EXPECT_EQ(d1->evt.result, MON_READ_FAILED);
    EXPECT_EQ(d1->evt.oldstat, SPST_PAIR);
    EXPECT_TRUE(has(cap_.log, "MON(TULV):RAID access failed :G1, d1, ldev#5,mu#0,opcode(0x20)\n"))
        << cap_.log;
    EXPECT_EQ(count_events("[TULVM_101]"), 1);
}

TEST_F(MonTest, ThousandFailuresInARowReleaseAndEndTheInstanceOnce) {
    units(1, 0x50, 0);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    ASSERT_EQ(mon_init(), 2);
    mon_state* s = &mon.st[MON_TULV];
    mon_pollvol(s);
    mon_pollvol(s);  // both polled once
    vol(0, 5).rc = EX_CMDIOE;
    vol(0, 6).rc = EX_CMDIOE;
    for (int i = 0; i < 998; ++i) mon_pollvol(s);
    // d2 answers once: the count starts again for every volume.
    vol(0, 6).rc = 0;
    // An even number of polls has gone by, so this one is d1's and brings the failures to 999, one
    // short of the limit. The next is d2's good answer, which sets the count back.
    mon_pollvol(s);
    mon_pollvol(s);
    vol(0, 6).rc = EX_CMDIOE;
    // Again one short of the limit. Without the restart the first of these would already have been
    // the 1000th.
    for (int i = 0; i < 999; ++i) mon_pollvol(s);
    EXPECT_EQ(arr_.relall, 0);
    EXPECT_TRUE(arr_.raised.empty());
    mon_pollvol(s);  // the 1000th in a row
    EXPECT_EQ(arr_.relall, 1);
    ASSERT_EQ(arr_.raised.size(), 1u);
    EXPECT_EQ(arr_.raised[0], SIGTERM);
    EXPECT_TRUE(has(cap_.log,
                    "Going shutdown for could not continually communicate with these "
                    "devices.(Device: ...)\n"))
        << cap_.log.substr(cap_.log.size() > 2000 ? cap_.log.size() - 2000 : 0);
    // Later failures still write their event-log entries but raise no second signal.
    for (int i = 0; i < 5; ++i) mon_pollvol(s);
    EXPECT_EQ(arr_.raised.size(), 1u);
    // One entry per failed read: 998 before d2 recovered, d1's one after them, the 1000 in a row
    // and the last five.
    EXPECT_EQ(count_events("[TULVM_101]"), 998 + 1 + 1000 + 5);
}

TEST_F(MonTest, PollTimerAlternatesKindsAtHalfTheInterval) {
    struct row {
        int32_t interval;
        uint8_t lc;  // local-copy level byte: 0 builds kind 0 only
        int64_t first_ticks;
        // With both kinds built this is half the interval but at least one tick: 100 gives 50, and
        // 1 gives 1 instead of 0. With one kind it is the whole interval, where 0 means due again
        // at once.
        int64_t next_ticks;
    } rows[] = {
        {100, 0x50, 100, 50},
        {1, 0x50, 1, 1},
        {100, 0x00, 100, 100},
        {0, 0x00, 0, 0},
    };
    for (const row& r : rows) {
        SetUp();
        units(1, 0x50, r.lc);
        dev("G1", "d1", 0, 1, {5});
        // Must be in place before mon_init(), since the first poll is expected one whole interval
        // after that call.
        tulvmcfg_st.mon.poll = r.interval;
        ASSERT_GE(mon_init(), 1);
        // Counted from here, so that requests made while the table was built do not matter.
        const size_t before = arr_.reqs.size();
        clk_.advance_ticks(r.first_ticks);
        tm_dispatch();
        // Holds for interval 0 too: the next poll is due already, yet one dispatch sends one
        // request.
        EXPECT_EQ(arr_.reqs.size(), before + 1) << r.interval;
        // The next poll is due after next_ticks, not before.
        if (r.next_ticks > 0) {
            // Stops one tick short of the due time. For interval 1 that is no advance at all, so a
            // half interval rounded down to 0 would show up here as an early poll.
            clk_.advance_ticks(r.next_ticks - 1);
            tm_dispatch();
            EXPECT_EQ(arr_.reqs.size(), before + 1) << r.interval;
            clk_.advance_ticks(1);
        }
        tm_dispatch();
        ASSERT_EQ(arr_.reqs.size(), before + 2) << r.interval;
        // With both kinds the second poll reads the local-copy volume.
        EXPECT_EQ(arr_.reqs.back().lb_flags & VOLREC_LCOPY, r.lc != 0 ? 1 : 0) << r.interval;
        TearDown();
    }
}
