// Sync-point orders and data, and the journal, pool and sequence queries of
// a device, as bytes sent to the fake instance and data kept in the record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pairops/journal_queries.h"
#include "pairops/syncpoint_requests.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Sends sync-point orders and data requests, sequence queries and journal and pool queries to a
// fake instance, and checks the bytes sent and what the replies leave in the device record. The
// fixture connects first and then fills both halves of one device. The tests call the L_CMD or
// R_CMD function and read the latest recorded request, whose header fields are addressed backwards
// from the data start so that one check serves both sides.
constexpr int LDATA = 244, RDATA = 336;

struct syncq : linkcase {
    handgrp h{1};
    void SetUp() override {
        linkcase::SetUp();
        fp.group = "G1";
        fp.devs.push_back(fakepair_mkdev("dev1", 64034, 0x105, 64035, 0x203));
        connect();
        // Both halves get the same LDEV and mirror data, so the order test can expect 0x0105 and
        // 0x44 from either side; only the serials differ.
        for (pairside& p : h.devs[0].pd_side) {
            p.ldev[1] = 1, p.ldev[2] = 0x01, p.ldev[3] = 0x05;
            p.gl382 = 0x0207, p.mudata = 0x44, p.cfgv3 = 100;
        }
        h.l(0).serial = 64034, h.r(0).serial = 64035;
    }
    // Call this only after a request has gone out: back() on an empty list is undefined.
    std::vector<uint8_t> last() { return fp.fi.requests().back(); }
    size_t sent() { return fp.fi.requests().size(); }
};

}  // namespace

TEST_F(syncq, OrdersCarryTheirParametersAndBuildOnlySendsNone) {
    struct row {
        int (*fn)(pairgrp*, int);
        int base;
        std::vector<uint8_t> head;  // data bytes 0..8
    } rows[] = {
        {lcmd_setctqmorder, LDATA, {0, 8, 0, 0, 0, 0, 0, 0, 0}},
        {rcmd_setctqmorder2, RDATA, {0, 6, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}},
        {[](pairgrp* g, int i) { return lcmd_setctqmorder_val(g, i, 0x01020304); },
         LDATA,
         {0, 5, 0, 0, 0, 1, 2, 3, 4}},
        {[](pairgrp* g, int i) { return rcmd_setctqmorder_val(g, i, 0xA0B0C0D0); },
         RDATA,
         {0, 5, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0}},
    };
    for (const row& r : rows) {
        ASSERT_EQ(r.fn(&h.g, 0), 0);
        const std::vector<uint8_t> m = last();
        EXPECT_EQ(m[r.base - 84], 0x27);
        EXPECT_EQ(m[r.base - 2], 0x44);                             // lb_mu
        EXPECT_EQ(m[r.base - 24] | (m[r.base - 23] << 8), 0x0105);  // lb_ldev
        for (size_t k = 0; k < r.head.size(); ++k) EXPECT_EQ(m[r.base + k], r.head[k]) << k;
        for (int k = 9; k < 512; ++k) ASSERT_EQ(m[r.base + k], 0) << k;
    }
    const size_t before = sent();
    h.req.rq_flags = RQF_BUILDONLY;
    EXPECT_EQ(lcmd_setctqmorder(&h.g, 0), 0);
    EXPECT_EQ(rcmd_setctqmorder_val(&h.g, 0, 7), 0);
    EXPECT_EQ(sent(), before);
    // the data requests go all the same
    EXPECT_EQ(lcmd_getctqmdata(&h.g, 0), 0);
    EXPECT_EQ(sent(), before + 1);
}

TEST_F(syncq, DataBlockReplacedWholeAndLockRefuses) {
    memset(fp.ctqm, 0xA5, sizeof fp.ctqm);
    fp.ctqm[405] = 0;
    // Filled with another pattern first, so that a byte the reply did not replace would show as
    // 0x11.
    memset(h.r(0).ctqm, 0x11, sizeof h.r(0).ctqm);
    ASSERT_EQ(rcmd_getctqmdata(&h.g, 0), 0);
    for (int k = 0; k < PAIRDEV_CTQMSZ - 1; ++k) ASSERT_EQ(h.r(0).ctqm[k], 0xA5) << k;
    EXPECT_EQ(lcmd_getctqmdata_lk(&h.g, 0), 0);
    // Byte 405 is the lock. The request itself succeeds, and the _lk function refuses after
    // looking at that byte in the reply.
    fp.ctqm[405] = 1;
    EXPECT_EQ(rcmd_getctqmdata_lk(&h.g, 0), EX_INVVOL);
    EXPECT_EQ(last()[RDATA - 84], 0x11);
    fp.fail[{5, 0x26}] = -19;
    logcap cap;
    memset(h.l(0).ctqm, 0x22, sizeof h.l(0).ctqm);
    EXPECT_EQ(lcmd_getctqmdata(&h.g, 0), -19);
    // A failed request leaves the earlier block in the record as it was.
    EXPECT_EQ(h.l(0).ctqm[0], 0x22);
    EXPECT_NE(cap.log.find("[twinseize] L_CMD(GETCTQMDATA) ERROR :rc = -19"), std::string::npos);
}

TEST_F(syncq, SequenceCodeByConsistencyGroup) {
    struct {
        uint8_t ctg;
        uint8_t code;
    } rows[] = {{0, 0x22}, {63, 0x22}, {64, 0x23}, {255, 0x25}};
    for (auto r : rows) {
        h.l(0).ctg = r.ctg;
        h.r(0).ctg = r.ctg;
        ASSERT_EQ(lcmd_getseqdata(&h.g, 0), 0);
        EXPECT_EQ(last()[LDATA - 84], r.code) << int{r.ctg};
        ASSERT_EQ(rcmd_getseqdata(&h.g, 0), 0);
        EXPECT_EQ(last()[RDATA - 84], r.code) << int{r.ctg};
    }
    // The key is 6 because this is an R_CMD request, and 0x25 fits because both halves still have
    // group 255 from the last row.
    fp.fail[{6, 0x25}] = -35;
    logcap cap;
    EXPECT_EQ(rcmd_getseqdata(&h.g, 0), -35);
    EXPECT_NE(cap.log.find("[twinseize] R_CMD(GETSEQDATA) ERROR :rc = -35 RCTG = 255"),
              std::string::npos)
        << cap.log;
}

TEST_F(syncq, JournalAndPoolByIdClearTheExtension) {
    pairdev rec{};
    // An extension of -1 sends byte 224 as 0, while a zeroed record would send 0x40. The query
    // then sets the field to 0, so the record does not behave the same way twice.
    rec.pd_map.ext = -1;
    fp.jnlserial = 64034;
    fp.jnlinfo[504] = 0x12, fp.jnlinfo[505] = 0x34;
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 7, 0, 0, "twinseize"), 0);
    std::vector<uint8_t> m = last();
    EXPECT_EQ(m[224], 0);  // no extension, no flags
    EXPECT_EQ(m[220], 7);
    EXPECT_EQ(rdi32(m.data(), 228), -1);
    EXPECT_EQ(rec.pd_map.ext, 0);
    EXPECT_EQ(rec.pd_side[PS_L].serial, 64034);
    // The word is read high byte first from bytes 504 and 505 of the reply.
    EXPECT_EQ(rec.pd_side[PS_L].jnlword, 0x1234);
    // the second request on the record sends extension 0
    ASSERT_EQ(lcmd_getpoolinfo(&rec, 9, 0, "twinseize"), 0);
    fp.fail[{5, 0x80}] = -1;
    EXPECT_EQ(lcmd_getjnlginfo(&rec, 7, 0, 0, "twinseize"), -1);
}
