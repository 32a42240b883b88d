// Split, delete, split without wait and create with split of one device
// over the fake pair instance: for each state of both sides, what the
// routine sends and from which side, its result and its line, and the
// request flags it leaves.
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

// Checks pairop_exec against a fake pair instance, mostly through tables in which a row gives the
// request type, the flags and the state of a device on both sides. For each row run() builds that
// device, executes the request and compares the result, the changing requests sent, a log line,
// whether the remote side was read and the flags left behind. The last two tests use several
// devices and call pairop_exec directly, to check a collected group split and the stop at a
// refused device. All tests share the fixture's request structure, which pairop_exec modifies, so
// its fields are set again before each call.
struct oprow {
    const char* what;
    uint32_t type;
    uint32_t flags;
    sidestate l, r;
    std::function<void(groupcase&)> extra;  // more state, or null
    int rc;
    const char* trace;        // what was sent that changes pairs
    const char* line;         // a line of the log ("" none checked)
    int remote;               // 1 the remote side was read, 0 not, -1 not checked
    uint32_t flagsafter = 0;  // flags expected set afterwards
};

// Executes the rows in order on the same fixture. The fake instance keeps its list of requests
// from row to row, so the checks work on what was added since a count taken just before the call.
void run(groupcase& t, const std::vector<oprow>& rows) {
    for (const oprow& r : rows) {
        SCOPED_TRACE(r.what);
        // add() names a device after its position, so an empty list makes each row's device dev1,
        // the name the expected log lines contain.
        t.fp.devs.clear();
        t.add(r.l, r.r);
        t.req.rq_type = r.type;
        // Assigned afresh because pairop_exec may leave bits set: a delete with -R from the S-VOL
        // host leaves RQF_LOCALONLY, which would turn the next row into a local-only request.
        t.req.rq_flags = r.flags;
        t.req.rq_side = RQS_NONE;
        t.req.rq_smode = 0;
        // Comes after the device and the request fields are in place, since the helpers change
        // devs[0] or add to the flags and mode set above.
        if (r.extra) r.extra(t);
        const size_t before = t.sent();
        const int remote0 = t.remote_reads();
        // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &t.req), r.rc);
        // A token is the side followed by the operation: "LS" is a suspend sent to the local side,
        // "RD" a delete sent to the remote side. An empty string demands that no such request went
        // out, which is how the rows for states that need nothing, and for refusals, are checked.
        EXPECT_EQ(t.trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
        if (r.remote >= 0) {
            // Compares counts of remote requests, so a row with 0 proves that the decision was
            // made from the local state alone.
            EXPECT_EQ(t.remote_reads() > remote0, r.remote == 1);
        }
        // Tests that the expected bits are set; further bits go unnoticed, and a row that leaves
        // the field at 0 checks nothing here.
        EXPECT_EQ(t.req.rq_flags & r.flagsafter, r.flagsafter);
    }
}

// A ASYNC journal volume on side s of the first device.
void asyncvol(groupcase& t, int s) {
    // Sets one bit and keeps the rest of the byte that add() prepared, so the device must already
    // exist.
    t.fp.devs[0].showpair[s][42] |= 0x80;
}

void migrating(groupcase& t) {
    // The mark on the remote answer alone is enough to have a plain split refused with EX_UNWOPT,
    // although both sides are in PAIR.
    t.fp.devs[0].showpair[PS_R][105] = 0x20;
}

void mscas(groupcase& t) {
    // Added with OR so that a row can combine -mscas with its own flags, as the local-only row
    // does with RQF_LOCALONLY.
    t.req.rq_flags |= RQF_SPLITMODE;
    t.req.rq_smode = 2;
}

}  // namespace

// A plain split goes to the side that holds the P-VOL, local or remote, while types 16 and 17 and
// -RB act on the S-VOL side. Types 13 and 17 decide without reading the remote side; -RB reads it
// only when the local volume is not an S-VOL. A state that already meets the request returns 0
// with nothing sent, but a P-VOL in PSUS is refused once -mscas is asked for.
TEST_F(groupcase, SplitRows) {
    // Done once for the table and not for each row, so whatever pairop_exec keeps between calls,
    // apart from the request, carries over to the next row.
    pairop_reset();
    // Shared by two refusals: -P on a pair in COPY, and a plain split with PSUE on the S-VOL.
    const char* detail = "[twinseize] pairstatus or voltype is not for twinsever. :";
    run(*this,
        {
            {"P-VOL already PSUS: nothing", RQT_SPLIT, 0, P(RAW_PSUS), S(RAW_PSUS), nullptr, 0, "",
             "", 1},
            {"the same with -mscas", RQT_SPLIT, 0, P(RAW_PSUS), S(RAW_PSUS), mscas, EX_INVSTP, "",
             "[twinseize] Primary volume status of dev1 is PSUS/PSUE though twinsever -mscas is "
             "selected.\n",
             1},
            {"local P-VOL in PAIR: split from the local side", RQT_SPLIT, 0, P(RAW_PAIR),
             S(RAW_PAIR), nullptr, 0, "LS", "", 1},
            {"remote P-VOL in PAIR: from the remote side", RQT_SPLIT, 0, S(RAW_PAIR), P(RAW_PAIR),
             nullptr, 0, "RS", "", 1},
            {"-P does not split a COPY", RQT_SPLIT_P, 0, P(RAW_COPY), S(RAW_COPY), nullptr,
             EX_INVSTP, "", detail, 1},
            {"a plain split does", RQT_SPLIT, 0, P(RAW_COPY), S(RAW_COPY), nullptr, 0, "LS", "", 1},
            {"two P-VOLs", RQT_SPLIT, 0, P(RAW_PAIR), P(RAW_PAIR), nullptr, EX_INVSTP, "",
             "local(voltype:P-VOL,status:PAIR) remote(voltype:P-VOL,status:PAIR), devname:dev1\n",
             1},
            {"local simplex", RQT_SPLIT, 0, SMPL, S(RAW_PAIR), nullptr, EX_INVSTP, "",
             "[twinseize] local voltype is SIMPLEX: devname dev1\n", 1},
            {"remote simplex", RQT_SPLIT, 0, P(RAW_PAIR), SMPL, nullptr, EX_INVSTP, "",
             "[twinseize] remote voltype is SIMPLEX: devname dev1\n", 1},
            {"PSUE on the S-VOL", RQT_SPLIT, 0, S(RAW_PSUE), P(RAW_PAIR), nullptr, EX_INVSTP, "",
             detail, 1},
            {"volume migration", RQT_SPLIT, 0, P(RAW_PAIR), S(RAW_PAIR), migrating, EX_UNWOPT, "",
             "[twinseize] twinsever (except for twinsever -S) is not allowed in "
             "VolumeMigration(Orvaning).\n",
             1},
            {"type 13 on a local P-VOL in COPY: nothing, local only", RQT_PVOL_PSUE, 0, P(RAW_COPY),
             S(RAW_COPY), nullptr, 0, "", "", 0, RQF_LOCALONLY},
            {"type 13 on a local P-VOL in PAIR", RQT_PVOL_PSUE, 0, P(RAW_PAIR), S(RAW_PAIR),
             nullptr, 0, "LS", "", 0, RQF_LOCALONLY},
            {"type 17 on a local P-VOL: nothing", RQT_SWAP_SUSPEND, 0, P(RAW_PAIR), S(RAW_PAIR),
             nullptr, 0, "", "", 0},
            {"type 17 on a volume that became simplex", RQT_SWAP_SUSPEND, 0, SMPL, P(RAW_PAIR),
             nullptr, EX_INVVOL, "",
             "[twinseize] local volume of dev1 is SIMPLEX though local swapsuspend is selected.\n",
             0},
            {"type 17 on a local S-VOL in SSWS: nothing", RQT_SWAP_SUSPEND, 0, S(RAW_SSWS),
             P(RAW_PSUS), nullptr, 0, "", "", 0},
            {"type 17 on a local S-VOL in PAIR: swap suspend from here", RQT_SWAP_SUSPEND, 0,
             S(RAW_PAIR), P(RAW_PAIR), nullptr, 0, "LS", "", 0},
            {"type 17 on a local S-VOL in COPY", RQT_SWAP_SUSPEND, 0, S(RAW_COPY), P(RAW_COPY),
             nullptr, EX_INVSTP, "", "[twinseize] local status of dev1 is not for twinsever -RS.\n",
             0},
            {"type 16 from the S-VOL side", RQT_SPLIT_SSWS, 0, P(RAW_PAIR), S(RAW_PAIR), nullptr, 0,
             "RS", "", 1},
            {"type 16 with the remote P-VOL paired: nothing", RQT_SPLIT_SSWS, 0, S(RAW_PAIR),
             P(RAW_PAIR), nullptr, 0, "", "", 1},
            {"-RB on a local S-VOL in SSWS", RQT_SPLIT_RB, 0, S(RAW_SSWS), P(RAW_PSUS), nullptr, 0,
             "LS", "", 0},
            {"-RB on a local S-VOL in PAIR", RQT_SPLIT_RB, 0, S(RAW_PAIR), P(RAW_PAIR), nullptr,
             EX_INVSTP, "", "[twinseize] local status of dev1 is not for twinsever -RB.\n", 0},
            {"-RB with the remote S-VOL in SSWS", RQT_SPLIT_RB, 0, P(RAW_PSUS), S(RAW_SSWS),
             nullptr, 0, "RS", "", 1},
            {"-RB with two P-VOLs", RQT_SPLIT_RB, 0, P(RAW_PAIR), P(RAW_PAIR), nullptr, EX_INVSTP,
             "", "[twinseize] local & remote volume-type of dev1 is not for twinsever -RB.\n", 1},
            {"local only: PSUE needs nothing", RQT_SPLIT, RQF_LOCALONLY, P(RAW_PSUE), S(RAW_PSUE),
             nullptr, 0, "", "", 0},
            {"local only: an S-VOL", RQT_SPLIT, RQF_LOCALONLY, S(RAW_PAIR), P(RAW_PAIR), nullptr,
             EX_INVVOL, "",
             "[twinseize] local volume of dev1 is SVOL though local twinsever is selected.\n", 0},
            {"local only -mscas on a volume that is not ASYNC", RQT_SPLIT, RQF_LOCALONLY,
             P(RAW_PAIR), S(RAW_PAIR), mscas, EX_INVSTP, "",
             "[twinseize] local volume of dev1 is not ASYNC volume though twinsever -mscas is "
             "selected.\n",
             0},
            {"-mscas on a fence that is not ASYNC", RQT_SPLIT, 0, P(RAW_PAIR), S(RAW_PAIR), mscas,
             EX_INVSTP, "",
             "[twinseize] Primary volume of dev1 is not ASYNC though twinsever -mscas is "
             "selected.\n",
             1},
            {"-mscas on an ASYNC P-VOL in PAIR: collected and split once", RQT_SPLIT, 0,
             P(RAW_PAIR), S(RAW_PAIR),
             [](groupcase& t) {
                 // Both steps are needed. With mscas alone the same pair is refused as not ASYNC,
                 // as the row before this one shows.
                 mscas(t);
                 asyncvol(t, PS_L);
             },
             0, "LS", "", 1},
        });
}

// The two deletes pick opposite sides: -S sends to the side with the P-VOL, -R to the side with
// the S-VOL. So for a local P-VOL and a remote S-VOL, -S gives "LD" and -R gives "RD". A lone
// P-VOL whose partner is simplex counts as done for -R, whereas a lone S-VOL is an error for -S.
// With RQF_LOCALONLY an S-VOL is refused with EX_INVVOL.
TEST_F(groupcase, DeleteRows) {
    pairop_reset();
    run(*this,
        {
            {"-R from the S-VOL host: local, remote not read", RQT_DELETE_R, 0, S(RAW_PAIR),
             P(RAW_PAIR), nullptr, 0, "LD", "", 0, RQF_LOCALONLY},
            {"-S on simplex volumes: nothing", RQT_DELETE_S, 0, SMPL, SMPL, nullptr, 0, "", "", 1},
            {"-S with only an S-VOL paired", RQT_DELETE_S, 0, S(RAW_PSUS), SMPL, nullptr, EX_INVSTP,
             "",
             "[twinseize]  ERROR : PVOL doesn't exist but SVOL does in dev1 although twinsever -S "
             "is selected.\n",
             1},
            {"-S with two S-VOLs", RQT_DELETE_S, 0, S(RAW_PAIR), S(RAW_PAIR), nullptr, EX_INVSTP,
             "", "[twinseize] dev1 has same voltype(S-VOL) between local and remote.\n", 1},
            {"-S with the local P-VOL: from here, both sides read", RQT_DELETE_S, 0, P(RAW_PAIR),
             S(RAW_PAIR), nullptr, 0, "LD", "", 1},
            {"-S with the remote P-VOL", RQT_DELETE_S, 0, S(RAW_PAIR), P(RAW_PAIR), nullptr, 0,
             "RD", "", 1},
            {"-R with the remote S-VOL", RQT_DELETE_R, 0, P(RAW_PSUS), S(RAW_PSUS), nullptr, 0,
             "RD", "", 1},
            {"-R with the pair gone on the remote side", RQT_DELETE_R, 0, P(RAW_PSUE), SMPL,
             nullptr, 0, "", "", 1},
            {"-R with only the local side paired and S-VOL gone", RQT_DELETE_R, 0, SMPL,
             P(RAW_PSUE), nullptr, 0, "", "", 1},
            {"local only on an S-VOL", RQT_DELETE_S, RQF_LOCALONLY, S(RAW_PAIR), P(RAW_PAIR),
             nullptr, EX_INVVOL, "",
             "[twinseize] pairstatus or voltype is not for twinsever -l.: voltype:S-VOL, "
             "status:PAIR, devname:dev1\n",
             0},
            {"local only on the P-VOL", RQT_DELETE_S, RQF_LOCALONLY, P(RAW_PSUS), S(RAW_PSUS),
             nullptr, 0, "LD", "", 0, RQF_LOCALONLY},
        });
}

// Differs from the plain split in the PSUS case: a P-VOL already in PSUS is sent another suspend
// here, where RQT_SPLIT sends nothing. A P-VOL in PSUE still needs no request.
TEST_F(groupcase, SplitWithoutWaitRows) {
    pairop_reset();
    run(*this,
        {
            {"a P-VOL in PSUS is split again", RQT_LSPLIT, 0, P(RAW_PSUS), S(RAW_PSUS), nullptr, 0,
             "LS", "", 1},
            {"P-VOL in PSUE: nothing", RQT_LSPLIT, 0, S(RAW_PSUE), P(RAW_PSUE), nullptr, 0, "", "",
             1},
            {"remote P-VOL in PAIR", RQT_LSPLIT, 0, S(RAW_PAIR), P(RAW_PAIR), nullptr, 0, "RS", "",
             1},
            {"local only, PSUE: nothing", RQT_LSPLIT, RQF_LOCALONLY, P(RAW_PSUE), S(RAW_PSUE),
             nullptr, 0, "", "", 0},
            {"local only, PDUB", RQT_LSPLIT, RQF_LOCALONLY, P(RAW_PDUB), S(RAW_PDUB), nullptr,
             EX_INVSTP, "", "[twinseize] local status of dev1 is not for twinsever.\n", 0},
            {"remote simplex", RQT_LSPLIT, 0, P(RAW_PAIR), SMPL, nullptr, EX_INVSTP, "",
             "[twinseize] remote voltype is SIMPLEX: devname dev1\n", 1},
        });
}

TEST_F(groupcase, CreateSplitRows) {
    pairop_reset();
    // run() has just set the side to RQS_NONE, so rows that use neither helper execute without a
    // chosen side.
    auto create = [](groupcase& t) { t.req.rq_side = RQS_LOCAL; };
    auto create2 = [](groupcase& t) {
        t.req.rq_side = RQS_REMOTE;
        // Gives the remote volume MU number 1 while the local one keeps 0. With the remote side
        // chosen as primary, the refusal reports P-MU#:1 and S-MU#:0.
        t.fp.devs[0].cfg[PS_R].mun = 1;
    };
    // Simplex volumes are accepted only with RQF_PRIMARY, and the suspend then goes to the side in
    // rq_side, leaving RQF_PACE set. For an active pair the P-VOL decides instead: a local S-VOL
    // with a remote P-VOL gives "RS" with no side chosen. A PSUS P-VOL facing a simplex volume is
    // refused under -split.
    run(*this,
        {
            {"simplex volumes without -split", RQT_CREATESPLIT, 0, SMPL, SMPL, create, EX_INVSTP,
             "", "local(voltype:SMPL) remote(voltype:SMPL)\n", 1},
            {"-split, side 1, equal MU numbers", RQT_CREATESPLIT, RQF_PRIMARY, SMPL, SMPL, create,
             0, "LS", "", 1, RQF_PACE},
            {"-split, side 2, MU numbers differ", RQT_CREATESPLIT, RQF_PRIMARY, SMPL, SMPL, create2,
             EX_INVMUN, "",
             "[twinseize] : MU#s must be a pair of vaild values in the mode.(devname:dev1,P-MU#:1,"
             "S-MU#:0)\n",
             1},
            {"-split on a PSUS P-VOL whose remote is simplex", RQT_CREATESPLIT, RQF_PRIMARY,
             P(RAW_PSUS), SMPL, create, EX_INVSTP, "",
             "[twinseize] : devname(dev1) is PSUS-SMPL, and not for twinform -split.\n", 1},
            {"split of an active pair from the P-VOL", RQT_CREATESPLIT, 0, S(RAW_PAIR), P(RAW_COPY),
             nullptr, 0, "RS", "", 1},
            {"two active P-VOLs", RQT_CREATESPLIT, 0, P(RAW_PAIR), P(RAW_PAIR), nullptr, EX_INVSTP,
             "", "[twinseize] dev1 has same voltype(P-VOL) between local and remote.\n", 1},
            {"local only on a P-VOL in PSUS: nothing", RQT_CREATESPLIT, RQF_LOCALONLY, P(RAW_PSUS),
             S(RAW_PSUS), nullptr, 0, "", "", 0},
        });
}

// A local-copy group whose volumes carry attribute bit 7 is collected:
// nothing goes in the loop; after it one split per marked node in Q-Marker
// mode, else one for the first device; then the wait for PSUS or COPY.
TEST_F(groupcase, CreateSplitCollectsALocalCopyGroup) {
    pairop_reset();
    // The same two devices run in both modes. Marking each local volume yields a split per node,
    // "LS LS"; without marks a single "LS" stands for the whole group.
    for (bool qmode : {true, false}) {
        SCOPED_TRACE(qmode ? "Q-Marker mode" : "first device");
        fp.devs.clear();
        for (int k = 0; k < 2; ++k) {
            fakepair_dev& d = add(P(RAW_PAIR), S(RAW_PAIR));
            // Serials 64034 and 64036. Both sides of a device get the same one, replacing the
            // differing pair that add() assigned, which makes it a local copy.
            const int32_t ser = 64034 + 2 * k;  // one array per device: two nodes
            d.cfg[PS_L].serial = d.cfg[PS_R].serial = ser;
            // Bit 7 of the byte that asyncvol also sets, here on both sides; it is what gets the
            // devices collected instead of handled one by one in the loop.
            d.showpair[PS_L][42] = d.showpair[PS_R][42] = 0x80;
            d.cfg[PS_L].attr = qmode ? 1 : 0;
        }
        // Plays the array's part: one suspend moves all devices to PSUS on both sides, even when
        // it named just the first. Without this they would stay in PAIR, and the wait that follows
        // the split would not see the status it is waiting for.
        fp.after = [this](int, fakepair_dev*, lcmd_body* b) {
            // Opcode 0x12 is one of the two that trace() shows as S; other requests leave the
            // states alone.
            if (b->lb_opcode != 0x12) return;
            for (fakepair_dev& x : fp.devs) x.showpair[PS_L][0] = x.showpair[PS_R][0] = RAW_PSUS;
        };
        req.rq_type = RQT_CREATESPLIT;
        // Cleared on both passes, so flags left by the first execution do not reach the second.
        req.rq_flags = 0;
        req.rq_mode = 1;
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &req), 0) << cap.log;
        EXPECT_EQ(trace(before), qmode ? "LS LS" : "LS");
        // Removed before the next pass builds its devices, so that the hook acts only during the
        // call it was set for.
        fp.after = nullptr;
    }
}

// The first refused device ends the operation with its code; what was sent
// for the devices before it stays, and nothing goes for the ones after it.
TEST_F(groupcase, RefusedDeviceEndsTheLoopAndEarlierChangesStay) {
    pairop_reset();
    // One token is expected for each type, the request for dev1. A second token would mean that
    // the loop went on to dev3.
    struct {
        uint32_t type;
        const char* trace;
    } rows[] = {{RQT_SPLIT, "LS"}, {RQT_LSPLIT, "LS"}, {RQT_DELETE_S, "LD"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        // Starting from an empty list keeps the names fixed: dev1 and dev3 are valid pairs, and
        // dev2 is the refused one between them.
        fp.devs.clear();
        add(P(RAW_PAIR), S(RAW_PAIR));
        // An S-VOL on both sides leaves no P-VOL to act on, so all three request types refuse the
        // device with EX_INVSTP.
        add(S(RAW_PAIR), S(RAW_PAIR));  // refused
        add(P(RAW_PAIR), S(RAW_PAIR));
        req.rq_type = r.type;
        // Zero means that both sides are examined; with RQF_LOCALONLY the conflict between the two
        // sides of dev2 would not be what is tested.
        req.rq_flags = 0;
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &req), EX_INVSTP);
        EXPECT_EQ(trace(before), r.trace);
        // The log has to name the device that stopped the operation, as the result code alone does
        // not tell which one it was.
        EXPECT_NE(cap.log.find("dev2"), std::string::npos) << cap.log;
    }
}
