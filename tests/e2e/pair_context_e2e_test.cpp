// The pair-operation engine's reading half over two real instances and their
// simulated arrays, as twinseize and twinshed will use it: a group context of
// G1 opened from instance 0's configuration stream, each device's LDEV
// information and pair status read on the local side (instance 0, array
// 64034) and on the remote side (relayed by instance 0 to instance 1, array
// 64035), and a pair suspended through the arraysim control read back on
// both sides.
#include <gtest/gtest.h>

#include <string>

#include "pairops/consistency_checks.h"
#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

std::string conf(int own, int partner, int serial) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) +
           " 1000 3000\n"
           "TULVM_CMD\nSIM:" +
           std::to_string(serial) +
           ":0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "G1 d2 CL1-A 0 2\n"
           "TULVM_INST\n"
           "G1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

// The LDEVs behind d1 and d2, remote-copy pairs in PAIR with fence data.
std::string sim(int serial, const char* role, int partner) {
    std::string s = std::to_string(serial), p = std::to_string(partner);
    return "ldev " + s + " 1 CL1-A 0 1\n" + "ldev " + s + " 2 CL1-A 0 2\n" + "pair " + s +
           " 1 0 tulv " + role + " PAIR " + p + " 1 fence data\n" + "pair " + s + " 2 0 tulv " +
           role + " PAIR " + p + " 2 fence data\n";
}

// Reads both sides of device i in the engine's order.
int readboth(pairgrp* g, int i) {
    if (int rc = lcmd_getldev(g, i); rc < 0) return rc;
    if (int rc = lcmd_showpairp(g, i); rc < 0) return rc;
    if (int rc = rrdcfg_getdev(g, i); rc < 0) return rc;
    if (int rc = rcmd_getldev(g, i); rc < 0) return rc;
    return rcmd_showpairp(g, i);
}

}  // namespace

TEST(e2e_pairops, GroupContextOfG1ReadsBothSidesAndASuspension) {
    e2e_env env;
    int p0 = e2e_freeport(), p1 = e2e_freeport();
    e2e_instance i0{0, conf(p0, p1, 64034), "64034:0"};
    e2e_instance i1{1, conf(p1, p0, 64035), "64035:0"};
    i0.simfile = sim(64034, "P", 64035);
    i1.simfile = sim(64035, "S", 64034);
    ASSERT_TRUE(env.start(&i0)) << env.instlog();
    ASSERT_TRUE(env.start(&i1)) << env.instlog();

    logcap quiet;
    set_tulvminst(0);
    ASSERT_EQ(cm_reopen(), 0);
    pairop_req req{};
    req.rq_kind = RQK_GROUP;
    req.rq_mu = -1;
    strcpy(req.rq_group, "G1");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0) << quiet.log << env.instlog();
    ASSERT_EQ(g->pg_devcnt, 2);
    EXPECT_STREQ(g->pg_devs[0].pd_name, "d1");
    EXPECT_STREQ(g->pg_devs[1].pd_name, "d2");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(readboth(g, i), 0) << i << quiet.log << env.instlog();
        const pairside& l = g->pg_devs[i].pd_side[PS_L];
        const pairside& r = g->pg_devs[i].pd_side[PS_R];
        EXPECT_EQ(pairside_firstldev(l), i + 1);
        EXPECT_EQ(pairside_firstldev(r), i + 1);
        EXPECT_EQ(l.stcode, 2) << i;
        EXPECT_EQ(l.stat, 2) << i;
        EXPECT_EQ(l.voltype, VOLTYPE_PVOL) << i;
        EXPECT_EQ(l.fence, FENCE_DATA) << i;
        EXPECT_EQ(l.ser1, 64034) << i;
        EXPECT_EQ(l.ser2, 64035) << i;
        EXPECT_EQ(r.stcode, 2) << i;
        EXPECT_EQ(r.voltype, VOLTYPE_SVOL) << i;
        EXPECT_EQ(r.fence, FENCE_DATA) << i;
        EXPECT_EQ(r.ser1, 64034) << i;
        EXPECT_EQ(r.serial, 64035) << i;  // the partner's configuration entry
        EXPECT_EQ(r.lun, i + 1) << i;
        EXPECT_EQ(chk_volsize(g, i), 0) << quiet.log;
    }
    EXPECT_EQ(chk_lstat_all(g), 2);
    EXPECT_EQ(chk_rstat_all(g), 2);
    EXPECT_NE(dkcnode_rfind(g, 64035, 0, 0), nullptr);
    pairgrp_free(g);

    // d1 suspended by the arrays, one side each: both sides read PSUE
    const auto ctl = [&](const char* serial, const char* status) {
        return ppevt_runas(ppevt_bin("arraysim"), "arraysim",
                           {"-ctl", serial, "pair", "1", "0", "tulv", status}, env.root())
            .status;
    };
    ASSERT_EQ(ctl("64035", "PSUE"), 0);
    ASSERT_EQ(ctl("64034", "PSUE"), 0);
    g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(readboth(g, i), 0) << i << quiet.log;
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_L].stcode, 6);
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_R].stcode, 6);
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_L].stat, 4);
    EXPECT_EQ(g->pg_devs[1].pd_side[PS_L].stcode, 2);
    EXPECT_EQ(chk_lstat_all(g), EX_INCSTG);
    pairgrp_free(g);
    cm_close();
    tulvmc_reset();
    tulvinst_reset();
}
