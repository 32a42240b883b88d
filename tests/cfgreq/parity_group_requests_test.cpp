// Parity group and drive requests over the recording link.
#include "cfgreq/parity_group_requests.h"

#include <string>

#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Gives each test a context whose values show where a sent byte came from. The two group ids
// differ in every byte, and drive location i is the pair i and 0x100 + i, so a location found in a
// message names its own index.
class PgReq : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        ctx.pgno = 0x0102;
        ctx.pgsub = 0x0304;
        for (int i = 0; i < 68; ++i) {
            ctx.pglocs[i][0] = static_cast<uint16_t>(i);
            ctx.pglocs[i][1] = static_cast<uint16_t>(0x100 + i);
        }
    }
    // Frees the box table that the last request left in res. A test that frees the table itself
    // must set the pointer to null, or it would be freed a second time here.
    void TearDown() override {
        free(res.boxlist);
        CfgReq::TearDown();
    }
};

// Layout and unit count are judged together: 7D1P goes out with 2 or 4 units but not with 3, and
// 2D2D with 2 but not with 4. The layout match is case-sensitive, so 7d1p is refused. The 8D2P
// case has opt2 bit 0x1 set and sends a unit count of 1 although the context asks for 3.
TEST_F(PgReq, CreationLayouts) {
    struct tcase {
        const char* layout;
        uint8_t concat;
        uint32_t opt2;
        int rc;
        int code;
        int sentconcat;
    };
    const tcase cases[] = {
        {"7D1P", 2, 0, 0, 14, 2},        {"7D1P", 4, 0, 0, 28, 4},
        {"7D1P", 3, 0, EX_INVARG, 0, 0}, {"2D2D", 4, 0, EX_INVARG, 0, 0},
        {"2D2D", 2, 0, 0, 4, 2},         {"8D2P", 3, 0x1, 0, 145, 1},
        {"3D1P", 5, 0, EX_INVARG, 0, 0}, {"7d1p", 1, 0, EX_INVARG, 0, 0},
        {"14D2P", 4, 0, 0, 15, 4},       {"", 1, 0, EX_INVARG, 0, 0},
    };
    for (const tcase& t : cases) {
        // The link keeps earlier messages, so it is emptied for each case. Only then does an empty
        // list show that this case was refused before sending.
        link.sent.clear();
        strcpy(ctx.raidlayout, t.layout);
        ctx.pgconcat = t.concat;
        ctx.opt2 = t.opt2;
        const std::string what = std::string(t.layout) + " x" + std::to_string(t.concat);
        EXPECT_EQ(lcmd_setcli_set_pgrp(&res, "t"), t.rc) << what;
        if (t.rc != 0) {
            EXPECT_TRUE(link.sent.empty()) << what;
            continue;
        }
        ASSERT_EQ(link.sent.size(), 1u) << what;
        expect_bytes(link.sent[0],
                     {{160, 0xF5}, {204, 0x14}, {D(2), 1}, {D(14), t.code}, {D(15), t.sentconcat}},
                     what);
    }
}

TEST_F(PgReq, SevenDOnePTwoUnitsTakesTheSecondBlocksDrivesFrom12) {
    strcpy(ctx.raidlayout, "7D1P");
    ctx.pgconcat = 2;
    ASSERT_EQ(lcmd_setcli_set_pgrp(&res, "t"), 0);
    const uint8_t* d = link.data(0);
    // Unit blocks: the parity group id, then eight drives each.
    for (int u = 0; u < 2; ++u) {
        const uint8_t* blk = d + 16 + 80 * u;
        EXPECT_EQ(lb_getbe(blk, 2), 0x0102u) << u;
        EXPECT_EQ(lb_getbe(blk + 2, 2), 0x0304u) << u;
        for (int j = 0; j < 8; ++j) {
            // Drives are taken from pglocs entry 4 onward, eight a unit: unit 0 gets 4 to 11, unit
            // 1 gets 12 to 19. For unit 1 and drive 0, e = 4 + 8 + 0 = 12, so data 104 holds
            // 0x000C and data 106 holds 0x010C.
            const int e = 4 + u * 8 + j;
            EXPECT_EQ(lb_getbe(blk + 8 + 4 * j, 2), static_cast<uint32_t>(e)) << u << " " << j;
            EXPECT_EQ(lb_getbe(blk + 10 + 4 * j, 2), static_cast<uint32_t>(0x100 + e));
        }
    }
    EXPECT_EQ(d[16 + 80 * 2], 0);  // no third block
    // Defaults of the on/off bytes and their write-back.
    EXPECT_EQ(d[337], 2);
    EXPECT_EQ(d[338], 1);
    EXPECT_EQ(d[339], 0);
    EXPECT_EQ(ctx.pgflag2, 1);

    // Unit ids from pglocs with opt3 bit 0x40; a bad on/off value refuses
    // the request but keeps the written-back values.
    link.sent.clear();
    ctx.opt3 = 0x40 | 0x100;
    ctx.pgflag1 = 7;
    ctx.modebyte = 1;
    EXPECT_EQ(lcmd_setcli_set_pgrp(&res, "t"), EX_INVARG);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(ctx.modebyte, 0);
    ctx.pgflag1 = 1;
    ctx.opt2 = 0x400 | 0x2000000;
    // The refused call has set modebyte back to 0, so it must be set again for data 339 to carry
    // 1.
    ctx.modebyte = 1;
    ctx.clpr = 9;
    ASSERT_EQ(lcmd_setcli_set_pgrp(&res, "t"), 0);
    // The refused call sent nothing, so this message is the first in the list. Block 0 now has
    // pglocs[0] as its id, 0x0000 and 0x0100, and the id of block 1 begins with 0x0001 from
    // pglocs[1].
    expect_bytes(link.sent[0],
                 {{D(16), 0},
                  {D(17), 0},
                  {D(18), 1},
                  {D(19), 0},
                  {D(96), 0},
                  {D(97), 1},
                  {D(336), 9},
                  {D(337), 1},
                  {D(339), 1}},
                 "unit ids from pglocs");
}

// One context serves five requests in a row. Fields set early stay in force until assigned again,
// and the sent list is not emptied, so the indexes 0 to 4 follow the order of the calls.
TEST_F(PgReq, OtherSettingsAndDriveQuery) {
    ctx.opid = 0x40D0;
    ctx.opt2 = 0x400 | 0x1;
    ctx.modebyte = 1;
    res.value = 3;
    ASSERT_EQ(lcmd_setcli_raidgrpprv_set(&res, "t"), 0);
    expect_bytes(link.sent[0],
                 {{204, 0x11}, {227, 3}, {D(2), 3}, {D(4), 2}, {D(17), 2}, {D(20), 1}, {D(21), 1}},
                 "raidgrpprv mode");
    ctx.spareop = 2;
    link.script = {served({}, 4)};
    EXPECT_EQ(lcmd_setcli_set_sprdrive(&res, "t"), 4);
    // The caller gets the link's status 4 unchanged. Data 17 and 19 are the low bytes of
    // pglocs[4], 0x0004 and 0x0104, the entry where the creation request starts its drives too.
    expect_bytes(link.sent[1], {{204, 0x15}, {D(2), 2}, {D(17), 4}, {D(19), 4}}, "spare");
    ASSERT_EQ(lcmd_setcli_del_pgrp(&res, "t"), 0);
    expect_bytes(link.sent[2], {{D(2), 2}, {D(15), 1}, {D(16), 1}, {D(19), 4}}, "delete");

    // The drive query carries the buffer's continuation value and overwrites it.
    uint8_t buf[504] = {};
    buf[15] = 0x2A;
    res.list = buf;
    res.pageno = 3;
    ctx.opt1 = 0x4000;
    ctx.opt3 = 0x800;
    ctx.drivesel = 6;
    // The reply is copied back into the buffer although its status is 1, and that status reaches
    // the caller.
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[15] = 0x2B; }, 1)};
    EXPECT_EQ(lcmd_getcli_get_drive(&res, "t"), 1);
    expect_bytes(
        link.sent[3],
        {{204, 0x1D}, {216, 3}, {D(4), 2}, {D(15), 0x2A}, {D(17), 2}, {D(20), 1}, {D(21), 6}},
        "drive query");
    EXPECT_EQ(buf[15], 0x2B);
    EXPECT_EQ(res.srvserial, 64015);
    // buf ends with the test body, before TearDown runs, so res must not go on pointing at it.
    res.list = nullptr;

    ctx.opid = 0xB210;
    ctx.opt3 = 0x2000;
    ctx.boxflag = 1;
    ctx.boxno = 0x0A0B;
    ASSERT_EQ(lcmd_setcli_set_drivebox(&res, "t"), 0);
    expect_bytes(link.sent[4], {{204, 0x22}, {D(2), 3}, {D(4), 2}, {D(16), 0x0A}, {D(18), 1}},
                 "drivebox set");
}

TEST_F(PgReq, DriveBoxPagesAndCheckOnly) {
    link.serve = [](lcmd_msg& m, int32_t&) {
        uint8_t* d = m.lm_body.lb_data;
        lb_putbe(d, 2, 2);
        lb_putbe(d + 22, 13, 2);
        // Numbers the 48-byte entries across pages: entry 2 of page 1 gets 1 * 8 + 2 = 10.
        for (int k = 0; k < 8; ++k) d[32 + 48 * k] = static_cast<uint8_t>(m.lm_body.lb_mun * 8 + k);
    };
    ctx.opt3 = 0x40000;
    ctx.boxno = 7;
    logcap cap;
    ASSERT_EQ(lcmd_get_drivebox(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    expect_bytes(link.sent[1], {{204, 0x22}, {D(4), 1}, {D(17), 7}}, "box page 1");
    EXPECT_EQ(res.count, 13);
    // Whole pages are copied, so all 16 slots are filled although only 13 boxes are counted.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(res.boxlist)[48 * i], i);
    free(res.boxlist);
    res.boxlist = nullptr;

    link.sent.clear();
    // With no serve function the scripted answers apply: page 0 announces 3 pages and page 1
    // fails, which must free the table already begun.
    link.serve = nullptr;
    link.script = {served([](lcmd_msg& m) { lb_putbe(m.lm_body.lb_data, 3, 2); }), served({}, -6)};
    EXPECT_EQ(lcmd_get_drivebox(&res, "t"), -6);
    EXPECT_EQ(res.boxlist, nullptr);
    EXPECT_NE(cap.log.find("[t] L_CMD(GET_DRIVEBOX) ERROR :rc = -6\n"), std::string::npos);

    link.sent.clear();
    // In check-only mode the call succeeds without a request and leaves the table pointer null.
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_get_drivebox(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(res.boxlist, nullptr);
}

// The box table holds 8 entries a page for the first reply's page count;
// the box count (data 22-23) is never more than that, and a table freed by a
// failing page counts nothing.
TEST_F(PgReq, DriveBoxCountInsideTheTable) {
    struct tcase {
        const char* what;
        int pages;
        int boxes;
        int failat;
        int rc;
        int32_t count;
        std::vector<int> asked;
    };
    // The first reply fixes the count: in the first case page 1 states 13 + 8 = 21 boxes, yet 13
    // is expected. A count of 1000 is cut to 2 * 8 = 16.
    const tcase cases[] = {
        {"two pages of 13", 2, 13, -1, 0, 13, {0, 1}},
        {"two pages counting 1000", 2, 1000, -1, 0, 16, {0, 1}},
        {"one page, later replies counting more", 1, 8, -1, 0, 8, {0}},
        {"no pages counting 5", 0, 5, -1, 0, 0, {0}},
        {"page 1 fails", 3, 13, 1, -6, 0, {0, 1}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        link.sent.clear();
        free(res.boxlist);
        res.boxlist = nullptr;
        // Preset to a value that no case expects, so a count left untouched would show.
        res.count = 77;
        link.serve = [&t](lcmd_msg& m, int32_t& rc) {
            const int page = m.lm_body.lb_mun;
            if (page == t.failat) {
                rc = -6;
                return;
            }
            uint8_t* d = m.lm_body.lb_data;
            // Later pages claim 40 pages. If the reader took the page count anew from them, it
            // would ask for more pages than the case lists.
            lb_putbe(d, static_cast<uint32_t>(page == 0 ? t.pages : 40), 2);
            lb_putbe(d + 22, static_cast<uint32_t>(t.boxes + 8 * page), 2);
            d[32] = static_cast<uint8_t>(0xB0 + page);
        };
        EXPECT_EQ(lcmd_get_drivebox(&res, "t"), t.rc);
        EXPECT_EQ(res.count, t.count);
        EXPECT_EQ(link.pages(), t.asked);
        if (t.rc != 0 || t.pages == 0) {
            EXPECT_EQ(res.boxlist, nullptr);
            continue;
        }
        ASSERT_NE(res.boxlist, nullptr);
        const auto* tbl = static_cast<const uint8_t*>(res.boxlist);
        // Page p starts at p * 8 * 48, so page 1 begins at byte 384 with 0xB1.
        for (int p = 0; p < t.pages; ++p) EXPECT_EQ(tbl[p * 8 * 48], 0xB0 + p) << p;
    }
}

// The last valid index is 20; an index past either end gives null.
TEST_F(PgReq, DisplayNames) {
    ASSERT_NE(lcmd_raidname_at(10), nullptr);
    EXPECT_STREQ(lcmd_raidname_at(10)->name, "(7D+1P)x4");
    EXPECT_EQ(lcmd_raidname_at(10)->units, 4);
    EXPECT_STREQ(lcmd_raidname_at(20)->name, "12D+2P");
    EXPECT_EQ(lcmd_raidname_at(21), nullptr);
    EXPECT_EQ(lcmd_raidname_at(-1), nullptr);
}

}  // namespace
