// Class-9 questions answered in place over a scripted array: the volume walk
// of EVT_STATUS / EVT_TARGET with its cursor, the group walk of
// EVT_GETGRPVERALL, EVT_STATDV's unit check, event reads that cannot wait,
// and registration refused to a sender the kernel did not vouch for.
#include "monitor/event_requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model/command_devices.h"
#include "model/unit_table.h"
#include "monitor/table_build.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

rdevt_msg query(uint32_t opcode, const char* grp = "G1") {
    rdevt_msg m{};
    m.hdr.cls = L_RDEVT;
    m.hdr.datalen = int{L_RDEVT_SIZE} - int{CM_HDRSIZE};
    m.hdr.rc = -1;
    std::strcpy(m.grpname, grp);
    m.vol.opcode = opcode;
    return m;
}

int32_t ask(rdevt_msg* m) {
    cm_msghdr* r = mon_rdevt(&m->hdr, 0);
    EXPECT_EQ(r, &m->hdr);
    return m->hdr.rc;
}

}  // namespace

TEST_F(MonTest, StatusWalkAnswersEachVolumeThenCursorZero) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    dev("G1", "d3", 0, 3, {7});
    answer(vol(0, 5), SPST_PAIR, false);
    answer(vol(0, 6), SPST_PSUE, false);
    answer(vol(0, 7), SPST_PAIR, true);
    const int status[] = {SPST_PAIR, SPST_PSUE, SPST_PAIR};
    const int attr[] = {SPATTR_PVOL, SPATTR_PVOL, SPATTR_SVOL};
    const char* names[] = {"d1", "d2", "d3"};
    uint64_t cur = 0;
    for (int i = 0; i < 3; ++i) {
        rdevt_msg m = query(EVT_STATUS);
        m.volcur = cur;
        EXPECT_EQ(ask(&m), 0) << i;
        EXPECT_NE(m.volcur, 0u) << i;
        EXPECT_NE(m.volcur, cur) << i;
        EXPECT_STREQ(m.vol.devname, names[i]);
        EXPECT_EQ(m.vol.opcode, 32u);
        EXPECT_EQ(m.stat[1], status[i]);
        EXPECT_EQ(m.stat[2], attr[i]);
        cur = m.volcur;
    }
    rdevt_msg end = query(EVT_STATUS);
    end.volcur = cur;
    EXPECT_EQ(ask(&end), 0);
    EXPECT_EQ(end.volcur, 0u);

    rdevt_msg unknown = query(EVT_STATUS, "G9");
    EXPECT_EQ(ask(&unknown), EX_ENOENT);
    // a cursor that names nothing configured is refused, not followed
    rdevt_msg forged = query(EVT_TARGET);
    forged.volcur = 0x7777000000000001ull;
    EXPECT_EQ(ask(&forged), EX_INVARG);
    EXPECT_EQ(forged.volcur, 0u);
}

// A device without LDEV answers -29 with its own cursor, so that a walker
// (cm_evttarget) can step over it to the next device.
TEST_F(MonTest, TargetWalkStepsOverADeviceWithoutLdev) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {});
    dev("G1", "d3", 0, 3, {7});
    rdevt_msg m = query(EVT_TARGET);
    EXPECT_EQ(ask(&m), 0);
    const uint64_t first = m.volcur;
    EXPECT_EQ(m.vol.ldev, 5);
    m = query(EVT_TARGET);
    m.volcur = first;
    EXPECT_EQ(ask(&m), EX_ENLDEV);
    EXPECT_NE(m.volcur, 0u);
    EXPECT_NE(m.volcur, first);
    const uint64_t second = m.volcur;
    m = query(EVT_TARGET);
    m.volcur = second;
    EXPECT_EQ(ask(&m), 0);
    EXPECT_STREQ(m.vol.devname, "d3");
    EXPECT_EQ(m.vol.ldev, 7);
    EXPECT_TRUE(arr_.reqs.empty());  // EVT_TARGET reads no status
}

TEST_F(MonTest, GroupVersionWalkOverTwoGroups) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    dev("G2", "d2", 0, 2, {6});
    ASSERT_GE(mon_init(), 1);
    const char* names[] = {"G1", "G2"};
    uint64_t cur = 0;
    for (const char* n : names) {
        rdevt_msg m = query(EVT_GETGRPVERALL, "");
        m.grpcur = cur;
        EXPECT_EQ(ask(&m), 0);
        EXPECT_STREQ(m.grpname, n);
        EXPECT_NE(m.grpcur, 0u);
        EXPECT_EQ(m.murmt, 4);
        cur = m.grpcur;
    }
    rdevt_msg end = query(EVT_GETGRPVERALL, "");
    end.grpcur = cur;
    EXPECT_EQ(ask(&end), 0);
    EXPECT_EQ(end.grpcur, 0u);
    rdevt_msg one = query(EVT_GETGRPVER, "G2");
    EXPECT_EQ(ask(&one), 0);
    EXPECT_EQ(one.mulcl, 64);
    rdevt_msg none = query(EVT_GETGRPVER, "G9");
    EXPECT_EQ(ask(&none), EX_ENOGRP);
}

TEST_F(MonTest, StatdvChecksTheUnitAndAnswersUnitInformation) {
    units(2);
    dev("G1", "d1", 0, 1, {5});
    struct row {
        int32_t uid;
        int32_t rc;
    } rows[] = {{-1, EX_ENOUNT}, {2, EX_ENOUNT}, {1000000, EX_ENOUNT}, {1, 0}};
    for (const row& r : rows) {
        rdevt_msg m = query(EVT_STATDV, "");
        m.vol.unitid = r.uid;
        m.vol.port = -1;
        EXPECT_EQ(ask(&m), r.rc) << r.uid;
        if (r.rc == 0) {
            EXPECT_EQ(m.vol.serial, 64035u);
            EXPECT_EQ(m.murmt, 4);
            EXPECT_EQ(m.maxldev, 65535);
        }
    }
    EXPECT_TRUE(arr_.reqs.empty());
}

// The capability word of the unit information comes from the flags of the
// unit's command device in use: authentication required (0x40000000) only when
// the device both asks for it (0x40) and allows configuration queries (0x10).
TEST_F(MonTest, StatdvCapabilityWordFollowsTheDeviceFlags) {
    units(1);
    cmddev_ent* c = cmddev_add(0, "SIM:64034:0", nullptr);
    ASSERT_NE(c, nullptr);
    c->ready = CMDDEV_READY;
    *cmdunit_curdev_p(0) = c;
    struct row {
        uint8_t devflags;
        uint32_t capword;
    } rows[] = {{0x00, 0},           {0x40, 0},           {0x10, 0x80000000u}, {0x50, 0xC0010000u},
                {0x80, 0x80000000u}, {0xC0, 0x80000000u}, {0xD0, 0xC0010000u}};
    for (const row& r : rows) {
        *cmddev_protect_p(c) = (r.devflags & 0x80) ? 1 : 0;
        *cmddev_userauth_p(c) = (r.devflags & 0x40) ? 1 : 0;
        *cmddev_cfgqry_p(c) = (r.devflags & 0x10) ? 1 : 0;
        rdevt_msg m = query(EVT_STATDV, "");
        m.vol.unitid = 0;
        m.vol.port = -1;
        ASSERT_EQ(ask(&m), 0) << std::hex << int{r.devflags};
        EXPECT_EQ(m.capword, r.capword) << std::hex << int{r.devflags};
    }
}

TEST_F(MonTest, EventReadThatCannotWaitIsAnsweredAtOnce) {
    units(1, 0x50, 0);  // no local-copy level: kind 0 only
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    rdevt_msg local = query(0, "");
    local.vol.flags = VOLREC_LCOPY;
    EXPECT_EQ(ask(&local), EX_ENOENT);
    EXPECT_EQ(local.evtkind, 4);
    EXPECT_EQ(local.vol.opcode, uint32_t{EVT_STATUS});
    EXPECT_TRUE(has(cap_.log, "L_RDEVT_FAIL:No entry queue\n"));

    mon.st[MON_TULV].interval = -1;  // not polled
    rdevt_msg remote = query(EVT_READ_NOWAIT, "");
    EXPECT_EQ(ask(&remote), EX_ESTMON);
    EXPECT_EQ(remote.evtkind, 5);
    EXPECT_TRUE(has(cap_.log, "L_RDEVT_WARNING:No scan event_queue\n"));
    EXPECT_EQ(mon_nreaders(MON_TULV), 0);
}

// Registration lifts protect mode for every client: a sender whose uid the
// kernel did not report as root or the instance's own gets -43, and nothing
// is registered.
TEST_F(MonTest, RegistrationFromAnUnvouchedSenderIsRefused) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    const int before = mon_unregcnt();
    rdevt_msg m = query(EVT_SETGETGRP, "");
    m.vol.unitid = 0;
    m.vol.serial = 64034;
    m.vol.ldev = 5;
    m.vol.opbyte = 64;
    std::strcpy(m.devfile, "sdb");
    EXPECT_EQ(ask(&m), EX_ENPERM);
    EXPECT_EQ(mon_unregcnt(), before);
    EXPECT_TRUE(has(cap_.log, "L_RDEVT:registration refused: uid(")) << cap_.log;
    // the query form stays open to everyone
    rdevt_msg get = query(EVT_SETGETGRP, "");
    get.vol.unitid = 0;
    get.vol.serial = 64034;
    get.vol.ldev = 5;
    get.vol.opbyte = 64;
    EXPECT_EQ(ask(&get), 0);
    EXPECT_STREQ(get.grpname, "G1");
    EXPECT_STREQ(get.devfile, "Unknown");
}
