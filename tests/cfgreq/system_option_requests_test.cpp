// System option, quorum, cache partition and status requests over the
// recording link.
#include "cfgreq/system_option_requests.h"

#include <malloc.h>

#include <algorithm>
#include <string>

#include "cfgreq/auth_requests.h"
#include "cfgreq/journal_pool_requests.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using SysopReq = CfgReq;

TEST_F(SysopReq, LocalOptionBit) {
    struct tcase {
        int32_t no;
        int rc;
        int off, mask;
    };
    // The bit for option no is in byte 20 + no / 8 with mask 0x80 >> (no % 8). For 13 that is byte
    // 21 and 0x80 >> 5 = 0x04. Bytes 20-507 hold 488 * 8 = 3904 bits, so 3903 is the last valid
    // number and 3904 is refused.
    const tcase cases[] = {{0, 0, 20, 0x80},
                           {13, 0, 21, 0x04},
                           {3903, 0, 507, 0x01},
                           {3904, EX_INVARG, 0, 0},
                           {-1, EX_INVARG, 0, 0}};
    ctx.sysopkind = 5;
    // Any nonzero mode stands for on: this 9 has to arrive as 1 at data 17.
    ctx.modebyte = 9;
    for (const tcase& t : cases) {
        link.sent.clear();
        ctx.sysopno = t.no;
        EXPECT_EQ(lcmd_setcli_set_l_sysop(&res, "t"), t.rc) << t.no;
        if (t.rc != 0) {
            EXPECT_TRUE(link.sent.empty());
            continue;
        }
        const uint8_t* d = link.data(0);
        expect_bytes(link.sent[0], {{204, 0x1A}, {D(2), 3}, {D(4), 1}, {D(16), 5}, {D(17), 1}},
                     "sysop");
        // Checks each byte of the bit field, so a second bit set by mistake would be noticed too.
        for (int i = 20; i < 508; ++i) EXPECT_EQ(d[i], i == t.off ? t.mask : 0) << t.no << " " << i;
    }
}

TEST_F(SysopReq, RequestFieldsTable) {
    using fn = int (*)(lcmd_res*, const char*);
    struct tcase {
        const char* what;
        std::function<void(lcmd_ctx&)> set;
        fn call;
        std::vector<at> want;
    };
    // Several rows set a field that must stay out of the request. Quorum reg sends 0xFF at data
    // 26-27 although an LDEV is set, clpr set leaves the size zero although clprsize is 9, and the
    // first remote option row with several bits sends item 1 only. In quorum set the time 1550
    // goes out in hundreds, rounded down: 1550 / 100 = 15.
    const tcase cases[] = {
        {"quorum set",
         [](lcmd_ctx& c) { c.iotov = 1550, c.idbyte = 3; },
         lcmd_setcli_set_quorum_set,
         {{204, 0x1C}, {D(2), 3}, {D(4), 1}, {D(17), 3}, {D(20), 0}, {D(21), 15}}},
        {"quorum reg",
         [](lcmd_ctx& c) {
             c.idbyte = 2, c.rdkcbyte = 0x33, c.rserial = 0x01020304, c.ldevs[0] = 0x99;
         },
         lcmd_setcli_set_quorum_reg,
         {{D(2), 1},
          {D(4), 0},
          {D(15), 0x77},
          {D(17), 2},
          {D(26), 0xFF},
          {D(27), 0xFF},
          {D(28), 0x33},
          {D(32), 1},
          {D(35), 4}}},
        {"reloc quorum",
         [](lcmd_ctx& c) { c.idbyte = 1, c.ldevs[0] = 0x0456; },
         lcmd_setcli_set_reloc_quorum,
         {{D(2), 3}, {D(4), 2}, {D(24), 4}, {D(25), 0x56}}},
        {"remote option item 3",
         [](lcmd_ctx& c) { c.opt2 = 0x20000, c.ldtov = 0x1234, c.rsopsel = 6; },
         lcmd_setcli_set_r_sysop,
         {{204, 0x29}, {D(4), 3}, {D(16), 6}, {D(22), 0x34}, {D(20), 0xFF}}},
        {"remote option item 1 first",
         [](lcmd_ctx& c) { c.opt4 = 0x100000 | 0x200000 | 0x20000, c.rsopval1 = 8, c.selno = 5; },
         lcmd_setcli_set_r_sysop,
         {{D(4), 1}, {D(17), 8}, {D(18), 0}, {D(20), 0}, {D(21), 5}}},
        {"vrm by name",
         [](lcmd_ctx& c) { c.opt1 = 0x40, c.vrmattr = 2, strcpy(c.name, "vv"); },
         lcmd_setcli_set_vrm_attr,
         {{204, 0x23}, {227, 0}, {D(4), 1}, {D(16), 2}, {D(20), 'v'}}},
        {"clpr reg",
         [](lcmd_ctx& c) {
             c.clpr = 4, c.clprsize = 0x10000, c.opt1 = 0x40, strcpy(c.name, "CLPR4");
         },
         lcmd_setcli_set_clpr_info_reg,
         {{204, 0x1E}, {D(2), 1}, {D(17), 4}, {D(20), 'C'}, {D(41), 1}, {D(45), 1}}},
        {"clpr set without size",
         [](lcmd_ctx& c) { c.clpr = 4, c.clprsize = 9; },
         lcmd_setcli_set_clpr_info_set,
         {{D(2), 3}, {D(43), 0}, {D(45), 0}}},
        {"sysop info item 1 only",
         [](lcmd_ctx& c) { c.opt4 = 0x1 | 0x800, c.sopb1 = 7, c.sopb8 = 9; },
         lcmd_setcli_set_sysop_info,
         {{204, 0x1F}, {D(4), 1}, {D(16), 7}, {D(28), 0}}},
        {"destage read without selector",
         [](lcmd_ctx& c) { c.opid = 0x31E1, c.selno = 0x0203, c.sopw3 = -1; },
         lcmd_getcli_get_sysop_info,
         {{D(4), 1}, {D(16), 2}, {D(17), 3}, {D(22), 0}, {D(23), 0}}},
        {"modes read with selector",
         [](lcmd_ctx& c) { c.opid = 0x31E2, c.sopw3 = 0x0405; },
         lcmd_getcli_get_sysop_info,
         {{D(4), 2}, {D(20), 2}, {D(22), 4}, {D(23), 5}}},
    };
    // Expected again in the quorum reg row, where the request id fills data 12-15 and 0x77 is its
    // low byte.
    res.reqid = 0x77;
    for (const tcase& t : cases) {
        // Each row changes only the fields it names; the copy is put back at the end so they do
        // not reach the next row.
        lcmd_ctx saved = ctx;
        t.set(ctx);
        link.sent.clear();
        // Zero and positive codes both count as success here; only a negative one is a failure.
        EXPECT_GE(t.call(&res, "t"), 0) << t.what;
        ASSERT_EQ(link.sent.size(), 1u) << t.what;
        expect_bytes(link.sent[0], t.want, t.what);
        ctx = saved;
    }
}

TEST_F(SysopReq, MaskedValueOfTheSystemOptionInformation) {
    // The option bits select what is sent, and together these three give the item mask 7 at data
    // 4.
    ctx.opt4 = 0x800 | 0x10000 | 0x2000;
    memcpy(ctx.maskfield, "P4ssw0rd", 8);
    ctx.sopw5 = 0x0A0B0C0D;
    ASSERT_EQ(lcmd_setcli_set_sysop_info(&res, "t"), 0);
    const uint8_t* d = link.data(0);
    EXPECT_EQ(d[4], 7);
    EXPECT_EQ(d[33], 1);
    EXPECT_EQ(d[39], 0x0D);
    uint8_t clear[8];
    // The masked value is in data 56-63 and the byte that restores it in data 67, so both have to
    // be read from the same request.
    xorstr_dec(clear, d + 56, 8, d[67]);
    EXPECT_EQ(memcmp(clear, "P4ssw0rd", 8), 0);
    EXPECT_NE(memcmp(d + 56, "P4ssw0rd", 8), 0);
}

TEST_F(SysopReq, RemoteOptionReadPageAndCount) {
    ctx.objkind = 0x17;
    // With 50 options a page, number 123 is on page 123 / 50 = 2 at position 123 % 50 = 23. The
    // page goes out at byte 216 and the position comes back in res.count.
    ctx.selno = 123;
    ctx.opt4 = 0x80000;
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[0] = 0x42; }, 2)};
    // The reply's positive code is passed through, and its data and serial are still copied.
    EXPECT_EQ(lcmd_getcli_get_r_sysop(&res, "t"), 2);
    expect_bytes(link.sent[0], {{216, 2}, {D(4), 2}}, "paged form");
    EXPECT_EQ(res.count, 23);
    EXPECT_EQ(res.data[0], 0x42);
    EXPECT_EQ(res.srvserial, 64015);
}

TEST_F(SysopReq, PagedListsCountAndCap) {
    // Remote options: 3 pages, the last with 7 entries.
    link.serve = [](lcmd_msg& m, int32_t&) {
        uint8_t* d = m.lm_body.lb_data;
        // Data 0-1 is the number of pages, which the caller needs from the first reply to know how
        // many more to ask for.
        lb_putbe(d, 3, 2);
        d[16] = m.lm_body.lb_mun == 2 ? 7 : 50;
        d[20] = static_cast<uint8_t>(0xC0 + m.lm_body.lb_mun);
    };
    ASSERT_EQ(lcmd_getcli_get_r_sysop_pages(&res, "t"), 0);
    // Two full pages and a short one: 50 + 50 + 7 = 107.
    EXPECT_EQ(res.count, 107);
    // Entries take 8 bytes in the table, so entry 100 is the first one of page 2 and holds the
    // mark 0xC2 from that reply.
    EXPECT_EQ(static_cast<uint8_t*>(res.list)[100 * 8], 0xC2);
    expect_bytes(link.sent[2], {{204, 0x29}, {216, 2}, {D(4), 2}}, "rsop page 2");

    // SSIDs: a count byte larger than a page is capped at the table.
    link.sent.clear();
    link.serve = [](lcmd_msg& m, int32_t&) {
        lb_putbe(m.lm_body.lb_data, 1, 2);
        m.lm_body.lb_data[17] = 200;
    };
    ASSERT_EQ(lcmd_getcli_getssid(&res, "t"), 0);
    // The count byte said 200, but one announced page gives a table of 48 SSIDs.
    EXPECT_EQ(res.count, 48);
    EXPECT_EQ(link.sent.size(), 1u);

    // The handler is removed so that the two queued replies alone decide the outcome: page 0
    // succeeds and announces two pages, then page 1 fails.
    link.serve = nullptr;
    link.script = {served([](lcmd_msg& m) { lb_putbe(m.lm_body.lb_data, 2, 2); }), served({}, -4)};
    EXPECT_EQ(lcmd_getcli_getssid(&res, "t"), -4);
    EXPECT_EQ(res.list, nullptr);

    // The lists size their table on the first reply's page count (the pools
    // of a parity group: that count + 1 pages) and count entries a page x the
    // last page copied + that page's count byte, never more than the table
    // holds; later replies that announce other page
    // counts change neither. A failing page keeps the options table (and its
    // count) but frees the SSID table, which then counts nothing.
    using fn = int (*)(lcmd_res*, const char*);
    struct tcase {
        const char* what;
        fn call;
        int perpage;
        int countbyte;                // data offset of a page's count byte
        std::vector<int> pagecounts;  // data 0-1 of the reply to page i (the last repeats)
        std::vector<int> counts;      // count byte of the reply to page i (the last repeats)
        int failat;                   // page answered with -4; -1 none
        int rc;
        int32_t count;
        std::vector<int> asked;
        int tblpages;                             // pages of room in the table; -1 no table
        int entoff = 20;                          // data offset of a page's first entry
        int slot = 8;                             // bytes an entry takes in the table
        void* lcmd_res::*list = &lcmd_res::list;  // where the table is handed back
    };
    // Worked rows for the rule above: SSIDs with counts 48, 48 and 2 give 48 * 2 + 2 = 98. Options
    // with a second count byte of 200 would give 250, but two pages have room for 100. If page 2
    // of the options fails, pages 0 and 1 still count, which makes 100.
    const fn rsop = lcmd_getcli_get_r_sysop_pages;
    const fn ssid = lcmd_getcli_getssid;
    const fn pgpool = lcmd_getcli_poolbypg;
    // clang-format off
    const tcase cases[] = {
        {"options, later replies say 1 page",       rsop, 50, 16, {3, 1},   {50, 50, 7}, -1, 0,  107, {0, 1, 2}, 3},
        {"options, a later reply says 200 pages",   rsop, 50, 16, {2, 200}, {50, 40},    -1, 0,  90,  {0, 1},    2},
        {"options, a count byte past the table",    rsop, 50, 16, {2},      {50, 200},   -1, 0,  100, {0, 1},    2},
        {"options, one page of 53",                 rsop, 50, 16, {1},      {53},        -1, 0,  50,  {0},       1},
        {"options, no pages",                       rsop, 50, 16, {0},      {7},         -1, 0,  0,   {0},       -1},
        {"options, failing page 2 keeps two pages", rsop, 50, 16, {3},      {50},        2,  -4, 100, {0, 1, 2}, 3},
        {"ssids, a later reply says 200 pages",     ssid, 48, 17, {2, 200}, {48, 5},     -1, 0,  53,  {0, 1},    2},
        {"ssids, later replies say 1 page",         ssid, 48, 17, {3, 1},   {48, 48, 2}, -1, 0,  98,  {0, 1, 2}, 3},
        {"ssids, a later reply says no pages",      ssid, 48, 17, {2, 0},   {48, 30},    -1, 0,  78,  {0, 1},    2},
        {"ssids, failing page 1 frees the table",   ssid, 48, 17, {2},      {48},        1,  -4, 0,   {0, 1},    -1},
        {"pools by group, a count byte past the table", pgpool, 8, 23, {0}, {200},     -1, 0,  8,   {0},       1, 32, 50, &lcmd_res::pgpoollist},
        {"pools by group, one page of two announced",   pgpool, 8, 23, {1}, {5},       -1, 0,  5,   {0},       2, 32, 50, &lcmd_res::pgpoollist},
    };
    // clang-format on
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        // The row names its table by a pointer to member. A table other than res.list has to be
        // released before the next call replaces the pointer.
        if (t.list != &lcmd_res::list) {  // the fixture frees only res.list
            free(res.*t.list);
            res.*t.list = nullptr;
        }
        link.sent.clear();
        // A count that no row expects, so the rows that end with 0 prove that the call writes it.
        res.count = 77;
        link.serve = [&t](lcmd_msg& m, int32_t& rc) {
            const int page = m.lm_body.lb_mun;
            // The failing page returns before the data is filled in, so it offers neither a count
            // nor entries.
            if (page == t.failat) {
                rc = -4;
                return;
            }
            auto nth = [page](const std::vector<int>& v) {
                // Pages past the end of the list reuse its last value: with {3, 1}, pages 1 and 2
                // both announce 1. The lists must not be empty, or size() - 1 would wrap around.
                return v[std::min(static_cast<size_t>(page), v.size() - 1)];
            };
            uint8_t* d = m.lm_body.lb_data;
            lb_putbe(d, static_cast<uint32_t>(nth(t.pagecounts)), 2);
            d[t.countbyte] = static_cast<uint8_t>(nth(t.counts));
            // Marks the first entry with its page number, so that the table shows where each page
            // was copied.
            d[t.entoff] = static_cast<uint8_t>(0xC0 + page);
        };
        EXPECT_EQ(t.call(&res, "t"), t.rc);
        EXPECT_EQ(res.count, t.count);
        // The exact list of pages asked for shows that a later reply with another page count
        // neither ends the loop early nor prolongs it.
        EXPECT_EQ(link.pages(), t.asked);
        if (t.tblpages < 0) {
            EXPECT_EQ(res.*t.list, nullptr);
            continue;
        }
        ASSERT_NE(res.*t.list, nullptr);
        // malloc_usable_size may report more than was requested, so this is a lower bound. Three
        // pages of 50 options at 8 bytes need at least 1200 bytes.
        EXPECT_GE(malloc_usable_size(res.*t.list),
                  static_cast<size_t>(t.tblpages * t.perpage * t.slot));
        const auto* tbl = static_cast<const uint8_t*>(res.*t.list);
        // When a page fails, only the pages before it are in the table; otherwise all the pages
        // asked for are.
        const int copied = t.failat >= 0 ? t.failat : static_cast<int>(t.asked.size());
        for (int p = 0; p < copied; ++p) EXPECT_EQ(tbl[p * t.perpage * t.slot], 0xC0 + p) << p;
    }
    // The pools by group hand back their table in a field of its own, which the fixture does not
    // free.
    free(res.pgpoollist);
    res.pgpoollist = nullptr;
}

TEST_F(SysopReq, MpBusyJournalInfoAndLocalSystem) {
    res.value = 2;
    ASSERT_EQ(lcmd_mp_busy(&res, 3, 4, "t"), 0);
    // This request leaves the header's session fields zero and has the session in the data area
    // from 472, high byte first, so 0x12 comes first and 0xEF last.
    expect_bytes(
        link.sent[0],
        {{160, 0xE7}, {204, 7}, {212, 0}, {220, 0}, {227, 2}, {D(472), 0x12}, {D(475), 0xEF}},
        "mp busy");

    uint8_t rec[LCMD_JNLGREC] = {};
    const uint16_t grp = 0x0105;
    // The record holds the group in the machine's own byte order. On a little-endian machine
    // 0x0105 then shows as 5 at byte 220 and 1 at byte 221.
    memcpy(rec, &grp, 2);
    rec[4] = 3;
    res.list = rec;
    link.script = {served([](lcmd_msg& m) {
        // Byte 240 lies in the message ahead of the data area, so it has to be reached through the
        // message itself. It is returned at record byte 12, directly before the data.
        reinterpret_cast<uint8_t*>(&m)[240] = 0x5C;
        m.lm_body.lb_data[0] = 0xAB;
    })};
    ASSERT_EQ(lcmd_getjnlginfo_cfg(&res, "t"), 0);
    expect_bytes(link.sent[1],
                 {{160, 0x80}, {204, 0}, {216, 3}, {220, 5}, {221, 1}, {224, 0}, {D(1), 1}},
                 "journal info");
    int32_t serial = 0;
    // The record is a plain byte array, so the serial is copied out rather than read through an
    // int pointer that might be misaligned.
    memcpy(&serial, rec + 8, 4);
    EXPECT_EQ(serial, 64015);
    EXPECT_EQ(rec[12], 0x5C);
    EXPECT_EQ(rec[13], 0xAB);
    // The record is on the stack, and the fixture would otherwise pass this pointer to free().
    res.list = nullptr;

    ctx.flags = LCMD_CHECKONLY;
    link.sent.clear();
    // Set to nonzero first, so the check below shows that the call clears the count even though it
    // sends nothing.
    res.count = 9;
    EXPECT_EQ(lcmd_getcli_get_l_sys(&res, "t", 4), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(res.count, 0);
}

}  // namespace
