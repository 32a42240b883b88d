// The lines that requests and partners' datagrams cause in the monitor, over a
// scripted array and the stepped clock: a flood of one kind within a second
// writes its first line only, the next second one more after the count of
// those left out, and the first line about a second unit of the configuration
// shows at once.
#include "monitor/request_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "monitor/query_requests.h"
#include "monitor/wait_requests.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/transport/udp_fixture.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

wtevt_req waitreq(int32_t subfn, const char* grp) {
    wtevt_req w{};
    w.hdr.cls = L_WTEVT;
    w.hdr.rc = -1;
    w.hdr.datalen = int{L_WTEVT_SIZE} - int{CM_HDRSIZE};
    w.subfn = subfn;
    std::strncpy(w.grpname, grp, sizeof w.grpname - 1);
    w.statmask = 1u << SPST_PSUS;
    w.timeout = 1000000;
    w.interval = 100000;
    w.musel = -1;
    return w;
}

// The answer a request got at once (null: it was held).
int32_t lwtevt(wtevt_req w) {
    cm_msghdr* r = mon_lwtevt(&w.hdr, 1);
    return r == nullptr ? 1 : r->rc;
}

// A partner's R_WTEVT carrying w.
int32_t rwtevt(const wtevt_req& w, uint64_t hdl) {
    cmr_wtevt dg{};
    std::memcpy(dg.body, reinterpret_cast<const uint8_t*>(&w) + CM_HDRSIZE, WTEVT_BODYSZ);
    dg.version = 1;
    cmr_msghdr* a = mon_rwtevt(&dg.hdr, hdl, 0);
    return a == nullptr ? 1 : a->rc;
}

class RequestLines : public MonTest {
   protected:
    // Units 0 and 1, each with a P-VOL in PAIR: G1 d1 on unit 0, G2 d2 on
    // unit 1; each group with a partner at a port nothing answers. MU 0
    // alone is valid for remote copy.
    void SetUp() override {
        MonTest::SetUp();
        units(2);
        for (int u = 0; u < 2; ++u) cmdunit_setlimits(u, 1, 64, 0, 0);
        dev("G1", "d1", 0, 1, {5});
        dev("G2", "d2", 1, 2, {6});
        answer(vol(0, 5), SPST_PAIR, false);
        answer(vol(1, 6), SPST_PAIR, false);
        for (const char* g : {"G1", "G2"}) {
            cfginst* inst = cfginst_new();
            inst->addr = udp_cfgaddr("127.0.0.1", 9);
            int status = 0;
            ASSERT_EQ(tulvmcfg_addinst(g, inst, &status), 0);
        }
    }
    void TearDown() override {
        mon_waitreset();
        mon_qryreset();
        MonTest::TearDown();
    }
};

struct floodrow {
    const char* what;
    const char* line;
    // One request of the flood about unit u of the configuration (the
    // request's own numbers change with i: they must not open a new rate);
    // its return code.
    std::function<int32_t(int u, int i)> send;
    int32_t rc;
    // Requests that take an entry first, filling the table (none: null).
    std::function<void()> fill;
    bool perunit;  // the line concerns a unit of the configuration
};

// A volume check of G<u+1> with MU selector 66 (remote-copy MU 2, past the
// unit's limit of 1).
wtevt_req badmu(int u, int i) {
    wtevt_req w = waitreq(WTEVT_VCHK, u == 0 ? "G1" : "G2");
    w.musel = 66;
    w.timeout = i;  // a value of the request's own
    return w;
}

const floodrow kRows[] = {
    {"L_WTEVT naming a group without a partner", "L_WTEVT_FAIL:tulvnxhst() failed\n",
     [](int, int i) {
         char g[16];
         std::snprintf(g, sizeof g, "X%d", i);  // a new name each time
         return lwtevt(waitreq(WTEVT_WAITRMT, g));
     },
     EX_ENOGRP, nullptr, false},
    {"volume checks with a refused MU",
     "):Invalid mu# :", [](int u, int i) { return lwtevt(badmu(u, i)); }, EX_INVMUN, nullptr, true},
    {"a partner's R_WTEVT with a refused MU", "):Invalid mu# :",
     [](int u, int i) {
         wtevt_req w = badmu(u, i);
         w.subfn = WTEVT_WAITRMT;
         w.volstat = 3;
         return rwtevt(w, static_cast<uint64_t>(i));
     },
     EX_INVMUN, nullptr, true},
    {"L_RQRY1 naming a group without a partner", "L_QRY1_FAIL:tulvnxhstaddr() failed\n",
     [](int, int i) {
         char g[16];
         std::snprintf(g, sizeof g, "X%d", i);
         qry1_msg m = mtest_qry1(g);
         cm_msghdr* r = mon_lqry1(&m.hdr, 1);
         return r == nullptr ? 1 : r->rc;
     },
     EX_ENOGRP, nullptr, false},
    {"L_WTEVT past the waits held", "L_WTEVT_FAIL:malloc() failed\n",
     [](int, int) { return lwtevt(waitreq(WTEVT_WAITLCL, "G1")); }, EX_ENOMEM,
     [] {
         for (int i = 0; i < MON_MAXLWAIT; ++i) ASSERT_EQ(lwtevt(waitreq(WTEVT_WAITLCL, "G1")), 1);
     },
     false},
    {"L_RQRY1 past the queries held", "L_RQRY1_FAIL:malloc() failed\n",
     [](int, int) {
         qry1_msg m = mtest_qry1("G1");
         cm_msghdr* r = mon_lqry1(&m.hdr, 1);
         return r == nullptr ? 1 : r->rc;
     },
     EX_ENOMEM,
     [] {
         for (int i = 0; i < MON_MAXQUERIES; ++i) {
             qry1_msg m = mtest_qry1("G1");
             ASSERT_EQ(mon_lqry1(&m.hdr, 1), nullptr);
         }
     },
     false},
};

}  // namespace

TEST_F(RequestLines, FloodWritesOneLineASecondPerKindAndUnit) {
    constexpr int kFlood = 1000;
    for (const floodrow& r : kRows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        if (r.fill) r.fill();
        cap_.clear();
        for (int i = 0; i < kFlood; ++i) ASSERT_EQ(r.send(0, i), r.rc) << i;
        EXPECT_EQ(count(cap_.log, r.line), 1u) << cap_.log.substr(0, 2000);
        if (r.perunit) {
            // the other unit's first line is not held behind the first's
            EXPECT_EQ(count(cap_.log, "G1, d1"), 1u);
            ASSERT_EQ(r.send(1, 0), r.rc);
            EXPECT_EQ(count(cap_.log, r.line), 2u) << cap_.log.substr(0, 2000);
            EXPECT_EQ(count(cap_.log, "G2, d2"), 1u) << cap_.log.substr(0, 2000);
        }
        // a second on: one more line, after the count of those left out
        clk_.advance_ms(1000);
        ASSERT_EQ(r.send(0, kFlood), r.rc);
        EXPECT_EQ(count(cap_.log, r.line), r.perunit ? 3u : 2u) << cap_.log.substr(0, 2000);
        EXPECT_EQ(count(cap_.log,
                        std::to_string(kFlood - 1) + " more lines like the next were left out\n"),
                  1u)
            << cap_.log.substr(0, 2000);
    }
}
