// The device words of -x over disks that an arraysim process answers: a
// device fixture (TULVM_DEVROOT) whose disks name IP command devices of the
// simulated array as their pass-through, so that every inquiry and the
// signature read travel as datagrams to arraysim and back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/command_runner.h"
#include "tests/support/device_fixture.h"

namespace {

// The array: a command device (unit 0) and three LDEV paths (units 8, 9,
// 10 in the order of the ldev lines), one in a remote-copy pair, one the
// S-VOL of a local-copy pair.
constexpr char SIMFILE[] =
    "array 64034\n"
    "cmddev 64034 0x200\n"
    "ldev 64034 0x123 CL1-A 2 1\n"
    "ldev 64034 0x124 CL2-B 3 0\n"
    "ldev 64034 0x125 CL2-B 3 1\n"
    "pair 64034 0x123 0 tulv P PAIR 64035 0x123\n"
    "pair 64034 0x124 0 wexpan S PSUS 64034 0x125\n"
    "pair 64034 0x125 0 wexpan P PSUS 64034 0x124\n";

class DeviceScans : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(fix_write(env.root() + "/sim.txt", SIMFILE), 0);
        sim = std::make_unique<asimproc>(
            env.root(), std::vector<std::string>{"-f", env.root() + "/sim.txt"}, 1);
        ASSERT_TRUE(sim->ok());
        const asimproc_dev* cm = sim->dev(64034, 0);
        ASSERT_NE(cm, nullptr);
        const std::string base = "IPCMD-127.0.0.1-" + std::to_string(cm->port) + "-";
        fx.host(0, -1);
        fx.host(1, 7);
        fixdisk a{"sda", "0:0:0:0"};
        a.vendor = "ATA";
        a.model = "QEMU HARDDISK";
        a.inquiry = fix_otherinq("ATA", "QEMU HARDDISK");
        fx.disk(a);
        fixdisk b{"sdb", "1:0:2:1"};
        b.ptname = base + "8";
        fx.disk(b);
        fixdisk c{"sdc", "1:0:3:0"};
        c.ptname = base + "9";
        fx.disk(c);
        fixdisk d{"sdd", "1:0:4:0"};
        d.model = "TWIN-CM";
        d.ptname = base + "0";
        fx.disk(d);
        fx.mountinfo("/", "ext4", fx.dev("sda1"));
    }
    // The command's IP command device client takes a free port of its own:
    // the default one is shared by every command run without an instance
    // number on the host, scenarios side by side included.
    runres x(const std::vector<std::string>& args) {
        std::vector<std::string> v = {"-x"};
        v.insert(v.end(), args.begin(), args.end());
        return ppevt_run_cmd(
            "twinhold", v, env.root(),
            {{"TULVM_DEVROOT", fx.root()}, {"TULVM_IPSCPORT", std::to_string(e2e_freeport())}});
    }
    e2e_env env;
    devfixture fx{env.root() + "/devroot"};
    std::unique_ptr<asimproc> sim;
};

TEST_F(DeviceScans, DriveScanShowsTheArraysAnswers) {
    runres r = x({"drivescan", "0-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Harddisk 0... Port[ 0] .....Internal Device...... [ATA    ] [QEMU HARDDISK  ]\n"
              "Harddisk 1... Port[ 1] PhId[ 0] TId[  2] Lun[  1] [KELBRIN] [TWIN           ]\n"
              "              Port[CL1-A] Ser#[   64034] LDEV#[ 291(0x123)]\n"
              "              TULV = P-VOL  WEXPAN[MU#0 = SMPL MU#1 = SMPL MU#2 = SMPL]\n"
              "              RAID3[Group  1- 1] SSID = 0x0005 CTGID =  0\n"
              "Harddisk 2... Port[ 1] PhId[ 0] TId[  3] Lun[  0] [KELBRIN] [TWIN           ]\n"
              "              Port[CL2-B] Ser#[   64034] LDEV#[ 292(0x124)]\n"
              "              TULV = SMPL  WEXPAN[MU#0 = S-VOL MU#1 = SMPL MU#2 = SMPL]\n"
              "              RAID3[Group  1- 1] SSID = 0x0005\n"
              "Harddisk 3... Port[ 1] PhId[ 0] TId[  4] Lun[  0] [KELBRIN] [TWIN-CM        ]\n"
              "              Port[CL1-A] Ser#[   64034] LDEV#[ 512(0x200)]\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(DeviceScans, PortScanAndCommandDevices) {
    runres p = x({"portscan", "1"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out,
              "PORT[ 1] IID [ 7] SCSI Devices\n"
              "         PhId[ 0] TId[  2] Lun[  1] [KELBRIN] [TWIN           ] ...Claimed\n"
              "         PhId[ 0] TId[  3] Lun[  0] [KELBRIN] [TWIN           ] ...Claimed\n"
              "         PhId[ 0] TId[  4] Lun[  0] [KELBRIN] [TWIN-CM        ] ...Claimed\n");
    runres f = x({"findcmddev", "0-3"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "cmddev of Ser#   64034 = \\\\.\\PhysicalDrive3\n");
    std::string counts;
    ASSERT_EQ(sim->ctl(64034, "counts", &counts), 0);
    EXPECT_EQ(counts.find("unit 0 datagrams 0 "), std::string::npos) << counts;
}

// A volume named by its disk: the command inquires the disk over arraysim,
// finds serial 64034 and LDEV 0x123, and the instance that configures that
// volume as G1 d1 answers for it.
TEST_F(DeviceScans, VolumeNamedByItsDiskIsCheckedByTheInstance) {
    const std::string cmd = sim->dev(64034, 0)->name;
    e2e_instance in{4,
                    "TULVM_MON\n127.0.0.1 " + std::to_string(e2e_freeport()) +
                        " 1000 3000\nTULVM_CMD\n" + cmd +
                        "\nTULVM_DEV\nG1 d1 CL1-A 2 1\nTULVM_INST\nG1 127.0.0.1 " +
                        std::to_string(e2e_freeport()) + "\n",
                    ""};
    in.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::map<std::string, std::string> vars = {
        {"TULVM_DEVROOT", fx.root()}, {"TULVM_IPSCPORT", std::to_string(e2e_freeport())}};
    runres r = env.run("twinprobe", {"-d", "Harddisk1"}, 4, vars);
    EXPECT_EQ(r.status, 2) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out,
              "The target device is executed as Group[G1] Pairvol[d1].\n"
              "twinprobe : Volstat is P-VOL.[status = PAIR fence = NEVER]\n")
        << r.err;
    // a disk of another vendor is no volume of an array
    r = env.run("twinprobe", {"-d", "Harddisk0"}, 4, vars);
    EXPECT_EQ(r.status, 227) << r.out << r.err;
}

}  // namespace
