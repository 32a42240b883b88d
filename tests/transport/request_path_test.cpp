// The command-device request path against the simulated array, reached
// through a test backend ("RT:<serial>:<ldev>") that records every block
// transfer with its retry flag and can fail a device, corrupt an answer or
// let a transfer take time on the stepped clock.
#include "transport/request_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "arraysim/array_state.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "config/config_reader.h"
#include "model/command_devices.h"
#include "model/unit_table.h"
#include "model/virtual_storage.h"
#include "platform/instance_number.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/command_device_io.h"
#include "transport/identification_read.h"
#include "transport/pvol_search.h"
#include "transport/scsi_passthrough.h"

namespace {

struct xfer {
    int dev;
    int wr;
    int64_t lba;
    int retry;
};

struct rtstate {
    std::vector<xfer> log;
    bool failing[ASIM_MAXARRAYS * ASIM_MAXCMDDEV] = {};
    bool corrupt = false;  // byte 5 of the next command answer becomes 0xFE
    int readticks = 0;     // each command answer read takes this long
    stepclock* clk = nullptr;
} rt;

int rt_claims(const char* n) {
    return std::strncmp(n, "RT:", 3) == 0;
}
int rt_open(const char* n, intptr_t* ctx) {
    int serial = 0;
    int ldev = 0;
    if (std::sscanf(n, "RT:%d:%d", &serial, &ldev) != 2) return errno = ENOENT, -1;
    const int dev = asim_findcmddev(serial, ldev);
    if (dev < 0) return errno = ENOENT, -1;
    *ctx = dev;
    return 0;
}
void rt_close(intptr_t) {}
int rt_exec(intptr_t, scsi_req*, int* oserr) {
    *oserr = SCSIPT_OS_OTHER;
    return errno = EIO, -1;
}
int rt_wtrd(intptr_t ctx, int wr, int64_t pos, void* buf, int len, int retry) {
    const int dev = static_cast<int>(ctx);
    const int64_t lba = pos / 512;
    rt.log.push_back({dev, wr, lba, retry});
    if (rt.failing[dev]) return errno = EIO, -1;
    const bool cmd = lba < 0xF000;
    if (!wr && cmd && rt.readticks > 0) rt.clk->advance_ticks(rt.readticks);
    const uint32_t nblk = static_cast<uint32_t>(len) / 512;
    const uint8_t cdb[10] = {static_cast<uint8_t>(wr ? 0x2A : 0x28),
                             0,
                             static_cast<uint8_t>(lba >> 24),
                             static_cast<uint8_t>(lba >> 16),
                             static_cast<uint8_t>(lba >> 8),
                             static_cast<uint8_t>(lba),
                             0,
                             static_cast<uint8_t>(nblk >> 8),
                             static_cast<uint8_t>(nblk),
                             0};
    uint32_t got = 0;
    uint32_t senselen = 0;
    uint8_t sense[64] = {};
    auto* data = static_cast<uint8_t*>(buf);
    const uint32_t st = asim_scsi(dev, cdb, 10, wr ? 0 : 1, data, static_cast<uint32_t>(len), &got,
                                  sense, &senselen);
    if (st == 2) {
        std::memcpy(data + 480, sense, senselen < 32 ? senselen : 32);
        return errno = EINVAL, -1;
    }
    if (st != 0) return errno = EIO, -1;
    if (!wr && cmd && rt.corrupt) {
        data[5] = 0xFE;
        rt.corrupt = false;
    }
    return len;
}
const scsipt_backend rt_backend = {"rt", rt_claims, rt_open, rt_close, rt_exec, rt_wtrd};

constexpr int32_t kSerial = 64015;

struct RequestPath : ::testing::Test {
    void SetUp() override {
        rt = rtstate{};
        rt.clk = &clk;
        asim_reset();
        reqpath_reset();
        scsipt_reset();
        cmddev_reset();
        cmdunit_reset();
        tulvinst_reset();
        tulvmcfg_reset();
        set_tulvminst(0);
        ASSERT_EQ(scsipt_register(&rt_backend), 0);
        cmddev_proto_install();
        cfg = asim_defaults(kSerial);
    }
    void TearDown() override {
        scsipt_reset();
        asim_reset();
        cmddev_reset();
        cmdunit_reset();
        tulvinst_reset();
    }
    // The array with ndev command devices (LDEVs 256, 257, ...) as one unit,
    // opened through its first device; the LDEV 0x10 at port 1, target 0,
    // LUN 1.
    void start(int ndev = 1) {
        arr = asim_addarray(&cfg);
        ASSERT_GE(arr, 0);
        asim_ldev_cfg l{};
        l.ldev = 0x10;
        l.port = 1;
        l.hgrp = -1;
        l.lun = 1;
        asim_addldev(arr, &l);
        ASSERT_EQ(cmddev_addunit(), 0);
        for (int i = 0; i < ndev; ++i) {
            asim_cmddev_cfg d{};
            d.ldev = 256 + i;
            d.vserial = -1;
            asim_addcmddev(arr, &d);
            const std::string name =
                "RT:" + std::to_string(cfg.serial) + ":" + std::to_string(256 + i);
            ents.push_back(cmddev_add(0, name.c_str(), nullptr));
        }
        ASSERT_EQ(cmdunit_create(1), 0);
        ASSERT_EQ(tulvread(ents[0]), 0);
        rt.log.clear();
    }
    int dev(int i) const { return arr * ASIM_MAXCMDDEV + i; }
    lcmd_body req(int code, int port = 1, int targ = 0, int lun = 1) const {
        lcmd_body b{};
        b.lb_opcode = static_cast<uint8_t>(code);
        b.lb_serial = -1;
        b.lb_port = port;
        b.lb_targ = targ;
        b.lb_lun = lun;
        b.lb_ftbl = -1;
        b.lb_unit = 0;
        return b;
    }
    // The command-LBA transfers of the log.
    std::vector<xfer> cmdxfers() const {
        std::vector<xfer> v;
        for (const xfer& x : rt.log)
            if (x.lba < 0xF000) v.push_back(x);
        return v;
    }

    tmproot root;
    stepclock clk;
    asim_array_cfg cfg{};
    int arr = -1;
    std::vector<cmddev_ent*> ents;
};

TEST_F(RequestPath, ReadsTheLdevsBehindAPathAndNamesTheServingUnit) {
    start();
    lcmd_body b = req(160);
    ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
    EXPECT_EQ(lb_getbe(b.lb_data, 2), 1u);
    EXPECT_EQ(lb_getbe(b.lb_data + 2, 2), 0x10u);
    EXPECT_EQ(b.lb_serial, kSerial);
    EXPECT_EQ(b.lb_unit, 0);
    // The port's AL-PA byte was learnt once, by the probe before the request.
    EXPECT_EQ(cmdunit_alpa_ix(0, 1), 0);
    lcmd_body again = req(160);
    rt.log.clear();
    ASSERT_EQ(tulvwrrdreq(&again, REQPATH_BODYSZ), 0);
    EXPECT_EQ(cmdxfers().size(), 2u);  // one write, one read: no second probe
}

TEST_F(RequestPath, DeadUnitAndUnknownUnitFailBeforeAnyIo) {
    start();
    cmdunit_setdead(0);
    lcmd_body b = req(160);
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_ENOUNT);
    lcmd_body c = req(160);
    c.lb_unit = 5;
    EXPECT_EQ(tulvwrtreq(&c, REQPATH_BODYSZ), EX_ENOUNT);
    EXPECT_TRUE(rt.log.empty());
}

TEST_F(RequestPath, LockedSequenceReadTravelsAsItsPlainCodeWithTheLockByte) {
    start();
    // only the travel form counts here: the array answers whatever group
    asim_sethandler(38, [](asim_cmd*) { return 0; });
    lcmd_body b = req(17);
    b.lb_data[4] = 0;
    ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
    const uint8_t* blk = asim_lastcmd(dev(0));
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk[5], 38);
    EXPECT_EQ(blk[8 + 4], 1);
    lcmd_body c = req(38);
    c.lb_data[4] = 1;
    ASSERT_EQ(tulvwrrdreq(&c, REQPATH_BODYSZ), 0);
    EXPECT_EQ(asim_lastcmd(dev(0))[8 + 4], 0);
}

TEST_F(RequestPath, FailingDeviceGivesWayToAnAlternateWithTheRetryFlag) {
    start(2);
    lcmd_body probe = req(160);
    ASSERT_EQ(tulvwrrdreq(&probe, REQPATH_BODYSZ), 0);  // port learnt on D1
    rt.log.clear();
    rt.failing[dev(0)] = true;
    lcmd_body b = req(160);
    ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
    const std::vector<xfer> x = cmdxfers();
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(x[0].dev, dev(0));
    EXPECT_EQ(x[0].retry, 0);
    EXPECT_EQ(x[1].dev, dev(1));
    EXPECT_EQ(x[1].wr, 1);
    EXPECT_EQ(x[1].retry, 1);
    EXPECT_EQ(x[2].retry, 1);
    EXPECT_EQ(ents[0]->inuse, 0);
    EXPECT_EQ(ents[1]->inuse, 1);
    EXPECT_EQ(cmdunit_curdev_ix(0), ents[1]);
}

TEST_F(RequestPath, EveryDeviceFailingIsTriedOnceAndEndsInIoError) {
    start(3);
    lcmd_body probe = req(160);
    ASSERT_EQ(tulvwrrdreq(&probe, REQPATH_BODYSZ), 0);
    rt.log.clear();
    for (int i = 0; i < 3; ++i) rt.failing[dev(i)] = true;
    logcap cap;
    lcmd_body b = req(160);
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_CMDIOE);
    int cmds[3] = {};
    int idreads[3] = {};
    for (const xfer& x : rt.log) (x.lba < 0xF000 ? cmds : idreads)[x.dev - dev(0)]++;
    EXPECT_EQ(cmds[0], 1);
    EXPECT_EQ(cmds[1] + cmds[2], 0);
    EXPECT_EQ(idreads[0], 0);
    EXPECT_EQ(idreads[1], 2);  // first and second identification read
    EXPECT_EQ(idreads[2], 2);
    EXPECT_NE(cap.log.find("tulvwrrd():This device is not for sending a command.:RT:64015:257\n"),
              std::string::npos);
    EXPECT_NE(cap.log.find("not found CMDDEV for seqnum(64015), vldev#(-1), vport#(-1)\n"),
              std::string::npos);
}

TEST_F(RequestPath, RefusedCommandCarriesTheSerialAndTheSenseAndKeepsTheDevice) {
    start(2);
    lcmd_body b = req(0x0E);  // a code the array does not know
    b.lb_ldev = 0x1234;
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_CMDRJE);
    EXPECT_EQ(lb_getbe(b.lb_data + 464, 4), static_cast<uint32_t>(kSerial));
    EXPECT_EQ(lb_getbe(b.lb_data + 472, 2), 0x1234u);
    EXPECT_EQ(b.lb_data[480], 0x70);
    EXPECT_EQ(b.lb_data[482] & 0x0F, 5);
    EXPECT_NE(cmdunit_fd_ix(0), -1);
    for (const xfer& x : rt.log) EXPECT_NE(x.dev, dev(1));  // no alternate
    lcmd_body w = req(0x0E);
    EXPECT_EQ(tulvwrtreq(&w, REQPATH_BODYSZ), EX_CMDRJE);
}

TEST_F(RequestPath, AnswerWithoutTheEchoIsRefusedAndTheDeviceClosed) {
    start();
    lcmd_body probe = req(160);
    ASSERT_EQ(tulvwrrdreq(&probe, REQPATH_BODYSZ), 0);
    rt.corrupt = true;
    logcap cap;
    lcmd_body b = req(160);
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_OPTINV);
    EXPECT_NE(cap.log.find("tulvwrrd():This device is not a pair control device.:RT:64015:256\n"),
              std::string::npos)
        << cap.log;
    EXPECT_EQ(cmdunit_fd_ix(0), -1);
}

TEST_F(RequestPath, SlowReadIsLoggedInWholeSecondsOnlyPastThreeSeconds) {
    start();
    lcmd_body probe = req(160);
    ASSERT_EQ(tulvwrrdreq(&probe, REQPATH_BODYSZ), 0);
    struct row {
        int ticks;
        bool logged;
    } rows[] = {{300, false}, {350, true}};
    for (const row& r : rows) {
        rt.readticks = r.ticks;
        logcap cap;
        lcmd_body b = req(160);
        ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
        EXPECT_EQ(cap.log.find("Warning : Spends 3 sec. on read().\n") != std::string::npos,
                  r.logged)
            << r.ticks << "\n"
            << cap.log;
    }
}

TEST_F(RequestPath, PortAboveThirtyOneOnAnOldModelIsRefused) {
    cfg.raidtype = 1;
    start();
    logcap cap;
    lcmd_body b = req(160, 32);
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_INVARG);
    EXPECT_NE(cap.log.find("tulvwrrd: Invalid port No. is used.(CL3-A ) TARGID:0 LUN:1\n"),
              std::string::npos)
        << cap.log;
    EXPECT_TRUE(cmdxfers().empty());
}

TEST_F(RequestPath, RequestForAnotherSerialIsRefused) {
    start();
    lcmd_body b = req(160);
    b.lb_serial = kSerial + 1;
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_ENQSER);
}

TEST_F(RequestPath, OwnLbaIsGivenBackOnlyWhenItIsNotTheDefault) {
    struct row {
        int32_t floatlba;
        int releases;
    } rows[] = {{0, 0}, {0x9000, 1}};
    for (const row& r : rows) {
        TearDown();
        SetUp();
        ents.clear();
        cfg.floatlba = r.floatlba;
        start();
        EXPECT_EQ(tulvrelallownlba(), 1);
        EXPECT_EQ(asim_getstats(dev(0)).releases, r.releases) << r.floatlba;
        EXPECT_NE(cmdunit_fd_ix(0), -1);  // a release leaves the device open
    }
}

TEST_F(RequestPath, WriteOnlyRoadWritesOneBlockAndReadsNothing) {
    start();
    lcmd_body b = req(226);  // SET_LUN_PORT
    ASSERT_EQ(tulvwrtreq(&b, REQPATH_BODYSZ), 0);
    const std::vector<xfer> x = cmdxfers();
    ASSERT_EQ(x.size(), 3u);  // probe write and read, then the command
    EXPECT_EQ(x[2].wr, 1);
    EXPECT_EQ(asim_lastcmd(dev(0))[5], 226);
}

// The operand-form requests carry a sub-code in the port field. On a unit
// without extended port numbering a sub-code of 64 or more is not probed as
// a port (the probe could never be echoed); below 64, or with extended
// ports, the port is probed first as for every request, and so is a code
// whose block takes the operand form only on type 01 units. A refusal of the
// request itself, with no block served before it, ends there too.
TEST_F(RequestPath, OperandSubCodeFromSixtyFourIsNotProbedAsAPort) {
    struct row {
        const char* what;
        int code;
        int sub;
        bool wrt;
        int32_t mixport;
        size_t xfers;  // command-LBA transfers: a probe adds a write and a read
        int ssb;       // the array refuses the request with this code; 0: serves it
    } const rows[] = {
        {"242/0x60 written and read", 242, 0x60, false, 0, 2, 0},
        {"244/0x40 written and read", 244, 0x40, false, 0, 2, 0},
        {"245/0x60 written only", 245, 0x60, true, 0, 1, 0},
        {"247/0x61 written only", 247, 0x61, true, 0, 1, 0},
        {"245/0x3F below 64: probed", 245, 0x3F, true, 0, 3, 0},
        {"242/0x60 with extended ports: probed", 242, 0x60, false, 1, 4, 0},
        {"245/0x60 written only, refused", 245, 0x60, true, 0, 1, 0xB9A1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        ents.clear();
        cfg.mixport = r.mixport;
        start();
        if (r.ssb != 0) {
            ASSERT_EQ(asim_cfg_failat(kSerial, r.code, r.sub, 1, r.ssb), 0);
        }
        logcap cap;
        lcmd_body b = req(r.code, r.sub, 0, 0);
        b.lb_data[2] = 1;  // a server registration (0xF5/0x60) names its server
        std::memcpy(b.lb_data + 248, "srv", 3);
        EXPECT_EQ(r.wrt ? tulvwrtreq(&b, REQPATH_BODYSZ) : tulvwrrdreq(&b, REQPATH_BODYSZ),
                  r.ssb != 0 ? EX_CMDRJE : 0)
            << cap.log;
        if (r.ssb != 0) {
            EXPECT_EQ(lb_getbe(b.lb_data + 464, 4), static_cast<uint32_t>(kSerial));
            EXPECT_EQ(b.lb_data[482] & 0x0F, 5);
        }
        EXPECT_EQ(cmdxfers().size(), r.xfers);
        const uint8_t* last = asim_lastcmd(dev(0));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last[5], r.code);
        EXPECT_NE(cmdunit_fd_ix(0), -1);  // the device stays open and in use
        EXPECT_EQ(cap.log.find("not a pair control device"), std::string::npos) << cap.log;
    }
    // On a type XH unit 244 and 247 take the path form, which uses the
    // port's AL-PA byte: the port is probed first as for any request, so a
    // sub-code that is no port of the unit fails at its probe.
    for (int code : {244, 247}) {
        SCOPED_TRACE(code);
        TearDown();
        SetUp();
        ents.clear();
        cfg.datatype = 1;
        cfg.raidtype = 4;
        start();
        logcap cap;
        lcmd_body b = req(code, 0x40, 0, 0);
        EXPECT_NE(code == 247 ? tulvwrtreq(&b, REQPATH_BODYSZ) : tulvwrrdreq(&b, REQPATH_BODYSZ),
                  0);
        const uint8_t* last = asim_lastcmd(dev(0));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last[5], 160);  // the probe (GETLDEV), and nothing after it
        EXPECT_NE(cap.log.find("tulvgetportflag()"), std::string::npos) << cap.log;
    }
}

TEST(RequestRouting, CodesWithAnAnswerAreReadBack) {
    for (int code : {160, 32, 33, 17, 38, 242, 244, 212, 213, 219, 128})
        EXPECT_EQ(reqpath_readsanswer(code), 1) << code;
    for (int code : {16, 18, 19, 39, 203, 226, 245, 247, 15})
        EXPECT_EQ(reqpath_readsanswer(code), 0) << code;
}

TEST(RequestPortIndex, FollowsTheModel) {
    cmdunit_reset();
    ASSERT_EQ(cmdunit_create(1), 0);
    struct row {
        int raidtype;
        int32_t code;
        int want;
    } rows[] = {{0, 0x21, 1 + 2 * 2}, {3, 0x21, 1 + 2 * 4}, {4, 0x21, 1},
                {4, 0x01, 0},         {9, 0x21, 0},         {5, 20033, 1 + 2 * 2}};
    for (const row& r : rows) {
        cmdunit_get(0)->raidtype = r.raidtype;
        EXPECT_EQ(tulvportcnv(r.code, 0), r.want) << r.raidtype << " " << r.code;
    }
    cmdunit_reset();
}

}  // namespace

namespace {

// Two arrays, each one unit with one command device, and a virtual storage
// machine (serial 70000) on both: the virtual unit has two candidates.
struct VirtualCandidates : RequestPath {
    void startboth() {
        for (int i = 0; i < 2; ++i) {
            asim_array_cfg c = asim_defaults(kSerial + i);
            const int a = asim_addarray(&c);
            asim_cmddev_cfg d{};
            d.ldev = 256;
            d.vserial = -1;
            asim_addcmddev(a, &d);
            asim_addvsm(a, 70000, 0, nullptr, 0);
            ASSERT_EQ(cmddev_addunit(), i);
            ents.push_back(
                cmddev_add(i, ("RT:" + std::to_string(kSerial + i) + ":256").c_str(), nullptr));
        }
        ASSERT_EQ(cmdunit_create(2), 0);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(tulvread(ents[i]), 0);
        ASSERT_EQ(cmdunit_grow(1), 2);
        ebcdic_ltobuf(cmdunit_serial_p(2), 70000);
        for (int i = 0; i < 2; ++i) vdkc_linkvirt(2, vdkc_add(i, 70000, 0));
        ASSERT_EQ(vunit_setmap(3), 0);
        for (int i = 0; i < 3; ++i) *vunit_getent(i) = {cmdunit_serial_ix(i), i};
        rt.log.clear();
    }
};

TEST_F(VirtualCandidates, EachCandidateIsTriedOnceAndASuccessClearsTheMarks) {
    startboth();
    lcmd_body ok = req(160);
    ok.lb_unit = 2;
    ASSERT_EQ(tulvwrrdreq(&ok, REQPATH_BODYSZ), 0);
    EXPECT_EQ(ok.lb_unit, 0);  // the first candidate served it
    EXPECT_EQ(ok.lb_serial, kSerial);

    rt.log.clear();
    rt.failing[0] = rt.failing[ASIM_MAXCMDDEV] = true;
    lcmd_body b = req(160);
    b.lb_unit = 2;
    EXPECT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), EX_CMDIOE);
    int cmds[2] = {};
    for (const xfer& x : rt.log)
        if (x.lba < 0xF000) cmds[x.dev / ASIM_MAXCMDDEV]++;
    EXPECT_EQ(cmds[0], 1);
    EXPECT_EQ(cmds[1], 1);
    const vdkc_ent* head = cmdunit_vdkc_p(2);
    for (const vdkc_ent* e = head->vnext; e != head; e = e->vnext) EXPECT_EQ(vdkc_ismarked(e), 1);

    // With both marked, the next request still finds them (second pass), and
    // a success clears every mark.
    rt.failing[0] = rt.failing[ASIM_MAXCMDDEV] = false;
    lcmd_body c = req(160);
    c.lb_unit = 2;
    ASSERT_EQ(tulvwrrdreq(&c, REQPATH_BODYSZ), 0);
    for (const vdkc_ent* e = head->vnext; e != head; e = e->vnext) EXPECT_EQ(vdkc_ismarked(e), 0);
}

}  // namespace

namespace {

// The answer of GETLDEV completed by the host: a target the port's AL-PA
// byte does not translate to has no LDEVs, and the port and volume
// identifiers come from the unit's WWN base.
TEST_F(RequestPath, GetldevAnswerIsCompletedForThePortsNumbering) {
    cfg.alpa[1] = 0xE8;  // loop id 1: mode 0 translates to target 1
    start();
    asim_ldev_cfg l{};
    l.ldev = 0x11;
    l.port = 1;
    l.hgrp = -1;
    l.targ = 1;
    l.lun = 2;
    asim_addldev(arr, &l);
    struct row {
        int targ;
        uint32_t count;
    } rows[] = {{1, 1}, {3, 0}};
    for (const row& r : rows) {
        lcmd_body b = req(160, 1, r.targ, 2);
        b.lb_ftbl = 0;
        ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
        EXPECT_EQ(lb_getbe(b.lb_data, 2), r.count) << r.targ;
        const uint8_t* w = cmdunit_get(0)->wwn;
        EXPECT_EQ(std::memcmp(b.lb_data + 408, w, 7), 0);
        EXPECT_EQ(b.lb_data[415], 1);  // the port
        EXPECT_EQ(b.lb_data[416], r.count != 0 ? 0x60 : 0xFF) << r.targ;
    }
}

// Type XH arrays of raidtype 1: a serial inside the model range gives the
// port WWN from the unit's WWN base; one outside it leaves the base unknown,
// and the identifiers are reported unknown (0xFF) as for raidtype 0, never
// built from a made-up base. Either way the device serves.
TEST_F(RequestPath, GetldevOfAnArrayWithoutWwnBaseReportsTheIdentifiersUnknown) {
    struct row {
        int32_t serial;
        bool known;
    } rows[] = {{58012345, true}, {12345, false}, {62000000, false}, {54999999, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.serial);
        TearDown();
        SetUp();
        ents.clear();
        cfg = asim_defaults(r.serial);
        cfg.datatype = 1;
        cfg.raidtype = 1;
        cfg.alpa[1] = 0xE8;  // a port whose answer the host completes
        start();
        EXPECT_EQ(cmdunit_get(0)->wwnunknown, r.known ? 0 : 1);
        lcmd_body b = req(160, 1, 1, 2);
        b.lb_ftbl = 0;
        ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
        if (r.known) {
            const uint8_t* w = cmdunit_get(0)->wwn;
            EXPECT_NE(w[0], 0);
            EXPECT_EQ(std::memcmp(b.lb_data + 408, w, 7), 0);
        } else {
            EXPECT_EQ(b.lb_data[408], 0xFF);
        }
        EXPECT_EQ(b.lb_data[416], 0xFF);
    }
}

// A SHOWPAIR answer whose byte 105 has bit 0x02 reports the pair status as
// its variant.
TEST_F(RequestPath, ShowpairStatusTakesItsVariant) {
    start();
    static uint8_t status;
    asim_sethandler(32, [](asim_cmd* c) {
        std::memset(c->param, 0, c->paramlen);
        c->param[0] = status;
        c->param[2] = c->hdr[7];
        c->param[105] = 0x02;
        return 0;
    });
    struct row {
        uint8_t in;
        uint8_t out;
    } rows[] = {{2, 12}, {4, 14}, {3, 13}};
    for (const row& r : rows) {
        status = r.in;
        lcmd_body b = req(32);
        ASSERT_EQ(tulvwrrdreq(&b, REQPATH_BODYSZ), 0);
        EXPECT_EQ(b.lb_data[0], r.out) << int{r.in};
    }
}

}  // namespace

namespace {

// The P-VOL behind a local-copy S-VOL, searched over the MU numbers on the
// array: LDEV 16 is the P-VOL of 17 at MU 2 and of 18 at MU 0; 19 names 16
// as its P-VOL at MU 1 but 16 does not pair with it; 20 names a P-VOL the
// array does not hold. Every answer carries its volume's LDEV in the fields
// the S-VOL's answer keeps.
TEST_F(RequestPath, PvolSearchFindsThePvolBehindTheSvolsMu) {
    start();
    for (int ldev = 17; ldev <= 20; ++ldev) {
        asim_ldev_cfg l{};
        l.ldev = ldev;
        l.port = 1;
        l.hgrp = -1;
        l.lun = ldev - 15;
        asim_addldev(arr, &l);
    }
    for (const char* line :
         {"pair 64015 17 0 wexpan S PAIR 64015 16", "pair 64015 16 2 wexpan P PAIR 64015 17",
          "pair 64015 16 0 wexpan P PAIR 64015 18", "pair 64015 18 0 wexpan S PAIR 64015 16",
          "pair 64015 19 1 wexpan S PAIR 64015 16", "pair 64015 20 0 wexpan S PAIR 64015 48"}) {
        std::string copy = line;
        std::vector<const char*> w;
        for (char* t = strtok(copy.data(), " "); t != nullptr; t = strtok(nullptr, " "))
            w.push_back(t);
        char why[128] = "";
        ASSERT_EQ(asim_declpair(static_cast<int>(w.size()), w.data(), why, sizeof why), 0) << why;
    }
    asim_sethandler(32, [](asim_cmd* c) {
        const int rc = asim_showpair(c);
        if (rc == 0) {
            const uint8_t v = c->hdr[7];
            c->param[122] = v, c->param[296] = v, c->param[425] = v;
            for (int off : {297, 329, 361}) std::memset(c->param + off, 'A' + v - 16, 40);
        }
        return rc;
    });
    dg_trcctl saved = dg_trcctl_live;
    dg_trcctl_live.flags = DG_TRC_ON;
    dg_trcctl_live.level = 15;
    for (auto& b : dg_trcctl_live.mask) b = 0xFF;
    cmdunit_microver_p(0)[0] = 0x51, cmdunit_microver_p(0)[1] = 0x52;
    struct row {
        int ldev;
        uint8_t flags;
        int want;
        const char* searched;  // the MUs traced, in order
        uint16_t pvol, svol;   // LDEVs of the answer left in the request
        bool svolrole;
    } rows[] = {
        {17, 1, 0, "0 1 2 ", 16, 17, false},  // MU 0 pairs with 18, MU 1 is simplex
        {18, 1, 0, "0 ", 16, 18, false},
        {19, 1, EX_ENODEV, "1 2 ", 16, 19, true},
        {20, 1, EX_CMDRJE, "0 ", 48, 20, true},
        {17, 0, 0, "", 0, 0, false},    // remote copy: the volume's own (simplex) answer
        {16, 1, 0, "", 16, 18, false},  // a P-VOL answers for itself (MU 0)
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ldev * 10 + r.flags);
        logcap cap;
        lcmd_body b = req(32, 1, 0, r.ldev - 15);
        b.lb_ldev = static_cast<uint16_t>(r.ldev);
        b.lb_mun = r.ldev == 19 ? 1 : 0;
        b.lb_flags = r.flags;
        EXPECT_EQ(tulvwrrdp(&b, REQPATH_BODYSZ), r.want);
        std::string searched;
        for (size_t at = 0;
             (at = cap.trc.find("[TULVWRRDP] searching mu:", at)) != std::string::npos; ++at)
            searched += cap.trc.substr(at + 25, cap.trc.find(".\n", at) - at - 25) + " ";
        EXPECT_EQ(searched, r.searched);
        EXPECT_EQ(cap.log.find("tulvwrrdp():Not Found P-VOL LU.:\n") != std::string::npos,
                  r.want == EX_ENODEV)
            << cap.log;
        if (r.want == EX_CMDRJE) {
            EXPECT_EQ(lb_getbe(b.lb_data + LB_DATA_INFO, 4), uint32_t{kSerial});
            EXPECT_EQ(lb_getbe(b.lb_data + 472, 2), 48u);  // the searched LDEV
            continue;
        }
        EXPECT_EQ(lb_getbe(b.lb_data + 92, 2), r.pvol);
        EXPECT_EQ(lb_getbe(b.lb_data + 94, 2), r.svol);
        EXPECT_EQ((b.lb_data[1] & 0x80) != 0, r.svolrole);
        if (r.want != 0) continue;
        EXPECT_EQ(b.lb_data[434], 0x51);
        EXPECT_EQ(b.lb_data[435], 0x52);
        if (r.searched[0] == '\0') continue;
        // the fields an S-VOL keeps are those of the volume asked for
        const uint8_t v = static_cast<uint8_t>(r.ldev);
        EXPECT_EQ(b.lb_data[122], v);
        EXPECT_EQ(b.lb_data[296], v);
        EXPECT_EQ(b.lb_data[425], v);
        const std::string text(31, static_cast<char>('A' + v - 16));
        EXPECT_EQ(reinterpret_cast<const char*>(b.lb_data + 297), text);
        EXPECT_EQ(reinterpret_cast<const char*>(b.lb_data + 329), text);
        EXPECT_EQ(reinterpret_cast<const char*>(b.lb_data + 361), std::string(40, text[0]));
    }
    dg_trcctl_live = saved;
}

}  // namespace
