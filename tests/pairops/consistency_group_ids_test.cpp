// Consistency-group id choice against the fake instance: the consistency-
// group block of each array is put in the GETLDEV answer of its side.
#include "pairops/consistency_group_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Two device pairs on four different arrays, plus a hand-filled context h whose ids all start as
// unknown. The tests write consistency-group blocks into the fake's devices, call a search on h
// and then look at the ids kept in h and at the requests the fake received.
struct ctgids : linkcase {
    handgrp h{2};
    void SetUp() override {
        linkcase::SetUp();
        fp.group = "G1";
        fp.devs.push_back(fakepair_mkdev("dev1", 64034, 0x105, 64035, 0x203));
        fp.devs.push_back(fakepair_mkdev("dev2", 64036, 0x106, 64037, 0x204));
        connect();
        h.req.rq_fence = FENCE_ASYNC;
        // -1 means not known yet. The searches ask the arrays only while the id is -1, so any
        // other starting value would end them before a request is sent.
        for (pairgrp_side& s : h.g.pg_side) s.ctgid = s.maxctg = s.grpctg = -1;
        h.g.pg_dsgctgid = h.g.pg_refctg = h.g.pg_refkind = -1;
    }
    // The consistency-group block of side s of device d: largest id max,
    // bitmap with the ids in use, proposal (-1 none; 255 all used).
    void block(int d, int s, int max, std::initializer_list<int> inuse, int propose = -1,
               bool bitmap = true) {
        uint8_t* b = fp.devs[d].ldev[s];
        // Clears up to byte 465, the bitmap included, so ids set by an earlier row do not stay in
        // use.
        memset(b + 259, 0, 466 - 259);
        // Each header value is written at two places, 259 to 261 and 270 to 272, so a test need
        // not care which copy is read.
        b[261] = b[272] = static_cast<uint8_t>(max);
        // The flag stays 0 for 255, while the id byte below still holds 255. That pair of values
        // is how "all used" differs from "no proposal".
        b[259] = b[270] = propose >= 0 && propose != 255;
        b[260] = b[271] = static_cast<uint8_t>(propose < 0 ? 0 : propose);
        if (bitmap) b[273] = 0x80;
        // The highest bit of a byte is the lowest id: id 10 is mask 0x20 in byte 281.
        for (int n : inuse) b[280 + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    }
    // Counts the requests received so far; an unchanged count proves that a call answered from the
    // context.
    size_t sent() { return fp.fi.requests().size(); }
};

}  // namespace

TEST_F(ctgids, BitmapSearchTable) {
    // An id is free only if neither array uses it, and the search ends at the smaller of the two
    // largest ids. In the first row 0 to 4 are taken on one side or the other, so 5 is chosen. A
    // designated id may be in use on both arrays or on neither, but not on one alone. Id 15 is an
    // invalid argument when it is above both limits of 10, and merely unavailable when one side
    // reaches 20.
    struct row {
        const char* name;
        std::initializer_list<int> a, b;
        int amax, bmax;
        int designated;  // -1 none
        int want, id;
    } rows[] = {
        {"lowest free on both", {0, 1, 2, 3}, {0, 1, 4}, 20, 20, -1, 0, 5},
        {"all used up to the largest", {0, 1, 2, 3}, {}, 3, 20, -1, EX_ENOCTG, -1},
        {"designated used on both", {7}, {7}, 20, 20, 7, 0, 7},
        {"designated used on one", {7}, {}, 20, 20, 7, EX_ENOCTG, 7},
        {"designated above the largest", {}, {}, 10, 10, 15, EX_INVARG, 15},
        {"designated in range on one side only", {}, {}, 10, 20, 15, EX_ENOCTG, 15},
        {"smaller largest of the two", {0}, {}, 30, 0x0C, -1, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this reset the id found by the previous row would be returned and the new blocks
        // would not be read.
        for (pairgrp_side& s : h.g.pg_side) s.ctgid = s.maxctg = -1;
        h.req.rq_flags = r.designated >= 0 ? uint32_t{RQF_CTGID} : 0u;
        h.req.rq_ctgid = r.designated;
        block(0, PS_L, r.amax, r.a);
        block(0, PS_R, r.bmax, r.b);
        logcap cap;
        EXPECT_EQ(getctgidfrombitmap(&h.g, 0, 0), r.want);
        // the id stays even when refused: callers stop at once
        EXPECT_EQ(h.g.pg_side[PS_L].ctgid, r.id);
        // A refusal for lack of an id also dumps the bitmaps to the log.
        if (r.want == EX_ENOCTG) {
            EXPECT_NE(cap.log.find("local bitmap"), std::string::npos);
        }
    }
    // the id is known now: nothing is asked again
    const size_t before = sent();
    // The last row left id 1 in the context, which is enough for success.
    EXPECT_EQ(getctgidfrombitmap(&h.g, 0, 0), 0);
    EXPECT_EQ(sent(), before);
}

TEST_F(ctgids, ProposalPathAndItsRefusals) {
    // no bitmap: the array's proposal of the side named
    block(0, PS_L, 20, {}, 9, false);
    // The two sides propose different ids, so the 11 expected below can only come from the remote
    // block.
    block(0, PS_R, 20, {}, 11, false);
    ASSERT_EQ(getctgidfrombitmap(&h.g, 0, 1), 0);
    EXPECT_EQ(h.g.pg_side[PS_R].ctgid, 11);
    EXPECT_EQ(h.g.pg_side[PS_R].maxctg, 20);
    // Only the side named by the last argument is filled in on this path.
    EXPECT_EQ(h.g.pg_side[PS_L].ctgid, -1);
    auto m = fp.fi.requests().back();
    EXPECT_EQ(m[160 + 92], 0xA0);
    EXPECT_EQ(m[224 + 92], 0x22);

    // A proposal of 255 means that all ids are taken, and the copy mode of the device picks the
    // error code and the wording. A largest id of 0 means that the array has no such groups at
    // all.
    struct {
        uint8_t mode;
        int propose, max, want;
        const char* log;
    } rows[] = {
        {0, 255, 20, EX_ENXCTG, "All CTGID has already been used in GDQ."},
        {1, 255, 20, EX_ENOCTG, "All KESPCTGID has already been used."},
        {0, 0, 0, EX_INVCMD, "TULVMAXCTGID is 0. Not supported TULVCTGID."},
    };
    for (auto r : rows) {
        h.g.pg_side[PS_L].ctgid = -1;
        h.devs[0].pd_mode = r.mode;
        block(0, PS_L, r.max, {}, r.propose, false);
        // block() raises the flag for a proposal of 0, so it is cleared again here to make the
        // third row a block without a proposal.
        fp.devs[0].ldev[PS_L][259] = fp.devs[0].ldev[PS_L][270] = 0;
        logcap cap;
        EXPECT_EQ(lcmd_getctgid(&h.g, 0), r.want);
        EXPECT_NE(cap.log.find(r.log), std::string::npos) << cap.log;
    }
    h.devs[0].pd_mode = 0;
    // The mark sits on dev2 only, hence device index 1 in the call below.
    h.devs[1].pd_side[PS_L].multidkc = 1;
    h.g.pg_side[PS_L].ctgid = -1;
    EXPECT_EQ(lcmd_getctgid(&h.g, 1), EX_EXTCTG);
}

TEST_F(ctgids, AllBitmapsOrOverTheNodesOfBothSides) {
    // The arguments after the side are the serial, the journal-given flag, the journal id and the
    // index of the device through which the array is asked.
    ASSERT_NE(dkcnode_add(&h.g, PS_L, 64034, 0, 0, 0), nullptr);
    ASSERT_NE(dkcnode_add(&h.g, PS_L, 64036, 0, 0, 1), nullptr);
    ASSERT_NE(dkcnode_add(&h.g, PS_R, 64035, 0, 0, 0), nullptr);
    block(0, PS_L, 40, {0, 2});
    block(1, PS_L, 30, {1});
    block(0, PS_R, 50, {3});
    ASSERT_EQ(getctgidfromallbitmap(&h.g), 0);
    // The three bitmaps together use 0 to 3, which leaves 4, and both sides get the same id. The
    // limit kept is the smallest of 40, 30 and 50.
    EXPECT_EQ(h.g.pg_side[PS_L].ctgid, 4);
    EXPECT_EQ(h.g.pg_side[PS_R].ctgid, 4);
    EXPECT_EQ(h.g.pg_side[PS_L].maxctg, 30);
    // both devices' arrays were asked, through the device of each node
    auto reqs = fp.fi.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reqs[0][164]), "dev1");
    EXPECT_STREQ(reinterpret_cast<const char*>(&reqs[1][164]), "dev2");
    EXPECT_EQ(getctgidfromallbitmap(&h.g), 0);
    EXPECT_EQ(sent(), 3u);
    // a node whose device index is no device is refused, nothing sent
    h.g.pg_side[PS_L].ctgid = -1;
    // The node behind dn_prev of the head is the one created first. Its index is checked before
    // anything is sent, so the request count stays at 3.
    h.g.pg_side[PS_L].nodes.dn_prev->dn_devix = 7;
    EXPECT_EQ(getctgidfromallbitmap(&h.g), EX_INVARG);
    EXPECT_EQ(sent(), 3u);
}

TEST_F(ctgids, DesignatedIdForAFenceChange) {
    h.req.rq_type = RQT_RESYNC;
    h.req.rq_flags = RQF_FENCE | RQF_CTGOP | RQF_CTGID;
    h.req.rq_kind = RQK_VOLUME;
    h.req.rq_ctgid = 6;
    // Both groups already use id 5, which conflicts with the designated 6.
    h.g.pg_side[PS_L].grpctg = h.g.pg_side[PS_R].grpctg = 5;
    block(0, PS_L, 20, {});
    block(0, PS_R, 20, {});
    logcap cap;
    EXPECT_EQ(checkctgidfg(&h.g, 0), EX_ENQCTG);
    EXPECT_NE(cap.log.find("A different CTGID(5) is used in the group. (designated CTGID:6)"),
              std::string::npos);
    // asked once: the designated id is kept
    const size_t before = sent();
    // The designated id was stored although the first call refused it, so a repeated call returns
    // 0. A caller has to stop at the first error and cannot rely on asking again.
    EXPECT_EQ(checkctgidfg(&h.g, 0), 0);
    EXPECT_EQ(sent(), before);
    // local side only: the other side counts as free with this side's largest id
    h.g.pg_dsgctgid = -1;
    h.g.pg_side[PS_L].grpctg = -1;
    h.req.rq_flags |= RQF_LOCALONLY;  // the remote group's CTG plays no part
    EXPECT_EQ(checkctgidfg(&h.g, 0), 0);
    h.g.pg_dsgctgid = -1;
    // One above the largest local id of 20.
    h.req.rq_ctgid = 21;
    EXPECT_EQ(checkctgidfg(&h.g, 0), EX_INVARG);
}

TEST(ctgagree, FirstPairedDeviceSetsTheReference) {
    handgrp h(3);
    // The reference id and kind live in the group context and start unset; the calls below depend
    // on the order in which the devices are checked.
    h.g.pg_refctg = h.g.pg_refkind = -1;
    for (pairgrp_side& s : h.g.pg_side) s.ctgid = s.grpctg = -1;
    h.l(0).stat = 0;  // not paired: passes, sets nothing
    h.l(1).stat = 2, h.l(1).attr = 0x80, h.l(1).ctg = 4;
    h.l(2).stat = 2, h.l(2).attr = 0x80, h.l(2).ctg = 5;
    logcap cap;
    EXPECT_EQ(chk_lctgid(&h.g, 0), 0);
    EXPECT_EQ(h.g.pg_refctg, -1);
    EXPECT_EQ(chk_lctgid(&h.g, 1), 0);
    EXPECT_EQ(h.g.pg_refctg, 4);
    // The kind is taken from the attribute of the same device that supplied the id.
    EXPECT_EQ(h.g.pg_refkind, 0x80);
    EXPECT_EQ(chk_lctgid(&h.g, 2), EX_ENQCTG);
    EXPECT_NE(cap.log.find("local:[twinseize] Inconsist of CTGID[5] in devname[dev3] with 4"),
              std::string::npos)
        << cap.log;
    // another kind (SYNC-CTG against journal) on the remote side
    h.r(2).stat = 2, h.r(2).attr = 0x01, h.r(2).ctg = 4;
    EXPECT_EQ(chk_rctgid(&h.g, 2), EX_ENQVOL);
    EXPECT_NE(cap.log.find("remote:[twinseize] Inconsist of volume type "
                           "(ASYNC/YJ/SYNC-CTG/SYNC(no CTGID)) in devname[dev3]"),
              std::string::npos);
    // a SYNC-CTG fence change with a designated id: the device's CTG must be it
    h.req.rq_type = RQT_RESYNC;
    h.req.rq_flags = RQF_FENCE | RQF_CTGID | RQF_CTGOP;
    h.req.rq_ctgid = 7;
    // This device still has status 0, which passed above. With a designated id its own CTG 6 is
    // compared with 7 all the same, and the result is the id error although its kind also differs
    // from the reference.
    h.l(0).attr = 0x01, h.l(0).ctg = 6;
    EXPECT_EQ(chk_lctgid(&h.g, 0), EX_ENQCTG);
}

namespace {

// A cascade: the main group's context h (G1, dev1/dev2) and the cascade
// group's context c (G2, cdev1/cdev2), each device answering its remote
// array's block from the fake.
struct casctg : ctgids {
    // The cascade pairs start on the arrays where the main pairs end, 64035 and 64037, and lead on
    // to 64040 and 64041.
    handgrp c{2};
    void SetUp() override {
        ctgids::SetUp();
        fp.group2 = "G2";
        fp.devs2.push_back(fakepair_mkdev("cdev1", 64035, 0x301, 64040, 0x401));
        fp.devs2.push_back(fakepair_mkdev("cdev2", 64037, 0x302, 64041, 0x402));
        // The group name is what routes a request to devs2 in the fake, so c needs its own while
        // it shares the command name and request with h.
        strcpy(c.g.pg_name, "G2");
        c.g.pg_cmd = h.g.pg_cmd;
        c.g.pg_req = &h.req;
        for (int i = 0; i < 2; ++i) snprintf(c.devs[i].pd_name, 32, "cdev%d", i + 1);
        for (pairgrp_side& s : c.g.pg_side) s.ctgid = s.maxctg = s.grpctg = -1;
    }
    // the cascade devices' blocks live in devs2
    void cblock(int d, int max, std::initializer_list<int> inuse, bool bitmap = true) {
        // block() writes to fp.devs only, so the cascade device borrows slot 0 for a moment. It
        // must be copied back before the saved device returns to the slot, or the new block would
        // be lost.
        fakepair_dev saved = fp.devs[0];
        fp.devs[0] = fp.devs2[d];
        block(0, PS_R, max, inuse, -1, bitmap);
        fp.devs2[d] = fp.devs[0];
        fp.devs[0] = saved;
    }
    static std::string group(const std::vector<uint8_t>& m) {
        return reinterpret_cast<const char*>(&m[128]);
    }
    // In these remote requests the device name is at offset 256, not at 164 as in the local ones.
    static std::string dev(const std::vector<uint8_t>& m) {
        return reinterpret_cast<const char*>(&m[256]);
    }
};

}  // namespace

TEST_F(casctg, TwoRemoteBitmapsOfTheCascade) {
    // The remote arrays of both groups are combined. In the second row the smaller limit is 2 and
    // the ids 0, 1 and 2 are taken between the two arrays, so nothing is left although the cascade
    // array reaches 20.
    struct row {
        const char* name;
        std::initializer_list<int> prim, sec;
        int pmax, smax;
        int designated;
        int want, id;
        const char* line;
    } rows[] = {
        {"lowest free in both", {0, 1, 2}, {0, 3}, 20, 20, -1, 0, 4, ""},
        {"none free",
         {0, 1},
         {2},
         2,
         20,
         -1,
         EX_ENOCTG,
         -1,
         "[twinseize] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : All CTGID has already been used.\n"},
        {"designated used on one",
         {5},
         {},
         20,
         20,
         5,
         EX_ENOCTG,
         5,
         "[twinseize] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : Cannot use the designated "
         "CTGID(5).\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (pairgrp_side& s : h.g.pg_side) s.ctgid = s.maxctg = -1;
        h.req.rq_flags = r.designated >= 0 ? uint32_t{RQF_CTGID} : 0u;
        h.req.rq_ctgid = r.designated;
        block(0, PS_R, r.pmax, r.prim);
        cblock(0, r.smax, r.sec);
        // Requests pile up over the rows, so each row looks only at those after this count.
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(getctgidfromcasbitmap(&h.g, &c.g, 0), r.want);
        EXPECT_EQ(h.g.pg_side[PS_L].ctgid, r.id);
        // Both sides of the main context get the id, and a designated one stays there even when it
        // is refused.
        EXPECT_EQ(h.g.pg_side[PS_R].ctgid, r.id);
        EXPECT_EQ(c.g.pg_side[PS_L].ctgid, -1);  // the cascade context keeps nothing
        EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        if (r.want == EX_ENOCTG) {
            EXPECT_NE(cap.log.find("Secondary bitmap"), std::string::npos);
        }
        // the primary group's remote array, then the cascade group's, each
        // routed by its own group name
        auto reqs = fp.fi.requests();
        ASSERT_EQ(reqs.size(), before + 2);
        EXPECT_EQ(group(reqs[before]), "G1");
        EXPECT_EQ(dev(reqs[before]), "dev1");
        EXPECT_EQ(group(reqs[before + 1]), "G2");
        EXPECT_EQ(dev(reqs[before + 1]), "cdev1");
    }
    // a failed exchange is logged with the side's own words
    for (pairgrp_side& s : h.g.pg_side) s.ctgid = -1;
    h.req.rq_flags = 0;
    // Makes the fake refuse the remote command. The first exchange, that of the primary side,
    // already fails, and its code is passed on unchanged.
    fp.fail[{RCMD_CLASS, 0xA0}] = EX_ENOENT;
    logcap cap;
    EXPECT_EQ(getctgidfromcasbitmap(&h.g, &c.g, 0), EX_ENOENT);
    EXPECT_NE(cap.log.find("[twinseize] Primary:R_CMD(GETCTGIDFROMCASBITMAP) ERROR :rc = " +
                           std::to_string(EX_ENOENT) + "\n"),
              std::string::npos)
        << cap.log;
}

// Only the main group's array lacks a bitmap, and that is enough to give up the common search. Its
// proposal 9 then goes to the remote side alone.
TEST_F(casctg, WithoutABitmapTheRemoteProposalCounts) {
    block(0, PS_R, 20, {}, 9, false);
    cblock(0, 20, {});
    ASSERT_EQ(getctgidfromcasbitmap(&h.g, &c.g, 0), 0);
    EXPECT_EQ(h.g.pg_side[PS_R].ctgid, 9);
    EXPECT_EQ(h.g.pg_side[PS_L].ctgid, -1);
}

TEST_F(casctg, EveryRemoteArrayOfBothGroups) {
    // Three remote arrays take part, two of the main group and one of the cascade. Together they
    // use 0 to 3, so 4 is chosen, within the smallest limit of 30.
    ASSERT_NE(dkcnode_add(&h.g, PS_R, 64035, 0, 0, 0), nullptr);
    ASSERT_NE(dkcnode_add(&h.g, PS_R, 64037, 0, 0, 1), nullptr);
    ASSERT_NE(dkcnode_add(&c.g, PS_R, 64040, 0, 0, 0), nullptr);
    block(0, PS_R, 40, {0});
    block(1, PS_R, 40, {2});
    cblock(0, 30, {1, 3});
    logcap cap;
    ASSERT_EQ(getctgidcasallbitmap(&h.g, &c.g), 0);
    EXPECT_EQ(h.g.pg_side[PS_L].ctgid, 4);
    EXPECT_EQ(h.g.pg_side[PS_R].ctgid, 4);
    EXPECT_EQ(h.g.pg_side[PS_L].maxctg, 30);
    auto reqs = fp.fi.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // the cascade's nodes first
    EXPECT_EQ(group(reqs[0]), "G2");
    EXPECT_EQ(dev(reqs[0]), "cdev1");
    EXPECT_EQ(dev(reqs[1]), "dev1");
    EXPECT_EQ(dev(reqs[2]), "dev2");
    // asked once
    EXPECT_EQ(getctgidcasallbitmap(&h.g, &c.g), 0);
    EXPECT_EQ(sent(), 3u);
    // nothing free up to the smallest largest id
    h.g.pg_side[PS_L].ctgid = h.g.pg_side[PS_L].maxctg = -1;
    // The limit drops to 2, and 0, 1 and 2 are each used on one of the three arrays.
    cblock(0, 2, {1});
    EXPECT_EQ(getctgidcasallbitmap(&h.g, &c.g), EX_ENOCTG);
    EXPECT_NE(cap.log.find("[twinseize] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : No CTGID which "
                           "is free on all DKCs exists.\n"),
              std::string::npos)
        << cap.log;
    EXPECT_NE(cap.log.find("cascade remote bitmaps"), std::string::npos);
}
