// External-volume, remote-path and paged list requests over the recording
// link.
#include "cfgreq/external_volume_requests.h"
#include "cfgreq/paged_list_requests.h"
#include "cfgreq/remote_path_requests.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using ExtReq = CfgReq;

// With no option bits set, the registration still sends presets: 1 at data 82 and 0xFE at data
// 102. The fields set here land at fixed places: pgno at 17, pgsub at 19, port at 33 and lun at
// 81. The zeros listed at 103, 108 and 84 are asserted too, so a change that starts filling those
// bytes fails here.
TEST_F(ExtReq, VolumeRegistrationPresets) {
    ctx.pgno = 1;
    ctx.pgsub = 2;
    ctx.port = 0x21;
    ctx.lun = 5;
    ASSERT_EQ(lcmd_setcli_eldevprov_regvol(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{204, 10},
                  {D(2), 1},
                  {D(4), 0},
                  {D(17), 1},
                  {D(19), 2},
                  {D(33), 0x21},
                  {D(81), 5},
                  {D(82), 1},
                  {D(102), 0xFE},
                  {D(103), 0},
                  {D(108), 0},
                  {D(84), 0}},
                 "regvol");
}

// Two option bits can be set in one call, but the request has room for one item number at data 4.
// The values of both options are written, and the item number is that of the option handled last.
TEST_F(ExtReq, VolumeSettingTakesTheLastItem) {
    struct cs {
        uint32_t opt1, opt2;
        int item;
        std::vector<at> bytes;
    };
    // The first row shows both values present (modebyte2 as 3, ownerid as 0x44) under the single
    // item 10. The second row has no options, so item 0 goes out with the presets 1 and 0xFE,
    // while pgno 9 is still sent. In the third row both bytes are 1 and the item is 12.
    const cs cases[] = {
        {0, 0x200 | 0x10, 10, {{D(82), 3}, {D(102), 0x44}}},
        {0, 0, 0, {{D(82), 1}, {D(102), 0xFE}, {D(17), 9}}},
        {0x800, 0x400, 12, {{D(83), 1}, {D(107), 1}}},
    };
    for (const cs& c : cases) {
        // The newest recording link receives the requests, so sent[0] below belongs to this round
        // and not to an earlier case.
        recording_link l;
        ctx.opt1 = c.opt1;
        ctx.opt2 = c.opt2;
        ctx.pgno = 9;
        ctx.modebyte2 = 3;
        ctx.modebyte = 1;
        ctx.ownerid = 0x44;
        ctx.fcattr[4] = 1;
        ASSERT_EQ(lcmd_setcli_eldevprov_set(&res, "t"), 0);
        // The item number is added to the wanted bytes so that a single comparison covers both the
        // values and the item they go with.
        std::vector<at> want = c.bytes;
        want.push_back({D(4), c.item});
        expect_bytes(l.sent[0], want, "set");
    }
}

// Here the first matching option ends the choice, unlike the volume setting above. The option also
// picks the name printed in the error line, so bytes, item and log text must agree.
TEST_F(ExtReq, PathSettingFirstValueWinsWithItsLine) {
    struct cs {
        uint32_t opt1, opt2, opt4;
        int item;
        std::vector<at> bytes;
        const char* line;
    };
    // The first row sets both option bits: qdepth 32 is sent as item 13, and the zero at data 117
    // proves that the timeout was not written as well. Without the opt4 bit the second row falls
    // through to item 14, where iotov 250 goes out as 2. With no bits at all, item 0 is sent and
    // the log line has no suffix.
    const cs cases[] = {
        {0x20000,
         0,
         0x2000000,
         13,
         {{D(114), 0}, {D(115), 32}, {D(117), 0}},
         "[t] L_CMD(SET_CLI_PARAM/ELDEVPROV/SET/SETQDEPTH) ERROR :rc = -4\n"},
        {0x20000,
         0,
         0,
         14,
         {{D(116), 0}, {D(117), 2}},
         "[t] L_CMD(SET_CLI_PARAM/ELDEVPROV/SET/IOTIMEOUT) ERROR :rc = -4\n"},
        {0, 0, 0, 0, {}, "[t] L_CMD(SET_CLI_PARAM/ELDEVPROV/SET) ERROR :rc = -4\n"},
    };
    for (const cs& c : cases) {
        recording_link l;
        // The scripted answer -4 makes the call fail after its request was recorded, so one run
        // checks the sent bytes, the returned code and the log line.
        l.script = {served({}, -4)};
        logcap cap;
        ctx.opt1 = c.opt1;
        ctx.opt2 = c.opt2;
        ctx.opt4 = c.opt4;
        ctx.qdepth = 32;
        ctx.iotov = 250;
        EXPECT_EQ(lcmd_setcli_eldevprov_setpath(&res, "t"), -4);
        std::vector<at> want = c.bytes;
        want.push_back({D(4), c.item});
        expect_bytes(l.sent[0], want, "setpath");
        EXPECT_NE(cap.log.find(c.line), std::string::npos) << cap.log;
        // The search starts one character past the expected line, so it finds a second "[t]
        // L_CMD(" but not the first. If the expected line is missing, npos + 1 wraps to 0 and the
        // whole log is searched from its start.
        EXPECT_EQ(cap.log.find("[t] L_CMD(", cap.log.find(c.line) + 1), std::string::npos)
            << "one line only: " << cap.log;
    }
}

// A clear mode of 2 is turned down before a request is built for sending, and without a log line.
// The same option with mode 1 goes through and shows up at data 109.
TEST_F(ExtReq, DeleteVolumeRefusesAnUnknownClearMode) {
    logcap cap;
    ctx.opt3 = 0x400;
    ctx.clrmode = 2;
    // Check-only mode is on for the refusal, which shows that the clear mode is tested there too
    // and does not wait for a real send.
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_setcli_eldevprov_delvol(&res, "t"), EX_INVARG);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(cap.log.empty());
    ctx.flags = 0;
    ctx.clrmode = 1;
    ASSERT_EQ(lcmd_setcli_eldevprov_delvol(&res, "t"), 0);
    expect_bytes(link.sent[0], {{D(2), 2}, {D(4), 5}, {D(109), 1}}, "delvol");
    // The port option request is the second one recorded, at sent[1], because the refused delete
    // left nothing in the link.
    ctx.opid = 0x4015;
    ctx.portbools = 0x4000000;
    ASSERT_EQ(lcmd_setcli_portopt_t10pi(&res, "t"), 0);
    expect_bytes(link.sent[1], {{204, 24}, {D(4), 2}, {D(32), 0}, {D(33), 1}}, "t10pi");
}

// Registration, deletion and setting share one block layout but fill it differently. The low bytes
// of ssids are 0 to 3 here, so each asserted byte shows which entry reached which place: entry 0
// at data 37 and entry 3 at data 43.
TEST_F(ExtReq, RemoteArrayBlocks) {
    ctx.rdkckind = 2;
    ctx.rserial = 64568;
    ctx.rdkcbyte = 0x1A;
    ctx.nssid = 6;
    for (int i = 0; i < 4; ++i) ctx.ssids[i] = static_cast<uint16_t>(0x100 + i);
    ASSERT_EQ(lcmd_setcli_rcupath_reg_remotedkc(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{204, 12},
                  {D(2), 1},
                  {D(4), 0},
                  {D(16), 0xF0},
                  {D(27), 0xF8},
                  {D(28), 0},
                  {D(29), 0x1A},
                  {D(37), 0x00},
                  {D(43), 0x03},
                  {D(44), 1},
                  {D(45), 1},
                  {D(46), 0},
                  {D(49), 1},
                  {D(51), 15}},
                 "reg kind 2");
    // With nssid down to 1 the later entries must stay out. Entry 1 would give 0x01 at data 39 and
    // entry 3 would give 0x03 at data 43, and both are 0. The 0 at data 37 proves nothing by
    // itself, since the low byte of 0x100 is also 0.
    ctx.nssid = 1;
    ASSERT_EQ(lcmd_setcli_rcupath_del_remotedkc(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(29), 0}, {D(37), 0}, {D(39), 0}, {D(43), 0}, {D(44), 0}},
                 "del kind 2");
    // No option bits are set, so the fields that registration filled with 0, 1 or 15 go out as
    // 0xFF in the set request.
    ASSERT_EQ(lcmd_setcli_rcupath_set_remotedkc(&res, "t"), 0);
    expect_bytes(link.sent[2], {{D(44), 0xFF}, {D(46), 0xFF}, {D(48), 0xFF}, {D(51), 0xFF}},
                 "set without options");
    // Kind 3 does not fit a remote path registration and gives EX_OPTINV, in check-only mode as
    // well.
    ctx.rdkckind = 3;
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_setcli_rcupath_reg_remotepath(&res, "t"), EX_OPTINV);
}

TEST_F(ExtReq, RemotePortAddressAndList) {
    strcpy(ctx.addrtext[0], "192.0.2.7");
    ASSERT_EQ(lcmd_setcli_rcupath_reg_remoteport(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{D(4), 2},
                  {D(56), 0xFF},
                  {D(57), 0xFF},
                  {D(58), 1},
                  {D(59), 0},
                  {D(60), 192},
                  {D(63), 7},
                  {D(64), 0},
                  {D(75), 0}},
                 "remote port");
    strcpy(ctx.addrtext[0], "not-an-address");
    logcap cap;
    EXPECT_EQ(lcmd_setcli_rcupath_reg_remoteport(&res, "t"), EX_INVARG);
    // The size is still 1 from the good call above, so the text that could not be converted
    // stopped the request before it was sent.
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_NE(cap.log.find("inet_pton: Unable to resolve 'not-an-address' as ELUN target address"),
              std::string::npos);

    // Each page's count is capped at the 12 entries it holds.
    link.serve = [](lcmd_msg& m, int32_t&) {
        // Two pages are announced at data 0 and 40 entries at data 16, on every reply. Capping
        // each page at 12 gives 2 * 12 = 24 as the total.
        put(m, 0, 2, 2);
        put(m, 16, 40, 2);
    };
    ASSERT_EQ(lcmd_getcli_rcupath_remoteport(&res, "t"), 0);
    EXPECT_EQ(res.count, 24);
    // The first 0 is the port registration from the start of this test, as the link was not
    // cleared. The list itself asked for pages 0 and 1.
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 0, 1}));
}

TEST_F(ExtReq, GroupListItems) {
    // 12 groups ask no page 1, 13 do; FF FE gives tag 254.
    for (uint32_t count : {12u, 13u}) {
        recording_link l;
        l.serve = [count](lcmd_msg& m, int32_t&) {
            // Entries start at data 18 and are 38 bytes long, 36 for the name and 2 for the tag.
            // The tag bytes of entry 0 are therefore at 54 and 55, and those of entry 1 at 92 and
            // 93.
            put(m, 16, count, 2);
            m.lm_body.lb_data[18] = 'A';
            m.lm_body.lb_data[18 + 36] = 0xFF;
            m.lm_body.lb_data[18 + 37] = 0xFE;
            m.lm_body.lb_data[18 + 38 + 36] = 0xFF;
            m.lm_body.lb_data[18 + 38 + 37] = 0xFF;
        };
        lcmd_listitem* t = lcmd_getcli_getldevgrp_list("t", 1, "LG", &ctx);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(l.pages().size(), count == 12 ? 1u : 2u);
        expect_bytes(l.sent[0], {{204, 2}, {232, 1}, {227, 0}, {D(16), 'L'}}, "ldevgrp");
        EXPECT_EQ(t[0].itemname[0], 'A');
        EXPECT_EQ(t[0].itemtag, 254);
        // FF FF in the tag bytes does not become 255, which would look like the end of the list.
        EXPECT_EQ(t[1].itemtag, 1);
        // The list has one item more than the count: tag 255 with an empty name marks its end.
        EXPECT_EQ(t[count].itemtag, 255);
        EXPECT_EQ(t[count].itemname[0], 0);
        free(t);
    }
    // A resource-group count beyond what its pages sized: refused.
    recording_link l;
    // One page gives a table of 24 items including the end item. A count of 24 leaves no place for
    // the end and is refused, while 23 fits with the end at index 23.
    l.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 1, 2);
        put(m, 16, 24, 2);
    };
    // The code is reset first so that EX_CHGOBJ below must come from this call.
    ctx.listrc = 0;
    EXPECT_EQ(lcmd_getcli_getrsrcgrp_list("t", 2, 9, nullptr, &ctx), nullptr);
    EXPECT_EQ(ctx.listrc, EX_CHGOBJ);
    l.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 1, 2);
        put(m, 16, 23, 2);
    };
    lcmd_listitem* t = lcmd_getcli_getrsrcgrp_list("t", 2, 9, nullptr, &ctx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[22].itemtag, 9);
    EXPECT_EQ(t[23].itemtag, 255);
    free(t);
}

TEST_F(ExtReq, LdevListForms) {
    // Bitmap pages: page 1 bit 0 is LDEV 3840.
    link.serve = [](lcmd_msg& m, int32_t&) {
        memset(m.lm_body.lb_data, 0, LCMD_DATASIZE);  // not the request's echo
        put(m, 0, 2, 2);
        // The bitmap starts at data 24 with its highest bit first, and a page covers 480 * 8 =
        // 3840 LDEVs. 0x80 on page 1 is therefore LDEV 3840, and 0x40 on page 0 is LDEV 1.
        if (m.lm_body.lb_mun == 1) m.lm_body.lb_data[24] = 0x80;
        if (m.lm_body.lb_mun == 0) m.lm_body.lb_data[24] = 0x40;
    };
    lcmd_listitem* t = lcmd_ldev_list_ex("t", 2, 11, &ctx);
    ASSERT_NE(t, nullptr);
    expect_bytes(
        link.sent[0],
        {{160, 0xDE}, {196, 0xFF}, {199, 0xFF}, {220, 0}, {224, 0}, {228, 100}, {D(3), 11}},
        "list ex");
    EXPECT_EQ(lb_getbe(t[0].itemdata, 2), 1u);
    EXPECT_EQ(lb_getbe(t[1].itemdata, 2), 3840u);
    EXPECT_EQ(t[1].itemtag, 4);
    EXPECT_EQ(t[2].itemtag, 255);
    free(t);

    // Kind 15 goes to LDEV_LIST; a count past the room is refused.
    recording_link l;
    l.serve = [](lcmd_msg& m, int32_t&) {
        // One page is announced, yet the count of 480 would need two pages at 240 entries a page.
        put(m, 0, 1, 2);
        put(m, 20, 480, 4);
    };
    EXPECT_EQ(lcmd_ldev_list_ex("t", 2, 15, &ctx), nullptr);
    EXPECT_EQ(l.sent[0].lm_body.lb_opcode, 0xD6);
    EXPECT_EQ(ctx.listrc, EX_CHGOBJ);
}

// A list that reads well hands the caller the return code of its last reply:
// a second page answered with 5 shows in listrc.
TEST_F(ExtReq, ListsKeepTheLastReturnCode) {
    // A -1 in pgoff or countoff means that the reply of that list has no such field. The counts 13
    // and 241 are one above a full page of LDEV groups and of LDEVs, so a second request is
    // needed.
    struct lc {
        const char* name;
        int pgoff, pages, countoff, countwidth;
        uint32_t count;
        lcmd_listitem* (*list)(lcmd_ctx*);
    } rows[] = {
        {"GETLDEVGRP", -1, 0, 16, 2, 13,
         [](lcmd_ctx* c) { return lcmd_getcli_getldevgrp_list("t", 2, "LG", c); }},
        {"GETRSRCGRP", 0, 2, 16, 2, 13,
         [](lcmd_ctx* c) { return lcmd_getcli_getrsrcgrp_list("t", 2, 9, nullptr, c); }},
        {"LDEV_LIST", 0, 2, 20, 4, 241, [](lcmd_ctx* c) { return lcmd_ldev_list("t", 2, 3, c); }},
        {"LDEV_LIST_EX", 0, 2, -1, 0, 0,
         [](lcmd_ctx* c) { return lcmd_ldev_list_ex("t", 2, 11, c); }},
    };
    for (const lc& r : rows) {
        SCOPED_TRACE(r.name);
        recording_link l;
        l.serve = [&r](lcmd_msg& m, int32_t& rc) {
            memset(m.lm_body.lb_data, 0, LCMD_DATASIZE);
            if (r.pgoff >= 0) put(m, r.pgoff, static_cast<uint32_t>(r.pages), 2);
            if (r.countoff >= 0) put(m, r.countoff, r.count, r.countwidth);
            // Page 0 succeeds with 0 and page 1 with 5. A positive code does not discard the list,
            // and the later one must replace the earlier.
            rc = m.lm_body.lb_mun == 1 ? 5 : 0;
        };
        ctx.listrc = -1;
        lcmd_listitem* t = r.list(&ctx);
        ASSERT_NE(t, nullptr) << ctx.listrc;
        EXPECT_EQ(l.pages(), (std::vector<int>{0, 1}));
        EXPECT_EQ(ctx.listrc, 5);
        free(t);
    }
}

TEST_F(ExtReq, FixedPagesAndCache) {
    // Twenty pages announced: pages 0 to 17 asked, into a table of 18 pages.
    link.serve = [](lcmd_msg& m, int32_t&) {
        memset(m.lm_body.lb_data, 0, LCMD_DATASIZE);
        put(m, 0, 20, 2);
        m.lm_body.lb_data[24] = static_cast<uint8_t>(m.lm_body.lb_mun + 1);
    };
    res.wwnkind = 1;
    ctx.wwn[0] = 0x50;
    EXPECT_EQ(lcmd_ldev_list_ex_pages(&res, 16, "t"), 0);
    EXPECT_EQ(link.sent.size(), 18u);
    expect_bytes(link.sent[0], {{D(3), 16}, {D(4), 2}, {D(12), 0x50}}, "kind 16 wwnkind 1");
    const auto* p = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(p[0], 1);
    // Pages are packed at 480 bytes each, so page 17 begins at byte 8160, where its marker 17 + 1
    // = 18 is expected.
    EXPECT_EQ(p[17 * 480], 18);

    recording_link l;
    l.serve = [](lcmd_msg& m, int32_t&) { memset(m.lm_body.lb_data, 0, LCMD_DATASIZE); };
    ASSERT_EQ(lcmd_dkc_cache(&res, "t"), 0);
    EXPECT_NE(res.cachelist, nullptr) << "room for one page without pages";
    free(res.cachelist);
    res.cachelist = nullptr;

    // The count byte is never more than the entries of the table: 7 a page,
    // at least one page.
    for (int pages : {0, 1, 2}) {
        SCOPED_TRACE(pages);
        l.sent.clear();
        l.serve = [=](lcmd_msg& m, int32_t&) {
            memset(m.lm_body.lb_data, 0, LCMD_DATASIZE);
            put(m, 4, static_cast<uint32_t>(pages), 2);
            // A count of 200 is far above the 7 entries of a page, so the result must be cut to 7,
            // 7 and 14 for page numbers 0, 1 and 2.
            m.lm_body.lb_data[23] = 200;
            m.lm_body.lb_data[24] = static_cast<uint8_t>(0xE0 + m.lm_body.lb_mun);
        };
        ASSERT_EQ(lcmd_dkc_cache(&res, "t"), 0);
        const int room = pages > 0 ? pages : 1;
        EXPECT_EQ(res.count, 7 * room);
        EXPECT_EQ(l.sent.size(), static_cast<size_t>(room));
        ASSERT_NE(res.cachelist, nullptr);
        for (int p = 0; p < room; ++p)
            EXPECT_EQ(static_cast<const uint8_t*>(res.cachelist)[p * 7 * 64], 0xE0 + p);
        // Every call hands over a new table, so the old one is released before the next round
        // replaces the pointer.
        free(res.cachelist);
        res.cachelist = nullptr;
    }
}

}  // namespace
