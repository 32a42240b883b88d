// The request frame and the LDEV mapping requests, over an in-process link
// (the cm_linkops seam): every request is kept, every reply is scripted.
#include "cfgreq/request_frame.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cfgreq/ldev_requests.h"
#include "model/user_files.h"
#include "protocol/exit_codes.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_link.h"
#include "transport/client_link.h"

namespace {

using answer = link_answer;

uint32_t be(const uint8_t* p, int n) {
    return lb_getbe(p, n);
}

// Gives every test a new recording link, a zeroed context and result, and a session table with one
// filled row, for unit 2. Requests take the context through the result record, so a test prepares
// ctx and passes res.
class Frame : public ::testing::Test {
   protected:
    void SetUp() override {
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        // Zero is a real extension that would set the flag in the request, so "no extension" has
        // to be set explicitly after the memset.
        ctx.ext = -1;
        res.ctx = &ctx;
        memset(auth, 0, sizeof auth);
        // The table is filled here but not linked: ctx.authtbl stays null until a test sets it,
        // and requests carry a zero session until then.
        auth[2].serial = 64015;
        auth[2].inc = 0x1234;
        auth[2].hdl = 0xBEEF;
    }
    // A test that frees the table itself must also null the pointer, or this would free it a
    // second time. A null pointer is fine for free.
    void TearDown() override { free(res.maplist); }
    // A reply that names the array and unit that served the request.
    static answer served(int32_t serial, int32_t unit, std::function<void(lcmd_msg&)> more = {}) {
        // Captures by value, because the answer is used after this function has returned.
        return answer{0, [=](lcmd_msg& m) {
                          m.lm_body.lb_serial = serial;
                          m.lm_body.lb_unit = unit;
                          // Runs last, so a test can still change the serial and unit written
                          // above. The check is needed because calling an empty std::function
                          // throws.
                          if (more) more(m);
                      }};
    }
    recording_link fake;
    lcmd_ctx ctx;
    lcmd_res res;
    usrauth_rec auth[4];
};

TEST_F(Frame, HeadFieldsOfAConfigurationRequest) {
    lcmd_spec sp;
    ctx.unit = 3;
    // Init takes the defaults from the context; port and page are then set on the spec, before
    // lcmd_build turns it into a message. Changes made to the spec after the build would not reach
    // that message.
    lcmd_spec_init(&sp, &ctx, 0xE0, "GET_LUN_PORT");
    sp.port = 17;
    sp.page = 2;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    const lcmd_body& b = m.lm_body;
    EXPECT_EQ(b.lb_name[0], 0);
    EXPECT_EQ(b.lb_devname[0], 0);
    EXPECT_EQ(b.lb_opcode, 0xE0);
    // With no continuation pending the request names no particular array, which is sent as -1.
    EXPECT_EQ(b.lb_serial, -1);
    EXPECT_EQ(b.lb_port, 17);
    EXPECT_EQ(b.lb_mun, 2);
    EXPECT_EQ(b.lb_flags, LB_FLAG_REQ);
    EXPECT_EQ(b.lb_ftbl, -1);
    EXPECT_EQ(b.lb_unit, 3);
    EXPECT_EQ(b.lb_mu, 0xFF);
    EXPECT_EQ(be(b.lb_data + LB_DATA_EXT, 4), 0u);
    // Message offsets as the instance reads them.
    auto* raw = reinterpret_cast<const uint8_t*>(&m);
    EXPECT_EQ(raw[160], 0xE0);
    EXPECT_EQ(raw[224], 0x20);
    EXPECT_EQ(raw[242], 0xFF);
}

// Where the session of the current unit travels, per request form.
TEST_F(Frame, SessionPlacementPerForm) {
    struct row {
        lcmd_sessform form;
        // Counted from the start of the data and used by the LCMD_SESS_AT form. The LCMD_SESS_DATA
        // row leaves it 0 and still lands at 244 + 472 = 716.
        int sessoff;
        int inc_at;  // message offset of the 16-bit big-endian incarnation, or -1
    };
    const row rows[] = {
        {LCMD_SESS_DATA, 0, 716},
        {LCMD_SESS_AT, 8, 244 + 8},  // LDEV_MAP_ALL_LN
        {LCMD_SESS_AT, 4, 244 + 4},  // GETLDEV
        {LCMD_SESS_NONE, 0, -1},
    };
    ctx.authtbl = auth;
    ctx.unit = 2;
    for (const row& r : rows) {
        lcmd_spec sp;
        lcmd_spec_init(&sp, &ctx, 0x10, "X");
        // Overrides the form that init chose, so it has to stand between init and build.
        sp.sessform = r.form;
        sp.sessoff = r.sessoff;
        lcmd_msg m;
        lcmd_build(&m, &sp);
        auto* raw = reinterpret_cast<const uint8_t*>(&m);
        if (r.inc_at < 0) {
            // Without a session all 512 data bytes, offsets 244 to 755, must be zero. ASSERT stops
            // at the first wrong one instead of reporting hundreds.
            for (int i = 244; i < 756; ++i) ASSERT_EQ(raw[i], 0) << "offset " << i;
        } else {
            // The incarnation comes first and the handle two bytes later, both high byte first.
            EXPECT_EQ(be(raw + r.inc_at, 2), 0x1234u) << r.inc_at;
            EXPECT_EQ(be(raw + r.inc_at + 2, 2), 0xBEEFu) << r.inc_at;
        }
        // The forms that use the data area must leave these two head fields alone, since the
        // parameter form puts the session there.
        EXPECT_EQ(m.lm_body.lb_lun, 0);
        EXPECT_EQ(m.lm_body.lb_ldev, 0);
    }
    // Parameter requests carry it in the head, in host order.
    lcmd_spec sp;
    lcmd_spec_init(&sp, &ctx, 0xF2, "GET_CLI_PARAM");
    sp.sessform = LCMD_SESS_PARAM;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    EXPECT_EQ(m.lm_body.lb_lun, 0x1234);
    EXPECT_EQ(m.lm_body.lb_ldev, 0xBEEF);
    // The parameter form does not repeat the session in the data area.
    EXPECT_EQ(be(m.lm_body.lb_data + LB_DATA_SESS, 4), 0u);
}

TEST_F(Frame, WithoutAuthTableTheSessionIsZeroAndTheRequestStillGoes) {
    ctx.unit = 2;
    fake.script.push_back(served(64015, 2));
    ASSERT_EQ(lcmd_ldev_map(&res, 0x123, 2, "cmd"), 0);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(be(fake.sent[0].lm_body.lb_data + LB_DATA_SESS, 4), 0u);
    // No row is returned for a missing table or a negative unit, so callers have to test the
    // pointer before they read a session from it.
    EXPECT_EQ(lcmd_authrow(nullptr, 1), nullptr);
    EXPECT_EQ(lcmd_authrow(auth, -1), nullptr);
}

// ext -1 / 0 / -2 and the one-shot continuation of the result record.
TEST_F(Frame, ExtensionForms) {
    struct row {
        // Extension set in the context, which applies when the result record holds no
        // continuation.
        int32_t ctxext;
        // Continuation left in the result record; a value other than 0 takes precedence over the
        // context's extension for one call.
        int32_t context;
        bool flag;
        // The extension as an unsigned word, so -2 reads 0xFFFFFFFE.
        uint32_t word;
        int32_t serial;
    };
    const row rows[] = {
        {-1, 0, false, 0, -1},
        {0, 0, true, 0, -1},
        {7, 0, true, 7, -1},
        {-1, -2, true, 0xFFFFFFFE, 64015},  // continuation on the serving array
        {5, -1, false, 0, 64015},           // continuation form -1: serial only
    };
    for (const row& r : rows) {
        fake.sent.clear();
        ctx.ext = r.ctxext;
        // Set anew on each pass because the call resets it to 0.
        res.context = r.context;
        res.srvserial = 64015;
        fake.script.push_back(served(64015, 0));
        ASSERT_EQ(lcmd_ldev_map(&res, 5, 0, "cmd"), 0);
        ASSERT_EQ(fake.sent.size(), 1u);
        const lcmd_body& b = fake.sent[0].lm_body;
        EXPECT_EQ((b.lb_flags & LB_FLAG_EXT) != 0, r.flag) << r.ctxext << "/" << r.context;
        EXPECT_EQ(be(b.lb_data + LB_DATA_EXT, 4), r.word);
        // A continuation has to reach the array that served the earlier call, so it names
        // srvserial. In the last row the context's extension 5 is ignored: flag and word stay
        // clear, and the serial alone is sent.
        EXPECT_EQ(b.lb_serial, r.serial);
        EXPECT_EQ(res.context, 0);  // one call only
    }
}

TEST_F(Frame, CheckOnlyStopsSettingRequestsSilently) {
    logcap cap;
    ctx.flags = LCMD_CHECKONLY;
    lcmd_spec sp;
    lcmd_spec_init(&sp, &ctx, 0xE2, "SET_LUN_PORT");
    // This mark makes lcmd_finish obey check-only mode. The reading request further down lacks it
    // and is sent although the same flag is set.
    lcmd_spec_setting(&sp);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    EXPECT_EQ(lcmd_finish(&m, &sp, "cmd", &res), 0);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(cap.log, "");
    // A reading request goes out even in check-only mode.
    fake.script.push_back(served(1, 0));
    EXPECT_EQ(lcmd_check_slpr(&res, "cmd"), 0);
    EXPECT_EQ(fake.sent.size(), 1u);
}

TEST_F(Frame, FailedReadKeepsServingSerialAndLogsTheErrorLine) {
    // These three values stand for an earlier successful call; a failed one must not overwrite
    // them.
    res.srvserial = 111;
    res.unitecho = 4;
    res.ldevrsg = 9;
    fake.failread = true;
    logcap cap;
    EXPECT_EQ(lcmd_ldev_map(&res, 0x10, 1, "twinseize"), -1);
    EXPECT_EQ(res.srvserial, 111);
    EXPECT_EQ(res.unitecho, 4);
    EXPECT_EQ(res.ldevrsg, 9);
    EXPECT_NE(cap.log.find("[twinseize] L_CMD(LDEV_MAP) ERROR :rc = -1\n"), std::string::npos)
        << cap.log;

    // The instance's own negative code is returned and logged the same way.
    fake.failread = false;
    // Here the link works and the reply itself carries the error, so the code reaches the caller
    // unchanged instead of becoming -1.
    fake.script.push_back(answer{-38, {}});
    cap.clear();
    EXPECT_EQ(lcmd_ldev_map(&res, 0x10, 1, "twinseize"), -38);
    EXPECT_EQ(res.srvserial, 111);
    EXPECT_NE(cap.log.find("[twinseize] L_CMD(LDEV_MAP) ERROR :rc = -38\n"), std::string::npos);
}

TEST_F(Frame, ErrorLineText) {
    logcap cap;
    lcmd_errline("raidcom", "SET_CLI_PARAM/SET_SRV_INFO", -35);
    EXPECT_NE(cap.log.find("[raidcom] L_CMD(SET_CLI_PARAM/SET_SRV_INFO) ERROR :rc = -35\n"),
              std::string::npos);
    // The newline is the last character logged, so the next message starts on a line of its own.
    EXPECT_EQ(cap.log.substr(cap.log.size() - 1), "\n");
}

TEST_F(Frame, LdevMapReadsResourceGroupAndEchoes) {
    ctx.authtbl = auth;
    ctx.unit = 2;
    fake.script.push_back(served(64015, 2, [](lcmd_msg& m) {
        // Both bytes of the value differ, so a swapped byte order would be noticed.
        lb_putbe(m.lm_body.lb_data + 456, 0x0203, 2);
        lb_putbe(m.lm_body.lb_data + 374, 77, 2);
    }));
    ASSERT_EQ(lcmd_ldev_map(&res, 0x1FF, 1, "cmd"), 0);
    const lcmd_body& b = fake.sent[0].lm_body;
    EXPECT_EQ(b.lb_opcode, 0xD4);
    EXPECT_EQ(b.lb_ldev, 0x1FF);
    EXPECT_EQ(b.lb_unit, 1);
    EXPECT_EQ(b.lb_flags, 0);
    // The mapping requests send 100 here, where the configuration requests send -1, and they leave
    // the flags at 0.
    EXPECT_EQ(b.lb_ftbl, 100);
    // The session is the context's current unit's, not that of the unit asked.
    EXPECT_EQ(be(b.lb_data + 472, 2), 0x1234u);
    EXPECT_EQ(res.ldevrsg, 0x0203);
    EXPECT_EQ(res.count, 77);
    EXPECT_EQ(res.srvserial, 64015);
    // The echo is taken from the reply, which says 2 although unit 1 was asked.
    EXPECT_EQ(res.unitecho, 2);
}

// ---- lcmd_ldev_map_pair --------------------------------------------------------

TEST_F(Frame, PairMapLdevMinusOneSendsNothing) {
    lcmd_pairmap pm{};
    pm.ext = -2;
    // Old values from an earlier lookup. An LDEV of -1 counts as success without a request, so
    // both groups are cleared, or the caller would take them for the groups of this lookup.
    pm.rsgid = 5;
    pm.rsgid2 = 6;
    EXPECT_EQ(lcmd_ldev_map_pair(&pm, -1, 0, "cmd"), 0);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(pm.rsgid, 0);
    EXPECT_EQ(pm.rsgid2, 0);
}

TEST_F(Frame, PairMapExtensionMinusTwoTakesTheSavedToken) {
    lcmd_pairmap pm{};
    pm.ext = -2;
    // With the extension -2 the request is addressed to this serial, the array that holds the
    // token.
    pm.srvserial = 420001;
    auto reply = served(420001, 1, [](lcmd_msg& m) { lb_putbe(m.lm_body.lb_data + 456, 1023, 2); });
    fake.script.push_back(reply);
    fake.script.push_back(reply);
    ASSERT_EQ(lcmd_ldev_map_pair(&pm, 0x0A0B, 1, "twinseize"), 0);
    const lcmd_body& b = fake.sent[0].lm_body;
    EXPECT_EQ(b.lb_flags, LB_FLAG_EXT);
    EXPECT_EQ(be(b.lb_data + 508, 4), 0xFFFFFFFEu);
    EXPECT_EQ(b.lb_serial, 420001);
    EXPECT_EQ(b.lb_ldev, 0x0A0B);
    EXPECT_EQ(b.lb_unit, 1);
    EXPECT_EQ(b.lb_ftbl, 100);
    EXPECT_EQ(b.lb_mu, 0xFF);
    EXPECT_EQ(be(b.lb_data + 472, 4), 0u);  // no owner linked
    // The word falls back to 0 and not to -1, so a caller that wants no extension at all on the
    // next call must set -1 again.
    EXPECT_EQ(pm.ext, 0);
    EXPECT_EQ(pm.rsgid, 1023);
    // One reply value, 1023, fills both group fields.
    EXPECT_EQ(pm.rsgid2, 1023);
    EXPECT_EQ(pm.unitecho, 1);
    // The word is 0 now: the next call sends a zero extension and serial -1.
    ASSERT_EQ(lcmd_ldev_map_pair(&pm, 0x0A0B, 1, "twinseize"), 0);
    const lcmd_body& b2 = fake.sent[1].lm_body;
    EXPECT_EQ(b2.lb_flags, LB_FLAG_EXT);
    EXPECT_EQ(be(b2.lb_data + 508, 4), 0u);
    EXPECT_EQ(b2.lb_serial, -1);
}

TEST_F(Frame, PairMapNoExtensionAndOwnerSession) {
    usrauth_rec other[2]{};
    other[1].inc = 0x0777;
    other[1].hdl = 0x0999;
    ctx.authtbl = auth;
    ctx.unit = 2;
    // Refers to row 1 of a table of its own, so its session cannot be mixed up with the one the
    // context selects.
    lcmd_authref owner{other, 1};
    struct row {
        const lcmd_ctx* ownctx;
        const lcmd_authref* owner;
        // Incarnation in the upper half and handle in the lower: 0x1234 and 0xBEEF give
        // 0x1234BEEF.
        uint32_t session;
    };
    const row rows[] = {
        {nullptr, nullptr, 0},
        {&ctx, nullptr, 0x1234BEEF},
        {&ctx, &owner, 0x07770999},  // the second owner's session wins
        {nullptr, &owner, 0x07770999},
    };
    for (const row& r : rows) {
        fake.sent.clear();
        // A new record for each row, since the call changes the extension and would otherwise
        // affect the following row.
        lcmd_pairmap pm{};
        pm.ext = -1;
        pm.ownctx = r.ownctx;
        pm.owner = r.owner;
        ASSERT_EQ(lcmd_ldev_map_pair(&pm, 3, 0, "cmd"), 0);
        const lcmd_body& b = fake.sent[0].lm_body;
        EXPECT_EQ(b.lb_flags, 0);
        EXPECT_EQ(b.lb_serial, -1);
        EXPECT_EQ(be(b.lb_data + 508, 4), 0u);
        EXPECT_EQ(be(b.lb_data + 472, 4), r.session);
    }
}

TEST_F(Frame, PairMapFailureKeepsTheRecord) {
    lcmd_pairmap pm{};
    pm.ext = -2;
    pm.srvserial = 9;
    pm.unitecho = 3;
    // Markers that must survive the failure, unlike the LDEV -1 case, where the groups are
    // cleared.
    pm.rsgid = pm.rsgid2 = 44;
    fake.script.push_back(answer{-22, {}});
    logcap cap;
    EXPECT_EQ(lcmd_ldev_map_pair(&pm, 3, 0, "twinseize"), -22);
    EXPECT_EQ(pm.rsgid, 44);
    EXPECT_EQ(pm.rsgid2, 44);
    EXPECT_EQ(pm.srvserial, 9);
    EXPECT_EQ(pm.unitecho, 3);
    EXPECT_EQ(pm.ext, 0);  // reset after building, whatever the outcome
    EXPECT_NE(cap.log.find("[twinseize] L_CMD(LDEV_MAP) ERROR :rc = -22\n"), std::string::npos);
}

// ---- GETLDEV, LDEV_MAP_ALL_LN, CHECK_SLPR ----------------------------------------

TEST_F(Frame, GetLdevKeepsAtMost64) {
    res.qport = 0x21;
    res.qhgrp = 3;
    res.qlun = 9;
    ctx.authtbl = auth;
    ctx.unit = 2;
    fake.script.push_back(served(5, 2, [](lcmd_msg& m) {
        uint8_t* d = m.lm_body.lb_data;
        lb_putbe(d, 100, 2);
        // The 100 entries of two bytes follow the count and take data bytes 2 to 201.
        for (int i = 0; i < 100 && 2 + 2 * i + 1 < 384; ++i) lb_putbe(d + 2 + 2 * i, 0x100 + i, 2);
        lb_putbe(d + 438, 17, 2);
        lb_putbe(d + 434, 18, 2);
        d[448] = 0xAA;
        d[449] = 0xBB;
    }));
    ASSERT_EQ(lcmd_getldev_cfg(&res, "cmd"), 0);
    const lcmd_body& b = fake.sent[0].lm_body;
    EXPECT_EQ(b.lb_opcode, 0xA0);
    // Port and host group share one field: the group goes plus one, times 10000, with the port
    // added. Group 3 and port 0x21 give 40033.
    EXPECT_EQ(b.lb_port, 4 * 10000 + 0x21);
    EXPECT_EQ(b.lb_lun, 9);
    EXPECT_EQ(b.lb_flags, LB_FLAG_REQ);
    EXPECT_EQ(b.lb_ftbl, 100);
    // GETLDEV carries the session at data 4 to 7 and not at 472.
    EXPECT_EQ(be(b.lb_data + 4, 2), 0x1234u);
    EXPECT_EQ(be(b.lb_data + 6, 2), 0xBEEFu);
    // The count is the reply's figure and can exceed the 64 entries kept, so a loop over ldevlist
    // needs its own limit.
    EXPECT_EQ(res.count, 100);
    // The last entry kept, 0x100 + 63 = 0x13F, still in the reply's big-endian order.
    EXPECT_EQ(be(res.ldevlist[63], 2), 0x100u + 63);
    EXPECT_EQ(res.ldevrsg, 17);
    EXPECT_EQ(res.portrsg, 18);
    EXPECT_EQ(res.ldevflags[0], 0xAA);
    EXPECT_EQ(res.ldevflags[1], 0xBB);
}

TEST_F(Frame, GetLdevExt3RestoresTheContext) {
    ctx.ext = 12;
    ASSERT_EQ(lcmd_getldev_cfg_ext3(&res, "cmd"), 0);
    // The call swaps in the extension -3, which reads 0xFFFFFFFD as an unsigned word, and puts the
    // context's own 12 back afterwards.
    EXPECT_EQ(be(fake.sent[0].lm_body.lb_data + 508, 4), 0xFFFFFFFDu);
    EXPECT_EQ(ctx.ext, 12);
}

TEST_F(Frame, MapAllLnPages) {
    ctx.ldevs[0] = 0x44;
    // Page count 1: no further request, a table of two pages' room.
    fake.script.push_back(served(8, 0, [](lcmd_msg& m) {
        // Page count at data 0, path count at data 6, and the entries from data 8 on.
        lb_putbe(m.lm_body.lb_data, 1, 2);
        lb_putbe(m.lm_body.lb_data + 6, 3, 2);
        m.lm_body.lb_data[8] = 0x5A;
    }));
    ASSERT_EQ(lcmd_ldev_map_all_ln(&res, "cmd"), 0);
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(res.count, 3);
    ASSERT_NE(res.maplist, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(res.maplist)[0], 0x5A);
    EXPECT_EQ(res.srvserial, 8);
    free(res.maplist);
    // Needed because the test reuses the record and TearDown frees whatever is left in it.
    res.maplist = nullptr;

    // Three pages: pages 1 and 2 asked by index; a failure on page 2 frees the
    // table and leaves the pointer empty.
    fake.sent.clear();
    auto first = served(8, 0, [](lcmd_msg& m) { lb_putbe(m.lm_body.lb_data, 3, 2); });
    fake.script.push_back(first);
    fake.script.push_back(served(8, 0));
    fake.script.push_back(answer{-1, {}});
    logcap cap;
    EXPECT_EQ(lcmd_ldev_map_all_ln(&res, "cmd"), -1);
    ASSERT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(fake.sent[1].lm_body.lb_mun, 1);
    EXPECT_EQ(fake.sent[2].lm_body.lb_mun, 2);
    EXPECT_EQ(fake.sent[2].lm_body.lb_ldev, 0x44);
    EXPECT_EQ(res.maplist, nullptr);
    // The count from page 0 must go together with the table, or a caller would walk entries that
    // no longer exist.
    EXPECT_EQ(res.count, 0);
    EXPECT_NE(cap.log.find("[cmd] L_CMD(LDEV_MAP_ALL_LN) ERROR :rc = -1\n"), std::string::npos);
}

// Every page goes to its own place in the table; every page request repeats
// the session and the extension; the serial and echo are the last reply's.
TEST_F(Frame, MapAllLnFillsEveryPageInPlace) {
    ctx.ldevs[0] = 0x44;
    ctx.authtbl = auth;
    ctx.unit = 2;
    ctx.ext = 9;
    fake.script.push_back(served(8, 2, [](lcmd_msg& m) {
        uint8_t* d = m.lm_body.lb_data;
        lb_putbe(d, 3, 2);
        lb_putbe(d + 6, 40, 2);
        d[8] = 0xA0;
        // Last byte of the page's 480 bytes of entries, data 8 to 487. Together with the first
        // byte it pins down both ends of the copy.
        d[8 + 479] = 0xA1;
        d[8 + 480] = 0xEE;  // beyond the page's entries: never copied
    }));
    // Serials 8, 9 and 10 differ from page to page so that the test can tell which reply's serial
    // is kept.
    fake.script.push_back(served(9, 2, [](lcmd_msg& m) { m.lm_body.lb_data[8] = 0xB0; }));
    fake.script.push_back(served(10, 3, [](lcmd_msg& m) {
        m.lm_body.lb_data[8] = 0xC0;
        m.lm_body.lb_data[8 + 479] = 0xC1;
    }));
    ASSERT_EQ(lcmd_ldev_map_all_ln(&res, "cmd"), 0);
    ASSERT_EQ(fake.sent.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        const lcmd_body& b = fake.sent[page].lm_body;
        SCOPED_TRACE(page);
        EXPECT_EQ(b.lb_opcode, 0xDB);
        EXPECT_EQ(b.lb_mun, page);
        EXPECT_EQ(b.lb_ldev, 0x44);
        EXPECT_EQ(b.lb_unit, 2);
        EXPECT_EQ(b.lb_ftbl, 100);
        EXPECT_EQ(b.lb_flags, LB_FLAG_EXT);
        EXPECT_EQ(be(b.lb_data + 508, 4), 9u);
        EXPECT_EQ(be(b.lb_data + 8, 2), 0x1234u);
        EXPECT_EQ(be(b.lb_data + 10, 2), 0xBEEFu);
        EXPECT_EQ(be(b.lb_data + 472, 4), 0u);  // this request carries it at 8-11 only
    }
    auto* t = static_cast<uint8_t*>(res.maplist);
    ASSERT_NE(t, nullptr);
    // The allocator may round a block up, so its usable size is compared as a lower bound: 4 * 480
    // = 1920 bytes for three pages.
    EXPECT_GE(malloc_usable_size(t), 4u * 480);  // one page more than the count
    EXPECT_EQ(t[0], 0xA0);
    EXPECT_EQ(t[479], 0xA1);
    // Page n starts at n * 480, so page 1 follows directly on the last byte of page 0 and page 2
    // begins at 960.
    EXPECT_EQ(t[480], 0xB0);
    EXPECT_EQ(t[960], 0xC0);
    EXPECT_EQ(t[960 + 479], 0xC1);
    EXPECT_EQ(t[1440], 0);  // the spare page stays empty
    EXPECT_EQ(res.count, 40);
    EXPECT_EQ(res.srvserial, 10);
    EXPECT_EQ(res.unitecho, 3);
    free(res.maplist);
    res.maplist = nullptr;

    // The one-page form asks for page 0 only, whatever the page count, and
    // counts no more paths than its one page holds.
    fake.sent.clear();
    fake.script.push_back(served(8, 2, [](lcmd_msg& m) {
        lb_putbe(m.lm_body.lb_data, 3, 2);
        lb_putbe(m.lm_body.lb_data + 6, 40, 2);
        m.lm_body.lb_data[8] = 0xA0;
    }));
    ASSERT_EQ(lcmd_ldev_map_all_ln_one(&res, "cmd"), 0);
    EXPECT_EQ(fake.sent.size(), 1u);
    ASSERT_NE(res.maplist, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(res.maplist)[0], 0xA0);
    // The reply counts 40 paths, but a single page holds 15, so the count is cut to what the table
    // can back.
    EXPECT_EQ(res.count, 15);
    EXPECT_EQ(res.srvserial, 8);
}

// The path count (data 6-7) and the page count (data 0-1) are two fields:
// the count is never more than the 15 paths a page of the table holds
// (P + 1 pages, one page for the one-page form), and a table freed by a
// failing page counts nothing.
TEST_F(Frame, MapAllLnCountInsideTheTable) {
    using fn = int (*)(lcmd_res*, const char*);
    struct tcase {
        const char* what;
        fn call;
        int pages;
        int paths;
        // Page whose request fails, or -1 when none does.
        int failat;
        int rc;
        // Expected count, the smaller of the stated paths and 15 * (pages + 1): one page counting
        // 1000 gives 30, three pages counting 70 give 60, and no page counting 20 gives 15.
        int32_t count;
        size_t sent;
    };
    const fn all = lcmd_ldev_map_all_ln;
    const fn one = lcmd_ldev_map_all_ln_one;
    const tcase cases[] = {
        {"one page counting 1000", all, 1, 1000, -1, 0, 30, 1},
        {"three pages of 40", all, 3, 40, -1, 0, 40, 3},
        {"three pages counting 70", all, 3, 70, -1, 0, 60, 3},
        {"no pages counting 20", all, 0, 20, -1, 0, 15, 1},
        {"page 2 fails", all, 3, 40, 2, -1, 0, 3},
        {"one-page form counting 1000", one, 3, 1000, -1, 0, 15, 1},
        {"one-page form counting 9", one, 3, 9, -1, 0, 9, 1},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        fake.sent.clear();
        free(res.maplist);
        res.maplist = nullptr;
        // A marker that no case expects, so a count the call fails to write is noticed, also when
        // it returns an error.
        res.count = 77;
        // Holds a reference to the current row, which is enough because the callback is replaced
        // on every pass before the call.
        fake.serve = [&t](lcmd_msg& m, int32_t& rc) {
            const int page = m.lm_body.lb_mun;
            if (page == t.failat) {
                rc = -1;
                return;
            }
            // Later pages claim 90 pages. The number of requests must still follow page 0.
            lb_putbe(m.lm_body.lb_data, static_cast<uint32_t>(page == 0 ? t.pages : 90), 2);
            // Later pages also state more paths, 55 on page 1 of the 40 case, so the expected 40
            // proves that the count comes from page 0.
            lb_putbe(m.lm_body.lb_data + 6, static_cast<uint32_t>(t.paths + 15 * page), 2);
        };
        EXPECT_EQ(t.call(&res, "cmd"), t.rc);
        EXPECT_EQ(res.count, t.count);
        EXPECT_EQ(fake.sent.size(), t.sent);
        // A table exists exactly when the call succeeded, even for zero pages, where the spare
        // page alone is allocated.
        EXPECT_EQ(res.maplist == nullptr, t.rc != 0);
    }
}

TEST_F(Frame, LdevMapCtxKeeps504DataBytes) {
    ctx.ldevs[0] = 0x77;
    ctx.unit = 1;
    ctx.authtbl = auth;
    // The filler differs from the reply's 0x5A, which makes the end of the copy visible: byte 503
    // is the last one replaced, and 504 keeps 0xEE.
    memset(res.data, 0xEE, sizeof res.data);
    fake.script.push_back(
        served(64015, 1, [](lcmd_msg& m) { memset(m.lm_body.lb_data, 0x5A, LCMD_DATASIZE); }));
    ASSERT_EQ(lcmd_ldev_map_ctx(&res, "cmd"), 0);
    const lcmd_body& b = fake.sent[0].lm_body;
    EXPECT_EQ(b.lb_opcode, 0xD4);
    EXPECT_EQ(b.lb_ldev, 0x77);
    EXPECT_EQ(b.lb_unit, 1);
    EXPECT_EQ(b.lb_flags, 0);
    EXPECT_EQ(b.lb_ftbl, 100);
    EXPECT_EQ(b.lb_serial, -1);
    EXPECT_EQ(res.data[0], 0x5A);
    EXPECT_EQ(res.data[503], 0x5A);
    EXPECT_EQ(res.data[504], 0xEE);
    EXPECT_EQ(res.srvserial, 64015);
    EXPECT_EQ(res.unitecho, 1);
}

TEST_F(Frame, CheckSlprHead) {
    ctx.port = 0x31;
    ctx.authtbl = auth;
    ctx.unit = 2;
    // Wider than a byte on purpose: just the low byte fits the request field, so 0x107 is sent as
    // 0x07.
    res.slprbyte = 0x107;
    ASSERT_EQ(lcmd_check_slpr(&res, "cmd"), 0);
    const lcmd_body& b = fake.sent[0].lm_body;
    EXPECT_EQ(b.lb_opcode, 0x0F);
    EXPECT_EQ(b.lb_port, 0x31);
    EXPECT_EQ(b.lb_aux, 0x07);
    EXPECT_EQ(b.lb_flags, LB_FLAG_REQ);
    EXPECT_EQ(b.lb_ftbl, -1);
    // CHECK_SLPR sends no session in the data even though the table and a filled row are
    // available.
    EXPECT_EQ(be(b.lb_data + 472, 4), 0u);
}

}  // namespace
