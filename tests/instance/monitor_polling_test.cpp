// The monitor in the instance's process over a simulated array: the
// configuration read from a file, every status read through the
// command-device request path to the array, pairs changed through the
// array's control socket as a test script would, time on the stepped clock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "arraysim/control_socket.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "config/config_reader.h"
#include "instance/simulated_arrays.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "monitor/monitor_table.h"
#include "monitor/table_build.h"
#include "platform/clock_timers.h"
#include "platform/event_log.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/identification_read.h"
#include "transport/scsi_passthrough.h"

namespace {

// Both lists are globals because the hooks that fill them, sink and raise_, are plain functions
// with no context argument. SetUp empties them, so a test sees its own events and signals.
std::vector<std::string> evts;
std::vector<int> raised;

void sink(int, int, const char* text) {
    evts.push_back(text);
}
// Takes the place of raise in dg_mgr: the signal is noted and 0 returned, so a SIGTERM from the
// monitor shows up in raised instead of ending the test process.
int raise_(int sig) {
    raised.push_back(sig);
    return 0;
}

// Counts events, not occurrences: a text that holds the tag twice still adds 1.
int count(const std::string& tag) {
    int n = 0;
    for (const std::string& e : evts) n += e.find(tag) != std::string::npos ? 1 : 0;
    return n;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The completion from the array, as far as the monitor needs it: each device
// gets its LDEV (the LUN, as the array maps them).
int complete(int which) {
    for (const char* g = tulvmcfg_nextgrp(nullptr, which); g != nullptr;
         g = tulvmcfg_nextgrp(g, which))
        for (cfgdev* d = tulvmcfg_nextdev(g, nullptr); d != nullptr; d = tulvmcfg_nextdev(g, d)) {
            lb_putbe(d->ldevinfo, 1, 2);
            // The LDEV goes in after the two leading bytes. It equals the LUN because SetUp maps
            // them one to one: LUN 2 becomes LDEV 2, which the array knows as d2.
            lb_putbe(d->ldevinfo + 2, static_cast<uint32_t>(d->lun), 2);
        }
    return 0;
}

// The modules keep their state in process globals, so this runs both before and after a test;
// neither a failed earlier test nor this one leaves volumes, timers' owners or a sink behind.
void resetall() {
    asim_reset();
    scsipt_reset();
    mon_reset();
    cfgrec_reset();
    cmddev_reset();
    cmdunit_reset();
    tulvmcfg_reset();
    dgmgr_reset();
    dgevt_reset();
}

class MonPolling : public ::testing::Test {
   protected:
    // The order matters: the simulated array with its volumes and pairs must exist before the
    // configuration is read, and the configuration must be complete before mon_init builds its
    // tables from it.
    void SetUp() override {
        resetall();
        evts.clear();
        raised.clear();
        dg_evtsetsink(sink);
        dg_mgr.raisefn = raise_;
        dg_trcctl_live.flags |= DG_TRC_ON;

        ASSERT_EQ(scsipt_register(&scsipt_sim_backend), 0);
        ASSERT_EQ(tulvmd_simarrays_from("64034:0"), 1);
        arr = asim_find(64034);
        for (int32_t l : {1, 2}) {
            asim_ldev_cfg m{l, 0, -1, 0, l};  // CL1-A, target 0, LUN = LDEV
            ASSERT_EQ(asim_addldev(arr, &m), 0);
        }
        // Starting states that the expected traces count from: the two tulv pairs begin at PAIR
        // (0x02) and the local wexpan pair at PSUS (0x03).
        decl("pair 64034 1 0 tulv P PAIR 64035 1 fence data");
        decl("pair 64034 2 0 tulv S PAIR 64035 2 fence data");
        decl("pair 64034 1 0 wexpan P PSUS 64034 2");
        char why[256] = "";
        ASSERT_EQ(asim_ctlstart(why, sizeof why), 0) << why;

        const std::string conf = root_.path("tulvm.conf");
        std::ofstream(conf) << "TULVM_MON\nlocalhost 31001 2 3000\n"
                               "TULVM_CMD\nSIM:64034:0\n"
                               "TULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\n"
                               "TULVM_INST\nG1 127.0.0.1 31002\n";
        setenv("TULVM_CONF", conf.c_str(), 1);
        cmddev_proto_install();
        // The table is fetched, two entries are replaced and the whole is put back, so the other
        // operations stay as they were. This has to come before tulvmcfg_read.
        tulvmcfg_arrayops ops = tulvmcfg_getarrayops();
        ops.setldevgrpdata = [] { return 0; };
        ops.setldevdata = complete;
        tulvmcfg_setarrayops(&ops);
        ASSERT_EQ(tulvmcfg_read(), 0) << cap_.log;
        unsetenv("TULVM_CONF");
        ASSERT_EQ(mon_init(), 2) << cap_.log;
    }
    void TearDown() override {
        dg_trcctl_live.flags &= ~DG_TRC_ON;
        resetall();
    }

    void decl(const std::string& line) {
        // strtok writes terminators into its input, so it works on a copy. The pointers in w point
        // into that copy, which must live until asim_declpair returns. The first line of SetUp
        // gives 11 words, the local pair 9.
        std::string copy = line;
        std::vector<const char*> w;
        for (char* t = strtok(copy.data(), " "); t != nullptr; t = strtok(nullptr, " "))
            w.push_back(t);
        char why[256] = "";
        ASSERT_EQ(asim_declpair(static_cast<int>(w.size()), w.data(), why, sizeof why), 0) << why;
    }
    // One poll round: the timer alternates the kinds every tick (interval 2),
    // so 4 ticks read each of the 4 volumes once.
    void round() {
        // The clock moves one tick per dispatch, so a timer due on a tick runs on that tick rather
        // than several falling due together.
        for (int i = 0; i < 4; ++i) {
            clk_.advance_ticks(1);
            tm_dispatch();
        }
    }
    void control(const std::string& line) {
        char reply[1024];
        ASSERT_EQ(asim_ctlsend(64034, line.c_str(), reply, sizeof reply, 2000), 0) << reply;
    }

    tmproot root_;
    logcap cap_;
    stepclock clk_;
    int arr = -1;
};

}  // namespace

TEST_F(MonPolling, SuspensionAtThePVolIsReportedOnce) {
    // This round sets the baseline: a change is found by comparing with laststat, here 2 for PAIR.
    // The log is then cleared so that later checks see changes alone.
    round();  // first readings
    EXPECT_EQ(mon.st[MON_TULV].nvol, 2u);
    EXPECT_EQ(mon_volof(mon.st[MON_TULV].vols.next)->laststat, 2);
    cap_.clear();
    control("pair 1 0 tulv PSUE");
    control("pair 2 0 tulv PSUE");  // the S-VOL's own report: no event of its own
    round();
    // The second round reads the same 0x06 again. Nothing has changed since the first, so the
    // count of [TULVM_102] below must still be 1.
    round();
    EXPECT_TRUE(has(cap_.trc,
                    "MON(Volume(TULV)):Detected a changed status : G1, d1, unit#0,"
                    "ldev#1, mu#0, status(0x02->0x06)\n"))
        << cap_.trc;
    EXPECT_FALSE(has(cap_.trc, "d2, unit#0")) << cap_.trc;
    ASSERT_EQ(count("[TULVM_102]"), 1);
    EXPECT_TRUE(has(evts[0], "(Volume(TULV):G1, d1, unit#0,ldev#1,mu#0, code:0x06)")) << evts[0];

    // Local copy: PSUS -> PSUE is an event without a suspension entry.
    control("pair 1 0 wexpan PSUE");
    round();
    EXPECT_TRUE(has(cap_.trc,
                    "MON(Volume(WEXPAN)):Detected a changed status : G1, d1, unit#0,"
                    "ldev#1, mu#0, status(0x03->0x06)\n"))
        << cap_.trc;
    // Still the one event of the tulv pair: the wexpan change was traced but added no [TULVM_102].
    EXPECT_EQ(count("[TULVM_102]"), 1);

    // The last of the four numbers comes back as BNEC=5; the three zeros are the other counters in
    // the message.
    control("counters 1 0 tulv 0 0 0 5");
    round();
    ASSERT_EQ(count("[TULVM_103]"), 1);
    EXPECT_TRUE(has(evts.back(), "(G1, d1, unit#0,ldev#1) : CfEC=0, MNEC=0, SCEC=0, BNEC=5\n"))
        << evts.back();
}

TEST_F(MonPolling, ThousandFailedReadsInARowEndTheInstanceOnce) {
    round();
    char reply[256];
    // The number is far above the reads this test makes, so reads go on failing until "fail 0" is
    // sent.
    ASSERT_EQ(asim_control(arr, "fail 1000000", reply, sizeof reply), 0);
    // Stops at about 700 failures, short of the 1000 that end the instance. The bound of 3000
    // ticks keeps the loop finite if no events come.
    for (int i = 0; i < 3000 && count("[TULVM_101]") < 700; ++i) {
        clk_.advance_ticks(1);
        tm_dispatch();
    }
    // One volume answers again: the count starts over for all.
    ASSERT_EQ(asim_control(arr, "fail 0", reply, sizeof reply), 0);
    clk_.advance_ticks(1);
    tm_dispatch();
    ASSERT_EQ(asim_control(arr, "fail 1000000", reply, sizeof reply), 0);
    // Failures are counted from here, after the good read. Had the earlier 700 or so still
    // counted, the signal would come after about 300 more instead of the 1000 checked below.
    const int before = count("[TULVM_101]");
    for (int i = 0; i < 3000 && raised.empty(); ++i) {
        clk_.advance_ticks(1);
        tm_dispatch();
    }
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], SIGTERM);
    EXPECT_EQ(count("[TULVM_101]") - before, 1000);
    EXPECT_TRUE(has(cap_.log,
                    "Going shutdown for could not continually communicate with these "
                    "devices.(Device: "))
        << cap_.log.substr(cap_.log.size() - 1000);
    // Reads are still failing during these 20 ticks, yet the list of signals must not grow: the
    // shutdown is asked for once.
    for (int i = 0; i < 20; ++i) {
        clk_.advance_ticks(1);
        tm_dispatch();
    }
    EXPECT_EQ(raised.size(), 1u);
}
