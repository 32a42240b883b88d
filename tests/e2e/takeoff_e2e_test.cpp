// twinshed end to end on the three-site configuration (three_sites.h): from
// site A, the cascade A-B (G1, synchronous) and A-C (G2, journal) is taken
// off and rebuilt as A-B and B-C.
#include <gtest/gtest.h>

#include <string>

#include "protocol/exit_codes.h"
#include "tests/e2e/three_sites.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Takeoff : public ThreeSites {
   protected:
    std::string probe(const char* grp, int n) {
        runres r = run("twinprobe", {"-g", grp}, n);
        return r.out + r.err;
    }
};

}  // namespace

TEST_F(Takeoff, CascadeRebuiltFromTheSecondSite) {
    runres r = run("twinshed", {"-g", "G1", "-gs", "G2"}, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out,
              "twinshed : 'twinsever -g G1   -S -FTULV 2' is in progress.\n"
              "twinshed : 'twinsever -g G1  ' is in progress.\n"
              "twinshed : 'twinsever -g G2   -S' is in progress.\n"
              "twinshed : 'twinform -g G1   -gs G2   -FTULV 2 -nocopy -f async -jp 1 -js 2' is "
              "in progress.\n"
              "twinshed : 'twinsever -g G1   -FTULV 2' is in progress.\n"
              "twinshed : 'twinrejoin -g G1  ' is in progress.\n"
              "twinshed : 'twinrejoin -g G1   -FTULV 2' is in progress.\n"
              "twinshed : twinshed done.\n");
    EXPECT_EQ(r.err, "");

    // B-C copies before it is PAIR.
    runres h = run("twinhold", {"-g", "G2", "-s", "pair", "-t", "30"}, 1);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    struct view {
        const char* grp;
        int inst;
        const char* line;
    } views[] = {
        {"G1", 0, "Volstat is P-VOL.[status = PAIR fence = NEVER]"},
        {"G1", 1, "Volstat is S-VOL.[status = PAIR fence = NEVER]"},
        {"G2", 0, "Volstat is SMPL.[status = SMPL]"},
        {"G2", 1, "Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 0]"},
        {"G2", 2, "Volstat is S-VOL.[status = PAIR fence = ASYNC CTGID = 0]"},
    };
    for (const view& v : views) {
        const std::string p = probe(v.grp, v.inst);
        EXPECT_TRUE(has(p, v.line)) << v.grp << " on " << v.inst << ": " << p;
    }
}

// The link B-C is down: the cascaded create of step 4 fails after steps 2
// and 3 were done; the command log holds its STEP line and the command
// exits with the step's code; nothing is undone.
TEST_F(Takeoff, FailedStepStaysInTheCommandLog) {
    ASSERT_EQ(sim->ctl(SITE_B, "link down 64036"), 0);
    ASSERT_EQ(sim->ctl(SITE_C, "link down 64035"), 0);
    runres r = run("twinshed", {"-g", "G1", "-gs", "G2"}, 0);
    EXPECT_EQ(r.status, 256 + EX_CMDRJE) << r.out << r.err;
    EXPECT_EQ(r.out,
              "twinshed : 'twinsever -g G1   -S -FTULV 2' is in progress.\n"
              "twinshed : 'twinsever -g G1  ' is in progress.\n"
              "twinshed : 'twinsever -g G2   -S' is in progress.\n"
              "twinshed : 'twinform -g G1   -gs G2   -FTULV 2 -nocopy -f async -jp 1 -js 2' is "
              "in progress.\n");
    const std::string log = ppevt_cmdlog(env.root(), nullptr, 0);
    EXPECT_TRUE(has(log,
                    "STEP4 : 'twinform -g G1   -gs G2   -FTULV 2 -nocopy -f async -jp 1 -js 2' "
                    "was failed.\n"))
        << log;
    EXPECT_TRUE(has(log, "[twinshed][exit(221)]")) << log;
    // G1 stays split and G2 deleted, as steps 2 and 3 left them.
    EXPECT_TRUE(has(probe("G1", 0), "Volstat is P-VOL.[status = PSUS fence = NEVER]"))
        << probe("G1", 0);
    EXPECT_TRUE(has(probe("G2", 0), "Volstat is SMPL.")) << probe("G2", 0);
}

// The wait of step 6 polls every tick: G1's resync (step 5) copies for 100
// status reads of each of its two pairs, and the wait, with a time-out of
// 500 ticks (-t 5), reads them each tick until both are PAIR. A wait that
// polled every 300 ticks would time out after two polls.
TEST_F(Takeoff, WaitForPairPollsEveryTick) {
    ASSERT_EQ(sim->ctl(SITE_A, "copydelay 100"), 0);
    runres r = run("twinshed", {"-g", "G1", "-gs", "G2", "-t", "5"}, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err << env.instlog();
    EXPECT_TRUE(has(r.out,
                    "twinshed : 'twinrejoin -g G1  ' is in progress.\n"
                    "twinshed : 'twinrejoin -g G1   -FTULV 2' is in progress.\n"
                    "twinshed : twinshed done.\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(probe("G1", 0), "Volstat is P-VOL.[status = PAIR fence = NEVER]"))
        << probe("G1", 0);
}
