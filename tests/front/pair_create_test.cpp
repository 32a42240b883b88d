// The group create and resync over the fake pair instance: which devices get
// a state change from which side, what is refused with which code and line,
// the consistency-group scan, the LDEV group side choice and the collected
// batch.
#include "front/groups/pair_create.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/groups/pair_dispatch.h"
#include "model/user_files.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Raw statuses as the array reports them.
enum : uint8_t { R_SMPL = 0, R_COPY = 1, R_PAIR = 2, R_PSUS = 3, R_SSWS = 14 };
constexpr bool P = false, S = true;  // the S-VOL bit of a status

// These are byte offsets into a whole request. A remote command has its body 92 bytes further on,
// at 220 instead of 128, so a reader must know the request class before it touches the body.
constexpr int L_BODY = 128, R_BODY = 128 + 92;  // lcmd_body in L_CMD / R_CMD

// One device: its status on both sides as the array reports it.
fakepair_dev pairdev_of(int n, uint8_t lraw, bool lsvol, uint8_t rraw, bool rsvol) {
    // The number n fixes every identity of the device: 1 gives dev1 with LDEV 0x101 on array 64034
    // and LDEV 0x201 on array 64035. Devices with different small numbers therefore never share a
    // volume.
    const std::string name = "dev" + std::to_string(n);
    const uint16_t lldev = static_cast<uint16_t>(0x100 + n),
                   rldev = static_cast<uint16_t>(0x200 + n);
    fakepair_dev d = fakepair_mkdev(name.c_str(), 64034, lldev, 64035, rldev);
    // fence DATA, as the requests ask
    fakepair_setpair(&d, PS_L, lraw, lsvol, 0x40, 64034, lldev, 64035, rldev);
    // Both calls pass the local volume first and the remote one second; only the side, the raw
    // status and the S-VOL bit change. That lets a test build contradictory pairs, such as P-VOLs
    // on both sides.
    fakepair_setpair(&d, PS_R, rraw, rsvol, 0x40, 64034, lldev, 64035, rldev);
    return d;
}

// The tests share one pattern: rebuild req, load fp.devs, note how many requests were sent so far,
// call pairop_create, then compare the return code, the list from sent() and the log. The
// connection is opened once in SetUp, so table rows within a test run over the same link and the
// same growing request list.
struct createcase : linkcase {
    pairop_req req{};
    void SetUp() override {
        linkcase::SetUp();
        // G1 has to match the group that reset_request() asks for. LGRP and RGRP are the names by
        // which LdevGroupRewritesTheSideOnce designates the local and the remote side.
        fp.group = "G1";
        fp.ident[PS_L] = "LGRP";
        fp.ident[PS_R] = "RGRP";
        connect();
    }
    void reset_request() {
        // The request is cleared as a whole because pairop_create can write into it, for example
        // into the side and the LDEV group name. Without this, one table row would pass its
        // rewritten side on to the next. Fields not set below stay zero, which leaves the pair
        // volume and LDEV group names empty.
        req = pairop_req{};
        req.rq_family = 1;
        req.rq_type = RQT_CREATE_NOCOPY;
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        req.rq_side = RQS_LOCAL;
        req.rq_fence = FENCE_DATA;
        req.rq_flags = RQF_FENCE;
        req.rq_pace = 131;
        req.rq_posbase = 1;
        req.rq_waitticks = -1;
        strcpy(req.rq_group, "G1");
    }
    // The state changes and consistency-group queries sent since request
    // number `from`: "L:dev1" a local change, "R:dev1" a remote one,
    // "LCTG" / "RCTG" a consistency-group id query.
    std::vector<std::string> sent(size_t from) {
        // The entries keep the order of sending, so a comparison checks the sequence as well as
        // the set of changes. A caller takes the request count just before its call and passes it
        // as the start.
        std::vector<std::string> out;
        auto reqs = fp.fi.requests();
        for (size_t k = from; k < reqs.size(); ++k) {
            const std::vector<uint8_t>& m = reqs[k];
            const int cls = rdi32(m.data(), 112);
            // Configuration reads and other request classes have no command body at these offsets,
            // so they are passed over before the body is looked at.
            if (cls != L_CMD && cls != R_CMD) continue;
            const int base = cls == L_CMD ? L_BODY : R_BODY;
            const auto* b = reinterpret_cast<const lcmd_body*>(&m[base]);
            const std::string side = cls == L_CMD ? "L" : "R";
            // Opcodes 0x10, 0x12 and 0x13 count as state changes. An LDEV query is listed only
            // when both bits of 0x22 are set, so the ordinary queries made while checking devices
            // do not show up in the expected lists.
            if (b->lb_opcode == 0x10 || b->lb_opcode == 0x12 || b->lb_opcode == 0x13)
                out.push_back(side + ":" + b->lb_devname);
            else if (b->lb_opcode == LB_OP_GETLDEV && (b->lb_flags & 0x22) == 0x22)
                out.push_back(side + "CTG");
        }
        return out;
    }
    // The data area of the last state change sent.
    std::vector<uint8_t> lastdata() {
        auto reqs = fp.fi.requests();
        // The search runs backwards to find the latest change first. Testing k before the
        // decrement lets index 0 be visited and ends the loop at once for an empty list, although
        // size_t cannot go below zero.
        for (size_t k = reqs.size(); k-- > 0;) {
            const int cls = rdi32(reqs[k].data(), 112);
            const int base = cls == L_CMD ? L_BODY : R_BODY;
            // The class test must stay in front: for another kind of request the base above falls
            // to the remote offset, which may lie past the end of the message. Only opcode 0x10 at
            // body byte 32 is accepted here, and its data area runs from body byte 116 up to 628,
            // which makes 512 bytes. With no such request the result is empty, so callers check
            // the size before indexing.
            if ((cls == L_CMD || cls == R_CMD) && reqs[k][base + 32] == 0x10)
                return std::vector<uint8_t>(reqs[k].begin() + base + 116,
                                            reqs[k].begin() + base + 628);
        }
        return {};
    }
};

using vs = std::vector<std::string>;

// The setup function receives a freshly reset request and an empty device list and fills in what
// the case needs. The changes must match exactly and in order, while the line only has to occur
// somewhere in the log; a null line leaves the log unchecked.
struct row {
    const char* name;
    std::function<void(pairop_req&, std::vector<fakepair_dev>&)> setup;
    int want;
    vs changes;
    const char* line;  // logged, or null
};

}  // namespace

TEST_F(createcase, AdmissibilityTable) {
    // This leaves the request as reset_request() built it, so the case runs as RQT_CREATE_NOCOPY
    // from the local side. The list is captured by copy because the returned function runs later,
    // after the parameter is gone.
    auto devs = [](std::vector<fakepair_dev> d) {
        return [d](pairop_req&, std::vector<fakepair_dev>& out) { out = d; };
    };
    // For cases that also change the request: the devices are stored first, then rq edits the
    // request.
    auto with = [](std::function<void(pairop_req&)> rq, std::vector<fakepair_dev> d) {
        return [rq, d](pairop_req& r, std::vector<fakepair_dev>& out) {
            out = d;
            rq(r);
        };
    };
    // The flags are added with OR, so the RQF_FENCE from the reset stays in force. With
    // RQF_PRIMARY added, the PAIR-SMPL device that the plain request accepts as active is refused
    // instead.
    auto type = [](uint32_t t, uint32_t flags = 0) {
        return [t, flags](pairop_req& r) {
            r.rq_type = t;
            r.rq_flags |= flags;
        };
    };
    auto smpl = [](int n) { return pairdev_of(n, R_SMPL, P, R_SMPL, P); };
    auto active = [](int n) { return pairdev_of(n, R_PAIR, P, R_PAIR, S); };
    // The device comes in by value, so the edit touches only the copy that is returned.
    auto tweak = [](fakepair_dev d, std::function<void(fakepair_dev&)> f) {
        f(d);
        return d;
    };
    // A row that wants 0 with no changes describes a pair that already is in the wanted state, so
    // nothing is sent. A plain resync goes out from the side that holds the P-VOL: PSUS with the
    // P-VOL local gives "L:dev1", with the P-VOL remote "R:dev1". RQT_SWAP_P instead acts on a
    // remote S-VOL in SSWS and RQT_SWAP_S on a local one. Devices are handled in order, so a
    // refusal at dev2 leaves the change already sent for dev1 in the expected list.
    const row rows[] = {
        {"create: all P-VOLs active",
         devs({active(1), pairdev_of(2, R_COPY, P, R_COPY, S)}),
         0,
         {},
         nullptr},
        {"create: side 1 from the local side",
         devs({smpl(1), smpl(2)}),
         0,
         {"L:dev1", "L:dev2"},
         nullptr},
        {"create: side 2 from the remote side",
         with([](pairop_req& r) { r.rq_side = RQS_REMOTE; }, {smpl(1)}),
         0,
         {"R:dev1"},
         nullptr},
        {"create: not simplex",
         devs({pairdev_of(1, R_PSUS, P, R_PSUS, S)}),
         EX_INVSTP,
         {},
         "[twinseize] Pairstatus must be SIMPLEX.: local PSUS, remote PSUS, devname dev1\n"},
        {"create: a refused device keeps the changes before it",
         devs({smpl(1), pairdev_of(2, R_SMPL, P, R_PSUS, S)}),
         EX_INVSTP,
         {"L:dev1"},
         "[twinseize] Pairstatus must be SIMPLEX.: local SMPL, remote PSUS, devname dev2\n"},
        {"create: MU numbers that do not fit",
         with(
             [](pairop_req& r) {
                 r.rq_fence = FENCE_NEVER;
                 r.rq_flags |= RQF_JP;
             },
             {[&] {
                 fakepair_dev d = smpl(1);
                 // Only the remote number moves, which gives the unequal pair 0 and 1 that the
                 // expected message quotes.
                 d.cfg[PS_R].mun = 1;
                 return d;
             }()}),
         EX_INVMUN,
         {},
         "[twinseize] : MU#s must be a pair of valid values in the mode.(devname:dev1,P-MU#:0,"
         "S-MU#:1)\n"},
        {"create: remote S-VOL disabled",
         devs({tweak(smpl(1), [](fakepair_dev& d) { d.showpair[PS_R][123] = 0x08; })}),
         EX_ESVOLD,
         {},
         "[twinseize] remote volume of devname(dev1) has a S-VOL disable flag.\n"},
        {"create side 2: local S-VOL disabled",
         with([](pairop_req& r) { r.rq_side = RQS_REMOTE; },
              {tweak(smpl(1), [](fakepair_dev& d) { d.showpair[PS_L][123] = 0x08; })}),
         EX_ESVOLD,
         {},
         "[twinseize] local volume of devname(dev1) has a S-VOL disable flag.\n"},
        {"create 0x10: PAIR-SMPL",
         with(type(RQT_CREATE_NOCOPY, RQF_PRIMARY), {pairdev_of(1, R_PAIR, P, R_SMPL, P)}),
         EX_INVSTP,
         {},
         "[twinseize] : devname(dev1) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n"},
        {"create 0x10: SMPL-COPY",
         with(type(RQT_CREATE_NOCOPY, RQF_PRIMARY), {pairdev_of(1, R_SMPL, P, R_COPY, P)}),
         EX_INVSTP,
         {},
         "[twinseize] : devname(dev1) is SMPL-PAIR or SMPL-COPY, and not for twinform.\n"},
        {"create without 0x10: PAIR-SMPL is active",
         devs({pairdev_of(1, R_PAIR, P, R_SMPL, P)}),
         0,
         {},
         nullptr},
        {"create: CTGs differ between active P-VOLs",
         devs({tweak(active(1), [](fakepair_dev& d) { d.showpair[PS_L][43] = 1; }),
               tweak(active(2), [](fakepair_dev& d) { d.showpair[PS_L][43] = 2; })}),
         EX_EXTCTG,
         {},
         "[twinseize] : CTGID of devname(dev2) is different from other volume(s).\n"},
        {"create -vr from the S-VOL host: CTGs differ between active P-VOLs",
         with([](pairop_req& r) { r.rq_side = RQS_REMOTE; },
              {tweak(pairdev_of(1, R_PAIR, S, R_PAIR, P),
                     [](fakepair_dev& d) { d.showpair[PS_R][43] = 1; }),
               tweak(pairdev_of(2, R_PAIR, S, R_PAIR, P),
                     [](fakepair_dev& d) { d.showpair[PS_R][43] = 2; })}),
         EX_EXTCTG,
         {},
         "[twinseize] : CTGID of devname(dev2) is different from other volume(s).\n"},
        {"create -vr from the S-VOL host: active P-VOLs in one CTG",
         with([](pairop_req& r) { r.rq_side = RQS_REMOTE; },
              {tweak(pairdev_of(1, R_PAIR, S, R_PAIR, P),
                     [](fakepair_dev& d) { d.showpair[PS_R][43] = 2; }),
               tweak(pairdev_of(2, R_PAIR, S, R_PAIR, P),
                     [](fakepair_dev& d) { d.showpair[PS_R][43] = 2; })}),
         0,
         {},
         nullptr},
        {"create -l",
         with(type(RQT_CREATE, RQF_LOCALONLY), {smpl(1)}),
         EX_UNWOPT,
         {},
         "[twinseize] twinform -l is not allowed.\n"},
        {"create without -m ov: migrating volume",
         devs({tweak(smpl(1), [](fakepair_dev& d) { d.showpair[PS_R][105] = 0x20; })}),
         EX_UNWOPT,
         {},
         "[twinseize] twinform without -m ov is not allowed because VolumeMigration(Orvane) "
         "volume(dev1) exists.\n"},
        {"create -m ov: a paired volume outside a migration",
         with([](pairop_req& r) { r.rq_mmode = 3; }, {active(1)}),
         EX_UNWOPT,
         {},
         "[twinseize] twinform -m ov is not allowed because KESP/WZ volume(dev1) exists.\n"},
        {"create -m ov: paired volumes in a migration are an active pair",
         with([](pairop_req& r) { r.rq_mmode = 3; }, {tweak(active(1),
                                                            [](fakepair_dev& d) {
                                                                // The migration bit on both sides is what separates
                                                                // this case from the one before it, where the same
                                                                // active pair without the bit is refused with
                                                                // EX_UNWOPT.
                                                                d.showpair[PS_L][105] = 0x20;
                                                                d.showpair[PS_R][105] = 0x20;
                                                            })}),
         0,
         {},
         nullptr},
        {"resync: local P-VOL in PSUS",
         with(type(RQT_RESYNC), {pairdev_of(1, R_PSUS, P, R_PSUS, S)}),
         0,
         {"L:dev1"},
         nullptr},
        {"resync: remote P-VOL in PSUS",
         with(type(RQT_RESYNC), {pairdev_of(1, R_PSUS, S, R_PSUS, P)}),
         0,
         {"R:dev1"},
         nullptr},
        {"resync: active", with(type(RQT_RESYNC), {active(1)}), 0, {}, nullptr},
        {"resync: simplex",
         with(type(RQT_RESYNC), {smpl(1)}),
         EX_INVSTP,
         {},
         "[twinseize] dev1 has a SIMPLEX volume, not for resync.\n"},
        {"resync: two P-VOLs",
         with(type(RQT_RESYNC), {pairdev_of(1, R_PSUS, P, R_PSUS, P)}),
         EX_INVSTP,
         {},
         "[twinseize] dev1 has same voltype(P-VOL) between local and remote.\n"},
        {"resync: S-VOLs in SSWS",
         with(type(RQT_RESYNC), {pairdev_of(1, R_SSWS, S, R_PSUS, S)}),
         EX_INVSTP,
         {},
         "[twinseize] P-VOL status is not for resync: local SSUS, remote PSUS, devname dev1\n"},
        {"resync: migration",
         with(type(RQT_RESYNC), {tweak(pairdev_of(1, R_PSUS, P, R_PSUS, S),
                                       [](fakepair_dev& d) { d.showpair[PS_R][105] = 0x20; })}),
         EX_UNWCMD,
         {},
         "[twinseize] twinrejoin is not allowed in VolumeMigration(Orvaning).\n"},
        {"resync local only: S-VOL",
         with(type(RQT_RESYNC, RQF_LOCALONLY), {pairdev_of(1, R_PSUS, S, R_PSUS, P)}),
         EX_INVVOL,
         {},
         "[twinseize] local volume of dev1 is SVOL though local resync is selected.\n"},
        {"resync local only: P-VOL in PSUS",
         with(type(RQT_RESYNC, RQF_LOCALONLY), {pairdev_of(1, R_PSUS, P, R_PSUS, S)}),
         0,
         {"L:dev1"},
         nullptr},
        {"resync local only: SSUS",
         with(type(RQT_RESYNC, RQF_LOCALONLY), {pairdev_of(1, 5, P, R_PSUS, S)}),
         EX_INVSTP,
         {},
         "[twinseize] local status of dev1 is not for resync.\n"},
        {"swap resync 14: remote S-VOL in SSWS",
         with(type(RQT_SWAP_P), {pairdev_of(1, R_PSUS, P, R_SSWS, S)}),
         0,
         {"R:dev1"},
         nullptr},
        {"swap resync 14: remote S-VOL in PSUS",
         with(type(RQT_SWAP_P), {pairdev_of(1, R_PSUS, P, R_PSUS, S)}),
         EX_INVSTP,
         {},
         "[twinseize] S-VOL status is not for swapresync: local PSUS, remote PSUS, devname "
         "dev1\n"},
        {"swap resync 15: local SSWS",
         with(type(RQT_SWAP_S), {pairdev_of(1, R_SSWS, S, R_PSUS, P)}),
         0,
         {"L:dev1"},
         nullptr},
        {"swap resync 15: local P-VOLs in PAIR",
         with(type(RQT_SWAP_S), {active(1), active(2)}),
         0,
         {},
         nullptr},
        {"swap resync 15: local simplex",
         with(type(RQT_SWAP_S), {smpl(1)}),
         EX_INVVOL,
         {},
         "[twinseize] local volume of dev1 is SIMPLEX though -swaps is selected.\n"},
        {"swap resync 15: local S-VOL in SSUS",
         with(type(RQT_SWAP_S), {pairdev_of(1, 5, S, R_PSUS, P)}),
         EX_INVSTP,
         {},
         "[twinseize] local status of dev1 is not for 'resync -swaps'(5:7).\n"},
    };
    for (const row& r : rows) {
        // The rows share the checks below, so a failure needs the case name to be traced to its
        // row.
        SCOPED_TRACE(r.name);
        reset_request();
        std::vector<fakepair_dev> d;
        r.setup(req, d);
        fp.devs = d;
        // The request list keeps growing over the whole table. Taking its size here, just before
        // the call, keeps the changes of earlier rows out of the comparison.
        const size_t from = fp.fi.requests().size();
        logcap cap;
        EXPECT_EQ(pairop_create("twinseize", &req), r.want) << cap.log;
        // This is checked for refused rows too, since a refusal must not send anything beyond the
        // changes listed for it.
        EXPECT_EQ(sent(from), r.changes);
        if (r.line != nullptr) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

// The designated LDEV group decides the P-VOL side once: the request keeps
// the rewritten side and the cleared name.
TEST_F(createcase, LdevGroupRewritesTheSideOnce) {
    // side is what the request starts with and newside what it must hold afterwards. A name found
    // on the remote side flips the request, so RGRP turns LOCAL into REMOTE and REMOTE into LOCAL,
    // while LGRP keeps LOCAL. An unknown name ends in EX_ENOGRP with the side untouched and
    // nothing sent.
    struct lrow {
        const char* group;
        int32_t side;
        int want;
        int32_t newside;
        vs changes;
    } rows[] = {
        {"RGRP", RQS_LOCAL, 0, RQS_REMOTE, {"R:dev1", "R:dev2"}},
        {"RGRP", RQS_REMOTE, 0, RQS_LOCAL, {"L:dev1", "L:dev2"}},
        {"LGRP", RQS_LOCAL, 0, RQS_LOCAL, {"L:dev1", "L:dev2"}},
        {"NOSUCH", RQS_LOCAL, EX_ENOGRP, RQS_LOCAL, {}},
    };
    for (const lrow& r : rows) {
        reset_request();
        strcpy(req.rq_ldevgrp, r.group);
        req.rq_side = r.side;
        fp.devs = {pairdev_of(1, R_SMPL, P, R_SMPL, P), pairdev_of(2, R_SMPL, P, R_SMPL, P)};
        const size_t from = fp.fi.requests().size();
        logcap cap;
        EXPECT_EQ(pairop_create("twinseize", &req), r.want) << r.group;
        EXPECT_EQ(req.rq_side, r.newside) << r.group;
        EXPECT_EQ(sent(from), r.changes) << r.group;
        if (r.want == 0) {
            // The name has to be empty after success, or a second run with the same request would
            // flip the side again: with RGRP, LOCAL would become REMOTE and then LOCAL once more.
            EXPECT_EQ(req.rq_ldevgrp[0], '\0');
        } else {
            // After a failure the side was not decided, so the name stays in the request.
            EXPECT_STREQ(req.rq_ldevgrp, r.group);
            EXPECT_NE(cap.log.find("[twinseize] The designated LDEVGRPNAME(NOSUCH) is not found "
                                   "in the COPYGRP(G1).\n"),
                      std::string::npos);
        }
    }
}

// A consistency-group create first scans the whole group: a paired device
// outside any CTG fails it before anything is created.
TEST_F(createcase, CtgScanRefusesAPairedDeviceWithoutCtg) {
    reset_request();
    req.rq_flags |= RQF_CTGOP;
    // The order matters: dev1 could be created and stands before the bad dev2. If devices were
    // checked one at a time, "L:dev1" would already have been sent, so the empty list below proves
    // that the scan comes first.
    fp.devs = {pairdev_of(1, R_SMPL, P, R_SMPL, P), pairdev_of(2, R_PAIR, P, R_PAIR, S)};
    const size_t from = fp.fi.requests().size();
    logcap cap;
    EXPECT_EQ(pairop_create("twinseize", &req), EX_ENQVOL);
    EXPECT_EQ(sent(from), vs{});
    EXPECT_NE(cap.log.find("[twinseize] : devname(dev2) does not have CTGID.\n"), std::string::npos)
        << cap.log;
}

// For one pair volume the scan reads the whole group, the create then works
// on the named volume with the group's CTG, and rq_kind comes back.
TEST_F(createcase, CtgScanOfOneVolumeRestoresTheKind) {
    // The second round makes the scan itself fail, to show that rq_kind is put back on the error
    // path as well.
    for (bool fail : {false, true}) {
        reset_request();
        req.rq_flags |= RQF_CTGOP;
        req.rq_kind = RQK_VOLUME;
        strcpy(req.rq_pairvol, "dev1");
        fakepair_dev d2 = pairdev_of(2, R_PAIR, P, R_PAIR, S);
        d2.showpair[PS_L][42] = fail ? 0 : 0x01;  // CTG of a synchronous pair
        // The id 7 is present in both rounds, so byte 42 alone decides whether dev2 counts as
        // having a CTG.
        d2.showpair[PS_L][43] = 7;
        fp.devs = {pairdev_of(1, R_SMPL, P, R_SMPL, P), d2};
        const size_t from = fp.fi.requests().size();
        logcap cap;
        EXPECT_EQ(pairop_create("twinseize", &req), fail ? EX_ENQVOL : 0);
        // This stands ahead of the early continue so that it covers both rounds.
        EXPECT_EQ(req.rq_kind, RQK_VOLUME);
        if (fail) continue;
        EXPECT_EQ(sent(from), vs{"L:dev1"});
        const std::vector<uint8_t> data = lastdata();
        // The size has to be asserted, not just expected, because lastdata() returns an empty
        // vector when no create was sent and the next line indexes into it.
        ASSERT_EQ(data.size(), 512u);
        EXPECT_EQ(data[41], 7);  // the CTG the scan found
        // the configuration was read twice: whole group, then the volume
        std::vector<std::string> reads;
        auto reqs = fp.fi.requests();
        // Byte 164 of a configuration read holds the volume name as text, empty when the whole
        // group is wanted. The names in order therefore tell the reads of the scan from those of
        // the create.
        for (size_t k = from; k < reqs.size(); ++k)
            if (rdi32(reqs[k].data(), 112) == L_RDCFG)
                reads.push_back(reinterpret_cast<const char*>(&reqs[k][164]));
        EXPECT_EQ(reads, (vs{"", "", "dev1", "dev1"}));  // count pass and fill pass each
    }
}

// Devices in Q-Marker mode are collected: nothing is sent in the loop, then
// one consistency-group id query per array node, then the flagged creates.
TEST_F(createcase, CollectedGroupSendsAfterTheLoop) {
    reset_request();
    req.rq_fence = FENCE_ASYNC;
    std::vector<fakepair_dev> d = {pairdev_of(1, R_SMPL, P, R_SMPL, P),
                                   pairdev_of(2, R_SMPL, P, R_SMPL, P)};
    // The loop takes each device by reference, so the marks land in d itself; they must be set
    // before d is copied into fp.devs. Both sides of both devices get them, which makes the whole
    // group eligible for collecting.
    for (fakepair_dev& x : d)
        for (int s : {PS_L, PS_R}) {
            x.cfg[s].attr = 0x01;  // Q-Marker mode
            x.cfg[s].jgiven = 1;
            // Adding 1 gives the two sides different journal ids and keeps both away from 0.
            x.cfg[s].jnlid = static_cast<uint8_t>(s + 1);
            x.ldev[s][261] = 15;    // largest CTG id
            x.ldev[s][273] = 0x80;  // the used-id bitmap is given (all free)
        }
    fp.devs = d;
    const size_t from = fp.fi.requests().size();
    logcap cap;
    EXPECT_EQ(pairop_create("twinseize", &req), 0) << cap.log;
    // Both devices lie on the same two arrays, so there is one id query for each side, not one for
    // each device. Both queries come before the first create.
    EXPECT_EQ(sent(from), (vs{"LCTG", "RCTG", "L:dev1", "L:dev2"}));
}

// The dispatcher's create types reach this routine.
TEST_F(createcase, DispatcherRunsCreateAndResync) {
    pairop_reset();
    // These requests enter through pairop_exec instead of pairop_create, and each type must end in
    // the same single local change.
    for (uint32_t t : {RQT_CREATE, RQT_CREATE_NOCOPY, RQT_CREATE3}) {
        reset_request();
        req.rq_type = t;
        fp.devs = {pairdev_of(1, R_SMPL, P, R_SMPL, P)};
        const size_t from = fp.fi.requests().size();
        EXPECT_EQ(pairop_exec("twinseize", &req), 0) << t;
        EXPECT_EQ(sent(from), vs{"L:dev1"}) << t;
    }
}

// A resync of a consistency group is collected when the array takes it
// group-wide: one request for the recorded first device, or one per marked
// array node in Q-Marker mode; without the group-wide answer every device
// is sent in the loop.
TEST_F(createcase, CollectedResync) {
    // The last two rows expect the same list by different routes: in Q-Marker mode there is one
    // request for each of the two arrays, while in the per-device case the loop sends both. The
    // first row shows the saving, where two devices need a single request.
    struct crow {
        const char* name;
        uint8_t cfgattr;  // Q-Marker mode of the configuration entries
        uint8_t sp41;     // the arrays' per-device operation bits
        vs changes;
    } rows[] = {
        {"first device recorded", 0, 0, {"L:dev1"}},
        {"one per marked node", 0x01, 0, {"L:dev1", "L:dev2"}},
        {"array resyncs per device", 0, 0x01, {"L:dev1", "L:dev2"}},
    };
    for (const crow& r : rows) {
        reset_request();
        req.rq_type = RQT_RESYNC;
        // This also drops the RQF_FENCE that reset_request() sets, so the resync carries no create
        // options.
        req.rq_flags = 0;
        std::vector<fakepair_dev> d = {pairdev_of(1, R_PSUS, P, R_PSUS, S),
                                       pairdev_of(2, R_PSUS, P, R_PSUS, S)};
        // With both devices on one array the Q-Marker row would have a single node to send to and
        // could not be told from the first row.
        d[1].cfg[PS_L].serial = 64036;  // the second device on an array of its own
        for (fakepair_dev& x : d)
            for (int s : {PS_L, PS_R}) {
                x.cfg[s].attr = r.cfgattr;
                x.showpair[s][42] = 0x01;  // CTG of a synchronous pair
                // A zero here lets the array take the resync for the group as a whole; the value
                // 0x01 makes it a matter for each device.
                x.showpair[s][41] = r.sp41;
            }
        fp.devs = d;
        const size_t from = fp.fi.requests().size();
        logcap cap;
        EXPECT_EQ(pairop_create("twinseize", &req), 0) << r.name << cap.log;
        EXPECT_EQ(sent(from), r.changes) << r.name;
    }
}

// The pool checks of a local-copy create whose S-VOL side is a pool volume
// (LDEV block byte 315 = 1 and no inquiry identity).
TEST_F(createcase, LocalCopyCreatePoolChecks) {
    struct prow {
        const char* name;
        int poolside;  // the side whose volume is the pool volume, -1 none
        // These are copied into bytes 1, 36, 6 and 7 of the pool information. Byte 6 is the mark
        // and byte 7 the use, both in percent: 80 with 70 fits, 80 with 90 is refused, and 0 with
        // 0 passes because the use has to be above the mark.
        uint8_t p1, p36, p6, p7;
        bool rsgcheck;  // resource-group checks in force, map value 9
        bool permit;
        int want;
        vs changes;
        const char* line;
    } rows[] = {
        {"no pool volume", -1, 0, 0, 0, 0, false, false, 0, {"L:dev1"}, nullptr},
        {"pool fits", PS_R, 0, 0, 80, 70, false, false, 0, {"L:dev1"}, nullptr},
        {"P-VOL side is the pool volume",
         PS_L,
         0,
         0,
         0,
         0,
         false,
         false,
         EX_INVARG,
         {},
         "[twinseize] the SMPL volume designated for primary should be used for S-VOL for WZ.\n"},
        {"pool used above its mark",
         PS_R,
         0,
         0,
         80,
         90,
         false,
         false,
         EX_ENOPOL,
         {},
         "[twinseize] Cannot execute twinform command for WZ because the POOL(PID=3) is not "
         "enough.: Used:90% > HWM:80%\n"},
        {"pool without the KVB support",
         PS_R,
         1,
         0,
         0,
         0,
         false,
         false,
         EX_INVARG,
         {},
         "[twinseize] Cannot execute twinform command for KVB because a desinated DPPOOL(PID=3) "
         "doesn't support it.\n"},
        {"pool LDEV in a permitted group", PS_R, 0, 0, 0, 0, true, true, 0, {"L:dev1"}, nullptr},
        {"pool LDEV in another group", PS_R, 0, 0, 0, 0, true, false, EX_EGPERM, {}, nullptr},
    };
    // The array is declared outside the loop because the request only points to it. Rows without
    // the resource-group check leave rq_units null, as the reset made it.
    usrauth_rec units[1]{};
    for (const prow& r : rows) {
        reset_request();
        req.rq_type = RQT_CREATE;
        req.rq_mode = 1;
        req.rq_pid = 3;
        fakepair_dev d = pairdev_of(1, R_SMPL, P, R_SMPL, P);
        d.cfg[PS_R].serial = 64034;  // a local copy stays on its array
        // The value -1 must not be used as an index; it leaves both volumes ordinary.
        if (r.poolside >= 0) d.ldev[r.poolside][315] = 1;
        fp.devs = {d};
        fp.poolset = true;
        // The fake keeps its pool block between rows, so without the clearing the LDEV mark in
        // byte 51 or an earlier row's figures would leak into the next case.
        memset(fp.poolinfo, 0, sizeof fp.poolinfo);
        fp.poolinfo[1] = r.p1, fp.poolinfo[36] = r.p36, fp.poolinfo[6] = r.p6;
        fp.poolinfo[7] = r.p7;
        memset(units, 0, sizeof units);
        if (r.rsgcheck) {
            req.rq_units = units;
            units[0].serial = 64034;
            fp.poolinfo[51] = 1;  // the pool has an LDEV to map
            fp.maprsg = 9;
            // The group map is read from the top bit of each byte: group 9 is byte 9 / 8 = 1 and
            // bit 9 % 8 = 1 from the left, so 0x80 >> 1 = 0x40. Without it the map stays zero, no
            // group is permitted and the create ends in EX_EGPERM.
            if (r.permit) units[0].rsgmap[1] = 0x40;  // group 9
        }
        const size_t from = fp.fi.requests().size();
        logcap cap;
        EXPECT_EQ(pairop_create("twinseize", &req), r.want) << r.name << cap.log;
        EXPECT_EQ(sent(from), r.changes) << r.name;
        if (r.line != nullptr) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << r.name << cap.log;
        } else if (r.want != 0) {
            // A refused row without a line is the permission case. It must fail by its code alone,
            // without one of the pool messages that mention twinform.
            EXPECT_EQ(cap.log.find("twinform"), std::string::npos) << r.name << cap.log;
        }
    }
    fp.poolset = false;
}
