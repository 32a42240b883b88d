// The commands against a real instance process over simulated arrays: the
// whole road command -> local socket -> tulvmd -> reply, with the processes
// started and stopped as an operator would.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_env.h"

namespace {

// A configuration on free loopback ports (the instance binds its own).
std::string conf() {
    return "TULVM_MON\n"
           "localhost " +
           std::to_string(e2e_freeport()) +
           " 1000 3000\n"
           "TULVM_CMD\n"
           "SIM:64034:0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "TULVM_INST\n"
           "G1 localhost " +
           std::to_string(e2e_freeport()) + "\n";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(e2e, InstanceReadsItsConfigurationOverTheSimulatedArrayAndStopsOnTerm) {
    e2e_env env;
    e2e_instance in{3, conf(), "64034:0"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "[TULVREAD] execute-test read is done.:SIM:64034:0")) << log;
    EXPECT_TRUE(contains(log, "tulvmd: ready")) << log;
    env.stop(&in);
    EXPECT_TRUE(contains(env.instlog(), "Received signal(SIG=15)")) << env.instlog();
}

TEST(e2e, InstanceWithoutCommandDeviceRefusesToStart) {
    e2e_env env;
    e2e_instance in{4, "TULVM_MON\nlocalhost 31100 1000 3000\n", ""};
    EXPECT_FALSE(env.start(&in));
    EXPECT_TRUE(contains(env.instlog(), "ERROR: can't find any command ctrl device"))
        << env.instlog();
}

// The monitor answers events, waits and queries (tests/e2e/
// monitor_requests_e2e_test.cpp); sync-point waits (class 12) are not served
// yet: the command ends with EX_ESTMON rather than wait for good.
TEST(e2e, SyncPointWaitEndsWithTheMonitorStopped) {
    e2e_env env;
    e2e_instance in{5, conf(), "64034:0"};
    in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence async\n";
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    runres res = env.run("twindrain", {"-g", "G1", "-t", "1"}, 5);
    EXPECT_EQ(res.status, 231) << res.err;
    EXPECT_TRUE(contains(res.err, "twindrain: [EX_ESTMON] TULVM Monitor stopped\n")) << res.err;
    EXPECT_TRUE(contains(env.instlog(), "class 12 refused: TULVM monitor is not running"))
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
// a group asking for a Q-Marker manager, which this instance lacks) ends the
// start-up with its lines and exit status 1, and no endpoint is made.
TEST(e2e, InstanceWhoseMonitorCannotStartEndsWithStatusOne) {
    e2e_env env;
    e2e_instance in{8, conf() + "TULVM_CTQM\nG1 300 run\n", "64034:0"};
    EXPECT_FALSE(env.start(&in));
    EXPECT_EQ(in.exitstatus, 1);
    const std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "MON:ERROR: group(G1) asks for Q-Marker mode 1")) << log;
    EXPECT_TRUE(contains(log, "tulvmd: monitor start-up failed")) << log;
    EXPECT_FALSE(contains(log, "tulvmd: ready")) << log;
    EXPECT_EQ(env.stop(&in), -1);  // already gone

    // With the Q-Marker manager switched off by the environment it starts.
    e2e_instance off{9, conf() + "TULVM_CTQM\nG1 300 run\n", "64034:0"};
    off.env = {"TULVM_CTQM_DISABLE=1"};
    EXPECT_TRUE(env.start(&off)) << env.instlog();
}
