// iSCSI ping, target and CHAP requests and the migration requests over the
// recording link.
#include <string>

#include "cfgreq/auth_requests.h"
#include "cfgreq/iscsi_requests.h"
#include "cfgreq/migration_requests.h"
#include "protocol/exit_codes.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

// Fixture for the iSCSI requests: it adds a port and an IPv4 address to the common context. Where
// a request names the port, 0x121 goes out as its low byte 0x21; the list requests below send 0xFF
// in that place instead.
class IscsiReq : public CfgReq {
   protected:
    void SetUp() override {
        CfgReq::SetUp();
        ctx.port = 0x121;
        strcpy(ctx.addrtext[0], "192.0.2.9");
    }
    // Builds a reply with the state in data 56 and a big-endian handle in data 12 to 15. State 0
    // is success; the target query turns states 1 and 3 into LCMD_ISCSI_FAILED although the
    // transport itself succeeded.
    static link_answer state(int st, uint32_t hdl = 0) {
        return served([=](lcmd_msg& m) {
            m.lm_body.lb_data[56] = static_cast<uint8_t>(st);
            lb_putbe(m.lm_body.lb_data + 12, hdl, 4);
        });
    }
};

// The first ping goes out with a zero handle and stores the one from the reply. The second ping
// polls with that handle and must ignore the different one it gets back, otherwise later polls
// would follow another ping.
TEST_F(IscsiReq, PingHandleTakenOnlyWhileZero) {
    ctx.portopt = 0x20000;
    ctx.vportno1 = 3;
    link.script = {state(0, 0xAABBCCDD), state(0, 0x11111111)};
    ASSERT_EQ(lcmd_getcli_iscsi_ping(&res, "t"), 0);
    // The IPv4 address takes the first four bytes of a 16-byte field at 24, so 192 is at 24, 9 at
    // 27, and 28 to 39 stay zero. The virtual port follows as a flag at 40 and its number at 41.
    expect_bytes(link.sent[0],
                 {{204, 0x16},
                  {D(4), 0},
                  {D(12), 0},
                  {D(16), 0x21},
                  {D(23), 0},
                  {D(24), 192},
                  {D(27), 9},
                  {D(28), 0},
                  {D(39), 0},
                  {D(40), 1},
                  {D(41), 3}},
                 "ping");
    EXPECT_EQ(lb_getbe(res.pinghdl, 4), 0xAABBCCDDu);
    ASSERT_EQ(lcmd_getcli_iscsi_ping(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(12), 0xAA}, {D(15), 0xDD}}, "ping poll");
    EXPECT_EQ(lb_getbe(res.pinghdl, 4), 0xAABBCCDDu);

    // The address is converted before anything is sent, so text that does not parse ends in
    // EX_INVARG and the count of sent messages stays at 2.
    strcpy(ctx.addrtext[0], "no.such/addr");
    logcap cap;
    EXPECT_EQ(lcmd_getcli_iscsi_ping(&res, "t"), EX_INVARG);
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_NE(cap.log.find("[t] inet_pton: Unable to resolve 'no.such/addr' as ping address\n"),
              std::string::npos);
}

// A failed state still leaves the reply in res.data, so the caller can read the state from byte 56
// after the error return.
TEST_F(IscsiReq, TargetQueryStatesAndRows) {
    link.script = {state(1)};
    EXPECT_EQ(lcmd_getcli_iscsi_qry_target(&res, "t"), LCMD_ISCSI_FAILED);
    EXPECT_EQ(res.data[56], 1);
    ctx.portopt = 0x1000;
    // 3260 is 0x0CBC, sent big-endian as 0x0C at 18 and 0xBC at 19.
    ctx.tcpport = 3260;
    link.script = {state(0)};
    ASSERT_EQ(lcmd_getcli_iscsi_qry_target(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(4), 1}, {D(17), 0}, {D(18), 0x0C}, {D(19), 0xBC}}, "query");
    // The reply carried handle 0, yet the stored query handle is 1. The row requests further down
    // take it along in data 15.
    const uint8_t one[4] = {0, 0, 0, 1};
    EXPECT_EQ(memcmp(res.qryhdl, one, 4), 0);

    // The count sits in the first two data bytes and the row content starts at 59, behind the
    // state byte. The marker is 'a' plus the page index, so row 2 must begin with 'c'.
    link.serve = [](lcmd_msg& m, int32_t&) {
        lb_putbe(m.lm_body.lb_data, 3, 2);
        m.lm_body.lb_data[59] = static_cast<uint8_t>('a' + m.lm_body.lb_mun);
    };
    ASSERT_EQ(lcmd_getcli_iscsi_qry_target_all(&res, "t"), 0);
    // The first two zeros belong to the single queries above; the list itself asks for pages 0, 1
    // and 2, one target each.
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 0, 0, 1, 2}));
    expect_bytes(link.sent[4], {{D(15), 1}}, "qryhdl carried");
    EXPECT_EQ(res.count, 3);
    EXPECT_EQ(static_cast<char*>(res.list)[2 * LCMD_QRYROW], 'c');
    free(res.list);
    res.list = nullptr;

    // The handler is removed so the scripted replies are used. The first one announces two targets
    // and fills row 0, so the state 3 that follows hits a table that already exists and has to be
    // released.
    link.serve = nullptr;
    link.script = {served([](lcmd_msg& m) { lb_putbe(m.lm_body.lb_data, 2, 2); }), state(3)};
    EXPECT_EQ(lcmd_getcli_iscsi_qry_target_all(&res, "t"), LCMD_ISCSI_FAILED);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(res.count, 0);     // no table, no targets counted
    EXPECT_EQ(res.data[56], 3);  // the refused reply is kept
}

// The three lists read one row a request; a failing row (transport code,
// or state 3 of the target query) frees the table, which then counts
// nothing, wherever the failure falls.
TEST_F(IscsiReq, ListsFailingOnALaterRowCountNothing) {
    using fn = int (*)(lcmd_res*, const char*);
    // One failure position: failat picks the request that fails, and sent is the number of
    // requests seen by then, which is failat + 1 because nothing may follow a failure.
    struct tcase {
        const char* what;
        fn call;
        int failat;  // request index answered with -7
        int rc;
        size_t sent;
    };
    // The registered-target list sends two requests a target, names first and then CHAP. Row 1
    // therefore owns request indexes 2 and 3, while the other two lists reach row n with request
    // n.
    const tcase cases[] = {
        {"target query, row 2", lcmd_getcli_iscsi_qry_target_all, 2, -7, 3},
        {"registered targets, names of row 1", lcmd_iscsi_targlist, 2, -7, 3},
        {"registered targets, CHAP of row 1", lcmd_iscsi_targlist, 3, -7, 4},
        {"initiator CHAP, row 1", lcmd_getcli_iscsi_targ_ini_chap, 1, -7, 2},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        link.sent.clear();
        // A nonzero count is planted so that the check below proves the call itself resets it on
        // failure.
        res.count = 77;
        link.serve = [&](lcmd_msg& m, int32_t& rc) {
            // The message is recorded before the handler runs, so a size of failat + 1 means that
            // the request being answered now has index failat.
            if (link.sent.size() == static_cast<size_t>(t.failat) + 1) {
                rc = -7;
                return;
            }
            lb_putbe(m.lm_body.lb_data, 3, 2);
        };
        EXPECT_EQ(t.call(&res, "t"), t.rc);
        EXPECT_EQ(res.list, nullptr);
        EXPECT_EQ(res.count, 0);
        EXPECT_EQ(link.sent.size(), t.sent);
    }
}

// Initiator CHAP entries: one request a row (page index i, port or all,
// virtual port), user names unmasked into the rows, the message wiped.
TEST_F(IscsiReq, InitiatorChapRowsUnmasked) {
    ctx.portopt = 0x20000;
    ctx.vportno1 = 5;
    link.serve = [](lcmd_msg& m, int32_t&) {
        uint8_t* d = m.lm_body.lb_data;
        lb_putbe(d, 2, 2);
        // Rows are copied from data 16 on, which is why the checks below subtract 16: the marker
        // lands at row[0], the user name at 248 - 16 and its key byte at 472 - 16.
        d[16] = static_cast<uint8_t>(0x40 + m.lm_body.lb_mun);
        uint8_t user[224] = {};
        memcpy(user, "carol", 5);
        // The last letter is replaced by the page index, so page 1 yields "caro1" and a row filled
        // from the wrong reply would show.
        user[4] = static_cast<uint8_t>('0' + m.lm_body.lb_mun);
        xorstr_enc(d + 248, user, 224, 0x5A);
        d[472] = 0x5A;
        m.lm_body.lb_serial = 64015 + m.lm_body.lb_mun;
    };
    ASSERT_EQ(lcmd_getcli_iscsi_targ_ini_chap(&res, "t"), 0);
    EXPECT_EQ(res.count, 2);
    EXPECT_EQ(link.pages(), (std::vector<int>{0, 1}));
    expect_bytes(link.sent[1], {{204, 0x17}, {D(4), 4}, {D(16), 0xFF}, {D(314), 1}, {D(315), 5}},
                 "ini chap row 1");
    const auto* row = static_cast<const uint8_t*>(res.list) + LCMD_INICHAPROW;
    EXPECT_EQ(row[0], 0x41);
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 248 - 16), "caro1");
    EXPECT_EQ(row[472 - 16], 0x5A);
    EXPECT_EQ(res.srvserial, 64016);  // the last reply's
    // The free call is given the row count and the row size of this kind of list; the target list
    // further down passes its own row size.
    lcmd_iscsi_list_free(&res, res.count, LCMD_INICHAPROW);
    EXPECT_EQ(res.list, nullptr);

    // A count of zero in the first reply ends the call after one request, with success and no
    // table.
    link.serve = [](lcmd_msg& m, int32_t&) { lb_putbe(m.lm_body.lb_data, 0, 2); };
    link.sent.clear();
    EXPECT_EQ(lcmd_getcli_iscsi_targ_ini_chap(&res, "t"), 0);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(link.sent.size(), 1u);
}

// Both value fields are masked in each form. The user field covers data 56 to 279 (224 bytes), the
// secret 280 to 311 (32 bytes), and their keys follow at 312 and 313. In the first form the flags
// at 54 and 55 are set even when no value is given.
TEST_F(IscsiReq, ChapRegistrationForms) {
    ctx.hgkind = 4;  // first form, neither value given
    lb_putbe(res.tgthdl, 0x0102, 4);
    ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_targ_chap(&res, "t"), 0);
    const uint8_t* d = link.data(0);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[15], 2);
    EXPECT_EQ(d[54], 1);
    EXPECT_EQ(d[55], 1);
    uint8_t clear[224];
    // Unmasking with the key from the same message must give zeros over the full width, so an
    // absent value travels as a masked empty field.
    xorstr_dec(clear, d + 56, 224, d[312]);
    for (uint8_t b : clear) EXPECT_EQ(b, 0);
    xorstr_dec(clear, d + 280, 32, d[313]);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(clear[i], 0);
    EXPECT_NE(d[56], 0);  // masked, not sent as zeros

    // User and secret given: both masked with their own keys.
    ctx.portopt = 0x4;
    ctx.opt1 = 0x40;
    strcpy(ctx.chapuser, "alice");
    strcpy(ctx.chapsecret, "0123456789abcdef");
    ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_ini_chap(&res, "t"), 0);
    // The pointer is taken again after each send, as it has to refer to the message just recorded.
    d = link.data(1);
    expect_bytes(link.sent[1], {{D(2), 3}, {D(4), 2}, {D(16), 0x21}, {D(54), 1}, {D(55), 1}},
                 "ini chap");
    xorstr_dec(clear, d + 56, 224, d[312]);
    EXPECT_STREQ(reinterpret_cast<char*>(clear), "alice");
    xorstr_dec(clear, d + 280, 32, d[313]);
    EXPECT_EQ(memcmp(clear, "0123456789abcdef", 16), 0);
    // The whole data area is searched, so a clear copy of the name left at an unrelated offset
    // would also fail the test.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 512).find("alice"), std::string::npos);

    // Second form: nothing of the values, the auth and mode bytes.
    ctx.hgkind = 0;
    ctx.authmode = 2;
    ctx.opt2 = 0x400;
    ctx.modebyte = 1;
    ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_targ_chap(&res, "t"), 0);
    expect_bytes(link.sent[2], {{D(52), 1}, {D(53), 2}, {D(54), 0}, {D(55), 0}}, "second form");
    d = link.data(2);
    xorstr_dec(clear, d + 56, 224, d[312]);
    EXPECT_EQ(clear[0], 0);

    // Check-only returns success without sending, so the total stays at three messages.
    ctx.flags = LCMD_CHECKONLY;
    EXPECT_EQ(lcmd_setcli_iscsi_targ_reg_targ_chap(&res, "t"), 0);
    EXPECT_EQ(link.sent.size(), 3u);
}

// Each target is built from two replies: the names reply supplies the handle which the CHAP
// request for the same target must carry. Swapping the two requests would leave the CHAP request
// without its handle.
TEST_F(IscsiReq, RegisteredTargetsUnmaskedIntoTheTable) {
    link.serve = [](lcmd_msg& m, int32_t&) {
        uint8_t* d = m.lm_body.lb_data;
        lb_putbe(d, 2, 2);
        lb_putbe(d + 12, 0x900 + m.lm_body.lb_mun, 4);
        // Byte 17 of the incoming request tells the two kinds apart: 1 asks for CHAP, 0 for names.
        if (d[17] == 1) {
            uint8_t user[224] = {};
            memcpy(user, "bob", 3);
            xorstr_enc(d + 56, user, 224, 0x21);
            d[312] = 0x21;
            d[52] = 2;
        } else {
            d[16] = static_cast<uint8_t>(0x30 + m.lm_body.lb_mun);
        }
    };
    ASSERT_EQ(lcmd_iscsi_targlist(&res, "t"), 0);
    ASSERT_EQ(res.count, 2);
    ASSERT_EQ(link.sent.size(), 4u);
    expect_bytes(link.sent[0], {{D(4), 1}, {D(16), 0xFF}, {D(17), 0}}, "names page 0");
    expect_bytes(link.sent[1], {{D(17), 1}, {D(16), 0}, {D(15), 0}}, "chap page 0");
    // The names reply for page 1 gave handle 0x900 + 1 = 0x901, which appears here as 0x09 at 14
    // and 0x01 at 15.
    expect_bytes(link.sent[3], {{216, 1}, {D(14), 0x09}, {D(15), 0x01}}, "chap page 1 handle");
    const auto* row = static_cast<const uint8_t*>(res.list) + LCMD_TARGROW;
    EXPECT_EQ(row[0], 0x31);
    // The CHAP part of a row starts at 478 and is copied from data 52 on, so the name from data 56
    // sits four bytes further in.
    EXPECT_EQ(row[478], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 478 + 4), "bob");
    EXPECT_EQ(res.data[56], 0);  // the clear name stays only in the table
    lcmd_iscsi_list_free(&res, res.count, LCMD_TARGROW);
    EXPECT_EQ(res.list, nullptr);

    link.serve = nullptr;
    link.sent.clear();
    // With no targets registered the call stops after the first names request; there is no handle
    // to ask CHAP for.
    link.script = {served([](lcmd_msg& m) { memset(m.lm_body.lb_data, 0, 2); })};
    EXPECT_EQ(lcmd_iscsi_targlist(&res, "t"), 0);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(link.sent.size(), 1u);
}

// The two calls are chained: the WWN found for the name is stored in tgtwwn, and the second
// request sends it back in the same place, with its last byte at data 51.
TEST_F(IscsiReq, NameAndWwnTranslations) {
    strcpy(ctx.iscsiname, "iqn.x");
    link.script = {served([](lcmd_msg& m) { m.lm_body.lb_data[51] = 0x77; })};
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname(&res, "t"), 0);
    expect_bytes(link.sent[0], {{D(4), 2}, {D(16), 0xFF}, {D(27), 0}, {D(28), 192}, {D(56), 'i'}},
                 "wwn from name");
    EXPECT_EQ(res.tgtwwn[7], 0x77);
    // The reply fills all 224 name bytes and has no terminator. A length of exactly 224 shows that
    // the stored copy is terminated behind the field.
    link.script = {served([](lcmd_msg& m) { memset(m.lm_body.lb_data + 56, 'n', 224); })};
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_iscsiname_from_vrlwwn(&res, "t"), 0);
    expect_bytes(link.sent[1], {{D(4), 6}, {D(51), 0x77}}, "name from virtual wwn");
    EXPECT_EQ(strlen(res.tgtname), 224u);
}

using MigReq = CfgReq;

// The kind chooses the query item, and for kind 0xE the mode byte decides between items 2 and 3.
// An unsupported kind ends in EX_OPTINV before anything is sent.
TEST_F(MigReq, QueryItemsByKind) {
    struct tcase {
        int32_t kind;
        uint32_t opt2;
        uint8_t mode;
        int rc;
        int item;
        const char* name;
    };
    const tcase cases[] = {
        {0xB, 0, 0, 0, 0, "MIG_QRY_CHK"},
        {3, 0, 0, 0, 1, "MIG_GET_ENABLE"},
        {0xE, 0x400, 0, 0, 2, "MIG_CHK_FINISH"},
        {0xE, 0x400, 1, 0, 3, "MIG_CHK_RESTORE_FINISH"},
        {5, 0, 0, EX_OPTINV, -1, ""},
    };
    // The remote serial is sent big-endian in data 16 to 19, so 0x00012345 puts 0x01 at 17 and
    // 0x45 at 19.
    ctx.rserial = 0x00012345;
    for (const tcase& t : cases) {
        link.sent.clear();
        ctx.hgkind = t.kind;
        ctx.opt2 = t.opt2;
        ctx.modebyte = t.mode;
        // Answering with -2 lets one call check both the request and the error line, which names
        // the item chosen.
        link.script = {served({}, -2)};
        if (t.rc != 0) {
            EXPECT_EQ(lcmd_getcli_mig_xh2pq(&res, "t"), t.rc);
            EXPECT_TRUE(link.sent.empty());
            continue;
        }
        logcap cap;
        EXPECT_EQ(lcmd_getcli_mig_xh2pq(&res, "t"), -2);
        expect_bytes(link.sent[0], {{204, 0x19}, {D(4), t.item}, {D(17), 0x01}, {D(19), 0x45}},
                     t.name);
        EXPECT_NE(cap.log.find("[t] L_CMD(GET_CLI_PARAM/MIG_XH2PQ/" + std::string(t.name) +
                               ") ERROR :rc = -2\n"),
                  std::string::npos);
    }
}

// The count goes to data 20 and the entries start at 24, 32 bytes apart: selector, family byte at
// +3 and a 16-byte address at +4. No addresses at all is a valid request.
TEST_F(MigReq, TemporaryAddresses) {
    ctx.rserial = 7;
    ASSERT_EQ(lcmd_setcli_mig_xh2pq(&res, "t"), 0);
    expect_bytes(link.sent[0], {{D(19), 7}, {D(20), 0}, {D(24), 0}}, "no addresses");

    ctx.tmpaddrcnt = 2;
    ctx.tmpaddrsel[0] = 0x101;
    strcpy(ctx.tmpaddr[0], "10.1.2.3");
    // The second address is bad while the first is good. The request is refused as a whole, and
    // the message counts addresses from 1, hence [2].
    strcpy(ctx.tmpaddr[1], "bad address");
    logcap cap;
    EXPECT_EQ(lcmd_setcli_mig_xh2pq(&res, "t"), EX_INVARG);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_NE(cap.log.find("[t] inet_pton: Unable to resolve 'bad address' as temporary IP "
                           "address [2]\n"),
              std::string::npos);

    // The IPv6 entry begins at 24 + 32 = 56, has family byte 1 at 59, and its address runs from 60
    // to 75, where the final 1 of fe80::1 lands.
    strcpy(ctx.tmpaddr[1], "fe80::1");
    ASSERT_EQ(lcmd_setcli_mig_xh2pq(&res, "t"), 0);
    expect_bytes(link.sent[1],
                 {{D(20), 2},
                  {D(24), 1},
                  {D(27), 0},
                  {D(28), 10},
                  {D(31), 3},
                  {D(56), 0},
                  {D(59), 1},
                  {D(60), 0xFE},
                  {D(61), 0x80},
                  {D(75), 1}},
                 "two addresses");

    // A count outside the accepted range, too large or negative, is refused before any address is
    // put into a message.
    for (int32_t n : {9, -1}) {
        ctx.tmpaddrcnt = n;
        EXPECT_EQ(lcmd_setcli_mig_xh2pq(&res, "t"), EX_INVARG) << n;
    }
    EXPECT_EQ(link.sent.size(), 2u);
}

}  // namespace
