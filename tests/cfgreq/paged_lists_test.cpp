// The paging engine: one table of descriptors (the three size rules, the
// three page rules, both failure policies) against lists of a whole number
// of pages, one over, empty, a failure on page 2, and counts beyond the room.
#include "cfgreq/paged_lists.h"

#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

uint32_t be(const uint8_t* p) {
    return lb_getbe(p, 4);
}

// clang-format off
constexpr lcmd_pagedesc kCountAll  = {-1, LPS_COUNT,  20, 4, 0, 0, 30, 16,  24, 0, 0, LPA_TABLE,    LPF_FREE, false, nullptr};
constexpr lcmd_pagedesc kNeeded    = {-1, LPS_COUNT,  20, 4, 0, 0, 10, 48,  24, 0, 0, LPA_NEEDED,   LPF_FREE, false, nullptr};
constexpr lcmd_pagedesc kCountDiv  = {-1, LPS_COUNT,  20, 4, 0, 0, 60, 8,   24, 0, 0, LPA_COUNTDIV, LPF_KEEP, false, nullptr};
constexpr lcmd_pagedesc kPages     = {-1, LPS_PAGES,  20, 4, 0, 1, 30, 16,  24, 0, 0, LPA_TABLE,    LPF_FREE, false, nullptr};
constexpr lcmd_pagedesc kOnePer    = {-1, LPS_ONEPER, 20, 4, 0, 0, 1,  290, 24, 0, 0, LPA_TABLE,    LPF_KEEP, true,  nullptr};
// clang-format on

struct pcase {
    const char* name;
    const lcmd_pagedesc* d;
    int count;   // the reply's count (or page count for LPS_PAGES)
    int failat;  // page whose request fails with -19; -1 none
    std::vector<int> pages;
    int64_t tblsize;  // 0: no table
    int rc;
    int32_t want;  // res->count: never more than the table holds; 0 without a table
};

class Paging : public CfgReq {
   protected:
    // Every page: the count at 20-23 (and the page count at 0), every
    // entry's first byte = page + 1, second byte = index in the page.
    void serve_list(const lcmd_pagedesc* d, int count, int failat) {
        link.serve = [=](lcmd_msg& m, int32_t& rc) {
            const int page = m.lm_body.lb_mun;
            if (page == failat) {
                rc = -19;
                return;
            }
            put(m, 20, static_cast<uint32_t>(d->size == LPS_PAGES ? 1000 : count), 4);
            m.lm_body.lb_data[0] = static_cast<uint8_t>(count);
            for (int i = 0; i < d->perpage; ++i) {
                uint8_t* e = m.lm_body.lb_data + d->entoff + i * d->entsize;
                e[0] = static_cast<uint8_t>(page + 1);
                e[1] = static_cast<uint8_t>(i);
            }
        };
    }
};

TEST_F(Paging, DescriptorsByCase) {
    const std::vector<pcase> cases = {
        {"count rule, whole pages", &kCountAll, 60, -1, {0, 1, 2}, 3 * 480, 0, 60},
        {"count rule, one over", &kCountAll, 61, -1, {0, 1, 2}, 3 * 480, 0, 61},
        {"count rule, zero", &kCountAll, 0, -1, {0}, 480, 0, 0},
        {"count rule, failure on page 2 frees", &kCountAll, 90, 2, {0, 1, 2}, 0, -19, 0},
        {"needed pages, whole pages", &kNeeded, 20, -1, {0, 1}, 3 * 480, 0, 20},
        {"needed pages, one over", &kNeeded, 21, -1, {0, 1, 2}, 3 * 480, 0, 21},
        {"needed pages, zero", &kNeeded, 0, -1, {0}, 480, 0, 0},
        {"count / perpage pages, whole", &kCountDiv, 120, -1, {0, 1, 2}, 3 * 480, 0, 120},
        {"count / perpage pages, one over", &kCountDiv, 121, -1, {0, 1, 2}, 3 * 480, 0, 121},
        {"count / perpage, zero", &kCountDiv, 0, -1, {0}, 480, 0, 0},
        {"count / perpage, page 2 fails: kept", &kCountDiv, 150, 2, {0, 1, 2}, 3 * 480, -19, 150},
        // The page-count lists: every reply counts 1000 items.
        {"page count, whole", &kPages, 2, -1, {0, 1}, 2 * 480, 0, 60},
        {"page count, one over", &kPages, 3, -1, {0, 1, 2}, 3 * 480, 0, 90},
        {"page count zero: empty", &kPages, 0, -1, {0}, 0, 0, 0},
        {"page count, failure on page 2 frees", &kPages, 4, 2, {0, 1, 2}, 0, -19, 0},
        {"one a page, two", &kOnePer, 2, -1, {0, 1}, 2 * 290, 0, 2},
        {"one a page, three", &kOnePer, 3, -1, {0, 1, 2}, 3 * 290, 0, 3},
        {"one a page, zero: empty", &kOnePer, 0, -1, {0}, 0, 0, 0},
        {"one a page, failure on page 2 keeps", &kOnePer, 4, 2, {0, 1, 2}, 4 * 290, -19, 4},
    };
    for (const pcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        serve_list(k.d, k.count, k.failat);
        lcmd_req q;
        lcmd_req_start(&q, LR_GET_LUN_WWN, &res);
        void* list = reinterpret_cast<void*>(1);
        res.count = -5;
        EXPECT_EQ(lcmd_pages(k.d, &q, nullptr, nullptr, &res, &list, "t", false), k.rc);
        EXPECT_EQ(link.pages(), k.pages);
        EXPECT_EQ(res.count, k.want);
        if (k.tblsize == 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(lcmd_pages_tablesize(k.d, k.d->size == LPS_PAGES ? 0 : k.count,
                                       k.d->size == LPS_PAGES ? k.count : 0),
                  k.tblsize);
        const auto* t = static_cast<const uint8_t*>(list);
        // Entry i of page p sits at (p * perpage + i) * slot, for every page copied.
        const int copied = k.failat >= 0 ? k.failat : static_cast<int>(k.pages.size());
        const int64_t slot = k.d->entsize;
        for (int p = 0; p < copied; ++p)
            for (int i = 0; i < k.d->perpage; ++i) {
                const int64_t off = (static_cast<int64_t>(p) * k.d->perpage + i) * slot;
                if (off + slot > k.tblsize) break;
                EXPECT_EQ(t[off], p + 1) << "page " << p << " entry " << i;
                EXPECT_EQ(t[off + 1], i);
            }
        free(list);
    }
}

TEST_F(Paging, CountBeyondTheRoomIsCappedAndNeverWrittenPast) {
    // One page of room while the reply counts 1000 items: every list is
    // capped, none asks for it.
    serve_list(&kPages, 1, -1);
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_PORT, &res);
    void* list = nullptr;
    ASSERT_EQ(lcmd_pages(&kPages, &q, nullptr, nullptr, &res, &list, "t", false), 0);
    EXPECT_EQ(res.count, 30);
    EXPECT_EQ(link.sent.size(), 1u);
    free(list);
}

TEST_F(Paging, ANegativeOrHugeCountIsRefused) {
    for (uint32_t count : {0x80000000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(count);
        link.sent.clear();
        link.serve = [=](lcmd_msg& m, int32_t&) { put(m, 20, count, 4); };
        lcmd_req q;
        lcmd_req_start(&q, LR_GET_LUN_HST, &res);
        void* list = nullptr;
        EXPECT_EQ(lcmd_pages(&kOnePer, &q, nullptr, nullptr, &res, &list, "t", false), EX_ENOMEM);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(link.sent.size(), 1u);
    }
}

TEST_F(Paging, AListThatGrowsBetweenPagesStaysInsideItsTable) {
    // The first reply says 30 hosts (a table of 2 pages); every later page
    // claims 600 more. Only the two pages of the table are asked and kept.
    link.serve = [](lcmd_msg& m, int32_t&) {
        put(m, 20, m.lm_body.lb_mun == 0 ? 30 : 600, 4);
        memset(m.lm_body.lb_data + 24, 0xCC, 480);
    };
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_GRP_LN, &res);
    void* list = nullptr;
    ASSERT_EQ(lcmd_pages(&kCountAll, &q, nullptr, nullptr, &res, &list, "t", false), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    EXPECT_EQ(res.count, 30);
    free(list);
}

TEST_F(Paging, LaterPagesLogTheirOwnLine) {
    const lcmd_pagedesc d = {LR_GET_LUN_WWN_NAME, LPS_COUNT, 20,    4,      0, 0, 6, 80, 24, 0, 0,
                             LPA_NEEDED,          LPF_FREE,  false, nullptr};
    link.script = {served([](lcmd_msg& m) { put(m, 20, 20, 4); }), link_answer{-7, {}}};
    logcap cap;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_WWN, &res);
    void* list = nullptr;
    EXPECT_EQ(lcmd_pages(&d, &q, nullptr, nullptr, &res, &list, "c", false), -7);
    EXPECT_NE(cap.log.find("[c] L_CMD(GET_LUN_WWN/WWN&NAME) ERROR :rc = -7\n"), std::string::npos);
}

// A walk continued by a key: every reply says whether more follow (data 24)
// and carries the key (data 12-15) that the next request repeats (data 8-11).
TEST_F(Paging, KeyContinuedWalk) {
    lcmd_pagedesc d = {-1, LPS_COUNT,     0,        2,     0,      0, 8, 50, 30, 0,
                       0,  LPA_WHILEMORE, LPF_FREE, false, nullptr};
    d.keyoff = 12;
    d.keyto = 8;
    d.keylen = 4;
    d.moreoff = 24;
    for (int walk : {3, 5}) {  // 3 pages announced by the replies; 5 outgrows a 3-page table
        SCOPED_TRACE(walk);
        link.sent.clear();
        link.serve = [=](lcmd_msg& m, int32_t&) {
            const int page = m.lm_body.lb_mun;
            put(m, 0, 16, 2);  // 16 items: a table of 3 pages of 8
            put(m, 12, 0xC0DE0000u + static_cast<uint32_t>(page), 4);
            m.lm_body.lb_data[24] = page + 1 < walk ? 1 : 0;
            m.lm_body.lb_data[30] = static_cast<uint8_t>(page + 1);
        };
        lcmd_req q;
        lcmd_req_start(&q, LR_GET_LUN_WWN, &res);
        void* list = nullptr;
        const int rc = lcmd_pages(&d, &q, nullptr, nullptr, &res, &list, "t", false);
        if (walk == 3) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
            for (size_t i = 1; i < link.sent.size(); ++i)
                EXPECT_EQ(be(link.data(i) + 8), 0xC0DE0000u + (i - 1)) << i;
            EXPECT_EQ(static_cast<uint8_t*>(list)[2 * 8 * 50], 3);
            free(list);
        } else {
            EXPECT_EQ(rc, EX_CHGOBJ);
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
        }
    }
}

TEST_F(Paging, GrowthCheckRefusesAListThatGrewWhileRead) {
    lcmd_pagedesc d = kCountAll;
    d.growcheck = true;
    link.serve = [](lcmd_msg& m, int32_t&) { put(m, 20, m.lm_body.lb_mun == 0 ? 40 : 41, 4); };
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_GRP_LN, &res);
    void* list = nullptr;
    EXPECT_EQ(lcmd_pages(&d, &q, nullptr, nullptr, &res, &list, "t", false), EX_CHGOBJ);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(res.count, 0);  // the freed table holds nothing
}

// A reply that reports its own failure (here a state byte 3 at data 56)
// ends the list as a failing page does; every reply received is kept in
// res->data, the refused one too.
TEST_F(Paging, AReplyCheckEndsTheListAndEveryReplyIsKept) {
    lcmd_pagedesc d = kOnePer;
    d.fail = LPF_FREE;
    d.keepdata = true;
    d.check = [](const uint8_t* data) { return data[56] == 3 ? -255 : 0; };
    for (int badpage : {-1, 0, 2}) {
        SCOPED_TRACE(badpage);
        link.sent.clear();
        link.serve = [=](lcmd_msg& m, int32_t&) {
            const int page = m.lm_body.lb_mun;
            put(m, 20, 4, 4);
            m.lm_body.lb_data[56] = page == badpage ? 3 : 0;
            m.lm_body.lb_data[57] = static_cast<uint8_t>(0xA0 + page);
        };
        lcmd_req q;
        lcmd_req_start(&q, LR_GET_LUN_HST, &res);
        void* list = reinterpret_cast<void*>(1);
        res.count = 9;
        const int rc = lcmd_pages(&d, &q, nullptr, nullptr, &res, &list, "t", false);
        if (badpage < 0) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(res.count, 4);
            EXPECT_EQ(res.data[57], 0xA3);
            free(list);
            continue;
        }
        EXPECT_EQ(rc, -255);
        EXPECT_EQ(res.data[56], 3);
        EXPECT_EQ(res.data[57], 0xA0 + badpage);
        EXPECT_EQ(link.sent.size(), static_cast<size_t>(badpage + 1));
        // Page 0's refusal changes neither the list nor the count; a later
        // one frees the table and leaves nothing counted.
        EXPECT_EQ(list, badpage == 0 ? reinterpret_cast<void*>(1) : nullptr);
        EXPECT_EQ(res.count, badpage == 0 ? 9 : 0);
    }
}

// A list that must have room for a page also when the first reply states
// none: page 0 is kept in that room and counted no further than it.
TEST_F(Paging, MinimumRoomWithoutPages) {
    lcmd_pagedesc d = kPages;
    d.minpages = 1;
    for (int pages : {0, 2}) {
        SCOPED_TRACE(pages);
        link.sent.clear();
        serve_list(&d, pages, -1);
        lcmd_req q;
        lcmd_req_start(&q, LR_GET_LUN_PORT, &res);
        void* list = nullptr;
        ASSERT_EQ(lcmd_pages(&d, &q, nullptr, nullptr, &res, &list, "t", false), 0);
        EXPECT_EQ(lcmd_pages_tablesize(&d, 0, pages), (pages > 0 ? pages : 1) * 480);
        EXPECT_EQ(link.sent.size(), static_cast<size_t>(pages > 0 ? pages : 1));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(list)[0], 1);
        EXPECT_EQ(res.count, (pages > 0 ? pages : 1) * 30);
        free(list);
    }
}

TEST(RequestTable, EveryRowIsComplete) {
    for (int i = 0; i < LR_COUNT; ++i) {
        const lcmd_row* r = lcmd_rowat(i);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->builder, nullptr) << i;
        EXPECT_NE(r->path, nullptr) << i;
        // Parameter requests carry a sub-code (the raw request takes the
        // caller's); the other forms never do.
        if (r->form != LRF_PARAM) {
            EXPECT_EQ(r->subcode, -1) << r->builder;
        }
        EXPECT_LE(r->copylen, LCMD_DATASIZE);
    }
    EXPECT_EQ(lcmd_rowat(LR_COUNT), nullptr);
    EXPECT_EQ(lcmd_rowat(-1), nullptr);
}

TEST(RequestTable, WriterRefusesTheExtensionAndBeyond) {
    uint8_t data[512] = {};
    lcmd_writer w{data, 0};
    lw_be(&w, 502, 0x010203040506ull, 6);
    EXPECT_EQ(w.err, 0);
    EXPECT_EQ(data[502], 1);
    EXPECT_EQ(data[507], 6);
    lw_be(&w, 507, 1, 2);
    EXPECT_EQ(w.err, -3);
    EXPECT_EQ(data[508], 0);
    lcmd_writer w2{data, 0};
    lw_text(&w2, 400, "x", 109);
    EXPECT_EQ(w2.err, -3);
    lcmd_writer w3{data, 0};
    lw_bytes(&w3, -1, data, 1);
    EXPECT_EQ(w3.err, -3);
}

TEST_F(CfgReq, ARefusedWriteSendsNothing) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_GRP, &res);
    lw_be(&q.w, 506, 0xFFFF, 4);
    logcap cap;
    EXPECT_EQ(lcmd_req_send(&q, &res, "t"), EX_INVARG);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(cap.log, "");
}

}  // namespace
