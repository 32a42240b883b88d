// G1 through the group routines end to end, as takeover and takeoff will
// drive it: this test is the command. It fills a pair-operation request for
// each step and hands it to the dispatcher (pairop_exec) against two real
// instances (0 and 1, each the other's partner for G1 = d1, d2) over one
// arraysim process serving both arrays (64034 and 64035) as IP command
// devices; `twinprobe -g G1 -c` against each instance shows both sides after
// every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "front/groups/pair_dispatch.h"
#include "pairops/pair_request.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "transport/client_link.h"

namespace {

const char kArrays[] =
    "array  64034\ncmddev 64034 0\nldev   64034 1 CL1-A 0 1\nldev   64034 2 CL1-A 0 2\n"
    "array  64035\ncmddev 64035 0\nldev   64035 1 CL1-A 0 1\nldev   64035 2 CL1-A 0 2\n";

std::string conf(int own, int partner, const std::string& cmddev, const std::string& more = "") {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 1000 3000\nTULVM_CMD\n" + cmddev +
           "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nTULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\n" + more;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GroupSteps : public ::testing::Test {
   protected:
    void SetUp() override { start(""); }
    // Starts the arrays (kArrays and the extra lines) and both instances
    // (their configurations ending in more).
    void start(const std::string& extra, const std::string& more = "") {
        const std::string simpath = env.root() + "/arrays.sim";
        FILE* f = fopen(simpath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs((kArrays + extra).c_str(), f);
        ASSERT_EQ(fclose(f), 0);
        sim = std::make_unique<asimproc>(env.root(), std::vector<std::string>{"-f", simpath}, 2);
        ASSERT_TRUE(sim->ok());
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0 = e2e_instance{0, conf(p0, p1, sim->dev(64034, 0)->name, more), ""};
        i1 = e2e_instance{1, conf(p1, p0, sim->dev(64035, 0)->name, more), ""};
        i0.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        i1.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        ASSERT_TRUE(env.start(&i0)) << env.instlog();
        ASSERT_TRUE(env.start(&i1)) << env.instlog();
    }
    void TearDown() override {
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
        pairop_reset();
    }
    // One step on the whole of G1 from instance inst, as takeover fills it.
    int step(int inst, int32_t family, uint32_t type, uint32_t flags) {
        cm_close();
        tulvmc_reset();
        set_tulvminst(inst);
        if (cm_reopen() != 0) return EX_COMERR;
        pairop_req req{};
        req.rq_family = family;
        req.rq_type = type;
        req.rq_flags = flags;
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        req.rq_side = RQS_LOCAL;
        req.rq_fence = FENCE_DATA;
        req.rq_pace = 131;
        req.rq_posbase = 1;
        req.rq_waitticks = waitticks;
        strcpy(req.rq_group, "G1");
        return pairop_exec("twinseize", &req);
    }
    // twinprobe -g G1 -c against an instance.
    std::string probe(int inst) {
        runres r = env.run("twinprobe", {"-g", "G1", "-c"}, inst);
        return r.out + r.err;
    }

    int32_t waitticks = 1000;
    e2e_env env;
    std::unique_ptr<asimproc> sim;
    e2e_instance i0, i1;
    logcap quiet;
};

}  // namespace

// SMPL -> PAIR -> PSUS -> PAIR -> SSWS -> (roles swapped) PAIR -> SMPL. With
// -c each instance shows its partner's volume: instance 0 shows instance 1's
// half, instance 1 instance 0's. The status vocabulary names SSWS "SSUS".
TEST_F(GroupSteps, G1FromSimplexThroughSwapBackToSimplex) {
    const char* smpl = "Volstat is SMPL.[status = SMPL]";
    EXPECT_TRUE(contains(probe(0), smpl));
    EXPECT_TRUE(contains(probe(1), smpl));
    struct {
        const char* what;
        int inst;
        int32_t family;
        uint32_t type, flags;
        const char* of1;  // instance 1's volume, as instance 0 shows it
        const char* of0;  // instance 0's volume, as instance 1 shows it
    } steps[] = {
        {"create nocopy", 0, 1, RQT_CREATE_NOCOPY, RQF_PRIMARY | RQF_FENCE,
         "Volstat is S-VOL.[status = PAIR fence = DATA]",
         "Volstat is P-VOL.[status = PAIR fence = DATA]"},
        {"split", 0, 2, RQT_SPLIT, 0, "Volstat is S-VOL.[status = PSUS fence = DATA]",
         "Volstat is P-VOL.[status = PSUS fence = DATA]"},
        {"resync", 0, 3, RQT_RESYNC, 0, "Volstat is S-VOL.[status = PAIR fence = DATA]",
         "Volstat is P-VOL.[status = PAIR fence = DATA]"},
        {"swap suspend from instance 1", 1, 2, RQT_SWAP_SUSPEND, 0,
         "Volstat is S-VOL.[status = SSUS fence = DATA]",
         "Volstat is P-VOL.[status = PSUS fence = DATA]"},
        {"swap resync from instance 1", 1, 3, RQT_SWAP_S, 0,
         "Volstat is P-VOL.[status = PAIR fence = DATA]",
         "Volstat is S-VOL.[status = PAIR fence = DATA]"},
        {"delete", 0, 2, RQT_DELETE_S, 0, smpl, smpl},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        quiet.clear();
        ASSERT_EQ(step(s.inst, s.family, s.type, s.flags), 0) << quiet.log << env.instlog();
        const std::string from0 = probe(0), from1 = probe(1);
        EXPECT_TRUE(contains(from0, s.of1)) << from0;
        EXPECT_TRUE(contains(from1, s.of0)) << from1;
    }
}

// An asynchronous group: the split is collected and sent once, then waited
// for. A pair held in COPY never reaches PSUS: the wait ends with -23 after
// its time-out; a pair that a split fault turns into PSUE ends it with -22.
class AsyncGroupSplit : public GroupSteps {
   protected:
    void SetUp() override {
        std::string pairs;
        for (const char* ldev : {"1", "2"}) {
            const std::string st = std::string(ldev) == "1" ? "COPY" : "PAIR";
            pairs += std::string("pair 64034 ") + ldev + " 0 tulv P " + st + " 64035 " + ldev +
                     " fence async jnl 1\n";
            pairs += std::string("pair 64035 ") + ldev + " 0 tulv S " + st + " 64034 " + ldev +
                     " fence async jnl 2\n";
        }
        start(pairs);
    }
};

TEST_F(AsyncGroupSplit, HeldCopyTimesOutAndSplitFaultIsPsue) {
    ASSERT_EQ(sim->ctl(64034, "hold 1 0 tulv"), 0);
    waitticks = 100;
    stepclock clk;
    EXPECT_EQ(step(0, 2, RQT_SPLIT, 0), EX_EWSTOT) << quiet.log << env.instlog();
    EXPECT_GE(clk.slept_ms(), 1000);
    EXPECT_LE(clk.slept_ms(), 2000);
    EXPECT_TRUE(contains(probe(1), "status = COPY")) << probe(1);

    // the copy ends: the split taken during it shows
    ASSERT_EQ(sim->ctl(64034, "complete 1 0 tulv"), 0);
    EXPECT_TRUE(contains(probe(1), "PSUS")) << probe(1);

    ASSERT_EQ(sim->ctl(64034, "splitfault 2 0 tulv"), 0);
    // d2 alone (a request for one pair volume)
    quiet.clear();
    cm_close();
    tulvmc_reset();
    set_tulvminst(0);
    ASSERT_EQ(cm_reopen(), 0);
    pairop_req req{};
    req.rq_type = RQT_SPLIT;
    req.rq_kind = RQK_VOLUME;
    req.rq_mu = -1;
    // long enough that the pass which finds PSUE is not the one the time runs out in
    req.rq_waitticks = 1000;
    strcpy(req.rq_group, "G1");
    strcpy(req.rq_pairvol, "d2");
    EXPECT_EQ(pairop_exec("twinseize", &req), EX_EWSUSE) << quiet.log;
    EXPECT_TRUE(contains(quiet.log,
                         "[twinseize] devname(d2) has a status(PSUE) which cannot change into PSUS "
                         "naturally.\n"))
        << quiet.log;
}

// A Q-Marker group: G1's pairs are ASYNC in CTG 5 of both arrays, run in
// Q-Marker mode. The split is collected; the markers the S-VOL side has
// received are committed (order 5) as they arrive, one per read, and the
// promotion (order 6) splits the group on the array as one request.
class QMarkerGroupSplit : public GroupSteps {
   protected:
    void SetUp() override {
        std::string lines;
        for (const char* ldev : {"1", "2"}) {
            lines += std::string("pair 64034 ") + ldev + " 0 tulv P PAIR 64035 " + ldev +
                     " fence async ctg 5\n";
            lines += std::string("pair 64035 ") + ldev + " 0 tulv S PAIR 64034 " + ldev +
                     " fence async ctg 5\n";
        }
        lines += "ctg 64034 5 qmstatus 2 sent 6 commit 1\nctg 64035 5 qmstatus 2 sent 6 commit 1\n";
        start(lines, "TULVM_CTQM\nG1 60000 run\n");
    }
};

TEST_F(QMarkerGroupSplit, CommitThenPromotionSplitsTheGroup) {
    stepclock clk;
    ASSERT_EQ(step(0, 2, RQT_SPLIT, 0), 0) << quiet.log << env.instlog();
    std::string orders;
    ASSERT_EQ(sim->ctl(64034, "show orders 1", &orders), 0);
    // the status read and the lock check took markers 1 and 2; each poll one more
    EXPECT_EQ(orders,
              "order 5 value 0 marker 0x00000003\norder 5 value 0 marker 0x00000004\n"
              "order 5 value 0 marker 0x00000005\norder 5 value 0 marker 0x00000006\n"
              "order 6 value 2 marker 0xffffffff\n");
    const std::string from0 = probe(0), from1 = probe(1);
    EXPECT_TRUE(contains(from0, "Volstat is S-VOL.[status = PSUS")) << from0;
    EXPECT_TRUE(contains(from1, "Volstat is P-VOL.[status = PSUS")) << from1;
}

// A locked CTG: the lock check ends the split with -34 before any order or
// split reaches the array.
TEST_F(QMarkerGroupSplit, LockedGroupIsRefused) {
    ASSERT_EQ(sim->ctl(64034, "ctg 5 lock 1"), 0);
    stepclock clk;
    EXPECT_EQ(step(0, 2, RQT_SPLIT, 0), EX_INVVOL) << quiet.log;
    std::string orders = "-";
    ASSERT_EQ(sim->ctl(64034, "show orders 1", &orders), 0);
    EXPECT_EQ(orders, "");
    const std::string from1 = probe(1);
    EXPECT_TRUE(contains(from1, "Volstat is P-VOL.[status = PAIR")) << from1;
}

// The other splits and the S-VOL-side delete: split without wait (11), the
// group split of type 12, and "-R" (9) from the S-VOL's instance, which
// deletes the S-VOL alone and leaves the P-VOL suspended by error.
TEST_F(GroupSteps, SplitWithoutWaitGroupSplitAndDeleteFromTheSvol) {
    struct {
        const char* what;
        int inst;
        int32_t family;
        uint32_t type, flags;
        const char* of1;
        const char* of0;
    } steps[] = {
        {"create nocopy", 0, 1, RQT_CREATE_NOCOPY, RQF_PRIMARY | RQF_FENCE, "status = PAIR",
         "status = PAIR"},
        {"split without wait", 0, 2, RQT_LSPLIT, 0, "Volstat is S-VOL.[status = PSUS",
         "Volstat is P-VOL.[status = PSUS"},
        {"resync", 0, 3, RQT_RESYNC, 0, "status = PAIR", "status = PAIR"},
        {"group split of type 12 from the S-VOL's instance", 1, 2, RQT_CREATESPLIT, 0,
         "Volstat is S-VOL.[status = PSUS", "Volstat is P-VOL.[status = PSUS"},
        {"resync", 0, 3, RQT_RESYNC, 0, "status = PAIR", "status = PAIR"},
        {"-R from the S-VOL's instance", 1, 2, RQT_DELETE_R, 0, "Volstat is SMPL.[status = SMPL]",
         "Volstat is P-VOL.[status = PSUE"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        quiet.clear();
        ASSERT_EQ(step(s.inst, s.family, s.type, s.flags), 0) << quiet.log << env.instlog();
        const std::string from0 = probe(0), from1 = probe(1);
        EXPECT_TRUE(contains(from0, s.of1)) << from0;
        EXPECT_TRUE(contains(from1, s.of0)) << from1;
    }
}
