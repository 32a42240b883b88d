// A status wait while the arrays answer late or not at all: the README's two
// instances (each the other's partner, monitor time-out 30 s, so each read's
// I/O time-out is 15 s) over one arraysim process. Every array read blocks
// the instance's loop, so the wait's timer fires late; the wait still ends
// within its time-out plus the reads already under way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

namespace {

class SlowArrayWait : public ::testing::Test {
   protected:
    void SetUp() override {
        std::ofstream(env_.root() + "/arrays.sim")
            << "array 64034\ncmddev 64034 0\nldev 64034 1 CL1-A 0 1\n"
               "pair 64034 1 0 tulv P PAIR 64035 1 fence data\n"
               "array 64035\ncmddev 64035 0\nldev 64035 1 CL1-A 0 1\n"
               "pair 64035 1 0 tulv S PAIR 64034 1 fence data\n";
        sim_ = std::make_unique<asimproc>(
            env_.root(), std::vector<std::string>{"-f", env_.root() + "/arrays.sim"}, 2);
        ASSERT_TRUE(sim_->ok());
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0_ = {0, conf(p0, p1, sim_->dev(64034, 0)->name), ""};
        i1_ = {1, conf(p1, p0, sim_->dev(64035, 0)->name), ""};
        i0_.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
        i1_.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
        ASSERT_TRUE(env_.start(&i0_)) << env_.instlog();
        ASSERT_TRUE(env_.start(&i1_)) << env_.instlog();
    }
    static std::string conf(int own, int partner, const std::string& cmddev) {
        return "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 100 3000\nTULVM_CMD\n" + cmddev +
               "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 127.0.0.1 " + std::to_string(partner) +
               "\n";
    }

    e2e_env env_;
    std::unique_ptr<asimproc> sim_;  // stopped before the environment's root goes
    e2e_instance i0_, i1_;
};

}  // namespace

// A wait for PSUS (the pair stays in PAIR, so the wait runs to its time-out)
// from the P-VOL host, with both arrays answering 3 s late and with both
// arrays down. Each ends with an honest code within two I/O time-outs of
// 15 s; a slow array does not end it before its 10 s are up.
TEST_F(SlowArrayWait, WaitEndsWithinItsTimeOutPlusTheReadsUnderWay) {
    struct row {
        const char* what;
        const char* ctl;
        int status;
        int64_t atleastms;
    } rows[] = {
        {"answers 3 s late", "delay 3000", 233, 10000},  // EX_EWSTOT
        {"down", "down", 237, 0},                        // EX_CMDIOE
    };
    for (const row& r : rows) {
        ASSERT_EQ(sim_->ctl(64034, r.ctl), 0) << r.what;
        ASSERT_EQ(sim_->ctl(64035, r.ctl), 0) << r.what;
        const auto t0 = std::chrono::steady_clock::now();
        runres res = env_.run("twinhold", {"-g", "G1", "-s", "psus", "-t", "10"}, 0, {}, 120000);
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
        EXPECT_EQ(res.status, r.status) << r.what << "\n" << res.out << res.err;
        EXPECT_LT(ms, 40000) << r.what << ": " << ms << " ms";
        EXPECT_GE(ms, r.atleastms) << r.what << ": " << ms << " ms";
    }
}
