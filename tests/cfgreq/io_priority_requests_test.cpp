// I/O priority control requests over the recording link.
#include "cfgreq/io_priority_requests.h"

#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using Vrl = CfgReq;

// Ten short-form entries fit on a page, so a count of 10 ends with page 0 while 11 also needs page
// 1. The first request carries 1 in byte 2; as the reply leaves byte 3 at 0, the getter settles on
// the short form and asks for the next page with byte 2 at 0.
TEST_F(Vrl, LoginListShortFormAsksOnlyThePagesNeeded) {
    for (int count : {10, 11}) {
        SCOPED_TRACE(count);
        link.sent.clear();
        // The list belongs to the caller, so the table of the previous round is released before
        // the getter stores a new one.
        free(res.list);
        res.list = nullptr;
        link.serve = [=](lcmd_msg& m, int32_t&) { put(m, 20, static_cast<uint32_t>(count), 4); };
        ASSERT_EQ(lcmd_get_vrl_login_ln(&res, "t"), 0);
        const std::vector<int> want = count == 10 ? std::vector<int>{0} : std::vector<int>{0, 1};
        EXPECT_EQ(link.pages(), want);
        EXPECT_EQ(link.data(0)[2], 1);
        if (count == 11) {
            EXPECT_EQ(link.data(1)[2], 0);
        }
        EXPECT_EQ(res.vrlform, 0);
        expect_bytes(link.sent[0], {{160, 0xD9}, {224, 0x20}}, "login");
    }
}

// A 1 in byte 3 of the reply selects the long form: 144-byte rows from data offset 24. Three rows
// make a full page, so a count of 3 is served by this one reply.
TEST_F(Vrl, LongFormOfThreeSendsNothingMoreAndKeepsTheFirstReplysSerial) {
    link.script = {served([](lcmd_msg& m) {
        m.lm_body.lb_data[1] = 0x42;
        m.lm_body.lb_data[3] = 1;
        put(m, 20, 3, 4);
        // Row 2 starts at 24 + 2 * 144 = 312. Its marker must turn up at list offset 288, since
        // the 24-byte head is not copied into the table.
        m.lm_body.lb_data[24 + 2 * 144] = 0x99;
    })};
    ASSERT_EQ(lcmd_get_vrl_conf_ln(&res, "t"), 0);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(res.vrlform, 1);
    EXPECT_EQ(res.vrlstat, 0x42);
    EXPECT_EQ(res.srvserial, 64015);
    EXPECT_EQ(res.unitecho, 2);
    EXPECT_EQ(static_cast<uint8_t*>(res.list)[2 * 144], 0x99);
}

// Seven long rows at three a page take pages 0, 1 and 2. Byte 2 stays 1 on the follow-up requests,
// where the short form drops it to 0.
TEST_F(Vrl, LongFormPagesCarryByte2One) {
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_data[3] = 1;
        put(m, 20, 7, 4);
    };
    ASSERT_EQ(lcmd_get_vrl_login_ln(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
    for (size_t i = 0; i < link.sent.size(); ++i) EXPECT_EQ(link.data(i)[2], 1);
}

// The iSCSI variant asks with 2 in byte 2 and reports form 2 even for an empty list. A count of
// zero is a success with no table.
TEST_F(Vrl, IscsiLoginListOfZeroIsEmpty) {
    link.serve = [](lcmd_msg& m, int32_t&) { put(m, 20, 0, 4); };
    ASSERT_EQ(lcmd_get_vrl_login_ln_iscsiname(&res, "t"), 0);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(res.vrlform, 2);
    EXPECT_EQ(link.data(0)[2], 2);
}

// One golden request: setup fills a freshly cleared context and result, fn sends, and bytes lists
// just the offsets worth checking in the message.
struct setcase {
    const char* name;
    int (*fn)(lcmd_res*, const char*);
    std::function<void(lcmd_ctx&, lcmd_res&)> setup;
    std::vector<at> bytes;
};

TEST_F(Vrl, Golden) {
    const std::vector<setcase> cases = {
        {"LDEV register 4096 unit 2",
         lcmd_ldev_vrl_register,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.ldevs[0] = 0x0123;
             c.opt1 = 0x100;
             // Unit 2 scales the value by 1024 before it goes out big-endian in data 33 to 36:
             // 4096 becomes 4, seen in byte 36. With unit 0 the next case sends 0x1000 as it is,
             // so byte 35 holds 0x10.
             c.vrlvalue = 4096;
             c.vrlunit = 2;
             r.wwnkind = 1;
             c.wwn[0] = 0x50;
         },
         {{160, 0xD2},
          {204, 0},
          {220, 0x23},
          {221, 0x01},
          {224, 0},
          {228, 100},
          {716, 0x12},
          {D(19), 1},
          {D(23), 1},
          {D(24), 0x50},
          {D(33), 0},
          {D(36), 4},
          {D(37), 2}}},
        {"LDEV register 4096 unit 0",
         lcmd_ldev_vrl_register,
         [](lcmd_ctx& c, lcmd_res&) {
             c.opt1 = 0x100;
             c.vrlvalue = 4096;
         },
         {{D(35), 0x10}, {D(36), 0}, {D(37), 0}}},
        {"register, 20-character name goes long with the WWN text",
         lcmd_vrl_register,
         [](lcmd_ctx& c, lcmd_res&) {
             // Twenty characters do not fit the short slot at 4, so the name moves to 40 and the
             // WWN follows as 16 hex digits at 104 to 119. The last WWN byte 0xAB therefore ends
             // the text as 'a' and 'b'.
             strcpy(c.name, "twenty-character-nam");
             c.vrltype = 1;
             c.opt1 = 0x20;
             c.wwn[7] = 0xAB;
         },
         {{160, 0xC2},
          {D(3), 2},
          {D(4), 0},
          {D(40), 't'},
          {D(23), 1},
          {D(24), 0},
          {D(104), '0'},
          {D(118), 'a'},
          {D(119), 'b'}}},
        {"register, short names",
         lcmd_vrl_register,
         [](lcmd_ctx& c, lcmd_res&) {
             strcpy(c.name, "grp");
             strcpy(c.name2, "partner");
             c.vrltype = 5;
         },
         {{D(3), 3}, {D(4), 'g'}, {D(23), 2}, {D(24), 'p'}, {D(40), 0}, {D(104), 0}}},
        {"prioritize, 15 characters: short slot",
         lcmd_vrl_prioritize,
         [](lcmd_ctx& c, lcmd_res&) {
             // Fifteen characters are the longest name seen in the short slot, filling data 4 to
             // 18. One more, as in the next case, moves the name to 30 and leaves byte 4 zero.
             strcpy(c.name, "fifteen-chars-x");
             c.opt1 = 0x100;
             c.vrlvalue = 0x01020304;
             c.vrlunit = 1;
         },
         {{160, 0xC0}, {D(4), 'f'}, {D(18), 'x'}, {D(30), 0}, {D(24), 1}, {D(27), 4}, {D(28), 1}}},
        {"prioritize, 16 characters: long slot",
         lcmd_vrl_prioritize,
         [](lcmd_ctx& c, lcmd_res&) {
             strcpy(c.name, "sixteen-chars-xy");
             c.opt2 = 0x400;
             c.modebyte = 3;
         },
         {{D(4), 0}, {D(30), 's'}, {D(45), 'y'}, {D(20), 3}, {D(24), 0}}},
        {"remove by WWN",
         lcmd_vrl_remove,
         [](lcmd_ctx& c, lcmd_res&) {
             c.vrltype = 1;
             c.wwn[0] = 0x0F;
         },
         {{160, 0xC1}, {D(4), '0'}, {D(5), 'f'}, {D(20), 0}}},
        {"remove host group by name",
         lcmd_vrl_remove,
         [](lcmd_ctx& c, lcmd_res& r) {
             // For type 4 the name is taken from the result record's hgname, not from the context.
             c.vrltype = 4;
             strcpy(r.hgname, "HGX");
         },
         {{D(4), 'H'}, {D(6), 'X'}}},
        {"register by name",
         lcmd_vrl_register_byname,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.vrltype = 7;
             strcpy(r.hgname, "HG");
             strcpy(c.name, "host");
         },
         {{D(3), 7}, {D(23), 3}, {D(40), 'H'}, {D(104), 'h'}}},
        {"LDEV remove",
         lcmd_ldev_vrl_remove,
         [](lcmd_ctx& c, lcmd_res& r) {
             r.wwnkind = 2;
             c.wwn[7] = 9;
         },
         {{160, 0xD3}, {D(19), 2}, {D(23), 1}, {D(31), 9}}},
    };
    for (const setcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        // Both records are wiped so no option or name leaks from one case into the next. The links
        // and defaults set below must be restored before setup runs, because setup may override
        // them.
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        res.ctx = &ctx;
        ctx.ext = -1;
        ctx.unit = 2;
        ctx.authtbl = auth;
        k.setup(ctx, res);
        EXPECT_EQ(k.fn(&res, "t"), 0);
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0], k.bytes, k.name);
    }
}

TEST_F(Vrl, SingleValueReadersKeepTheStatusByte) {
    ctx.opt1 = 0x20;
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[1] = 6; })};
    ASSERT_EQ(lcmd_get_vrl_io_export(&res, 0x33, "t"), 0);
    expect_bytes(link.sent[0], {{160, 0xDA}, {204, 0x33}, {D(4), '0'}}, "io export");
    EXPECT_EQ(res.vrlstat, 6);
    EXPECT_EQ(res.srvserial, 64015);
}

TEST_F(Vrl, Wwn2strSharesOneBuffer) {
    const uint8_t a[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3};
    const uint8_t b[8] = {};
    // The text lives in one shared buffer: after the second call t1 reads as the second WWN. A
    // caller that needs two texts at once must copy the first.
    const char* t1 = lcmd_wwn2str(a);
    EXPECT_STREQ(t1, "deadbeef00010203");
    const char* t2 = lcmd_wwn2str(b);
    EXPECT_EQ(t1, t2);
    EXPECT_STREQ(t1, "0000000000000000");
}

}  // namespace
