// System, server, bitmap, lock and request-id requests over the recording
// link.
#include "cfgreq/auth_requests.h"
#include "cfgreq/lock_requests.h"
#include "cfgreq/system_requests.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using SysReq = CfgReq;

// The parameter form: sub-code at 204, session at 212/220, no data session.
void paramhead(const lcmd_msg& m, int op, int sub, const char* what) {
    // The session halves lie low byte first, 0x1234 at 212 and 0xBEEF at 220. The zeros at 716 and
    // 718 show that the data area does not carry the session a second time.
    expect_bytes(m,
                 {{160, op},
                  {204, sub},
                  {212, 0x34},
                  {213, 0x12},
                  {220, 0xEF},
                  {221, 0xBE},
                  {224, 0x20},
                  {227, 0},
                  {242, 0xFF},
                  {716, 0},
                  {718, 0}},
                 what);
}

TEST_F(SysReq, RequestIdThenLockThenUnlock) {
    // The reply grants one id: the number granted is at data 18-19 and the id itself at 20-23,
    // both high byte first. The two empty replies serve the lock and the unlock.
    link.script = {served([](lcmd_msg& m) {
                       put(m, 18, 1, 2);
                       put(m, 20, 0x00C0FFEE, 4);
                   }),
                   served({}, 0), served({}, 0)};
    ASSERT_EQ(lcmd_getcli_getrequestid(&res, "t"), 0);
    paramhead(link.sent[0], 0xF4, 0x10, "reqid");
    // The request asks for one id in data 16-17.
    expect_bytes(link.sent[0], {{D(16), 0}, {D(17), 1}}, "reqid");
    EXPECT_EQ(res.reqid, 0x00C0FFEE);

    // The group has a different value in each byte, so the checks at data 16 and 17 also fix the
    // byte order.
    res.ldevrsg = 0x0107;
    ctx.lockparam = 0x0A0B0C0D;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "t"), 0);
    paramhead(link.sent[1], 0xF4, 0x02, "lock");
    expect_bytes(link.sent[1], {{D(2), 2}, {D(16), 1}, {D(17), 7}, {D(20), 0x0A}, {D(23), 0x0D}},
                 "lock");
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_unlock(&res, "t"), 0);
    // Unlock repeats the group but leaves data 20 zero, although ctx.lockparam is still set from
    // the lock.
    expect_bytes(link.sent[2], {{D(2), 3}, {D(16), 1}, {D(17), 7}, {D(20), 0}}, "unlock");
    EXPECT_EQ(res.srvserial, 64015);
}

TEST_F(SysReq, LockForms) {
    res.ldevrsg = 0x55;
    // The opid picks the form without a group: the operation at data 2 becomes 4 instead of 2, and
    // the group field stays zero although res.ldevrsg is 0x55.
    ctx.opid = 0x80C1;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "t"), 0);
    expect_bytes(link.sent[0], {{D(2), 4}, {D(16), 0}, {D(17), 0}}, "lock no group");
    ctx.opid = 0x90C1;
    ASSERT_EQ(lcmd_getusr_rsrcgrplock_unlock(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(2), 5}, {D(17), 0}}, "unlock no group");
    // The status query is operation 0 and sends no group either, whatever res.ldevrsg holds.
    ASSERT_EQ(lcmd_getcli_rsrcgrplock_getstat(&res, "t"), 0);
    expect_bytes(link.sent[2], {{D(2), 0}, {D(16), 0}, {D(17), 0}}, "getstat");
}

TEST_F(SysReq, LockReturnsTheRepliesCode) {
    // A positive code from the reply is not an error of the link; the caller gets it unchanged.
    link.script = {served({}, 3)};
    EXPECT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "t"), 3);
}

TEST_F(SysReq, CheckOnlyLockAndRequestId) {
    ctx.flags = LCMD_CHECKONLY;
    // Starts at a value other than -1, so the check below proves that the call itself resets the
    // serial when there is no reply to take it from.
    res.srvserial = 5;
    logcap cap;
    EXPECT_EQ(lcmd_getusr_rsrcgrplock_lock(&res, "t"), 0);
    EXPECT_EQ(res.srvserial, -1);
    EXPECT_EQ(res.unitecho, 2);
    // The request that would have gone out is left in res.data; its operation byte is the 2 of a
    // lock.
    EXPECT_EQ(res.data[2], 2);
    res.reqid = 77;
    // Without a reply no id can be granted, so check-only mode ends like an exhausted id pool and
    // keeps the caller's old id.
    EXPECT_EQ(lcmd_getcli_getrequestid(&res, "t"), EX_IDEXHA);
    EXPECT_EQ(res.reqid, 77);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(cap.log, "");
}

TEST_F(SysReq, RequestIdNoneGranted) {
    res.reqid = 9;
    // No reply is queued here, so nothing grants an id; the call fails and must not overwrite the
    // 9.
    EXPECT_EQ(lcmd_getcli_getrequestid(&res, "t"), EX_IDEXHA);
    EXPECT_EQ(res.reqid, 9);
}

// One row of the table below: setup runs on a cleared ctx and res, op and sub are the header's
// codes, and bytes lists what the data area must hold.
struct setcase {
    const char* name;
    int (*fn)(lcmd_res*, const char*);
    std::function<void(lcmd_ctx&, lcmd_res&)> setup;
    int op;
    int sub;
    std::vector<at> bytes;
};

TEST_F(SysReq, SettingGolden) {
    // The rows pin down which inputs are sent. The description goes out at data 24 with sysitem 3
    // but not with 2. A server delete has either the number or the name at data 16, and data 245
    // tells which: 0 for the number, 1 for the name, chosen by opt5 bit 0x8000. Server info places
    // the low byte of the port at 248 and the host group at 250-251.
    const std::vector<setcase> cases = {
        {"system, item 1: no text",
         lcmd_setcli_set_system,
         [](lcmd_ctx& c, lcmd_res&) {
             c.sysitem = 2;
             strcpy(c.sysdesc, "desc");
         },
         0xF5,
         0x21,
         {{D(4), 1}, {D(24), 0}}},
        {"system, item 3: text",
         lcmd_setcli_set_system,
         [](lcmd_ctx& c, lcmd_res&) {
             c.sysitem = 3;
             strcpy(c.sysdesc, "desc");
         },
         0xF5,
         0x21,
         {{D(4), 1}, {D(24), 'd'}, {D(27), 'c'}, {D(28), 0}}},
        {"server register",
         lcmd_setcli_set_srv_id_reg,
         [](lcmd_ctx& c, lcmd_res& r) {
             r.reqid = 0x11223344;
             strcpy(c.srvname, "srv");
         },
         0xF5,
         0x60,
         {{D(2), 1}, {D(6), 0}, {D(12), 0x11}, {D(15), 0x44}, {D(68), 1}, {D(248), 's'}}},
        {"server delete by number",
         lcmd_setcli_set_srv_id_del,
         [](lcmd_ctx& c, lcmd_res&) {
             c.srvid = 0x0203;
             strcpy(c.srvname, "srv");
         },
         0xF5,
         0x60,
         {{D(2), 2}, {D(16), 2}, {D(17), 3}, {D(245), 0}, {D(480), 1}}},
        {"server delete by name",
         lcmd_setcli_set_srv_id_del,
         [](lcmd_ctx& c, lcmd_res&) {
             c.opt5 = 0x8000;
             strcpy(c.srvname, "srv");
         },
         0xF5,
         0x60,
         {{D(16), 's'}, {D(245), 1}}},
        {"server info 0x4240",
         lcmd_setcli_set_srv_info,
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x4240;
             c.srvaction = 6;
             c.port = 0x1234;
             c.hgrp = 0x0506;
             c.srvid = 4;
         },
         0xF5,
         0x61,
         {{D(2), 6},
          {D(4), 0},
          {D(5), 8},
          {D(17), 4},
          {D(245), 0},
          {D(248), 0x34},
          {D(250), 5},
          {D(251), 6}}},
        {"server info",
         lcmd_setcli_set_srv_info,
         [](lcmd_ctx&, lcmd_res&) {},
         0xF5,
         0x61,
         {{D(2), 1}, {D(5), 7}, {D(248), 0}}},
        {"raw block: reqid over 20-23",
         lcmd_setcli_raw,
         [](lcmd_ctx&, lcmd_res& r) {
             // The caller's raw block starts with the sub-code in 4 bytes and has its 504 data
             // bytes from offset 8. They go out as data 0-503, apart from the request id.
             const int32_t sub = 0x44;
             memcpy(r.data, &sub, 4);
             memset(r.data + 8, 0x77, 504);
             memset(r.data + 8 + 472, 0, 4);  // where other forms carry a session
             r.reqid = 0x01020304;
         },
         0xF5,
         0x44,
         {{D(0), 0x77}, {D(19), 0x77}, {D(20), 1}, {D(23), 4}, {D(503), 0x77}, {D(504), 0}}},
    };
    for (const setcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        // Each row starts from zeroed structures, so no field set by an earlier row can reach its
        // request. The lines after this restore the links and values the calls need, and setup
        // must come after them.
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        res.ctx = &ctx;
        ctx.ext = -1;
        ctx.unit = 2;
        ctx.authtbl = auth;
        k.setup(ctx, res);
        link.script = {served({}, 1)};
        EXPECT_EQ(k.fn(&res, "t"), 1);  // the reply's code
        ASSERT_EQ(link.sent.size(), 1u);
        paramhead(link.sent[0], k.op, k.sub, k.name);
        expect_bytes(link.sent[0], k.bytes, k.name);
    }
}

TEST_F(SysReq, MaskedValueTravelsMaskedAndIsNeverLogged) {
    const uint8_t secret[8] = {'P', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    memcpy(ctx.maskfield, secret, 8);
    ctx.sysitem = 4;
    // The request is made to fail, because the error path is what writes the log line examined
    // below.
    link.script = {link_answer{-35, {}}};
    logcap cap;
    EXPECT_EQ(lcmd_setcli_maskval(&res, "t"), -35);
    const uint8_t* d = link.data(0);
    EXPECT_EQ(d[4], 4);
    EXPECT_EQ(d[25], 0);
    uint8_t back[8];
    // The value travels in data 16-23 and the byte needed to restore it in data 24, so the
    // receiver can undo the masking from the request alone.
    xorstr_dec(back, d + 16, 8, d[24]);
    EXPECT_EQ(memcmp(back, secret, 8), 0);
    EXPECT_NE(memcmp(d + 16, secret, 8), 0);
    EXPECT_EQ(cap.log.find("Password"), std::string::npos);
    EXPECT_NE(cap.log.find("L_CMD(SET_CLI_PARAM) ERROR :rc = -35"), std::string::npos);
}

TEST_F(SysReq, GetSystemInCheckOnlyModeKeepsItsOwnRequest) {
    ctx.flags = LCMD_CHECKONLY;
    // A fill of 0xEE means that the 1 and the 0 checked below must have been written by the call.
    memset(res.data, 0xEE, sizeof res.data);
    EXPECT_EQ(lcmd_getcli_get_system(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(res.data[4], 1);
    EXPECT_EQ(res.data[5], 0);
}

TEST_F(SysReq, ServerAndBitmapReaders) {
    // One handler answers all four readers; the mark at data 500 is there for the bitmap, which is
    // copied out of the reply's data area.
    link.serve = [](lcmd_msg& m, int32_t&) {
        m.lm_body.lb_serial = 64015;
        m.lm_body.lb_data[500] = 0xAB;
    };
    ASSERT_EQ(lcmd_getusr_get_server(&res, 0x0304, "", "t"), 0);
    paramhead(link.sent[0], 0xF4, 0x08, "by number");
    // The server number starts at the odd offset 5, high byte first: 0x0304 becomes 3 at data 5
    // and 4 at data 6.
    expect_bytes(link.sent[0], {{D(4), 0}, {D(5), 3}, {D(6), 4}}, "by number");
    ASSERT_EQ(lcmd_getusr_get_server(&res, 1, "svname", "t"), 0);
    expect_bytes(link.sent[1], {{D(4), 1}, {D(16), 's'}, {D(5), 0}}, "by name");
    ASSERT_EQ(lcmd_getusr_get_server2(&res, 0x0102, "t"), 0);
    // This form has its start number near the end of the data area, at 474-475, unlike the two
    // before.
    expect_bytes(link.sent[2], {{D(4), 2}, {D(474), 1}, {D(475), 2}}, "from");
    ASSERT_EQ(lcmd_getusr_get_bitmap(&res, 3, 0x01000000, "t"), 0);
    // The start position is a 32-bit value at data 24-27, high byte first, so 0x01000000 shows as
    // 1 at data 24.
    expect_bytes(link.sent[3], {{204, 0x0F}, {D(4), 3}, {D(24), 1}, {D(27), 0}}, "bitmap");
    EXPECT_EQ(res.bitmap[500], 0xAB);
    EXPECT_EQ(res.srvserial, 64015);
}

TEST_F(SysReq, FailedReaderLeavesTheResultAlone) {
    // Values set beforehand show that a failing request copies neither the serial nor the bitmap.
    res.srvserial = 11;
    res.bitmap[0] = 0x5A;
    link.script = {link_answer{-19, {}}};
    logcap cap;
    EXPECT_EQ(lcmd_getusr_get_bitmap(&res, 1, 0, "me"), -19);
    EXPECT_EQ(res.srvserial, 11);
    EXPECT_EQ(res.bitmap[0], 0x5A);
    // The log line starts with the caller's tag, the last argument of the call.
    EXPECT_NE(cap.log.find("[me] L_CMD(GET_USR_AUTH/GET_BITMAP) ERROR :rc = -19\n"),
              std::string::npos);
}

}  // namespace
