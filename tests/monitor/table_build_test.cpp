// The monitor's start-up over in-code configurations: the checks of the
// build, the fill preference of a volume named twice, the command device
// used as a pair volume, and what the start-up logs and arms.
#include "monitor/table_build.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/command_devices.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/instance_values.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

int volcount(int kind) {
    return static_cast<int>(mon.st[kind].nvol);
}

// The kind picks both the table and the slot that mon_slot derives from the MU number, and the two
// have to agree. Tests assert that the result is not null before reading it.
mon_volent* entry(int uid, int ldev, int mu, int kind) {
    return mon_findvol(mon.st[kind].table, uid, ldev, mon_slot(mu, kind));
}

}  // namespace

// Every problem is logged before the build fails; nothing is started then.
TEST_F(MonTest, RaidTypeUnmatchFailsAfterTheWholeWalk) {
    units(2);
    *cmdunit_datatype_p(1) = 1;
    // d1 on unit 0 sets the type the group is measured by, 0; d2 on unit 1 then differs with 1.
    // The LDEV error sits in a second group behind the mismatch, so its log line shows that the
    // walk went on after the first error.
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 1, 2, {6});
    dev("G2", "d3", 0, 3, {65535});
    EXPECT_EQ(mon_init(), -1);
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):ERROR :RAID type unmatch on group( G1, d2, unit#1, type "
                    "= 1 <-> 0 ).\n"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log, "MON(TULV):ERROR(LDEV#) :G2, d3, ldev#65535 \n")) << cap_.log;
    EXPECT_TRUE(has(cap_.log, "CONFIG_DB")) << cap_.log;
    EXPECT_FALSE(has(cap_.log, "number of Mus")) << cap_.log;
    EXPECT_FALSE(has(cap_.log, "MON:TULVM_CMD")) << cap_.log;
    EXPECT_EQ(tm_dispatch(), 200);  // no poll timer armed
}

TEST_F(MonTest, VersionAndMuLimitDifferencesOnlyWarn) {
    units(2);
    // One byte lies above unit 0's 0x50 and the other below it, so a warning is due in either
    // direction. The TULV message compares the first byte (0x6000), the WEXPAN message the second
    // (0x0040).
    cmdunit_microver_p(1)[0] = 0x60;
    cmdunit_microver_p(1)[1] = 0x40;
    cmdunit_setlimits(1, 2, 32, 0, 0);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 1, 2, {6});
    EXPECT_EQ(mon_init(), 2);
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):WARNING :Micro Version unmatch on group( G1, d2, unit#1, "
                    "ver = 0x6000 <-> 0x5000 ).\n"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):WARNING :MAX_MUN unmatch on group( G1, d2, unit#1, "
                    "Maxmun = 2 <-> 4 ).\n"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log,
                    "MON(WEXPAN):WARNING :Micro Version unmatch on group( G1, d2, "
                    "unit#1, ver = 0x0040 <-> 0x0050 ).\n"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log,
                    "MON(WEXPAN):WARNING :MAX_MUN unmatch on group( G1, d2, unit#1, "
                    "Maxmun = 32 <-> 64 ).\n"))
        << cap_.log;
    // The group keeps the smallest level of each kind and the smallest limits.
    const mon_grpent* g = reinterpret_cast<const mon_grpent*>(mon.st[MON_TULV].groups.next);
    EXPECT_STREQ(g->name, "G1");
    // The minimum is taken byte by byte and not from one unit: min(0x50, 0x60) gives the high byte
    // 0x50 and min(0x50, 0x40) the low byte 0x40. The limits follow likewise, min(4, 2) = 2 and
    // min(64, 32) = 32.
    EXPECT_EQ(g->mver, 0x5040);
    EXPECT_EQ(g->maxtulv, 2);
    EXPECT_EQ(g->maxkesp, 32);
}

TEST_F(MonTest, LdevAndMuBeyondTheTable) {
    // The two MU rows differ only in the unit's limit. With a limit of 8, MU 4 is within the
    // unit's range and is stopped by the table's size; with a limit of 4 (MU 0 to 3) it is refused
    // as a wrong MU number.
    struct row {
        int ldev;
        int mu;
        int mukind;
        int maxtulv;
        const char* line;
    } rows[] = {
        {65280, 0, CFG_MU_NONE, 4, "MON(TULV):ERROR(TBL OVER LDEV#) :G1, d1, ldev#65280 \n"},
        {5, 4, CFG_MU_JNL, 8, "MON(TULV):ERROR(TBL OVER MU#) :G1, d1, mu#4 \n"},
        {5, 4, CFG_MU_JNL, 4, "MON(TULV):ERROR(MU#) :G1, d1, mu#4 \n"},
    };
    for (const row& r : rows) {
        // The framework has already run SetUp once before the body and runs TearDown again after
        // it, so both must stand being called twice in a row.
        SetUp();
        units(1, 0x50, 0x00);
        cmdunit_setlimits(0, r.maxtulv, 64, 0, 0);
        dev("G1", "d1", 0, 1, {r.ldev}, r.mu, r.mukind);
        EXPECT_EQ(mon_init(), -1) << r.line;
        EXPECT_TRUE(has(cap_.log, r.line)) << r.line << "\n" << cap_.log;
        cap_.clear();
        TearDown();
    }
}

// Kind 0 prefers a line without MU number over one with a journal MU; kind 1
// a line with an MU number over one without. A second line of the same sort
// links the volume and warns.
TEST_F(MonTest, FillPreferenceAndLinkedVolumes) {
    units(1);
    dev("G1", "jnl", 0, 1, {9}, 0, CFG_MU_JNL);
    dev("G2", "plain", 0, 1, {9});
    dev("G3", "mu", 0, 1, {9}, 0, CFG_MU_MU);
    dev("G4", "plain2", 0, 1, {9});
    // In kind 0 the plain line of G2 wins over the journal line before it, and G4's line, also
    // without a number, is linked to it without replacing its names. Four lines name one volume,
    // so the result is 1: distinct volumes count, not lines.
    EXPECT_EQ(mon_init(), 1);

    const mon_volent* r = entry(0, 9, 0, MON_TULV);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->vol.devname, "plain");
    EXPECT_STREQ(r->grpname, "G2");
    EXPECT_EQ(r->linkstate, MON_LS_NOMU | MON_LS_LINKED);

    const mon_volent* l = entry(0, 9, 0, MON_WEXPAN);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->vol.devname, "mu");
    EXPECT_EQ(l->vol.flags, VOLREC_LCOPY);
    // The plain lines rank below the MU line here, so they neither replace it nor set the linked
    // bit, even though G4 comes after it.
    EXPECT_EQ(l->linkstate, MON_LS_MU);
    EXPECT_EQ(volcount(MON_TULV), 1);
    EXPECT_EQ(volcount(MON_WEXPAN), 1);

    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):WARNING(LDEV linked) :G2, plain, unit#0,ldev#9,mu#0 and "
                    "G4, plain2, unit#0,ldev#9,mu#0\n"))
        << cap_.log;
    EXPECT_FALSE(has(cap_.log, "MON(WEXPAN):WARNING(LDEV linked)")) << cap_.log;
}

TEST_F(MonTest, CommandDeviceNamedAsPairVolumeFailsTheBuild) {
    units(1);
    cmddev_ent* c = cmddev_add(0, "SIM:64034:0", nullptr);
    c->port = 0;
    c->targ = 0;
    // LUN 3 is also the LUN of d1 below, which makes the two names meet on one device.
    c->lun = 3;
    c->portattr = 0;
    c->ready = CMDDEV_READY;
    *cmdunit_curdev_p(0) = c;
    dev("G1", "d1", 0, 3, {5});
    EXPECT_EQ(mon_init(), -1);
    EXPECT_TRUE(has(cap_.log,
                    "MON:ERROR:This command device(SIM:64034:0) exists on the device "
                    "list of TULVM_DEV.\n"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log, "targ(0),lun(3)' number of devices(SIM:64034:0 and G1,d1).\n"))
        << cap_.log;
}

TEST_F(MonTest, StartUpListsCommandDevicesCountsBothKindsAndArmsThePoll) {
    units(1);
    cmddev_ent* c = cmddev_add(0, "SIM:64034:0", nullptr);
    c->port = 0;
    c->targ = 0;
    c->lun = 40;
    c->portattr = 0xEF;  // AL-PA of loop id 0
    c->ready = CMDDEV_READY;
    *cmdunit_curdev_p(0) = c;
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    // A line without an MU number is entered for both kinds, so each counts 2 volumes, yet the
    // result stays 2 and is not the sum of 4.
    EXPECT_EQ(mon_init(), 2);
    EXPECT_TRUE(has(cap_.log, "MON:TULVM_CMD=SIM:64034:0[Fibre][AL-PA=0xef -> C=0,T=0] port=CL1-A"))
        << cap_.log;
    EXPECT_TRUE(has(cap_.log, "MON(TULV):number of Mus = 2\n")) << cap_.log;
    EXPECT_TRUE(has(cap_.log, "MON(WEXPAN):number of Mus = 2\n")) << cap_.log;
    EXPECT_TRUE(has(cap_.log, "MON(TULV): Size of memory allocation for CONFIG_DB = ")) << cap_.log;
    EXPECT_EQ(mon.st[MON_TULV].polltimer.arg, &mon.st[MON_TULV]);
}

// The Q-Marker manager starts last: a group on an array below micro version
// 0x0F00 stops the start-up, unless TULVM_CTQM_DISABLE leaves every group
// unmanaged.
TEST_F(MonTest, QMarkerGroupOnAnOldArrayStopsTheStartUpUnlessDisabled) {
    units(1, 0x0E);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    int st = 0;
    tulvmcfg_getgrp("G1", &st)->ctqmmode = 1;
    tulvmcfg_getgrp("G1", &st)->ctqmintvl = 100;
    EXPECT_EQ(mon_init(), -1);
    EXPECT_TRUE(has(cap_.log, "This group(G1) for TULVM_CTQM should not be used")) << cap_.log;

    TearDown();
    SetUp();
    units(1, 0x0E);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    tulvmcfg_getgrp("G1", &st)->ctqmmode = 1;
    tulvmcfg_getgrp("G1", &st)->ctqmintvl = 100;
    // Set before mon_init so that the start-up sees it, and removed right after, as the
    // environment belongs to the process and would reach later tests. The check between them is an
    // EXPECT, which lets the removal run even when it fails.
    setenv("TULVM_CTQM_DISABLE", "1", 1);
    EXPECT_EQ(mon_init(), 2);
    unsetenv("TULVM_CTQM_DISABLE");
}

TEST_F(MonTest, ProtectModeIsReportedByItsSource) {
    units(2);
    cmddev_ent* c = cmddev_add(1, "SIM:64035:0", nullptr);
    c->protect = 1;
    *cmdunit_curdev_p(1) = c;
    // No volume is configured, so a result of 0 is a success here.
    ASSERT_GE(mon_init(), 0);
    EXPECT_FALSE(has(cap_.log, "'CMDDEV-unit#0'")) << cap_.log;
    EXPECT_TRUE(has(cap_.log, "TULVM has been set to the PROTECT MODE on 'CMDDEV-unit#1'.\n"))
        << cap_.log;
    EXPECT_FALSE(has(cap_.log, "'ENV'")) << cap_.log;

    TearDown();
    SetUp();
    // The first half logged a CMDDEV line, and the last check below demands that there is none.
    cap_.clear();
    units(2);
    dg_mgr.promod = 1;
    ASSERT_GE(mon_init(), 0);
    EXPECT_TRUE(has(cap_.log, "TULVM has been set to the PROTECT MODE on 'ENV'.\n")) << cap_.log;
    EXPECT_FALSE(has(cap_.log, "CMDDEV-unit#")) << cap_.log;
}
