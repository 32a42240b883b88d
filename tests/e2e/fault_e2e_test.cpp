// Faults an operator meets: the instance killed outright and started again
// in the same install root. Each has a bounded outcome; nothing waits for
// good.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/e2e_env.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// A killed instance leaves its socket file behind: a command then gives up
// with its attach code after its attempts, and a new instance in the same
// root takes the name over and answers again.
TEST(e2e_fault, InstanceKilledThenRestartedAnswersAgain) {
    e2e_env env;
    e2e_instance in{8, e2e_conf(), "64034:0"};
    // d1 is a P-VOL in PAIR (fence data) on the array
    in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const char* pvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
    runres before = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(before.status, 2) << before.err;
    EXPECT_EQ(before.out, pvol) << before.err;

    ASSERT_EQ(kill(in.pid, SIGKILL), 0);
    env.stop(&in);  // reaps it
    runres gone = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(gone.status, 251) << gone.err;
    EXPECT_TRUE(contains(gone.err, "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n"))
        << gone.err;

    ASSERT_TRUE(env.start(&in)) << env.instlog();
    runres after = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(after.status, 2) << after.err << env.instlog();
    EXPECT_EQ(after.out, pvol) << after.err;
}
