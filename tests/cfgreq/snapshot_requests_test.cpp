// Snapshot requests over the recording link: the list's page rules, the
// status table, the selection, and the setting requests' data areas.
#include "cfgreq/snapshot_requests.h"

#include <string>

#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Fixture for the snapshot tests: it builds list replies and their entries, and releases the
// snapshot list afterwards. A test fills ctx and res, queues replies in link.script or answers
// through link.serve, calls a request function, then checks the return code, the bytes in
// link.sent and what was left in res. Queued replies are used first, and link.serve answers the
// requests after them.
class SnapReq : public CfgReq {
   protected:
    void TearDown() override {
        // The base fixture frees only res.list, so the snapshot list is released here. A test that
        // frees the list itself must also null the pointer, or it would be freed twice.
        free(res.snaplist);
        CfgReq::TearDown();
    }
    // A list reply: n at data 0-1, count at 16-17, e at 498-499, key = page + 100.
    static link_answer page(int n, int count, int e, std::function<void(uint8_t*)> ents = {}) {
        // Capture is by value because the lambda runs when a request is answered, after page() has
        // returned.
        return served([=](lcmd_msg& m) {
            uint8_t* d = m.lm_body.lb_data;
            // Clearing the area first lets entry() write only the fields it is given; an entry
            // that is not written reads as status 0, form bit clear and MU 0.
            memset(d, 0, LCMD_DATASIZE);
            lb_putbe(d, static_cast<uint32_t>(n), 2);
            lb_putbe(d + 16, static_cast<uint32_t>(count), 2);
            lb_putbe(d + 498, static_cast<uint32_t>(e), 2);
            // The key differs for each page, so a test can tell which reply a later request took
            // its key from: the reply to page 1 carries 101.
            lb_putbe(d + 12, static_cast<uint32_t>(m.lm_body.lb_mun + 100), 4);
            if (ents) ents(d + LCMD_SNAPSEL);
        });
    }
    static void entry(uint8_t* e, const char* name, int status, bool form, int mu, int svol) {
        // The name is copied without a terminator, so it relies on the zeroed area and must stay
        // within the 32 bytes before the status.
        memcpy(e, name, strlen(name));
        e[32] = static_cast<uint8_t>(status);
        e[33] = form ? 0x80 : 0;
        // Stored high byte first, so an MU below 256 shows up in byte 49 alone, which is the byte
        // the selection checks read.
        lb_putbe(e + 48, static_cast<uint32_t>(mu), 2);
        lb_putbe(e + 50, static_cast<uint32_t>(svol), 2);
    }
};

TEST_F(SnapReq, Mode1PagesFromCountAndTotal) {
    ctx.snapmode = 1;
    struct tcase {
        int n, e;
        size_t pages;
    };
    // The expected page counts fit eight entries a page and a limit of n + 16 pages. A total of 40
    // gives 40 / 8 = 5 pages; no total with n = 10 runs to 10 + 16 = 26; a total of 400 would need
    // 50 pages but stops at 2 + 16 = 18.
    for (const tcase& t : {tcase{10, 40, 5}, tcase{10, 0, 26}, tcase{2, 400, 18}}) {
        link.sent.clear();
        link.script.clear();
        link.script.push_back(
            page(t.n, 3, t.e, [](uint8_t* d) { entry(d, "s", 1, false, 0, 0xFFFF); }));
        // Pages after the first come from here without entries, so the status of page 0's single
        // entry is the only one that can set res.snapstat.
        link.serve = [&](lcmd_msg& m, int32_t&) { page(t.n, 3, t.e).edit(m); };
        ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "t"), 0) << t.n << " " << t.e;
        EXPECT_EQ(link.sent.size(), t.pages) << t.n << " " << t.e;
        // Mode 1: no lookup, all LDEVs, the name, and the key of the page before.
        expect_bytes(link.sent[0], {{160, 0xF2}, {204, 5}, {D(4), 0xFF}, {D(5), 0xFF}, {D(12), 0}},
                     "page 0");
        // Byte 216 is the page number. The key field is data 12-15, high byte first, so 101 at
        // data 15 is page 1's key, 1 + 100.
        if (t.pages > 1) expect_bytes(link.sent[2], {{216, 2}, {D(15), 101}}, "page 2 key");
        EXPECT_EQ(res.snapstat, 1);
        free(res.snaplist);
        // The next row reuses res, and TearDown frees whatever pointer is left after the last row.
        res.snaplist = nullptr;
    }
}

TEST_F(SnapReq, Mode4ReadsByLdevWithoutLookupAndMapsStatusByFormBit) {
    ctx.snapmode = 4;
    ctx.ldevs[0] = 0x1234;
    // Both entries carry raw status 13 and differ only in the form bit, which alone turns the
    // mapped status from 3 into 7.
    link.script = {page(1, 2, 0, [](uint8_t* d) {
        entry(d, "a", 13, false, 0, 0xFFFF);
        entry(d + LCMD_SNAPENT, "a", 13, true, 0, 0xFFFF);
    })};
    ASSERT_EQ(lcmd_getcli_getsnapshot(&res, "t"), 0);
    // A single request shows that the list was read directly, with no name lookup before it.
    ASSERT_EQ(link.sent.size(), 1u);
    expect_bytes(link.sent[0], {{D(4), 0x12}, {D(5), 0x34}}, "by LDEV");
    const auto* tbl = static_cast<const uint8_t*>(res.snaplist);
    EXPECT_EQ(lcmd_snapstatus(tbl), 3);
    EXPECT_EQ(lcmd_snapstatus(tbl + LCMD_SNAPENT), 7);
    EXPECT_EQ(res.snapstat, 7);
    EXPECT_EQ(res.count, 2);
    EXPECT_EQ(res.srvserial, 64015);

    uint8_t e[LCMD_SNAPENT] = {};
    e[32] = 15;  // beyond the table: absent
    EXPECT_EQ(lcmd_snapstatus(e), 0);
}

TEST_F(SnapReq, LookupNotFoundAndNoSnapshots) {
    ctx.snapmode = 2;
    strcpy(ctx.name, "gone");
    // This reply answers the lookup: with n and count both 0 the name counts as unknown, and the
    // call ends before a list is read.
    link.script = {page(0, 0, 0)};
    logcap cap;
    EXPECT_EQ(lcmd_getcli_getsnapshot(&res, "t"), EX_ENOOBJ);
    EXPECT_NE(cap.log.find("Snapshotset-name 'gone' is not found.\n"), std::string::npos);
    expect_bytes(link.sent[0], {{D(16), 'g'}, {D(4), 0xFF}}, "lookup");

    // Found, but every entry has status 0.
    link.sent.clear();
    // The first reply satisfies the lookup and the second is the list. The return code is the same
    // as for an unknown name, so only the log text tells the two cases apart.
    link.script = {page(1, 1, 0),
                   page(1, 1, 0, [](uint8_t* d) { entry(d, "gone", 0, false, 0, 0); })};
    EXPECT_EQ(lcmd_getcli_getsnapshot(&res, "t"), EX_ENOOBJ);
    EXPECT_NE(cap.log.find("Snapshotset-name 'gone' has no snapshots.\n"), std::string::npos);
    // A failed read hands back neither a table nor a count, so a caller has nothing to free or
    // walk.
    EXPECT_EQ(res.snaplist, nullptr);
    EXPECT_EQ(res.count, 0);
}

TEST_F(SnapReq, GrowthAndCountBeyondTheTable) {
    ctx.snapmode = 4;
    // Page 1 counts more than page 0 did: -58 and the list freed.
    link.script = {page(2, 9, 0), page(2, 12, 0)};
    // The first reply announces 9 entries, which takes a second page; that page says 12, so the
    // list changed while it was being read.
    EXPECT_EQ(lcmd_getcli_getsnapshot(&res, "t"), EX_CHGOBJ);
    EXPECT_EQ(res.snaplist, nullptr);

    // Mode 1 skips the growth check; a count past the table is capped, and
    // the walk of the selection stays inside it.
    ctx.snapmode = 1;
    link.sent.clear();
    link.script = {page(0, 5000, 8, [](uint8_t* d) { entry(d, "x", 1, false, 3, 0xFFFF); })};
    link.serve = [](lcmd_msg& m, int32_t&) { page(0, 5000, 8).edit(m); };
    // No entry has MU 7: the first has 3 and the others are zero. The search therefore runs to the
    // end of the table, which is eight entries although the reply claimed 5000.
    ctx.mu = 7;
    EXPECT_EQ(lcmd_getcli_getsnapshot_find(&res, "t"), EX_ENOOBJ);
    EXPECT_EQ(res.count, 8);
    EXPECT_EQ(res.snaplist, nullptr);
}

TEST_F(SnapReq, SelectionForms) {
    // Entries: 0 "a" MU 2 status 1 unmapped; 1 "a" MU 3 status 3 mapped;
    // 2 form bit 1; 3 "b" MU 5.
    auto list = [] {
        // Entries are 60 bytes apart and each has its own MU, so the MU copied out identifies the
        // chosen entry.
        return page(1, 4, 0, [](uint8_t* d) {
            entry(d, "a", 1, false, 2, 0xFFFF);
            entry(d + 60, "a", 3, false, 3, 0x40);
            entry(d + 120, "a", 2, true, 9, 0xFFFF);
            entry(d + 180, "b", 2, false, 5, 0xFFFF);
        });
    };
    struct tcase {
        int mode, opid, sub, mu;
        int rc;
        int selmu;  // MU of the selected entry
    };
    // In mode 4 a nonzero MU picks the entry with that MU, even "b" while ctx.name is "a"; MU 0
    // picks the entry with the form bit, MU 9, as mode 5 does. In mode 3 the opid decides between
    // the unmapped entry, MU 2, and the mapped one, MU 3: 0x2150, 0xF150 and 0 give 2, while
    // 0x10150 and 0x4150 with sub 2 give 3.
    const tcase cases[] = {
        {4, 0, 0, 5, 0, 5},          {4, 0, 0, 0, 0, 9},
        {4, 0, 0, 6, EX_ENOOBJ, -1}, {5, 0, 0, 0, 0, 9},
        {3, 0x2150, 0, 0, 0, 2},     {3, 0x10150, 0, 0, 0, 3},
        {3, 0xF150, 0, 0, 0, 2},     {3, 0x4150, 2, 0, 0, 3},
        {3, 0, 0, 0, 0, 2},          {2, 0x2150, 0, 0, EX_ENOOBJ, -1},
    };
    for (const tcase& t : cases) {
        ctx.snapmode = t.mode;
        ctx.opid = t.opid;
        ctx.snapsub = t.sub;
        ctx.mu = t.mu;
        strcpy(ctx.name, "a");
        link.script.clear();
        if (t.mode == 3) link.script.push_back(page(1, 4, 0));  // the lookup
        link.script.push_back(list());
        // The selected entry is returned in res.data, so a leftover from the row before could
        // otherwise pass for this row's result.
        memset(res.data, 0, sizeof res.data);
        const std::string what =
            "mode " + std::to_string(t.mode) + " opid " + std::to_string(t.opid);
        EXPECT_EQ(lcmd_getcli_getsnapshot_find(&res, "t"), t.rc) << what;
        if (t.selmu >= 0) {
            EXPECT_EQ(res.data[LCMD_SNAPSEL + 49], t.selmu) << what;
        }
        // The find call releases the list on success as well as on failure; only the selected
        // entry outlives it.
        EXPECT_EQ(res.snaplist, nullptr) << what;
    }
}

TEST_F(SnapReq, CheckRunsOnPrivateCopies) {
    ctx.snapmode = 1;
    // Mode 1 has nothing to check, so the call succeeds without a request.
    EXPECT_EQ(lcmd_getcli_getsnapshot_check(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    ctx.snapmode = 3;  // becomes 5: no lookup, the first entry with form bit 1
    link.script = {page(1, 1, 0, [](uint8_t* d) { entry(d, "a", 2, true, 1, 0xFFFF); })};
    EXPECT_EQ(lcmd_getcli_getsnapshot_check(&res, "t"), 0);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(ctx.snapmode, 3);
    EXPECT_EQ(res.snaplist, nullptr);
    // The reply's entry had MU 1, yet the caller's data area still holds 0: the selection stayed
    // in the private copy.
    EXPECT_EQ(res.data[LCMD_SNAPSEL + 49], 0);
}

TEST_F(SnapReq, SettingRequestDataAreas) {
    strcpy(ctx.name, "set1");
    strcpy(ctx.name2, "set2");
    ctx.ldevs[0] = 0x0102;
    ctx.ldevs[1] = 0x0304;
    ctx.number = 2;
    ctx.mu = 6;
    ctx.jbyte2 = 0x85;
    ctx.poolid = 9;
    ctx.opt1 = 0x2 | 0x4000000 | 0x8000000;
    ctx.snapopt = 0x1 | 0x2 | 0x8;
    ctx.snapsub = 5;
    // The two counts differ, so a row shows which one a request uses: del sends all 3 listed
    // entries, while split in mode 3 sends only ctx.number = 2.
    res.count = 3;
    for (int i = 0; i < 3; ++i) {
        res.ldevlist[i][1] = static_cast<uint8_t>(0x10 + i);
        res.mulist[i][1] = static_cast<uint8_t>(i);
    }
    using fn = int (*)(lcmd_res*, const char*);
    struct tcase {
        const char* what;
        fn call;
        int snapmode;
        std::vector<at> want;
    };
    // The entry count is at data 115 and entries of 8 bytes start at 116: LDEV, MU and second
    // LDEV, two bytes each, with 0xFF where a field is not given. The second entry is thus at 124
    // and the third at 132. The name starts at 16 and the new name of a rename at 378.
    const tcase cases[] = {
        {"reg",
         lcmd_setcli_setsnapshot_reg,
         3,
         {{D(2), 1},
          {D(16), 's'},
          {D(79), 0x85},
          {D(80), 1},
          {D(82), 2},
          {D(83), 1},
          {D(108), 0},
          {D(109), 9},
          {D(110), 0xFF},
          {D(115), 1},
          {D(116), 1},
          {D(117), 2},
          {D(118), 0xFF},
          {D(120), 3},
          {D(121), 4}}},
        {"del",
         lcmd_setcli_setsnapshot_del,
         3,
         {{D(2), 2},
          {D(16), 0},
          {D(115), 3},
          {D(117), 0x10},
          {D(119), 0},
          {D(120), 0xFF},
          {D(125), 0x11},
          {D(127), 1},
          {D(133), 0x12},
          {D(135), 2},
          {D(136), 0xFF},
          {D(140), 0},
          {D(507), 0}}},
        {"del tree",
         lcmd_setcli_setsnapshot_del_tree,
         3,
         {{D(2), 2}, {D(84), 1}, {D(115), 1}, {D(117), 2}, {D(118), 0xFF}, {D(120), 0xFF}}},
        {"split 0x85",
         lcmd_setcli_setsnapshot_split,
         3,
         {{D(2), 7},
          {D(79), 5},
          {D(83), 1},
          {D(115), 2},
          {D(117), 0x10},
          {D(125), 0x11},
          {D(133), 0}}},
        {"map by snapsel",
         lcmd_setcli_setsnapshot_map,
         3,
         {{D(2), 3}, {D(115), 1}, {D(117), 2}, {D(119), 0x77}, {D(121), 4}}},
        {"unmap mode 4",
         lcmd_setcli_setsnapshot_unmap,
         4,
         {{D(2), 4}, {D(117), 2}, {D(119), 6}, {D(120), 0xFF}}},
        {"unmap by mapped",
         lcmd_setcli_setsnapshot_unmap,
         1,
         {{D(2), 4}, {D(116), 0xFF}, {D(118), 0xFF}, {D(121), 2}}},
        {"exchg",
         lcmd_setcli_setsnapshot_exchg,
         4,
         {{D(2), 5}, {D(16), 's'}, {D(116), 0xFF}, {D(119), 6}, {D(121), 2}}},
        {"rename mode 18",
         lcmd_setcli_setsnapshot_rename,
         18,
         {{D(2), 8}, {D(16), 's'}, {D(115), 0}, {D(116), 0}, {D(378), 's'}, {D(381), '2'}}},
        {"rename mode 6",
         lcmd_setcli_setsnapshot_rename,
         6,
         {{D(2), 8}, {D(115), 1}, {D(117), 2}, {D(119), 6}, {D(120), 0xFF}, {D(378), 0}}},
    };
    // MU of the selected entry. The map row expects this 0x77 at data 119, not ctx.mu, which is 6.
    res.data[LCMD_SNAPSEL + 49] = 0x77;
    for (const tcase& t : cases) {
        link.sent.clear();
        ctx.snapmode = t.snapmode;
        ASSERT_EQ(t.call(&res, "t"), 0) << t.what;
        ASSERT_EQ(link.sent.size(), 1u) << t.what;
        // The part of the header that all setting requests share; the operation itself is told by
        // data 2.
        expect_bytes(link.sent[0], {{160, 0xF5}, {204, 5}, {224, 0x20}}, t.what);
        expect_bytes(link.sent[0], t.want, t.what);
    }
}

TEST_F(SnapReq, ResyncRestoreAndModeTwoOption) {
    ctx.number = 1;
    ctx.jbyte2 = 0x33;
    res.count = 2;
    // Allocated with calloc because TearDown passes the pointer to free().
    auto* first = static_cast<uint8_t*>(calloc(LCMD_SNAPENT, 1));
    // The list stays the same for both calls, yet data 80 is 1 only in the mode 2 request; the
    // mode 1 request leaves it 0 and sends jbyte2 at data 79 instead.
    first[36] = 0x80;
    res.snaplist = first;
    logcap cap;
    link.script = {served({}, -7), served({}, -7)};
    ctx.snapsub = 2;
    ctx.snapmode = 2;
    EXPECT_EQ(lcmd_setcli_setsnapshot_resync(&res, "t"), -7);
    expect_bytes(link.sent[0], {{D(2), 6}, {D(79), 0}, {D(80), 1}, {D(81), 0}, {D(115), 2}},
                 "resync mode 2");
    // Sub 3 turns the same function into a restore: data 81 becomes 1 and the log line names
    // RESTORE. The count now comes from ctx.number, 1, instead of res.count, 2.
    ctx.snapsub = 3;
    ctx.snapmode = 1;
    EXPECT_EQ(lcmd_setcli_setsnapshot_resync(&res, "t"), -7);
    expect_bytes(link.sent[1], {{D(79), 0x33}, {D(80), 0}, {D(81), 1}, {D(115), 1}}, "restore");
    EXPECT_NE(cap.log.find("[t] L_CMD(SET_CLI_PARAM/SETSNAPSHOT/RESYNC) ERROR :rc = -7\n"),
              std::string::npos);
    EXPECT_NE(cap.log.find("[t] L_CMD(SET_CLI_PARAM/SETSNAPSHOT/RESTORE) ERROR :rc = -7\n"),
              std::string::npos);
}

TEST_F(SnapReq, RefusedBeforeAnythingIsBuilt) {
    // Names of up to 64 characters go out; in REG the value byte lies over
    // the last name byte, as the array reads it.
    ctx.jbyte2 = 0x85;
    struct nc {
        const char* what;
        int (*send)(lcmd_res*, const char*);
        int len;
        int want;
        int byte79;  // -1: nothing sent
    } names[] = {
        {"reg, 64 characters", lcmd_setcli_setsnapshot_reg, 64, 0, 0x85},
        {"reg, 65 characters", lcmd_setcli_setsnapshot_reg, 65, EX_INVARG, -1},
        {"exchg, 64 characters", lcmd_setcli_setsnapshot_exchg, 64, 0, 'n'},
        {"exchg, 65 characters", lcmd_setcli_setsnapshot_exchg, 65, EX_INVARG, -1},
    };
    for (const nc& r : names) {
        SCOPED_TRACE(r.what);
        link.sent.clear();
        // The name field is data 16-79, exactly 64 bytes, so a name of 65 characters has no room
        // and is refused.
        memset(ctx.name, 'n', static_cast<size_t>(r.len));
        ctx.name[r.len] = 0;
        EXPECT_EQ(r.send(&res, "t"), r.want);
        if (r.byte79 < 0) {
            EXPECT_TRUE(link.sent.empty());
            continue;
        }
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0], {{D(16), 'n'}, {D(78), 'n'}, {D(79), r.byte79}, {D(80), 0}},
                     r.what);
    }
    link.sent.clear();
    // Cuts the 65 characters left by the last row to 63, so the name no longer causes a refusal.
    ctx.name[63] = 0;
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_setcli_setsnapshot_reg(&res, "t"), 0);
    ctx.flags = 0;

    ctx.snapmode = 2;
    // One more than fits, a negative count and a larger one are refused by all three requests that
    // send the entry list.
    for (int32_t n : {50, -1, 64}) {
        res.count = n;
        EXPECT_EQ(lcmd_setcli_setsnapshot_del(&res, "t"), EX_INVARG) << n;
        EXPECT_EQ(lcmd_setcli_setsnapshot_resync(&res, "t"), EX_INVARG) << n;
        EXPECT_EQ(lcmd_setcli_setsnapshot_split(&res, "t"), EX_INVARG) << n;
    }
    // 49 entries of 8 bytes from data 116 end at 116 + 392 = 508.
    res.count = 49;  // the most that fits before the extension
    EXPECT_EQ(lcmd_setcli_setsnapshot_del(&res, "t"), 0);
    // link.sent was last cleared before the check-only call, so a size of 1 also shows that
    // neither that call nor the nine refusals sent anything.
    EXPECT_EQ(link.sent.size(), 1u);
}

}  // namespace
