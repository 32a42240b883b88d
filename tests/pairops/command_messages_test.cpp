#include "pairops/command_messages.h"

#include <gtest/gtest.h>

#include "model/alpa_tables.h"
#include "model/user_files.h"
#include "pairops/pair_queries.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

const char kGroup31[] = "G123456789012345678901234567890";  // 31 characters
static_assert(sizeof kGroup31 == 32);

// The device of the golden cases: local and remote entries, LDEV information.
void golden_device(handgrp& h) {
    strcpy(h.g.pg_name, kGroup31);
    pairdev& dv = h.devs[0];
    strcpy(dv.pd_name, "devA");
    dv.pd_mode = 0;
    pairside& l = h.l(0);
    l.serial = 64015, l.port = 0x11, l.targ = 3, l.lun = 5, l.mun = 1, l.cfgv3 = 0, l.unit = 2;
    l.ldev[1] = 1, l.ldev[2] = 0x01, l.ldev[3] = 0x2C;  // one LDEV, 0x012C
    l.gl382 = 0x1207;
    l.mudata = 0x44;
    pairside& r = h.r(0);
    r.serial = 64016, r.port = 10017, r.targ = 4, r.lun = 6, r.mun = 0, r.cfgv3 = 100, r.unit = 1;
    r.ldev[1] = 1, r.ldev[2] = 0x02, r.ldev[3] = 0x01;
    r.gl382 = 0x0033;
    r.mudata = 0x55;
}

// The request bytes written by hand: header, then the body at base (128 for
// L_CMD, 220 for R_CMD).
std::vector<uint8_t> golden_body(int size, int cls, int base, uint8_t opcode, int32_t ser,
                                 int32_t port, int32_t targ, int32_t lun, int32_t mun,
                                 uint16_t ldev, uint8_t aux, int32_t ftbl, int32_t unit,
                                 uint8_t mu) {
    std::vector<uint8_t> m(static_cast<size_t>(size), 0);
    put32(m, 112, cls);
    put32(m, 120, -1);
    put32(m, 124, size - 128);
    m[base + 32] = opcode;
    memcpy(&m[base + 36], "devA", 4);
    put32(m, base + 68, ser);
    put32(m, base + 76, port);
    put32(m, base + 80, targ);
    put32(m, base + 84, lun);
    put32(m, base + 88, mun);
    put16(m, base + 92, ldev);
    m[base + 96] = 0x20;
    m[base + 99] = aux;
    put32(m, base + 100, ftbl);
    put32(m, base + 104, unit);
    m[base + 114] = mu;
    return m;
}

void expect_bytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    // the sender address (0..111) is the link's own
    for (size_t k = 112; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "message byte " << k;
}

}  // namespace

using pairmsg_golden = linkcase;

TEST_F(pairmsg_golden, ShowPairLocalAndRemoteWithA31CharacterGroup) {
    fp.group = kGroup31;
    fp.devs.push_back(fakepair_mkdev("devA", 64015, 0x12C, 64016, 0x201));
    connect();
    handgrp h(1);
    golden_device(h);
    ASSERT_EQ(lcmd_showpairp(&h.g, 0), 0);
    ASSERT_EQ(rcmd_showpairp(&h.g, 0), 0);
    auto reqs = fp.fi.requests();
    ASSERT_EQ(reqs.size(), 2u);

    expect_bytes(reqs[0],
                 golden_body(756, 5, 128, 0x20, 64015, 0x11, 3, 5, 1, 0x12C, 0x07, 0, 2, 0x44));
    std::vector<uint8_t> r =
        golden_body(848, 6, 220, 0x20, 64016, 10017, 4, 6, 0, 0x201, 0x33, 100, 1, 0x55);
    memcpy(&r[128], kGroup31, 31);  // NUL at 159, zeros 160..219 (prefix byte 88 too)
    expect_bytes(reqs[1], r);
}

TEST_F(pairmsg_golden, GetLdevLocalSendsNoLdevAndMu255) {
    fp.group = "G1";
    fp.devs.push_back(fakepair_mkdev("devA", 64015, 0x12C, 64016, 0x201));
    connect();
    handgrp h(1);
    golden_device(h);
    ASSERT_EQ(lcmd_getldev(&h.g, 0), 0);
    ASSERT_EQ(rcmd_getldev(&h.g, 0), 0);
    auto reqs = fp.fi.requests();
    ASSERT_EQ(reqs.size(), 2u);
    expect_bytes(reqs[0], golden_body(756, 5, 128, 0xA0, 64015, 0x11, 3, 5, 1, 0, 0, 0, 2, 0xFF));
    std::vector<uint8_t> r =
        golden_body(848, 6, 220, 0xA0, 64016, 10017, 4, 6, 0, 0x201, 0x33, 100, 1, 0x55);
    memcpy(&r[128], kGroup31, 31);
    expect_bytes(reqs[1], r);
}

TEST_F(pairmsg_golden, FailureIsLoggedWithTheRequestNameAndReturned) {
    fp.group = "G1";
    fp.devs.push_back(fakepair_mkdev("devA", 1, 1, 2, 2));
    fp.fail[{6, 0xA0}] = -29;
    connect();
    handgrp h(1);
    golden_device(h);
    h.r(0).glval = 77;
    logcap cap;
    EXPECT_EQ(rcmd_getldev(&h.g, 0), -29);
    EXPECT_NE(cap.log.find("[twinseize] R_CMD(GETLDEV) ERROR :rc = -29\n"), std::string::npos)
        << cap.log;
    EXPECT_EQ(h.r(0).glval, 77);  // the record is left as it was
}

// The session rule of the L_CMD state changes: instance flag bit 31 x
// authentication table x the unit record's serial; R_CMD always FF.
TEST(pairmsg_session, SessionBytesOnlyWhenFlagTableAndSerialAllHold) {
    struct row {
        uint32_t flags;
        bool table;
        int32_t serial;
        int side;
        uint8_t want[4];
    } rows[] = {
        {0x80000000u, true, 64015, PS_L, {0x12, 0x34, 0xAB, 0xCD}},
        {0xFFFFFFFFu, true, 64015, PS_L, {0x12, 0x34, 0xAB, 0xCD}},  // flags not yet known
        {0x7FFFFFFFu, true, 64015, PS_L, {0, 0, 0, 0}},
        {0x80000000u, false, 64015, PS_L, {0, 0, 0, 0}},
        {0x80000000u, true, 0, PS_L, {0, 0, 0, 0}},
        {0x80000000u, true, 64015, PS_R, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0, false, 0, PS_R, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    usrauth_rec tbl[3]{};
    for (const row& r : rows) {
        handgrp h(1);
        h.l(0).unit = 2;
        tbl[2].serial = r.serial;
        tbl[2].inc = 0x1234;
        tbl[2].hdl = 0xABCD;
        h.req.rq_units = r.table ? tbl : nullptr;
        dg_instflags = r.flags;
        pairmsg m;
        pairmsg_init(&m, &h.g, 0, r.side, 0x12, "SUSPPAIR");
        pairmsg_statechange(&m, &h.g, 0);
        const uint8_t* s = pairmsg_body(&m)->lb_data + 468;
        EXPECT_EQ(0, memcmp(s, r.want, 4))
            << r.flags << "/" << r.table << "/" << r.serial << "/" << r.side;
    }
    dgctl_reset();
}

TEST(pairmsg_session, UnitOutsideTheTableFindsNoRecord) {
    handgrp h(1);
    h.l(0).unit = -5;
    usrauth_rec tbl[1]{};
    tbl[0].serial = 1;
    tbl[0].hdl = 9;
    h.req.rq_units = tbl;
    dg_instflags = 0x80000000u;
    pairmsg m;
    pairmsg_init(&m, &h.g, 0, PS_L, 0x12, "SUSPPAIR");
    pairmsg_statechange(&m, &h.g, 0);
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, memcmp(pairmsg_body(&m)->lb_data + 468, zero, 4));
    dgctl_reset();
}

TEST_F(pairmsg_golden, BuildOnlyStateChangeSendsNothingAndSucceeds) {
    connect();
    handgrp h(1);
    h.req.rq_flags = RQF_BUILDONLY;
    for (int side : {PS_L, PS_R}) {
        pairmsg m;
        pairmsg_init(&m, &h.g, 0, side, 0x12, "SUSPPAIR");
        pairmsg_statechange(&m, &h.g, 0);
        EXPECT_EQ(pairmsg_send(&m, &h.g), 0);
    }
    EXPECT_EQ(fp.fi.requests().size(), 0u);
}

// The volume-address cases.
TEST(pair_voladdr, FromAConfigurationEntry) {
    struct row {
        int32_t port, targ, lun, ftbl, alpa;
        uint16_t hglun;
        uint8_t want[4];
    } rows[] = {
        // host group given: port mod 10000, the host-group LUN whatever the table
        {30017, 3, 5, 100, 0xEF, 0x0102, {17, 3, 0x02, 0x01}},
        {30017, 3, 5, 0, 0xE8, 0x0102, {17, 1, 0x02, 0x01}},
        // table 100 and no host group: configured target and LUN whatever the AL-PA
        {0x11, 3, 5, 100, 0xE8, 9, {0x11, 3, 5, 0}},
        // AL-PA 0 or 0xFF: not mapped
        {0x11, 3, 5, 0, 0x00, 9, {0x11, 3, 5, 0}},
        {0x11, 3, 5, 0, 0xFF, 9, {0x11, 3, 5, 0}},
        // mapped: mode 0, AL-PA 0xE8 is loop id 1 -> target 1
        {0x11, 3, 5, 0, 0xE8, 9, {0x11, 1, 5, 0}},
        // loop-id table: target unchanged, LUN = target x 8 + LUN
        {0x11, 40, 5, 4, 0xE8, 9, {0x11, 40, 0x45, 0x01}},
        // an AL-PA byte the table does not know: target 0xFF, configured LUN
        {0x11, 3, 5, 0, -2, 9, {0x11, 0xFF, 5, 0}},
        // an unknown mode: no table entry either
        {0x11, 3, 5, 7, 0xE8, 9, {0x11, 0xFF, 5, 0}},
    };
    int notalpa = 1;
    while (alpa_loopid(notalpa) >= 0) ++notalpa;
    for (row& r : rows) {
        if (r.alpa == -2) r.alpa = notalpa;
        uint8_t out[4];
        pair_voladdr(out, r.port, r.targ, r.lun, r.ftbl, r.alpa, r.hglun);
        EXPECT_EQ(0, memcmp(out, r.want, 4))
            << r.port << "/" << r.ftbl << "/" << r.alpa << ": " << int(out[0]) << " " << int(out[1])
            << " " << int(out[2]) << " " << int(out[3]);
    }
}
