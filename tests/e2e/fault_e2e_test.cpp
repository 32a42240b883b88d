// Faults an operator meets: the instance killed outright and started again
// in the same install root. Each has a bounded outcome; nothing waits for
// good.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/e2e_env.h"

namespace {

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

// A killed instance leaves its socket file behind: a command then gives up
// with its attach code after its attempts, and a new instance in the same
// root takes the name over and answers again.
TEST(e2e_fault, InstanceKilledThenRestartedAnswersAgain) {
    e2e_env env;
    e2e_instance in{8, conf(), "64034:0"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    // This instance runs no monitor: a served command ends with EX_ESTMON.
    runres before = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(before.status, 231) << before.err;

    ASSERT_EQ(kill(in.pid, SIGKILL), 0);
    env.stop(&in);  // reaps it
    runres gone = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(gone.status, 251) << gone.err;
    EXPECT_TRUE(contains(gone.err, "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n"))
        << gone.err;

    ASSERT_TRUE(env.start(&in)) << env.instlog();
    runres after = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(after.status, 231) << after.err << env.instlog();
    EXPECT_TRUE(contains(after.err, "twinprobe: [EX_ESTMON] TULVM Monitor stopped\n")) << after.err;
}
