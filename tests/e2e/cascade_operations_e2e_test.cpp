// The cascaded group routines end to end on the three-site configuration:
// this test is the command. From instance 0 it takes the A-C pairs off and
// builds the cascade A-B-C as the takeoff's P-VOL sequence does, step by
// step through pairop_exec: every cascaded step reaches B's and C's arrays
// only through instance 0's partners (instances 1 and 2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/groups/pair_dispatch.h"
#include "pairops/pair_request.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/three_sites.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "transport/client_link.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CascadeOperations : public ThreeSites {
   protected:
    void SetUp() override {
        ThreeSites::SetUp();
        if (HasFatalFailure()) return;
        set_tulvminst(0);
        ASSERT_EQ(cm_reopen(), 0);
    }
    void TearDown() override {
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
        pairop_reset();
    }
    // One step: the main request on grp (and the second group's request
    // behind it), as the takeoff fills them.
    int step(const char* grp, uint32_t type, int32_t mu, uint32_t flags = 0) {
        pairop_req* rq = reqs;
        rq->rq_type = type;
        rq->rq_flags = flags;
        rq->rq_kind = RQK_GROUP;
        rq->rq_mu = mu;
        rq->rq_waitticks = 720000;
        strcpy(rq->rq_group, grp);
        return pairop_exec("twinshed", rq);
    }
    std::string pairs(long serial) { return table(serial); }

    pairop_req reqs[2]{};
    logcap quiet;
    stepclock clk;
};

constexpr int32_t MU2 = 64 + 2;

}  // namespace

TEST_F(CascadeOperations, CascadeFromTheMainGroupsPartner) {
    // nothing under MU 2 on B yet: the delete finds only simplex volumes
    ASSERT_EQ(step("G1", 108, MU2), 0) << quiet.log << env.instlog();
    // A-B split, A-C deleted
    ASSERT_EQ(step("G1", RQT_SPLIT, -1), 0) << quiet.log << env.instlog();
    ASSERT_EQ(step("G2", RQT_DELETE_S, -1), 0) << quiet.log << env.instlog();
    EXPECT_FALSE(contains(pairs(SITE_C), "PAIR")) << pairs(SITE_C);

    // B-C under journal MU 2: a cascaded create of G1 with G2, no copy,
    // fence ASYNC, journals 3 and 2, consistency group 0
    strcpy(reqs[1].rq_group, "G2");
    reqs[0].rq_fence = FENCE_ASYNC;
    reqs[0].rq_pace = 131;
    reqs[0].rq_posbase = 1;
    reqs[0].rq_ctgid = 0;
    reqs[0].rq_jp = 3;
    reqs[0].rq_js = 2;
    ASSERT_EQ(step("G1", 102, MU2, RQF_FENCE | RQF_CTGID | RQF_JP | RQF_JS), 0)
        << quiet.log << env.instlog();
    EXPECT_TRUE(contains(pairs(SITE_B), "1 2 tulv P PAIR(2) 64036 1")) << pairs(SITE_B);
    EXPECT_TRUE(contains(pairs(SITE_C), "2 2 tulv S PAIR(2) 64035 2")) << pairs(SITE_C);
    // the new pair as the instances that define G2 under MU 2 see it
    const runres b = run("twinprobe", {"-g", "G2"}, 1);
    EXPECT_TRUE(contains(b.out, "Volstat is P-VOL.[status = PAIR fence = ASYNC")) << b.out << b.err;
    const runres c = run("twinprobe", {"-g", "G2"}, 2);
    EXPECT_TRUE(contains(c.out, "Volstat is S-VOL.[status = PAIR fence = ASYNC")) << c.out << c.err;

    // the cascade split, the main group's resync, the cascade's resync
    ASSERT_EQ(step("G1", 106, MU2), 0) << quiet.log << env.instlog();
    EXPECT_TRUE(contains(pairs(SITE_B), "1 2 tulv P PSUS(3) 64036 1")) << pairs(SITE_B);
    ASSERT_EQ(step("G1", RQT_RESYNC, -1), 0) << quiet.log << env.instlog();
    ASSERT_EQ(step("G1", 103, MU2), 0) << quiet.log << env.instlog();
    const std::string tb = pairs(SITE_B);
    EXPECT_TRUE(contains(tb, "1 2 tulv P COPY(1) 64036 1") ||
                contains(tb, "1 2 tulv P PAIR(2) 64036 1"))
        << tb;

    // a second cascaded create finds the pairs there: nothing to do
    ASSERT_EQ(step("G1", 102, MU2, RQF_FENCE | RQF_CTGID | RQF_JP | RQF_JS), 0) << quiet.log;
    // the cascade deleted from B's side: B's volumes under MU 2 back to simplex
    ASSERT_EQ(step("G1", 108, MU2), 0) << quiet.log << env.instlog();
    EXPECT_TRUE(contains(pairs(SITE_B), "1 2 tulv P SMPL(0)")) << pairs(SITE_B);
    EXPECT_TRUE(contains(pairs(SITE_C), "1 2 tulv S SMPL(0)")) << pairs(SITE_C);
    // an S-VOL is no volume for "-S": B is G1's S-VOL under MU 0
    EXPECT_EQ(step("G1", 108, 64), EX_INVVOL);
    // (the status is COPY or PAIR: the resync's copy ends with the reads)
    EXPECT_TRUE(contains(quiet.log,
                         "pairstatus or voltype is not for twinsever -S -FYH/-FGR 0.: "
                         "voltype:S-VOL, status:"))
        << quiet.log;
    EXPECT_TRUE(contains(quiet.log, ", devname:d1\n")) << quiet.log;
}
