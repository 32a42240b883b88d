// Identification blocks decoded from crafted bytes, the WWN base, this
// instance's LBAs and the release block.
#include "transport/identification_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/instance_number.h"
#include "protocol/exit_codes.h"

namespace {

// A block written byte by byte from the layout table (not through the struct).
struct rawblk {
    uint8_t b[512] = {};
    rawblk() {
        // The text fills bytes 0-43, and byte 44 stays 0 as the terminator that the decoder
        // insists on.
        std::memcpy(b, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01", 44);
        ebcdic(48, "000000064015");
    }
    // Twelve digits in EBCDIC from off.
    void ebcdic(int off, const char* d) {
        // EBCDIC digits run from 0xF0 to 0xF9, so '6' becomes 0xF6. Exactly twelve characters are
        // read from d.
        for (int i = 0; i < 12; ++i) b[off + i] = static_cast<uint8_t>(0xF0 + (d[i] - '0'));
    }
    // Two-byte fields are stored high byte first; the LUN at 106 is the exception and is set byte
    // by byte.
    void be16(int off, unsigned v) {
        b[off] = static_cast<uint8_t>(v >> 8);
        b[off + 1] = static_cast<uint8_t>(v);
    }
    int decode(cmdid_info* in, int* why) {
        return cmdidblk_decode(reinterpret_cast<const cmddev_idblk*>(b), in, why);
    }
};

TEST(CmdIdBlk, DecodesEveryField) {
    rawblk r;
    r.b[62] = 0;  // remote-copy byte 0 -> 8
    r.b[63] = 0x42;
    std::memcpy(r.b + 64, "\x01\x02\x03\x04", 4);
    // The query value spans two halves, high one first: 0x0001 and 0x0203 give 0x00010203.
    r.be16(68, 0x0001);
    r.be16(70, 0x0203);
    // Sixteen SSIDs of two bytes fill bytes 72-103, the whole default table.
    for (int i = 0; i < 16; ++i) r.be16(72 + 2 * i, 0x100 + i);
    r.b[104] = 0x21;
    r.b[105] = 3;
    r.b[106] = 0x34;  // LUN 0x1234, low byte first
    r.b[107] = 0x12;
    r.b[116] = 9;
    r.b[117] = 0xD0;
    r.be16(118, 0x9004);
    r.b[121] = 5;
    r.b[122] = 1;
    r.be16(130, 2048);
    r.b[132] = 3;
    r.b[133] = 4;
    r.be16(134, 255);
    r.be16(136, 128);
    r.b[142] = 1;
    r.b[144] = 0x80;
    r.be16(176, 77);
    r.be16(178, 3);  // used 2
    r.be16(180, 6);  // attached 6 - 3 - 1 = 2
    r.be16(182, 2);  // same 1
    r.b[203] = 0x11;
    // The clock is split in the same way: 0x6000 and 0x0001 give 0x60000001.
    r.be16(204, 0x6000);
    r.be16(206, 0x0001);
    r.ebcdic(208, "000000064555");
    std::memcpy(r.b + 220, "QUERYTEXT123", 12);

    cmdid_info in;
    // Starts at -1 so that the 0 expected below proves the decoder sets it on success too.
    int why = -1;
    ASSERT_EQ(r.decode(&in, &why), 0);
    EXPECT_EQ(why, 0);
    EXPECT_EQ(in.datatype, 0);
    EXPECT_EQ(in.serialno, 64015);
    EXPECT_EQ(in.microver[0], 8);
    EXPECT_EQ(in.microver[1], 0x42);
    EXPECT_EQ(in.qryval, 0x00010203);
    // Bytes 124-127 were left 0, so this and unitnum are the defaults 1024 and 64.
    EXPECT_EQ(in.maxldev, 1024);
    EXPECT_EQ(in.unitnum, 64);
    EXPECT_EQ(in.ssidoff, 72);
    EXPECT_EQ(in.ssidlen, 32);
    EXPECT_EQ(in.port, 0x21);
    EXPECT_EQ(in.targ, 3);
    EXPECT_EQ(in.lun, 0x1234);
    EXPECT_EQ(in.portattr, 9);
    EXPECT_EQ(in.devflags, 0xD0);
    EXPECT_EQ(in.ownlba, 0x9004);
    EXPECT_EQ(in.raidtype, 5);
    EXPECT_EQ(in.mixport, 1);
    EXPECT_EQ(in.maxlun, 2048);
    EXPECT_EQ(in.maxtulv, 3);
    EXPECT_EQ(in.maxkesp, 4);
    EXPECT_EQ(in.maxctg, 255);
    EXPECT_EQ(in.maxjnlg, 128);
    // Also a default, like idlimit below: bytes 138-141 are 0 in this block.
    EXPECT_EQ(in.uiattr, 256);
    EXPECT_EQ(in.idlimit, 255);
    EXPECT_EQ(in.slprflag, 1);
    EXPECT_EQ(in.slprmap[0], 0x80);
    EXPECT_EQ(in.idval, 77);
    EXPECT_EQ(in.usedinst, 2);
    EXPECT_EQ(in.attinst, 2);
    EXPECT_EQ(in.sameinst, 1);
    EXPECT_EQ(in.uiflag, 0x11);
    EXPECT_EQ(in.clock, 0x60000001u);
    EXPECT_EQ(in.vseqnum, 64555);
    EXPECT_EQ(std::string(in.qryid, 12), "QUERYTEXT123");
}

TEST(CmdIdBlk, SignatureMustMatchWithItsTerminator) {
    struct {
        const char* name;
        const char* text;
        uint8_t b44;
        int rc, dtype;
    } const cases[] = {
        {"type 01", "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01", 0, 0, 0},
        {"type XH", "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE XH", 0, 0, 1},
        {"no terminator", "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01", 'X', EX_OPTINV, -1},
        {"other type", "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 02", 0, EX_OPTINV, -1},
        {"blank disk", "", 0, EX_OPTINV, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rawblk r;
        // Wipes the constructor's signature with its terminator, so a shorter text leaves no
        // remains of it behind.
        std::memset(r.b, 0, 45);
        std::memcpy(r.b, c.text, std::strlen(c.text));
        r.b[44] = c.b44;
        cmdid_info in;
        int why = 0;
        EXPECT_EQ(r.decode(&in, &why), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(in.datatype, c.dtype);
        else
            EXPECT_EQ(why, CMDID_EINVAL_SIG);
    }
}

TEST(CmdIdBlk, SsidTableIsBounded) {
    // The table takes two bytes per SSID, with one SSID for every unitnum LDEVs: 2048 / 64 = 32
    // SSIDs, 64 bytes. The default geometry stays at byte 72; another one moves to byte 256, even
    // when it needs no more than 32 bytes.
    struct {
        unsigned maxldev, unitnum;
        int rc, off, len;
    } const cases[] = {
        {0, 0, 0, 72, 32},            // defaults 1024 / 64
        {1024, 64, 0, 72, 32},        // default geometry
        {2048, 64, 0, 256, 64},       // 32 SSIDs from byte 256
        {1000, 0, 0, 256, 32},        // unitnum 0 counts as 64: ceil(1000 / 64) = 16
        {8192, 64, 0, 256, 256},      // 128 SSIDs: the whole rest of the block
        {8193, 64, EX_OPTINV, 0, 0},  // 129 would pass the block's end
        {65535, 1, EX_OPTINV, 0, 0},  // a device asking for 131 070 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxldev);
        rawblk r;
        r.be16(126, c.maxldev);
        r.be16(124, c.unitnum);
        cmdid_info in;
        int why = 0;
        // A wrong code stops the test here, before offsets that a refused block may not have set
        // are compared.
        ASSERT_EQ(r.decode(&in, &why), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(why, CMDID_EINVAL_GEOM);
            continue;
        }
        EXPECT_EQ(in.ssidoff, c.off);
        EXPECT_EQ(in.ssidlen, c.len);
        EXPECT_LE(in.ssidoff + in.ssidlen, 512);
    }
}

TEST(CmdIdBlk, InstanceCountsAndNoneValues) {
    rawblk r;
    cmdid_info in;
    // The reason pointer may be null.
    ASSERT_EQ(r.decode(&in, nullptr), 0);
    EXPECT_EQ(in.usedinst, -1);  // bytes 178-179 zero: not given
    EXPECT_EQ(in.vseqnum, -1);
    EXPECT_EQ(std::string(in.qryid, 12), "000000000000");
    std::memcpy(r.b + 208, "ABCDEFGHIJKL", 12);  // not EBCDIC digits
    // A stored 1 means 0 used instances, which must stay distinct from the -1 for a count that was
    // not given.
    r.be16(178, 1);
    // Traced: 1 - 1 - 1 = -1, and the negative value is kept rather than raised to 0.
    r.be16(180, 1);  // attached below 0: unknown
    ASSERT_EQ(r.decode(&in, nullptr), 0);
    EXPECT_EQ(in.vseqnum, -1);
    EXPECT_EQ(in.usedinst, 0);
    EXPECT_LT(in.attinst, 0);
}

TEST(CmdIdBlk, WwnBase) {
    struct {
        const char* name;
        int dtype, raid;
        int32_t serial;
        int rc;
        std::vector<uint8_t> tail;  // bytes 4-7
    } const cases[] = {
        {"type 0 serial 300", 0, 2, 300, 0, {0x03, 0x01, 0x2C, 0x00}},
        {"type 0 large serial", 0, 2, 70000, 0, {0x13, 0x11, 0x70, 0x00}},
        {"type XH raid 0", 1, 0, 12345, 0, {0x00, 0x03, 0x03, 0x90}},
        {"type XH raid 4", 1, 4, 64012345, 0, {0x10, 16, 0x03, 0x90}},
        {"type XH raid 1 row 3", 1, 1, 58012345, 0, {0x00, 0x03, 0x03, 0x90}},
        {"type XH raid 2 row 0", 1, 2, 61000017, 0, {0x00, 10, 0x01, 0x10}},
        {"type XH raid 3 row 6", 1, 3, 55000000, 0, {0x00, 12, 0x00, 0x00}},
        {"type XH raid 1 above the table", 1, 1, 62000000, -1, {}},
        {"type XH raid 3 below the table", 1, 3, 54999999, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t w[8];
        // The pattern shows that a refused serial leaves the caller's buffer untouched.
        std::memset(w, 0xAA, sizeof w);
        ASSERT_EQ(cmdid_wwn(c.dtype, c.raid, c.serial, w), c.rc);
        if (c.rc != 0) {
            for (uint8_t x : w) EXPECT_EQ(x, 0xAA);
            continue;
        }
        EXPECT_EQ((w[0] >> 4), 5);  // NAA 5
        EXPECT_EQ(std::vector<uint8_t>(w + 4, w + 8), c.tail);
    }
    // A block whose serial has no WWN row still decodes: only the WWN base
    // is left unknown, which is no reason to refuse the device.
    rawblk r;
    // Turns the trailing "01" of the signature into "XH"; the terminator behind it stays.
    std::memcpy(r.b + 42, "XH", 2);
    r.b[121] = 1;
    // With raidtype 1 this is the serial that the table above refuses with -1.
    r.ebcdic(48, "000062000000");
    cmdid_info in;
    int why = 0;
    EXPECT_EQ(r.decode(&in, &why), 0);
    EXPECT_EQ(why, 0);
    EXPECT_EQ(in.serialno, 62000000);
    EXPECT_EQ(in.raidtype, 1);
}

TEST(CmdIdBlk, LbasOfThisInstance) {
    // The instance numbers are shared state, so they are cleared before and after this test.
    tulvinst_reset();
    set_tulvminst(-1);
    set_tulvminstid(-1);
    // With neither number set, both LBAs are the bare bases.
    EXPECT_EQ(cmdid_idlba(), 0xF000);
    EXPECT_EQ(cmdid_deflba(), 0x8000);
    set_tulvminst(3);
    // The offset is the instance number plus one, 0xF000 + 3 + 1, which keeps instance 0 apart
    // from the unset case.
    EXPECT_EQ(cmdid_idlba(), 0xF004);
    EXPECT_EQ(cmdid_deflba(), 0x8004);
    set_tulvminstid(9);  // TULVM_INSTID moves the identification LBA only
    EXPECT_EQ(cmdid_idlba(), 0xF00A);
    EXPECT_EQ(cmdid_deflba(), 0x8004);
    tulvinst_reset();
}

TEST(CmdIdBlk, ReleaseBlock) {
    cmddev_blk b;
    // A non-zero fill exposes bytes that cmdrel_build() fails to clear.
    std::memset(&b, 0x55, sizeof b);
    cmdrel_build(0x9004, &b);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
    for (int i = 0; i < 512; ++i) {
        // The LBA sits in bytes 6 and 7, high byte first, and the other 510 bytes must be 0.
        const uint8_t want = i == 6 ? 0x90 : i == 7 ? 0x04 : 0;
        ASSERT_EQ(p[i], want) << i;
    }
}

}  // namespace
