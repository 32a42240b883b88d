// Paged configuration lists and the resource-group check over the recording
// link.
#include "cfgreq/configuration_lists.h"

#include <cstdint>

#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Extends CfgReq for the two things its own teardown does not cover: dg_instflags, a global that
// one test changes and later tests would inherit, and res.rsgdetlist, the table of the detailed
// resource group call.
class CfgList : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        saved_ = dg_instflags;
    }
    void TearDown() override {
        dg_instflags = saved_;
        free(res.rsgdetlist);
        CfgReq::TearDown();
    }
    // Sets the bit of group g in unit 2's map, highest bit first: group 10 is byte 1, mask 0x20.
    // There is no range check, so the caller must keep g within the map.
    void allow(int g) { auth[2].rsgmap[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8)); }
    uint32_t saved_ = 0;
};

TEST_F(CfgList, CopyGroupPagesFollowTheCount) {
    struct cs {
        uint32_t count;
        std::vector<int> pages;
    };
    // Four entries fit a page, so 5 needs a second page and 9 a third. A count of 0 still costs
    // one request, because the count comes with the first reply, and still leaves a table to free.
    for (const cs& c : {cs{0, {0}}, cs{4, {0}}, cs{5, {0, 1}}, cs{9, {0, 1, 2}}}) {
        recording_link l;
        l.serve = [&](lcmd_msg& m, int32_t&) {
            put(m, 16, c.count, 2);
            // Stamps the reply with its page number, so the table shows which page landed where.
            m.lm_body.lb_data[18] = static_cast<uint8_t>(0xA0 + m.lm_body.lb_mun);
        };
        res.list = nullptr;
        ASSERT_EQ(lcmd_getcli_getcpygrp(&res, "t"), 0);
        EXPECT_EQ(l.pages(), c.pages) << "count " << c.count;
        EXPECT_EQ(res.count, static_cast<int32_t>(c.count));
        ASSERT_NE(res.list, nullptr);
        const auto* t = static_cast<const uint8_t*>(res.list);
        // Page p must start at entry 4p of 104 bytes each; page 2 of the count 9 case starts at
        // byte 832.
        for (size_t p = 0; p < c.pages.size(); ++p)
            EXPECT_EQ(t[p * 4 * 104], 0xA0 + p) << "page " << p;
        expect_bytes(l.sent[0], {{160, 0xF2}, {204, 1}, {D(16), 0}, {216, 0}}, "getcpygrp");
        free(res.list);
        // The fixture's teardown frees res.list as well, so a pointer left here would be freed
        // twice.
        res.list = nullptr;
    }
}

// A count of 9 means three pages, and the second one fails. The caller gets the error but keeps
// the table and the count, so a nonzero count does not show that the entries were filled.
TEST_F(CfgList, LaterPageFailureKeepsAZeroedTableAndTheFirstCount) {
    logcap cap;
    link.script = {served([](lcmd_msg& m) { put(m, 16, 9, 2); }), served({}, -7)};
    EXPECT_EQ(lcmd_getcli_getcpygrp(&res, "t"), -7);
    EXPECT_EQ(res.count, 9);
    ASSERT_NE(res.list, nullptr);
    const auto* t = static_cast<const uint8_t*>(res.list);
    // Entries 4 to 11 belong to the two pages that never arrived; they read as zero only if the
    // whole table is cleared before it is filled.
    for (int i = 4 * 104; i < 12 * 104; ++i) ASSERT_EQ(t[i], 0) << "byte " << i;
    EXPECT_NE(cap.log.find("[t] L_CMD(GET_CLGRP, ext. code:GET_CPYGRP) ERROR :rc = -7\n"),
              std::string::npos)
        << cap.log;
}

TEST_F(CfgList, ParityGroupFormsAndResourceGroup) {
    // One group: 24-byte entries, 19 a page; 20 groups take two pages.
    ctx.opt2 = 0x1;
    // This opid gives form byte 1 in data 5; the second half of the test clears it and expects 2.
    ctx.opid = 0x30D0;
    ctx.pgno = 3;
    ctx.pgsub = 7;
    ctx.pgsel = 1;
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 22, 20, 2);
        put(m, 24, 0x0105, 2);
        m.lm_body.lb_data[32] = static_cast<uint8_t>(0x50 + m.lm_body.lb_mun);
    };
    ASSERT_EQ(lcmd_getcli_raidgrpprv(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    expect_bytes(link.sent[0],
                 {{204, 0x11},
                  {D(2), 1},
                  {D(4), 1},
                  {D(5), 1},
                  {D(17), 3},
                  {D(19), 7},
                  {D(20), 1},
                  {D(21), 1}},
                 "raidgrpprv one");
    EXPECT_EQ(res.count, 20);
    EXPECT_EQ(res.pgrsg, 0x0105);
    const auto* t = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(t[0], 0x50);
    // Entry 19 is the first one of page 1, hence its stamp 0x51.
    EXPECT_EQ(t[19 * 24], 0x51);
    free(res.list);
    // The second call stores a new table in res.list, so the first is released here.
    res.list = nullptr;

    // All groups: 48-byte entries, 9 a page; form byte 2 for another opid.
    recording_link l;
    // Ten groups at 9 a page spill one entry onto page 1.
    l.serve = [](lcmd_msg& m, int32_t&) { put(m, 22, 10, 2); };
    ctx.opt2 = 0;
    ctx.opid = 0;
    ASSERT_EQ(lcmd_getcli_raidgrpprv(&res, "t"), 0);
    EXPECT_EQ(l.pages(), (std::vector<int>{0, 1}));
    expect_bytes(l.sent[0], {{D(4), 0}, {D(5), 2}, {D(20), 2}}, "raidgrpprv all");
}

TEST_F(CfgList, ExternalVolumeGroupRows) {
    // Path group 0xFFFF is answered without a request: the call succeeds, and the count of 9 set
    // below must be cleared to 0.
    ctx.pathgrp = 0xFFFF;
    res.count = 9;
    EXPECT_EQ(lcmd_getcli_eldevprov_group(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(res.count, 0);

    ctx.pathgrp = 0x0102;
    // Each page carries one row. Data 40 becomes row byte 0, the path count in data 203 becomes
    // byte 160, and data 204 to 483 become bytes 161 to 440, the end of a 441-byte row.
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 2, 2);
        m.lm_body.lb_data[40] = static_cast<uint8_t>(0x70 + m.lm_body.lb_mun);
        m.lm_body.lb_data[203] = 7;  // more paths than a row holds
        m.lm_body.lb_data[204] = 0xC1;
        m.lm_body.lb_data[483] = 0xC2;
    };
    ASSERT_EQ(lcmd_getcli_eldevprov_group(&res, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    expect_bytes(link.sent[1], {{204, 0x0A}, {D(4), 2}, {D(28), 1}, {D(29), 2}}, "group");
    EXPECT_EQ(res.count, 2);
    const auto* t = static_cast<const uint8_t*>(res.list);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(t[r * 441], 0x70 + r);
        // The reply claims 7 paths, but the row must say 5, or a reader trusting the count would
        // run past its end.
        EXPECT_EQ(t[r * 441 + 160], 5) << "path count capped";
        EXPECT_EQ(t[r * 441 + 161], 0xC1);
        EXPECT_EQ(t[r * 441 + 440], 0xC2);
    }
}

TEST_F(CfgList, RemoteArrayCountsAreCappedPerPage) {
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 2, 2);
        put(m, 16, 20, 2);
    };
    ASSERT_EQ(lcmd_getcli_rcupath_all(&res, "t"), 0);
    // Each reply counts 20 but a page is credited with at most 12, so two pages give 24.
    EXPECT_EQ(res.count, 24);
    free(res.list);
    res.list = nullptr;

    recording_link l;
    l.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 0, 1, 2);
        put(m, 16, 20, 2);
        m.lm_body.lb_data[33] = 0x44;
        m.lm_body.lb_data[40] = 0x11;
        m.lm_body.lb_data[48] = 0x22;
        m.lm_body.lb_data[52] = 0x99;
    };
    ctx.rserial = 64568;
    ctx.rdkckind = 2;
    ctx.rcu1 = 0x0102;
    ASSERT_EQ(lcmd_getcli_rcupath(&res, "t"), 0);
    // The query for a single remote array caps at 8 instead of 12, again from a reply that counts
    // 20.
    EXPECT_EQ(res.count, 8);
    // The serial bytes checked fit twelve zero-padded EBCDIC digits in data 20 to 31: 64568 puts
    // 0xF0 at 20, 0xF6 at 27 and 0xF8 at 31. The rcu1 value 0x0102 follows in data 36 and 37.
    expect_bytes(l.sent[0],
                 {{D(4), 1},
                  {D(5), 1},
                  {D(20), 0xF0},
                  {D(27), 0xF6},
                  {D(31), 0xF8},
                  {D(32), 0},
                  {D(36), 1},
                  {D(37), 2}},
                 "rcupath");
    const auto* t = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(t[0], 0x44);
    EXPECT_EQ(t[1], 0x11);
    EXPECT_EQ(t[9], 0x22);
    // Bytes 16 to 23 of the record hold a pointer to the entries right behind it, in the same
    // allocation. One free releases both, but a copy of the table would still point into the
    // original.
    uint64_t first = 0;
    memcpy(&first, t + 16, 8);
    EXPECT_EQ(first, reinterpret_cast<uintptr_t>(t + 24));
    EXPECT_EQ(t[24], 0x99);
}

TEST_F(CfgList, RemoteArrayListWithoutPages) {
    // Only the item count is set. With a page count of 0 the 3 items are ignored and no table is
    // left.
    link.serve = [](lcmd_msg& m, int32_t&) { put(m, 16, 3, 2); };
    ASSERT_EQ(lcmd_getcli_rcupath_all(&res, "t"), 0);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(res.srvserial, -1);  // the echoed request's serial: the reply was kept
}

TEST_F(CfgList, PortWalkRefusesAMultipleAnswer) {
    // This call fills a buffer that the caller provides in res.list, with reply data at the same
    // offsets, as byte 399 shows. The data is there even though the call returns EX_EXMULT.
    uint8_t buf[448] = {};
    res.list = buf;
    ctx.opt2 = 0x8;
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_data[38] = 1;
        m.lm_body.lb_data[39] = 9;
        m.lm_body.lb_data[399] = 0x5A;
    };
    EXPECT_EQ(lcmd_getcli_eldevprov_port(&res, "t"), EX_EXMULT);
    EXPECT_EQ(res.count, 3);
    EXPECT_EQ(buf[399], 0x5A);
    // The buffer is on the stack, and teardown would pass it to free. The checks above are EXPECTs
    // so that this line is reached even when one fails.
    res.list = nullptr;
}

TEST_F(CfgList, DetailedResourceGroupsFreedOnALaterFailure) {
    // Pages 0 and 1 succeed and page 2 fails. Unlike the copy group list, which keeps its table,
    // this call must free it and clear the pointer.
    link.script = {served([](lcmd_msg& m) {
                       put(m, 0, 3, 2);
                       put(m, 16, 20, 2);
                   }),
                   served({}, 0), served({}, -9)};
    logcap cap;
    EXPECT_EQ(lcmd_getcli_getrsrcgrp_detail(&res, "t"), -9);
    EXPECT_EQ(res.rsgdetlist, nullptr);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
    expect_bytes(link.sent[0], {{160, 0xF2}, {204, 4}, {D(2), 1}}, "detail");
    EXPECT_NE(cap.log.find("[t] L_CMD(GET_CLI_PARAM/GETRSRCGRP/DETAIL) ERROR :rc = -9\n"),
              std::string::npos);
}

// The table holds 7 entries a page for the first reply's page count; the
// item count (data 16-17) is never more than that, and a table freed by a
// failing page counts nothing.
TEST_F(CfgList, DetailedResourceGroupsCountInsideTheTable) {
    struct tcase {
        const char* what;
        int pages;
        int items;
        int failat;
        int rc;
        int32_t count;
        std::vector<int> asked;
    };
    const tcase cases[] = {
        {"three pages of 20", 3, 20, -1, 0, 20, {0, 1, 2}},
        {"one page counting 1000", 1, 1000, -1, 0, 7, {0}},
        {"two pages, later replies counting more", 2, 30, -1, 0, 14, {0, 1}},
        {"no pages counting 4", 0, 4, -1, 0, 0, {0}},
        {"page 2 fails", 3, 20, 2, -9, 0, {0, 1, 2}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        link.sent.clear();
        free(res.rsgdetlist);
        res.rsgdetlist = nullptr;
        // A stale value, so the cases expecting 0 prove that the call writes the count itself, on
        // failure too.
        res.count = 77;
        link.serve = [&t](lcmd_msg& m, int32_t& rc) {
            const int page = m.lm_body.lb_mun;
            if (page == t.failat) {
                rc = -9;
                return;
            }
            // Later pages claim 50 pages and a higher item count. Following them would ask for
            // more pages than the table, sized from the first reply, can hold.
            put(m, 0, static_cast<uint32_t>(page == 0 ? t.pages : 50), 2);
            put(m, 16, static_cast<uint32_t>(t.items + page), 2);
            m.lm_body.lb_data[52] = static_cast<uint8_t>(0xD0 + page);
        };
        EXPECT_EQ(lcmd_getcli_getrsrcgrp_detail(&res, "t"), t.rc);
        EXPECT_EQ(res.count, t.count);
        EXPECT_EQ(link.pages(), t.asked);
        if (t.rc != 0 || t.pages == 0) {
            EXPECT_EQ(res.rsgdetlist, nullptr);
            continue;
        }
        ASSERT_NE(res.rsgdetlist, nullptr);
        const auto* tbl = static_cast<const uint8_t*>(res.rsgdetlist);
        for (int p = 0; p < t.pages; ++p) EXPECT_EQ(tbl[p * 7 * 64], 0xD0 + p) << p;
    }
}

TEST_F(CfgList, LockStatusOfOneGroup) {
    ctx.hgrp = 0x0123;
    // A positive return code is handed back but does not discard the reply: one record is still
    // stored, with the data at its original offsets.
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[287] = 0x42; }, 3)};
    EXPECT_EQ(lcmd_getusr_rsrcgrplock_stat(&res, "t"), 3);
    expect_bytes(link.sent[0], {{160, 0xF4}, {204, 2}, {D(2), 0}, {D(16), 1}, {D(17), 0x23}},
                 "lock status");
    EXPECT_EQ(res.count, 1);
    ASSERT_NE(res.list, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(res.list)[287], 0x42);
}

TEST_F(CfgList, ResourceGroupTest) {
    struct cs {
        int id;
        bool inuse;
        bool bit;
        int want;
    };
    // Without a session only group 0 is allowed. With one, the group's bit decides, for group 0 as
    // well, and ids outside 0 to 1023 are refused.
    const cs cases[] = {
        {0, false, false, 0},        {0, true, false, EX_EGPERM},   {0, true, true, 0},
        {5, false, true, EX_EGPERM}, {5, true, false, EX_EGPERM},   {5, true, true, 0},
        {1023, true, true, 0},       {1024, true, true, EX_EGPERM}, {-1, true, true, EX_EGPERM},
    };
    for (const cs& c : cases) {
        memset(auth[2].rsgmap, 0, sizeof auth[2].rsgmap);
        auth[2].serial = c.inuse ? 64015 : 0;
        // The range test protects the fixture: allow(1024) would write to byte 128, past the bits
        // of groups 0 to 1023.
        if (c.bit && c.id >= 0 && c.id < 1024) allow(c.id);
        EXPECT_EQ(lcmd_rsgallowed(&ctx, c.id), c.want) << "id " << c.id << " inuse " << c.inuse;
    }
    // With no authentication table there is nothing to check against, so group 5 is allowed.
    ctx.authtbl = nullptr;
    EXPECT_EQ(lcmd_rsgallowed(&ctx, 5), 0);
    ctx.authtbl = auth;
    auth[2].serial = 64015;
    // The last case left the map empty, so group 700 is not permitted. lcmd_rsgcheck still returns
    // 0 until the top bit of dg_instflags turns the check on.
    dg_instflags = 0;
    EXPECT_EQ(lcmd_rsgcheck(&ctx, 700), 0) << "checks off";
    dg_instflags = 0x80000000u;
    EXPECT_EQ(lcmd_rsgcheck(&ctx, 700), EX_EGPERM);
}

}  // namespace
