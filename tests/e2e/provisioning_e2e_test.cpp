// Provisioning requests of a configuration tool against a real tulvmd over
// its simulated array: LDEVs carved from parity groups and pools behind the
// resource-group pre-check, LDEV groups, journals, pools, external volumes
// and remote paths, each set through the instance and read back page by
// page from the array's own state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "arraysim/control_socket.h"
#include "cfgreq/configuration_lists.h"
#include "cfgreq/external_volume_requests.h"
#include "cfgreq/group_requests.h"
#include "cfgreq/journal_pool_requests.h"
#include "cfgreq/ldev_provisioning.h"
#include "cfgreq/paged_list_requests.h"
#include "cfgreq/remote_path_requests.h"
#include "model/user_files.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

constexpr int32_t kSerial = 64071;

std::string conf() {
    return "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
           " 1000 3000\nTULVM_CMD\nSIM:64071:0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 "
           "localhost " +
           std::to_string(e2e_freeport()) + "\n";
}

class ProvE2E : public ::testing::Test {
   protected:
    void SetUp() override {
        saved_ = dg_instflags;
        in_.inst = 23;
        in_.conf = conf();
        in_.simarray = "64071:0";
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        set_tulvminst(in_.inst);
        ASSERT_EQ(cm_open(), 0);
        opened_ = true;
        fresh();
        memset(auth_, 0, sizeof auth_);
    }
    void TearDown() override {
        dg_instflags = saved_;
        if (opened_) cm_close();
        free(res.list);
        free(res.pgpoollist);
        env_.stop(&in_);
    }
    void fresh() {
        memset(&ctx, 0, sizeof ctx);
        free(res.list);
        free(res.pgpoollist);
        memset(&res, 0, sizeof res);
        ctx.ext = -1;
        ctx.lun = 0xFFFF;
        ctx.hthresh = 0xFF;
        res.ctx = &ctx;
    }
    // The checks as a user with a session on the array sees them.
    void checks(std::initializer_list<int> groups) {
        dg_instflags = 0x80000000u;
        auth_[0].serial = kSerial;
        memset(auth_[0].rsgmap, 0, sizeof auth_[0].rsgmap);
        for (int g : groups) auth_[0].rsgmap[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8));
        ctx.authtbl = auth_;
    }
    void nochecks() {
        dg_instflags = 0;
        ctx.authtbl = nullptr;
    }
    // The requests the array served since the last call.
    std::vector<std::string> served() {
        char reply[16384];
        EXPECT_EQ(asim_ctlsend(kSerial, "served", reply, sizeof reply, 5000), 0) << reply;
        std::vector<std::string> v;
        std::istringstream in(reply);
        std::string line;
        std::getline(in, line);  // "ok"
        // The configuration requests only, not the monitor's status polls.
        while (std::getline(in, line))
            if (line == "129" || line == "212" || line.rfind("242/", 0) == 0 ||
                line.rfind("245/", 0) == 0)
                v.push_back(line);
        return v;
    }
    // Provisions LDEV ldev from parity group 1-1.
    void provision_pg(int ldev) {
        fresh();
        nochecks();
        ctx.ldevs[0] = static_cast<uint16_t>(ldev);
        ctx.pgno = 1;
        ctx.pgsub = 1;
        ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "e2e"), 0) << env_.instlog();
    }
    std::vector<int> ldevs_listed(int kind) {
        std::vector<int> v;
        lcmd_listitem* t = lcmd_ldev_list_ex("e2e", 0, kind, &ctx);
        EXPECT_NE(t, nullptr) << ctx.listrc;
        if (t == nullptr) return v;
        for (int i = 0; t[i].itemtag != LCMD_ITEM_END; ++i)
            v.push_back(static_cast<int>(lb_getbe(t[i].itemdata, 2)));
        free(t);
        return v;
    }
    // Registers resource groups by name (the array numbers them).
    void register_groups(int n) {
        for (int i = 1; i <= n; ++i) {
            fresh();
            snprintf(ctx.name, sizeof ctx.name, "RG%02d", i);
            ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "e2e"), 0) << i << env_.instlog();
        }
    }
    // Name and id of entry i of a by-name resource-group table.
    static std::string group_at(const void* table, int i) {
        const auto* e = static_cast<const uint8_t*>(table) + 38 * i;
        return std::string(reinterpret_cast<const char*>(e),
                           strnlen(reinterpret_cast<const char*>(e), 32)) +
               "#" + std::to_string(lb_getbe(e + 32, 2));
    }
    // Restarts the instance (and its arrays, empty again) with a simulation file.
    void restart(const std::string& simfile) {
        env_.stop(&in_);
        opened_ = false;
        cm_close();
        in_.simfile = simfile;
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        ASSERT_EQ(cm_open(), 0);
        opened_ = true;
    }
    e2e_env env_;
    e2e_instance in_;
    bool opened_ = false;
    uint32_t saved_ = 0;
    usrauth_rec auth_[2];
    lcmd_ctx ctx{};
    lcmd_res res{};
};

TEST_F(ProvE2E, PoolInAForbiddenGroupIsRefusedThenAllowedAndListed) {
    // LDEV 0x200 in resource group 5 becomes the volume of pool 7.
    provision_pg(0x200);
    fresh();
    ctx.opt1 = 0x8;
    ctx.ldevs[0] = 0x200;
    res.rsgtarget = 5;
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "e2e"), 0);
    fresh();
    ctx.opid = 0x1050;
    ctx.poolid = 7;
    ctx.number = 1;
    ctx.ldevs[0] = 0x200;
    ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0);
    served();

    // A user without group 5: the array is asked for the pool, then for the
    // group of the pool's LDEV on the same array, and is told nothing more.
    fresh();
    checks({0, 3});
    ctx.opt1 = 0x40000;
    ctx.poolid = 7;
    ctx.ldevs[0] = 0x201;
    EXPECT_EQ(lcmd_setcli_ldevprov_reg(&res, "e2e"), EX_EGPERM);
    EXPECT_EQ(served(), (std::vector<std::string>{"129", "212"}));

    // With group 5 the LDEV is carved from the pool and listed.
    checks({0, 5});
    ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "e2e"), 0);
    EXPECT_EQ(served(), (std::vector<std::string>{"129", "212", "245/6"}));
    EXPECT_EQ(ldevs_listed(0), (std::vector<int>{0x200, 0x201}));
    ctx.poolid = 7;
    EXPECT_EQ(ldevs_listed(8), (std::vector<int>{0x201})) << "the pool's own LDEVs";
    lcmd_listitem* t = lcmd_ldev_list("e2e", 0, 15, &ctx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(lb_getbe(t[1].itemdata, 2), 0x201u);
    EXPECT_EQ(t[2].itemtag, LCMD_ITEM_END);
    free(t);
}

TEST_F(ProvE2E, LdevGroupJournalAndPoolReadBack) {
    for (int l : {0x10, 0x11, 0x12, 0x13}) provision_pg(l);
    fresh();
    strcpy(ctx.name, "LG1");
    strcpy(ctx.name2, "d");
    ctx.number = 3;
    ctx.ldevs[0] = 0x10;
    ctx.ldevs[1] = 0x11;
    ctx.ldevs[2] = 0x12;
    ASSERT_EQ(lcmd_setcli_setldevgrp_reg(&res, "e2e"), 0);
    fresh();
    ctx.opt1 = 0x40;
    strcpy(ctx.name, "LG1");
    ASSERT_EQ(lcmd_getcli_getldevgrp(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 3);
    const auto* e = static_cast<const uint8_t*>(res.list);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lb_getbe(e + 38 * i + 32, 2), 0x10u + i);
    EXPECT_STREQ(reinterpret_cast<const char*>(e), "d16");

    // A journal of two LDEVs, found again by its id.
    fresh();
    ctx.idbyte = 4;
    ctx.number = 2;
    ctx.ldevs[0] = 0x11;
    ctx.ldevs[1] = 0x13;
    ASSERT_EQ(lcmd_setcli_set_jnlinfo_reg(&res, "e2e"), 0);
    EXPECT_EQ(ldevs_listed(11), (std::vector<int>{0x11, 0x13}));

    // A pool by parity groups; its walk shows them.
    fresh();
    ctx.opid = 0x1090;
    ctx.poolid = 9;
    ctx.opt2 = 0x2;
    for (int sub = 1; sub <= 4; ++sub) {
        ctx.pgno = 2;
        ctx.pgsub = static_cast<uint16_t>(sub);
        ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0) << sub;
    }
    ctx.pgno = 1;
    for (int sub = 1; sub <= 4; ++sub) {
        ctx.pgsub = static_cast<uint16_t>(sub);
        ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0) << sub;
    }
    ctx.pgno = 2;
    ctx.pgsub = 4;
    ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0);  // nine entries: two replies
    served();
    ASSERT_EQ(lcmd_getcli_poolbypg(&res, "e2e"), 0);
    EXPECT_EQ(served(), (std::vector<std::string>{"242/37", "242/37"}));
    EXPECT_EQ(res.count, 9);
    const auto* pg = static_cast<const uint8_t*>(res.pgpoollist);
    EXPECT_EQ(lb_getbe(pg, 2), 2u);
    EXPECT_EQ(lb_getbe(pg + 2, 2), 1u);
    EXPECT_EQ(lb_getbe(pg + 8 * 50 + 2, 2), 4u);
}

TEST_F(ProvE2E, PoolWalkThatGrowsBetweenPagesIsRefused) {
    fresh();
    ctx.opid = 0x1090;
    ctx.poolid = 3;
    ctx.opt2 = 0x2;
    ctx.pgno = 1;
    for (int sub = 1; sub <= 4; ++sub) {
        ctx.pgsub = static_cast<uint16_t>(sub);
        ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0);
    }
    char reply[256];
    ASSERT_EQ(asim_ctlsend(kSerial, "served", reply, sizeof reply, 5000), 0);
    // The list grows by 12 entries after its first page.
    fresh();
    ctx.poolid = 3;
    ASSERT_EQ(lcmd_getcli_poolbypg(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 4);
    env_.stop(&in_);
    opened_ = false;
    cm_close();
    in_.simfile = "grow 64071 12\n";
    ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
    ASSERT_EQ(cm_open(), 0);
    opened_ = true;
    fresh();
    ctx.opid = 0x1090;
    ctx.poolid = 3;
    ctx.opt2 = 0x2;
    ctx.pgno = 1;
    for (int sub = 1; sub <= 4; ++sub) {
        ctx.pgsub = static_cast<uint16_t>(sub);
        ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "e2e"), 0);
    }
    fresh();
    ctx.poolid = 3;
    EXPECT_EQ(lcmd_getcli_poolbypg(&res, "e2e"), EX_CHGOBJ);
    EXPECT_EQ(res.pgpoollist, nullptr);
}

TEST_F(ProvE2E, ExternalVolumeAndRemotePath) {
    fresh();
    ctx.pgno = 1;
    ctx.pgsub = 2;
    ctx.port = 3;
    ctx.lun = 9;
    ctx.pathgrp = 6;
    const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 1, 2, 3, 4};
    memcpy(ctx.wwn, wwn, 8);
    ASSERT_EQ(lcmd_setcli_eldevprov_regvol(&res, "e2e"), 0) << env_.instlog();
    ctx.port = 4;
    ASSERT_EQ(lcmd_setcli_eldevprov_addpath(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_eldevprov(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    const auto* v = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(lb_getbe(v, 2), 1u);
    EXPECT_EQ(lb_getbe(v + 2, 2), 2u);
    EXPECT_EQ(memcmp(v + 6, wwn, 8), 0);
    EXPECT_EQ(lb_getbe(v + 16, 2), 2u) << "two paths";
    free(res.list);
    res.list = nullptr;
    ASSERT_EQ(lcmd_getcli_eldevprov_group(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    EXPECT_EQ(static_cast<const uint8_t*>(res.list)[160], 2);

    // A remote array with a path, and a remote port by address.
    fresh();
    ctx.rdkckind = 1;
    ctx.rserial = 64572;
    ctx.rdkcbyte = 7;
    ctx.lport = 1;
    ctx.rport = 2;
    ASSERT_EQ(lcmd_setcli_rcupath_reg_remotedkc(&res, "e2e"), 0);
    ctx.port = 1;
    strcpy(ctx.addrtext[0], "192.0.2.44");
    ctx.portopt = 0x1000;
    ctx.tcpport = 5000;
    ASSERT_EQ(lcmd_setcli_rcupath_reg_remoteport(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_rcupath_remoteport(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    const auto* p = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(memcmp(p, "\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF6\xF4\xF5\xF7\xF2", 12), 0);
    EXPECT_EQ(p[17], 192);
    EXPECT_EQ(p[20], 44);
    EXPECT_EQ(lb_getbe(p + 33, 2), 5000u);
    free(res.list);
    res.list = nullptr;
    ASSERT_EQ(lcmd_getcli_rcupath_all(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    EXPECT_EQ(static_cast<const uint8_t*>(res.list)[13], 7);
}

TEST_F(ProvE2E, ResourceGroupsByNameAndInDetail) {
    // Group 0 and twelve named groups: thirteen, two pages of the by-name list.
    register_groups(12);
    fresh();
    served();
    ASSERT_EQ(lcmd_getcli_getrsrcgrp(&res, "e2e"), 0);
    EXPECT_EQ(served(), (std::vector<std::string>{"242/4", "242/4"}));
    ASSERT_EQ(res.count, 13);
    EXPECT_EQ(group_at(res.list, 0), "rsg0#0");
    EXPECT_EQ(group_at(res.list, 1), "RG01#1");
    EXPECT_EQ(group_at(res.list, 12), "RG12#12") << "the entry of page 1";

    // The list by one name: one item with the caller's tag.
    lcmd_listitem* t = lcmd_getcli_getrsrcgrp_list("e2e", 0, 9, "RG05", &ctx);
    ASSERT_NE(t, nullptr) << ctx.listrc;
    EXPECT_STREQ(t[0].itemname, "RG05");
    EXPECT_EQ(t[0].itemtag, 9);
    EXPECT_EQ(lb_getbe(t[0].itemdata, 2), 5u);
    EXPECT_EQ(t[1].itemtag, LCMD_ITEM_END);
    free(t);

    // The same sub-code in detail answers the groups of virtual storage
    // machines: here group 0 alone.
    fresh();
    ASSERT_EQ(lcmd_getcli_getrsrcgrp_detail(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 1);
    ASSERT_NE(res.rsgdetlist, nullptr);
    free(res.rsgdetlist);
    res.rsgdetlist = nullptr;

    // A deleted group leaves the list; its id is handed out again.
    fresh();
    res.rsgtarget = 5;
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_del(&res, "e2e"), 0);
    fresh();
    ASSERT_EQ(lcmd_getcli_getrsrcgrp(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 12);
    EXPECT_EQ(group_at(res.list, 5), "RG06#6");
    fresh();
    strcpy(ctx.name, "RGNEW");
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "e2e"), 0);
    t = lcmd_getcli_getrsrcgrp_list("e2e", 0, 1, "RGNEW", &ctx);
    ASSERT_NE(t, nullptr) << ctx.listrc;
    EXPECT_EQ(lb_getbe(t[0].itemdata, 2), 5u);
    free(t);
}

// The detailed list as the array lays it out: group 0, then one group per
// virtual storage machine (flag byte 14, maxldev at 16-17, virtual serial at
// 18-21), seven entries a page; eight groups take two pages.
TEST_F(ProvE2E, DetailedResourceGroupsKeepTheArraysEntries) {
    std::string vsms;
    for (int k = 1; k <= 7; ++k)
        vsms += "vsm 64071 " + std::to_string(70000 + k) + " " + std::to_string(1000 + k) + "\n";
    restart(vsms);
    fresh();
    served();
    ASSERT_EQ(lcmd_getcli_getrsrcgrp_detail(&res, "e2e"), 0);
    EXPECT_EQ(served(), (std::vector<std::string>{"242/4", "242/4"}));
    ASSERT_EQ(res.count, 8);
    ASSERT_NE(res.rsgdetlist, nullptr);
    const auto* d = static_cast<const uint8_t*>(res.rsgdetlist);
    struct row {
        int entry;
        uint32_t id, vsm, maxldev, vserial;
    } const rows[] = {
        {0, 0, 0, 0, 0},        {1, 1, 1, 1001, 70001}, {5, 5, 1, 1005, 70005},
        {6, 6, 1, 1006, 70006},  // the last entry of page 0 ends at data 500
        {7, 7, 1, 1007, 70007},  // page 1
    };
    for (const row& r : rows) {
        const uint8_t* e = d + 64 * r.entry;
        EXPECT_EQ(lb_getbe(e + 2, 2), r.id) << r.entry;
        EXPECT_EQ(e[14], r.vsm) << r.entry;
        EXPECT_EQ(lb_getbe(e + 16, 2), r.maxldev) << r.entry;
        EXPECT_EQ(lb_getbe(e + 18, 4), r.vserial) << r.entry;
    }
    free(res.rsgdetlist);
    res.rsgdetlist = nullptr;
}

// The array refuses, on request, the n-th next request of a code (and
// sub-code) of these lists and setters: the builder ends with the refusal and
// the request after it is served again.
TEST_F(ProvE2E, RefusalsOnRequestReachListsAndSetters) {
    restart(
        "failat 64071 242 4 2 47521\n"    // page 1 of the resource groups
        "failat 64071 245 8 1 47521\n"    // a journal registration
        "failat 64071 222 any 1 47521\n"  // an LDEV list
        "failat 64071 242 2 1 47521\n");  // the LDEV groups
    register_groups(12);
    provision_pg(0x40);
    logcap cap;

    fresh();
    EXPECT_EQ(lcmd_getcli_getrsrcgrp(&res, "e2e"), EX_CMDRJE);
    EXPECT_NE(cap.log.find("[e2e] L_CMD(GET_CLI_PARAM, ext. code:GETRSRCGRP) ERROR :rc = -35"),
              std::string::npos)
        << cap.log;
    EXPECT_EQ(res.count, 13) << "the first reply's count stays";
    ASSERT_NE(res.list, nullptr);
    EXPECT_EQ(group_at(res.list, 11), "RG11#11") << "page 0 stays";

    struct {
        const char* what;
        int (*send)(lcmd_ctx*, lcmd_res*);
    } const cases[] = {
        {"journal",
         [](lcmd_ctx* c, lcmd_res* r) {
             c->idbyte = 4;
             c->number = 1;
             c->ldevs[0] = 0x40;
             return lcmd_setcli_set_jnlinfo_reg(r, "e2e");
         }},
        {"LDEV list",
         [](lcmd_ctx* c, lcmd_res*) {
             lcmd_listitem* t = lcmd_ldev_list_ex("e2e", 0, 0, c);
             const int rc = t != nullptr ? 0 : c->listrc;
             free(t);
             return rc;
         }},
        {"LDEV groups", [](lcmd_ctx*, lcmd_res* r) { return lcmd_getcli_getldevgrp(r, "e2e"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        EXPECT_EQ(c.send(&ctx, &res), EX_CMDRJE);
        fresh();
        EXPECT_NE(c.send(&ctx, &res), EX_CMDRJE) << "served again";
    }
}

}  // namespace
