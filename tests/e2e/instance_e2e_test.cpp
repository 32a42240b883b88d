// The commands against a real instance process over simulated arrays: the
// whole road command -> local socket -> tulvmd -> reply, with the processes
// started and stopped as an operator would.
#include <gtest/gtest.h>

#include "platform/identity.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(e2e, InstanceReadsItsConfigurationOverTheSimulatedArrayAndStopsOnTerm) {
    e2e_env env;
    e2e_instance in{3, e2e_conf(), "64034:0"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "[TULVREAD] execute-test read is done.:SIM:64034:0")) << log;
    EXPECT_TRUE(contains(log, "tulvmd: ready")) << log;
    // The start message in the log, its start line and the outcome in the
    // start-up log beside the instance's log directory.
    const std::string started = std::string("TULVM(") + gethostnm() + " " + std::to_string(in.pid) +
                                ") started by " + geteuser() + " on ";
    EXPECT_TRUE(contains(log, "P.P.   : Zentrava for WindowsNT/x64\n")) << log;
    EXPECT_TRUE(contains(log, started)) << log;
    const std::string startlog =
        files_slurp(env.root() + "/TULVM/log/inst3/tulvm_" + gethostnm() + "_log.txt");
    EXPECT_EQ(startlog.rfind(started, 0), 0u) << startlog;
    EXPECT_TRUE(contains(startlog, "tulvmd: ready\n")) << startlog;
    // The instance raises SIGTERM again once it has closed (-1 here); a
    // sanitized build returns 0 from main instead, so leak detection runs.
    const int rc = env.stop(&in);
    EXPECT_TRUE(rc == -1 || rc == 0) << rc;
    EXPECT_TRUE(contains(env.instlog(), "Received signal(SIG=15)")) << env.instlog();
}

TEST(e2e, InstanceWithoutCommandDeviceRefusesToStart) {
    e2e_env env;
    e2e_instance in{4, "TULVM_MON\nlocalhost 31100 1000 3000\n", ""};
    EXPECT_FALSE(env.start(&in));
    EXPECT_TRUE(contains(env.instlog(), "ERROR: can't find any command ctrl device"))
        << env.instlog();
}

TEST(e2e, CommandWithoutInstanceGivesUpAfterItsAttempts) {
    e2e_env env;
    runres res = env.run("twinprobe", {"-g", "G1"}, 6);
    EXPECT_EQ(res.status, 251) << res.err;
    EXPECT_TRUE(contains(res.err, "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n"))
        << res.err;
}

TEST(e2e, UsageNeedsNoInstance) {
    e2e_env env;
    runres res = env.run("twinhold", {"-h"}, 6);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(contains(res.out, "Usage")) << res.out;
}

// The monitor starts before the endpoints; a monitor that cannot start (here:
// a Q-Marker group on an array below micro version 0x0F00) ends the start-up
// with its lines and exit status 1, and no endpoint is made.
TEST(e2e, InstanceWhoseMonitorCannotStartEndsWithStatusOne) {
    e2e_env env;
    // G1 with a second device d2, driven by the Q-Marker manager.
    const auto twodevs = [] {
        std::string c = e2e_conf();
        const std::string d1 = "G1 d1 CL1-A 0 1\n";
        c.insert(c.find(d1) + d1.size(), "G1 d2 CL1-A 0 2\n");
        return c + "TULVM_CTQM\nG1 300 run\n";
    };
    const std::string old =
        "array 64034 mver 14 0\nldev 64034 1 CL1-A 0 1\nldev 64034 2 CL1-A 0 2\n";
    e2e_instance in{8, twodevs(), "64034:0"};
    in.simfile = old;
    EXPECT_FALSE(env.start(&in));
    EXPECT_EQ(in.exitstatus, 1);
    const std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "This group(G1) for TULVM_CTQM should not be used on this RAID"))
        << log;
    EXPECT_TRUE(contains(log, "tulvmd: monitor start-up failed")) << log;
    EXPECT_FALSE(contains(log, "tulvmd: ready")) << log;
    EXPECT_EQ(env.stop(&in), -1);  // already gone
    const std::string startlog =
        files_slurp(env.root() + "/TULVM/log/inst8/tulvm_" + gethostnm() + "_log.txt");
    EXPECT_TRUE(contains(startlog, ") started by ")) << startlog;
    EXPECT_TRUE(contains(startlog, "tulvmd: monitor start-up failed\n")) << startlog;

    // With the Q-Marker manager switched off by the environment it starts.
    e2e_instance off{9, twodevs(), "64034:0"};
    off.simfile = old;
    off.env = {"TULVM_CTQM_DISABLE=1"};
    EXPECT_TRUE(env.start(&off)) << env.instlog();
}

// Type XH arrays of raidtype 1-3 whose serial lies outside the model range
// that fixes their WWN base: the instance starts over them all the same (only
// the WWN of their ports is unknown, with one line for the unit however often
// it is read) and the commands answer as for an array inside the range.
TEST(e2e, ArrayWhoseSerialHasNoWwnBaseStartsAndAnswers) {
    struct row {
        const char* serial;
        bool inside;
    };
    for (const row& r : {row{"12345", false}, row{"62000001", false}, row{"58000001", true}}) {
        SCOPED_TRACE(r.serial);
        e2e_env env;
        std::string conf = e2e_conf();
        conf.replace(conf.find("SIM:64034:0"), 11, std::string("SIM:") + r.serial + ":0");
        e2e_instance in{5, conf, std::string(r.serial) + ":0"};
        in.simfile = std::string("array ") + r.serial + " type 1 raidtype 1\nldev " + r.serial +
                     " 1 CL1-A 0 1\n";
        ASSERT_TRUE(env.start(&in)) << env.instlog();
        runres probe = env.run("twinprobe", {"-g", "G1"}, 5);
        EXPECT_EQ(probe.status, 1) << probe.err << env.instlog();
        EXPECT_TRUE(contains(probe.out, "Volstat is SMPL")) << probe.out << probe.err;
        const std::string log = env.instlog();
        size_t lines = 0;
        for (size_t at = log.find("no WWN base for serial"); at != std::string::npos;
             at = log.find("no WWN base for serial", at + 1))
            ++lines;
        EXPECT_EQ(lines, r.inside ? 0u : 1u) << log;
    }
}

// A log base named with a ".." component: the instance reports it resolved,
// so a command accepts the directory and runs.
TEST(e2e, LogBaseWithDotDotComponentServesCommands) {
    e2e_env env;
    e2e_instance in{5, e2e_conf(), "64034:0"};
    in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
    in.logdir = env.root() + "/TULVM/log/x/../inst5";
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    runres res = env.run("twinprobe", {"-g", "G1"}, 5);
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_EQ(res.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n") << res.err;
    EXPECT_FALSE(contains(res.err, "EX_ATTDBG")) << res.err;
    EXPECT_TRUE(
        files_exists(env.root() + "/TULVM/log/inst5/tulvmlog_" + gethostnm() + "/tulvm_log.txt"));
}

// Two instances of one host on their default log directories: the second
// start leaves the first one's log alone, and each log runs to its own stop.
TEST(e2e, TwoInstancesKeepTheirOwnLogs) {
    e2e_env env;
    std::string conf1 = e2e_conf();
    conf1.replace(conf1.find("SIM:64034:0"), 11, "SIM:64035:0");
    e2e_instance in0{0, e2e_conf(), "64034:0"};
    e2e_instance in1{1, conf1, "64035:0"};
    in0.logdir = in1.logdir = "-";
    ASSERT_TRUE(env.start(&in0)) << env.instlog();
    ASSERT_TRUE(env.start(&in1)) << env.instlog();
    for (const e2e_instance* in : {&in0, &in1}) {
        SCOPED_TRACE(in->inst);
        const std::string base = env.root() + "/TULVM/log/curlog" + std::to_string(in->inst);
        EXPECT_EQ(env.logbase(*in), base);
        const std::string started =
            std::string("TULVM(") + gethostnm() + " " + std::to_string(in->pid) + ") started by ";
        EXPECT_TRUE(contains(env.instlog(*in), started)) << env.instlog(*in);
        EXPECT_TRUE(contains(files_slurp(base + "/tulvm_" + gethostnm() + "_log.txt"), started));
    }
    for (e2e_instance* in : {&in0, &in1}) {
        SCOPED_TRACE(in->inst);
        const int rc = env.stop(in);
        EXPECT_TRUE(rc == -1 || rc == 0) << rc;
        EXPECT_TRUE(contains(env.instlog(*in), "Received signal(SIG=15)")) << env.instlog(*in);
    }
}
