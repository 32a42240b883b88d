// Pool information readers over the recording link, and the pool table rows
// from format-2 fixtures, captured from standard output.
#include "cfgreq/pool_table.h"

#include <string>

#include "platform/command_messages.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"
#include "tests/support/error_capture.h"

namespace {

// Holds a zeroed pool record that tests fill byte by byte, so a column whose bytes are not set
// shows its empty form. The message switch cmd_msgout is global; it is set to 1 on both sides of a
// test because one test turns it off.
class PoolReq : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        memset(&dev, 0, sizeof dev);
        dev.serial = 64015;
        dev.unit = 2;
        dev.ctx = &ctx;
        cmd_msgout = 1;
    }
    void TearDown() override {
        cmd_msgout = 1;
        CfgReq::TearDown();
    }
    // Writes the low n bytes of v in big-endian order, last byte first. be(20, 7, 4) clears bytes
    // 20 to 22 and puts 7 in byte 23.
    void be(int off, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i, v >>= 8) dev.info[off + i] = static_cast<uint8_t>(v);
    }
    // A full row: pool in use, not tiered, every column with a value.
    void fullpool() {
        // Only the bytes named here are written; whatever else a test has set in the record stays.
        dev.info[0] = 1;
        dev.info[1] = 1;
        dev.info[6] = 5;
        dev.info[7] = 42;
        dev.info[8] = 0x80;
        be(10, 0xFFFF, 2);
        be(14, 123456, 6);
        be(20, 7, 4);
        be(26, 1000, 6);
        dev.info[32] = 1;
        be(42, 2000, 6);
        dev.info[48] = dev.info[49] = 1;
        be(50, 3, 2);
        be(52, 255, 2);
        memcpy(dev.info + 472, "p1", 2);
    }
    // Captures standard output in out and returns the printer's own result. Unless that is an
    // error, it is the header flag for the next row: a printed row turns 1 into 0, while a skipped
    // row hands the flag back as given.
    int print(int pid, uint64_t flags, int mode, int hdr, std::string* out, lcmd_ctx* c = nullptr) {
        int rc = 0;
        *out = outcap_run(
            [&] { rc = lcmd_prtpoolinfo("t", &dev, pid, flags, c, nullptr, mode, hdr); });
        return rc;
    }
    lcmd_poolrec dev;
};

const std::string kHeader =
    "PID  POLS U(%)  LCNT SSCNT Available(MB) Capacity(MB) Snap_Used(MB) TL_CAP(MB) BM  "
    "TR_CAP(MB)  RCNT   Seq# Num LDEV# W(%) H(%) STIP    VCAP(%) TYPE PM PT  POOL_NAME\n";

TEST_F(PoolReq, ReadersFrameAndFormat) {
    // The selector must show up at byte 212 of the second request alone. It is still set in res
    // during the third, which sends 0 there.
    res.pmsel = 0x11;
    ASSERT_EQ(lcmd_getpoolinfo_cfg(&res, 7, "t"), 0);
    ASSERT_EQ(lcmd_getpoolinfo_zotpm(&res, 7, "t"), 0);
    // The context and the record now disagree on the unit. Byte 232 must be 2 in all four
    // messages, so the last two readers have to use the record's unit.
    ctx.unit = 1;
    dev.unit = 2;
    ASSERT_EQ(lcmd_getpoolinfo_zotpm_dev(&dev, &res, 7, "t"), 0);
    ASSERT_EQ(lcmd_getpoolinfo_poolrec(&dev, 7, "t"), 0);
    ASSERT_EQ(link.sent.size(), 4u);
    const int fmt[] = {0, 1, 1, 2};
    const int sel[] = {0, 0x11, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        const std::string what = "reader " + std::to_string(i);
        expect_bytes(link.sent[i],
                     {{160, 0x81},
                      {196, 0xFF},
                      {204, 0},
                      {212, sel[i]},
                      {216, 0},
                      {220, 7},
                      {224, 0},
                      {228, 0xFF},
                      {232, 2},
                      {242, 0xFF},
                      {D(1), fmt[i]},
                      {D(472), 0x12},
                      {D(473), 0x34},
                      {D(474), 0xBE},
                      {D(475), 0xEF}},
                     what);
    }
    EXPECT_EQ(dev.serial, link.sent[3].lm_body.lb_serial);
}

// With ext at 0, byte 224 becomes 0x40 where the readers above send 0, and data 508 and 511 stay
// zero.
TEST_F(PoolReq, ExtensionAndFailureLine) {
    ctx.ext = 0;
    link.script = {served({}, -22)};
    logcap cap;
    EXPECT_EQ(lcmd_getpoolinfo_zotpm(&res, 3, "cmd"), -22);
    EXPECT_NE(cap.log.find("[cmd] L_CMD(GETPOOLINFO/ZOTPM) ERROR :rc = -22\n"), std::string::npos);
    expect_bytes(link.sent[0], {{224, 0x40}, {D(508), 0}, {D(511), 0}}, "ext 0");
}

// The method's name says fmt2, but the format byte it sends is 3. The page count is at data 38,
// and each page adds 320 bytes from data 184: four entries of 80 bytes.
TEST_F(PoolReq, Format3PagesByThePageCountAndKeepsTheTableOnFailure) {
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_data[38] = 3;
        m.lm_body.lb_data[184] = static_cast<uint8_t>(0xA0 + m.lm_body.lb_mun);
    };
    ASSERT_EQ(lcmd_getpoolinfo_zotpm_fmt2(&res, 1, "t"), 0);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1, 2}));
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(link.data(p)[1], 3);
        EXPECT_EQ(static_cast<const uint8_t*>(res.list)[p * 320], 0xA0 + p);
    }
    free(res.list);
    res.list = nullptr;

    // No pages: page 0 alone, its four entries kept.
    link.sent.clear();
    // The reply states no pages. The last of the four entries starts at 3 * 80 = 240, so finding 9
    // there shows that the whole page was kept.
    link.serve = [](lcmd_msg& m, int32_t&) { m.lm_body.lb_data[184 + 240] = 9; };
    ASSERT_EQ(lcmd_getpoolinfo_zotpm_fmt2(&res, 1, "t"), 0);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(static_cast<const uint8_t*>(res.list)[240], 9);
    free(res.list);
    res.list = nullptr;

    link.sent.clear();
    link.serve = nullptr;
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[38] = 3; }), served({}, -1)};
    logcap cap;
    EXPECT_EQ(lcmd_getpoolinfo_zotpm_fmt2(&res, 1, "t"), -1);
    // Unlike the box list, this table outlives a failing page, so the caller still has one to free
    // after an error.
    EXPECT_NE(res.list, nullptr);
    EXPECT_NE(cap.log.find("L_CMD(GETPOOLINFO/ZOTPM/FMT2) ERROR :rc = -1"), std::string::npos);
}

TEST_F(PoolReq, PoolTypeNames) {
    struct tcase {
        uint8_t kind, tiered, b33, b36, b37, b88;
        int poolid;
        int rc;
        const char* name;
        size_t sent;
    };
    // Byte 88 gives DM only together with byte 36; alone it leaves ZOP. A tiered pool takes its
    // type from byte 37, where 1 is RT and 2 is ZOT. When that byte is 0 the type must be read
    // with a request, which needs a pool id: id -1 fails unsent, while id 4 sends one and gets RT
    // from the reply.
    const tcase cases[] = {
        {0, 0, 0, 0, 0, 0, 1, 0, "CW", 0},        {0, 0, 1, 0, 0, 0, 1, 0, "VB", 0},
        {1, 0, 0, 1, 0, 1, 1, 0, "DM", 0},        {1, 0, 0, 0, 0, 1, 1, 0, "ZOP", 0},
        {1, 1, 0, 0, 1, 0, 1, 0, "RT", 0},        {1, 1, 0, 0, 2, 0, 1, 0, "ZOT", 0},
        {1, 1, 0, 0, 0, 0, -1, EX_ENOSUP, "", 0}, {1, 1, 0, 0, 0, 0, 4, 0, "RT", 1},
        {2, 0, 0, 0, 0, 0, 1, 0, "-", 0},
    };
    for (const tcase& t : cases) {
        link.sent.clear();
        // Assigned anew for each case, so an answer that a case did not use cannot reach the next
        // one.
        link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[37] = 1; })};
        dev.info[1] = t.kind;
        dev.info[2] = t.tiered;
        dev.info[33] = t.b33;
        dev.info[36] = t.b36;
        dev.info[37] = t.b37;
        dev.info[88] = t.b88;
        char out[4] = "";
        EXPECT_EQ(lcmd_pooltype(&ctx, &dev, t.poolid, out, "t"), t.rc) << t.name;
        if (t.rc == 0) {
            EXPECT_STREQ(out, t.name);
        }
        EXPECT_EQ(link.sent.size(), t.sent) << t.name;
    }
    // Without a context the device record's unit and session carry the read.
    link.sent.clear();
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[37] = 0; })};
    dev.info[1] = dev.info[2] = 1;
    dev.info[37] = 0;
    dev.unit = 3;
    char out[4] = "";
    ASSERT_EQ(lcmd_pooltype(nullptr, &dev, 4, out, "t"), 0);
    EXPECT_STREQ(out, "ZOT");
    EXPECT_EQ(link.sent.at(0).lm_body.lb_unit, 3);
}

TEST_F(PoolReq, FullRowWithHeaderOnce) {
    fullpool();
    std::string out;
    // The header flag is 1 here and comes back as 0, so passing the result on to the next call
    // prints the header once. The hex flag shows LDEV 255 as ff.
    EXPECT_EQ(print(5, LCMD_POOL_HEXLDEV, 0, 1, &out, &ctx), 0);
    const std::string row = std::string("005  POLN  42      7") + "     -" +
                            "          1000         2000" + "             -" + "     123456 FB" +
                            "           -     -" + "  64015   3" + "    ff" + "    -" + "    5" +
                            " -  " + "   UNLIMITED" + " OPEN" + " S " + " ZOP" + " p1\n";
    EXPECT_EQ(out, kHeader + row);
    EXPECT_EQ(print(5, LCMD_POOL_HEXLDEV, 0, 0, &out, &ctx), 0);
    EXPECT_EQ(out, row);
}

TEST_F(PoolReq, ColumnVariants) {
    struct tcase {
        const char* what;
        void (*edit)(lcmd_poolrec*);
        uint64_t flags;
        std::string part;
    };
    // BM prints FB for the pair 1 and 1 and NB for 2 and 2; the mixed pairs 3, 2 and 1, 0 print a
    // dash.
    const tcase cases[] = {
        {"BM 2 2", [](lcmd_poolrec* d) { d->info[48] = d->info[49] = 2; }, 0, "     123456 NB "},
        {"BM 3 2", [](lcmd_poolrec* d) { d->info[48] = 3, d->info[49] = 2; }, 0, "     123456 -  "},
        {"BM 1 0", [](lcmd_poolrec* d) { d->info[48] = 1, d->info[49] = 0; }, 0, "     123456 -  "},
        {"LDEV decimal", [](lcmd_poolrec*) {}, 0, "   3   255    -"},
        {"VCAP value", [](lcmd_poolrec* d) { d->info[10] = 0, d->info[11] = 77; }, 0,
         std::string(" -  ") + "          77" + " OPEN"},
        {"VCAP absent", [](lcmd_poolrec* d) { d->info[8] = 0; }, 0,
         std::string(" -  ") + "           -" + " OPEN"},
        {"two-letter PM", [](lcmd_poolrec* d) { d->info[33] = 1, d->info[3] = 1; }, 0, " M/F  ST"},
        {"no name", [](lcmd_poolrec* d) { d->info[472] = 0; }, 0, " ZOP -\n"},
        {"extended values",
         [](lcmd_poolrec* d) {
             // With byte 36 set, SSCNT 9, Snap_Used 8, TR_CAP 6 and RCNT 4 appear where the full
             // row has dashes.
             d->info[36] = 1, d->info[198] = 1, d->info[199] = 2, d->info[203] = 9,
             d->info[211] = 8, d->info[85] = 6, d->info[87] = 4;
         },
         0,
         "      7     9          1000         2000             8     123456 FB           6     4"},
        {"STIP yes", [](lcmd_poolrec* d) { d->info[36] = 1, d->info[199] = 1; }, 0, " YES"},
    };
    for (const tcase& t : cases) {
        // Restores only the bytes that fullpool writes. Others, such as 3, 33 and 36, stay set for
        // later cases, so the order of the table matters: the STIP case has to overwrite the 2
        // that the case before it left in byte 199.
        fullpool();
        t.edit(&dev);
        std::string out;
        EXPECT_EQ(print(5, t.flags, 0, 0, &out), 0) << t.what;
        EXPECT_NE(out.find(t.part), std::string::npos) << t.what << "\n" << out;
    }
}

TEST_F(PoolReq, ShortRowAndAlternativeView) {
    fullpool();
    dev.info[1] = 0;  // kind 0: short row, pool type CW
    dev.info[4] = 9;  // W is not shown in the short row
    std::string out;
    EXPECT_EQ(print(1, 0, 0, 0, &out), 0);
    // In the short row the 7 from bytes 20 to 23 moves from the LCNT column to SSCNT, and TL_CAP
    // and BM become dashes.
    EXPECT_EQ(out, std::string("001  POLN  42") + "      -     7" + "          1000         2000" +
                       "             -" + "          - - " + "           -     -" + "  64015   3" +
                       "   255" + "    -" + "    5" + " -  " + "           -" + " OPEN" + " S " +
                       " CW " + " p1\n");

    // The alternative view needs bytes 36 and 90; it takes U, Available and
    // Capacity from there.
    fullpool();
    // Bytes 36 and 90 are still zero, so no row is printed and the header flag 1 comes back for a
    // later row.
    EXPECT_EQ(print(1, LCMD_POOL_ALTVIEW, 0, 1, &out), 1);
    EXPECT_EQ(out, "");
    dev.info[36] = 1;
    dev.info[90] = 31;
    be(92, 5555, 6);
    be(100, 4444, 6);
    EXPECT_EQ(print(1, LCMD_POOL_ALTVIEW, 0, 0, &out), 0);
    // Byte 90 holds 31 and U shows 30, one less. Available is the 4444 from bytes 100 to 105, and
    // Capacity the 5555 from bytes 92 to 97.
    EXPECT_EQ(out.substr(0, 53), "001  POLN  30      7     -          4444         5555");
}

TEST_F(PoolReq, NoRowTieredWithoutIdAndSilentSwitch) {
    std::string out;
    EXPECT_EQ(print(1, 0, 0, 3, &out), 3);  // status 0: no row, no header
    EXPECT_EQ(out, "");

    fullpool();
    dev.info[2] = 1;  // tiered, kind left to a read
    // Mode 1 leaves the type lookup without a pool id. The row is already partly printed by then,
    // so it is closed with a newline after PM and the error is returned.
    EXPECT_EQ(print(1, 0, 1, 0, &out), EX_ENOSUP);
    // A shorter output would make the subtraction below wrap around and substr throw.
    ASSERT_GE(out.size(), 9u);
    EXPECT_EQ(out.substr(out.size() - 9), " OPEN S \n");  // ends after PM
    EXPECT_TRUE(link.sent.empty());

    // Message switch off: nothing printed, the type still read.
    cmd_msgout = 0;
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[37] = 0; })};
    // The result is 0 as if the row and header had been printed, and the one request shows that
    // the type lookup still ran.
    EXPECT_EQ(print(1, 0, 0, 1, &out, &ctx), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(PoolReq, FmtCapColumnForObjectKind26) {
    fullpool();
    // This object kind adds a column after the name, in the header and in the row. Its value comes
    // from bytes 222 to 227, here 321.
    ctx.objkind = LCMD_POOL_OBJFMTCAP;
    dev.info[36] = 1;
    dev.info[219] = 1;
    be(222, 321, 6);
    std::string out;
    EXPECT_EQ(print(5, 0, 0, 1, &out, &ctx), 0);
    EXPECT_NE(out.find("POOL_NAME                         FMT_CAP(MB)\n"), std::string::npos);
    EXPECT_NE(out.find(" p1                                        321\n"), std::string::npos)
        << out;
}

}  // namespace
