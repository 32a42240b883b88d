// The device preparation over the fake pair instance: the refusals of the
// local and the remote read, the per-routine checks and their order, the
// local-copy rules with the resource-group map, the LDEV group check.
#include "front/groups/device_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "model/user_files.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Extends the link fixture with a connected group of one device and a table of unit records. The
// table belongs to the fixture, so the pointer that a row stores in its request stays valid during
// the run.
struct prepcase : linkcase {
    usrauth_rec units[2]{};
    void SetUp() override {
        linkcase::SetUp();
        // The variable may be set in the environment of whoever runs the tests, and its presence
        // alone turns on a check. It is removed again in TearDown, so that a test that stops early
        // does not pass it on.
        unsetenv("WEXPAN_CHECK_RSGID");
        fp.group = "G1";
        connect();
    }
    void TearDown() override {
        unsetenv("WEXPAN_CHECK_RSGID");
        linkcase::TearDown();
    }
    // One device dev1, simplex on arrays 64034 / 64035, as both the fake and
    // the context hold it; fake and context changed by the row.
    void device(handgrp& h) {
        // Rows change the fake's device in place, so it is built anew for each row and no earlier
        // change survives.
        fp.devs.clear();
        fp.devs.push_back(fakepair_mkdev("dev1", 64034, 0x105, 64035, 0x203));
        h.l(0).serial = 64034;
        h.req.rq_type = RQT_CREATE_NOCOPY;
        h.req.rq_side = RQS_LOCAL;
        memset(units, 0, sizeof units);
        // The first unit record belongs to the local array. The second stays zero.
        units[0].serial = 64034;
    }
    size_t sent() { return fp.fi.requests().size(); }
};

struct failrow {
    const char* name;
    pairprep_kind kind;
    std::function<void(prepcase&, handgrp&)> setup;
    int want;
    size_t requests;   // requests sent by the preparation
    std::string line;  // logged line, empty for none
};

// Runs each row on a new group context and compares the return code, the number of requests and,
// where given, the logged line.
void run_rows(prepcase& t, const std::vector<failrow>& rows) {
    for (const failrow& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(1);
        t.device(h);
        // The row's setup comes after device, which would otherwise reset what the row has
        // changed.
        r.setup(t, h);
        // The fake keeps the requests of the connection and of earlier rows, so only the
        // difference belongs to this row.
        const size_t before = t.sent();
        logcap cap;
        int rc = pairprep_local(&h.g, 0, r.kind);
        // The remote side is prepared only after the local one succeeded. The request count thus
        // also tells where a row stopped: up to 2 lie in the local part, more in the remote part.
        if (rc == 0) rc = pairprep_remote(&h.g, 0, r.kind);
        EXPECT_EQ(rc, r.want);
        EXPECT_EQ(t.sent() - before, r.requests);
        if (!r.line.empty()) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
        // Both settings are global to the process. They are put back after each row, so that the
        // order of the rows does not matter.
        unsetenv("WEXPAN_CHECK_RSGID");
        dg_instflags = 0xFFFFFFFFu;
    }
}

// Local-copy request on one array (64034 both sides), remote MU 0.
void localcopy(prepcase& t, handgrp& h) {
    // The mode is kept in the request and in the device, so a row that wants remote copy again has
    // to clear both.
    h.req.rq_mode = 1;
    h.devs[0].pd_mode = 1;
    t.fp.devs[0].cfg[PS_R].serial = 64034;
    t.fp.devs[0].cfg[PS_R].cfgval = 0x106;
}

void rsgid(prepcase& t, uint16_t id) {
    // The resource group id is written into the remote LDEV reply as two bytes at offset 438, so
    // values up to 65535 can be tried, also those outside the permission map.
    lb_putbe(&t.fp.devs[0].ldev[PS_R][438], id, 2);
}

}  // namespace

// A full preparation takes five requests, two for the local side and three for the remote. A
// missing LDEV is noticed one request before a missing permission: 1 against 2 locally, 4 against
// 5 remotely. The array kinds can be compared only when both sides have been read.
TEST_F(prepcase, ReadRefusals) {
    run_rows(*this, {
                        {"both sides read", PREP_CREATE, [](prepcase&, handgrp&) {}, 0, 5, ""},
                        {"no local LDEV", PREP_CREATE,
                         [](prepcase& t, handgrp&) { t.fp.devs[0].ldev[PS_L][1] = 0; }, EX_ENLDEV,
                         1, "[twinseize] local: devname(dev1) is not defined any DISKs.\n"},
                        {"no local permission", PREP_SPLIT,
                         [](prepcase& t, handgrp&) { t.fp.devs[0].repb97[PS_L] = 1; }, EX_ENPERM, 2,
                         "[twinseize] local: no permission of devname(dev1)\n"},
                        {"no remote LDEV", PREP_DELETE,
                         [](prepcase& t, handgrp&) { t.fp.devs[0].ldev[PS_R][1] = 0; }, EX_ENLDEV,
                         4, "[twinseize] remote: dev1 is not defined any DISKs.\n"},
                        {"no remote permission", PREP_SPLIT,
                         [](prepcase& t, handgrp&) { t.fp.devs[0].repb97[PS_R] = 0x20; }, EX_ENPERM,
                         5, "[twinseize] remote: no permission of devname(dev1)\n"},
                        {"array kinds differ", PREP_SPLIT,
                         [](prepcase& t, handgrp&) { t.fp.devs[0].mus[PS_R][2] = 7; }, EX_INVVOL, 5,
                         "[twinseize] :not matched DKC types between local and remote.(local:0,"
                         "remote:7)\n"},
                    });
}

// Split and delete test the permission before their own checks; the
// split without wait and the local-copy split after them.
TEST_F(prepcase, PermissionBeforeOrAfterTheRoutinesChecks) {
    // Each row of this test has two faults at once, a refused permission and an MU number that is
    // too high. The return code and the logged line show which of them was tested first.
    auto both = [](prepcase& t, handgrp&) {
        t.fp.devs[0].repb97[PS_R] = 1;
        t.fp.devs[0].cfg[PS_R].mun = 5;  // beyond the array's 3 remote-copy MUs
    };
    auto localboth = [](prepcase& t, handgrp& h) {
        t.fp.devs[0].repb97[PS_L] = 1;
        // The local MU number is taken from the context, so it is set there. The remote one is
        // read from the instance, so the lambda above sets it in the fake.
        h.l(0).mun = 5;
    };
    // The texts differ by side: the remote one says so, the local one names no side.
    const std::string rmu = "[twinseize] Invalid muno(5) is used in remote devname(dev1).\n";
    const std::string lmu = "[twinseize] Invalid muno(5) is used in devname(dev1).\n";
    const std::string rperm = "[twinseize] remote: no permission of devname(dev1)\n";
    const std::string lperm = "[twinseize] local: no permission of devname(dev1)\n";
    run_rows(*this, {
                        {"split remote", PREP_SPLIT, both, EX_ENPERM, 5, rperm},
                        {"delete remote", PREP_DELETE, both, EX_ENPERM, 5, rperm},
                        {"lsplit remote", PREP_LSPLIT, both, EX_INVMUN, 5, rmu},
                        {"createsplit remote", PREP_CREATESPLIT, both, EX_INVMUN, 5, rmu},
                        {"split local", PREP_SPLIT, localboth, EX_ENPERM, 2, lperm},
                        {"lsplit local", PREP_LSPLIT, localboth, EX_INVMUN, 2, lmu},
                    });
}

// The create's voltype and fence checks and its LDEV group check are for the
// create types only; the local-copy split's LDEV group check needs RQF_PRIMARY.
TEST_F(prepcase, ChecksByTypeAndFlag) {
    // The type is a parameter so that the same pair state can be tried with a create, which is
    // refused, and with a resync, which passes.
    auto pvol_both = [](prepcase& t, handgrp& h, uint32_t type) {
        h.req.rq_type = type;
        // local S-VOL, remote P-VOL, both in PAIR: no create with the local side as P-VOL
        fakepair_setpair(&t.fp.devs[0], PS_L, 2, true, 0, 64035, 0x203, 64034, 0x105);
        h.r(0).stat = 2, h.r(0).voltype = 0;
    };
    // The name belongs to neither side, so reaching the LDEV group check means EX_ENOGRP, and
    // success means that the check was skipped.
    auto unknown_group = [](prepcase&, handgrp& h, uint32_t type, uint32_t flags) {
        h.req.rq_type = type;
        h.req.rq_flags = flags;
        strcpy(h.req.rq_ldevgrp, "nosuch");
    };
    const std::string nogrp =
        "[twinseize] The designated LDEVGRPNAME(nosuch) is not found in the COPYGRP(G1).\n";
    // The request counts place the two checks: the voltype refusal comes after the local read, at
    // 2, while the LDEV group is looked up after both reads, at 5.
    run_rows(
        *this,
        {
            {"create: voltype", PREP_CREATE,
             [&](prepcase& t, handgrp& h) { pvol_both(t, h, RQT_CREATE); }, EX_INCSTG, 2, ""},
            {"resync: no voltype check", PREP_CREATE,
             [&](prepcase& t, handgrp& h) { pvol_both(t, h, RQT_RESYNC); }, 0, 5, ""},
            {"create: LDEV group", PREP_CREATE,
             [&](prepcase& t, handgrp& h) { unknown_group(t, h, RQT_CREATE3, 0); }, EX_ENOGRP, 5,
             nogrp},
            {"swap resync: no LDEV group", PREP_CREATE,
             [&](prepcase& t, handgrp& h) { unknown_group(t, h, RQT_SWAP_P, 0); }, 0, 5, ""},
            {"createsplit without 0x10", PREP_CREATESPLIT,
             [&](prepcase& t, handgrp& h) { unknown_group(t, h, RQT_CREATESPLIT, 0); }, 0, 5, ""},
            {"createsplit with 0x10", PREP_CREATESPLIT,
             [&](prepcase& t, handgrp& h) { unknown_group(t, h, RQT_CREATESPLIT, RQF_PRIMARY); },
             EX_ENOGRP, 5, nogrp},
        });
}

TEST_F(prepcase, LocalCopyRules) {
    // Returns a setup for one row. The inner lambda copies the arguments, because it runs after
    // this call has returned.
    auto rsg = [](uint16_t id, bool env, uint32_t instflags, bool table, int32_t unitserial,
                  bool permit) {
        return [=](prepcase& t, handgrp& h) {
            localcopy(t, h);
            rsgid(t, id);
            if (env) setenv("WEXPAN_CHECK_RSGID", "", 1);
            dg_instflags = instflags;
            h.req.rq_units = table ? t.units : nullptr;
            t.units[0].serial = unitserial;
            // The map has one bit for each id, highest bit first. Id 5 is bit 0x80 >> 5 = 0x04 of
            // byte 0, and id 1023 is bit 0x01 of byte 127, the last one. Id 1024 would need byte
            // 128, which is why the write is limited to ids below 1024.
            if (permit && id < 1024) t.units[0].rsgmap[id / 8] |= 0x80 >> (id % 8);
            // a bit right behind the map's end must not be what decides
            t.units[0].user[0] = static_cast<char>(0xFF);
        };
    };
    auto deny = [](const char* id) {
        // LDEV 515 is 0x203, the remote volume that device sets up.
        return std::string(
                   "[twinseize] KESP: do not have a permittion of resource on "
                   "remote-VOL(LDEV#:515,RSGID:") +
               id + ")\n";
    };
    // ON has just the top bit set and OFF has all the others, so the rows show that this one bit
    // decides and the rest have no influence.
    constexpr uint32_t ON = 0x80000000u, OFF = 0x7FFFFFFFu;
    // The permission is tested only if the variable is set, the flag is on, a unit table is given
    // and its record is in use. Four rows take away one condition each and must pass with a group
    // that is not permitted. The ids 1024 and 65535 lie outside the map and are refused although
    // permission was asked for.
    run_rows(
        *this,
        {
            {"one array, MU 0 remote", PREP_SPLIT, localcopy, 0, 5, ""},
            {"two arrays", PREP_SPLIT,
             [](prepcase& t, handgrp& h) {
                 // localcopy has to run first, because it sets the remote serial that the next
                 // line replaces.
                 localcopy(t, h);
                 t.fp.devs[0].cfg[PS_R].serial = 64099;
             },
             EX_ENQSER, 5,
             "[twinseize] KESP: cannot copy between local and remote across DKCs. local:64034, "
             "remote:64099\n"},
            {"MU on both sides", PREP_SPLIT,
             [](prepcase& t, handgrp& h) {
                 localcopy(t, h);
                 // Both sides get an MU number other than 0. One side must use MU 0, so neither
                 // number would be refused for its size, but the combination is.
                 h.l(0).mun = 1;
                 t.fp.devs[0].cfg[PS_R].mun = 2;
             },
             EX_INVMUN, 5, "[twinseize] KESP: not used MU#0 for S-VOL\n"},
            {"group permitted", PREP_SPLIT, rsg(5, true, ON, true, 64034, true), 0, 5, ""},
            {"group not permitted", PREP_SPLIT, rsg(5, true, ON, true, 64034, false), EX_EGPERM, 5,
             deny("5")},
            {"id 1023 permitted", PREP_SPLIT, rsg(1023, true, ON, true, 64034, true), 0, 5, ""},
            {"id 1024 outside the map", PREP_SPLIT, rsg(1024, true, ON, true, 64034, true),
             EX_EGPERM, 5, deny("1024")},
            {"id 65535 outside the map", PREP_SPLIT, rsg(65535, true, ON, true, 64034, true),
             EX_EGPERM, 5, deny("65535")},
            {"variable unset", PREP_SPLIT, rsg(5, false, ON, true, 64034, false), 0, 5, ""},
            {"instance flag clear", PREP_SPLIT, rsg(5, true, OFF, true, 64034, false), 0, 5, ""},
            {"no unit table", PREP_SPLIT, rsg(5, true, ON, false, 64034, false), 0, 5, ""},
            {"unit record unused", PREP_SPLIT, rsg(5, true, ON, true, 0, false), 0, 5, ""},
            {"remote copy: no local-copy rules", PREP_SPLIT,
             [&](prepcase& t, handgrp& h) {
                 // This sets up a case that is refused in local copy and then adds a second array.
                 // Turning the mode off in both places must make both faults irrelevant.
                 rsg(5, true, ON, true, 64034, false)(t, h);
                 h.req.rq_mode = 0;
                 h.devs[0].pd_mode = 0;
                 t.fp.devs[0].cfg[PS_R].serial = 64099;
             },
             0, 5, ""},
        });
}

TEST_F(prepcase, MuOverride) {
    // A negative rq_mu leaves the device as it is. Values from 0 to 63 select mode 1 with that MU
    // number, and values from 64 select mode 0 with 64 subtracted, so 66 becomes MU 2.
    struct row {
        int32_t mu;
        uint8_t mode;
        int32_t mun;
    } rows[] = {{-1, 0, 1}, {0, 1, 0}, {63, 1, 63}, {64, 0, 0}, {66, 0, 2}};
    for (const row& r : rows) {
        handgrp h(1);
        device(h);
        // Starts at 1, so that an untouched number can be told from one set to 0.
        h.l(0).mun = 1;
        h.req.rq_mu = r.mu;
        ASSERT_EQ(pairprep_lread(&h.g, 0), 0) << r.mu;
        EXPECT_EQ(h.devs[0].pd_mode, r.mode) << r.mu;
        EXPECT_EQ(h.l(0).mun, r.mun) << r.mu;
    }
}

TEST_F(prepcase, LdevGroupChoosesTheSide) {
    // The local side's name keeps the requested side and the remote side's name turns it round, so
    // rgrp with RQS_REMOTE gives RQS_LOCAL. Without a side there is nothing to keep or turn, and
    // even a known name is refused. On a refusal both the name and the side stay unchanged.
    struct row {
        const char* name;
        int32_t side;
        int want;
        int32_t newside;
        bool cleared;
    } rows[] = {
        {"", RQS_REMOTE, 0, RQS_REMOTE, true},
        {"lgrp", RQS_LOCAL, 0, RQS_LOCAL, true},
        {"rgrp", RQS_REMOTE, 0, RQS_LOCAL, true},
        {"lgrp", RQS_REMOTE, 0, RQS_REMOTE, true},
        {"rgrp", RQS_LOCAL, 0, RQS_REMOTE, true},
        {"lgrp", RQS_NONE, EX_ENOGRP, RQS_NONE, false},
        {"other", RQS_LOCAL, EX_ENOGRP, RQS_LOCAL, false},
        {"lgr", RQS_LOCAL, EX_ENOGRP, RQS_LOCAL, false},  // a prefix is no match
    };
    for (const row& r : rows) {
        handgrp h(1);
        strcpy(h.g.pg_side[PS_L].ident, "lgrp");
        strcpy(h.g.pg_side[PS_R].ident, "rgrp");
        strcpy(h.req.rq_ldevgrp, r.name);
        h.req.rq_side = r.side;
        logcap cap;
        EXPECT_EQ(pairprep_ldevgrp(&h.g, 0), r.want) << r.name << r.side;
        EXPECT_EQ(h.req.rq_side, r.newside) << r.name << r.side;
        // After a match the name is emptied, which marks it as dealt with. A row whose name was
        // empty from the start also ends empty, hence the second condition.
        EXPECT_EQ(h.req.rq_ldevgrp[0] == '\0', r.cleared || r.name[0] == '\0') << r.name;
    }
    // a name filling the whole field is compared within it
    handgrp h(1);
    // This fills the field to its last byte and leaves no terminator, so neither the comparison
    // nor the message may rely on one.
    memset(h.req.rq_ldevgrp, 'x', sizeof h.req.rq_ldevgrp);
    h.req.rq_side = RQS_LOCAL;
    logcap cap;
    EXPECT_EQ(pairprep_ldevgrp(&h.g, 0), EX_ENOGRP);
    // The closing bracket directly after 60 characters shows that the message stops at the end of
    // the field and does not run into the next one.
    EXPECT_NE(cap.log.find("LDEVGRPNAME(" + std::string(60, 'x') + ") is not found"),
              std::string::npos);
}
