// Hard data and the by-address requests, byte for byte against a scripted
// instance: the request heads and data areas they send, what they take from
// the replies, and the refusals of the hard-data write that send nothing.
#include "pairops/hard_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfgreq/request_frame.h"
#include "pairops/address_requests.h"
#include "pairops/pair_queries.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int BODY = 128;  // body offset in the L_CMD message
// Indexes into a sent message count from its first byte, so m[160] is body byte 32 (160 - 128).
// The data area is found through offsetof, so m[DATA + n] stays byte n of lb_data if the body's
// head changes size.
constexpr int DATA = BODY + static_cast<int>(offsetof(lcmd_body, lb_data));

// A test queues a reply with answer(), makes the call, then reads the raw request back with
// last(). Both halves of the exchange can thus be checked without a real instance.
struct hdfx : ::testing::Test {
    tmproot root;
    fakeinst fi{4};
    logcap logs;
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        dgctl_reset();
        dg_instflags = 0;
        // The instance has to be running before cm_open() can reach it. TearDown goes the other
        // way round: the link is closed first, then the instance stopped.
        ASSERT_TRUE(fi.start());
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        cm_close();
        fi.stop();
        // These resets drop state that outlives the fixture, so what one test leaves behind does
        // not reach the next.
        tulvmc_reset();
        stulvmc_reset();
        dgctl_reset();
    }
    // Answers the next L_CMD with rc, the reply data written by fill.
    void answer(int32_t rc, std::function<void(uint8_t* data, lcmd_body& b)> fill = nullptr) {
        fakeinst_ans a;
        a.rc = rc;
        // fill is captured by value because the edit runs when the request arrives, after answer()
        // has returned and its parameter is gone. Without a fill the reply carries just rc.
        a.edit = [fill](uint8_t* m, int) {
            auto* lm = reinterpret_cast<lcmd_msg*>(m);
            if (fill) fill(lm->lm_body.lb_data, lm->lm_body);
        };
        fi.push(L_CMD, a);
    }
    std::vector<uint8_t> last() {
        // An empty vector means that no request has arrived yet.
        auto r = fi.requests();
        return r.empty() ? std::vector<uint8_t>{} : r.back();
    }
};

// A hard-data reply with every byte the read takes set apart from the rest.
void hardreply(uint8_t* d, lcmd_body& b) {
    // Each byte holds 0x80 plus its own offset, so a field read from the wrong place shows a wrong
    // value: byte 12 is 0x8C, byte 38 is 0xA6. The fields set below overwrite part of this
    // pattern.
    for (int k = 0; k < 80; ++k) d[k] = static_cast<uint8_t>(0x80 + k);
    d[61] = 0x06;  // retention flags in force
    d[62] = 0x03;
    lb_putbe(d + 64, 3600, 4);
    // The serial starts at the odd offset 69, straight after the single byte 68, so it has to be
    // read bytewise and not as an aligned word.
    lb_putbe(d + 69, 64015, 4);
    memcpy(d + 297, "PEER-ONE", 8);
    memset(d + 329, 'q', 32);  // no end inside 31: 31 kept
    memcpy(d + 361, "third", 5);
    b.lb_stat = 1;
}

// Holds the expectations for hardreply() in one place, because the by-address and the by-device
// read must decode the same reply alike. The values land partly in the device record and partly in
// its local side.
void checkhard(const pairdev& dv) {
    const pairside& p = dv.pd_side[PS_L];
    EXPECT_EQ(dv.pd_hd0, 0x80);
    EXPECT_EQ(dv.pd_hd12, 0x80 + 12);
    EXPECT_EQ(dv.pd_hd16, 0x80 + 16);
    EXPECT_EQ(dv.pd_hd24, 0x80 + 24);
    EXPECT_EQ(dv.pd_hd32, 0x80 + 32);
    EXPECT_EQ(dv.pd_hd38, 0x80 + 38);
    EXPECT_EQ(dv.pd_hd2, 0x828384858687ull);
    // This six-byte value is stored in two pieces: bytes 14 and 15 (0x8E, 0x8F) are its top two
    // bytes, and bytes 8 to 11 (0x88 to 0x8B) the lower four.
    EXPECT_EQ(dv.pd_hd8, 0x8E8F88898A8Bull);
    // An array of big-endian words from byte 40 on: element 0 is bytes 40-43 (0xA8 to 0xAB),
    // element 3 starts at 40 + 3 * 4 = 52 (0xB4). The cast avoids comparing a negative number with
    // an unsigned one.
    EXPECT_EQ(static_cast<uint32_t>(dv.pd_hd40[0]), 0xA8A9AAABu);
    EXPECT_EQ(static_cast<uint32_t>(dv.pd_hd40[3]), 0xB4B5B6B7u);
    EXPECT_EQ(p.sp123, 0x06);
    EXPECT_EQ(dv.pd_hd62, 0x03);
    EXPECT_EQ(dv.pd_hd64, 3600);
    EXPECT_EQ(dv.pd_hd68, 0x80 + 68);
    EXPECT_EQ(p.serial, 64015);
    EXPECT_STREQ(p.peer1, "PEER-ONE");
    EXPECT_EQ(std::string(p.peer2), std::string(31, 'q'));
    EXPECT_STREQ(p.peer3, "third");
    EXPECT_EQ(p.repb97, 1);
}

TEST_F(hdfx, HardDataByAddressSendsTheHeadAndExtensionAndFillsTheRecord) {
    pairdev rec{};
    // An extension other than -1 travels in data bytes 508-511, high byte first, and is announced
    // by flag 0x40.
    rec.pd_map.ext = 0x01020304;
    rec.pd_side[PS_L].gl382 = 0x1234;
    answer(0, hardreply);
    ASSERT_EQ(lcmd_getharddata_addr(&rec, 3, 4, 5, 6, 0x01, 0x0102, 2, "twinprobe"), 0);
    const std::vector<uint8_t> m = last();
    ASSERT_EQ(m.size(), static_cast<size_t>(LCMD_MSGSIZE));
    EXPECT_EQ(m[BODY], 0);    // lb_name empty
    EXPECT_EQ(m[160], 0xCC);  // GETHARDDATA
    EXPECT_EQ(m[164], 0);     // lb_devname empty
    // With no configured device behind the address, the serial goes out as -1.
    EXPECT_EQ(rdi32(m.data(), 196), -1);
    EXPECT_EQ(rdi32(m.data(), 204), 3);
    EXPECT_EQ(rdi32(m.data(), 208), 4);
    EXPECT_EQ(rdi32(m.data(), 212), 5);
    EXPECT_EQ(rdi32(m.data(), 216), 6);
    uint16_t ldev;
    memcpy(&ldev, &m[220], 2);
    EXPECT_EQ(ldev, 0x0102);
    // The caller's 0x01 is kept; 0x20 marks the by-address form and 0x40 the extension.
    EXPECT_EQ(m[224], 0x01 | 0x20 | 0x40);
    // Just the low byte of gl382 is sent: 0x1234 gives 0x34.
    EXPECT_EQ(m[227], 0x34);
    EXPECT_EQ(rdi32(m.data(), 228), -1);
    EXPECT_EQ(rdi32(m.data(), 232), 2);
    // The by-address form sends 0xFF here although the record's mudata is 0; the device form below
    // sends the side's own mudata.
    EXPECT_EQ(m[242], 0xFF);
    EXPECT_EQ(lb_getbe(&m[DATA + 508], 4), 0x01020304u);
    // The call resets the extension to 0 once it is used, so a caller must set it again before the
    // next by-address call.
    EXPECT_EQ(rec.pd_map.ext, 0);
    checkhard(rec);
    // repser records the serial that was sent, here -1, while p.serial takes the 64015 of the
    // reply.
    EXPECT_EQ(rec.pd_side[PS_L].repser, -1);
    EXPECT_EQ(rec.pd_side[PS_L].repunit, 2);
}

TEST_F(hdfx, HardDataOfADeviceAddressesItsEntry) {
    handgrp h(2);
    pairside& p = h.l(1);
    p.serial = 50123, p.port = 7, p.targ = 1, p.lun = 9, p.mun = 2, p.unit = 1, p.cfgv3 = 3;
    // The LDEV block starts with a big-endian count, then the numbers. The count must not be 0, or
    // the block names no LDEV and 0x0456 would not be found.
    lb_putbe(p.ldev, 1, 2);
    lb_putbe(p.ldev + 2, 0x0456, 2);
    p.gl382 = 0x21;
    p.mudata = 0x41;
    h.devs[1].pd_mode = 1;
    answer(0, hardreply);
    ASSERT_EQ(lcmd_getharddata(&h.g, 1), 0);
    const std::vector<uint8_t> m = last();
    ASSERT_EQ(m.size(), static_cast<size_t>(LCMD_MSGSIZE));
    EXPECT_EQ(m[160], 0xCC);
    EXPECT_STREQ(reinterpret_cast<const char*>(&m[164]), "dev2");
    EXPECT_EQ(rdi32(m.data(), 196), 50123);
    EXPECT_EQ(rdi32(m.data(), 204), 7);
    EXPECT_EQ(rdi32(m.data(), 212), 9);
    uint16_t ldev;
    memcpy(&ldev, &m[220], 2);
    // The number is big-endian in the block but goes into the request in host order, hence the
    // memcpy into a uint16_t.
    EXPECT_EQ(ldev, 0x0456);
    // The two 0x21 bytes are unrelated: byte 224 holds flags, without 0x40 as no extension is
    // sent, and byte 227 is the low byte of gl382.
    EXPECT_EQ(m[224], 0x21);
    EXPECT_EQ(m[227], 0x21);
    EXPECT_EQ(rdi32(m.data(), 228), 3);
    EXPECT_EQ(m[242], 0x41);
    checkhard(h.devs[1]);
    EXPECT_EQ(p.repser, 50123);  // the serial sent, not the one read back
    EXPECT_EQ(p.repunit, 1);
}

TEST_F(hdfx, FailedReadIsLoggedAndLeavesTheRecord) {
    pairdev rec{};
    rec.pd_hd0 = 0x11;
    rec.pd_map.ext = -1;
    answer(-5);
    EXPECT_EQ(lcmd_getharddata_addr(&rec, 1, 0, 0, 0, 0, 1, 0, "twinprobe"), -5);
    EXPECT_EQ(rec.pd_hd0, 0x11);
    // The extension is reset even when the exchange fails and even when it was -1; the decoded
    // fields keep their old values.
    EXPECT_EQ(rec.pd_map.ext, 0);
    EXPECT_NE(logs.log.find("[twinprobe] L_CMD(GETHARDDATA) ERROR :rc = -5"), std::string::npos);
    EXPECT_EQ(last()[224], 0x20);  // -1: no extension sent
}

TEST_F(hdfx, GetldevByAddressBothForms) {
    pairdev rec{};
    rec.pd_map.ext = 77;
    // The reply names one LDEV, 0x0305, in the same count-then-numbers layout as pairside.ldev.
    // The lambda is reused, since each call takes one queued answer.
    auto ldevreply = [](uint8_t* d, lcmd_body&) {
        lb_putbe(d, 1, 2);
        lb_putbe(d + 2, 0x0305, 2);
        d[258] = 0xEF;
        lb_putbe(d + 434, 12, 2);
    };
    answer(0, ldevreply);
    ASSERT_EQ(lcmd_getldev_addr(&rec, 2, 1, 4, 0, 0, 3, "twinprobe"), 0);
    std::vector<uint8_t> m = last();
    EXPECT_EQ(m[160], 0xA0);
    EXPECT_EQ(m[224], 0x60);
    EXPECT_EQ(rdi32(m.data(), 228), -1);
    EXPECT_EQ(lb_getbe(&m[DATA + 508], 4), 77u);
    EXPECT_EQ(rec.pd_map.ext, 0);
    EXPECT_EQ(pairside_firstldev(rec.pd_side[PS_L]), 0x0305);
    EXPECT_EQ(rec.pd_side[PS_L].glval, 0xEF);
    EXPECT_EQ(rec.pd_side[PS_L].gl434, 12);
    // The unit comes from the call's argument; the reply does not carry it.
    EXPECT_EQ(rec.pd_side[PS_L].unit, 3);

    // The second form: mode 100, never an extension, pd_ext left as it is.
    rec.pd_map.ext = 77;
    answer(0, ldevreply);
    ASSERT_EQ(lcmd_getldev_addr2(&rec, 2, 1, 4, 0, 0, 3, "twinprobe"), 0);
    m = last();
    EXPECT_EQ(m[224], 0x20);
    EXPECT_EQ(rdi32(m.data(), 228), 100);
    EXPECT_EQ(lb_getbe(&m[DATA + 508], 4), 0u);
    EXPECT_EQ(rec.pd_map.ext, 77);
}

TEST_F(hdfx, ShowpairByAddressKeepsTheStatedFenceAndSp50) {
    pairdev rec{};  // remote-copy mode: lcmd_showpair would make a journal volume ASYNC
    rec.pd_map.ext = -1;
    // A value unlike the reply's 0x55, so the check further down can tell a kept sp50 from an
    // overwritten one.
    rec.pd_side[PS_L].sp50 = 0x99;
    rec.pd_side[PS_L].gl382 = 0x0107;
    answer(0, [](uint8_t* d, lcmd_body&) {
        d[0] = 1;      // PAIR
        d[42] = 0x80;  // journal volume
        d[46] = 0x40;  // DATA
        d[50] = 0x55;
        memcpy(d + 60, "OPEN-V-CVS-EXTRA", 16);
    });
    ASSERT_EQ(lcmd_showpair_addr(&rec, 1, 2, 3, 0, 0, 0x0A0B, 5, "twinprobe"), 0);
    const std::vector<uint8_t> m = last();
    EXPECT_EQ(m[160], 0x20);
    uint16_t ldev;
    memcpy(&ldev, &m[220], 2);
    EXPECT_EQ(ldev, 0x0A0B);
    EXPECT_EQ(m[227], 0x07);
    const pairside& p = rec.pd_side[PS_L];
    EXPECT_EQ(p.stcode, 1);
    // Byte 46 alone decides the fence here: 0x40 gives DATA even though byte 42 marks a journal
    // volume.
    EXPECT_EQ(p.fence, FENCE_DATA);
    EXPECT_EQ(p.sp50, 0x99);
    EXPECT_STREQ(p.sp60, "OPEN-V-CVS-E");
    EXPECT_EQ(p.unit, 5);
    EXPECT_EQ(rec.pd_map.ext, 0);

    answer(-3);
    EXPECT_EQ(lcmd_showpair_addr(&rec, 1, 2, 3, 0, 0, 1, 5, "twinprobe"), -3);
    EXPECT_NE(logs.log.find("[twinprobe] L_CMD(SHOWPAIR) ERROR :rc = -3"), std::string::npos);
}

// A device whose hard data was read from hardreply-like values.
void hardvalues(pairdev& dv) {
    // Apart from pd_hd0, these values equal the offset their byte is sent at, 0x0C for byte 12 or
    // 0x26 for byte 38, and the two groups below follow the same scheme. A byte in the wrong place
    // is then easy to see.
    dv.pd_hd0 = 0x01, dv.pd_hd12 = 0x0C, dv.pd_hd16 = 0x10, dv.pd_hd24 = 0x18;
    dv.pd_hd32 = 0x20, dv.pd_hd38 = 0x26;
    dv.pd_hd2 = 0x020304050607ull;
    dv.pd_hd8 = 0x0E0F08090A0Bull;
    dv.pd_hd62 = 0x03;
    // Retention time and flags are set so that the refusal rows have something to hit: 0x03 here
    // and 0x06 on the side share just bit 0x02.
    dv.pd_hd64 = 600;
    dv.pd_side[PS_L].sp123 = 0x06;
}

TEST_F(hdfx, SetHardDataFromTheRecordByteForByte) {
    handgrp h(1);
    hardvalues(h.devs[0]);
    answer(0);
    ASSERT_EQ(lcmd_setharddata(&h.g, 0), 0);
    const std::vector<uint8_t> m = last();
    ASSERT_EQ(m.size(), static_cast<size_t>(LCMD_MSGSIZE));
    EXPECT_EQ(m[160], 0xCB);
    // Bytes that stay 0 are checked too. Without RQF_RETENTION bytes 60, 61 and 64-67 must be 0,
    // although the record holds a retention time of 600.
    uint8_t want[72] = {};
    const uint8_t head[] = {0x01, 0,    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0,    0x0E, 0x0F, 0x10, 0,
                            0,    0,    1,    1,    3,    2,    0x18};
    memcpy(want, head, sizeof head);
    want[28] = 12;  // bit 0x10 of byte 24
    want[29] = 2, want[30] = 15, want[31] = 4, want[32] = 0x20, want[36] = 4, want[37] = 4;
    want[38] = 0x26;
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + DATA, m.begin() + DATA + 72),
              std::vector<uint8_t>(want, want + 72));
    EXPECT_EQ(lb_getbe(&m[DATA + LB_DATA_SESS_PAIR], 4), 0u);
}

TEST_F(hdfx, SetHardDataWithTheRequestsValues) {
    handgrp h(1);
    hardvalues(h.devs[0]);
    pairop_hard& hd = h.req.rq_hard;
    // The request's bytes are not in the order of the data area: they go to bytes 0, 16, 24, 32,
    // 38 and 12. 0x41 has bit 6 set, which needs a byte 12 that is not 0, here 0x46.
    const uint8_t bytes[6] = {0x41, 0x42, 0x03, 0x44, 0x45, 0x46};
    memcpy(hd.hd_bytes, bytes, 6);
    for (int k = 0; k < 6; ++k) hd.hd_grp1[k] = static_cast<uint8_t>(0xA1 + k);
    for (int k = 0; k < 6; ++k) hd.hd_grp2[k] = static_cast<uint8_t>(0xB1 + k);
    hd.hd_mask = 0x02;  // covers the only flag both sides hold
    hd.hd_value = 0x00010203;
    h.req.rq_flags = RQF_HD0 | RQF_HD16 | RQF_HD24 | RQF_HD32 | RQF_HD12 | RQF_HDGROUPS | RQF_HD38 |
                     RQF_RETENTION;
    answer(0);
    ASSERT_EQ(lcmd_setharddata(&h.g, 0), 0);
    const std::vector<uint8_t> m = last();
    const uint8_t* d = &m[DATA];
    EXPECT_EQ(d[0], 0x41);
    // The group is given low byte first and sent high byte first, so 0xA1 ends up in byte 7.
    const uint8_t g1[] = {0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1};
    EXPECT_EQ(memcmp(d + 2, g1, 6), 0);
    // The second group is reversed and split like pd_hd8: its top bytes 0xB6 and 0xB5 go to bytes
    // 14 and 15, the other four to bytes 8-11.
    const uint8_t g2[] = {0xB4, 0xB3, 0xB2, 0xB1};
    EXPECT_EQ(memcmp(d + 8, g2, 4), 0);
    EXPECT_EQ(d[14], 0xB6);
    EXPECT_EQ(d[15], 0xB5);
    EXPECT_EQ(d[12], 0x46);
    EXPECT_EQ(d[16], 0x42);
    EXPECT_EQ(d[24], 0x03);
    EXPECT_EQ(d[28], 14);  // no bit 0x10 in the new byte 24
    EXPECT_EQ(d[32], 0x44);
    EXPECT_EQ(d[38], 0x45);
    // RQF_RETENTION sets byte 60 to 1, the mask goes to byte 61 and the new value to bytes 64-67.
    EXPECT_EQ(d[60], 1);
    EXPECT_EQ(d[61], 0x02);
    EXPECT_EQ(lb_getbe(d + 64, 4), 0x00010203u);
}

TEST_F(hdfx, SetHardDataRefusalsSendNothing) {
    // The retention rows turn on the flags held by both sides, 0x03 & 0x06 = 0x02. Mask 0x00 or
    // 0x04 leaves that bit uncovered and is refused; mask 0x02 covers it and the write goes out.
    // The build-only row returns 0 like a sent one, so the request count is what tells them apart.
    struct row {
        const char* name;
        uint8_t hd0, hd12;
        uint32_t flags;
        uint8_t mask;
        int want;
        bool sent;
        const char* line;
    } rows[] = {
        {"protect bit without byte 12", 0x80, 0, 0, 0, EX_ERANGE, false, nullptr},
        {"bit 6 without byte 12", 0x40, 0, 0, 0, EX_ERANGE, false, nullptr},
        {"protect bit with byte 12", 0x80, 5, 0, 0, 0, true, nullptr},
        {"retention left", 0x00, 0, RQF_RETENTION, 0x00, EX_EPRORT, false,
         "[twinseize] Retention time is left. :R-time=600, (DRflag=3,inputflag=0)"},
        {"mask covers part", 0x00, 0, RQF_RETENTION, 0x04, EX_EPRORT, false,
         "(DRflag=3,inputflag=4)"},
        {"mask covers all", 0x00, 0, RQF_RETENTION, 0x02, 0, true, nullptr},
        {"build only", 0x00, 0, RQF_BUILDONLY, 0, 0, false, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(1);
        hardvalues(h.devs[0]);
        h.devs[0].pd_hd0 = r.hd0;
        h.devs[0].pd_hd12 = r.hd12;
        h.req.rq_flags = r.flags;
        h.req.rq_hard.hd_mask = r.mask;
        // The expected texts resemble each other, so a line left by an earlier row could satisfy
        // the search of a later one.
        logs.clear();
        const size_t before = fi.requests().size();
        // An answer queued for a row that sends nothing would wait and be taken by the next row's
        // request.
        if (r.sent) answer(0);
        EXPECT_EQ(lcmd_setharddata(&h.g, 0), r.want);
        EXPECT_EQ(fi.requests().size(), before + (r.sent ? 1 : 0));
        if (r.line != nullptr) {
            EXPECT_NE(logs.log.find(r.line), std::string::npos) << logs.log;
        }
    }
    // A failed exchange is logged and returned.
    handgrp h(1);
    answer(-14);
    EXPECT_EQ(lcmd_setharddata(&h.g, 0), -14);
    EXPECT_NE(logs.log.find("[twinseize] L_CMD(SETHARDDATA) ERROR :rc = -14"), std::string::npos);
}

}  // namespace
