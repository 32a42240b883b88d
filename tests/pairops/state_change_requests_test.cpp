// The pair state-change requests as bytes: CREATEPAIR, SUSPPAIR and
// ERASEPAIR built on either side from a hand-made context, sent to the fake
// instance and compared with tables written by hand; the refusals of the
// create request; collect mode and build-only.
#include "pairops/state_change_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/user_files.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Builds create, suspend and delete requests from one hand-filled device and checks the bytes that
// reach a fake instance. A test sets the request type, flags and fence, calls an L_CMD or R_CMD
// builder, then looks at the last recorded message or at how many were sent. Expected data areas
// are 512 bytes, filled by hand from the values in device() and compared byte by byte. An R_CMD
// message has its body 92 bytes later than an L_CMD one, so the command code at data start minus
// 84 is at 160 in one and 252 in the other.
constexpr int LDATA = 244, RDATA = 336;  // data area in L_CMD / R_CMD

// dev1: local 64034 LDEV 0x0105 on port 1 target 2 LUN 3; remote 64035 LDEV
// 0x0203 on host group 0 of port 2, target 4, host-group LUN 0x0107.
void device(handgrp& h) {
    // Only the fields assigned here are restored when a test calls this again between table rows.
    // The attr, cfgmu, ctg and fence fields keep their last value, so a loop that depends on them
    // has to set them itself.
    pairdev& dv = h.devs[0];
    pairside& l = h.l(0);
    l.serial = 64034, l.port = 1, l.targ = 2, l.lun = 3, l.cfgv3 = 100, l.unit = 0;
    // The LDEV is held high byte first in ldev[2] and ldev[3]. Byte 312 is sent as data byte 45 of
    // a create built for the other side, so 0x5A or 0x6B there tells which half was read.
    l.ldev[1] = 1, l.ldev[2] = 0x01, l.ldev[3] = 0x05, l.ldev[312] = 0x5A;
    l.sp18 = 0x1111, l.mudata = 0x44, l.gl382 = 0x0207, l.ser1 = 64034;
    l.id1[0] = 0x60, l.id1[5] = 0x34;
    pairside& r = h.r(0);
    // Port 10002 goes out as port byte 2, and the LUN then comes from gl268: 0x0107 is sent as 07
    // 01. The plain lun 5 must not appear in an expected table.
    r.serial = 64035, r.port = 10002, r.targ = 4, r.lun = 5, r.cfgv3 = 100, r.unit = 1;
    r.ldev[1] = 1, r.ldev[2] = 0x02, r.ldev[3] = 0x03, r.ldev[312] = 0x6B;
    r.sp18 = 0x2222, r.gl268 = 0x0107, r.mudata = 0x55, r.sp434 = 0x1800;
    r.id1[0] = 0x60, r.id1[5] = 0x35;
    dv.pd_mode = 0;
}

// Writes one serial field: the number as EBCDIC text at off, then a 16-bit word, high byte first,
// at off + 12. A field takes 14 bytes, so two of them start at 4 and 18; with off 4 the word lands
// in bytes 16 and 17.
void serial(std::vector<uint8_t>& d, int off, int32_t ser, uint16_t word) {
    ebcdic_ltobuf(reinterpret_cast<char*>(&d[off]), ser);
    d[off + 12] = static_cast<uint8_t>(word >> 8);
    d[off + 13] = static_cast<uint8_t>(word);
}

// The size check guards the indexing, since last() gives an empty vector when nothing was sent. A
// failed ASSERT returns from this helper only, so the calling test carries on. The want table must
// hold at least 512 bytes.
void expect_data(const std::vector<uint8_t>& msg, int base, const std::vector<uint8_t>& want) {
    ASSERT_GE(msg.size(), static_cast<size_t>(base + 512));
    for (int k = 0; k < 512; ++k) EXPECT_EQ(msg[base + k], want[k]) << "data byte " << k;
}

struct changes : linkcase {
    handgrp h{1};
    void SetUp() override {
        linkcase::SetUp();
        fp.group = "G1";
        fp.devs.push_back(fakepair_mkdev("dev1", 64034, 0x105, 64035, 0x203));
        connect();
        device(h);
        h.req.rq_kind = RQK_GROUP;
        // The pace 131 is expected in data byte 32 of a create but in byte 96 of a suspend.
        h.req.rq_pace = 131;
    }
    std::vector<uint8_t> last() {
        auto reqs = fp.fi.requests();
        return reqs.empty() ? std::vector<uint8_t>{} : reqs.back();
    }
    // Requests that the fake answers with an error are counted too, so an unchanged count means
    // the call stopped before sending.
    size_t sent() { return fp.fi.requests().size(); }
};

}  // namespace

TEST_F(changes, CreateNocopyLocalInTheConfigurationForm) {
    h.req.rq_type = RQT_CREATE_NOCOPY;
    h.req.rq_fence = FENCE_DATA;
    ASSERT_EQ(lcmd_createpair(&h.g, 0), 0);
    const std::vector<uint8_t> m = last();
    ASSERT_EQ(m.size(), 756u);
    EXPECT_EQ(m[160], 0x10);
    EXPECT_STREQ(reinterpret_cast<const char*>(&m[164]), "dev1");
    EXPECT_EQ(rdi32(m.data(), 196), 64034);
    EXPECT_EQ(rdi32(m.data(), 204), 1);
    // The header carries the LDEV low byte first, 05 then 01, the reverse of its order in ldev[].
    EXPECT_EQ(m[220] | (m[221] << 8), 0x0105);
    EXPECT_EQ(m[224], 0x20);
    EXPECT_EQ(m[227], 0x07);
    EXPECT_EQ(rdi32(m.data(), 228), 100);
    EXPECT_EQ(m[242], 0x44);
    std::vector<uint8_t> d(512, 0);
    // Byte 1 is the fence times 4 plus a kind: 0 for a create without copy, 1 with copy and 3 for
    // a resync. DATA counts as 2, so this request has 8. The sending side's LDEV is split, low
    // byte in 2 and high byte in 40, while byte 3 has only the low byte of the partner's.
    d[0] = 0x62, d[1] = 2 * 4 + 0, d[2] = 0x05, d[40] = 0x01, d[3] = 0x03;
    serial(d, 4, 64034, 0x1111);
    serial(d, 18, 64035, 0x2222);
    d[32] = 131, d[37] = 32, d[45] = 0x6B;
    d[48] = 1, d[49] = 2, d[50] = 3, d[51] = 0;
    d[52] = 2, d[53] = 4, d[54] = 0x07, d[55] = 0x01;  // host group: its LUN
    // The partner's identity starts at 136, and its LDEV follows whole at 150 and 151, high byte
    // first, which supplies the high byte that byte 3 lacks.
    d[136] = 0x60, d[141] = 0x35, d[150] = 0x02, d[151] = 0x03;
    expect_data(m, LDATA, d);
}

TEST_F(changes, CreateCopyRemoteReadsTheOtherHalves) {
    h.req.rq_type = RQT_CREATE;
    h.req.rq_fence = FENCE_NEVER;
    ASSERT_EQ(rcmd_createpair(&h.g, 0), 0);
    const std::vector<uint8_t> m = last();
    ASSERT_EQ(m.size(), 848u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&m[128]), "G1");
    std::vector<uint8_t> d(512, 0);
    // Sent remotely, the halves change places: bytes 2 and 40 now give LDEV 0x0203 and byte 3 the
    // local 0x05. Fence NEVER adds 0, so byte 1 is just the copy kind 1.
    d[0] = 0x62, d[1] = 1, d[2] = 0x03, d[40] = 0x02, d[3] = 0x05;
    serial(d, 4, 64035, 0x2222);
    serial(d, 18, 64034, 0x1111);  // the local pair status serial
    d[32] = 131, d[37] = 32, d[45] = 0x5A;
    d[48] = 2, d[49] = 4, d[50] = 0x07, d[51] = 0x01;
    d[52] = 1, d[53] = 2, d[54] = 3, d[55] = 0;
    d[136] = 0x60, d[141] = 0x34, d[150] = 0x01, d[151] = 0x05;
    // These four bytes are FF in the remote create, while the local create leaves them zero.
    for (int k = 468; k < 472; ++k) d[k] = 0xFF;
    expect_data(m, RDATA, d);
}

TEST_F(changes, CreateRefusalsSendNothing) {
    struct rc {
        const char* name;
        uint32_t type;
        int32_t fence;
        uint32_t flags;
        uint8_t lattr, lcfgmu, rcfgmu;
        int16_t otime;
        int side;
        int want;
        const char* log;
    } rows[] = {
        {"ASYNC without journal ids in CTQM mode", RQT_CREATE, FENCE_ASYNC, 0, 0, 1, 1, 0, PS_L,
         EX_REQARG, "cannot get JNLID for P-VOL and S-VOL on CTQM mode"},
        {"ASYNC with -js only", RQT_CREATE, FENCE_ASYNC, RQF_JS, 0, 0, 0, 0, PS_L, EX_REQARG,
         "cannot get JNLID for P-VOL."},
        {"fence change of a journal volume", RQT_RESYNC, FENCE_DATA, RQF_FENCE, 0x80, 0, 0, 0, PS_L,
         EX_INVVOL, "cannot change fence level of ASYNC volume."},
        {"fence change to ASYNC", RQT_RESYNC, FENCE_ASYNC, RQF_FENCE, 0, 0, 0, 0, PS_R, EX_INVARG,
         "cannot change fence level to ASYNC with twinrejoin."},
        {"SYNC-CTG without CTGID", RQT_RESYNC, FENCE_DATA, RQF_FENCE | RQF_CTGOP, 0, 0, 0, 0, PS_L,
         EX_INVVOL, "cannot change fence level to SYNC-CTG without CTGID."},
        {"CTGID for a SYNC-CTG volume", RQT_RESYNC, FENCE_DATA, RQF_FENCE | RQF_CTGOP | RQF_CTGID,
         0x01, 0, 0, 0, PS_L, EX_INVVOL,
         "must not designate CTGID to change fence level of SYNC-CTG volume."},
        {"CTQM on one side", RQT_CREATE_NOCOPY, FENCE_NEVER, 0, 0, 1, 0, 0, PS_L, EX_EXTCTG,
         "[twinseize] L_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched"},
        {"CTQM on one side, remote", RQT_CREATE_NOCOPY, FENCE_NEVER, 0, 0, 1, 0, 0, PS_R, EX_EXTCTG,
         "[twinseize] R_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched"},
        {"o-time 300", RQT_CREATE_NOCOPY, FENCE_NEVER, RQF_OTIME, 0, 0, 0, 300, PS_L, EX_INVARG,
         nullptr},
        {"o-time -1", RQT_CREATE_NOCOPY, FENCE_NEVER, RQF_OTIME, 0, 0, 0, -1, PS_L, EX_INVARG,
         nullptr},
    };
    for (const rc& r : rows) {
        SCOPED_TRACE(r.name);
        device(h);
        h.req.rq_type = r.type;
        h.req.rq_fence = r.fence;
        h.req.rq_flags = r.flags;
        h.req.rq_otime = r.otime;
        // Both halves get the same attr, so these rows do not show which half a check reads.
        h.l(0).attr = h.r(0).attr = r.lattr;
        h.l(0).cfgmu = r.lcfgmu;
        h.r(0).cfgmu = r.rcfgmu;
        // The columns are written for a local request. For a remote one they are exchanged, so
        // that a row with 1 and 0 still has the 1 on the sending side.
        if (r.side == PS_R) std::swap(h.l(0).cfgmu, h.r(0).cfgmu);
        const size_t before = sent();
        logcap cap;
        EXPECT_EQ(r.side == PS_L ? lcmd_createpair(&h.g, 0) : rcmd_createpair(&h.g, 0), r.want);
        EXPECT_EQ(sent(), before);
        // A row without a log text demands silence: the o-time refusals return EX_INVARG and must
        // log nothing.
        if (r.log != nullptr)
            EXPECT_NE(cap.log.find(r.log), std::string::npos) << cap.log;
        else
            EXPECT_EQ(cap.log, "");
    }
}

TEST_F(changes, VirtualLdevNeedsAPrimaryOfVersion24) {
    h.req.rq_type = RQT_CREATE_NOCOPY;
    // The version is the high byte, so 0x1700 is 23 and just too low, while 0x1800 is 24. A remote
    // create takes it from sp434 of the remote half.
    h.r(0).sp434 = 0x1700;
    EXPECT_EQ(rcmd_createpair(&h.g, 0), EX_EPPERM);
    std::vector<usrauth_rec> units(2);
    units[0].serial = 64034;
    // A local create takes the version from the unit record whose serial is that of the local
    // half. The remote half keeps 0x1700 throughout, so the local successes below show that it
    // plays no part there.
    units[0].microver = 0x1700;
    h.req.rq_units = units.data();
    EXPECT_EQ(lcmd_createpair(&h.g, 0), EX_EPPERM);
    units[0].microver = 0x1800;
    EXPECT_EQ(lcmd_createpair(&h.g, 0), 0);
    // without a row the array judges
    h.req.rq_units = nullptr;
    EXPECT_EQ(lcmd_createpair(&h.g, 0), 0);
    // Two creates got through and two were refused before sending. The exact count also relies on
    // connecting not adding to the recorded requests.
    EXPECT_EQ(sent(), 2u);
}

TEST_F(changes, ResyncFenceIsKeptWhenTheArrayRefuses) {
    h.req.rq_type = RQT_RESYNC;
    h.req.rq_flags = RQF_FENCE;
    h.req.rq_fence = FENCE_DATA;
    // The key is 5 for L_CMD, or 6 for R_CMD, together with the command code; 0x10 is the create
    // code, which a resync uses as well.
    fp.fail[{5, 0x10}] = EX_CMDRJE;
    logcap cap;
    EXPECT_EQ(lcmd_createpair(&h.g, 0), EX_CMDRJE);
    // The new fence is stored in the local half although the request failed, so a caller cannot
    // take the field as proof that the array accepted the change.
    EXPECT_EQ(h.l(0).fence, FENCE_DATA);
    EXPECT_EQ(last()[LDATA + 1], 2 * 4 + 3);
    EXPECT_NE(cap.log.find("[twinseize] L_CMD(CREATEPAIR) ERROR :rc = -35"), std::string::npos);
}

TEST_F(changes, JournalCreateChecksTheJournalsResourceGroup) {
    h.req.rq_type = RQT_CREATE;
    h.req.rq_fence = FENCE_ASYNC;
    h.req.rq_flags = RQF_JP | RQF_JS;
    h.req.rq_jp = 3;
    h.req.rq_js = 4;
    std::vector<usrauth_rec> units(2);
    units[0].serial = 64034;
    units[0].microver = 0x1800;
    // Group bits count from the top of the first byte: 0x80 shifted right by 2 is 0x20. Group 3
    // would need 0x10, which is not set.
    units[0].rsgmap[0] = 0x20;  // group 2
    h.req.rq_units = units.data();
    fp.jnlinfo[48] = 1;
    // The journal reply names LDEV 0x0140 high byte first. The mapping request that follows must
    // ask for that LDEV, and sends it low byte first.
    fp.jnlinfo[52] = 0x01, fp.jnlinfo[53] = 0x40;
    fp.jnlserial = 64034;
    struct {
        uint16_t grp;
        int want;
    } rows[] = {{2, 0}, {3, EX_EGPERM}, {1024, EX_EGPERM}};
    for (auto r : rows) {
        SCOPED_TRACE(r.grp);
        fp.maprsg = r.grp;
        const size_t before = sent();
        EXPECT_EQ(lcmd_createpair(&h.g, 0), r.want);
        // Two lookups come before the create: the journal query 0x80, then the mapping request
        // 0xD4, whose answer gives the resource group. The references below point into this local
        // copy of the list, so it has to outlive them.
        auto reqs = fp.fi.requests();
        ASSERT_GE(reqs.size(), before + 2);
        const std::vector<uint8_t>& jq = reqs[before];
        EXPECT_EQ(jq[160], 0x80);
        EXPECT_EQ(jq[220], 3);  // journal jp
        EXPECT_EQ(rdi32(jq.data(), 196), -1);
        EXPECT_EQ(jq[224], 0x40);  // a zeroed record sends extension 0
        EXPECT_EQ(rdi32(jq.data(), 244 + 508), 0);
        const std::vector<uint8_t>& mp = reqs[before + 1];
        EXPECT_EQ(mp[160], 0xD4);
        EXPECT_EQ(mp[220] | (mp[221] << 8), 0x0140);
        EXPECT_EQ(rdi32(mp.data(), 196), 64034);  // the journal reply's token
        if (r.want == 0) {
            ASSERT_EQ(reqs.size(), before + 3);
            const std::vector<uint8_t>& c = reqs.back();
            EXPECT_EQ(c[LDATA + 1], 1);  // fence 0 in the journal branch
            EXPECT_EQ(c[LDATA + 33], 0x44);
            EXPECT_EQ(c[LDATA + 99], 3);
            EXPECT_EQ(c[LDATA + 100], 4);
        } else {
            // A group the user may not use stops the sequence after the two lookups, and no create
            // is sent.
            EXPECT_EQ(reqs.size(), before + 2);
        }
    }
}

TEST_F(changes, SuspendKindsAndBitsByTypeAndSide) {
    struct row {
        uint32_t type;
        int side;
        uint8_t attr;
        uint8_t code, kind, b41, b42;
    } rows[] = {
        {RQT_SPLIT, PS_L, 0, 0x12, 2, 0, 0},
        {RQT_SPLIT_RW, PS_L, 0, 0x12, 2, 0x80, 0},
        {RQT_LSPLIT, PS_L, 0, 0x12, 1, 0, 0},
        {RQT_PVOL_PSUE, PS_L, 0, 0x12, 2, 0x40, 0},
        {RQT_SWAP_SUSPEND, PS_L, 0, 0x12, 2, 0x80, 2},
        {RQT_SPLIT_SSWS, PS_R, 0, 0x12, 2, 0x80, 2},
        {RQT_SPLIT_SSWS, PS_L, 0, 0x12, 2, 0, 0},  // unexpected here: kind 2
        {RQT_SPLIT_P2, PS_L, 0x80, 0x12, 2, 0x80, 0xC0},
        {RQT_SPLIT_P2, PS_L, 0, 0x12, 1, 0, 0},
        {RQT_SPLIT_P + RQT_CASCADE, PS_R, 0x80, 0x12, 2, 0, 0xC0},
        {RQT_SPLIT_RB, PS_L, 0x01, 0x12, 2, 0x80, 0x83},
        {RQT_SPLIT_RB + RQT_CASCADE, PS_R, 0, 0x12, 2, 0x80, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " side " << r.side);
        device(h);
        h.req.rq_type = r.type;
        // Only the sending half is set, and device() does not clear the other. In the last row the
        // remote half has attr 0 while the local one still has 0x01 from the row before, so the
        // expected bytes also prove that the sending half decides.
        h.devs[0].pd_side[r.side].attr = r.attr;
        h.devs[0].pd_side[r.side].ctg = 9;
        ASSERT_EQ(pair_susppair(&h.g, 0, r.side), 0);
        const std::vector<uint8_t> m = last();
        const int base = r.side == PS_L ? LDATA : RDATA;
        EXPECT_EQ(m[base - 84], r.code);
        EXPECT_EQ(m[base + 0], 0x63);
        EXPECT_EQ(m[base + 1], r.kind);
        EXPECT_EQ(m[base + 41], r.b41);
        EXPECT_EQ(m[base + 42], r.b42);
        // Every row sets the group number to 9, but it is sent only when bit 0 of attr is set, as
        // in the RQT_SPLIT_RB row with attr 0x01. With attr 0 or 0x80 the byte stays 0.
        EXPECT_EQ(m[base + 93], (r.attr & 1) ? 9 : 0);
    }
}

TEST_F(changes, SuspendSourcesAndSplitName) {
    // type 17 with flag 0x200: pair status serials and LDEVs, but the local
    // entry as S-VOL address, a zero P-VOL address and no identity
    h.req.rq_type = RQT_SWAP_SUSPEND;
    h.req.rq_flags = RQF_LOCALONLY | RQF_SPLITMODE;
    h.req.rq_smode = 2;
    h.req.rq_smu = 7;
    // A name that fills its field has no terminator, so the builder must copy by size; a string
    // copy would run on past the field.
    memset(h.req.rq_sname, 'n', sizeof h.req.rq_sname);  // all 32: no NUL
    h.l(0).ser2 = 64035, h.l(0).sp32 = 0x3333;
    // the status LDEVs and addresses differ from the configured ones, so
    // that each byte shows its source
    h.l(0).sp92 = 0x0203, h.l(0).sp94 = 0x01F5;
    h.l(0).sp96 = 9, h.l(0).sp97 = 8, h.l(0).sp98 = 7;
    h.l(0).sp100 = 6, h.l(0).sp101 = 5, h.l(0).sp102 = 4;
    // This identity is set only to show that it is not sent: the expected bytes from 136 on stay
    // zero. The values 9 to 4 in sp96 to sp102 are likewise absent from the table.
    h.l(0).id2[0] = 0x60;
    ASSERT_EQ(lcmd_susppair(&h.g, 0), 0);
    const std::vector<uint8_t> m = last();
    std::vector<uint8_t> d(512, 0);
    d[0] = 0x63, d[1] = 2, d[41] = 0x80, d[42] = 2, d[96] = 131;
    d[2] = 0x03, d[40] = 0x02, d[3] = 0xF5;  // P-VOL and S-VOL LDEVs of the status
    serial(d, 4, 64034, 0x1111);             // both serials of the status
    serial(d, 18, 64035, 0x3333);
    d[48] = 1, d[49] = 2, d[50] = 3;  // S-VOL: the local entry; P-VOL address 0
    d[100] = 0xC0, d[101] = 7;
    memset(&d[102], 'n', 32);
    expect_data(m, LDATA, d);
    // With these flags the code is 0x1A instead of the 0x12 that the suspends in the table test
    // send.
    EXPECT_EQ(m[160], 0x1A);
}

TEST_F(changes, DeleteForms) {
    h.l(0).sp92 = 0x0105, h.l(0).sp94 = 0x0203, h.l(0).ser2 = 64035, h.l(0).sp32 = 0x3333;
    h.l(0).sp96 = 1, h.l(0).sp97 = 2, h.l(0).sp98 = 3;
    h.l(0).sp100 = 9, h.l(0).sp101 = 8, h.l(0).sp102 = 0x0102;
    h.req.rq_p74 = 0x5C;
    h.req.rq_type = RQT_DELETE_S;
    ASSERT_EQ(lcmd_erasepair(&h.g, 0), 0);
    std::vector<uint8_t> d(512, 0);
    // A delete keeps the high byte of the first LDEV in byte 33, not in 40 as a create does,
    // because 40 to 43 hold the second address here.
    d[0] = 0x64, d[2] = 0x05, d[33] = 0x01, d[3] = 0x03, d[74] = 0x5C;
    serial(d, 4, 64034, 0x1111);
    serial(d, 18, 64035, 0x3333);
    // The last LUN shows the byte order: 0x0102 in sp102 becomes 2 in byte 42 and 1 in byte 43.
    d[36] = 1, d[37] = 2, d[38] = 3, d[40] = 9, d[41] = 8, d[42] = 2, d[43] = 1;
    expect_data(last(), LDATA, d);

    // type 9 locally: the one volume of the local entry
    h.req.rq_type = RQT_DELETE_R;
    ASSERT_EQ(lcmd_erasepair(&h.g, 0), 0);
    d.assign(512, 0);
    // Byte 1 is 0x40 in this form. The single volume is described by bytes 33 and 3, together
    // 0x0105, and byte 2 stays zero.
    d[0] = 0x64, d[1] = 0x40, d[33] = 0x01, d[3] = 0x05, d[74] = 0x5C;
    serial(d, 4, 64035, 0x2222);  // the remote half's serials
    // Zero is put through the same formatter as a real serial, so this field is expected to hold
    // the text for zero and not blank bytes.
    serial(d, 18, 0, 0);
    d[40] = 1, d[41] = 2, d[42] = 3;
    d[136] = 0x60, d[141] = 0x34;
    expect_data(last(), LDATA, d);

    // type 9 remotely: both entries, byte 2 from the local first LDEV
    h.r(0).ser2 = 64034, h.r(0).sp32 = 0x4444;
    ASSERT_EQ(rcmd_erasepair(&h.g, 0), 0);
    d.assign(512, 0);
    d[0] = 0x64, d[1] = 0x40, d[2] = 0x05, d[33] = 0x02, d[3] = 0x03, d[74] = 0x5C;
    // Only the second serial is filled in this form; bytes 4 to 17 stay zero, whereas the local
    // form put the remote half's serial there.
    serial(d, 18, 64034, 0x4444);
    d[36] = 1, d[37] = 2, d[38] = 3;
    d[40] = 2, d[41] = 4, d[42] = 0x07, d[43] = 0x01;
    d[136] = 0x60, d[141] = 0x35;
    for (int k = 468; k < 472; ++k) d[k] = 0xFF;
    expect_data(last(), RDATA, d);

    // a cascaded -S: the pair status form only when sent remotely
    h.req.rq_type = RQT_DELETE_S + RQT_CASCADE;
    ASSERT_EQ(rcmd_erasepair(&h.g, 0), 0);
    EXPECT_EQ(last()[RDATA + 1], 0);
    ASSERT_EQ(lcmd_erasepair(&h.g, 0), 0);
    EXPECT_EQ(last()[LDATA + 1], 0x40);

    // SYNC-CTG of the whole group in CTQM mode
    h.req.rq_type = RQT_DELETE_S;
    h.l(0).attr = 0x01, h.l(0).ctg = 12, h.l(0).cfgmu = 1;
    // Cleared first, so that the 1 found afterwards must have been set by this delete.
    h.g.pg_qflag = 0;
    ASSERT_EQ(lcmd_erasepair(&h.g, 0), 0);
    EXPECT_EQ(last()[LDATA + 48], 12);
    EXPECT_EQ(last()[LDATA + 49], 0x80);
    EXPECT_EQ(last()[LDATA + 32], 0x40);
    EXPECT_EQ(h.g.pg_qflag, 1);
}

TEST_F(changes, CollectModeMarksOnceAndBuildOnlySendsNothing) {
    handgrp two(2);
    device(two);
    // The whole record is copied, so both devices have serial 64034 and share one node; only the
    // name is changed.
    two.devs[1] = two.devs[0];
    snprintf(two.devs[1].pd_name, sizeof two.devs[1].pd_name, "dev2");
    for (int i = 0; i < 2; ++i) two.l(i).cfgmu = 1;
    // The node is added by hand before the calls that mark it, and the destructor of handgrp frees
    // it.
    ASSERT_NE(dkcnode_add(&two.g, PS_L, 64034, 0, 0, 0), nullptr);
    two.g.pg_qcollect = 1;
    two.req.rq_type = RQT_RESYNC;
    const size_t before = sent();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lcmd_createpair(&two.g, i), 0);
    dkcnode* n = dkcnode_lfind(&two.g, 64034, 0, 0);
    ASSERT_NE(n, nullptr);
    // Two devices went through the same node, yet the mark is 1 and not 2, and the device index
    // remains that of the first, 0.
    EXPECT_EQ(n->dn_mark, 1);
    EXPECT_EQ(n->dn_devix, 0);
    EXPECT_EQ(two.g.pg_qfirst, 0);
    two.req.rq_type = RQT_CREATE;
    EXPECT_EQ(lcmd_createpair(&two.g, 1), 0);
    // In collect mode a create is noted on its device by crflag, and the call still returns 0
    // without sending.
    EXPECT_EQ(two.l(1).crflag, 1);
    EXPECT_EQ(lcmd_susppair(&two.g, 1), 0);
    EXPECT_EQ(rcmd_erasepair(&two.g, 1), 0);
    EXPECT_EQ(sent(), before);

    // Collect mode is switched off so that from here on the build-only flag alone keeps the
    // requests back. The count taken before the first call still has to match.
    two.g.pg_qcollect = 0;
    two.req.rq_flags = RQF_BUILDONLY;
    two.req.rq_type = RQT_SPLIT;
    EXPECT_EQ(lcmd_susppair(&two.g, 0), 0);
    EXPECT_EQ(rcmd_createpair(&two.g, 0), 0);
    EXPECT_EQ(lcmd_erasepair(&two.g, 0), 0);
    EXPECT_EQ(sent(), before);
}

TEST_F(changes, EachDeviceInOrderUntilTheFirstFailure) {
    struct ac {
        const char* name;
        int (*all)(pairgrp*);
        uint32_t type;
        int base;  // message offset of the body
        uint8_t opcode;
    } rows[] = {
        {"lcmd_createpair_all", lcmd_createpair_all, RQT_CREATE, 0, 0x10},
        {"rcmd_createpair_all", rcmd_createpair_all, RQT_CREATE, RDATA - LDATA, 0x10},
        {"lcmd_susppair_all", lcmd_susppair_all, RQT_SPLIT, 0, 0x12},
        {"rcmd_susppair_all", rcmd_susppair_all, RQT_SPLIT, RDATA - LDATA, 0x12},
        {"lcmd_erasepair_all", lcmd_erasepair_all, RQT_DELETE_S, 0, 0x13},
        {"rcmd_erasepair_all", rcmd_erasepair_all, RQT_DELETE_S, RDATA - LDATA, 0x13},
    };
    handgrp three(3);
    device(three);
    for (int i = 1; i < 3; ++i) {
        // The copies keep the serials and LDEVs of dev1, so the fake can tell the devices apart
        // only by name.
        three.devs[i] = three.devs[0];
        snprintf(three.devs[i].pd_name, sizeof three.devs[i].pd_name, "dev%d", i + 1);
    }
    three.req.rq_fence = FENCE_NEVER;
    // names of the devices the requests since 'from' went to
    auto names = [&](size_t from, const ac& r) {
        std::vector<std::string> out;
        const auto reqs = fp.fi.requests();
        for (size_t k = from; k < reqs.size(); ++k) {
            EXPECT_EQ(reqs[k][160 + r.base], r.opcode) << r.name;
            // The name lies 4 bytes after the code: at 164 in an L_CMD message and at 256 in an
            // R_CMD one.
            out.emplace_back(reinterpret_cast<const char*>(&reqs[k][164 + r.base]));
        }
        return out;
    };
    // the fake knows dev1 and dev3: dev2 is refused and dev3 never asked
    cm_close();
    fp.stop();
    fp.devs.push_back(fakepair_mkdev("dev3", 64034, 0x106, 64035, 0x204));
    connect();
    for (const ac& r : rows) {
        three.req.rq_type = r.type;
        size_t from = sent();
        EXPECT_EQ(r.all(&three.g), EX_ENOENT) << r.name;
        // The refused dev2 is in the list because its request did go out; the loop ends on the
        // error and the third device gets none.
        EXPECT_EQ(names(from, r), (std::vector<std::string>{"dev1", "dev2"})) << r.name;
        // Renaming the second device makes all three known to the fake, so the same call now runs
        // through to the end. The old name is put back below because the next row again needs a
        // device that is refused.
        snprintf(three.devs[1].pd_name, sizeof three.devs[1].pd_name, "dev3");
        from = sent();
        EXPECT_EQ(r.all(&three.g), 0) << r.name;
        EXPECT_EQ(names(from, r), (std::vector<std::string>{"dev1", "dev3", "dev3"})) << r.name;
        snprintf(three.devs[1].pd_name, sizeof three.devs[1].pd_name, "dev2");
    }
}
