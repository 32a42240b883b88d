// WWN, iSCSI name and CHAP user requests over the recording link: paging by
// form, unmasking of CHAP entries, masked setting requests.
#include "cfgreq/wwn_requests.h"

#include "cfgreq/auth_requests.h"
#include "tests/cfgreq/cfgreq_fixture.h"

namespace {

using Wwn = CfgReq;

// One list request: count is what the array answers, pages the page numbers that must be asked for
// in that order, and form the value expected in data byte 1.
struct listcase {
    const char* name;
    int (*fn)(lcmd_res*, const char*);
    int count;
    std::vector<int> pages;
    int form;
};

TEST_F(Wwn, PagesAskedByForm) {
    // The counts sit on page borders: 59 WWNs end with page 0 while 60 go on to page 1, and with
    // names 12 end at page 1 while 13 reach page 2. iSCSI names and CHAP targets take a page per
    // entry, and a count of 0 still costs one request.
    const std::vector<listcase> cases = {
        {"WWNs 60: pages 0 and 1", lcmd_get_lun_wwn, 60, {0, 1}, 0},
        {"WWNs 59: page 0", lcmd_get_lun_wwn, 59, {0}, 0},
        {"WWN and name 12: pages 0 and 1", lcmd_get_lun_wwn_wwnname, 12, {0, 1}, 1},
        {"WWN and name 13: pages 0..2", lcmd_get_lun_wwn_wwnname, 13, {0, 1, 2}, 1},
        {"iSCSI names 3", lcmd_get_lun_wwn_iscsiname, 3, {0, 1, 2}, 2},
        {"iSCSI names 0: empty", lcmd_get_lun_wwn_iscsiname, 0, {0}, 2},
        {"CHAP targets 2", lcmd_get_lun_wwn_chapuser_target, 2, {0, 1}, 4},
    };
    strcpy(res.hgname, "a-64-byte-capable-host-group-name");
    for (const listcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        // The list of the case before belongs to the caller; the null pointer afterwards makes
        // sure the list check below sees only what this call stored.
        free(res.list);
        res.list = nullptr;
        const int count = k.count;
        link.serve = [=](lcmd_msg& m, int32_t&) { put(m, 20, static_cast<uint32_t>(count), 4); };
        ASSERT_EQ(k.fn(&res, "t"), 0);
        EXPECT_EQ(link.pages(), k.pages);
        EXPECT_EQ(res.count, k.count);
        // In this table only the iSCSI case with count 0 must leave no list; the others must
        // return one.
        EXPECT_EQ(res.list == nullptr, k.count == 0 && k.form >= 2);
        const int width = k.form == 0 ? 16 : 64;
        for (const lcmd_msg& m : link.sent) {
            // Index 15 of the group name is 'l' and index 16 is 'e', so these two bytes show
            // whether the name was cut at 16.
            expect_bytes(m, {{160, 0xC9}, {D(1), k.form}, {D(4), 'a'}, {D(4 + 15), 'l'}}, k.name);
            // The 16-byte form is cut at 16; the others carry the whole name.
            expect_bytes(m, {{D(4 + 16), k.form == 0 ? 0 : 'e'}}, k.name);
            // The name has 33 characters, so the last byte of a 64-byte field stays zero.
            if (k.form != 0) expect_bytes(m, {{D(4 + width - 1), 0}}, k.name);
        }
    }
}

TEST_F(Wwn, ChapUsersAreStoredUnmaskedAndPacked) {
    const char* users[3] = {"alice", "bob", "carol"};
    link.serve = [&](lcmd_msg& m, int32_t&) {
        put(m, 20, 3, 4);
        uint8_t* e = m.lm_body.lb_data + 24;
        // The page number picks the entry, one user per page.
        const int i = m.lm_body.lb_mun;
        // The whole 224-byte field is masked, zero padding included, as the name has no length of
        // its own.
        uint8_t clear[224] = {};
        memcpy(clear, users[i], strlen(users[i]));
        e[0] = static_cast<uint8_t>(0x10 + i);
        // Each page has its own key (0x21, 0x22, 0x23), stored right behind the masked field at 4
        // + 224 = 228, so unmasking with another entry's key would spoil the name.
        const uint8_t key = static_cast<uint8_t>(0x21 + i);
        xorstr_enc(e + 4, clear, 224, key);
        e[228] = key;
    };
    ASSERT_EQ(lcmd_get_lun_wwn_chapuser_initiator(&res, "t"), 0);
    const auto* t = static_cast<const uint8_t*>(res.list);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i * LCMD_CHAPENT_BYTES], 0x10 + i);
        EXPECT_STREQ(reinterpret_cast<const char*>(t + i * LCMD_CHAPENT_BYTES + 4), users[i]);
    }
}

TEST_F(Wwn, FailureOnALaterPageFreesTheTable) {
    // A count of 70 needs more than one page, so the table is already in use when the second
    // request fails; the caller must get the error code and no list.
    link.script = {served([](lcmd_msg& m) { put(m, 20, 70, 4); }), link_answer{-19, {}}};
    logcap cap;
    EXPECT_EQ(lcmd_get_lun_wwn_wwnname(&res, "t"), -19);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_NE(cap.log.find("L_CMD(GET_LUN_WWN/WWN&NAME) ERROR :rc = -19"), std::string::npos);
}

TEST_F(Wwn, SetWwnForms) {
    struct setcase {
        const char* name;
        int32_t opid;
        uint32_t opt1;
        int32_t hgkind;
        std::vector<at> bytes;
    };
    // Data byte 6 follows from opid and opt1: 1 or 2 for a WWN without or with nickname, 2 or 3
    // for an iSCSI name without or with alias, and 0 for another opid, which sends no name at all.
    const std::vector<setcase> cases = {
        {"WWN with nickname",
         0x4080,
         0x40,
         1,
         {{160, 0xE4},
          {D(3), 6},
          {D(6), 2},
          {D(24), 0x50},
          {D(31), 0x57},
          {D(40), 'n'},
          {D(476), 0}}},
        {"WWN without nickname", 0x1080, 0, 2, {{D(6), 1}, {D(40), 0}}},
        {"iSCSI name, kind out of range", 0x4082, 0, 12, {{D(6), 2}, {D(26), 'i'}, {D(282), 0}}},
        {"iSCSI name with alias", 0x4083, 0x40, 3, {{D(6), 3}, {D(282), 'n'}}},
        {"other opid: host group only",
         0x7777,
         0x40,
         1,
         {{D(3), 6}, {D(6), 0}, {D(24), 0}, {D(40), 0}}},
    };
    for (const setcase& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        ctx.opid = k.opid;
        ctx.opt1 = k.opt1;
        ctx.hgkind = k.hgkind;
        ctx.hgrp = 6;
        for (int i = 0; i < 8; ++i) ctx.wwn[i] = static_cast<uint8_t>(0x50 + i);
        // Names are filled in for every case, so a zero at byte 40 or 282 shows that the request
        // left them out, not that they were empty.
        strcpy(ctx.name, "nick");
        strcpy(ctx.iscsiname, "iqn.1994-05.example");
        ASSERT_EQ(lcmd_set_lun_wwn(&res, "t"), 0);
        ASSERT_EQ(link.sent.size(), 1u);
        expect_bytes(link.sent[0], k.bytes, k.name);
    }
}

TEST_F(Wwn, ChapSecretAndUserAreMaskedAndAShortUserLeavesNoSecretBytes) {
    ctx.opid = 0x4085;
    ctx.opt1 = 0x40;
    ctx.hgkind = 1;
    ctx.modebyte = 1;
    // Exactly 32 characters fill the secret field with no room for a terminator, hence the memcmp
    // over 32 bytes below.
    strcpy(ctx.chapsecret, "S3cretS3cretS3cretS3cretS3cret!!");
    strcpy(ctx.chapuser, "u");
    logcap cap;
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "t"), 0);
    const uint8_t* d = link.data(0);
    EXPECT_EQ(d[6], 8);
    EXPECT_EQ(d[26], 2);
    // The keys travel with the request: byte 252 unmasks the user at 28, byte 253 the secret at
    // 284.
    const uint8_t k1 = d[252];
    const uint8_t k2 = d[253];
    EXPECT_NE(k1, 0);
    EXPECT_NE(k2, 0);
    uint8_t user[224];
    xorstr_dec(user, d + 28, 224, k1);
    EXPECT_EQ(user[0], 'u');
    // Every byte behind the short name is a masked zero, none a secret byte.
    for (int i = 1; i < 224; ++i) ASSERT_EQ(user[i], 0) << i;
    uint8_t secret[32];
    xorstr_dec(secret, d + 284, 32, k2);
    EXPECT_EQ(memcmp(secret, ctx.chapsecret, 32), 0);
    // Nothing in the clear on the wire.
    const std::string wire(reinterpret_cast<const char*>(d), 512);
    EXPECT_EQ(wire.find("S3cret"), std::string::npos);
    EXPECT_EQ(cap.log.find("S3cret"), std::string::npos);
}

TEST_F(Wwn, ChapUserWithoutTheSecretBitSendsNoSecret) {
    ctx.opid = 0x4085;
    ctx.hgkind = 1;
    strcpy(ctx.chapsecret, "secret");
    strcpy(ctx.chapuser, "user");
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "t"), 0);
    // The secret is set in the context but opt1 is not given 0x40, so its key and the first and
    // last byte of its field (284 and 315) stay zero.
    expect_bytes(link.sent[0], {{D(253), 0}, {D(284), 0}, {D(315), 0}, {D(6), 8}}, "no secret");
}

TEST_F(Wwn, FailedSetLogsNoSecretAndTheLockPassLine) {
    ctx.opid = 0x4084;
    strcpy(ctx.chapuser, "topsecretuser");
    setenv("TULVM_LOCKPASSMOD", "1", 1);
    link.script = {link_answer{-35, {}}};
    logcap cap;
    EXPECT_EQ(lcmd_set_lun_wwn(&res, "t"), -35);
    EXPECT_NE(cap.log.find("L_CMD(SET_LUN_WWN) ERROR :rc = -35"), std::string::npos);
    EXPECT_NE(cap.log.find("TULVM_LOCKPASSMOD:1\n"), std::string::npos);
    EXPECT_EQ(cap.log.find("topsecret"), std::string::npos);
    // The environment setting also reaches the request, as data byte 476.
    EXPECT_EQ(link.data(0)[476], 1);
}

TEST_F(Wwn, CheckOnlySendsNothing) {
    ctx.flags = LCMD_CHECKONLY;
    ctx.opid = 0x4080;
    logcap cap;
    EXPECT_EQ(lcmd_set_lun_wwn(&res, "t"), 0);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(cap.log, "");
}

}  // namespace
