// Clock arithmetic and the timer queue, on a stepped clock.
#include "platform/clock_timers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

std::vector<intptr_t> g_fired;

void record(void* arg) {
    g_fired.push_back(reinterpret_cast<intptr_t>(arg));
}

void* key(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

struct TimerQueue : ::testing::Test {
    void SetUp() override { g_fired.clear(); }
    stepclock clk{5000000};
    logcap cap;
};

TEST(TmClock, ElapsedTicksBorrowAndTruncate) {
    stepclock clk;
    struct row {
        tm_timeval base;
        int64_t now_ms;
        int32_t ticks;
    };
    const row rows[] = {
        {{10, 990000}, 11005, 1},  // borrows one second: 15 ms -> 1 tick
        {{9, 1990000}, 11005, 1},  // the borrowed form of the same base
        {{10, 0}, 10009, 0},       // 9 ms is no tick yet
        {{10, 0}, 10010, 1},        {{10, 0}, 12345, 234},
        {{10, 500000}, 10000, -50},  // a base in the future gives a negative count
    };
    for (const row& r : rows) {
        clk.set_ms(r.now_ms);
        EXPECT_EQ(tm_elapsed(&r.base), r.ticks) << r.base.sec << "." << r.base.usec;
    }
}

TEST(TmClock, GettimeHasMillisecondResolution) {
    stepclock clk(123456789);
    tm_timeval tv{};
    EXPECT_EQ(tm_gettime(&tv), 0);
    EXPECT_EQ(tv.sec, 123456);
    EXPECT_EQ(tv.usec, 789000);
}

TEST(TmClock, ElapsedBeyond32BitsIsHeld) {
    stepclock clk(0);
    tm_timeval base{};
    tm_setbase(&base);
    clk.advance_ms(int64_t{300} * 24 * 3600 * 1000);  // 300 days: 2.59e9 ticks
    EXPECT_EQ(tm_elapsed(&base), INT32_MAX);
}

TEST(TmClock, LapAndUptime) {
    stepclock clk;
    tm_timeval base{};
    tm_setbase(&base);
    clk.advance_ticks(7);
    EXPECT_EQ(tm_lap(&base), 7);
    clk.advance_ticks(3);
    EXPECT_EQ(tm_lap(&base), 3);
    EXPECT_EQ(tm_uptime(), 0);
    clk.advance_ticks(42);
    EXPECT_EQ(tm_uptime(), 42);
}

TEST(TmClock, SleepTakesTicksAndAtLeastOne) {
    stepclock clk;
    const struct {
        int32_t ticks;
        int64_t ms;
    } rows[] = {{0, 10}, {5, 50}, {-3, 10}, {6000, 60000}};
    for (const auto& r : rows) {
        int64_t before = clk.slept_ms();
        EXPECT_EQ(tm_sleep(r.ticks), 0);
        EXPECT_EQ(clk.slept_ms() - before, r.ms) << r.ticks;
    }
}

TEST(TmClock, RealClockSleepsAndIsMonotonic) {
    tm_reset();
    tm_timeval a{};
    tm_gettime(&a);
    tm_sleep(1);
    EXPECT_GE(tm_elapsed(&a), 1);
    EXPECT_LT(tm_elapsed(&a), 100);
    int64_t wsec = 0;
    int32_t wusec = -1;
    tm_walltime(&wsec, &wusec);
    EXPECT_GT(wsec, 1600000000);  // calendar seconds, not the monotonic count
    EXPECT_EQ(wusec % 1000, 0);
}

TEST_F(TimerQueue, EmptyQueueWaits200AndCallsNothing) {
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(TimerQueue, FiresByExpiryOnePerDispatch) {
    tm_timeout(key(3), record, 30, nullptr);
    tm_timeout(key(1), record, 10, nullptr);
    tm_timeout(key(2), record, 20, nullptr);
    EXPECT_EQ(tm_dispatch(), 10);
    EXPECT_TRUE(g_fired.empty());
    clk.advance_ticks(30);
    EXPECT_EQ(tm_dispatch(), 2);  // more are already due
    EXPECT_EQ(tm_dispatch(), 2);
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{1, 2, 3}));
}

TEST_F(TimerQueue, EqualExpiriesKeepArrivalOrder) {
    for (intptr_t k = 1; k <= 4; ++k) tm_timeout(key(k), record, 5, nullptr);
    tm_timeout(key(9), record, 4, nullptr);
    clk.advance_ticks(5);
    for (int i = 0; i < 5; ++i) tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{9, 1, 2, 3, 4}));
}

TEST_F(TimerQueue, DueIn30ReturnsRemainingWithoutCalling) {
    tm_timeout(key(1), record, 30, nullptr);
    clk.advance_ticks(12);
    EXPECT_EQ(tm_dispatch(), 18);
    EXPECT_TRUE(g_fired.empty());
}

// The instance's main wait sleeps what tm_nextdue_ms says between dispatches:
// timers due together then run back to back with no time passing, and the
// wait for the next one ends at its tick boundary even when it was armed in
// the middle of a tick.
TEST_F(TimerQueue, NextDueIsTheWaitToTheFirstExpiry) {
    EXPECT_EQ(tm_nextdue_ms(), -1);
    tm_timeout(key(1), record, 10, nullptr);
    EXPECT_EQ(tm_nextdue_ms(), 100);
    clk.advance_ms(13);
    tm_timeout(key(2), record, 1, nullptr);  // 3 ms into tick 1: due at tick 2
    EXPECT_EQ(tm_nextdue_ms(), 7);
    clk.advance_ms(7);
    EXPECT_EQ(tm_nextdue_ms(), 0);
    for (intptr_t k = 100; k < 150; ++k) tm_timeout(key(k), record, 0, nullptr);
    for (int i = 0; i < 200 && tm_nextdue_ms() == 0; ++i) tm_dispatch();
    ASSERT_EQ(g_fired.size(), 51u);
    EXPECT_EQ(g_fired.front(), 2);
    EXPECT_EQ(g_fired.back(), 149);
    EXPECT_EQ(tm_nextdue_ms(), 80);  // key 1, at tick 10
    clk.advance_ms(80);
    tm_dispatch();
    EXPECT_EQ(g_fired.back(), 1);
    EXPECT_EQ(tm_nextdue_ms(), -1);
}

int g_spins = 0;
void spin(void* arg) {
    g_fired.push_back(reinterpret_cast<intptr_t>(arg));
    if (++g_spins < 1000) tm_timeout(arg, spin, 0, nullptr);
}

// The main loop's rounds: dispatch, then wait what tm_waitms says. Returns
// that wait once it is not 0 (at most `limit` rounds).
int32_t rounds(tm_run* run, int limit) {
    for (int i = 0; i < limit; ++i) {
        const int32_t w = tm_waitms(run, tm_dispatch());
        if (w != 0) return w;
    }
    return 0;
}

// Timers due together run without a wait between them, and the wait after
// them ends at the next expiry to the millisecond; a callback that re-arms
// itself with no delay is held to tm_dispatch's two ticks instead of
// running on and on within one tick.
TEST_F(TimerQueue, MainWaitRunsDueTimersBackToBackButHoldsASpinner) {
    tm_run run{};
    tm_timeout(key(1), record, 10, nullptr);
    clk.advance_ms(95);
    EXPECT_EQ(rounds(&run, 1), 5);
    for (intptr_t k = 100; k < 150; ++k) tm_timeout(key(k), record, 0, nullptr);
    clk.advance_ms(5);
    tm_timeout(key(2), record, 3, nullptr);
    EXPECT_EQ(rounds(&run, 200), 30);  // key 2, 3 ticks from now
    EXPECT_EQ(g_fired.size(), 51u);

    g_fired.clear();
    g_spins = 0;
    clk.advance_ms(30);
    tm_timeout(key(7), spin, 0, nullptr);
    // key 2 and the spinner run; the spinner, due again in the same tick, waits
    EXPECT_EQ(rounds(&run, 200), 20);
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{2, 7}));
    clk.advance_ms(20);
    EXPECT_EQ(rounds(&run, 200), 20);
    EXPECT_EQ(g_fired.size(), 4u);
}

TEST_F(TimerQueue, ZeroDelayIsDueAtNextDispatch) {
    tm_timeout(key(1), record, 0, nullptr);
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{1}));
}

TEST_F(TimerQueue, CancelReturnsRemainingTicks) {
    tm_timeout(key(1), record, 50, nullptr);
    tm_timeout(key(2), record, 20, nullptr);
    clk.advance_ticks(20);
    EXPECT_EQ(tm_untimeout(key(2)), 1);  // exactly at its expiry
    EXPECT_EQ(tm_untimeout(key(1)), 30);
    EXPECT_EQ(cap.log, "");
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(TimerQueue, CancelAfterExpiryLogsOverTime) {
    tm_timeout(key(1), record, 10, nullptr);
    clk.advance_ticks(15);
    EXPECT_EQ(tm_untimeout(key(1)), -5);
    EXPECT_NE(cap.log.find("tm_untimeout():over time = 50ms \n"), std::string::npos) << cap.log;
}

TEST_F(TimerQueue, CancelUnknownArgumentLogsAndGivesZero) {
    tm_timeout(key(1), record, 10, nullptr);
    EXPECT_EQ(tm_untimeout(key(7)), 0);
    EXPECT_NE(cap.log.find("tm_untimeout():Can't find on the timer_queue \n"), std::string::npos);
    clk.advance_ticks(10);
    tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{1}));
}

TEST_F(TimerQueue, CancelTakesFirstOfSameArgument) {
    tm_timeout(key(1), record, 40, nullptr);
    tm_timeout(key(1), record, 10, nullptr);
    EXPECT_EQ(tm_untimeout(key(1)), 10);  // the earlier one in queue order
    clk.advance_ticks(40);
    tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{1}));
}

TEST_F(TimerQueue, CallerNodeIsUnlinkedNotFreed) {
    tm_node node{};
    EXPECT_EQ(tm_timeout(key(5), record, 3, &node), &node);
    EXPECT_EQ(node.kind, TM_NODE_CALLER);
    clk.advance_ticks(3);
    tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{5}));
    EXPECT_EQ(node.next, &node);
    EXPECT_EQ(node.prev, &node);
    EXPECT_EQ(node.kind, TM_NODE_CALLER);
}

int g_rearms = 0;
void rearm(void* arg) {
    g_fired.push_back(reinterpret_cast<intptr_t>(arg));
    // Cancelling the timer that is running finds nothing: it left the queue.
    if (tm_untimeout(arg) == 0 && ++g_rearms < 3) tm_timeout(arg, rearm, 10, nullptr);
}

TEST_F(TimerQueue, CallbackMayRearmWithItsOwnArgument) {
    g_rearms = 0;
    tm_timeout(key(8), rearm, 10, nullptr);
    for (int i = 0; i < 3; ++i) {
        clk.advance_ticks(10);
        int32_t wait = tm_dispatch();
        EXPECT_EQ(wait, i < 2 ? 10 : 200);
    }
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{8, 8, 8}));
}

TEST_F(TimerQueue, BaseResetsWhenArmedOnEmptyQueue) {
    tm_timeout(key(1), record, 5, nullptr);
    clk.advance_ticks(1000);
    tm_dispatch();
    // The new base makes the next timer count from now, not from the old base.
    tm_timeout(key(2), record, 5, nullptr);
    EXPECT_EQ(tm_dispatch(), 5);
}

// Expiries in 64 bits: after 300 days an armed timer still orders and waits
// correctly, and one due after the 32-bit tick count would wrap (497 days) does
// not fire early.
TEST_F(TimerQueue, LongLivedQueueNeitherOverflowsNorWraps) {
    tm_timeout(key(1), record, UINT32_MAX, nullptr);  // keeps the base for ~497 days
    clk.advance_ms(int64_t{300} * 24 * 3600 * 1000);
    tm_timeout(key(2), record, 10, nullptr);
    EXPECT_EQ(tm_dispatch(), 10);
    clk.advance_ticks(10);
    tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{2}));

    clk.advance_ms(int64_t{100} * 24 * 3600 * 1000);   // 400 days since the base
    tm_timeout(key(3), record, 1000000000u, nullptr);  // due beyond 2^32 ticks
    EXPECT_GT(tm_dispatch(), 0);
    EXPECT_EQ(g_fired.size(), 1u);
    clk.advance_ms(int64_t{98} * 24 * 3600 * 1000);  // key 1 is due now, key 3 not
    tm_dispatch();
    tm_dispatch();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{2, 1}));
    EXPECT_GT(tm_untimeout(key(3)), 0);
}

TEST_F(TimerQueue, InitDropsTimersWithoutCalling) {
    // Caller-owned nodes only: tm_init drops nodes without freeing them.
    tm_node a{}, b{};
    tm_timeout(key(1), record, 1, &a);
    tm_timeout(key(2), record, 50, &b);
    clk.advance_ticks(100);
    EXPECT_EQ(tm_init(), 0);
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(tm_untimeout(key(2)), 0);  // no longer armed
    // The emptied queue takes new timers as before.
    tm_timeout(key(3), record, 7, nullptr);
    EXPECT_EQ(tm_dispatch(), 7);
}

TEST_F(TimerQueue, ResetFreesAllocatedNodesWithoutCalling) {
    tm_timeout(key(1), record, 1, nullptr);
    tm_node mine{};
    tm_timeout(key(2), record, 1, &mine);
    tm_reset();  // frees the allocated node
    tm_setclock(nullptr);
    EXPECT_EQ(tm_dispatch(), 200);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(TimerQueue, TraceLinesWhenTracing) {
    dg_trcctl saved = dg_trcctl_live;
    dg_trcctl_live.flags = DG_TRC_ON;
    dg_trcctl_live.level = 15;
    for (auto& b : dg_trcctl_live.mask) b = 0xFF;
    tm_timeout(key(1), record, 30, nullptr);
    EXPECT_EQ(tm_dispatch(), 30);
    dg_trcctl_live = saved;
    EXPECT_NE(cap.trc.find("[TIMER] :Set to 0(10ms) base timer for queue null.\n"),
              std::string::npos)
        << cap.trc;
    EXPECT_NE(cap.trc.find("[TIMER] :Set to 30(10ms) restime for event waitting.\n"),
              std::string::npos)
        << cap.trc;
}

TEST_F(TimerQueue, NoTraceWhenTracingOff) {
    dg_trcctl saved = dg_trcctl_live;
    dg_trcctl_live.flags = 0;
    tm_timeout(key(1), record, 30, nullptr);
    tm_dispatch();
    dg_trcctl_live = saved;
    EXPECT_EQ(cap.trc, "");
}

}  // namespace
