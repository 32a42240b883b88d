// The monitor table's look-up and device-file registration over tables built
// from in-code configurations.
#include "monitor/monitor_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model/unit_table.h"
#include "monitor/table_build.h"
#include "protocol/exit_codes.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

cm_volrec rec(int32_t uid, int32_t ldev, int32_t mu, uint8_t flags = 0) {
    cm_volrec r{};
    r.unitid = uid;
    r.serial = static_cast<uint32_t>(cmdunit_serial_uid(uid < 0 ? 0 : uid));
    r.ldev = static_cast<uint16_t>(ldev);
    r.mu = static_cast<uint32_t>(mu);
    r.flags = flags;
    return r;
}

struct lookup_out {
    int rc;
    char grp[32];
    char devfile[MON_DEVFILESZ];
    int registered;
    uint8_t mumap[MON_MUMAPSZ];
};

lookup_out lookup(cm_volrec* r, int mode = 0, const char* devfile = nullptr) {
    lookup_out o{};
    if (devfile != nullptr) std::snprintf(o.devfile, sizeof o.devfile, "%s", devfile);
    o.rc = mon_grplookup(mode, o.grp, r, o.devfile, &o.registered, o.mumap);
    return o;
}

}  // namespace

TEST_F(MonTest, LookupOutsideTheTableNamesTheFieldThatIsOut) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    struct row {
        int32_t ldev, mu;
        uint8_t flags;
        const char* line;
    } rows[] = {
        {65280, 0, 0, "MON(TULV):ERROR(LDEV#) :ldev#65280 \n"},
        {5, 4, 0, "MON(TULV):ERROR(MU#) :mu#4 \n"},
        {5, 64, 1, "MON(WEXPAN):ERROR(MU#) :mu#64 \n"},
        {5, -1, 0, "MON(TULV):ERROR(MU#) :mu#-1 \n"},
    };
    for (const row& r : rows) {
        cap_.clear();
        clk_.advance_ms(1000);  // each kind's lines go at most once a second
        cm_volrec v = rec(0, r.ldev, r.mu, r.flags);
        EXPECT_EQ(lookup(&v).rc, EX_ENODEV) << r.line;
        EXPECT_TRUE(has(cap_.log, r.line)) << cap_.log;
    }
}

TEST_F(MonTest, LookupOverEveryUnitNeverComparesAcrossUnits) {
    units(2);
    dev("G1", "d1", 0, 1, {5});
    dev("G2", "d2", 1, 1, {5});
    ASSERT_EQ(mon_init(), 2);

    cm_volrec v = rec(1, 5, 0);
    v.unitid = -1;  // every unit: unit 0's entry of LDEV 5 has another serial
    lookup_out o = lookup(&v);
    EXPECT_EQ(o.rc, 0);
    EXPECT_STREQ(o.grp, "G2");
    EXPECT_STREQ(v.devname, "d2");
    EXPECT_EQ(v.unitid, 1);
    EXPECT_EQ(v.opbyte, 0);
    EXPECT_FALSE(has(cap_.log, "NOT EQUAL")) << cap_.log;

    // Asked on unit 0 alone with unit 1's serial: the mismatch is logged.
    cm_volrec w = rec(1, 5, 0);
    w.unitid = 0;
    EXPECT_EQ(lookup(&w).rc, EX_ENODEV);
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):ERROR(NOT EQUAL) :unit#0 seq#64034 ldev#5 mun#0 -> "
                    "unit#0 seq#64035 ldev#5 mun#0\n"))
        << cap_.log;
}

TEST_F(MonTest, RegisteringADeviceFileCountsOnce) {
    units(1);
    dev("G1", "d1", 0, 1, {5, 6});  // only the first LDEV counts as made for registration
    dev("G1", "d2", 0, 2, {7});
    ASSERT_EQ(mon_init(), 3);
    EXPECT_EQ(mon_unregcnt(), 2);

    cm_volrec v = rec(0, 5, 0);
    EXPECT_EQ(lookup(&v, 1, "sdb").rc, 0);
    EXPECT_EQ(mon_unregcnt(), 1);
    cm_volrec again = rec(0, 5, 0);
    EXPECT_EQ(lookup(&again, 1, "sdc").rc, 0);
    EXPECT_EQ(mon_unregcnt(), 1);

    cm_volrec q = rec(0, 5, 0);
    lookup_out o = lookup(&q);
    EXPECT_EQ(o.registered, 1);
    EXPECT_STREQ(o.devfile, "sdb");
    EXPECT_EQ(o.mumap[8], 0x01);  // slot 64: remote-copy MU 0

    // LDEV 6 (second of d1) has a device entry of its own, not registered.
    cm_volrec six = rec(0, 6, 0);
    lookup_out s = lookup(&six);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.registered, 0);
    EXPECT_STREQ(s.devfile, "Unknown");
}

// An installation whose units have no local-copy level builds kind 0 only:
// a local-copy look-up finds no table and answers "no entry".
TEST_F(MonTest, LocalCopyLookupWithoutLocalCopyTableAnswersNoEntry) {
    units(1, 0x50, 0x00);
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    ASSERT_EQ(mon.st[MON_WEXPAN].table, nullptr);
    cm_volrec v = rec(0, 5, 0, VOLREC_LCOPY);
    EXPECT_EQ(lookup(&v).rc, EX_ENODEV);
    cm_volrec all = rec(0, 5, 0, VOLREC_LCOPY);
    all.unitid = -1;
    EXPECT_EQ(lookup(&all).rc, EX_ENODEV);
}

TEST_F(MonTest, VolumeOfTwoDeviceLinesAnswersTheFirstWithStatusOne) {
    units(1);
    dev("G1", "d1", 0, 1, {9});
    dev("G2", "d2", 0, 1, {9});
    EXPECT_EQ(mon_init(), 1);
    EXPECT_TRUE(has(cap_.log,
                    "MON(TULV):WARNING(LDEV linked) :G1, d1, unit#0,ldev#9,mu#0 and G2, "
                    "d2, unit#0,ldev#9,mu#0\n"))
        << cap_.log;
    cm_volrec v = rec(0, 9, 0);
    lookup_out o = lookup(&v);
    EXPECT_EQ(o.rc, 0);
    EXPECT_STREQ(o.grp, "G1");
    EXPECT_STREQ(v.devname, "d1");
    EXPECT_EQ(v.opbyte, 1);
}
