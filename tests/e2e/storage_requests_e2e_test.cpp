// Storage requests of a configuration tool against a real tulvmd over its
// simulated array: the pool table, a snapshot set through its life, and the
// array's last error with its message text, each request travelling builder
// -> local socket -> tulvmd -> command-device request path -> simulated array
// -> back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfgreq/iscsi_requests.h"
#include "cfgreq/last_error.h"
#include "cfgreq/migration_requests.h"
#include "cfgreq/parity_group_requests.h"
#include "cfgreq/pool_table.h"
#include "cfgreq/request_frame.h"
#include "cfgreq/snapshot_requests.h"
#include "cfgreq/system_option_requests.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/error_capture.h"
#include "transport/client_link.h"

namespace {

constexpr int kSerial = 64071;

class StorageE2E : public ::testing::Test {
   protected:
    void SetUp() override {
        const int mon = e2e_freeport();
        in_.inst = 27;
        in_.conf = "TULVM_MON\nlocalhost " + std::to_string(mon) +
                   " 1000 3000\nTULVM_CMD\nSIM:" + std::to_string(kSerial) +
                   ":0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 localhost " +
                   std::to_string(e2e_freeport()) + "\n";
        in_.simarray = std::to_string(kSerial) + ":0";
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        set_tulvminst(in_.inst);
        ASSERT_EQ(cm_open(), 0);
        opened_ = true;
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        ctx.ext = -1;
        ctx.lun = 0xFFFF;
        res.ctx = &ctx;
    }
    void TearDown() override {
        if (opened_) cm_close();
        free(res.list);
        free(res.snaplist);
        env_.stop(&in_);
    }
    e2e_env env_;
    e2e_instance in_;
    bool opened_ = false;
    lcmd_ctx ctx;
    lcmd_res res;
};

TEST_F(StorageE2E, PoolTablePrintsEveryPoolAndAsksTheTierKindOfATieredPool) {
    lcmd_poolrec dev[3];
    for (int id = 0; id < 3; ++id) {
        memset(&dev[id], 0, sizeof dev[id]);
        dev[id].ctx = &ctx;
        ASSERT_EQ(lcmd_getpoolinfo_poolrec(&dev[id], id, "e2e"), 0) << env_.instlog();
        EXPECT_EQ(dev[id].serial, kSerial);
    }
    int hdr = 1;
    const std::string out = outcap_run([&] {
        for (int id = 0; id < 3; ++id)
            hdr = lcmd_prtpoolinfo("e2e", &dev[id], id, 0, &ctx, nullptr, 0, hdr);
    });
    EXPECT_EQ(hdr, 0);
    // Header once, then the rows; pool 0's record leaves the tier kind to a
    // format-1 read, which the array answers as real-time tiered.
    EXPECT_EQ(out.find("PID  POLS U(%)"), 0u) << out;
    EXPECT_EQ(out.find("PID", 1), std::string::npos) << out;
    EXPECT_NE(out.find(" RT  tier_pool\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" VB  snap_pool\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   UNLIMITED"), std::string::npos) << out;
    EXPECT_NE(out.find(" ZOP -\n"), std::string::npos) << out;

    // Format 3 of the tiered pool: six tier entries over two pages.
    ASSERT_EQ(lcmd_getpoolinfo_zotpm_fmt2(&res, 0, "e2e"), 0);
    ASSERT_NE(res.list, nullptr);
    const auto* t = static_cast<const uint8_t*>(res.list);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i * LCMD_POOLENT], i + 1) << i;
    EXPECT_EQ(t[6 * LCMD_POOLENT], 0);
    EXPECT_EQ(res.srvserial, kSerial);

    // A pool the array does not have reads as status 0 and prints no row.
    lcmd_poolrec none;
    memset(&none, 0, sizeof none);
    none.info[0] = 0xEE;
    ASSERT_EQ(lcmd_getpoolinfo_poolrec(&none, 9, "e2e"), 0);
    EXPECT_EQ(none.info[0], 0);
    EXPECT_EQ(outcap_run(
                  [&] { EXPECT_EQ(lcmd_prtpoolinfo("e2e", &none, 9, 0, &ctx, nullptr, 0, 1), 1); }),
              "");
    ASSERT_EQ(lcmd_getpoolinfo_cfg(&res, 1, "e2e"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(res.data + 16), "snap_pool");
}

TEST_F(StorageE2E, SnapshotSetThroughItsLife) {
    strcpy(ctx.name, "nightly");
    ctx.ldevs[0] = 0x20;
    ctx.number = 1;
    ctx.snapmode = 3;
    ctx.opid = 0x2150;
    // Nothing yet: the set is not found.
    ctx.snapmode = 2;
    EXPECT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), EX_ENOOBJ);

    // Two snapshots of LDEV 0x20 (MU 0 and 1), one of 0x21 (MU 0).
    ASSERT_EQ(lcmd_setcli_setsnapshot_reg(&res, "e2e"), 0) << env_.instlog();
    ASSERT_EQ(lcmd_setcli_setsnapshot_reg(&res, "e2e"), 0);
    ctx.ldevs[0] = 0x21;
    ASSERT_EQ(lcmd_setcli_setsnapshot_reg(&res, "e2e"), 0);

    ctx.snapmode = 2;
    ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 3);
    EXPECT_EQ(res.snapstat, 2);
    EXPECT_EQ(res.srvserial, kSerial);

    // Find MU 1 of LDEV 0x20 (mode 4: by LDEV, no name lookup), split it.
    ctx.snapmode = 4;
    ctx.ldevs[0] = 0x20;
    ctx.mu = 1;
    ASSERT_EQ(lcmd_getcli_getsnapshot_find(&res, "e2e"), 0);
    EXPECT_EQ(res.data[LCMD_SNAPSEL + 49], 1);
    EXPECT_EQ(res.snaplist, nullptr);
    ctx.snapmode = 1;
    ctx.number = 1;
    res.ldevlist[0][1] = 0x20;
    res.mulist[0][1] = 1;
    ASSERT_EQ(lcmd_setcli_setsnapshot_split(&res, "e2e"), 0);
    ctx.snapmode = 4;
    ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 2);
    const auto* tbl = static_cast<const uint8_t*>(res.snaplist);
    EXPECT_EQ(lcmd_snapstatus(tbl + LCMD_SNAPENT), 4);  // the split one
    EXPECT_EQ(lcmd_snapstatus(tbl), 2);

    // Delete both of LDEV 0x20; the set keeps the snapshot of 0x21.
    res.count = 2;
    res.mulist[0][1] = 0;
    res.ldevlist[1][1] = 0x20;
    res.mulist[1][1] = 1;
    ASSERT_EQ(lcmd_setcli_setsnapshot_del(&res, "e2e"), 0);
    ctx.snapmode = 2;
    ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 1);
    ctx.snapmode = 18;
    strcpy(ctx.name2, "weekly");
    ASSERT_EQ(lcmd_setcli_setsnapshot_rename(&res, "e2e"), 0);
    ctx.snapmode = 2;
    EXPECT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), EX_ENOOBJ);
    strcpy(ctx.name, "weekly");
    ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(res.snaplist)), "weekly");
    EXPECT_EQ(static_cast<const uint8_t*>(res.snaplist)[49], 0);  // LDEV 0x21's MU 0
}

TEST_F(StorageE2E, RefusedRequestLeavesTheLastErrorWithItsText) {
    // Deleting a snapshot that does not exist is refused by the array.
    res.count = 1;
    res.ldevlist[0][1] = 0x55;
    EXPECT_EQ(lcmd_setcli_setsnapshot_del(&res, "e2e"), EX_CMDRJE);

    ASSERT_EQ(lcmd_getusr_getlasterr(&res, "e2e"), 0) << env_.instlog();
    EXPECT_EQ(res.data[8], 0xF5);
    EXPECT_EQ(res.data[9], 5);
    const uint16_t ssb = static_cast<uint16_t>((res.data[12] << 8) | res.data[13]);
    EXPECT_EQ(ssb, 0xB910);
    const char* text = lcmd_getusr_getlasterr_ssbmsg(0, ssb, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The specified object does not exist on the storage system.");
    EXPECT_EQ(lcmd_getusr_getlasterr_ssbmsg(0, 0x1234, 0), nullptr);  // no text for it

    ASSERT_EQ(lcmd_setusr_clrlasterr(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getusr_getlasterr(&res, "e2e"), 0);
    EXPECT_EQ(res.data[12], 0);
    EXPECT_EQ(res.data[13], 0);
}

TEST_F(StorageE2E, SystemOptionSetAndReadBack) {
    ctx.sysopkind = 2;
    ASSERT_EQ(lcmd_getcli_get_l_sysop(&res, "e2e"), 0) << env_.instlog();
    EXPECT_EQ(res.data[20 + 13 / 8], 0);
    ctx.modebyte = 1;
    for (int no : {13, 100}) {
        ctx.sysopno = no;
        ASSERT_EQ(lcmd_setcli_set_l_sysop(&res, "e2e"), 0);
    }
    ASSERT_EQ(lcmd_getcli_get_l_sysop(&res, "e2e"), 0);
    EXPECT_EQ(res.data[21], 0x04);
    EXPECT_EQ(res.data[20 + 100 / 8], 0x80 >> (100 % 8));
    EXPECT_EQ(res.srvserial, kSerial);
    // Cleared again; another kind stays untouched.
    ctx.modebyte = 0;
    ctx.sysopno = 13;
    ASSERT_EQ(lcmd_setcli_set_l_sysop(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_get_l_sysop(&res, "e2e"), 0);
    EXPECT_EQ(res.data[21], 0);
    ctx.sysopkind = 3;
    ASSERT_EQ(lcmd_getcli_get_l_sysop(&res, "e2e"), 0);
    EXPECT_EQ(res.data[20 + 100 / 8], 0);
}

TEST_F(StorageE2E, ParityGroupCreatedDrivesListedThenDeleted) {
    // "3D1P" over drives 1..4 of box 0 as parity group 1-5.
    strcpy(ctx.raidlayout, "3D1P");
    ctx.pgconcat = 1;
    ctx.pgno = 1;
    ctx.pgsub = 5;
    for (int j = 0; j < 4; ++j) ctx.pglocs[4 + j][1] = static_cast<uint16_t>(1 + j);
    ASSERT_EQ(lcmd_setcli_set_pgrp(&res, "e2e"), 0) << env_.instlog();
    // The same drives again are refused.
    ctx.pgsub = 6;
    EXPECT_EQ(lcmd_setcli_set_pgrp(&res, "e2e"), EX_CMDRJE);

    uint8_t buf[504] = {};
    res.list = buf;
    ctx.opt2 = 0x1;  // the drives of one parity group
    ctx.pgsub = 5;
    ASSERT_EQ(lcmd_getcli_get_drive(&res, "e2e"), 0);
    ASSERT_EQ(buf[1], 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(buf[24 + 12 * k + 3], 1 + k) << k;  // slot of the location
        EXPECT_EQ(buf[24 + 12 * k + 5], 1) << k;      // pgno
        EXPECT_EQ(buf[24 + 12 * k + 7], 5) << k;      // pgsub
    }
    // Every drive, over two replies joined by the continuation value.
    ctx.opt2 = 0;
    memset(buf, 0, sizeof buf);
    ASSERT_EQ(lcmd_getcli_get_drive(&res, "e2e"), 0);
    EXPECT_EQ(buf[1], 40);
    ASSERT_EQ(lcmd_getcli_get_drive(&res, "e2e"), 0);
    EXPECT_EQ(buf[1], 8);
    res.list = nullptr;

    // Drive boxes: ten over two pages.
    ASSERT_EQ(lcmd_get_drivebox(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 10);
    ASSERT_NE(res.boxlist, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(res.boxlist)[9 * LCMD_BOXENT + 1], 9);
    free(res.boxlist);
    res.boxlist = nullptr;

    ASSERT_EQ(lcmd_setcli_del_pgrp(&res, "e2e"), 0);
    EXPECT_EQ(lcmd_setcli_del_pgrp(&res, "e2e"), EX_CMDRJE);
}

TEST_F(StorageE2E, IscsiPingTargetQueryAndTargetChap) {
    ctx.port = 33;
    strcpy(ctx.addrtext[0], "192.0.2.7");
    ASSERT_EQ(lcmd_getcli_iscsi_ping(&res, "e2e"), 0) << env_.instlog();
    const uint32_t hdl = lb_getbe(res.pinghdl, 4);
    EXPECT_NE(hdl, 0u);
    ASSERT_EQ(lcmd_getcli_iscsi_ping(&res, "e2e"), 0);
    EXPECT_EQ(res.data[57], 1);  // reached
    EXPECT_EQ(lb_getbe(res.pinghdl, 4), hdl);

    // The first query finds the port busy; the next one starts, then the
    // targets are read one a request.
    EXPECT_EQ(lcmd_getcli_iscsi_qry_target(&res, "e2e"), LCMD_ISCSI_FAILED);
    ASSERT_EQ(lcmd_getcli_iscsi_qry_target(&res, "e2e"), 0);
    EXPECT_EQ(lb_getbe(res.qryhdl, 4), 1u);
    ASSERT_EQ(lcmd_getcli_iscsi_qry_target_all(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 2);
    EXPECT_STREQ(static_cast<const char*>(res.list) + LCMD_QRYROW, "iqn.2026-01.sim:target1");
    free(res.list);
    res.list = nullptr;

    // Register the target, give it CHAP settings, read them back in the clear.
    strcpy(ctx.iscsiname, "iqn.2026-01.sim:target1");
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_hdl(&res, "e2e"), 0);
    ctx.hgkind = 4;
    ctx.portopt = 0x4;
    ctx.opt1 = 0x40;
    strcpy(ctx.chapuser, "chapper");
    strcpy(ctx.chapsecret, "s3cretS3cret");
    ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_targ_chap(&res, "e2e"), 0);
    ctx.opt1 = 0;
    ASSERT_EQ(lcmd_iscsi_targlist(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    const auto* row = static_cast<const uint8_t*>(res.list);
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 40), "iqn.2026-01.sim:target1");
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 478 + 4), "chapper");
    EXPECT_EQ(row[478 + 2], 1);  // user name present
    EXPECT_EQ(row[478 + 3], 1);  // secret present
    lcmd_iscsi_list_free(&res, res.count, LCMD_TARGROW);
    EXPECT_EQ(res.list, nullptr);
    // The secret reached no log.
    EXPECT_EQ(env_.instlog().find("s3cret"), std::string::npos);

    ASSERT_EQ(lcmd_setcli_iscsi_targ_del(&res, "e2e"), 0);
    EXPECT_EQ(lcmd_setcli_iscsi_targ_del(&res, "e2e"), EX_CMDRJE);
}

TEST_F(StorageE2E, MigrationAddressesThenQuery) {
    ctx.rserial = 81234;
    ctx.hgkind = 3;  // enabled?
    ASSERT_EQ(lcmd_getcli_mig_xh2pq(&res, "e2e"), 0) << env_.instlog();
    EXPECT_EQ(res.data[4], 1);
    EXPECT_EQ(res.data[24], 0);
    ctx.tmpaddrcnt = 2;
    ctx.tmpaddrsel[0] = 1;
    strcpy(ctx.tmpaddr[0], "198.51.100.4");
    ctx.tmpaddrsel[1] = 2;
    strcpy(ctx.tmpaddr[1], "2001:db8::9");
    ASSERT_EQ(lcmd_setcli_mig_xh2pq(&res, "e2e"), 0);
    ctx.hgkind = 0xE;
    ASSERT_EQ(lcmd_getcli_mig_xh2pq(&res, "e2e"), 0);
    EXPECT_EQ(res.data[4], 2);
    EXPECT_EQ(res.data[24], 1);
    ASSERT_EQ(res.data[25], 2);
    EXPECT_EQ(res.data[32 + 3], 0);  // IPv4
    EXPECT_EQ(res.data[32 + 4], 198);
    EXPECT_EQ(res.data[64], 2);      // selector
    EXPECT_EQ(res.data[64 + 3], 1);  // IPv6
    EXPECT_EQ(res.data[64 + 4], 0x20);
    ctx.hgkind = 5;
    EXPECT_EQ(lcmd_getcli_mig_xh2pq(&res, "e2e"), EX_OPTINV);
}

}  // namespace
