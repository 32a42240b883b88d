// Pair changes end to end: the engine (driven from this test) sends the
// state changes of G1 through instance 0, to its own array (L_CMD) and, over
// instance 1, to the partner's array (R_CMD); both arrays live in one
// arraysim process, which moves both halves of each pair. Every change shows
// on both sides (the engine's status reads through both instances, and each
// array's own table); a refused change comes back as -35 and changes nothing.
// The journal of an asynchronous create is checked against the user's
// resource groups on the array that holds it; an array switched off gives the
// engine an I/O error and changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgreq/group_requests.h"
#include "cfgreq/journal_pool_requests.h"
#include "cfgreq/ldev_provisioning.h"
#include "model/user_files.h"
#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/group_context.h"
#include "pairops/journal_queries.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_requests.h"
#include "pairops/syncpoint_requests.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

const char kArrays[] =
    "array  64034\ncmddev 64034 0\nldev   64034 1 CL1-A 0 1\nldev   64034 2 CL1-A 0 2\n"
    "array  64035\ncmddev 64035 0\nldev   64035 1 CL1-A 0 1\nldev   64035 2 CL1-A 0 2\n"
    // the Q-Marker state of consistency group 0 on both arrays
    "ctg 64034 0 sent 1\nctg 64035 0 sent 1\n";

// montimeout: the instances' time-out (10 ms ticks); a command device that
// does not answer is given up after half of it.
std::string conf(int own, int partner, const std::string& cmddev, int montimeout) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 1000 " + std::to_string(montimeout) +
           "\nTULVM_CMD\n" + cmddev +
           "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nTULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PairChanges : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(root_ok());
        sim = std::make_unique<asimproc>(env.root(), std::vector<std::string>{"-f", simpath}, 2);
        ASSERT_TRUE(sim->ok());
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0 = e2e_instance{0, conf(p0, p1, sim->dev(64034, 0)->name, montimeout), ""};
        i1 = e2e_instance{1, conf(p1, p0, sim->dev(64035, 0)->name, montimeout), ""};
        i0.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        i1.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        ASSERT_TRUE(env.start(&i0)) << env.instlog();
        ASSERT_TRUE(env.start(&i1)) << env.instlog();
        set_tulvminst(0);
        ASSERT_EQ(cm_reopen(), 0);
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        strcpy(req.rq_group, "G1");
    }
    void TearDown() override {
        dg_instflags = savedflags;
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
    }
    bool root_ok() {
        simpath = env.root() + "/arrays.sim";
        FILE* f = fopen(simpath.c_str(), "w");
        if (f == nullptr) return false;
        fputs(kArrays, f);
        return fclose(f) == 0;
    }
    // Opens G1 and reads both sides of every device, as the group
    // operations do before they change anything.
    void open() {
        pairgrp_free(g);
        g = nullptr;
        ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0) << quiet.log;
        for (int i = 0; i < g->pg_devcnt; ++i) {
            ASSERT_EQ(lcmd_getldev(g, i), 0) << quiet.log;
            ASSERT_EQ(lcmd_showpairp(g, i), 0) << quiet.log;
            ASSERT_EQ(rrdcfg_getdev(g, i), 0) << quiet.log;
            ASSERT_EQ(rcmd_getldev(g, i), 0) << quiet.log;
            ASSERT_EQ(rcmd_showpairp(g, i), 0) << quiet.log;
        }
    }
    // One change of every device of G1 on one side.
    int change(int (*fn)(pairgrp*, int), uint32_t type) {
        req.rq_type = type;
        for (int i = 0; i < g->pg_devcnt; ++i)
            if (int rc = fn(g, i); rc != 0) return rc;
        return 0;
    }
    // Raw status and volume type of device i on each side, as the status
    // reads through instance 0 (local) and instance 1 (relayed) find them:
    // "<local status><P|S|->/<remote status><P|S|->".
    std::string states(int i) {
        open();
        std::string s;
        for (int side : {PS_L, PS_R}) {
            const pairside& p = g->pg_devs[i].pd_side[side];
            s += std::to_string(p.stcode) + (p.stcode == 0               ? "-"
                                             : p.voltype == VOLTYPE_PVOL ? "P"
                                                                         : "S");
            if (side == PS_L) s += "/";
        }
        return s;
    }
    // The pair table of the array of serial (the control's "show").
    std::string table(long serial) {
        std::string out;
        sim->ctl(serial, "show", &out);
        return out;
    }

    // The requests of the given codes that the array of serial served since
    // the last call, in order.
    std::vector<std::string> served(long serial, std::initializer_list<const char*> codes) {
        std::string out;
        EXPECT_EQ(sim->ctl(serial, "served", &out), 0) << out;
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            for (const char* c : codes)
                if (line == c) v.push_back(line);
        return v;
    }

    int montimeout = 3000;
    uint32_t savedflags = dg_instflags;
    e2e_env env;
    std::string simpath;
    std::unique_ptr<asimproc> sim;
    e2e_instance i0, i1;
    pairop_req req{};
    pairgrp* g = nullptr;
    logcap quiet;

   public:
    ~PairChanges() override { pairgrp_free(g); }
};

}  // namespace

TEST_F(PairChanges, CreateSplitResyncSwapAndDeleteOfG1) {
    open();
    ASSERT_EQ(g->pg_devcnt, 2);
    EXPECT_EQ(states(0), "0-/0-");

    // create without copy from the local side: both halves PAIR at once
    ASSERT_EQ(change(lcmd_createpair, RQT_CREATE_NOCOPY), 0) << quiet.log << env.instlog();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "2P/2S") << i;
    EXPECT_TRUE(contains(table(64034), "1 0 tulv P PAIR(2) 64035 1")) << table(64034);
    EXPECT_TRUE(contains(table(64035), "2 0 tulv S PAIR(2) 64034 2")) << table(64035);

    // a second create is refused by the array and changes nothing
    EXPECT_EQ(change(lcmd_createpair, RQT_CREATE_NOCOPY), EX_CMDRJE);
    EXPECT_TRUE(contains(quiet.log, "L_CMD(CREATEPAIR) ERROR :rc = -35")) << quiet.log;
    EXPECT_EQ(states(0), "2P/2S");

    // split
    ASSERT_EQ(change(lcmd_susppair, RQT_SPLIT), 0) << quiet.log;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "3P/3S") << i;

    // resync: COPY, then PAIR after the copy's status read
    ASSERT_EQ(change(lcmd_createpair, RQT_RESYNC), 0) << quiet.log;
    EXPECT_EQ(states(0), "1P/2S");  // the local read ends the copy
    EXPECT_EQ(states(0), "2P/2S");

    // swap suspend at the S-VOL, relayed to the partner's array
    open();
    ASSERT_EQ(change(rcmd_susppair, RQT_SPLIT_SSWS), 0) << quiet.log << env.instlog();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "3P/14S") << i;

    // a second swap suspend finds the S-VOL in SSWS already: refused
    EXPECT_EQ(change(rcmd_susppair, RQT_SPLIT_SSWS), EX_CMDRJE);
    EXPECT_TRUE(contains(quiet.log, "R_CMD(SUSPPAIR) ERROR :rc = -35")) << quiet.log;
    EXPECT_EQ(states(1), "3P/14S");

    // swap resync from the S-VOL's side: roles reversed
    open();
    ASSERT_EQ(change(rcmd_createpair, RQT_SWAP_S), 0) << quiet.log << table(64035);
    EXPECT_EQ(states(0), "1S/2P");  // the local read ends the copy
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "2S/2P") << i;

    // delete from the new P-VOL's side
    open();
    ASSERT_EQ(change(rcmd_erasepair, RQT_DELETE_S), 0) << quiet.log;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "0-/0-") << i;
    EXPECT_FALSE(contains(table(64034) + table(64035), "PAIR")) << table(64034);
}

// The swap suspend of the local S-VOL alone (flag 0x200) as its array
// receives it: the serials and LDEVs of the pair status, the configured
// entry as S-VOL address, no P-VOL address and no identity block.
TEST_F(PairChanges, LocalSwapSuspendBytesAtTheArray) {
    open();
    // created from the partner's side: the local volumes are the S-VOLs
    ASSERT_EQ(change(rcmd_createpair, RQT_CREATE_NOCOPY), 0) << quiet.log << env.instlog();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "2S/2P") << i;
    open();
    sim->suspends(64034);
    req.rq_flags = RQF_LOCALONLY;
    ASSERT_EQ(change(lcmd_susppair, RQT_SWAP_SUSPEND), 0) << quiet.log << env.instlog();
    const auto sent = sim->suspends(64034);
    ASSERT_EQ(sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& d = sent[i];
        const int ldev = i + 1;  // d1 and d2 are LDEVs 1 and 2 on both arrays
        EXPECT_EQ(d[0], 0x63);
        EXPECT_EQ(d[1], 2);
        EXPECT_EQ(d[2], ldev);  // P-VOL LDEV, low byte
        EXPECT_EQ(d[40], 0);    // and high byte
        EXPECT_EQ(d[3], ldev);  // S-VOL LDEV, low byte
        // both serial fields and their words as the local status read gave them
        const pairside& st = g->pg_devs[i].pd_side[PS_L];
        EXPECT_EQ(ebcdic_atol(d.data() + 4), st.serial);
        EXPECT_EQ(lb_getbe(d.data() + 16, 2), static_cast<uint32_t>(st.sp18 & 0xFFFF));
        EXPECT_EQ(ebcdic_atol(d.data() + 18), st.ser2);
        EXPECT_EQ(lb_getbe(d.data() + 30, 2), static_cast<uint32_t>(st.sp32 & 0xFFFF));
        EXPECT_EQ(st.serial, 64034);
        EXPECT_EQ(st.ser2, 64034);  // the S-VOL's
        EXPECT_EQ(d[41], 0x80);
        EXPECT_EQ(d[42], 2);
        // P-VOL address 0; S-VOL address CL1-A, target 0, LUN of the entry
        const std::vector<uint8_t> addr(d.begin() + 44, d.begin() + 52);
        EXPECT_EQ(addr, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, static_cast<uint8_t>(ldev), 0}));
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 136, d.end()), std::vector<uint8_t>(16, 0));
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(states(i), "14S/3P") << i;
}

TEST_F(PairChanges, ConsistencyGroupIdsFreeOnBothArrays) {
    open();
    req.rq_fence = FENCE_DATA;
    req.rq_flags = RQF_CTGOP;
    for (pairgrp_side& s : g->pg_side) s.ctgid = -1;
    ASSERT_EQ(getctgidfrombitmap(g, 0, 0), 0) << quiet.log << env.instlog();
    EXPECT_EQ(g->pg_side[PS_L].ctgid, 0);
    EXPECT_EQ(g->pg_side[PS_R].ctgid, 0);
    // a SYNC-CTG create puts both halves in group 0
    ASSERT_EQ(change(lcmd_createpair, RQT_CREATE_NOCOPY), 0) << quiet.log;
    EXPECT_TRUE(contains(table(64035), "ctg 0")) << table(64035);
    open();
    for (pairgrp_side& s : g->pg_side) s.ctgid = -1;
    ASSERT_EQ(getctgidfrombitmap(g, 0, 0), 0) << quiet.log;
    EXPECT_EQ(g->pg_side[PS_L].ctgid, 1);
    // the group's id designated: in use on both arrays, so accepted
    req.rq_flags = RQF_CTGOP | RQF_CTGID;
    req.rq_ctgid = 0;
    for (pairgrp_side& s : g->pg_side) s.ctgid = -1;
    EXPECT_EQ(getctgidfrombitmap(g, 0, 0), 0) << quiet.log;
    // the group's sync points on both arrays: the marker sent, a commit,
    // the promotion on the remote side, and the lock
    ASSERT_EQ(lcmd_getctqmdata(g, 0), 0) << quiet.log;
    EXPECT_EQ(lb_getbe(g->pg_devs[0].pd_side[PS_L].ctqm + 3, 4), 1u);
    ASSERT_EQ(rcmd_getctqmdata(g, 0), 0) << quiet.log;
    EXPECT_EQ(lb_getbe(g->pg_devs[0].pd_side[PS_R].ctqm + 3, 4), 1u);
    EXPECT_EQ(lcmd_setctqmorder_val(g, 0, 1), 0) << quiet.log;
    EXPECT_EQ(rcmd_setctqmorder2(g, 0), 0) << quiet.log;
    ASSERT_EQ(lcmd_getctqmdata(g, 0), 0);
    EXPECT_EQ(lb_getbe(g->pg_devs[0].pd_side[PS_L].ctqm + 7, 4), 1u);
    std::string orders;
    ASSERT_EQ(sim->ctl(64034, "show orders 1", &orders), 0);
    EXPECT_TRUE(contains(orders, "order 5 value 0 marker 0x00000001\n")) << orders;
    EXPECT_EQ(lcmd_getctqmdata_lk(g, 0), 0);
    ASSERT_EQ(sim->ctl(64034, "ctg 0 lock 1"), 0);
    EXPECT_EQ(lcmd_getctqmdata_lk(g, 0), EX_INVVOL);

    // cut between the arrays: a designated id free on one side only
    ASSERT_EQ(change(rcmd_erasepair, RQT_DELETE_R), 0) << quiet.log;
    open();
    for (pairgrp_side& s : g->pg_side) s.ctgid = -1;
    EXPECT_EQ(getctgidfrombitmap(g, 0, 0), EX_ENOCTG) << quiet.log;
    EXPECT_TRUE(contains(quiet.log, "Cannot use the designated CTGID(0)")) << quiet.log;
}

namespace {

// Journal 99 of array 64034, on LDEV 0x30 in resource group 5, registered the
// way a configuration tool does it through instance 0.
void journal_in_group5() {
    lcmd_ctx ctx{};
    lcmd_res res{};
    auto fresh = [&] {
        ctx = lcmd_ctx{};
        res = lcmd_res{};
        ctx.ext = -1;
        ctx.lun = 0xFFFF;
        ctx.hthresh = 0xFF;
        res.ctx = &ctx;
    };
    fresh();
    ctx.ldevs[0] = 0x30;
    ctx.pgno = 1;
    ctx.pgsub = 1;
    ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "e2e"), 0);
    fresh();
    ctx.opt1 = 0x8;
    ctx.ldevs[0] = 0x30;
    res.rsgtarget = 5;
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "e2e"), 0);
    fresh();
    ctx.idbyte = 99;
    ctx.number = 1;
    ctx.ldevs[0] = 0x30;
    ASSERT_EQ(lcmd_setcli_set_jnlinfo_reg(&res, "e2e"), 0);
}

}  // namespace

TEST_F(PairChanges, JournalOfAnAsyncCreateMustLieInTheUsersGroups) {
    dg_instflags = 0;  // no resource-group checks while the journal is set up
    journal_in_group5();

    // The journal query as the create sends it, on a zeroed record: the
    // array's journal volume, and the serial of the array that answered as
    // the token a continuing request sends back.
    pairdev rec{};
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 99, 0, 0, "e2e"), 0) << quiet.log;
    EXPECT_EQ(rec.pd_side[PS_L].jnlinfo[0], 1);
    EXPECT_EQ(rec.pd_side[PS_L].jnlinfo[48], 1);
    EXPECT_EQ(lb_getbe(rec.pd_side[PS_L].jnlinfo + 52, 2), 0x30u);
    EXPECT_EQ(rec.pd_side[PS_L].repser, 64034);
    EXPECT_EQ(rec.pd_map.srvserial, 64034);
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 98, 0, 0, "e2e"), 0);
    EXPECT_EQ(rec.pd_side[PS_L].jnlinfo[0], 0xFF) << "no journal 98";

    // An asynchronous create with journals 99 and 100 by a user with a
    // session on 64034.
    usrauth_rec units[2]{};
    units[0].serial = 64034;
    req.rq_units = units;
    req.rq_fence = FENCE_ASYNC;
    req.rq_flags = RQF_JP | RQF_JS;
    req.rq_jp = 99;
    req.rq_js = 100;
    dg_instflags = DBG_IF_CFGQRY;
    open();
    served(64034, {});

    struct {
        std::initializer_list<int> groups;
        int rc;
        std::vector<std::string> served;
        const char* after;
    } const cases[] = {
        // without group 5: the journal's volume is looked up, nothing created
        {{0, 3}, EX_EGPERM, {"128", "212"}, "0-/0-"},
        // with it: looked up for both devices, and both created
        {{0, 5}, 0, {"128", "212", "16", "128", "212", "16"}, "2P/2S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc);
        std::memset(units[0].rsgmap, 0, sizeof units[0].rsgmap);
        for (int gr : c.groups) units[0].rsgmap[gr / 8] |= static_cast<uint8_t>(0x80 >> (gr % 8));
        EXPECT_EQ(change(lcmd_createpair, RQT_CREATE_NOCOPY), c.rc) << quiet.log;
        EXPECT_EQ(served(64034, {"16", "128", "212"}), c.served);
        EXPECT_EQ(states(0), c.after);
    }
}

// Instances that give a silent command device up after 1 s.
class PairChangesArrayDown : public PairChanges {
   public:
    PairChangesArrayDown() { montimeout = 200; }
};

TEST_F(PairChangesArrayDown, ArraySwitchedOffGivesAnIoErrorAndChangesNothing) {
    open();
    ASSERT_EQ(change(lcmd_createpair, RQT_CREATE_NOCOPY), 0) << quiet.log;

    struct {
        long serial;  // the array switched off
        int (*fn)(pairgrp*, int);
        uint32_t type;
        const char* before;  // the pair table line of device 1 on that array
        const char* after;   // both sides once the array answers again
    } const cases[] = {
        // the local array, asked by instance 0 itself
        {64034, lcmd_susppair, RQT_SPLIT, "1 0 tulv P PAIR(2)", "3P/3S"},
        // the partner's array, asked through instance 1
        {64035, rcmd_susppair, RQT_SPLIT_SSWS, "1 0 tulv S PSUS(3)", "3P/14S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        ASSERT_EQ(sim->ctl(c.serial, "down"), 0);
        quiet.log.clear();
        EXPECT_EQ(change(c.fn, c.type), EX_CMDIOE) << quiet.log;
        EXPECT_TRUE(contains(table(c.serial), c.before)) << table(c.serial);
        ASSERT_EQ(sim->ctl(c.serial, "up"), 0);
        ASSERT_EQ(change(c.fn, c.type), 0) << quiet.log;
        EXPECT_EQ(states(0), c.after);
    }
}
