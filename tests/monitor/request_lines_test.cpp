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
#include "model/config_state.h"
#include "model/unit_table.h"
#include "monitor/event_requests.h"
#include "monitor/query_requests.h"
#include "monitor/table_build.h"
#include "monitor/wait_requests.h"
#include "platform/clock_timers.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/transport/udp_fixture.h"
#include "transport/local_endpoint.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The text of the log line just before the last one that holds part.
std::string linebefore(const std::string& log, const std::string& part) {
    const size_t last = log.rfind(part);
    if (last == std::string::npos) return "";
    const size_t end = log.rfind('\n', last);
    if (end == std::string::npos) return "";
    const size_t begin = end == 0 ? std::string::npos : log.rfind('\n', end - 1);
    return log.substr(begin + 1, end - begin - 1);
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

// An L_RDEVT request of opcode op, answered at once: its return code.
int32_t rdevt(uint32_t op, const std::function<void(rdevt_msg*)>& set) {
    rdevt_msg m{};
    m.hdr.cls = L_RDEVT;
    m.hdr.rc = -1;
    m.hdr.datalen = int{L_RDEVT_SIZE} - int{CM_HDRSIZE};
    m.vol.opcode = op;
    set(&m);
    cm_msghdr* r = mon_rdevt(&m.hdr, 1);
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
    // Texts of the first line about unit 0 and about unit 1.
    const char* mark[2] = {"G1, d1", "G2, d2"};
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
    {"EVT_SETGETGRP gets naming an MU outside the table", "MON(TULV):ERROR(MU#) :mu#",
     [](int, int i) {
         return rdevt(EVT_SETGETGRP, [i](rdevt_msg* m) {
             m->vol.opbyte = 255;  // the MU as the request names it
             m->vol.mu = static_cast<uint32_t>(1000 + i);
         });
     },
     EX_ENOGRP, nullptr, false},
    {"EVT_GETGRP naming no LDEV, every MU", "):ERROR(LDEV#) :ldev#65535 \n",
     [](int, int i) {
         return rdevt(EVT_GETGRP, [i](rdevt_msg* m) {
             m->vol.ldev = 0xFFFF;
             m->vol.serial = static_cast<uint32_t>(i);
             std::memset(m->mumask, 0xFF, sizeof m->mumask);
         });
     },
     EX_ENOGRP, nullptr, false},
    {"EVT_STATDV of a LUN without an LDEV",
     "L_RDEVT:ERROR(NO LDEV) : port=",
     [](int u, int i) {
         return rdevt(EVT_STATDV, [u, i](rdevt_msg* m) {
             m->vol.unitid = u;
             m->vol.port = 0;
             m->vol.target = static_cast<uint32_t>(10 + u);
             m->vol.lun = static_cast<uint32_t>(i);
             m->vol.ldev = 0xFFFF;
         });
     },
     EX_ENLDEV,
     nullptr,
     true,
     {"targ#10,", "targ#11,"}},
    {"volume checks in protect mode of volumes without a device file",
     "MON(TULV):ERROR(ENPERM) :mon_permchk: unit#",
     [](int u, int i) {
         wtevt_req w = waitreq(WTEVT_VCHK, u == 0 ? "G1" : "G2");
         w.timeout = i;
         return lwtevt(w);
     },
     EX_ENPERM,
     [] {
         ASSERT_EQ(mon_init(), 2);  // the table the look-up finds the volumes in
         dg_mgr.promod = 1;
     },
     true,
     {"mon_permchk: unit#0 ", "mon_permchk: unit#1 "}},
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
            EXPECT_EQ(count(cap_.log, r.mark[0]), 1u);
            ASSERT_EQ(r.send(1, 0), r.rc);
            EXPECT_EQ(count(cap_.log, r.line), 2u) << cap_.log.substr(0, 2000);
            EXPECT_EQ(count(cap_.log, r.mark[1]), 1u) << cap_.log.substr(0, 2000);
        }
        // a second on: one more line, after the count of those left out
        clk_.advance_ms(1000);
        ASSERT_EQ(r.send(0, kFlood), r.rc);
        EXPECT_EQ(count(cap_.log, r.line), r.perunit ? 3u : 2u) << cap_.log.substr(0, 2000);
        EXPECT_NE(linebefore(cap_.log, r.line)
                      .find(std::to_string(kFlood - 1) + " more lines like the next were left out"),
                  std::string::npos)
            << cap_.log.substr(0, 2000);
    }
}

namespace {

// Waits and queries that end at once, as many as anyone sends: local polls
// (L_WTEVT), a partner's waits (R_WTEVT), waits and queries passed on to a
// partner that never answers.
struct waitrow {
    const char* what;
    const char* line;
    // Starts one on the group of unit u; whether it is held.
    std::function<bool(int u, uint64_t i)> start;
    // Held ones still running.
    std::function<int()> pending = [] { return mon_nwaits(0); };
    // Ticks until the next timer of a held one is due.
    int32_t ticks = 1;
    // The volumes' status (none of the awaited ones).
    int status = SPST_PAIR;
};

enum : int32_t { kMonTimeout = 5 };  // ticks a partner has to answer

// A wait for PSUS with no time left, polled every tick.
wtevt_req endsatonce(int32_t subfn, int u) {
    wtevt_req w = waitreq(subfn, u == 0 ? "G1" : "G2");
    w.timeout = 0;
    w.interval = 1;
    return w;
}

bool localpoll(int u, uint64_t) {
    return lwtevt(endsatonce(WTEVT_WAITLCL, u)) == 1;
}
bool partnerswait(int u, uint64_t i) {
    wtevt_req w = endsatonce(WTEVT_WAITRMT, u);
    w.volstat = 3;  // asked by the S-VOL side
    return rwtevt(w, i) == 0 && mon_nwaits(W_RWAIT) > 0;
}

const waitrow kWaits[] = {
    {"local polls", "EMON [mon_lwaitsnd] : Timeout of status changed\n", localpoll},
    {"a partner's waits", "EMON [mon_rwaitsnd] : Timeout of status changed\n", partnerswait},
    {"local polls of suspended pairs", "EMON [mon_lwaitsnd] : Pair Suspend(Bitmap status",
     localpoll, [] { return mon_nwaits(0); }, 1, SPST_PSUE},
    {"a partner's waits on suspended pairs", "EMON [mon_rwaitsnd] : Pair Suspend(Bitmap status",
     partnerswait, [] { return mon_nwaits(0); }, 1, SPST_PSUE},
    {"waits passed on to a partner that never answers",
     "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n",
     [](int u, uint64_t) { return lwtevt(endsatonce(WTEVT_WAITRMT, u)) == 1; },
     [] { return mon_nwaits(0); }, kMonTimeout},
    {"queries passed on to a partner that never answers",
     "QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n",
     [](int u, uint64_t) {
         qry1_msg m = mtest_qry1(u == 0 ? "G1" : "G2");
         return mon_lqry1(&m.hdr, 1) == nullptr;
     },
     [] { return mon_nqueries(); }, kMonTimeout},
};

}  // namespace

// The line that ends a wait or query shows at once when none of its kind on
// its unit was written in the last second; a flood of them on unit 0 adds no
// more within the second, and leaves unit 1's first line standing at once.
TEST_F(RequestLines, EndOfAWaitGoesByTheRateOfItsUnit) {
    constexpr int kFlood = 1000;
    // every command that asked still runs: a local wait polls on
    stulvmc_state.probe = [](const char*) { return 0; };
    for (const waitrow& r : kWaits) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        answer(vol(0, 5), r.status, false);
        answer(vol(1, 6), r.status, false);
        tulvmcfg_st.mon.timeout = kMonTimeout;
        cap_.clear();
        uint64_t n = 0;
        // Runs the timers until every one held has ended (one timer runs per
        // dispatch; a partner is asked twice before the wait gives up).
        auto step = [&] {
            for (int round = 0; round < 3 && r.pending() > 0; ++round) {
                clk_.advance_ticks(r.ticks);
                for (int k = 0; k < 4 * kFlood && r.pending() > 0; ++k) tm_dispatch();
            }
        };
        ASSERT_TRUE(r.start(0, ++n));
        step();
        ASSERT_EQ(r.pending(), 0);
        EXPECT_EQ(count(cap_.log, r.line), 1u) << cap_.log.substr(0, 2000);

        for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(r.start(0, ++n)) << i;
        step();
        ASSERT_EQ(r.pending(), 0);
        EXPECT_EQ(count(cap_.log, r.line), 1u) << cap_.log.substr(0, 2000);

        // during the flood, unit 1's first one
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.start(0, ++n));
        ASSERT_TRUE(r.start(1, ++n));
        step();
        ASSERT_EQ(r.pending(), 0);
        EXPECT_EQ(count(cap_.log, r.line), 2u) << cap_.log.substr(0, 2000);

        // a second after unit 0's last line: its next one at once
        clk_.advance_ms(1000);
        ASSERT_TRUE(r.start(0, ++n));
        step();
        EXPECT_EQ(count(cap_.log, r.line), 3u) << cap_.log.substr(0, 2000);
        // the line just before it counts those left out on unit 0
        EXPECT_NE(
            linebefore(cap_.log, r.line)
                .find(std::to_string(kFlood + 10) + " more lines like the next were left out"),
            std::string::npos)
            << cap_.log.substr(0, 2000);
    }
    stulvmc_state.probe = nullptr;
    tulvmcfg_st.mon.timeout = 3000;
}

// Volume checks of a group whose volumes disagree (a P-VOL beside an S-VOL),
// as often as any client asks: one line a second per unit.
TEST_F(RequestLines, VolumesThatDisagreeAreOneLineASecondPerUnit) {
    dev("G1", "d3", 0, 3, {7});
    dev("G2", "d4", 1, 4, {8});
    answer(vol(0, 7), SPST_PAIR, true);
    answer(vol(1, 8), SPST_PAIR, true);
    const char* line = "):VOLCHKERR : ";
    auto check = [](int u, int i) {
        wtevt_req w = waitreq(WTEVT_VCHK, u == 0 ? "G1" : "G2");
        w.timeout = i;  // a value of the request's own
        return lwtevt(w);
    };
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(check(0, i), EX_ENQVOL) << i;
    EXPECT_EQ(count(cap_.log, line), 1u) << cap_.log.substr(0, 2000);
    EXPECT_EQ(count(cap_.log, "G1, d3"), 1u);
    ASSERT_EQ(check(1, 0), EX_ENQVOL);
    EXPECT_EQ(count(cap_.log, line), 2u) << cap_.log.substr(0, 2000);
    EXPECT_EQ(count(cap_.log, "G2, d4"), 1u);
    clk_.advance_ms(1000);
    ASSERT_EQ(check(0, 1000), EX_ENQVOL);
    EXPECT_EQ(count(cap_.log, line), 3u) << cap_.log.substr(0, 2000);
    EXPECT_EQ(count(cap_.log, "999 more lines like the next were left out\n"), 1u);
}

// A configured device without an LDEV, met by every volume check of its
// group: one line a second per device, so that another device's first line,
// on the same unit, stands at once.
TEST_F(RequestLines, DeviceWithoutAnLdevIsOneLineASecondPerDevice) {
    dev("G3", "d5", 0, 5, {});
    dev("G4", "d6", 0, 6, {});
    auto check = [](const char* grp, int i) {
        wtevt_req w = waitreq(WTEVT_VCHK, grp);
        w.timeout = i;  // a value of the request's own
        return lwtevt(w);
    };
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(check("G3", i), EX_ENLDEV) << i;
    EXPECT_EQ(count(cap_.log, "EMON:ERROR(NO LDEV) :G3, d5,"), 1u) << cap_.log.substr(0, 2000);
    ASSERT_EQ(check("G4", 0), EX_ENLDEV);
    EXPECT_EQ(count(cap_.log, "EMON:ERROR(NO LDEV) :G4, d6,"), 1u) << cap_.log.substr(0, 2000);
    clk_.advance_ms(1000);
    ASSERT_EQ(check("G3", 1000), EX_ENLDEV);
    EXPECT_EQ(count(cap_.log, "EMON:ERROR(NO LDEV) :G3, d5,"), 2u) << cap_.log.substr(0, 2000);
    EXPECT_EQ(count(cap_.log, "999 more lines like the next were left out\n"), 1u);
}
