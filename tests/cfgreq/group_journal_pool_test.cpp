// Copy-group, LDEV-group, resource-group, journal and pool requests over the
// recording link.
#include "cfgreq/group_requests.h"
#include "cfgreq/journal_pool_requests.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Checks the bytes that group, journal and pool requests send, and how replies to look-ups and
// lists steer what follows. The tests fill ctx and res, call one request function, then compare
// selected bytes of the recorded message. The fixture turns the resource-group checks on through
// the global dg_instflags and restores the old value afterwards. Tests that expect permission call
// allow() first, because a resource whose group bit is unset is refused after the look-up and
// before the change is sent.
class GrpReq : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        // The old value is kept because dg_instflags is global and would otherwise carry over into
        // other tests.
        saved_ = dg_instflags;
        dg_instflags = 0x80000000u;
    }
    void TearDown() override {
        dg_instflags = saved_;
        // Freed here so that tests reading the parity-group pool list need no cleanup. It may be
        // null, which free accepts.
        free(res.pgpoollist);
        CfgReq::TearDown();
    }
    // The map runs from the highest bit down: group 5 is byte 0, mask 0x80 >> 5 = 0x04. The record
    // is number 2, the one for the unit the tests use.
    void allow(int g) { auth[2].rsgmap[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8)); }
    uint32_t saved_ = 0;
};

TEST_F(GrpReq, CopyGroupMirrorUnit) {
    ctx.opt1 = 0x10000;
    ctx.mu = 1;
    strcpy(ctx.name, "CG1");
    // A single byte carries this value at offset 227, so 0x105 goes out as 5.
    res.value = 0x105;
    ASSERT_EQ(lcmd_setcli_setcpygrp_reg(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{204, 1},
                  {227, 5},
                  {D(2), 1},
                  {D(16), 'C'},
                  {D(80), 0xFE},
                  {D(81), 1},
                  {D(82), 0xFF},
                  {D(83), 0xFF},
                  {D(122), 0xFF}},
                 "cfgopt clear");
    // cfgopt and the opt1 bit for idbyte change together here. Data 80 goes from 0xFE to 0, and
    // the unset marker FF FF at data 82 and 83 becomes 0 and 9.
    ctx.cfgopt = 1;
    ctx.opt1 |= 0x4;
    ctx.idbyte = 9;
    ASSERT_EQ(lcmd_setcli_setcpygrp_reg(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(80), 0}, {D(81), 1}, {D(82), 0}, {D(83), 9}, {D(123), 9}},
                 "cfgopt set");
}

TEST_F(GrpReq, LdevListsAndTheirLimit) {
    ctx.number = 3;
    ctx.ldevs[0] = 0x10;
    ctx.ldevs[1] = 0x11;
    // Entries are four bytes apart with the LDEV in the second pair, high byte first. Entry 2 thus
    // has 2 at data 126 and 0x12 at 127, and the unused entry 3 stays 0 at 131.
    ctx.ldevs[2] = 0x0212;
    ASSERT_EQ(lcmd_setcli_setldevgrp_reg(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{204, 2},
                  {D(114), 0},
                  {D(115), 3},
                  {D(119), 0x10},
                  {D(123), 0x11},
                  {D(126), 2},
                  {D(127), 0x12},
                  {D(131), 0}},
                 "ldev group");
    // 64 is the largest number whose entries fit in full. The last one is at 74 + 4 * 63 = 326,
    // and it reads 0 because ldevs[63] has not been filled yet.
    ctx.number = 64;
    ASSERT_EQ(lcmd_setcli_set_jnlinfo_reg(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(71), 64}, {D(74 + 4 * 63 + 1), 0}}, "64 journal LDEVs");
    // number is still 64, but the set request sends neither the count nor a name, as the zeros at
    // data 115 and 16 show.
    ASSERT_EQ(lcmd_setcli_setldevgrp_set(&res, "t"), 0);
    expect_bytes(link.sent[2], {{D(2), 3}, {D(4), 0}, {D(16), 0}, {D(115), 0}}, "set");

    // Above 64 the count still goes out as given, followed by 64 entries.
    for (int i = 0; i < 64; ++i) ctx.ldevs[i] = static_cast<uint16_t>(0x0300 + i);
    ctx.number = 70;
    ctx.opid = 0x1050;
    struct lc {
        const char* name;
        int (*send)(lcmd_res*, const char*);
        int countoff, first;
    } rows[] = {
        {"LDEV group", lcmd_setcli_setldevgrp_reg, 114, 118},
        {"journal", lcmd_setcli_set_jnlinfo_reg, 70, 74},
        {"pool", lcmd_setcli_set_poolinfo_reg, 112, 118},
    };
    for (const lc& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared in each round so that sent[0] is the request of the row being checked.
        link.sent.clear();
        ASSERT_EQ(r.send(&res, "t"), 0);
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0],
                     {{D(r.countoff), 0},
                      {D(r.countoff + 1), 70},
                      {D(r.first), 0x03},
                      {D(r.first + 1), 0x00},
                      {D(r.first + 4 * 63), 0x03},
                      {D(r.first + 4 * 63 + 1), 63},
                      {D(r.first + 4 * 64), 0},
                      {D(r.first + 4 * 64 + 1), 0}},
                     r.name);
    }
}

TEST_F(GrpReq, ResourceGroupLookUps) {
    // An LDEV in group 5: refused unless bit 5 is set.
    ctx.opt1 = 0x8;
    ctx.ldevs[0] = 0x44;
    res.rsgtarget = 9;
    link.serve = [](lcmd_msg& m, int32_t&) {
        // 0xD4 is the LDEV look-up, which reports the resource group at data 456. Other requests
        // are left unchanged, so the same handler can serve the registration that follows.
        if (m.lm_body.lb_opcode == 0xD4) put(m, 456, 5, 2);
    };
    EXPECT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "t"), EX_EGPERM);
    EXPECT_EQ(link.sent.size(), 1u);
    allow(5);
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "t"), 0);
    // Index 2 because the refused call recorded one look-up, and the allowed call recorded its own
    // look-up and then the change.
    expect_bytes(link.sent[2],
                 {{204, 4}, {D(2), 3}, {D(4), 1}, {D(49), 9}, {D(56), 1}, {D(59), 0x44}},
                 "add LDEV");
    // Checks off: no look-up.
    dg_instflags = 0;
    link.sent.clear();
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "t"), 0);
    EXPECT_EQ(link.sent.size(), 1u);
    // A port leaves its group: group 0, type 4.
    ctx.opt1 = 0x1;
    ctx.port = 0x12;
    link.sent.clear();
    // rsgtarget is still 9, but removal sends group 0, so leaving a group is written as a move to
    // group 0.
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_del(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{D(2), 3}, {D(4), 1}, {D(48), 0}, {D(49), 0}, {D(56), 4}, {D(59), 0x12}},
                 "port out");
    // No resource: the group by name.
    ctx.opt1 = 0;
    strcpy(ctx.name, "RG");
    ASSERT_EQ(lcmd_setcli_setrsrcgrp_reg(&res, "t"), 0);
    // The port request above is at index 0, since the link was not cleared between the two calls.
    expect_bytes(link.sent[1], {{D(2), 1}, {D(4), 0}, {D(16), 'R'}}, "by name");
}

TEST_F(GrpReq, JournalItems) {
    struct cs {
        const char* what;
        uint32_t opt1, opt2, opt5;
        uint8_t attrbyte;
        uint16_t ldtov;
        std::vector<at> bytes;
    };
    // Several options compete for the item at data 4, and the rows fix the outcome. In the last
    // two, ldtov 0 leaves FF at data 55, while 0x0105 is split into 1 and 5 at data 54 and 55.
    const cs cases[] = {
        {"owner wins, jbyte2 too",
         0x2000 | 0x8000000,
         0x10,
         0,
         0,
         0,
         {{D(4), 3}, {D(34), 0x21}, {D(49), 0x77}}},
        {"attrbyte 1 with LDEV", 0x2000 | 0x8, 0, 0, 1, 0, {{D(4), 4}, {D(71), 1}, {D(75), 0x31}}},
        {"item 2 jnlb2 after ldtov",
         0,
         0x20000,
         0x200,
         0,
         0,
         {{D(4), 2}, {D(50), 0x62}, {D(37), 0xFF}, {D(55), 0xFF}}},
        {"item 2 ldtov", 0, 0x20000, 0, 0, 0x0105, {{D(50), 1}, {D(54), 1}, {D(55), 5}}},
    };
    for (const cs& c : cases) {
        recording_link l;
        ctx.opt1 = c.opt1;
        ctx.opt2 = c.opt2;
        ctx.opt5 = c.opt5;
        ctx.attrbyte = c.attrbyte;
        ctx.ldtov = c.ldtov;
        ctx.ownerid = 0x21;
        ctx.jbyte2 = 0x77;
        ctx.jnlb2 = 0x62;
        ctx.ldevs[0] = 0x31;
        ctx.idbyte = 4;
        ctx.reqflags = 0x04;
        ASSERT_EQ(lcmd_setcli_set_jnlinfo_set(&res, "t"), 0) << c.what;
        std::vector<at> want = c.bytes;
        want.push_back({204, 8});
        // The request flags are added to a base of 0x20: 0x20 with 0x04 gives 0x24.
        want.push_back({224, 0x24});
        want.push_back({D(17), 4});
        expect_bytes(l.sent[0], want, c.what);
    }
}

TEST_F(GrpReq, PoolRegistrationForms) {
    ctx.opid = 0x1090;
    ctx.opt2 = 0x400;
    ctx.poolid = 3;
    ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "t"), 0);
    expect_bytes(link.sent[0], {{204, 7}, {D(33), 2}, {D(34), 0}, {D(36), 0xFF}, {D(40), 0xFF}},
                 "0x1090");
    // By parity group: bitmap bit of 1-1 and 2-1.
    link.serve = [](lcmd_msg& m, int32_t&) {
        // The parity-group read is the one that needs an answer here. The pool request itself
        // passes through with its own content, which is what the bitmap check reads later.
        if (m.lm_body.lb_opcode != 0xF2) return;
        put(m, 22, 1, 2);
        put(m, 24, 3, 2);  // the parity group's resource group
    };
    ctx.opt2 = 0x1;
    ctx.pgno = ctx.pgsub = 1;
    {
        // The inner link keeps this refused attempt apart: one request means that the read was
        // made and the registration was not sent.
        recording_link l;
        l.serve = link.serve;
        EXPECT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "t"), EX_EGPERM);
        EXPECT_EQ(l.sent.size(), 1u) << "refused after the read";
    }
    allow(3);
    struct cs {
        uint16_t pgno, pgsub;
        int off;
    };
    // Each pgno has four bytes of bitmap from data 120 on, so 2-1 is at 120 + 4 * 1 = 124. pgsub 1
    // is the highest bit, 0x80, in both rows.
    for (const cs& c : {cs{1, 1, 120}, cs{2, 1, 124}}) {
        recording_link l;
        l.serve = link.serve;
        ctx.opt2 = 0x1;
        ctx.pgno = c.pgno;
        ctx.pgsub = c.pgsub;
        ASSERT_EQ(lcmd_setcli_set_poolinfo_reg(&res, "t"), 0);
        ASSERT_EQ(l.sent.size(), 2u);
        expect_bytes(l.sent[1], {{204, 37}, {D(2), 1}, {D(4), 1}, {D(18), 0}, {D(c.off), 0x80}},
                     "bitmap");
    }
    recording_link l;
    l.serve = link.serve;
    ctx.pgno = 57;
    EXPECT_EQ(lcmd_setcli_set_poolbypginfo_reg(&res, "t"), EX_INVARG) << "no bit for 57-1";
    // The read still happens before 57-1 is found to have no place in the bitmap, so one request
    // is recorded and no registration.
    EXPECT_EQ(l.sent.size(), 1u);
}

TEST_F(GrpReq, PoolSettingItem12) {
    ctx.opt3 = 0x4;
    // Two LDEVs fill the entries at data 118 and 122, and the next one stays 0. Fields that belong
    // to other items are sent as 0xFF.
    ctx.number = 2;
    ctx.ldevs[0] = 0x0A;
    ctx.ldevs[1] = 0x0B;
    ASSERT_EQ(lcmd_setcli_set_poolinfo_set(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{D(4), 12},
                  {D(113), 2},
                  {D(119), 0x0A},
                  {D(123), 0x0B},
                  {D(127), 0},
                  {D(412), 0xFF},
                  {D(415), 0xFF},
                  {D(36), 0xFF},
                  {D(80), 0xFF}},
                 "item 12");
    ctx.opt3 = 0;
    ctx.opt2 = 0x40;
    ctx.hgkind = 13;
    ctx.pmaction = 5;
    ASSERT_EQ(lcmd_setcli_set_poolinfo_mon(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(4), 0}}, "monitor p5");
}

TEST_F(GrpReq, PoolByParityGroupWalk) {
    // Key 11-15 of each reply goes into the next request; data 24 = 0 stops.
    int n = 0;
    link.serve = [&n](lcmd_msg& m, int32_t&) {
        put(m, 0, 2, 2);
        m.lm_body.lb_data[23] = static_cast<uint8_t>(n == 0 ? 8 : 3);
        m.lm_body.lb_data[24] = n == 0 ? 1 : 0;
        // Data 11 differs per reply, so 0x40 in the second request proves that the key came from
        // the first reply. The 0x41 of the last reply is not used again.
        m.lm_body.lb_data[11] = static_cast<uint8_t>(0x40 + n);
        m.lm_body.lb_data[32] = static_cast<uint8_t>(0x90 + n);
        ++n;
    };
    ctx.poolid = 6;
    ASSERT_EQ(lcmd_getcli_poolbypg(&res, "t"), 0);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 0}));
    expect_bytes(link.sent[0], {{D(11), 0}, {D(17), 6}}, "first");
    expect_bytes(link.sent[1], {{D(11), 0x40}, {D(17), 6}}, "continued");
    // The counts of the two replies add up: 8 + 3 = 11. Records are 50 bytes long, so the first
    // one of the second reply starts at 8 * 50 = 400.
    EXPECT_EQ(res.count, 11);
    const auto* t = static_cast<const uint8_t*>(res.pgpoollist);
    EXPECT_EQ(t[0], 0x90);
    EXPECT_EQ(t[8 * 50], 0x91);
}

TEST_F(GrpReq, PoolByParityGroupWalkThatOutgrowsItsTable) {
    logcap cap;
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 1, 2);            // sized for two pages
        m.lm_body.lb_data[24] = 1;  // but always more
    };
    // The second reply uses up the table and still announces more, so the walk ends with EX_CHGOBJ
    // and does not send a third request. The partial table is released and the pointer left null.
    EXPECT_EQ(lcmd_getcli_poolbypg(&res, "t"), EX_CHGOBJ);
    EXPECT_EQ(res.pgpoollist, nullptr);
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_NE(cap.log.find("[t] L_CMD(GET_CLI_PARAM/POOLBYPG) ERROR :rc = -58\n"),
              std::string::npos);
}

}  // namespace
