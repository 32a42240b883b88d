/*
 * Checks how SHOWPAIR and GETLDEV replies end up in the two sides of a device. The decoder tests
 * need no instance: they fill an lcmd_body by hand, pass it to the decoder and compare the side's
 * fields. The exchange tests run the whole path over a fake pair instance: open the group, query
 * the local side, read the remote entry, query the remote side, then look at the decoded fields
 * and at the recorded requests. The last test covers a failing read in a loop over all devices.
 */
#include "pairops/pair_queries.h"

#include <gtest/gtest.h>

#include "pairops/consistency_checks.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// One crafted SHOWPAIR reply with every decoded row set.
lcmd_body crafted() {
    lcmd_body b{};
    uint8_t* d = b.lb_data;
    d[0] = 3;     // PSUS
    d[1] = 0x80;  // S-VOL
    // The two serials are written as EBCDIC digits, not as binary numbers, so the decoder has to
    // convert text to get 64015 and 123456.
    ebcdic_ltobuf(reinterpret_cast<char*>(d + 6), 64015);
    d[18] = 0x12, d[19] = 0x34;
    ebcdic_ltobuf(reinterpret_cast<char*>(d + 20), 123456);
    d[32] = 0xAB, d[33] = 0xCD;
    // 131 is above 127, so reading the byte as signed would give -125 and fail the check.
    d[40] = 131, d[41] = 0x02, d[42] = 0x01, d[43] = 9;
    d[46] = 0x04;  // STATUS
    d[50] = 0x55;
    memcpy(d + 60, "OPEN-V-CVS-EXTRA", 16);  // longer than 12: 12 kept
    d[92] = 0x01, d[93] = 0x2C, d[94] = 0x02, d[95] = 0x01;
    // Bytes 98-99 and 102-103 are low byte first, unlike the pairs before them: 0x05, 0x01 decodes
    // to 0x0105, whereas bytes 92-93 (0x01, 0x2C) give 0x012C.
    d[96] = 0x11, d[97] = 3, d[98] = 0x05, d[99] = 0x01;
    d[100] = 0x22, d[101] = 4, d[102] = 0x06, d[103] = 0x02;
    d[105] = 0x10, d[120] = 1, d[121] = 7, d[122] = 8, d[123] = 0x08;
    d[160] = 5, d[161] = 6, d[162] = 7, d[163] = 8;
    d[164] = 0x01, d[165] = 0x02, d[166] = 0x03, d[167] = 0x04;
    memset(d + 168, 'x', 32);  // no terminator inside its 32 bytes
    d[214] = 0x77;
    // Fills both 14-byte identifiers in one pass: bytes 216-229 with 0xA0 to 0xAD and bytes
    // 232-245 with 0 to 13, so swapped or shifted copies are noticed.
    for (int k = 0; k < 14; ++k) d[216 + k] = static_cast<uint8_t>(0xA0 + k), d[232 + k] = k;
    d[246] = 1, d[247] = 2, d[250] = 3, d[251] = 4, d[296] = 5;
    memcpy(d + 297, "CG1", 3);
    memcpy(d + 329, "cdev1", 5);
    // Fills the whole field without a terminator; the decoder has to cut it to leave room for its
    // own.
    memset(d + 361, 'p', 64);  // 63 kept
    for (int k = 0; k < 9; ++k) d[425 + k] = static_cast<uint8_t>(k + 1);
    d[434] = 0x09, d[435] = 0x0A;
    b.lb_stat = 1;  // body byte 97: refused for lack of permission
    b.lb_mun = 5;
    return b;
}

}  // namespace

TEST(showpair_decode, CraftedReplyFieldByField) {
    handgrp h(1);
    h.req.rq_mu = 3;
    h.devs[0].pd_mode = 1;  // local copy: the MU echo applies, the fence stands
    // The MU before the reply; it must differ from the echoed 5 so that mun and savedmu can be
    // told apart afterwards.
    h.l(0).mun = 1;
    lcmd_body b = crafted();
    pairq_decode_showpair(&h.g, 0, PS_L, b, PAIRQ_ADDRROWS | PAIRQ_MUECHO);
    const pairside& p = h.l(0);
    EXPECT_EQ(p.stcode, 3);
    EXPECT_EQ(p.voltype, VOLTYPE_SVOL);
    EXPECT_EQ(p.stat, 3);
    EXPECT_EQ(p.ser1, 64015);
    EXPECT_EQ(p.ser2, 123456);
    EXPECT_EQ(p.sp18, 0x1234);
    EXPECT_EQ(p.sp32, 0xABCD);
    EXPECT_EQ(p.sp40, 131);
    EXPECT_EQ(p.sp41, 0x02);
    EXPECT_EQ(p.attr, 0x01);
    EXPECT_EQ(p.ctg, 9);
    EXPECT_EQ(p.fence, FENCE_STATUS);
    EXPECT_EQ(p.sp50, 0x55);
    EXPECT_STREQ(p.sp60, "OPEN-V-CVS-E");
    EXPECT_EQ(p.sp92, 0x12C);
    EXPECT_EQ(p.sp94, 0x201);
    EXPECT_EQ(p.sp96, 0x11);
    EXPECT_EQ(p.sp97, 3);
    EXPECT_EQ(p.sp98, 0x0105);  // low byte first
    EXPECT_EQ(p.sp100, 0x22);
    EXPECT_EQ(p.sp101, 4);
    EXPECT_EQ(p.sp102, 0x0206);
    EXPECT_EQ(p.sp105, 0x10);
    EXPECT_EQ(p.sp120, 1);
    EXPECT_EQ(p.sp121, 7);
    EXPECT_EQ(p.sp122, 8);
    EXPECT_EQ(p.sp123, 0x08);
    EXPECT_EQ(p.jnlgid, 5);
    EXPECT_EQ(p.sp161, 6);
    EXPECT_EQ(p.sp162, 7);
    EXPECT_EQ(p.sp163, 8);
    EXPECT_EQ(p.sp164, 0x01020304);
    EXPECT_EQ(std::string(p.sp168), std::string(31, 'x'));
    EXPECT_EQ(p.sp214, 0x77);
    EXPECT_EQ(p.id1[0], 0xA0);
    EXPECT_EQ(p.id1[13], 0xAD);
    EXPECT_EQ(p.id2[13], 13);
    EXPECT_EQ(p.sp246, 1);
    EXPECT_EQ(p.sp251, 4);
    EXPECT_EQ(p.sp296, 5);
    EXPECT_STREQ(p.peer1, "CG1");
    EXPECT_STREQ(p.peer2, "cdev1");
    EXPECT_EQ(std::string(p.peer3), std::string(63, 'p'));
    EXPECT_EQ(p.sp425[8], 9);
    EXPECT_EQ(p.sp434, 0x090A);
    EXPECT_EQ(p.repb97, 1);
    EXPECT_EQ(p.mun, 5);
    // The first echo replaces mun (1 becomes 5) and keeps the old value in savedmu. A second echo
    // changes mun to 6 but must leave savedmu at 1, or the original MU would be lost.
    EXPECT_EQ(p.savedmu, 1);
    // a second reply does not overwrite the saved MU
    b.lb_mun = 6;
    pairq_decode_showpair(&h.g, 0, PS_L, b, PAIRQ_ADDRROWS | PAIRQ_MUECHO);
    EXPECT_EQ(p.mun, 6);
    EXPECT_EQ(p.savedmu, 1);
}

// Each row bends one rule of the decoder. Bit 0x80 or 0x40 of byte 104 overrides the raw code and
// gives code 10 in status group 6. A journal volume turns ASYNC with mode 0, while with mode 1
// byte 46 decides, where 0x44 gives DATA because 0x40 wins over 0x04. Raw code 200 is kept as it
// is, but gets no status group.
TEST(showpair_decode, PdubAsyncIdentifierAndPlainForm) {
    struct row {
        const char* what;
        uint8_t raw, b104, attr, fence46, mode;
        uint8_t id220;
        int form;
        int32_t stcode, stat, fence;
        // False when the first identifier is expected to be emptied, which happens when byte 220,
        // its fifth byte, is 0, even though byte 216 holds 0x60.
        bool id1kept;
    } rows[] = {
        {"PDUB by bit 7", 2, 0x80, 0, 0x40, 0, 1, 0, 10, 6, FENCE_DATA, true},
        {"PDUB by bit 6", 0, 0x40, 0, 0x00, 0, 1, 0, 10, 6, FENCE_NEVER, true},
        {"journal volume of remote copy: ASYNC", 2, 0, 0x80, 0x44, 0, 1, 0, 2, 2, FENCE_ASYNC,
         true},
        {"journal volume of local copy: fence stands", 2, 0, 0x80, 0x44, 1, 1, 0, 2, 2, FENCE_DATA,
         true},
        {"empty identity clears the first identifier", 1, 0, 0, 0, 0, 0, 0, 1, 1, FENCE_NEVER,
         false},
        {"raw code outside the table", 200, 0, 0, 0, 0, 1, 0, 200, STATGRP_NONE, FENCE_NEVER, true},
    };
    for (const row& r : rows) {
        handgrp h(1);
        h.devs[0].pd_mode = r.mode;
        lcmd_body b{};
        b.lb_data[0] = r.raw;
        b.lb_data[104] = r.b104;
        b.lb_data[42] = r.attr;
        b.lb_data[46] = r.fence46;
        b.lb_data[216] = 0x60;
        b.lb_data[220] = r.id220;
        // A value for an address row. All rows use form 0, without PAIRQ_ADDRROWS, so it must not
        // reach sp96.
        b.lb_data[96] = 9;
        pairq_decode_showpair(&h.g, 0, PS_R, b, r.form);
        const pairside& p = h.r(0);
        EXPECT_EQ(p.stcode, r.stcode) << r.what;
        EXPECT_EQ(p.stat, r.stat) << r.what;
        EXPECT_EQ(p.fence, r.fence) << r.what;
        EXPECT_EQ(p.id1[0] == 0x60, r.id1kept) << r.what;
        EXPECT_EQ(p.sp96, 0) << r.what;  // the plain form leaves the address rows
    }
}

TEST(getldev_decode, BlockCapacitiesAndBodyBytes) {
    handgrp h(1);
    lcmd_body b{};
    uint8_t* d = b.lb_data;
    // 0xFDE8 is 65000. The count is kept as received, so the number lookup has to limit itself to
    // the block: number i sits at byte 2 + 2 * i, and the last one, 231, at byte 464.
    d[0] = 0xFD, d[1] = 0xE8;  // count 65000: more than the block's 232 numbers
    d[2] = 0x01, d[3] = 0x2C;
    d[258] = 0xE8;
    d[268] = 0x01, d[269] = 0x02;
    // Each capacity comes in two parts. The low half of cap2 is in bytes 352-355 (0x1000) and byte
    // 403 adds 1 to its high half, which gives 0x100001000. cap1 works the same way with bytes
    // 356-359 and 407.
    d[352] = 0, d[353] = 0, d[354] = 0x10, d[355] = 0, d[402] = 0, d[403] = 1;
    d[356] = 0, d[357] = 0, d[358] = 0x20, d[359] = 0, d[406] = 0, d[407] = 2;
    d[382] = 0x12, d[383] = 0x07;
    d[434] = 0, d[435] = 5, d[436] = 0, d[437] = 6, d[438] = 0, d[439] = 7;
    // Bytes 452-465 serve twice: as the 14-byte identifier and as the tail of the number block.
    // 0x99 is therefore expected both as id1[13] and as number 231.
    d[452] = 0x60, d[465] = 0x99;
    b.lb_rcmus = 4, b.lb_lcmus = 3, b.lb_mu = 0x44;
    pairq_decode_getldev(&h.g, 0, PS_L, b);
    const pairside& p = h.l(0);
    EXPECT_EQ(pairgrp_lldevcnt(&h.g, 0), 65000);
    EXPECT_EQ(pairside_firstldev(p), 0x12C);
    EXPECT_EQ(pairside_ldevno(p, 231), 0x99);  // the block's last number (bytes 464-465)
    EXPECT_EQ(pairside_ldevno(p, 232), -1);    // never past the block
    EXPECT_EQ(p.glval, 0xE8);
    EXPECT_EQ(p.gl268, 0x0102);
    EXPECT_EQ(p.cap2, (uint64_t{1} << 32) | 0x1000);
    EXPECT_EQ(p.cap1, (uint64_t{2} << 32) | 0x2000);
    EXPECT_EQ(p.gl382, 0x1207);
    EXPECT_EQ(p.gl434, 5);
    EXPECT_EQ(p.gl436, 6);
    EXPECT_EQ(p.gl438, 7);
    EXPECT_EQ(p.id1[0], 0x60);
    EXPECT_EQ(p.id1[13], 0x99);
    EXPECT_EQ(p.maxmu_rc, 4);
    EXPECT_EQ(p.maxmu_lc, 3);
    EXPECT_EQ(p.mudata, 0x44);
    // the remote side keeps no capacities, and an identifier only when byte 452 is set
    d[452] = 0;
    pairq_decode_getldev(&h.g, 0, PS_R, b);
    EXPECT_EQ(h.r(0).cap1, 0u);
    EXPECT_EQ(h.r(0).id1[0], 0);
    EXPECT_EQ(pairside_ldevno(h.l(0), 1), 0);
    // Clears just the count; the number 0x12C still stands behind it, so the result shows that the
    // count is looked at first.
    memset(h.l(0).ldev, 0, 2);
    EXPECT_EQ(pairside_firstldev(h.l(0)), 0);  // a count of 0 names no LDEV
}

using pairq_exchange = linkcase;

// SHOWPAIRP on a local-copy device with an MU asks 0x21 and takes the echo;
// both sides of the device filled over the fake pair instance.
TEST_F(pairq_exchange, BothSidesOfADeviceAndTheRemoteEntry) {
    fp.group = "G1";
    fp.ident[PS_R] = "RLG1";
    // The two sides get different serials and LDEVs, so data filled into the wrong side would fail
    // the checks below.
    fakepair_dev d = fakepair_mkdev("dev1", 64015, 0x12C, 64016, 0x201);
    fakepair_setpair(&d, PS_L, 2, false, 0x40, 64015, 0x12C, 64016, 0x201);
    fakepair_setpair(&d, PS_R, 2, true, 0x40, 64015, 0x12C, 64016, 0x201);
    d.cfg[PS_R].serial = 64016;
    d.cfg[PS_R].jgiven = 1;
    d.cfg[PS_R].jnlid = 3;
    // The local side echoes MU 2, which replaces the device's 0; savedmu then holds that 0.
    d.echomu[PS_L] = 2;
    fp.devs.push_back(d);
    connect();
    pairop_req req{};
    req.rq_kind = RQK_GROUP;
    req.rq_mu = 2;
    req.rq_mode = 1;
    strcpy(req.rq_group, "G1");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0);
    ASSERT_EQ(lcmd_getldev(g, 0), 0);
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    // Brings in the remote entry, which the checks on r.serial and the remote ident below rely on.
    ASSERT_EQ(rrdcfg_getdev(g, 0), 0);
    ASSERT_EQ(rcmd_getldev(g, 0), 0);
    ASSERT_EQ(rcmd_showpairp(g, 0), 0);
    const pairside& l = g->pg_devs[0].pd_side[PS_L];
    const pairside& r = g->pg_devs[0].pd_side[PS_R];
    EXPECT_EQ(l.stcode, 2);
    EXPECT_EQ(l.voltype, VOLTYPE_PVOL);
    EXPECT_EQ(l.fence, FENCE_DATA);
    EXPECT_EQ(l.mun, 2);
    EXPECT_EQ(l.savedmu, 0);
    EXPECT_EQ(r.voltype, VOLTYPE_SVOL);
    EXPECT_EQ(r.serial, 64016);
    EXPECT_EQ(r.cfgattr, 0x40);
    EXPECT_EQ(r.jnl, 1);
    EXPECT_STREQ(g->pg_side[PS_R].ident, "RLG1");
    EXPECT_EQ(pairside_firstldev(r), 0x201);
    ASSERT_NE(dkcnode_rfind(g, 64016, 1, 3), nullptr);
    auto reqs = fp.fi.requests();
    // Opening the group accounts for the first two requests and the five calls after it for one
    // each. Index 3 is therefore the local SHOWPAIRP, 4 the R_RDCFG and 6 the remote SHOWPAIRP;
    // another request in between would shift them.
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[3][160], 0x21);  // local SHOWPAIRP in the MU form
    EXPECT_EQ(reqs[4].size(), 368u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reqs[4][216]), "G1");
    EXPECT_STREQ(reinterpret_cast<const char*>(&reqs[4][256]), "dev1");
    EXPECT_EQ(reqs[6][252], 0x21);  // remote SHOWPAIRP, body 92 bytes further
    pairgrp_free(g);
}

TEST_F(pairq_exchange, ForEachDeviceFormsStopAtTheFirstFailure) {
    fp.group = "G1";
    fp.devs.push_back(fakepair_mkdev("dev1", 1, 1, 2, 2));
    fp.devs.push_back(fakepair_mkdev("dev2", 1, 2, 2, 3));
    connect();
    pairop_req req{};
    req.rq_kind = RQK_GROUP;
    req.rq_mu = -1;
    strcpy(req.rq_group, "G1");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0);
    // Set after the group is open, so the failure meets the loop below and not the open.
    fp.fail[{R_RDCFG, 0}] = -14;
    logcap cap;
    // Opening the group has already sent requests, so the loop is measured by the difference. With
    // two devices, a growth of one shows that dev2 was not asked after dev1 failed.
    size_t before = fp.fi.requests().size();
    EXPECT_EQ(rrdcfg_getdev_all(g), -14);
    EXPECT_EQ(fp.fi.requests().size(), before + 1);
    EXPECT_NE(cap.log.find("[twinseize] R_RDCFG ERROR :rc = -14\n"), std::string::npos) << cap.log;
    EXPECT_NE(cap.log.find("grpname=G1 devname=dev1\n"), std::string::npos) << cap.log;
    // The failed read leaves the group and the link usable: the local query of both devices still
    // succeeds.
    EXPECT_EQ(lcmd_showpair_all(g), 0);
    pairgrp_free(g);
}
