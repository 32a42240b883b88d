// Last-error requests and the sense-code text over the recording link.
#include "cfgreq/last_error.h"

#include <string>

#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using LastErr = CfgReq;

// The clear item depends on opt5 first: without 0x4 it is item 0, whatever errclr and clrmode say.
// With 0x4, errclr gives item 2 plus clrmode, and errclr 0 gives item 1, the one clear that
// carries the request id.
TEST_F(LastErr, ReadAndClearItems) {
    struct tcase {
        const char* what;
        uint32_t opt5;
        uint8_t errclr, clrmode;
        int item;
        int reqid_at;  // data offset of the request id, -1 none
    };
    ctx.errreqid = 0x01020304;
    const tcase clear[] = {
        {"no id", 0, 1, 1, 0, -1},
        {"clear all, item 2", 0x4, 1, 0, 2, -1},
        {"clear all, item 3", 0x4, 1, 1, 3, -1},
        {"by id", 0x4, 0, 0, 1, 12},
    };
    for (const tcase& t : clear) {
        link.sent.clear();
        ctx.opt5 = t.opt5;
        ctx.errclr = t.errclr;
        ctx.clrmode = t.clrmode;
        ASSERT_EQ(lcmd_setusr_clrlasterr(&res, "t"), 0) << t.what;
        expect_bytes(link.sent[0], {{160, 0xF7}, {204, 3}, {D(4), t.item}}, t.what);
        // The id 0x01020304 is big-endian in data 12 to 15, so its ends are 1 and 4. For the other
        // items these bytes must be zero, even though the context still holds an id.
        expect_bytes(link.sent[0],
                     {{D(12), t.reqid_at == 12 ? 1 : 0}, {D(15), t.reqid_at == 12 ? 4 : 0}},
                     t.what);
    }
    ctx.flags = LCMD_CHECKONLY;
    link.sent.clear();
    EXPECT_EQ(lcmd_setusr_clrlasterr(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());

    // The read: item 3 with the id at 16-19, else item 0; reading ignores check-only.
    ctx.opt5 = 0x4;
    link.script = {served(), served()};
    ASSERT_EQ(lcmd_getusr_getlasterr(&res, "t"), 0);
    expect_bytes(link.sent[0], {{160, 0xF4}, {204, 3}, {D(4), 3}, {D(16), 1}, {D(19), 4}}, "read");
    ctx.opt5 = 0;
    ASSERT_EQ(lcmd_getusr_getlasterr(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(4), 0}, {D(16), 0}}, "read, no id");
    EXPECT_EQ(res.srvserial, 64015);

    // A transport error comes back unchanged, and the log line begins with the label given by the
    // caller.
    link.script = {served({}, -9)};
    logcap cap;
    EXPECT_EQ(lcmd_getusr_getlasterr(&res, "c"), -9);
    EXPECT_NE(cap.log.find("[c] L_CMD(GET_USR_AUTH/GETLASTERR) ERROR :rc = -9\n"),
              std::string::npos);
}

// Reply with a presence byte at data 55 and the text from 56. At most 200 bytes are copied and no
// terminator is added, so the reader has to bound the text itself.
link_answer textreply(bool present, const std::string& text) {
    return CfgReq::served([=](lcmd_msg& m) {
        m.lm_body.lb_data[55] = present ? 1 : 0;
        memcpy(m.lm_body.lb_data + 56, text.data(), std::min<size_t>(text.size(), 200));
    });
}

// The two codes are packed big-endian into data 12 to 15: 0xB9A1 gives 0xB9 and 0xA1, 0x0042 gives
// 0 and 0x42.
TEST_F(LastErr, SenseTextRequestAndReply) {
    link.script = {textreply(true, "disk busy")};
    const char* t = lcmd_getusr_getlasterr_ssbmsg(3, 0xB9A1, 0x0042);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "disk busy");
    // No context: the unit given, 0xFFFF in the session slots, no extension.
    expect_bytes(link.sent[0],
                 {{160, 0xF4},
                  {204, 3},
                  {212, 0xFF},
                  {213, 0xFF},
                  {214, 0},
                  {220, 0xFF},
                  {221, 0xFF},
                  {224, 0x20},
                  {232, 3},
                  {D(4), 1},
                  {D(12), 0xB9},
                  {D(13), 0xA1},
                  {D(14), 0},
                  {D(15), 0x42},
                  {D(508), 0}},
                 "ssbmsg");

    // 200 characters come back as the first 128; a later text replaces it.
    link.script = {textreply(true, std::string(200, 'x'))};
    t = lcmd_getusr_getlasterr_ssbmsg(0, 1, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), std::string(128, 'x'));

    // Three ways to get no text: present but empty, marked absent although bytes follow, and a
    // failed request. The caller sees a null pointer in each case.
    link.script = {textreply(true, ""), textreply(false, "ignored"), served({}, -5)};
    EXPECT_EQ(lcmd_getusr_getlasterr_ssbmsg(0, 1, 2), nullptr);
    EXPECT_EQ(lcmd_getusr_getlasterr_ssbmsg(0, 1, 2), nullptr);
    logcap cap;
    EXPECT_EQ(lcmd_getusr_getlasterr_ssbmsg(0, 1, 2), nullptr);
    // The function takes no caller label, so the brackets in the log line are empty.
    EXPECT_NE(cap.log.find("[] L_CMD(GET_USR_AUTH/GETLASTERR/SSBMSG) ERROR :rc = -5\n"),
              std::string::npos);
}

}  // namespace
