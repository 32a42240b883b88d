// Identification read of a unit through the simulated array, and of crafted
// blocks through a test backend; the re-read, the own-LBA release and the
// installation into the registry and the configuration reader.
#include "transport/identification_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arraysim/simulated_array.h"
#include "config/config_reader.h"
#include "instance/simulated_arrays.h"
#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/command_device_io.h"
#include "transport/scsi_passthrough.h"

namespace {

// A test backend "TEST:..." whose every read returns the block in g_block.
uint8_t g_block[512];
int t_claims(const char* n) {
    return std::strncmp(n, "TEST:", 5) == 0;
}
int t_open(const char*, intptr_t* ctx) {
    *ctx = 0;
    return 0;
}
void t_close(intptr_t) {}
int t_exec(intptr_t, scsi_req* r, int*) {
    if (r->flags & SCSI_REQ_IN) std::memcpy(r->data, g_block, 512);
    r->xfer = r->len;
    r->scsistat = 0;
    return 0;
}
const scsipt_backend test_backend = {"test", t_claims, t_open, t_close, t_exec, nullptr};

// g_block as a block of data type sig ("01" or "XH") and the serial of 12
// digits (EBCDIC), everything else 0.
void blank_block(const char* sig, const char* digits) {
    std::memset(g_block, 0, sizeof g_block);
    std::memcpy(g_block, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE ", 42);
    std::memcpy(g_block + 42, sig, 2);
    for (int i = 0; i < 12; ++i) g_block[48 + i] = static_cast<uint8_t>(0xF0 + digits[i] - '0');
}

struct TulvRead : ::testing::Test {
    void SetUp() override {
        asim_reset();
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        cmddev_reset();
        cmdunit_reset();
        tulvinst_reset();
        tulvmcfg_reset();
        unsetenv("TULVM_KESPVER");
        set_tulvminst(3);
        ASSERT_EQ(scsipt_register(&test_backend), 0);
        cfg = asim_defaults(64015);
        cfg.microver[1] = 0x21;
        cfg.floatlba = 0x9000;
        cfg.clock = 0x60000000;
        cfg.ssid[0] = 0x1234;
        ASSERT_EQ(cmdunit_create(1), 0);
        ASSERT_EQ(cmddev_addunit(), 0);
    }
    void TearDown() override {
        unsetenv("TULVM_KESPVER");
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        asim_reset();
        cmddev_reset();
        cmdunit_reset();
        tulvinst_reset();
    }
    // Starts the array with cfg and one command device; the entry naming it.
    cmddev_ent* start(const char* name = "SIM:64015:256") {
        arr = asim_addarray(&cfg);
        asim_cmddev_cfg d{};
        d.ldev = 256;
        d.port = 0x21;
        d.targ = 2;
        d.lun = 0x0304;
        d.portattr = 7;
        d.devflags = 0xC0;
        d.vserial = 64555;
        std::strcpy(d.qryid, "TESTARRAY001");
        asim_addcmddev(arr, &d);
        dev = asim_findcmddev(cfg.serial, 256);
        return cmddev_add(0, name, nullptr);
    }
    tmproot root;
    stepclock clk;
    asim_array_cfg cfg{};
    int arr = -1;
    int dev = -1;
};

TEST_F(TulvRead, FillsUnitAndEntryFromTheArray) {
    cmddev_ent* e = start();
    logcap cap;
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(asim_getstats(dev).lastlba, 0xF004);  // instance 3: 0xF000 + 3 + 1
    const cmdunit_rec* u = cmdunit_get(0);
    EXPECT_EQ(cmdunit_serial_ix(0), 64015);
    EXPECT_EQ(u->microver[0], 0x50);
    EXPECT_EQ(u->microver[1], 0x21);
    EXPECT_EQ(u->datatype, 0);
    EXPECT_EQ(u->raidtype, 3);
    EXPECT_EQ(u->maxldev, 1024);
    EXPECT_EQ(u->unitnum, 64);
    ASSERT_NE(u->ssidtbl, nullptr);
    EXPECT_EQ(u->ssidtbl[0], 0x12);
    EXPECT_EQ(u->ssidtbl[1], 0x34);
    EXPECT_EQ(u->ssidtbl[3], 0x05);  // second SSID 0x0005
    EXPECT_EQ(u->ownlba, 0x9004);
    EXPECT_EQ(asim_ownlba(dev, 0xF004), 0x9004);
    EXPECT_EQ(u->maxtulv, 1);
    EXPECT_EQ(u->maxkesp, 3);
    EXPECT_EQ(u->maxlun, 256);
    EXPECT_EQ(u->maxctg, 64);
    EXPECT_EQ(u->uiattr, 256);
    EXPECT_EQ(u->idlimit, 255);
    EXPECT_EQ(u->usedinst, 1);
    EXPECT_EQ(u->attinst, 0);
    EXPECT_EQ(u->sameinst, 0);
    EXPECT_EQ(u->vseqnum, 64555);
    EXPECT_EQ(std::string(u->qryid, 12), "TESTARRAY001");
    // WWN base of data type 0: raidtype + 1, serial high and low byte.
    EXPECT_EQ(u->wwn[4], 4);
    EXPECT_EQ(u->wwn[5], 0xFA);
    EXPECT_EQ(u->wwn[6], 0x0F);
    EXPECT_EQ(u->wwn[7], 0);
    EXPECT_NE(u->fd, -1);
    EXPECT_EQ(u->curdev, e);
    EXPECT_EQ(e->port, 0x21);
    EXPECT_EQ(e->targ, 2);
    EXPECT_EQ(e->lun, 0x0304);
    EXPECT_EQ(e->portattr, 7);
    EXPECT_EQ(e->protect, 1);
    EXPECT_EQ(e->userauth, 1);
    EXPECT_EQ(e->noallgrp, 0);
    EXPECT_EQ(e->cfgqry, 0);
    EXPECT_EQ(e->inuse, 1);
    EXPECT_EQ(e->ready, CMDDEV_READY);
    for (const char* line :
         {"[TULVREAD]: maxldev = 1024, unitnum = 64\n",
          "[TULVREAD]: maxtulv = 1, maxkesp = 3, maxlun = 256, maxctg = 64, maxjnlg = 0, mixport "
          "=0, slprflag = 0\n",
          "[TULVREAD]: Number of used instance(s) = 1, Number of attached instance(s) = 0, Number "
          "of same "
          "instance(s) = 0\n",
          "[TULVREAD] defined VDKC seqnum:64555 on UID:0\n", "SVP time:60000000(",
          "[TULVREAD] execute-test read is done.:SIM:64015:256\n"})
        EXPECT_NE(cap.log.find(line), std::string::npos) << line << "\n" << cap.log;
}

TEST_F(TulvRead, DefaultOwnLbaAndItsRelease) {
    cfg.floatlba = 0;
    cmddev_ent* e = start();
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(cmdunit_get(0)->ownlba, 0x8004);
    ASSERT_EQ(tulvread(e), 0);  // the default LBA is never released
    EXPECT_EQ(asim_getstats(dev).releases, 0);
}

TEST_F(TulvRead, SecondReadReleasesTheOwnLba) {
    cmddev_ent* e = start();
    ASSERT_EQ(tulvread(e), 0);
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(asim_getstats(dev).releases, 1);
    EXPECT_EQ(asim_getstats(dev).idreads, 2);
    EXPECT_EQ(cmdunit_get(0)->ownlba, 0x9004);  // handed out again
    // A direct release leaves the handle open.
    const intptr_t fd = cmdunit_get(0)->fd;
    EXPECT_EQ(tulvrelownlba(0, e), 0);
    EXPECT_EQ(asim_getstats(dev).releases, 2);
    EXPECT_EQ(cmdunit_get(0)->fd, fd);
    // A release the array refuses (it no longer holds that LBA): -35, open.
    logcap cap;
    EXPECT_EQ(tulvrelownlba(0, e), EX_CMDRJE);
    EXPECT_EQ(cmdunit_get(0)->fd, fd);
    EXPECT_NE(cap.log.find("tulvrelownlba():cannot write to command blk\n"), std::string::npos);
}

TEST_F(TulvRead, LocalCopyVersionFromTheEnvironment) {
    struct {
        const char* value;
        uint8_t want;
    } const cases[] = {{"x", 0x21}, {"7", 7}, {"-3", 0x21}, {"12a", 0x21}};
    cmddev_ent* e = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TULVM_KESPVER", c.value, 1);
        ASSERT_EQ(tulvread(e), 0);
        EXPECT_EQ(cmdunit_get(0)->microver[1], c.want);
    }
}

TEST_F(TulvRead, DataTypeIsFixedByTheFirstRead) {
    cfg = asim_defaults(58000123);  // a serial of the XH model table (raidtype 3)
    cfg.datatype = 1;
    cmddev_ent* e = start("SIM:58000123:256");
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(cmdunit_get(0)->datatype, 1);
    EXPECT_EQ(cmdunit_get(0)->maxkesp, 1);
    EXPECT_EQ(cmdunit_get(0)->maxlun, 64);
    asim_array(arr)->datatype = 0;
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(cmdunit_get(0)->datatype, 1);
}

TEST_F(TulvRead, OpenAndReadFailures) {
    cmddev_ent* e = start("SIM:1:1");
    logcap cap;
    EXPECT_EQ(tulvread(e), EX_CMDIOE);
    EXPECT_EQ(cmdunit_get(0)->fd, -1);
    EXPECT_NE(cap.log.find("tulvread():cannot open command device:SIM:1:1\n"), std::string::npos);

    cmddev_ent* e2 = cmddev_add(0, "SIM:64015:256", nullptr);
    ASSERT_EQ(asim_pushfault(dev, asim_fault{2, 3, 0x11, -1}), 0);  // MEDIUM ERROR
    cap.clear();
    EXPECT_EQ(tulvread(e2), EX_CMDIOE);
    EXPECT_EQ(cmdunit_get(0)->fd, -1);
    EXPECT_NE(cap.log.find("tulvread():cannot read from command blk:SIM:64015:256\n"),
              std::string::npos);
    EXPECT_EQ(e2->ready, 0);
    // The next try works and the entry becomes ready.
    EXPECT_EQ(tulvread(e2), 0);
    EXPECT_EQ(e2->ready, CMDDEV_READY);
}

TEST_F(TulvRead, CraftedBlocks) {
    cmddev_ent* e = cmddev_add(0, "TEST:blk", nullptr);
    auto fresh = [] { blank_block("01", "000000000007"); };
    logcap cap;
    fresh();
    g_block[44] = 'X';
    EXPECT_EQ(tulvread(e), EX_OPTINV);
    EXPECT_EQ(cmdunit_get(0)->fd, -1);
    EXPECT_NE(cap.log.find("tulvread():this device is not a command device.:TEST:blk\n"),
              std::string::npos);

    fresh();
    g_block[126] = 0xFF;  // maxldev 65535
    g_block[127] = 0xFF;
    g_block[125] = 1;  // unitnum 1
    cap.clear();
    EXPECT_EQ(tulvread(e), EX_OPTINV);
    EXPECT_EQ(cmdunit_get(0)->fd, -1);
    EXPECT_NE(
        cap.log.find("tulvread():identification block out of range (maxldev = 65535, unitnum = 1"),
        std::string::npos);

    fresh();
    g_block[126] = 0x08;  // maxldev 2048, unitnum 64: 64 bytes from byte 256
    g_block[125] = 64;
    for (int i = 0; i < 256; ++i) g_block[256 + i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(tulvread(e), 0);
    const uint8_t* t = cmdunit_get(0)->ssidtbl;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(t[i], i + 1) << i;
    EXPECT_EQ(t[64], 0);
    EXPECT_EQ(cmdunit_get(0)->ownlba, 0x8004);

    // Back to the default geometry: 32 bytes from byte 72, nothing of the
    // larger table left behind.
    fresh();
    for (int i = 0; i < 32; ++i) g_block[72 + i] = 0xC0;
    ASSERT_EQ(tulvread(e), 0);
    EXPECT_EQ(cmdunit_get(0)->ssidtbl, t);  // allocated once
    for (int i = 0; i < 32; ++i) ASSERT_EQ(t[i], 0xC0) << i;
    for (int i = 32; i < 64; ++i) ASSERT_EQ(t[i], 0) << i;
}

// A serial outside the WWN rules of its model (type XH, raidtype 1, serials
// below 55000000) is reported once per unit for the life of the instance,
// however often the unit is read again; a second unit's first line still
// shows.
TEST_F(TulvRead, NoWwnBaseIsReportedOncePerUnit) {
    cmddev_reset();
    cmdunit_reset();
    ASSERT_EQ(cmdunit_create(2), 0);
    ASSERT_EQ(cmddev_addunit(), 0);
    ASSERT_EQ(cmddev_addunit(), 1);
    cmddev_ent* e[2] = {};
    for (int u = 0; u < 2; ++u) {
        asim_array_cfg c = asim_defaults(12345 + u);
        c.datatype = 1;
        c.raidtype = 1;
        const int a = asim_addarray(&c);
        asim_cmddev_cfg d{};
        d.ldev = 256;
        asim_addcmddev(a, &d);
        const std::string name = "SIM:" + std::to_string(12345 + u) + ":256";
        e[u] = cmddev_add(u, name.c_str(), nullptr);
        ASSERT_NE(e[u], nullptr);
    }
    logcap cap;
    for (int round = 0; round < 3; ++round)
        for (int u = 0; u < 2; ++u) ASSERT_EQ(tulvread(e[u]), 0) << round << " " << u;
    for (int u = 0; u < 2; ++u) {
        const std::string line = "no WWN base for serial " + std::to_string(12345 + u);
        size_t n = 0;
        for (size_t at = cap.log.find(line); at != std::string::npos;
             at = cap.log.find(line, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << u << "\n" << cap.log;
        EXPECT_EQ(cmdunit_get(u)->wwnunknown, 1) << u;
    }
}

// Limits and values with their defaults, by data type and raidtype, from a
// block written out by hand (one fresh unit per row: the data type sticks).
TEST_F(TulvRead, LimitsAndTheirDefaults) {
    struct {
        const char* name;
        const char* sig;
        uint8_t raid;
        bool given;  // limits in the block, else all 0
        int maxtulv, maxkesp, maxlun, maxctg;
    } const rows[] = {
        {"01 raid 0 defaults", "01", 0, false, 1, 3, 120, 16},
        {"01 raid 1 defaults", "01", 1, false, 1, 3, 256, 64},
        {"01 raid 5 defaults", "01", 5, false, 1, 3, 256, 64},
        {"XH raid 0 defaults", "XH", 0, false, 1, 1, 64, 0},
        {"XH raid 4 defaults", "XH", 4, false, 1, 1, 64, 0},
        {"01 given", "01", 0, true, 2, 5, 0x0102, 0x0103},
        {"XH given", "XH", 4, true, 2, 5, 0x0102, 0x0103},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        cmddev_reset();
        cmdunit_reset();
        ASSERT_EQ(cmdunit_create(1), 0);
        ASSERT_EQ(cmddev_addunit(), 0);
        cmddev_ent* e = cmddev_add(0, "TEST:blk", nullptr);
        blank_block(r.sig, "000064012345");  // in the XH model table for raidtype 4
        g_block[62] = 0;  // remote-copy byte 0 -> 8
        g_block[63] = 0x31;
        std::memcpy(g_block + 64, "\x0A\x0B\x0C\x0D", 4);
        g_block[70] = 0x12;  // query value 0x1234
        g_block[71] = 0x34;
        for (int i = 0; i < 8; ++i) g_block[108 + i] = static_cast<uint8_t>(0xA0 + i);
        g_block[121] = r.raid;
        g_block[122] = 1;  // mixport
        if (r.given) {
            g_block[130] = 0x01;  // maxlun 0x0102
            g_block[131] = 0x02;
            g_block[132] = 2;     // maxtulv
            g_block[133] = 5;     // maxkesp
            g_block[134] = 0x01;  // maxctg 0x0103
            g_block[135] = 0x03;
            g_block[138] = 0x00;  // unit-information value 0x80
            g_block[139] = 0x80;
            g_block[140] = 0x00;  // identification limit 0x40
            g_block[141] = 0x40;
        }
        g_block[136] = 0x00;  // maxjnlg 0x10
        g_block[137] = 0x10;
        g_block[142] = 1;
        g_block[147] = 0x55;  // SLPR bitmap byte 3
        g_block[176] = 0x02;  // identification value 0x0203
        g_block[177] = 0x03;
        g_block[203] = 0x66;
        ASSERT_EQ(tulvread(e), 0);
        const cmdunit_rec* u = cmdunit_get(0);
        EXPECT_EQ(u->datatype, r.sig[0] == 'X' ? 1 : 0);
        EXPECT_EQ(u->raidtype, r.raid);
        EXPECT_EQ(u->maxtulv, r.maxtulv);
        EXPECT_EQ(u->maxkesp, r.maxkesp);
        EXPECT_EQ(u->maxlun, r.maxlun);
        EXPECT_EQ(u->maxctg, r.maxctg);
        EXPECT_EQ(u->uiattr, r.given ? 0x80 : 256);
        EXPECT_EQ(u->idlimit, r.given ? 0x40 : 255);
        EXPECT_EQ(u->maxjnlg, 0x10);
        EXPECT_EQ(u->idval, 0x0203);
        EXPECT_EQ(u->mixport, 1);
        EXPECT_EQ(u->slprflag, 1);
        EXPECT_EQ(u->slprmap[3], 0x55);
        EXPECT_EQ(u->uiflag, 0x66);
        EXPECT_EQ(u->evtword, 0);
        EXPECT_EQ(u->microver[0], 8);
        EXPECT_EQ(u->microver[1], 0x31);
        EXPECT_EQ(0, std::memcmp(u->qrybytes, "\x0A\x0B\x0C\x0D", 4));
        EXPECT_EQ(u->qryval, 0x1234);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(u->quad[i], 0xA0 + i);
        EXPECT_EQ(u->usedinst, -1);  // 178-179 zero: not given
        EXPECT_EQ(std::string(u->qryid, 12), "000000000000");
        EXPECT_EQ(u->vseqnum, -1);
    }
}

TEST_F(TulvRead, TestReadTakesTheOwnLba) {
    cmddev_ent* e = start();
    ASSERT_EQ(tulvread(e), 0);
    // Open handle: the block at the own LBA; with no answer pending there the
    // array gives the identification block again, which names the same LBA.
    ASSERT_EQ(tulvtestread(e), 0);
    EXPECT_EQ(asim_getstats(dev).lastlba, 0x9004);
    EXPECT_EQ(cmdunit_get(0)->ownlba, 0x9004);
    EXPECT_EQ(0, std::memcmp(cmdunit_get(0)->testblk, "KELBRIN", 7));
    // Closed handle: opened again, the identification block is read.
    cmdunit_rec* u = cmdunit_get(0);
    tulvcmddevclose(u->fd, 0);
    u->fd = -1;
    ASSERT_EQ(tulvtestread(e), 0);
    EXPECT_EQ(asim_getstats(dev).lastlba, 0xF004);
    EXPECT_EQ(u->ownlba, 0x9004);
    EXPECT_EQ(0, std::memcmp(u->testblk, "KELBRIN", 7));
    EXPECT_NE(u->fd, -1);

    asim_pushfault(dev, asim_fault{2, 3, 0, -1});
    logcap cap;
    EXPECT_EQ(tulvtestread(e), EX_CMDIOE);
    EXPECT_EQ(u->fd, -1);
    EXPECT_NE(cap.log.find("tulvtestread():cannot read command blk:SIM:64015:256\n"),
              std::string::npos);
}

TEST_F(TulvRead, InstalledIntoRegistryAndReader) {
    cmddev_ent* e = start();
    cmddev_proto_install();
    EXPECT_EQ(tulvmcfg_getarrayops().idread, &tulvread);
    EXPECT_EQ(cmddev_openfirst(0), e);
    EXPECT_NE(cmdunit_get(0)->fd, -1);
    cmddev_close(0);
    EXPECT_EQ(cmdunit_get(0)->fd, -1);
    cmddev_setops(nullptr);
    tulvmcfg_setarrayops(nullptr);
}

TEST_F(TulvRead, EntryOutsideThePhysicalUnits) {
    start();
    cmddev_ent* e = cmddev_add(5, "SIM:64015:256", nullptr);
    EXPECT_EQ(tulvread(e), EX_ENOUNT);
    EXPECT_EQ(tulvread(nullptr), EX_ENOUNT);
}

TEST(ClockText, LocalTimeText) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_NE(clock_text(0), nullptr);
    EXPECT_STREQ(clock_text(0), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_STREQ(clock_text(0x60000000), "Thu Jan 14 08:25:36 2021\n");
    EXPECT_EQ(clock_text(-1), nullptr);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace

namespace {

TEST_F(TulvRead, ReadDataTakesTheFirstDeviceThatAnswers) {
    // the unit's first device names an array that does not exist, its
    // alternate the one that does
    ASSERT_NE(cmddev_add(0, "SIM:64099:1", nullptr), nullptr);
    start();
    logcap cap;
    uint8_t* blk = tulvreaddata(0);
    ASSERT_EQ(blk, cmdunit_get(0)->testblk);
    EXPECT_EQ(0, std::memcmp(blk, "KELBRIN", 7));
    EXPECT_NE(
        cap.log.find("tulvreaddata():This device is not for sending a command.:SIM:64099:1\n"),
        std::string::npos);
    EXPECT_EQ(tulvreaddata(1), nullptr);
    EXPECT_EQ(tulvreaddata(-1), nullptr);
}

TEST_F(TulvRead, ReadDataWithoutAnyDeviceThatAnswers) {
    ASSERT_NE(cmddev_add(0, "SIM:64099:1", nullptr), nullptr);
    logcap cap;
    EXPECT_EQ(tulvreaddata(0), nullptr);
}

}  // namespace
