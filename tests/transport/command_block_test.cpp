// Command blocks: header forms, parameter area, serial placement and write
// sizes against bytes written out by hand, and the answer checks.
#include "transport/command_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "arraysim/simulated_array.h"
#include "instance/simulated_arrays.h"
#include "protocol/exit_codes.h"
#include "tests/support/log_capture.h"
#include "transport/scsi_passthrough.h"

namespace {

// Checks the command block code from request to answer: tests build a zeroed request, encode it
// for a unit and a road (write-then-read, write-only or port flag), and compare the block with
// literal bytes. Answer tests then copy the encoded block as a stand-alone reply, set header byte
// 5 to what a good answer carries, damage chosen bytes and pass it to the check. Encoding has to
// come first, because the check and the copy-back both take the record it fills in (form,
// parameter length, write size). The fixture at the end sends the same blocks through the SCSI
// layer to a simulated array and checks its real replies.
lcmd_body mkreq(int code, int32_t port, int32_t targ, int32_t lun, int32_t mu, uint16_t ldev,
                uint8_t flags = 0, int32_t mode = 100) {
    lcmd_body r;
    std::memset(&r, 0, sizeof r);
    r.lb_opcode = static_cast<uint8_t>(code);
    r.lb_port = port;
    r.lb_targ = targ;
    r.lb_lun = lun;
    r.lb_mun = mu;
    r.lb_ldev = ldev;
    r.lb_flags = flags;
    r.lb_ftbl = mode;
    r.lb_serial = -1;
    return r;
}

// n must stay within the header array; nothing here bounds it.
std::vector<uint8_t> hdr(const cmddev_blk& b, int n = 8) {
    return std::vector<uint8_t>(b.hdr, b.hdr + n);
}
// Offsets count from the start of the whole 512-byte block, not from the parameter area. Parameter
// byte k sits at block byte 8 + k in the plain forms and 12 + k in the extended port form, so a
// serial at area offset 500 or 496 respectively shows up at 508 either way. from + n must not pass
// 512.
std::vector<uint8_t> bytes(const cmddev_blk& b, int from, int n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
    return std::vector<uint8_t>(p + from, p + from + n);
}

// One encode call and its expected header. Rows are filled by position, so the four numbers after
// the code are port, target, LUN and MU in that order.
struct hdrcase {
    const char* name;
    int code;
    int32_t port, targ, lun, mu;
    uint16_t ldev;
    uint8_t flags;
    // The unit's own mode picks the target translation. The request's lb_ftbl stays at 100 in each
    // row, including those whose unit says mode 0, 4 or 7.
    cmdblk_unit unit;
    int path;
    std::vector<uint8_t> want;  // block bytes 0-7
};

// Fields in order: data type, mixport, AL-PA, mode. Mode 100 with AL-PA 0xFF leaves the request's
// target untranslated.
const cmdblk_unit DT0{0, 0, 0xFF, 100};
const cmdblk_unit DT1{1, 0, 0xFF, 100};

TEST(CmdBlk, HeaderBytesByForm) {
    // In the first row port 33 is 0x21 and LUN 0x123 has upper part 1, so byte 0 is 0x21 | 1 << 6
    // = 0x61; byte 4 is 0x40 with the request flag 0x20 added, 0x60. The full operand form instead
    // spreads port, LUN and MU over bytes 0-4 as 1 + 2 + 2 bytes, which cuts port 0x105 down to 5.
    // Code 197 appears on both roads because its header differs: the LDEV is sent on
    // write-then-read and left zero on write-only.
    const std::vector<hdrcase> cases = {
        // Path form, mode 100: byte 0 = port | (V div 256 mod 4) << 6.
        {"path",
         32,
         33,
         5,
         0x123,
         2,
         0x0456,
         0x20,
         DT0,
         CMDBLK_WRRD,
         {0x61, 5, 0x23, 2, 0x60, 32, 0x04, 0x56}},
        // No target: the LUN's upper bits stay out of byte 0.
        {"notarget",
         160,
         3,
         0xFFFF,
         0x1234,
         0,
         7,
         0,
         DT0,
         CMDBLK_WRRD,
         {0x03, 0xFF, 0x34, 0, 0x40, 160, 0, 7}},
        // Mode 0, AL-PA 0xE8 (loop id 1): target byte from the table (1), LUN as given.
        {"mode0",
         32,
         4,
         9,
         0x10,
         0,
         1,
         0,
         {0, 0, 0xE8, 0},
         CMDBLK_WRRD,
         {0x04, 1, 0x10, 0, 0x40, 32, 0, 1}},
        // Mode 4 (loop ids): request's target, V = LUN + target x 8 = 0x200.
        {"mode4",
         32,
         4,
         2,
         0x1F0,
         0,
         1,
         0,
         {0, 0, 0xE8, 4},
         CMDBLK_WRRD,
         {0x84, 2, 0x00, 0, 0x40, 32, 0, 1}},
        // Mode 4 with the client's target far out of range: LUN + target x 8
        // wraps in 32 bits (0x10 + 0x20000001 x 8 = 0x18) instead of overflowing.
        {"mode4 huge target",
         32,
         4,
         0x20000001,
         0x10,
         0,
         1,
         0,
         {0, 0, 0xE8, 4},
         CMDBLK_WRRD,
         {0x04, 0x01, 0x18, 0, 0x40, 32, 0, 1}},
        // A mode outside 0..4 never indexes the tables: the request's target stands.
        {"mode7",
         32,
         4,
         9,
         0x10,
         0,
         1,
         0,
         {0, 0, 0xE8, 7},
         CMDBLK_WRRD,
         {0x04, 9, 0x10, 0, 0x40, 32, 0, 1}},
        // Unknown AL-PA (0xFF) and AL-PA 0 do not translate.
        {"alpa0",
         32,
         4,
         9,
         0x10,
         0,
         1,
         0,
         {0, 0, 0, 0},
         CMDBLK_WRRD,
         {0x04, 9, 0x10, 0, 0x40, 32, 0, 1}},
        // Operand forms of the write-then-read road (data type 0).
        {"op242",
         242,
         5,
         0,
         0x0102,
         0x0304,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {5, 1, 2, 3, 4, 0xF2, 5, 6}},
        {"op244",
         244,
         0x105,
         0,
         0x0102,
         0x0304,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {5, 1, 2, 3, 4, 0xF4, 5, 6}},
        {"op213",
         213,
         1,
         0,
         0,
         0x0A0B,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {0x0A, 0x0B, 0, 0, 0, 213, 5, 6}},
        {"op214",
         214,
         1,
         0,
         0,
         0x0A0B,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {0x0A, 0x0B, 0, 0, 0, 214, 0, 0}},
        {"op219",
         219,
         1,
         0,
         0,
         0x0A0B,
         0x0506,
         0,
         DT1,
         CMDBLK_WRRD,
         {0x0A, 0x0B, 0, 0, 0, 219, 5, 6}},
        {"op220",
         220,
         1,
         0,
         0,
         0x0A0B,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {0x0A, 0x0B, 0, 0, 0, 220, 0, 0}},
        {"op222",
         222,
         1,
         0,
         0,
         0x0A0B,
         0x0506,
         0,
         DT0,
         CMDBLK_WRRD,
         {0x0A, 0x0B, 0, 0, 0, 222, 0, 0}},
        {"op231",
         231,
         9,
         0,
         0,
         0x0107,
         0x0011,
         0x20,
         DT0,
         CMDBLK_WRRD,
         {9, 0, 0, 0, 7, 231, 0, 0x11}},
        {"op128", 128, 9, 0, 0, 0x0107, 0x0011, 0, DT0, CMDBLK_WRRD, {9, 0, 0, 7, 7, 128, 0, 0x11}},
        {"op197",
         197,
         9,
         0,
         0,
         0x0107,
         0x0011,
         0x20,
         DT0,
         CMDBLK_WRRD,
         {9, 0, 0, 0, 7, 197, 0, 0x11}},
        // Short operand set: operand form whatever the data type.
        {"op212dt1",
         212,
         9,
         0,
         0,
         0x0107,
         0x0011,
         0,
         DT1,
         CMDBLK_WRRD,
         {9, 0, 0, 0, 7, 212, 0, 0x11}},
        // Operand set but not short, on data type 1: path form.
        {"197dt1", 197, 9, 3, 4, 5, 0x0011, 0, DT1, CMDBLK_WRRD, {9, 3, 4, 5, 0x40, 197, 0, 0x11}},
        // Write-only road.
        {"wrt245",
         245,
         5,
         0,
         0x0102,
         0x0304,
         0x0506,
         0,
         DT0,
         CMDBLK_WRT,
         {5, 1, 2, 3, 4, 245, 5, 6}},
        {"wrt210",
         210,
         7,
         0,
         0,
         0x0304,
         0x0506,
         0x02,
         DT0,
         CMDBLK_WRT,
         {7, 0, 0, 0, 0x42, 210, 5, 6}},
        {"wrt197",
         197,
         7,
         0,
         0,
         0x0304,
         0x0506,
         0x02,
         DT0,
         CMDBLK_WRT,
         {7, 0, 0, 0, 0x42, 197, 0, 0}},
        {"wrt247",
         247,
         5,
         0,
         0x0102,
         0x0304,
         0x0506,
         0,
         DT0,
         CMDBLK_WRT,
         {5, 1, 2, 3, 4, 247, 5, 6}},
        {"wrt211",
         211,
         7,
         0,
         0,
         0x0304,
         0x0506,
         0x02,
         DT0,
         CMDBLK_WRT,
         {7, 0, 0, 0, 0x42, 211, 5, 6}},
        // 242 on the write-only road is one of "the other codes": no LDEV.
        {"wrt242",
         242,
         5,
         0,
         0x0102,
         0x0304,
         0x0506,
         0x02,
         DT1,
         CMDBLK_WRT,
         {5, 0, 0, 0, 0x42, 242, 0, 0}},
        // 247 is not in the short set: path form on data type 1.
        {"wrt247dt1",
         247,
         5,
         1,
         0x0102,
         0x0304,
         0x0506,
         0x02,
         DT1,
         CMDBLK_WRT,
         {0x45, 1, 2, 4, 0x42, 247, 5, 6}},
        // Port-flag request: path form, byte 1 0xFF, LUN value 0, no MU.
        {"portflag",
         160,
         7,
         0xFFFF,
         0,
         3,
         0x0506,
         0x01,
         DT0,
         CMDBLK_PORTFLAG,
         {7, 0xFF, 0, 0, 0x41, 160, 5, 6}},
    };
    for (const hdrcase& c : cases) {
        SCOPED_TRACE(c.name);
        lcmd_body r = mkreq(c.code, c.port, c.targ, c.lun, c.mu, c.ldev, c.flags);
        cmddev_blk b;
        cmdblk_enc e;
        // b and e start uninitialised. ASSERT leaves the whole test on a failed encode, so the
        // comparisons below never read an unfilled block.
        ASSERT_EQ(cmdblk_encode(&r, c.unit, c.path, 0, &b, &e), 0);
        EXPECT_EQ(hdr(b), c.want);
        // No row sets mixport, so the parameter area is the full 512 - 8 = 504 bytes.
        EXPECT_EQ(e.paramlen, 504);
    }
}

// The code tables, one code at a time, against the lists as the protocol
// states them: the operand set (32 codes), the short operand set, the serial
// placement and the content rule of the answer.
TEST(CmdBlk, EveryCodeAgainstTheLists) {
    const std::vector<int> operand = {128, 129, 192, 193, 194, 197, 201, 208, 209, 210, 211,
                                      212, 213, 214, 215, 216, 217, 218, 219, 220, 222, 224,
                                      225, 226, 227, 228, 229, 231, 242, 244, 245, 247};
    // Catches a code dropped from or added to the list above before the loop reports it as an
    // encoder mismatch.
    ASSERT_EQ(operand.size(), 32u);
    // A subset of the operand list. These codes keep the operand form on data type 1, where the
    // other operand codes fall back to the path form.
    const std::vector<int> shortset = {212, 213, 219, 225, 229, 242, 245};
    // Each row pairs codes with the offset of the four serial bytes inside the parameter area. No
    // code appears in two rows, so the lookup order below does not matter. 242 and 245 are absent
    // because their placement depends on the port.
    const std::vector<std::pair<std::vector<int>, int>> serial = {
        {{160, 34, 35, 36, 37, 38}, 0},
        {{219}, 4},
        {{32, 39}, 12},
        {{16, 18, 19, 203, 204}, 496},
        {{128, 129, 175, 178, 180, 200, 201, 212, 213, 214,
          215, 222, 224, 225, 226, 227, 228, 229, 244, 247},
         500},
    };
    // Codes whose answer passes whatever its parameter bytes hold. 32 and 160 are left out since
    // their content is inspected; the loop adds them back because all-zero parameters satisfy both
    // rules for LDEV 0.
    const std::vector<int> accepted = {34,  35,  36,  37,  38,  128, 129, 197, 201,
                                       204, 208, 209, 212, 213, 214, 215, 216, 217,
                                       218, 219, 220, 222, 224, 225, 231, 242, 244};
    auto has = [](const std::vector<int>& v, int c) {
        return std::find(v.begin(), v.end(), c) != v.end();
    };
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const bool op = has(operand, code);
        const bool sh = has(shortset, code);
        EXPECT_EQ(cmdblk_isoperand(code, 0), op ? 1 : 0);
        EXPECT_EQ(cmdblk_isoperand(code, 1), sh ? 1 : 0);
        // -1 means the code carries no serial in the block.
        int off = -1;
        for (const auto& row : serial)
            if (has(row.first, code)) off = row.second;
        // Port 5 is what turns the serial on for 242 and 245; with port 0, one line below, they
        // give -1 like any unlisted code.
        const int off5 = (code == 242 || code == 245) ? 500 : off;
        EXPECT_EQ(cmdblk_serialoff(code, 0), off);
        EXPECT_EQ(cmdblk_serialoff(code, 5), off5);

        // The answer that echoes the header as its form asks; zero
        // parameters (LDEV count 0, SHOWPAIR's byte 2 equal to LDEV 0).
        for (const cmdblk_unit& u : {DT0, DT1}) {
            // A fresh request for each unit, because encoding can change the request's data (see
            // code 129).
            lcmd_body r = mkreq(code, 1, 0, 0, 0, 0);
            cmddev_blk b;
            cmdblk_enc e;
            ASSERT_EQ(cmdblk_encode(&r, u, CMDBLK_WRRD, 0, &b, &e), 0);
            // Both units have mixport 0, so the choice is between operand and path form; the
            // extended form cannot occur here.
            const bool oper = u.datatype == 1 ? sh : op;
            EXPECT_EQ(e.form, oper ? CMDBLK_FORM_OPER : CMDBLK_FORM_PATH);
            EXPECT_EQ(b.hdr[5], code);
            // Data type 1 doubles the transfer on this road although the block itself is still 512
            // bytes.
            EXPECT_EQ(e.wrsize, u.datatype == 1 ? 1024 : 512);
            cmddev_blk ans;
            std::memset(&ans, 0, sizeof ans);
            std::memcpy(ans.hdr, b.hdr, 8);
            // Operand-form answers for codes 176 to 202 echo the code itself; the rest carry 0xFF.
            // Code 197 therefore expects 197 on data type 0, but 0xFF on data type 1, where it is
            // sent in path form.
            ans.hdr[5] = (oper && code >= 176 && code <= 202) ? code : 0xFF;
            int conflict = -1;
            const bool ok = has(accepted, code) || code == 32 || code == 160;
            EXPECT_EQ(cmdblk_check(&r, e, &ans, &conflict), ok ? 0 : EX_OPTINV);
            // 14 is the conflict number for a code with no content rule and no place in the
            // accepted list.
            EXPECT_EQ(conflict, ok ? 0 : 14);
            // Byte 5 of the other kind is refused without a conflict number.
            ans.hdr[5] = ans.hdr[5] == 0xFF ? 0xFE : 0xFF;
            EXPECT_EQ(cmdblk_check(&r, e, &ans, &conflict), EX_OPTINV);
            // For unlisted codes the previous call left 14 here, so 0 shows that the check resets
            // the number when it refuses a header.
            EXPECT_EQ(conflict, 0);
        }
    }
}

TEST(CmdBlk, PoolInfoMapsDataByteOne) {
    // Values 2 and 3 are lowered by 2 and flagged with header byte 1 = 1; the other rows go
    // through unchanged with byte 1 = 0. Header byte 0 repeats the mapped value: 3 gives data 1
    // and header 1, 1.
    struct {
        uint8_t in, out, hdr0, hdr1;
    } const cases[] = {{2, 0, 0, 1}, {3, 1, 1, 1}, {5, 5, 5, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.in});
        lcmd_body r = mkreq(129, 0, 0, 0x0ABC, 0x0107, 0x0022);
        r.lb_data[1] = c.in;
        cmddev_blk b;
        cmdblk_enc e;
        ASSERT_EQ(cmdblk_encode(&r, DT0, CMDBLK_WRRD, 0x01020304, &b, &e), 0);
        EXPECT_EQ(hdr(b), (std::vector<uint8_t>{c.hdr0, c.hdr1, 0, 7, 0xBC, 129, 0, 0x22}));
        // The encoder rewrites the caller's request. Encoding the same request twice would lose
        // the flag: 2 becomes 0 with header byte 1 set, and a second pass sees a plain 0 and
        // clears it.
        EXPECT_EQ(r.lb_data[1], c.out);
        EXPECT_EQ(b.param[1], c.out);  // mapped before the copy
        // Code 129 places its serial at area offset 500, which is block byte 8 + 500 = 508, high
        // byte first.
        EXPECT_EQ(bytes(b, 508, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(CmdBlk, SerialPlacementByCode) {
    struct {
        int code;
        int32_t port;
        int off;
    } const cases[] = {{160, 0, 0},   {34, 0, 0},    {38, 0, 0},    {219, 0, 4},   {32, 0, 12},
                       {39, 0, 12},   {16, 0, 496},  {18, 0, 496},  {204, 0, 496}, {128, 0, 500},
                       {201, 0, 500}, {247, 0, 500}, {175, 0, 500}, {242, 5, 500}, {245, 5, 500},
                       {242, 1, -1},  {245, 6, -1},  {17, 0, -1},   {231, 0, -1},  {208, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cmdblk_serialoff(c.code, c.port), c.off);
        lcmd_body r = mkreq(c.code, c.port, 0, 0, 0, 0);
        // A non-zero filler makes stray writes visible: outside the four serial bytes the area
        // must still be 0x5A, and for offset -1 that means the entire area, even though a serial
        // was passed in.
        std::memset(r.lb_data, 0x5A, sizeof r.lb_data);
        cmddev_blk b;
        cmdblk_enc e;
        ASSERT_EQ(cmdblk_encode(&r, DT0, CMDBLK_WRRD, 0xA1B2C3D4, &b, &e), 0);
        for (int i = 0; i < CMDBLK_PARAMSZ; ++i) {
            // For offset 12 this is true for i = 12 to 15, which must hold A1, B2, C3, D4. The
            // test on c.off keeps -1 from matching bytes 0 to 2.
            const bool in = c.off >= 0 && i >= c.off && i < c.off + 4;
            const uint8_t want =
                in ? std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}[i - c.off] : 0x5A;
            ASSERT_EQ(b.param[i], want) << "parameter byte " << i;
        }
    }
}

TEST(CmdBlk, ExtendedPortForm) {
    const cmdblk_unit mix{0, 1, 0xFF, 100};
    // The port code is decimal: 30012 splits into host-group part 3 and port 12, sent as two
    // big-endian pairs in block bytes 8-11 (0, 3, 0, 12). Flag byte 0x70 is 0x40, plus 0x10 for
    // this form, plus the request's 0x20.
    lcmd_body r = mkreq(16, 30012, 1, 0x345, 2, 0x0099, 0x20);
    // Each data byte holds its own index modulo 256, so a shifted copy shows at once.
    for (int i = 0; i < 512; ++i) r.lb_data[i] = static_cast<uint8_t>(i);
    cmddev_blk b;
    cmdblk_enc e;
    ASSERT_EQ(cmdblk_encode(&r, mix, CMDBLK_WRRD, 0x11223344, &b, &e), 0);
    EXPECT_EQ(e.form, CMDBLK_FORM_XPATH);
    // The port code takes four more bytes after the header, leaving 512 - 12 = 500 for parameters.
    EXPECT_EQ(e.paramlen, 500);
    EXPECT_EQ(bytes(b, 0, 12),
              (std::vector<uint8_t>{0x03, 1, 0x45, 2, 0x70, 16, 0x00, 0x99, 0, 3, 0, 12}));
    EXPECT_EQ(bytes(b, 12, 4), (std::vector<uint8_t>{0, 1, 2, 3}));  // data from block byte 12
    EXPECT_EQ(bytes(b, 508, 4),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));  // 496-499 of the area

    // A code whose serial sits at 500-503: placed in the block's last four
    // bytes, nothing written past them.
    const cmdblk_unit mix1{1, 1, 0xFF, 100};
    // 201 is not in the short set, so on data type 1 it takes the path form, and mixport makes
    // that the extended one. Its offset 500 would land at 12 + 500 = 512, just past the block, so
    // the encoder has to pull it back by four.
    lcmd_body r2 = mkreq(201, 7, 0, 0, 0, 1);
    std::memset(r2.lb_data, 0x77, sizeof r2.lb_data);
    // The filler behind the block turns an overrun by the encoder into a failed comparison instead
    // of silent stack damage.
    struct {
        cmddev_blk blk;
        uint8_t guard[16];
    } g;
    std::memset(&g, 0xEE, sizeof g);
    ASSERT_EQ(cmdblk_encode(&r2, mix1, CMDBLK_WRRD, 0xCAFEF00D, &g.blk, &e), 0);
    EXPECT_EQ(e.form, CMDBLK_FORM_XPATH);
    // Bytes 504-507 still hold request data: the serial replaces the last four copied parameter
    // bytes and nothing before them.
    EXPECT_EQ(bytes(g.blk, 504, 8),
              (std::vector<uint8_t>{0x77, 0x77, 0x77, 0x77, 0xCA, 0xFE, 0xF0, 0x0D}));
    for (uint8_t x : g.guard) EXPECT_EQ(x, 0xEE);

    // Without mixport a host-group port code cannot be expressed.
    lcmd_body r3 = mkreq(32, 10001, 0, 0, 0, 1);
    // The plain path header has room for a port number in byte 0 beside two LUN bits, and no field
    // for a host group, so the encoder refuses instead of truncating.
    EXPECT_EQ(cmdblk_encode(&r3, DT0, CMDBLK_WRRD, 0, &b, &e), EX_ENOSUP);
    // The operand form carries no port code, so it is not refused.
    lcmd_body r4 = mkreq(197, 10001, 0, 0, 0, 1);
    EXPECT_EQ(cmdblk_encode(&r4, DT0, CMDBLK_WRRD, 0, &b, &e), 0);
}

TEST(CmdBlk, ExtendedPortHeaders) {
    const cmdblk_unit mix{0, 1, 0xFF, 100};
    struct {
        const char* name;
        int code;
        int32_t port, targ, lun, mu;
        int path;
        std::vector<uint8_t> want;  // block bytes 0-11
    } const cases[] = {
        // No target: byte 0 is still V div 256 (V = LUN), byte 1 the target's low byte.
        {"no target",
         160,
         20005,
         0xFFFF,
         0x1234,
         1,
         CMDBLK_WRRD,
         {0x12, 0xFF, 0x34, 1, 0x50, 160, 0, 9, 0, 2, 0, 5}},
        // A plain port: host-group part 0.
        {"plain port", 32, 7, 3, 0x10, 0, CMDBLK_WRRD, {0, 3, 0x10, 0, 0x50, 32, 0, 9, 0, 0, 0, 7}},
        // Port flag: byte 1 0xFF, LUN value 0, no MU, the port code at 8-11.
        {"port flag",
         160,
         10003,
         0xFFFF,
         0,
         4,
         CMDBLK_PORTFLAG,
         {0, 0xFF, 0, 0, 0x50, 160, 0, 9, 0, 1, 0, 3}},
        // Write-only road, a path-form code.
        {"write only",
         39,
         30012,
         1,
         0x345,
         2,
         CMDBLK_WRT,
         {0x03, 1, 0x45, 2, 0x50, 39, 0, 9, 0, 3, 0, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flag 0x10 is the same bit the extended form sets itself, so the two merge and byte 4
        // reads 0x50 in each row.
        lcmd_body r = mkreq(c.code, c.port, c.targ, c.lun, c.mu, 9, 0x10);
        cmddev_blk b;
        cmdblk_enc e;
        // Byte 0 holds the upper LUN part alone here, since the port has moved to bytes 10-11. LUN
        // 0x1234 gives 0x12 in full, where the plain form keeps two bits at most.
        ASSERT_EQ(cmdblk_encode(&r, mix, c.path, 0, &b, &e), 0);
        EXPECT_EQ(e.form, CMDBLK_FORM_XPATH);
        EXPECT_EQ(bytes(b, 0, 12), c.want);
        EXPECT_EQ(e.wrsize, 512);
    }
}

TEST(CmdBlk, WriteSizeAndParameterLength) {
    // The write size grows to 1024 for data type 1 on the write-then-read road; the same code and
    // unit on the write-only road stays at 512.
    struct {
        int code;
        cmdblk_unit u;
        int path;
        int wrsize;
        int copied;  // parameter bytes taken from the data area
    } const cases[] = {
        {33, DT0, CMDBLK_WRRD, 512, 504},
        {33, DT1, CMDBLK_WRRD, 1024, 504},
        {33, DT1, CMDBLK_WRT, 512, 504},
        {242, DT1, CMDBLK_WRRD, 1024, 504},
        {197,
         {0, 1, 0xFF, 100},
         CMDBLK_WRRD,
         512,
         504},  // operand form: 504 on the write-then-read road
        {197, {0, 1, 0xFF, 100}, CMDBLK_WRT, 512, 500},  // write-only road: 500 with mixport
        {160, {0, 1, 0xFF, 100}, CMDBLK_PORTFLAG, 512, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        lcmd_body r = mkreq(c.code, 1, 0, 0, 0, 0);
        std::memset(r.lb_data, 0x33, sizeof r.lb_data);
        cmddev_blk b;
        cmdblk_enc e;
        // Serial 0 must leave the data alone for the 160 row: that code's serial offset is 0, so
        // four stored zero bytes would end the count below at once.
        ASSERT_EQ(cmdblk_encode(&r, c.u, c.path, 0, &b, &e), 0);
        EXPECT_EQ(e.wrsize, c.wrsize);
        // The start of the area depends on the form, so it is asked for rather than taken as
        // b.param: in the extended form b.param begins with the port code.
        const uint8_t* p = cmdblk_params(&b, e.form);
        // Counting stops at the first byte that is not filler or at the reported length, so a
        // short copy and a wrong paramlen both fail.
        int n = 0;
        while (n < e.paramlen && p[n] == 0x33) ++n;
        EXPECT_EQ(n, c.copied);
    }
}

TEST(CmdBlk, SetCtqmOrderOnWriteOnlyRoad) {
    lcmd_body r = mkreq(39, 1, 0, 0, 0, 0);
    cmddev_blk b;
    cmdblk_enc e;
    ASSERT_EQ(cmdblk_encode(&r, DT0, CMDBLK_WRT, 0, &b, &e), 0);
    // The request's data is zero here, so the four 0xFF bytes at area offset 468 come from the
    // encoder.
    EXPECT_EQ(bytes(b, 8 + 468, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    lcmd_body r2 = mkreq(39, 1, 0, 0, 0, 0);
    ASSERT_EQ(cmdblk_encode(&r2, DT0, CMDBLK_WRRD, 0, &b, &e), 0);
    // b still held the 0xFF bytes of the first encode, so zeros also show that the parameter area
    // is rewritten on each call.
    EXPECT_EQ(bytes(b, 8 + 468, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// ---- answer checks -------------------------------------------------------------

struct encoded {
    // The request as the encoder left it, which the check and the copy-back need, not the one the
    // caller passed in.
    lcmd_body req;
    cmddev_blk blk;
    cmdblk_enc enc;
};

// Takes the request by value, so the caller's copy stays unchanged. A failed encode is recorded
// but does not stop the test: gtest's ASSERT macros cannot be used in a function that returns a
// value.
encoded enc(lcmd_body r, const cmdblk_unit& u, int path = CMDBLK_WRRD) {
    encoded x;
    x.req = r;
    EXPECT_EQ(cmdblk_encode(&x.req, u, path, 0, &x.blk, &x.enc), 0);
    return x;
}

int check(const encoded& x, const cmddev_blk& ans, int* conflict) {
    return cmdblk_check(&x.req, x.enc, &ans, conflict);
}

TEST(CmdBlk, PathAnswerEcho) {
    encoded x = enc(mkreq(32, 33, 5, 0x123, 2, 0x0456, 0x20), DT0);  // code 32
    cmddev_blk ans = x.blk;
    ans.hdr[5] = 0xFF;
    // LDEV 0x0456 has low byte 0x56. Without it the header would pass and the content rule would
    // refuse the answer.
    ans.param[2] = 0x56;  // SHOWPAIR: LDEV low byte at k = 2
    int conflict = -1;
    EXPECT_EQ(check(x, ans, &conflict), 0);
    EXPECT_EQ(conflict, 0);

    // Each row changes one header byte of a good answer. Byte 0 is 0x61, so 0x62 alters the port
    // and 0x21 drops the LUN bits; byte 4 is 0x60, so 0x70 adds a bit and 0x20 loses 0x40.
    struct {
        const char* name;
        int byte;
        uint8_t value;
    } const bad[] = {{"code not 0xFF", 5, 0xFE}, {"port", 0, 0x62},          {"target", 1, 6},
                     {"lun", 2, 0x24},           {"lun high bits", 0, 0x21}, {"mu", 3, 3},
                     {"flag", 4, 0x70},          {"flag lost", 4, 0x20}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // Starts from the good answer each time, so a refusal is due to this row's byte alone.
        cmddev_blk a = ans;
        a.hdr[b.byte] = b.value;
        EXPECT_EQ(check(x, a, &conflict), EX_OPTINV);
        EXPECT_EQ(conflict, 0);
    }
}

TEST(CmdBlk, NoTargetAnswerEchoesLunLowByte) {
    encoded x = enc(mkreq(160, 3, 0xFFFF, 0x1234, 0, 7), DT0);
    cmddev_blk ans = x.blk;
    ans.hdr[5] = 0xFF;
    // The first two parameter bytes are the LDEV count; zero satisfies the content rule and leaves
    // the header as the thing under test.
    std::memset(ans.param, 0, 2);
    int conflict = 0;
    EXPECT_EQ(check(x, ans, &conflict), 0);
    ans.hdr[2] = 0x35;
    EXPECT_EQ(check(x, ans, &conflict), EX_OPTINV);
}

TEST(CmdBlk, OperandAnswerByteFive) {
    // 197 and 201 lie in the range 176 to 202 and must come back as themselves; 242 and 212 lie
    // outside it and must come back as 0xFF. The swapped values are refused.
    struct {
        int code;
        uint8_t ans5;
        int rc;
    } const cases[] = {{197, 197, 0},         {197, 0xFF, EX_OPTINV}, {242, 0xFF, 0},
                       {242, 242, EX_OPTINV}, {201, 201, 0},          {212, 0xFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        encoded x = enc(mkreq(c.code, 1, 0, 2, 3, 4), DT0);
        ASSERT_EQ(x.enc.form, CMDBLK_FORM_OPER);
        cmddev_blk ans = x.blk;
        ans.hdr[5] = c.ans5;
        int conflict = 0;
        EXPECT_EQ(check(x, ans, &conflict), c.rc);
        // With byte 5 right, any other header byte changed is refused.
        ans.hdr[5] = (c.code >= 176 && c.code <= 202) ? static_cast<uint8_t>(c.code) : 0xFF;
        EXPECT_EQ(check(x, ans, &conflict), 0);
        // Flips the low bit of the LDEV's high byte, 0 to 1, in an answer that has just passed.
        ans.hdr[6] ^= 1;
        EXPECT_EQ(check(x, ans, &conflict), EX_OPTINV);
    }
}

TEST(CmdBlk, ContentChecks) {
    // The LDEV count is big-endian: 0xFE, 0xFF is 65279 and passes, while 0xFF, 0x00 is 65280 and
    // gives conflict 13. For code 32 the LDEV's low byte is looked for at parameter byte 2, or at
    // byte 3 when the bytes 1, 0x80 come first. The "wrong" row has 0x56 at byte 3, yet fails with
    // 12 because byte 2 is the one compared.
    struct {
        const char* name;
        int code;
        uint8_t p0, p1, p2, p3;
        int rc, conflict;
    } const cases[] = {
        {"ldev count 0", 160, 0, 0, 0, 0, 0, 0},
        {"ldev count 65279", 160, 0xFE, 0xFF, 0, 0, 0, 0},
        {"ldev count 65280", 160, 0xFF, 0x00, 0, 0, EX_OPTINV, 13},
        {"showpair k=2", 32, 0, 0, 0x56, 0, 0, 0},
        {"showpair k=2 wrong", 32, 0, 0, 0x57, 0x56, EX_OPTINV, 12},
        {"showpair k=3", 32, 1, 0x80, 0, 0x56, 0, 0},
        {"showpair k=2 when bit 7 clear", 32, 1, 0x7F, 0x56, 0, 0, 0},
        {"accepted code", 37, 9, 9, 9, 9, 0, 0},
        {"unlisted code", 16, 0, 0, 0, 0, EX_OPTINV, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encoded x = enc(mkreq(c.code, 1, 0, 2, 3, 0x0456), DT0);
        cmddev_blk ans = x.blk;
        ans.hdr[5] = 0xFF;
        ans.param[0] = c.p0;
        ans.param[1] = c.p1;
        ans.param[2] = c.p2;
        ans.param[3] = c.p3;
        int conflict = -1;
        EXPECT_EQ(check(x, ans, &conflict), c.rc);
        EXPECT_EQ(conflict, c.conflict);
    }
}

TEST(CmdBlk, ExtendedAnswerAndPortFlag) {
    const cmdblk_unit mix{0, 1, 0xFF, 100};
    encoded x = enc(mkreq(32, 30012, 1, 0x345, 2, 0x0099, 0x20), mix);
    cmddev_blk ans = x.blk;
    ans.hdr[5] = 0xFF;
    int conflict = 0;
    // The first four parameter bytes are the port code 0, 3, 0, 12. Read as SHOWPAIR content, byte
    // 2 would be 0 against LDEV low byte 0x99 and the answer would be refused.
    EXPECT_EQ(check(x, ans, &conflict), 0);  // no SHOWPAIR content rule in this form
    cmddev_blk a = ans;
    a.param[3] = 13;  // port code 30013
    EXPECT_EQ(check(x, a, &conflict), EX_OPTINV);
    a = ans;
    // The extended form's own bit must come back too: 0x70 becomes 0x60 and is refused.
    a.hdr[4] &= ~0x10;
    EXPECT_EQ(check(x, a, &conflict), EX_OPTINV);

    encoded p = enc(mkreq(160, 7, 0xFFFF, 0, 3, 1), DT0, CMDBLK_PORTFLAG);
    ans = p.blk;
    ans.hdr[5] = 0xFF;
    ans.hdr[3] = 9;  // not checked on this road
    EXPECT_EQ(check(p, ans, &conflict), 0);
    ans.param[0] = 0xFF;
    ans.param[1] = 0x00;
    // The LDEV count limit holds on the port-flag road as well, with the same conflict number.
    EXPECT_EQ(check(p, ans, &conflict), EX_OPTINV);
    EXPECT_EQ(conflict, 13);
    ans = p.blk;
    ans.hdr[5] = 0xFF;
    // Byte 2, the LUN value, was sent as 0 and is still compared on this road, unlike byte 3.
    ans.hdr[2] = 1;
    EXPECT_EQ(check(p, ans, &conflict), EX_OPTINV);
    EXPECT_EQ(conflict, 0);
}

TEST(CmdBlk, CopyBackTakesTheParameterArea) {
    encoded x = enc(mkreq(37, 1, 0, 2, 3, 4), DT0);
    cmddev_blk ans = x.blk;
    for (int i = 0; i < CMDBLK_PARAMSZ; ++i) ans.param[i] = static_cast<uint8_t>(i * 7);
    // Filled after encoding, so the request's old data cannot pass for copied bytes, and the tail
    // shows where the copy stops.
    std::memset(x.req.lb_data, 0xEE, sizeof x.req.lb_data);
    cmdblk_copyback(&x.req, x.enc, &ans);
    for (int i = 0; i < 504; ++i) ASSERT_EQ(x.req.lb_data[i], static_cast<uint8_t>(i * 7));
    // The request's data area is 512 bytes but the plain form returns 504, so the last eight keep
    // the caller's content.
    for (int i = 504; i < 512; ++i) EXPECT_EQ(x.req.lb_data[i], 0xEE);
}

}  // namespace

// ---- the encoder against the simulated array -------------------------------------

namespace {

// Gives each test an empty simulator behind the SCSI layer; array() fills it and roundtrip() runs
// one command against it.
struct CmdBlkSim : ::testing::Test {
    void SetUp() override {
        asim_reset();
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
    }
    void TearDown() override {
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        asim_reset();
    }
    // One array of data type dt with LDEVs on port 7 (LUN 0x10, target 1) and
    // behind host group 2 of port 12 (LUN 0x345); the handle of its device.
    intptr_t array(int dt, int mixport) {
        // Serial 64015 ties three places together: this array, the name opened at the end, and the
        // serial that roundtrip() encodes. Change one and the others must follow.
        asim_array_cfg c = asim_defaults(64015);
        c.datatype = dt;
        c.mixport = mixport;
        const int a = asim_addarray(&c);
        asim_cmddev_cfg d{};
        // Must match the last part of the name passed to scsipt_open.
        d.ldev = 256;
        d.vserial = -1;
        asim_addcmddev(a, &d);
        asim_ldev_cfg l{0x0123, 7, -1, 1, 0x10};
        asim_addldev(a, &l);
        // Reached with port code 30012: the code's host-group part is one above the group number
        // given here, 3 for group 2, as 0 stands for a plain port.
        l = {0x0200, 12, 2, 1, 0x345};
        asim_addldev(a, &l);
        return scsipt_open("SIM:64015:256");
    }
    // Writes the block of req and reads the answer; the check's result.
    int roundtrip(intptr_t h, lcmd_body* req, const cmdblk_unit& u, int path, int* conflict,
                  cmddev_blk* ans) {
        cmddev_blk blk;
        cmdblk_enc e;
        EXPECT_EQ(cmdblk_encode(req, u, path, 64015, &blk, &e), 0);
        // Sized and zeroed for data type 1, whose write is 1024 bytes while the block fills the
        // first 512.
        uint8_t buf[1024] = {};
        std::memcpy(buf, &blk, sizeof blk);
        scsipt_lseek(h, 0x8004LL * 512, 0);
        if (sctl_wtrd(1, h, buf, e.wrsize) != e.wrsize) return -1000;
        // The answer is read from the same device block the request was written to, so the
        // position is set again first.
        scsipt_lseek(h, 0x8004LL * 512, 0);
        // The answer is 512 bytes for both data types, even after a 1024-byte write. The separate
        // negative results tell a failed write from a failed read.
        if (sctl_wtrd(0, h, buf, 512) != 512) return -1001;
        std::memcpy(ans, buf, sizeof *ans);
        const int rc = cmdblk_check(req, e, ans, conflict);
        // A refused answer never reaches the request's data.
        if (rc == 0) cmdblk_copyback(req, e, ans);
        return rc;
    }
};

TEST_F(CmdBlkSim, EncoderAndArrayAgree) {
    struct {
        const char* name;
        int dt, mixport;
        int code;
        int32_t port, targ, lun;
        int path;
        int ldevs;  // GETLDEV count, -1 when not a GETLDEV
    } const cases[] = {
        {"getldev path", 0, 0, 160, 7, 1, 0x10, CMDBLK_WRRD, 1},
        {"getldev other lun", 0, 0, 160, 7, 1, 0x11, CMDBLK_WRRD, 0},
        {"getldev no target", 0, 0, 160, 7, 0xFFFF, 0x10, CMDBLK_WRRD, 1},
        {"getldev data type XH", 1, 0, 160, 7, 1, 0x10, CMDBLK_WRRD, 1},
        {"getldev extended", 0, 1, 160, 30012, 1, 0x345, CMDBLK_WRRD, 1},
        {"port flag", 0, 0, 160, 7, 0xFFFF, 0, CMDBLK_PORTFLAG, 0},
        {"port flag extended", 0, 1, 160, 7, 0xFFFF, 0, CMDBLK_PORTFLAG, 0},
        {"showpair", 0, 0, 32, 7, 1, 0x10, CMDBLK_WRRD, -1},
        {"seqdata", 0, 0, 36, 7, 1, 0x10, CMDBLK_WRRD, -1},
        {"operand 197", 0, 0, 197, 7, 0, 0, CMDBLK_WRRD, -1},
        {"operand 201 on XH with mixport", 1, 1, 201, 7, 0, 0, CMDBLK_WRRD, -1},
        {"operand 242", 0, 0, 242, 5, 0, 1, CMDBLK_WRRD, -1},
        {"short operand 212 on XH", 1, 0, 212, 3, 0, 0, CMDBLK_WRRD, -1},
        {"journal info", 0, 0, 128, 3, 0, 0, CMDBLK_WRRD, -1},
        {"pool info", 0, 0, 129, 3, 0, 0, CMDBLK_WRRD, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once, and will run TearDown once more at the end. The extra
        // calls give each row a clean simulator; otherwise arrays with the same serial but other
        // settings would pile up.
        SetUp();
        logcap cap;
        const intptr_t h = array(c.dt, c.mixport);
        ASSERT_GE(h, 0);
        // 0x0123 is the LDEV that array() places at port 7, target 1, LUN 0x10, so the SHOWPAIR
        // row can find its low byte 0x23 in the answer.
        lcmd_body r = mkreq(c.code, c.port, c.targ, c.lun, 0, 0x0123, 0x20);
        // Travels as 0 with header byte 1 set, following the mapping for code 129.
        if (c.code == 129) r.lb_data[1] = 2;
        const cmdblk_unit u{c.dt, c.mixport, 0xFF, 100};
        int conflict = -1;
        cmddev_blk ans;
        EXPECT_EQ(roundtrip(h, &r, u, c.path, &conflict, &ans), 0) << cap.log;
        EXPECT_EQ(conflict, 0);
        if (c.ldevs >= 0) {
            // After the copy-back the first two data bytes are the big-endian LDEV count. LUN 0x11
            // has no LDEV behind it and gives 0.
            EXPECT_EQ(lb_getbe(r.lb_data, 2), static_cast<uint32_t>(c.ldevs));
        }
        TearDown();
    }
}

TEST_F(CmdBlkSim, SerialOfAnotherArrayIsRejected) {
    logcap cap;
    const intptr_t h = array(0, 0);
    lcmd_body r = mkreq(160, 7, 1, 0x10, 0, 0x0123);
    cmddev_blk blk;
    cmdblk_enc e;
    // Encoding succeeds, as the encoder does not know the array's serial. Code 160 carries it at
    // area offset 0, so 12345 travels as 00 00 30 39 and the array, which is 64015, refuses the
    // write.
    ASSERT_EQ(cmdblk_encode(&r, cmdblk_unit{0, 0, 0xFF, 100}, CMDBLK_WRRD, 12345, &blk, &e), 0);
    uint8_t buf[512];
    std::memcpy(buf, &blk, sizeof blk);
    scsipt_lseek(h, 0x8004LL * 512, 0);
    EXPECT_EQ(sctl_wtrd(1, h, buf, 512), -1);
    EXPECT_EQ(errno, EINVAL);
    // On failure the buffer holds SCSI sense data from byte 480, so 482 is sense byte 2, whose low
    // four bits are the sense key.
    EXPECT_EQ(buf[482] & 0x0F, 5);  // ILLEGAL REQUEST kept at 480
}

}  // namespace
