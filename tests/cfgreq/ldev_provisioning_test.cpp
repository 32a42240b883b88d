// LDEV provisioning and its resource-group pre-check over the recording link.
#include "cfgreq/ldev_provisioning.h"

#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Fixture for provisioning. The instance flags are a global shared with other tests, so the old
// value is saved and put back. Setting the top bit switches the resource-group checks on; tests
// that want no look-ups set the flags to 0.
class Prov : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        saved_ = dg_instflags;
        dg_instflags = 0x80000000u;
        ctx.ldevs[0] = 0x0123;
    }
    void TearDown() override {
        dg_instflags = saved_;
        CfgReq::TearDown();
    }
    // Group bits run from the high bit down: group 5 is 0x80 >> 5 = 0x04 in byte 0, and group 9 is
    // 0x40 in byte 1.
    void allow(int g) { auth[2].rsgmap[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8)); }
    // Pool 7's LDEV is 0x0456, in resource group rsg; served by serial 64099.
    void poolarray(int rsg) {
        // Two look-ups are answered by opcode: 0x81 returns the pool's LDEV and 0xD4 the group of
        // that LDEV. The group is captured by value because the handler outlives this call. The
        // serial differs from the usual 64015, so the test can see which array the second look-up
        // addresses.
        link.serve = [rsg](lcmd_msg& m, int32_t&) {
            if (m.lm_body.lb_opcode == 0x81) {
                put(m, 52, 0x0456, 2);
                m.lm_body.lb_serial = 64099;
            } else if (m.lm_body.lb_opcode == 0xD4) {
                put(m, 456, static_cast<uint32_t>(rsg), 2);
            }
        };
    }
    uint32_t saved_ = 0;
};

// The check goes from pool to LDEV to resource group. Group 5 is not in the user's map, so the
// call ends with EX_EGPERM after two look-ups and the register is never sent.
TEST_F(Prov, PoolInLockedGroupIsRefusedBeforeTheRegister) {
    ctx.opt1 = 0x40000;
    ctx.poolid = 7;
    ctx.ext = -1;
    poolarray(5);
    EXPECT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), EX_EGPERM);
    ASSERT_EQ(link.sent.size(), 2u);
    const lcmd_msg& pool = link.sent[0];
    EXPECT_EQ(pool.lm_body.lb_opcode, 0x81);
    EXPECT_EQ(pool.lm_body.lb_ldev, 7);
    EXPECT_EQ(pool.lm_body.lb_unit, 2);
    EXPECT_EQ(pool.lm_body.lb_data[1], 2);
    // The pool request's head: serial and target-numbering mode -1, flag 0,
    // MU byte 0xFF.
    expect_bytes(pool,
                 {{196, 0xFF},
                  {199, 0xFF},
                  {224, 0},
                  {228, 0xFF},
                  {229, 0xFF},
                  {230, 0xFF},
                  {231, 0xFF},
                  {242, 0xFF}},
                 "pool information");
    const lcmd_msg& map = link.sent[1];
    EXPECT_EQ(map.lm_body.lb_opcode, 0xD4);
    EXPECT_EQ(map.lm_body.lb_ldev, 0x0456);
    EXPECT_EQ(map.lm_body.lb_serial, 64099) << "the pool's serving array";
    EXPECT_EQ(lb_getbe(map.lm_body.lb_data + 508, 4), 0xFFFFFFFEu) << "extension -2";
    EXPECT_EQ(res.context, 0) << "the caller's record is not touched";

    // With the group allowed the register goes out, item 0 from the pool.
    allow(5);
    // Starting from an empty record, three messages mean that both look-ups were made again ahead
    // of the register; the earlier result is not reused.
    link.sent.clear();
    ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), 0);
    ASSERT_EQ(link.sent.size(), 3u);
    expect_bytes(link.sent[2],
                 {{160, 0xF5},
                  {204, 6},
                  {D(2), 1},
                  {D(4), 0},
                  {D(16), 0x01},
                  {D(17), 0x23},
                  {D(64), 0x40},
                  {D(65), 0x04},
                  {D(110), 0xFF},
                  {D(118), 0xFF},
                  {D(176), 0},
                  {D(177), 7}},
                 "register from pool");
}

TEST_F(Prov, ChecksOffSendNoLookUp) {
    dg_instflags = 0;
    ctx.opt1 = 0x40000;
    EXPECT_EQ(lcmd_rsrcchk(&res, "t"), 0);
    ctx.opt1 = 0;
    EXPECT_EQ(lcmd_rsrcchk(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    // Only the attribute right can still refuse.
    ctx.opt1 = 0x40000;
    // This option needs bit 0x02 of the first attribute byte. The right is tested even while the
    // group checks are off, so the call fails until the bit is set.
    ctx.opt3 = 0x8000;
    EXPECT_EQ(lcmd_rsrcchk(&res, "t"), EX_ENOSUP);
    auth[2].authattr[0] = 0x02;
    EXPECT_EQ(lcmd_rsrcchk(&res, "t"), 0);
}

// A look-up that finds no parity group is an error for the check called on its own, but the
// register carries on and leaves the group number to the array, so the same reply gives two
// outcomes.
TEST_F(Prov, ParityGroupRoad) {
    ctx.pgno = 1;
    ctx.pgsub = 3;
    ctx.opt2 = 0x02;
    link.serve = [](lcmd_msg& m, int32_t&) { put(m, 22, 0, 2); };
    EXPECT_EQ(lcmd_rsrcchk(&res, "t"), EX_ENOOBJ) << "no such parity group";
    expect_bytes(link.sent[0], {{204, 0x11}, {D(4), 1}, {D(5), 2}, {D(20), 2}},
                 "copy's opid 0x30E0");
    EXPECT_EQ(ctx.opt2, 0x02u) << "the caller's context is not touched";
    // In the register a group that is not found is no error.
    link.sent.clear();
    ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), 0);
    ASSERT_EQ(link.sent.size(), 2u);
    expect_bytes(link.sent[1], {{D(71), 1}, {D(73), 3}, {D(74), 2}}, "pg register");
}

// With a single allowed group the register names it: flag 1 at data 24 and the group in byte 27.
// With two groups the choice is open, so both stay 0. No LDEV is named in this form, hence 0xFF at
// 16 and 17.
TEST_F(Prov, RegisterFormPicksTheOnlyGroup) {
    ctx.regform = 1;
    res.reqid = 0x01020304;
    struct cs {
        std::vector<int> groups;
        int flag, id;
    };
    for (const cs& c : {cs{{7, 9}, 0, 0}, cs{{7}, 1, 7}}) {
        // The local link records this round's messages, which keeps the count at one per case.
        recording_link l;
        // The map is cleared first, or group 9 of the first case would still be allowed in the
        // second.
        memset(auth[2].rsgmap, 0, sizeof auth[2].rsgmap);
        for (int g : c.groups) allow(g);
        ctx.opt1 = 0x02;  // external source: no look-up
        ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), 0);
        ASSERT_EQ(l.sent.size(), 1u);
        expect_bytes(l.sent[0],
                     {{D(4), 19},
                      {D(12), 1},
                      {D(15), 4},
                      {D(16), 0xFF},
                      {D(17), 0xFF},
                      {D(24), c.flag},
                      {D(27), c.id}},
                     "register form");
    }
}

// The size is a 64-bit big-endian value in data 56 to 63. All ones fills the eight bytes;
// 0x0000123456789ABC leaves 56 and 57 zero, puts 0x12 at 58 and ends with 0xBC at 63.
TEST_F(Prov, SizeAndLockPass) {
    dg_instflags = 0;
    ctx.opt1 = 0x8000 | 0x02;
    ctx.size = ~uint64_t{0};
    ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), 0);
    for (int i = 56; i <= 63; ++i) EXPECT_EQ(link.data(0)[i], 0xFF) << "data " << i;
    ctx.size = 0x0000123456789ABCull;
    setenv("TULVM_LOCKPASSMOD", "1", 1);
    logcap cap;
    link.script = {served({}, -5)};
    EXPECT_EQ(lcmd_setcli_ldevprov_reg(&res, "t"), -5);
    expect_bytes(link.sent[1], {{D(3), 1}, {D(56), 0}, {D(57), 0}, {D(58), 0x12}, {D(63), 0xBC}},
                 "size");
    const size_t at = cap.log.find("[t] L_CMD(SET_CLI_PARAM/LDEVPROV/REG) ERROR :rc = -5\n");
    ASSERT_NE(at, std::string::npos) << cap.log;
    // Searching from the position of the error line proves the order: the lock-pass setting is
    // logged after the error.
    EXPECT_NE(cap.log.find("TULVM_LOCKPASSMOD:1\n", at), std::string::npos) << cap.log;
}

// Each row sets one option and names the item it must select; item -1 means the call is refused
// and nothing is sent. A poolb5 value with no item of its own, such as 11, still sends a request,
// with item 0.
TEST_F(Prov, SetItems) {
    struct cs {
        const char* what;
        int hgkind;
        uint32_t opt1, opt2, opt3;
        uint8_t poolb5;
        int rc, item;
        std::vector<at> bytes;
    };
    const cs cases[] = {
        {"kind 3", 3, 0, 0, 0, 0, EX_OPTINV, -1, {}},
        {"monitor p4 value", 10, 0, 0x40 | 0x80, 0, 0, 0, 2, {{D(122), 2}}},
        {"poolb5 3", 4, 0, 0x20, 0, 3, 0, 5, {{D(65), 0x10}}},
        {"poolb5 9", 4, 0, 0x20, 0, 9, 0, 15, {{D(204), 2}}},
        {"poolb5 11", 4, 0, 0x20, 0, 11, 0, 0, {}},
        {"owner", 4, 0, 0x10, 0, 0, 0, 8, {{D(118), 0x33}}},
        {"attr right", 4, 0, 0, 0x8000, 0, EX_ENOSUP, -1, {}},
        {"clpr", 4, 0, 0x2000000, 0, 0, 0, 13, {{D(120), 1}, {D(121), 4}}},
    };
    for (const cs& c : cases) {
        recording_link l;
        ctx.hgkind = c.hgkind;
        ctx.opt1 = c.opt1;
        ctx.opt2 = c.opt2;
        ctx.opt3 = c.opt3;
        ctx.poolb5 = c.poolb5;
        // These values are present in every case, so a case shows that its option bits, not the
        // mere presence of a value, decide the item.
        ctx.pmaction = 4;
        ctx.ownerid = 0x33;
        ctx.clpr = 4;
        EXPECT_EQ(lcmd_setcli_ldevprov_set(&res, "t"), c.rc) << c.what;
        if (c.item < 0) {
            EXPECT_TRUE(l.sent.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(l.sent.size(), 1u) << c.what;
        std::vector<at> want = c.bytes;
        want.push_back({D(2), 3});
        want.push_back({D(4), c.item});
        expect_bytes(l.sent[0], want, c.what);
    }
}

// The protected value is sent as (byte ^ key) | 0x80 with its key at data 228. With key 0x11, for
// example, 'S' (0x53) becomes 0x42 and then 0xC2. The forced top bit means just the lower seven
// bits of a character can be recovered.
TEST_F(Prov, ProtectedValueIsMaskedWithItsKey) {
    ctx.hgkind = 4;
    ctx.opt2 = 0x20;
    ctx.opt3 = 0x400;
    ctx.poolb5 = 1;
    ctx.clrmode = 1;
    memcpy(ctx.maskfield, "SECRET12", 8);
    ASSERT_EQ(lcmd_setcli_ldevprov_set(&res, "t"), 0);
    const uint8_t* d = link.data(0);
    EXPECT_EQ(d[4], 4);
    EXPECT_EQ(d[171], 3);
    const uint8_t key = d[228];
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d[220 + i], static_cast<uint8_t>((ctx.maskfield[i] ^ key) | 0x80));
    EXPECT_NE(memcmp(d + 220, "SECRET12", 8), 0);
}

// Operation 0x2071 selects item 18, with the LDEV number big-endian at 16 and 17. Under check-only
// the same call succeeds without adding a message.
TEST_F(Prov, DeleteAndCheckOnly) {
    ctx.opid = 0x2071;
    ASSERT_EQ(lcmd_setcli_ldevprov_del(&res, "t"), 0);
    expect_bytes(link.sent[0], {{D(2), 3}, {D(4), 18}, {D(16), 1}, {D(17), 0x23}}, "del 0x2071");
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_setcli_ldevprov_del(&res, "t"), 0);
    EXPECT_EQ(link.sent.size(), 1u);
}

}  // namespace
