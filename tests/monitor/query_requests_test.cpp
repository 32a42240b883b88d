// Instance queries passed on to a group's partner: the wait for the answer
// is bounded by the monitor time-out, and a time-out that is no wait at all
// (zero or negative) ends the query at the next timer run.
#include "monitor/query_requests.h"

#include <gtest/gtest.h>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "monitor/request_lines.h"
#include "platform/clock_timers.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/transport/udp_fixture.h"

TEST_F(MonTest, ForwardedQueryWaitsTheMonitorTimeOutAndNoLongerThanItSays) {
    struct row {
        const char* what;
        int32_t timeout;  // ticks
        int64_t before;   // ticks after which the query still waits (-1: none)
        int64_t after;    // ticks after which it has ended
    } const rows[] = {
        {"the configured time-out", 300, 299, 300},
        {"zero", 0, -1, 1},
        {"negative: already run out", -5, -1, 1},
        {"far below zero", -2000000000, -1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mon_qryreset();
        mon_linereset();  // each row's time-out line is its first
        cfgrec_reset();
        cfginst* inst = cfginst_new();
        inst->addr = udp_cfgaddr("127.0.0.1", 9);
        int status = 0;
        ASSERT_EQ(tulvmcfg_addinst("G1", inst, &status), 0);
        tulvmcfg_st.mon.timeout = r.timeout;
        cap_.clear();
        const int64_t start = clk_.now_ms();
        qry1_msg m = mtest_qry1("G1");
        EXPECT_EQ(mon_lqry1(&m.hdr, 7), nullptr);  // passed on: answered later
        ASSERT_EQ(mon_nqueries(), 1);
        if (r.before >= 0) {
            clk_.set_ms(start + r.before * 10);
            tm_dispatch();
            EXPECT_EQ(mon_nqueries(), 1);
        }
        clk_.set_ms(start + r.after * 10);
        tm_dispatch();
        EXPECT_EQ(mon_nqueries(), 0);
        EXPECT_TRUE(has(cap_.log, "QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state")) << cap_.log;
    }
    mon_qryreset();
    tulvmcfg_st.mon.timeout = 3000;
}
