// Volume access: the values derived from a pair-status answer, the partner
// search of local copy (codes 33 and 34), the configured-device walk and the
// protect-mode permission check.
#include "monitor/volume_access.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model/alpa_tables.h"
#include "model/unit_table.h"
#include "monitor/table_build.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

// The record written through v lies inside r, so filling it fills the request, and what isn't set
// here stays zero. The serial is read from the unit table, so units() has to run first.
lcmd_body request(int32_t uid, int32_t ldev, int32_t mu, uint8_t code, uint8_t flags) {
    lcmd_body r{};
    cm_volrec* v = mon_reqvol(&r);
    v->unitid = uid;
    v->serial = static_cast<uint32_t>(cmdunit_serial_uid(uid));
    v->ldev = static_cast<uint16_t>(ldev);
    v->mu = static_cast<uint32_t>(mu);
    v->flags = flags;
    r.lb_opcode = code;
    return r;
}

// Leaves a recognisable pattern on the stack below the caller, where the next
// call's locals will lie.
__attribute__((noinline)) void dirtystack() {
    // volatile keeps the compiler from dropping stores that nothing reads, and noinline gives the
    // array a frame of its own, which is given up on return with the pattern still in it.
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// A local-copy pair answer: own role, P-VOL and S-VOL LDEVs.
void pairans(mtest_vol& v, bool svol, int pvol, int svolldev, int muhint = 0) {
    MonTest::answer(v, SPST_PAIR, svol);
    lb_putbe(v.data + SP_PLDEV, static_cast<uint32_t>(pvol), 2);
    lb_putbe(v.data + SP_SLDEV, static_cast<uint32_t>(svolldev), 2);
    // Port 1, target 2, then the LUN with its low byte first: 0x34, 0x01 is LUN 0x134.
    v.data[SP_PPATH] = 1;
    v.data[SP_PPATH + 1] = 2;
    v.data[SP_PPATH + 2] = 0x34;
    v.data[SP_PPATH + 3] = 0x01;
    // The hint counts from 1: 3 makes the search start at MU 2, and 0 means no hint, so it starts
    // at MU 0.
    v.data[SP_MUHINT] = static_cast<uint8_t>(muhint);
}

}  // namespace

TEST(showpair_answer, DerivedStatusAttributeAndFence) {
    struct row {
        std::vector<std::pair<int, uint8_t>> bytes;
        int status, pollstatus, attr, fence;
    } rows[] = {
        {{}, 0, 0, SPATTR_SMPL, 0},
        {{{SP_STATUS, 2}}, 2, 2, SPATTR_PVOL, 0},
        {{{SP_STATUS, 2}, {SP_ROLE, 0x80}}, 2, 2, SPATTR_SVOL, 0},
        {{{SP_STATUS, 1}, {SP_RCPY, 0x01}}, 11, 11, SPATTR_PVOL, 0},
        {{{SP_STATUS, 2}, {SP_PDUB, 0x40}}, 10, 2, SPATTR_PVOL, 0},
        {{{SP_STATUS, 0}, {SP_PDUB, 0xC0}}, 10, 0, SPATTR_PVOL, 0},
        {{{SP_STATUS, 2}, {SP_FENCE, 0x40}}, 2, 2, SPATTR_PVOL, SPFENCE_DATA},
        {{{SP_STATUS, 2}, {SP_FENCE, 0x04}}, 2, 2, SPATTR_PVOL, SPFENCE_STATUS},
        {{{SP_STATUS, 2}, {SP_FENCE, 0x44}, {SP_ASYNC, 0x80}}, 2, 2, SPATTR_PVOL, SPFENCE_ASYNC},
        {{{SP_STATUS, 2}, {SP_ASYNC, 0x81}}, 2, 2, SPATTR_PVOL, SPFENCE_ASYNC + 10},
    };
    for (const row& r : rows) {
        uint8_t d[LCMD_DATASIZE] = {};
        for (auto [at, v] : r.bytes) d[at] = v;
        EXPECT_EQ(sp_status(d), r.status);
        EXPECT_EQ(sp_pollstatus(d), r.pollstatus);
        // sp_attr gets the derived status, not the raw byte: raw 0 with 0xC0 in SP_PDUB derives to
        // 10 and so counts as a P-VOL, while a plain 0 is SMPL. The poll status leaves SP_PDUB out
        // and stays at the raw 0 or 2.
        EXPECT_EQ(sp_attr(sp_status(d), d), r.attr);
        // The async bit 0x80 wins over the fence bits, so 0x44 together with it gives
        // SPFENCE_ASYNC; 0x81 gives 10 more than that.
        EXPECT_EQ(sp_fence(d), r.fence);
    }
}

TEST_F(MonTest, PVolOfALocalCopySVolIsFoundFromTheMuHint) {
    units(1);
    cmdunit_setlimits(0, 4, 8, 0, 0);
    pairans(vol(0, 20, 0, 1), true, 10, 20, 3);  // search starts at MU 2
    pairans(vol(0, 10, 2, 1), false, 10, 21);    // another pair of the P-VOL
    pairans(vol(0, 10, 3, 1), false, 10, 20);
    lcmd_body r = request(0, 20, 0, SHOWPAIRP, VOLREC_LCOPY);
    EXPECT_EQ(mon_getpairstat(0, &r), 0);
    EXPECT_EQ(r.lb_ldev, 10);
    EXPECT_EQ(r.lb_mun, 3);
    EXPECT_EQ(r.lb_ftbl, ALPA_MODE_OWN);
    EXPECT_EQ(r.lb_port, 1);
    EXPECT_EQ(r.lb_targ, 2);
    EXPECT_EQ(r.lb_lun, 0x134);
    EXPECT_EQ(r.lb_opcode, SHOWPAIR);
    // The reads are the S-VOL, then the P-VOL at MU 2, whose pair names S-VOL 21, and at MU 3,
    // which names 20. MU 0 and 1 are skipped.
    EXPECT_EQ(arr_.reqs.size(), 3u);
}

TEST_F(MonTest, PartnerSearchesThatFindNoMatchingPairFail) {
    units(1);
    cmdunit_setlimits(0, 4, 4, 0, 0);
    pairans(vol(0, 20, 0, 1), true, 10, 20);  // no hint: MU 0..3
    for (int mu = 0; mu < 4; ++mu) pairans(vol(0, 10, mu, 1), false, 10, 22);
    lcmd_body r = request(0, 20, 0, SHOWPAIRP, VOLREC_LCOPY);
    EXPECT_EQ(mon_getpairstat(0, &r), EX_ENLDEV);
    // One read of the S-VOL and one for each MU below the limit of 4; all four name S-VOL 22
    // instead of 20, which ends the search without a match.
    EXPECT_EQ(arr_.reqs.size(), 5u);
    EXPECT_TRUE(has(cap_.log,
                    "EMON(Volume(WEXPAN)):Couldn't find PVOL from SVOL: Own ldev# = 10,"
                    "Target ldev# = 20\n"))
        << cap_.log;

    // Code 34 from the P-VOL: its S-VOL names another P-VOL.
    arr_.reqs.clear();
    pairans(vol(0, 30, 0, 1), false, 30, 31);
    pairans(vol(0, 31, 0, 1), true, 32, 31);
    lcmd_body p = request(0, 30, 0, SHOWPAIRS, VOLREC_LCOPY);
    EXPECT_EQ(mon_getpairstat(0, &p), EX_ENLDEV);
    // One read each of LDEV 30 and LDEV 31. The S-VOL's answer names P-VOL 32, and this direction
    // fails on it without trying further MUs.
    EXPECT_EQ(arr_.reqs.size(), 2u);
    EXPECT_TRUE(has(cap_.log, "Couldn't find SVOL from PVOL: Own ldev# = 31,Target ldev# = 30\n"))
        << cap_.log;
}

TEST_F(MonTest, StatusReadChecksTheMuLimitAndReadsRemoteCopyPlainly) {
    units(1);
    lcmd_body bad = request(0, 5, 4, SHOWPAIR, 0);  // maxtulv 4: MU 0..3
    EXPECT_EQ(mon_getpairstat(0, &bad), EX_INVMUN);
    EXPECT_TRUE(arr_.reqs.empty());

    pairans(vol(0, 20, 0, 0), true, 10, 20);
    lcmd_body r = request(0, 20, 0, SHOWPAIRP, 0);  // remote copy: no partner search
    EXPECT_EQ(mon_getpairstat(0, &r), 0);
    EXPECT_EQ(arr_.reqs.size(), 1u);
    // Without VOLREC_LCOPY the request stays on the S-VOL itself although its answer names P-VOL
    // 10; only the code sent is changed to SHOWPAIR.
    EXPECT_EQ(r.lb_ldev, 20);
    EXPECT_EQ(arr_.reqs[0].lb_opcode, SHOWPAIR);
}

TEST_F(MonTest, ProtectModeLetsOnlyRegisteredVolumesThrough) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    dev("G1", "d2", 0, 2, {6});
    ASSERT_EQ(mon_init(), 2);
    cm_volrec reg{};
    reg.unitid = 0;
    reg.serial = 64034;
    reg.ldev = 5;
    char grp[32], devfile[MON_DEVFILESZ] = "sdb";
    int registered = 0;
    // With 1 as first argument the look-up registers the volume it finds, here LDEV 5, which the
    // rows below rely on. LDEV 6 is in the table but stays unregistered.
    ASSERT_EQ(mon_grplookup(1, grp, &reg, devfile, &registered, nullptr), 0);

    struct row {
        int promod;
        int ldev;
        int rc;
        bool logged;
    } rows[] = {
        {0, 6, 0, false},           // no protect mode
        {1, 5, 0, false},           // registered
        {1, 6, EX_ENPERM, true},    // known, not registered
        {1, 99, EX_ENPERM, false},  // unknown
    };
    for (const row& r : rows) {
        dg_mgr.promod = r.promod;
        cap_.clear();
        lcmd_body q = request(0, r.ldev, 0, SHOWPAIR, 0);
        EXPECT_EQ(mon_permchk(&q), r.rc) << r.ldev;
        EXPECT_EQ(has(cap_.log, "ERROR(ENPERM) :mon_permchk: unit#0 seq#64034 ldev#" +
                                    std::to_string(r.ldev)),
                  r.logged)
            << cap_.log;
    }
}

TEST_F(MonTest, DeviceWalkResolvesTheFirstLdevAndFailsWithoutOne) {
    units(1);
    dev("G1", "d1", 0, 1, {7, 8});
    dev("G1", "d2", 0, 2, {});
    lcmd_body r{};
    const char* g = nullptr;
    int err = 0;
    // A null device starts the walk and the last device returned continues it. Null means there is
    // no further device and MON_TARG_FAILED an error, with its code in err, so both must be ruled
    // out before the pointer is used. The walk works from the configuration, without a mon_init
    // before it.
    cfgdev* d = mon_gettarg("G1", "", nullptr, &g, 0, &err, 0, &r);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d, MON_TARG_FAILED);
    EXPECT_STREQ(g, "G1");
    const cm_volrec* v = mon_reqvol(&r);
    EXPECT_STREQ(v->devname, "d1");
    EXPECT_EQ(v->ldev, 7);
    EXPECT_EQ(v->serial, 64034u);
    EXPECT_EQ(v->flags & VOLREC_RESOLVED, VOLREC_RESOLVED);
    EXPECT_EQ(v->lun, 1u);

    cfgdev* e = mon_gettarg("G1", "", d, &g, 0, &err, 0, &r);
    EXPECT_EQ(e, MON_TARG_FAILED);
    EXPECT_EQ(err, EX_ENLDEV);
    EXPECT_TRUE(has(cap_.log, "EMON:ERROR(NO LDEV) :G1, d2, port=")) << cap_.log;

    EXPECT_EQ(mon_gettarg("G1", "d1", d, &g, 0, &err, 0, &r), nullptr);  // named device once
    EXPECT_EQ(mon_gettarg("nogroup", "", nullptr, &g, 0, &err, 0, &r), nullptr);
}

TEST_F(MonTest, GroupAddressedRequestGetsTheVolumesNamesAndProtectStatus) {
    units(1);
    dev("G1", "d1", 0, 1, {5});
    ASSERT_EQ(mon_init(), 1);
    dg_mgr.promod = 1;
    lcmd_body r = request(0, 5, 0, SHOWPAIR, 0);
    EXPECT_EQ(mon_grptoppst(&r), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.lb_data + 297), "G1");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.lb_data + 329), "d1");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.lb_data + 361), "Unknown");
    // One bit stands for each slot, eight to a byte: slot 64 is bit 0 of byte 64 div 8 = 8.
    EXPECT_EQ(r.lb_data[425 + 8], 0x01);  // slot 64: remote-copy MU 0
    EXPECT_EQ(r.lb_stat, 213);            // protect mode, not registered

    // Registering the volume also stores the device file, so the next request gets sdb in place of
    // Unknown and its status is 0 instead of 213.
    cm_volrec reg = *mon_reqvol(&r);
    char grp[32], devfile[MON_DEVFILESZ] = "sdb";
    int registered = 0;
    ASSERT_EQ(mon_grplookup(1, grp, &reg, devfile, &registered, nullptr), 0);
    lcmd_body again = request(0, 5, 0, SHOWPAIR, 0);
    EXPECT_EQ(mon_grptoppst(&again), 0);
    EXPECT_EQ(again.lb_stat, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(again.lb_data + 361), "sdb");

    lcmd_body none = request(0, 6, 0, SHOWPAIR, 0);
    EXPECT_EQ(mon_grptoppst(&none), EX_ENODEV);
    EXPECT_EQ(none.lb_data[329], 0);
    EXPECT_EQ(none.lb_stat, 213);

    // A failed look-up hands back names of zeros, never what the stack held.
    struct row {
        const char* what;
        int32_t ldev, mu;
    } const rows[] = {{"no such volume", 6, 0},
                      {"LDEV beyond the limit", MON_LDEVLIMIT, 0},
                      {"MU without a slot", 5, 4096}};
    for (const row& f : rows) {
        SCOPED_TRACE(f.what);
        lcmd_body bad = request(0, f.ldev, f.mu, SHOWPAIR, 0);
        // The fill differs from the 0xA5 of dirtystack, so a wrong byte tells its source: 0x5A is
        // a field left unwritten, 0xA5 one copied from an unset local.
        std::memset(bad.lb_data + 297, 0x5A, 32);
        std::memset(bad.lb_data + 361, 0x5A, MON_DEVFILESZ);
        // Runs directly before the call under test, since any call in between could overwrite the
        // pattern.
        dirtystack();
        EXPECT_NE(mon_grptoppst(&bad), 0);
        // The whole field is checked byte by byte, as a string comparison would stop at the first
        // zero.
        for (int i = 297; i < 297 + 32; ++i) EXPECT_EQ(bad.lb_data[i], 0) << i;
        for (int i = 361; i < 361 + MON_DEVFILESZ; ++i) EXPECT_EQ(bad.lb_data[i], 0) << i;
    }
}
