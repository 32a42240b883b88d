// Group operations end to end: this test is the command. It fills a
// pair-operation request and hands it to the dispatcher (pairop_exec), which
// runs the group routine against two real instances (0 and 1, each the
// other's partner for group G1 = d1, d2) over one arraysim process serving
// both arrays (64034 and 64035) as IP command devices. After each step
// `twinprobe -g G1 -c` run against each instance shows the state of both
// sides, and each array's own table shows both halves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "front/groups/pair_dispatch.h"
#include "front/groups/pair_status_wait.h"
#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "transport/client_link.h"

namespace {

// Both arrays hold the LDEVs behind d1 and d2; no pairs yet.
const char kArrays[] =
    "array  64034\ncmddev 64034 0\nldev   64034 1 CL1-A 0 1\nldev   64034 2 CL1-A 0 2\n"
    "array  64035\ncmddev 64035 0\nldev   64035 1 CL1-A 0 1\nldev   64035 2 CL1-A 0 2\n";

std::string conf(int own, int partner, const std::string& cmddev) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 1000 3000\nTULVM_CMD\n" + cmddev +
           "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nTULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GroupOperations : public ::testing::Test {
   protected:
    // Starts the arrays (kArrays and the extra lines) and both instances.
    void begin(const std::string& extra = "") {
        const std::string simpath = env.root() + "/arrays.sim";
        FILE* f = fopen(simpath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs((kArrays + extra).c_str(), f);
        ASSERT_EQ(fclose(f), 0);
        sim = std::make_unique<asimproc>(env.root(), std::vector<std::string>{"-f", simpath}, 2);
        ASSERT_TRUE(sim->ok());
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0 = e2e_instance{0, conf(p0, p1, sim->dev(64034, 0)->name), ""};
        i1 = e2e_instance{1, conf(p1, p0, sim->dev(64035, 0)->name), ""};
        i0.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        i1.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        ASSERT_TRUE(env.start(&i0)) << env.instlog();
        ASSERT_TRUE(env.start(&i1)) << env.instlog();
        set_tulvminst(0);
        ASSERT_EQ(cm_reopen(), 0);
    }
    void TearDown() override {
        pairgrp_free(g);
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
        pairop_reset();
    }
    // The request of a step on the whole of G1, as takeover fills it.
    pairop_req& request(uint32_t family, uint32_t type, uint32_t flags) {
        req.rq_family = static_cast<int32_t>(family);
        req.rq_type = type;
        req.rq_flags = flags;
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        req.rq_side = RQS_LOCAL;
        req.rq_fence = FENCE_DATA;
        req.rq_pace = 131;
        req.rq_posbase = 1;
        req.rq_waitticks = 100;
        strcpy(req.rq_group, "G1");
        return req;
    }
    // twinprobe -g G1 -c against an instance: its standard output.
    std::string probe(int inst) {
        runres r = env.run("twinprobe", {"-g", "G1", "-c"}, inst);
        return r.out + r.err;
    }
    // The pair table of an array.
    std::string table(long serial) {
        std::string out;
        sim->ctl(serial, "show", &out);
        return out;
    }
    // G1's context with every device's local status read: the wait's start.
    void open_read() {
        pairgrp_free(g);
        g = nullptr;
        ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0) << quiet.log;
        for (int i = 0; i < g->pg_devcnt; ++i) {
            ASSERT_EQ(lcmd_getldev(g, i), 0) << quiet.log;
            ASSERT_EQ(lcmd_showpairp(g, i), 0) << quiet.log;
        }
        g->pg_qside = 1;
    }

    e2e_env env;
    std::unique_ptr<asimproc> sim;
    e2e_instance i0, i1;
    pairop_req req{};
    pairgrp* g = nullptr;
    logcap quiet;
};

}  // namespace

const char kSmpl[] = "twinprobe : Volstat is SMPL.[status = SMPL]\n";
const char kPvolPair[] = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
const char kSvolPair[] = "twinprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n";

// G1 goes from SMPL to PAIR with the local volumes as P-VOLs; a repeated
// create or a resync of the active pairs changes nothing.
TEST_F(GroupOperations, CreateNocopyOfG1ShowsOnBothSides) {
    begin();
    EXPECT_EQ(probe(0), kSmpl);
    EXPECT_EQ(probe(1), kSmpl);

    request(1, RQT_CREATE_NOCOPY, RQF_PRIMARY | RQF_FENCE);
    ASSERT_EQ(pairop_exec("twinseize", &req), 0) << quiet.log << env.instlog();
    // instance 0's -c reads the partner's volumes, instance 1's ours
    EXPECT_EQ(probe(0), kSvolPair);
    EXPECT_EQ(probe(1), kPvolPair);
    for (int ldev : {1, 2}) {
        const std::string n = std::to_string(ldev);
        EXPECT_TRUE(contains(table(64034), n + " 0 tulv P PAIR(2) 64035 " + n)) << table(64034);
        EXPECT_TRUE(contains(table(64035), n + " 0 tulv S PAIR(2) 64034 " + n)) << table(64035);
    }

    for (uint32_t type : {RQT_CREATE_NOCOPY, RQT_RESYNC}) {
        request(type == RQT_RESYNC ? 3 : 1, type, RQF_FENCE);
        EXPECT_EQ(pairop_exec("twinseize", &req), 0) << type << quiet.log;
        EXPECT_EQ(probe(0), kSvolPair) << type;
        EXPECT_EQ(probe(1), kPvolPair) << type;
    }
}

// A refused device ends the create with its code and line; the device
// created before it stays a pair.
TEST_F(GroupOperations, RefusedDeviceKeepsTheEarlierCreate) {
    begin(
        "pair 64034 2 0 tulv P PSUS 64035 2 fence data\n"
        "pair 64035 2 0 tulv S PSUS 64034 2 fence data\n");
    request(1, RQT_CREATE_NOCOPY, RQF_PRIMARY | RQF_FENCE);
    EXPECT_EQ(pairop_exec("twinseize", &req), EX_INVSTP);
    EXPECT_TRUE(contains(quiet.log,
                         "[twinseize] Pairstatus must be SIMPLEX.: local PSUS, remote "
                         "PSUS, devname d2\n"))
        << quiet.log;
    EXPECT_TRUE(contains(table(64034), "1 0 tulv P PAIR(2) 64035 1")) << table(64034);
    EXPECT_TRUE(contains(table(64035), "1 0 tulv S PAIR(2) 64034 1")) << table(64035);
    EXPECT_TRUE(contains(table(64034), "2 0 tulv P PSUS(3) 64035 2")) << table(64034);
    EXPECT_TRUE(contains(table(64035), "2 0 tulv S PSUS(3) 64034 2")) << table(64035);
}

// The wait after a create with copy: it polls the local volumes until they
// reach PAIR; a pair the array holds in COPY runs the wait into its
// time-out (-23) while twinprobe shows COPY on both sides.
TEST_F(GroupOperations, WaitPollsAndTimesOutOnAHeldCopy) {
    begin();
    ASSERT_EQ(sim->ctl(64034, "copydelay 3"), 0);
    request(1, RQT_CREATE, RQF_PRIMARY | RQF_FENCE);
    ASSERT_EQ(pairop_exec("twinseize", &req), 0) << quiet.log << env.instlog();
    ASSERT_EQ(sim->ctl(64034, "hold 1 0 tulv"), 0);

    stepclock clk;
    open_read();
    EXPECT_EQ(pairop_waitsplit(g, 2), EX_EWSTOT);
    EXPECT_GE(clk.slept_ms(), 1000);
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_L].stat, 1);
    EXPECT_TRUE(contains(probe(0), "S-VOL.[status = COPY")) << probe(0);
    EXPECT_TRUE(contains(probe(1), "P-VOL.[status = COPY")) << probe(1);

    ASSERT_EQ(sim->ctl(64034, "complete 1 0 tulv"), 0);
    open_read();
    req.rq_waitticks = 1000;
    EXPECT_EQ(pairop_waitsplit(g, 2), 0) << quiet.log;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(g->pg_devs[i].pd_side[PS_L].stat, 2) << i;
    EXPECT_EQ(probe(0), kSvolPair);
    EXPECT_EQ(probe(1), kPvolPair);
}
