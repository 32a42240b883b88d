// The simulated array against bytes written out by hand: identification
// blocks, command blocks answered with the echo of their form, refusals as
// CHECK CONDITION with sense key 5, release blocks, queued faults.
#include "arraysim/simulated_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arraysim/simulation_file.h"

namespace {

struct io {
    uint32_t status = 0;
    uint32_t xfer = 0;
    uint32_t senselen = 0;
    uint8_t sense[64] = {};
};

struct ArraySim : ::testing::Test {
    void SetUp() override {
        asim_reset();
        asim_array_cfg c = asim_defaults(64015);
        c.microver[0] = 0x60;
        c.microver[1] = 0x21;
        c.floatlba = 0x9000;
        c.clock = 0x01020304;
        c.maxjnlg = 0x0100;
        c.slprflag = 1;
        c.slprmap[0] = 0x80;
        c.alpa[7] = 0xE8;
        arr = asim_addarray(&c);
        ASSERT_EQ(arr, 0);
        asim_cmddev_cfg d{};
        d.ldev = 256;
        d.port = 7;
        d.targ = 1;
        d.lun = 0x0203;
        d.portattr = 5;
        d.devflags = 0x90;
        d.vserial = 77;
        std::strcpy(d.qryid, "ABC");
        ASSERT_EQ(asim_addcmddev(arr, &d), 0);
        dev = asim_findcmddev(64015, 256);
        ASSERT_EQ(dev, 0);
        asim_ldev_cfg l{0x0123, 7, -1, 1, 0x0010};
        ASSERT_EQ(asim_addldev(arr, &l), 0);
        l.ldev = 0x0124;
        ASSERT_EQ(asim_addldev(arr, &l), 0);
        l = {0x0200, 12, 2, 0, 0x0345};  // host group 2 on port 12
        ASSERT_EQ(asim_addldev(arr, &l), 0);
        // SHOWPAIR answers only LDEVs the array holds: those the code tables
        // below address (header bytes 6-7), mapped where no test looks.
        for (int32_t held : {0x0000, 0x0607}) {
            l = {held, 30, -1, 0, 99};
            ASSERT_EQ(asim_addldev(arr, &l), 0);
        }
    }
    void TearDown() override { asim_reset(); }

    io rw(int write, uint32_t lba, uint8_t* data, uint32_t len) {
        const uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28),
                                 0,
                                 static_cast<uint8_t>(lba >> 24),
                                 static_cast<uint8_t>(lba >> 16),
                                 static_cast<uint8_t>(lba >> 8),
                                 static_cast<uint8_t>(lba),
                                 0,
                                 static_cast<uint8_t>((len / 512) >> 8),
                                 static_cast<uint8_t>(len / 512),
                                 0};
        io r;
        r.status = asim_scsi(dev, cdb, 10, write ? 0 : 1, data, len, &r.xfer, r.sense, &r.senselen);
        return r;
    }
    // Writes a command block and reads the answer back from the same LBA.
    io command(const std::vector<uint8_t>& head, std::vector<uint8_t>* answer,
               uint32_t lba = 0x9004) {
        uint8_t b[512] = {};
        std::memcpy(b, head.data(), head.size());
        io w = rw(1, lba, b, 512);
        if (w.status != 0) return w;
        uint8_t a[512];
        io r = rw(0, lba, a, 512);
        answer->assign(a, a + 512);
        return r;
    }
    int arr = -1;
    int dev = -1;
};

TEST_F(ArraySim, IdentificationBlockBytes) {
    uint8_t b[512];
    io r = rw(0, 0xF004, b, 512);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.xfer, 512u);
    EXPECT_EQ(0, std::memcmp(b, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01\0", 45));
    const uint8_t serial[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                0xF0, 0xF6, 0xF4, 0xF0, 0xF1, 0xF5};
    EXPECT_EQ(0, std::memcmp(b + 48, serial, 12));
    EXPECT_EQ(b[62], 0x60);
    EXPECT_EQ(b[63], 0x21);
    EXPECT_EQ(b[72], 0x00);  // first SSID 0x0004, big-endian
    EXPECT_EQ(b[73], 0x04);
    EXPECT_EQ(b[104], 7);
    EXPECT_EQ(b[105], 1);
    EXPECT_EQ(b[106], 0x03);  // LUN low byte first
    EXPECT_EQ(b[107], 0x02);
    EXPECT_EQ(b[116], 5);
    EXPECT_EQ(b[117], 0x90);
    EXPECT_EQ(b[118], 0x90);  // own LBA 0x9004 for identification LBA 0xF004
    EXPECT_EQ(b[119], 0x04);
    EXPECT_EQ(b[121], 3);
    EXPECT_EQ(b[136], 0x01);
    EXPECT_EQ(b[137], 0x00);
    EXPECT_EQ(b[142], 1);
    EXPECT_EQ(b[144], 0x80);
    EXPECT_EQ(std::vector<uint8_t>(b + 178, b + 184), (std::vector<uint8_t>{0, 2, 0, 3, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(b + 204, b + 208), (std::vector<uint8_t>{1, 2, 3, 4}));
    const uint8_t vs[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF7, 0xF7};
    EXPECT_EQ(0, std::memcmp(b + 208, vs, 12));
    EXPECT_EQ(0, std::memcmp(b + 220, "ABC\0", 4));
    EXPECT_EQ(asim_ownlba(dev, 0xF004), 0x9004);

    // A second instance reads its own identification LBA: its own LBA and
    // two instances in use.
    rw(0, 0xF001, b, 512);
    EXPECT_EQ(b[118], 0x90);
    EXPECT_EQ(b[119], 0x01);
    EXPECT_EQ(b[179], 3);

    // Data type XH, another geometry: SSIDs from byte 256.
    asim_array(arr)->datatype = 1;
    asim_array(arr)->maxldev = 2048;
    rw(0, 0xF004, b, 512);
    EXPECT_EQ(0, std::memcmp(b, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE XH\0", 45));
    EXPECT_EQ(b[126], 0x08);
    EXPECT_EQ(b[72], 0);
    EXPECT_EQ(b[257], 0x04);
    EXPECT_EQ(b[256 + 63], 0x04 + 31);
    EXPECT_EQ(b[256 + 64], 0);
}

// The limits and geometry of the array at their block offsets (126-127
// maxldev, 124-125 unitnum, 130-131 maxlun, 132 maxtulv, 133 maxkesp, 134-135
// maxctg, 136-137 maxjnlg, 121 raidtype, 122 mixport), big-endian; 0 stays 0
// so that the reader applies its defaults.
TEST_F(ArraySim, LimitBytes) {
    asim_array_cfg* c = asim_array(arr);
    c->raidtype = 6;
    c->mixport = 1;
    c->maxldev = 0x0800;
    c->unitnum = 0x0020;
    c->maxlun = 0x0102;
    c->maxtulv = 3;
    c->maxkesp = 4;
    c->maxctg = 0x0105;
    c->maxjnlg = 0x0106;
    uint8_t b[512];
    ASSERT_EQ(rw(0, 0xF004, b, 512).status, 0u);
    EXPECT_EQ(std::vector<uint8_t>(b + 120, b + 144),
              (std::vector<uint8_t>{0, 6, 1,    0,    0x00, 0x20, 0x08, 0x00, 0, 0, 0x01, 0x02,
                                    3, 4, 0x01, 0x05, 0x01, 0x06, 0,    0,    0, 0, 1,    0}));
    // 2048 / 32 = 64 SSIDs from byte 256 (0x0004 + index), none at 72.
    EXPECT_EQ(b[73], 0);
    EXPECT_EQ(b[257], 0x04);
    EXPECT_EQ(b[256 + 127], 0x04 + 63);
    EXPECT_EQ(b[256 + 128], 0);
    *c = asim_defaults(64015);
    c->floatlba = 0x9000;
    ASSERT_EQ(rw(0, 0xF004, b, 512).status, 0u);
    std::vector<uint8_t> dflt(24, 0);
    dflt[1] = 3;  // raidtype 3; every limit 0
    EXPECT_EQ(std::vector<uint8_t>(b + 120, b + 144), dflt);
}

TEST_F(ArraySim, PathFormEcho) {
    // GETLDEV on port 7, target 1, LUN 0x10 (byte 0 bits 6-7 = LUN bits 8-9 = 0).
    std::vector<uint8_t> a;
    io r = command({7, 1, 0x10, 0, 0x60, 160, 0x01, 0x23}, &a);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8),
              (std::vector<uint8_t>{7, 1, 0x10, 0, 0x60, 0xFF, 1, 0x23}));
    EXPECT_EQ(a[8], 0);  // two LDEVs
    EXPECT_EQ(a[9], 2);
    EXPECT_EQ(a[10], 0x01);
    EXPECT_EQ(a[11], 0x23);
    EXPECT_EQ(a[12], 0x01);
    EXPECT_EQ(a[13], 0x24);
    EXPECT_EQ(a[8 + 258], 0xE8);  // the port's AL-PA byte
    // Port-flag form: byte 1 0xFF, LUN 0: counts nothing, still the AL-PA.
    r = command({7, 0xFF, 0, 0, 0x40, 160, 0, 0}, &a);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(a[9], 0);
    EXPECT_EQ(a[8 + 258], 0xE8);
    // SHOWPAIR: the LDEV's low byte at parameter byte 2.
    r = command({7, 1, 0x10, 0, 0x40, 32, 0x01, 0x23}, &a);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(a[5], 0xFF);
    EXPECT_EQ(a[8 + 2], 0x23);
    EXPECT_EQ(asim_getstats(dev).cmdwrites, 3);
    EXPECT_EQ(asim_getstats(dev).answers, 3);
}

TEST_F(ArraySim, OperandFormEcho) {
    struct {
        int dtype;
        uint8_t code;
        uint8_t want5;
    } const cases[] = {
        {0, 197, 197}, {0, 201, 201}, {0, 242, 0xFF}, {0, 214, 0xFF}, {1, 212, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.code});
        asim_array(arr)->datatype = c.dtype;
        std::vector<uint8_t> a;
        const std::vector<uint8_t> head = {1, 2, 3, 4, 5, c.code, 6, 7};
        ASSERT_EQ(command(head, &a).status, 0u);
        EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, c.want5, 6, 7}));
    }
    // On a data-type-1 array code 197 takes the path form: byte 5 0xFF.
    std::vector<uint8_t> a;
    ASSERT_EQ(command({1, 2, 3, 4, 0x40, 197, 6, 7}, &a).status, 0u);
    EXPECT_EQ(a[5], 0xFF);
}

// Every code the protocol names, on both data types: accepted, bytes 0-4
// and 6-7 echoed, byte 5 the code only for an operand-form code of 176..202.
// The sets are the protocol's lists, written out here.
TEST_F(ArraySim, EchoOfEveryNamedCode) {
    const std::vector<int> named = {16,  18,  19,  32,  34,  35,  36,  37,  38,  39,  128, 129,
                                    160, 192, 193, 194, 197, 201, 203, 204, 208, 209, 210, 211,
                                    212, 213, 214, 215, 216, 217, 218, 219, 220, 222, 224, 225,
                                    226, 227, 228, 229, 231, 242, 244, 245, 247};
    const std::vector<int> operand = {128, 129, 192, 193, 194, 197, 201, 208, 209, 210, 211,
                                      212, 213, 214, 215, 216, 217, 218, 219, 220, 222, 224,
                                      225, 226, 227, 228, 229, 231, 242, 244, 245, 247};
    const std::vector<int> shortset = {212, 213, 219, 225, 229, 242, 245};
    auto has = [](const std::vector<int>& v, int c) {
        return std::find(v.begin(), v.end(), c) != v.end();
    };
    // The I/O priority setters refuse a host the array has no entry for;
    // only the echo counts here, so they take any parameters.
    // The pair changes (16, 18, 19) and sync points (38, 39) judge their
    // parameters against the pair model, and a logout (247 with sub-code 1)
    // its action byte; the same holds for them.
    for (int code : {192, 193, 194, 16, 18, 19, 38, 39, 247})
        asim_sethandler(code, [](asim_cmd*) { return 0; });
    for (int dtype : {0, 1}) {
        asim_array(arr)->datatype = dtype;
        for (int code : named) {
            SCOPED_TRACE(std::to_string(dtype) + "/" + std::to_string(code));
            const bool oper = dtype == 1 ? has(shortset, code) : has(operand, code);
            std::vector<uint8_t> a;
            const std::vector<uint8_t> head = {1, 2, 3, 4, 0x45, static_cast<uint8_t>(code), 6, 7};
            ASSERT_EQ(command(head, &a).status, 0u);
            const uint8_t want5 =
                (oper && code >= 176 && code <= 202) ? static_cast<uint8_t>(code) : 0xFF;
            EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8),
                      (std::vector<uint8_t>{1, 2, 3, 4, 0x45, want5, 6, 7}));
        }
    }
}

// The serial the array checks sits where the protocol places it for the code:
// a foreign serial there is refused, anywhere else it is not looked at.
TEST_F(ArraySim, SerialPlaceByCode) {
    struct {
        uint8_t code;
        uint8_t port;  // header byte 0
        int off;       // parameter offset of the serial, -1 none
    } const cases[] = {{160, 7, 0},   {36, 7, 0},    {219, 7, 4},   {32, 7, 12},   {16, 7, 496},
                       {204, 7, 496}, {128, 7, 500}, {213, 7, 500}, {247, 7, 500}, {242, 5, 500},
                       {245, 5, 500}, {242, 4, -1},  {245, 6, -1},  {231, 7, -1},  {208, 7, -1}};
    // only the serial check counts here, not the pair model's judgement
    asim_sethandler(16, [](asim_cmd*) { return 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.code});
        for (int at : {0, 4, 12, 496, 500}) {
            uint8_t b[512] = {c.port, 1, 0x10, 0, 0x40, c.code, 0, 0};
            b[8 + at + 2] = 0x30;  // serial 12345
            b[8 + at + 3] = 0x39;
            const uint32_t want = at == c.off ? 2u : 0u;
            EXPECT_EQ(rw(1, 0x9004, b, 512).status, want) << "serial at " << at;
        }
    }
}

TEST_F(ArraySim, ParametersEchoedAndLargeWrite) {
    uint8_t b[1024] = {};
    b[4] = 0x40;
    b[5] = 37;  // a handler that answers nothing: parameters come back as sent
    asim_sethandler(37, [](asim_cmd*) { return 0; });
    for (int i = 8; i < 512; ++i) b[i] = static_cast<uint8_t>(i);
    b[8] = b[9] = b[10] = b[11] = 0;  // serial 0: any array
    ASSERT_EQ(rw(1, 0x8004, b, 1024).status, 0u);
    uint8_t a[512];
    ASSERT_EQ(rw(0, 0x8004, a, 512).status, 0u);
    EXPECT_EQ(a[5], 0xFF);
    EXPECT_EQ(0, std::memcmp(a + 12, b + 12, 500));
}

TEST_F(ArraySim, ExtendedPortForm) {
    std::vector<uint8_t> a;
    // Without mixport the array refuses the extended form.
    io r = command({0x03, 0, 0x45, 0, 0x50, 160, 0, 0, 0, 3, 0, 12}, &a);
    EXPECT_EQ(r.status, 2u);
    asim_array(arr)->mixport = 1;
    r = command({0x03, 0, 0x45, 0, 0x50, 160, 0, 0, 0, 3, 0, 12}, &a);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 12),
              (std::vector<uint8_t>{0x03, 0, 0x45, 0, 0x50, 0xFF, 0, 0, 0, 3, 0, 12}));
    EXPECT_EQ(a[12 + 1], 1);  // LDEV 0x0200 behind host group 2, port 12, LUN 0x345
    EXPECT_EQ(a[12 + 2], 0x02);
    // A port above 255 in the port code is refused.
    r = command({0x03, 0, 0x45, 0, 0x50, 160, 0, 0, 0, 3, 0x01, 0x00}, &a);
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.sense[21], 0x04);
}

TEST_F(ArraySim, RefusalsAreIllegalRequest) {
    struct {
        const char* name;
        std::vector<uint8_t> head;
        uint32_t serial;  // at parameter bytes 0-3
        uint8_t ssb_lo;
    } const cases[] = {
        {"unknown code", {7, 1, 0x10, 0, 0x40, 99, 0, 0}, 0, 0x01},
        {"path form without 0x40", {7, 1, 0x10, 0, 0x00, 160, 0, 0}, 0, 0x02},
        {"serial of another array", {7, 1, 0x10, 0, 0x40, 160, 0, 0}, 12345, 0x03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t b[512] = {};
        std::memcpy(b, c.head.data(), c.head.size());
        b[8] = static_cast<uint8_t>(c.serial >> 24);
        b[9] = static_cast<uint8_t>(c.serial >> 16);
        b[10] = static_cast<uint8_t>(c.serial >> 8);
        b[11] = static_cast<uint8_t>(c.serial);
        io r = rw(1, 0x9004, b, 512);
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.senselen, 24u);
        EXPECT_EQ(r.sense[0], 0x70);
        EXPECT_EQ(r.sense[2], 0x05);
        EXPECT_EQ(r.sense[20], 0xB9);
        EXPECT_EQ(r.sense[21], c.ssb_lo);
    }
    EXPECT_EQ(asim_getstats(dev).rejects, 3);
    EXPECT_EQ(asim_getstats(dev).cmdwrites, 0);
    // The array's own serial and a virtual serial of its devices are accepted.
    for (uint32_t s : {64015u, 77u}) {
        uint8_t b[512] = {7, 1, 0x10, 0, 0x40, 160, 0, 0};
        b[10] = static_cast<uint8_t>(s >> 8);
        b[11] = static_cast<uint8_t>(s);
        EXPECT_EQ(rw(1, 0x9004, b, 512).status, 0u);
    }
}

int refuse_all(asim_cmd* cmd) {
    return cmd->code == 37 ? 0x1234 : 0;
}
int answer_fixed(asim_cmd* cmd) {
    std::memset(cmd->param, 0xAB, cmd->paramlen);
    return 0;
}

TEST_F(ArraySim, Handlers) {
    ASSERT_EQ(asim_sethandler(37, refuse_all), 0);
    ASSERT_EQ(asim_sethandler(36, answer_fixed), 0);
    EXPECT_EQ(asim_sethandler(256, answer_fixed), -1);
    std::vector<uint8_t> a;
    io r = command({0, 0, 0, 0, 0x40, 37, 0, 0}, &a);
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.sense[20], 0x12);
    EXPECT_EQ(r.sense[21], 0x34);
    ASSERT_EQ(command({0, 0, 0, 0, 0x40, 36, 0, 0}, &a).status, 0u);
    EXPECT_EQ(a[8], 0xAB);
    EXPECT_EQ(a[511], 0xAB);
    asim_sethandler(37, nullptr);
    EXPECT_EQ(command({0, 0, 0, 0, 0x40, 37, 0, 0}, &a).status, 0u);
}

TEST_F(ArraySim, ReleaseBlocks) {
    uint8_t b[512];
    rw(0, 0xF004, b, 512);  // hands out 0x9004
    uint8_t rel[512] = {};
    rel[6] = 0x90;
    rel[7] = 0x05;  // not the one held
    EXPECT_EQ(rw(1, 0xF004, rel, 512).status, 2u);
    rel[7] = 0x04;
    rel[100] = 1;  // not a release block
    EXPECT_EQ(rw(1, 0xF004, rel, 512).status, 2u);
    rel[100] = 0;
    EXPECT_EQ(rw(1, 0xF004, rel, 512).status, 0u);
    EXPECT_EQ(asim_getstats(dev).releases, 1);
    EXPECT_EQ(asim_ownlba(dev, 0xF004), 0);
}

TEST_F(ArraySim, TransferChecksAndFaults) {
    uint8_t b[1024];
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0xF0, 0x04, 0, 0, 2, 0};
    io r;
    r.status = asim_scsi(dev, cdb, 10, 1, b, 512, &r.xfer, r.sense, &r.senselen);  // says 2 blocks
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.sense[2], 5);
    const uint8_t inq[6] = {0x12, 0, 0, 0, 0xFF, 0};
    r.status = asim_scsi(dev, inq, 6, 1, b, 255, &r.xfer, r.sense, &r.senselen);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(0, std::memcmp(b + 8, "KELBRIN ", 8));
    EXPECT_EQ(asim_scsi(99, inq, 6, 1, b, 255, &r.xfer, r.sense, &r.senselen), 255u);

    ASSERT_EQ(asim_pushfault(dev, asim_fault{8, 0, 0, -1}), 0);
    ASSERT_EQ(asim_pushfault(dev, asim_fault{0, 0, 0, 100}), 0);
    EXPECT_EQ(rw(0, 0xF004, b, 512).status, 8u);
    r = rw(0, 0xF004, b, 512);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.xfer, 100u);
    EXPECT_EQ(rw(0, 0xF004, b, 512).xfer, 512u);
    EXPECT_EQ(asim_pushfault(99, asim_fault{}), -1);
}

// An own LBA of a reader (base + instance + 1) with nothing written reads as
// that reader's identification block; any other LBA reads as what was
// written there, here nothing. The LBAs from 0x80000000 arrive negative in
// 32 bits, where the distance to the own LBAs' base does not fit.
TEST_F(ArraySim, OnlyTheReadersOwnLbasReadAsIdentification) {
    const struct {
        uint32_t lba;
        bool own;
    } rows[] = {
        {0x8001, true},      {0x80FF, true},      {0x7FFF, false},
        {0x8100, false},     {0x80000000, false}, {0x80004000, false},
        {0x80007FFF, false}, {0x80008001, false}, {0xFFFFFFFF, false},
    };
    const std::vector<uint8_t> zeros(512, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "LBA 0x" << r.lba);
        std::vector<uint8_t> b(512, 0xEE), id(512, 0);
        ASSERT_EQ(rw(0, r.lba, b.data(), 512).status, 0u);
        if (!r.own) {
            EXPECT_EQ(b, zeros);
            continue;
        }
        // the identification block of the reader the own LBA belongs to
        ASSERT_EQ(rw(0, 0xF000 + (r.lba - 0x8000), id.data(), 512).status, 0u);
        EXPECT_NE(id, zeros);
        EXPECT_EQ(b, id);
    }
}

TEST_F(ArraySim, TablesAndLookups) {
    EXPECT_EQ(asim_find(64015), 0);
    EXPECT_EQ(asim_find(1), -1);
    asim_array_cfg c = asim_defaults(64015);
    EXPECT_EQ(asim_addarray(&c), -1);  // the serial exists
    EXPECT_EQ(asim_findcmddev(64015, 1), -1);
    EXPECT_EQ(asim_addcmddev(5, nullptr), -1);
    asim_cmddev_cfg d{};
    for (int i = 1; i < ASIM_MAXCMDDEV; ++i) {
        d.ldev = 1000 + i;
        EXPECT_EQ(asim_addcmddev(arr, &d), i);
    }
    EXPECT_EQ(asim_addcmddev(arr, &d), -1);
    EXPECT_EQ(asim_lastcmd(dev), nullptr);
    std::vector<uint8_t> a;
    command({0, 0, 0, 0, 0x40, 37, 0, 0}, &a);
    ASSERT_NE(asim_lastcmd(dev), nullptr);
    EXPECT_EQ(asim_lastcmd(dev)[5], 37);
}

}  // namespace

// The LDEV space an array reports, declared in a simulation file: accepted
// while its SSIDs fit the identification block, refused otherwise.
TEST(ArraySimFile, MaxLdevDeclarationKeepsTheSsidsInTheBlock) {
    struct row {
        const char* line;
        bool ok;
        int32_t maxldev, unitnum;
    };
    for (const row& r : {row{"array 64034 maxldev 16384 128", true, 16384, 128},
                         row{"array 64034 maxldev 1024 64", true, 1024, 64},
                         row{"array 64034 maxldev 16384 64", false, 0, 0},  // 256 SSIDs
                         row{"array 64034 maxldev 0 64", false, 0, 0},
                         row{"array 64034 maxldev 4096", false, 0, 0}}) {
        asim_reset();
        std::string why;
        EXPECT_EQ(asim_loadline(r.line, &why), r.ok ? 0 : -1) << r.line << ": " << why;
        if (!r.ok) continue;
        const asim_array_cfg* c = asim_array(asim_find(64034));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->maxldev, r.maxldev) << r.line;
        EXPECT_EQ(c->unitnum, r.unitnum) << r.line;
    }
    asim_reset();
}
