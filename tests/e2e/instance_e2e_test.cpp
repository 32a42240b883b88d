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

// Each command asks the instance first (debug control, then the user
// authentication query of its unit). This instance runs no monitor, so every
// command must end with EX_ESTMON rather than wait or report success.
TEST(e2e, EveryCommandEndsWithTheMonitorStoppedWhenNoMonitorRuns) {
    e2e_env env;
    e2e_instance in{5, conf(), "64034:0"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    struct row {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"twinhold", {"-g", "G1", "-s", "pair", "-t", "10"}},
        {"twinprobe", {"-g", "G1"}},
        {"twinwatch", {"-g", "G1"}},
        {"twinfresh", {"-g", "G1"}},
        {"twindrain", {"-g", "G1", "-t", "1"}},
        {"twinseize", {"-g", "G1"}},
        {"twinshed", {"-g", "G1"}},
    };
    for (const row& r : rows) {
        runres res = env.run(r.name, r.args, 5);
        EXPECT_EQ(res.status, 231) << r.name << "\n" << res.err;
        EXPECT_TRUE(
            contains(res.err, std::string(r.name) + ": [EX_ESTMON] TULVM Monitor stopped\n"))
            << r.name << "\n"
            << res.err;
        EXPECT_TRUE(contains(res.err, "Refer to the command log(")) << res.err;
    }
    EXPECT_TRUE(contains(env.instlog(), "class 9 refused: TULVM monitor is not running"));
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
