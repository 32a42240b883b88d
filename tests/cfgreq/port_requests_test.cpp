// Port requests over the recording link: golden requests, the entry the
// reading requests pick, and the parameter checks that stop a request
// before it is sent.
#include "cfgreq/port_requests.h"

#include "cfgreq/address_texts.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using PortReq = CfgReq;

// A port table of `pages` pages whose entry for port p has type 1 and
// values derived from p.
link_answer table_page(int pages) {
    // The page number is read from the message being answered, so one scripted answer fits
    // whichever page was asked for.
    return CfgReq::served([=](lcmd_msg& m) {
        const int page = m.lm_body.lb_mun;
        m.lm_body.lb_data[0] = static_cast<uint8_t>(pages);
        // The stated port count is three short of the table's room, for example 87 for 3 pages of
        // 30, so a test can tell the stated count from the number of slots.
        put(m, 20, static_cast<uint32_t>(pages * 30 - 3), 4);
        for (int i = 0; i < 30; ++i) {
            uint8_t* e = m.lm_body.lb_data + 24 + i * 16;
            // Slot i of a page belongs to port page * 30 + i. Port 45 is therefore slot 15 of page
            // 1, and its entry starts at data byte 24 + 15 * 16 = 264.
            const int p = page * 30 + i;
            e[1] = 1;
            // This byte depends on the slot and not on the port, so it repeats from page to page.
            // The bytes written below are the ones that tell two pages apart.
            e[2] = static_cast<uint8_t>(0xA0 + i);
            e[6] = static_cast<uint8_t>(p);
            lb_putbe(e + 8, static_cast<uint32_t>(1000 + p), 2);
            lb_putbe(e + 10, static_cast<uint32_t>(p % 7), 2);
        }
    });
}

TEST_F(PortReq, Port45ReadsEntry15OfPage1) {
    ctx.port = 45;
    // Two answers are needed because page 0 is read before the page that holds the port: 45 / 30
    // gives page 1, and the remainder 15 gives the slot.
    link.script = {table_page(2), table_page(2)};
    ASSERT_EQ(lcmd_get_lun_port(&res, "t"), 0);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    // Both requests must carry the same head. Data starts at message offset 244, so 716 to 719 are
    // data bytes 472 to 475, the session 0x1234 and 0xBEEF.
    for (const lcmd_msg& m : link.sent) {
        // Sub-code 0 at 204, no session in 212/220, no partition byte.
        expect_bytes(m,
                     {{160, 0xE0},
                      {204, 0},
                      {212, 0},
                      {220, 0},
                      {224, 0x20},
                      {227, 0},
                      {716, 0x12},
                      {717, 0x34},
                      {718, 0xBE},
                      {719, 0xEF}},
                     "GET_LUN_PORT");
    }
    EXPECT_EQ(res.value, 1045);
    EXPECT_EQ(res.portrsg, 45 % 7);
    EXPECT_EQ(res.porttype, 1);
    // Slot 15 of page 0 would give 15 here, so 45 shows that the entry came from the second reply.
    EXPECT_EQ(res.portbyte, 45);
    EXPECT_EQ(res.data[24 + 15 * 16 + 2], 0xA0 + 15);
    EXPECT_EQ(res.srvserial, 64015);
    EXPECT_EQ(res.unitecho, 2);
}

TEST_F(PortReq, PortBeyondTheTableIsRefusedWithMaxpage) {
    ctx.port = 45;
    logcap cap;
    // A table of one page ends at page 0, while port 45 needs page 1. The refusal comes after the
    // first reply, so no second request is sent and the log names 0 as the last page.
    link.script = {table_page(1)};
    EXPECT_EQ(lcmd_get_lun_port(&res, "t"), EX_ENOOBJ);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_NE(cap.log.find("is not supported in this RAID.[maxpage = 0]"), std::string::npos)
        << cap.log;
}

TEST_F(PortReq, EntryOfTypeZeroIsRefused) {
    ctx.port = 3;
    logcap cap;
    // The first answer gives port 3 type 1, so the refusal can only stem from the second reply,
    // whose type byte is at 24 + 3 * 16 + 1 = 73.
    link.script = {table_page(1),
                   served([](lcmd_msg& m) { m.lm_body.lb_data[24 + 3 * 16 + 1] = 0; })};
    // A marker value: a refused entry must leave the serial from an earlier call in place,
    // although the link itself answered without error.
    res.srvserial = 77;
    EXPECT_EQ(lcmd_get_lun_port(&res, "t"), EX_ENOOBJ);
    EXPECT_NE(cap.log.find("has an invalid type."), std::string::npos);
    EXPECT_EQ(res.srvserial, 77);
}

TEST_F(PortReq, AllPortsAsksEveryPageTheReplyStates) {
    // This callback answers any number of requests, unlike a script of fixed length, so the stop
    // after page 2 is the caller's own doing.
    link.serve = [](lcmd_msg& m, int32_t&) { table_page(3).edit(m); };
    ASSERT_EQ(lcmd_get_lun_port_all(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
    // The count is the one the reply states, 3 * 30 - 3 = 87, and not the 90 slots of three pages.
    EXPECT_EQ(res.count, 87);
    ASSERT_NE(res.portlist, nullptr);
    const auto* t = static_cast<const uint8_t*>(res.portlist);
    // The list holds bare entries without the 24 bytes ahead of them in a reply, so the entry of
    // port p starts at p * 16. Port 65 is slot 5 of page 2.
    EXPECT_EQ(t[(2 * 30 + 5) * 16 + 6], 65);  // port 65 in its place
}

TEST_F(PortReq, AllPortsWithNoPageGivesAnEmptyList) {
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[0] = 0; })};
    ASSERT_EQ(lcmd_get_lun_port_all(&res, "t"), 0);
    // An empty table counts as success with a null list, so callers must check the pointer and not
    // just the return code.
    EXPECT_EQ(res.portlist, nullptr);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(PortReq, AllPortsFailureOnPage2FreesTheTable) {
    // Pages 0 and 1 succeed before page 2 fails with -19, so a partly filled table exists when the
    // error arrives. The pointer must end up null, or a caller that frees it would free the table
    // twice.
    link.script = {table_page(3), table_page(3), link_answer{-19, {}}};
    EXPECT_EQ(lcmd_get_lun_port_all(&res, "t"), -19);
    EXPECT_EQ(res.portlist, nullptr);
}

TEST_F(PortReq, DetailOfAVirtualPortNotInUse) {
    ctx.port = 4;
    // This option goes with vportno1 and makes the call look for that virtual port in the reply's
    // bitmap.
    ctx.portopt = 0x20000;
    ctx.vportno1 = 9;
    // Bits count from the top of the byte: port 9 has the mask 0x80 >> (9 % 8) = 0x40, and port 10
    // has 0x20.
    auto detail = [](uint8_t bitmapbyte1) {
        return served([=](lcmd_msg& m) {
            m.lm_body.lb_data[25] = 4;
            m.lm_body.lb_data[345] = 1;
            m.lm_body.lb_data[347] = bitmapbyte1;  // ports 8..15
            put(m, 34, 12, 2);
        });
    };
    link.script = {detail(0x20)};  // port 10 in use, not 9
    EXPECT_EQ(lcmd_get_lun_port_detail(&res, "t"), EX_ENOOBJ);
    // Sub-code 1 at 204 sets the detail request apart from the table read, which sends 0. The
    // virtual port number travels plus one, so 9 is sent as 10.
    expect_bytes(link.sent[0], {{204, 1}, {220, 4}, {D(0), 10}}, "detail");
    link.script = {detail(0x40)};  // port 9
    EXPECT_EQ(lcmd_get_lun_port_detail(&res, "t"), 0);
    EXPECT_EQ(res.portrsg, 12);
    EXPECT_EQ(res.value, 0);
}

// Golden SET_LUN_PORT requests: the last request sent against bytes typed
// from the layout, or the code and nothing sent.
struct setcase {
    const char* name;
    // Runs after the loop has reset the context and the result, so a case states just what differs
    // from those defaults.
    std::function<void(lcmd_ctx&, lcmd_res&)> setup;
    // Pairs of message offset and expected value; empty for a case that is refused before sending.
    std::vector<at> bytes;
    int rc;
    size_t nsent;  // requests sent in all (detail reads included)
};

TEST_F(PortReq, SetLunPortGolden) {
    const std::vector<setcase> cases = {
        {"window 1024 sends code 3",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x80000000;
             c.opt1 = 0x8000;
             c.size = 1024;
         },
         {{D(1), 2}, {D(64 + 199), 3}, {D(12), 0x80}},
         0,
         1},
        {"window 1000 is refused",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x80000000;
             c.opt1 = 0x8000;
             // There is no rounding to a nearby size: 1000 has no code, so the call fails before
             // the link is used.
             c.size = 1000;
         },
         {},
         EX_INVARG,
         0},
        {"auto link-local: presence 0x04 only, family 0",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x80 | 0x80000;
             // The number travels plus one, as in the detail request: 2 becomes 3 in the first
             // data byte.
             c.vportno3 = 2;
             strcpy(c.addrtext[3], "auto");
         },
         {{D(0), 3}, {D(1), 2}, {D(14), 0x04}, {D(64 + 58), 0}},
         0,
         1},
        {"given link-local: presence 0x04 and 0x08, family 1",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x80;
             // The family byte at 58 is followed by the 16 address bytes 59 to 74, so fe80::1
             // shows as 0xFE, 0x80 and a final 1.
             strcpy(c.addrtext[3], "fe80::1");
         },
         {{D(14), 0x0C}, {D(64 + 58), 1}, {D(64 + 59), 0xFE}, {D(64 + 60), 0x80}, {D(64 + 74), 1}},
         0,
         1},
        {"IPv4 side: address, mask, vport, presence",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4016;
             c.portopt = 0x10 | 0x20 | 0x40000 | 0x1000 | 0x20000000;
             c.portbools = 0x20000000;
             c.vportno2 = 4;
             // The port goes out high byte first: 3260 is 0x0CBC, hence 0x0C at 195 and 0xBC at
             // 196.
             c.tcpport = 3260;
             strcpy(c.addrtext[0], "192.168.0.7");
             strcpy(c.addrtext[1], "255.255.255.0");
         },
         {{D(0), 5},
          {D(1), 1},
          {D(15), 0x0C},
          {D(12), 0x30},
          {D(64 + 29), 192},
          {D(64 + 32), 7},
          {D(64 + 35), 255},
          {D(64 + 36), 0},
          {D(64 + 195), 0x0C},
          {D(64 + 196), 0xBC},
          {D(64 + 197), 1}},
         0,
         1},
        {"broadcast IPv4 address is refused",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4016;
             c.portopt = 0x10;
             // Well formed as text, yet lcmd_getipv4addr rejects it while lcmd_getipaddr accepts
             // it, as the parser table further down shows.
             strcpy(c.addrtext[0], "255.255.255.255");
         },
         {},
         EX_INVARG,
         0},
        {"second global on the IPv4 side is refused",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4016;
             c.portopt = 0x400000;
             // The address itself is valid. The refusal comes from combining this option with
             // operation 0x4016.
             strcpy(c.addrtext[7], "2001:db8::2");
         },
         {},
         EX_INVARG,
         0},
        {"iSNS is not sent on a virtual port",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x400 | 0x2000;
             // These options are dropped and not refused: the call returns 0 and the request
             // leaves with the bytes checked below at zero.
             c.isnsport = 3205;
             strcpy(c.addrtext[6], "10.0.0.1");
         },
         {{D(64 + 237), 0}, {D(64 + 238), 0}, {D(64 + 254), 0}},
         0,
         1},
        {"portw5 in the second slot",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4017;
             c.portopt = 0x8000 | 0x800 | 0x4000;
             // Goes to bytes 13 and 14, high byte first, while the first slot at 11 stays zero.
             c.portw5 = 0x1234;
             c.portw1 = 0x55AA;
             c.portw4 = 0x01020304;
         },
         {{D(16), 0x61},
          {D(11), 0x10},
          {D(64 + 0), 0x55},
          {D(64 + 1), 0xAA},
          {D(64 + 11), 0},
          {D(64 + 13), 0x12},
          {D(64 + 14), 0x34},
          {D(64 + 216), 1},
          {D(64 + 219), 4}},
         0,
         1},
        {"vport 0x4018",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4018;
             c.portopt = 0x100000 | 0x10;
             c.vportno4 = 6;
         },
         {{D(0), 7}, {D(1), 3}, {D(15), 0}, {D(64 + 29), 0}},
         0,
         1},
        {"FC bytes: opt1 0x400 gates both 28 and 29, the rest from the entry read",
         [](lcmd_ctx& c, lcmd_res& r) {
             c.opid = 0x1000;
             c.port = 33;
             c.opt1 = 0x400;
             c.fcattr[2] = 0x11;
             c.fcattr[3] = 0x22;
             c.fcattr[0] = 0x99;  // not given
             // Port 33 is slot 3 of its page, 33 % 30, so its entry starts at 24 + 48 = 72. The
             // setter takes it from res.data, which a caller must have filled by a read
             // beforehand, as this case sends one request and no read.
             uint8_t* e = r.data + 24 + 3 * 16;
             e[2] = 0xE2;
             e[3] = 0xE3;
             e[4] = 0xE4;
             e[5] = 0xE5;
             e[7] = 0xE7;
         },
         {{D(26), 0xE2}, {D(27), 0xE3}, {D(28), 0x11}, {D(29), 0x22}, {D(31), 0xE7}, {D(64), 0}},
         0,
         1},
    };
    for (const setcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        // This also wipes what the fixture prepared, so the lines below must set the context again
        // before the case adds its own values. Without the reset, options of one case would leak
        // into the next.
        memset(&ctx, 0, sizeof ctx);
        memset(res.data, 0, sizeof res.data);
        ctx.ext = -1;
        ctx.unit = 2;
        ctx.authtbl = auth;
        // Merged with the 0x20 that requests of this kind carry, which gives the 0x24 expected at
        // offset 224.
        ctx.reqflags = 0x04;
        res.value = 0x1E;
        k.setup(ctx, res);
        EXPECT_EQ(lcmd_set_lun_port(&res, "t"), k.rc);
        ASSERT_EQ(link.sent.size(), k.nsent);
        // Must come before back(), which is undefined on an empty vector.
        if (k.nsent == 0) continue;
        const lcmd_msg& m = link.sent.back();
        expect_bytes(m, {{160, 0xE2}, {224, 0x24}, {227, 0x1E}, {716, 0x12}, {718, 0xBE}}, k.name);
        expect_bytes(m, k.bytes, k.name);
    }
}

TEST_F(PortReq, PhysicalIscsiPortSendsItsCurrentBlockWithChanges) {
    ctx.opid = 0x4012;
    ctx.portopt = 0x40 | 0x200000;
    ctx.portw5 = 7;
    // Fills bytes 37 to 40 of the block, right behind the mask at 33 to 36.
    strcpy(ctx.addrtext[2], "10.1.2.254");
    link.script = {served([](lcmd_msg& m) {
        uint8_t* d = m.lm_body.lb_data;
        d[25] = 4;
        // Each byte holds its own index, so a kept byte is recognised by its value and a shifted
        // copy would show at once.
        for (int i = 0; i < LCMD_PORTATTR_BYTES; ++i) d[64 + i] = static_cast<uint8_t>(i);
    })};
    ASSERT_EQ(lcmd_set_lun_port(&res, "t"), 0);
    ASSERT_EQ(link.sent.size(), 2u);
    const lcmd_msg& m = link.sent[1];
    // Unchanged bytes keep the current block; the given ones are replaced;
    // the current first portw5 slot stays.
    expect_bytes(m,
                 {{D(64 + 100), 100},
                  {D(64 + 37), 10},
                  {D(64 + 40), 254},
                  {D(64 + 11), 11},
                  {D(64 + 12), 12},
                  {D(64 + 13), 0},
                  {D(64 + 14), 7},
                  {D(14), 0},
                  {D(16), 0}},
                 "0x4012");
}

TEST_F(PortReq, CheckOnlySendsNothingAndLogsNothing) {
    ctx.flags = LCMD_CHECKONLY;
    ctx.opid = 0x4017;
    ctx.portopt = 0x200;
    strcpy(ctx.addrtext[5], "2001:db8::1");
    res.srvserial = 5;
    logcap cap;
    EXPECT_EQ(lcmd_set_lun_port(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(cap.log, "");
    // No reply exists, so serial and unit end up as a plain request head carries them: -1 and unit
    // 2. After a check-only run srvserial does not name an array.
    EXPECT_EQ(res.srvserial, -1);
    EXPECT_EQ(res.unitecho, 2);
}

TEST_F(PortReq, SetFailureIsLoggedAndReturned) {
    logcap cap;
    link.script = {link_answer{-35, {}}};
    EXPECT_EQ(lcmd_set_lun_port(&res, "me"), -35);
    EXPECT_NE(cap.log.find("[me] L_CMD(SET_LUN_PORT) ERROR :rc = -35\n"), std::string::npos);
}

struct addrcase {
    const char* text;
    int v4;   // lcmd_getipv4addr result
    int v6a;  // lcmd_getipv6auto result
    int any;  // lcmd_getipaddr result
    // Compared just for calls that succeed; in the failing rows the value is a filler.
    int fam;  // family of lcmd_getipaddr / lcmd_getipv6auto when 0
};

TEST(AddressTexts, Parsers) {
    const addrcase cases[] = {
        {"10.0.0.1", 0, -1, 0, 0}, {"255.255.255.255", -1, -1, 0, 0}, {"fe80::1", -1, 0, 0, 1},
        {"auto", -1, 0, -1, 0},    {"not-an-address", -1, -1, -1, 0}, {"2001:db8::ff", -1, 0, 0, 1},
    };
    for (const addrcase& k : cases) {
        SCOPED_TRACE(k.text);
        uint8_t b4[4];
        uint8_t b17[17];
        uint8_t b16[16];
        // Neither family has the value 9, so a parser that succeeds without setting the family
        // fails the comparison.
        uint8_t fam = 9;
        EXPECT_EQ(lcmd_getipv4addr(b4, k.text, "L", "t"), k.v4);
        EXPECT_EQ(lcmd_getipv6auto(b17, k.text, "L", "t"), k.v6a);
        if (k.v6a == 0) {
            // The first of the 17 bytes is the family: 0 for the word auto, 1 for a written
            // address.
            EXPECT_EQ(b17[0], strcmp(k.text, "auto") == 0 ? 0 : 1);
        }
        EXPECT_EQ(lcmd_getipaddr(&fam, b16, k.text, "L", "t"), k.any);
        if (k.any == 0) {
            EXPECT_EQ(fam, k.fam);
        }
    }
    logcap cap;
    uint8_t b4[4];
    lcmd_getipv4addr(b4, "255.255.255.255", "Address for IPv4", "cmd");
    EXPECT_NE(cap.log.find("[cmd] Need a valid Address for IPv4. (parameter:255.255.255.255)\n"),
              std::string::npos);
    // Emptied so that the next search cannot match text logged by the previous call.
    cap.clear();
    uint8_t b16[16];
    // Three groups without a double colon do not form an IPv6 address, so inet_pton itself fails.
    // That gives another log line than an address that parses but is not allowed.
    EXPECT_EQ(lcmd_getipv6addr(b16, "1:2:3", "Gateway Address for IPv6", "cmd"), -1);
    EXPECT_NE(
        cap.log.find("[cmd] inet_pton: Unable to resolve '1:2:3' as Gateway Address for IPv6\n"),
        std::string::npos);
    ASSERT_EQ(lcmd_getipv4addr(b4, "192.168.1.20", "L", "t"), 0);
    // The bytes are in network order, with the first number of the text at index 0.
    EXPECT_EQ(b4[0], 192);
    EXPECT_EQ(b4[3], 20);
}

}  // namespace
