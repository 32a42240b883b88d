// Host group, host and reserve requests over the recording link.
#include "cfgreq/host_group_requests.h"

#include "cfgreq/ldev_requests.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using HostGrp = CfgReq;

// Host group list pages: count at 20-23, 16-byte names "HG<n>".
void groups(lcmd_msg& m, int count, int per, int width) {
    put(m, 20, static_cast<uint32_t>(count), 4);
    // The names go on counting across pages, so a test can tell from the name alone which page and
    // entry were read. With 30 a page, entry 0 of page 1 is HG30.
    const int page = m.lm_body.lb_mun;
    for (int i = 0; i < per; ++i) {
        char name[17];
        snprintf(name, sizeof name, "HG%d", page * per + i);
        // The terminating zero is not copied, and the bytes after the name keep what the message
        // held before.
        memcpy(m.lm_body.lb_data + 24 + i * width, name, strlen(name));
    }
}

// The first request brings the count, and the page is then worked out from the group number: 30 /
// 30 = 1 with remainder 0.
TEST_F(HostGrp, Group30ReadsEntry0OfPage1) {
    ctx.hgrp = 30;
    ctx.port = 0x21;
    res.value = 3;
    link.serve = [](lcmd_msg& m, int32_t&) { groups(m, 40, 30, 16); };
    ASSERT_EQ(lcmd_get_lun_grp_ln(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    expect_bytes(link.sent[1], {{160, 0xD7}, {204, 0x21}, {227, 3}, {D(1), 0}, {716, 0x12}}, "grp");
    EXPECT_STREQ(res.hgname, "HG30");
}

// Group numbers start at 0, so with a count of 40 the highest one is 39. Group 40 is refused after
// page 0 without asking for its own page, and the log stays empty.
TEST_F(HostGrp, GroupNotBelowTheCountIsRefusedUnlogged) {
    ctx.hgrp = 40;
    logcap cap;
    link.serve = [](lcmd_msg& m, int32_t&) { groups(m, 40, 30, 16); };
    EXPECT_EQ(lcmd_get_lun_grp_ln(&res, "t"), EX_ENOOBJ);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(cap.log, "");
}

TEST_F(HostGrp, LongNamesFallBackWhenTheArrayHasNone) {
    ctx.hgrp = 2;
    link.serve = [](lcmd_msg& m, int32_t&) {
        // The handler gets the request and turns it into the reply, so data 1 still tells which
        // form was asked for. The zero at data 2 makes the caller ask again for short names.
        if (m.lm_body.lb_data[1] == 1) {
            m.lm_body.lb_data[2] = 0;  // no long form here
            return;
        }
        groups(m, 5, 30, 16);
    };
    ASSERT_EQ(lcmd_get_lun_grp_ln_ex(&res, "t"), 0);
    EXPECT_STREQ(res.hgname, "HG2");
    EXPECT_EQ(res.namewidth, 16);
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_data[2] = 1;
        // Long names are 64 bytes wide at 7 a page, so group 8 is entry 1 of page 1. namewidth
        // tells the caller which width was used.
        groups(m, 9, 7, 64);
    };
    ctx.hgrp = 8;
    ASSERT_EQ(lcmd_get_lun_grp_ln_ex(&res, "t"), 0);
    EXPECT_STREQ(res.hgname, "HG8");
    EXPECT_EQ(res.namewidth, 64);
}

TEST_F(HostGrp, AllGroupsGetASparePageAtAWholeMultiple) {
    link.serve = [](lcmd_msg& m, int32_t&) { groups(m, 30, 30, 16); };
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&res, "t"), 0);
    // count 30 at 30 a page: two pages of room, both asked for.
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    EXPECT_EQ(res.count, 30);
    // The last real entry is number 29, at byte 464 of the packed table. What the second page
    // delivers goes into the spare room and is not counted.
    EXPECT_EQ(memcmp(static_cast<char*>(res.list) + 29 * 16, "HG29", 4), 0);
}

TEST_F(HostGrp, AllHgrpSendsTheUsersRangeAndSizesOnTheLargerCount) {
    res.qport = 5;
    auth[2].rsgmap[0] = 0x0C;  // groups 4 and 5 (bit order of the record)
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_data[2] = 3;
        // The two counts differ on purpose. 13 at data 16 ends up in count2 and makes the call
        // read three pages, although count is just 2.
        put(m, 16, 13, 4);
        put(m, 20, 2, 4);
    };
    ASSERT_EQ(lcmd_get_lun_grp_ln_allhgrp(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(res.count, 2);
    EXPECT_EQ(res.count2, 13);
    uint16_t first = 0;
    uint16_t last = 0;
    // The expected range comes from the same helper and user record as the request, so it follows
    // the bits set above.
    usrauth_rsgrange(auth, 2, &first, &last);
    expect_bytes(link.sent[2], {{204, 5}, {D(1), 3}, {D(7), first & 0xFF}, {D(9), last & 0xFF}},
                 "allhgrp");
    free(res.list);  // the caller owns each table a list request hands back
    res.list = nullptr;
    // A reply with 1 at data 2 instead of 3 means that the array lacks this form, which gives
    // EX_ENOSUP.
    link.serve = [](lcmd_msg& m, int32_t&) { m.lm_body.lb_data[2] = 1; };
    EXPECT_EQ(lcmd_get_lun_grp_ln_allhgrp(&res, "t"), EX_ENOSUP);
}

TEST_F(HostGrp, HostsWith60AskPages0And1AndKeepTheContinuation) {
    ctx.hgrp = 0x102;
    // A context other than 0 continues an earlier reading. It is sent high byte first, so -2 ends
    // data 508 to 511 with FF FE, and it adds 0x40 to the flags at offset 224.
    res.context = -2;
    // 64015 is 0xFA0F and goes out low byte first at 196 and 197. The call that is not continued
    // sends 0xFF at 196 instead.
    res.srvserial = 64015;
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 20, 60, 4);
        m.lm_body.lb_data[19] = 1;
        m.lm_body.lb_data[6] = 0xAB;
    };
    ASSERT_EQ(lcmd_get_lun_hst(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    for (const lcmd_msg& m : link.sent)
        expect_bytes(m,
                     {{160, 0xE1},
                      {196, 0x0F},
                      {197, 0xFA},
                      {224, 0x60},
                      {D(2), 1},
                      {D(3), 2},
                      {D(508), 0xFF},
                      {D(511), 0xFE}},
                     "hst");
    // The continuation is used up by one call. It is reset after the last page and not after the
    // first, because both requests must carry it.
    EXPECT_EQ(res.context, 0);
    EXPECT_EQ(res.hmoflag, 1);
    EXPECT_EQ(res.hmo[0], 0xAB);
    // The next call is not continued.
    link.sent.clear();
    // The table of the first call is released here, since the second call stores a new one in the
    // same pointer.
    free(res.hostlist);
    res.hostlist = nullptr;
    ASSERT_EQ(lcmd_get_lun_hst(&res, "t"), 0);
    expect_bytes(link.sent[0], {{196, 0xFF}, {224, 0x20}}, "next");
}

TEST_F(HostGrp, HostFailureOnPage2FreesTheTable) {
    // 150 hosts need more than two pages. Pages 0 and 1 succeed, and the -19 for page 2 arrives
    // when the table is already partly filled.
    link.script = {served([](lcmd_msg& m) { put(m, 20, 150, 4); }), served(), link_answer{-19, {}}};
    EXPECT_EQ(lcmd_get_lun_hst(&res, "t"), -19);
    EXPECT_EQ(res.hostlist, nullptr);
}

TEST_F(HostGrp, HmoLongAndShortForms) {
    res.qport = 7;
    res.qhgrp = 3;
    link.script = {served([](lcmd_msg& m) {
        // 1 at data 18 announces the long form, whose 32 bytes start at data 20. The last one,
        // hmo[31], is therefore read from data 51.
        m.lm_body.lb_data[18] = 1;
        m.lm_body.lb_data[51] = 0x77;
    })};
    ASSERT_EQ(lcmd_get_lun_hst_hmo(&res, "t"), 0);
    expect_bytes(link.sent[0], {{204, 7}, {D(3), 3}, {D(19), 1}}, "hmo");
    EXPECT_EQ(res.hmo[31], 0x77);
}

// One row of the table: setup fills a cleared context and result, fn is the request under test,
// and bytes lists the places that matter rather than the whole message.
struct setcase {
    const char* name;
    int (*fn)(lcmd_res*, const char*);
    std::function<void(lcmd_ctx&, lcmd_res&)> setup;
    std::vector<at> bytes;
    int rc;
};

TEST_F(HostGrp, SettingGolden) {
    // The rows run in order against one link and one environment. Values that a setup does not
    // assign are those given by the reset in the loop below.
    const std::vector<setcase> cases = {
        {"set_lun_grp kind 9: code 0xFF, no name",
         lcmd_set_lun_grp,
         [](lcmd_ctx& c, lcmd_res&) {
             c.hgkind = 9;
             // The group number is split into high and low byte, 1 at data 2 and 5 at data 3.
             c.hgrp = 0x0105;
             strcpy(c.name, "grp");
         },
         {{160, 0xE3}, {D(2), 1}, {D(3), 5}, {D(22), 0xFF}, {D(24), 0}, {D(476), 0}},
         0},
        {"set_lun_grp kind 1 on an iSCSI port: both names",
         lcmd_set_lun_grp,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.hgkind = 1;
             // Port type 4 is what brings in the second name at data 88. Without it the row would
             // have no iSCSI name to check.
             r.porttype = 4;
             strcpy(c.name, "grp");
             strcpy(c.iscsiname, "iqn.x");
             setenv("TULVM_LOCKPASSMOD", "1", 1);
         },
         {{D(22), 2},
          {D(24), 'g'},
          {D(26), 'p'},
          {D(27), 0},
          {D(88), 'i'},
          {D(92), 'x'},
          {D(476), 1}},
         0},
        {"lock-pass value '1 ' is not 1",
         lcmd_set_lun_grp,
         [](lcmd_ctx& c, lcmd_res&) {
             c.hgkind = 2;
             // The value is compared as a whole, so the trailing blank is enough to leave data 476
             // at 0.
             setenv("TULVM_LOCKPASSMOD", "1 ", 1);
         },
         {{D(22), 1}, {D(476), 0}},
         0},
        {"set_lun_hst on/off",
         lcmd_set_lun_hst,
         [](lcmd_ctx& c, lcmd_res&) {
             c.hgrp = 4;
             c.fcattr[4] = 0;
         },
         {{160, 0xE5}, {D(3), 4}, {D(6), 8}, {D(18), 2}},
         0},
        {"LUN mapping of 50 LDEVs sends 36",
         lcmd_set_lun_hst_lun,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.hgkind = 1;
             c.hgrp = 2;
             c.lun = 0x0010;
             c.attrbyte = 0x5A;
             c.hostmode = 0x0C;
             // The count is cut to the 36 entries the list holds. They are two bytes each from
             // data 30, so the last one ends at 30 + 35 * 2 + 1 = 101, and the place of entry 36
             // stays 0.
             r.count = 50;
             for (int i = 0; i < 64; ++i) r.ldevlist[i][1] = static_cast<uint8_t>(i);
             // Extra targets follow the list in blocks of 8 bytes from data 115, each with its own
             // address byte, group and LUN. The second block therefore begins at 115 + 8 = 123.
             c.tmpaddrcnt = 2;
             c.tmpaddrsel[0] = 0x31;
             c.tmpaddrsel[1] = 0x32;
         },
         {{160, 0xE5},
          {D(3), 2},
          {D(6), 2},
          {D(19), 0x0C},
          {D(25), 0x10},
          {D(26), 0x5A},
          {D(29), 36},
          {D(31), 0},
          {D(30 + 35 * 2 + 1), 35},
          {D(30 + 36 * 2 + 1), 0},
          {D(114), 2},
          {D(115), 0x31},
          {D(118), 2},
          {D(120), 0x10},
          {D(123), 0x32}},
         0},
        {"LUN mapping, parameter form",
         lcmd_set_lun_hst_lun,
         [](lcmd_ctx& c, lcmd_res& r) {
             // This switch changes the whole message: opcode 0xF5 in place of 0xE5, and the
             // session values at 212 and 220 low byte first, with 716 left at 0.
             c.hostsetform = 1;
             c.hgkind = 3;
             c.port = 0x112;
             c.hgrp = 9;
             // LUN 4 does not reach the message: kind 3 sends FF FF at data 24 and 25.
             c.lun = 4;
             r.reqid = 0x01020304;
             r.count = 1;
         },
         {{160, 0xF5},
          {204, 0x2A},
          {212, 0x34},
          {213, 0x12},
          {220, 0xEF},
          {221, 0xBE},
          {227, 0},
          {716, 0},
          {D(2), 3},
          {D(4), 1},
          {D(16), 0x12},
          {D(21), 9},
          {D(12), 1},
          {D(15), 4},
          {D(24), 0xFF},
          {D(25), 0xFF},
          {D(29), 1}},
         0},
        {"host kind 4 with neither options nor 0x4022",
         lcmd_set_lun_hst_lun,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.hgkind = 4;
             c.authmode = 3;
             c.opt2 = 0x400;
             c.modebyte = 1;
             // This LUN and the count of 3 below are set to prove that they are left out: data 25
             // and 29 are both 0.
             c.lun = 7;
             r.count = 3;
         },
         {{D(6), 3}, {D(102), 3}, {D(106), 2}, {D(25), 0}, {D(29), 0}, {D(114), 0}},
         0},
        {"host kind 4, 0x4022: name over authmode",
         lcmd_set_lun_hst_lun,
         [](lcmd_ctx& c, lcmd_res&) {
             c.hgkind = 4;
             c.opid = 0x4022;
             // authmode is set as well, but the name takes the same place at data 102 and wins, so
             // 'a' is expected there and not 3.
             c.authmode = 3;
             c.lun = 0x0203;
             strcpy(c.name, "alias-name");
         },
         {{D(6), 7}, {D(24), 2}, {D(25), 3}, {D(102), 'a'}, {D(106), 's'}},
         0},
        {"host mode options in the short form",
         lcmd_set_lun_hst_lun,
         [](lcmd_ctx& c, lcmd_res&) {
             c.hgkind = 4;
             c.opt1 = 0x100000;
             // 32 bytes are filled and 12 are sent, at data 20 to 31. The last is 0x80 + 11 =
             // 0x8B, and data 32 stays 0.
             for (int i = 0; i < 32; ++i) c.hmobits[i] = static_cast<uint8_t>(0x80 + i);
         },
         {{D(6), 6}, {D(20), 0x80}, {D(31), 0x8B}, {D(32), 0}},
         0},
        {"size form",
         lcmd_set_lun_hst_size,
         [](lcmd_ctx& c, lcmd_res& r) {
             c.hgkind = 6;
             c.sizeflag = 2;
             // The size fills the six bytes from data 8 to 13, high byte first.
             c.size = 0xFF0102030405ull;  // top bits dropped
             r.ldevlist[0][0] = 0x12;
             r.ldevlist[0][1] = 0x34;
             // res.data is input here: bytes left by an earlier reply are carried into the new
             // request. 368 and 369 go to data 108, and the four bytes from 24 follow at data 110.
             r.data[368] = 0xA1;
             r.data[369] = 0xA2;
             r.data[24] = 0xB1;
             r.data[27] = 0xB4;
         },
         {{D(2), 0},
          {D(6), 5},
          {D(7), 2},
          {D(8), 0xFF},
          {D(9), 1},
          {D(13), 5},
          {D(29), 1},
          {D(30), 0x12},
          {D(31), 0x34},
          {D(108), 0xA1},
          {D(109), 0xA2},
          {D(110), 0xB1},
          {D(113), 0xB4}},
         0},
        {"reserve release, LUN none: item 2",
         lcmd_setcli_scsi_reserve_release,
         [](lcmd_ctx& c, lcmd_res&) {
             // The port and the group are both sent as two bytes, high byte first. The LUN keeps
             // its preset 0xFFFF, which selects item 2 and leaves the LUN field 0.
             c.port = 0x0123;
             c.hgrp = 0x0405;
         },
         {{160, 0xF5},
          {204, 0x31},
          {D(2), 3},
          {D(4), 2},
          {D(16), 1},
          {D(17), 0x23},
          {D(18), 4},
          {D(19), 5},
          {D(20), 0},
          {D(21), 0}},
         0},
        {"reserve release of LUN 9",
         lcmd_setcli_scsi_reserve_release,
         [](lcmd_ctx& c, lcmd_res&) { c.lun = 9; },
         {{D(4), 1}, {D(21), 9}},
         0},
    };
    for (const setcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        // Everything is cleared before each row, then the few non-zero defaults are put back, and
        // setup runs last so that it can override them.
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        res.ctx = &ctx;
        ctx.ext = -1;
        ctx.unit = 2;
        // 0xFFFF stands for no LUN. After the clearing it would be 0, which is a valid LUN.
        ctx.lun = 0xFFFF;
        ctx.authtbl = auth;
        // The environment outlives a row, so a value set by an earlier setup has to be removed
        // before the next one.
        unsetenv("TULVM_LOCKPASSMOD");
        k.setup(ctx, res);
        EXPECT_EQ(k.fn(&res, "t"), k.rc);
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0], k.bytes, k.name);
    }
}

// The call changes its caller's context. Code that needs the LUN after a kind 3 request in
// parameter form has to keep its own copy.
TEST_F(HostGrp, ParameterFormWrites0xFFFFIntoTheCallersLun) {
    ctx.hostsetform = 1;
    ctx.hgkind = 3;
    ctx.lun = 5;
    ASSERT_EQ(lcmd_set_lun_hst_lun(&res, "t"), 0);
    EXPECT_EQ(ctx.lun, 0xFFFF);
}

// The request is built in res.data before the check-only test, so the caller can see the result
// although nothing was sent: attrbyte 0x66 at byte 26.
TEST_F(HostGrp, LunMappingCopiesTheDataAreaAlsoInCheckOnlyMode) {
    ctx.flags = LCMD_CHECKONLY;
    ctx.hgkind = 1;
    ctx.attrbyte = 0x66;
    logcap cap;
    ASSERT_EQ(lcmd_set_lun_hst_lun(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(res.data[26], 0x66);
    EXPECT_EQ(cap.log, "");
}

TEST_F(HostGrp, FailedSetLogsTheLockPassLine) {
    // A value that is neither 1 nor empty is used to show that the log repeats the text as it was
    // set.
    setenv("TULVM_LOCKPASSMOD", "yes", 1);
    logcap cap;
    link.script = {link_answer{-35, {}}};
    EXPECT_EQ(lcmd_set_lun_grp(&res, "c"), -35);
    EXPECT_NE(cap.log.find("[c] L_CMD(SET_LUN_GRP) ERROR :rc = -35\n"), std::string::npos);
    EXPECT_NE(cap.log.find("TULVM_LOCKPASSMOD:yes\n"), std::string::npos);
    // Cleared so that the last search sees the log of the host request alone. That request does
    // not use the lock-pass setting and must not print it.
    cap.clear();
    link.script = {link_answer{-35, {}}};
    EXPECT_EQ(lcmd_set_lun_hst(&res, "c"), -35);
    EXPECT_EQ(cap.log.find("TULVM_LOCKPASSMOD"), std::string::npos);
}

TEST_F(HostGrp, PairRecordGroupRead) {
    // The record starts out zeroed, so the group and serial checked at the end were both filled in
    // by the call.
    lcmd_pairmap pm{};
    link.script = {served([](lcmd_msg& m) { put(m, 6, 0x0A0B, 2); })};
    ASSERT_EQ(lcmd_get_lun_grp(&pm, 0x10015, 3, "t"), 0);
    // This read takes the port, unit and flags without a context, and sends zeros in the session
    // bytes at 716 and 718.
    expect_bytes(link.sent[0], {{160, 0xD7}, {224, 0x20}, {227, 0}, {232, 3}, {716, 0}, {718, 0}},
                 "grp");
    EXPECT_EQ(link.sent[0].lm_body.lb_port, 0x10015);
    EXPECT_EQ(pm.lungrp, 0x0A0B);
    EXPECT_EQ(pm.srvserial, 64015);
}

TEST_F(HostGrp, PairDeviceSizeFormAndItsSession) {
    lcmd_hstpair dev{};
    // The port code goes out as 17, which is its distance from 30000. Its plain low byte would be
    // 0x41.
    dev.portcode = 30017;
    dev.unit = 2;
    dev.slpr = 4;
    dev.authtbl = auth;
    dev.reqflags = 0x01;
    dev.kind = 2;
    for (int i = 0; i < 6; ++i) dev.size[i] = static_cast<uint8_t>(0xA0 + i);
    dev.ldev = 0x0456;
    for (int i = 0; i < 6; ++i) dev.getldev[i] = static_cast<uint8_t>(0xB0 + i);
    // This fixture does not save the global flags as the group fixture does, so the test keeps and
    // restores them itself.
    const uint32_t saved = dg_instflags;
    // The same device is sent with the top flag bit on and off. The session bytes at 716 and 718
    // follow that bit, and the rest of the message must stay the same.
    for (uint32_t flags : {0x80000000u, 0u}) {
        SCOPED_TRACE(flags);
        link.sent.clear();
        dg_instflags = flags;
        ASSERT_EQ(lcmd_set_lun_hst_pair(&dev, "t"), 0);
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0],
                     {{160, 0xE5},
                      {204, 17},
                      {224, 0x21},
                      {227, 4},
                      {232, 2},
                      {D(2), 0},
                      {D(6), 5},
                      {D(8), 0xA0},
                      {D(13), 0xA5},
                      {D(29), 1},
                      {D(30), 4},
                      {D(31), 0x56},
                      {D(108), 0xB0},
                      {D(113), 0xB5},
                      {716, flags ? 0x12 : 0},
                      {718, flags ? 0xBE : 0}},
                     "pair");
    }
    dg_instflags = saved;
    // Kind 2 selected the size form, code 5 at data 6. Kind 1 gives code 4 there.
    dev.kind = 1;
    ctx.flags = LCMD_CHECKONLY;  // no context: always sent
    ASSERT_EQ(lcmd_set_lun_hst_pair(&dev, "t"), 0);
    expect_bytes(link.sent.back(), {{D(6), 4}}, "kind 1");
}

}  // namespace
