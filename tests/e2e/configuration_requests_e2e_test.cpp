// Configuration requests of a configuration tool against a real tulvmd over
// its simulated array: each request travels builder -> local socket ->
// tulvmd's L_CMD handler -> command-device request path -> simulated array
// -> back, and what the setters change the readers show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cfgreq/host_group_requests.h"
#include "cfgreq/lock_requests.h"
#include "cfgreq/port_requests.h"
#include "cfgreq/request_frame.h"
#include "cfgreq/system_requests.h"
#include "cfgreq/wwn_requests.h"
#include "model/user_files.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "transport/client_link.h"

namespace {

// On free loopback ports, since the instance binds its own.
std::string conf() {
    return "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
           " 1000 3000\nTULVM_CMD\nSIM:64061:0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 "
           "localhost " +
           std::to_string(e2e_freeport()) + "\n";
}

// A configuration tool's session with one running instance.
class CfgE2E : public ::testing::Test {
   protected:
    void start(int inst, const std::string& simfile = "") {
        in_.inst = inst;
        in_.conf = conf();
        in_.simarray = "64061:0";
        in_.simfile = simfile;
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        set_tulvminst(inst);
        ASSERT_EQ(cm_open(), 0);
        opened_ = true;
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        ctx.ext = -1;
        ctx.unit = 0;
        ctx.lun = 0xFFFF;
        res.ctx = &ctx;
    }
    void TearDown() override {
        if (opened_) cm_close();
        free(res.list);
        free(res.portlist);
        free(res.hostlist);
        unsetenv("TULVM_LOCKPASSMOD");
        env_.stop(&in_);
    }
    // The name at entry i of the 16-byte host-group list.
    std::string listed(int i) const {
        const char* p = static_cast<const char*>(res.list) + i * 16;
        return std::string(p, strnlen(p, 16));
    }
    e2e_env env_;
    e2e_instance in_;
    bool opened_ = false;
    lcmd_ctx ctx;
    lcmd_res res;
};

TEST_F(CfgE2E, LockRequestIdHostGroupAndWwnRoundTrip) {
    start(21);
    ASSERT_EQ(lcmd_getcli_getrequestid(&res, "e2e"), 0);
    const int32_t reqid = res.reqid;
    ASSERT_EQ(lcmd_getcli_getrequestid(&res, "e2e"), 0);
    EXPECT_EQ(res.reqid, reqid + 1);
    res.ldevrsg = 0;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "e2e"), 0) << env_.instlog();
    EXPECT_EQ(res.srvserial, 64061);

    // Create host group 5 on port 1 and see it in the list.
    ctx.port = 1;
    ASSERT_EQ(lcmd_get_lun_port(&res, "e2e"), 0);
    EXPECT_EQ(res.porttype, 1);
    ctx.hgrp = 5;
    ctx.hgkind = 1;
    strcpy(ctx.name, "E2E-HG5");
    ASSERT_EQ(lcmd_set_lun_grp(&res, "e2e"), 0) << env_.instlog();
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 6);
    EXPECT_EQ(listed(0), "G00");
    EXPECT_EQ(listed(5), "E2E-HG5");
    ASSERT_EQ(lcmd_get_lun_grp_ln(&res, "e2e"), 0);
    EXPECT_STREQ(res.hgname, "E2E-HG5");

    // Admit a host by WWN with a nickname and find it in both WWN lists.
    ctx.opid = 0x4080;
    ctx.opt1 = 0x40;
    const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78};
    memcpy(ctx.wwn, wwn, 8);
    strcpy(ctx.name, "host-a");
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "e2e"), 0);
    free(res.list);  // a list request hands back a new table; the caller frees the last
    res.list = nullptr;
    ASSERT_EQ(lcmd_get_lun_wwn(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    EXPECT_EQ(memcmp(res.list, wwn, 8), 0);
    free(res.list);
    res.list = nullptr;
    ASSERT_EQ(lcmd_get_lun_wwn_wwnname(&res, "e2e"), 0);
    EXPECT_STREQ(static_cast<const char*>(res.list) + 8, "host-a");

    ASSERT_EQ(lcmd_getusr_rsrcgrplock_unlock(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_rsrcgrplock_getstat(&res, "e2e"), 0);
    EXPECT_EQ(res.data[1], 0);  // no group locked any more
}

TEST_F(CfgE2E, PortAttributesSetThenReadBack) {
    start(22);
    ctx.port = 2;
    ASSERT_EQ(lcmd_get_lun_port(&res, "e2e"), 0);
    const uint8_t before3 = res.data[24 + 2 * 16 + 3];
    ctx.opid = 0x1000;
    ctx.opt1 = 0x100;
    ctx.fcattr[0] = 0x77;
    ASSERT_EQ(lcmd_set_lun_port(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_get_lun_port(&res, "e2e"), 0);
    EXPECT_EQ(res.data[24 + 2 * 16 + 2], 0x77);
    EXPECT_EQ(res.data[24 + 2 * 16 + 3], before3);  // not given: sent as it was

    // A virtual port of an iSCSI port gets an IPv4 address and a window size.
    memset(&ctx, 0, sizeof ctx);
    ctx.ext = -1;
    ctx.port = 33;
    ctx.opid = 0x4016;
    ctx.portopt = 0x10 | 0x40000 | 0x80000000;
    ctx.opt1 = 0x8000;
    ctx.size = 512;
    ctx.vportno2 = 1;
    strcpy(ctx.addrtext[0], "192.168.5.5");
    ASSERT_EQ(lcmd_set_lun_port(&res, "e2e"), 0);
    memset(&ctx, 0, sizeof ctx);
    ctx.ext = -1;
    ctx.port = 33;
    ctx.portopt = 0x20000;
    ctx.vportno1 = 1;
    ASSERT_EQ(lcmd_get_lun_port_detail(&res, "e2e"), 0);
    EXPECT_EQ(res.data[64 + 29], 192);
    EXPECT_EQ(res.data[64 + 32], 5);
    EXPECT_EQ(res.data[64 + 199], 2);
    // A virtual port not in use.
    ctx.vportno1 = 9;
    EXPECT_EQ(lcmd_get_lun_port_detail(&res, "e2e"), EX_ENOOBJ);
}

TEST_F(CfgE2E, AnotherHoldersLockIsRefusedWhileHeldAndTheLockPassOverrides) {
    start(23);
    usrauth_rec a[1] = {};
    usrauth_rec b[1] = {};
    a[0].serial = b[0].serial = 64061;
    a[0].hdl = 0x1111;
    b[0].hdl = 0x2222;
    ctx.authtbl = a;
    res.ldevrsg = 0;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "a"), 0);
    ctx.authtbl = b;
    EXPECT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "b"), EX_CMDRJE);
    // B's change of a locked port is refused unless the operator passes the lock.
    ctx.port = 3;
    ctx.hgrp = 7;
    ctx.hgkind = 1;
    strcpy(ctx.name, "B-GROUP");
    EXPECT_EQ(lcmd_set_lun_grp(&res, "b"), EX_CMDRJE);
    setenv("TULVM_LOCKPASSMOD", "1", 1);
    EXPECT_EQ(lcmd_set_lun_grp(&res, "b"), 0);
    unsetenv("TULVM_LOCKPASSMOD");
    ctx.authtbl = a;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_unlock(&res, "a"), 0);
    ctx.authtbl = b;
    EXPECT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "b"), 0);
    ctx.hgrp = 7;
    ASSERT_EQ(lcmd_get_lun_grp_ln(&res, "b"), 0);
    EXPECT_STREQ(res.hgname, "B-GROUP");
}

TEST_F(CfgE2E, AGrowingListStaysInItsTableAndARefusedPageFreesTheList) {
    // The first host-group list gains 40 groups once its first page has
    // been read; the fifth host-group list request is refused.
    start(24, "grow 64061 40\nfailat 64061 215 any 5 0xB9AA\n");
    ctx.port = 5;
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&res, "e2e"), 0);  // request 1
    EXPECT_EQ(res.count, 1);
    EXPECT_EQ(listed(0), "G00");
    free(res.list);
    res.list = nullptr;
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&res, "e2e"), 0);  // requests 2 and 3
    EXPECT_EQ(res.count, 41);
    EXPECT_EQ(listed(40), "GROWN40");
    free(res.list);
    res.list = nullptr;

    ctx.port = 4;
    ctx.hgkind = 1;
    ctx.hgrp = 31;
    strcpy(ctx.name, "LAST");
    ASSERT_EQ(lcmd_set_lun_grp(&res, "e2e"), 0);
    EXPECT_EQ(lcmd_get_lun_grp_ln_all(&res, "e2e"), EX_CMDRJE);  // page 1 is request 5
    EXPECT_EQ(res.list, nullptr);
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&res, "e2e"), 0);
    EXPECT_EQ(listed(31), "LAST");
}

TEST_F(CfgE2E, SystemDescriptionSetThenRead) {
    start(25);
    ctx.sysitem = 3;
    strcpy(ctx.sysdesc, "array in rack 7");
    ASSERT_EQ(lcmd_setcli_set_system(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_get_system(&res, "e2e"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(res.data + 24), "array in rack 7");
    // Item 1 without the text leaves the description as it is.
    ctx.sysitem = 1;
    ASSERT_EQ(lcmd_setcli_set_system(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_get_system(&res, "e2e"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(res.data + 24), "array in rack 7");
}

TEST_F(CfgE2E, PortsPageByPageHostsAndChapUsers) {
    start(26);
    ASSERT_EQ(lcmd_get_lun_port_all(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 48);
    const auto* ports = static_cast<const uint8_t*>(res.portlist);
    EXPECT_EQ(ports[40 * 16 + 6], 40);  // entry of port 40 from the second page
    EXPECT_EQ(ports[33 * 16 + 1], 4);   // an iSCSI port

    // Map LUN 3 of host group 0 on port 6 to two LDEVs; the host list shows it.
    ctx.port = 6;
    ctx.hgrp = 0;
    ctx.hgkind = 1;
    ctx.lun = 3;
    res.count = 2;
    res.ldevlist[0][1] = 0x21;
    res.ldevlist[1][1] = 0x22;
    ASSERT_EQ(lcmd_set_lun_hst_lun(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_get_lun_hst(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    const auto* hosts = static_cast<const uint8_t*>(res.hostlist);
    EXPECT_EQ(hosts[1], 3);
    EXPECT_EQ(hosts[3], 0x21);
    EXPECT_EQ(hosts[4], 2);

    // A CHAP user travels masked both ways and comes back in the clear.
    strcpy(res.hgname, "G00");
    ctx.opid = 0x4085;
    ctx.opt1 = 0x40;
    strcpy(ctx.chapuser, "chap-user-1");
    strcpy(ctx.chapsecret, "chap-secret-0123");
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_get_lun_wwn_chapuser_initiator(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    EXPECT_STREQ(static_cast<const char*>(res.list) + 4, "chap-user-1");
    EXPECT_EQ(env_.instlog().find("chap-secret"), std::string::npos);
}

}  // namespace
