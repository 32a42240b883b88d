// The cascaded group routines over the fake pair instance: what each sends
// from the remote side for each (type, remote volume type, remote status),
// its result and its line; the cascaded create's checks of the two groups.
#include "front/groups/cascaded_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "front/groups/pair_dispatch.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/front/group_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// One row is a remote state plus a request type, and what twinseize must return, send and log for
// it. The run helper builds a fresh dev1 for each row, so rows don't depend on the pair state a
// previous row left behind.
struct casrow {
    const char* what;
    uint32_t type;
    sidestate r;                            // the remote volume (the local one is SMPL)
    // Runs after the helper has added the device and reset the request, so it may override either
    // one. An empty function is skipped.
    std::function<void(groupcase&)> extra;  // more state, or null
    int rc;
    // An empty string is a real expectation here: no request that changes a pair went out. RS
    // stands in the rows that split, RC in those that resync and RD in those that delete.
    const char* trace;  // what was sent that changes pairs
    // Searched for as a substring of the captured log, so other lines may surround it. An empty
    // string skips the check and does not demand an empty log.
    const char* line;   // the log line ("" none checked)
};

// Takes every row through the same fixture. The request fields that rows or their extra steps
// change are set again each time, so a flag such as the one mscas adds cannot leak into the next
// row. The expectations don't abort, so one failing row still lets the rest run, and SCOPED_TRACE
// names the row that failed.
void run(groupcase& t, const std::vector<casrow>& rows) {
    for (const casrow& r : rows) {
        SCOPED_TRACE(r.what);
        // Without this the device list would grow with each row, and the request would cover the
        // devices of earlier rows as well as the new one.
        t.fp.devs.clear();
        t.add(SMPL, r.r);
        t.req.rq_type = r.type;
        t.req.rq_flags = 0;
        t.req.rq_smode = 0;
        // With -1 the request names no MU, so the configured one stays in force.
        t.req.rq_mu = -1;
        if (r.extra) r.extra(t);
        // The list of sent requests keeps growing over the rows. Taking its length after the extra
        // step and before the call makes the trace cover this row alone.
        const size_t before = t.sent();
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &t.req), r.rc) << cap.log;
        EXPECT_EQ(t.trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

// Marks the first device's remote status reply as being in volume migration. It needs the device
// to exist already, which the helper guarantees by calling it after the add. The split and the
// resync tables both use it, and they expect different codes: EX_UNWOPT for the split, EX_UNWCMD
// for the resync.
void migrating(groupcase& t) {
    t.fp.devs[0].showpair[PS_R][105] = 0x20;
}

// Adds the split mode to flags the helper has just zeroed. The row using it has a P-VOL in PAIR
// and expects EX_INVSTP with nothing sent, because the volume is not ASYNC.
void mscas(groupcase& t) {
    t.req.rq_flags |= RQF_SPLITMODE;
    t.req.rq_smode = 2;
}

// The remote status moves to raw after the state change.
std::function<void(groupcase&)> movesto(uint8_t raw) {
    // Captures raw by value, since the parameter is gone by the time the row runs the function.
    // For a volume in PAIR and movesto(RAW_PSUS), the queue becomes PAIR followed by PSUS eight
    // times: the check before the split sees PAIR, and the wait afterwards finds PSUS.
    return [raw](groupcase& t) {
        for (int k = 0; k < 8; ++k) t.fp.devs[0].steps[PS_R].push_back(raw);
        // The present status goes in front because the routine judges the volume before it acts.
        // With raw first, a split row would look already split and expect nothing to be sent.
        t.fp.devs[0].steps[PS_R].push_front(t.fp.devs[0].showpair[PS_R][0]);
    };
}

}  // namespace

// Types 117 and 123 act on a remote S-VOL and refuse a P-VOL, while 105, 106, 107, 112 and 125 act
// on a P-VOL. Types 105 and 125 refuse COPY where 106 and 107 split it. A volume already in the
// wanted state gives 0 with nothing sent.
TEST_F(groupcase, CascadedSplitRows) {
    pairop_reset();
    // Rows that split and then wait carry movesto, which supplies the status the wait looks for.
    // The 123 row in SSWS sends its split without one, so it also shows that this type returns
    // without waiting.
    run(*this,
        {
            {"123 on an S-VOL in PSUS: nothing, no wait", 123, S(RAW_PSUS), nullptr, 0, "", ""},
            {"123 on an S-VOL in SSUS: nothing", 123, S(RAW_SSUS), nullptr, 0, "", ""},
            {"123 on an S-VOL in SSWS: split, no wait", 123, S(RAW_SSWS), nullptr, 0, "RS", ""},
            {"123 on a P-VOL", 123, P(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume-type of dev1 is not for twinsever -RB -FGR 0.\n"},
            {"123 on an S-VOL in PAIR", 123, S(RAW_PAIR), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for twinsever -RB -FGR 0.\n"},
            {"117 on an S-VOL in SSWS: nothing", 117, S(RAW_SSWS), nullptr, 0, "", ""},
            {"117 on an S-VOL in PAIR: split, waits for SSWS", 117, S(RAW_PAIR), movesto(RAW_SSWS),
             0, "RS", ""},
            {"117 on a P-VOL", 117, P(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume-type of dev1 is not for twinsever -RS -FGR 0.\n"},
            {"117 on an S-VOL in COPY", 117, S(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for twinsever -RS -FGR 0.\n"},
            {"105 refuses COPY", 105, P(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote volume of dev1 is COPY though cascaded -P is selected.\n"},
            {"125 refuses COPY", 125, P(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote volume of dev1 is COPY though cascaded -P is selected.\n"},
            {"106 splits COPY", 106, P(RAW_COPY), movesto(RAW_PSUS), 0, "RS", ""},
            {"107 splits COPY", 107, P(RAW_COPY), movesto(RAW_PSUS), 0, "RS", ""},
            {"105 splits PAIR", 105, P(RAW_PAIR), movesto(RAW_PSUS), 0, "RS", ""},
            {"106 on PSUS: nothing", 106, P(RAW_PSUS), nullptr, 0, "", ""},
            {"106 on simplex", 106, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SIMPLEX though cascaded twinsever is "
             "selected.\n"},
            {"106 on an S-VOL", 106, S(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded twinsever is selected.\n"},
            {"106 on PDUB", 106, P(RAW_PDUB), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for cascaded twinsever.\n"},
            {"-mscas on a volume that is not ASYNC", 106, P(RAW_PAIR), mscas, EX_INVSTP, "",
             "[twinseize] cascade volume of dev1 is not ASYNC volume though cascade -mscas is "
             "selected.\n"},
            {"volume migration", 106, P(RAW_PAIR), migrating, EX_UNWOPT, "",
             "[twinseize] twinsever (except for twinsever -S) is not allowed in "
             "VolumeMigration(Orvaning).\n"},
            {"112 splits PAIR", 112, P(RAW_PAIR), movesto(RAW_PSUS), 0, "RS", ""},
            {"112 on PSUS: nothing", 112, P(RAW_PSUS), nullptr, 0, "", ""},
            {"112 on an S-VOL", 112, S(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded twinsever is selected.\n"},
        });
}

// Type 103 resyncs a P-VOL in PSUS or PSUE and refuses an S-VOL; type 115 resyncs an S-VOL in SSWS
// and lets a P-VOL pass with nothing sent. Both leave a pair in PAIR alone and refuse simplex,
// each with its own wording.
TEST_F(groupcase, CascadedResyncRows) {
    pairop_reset();
    // No row scripts a later status, so the resync rows expect 0 without the remote volume being
    // shown to reach PAIR.
    run(*this,
        {
            {"103 on a P-VOL in PAIR: nothing", 103, P(RAW_PAIR), nullptr, 0, "", ""},
            {"103 on a P-VOL in COPY: nothing", 103, P(RAW_COPY), nullptr, 0, "", ""},
            {"103 on a P-VOL in PSUS: resync", 103, P(RAW_PSUS), nullptr, 0, "RC", ""},
            {"103 on a P-VOL in PSUE: resync", 103, P(RAW_PSUE), nullptr, 0, "RC", ""},
            {"103 on an S-VOL", 103, S(RAW_PSUS), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded resync is selected.\n"},
            {"103 on simplex", 103, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SIMPLEX though cascaded resync is selected.\n"},
            {"103 on a P-VOL in SSWS", 103, P(RAW_SSWS), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for cascaded resync.\n"},
            {"115 on an S-VOL in SSWS: resync", 115, S(RAW_SSWS), nullptr, 0, "RC", ""},
            {"115 on an S-VOL in PAIR: nothing", 115, S(RAW_PAIR), nullptr, 0, "", ""},
            {"115 on a P-VOL: nothing", 115, P(RAW_PSUS), nullptr, 0, "", ""},
            {"115 on simplex", 115, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] cascade volume of dev1:MU#0 is SIMPLEX though 'cascaded resync -swaps' "
             "is selected.\n"},
            {"115 on an S-VOL in PSUS", 115, S(RAW_PSUS), nullptr, EX_INVSTP, "",
             "[twinseize] cascade status of dev1:MU#0 is not for 'cascaded resync -swaps'(3:3).\n"},
            {"migration", 103, P(RAW_PSUS), migrating, EX_UNWCMD, "",
             "[twinseize] twinrejoin is not allowed in VolumeMigration(Orvaning).\n"},
        });
}

// Type 108 deletes from the P-VOL and type 109 from the S-VOL, and each refuses the other side
// with EX_INVVOL. The log line then gives the volume type, status and device name that were found.
TEST_F(groupcase, CascadedDeleteRows) {
    pairop_reset();
    // The two deleting rows script a move to simplex, the state a finished delete leaves. The row
    // that starts simplex needs no script, because nothing is sent or waited for.
    run(*this, {
                   {"108 on simplex: nothing, no wait", 108, SMPL, nullptr, 0, "", ""},
                   {"108 on a P-VOL", 108, P(RAW_PAIR), movesto(RAW_SMPL), 0, "RD", ""},
                   {"108 on an S-VOL", 108, S(RAW_PAIR), nullptr, EX_INVVOL, "",
                    "[twinseize] pairstatus or voltype is not for twinsever -S -FYH/-FGR 0.: "
                    "voltype:S-VOL, status:PAIR, devname:dev1\n"},
                   {"109 on an S-VOL", 109, S(RAW_PAIR), movesto(RAW_SMPL), 0, "RD", ""},
                   {"109 on a P-VOL", 109, P(RAW_PSUS), nullptr, EX_INVVOL, "",
                    "[twinseize] pairstatus or voltype is not for twinsever -R -FYH/-FGR 0.: "
                    "voltype:P-VOL, status:PSUS, devname:dev1\n"},
               });
}

namespace {

// The cascaded create: G1's devices dev<n> (their remote volumes on B,
// 64035, become the P-VOLs) and G2's devices cdev<n> (remote volumes on C,
// 64036, become the S-VOLs), all simplex, named alike by both partners.
struct ccreate : groupcase {
    // The create takes two requests side by side: the first for the main group G1, the second for
    // the cascade group G2. Apart from its group name the second stays zeroed, and the tests put
    // type, MU, fence and flags into the first only.
    pairop_req two[2]{};
    // The base SetUp has to come first, because the first request is a copy of the one it
    // prepares. The copy is made once, so a test must change two[0]; later changes to req would
    // not reach the create.
    void SetUp() override {
        groupcase::SetUp();
        fp.group2 = "G2";
        two[0] = req;
        strcpy(two[1].rq_group, "G2");
    }
    // Adds n matching devices to both groups. With n = 2 the main group gets dev1 and dev2, the
    // cascade group cdev1 and cdev2, and the partners call them e1 and e2 in both. The counter
    // restarts at 1 on each call, so tests that call it repeatedly empty both lists first.
    void devices(int n) {
        for (int k = 0; k < n; ++k) {
            add(SMPL, SMPL);
            const std::string c = "cdev" + std::to_string(k + 1);
            fp.devs2.push_back(fakepair_mkdev(c.c_str(), 64034, static_cast<uint16_t>(0x100 + k),
                                              64036, static_cast<uint16_t>(0x300 + k)));
            // Both partners must give the same group and device name, since the create compares
            // them before it pairs the two remote volumes.
            const std::string e = "e" + std::to_string(k + 1);
            names(fp.devs.back(), "G2", e.c_str());
            names(fp.devs2.back(), "G2", e.c_str());
        }
    }
    // The names the partner gives the remote volume (data bytes 297 and 329).
    static void names(fakepair_dev& d, const char* grp, const char* dev) {
        // The two names are adjacent 32-byte fields, 297 to 328 and 329 to 360, which is why one
        // memset of 64 clears both. A name of 32 characters fills its field with no terminating
        // zero, and a longer one is cut.
        uint8_t* b = d.showpair[PS_R];
        memset(b + 297, 0, 64);
        memcpy(b + 297, grp, strnlen(grp, 32));
        memcpy(b + 329, dev, strnlen(dev, 32));
    }
    // Passes the whole array, so pairop_exec finds the cascade group's request behind the main
    // one. Only the first request gets the type.
    int exec(uint32_t type = 102) {
        two[0].rq_type = type;
        return pairop_exec("twinshed", two);
    }
    // Opcode and MU of each R_CMD request from `from` on, with its device.
    std::vector<std::string> rcmds(size_t from) {
        // Each entry reads like "dev1 20 mu0": device name, opcode in hex, then MU. The tests
        // below match on this exact layout, including the single spaces, so a change of format has
        // to be made there too.
        std::vector<std::string> out;
        const auto all = fp.fi.requests();
        for (size_t k = from; k < all.size(); ++k) {
            const std::vector<uint8_t>& m = all[k];
            // Other request kinds are skipped before the opcode is read, because these offsets
            // hold an opcode, a device name and an MU only in an R_CMD request.
            if (rdi32(m.data(), 112) != 6) continue;
            char t[96];
            snprintf(t, sizeof t, "%s %02x mu%d", reinterpret_cast<const char*>(&m[256]), m[252],
                     rdi32(m.data(), 308));
            out.emplace_back(t);
        }
        return out;
    }
};

}  // namespace

// Two simplex devices in each group give two creates, one per main device. The cascade volumes get
// no create of their own, since each becomes the S-VOL of a main group's remote volume.
TEST_F(ccreate, SimplexVolumesNamedAlikeAreCreatedFromTheMainPartner) {
    pairop_reset();
    devices(2);
    logcap cap;
    EXPECT_EQ(exec(), 0) << cap.log;
    EXPECT_EQ(trace(), "RC RC");
}

TEST_F(ccreate, DeviceCountsDifferBeforeAnyDeviceIsRead) {
    pairop_reset();
    devices(1);
    // The second cascade device has no counterpart in G1, which makes the counts 1 and 2.
    fp.devs2.push_back(fakepair_mkdev("cdev2", 64034, 0x101, 64036, 0x301));
    logcap cap;
    EXPECT_EQ(exec(), EX_ENODEV);
    EXPECT_NE(cap.log.find("[twinshed] Cascade: number of remote device of grpname(G1) is "
                           "different from one of grpname(G2).\n"),
              std::string::npos)
        << cap.log;
    // Neither an R_CMD nor a configuration read may have gone out, so the count check must come
    // ahead of all device access. The counters start at zero with the test, so no baseline is
    // needed.
    EXPECT_EQ(fp.fi.count(6) + fp.fi.count(8), 0);
}

TEST_F(ccreate, PartnerNamesOfBothGroups) {
    // Both names are 32 characters long and differ only in the last one. The row using them
    // expects the create to succeed, so that last character does not count in the comparison.
    const std::string g32(32, 'g'), h32 = std::string(31, 'g') + "h";
    struct row {
        const char* what;
        std::string agrp, adev, bgrp, bdev;
        int rc;
        const char* line;
    } rows[] = {
        {"primary without group", "", "e1", "G2", "e1", EX_ENOGRP,
         "[twinshed] Cascade-Primary MU(0) has no ZN group in config file of remote side.\n"},
        {"secondary without group", "G2", "e1", "", "e1", EX_ENOGRP,
         "[twinshed] Cascade-Secondary MU(0) has no ZN group in config file of remote side.\n"},
        {"different groups", "G2", "e1", "G3", "e1", EX_ENOGRP,
         "[twinshed] Cascade-primary grpname (G2) is different from cascade-secondary grpname "
         "(G3).\n"},
        {"primary without device", "G2", "", "G2", "e1", EX_ENODEV,
         "[twinshed] Cascade-Primary MU(0) has no ZN device(dev1) in config file of remote "
         "side.\n"},
        {"secondary without device", "G2", "e1", "G2", "", EX_ENODEV,
         "[twinshed] Cascade-Secondary MU(0) has no ZN device in config file of remote side.\n"},
        {"different devices", "G2", "e1", "G2", "e2", EX_ENODEV,
         "[twinshed] Cascade-primary devname (e1) is different from cascade-secondary devname "
         "(e2).\n"},
        {"equal within 32 characters", g32, "e1", h32, "e1", 0, ""},
    };
    // The rows follow one device through the name checks: a group missing on either side, groups
    // that differ, then the same for the device names. Each refusal must come before a create is
    // sent.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pairop_reset();
        fp.devs.clear();
        fp.devs2.clear();
        devices(1);
        // Has to follow the devices call, which writes G2 and e1 into both replies; these lines
        // replace them with the row's names.
        names(fp.devs[0], r.agrp.c_str(), r.adev.c_str());
        names(fp.devs2[0], r.bgrp.c_str(), r.bdev.c_str());
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(exec(), r.rc) << cap.log;
        EXPECT_EQ(trace(before), r.rc == 0 ? "RC" : "");
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

// Two devices per group, with main1 and cas1 describing the first pair and main2 and cas2 the
// second. In the first row that pair exists already and is passed over, so the single RC is the
// create for the second device.
TEST_F(ccreate, ExistingPairs) {
    struct row {
        const char* what;
        sidestate main1, cas1, main2, cas2;
        uint8_t ctg1, ctg2;
        int rc;
        const char* trace;
        const char* line;
    } rows[] = {
        {"both paired: nothing to create", P(RAW_PAIR), S(RAW_PAIR), SMPL, SMPL, 0, 0, 0, "RC", ""},
        {"main P-VOL paired, cascade volume simplex", P(RAW_COPY), SMPL, SMPL, SMPL, 0, 0,
         EX_INVSTP, "",
         "[twinshed] : devicename(dev1) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n"},
        {"cascade volumes in two CTGs", P(RAW_PAIR), S(RAW_PAIR), P(RAW_PAIR), S(RAW_PAIR), 3, 4,
         EX_ENQCTG, "", "local:[twinshed] Inconsist of CTGID[4] in devname[e2] with 3\n"},
        {"a CTG other than the first pair's", P(RAW_PAIR), S(RAW_PAIR), P(RAW_PAIR), SMPL, 3, 4,
         EX_EXTCTG, "", "[twinshed] : CTGID of devname(e2) is different from other volume(s).\n"},
        {"main S-VOL: not simplex", S(RAW_PAIR), SMPL, SMPL, SMPL, 0, 0, EX_INVSTP, "",
         "[twinshed] Pairstatus must be SIMPLEX.: local SMPL, remote PAIR, devname e1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pairop_reset();
        fp.devs.clear();
        fp.devs2.clear();
        devices(2);
        const sidestate st[2][2] = {{r.main1, r.cas1}, {r.main2, r.cas2}};
        // The CTG belongs to the device number, not the group, so both halves of a pair report the
        // same one. In the row with 3 and 4 the first pair fixes 3, and the second is refused with
        // "CTGID[4] in devname[e2] with 3".
        const uint8_t ctg[2] = {r.ctg1, r.ctg2};
        for (int k = 0; k < 2; ++k) {
            for (int g = 0; g < 2; ++g) {
                fakepair_dev& d = g == 0 ? fp.devs[k] : fp.devs2[k];
                const sidestate s = st[k][g];
                // Simplex volumes stay as the devices call made them and get no CTG byte either.
                // In the row for a CTG other than the first pair's, only the main volume of device
                // 2 therefore reports 4.
                if (s.raw == RAW_SMPL) continue;
                fakepair_setpair(&d, PS_R, s.raw, s.svol, 0, 64035, 0x200, 64036, 0x300);
                d.showpair[PS_R][43] = ctg[k];
            }
        }
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(exec(), r.rc) << cap.log;
        EXPECT_EQ(trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

// Only the main request carries the MU and flags, yet the journal row expects MU 2 in the status
// reads of both groups. The third row expects both reads to happen before the mismatch of 1 and 0
// is refused.
TEST_F(ccreate, RequestMuOnBothGroups) {
    struct row {
        const char* what;
        int32_t mu;
        uint32_t flags;
        int rc;
        const char *amu, *bmu;  // the MU of each group's status read
    } rows[] = {
        {"none: the configured MUs", -1, 0, 0, "mu0", "mu0"},
        {"journal MU 2 on both", 64 + 2, RQF_JP | RQF_JS, 0, "mu2", "mu2"},
        // a local-copy MU: the cascade volume's MU is 0, so the pair of MUs fails
        {"local-copy MU 1", 1, 0, EX_INVMUN, "mu1", "mu0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pairop_reset();
        fp.devs.clear();
        fp.devs2.clear();
        devices(1);
        two[0].rq_mu = r.mu;
        two[0].rq_flags = r.flags;
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(exec(), r.rc) << cap.log;
        std::string a, b;
        for (const std::string& s : rcmds(before)) {
            // Searching from position 0 only tests the prefix, so "cdev1 20" is not taken for
            // dev1. The prefix is 8 characters long, which leaves "mu0" of "dev1 20 mu0". With
            // several reads the last one counts.
            if (s.rfind("dev1 20 ", 0) == 0) a = s.substr(8);
            if (s.rfind("cdev1 20 ", 0) == 0) b = s.substr(9);
        }
        EXPECT_EQ(a, r.amu);
        EXPECT_EQ(b, r.bmu);
    }
}

TEST_F(ccreate, CollectModeChoosesOneIdOnEveryArrayThenCreatesInOrder) {
    pairop_reset();
    devices(2);
    for (auto* list : {&fp.devs, &fp.devs2})
        for (fakepair_dev& d : *list) {
            d.cfg[PS_R].attr = 1;  // Q-Marker mode
            d.ldev[PS_R][261] = 20;
            d.ldev[PS_R][273] = 0x80;
        }
    // The byte is a bit map read from the high end: 0xC0 is 1100 0000, so ids 0 and 1 are taken
    // and 2 is the first one free. The main array has no such mark, so an id chosen from it alone
    // could be 0.
    fp.devs2[0].ldev[PS_R][280] = 0xC0;  // ids 0 and 1 used on C
    two[0].rq_fence = FENCE_ASYNC;
    two[0].rq_flags = RQF_JP | RQF_JS;
    logcap cap;
    const size_t before = sent();
    EXPECT_EQ(exec(), 0) << cap.log;
    std::vector<std::string> tail;
    bool after = false;
    for (const std::string& s : rcmds(before)) {
        // from the last status read on
        if (s.find(" 20 ") != std::string::npos || s.find(" 21 ") != std::string::npos) {
            // Emptying the list at every status read leaves just the requests that follow the last
            // one, which are the id selection and the creates.
            tail.clear();
            after = true;
            continue;
        }
        if (after) tail.push_back(s.substr(0, s.find(" mu")));
    }
    // the cascade's array first, then the main group's; then both creates
    EXPECT_EQ(tail, (std::vector<std::string>{"cdev1 a0", "dev1 a0", "dev1 10", "dev2 10"}));
    // the create carries the id free on both: 2 (parameter byte 41)
    const auto all = fp.fi.requests();
    const std::vector<uint8_t>& last = all.back();
    // Checked first, because the parameter byte read next holds the chosen id only if the final
    // request is a create.
    EXPECT_EQ(last[252], 0x10);
    EXPECT_EQ(last[336 + 41], 2);
}

// The resync's scan for the group's CTG reads every device first, only for
// one pair volume of a consistency-group operation.
TEST_F(groupcase, CascadedResyncScansTheGroupForOneVolumeOfACtgOperation) {
    pairop_reset();
    add(SMPL, P(RAW_PAIR));
    add(SMPL, P(RAW_PAIR));
    struct row {
        const char* what;
        int32_t kind;
        uint32_t flags;
        int reads;  // configuration entries read from the partner
    } rows[] = {
        {"one volume of a CTG operation: the group, then the volume", RQK_VOLUME, RQF_CTGOP, 3},
        {"one volume, no CTG operation", RQK_VOLUME, 0, 1},
        {"the whole group of a CTG operation", RQK_GROUP, RQF_CTGOP, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        req.rq_type = 103;
        req.rq_kind = r.kind;
        req.rq_flags = r.flags;
        strcpy(req.rq_pairvol, r.kind == RQK_VOLUME ? "dev2" : "");
        const int before = fp.fi.count(8);
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &req), 0) << cap.log;
        EXPECT_EQ(fp.fi.count(8) - before, r.reads);
        // the scan leaves the request naming the one volume again
        EXPECT_EQ(req.rq_kind, r.kind);
    }
}

// The request's MU replaces the configured remote MU; -1 leaves it (and the
// copy kind) as configured.
TEST_F(groupcase, CascadedRoutinesApplyTheRequestMuOnlyWhenGiven) {
    // Each type is paired with a status it accepts without changing the pair or waiting, so a call
    // makes exactly one status read to inspect.
    pairop_reset();
    struct row {
        uint32_t type;
        sidestate r;
    } types[] = {{106, P(RAW_PSUS)}, {112, P(RAW_PSUS)}, {103, P(RAW_PAIR)}, {108, SMPL}};
    for (const row& t : types) {
        for (int32_t mu : {-1, 64 + 2}) {
            SCOPED_TRACE(std::to_string(t.type) + " mu " + std::to_string(mu));
            fp.devs.clear();
            // The configured MU is 1, so it cannot be confused with the 2 that a request for 64 +
            // 2 must produce.
            add(SMPL, t.r).cfg[PS_R].mun = 1;
            req.rq_type = t.type;
            req.rq_flags = 0;
            req.rq_mu = mu;
            const size_t before = sent();
            logcap cap;
            EXPECT_EQ(pairop_exec("twinseize", &req), 0) << cap.log;
            int showp = 0;
            const auto all = fp.fi.requests();
            for (size_t k = before; k < all.size(); ++k) {
                const std::vector<uint8_t>& m = all[k];
                if (rdi32(m.data(), 112) != 6 || (m[252] != 0x20 && m[252] != 0x21)) continue;
                ++showp;
                EXPECT_EQ(rdi32(m.data(), 308), mu == -1 ? 1 : 2);
                EXPECT_EQ(m[316] & 1, 0);  // still a remote-copy request
            }
            // Without this count the test would pass if no status read had been sent, since the
            // checks inside the loop would never run.
            EXPECT_EQ(showp, 1);
        }
    }
}

// The create's scan for the CTG its main group's remote volumes already use.
TEST_F(ccreate, CtgScanOfTheMainGroup) {
    struct row {
        const char* what;
        bool paired, ctgvol;
        int rc;
        const char* line;
    } rows[] = {
        {"no paired device: goes on without a CTG", false, false, 0, ""},
        {"a paired device without a CTG", true, false, EX_ENQVOL,
         "[twinshed] : devname(e1) does not have CTGID.\n"},
        // the scan passes; the device loop then refuses the pair without its cascade
        {"a paired journal volume gives its CTG", true, true, EX_INVSTP,
         "[twinshed] : devicename(dev1) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pairop_reset();
        fp.devs.clear();
        fp.devs2.clear();
        devices(1);
        // both arrays give consistency-group ids for the create's choice
        for (fakepair_dev* d : {&fp.devs[0], &fp.devs2[0]}) {
            d->ldev[PS_R][261] = 20;
            d->ldev[PS_R][273] = 0x80;
        }
        if (r.paired) {
            fakepair_setpair(&fp.devs[0], PS_R, RAW_PAIR, false, 0, 64035, 0x200, 64036, 0x300);
            if (r.ctgvol) fp.devs[0].showpair[PS_R][42] = 0x80;
        }
        two[0].rq_flags = RQF_CTGOP;
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(exec(), r.rc) << cap.log;
        EXPECT_EQ(trace(before), r.rc == 0 ? "RC" : "");
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
    // a remote volume without LDEVs
    pairop_reset();
    // Reuses the device of the last row, which is still paired and gave EX_INVSTP there. Getting
    // EX_ENLDEV now shows that the check for LDEVs comes before the refusal of the existing pair.
    fp.devs[0].ldev[PS_R][1] = 0;
    logcap cap;
    EXPECT_EQ(exec(), EX_ENLDEV);
    EXPECT_NE(cap.log.find("[twinshed] Cascade: remote device of devname(dev1) has no LU.\n"),
              std::string::npos)
        << cap.log;
}
