/*
 * Checks the status lookups and the group consistency checks on contexts whose fields the tests
 * fill in by hand. Most tests walk a table of rows: a row sets the local and remote side of one or
 * two devices in a handgrp, one check runs on it, and the return code and the captured log text
 * are compared with the row. The tables therefore state the rules of the checks, and a changed
 * rule shows up as a failing row. The row loops build a fresh handgrp and log capture per row, so
 * rows do not influence one another.
 */
#include "pairops/consistency_checks.h"

#include <gtest/gtest.h>

#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

// The first argument of pairstat_group is the volume type and the second the raw status code. Code
// 13 gives group 3 for type 0 but 7 for type 1, so a code cannot be judged without its type. Codes
// -1, 15 and 200 must give STATGRP_NONE instead of reading beside the table.
TEST(status_tables, OutsideValuesNeverIndex) {
    EXPECT_EQ(pairstat_group(0, 13), 3);
    EXPECT_EQ(pairstat_group(1, 13), 7);
    EXPECT_EQ(pairstat_group(1, 14), 15);
    EXPECT_EQ(pairstat_group(2, 0), STATGRP_NONE);   // SMPL volume type has no row
    EXPECT_EQ(pairstat_group(0, -1), STATGRP_NONE);  // no status
    EXPECT_EQ(pairstat_group(0, 15), STATGRP_NONE);
    EXPECT_EQ(pairstat_group(0, 200), STATGRP_NONE);
    // The trailing blank belongs to the name, and EXPECT_STREQ would fail without it.
    EXPECT_STREQ(fence_name(4), "ASYNC ");
    EXPECT_STREQ(fence_name(5), "UNDEF");
    EXPECT_STREQ(voltype_name(2), "SMPL");
    EXPECT_STREQ(voltype_name(-1), "UNDEF");
    EXPECT_EQ(currency_class(2, 1), 0);
    // A fence without a column, or a group without a row, ranks as the worst class, so an unknown
    // state is not reported as current data.
    EXPECT_EQ(currency_class(2, FENCE_ASYNC), CURRENCY_WORST);
    EXPECT_EQ(currency_class(STATGRP_NONE, 0), CURRENCY_WORST);
    EXPECT_EQ(currency_class(6, 0), CURRENCY_WORST);
}

TEST(chk_fence, SimplexPassesOtherwiseTheFenceMustMatch) {
    // The fence asked for is DATA in each row. In the third row dev2 is paired with another fence
    // and is refused. In the last row dev1 has a differing fence too, but status 0 excuses it.
    struct row {
        int32_t stat0, fence0, stat1, fence1, want;
    } rows[] = {
        {0, 0, 0, 3, 0},  // all simplex: any fence asked
        {2, 2, 2, 2, 0},
        {2, 2, 2, 1, EX_INCSTG},
        {0, 1, 2, 2, 0},
    };
    for (const row& r : rows) {
        handgrp h(2);
        h.req.rq_fence = FENCE_DATA;
        h.l(0).stat = r.stat0, h.l(0).fence = r.fence0;
        h.l(1).stat = r.stat1, h.l(1).fence = r.fence1;
        logcap cap;
        EXPECT_EQ(chk_fence_all(&h.g), r.want);
        if (r.want != 0) {
            // The line names the device that differs, its own fence first and the requested one
            // after it.
            EXPECT_NE(cap.log.find("[twinseize] Inconsist of disk fencelevel and described "
                                   "fencelevel: devname:dev2, fencelevel: STATUS, other "
                                   "fencelevel:DATA  \n"),
                      std::string::npos)
                << cap.log;
        }
    }
}

// The return value carries two meanings: the common status when the devices agree, or EX_INCSTG
// when they do not. One device alone agrees with itself, hence 4 here.
TEST(chk_stat_all, CommonStatusGroupOrInconsistency) {
    handgrp one(1);
    one.r(0).stat = 4;
    EXPECT_EQ(chk_rstat_all(&one.g), 4);
    handgrp h(3);
    for (int i = 0; i < 3; ++i) h.l(i).stat = 2;
    EXPECT_EQ(chk_lstat_all(&h.g), 2);
    h.l(2).stat = 3;
    logcap cap;
    EXPECT_EQ(chk_lstat_all(&h.g), EX_INCSTG);
    EXPECT_NE(cap.log.find("[twinseize] Inconsist local pair status\n"), std::string::npos);
}

TEST(chk_statname_all, RawCodesThatNormaliseAlike) {
    // Devices are compared by normalised group, not by raw code or name. Codes 3, 4 and 7 share
    // group 3, while code 13 on volume type 1 falls in group 7 and is refused although both names
    // read PSUS. Equal codes do not help when they have no group, as with 200/200.
    struct row {
        int32_t raw0, raw1, voltype1;
        uint8_t sp120_1;
        int want;
        const char* line;
    } rows[] = {
        {3, 4, 0, 0, 3, nullptr},
        {3, 7, 0, 0, 3, nullptr},
        {3, 13, 1, 0, EX_INCSTG, "devname:dev2, status:PSUS, other status PSUS\n"},
        {2, 12, 0, 1, 2, nullptr},
        {2, 1, 0, 1, EX_INCSTG, "devname:dev2, status:RCPY, other status PAIR\n"},
        {11, 3, 0, 0, EX_INCSTG, "devname:dev2, status:PSUS, other status RCPY\n"},
        {-1, -1, 0, 0, EX_INCSTG, "status:UNDEF, other status UNDEF\n"},  // no status on either
        {2, 2, 2, 0, EX_INCSTG, "status:PAIR, other status PAIR\n"},      // SMPL type: no row
        {200, 200, 0, 0, EX_INCSTG, "status:UNDEF"},
    };
    for (const row& r : rows) {
        handgrp h(2);
        h.r(0).stcode = r.raw0;
        h.r(1).stcode = r.raw1;
        h.r(1).voltype = r.voltype1;
        h.r(1).sp120 = r.sp120_1;
        logcap cap;
        // On success the result is the common group: raw codes 2 and 12, the latter with sp120
        // set, give 2.
        EXPECT_EQ(chk_rstatname_all(&h.g), r.want) << r.raw0 << "/" << r.raw1;
        if (r.line != nullptr) {
            EXPECT_NE(cap.log.find("[twinseize] Inconsist remote pair status: "),
                      std::string::npos);
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

TEST(chk_voltype, SideOptionAgainstTheVolumeTypes) {
    // The side named by the option must hold volume type 0 when both sides are paired. A local
    // option with local type 1 and remote type 0 is refused, and the remote option mirrors this.
    // Status 0 on the opposite side lets the device pass, and RQS_NONE compares nothing.
    struct row {
        int32_t side, lstat, rstat, lvol, rvol, want;
    } rows[] = {
        {RQS_LOCAL, 2, 2, 0, 1, 0},  {RQS_LOCAL, 2, 2, 1, 0, EX_INCSTG},
        {RQS_LOCAL, 2, 0, 1, 0, 0},  // remote simplex
        {RQS_LOCAL, 2, 2, 0, 0, 0},  // local P-VOL is enough
        {RQS_REMOTE, 2, 2, 1, 0, 0}, {RQS_REMOTE, 2, 2, 0, 1, EX_INCSTG},
        {RQS_REMOTE, 0, 2, 0, 1, 0}, {RQS_NONE, 2, 2, 1, 0, 0},
    };
    for (const row& r : rows) {
        handgrp h(1);
        h.req.rq_side = r.side;
        h.l(0).stat = r.lstat, h.r(0).stat = r.rstat;
        h.l(0).voltype = r.lvol, h.r(0).voltype = r.rvol;
        logcap cap;
        EXPECT_EQ(chk_voltype_all(&h.g), r.want) << r.side << r.lvol << r.rvol;
        if (r.want != 0) {
            EXPECT_NE(cap.log.find("[twinseize] Inconsist of volume type and descibed option: "
                                   "devname:dev1, local:"),
                      std::string::npos);
        }
    }
}

TEST(chk_volsize, CapacityBytesOrProductAndCount) {
    // Six capacity bytes decide when both sides have them. An all-zero capacity on either side
    // moves the comparison to product text and count, which is why the third row passes with
    // unequal capacities. The bytes are big-endian and logged in hex as two parts: 0,1 and 0,1,0,0
    // become 1:10000.
    struct row {
        uint8_t lcap[6], rcap[6];
        const char *lprod, *rprod;
        uint8_t lcnt, rcnt;
        int want;
        const char* line;
    } rows[] = {
        {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, "A", "B", 1, 2, 0, nullptr},  // texts ignored
        {{0, 1, 0, 1, 0, 0},
         {0, 0, 0, 1, 0, 0},
         "A",
         "A",
         1,
         1,
         EX_ENQSIZ,
         "localsize(1:10000), remotesize(0:10000)\n"},
        {{0}, {0, 0, 0, 1, 0, 0}, "OPEN-V", "OPEN-V", 1, 1, 0, nullptr},
        {{0}, {0}, "OPEN-V", "OPEN-3", 1, 1, EX_ENQSIZ, "local:OPEN-V*1, remote:OPEN-3*1\n"},
        {{0}, {0}, "OPEN-V", "OPEN-V", 1, 2, EX_ENQSIZ, "local:OPEN-V*1, remote:OPEN-V*2\n"},
    };
    for (const row& r : rows) {
        handgrp h(1);
        memcpy(h.l(0).ldev + 274, r.lcap, 6);
        memcpy(h.r(0).ldev + 274, r.rcap, 6);
        strcpy(h.l(0).sp60, r.lprod);
        strcpy(h.r(0).sp60, r.rprod);
        // Byte 1 is the low byte of the device count, printed after the asterisk in the mismatch
        // line.
        h.l(0).ldev[1] = r.lcnt;
        h.r(0).ldev[1] = r.rcnt;
        logcap cap;
        EXPECT_EQ(chk_volsize(&h.g, 0), r.want) << r.lprod << r.rprod;
        if (r.line != nullptr) {
            EXPECT_NE(cap.log.find("[twinseize] Inconsist of volume size between local and "
                                   "remote: devname:dev1, "),
                      std::string::npos);
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

TEST(chk_muno, LimitsAndTheCreateRule) {
    // An MU number must lie below the limit for its copy mode: MU 2 passes with 3 and fails with
    // 2, even if the other mode's limit is 9. For create types on remote copy, a nonzero MU also
    // needs fence ERROR, fence NEVER with RQF_JP but not RQF_JS, or fence ASYNC with a journal on
    // both sides.
    struct row {
        uint8_t mode;
        int32_t mun, fence;
        uint32_t type, flags;
        uint8_t ljnl, rjnl, maxrc, maxlc;
        int want;
        const char* line;
    } rows[] = {
        // remote copy: MU 0 always passes the create rule
        {0, 0, FENCE_DATA, RQT_CREATE, 0, 0, 0, 1, 1, 0, nullptr},
        {0, 1, FENCE_DATA, RQT_CREATE, 0, 0, 0, 4, 1, EX_INVMUN, "Muno(1) is used without"},
        {0, 1, FENCE_STATUS, RQT_CREATE3, 0, 0, 0, 4, 1, EX_INVMUN, "Muno(1) is used without"},
        {0, 1, FENCE_NEVER, RQT_CREATE, RQF_JP, 0, 0, 4, 1, 0, nullptr},
        {0, 1, FENCE_NEVER, RQT_CREATE, RQF_JP | RQF_JS, 0, 0, 4, 1, EX_INVMUN, "Muno(1)"},
        {0, 1, FENCE_NEVER, RQT_CREATE, 0, 0, 0, 4, 1, EX_INVMUN, "Muno(1)"},
        {0, 1, FENCE_ASYNC, RQT_CREATE_NOCOPY, 0, 1, 1, 4, 1, 0, nullptr},
        {0, 1, FENCE_ASYNC, RQT_CREATE_NOCOPY, 0, 1, 0, 4, 1, EX_INVMUN, "Muno(1)"},
        {0, 1, FENCE_ERROR, RQT_CREATE, 0, 0, 0, 4, 1, 0, nullptr},
        {0, 1, FENCE_DATA, RQT_RESYNC, 0, 0, 0, 4, 1, 0, nullptr},  // not a create type
        // limits: remote copy MU 2 needs 3 remote-copy MUs
        {0, 2, FENCE_ERROR, RQT_SPLIT, 0, 0, 0, 3, 0, 0, nullptr},
        {0, 2, FENCE_ERROR, RQT_SPLIT, 0, 0, 0, 2, 9, EX_INVMUN,
         "Invalid muno(2) is used in devname(dev1).\n"},
        // local copy: MU 2 needs 3 local-copy MUs; the create rule does not apply
        {1, 2, FENCE_DATA, RQT_CREATE, 0, 0, 0, 0, 3, 0, nullptr},
        {1, 2, FENCE_DATA, RQT_CREATE, 0, 0, 0, 9, 2, EX_INVMUN, "Invalid muno(2)"},
    };
    for (const row& r : rows) {
        handgrp h(1);
        h.devs[0].pd_mode = r.mode;
        h.req.rq_fence = r.fence;
        h.req.rq_type = r.type;
        h.req.rq_flags = r.flags;
        h.l(0).mun = r.mun;
        h.l(0).jnl = r.ljnl;
        h.r(0).jnl = r.rjnl;
        h.l(0).maxmu_rc = r.maxrc;
        h.l(0).maxmu_lc = r.maxlc;
        logcap cap;
        // The create variant covers the plain limit as well, so both kinds of message come out of
        // this one call.
        EXPECT_EQ(chk_lmuno_create(&h.g, 0), r.want) << r.mode << "/" << r.mun << "/" << r.fence;
        if (r.line != nullptr) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
    // the remote lines
    handgrp h(1);
    // MU 1 also exceeds the limit of 1 here, yet the create call must still log the create-rule
    // line.
    h.req.rq_type = RQT_CREATE;
    h.req.rq_fence = FENCE_DATA;
    h.r(0).mun = 1;
    h.r(0).maxmu_rc = 1;
    logcap cap;
    EXPECT_EQ(chk_rmuno_create(&h.g, 0), EX_INVMUN);
    EXPECT_NE(
        cap.log.find("[twinseize] Muno(1) is used without -jp/-js options in devname(dev1).\n"),
        std::string::npos);
    // With a split type only the limit is left to fail. The capture still holds the earlier line,
    // but the words "in remote devname" occur only in the new one.
    h.req.rq_type = RQT_SPLIT;
    EXPECT_EQ(chk_rmuno(&h.g, 0), EX_INVMUN);
    EXPECT_NE(cap.log.find("[twinseize] Invalid muno(1) is used in remote devname(dev1).\n"),
              std::string::npos);
}

TEST(pairgrp_currency, WorstClassOverTheDevices) {
    // A group without devices has class 0, the starting value of the maximum.
    handgrp none(0);
    EXPECT_EQ(pairgrp_currency(&none.g), 0);
    handgrp h(2);
    h.l(0).stat = 2, h.l(0).fence = FENCE_DATA;   // 0
    h.l(1).stat = 3, h.l(1).fence = FENCE_NEVER;  // 2
    EXPECT_EQ(pairgrp_currency(&h.g), 2);
    h.l(1).fence = FENCE_ERROR;
    EXPECT_EQ(pairgrp_currency(&h.g), 5);
    h.l(1).fence = FENCE_ASYNC;  // no column: worst
    EXPECT_EQ(pairgrp_currency(&h.g), 5);
    // The valid fence is put back first, so that the status without a row is the sole cause of
    // class 5.
    h.l(1).fence = FENCE_NEVER;
    h.l(1).stat = 7;  // no row
    EXPECT_EQ(pairgrp_currency(&h.g), 5);
}
