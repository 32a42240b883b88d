// The three-site configuration comes up, and a partner names the volumes it
// answers for: instance 1 gives B's volumes under journal MU 2 the names of
// its cascade group G2, as instance 2 does for C's.
#include <gtest/gtest.h>

#include <cstring>

#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "platform/instance_number.h"
#include "tests/e2e/three_sites.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

class ThreeSitesUp : public ThreeSites {
   protected:
    void TearDown() override {
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
    }
    // Opens grp through instance 0 and reads every device's remote half,
    // the remote status under MU mu (-1: the partner's configured MU).
    std::vector<std::pair<std::string, std::string>> peernames(const char* grp, int mu) {
        set_tulvminst(0);
        EXPECT_EQ(cm_reopen(), 0);
        pairop_req req{};
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        strcpy(req.rq_group, grp);
        pairgrp* g = nullptr;
        logcap quiet;
        std::vector<std::pair<std::string, std::string>> out;
        EXPECT_EQ(pairgrp_open(&g, &req, "twinshed"), 0) << quiet.log;
        for (int i = 0; g != nullptr && i < g->pg_devcnt; ++i) {
            EXPECT_EQ(rrdcfg_getdev(g, i), 0) << quiet.log;
            EXPECT_EQ(rcmd_getldev(g, i), 0) << quiet.log;
            if (mu >= 0) g->pg_devs[i].pd_side[PS_R].mun = mu;
            EXPECT_EQ(rcmd_showpair(g, i), 0) << quiet.log;
            const pairside& r = g->pg_devs[i].pd_side[PS_R];
            out.emplace_back(r.peer1, r.peer2);
        }
        pairgrp_free(g);
        return out;
    }
};

using names = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(ThreeSitesUp, ArraysHoldTheDeclaredPairs) {
    EXPECT_NE(table(SITE_A).find("1 0 tulv P PAIR(2) 64035 1"), std::string::npos) << table(SITE_A);
    EXPECT_NE(table(SITE_A).find("1 1 tulv P PAIR(2) 64036 1"), std::string::npos) << table(SITE_A);
    EXPECT_NE(table(SITE_C).find("2 1 tulv S PAIR(2) 64034 2"), std::string::npos) << table(SITE_C);
    // each instance sees its volumes as the arrays hold them
    struct row {
        int inst;
        const char* grp;
        const char* line;
    } rows[] = {
        {0, "G1", "Volstat is P-VOL.[status = PAIR fence = NEVER]"},
        {1, "G1", "Volstat is S-VOL.[status = PAIR fence = NEVER]"},
        {0, "G2", "Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 0]"},
        {1, "G2", "Volstat is SMPL."},
    };
    for (const row& w : rows) {
        const runres r = run("twinprobe", {"-g", w.grp}, w.inst);
        EXPECT_NE(r.out.find(w.line), std::string::npos)
            << w.inst << " " << w.grp << ": " << r.out << r.err;
    }
}

TEST_F(ThreeSitesUp, PartnersNameTheirCascadeVolumes) {
    // G1's partner volumes on B: under MU 0 they are G1's own
    EXPECT_EQ(peernames("G1", -1), (names{{"G1", "d1"}, {"G1", "d2"}})) << env.instlog();
    // under journal MU 2 they are the cascade group's
    EXPECT_EQ(peernames("G1", 2), (names{{"G2", "e1"}, {"G2", "e2"}})) << env.instlog();
    // C's volumes under journal MU 2, as instance 2 names them; under MU 3 none
    EXPECT_EQ(peernames("G2", 2), (names{{"G2", "e1"}, {"G2", "e2"}})) << env.instlog();
    EXPECT_EQ(peernames("G2", 3), (names{{"", ""}, {"", ""}})) << env.instlog();
}
