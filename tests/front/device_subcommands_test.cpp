// The device subcommands of -x as a user runs them: the command executable
// under a temporary install root with a device fixture (TULVM_DEVROOT): two
// SCSI hosts, an internal disk, two array volumes, a command device, a
// non-SCSI disk, a mount table and drive letters.
#include "front/devices/device_subcommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/command_messages.h"
#include "platform/device_names.h"
#include "platform/mount_table.h"
#include "protocol/exit_codes.h"
#include "tests/support/command_runner.h"
#include "tests/support/device_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"

namespace {

// Builds a small fake machine on disk, runs the command on it and compares exit status, output and
// error text with exact expectations. SetUp lays out the devices, mounts and letters, and x()
// starts a new process for each call, so one call affects the next only through files such as the
// drive letter links. Expected codes are negative, while a process status keeps eight bits, so
// exitof masks them: -7 becomes 249. The delayed forms are called as functions instead, which lets
// the test replace the clock and see unmasked codes. The last test uses the host's own devices.
int exitof(int rc) {
    return rc & 0xFF;
}

// Disks get their Harddisk numbers in the order SetUp adds them: sda is 0, sdb 1, sdc 2, sdd 3 and
// vda 4. Adding one in the middle would shift the numbers in the expected texts. GoogleTest builds
// a new fixture for each test, so letters or mounts added by one test do not reach another.
struct xdev : ::testing::Test {
    tmproot root;
    // Built from root, so it has to stay declared after it: members are initialized in declaration
    // order.
    devfixture fx{root.path("devroot")};
    std::string data;

    void SetUp() override {
        ASSERT_TRUE(root.ok());
        fx.host(0, -1);
        // The second argument shows up as the IID in the port scan: 7 here, and the -1 of host 0
        // prints as 255.
        fx.host(1, 7);
        fixdisk a{"sda", "0:0:0:0"};
        a.vendor = "ATA";
        a.model = "QEMU HARDDISK";
        a.inquiry = fix_otherinq("ATA", "QEMU HARDDISK");
        a.parts = {1, 2};
        fx.disk(a);

        // The address 1:0:2:1 given to sdb below reads as port, path, target and LUN, and appears
        // in the scans as Port 1, PhId 0, TId 2, Lun 1.
        fixinq q;
        q.serial = 71064015;
        q.ldev = 0x123;
        q.port = "1a";
        q.attr[0] = 2;
        q.attr[1] = 1;
        q.ext = true;
        // In the drive scan the first two bytes become Group 1-2, and 0x00 0x04 becomes SSID
        // 0x0004. The closing 255 prints no CTGID, whereas the closing 5 of e2 prints CTGID 5.
        const uint8_t e1[7] = {1, 2, 1, 0x00, 0x04, 0, 255};
        std::memcpy(q.extdata, e1, 7);
        fixdisk b{"sdb", "1:0:2:1"};
        b.inquiry = fix_stdinq(q);
        fx.disk(b);

        // q is reused, so serial and port carry over to sdc. The attributes must be cleared by
        // hand; with both at zero the scan of sdc has no TULV line.
        q.ldev = 0x124;
        q.attr[0] = q.attr[1] = 0;
        const uint8_t e2[7] = {0, 3, 17, 0x00, 0x05, 0, 5};
        std::memcpy(q.extdata, e2, 7);
        fixdisk c{"sdc", "1:0:3:0"};
        c.inquiry = fix_stdinq(q);
        fx.disk(c);

        // A fresh record rather than q, so no extended data is carried over and the scan of sdd
        // ends after its LDEV line.
        fixinq cmq;
        cmq.serial = 71064015;
        cmq.ldev = 0x200;
        cmq.product = "TWIN-CM";
        fixdisk d{"sdd", "1:0:4:0"};
        d.model = "TWIN-CM";
        d.inquiry = fix_stdinq(cmq);
        fx.disk(d);
        fx.signature("sdd", 71064015);

        // Without an address the disk still takes number 4, but the drive scan can only call it
        // Unknown and the port scan leaves it out.
        fx.disk(fixdisk{"vda", ""});
        // A unit with no disk behind it: the port scan lists it without "...Claimed", and the
        // drive scan does not list it.
        fx.unit("1:0:5:0", "KELBRIN", "TAPE", false);

        data = root.path("data");
        ASSERT_EQ(fix_mkdirs(data + "/sub"), 0);
        fx.mountinfo("/", "ext4", fx.dev("sda1"));
        fx.mountinfo(data, "ext4", fx.dev("sda2"));
        fx.mountinfo(data + "/sub", "tmpfs", "tmpfs");
        fix_mkdirs(fx.root() + "/dev/disk/by-label");
        // The link name holds a literal \x20, the escaped form of a space, and the mount listing
        // has to turn it back into "DATA ONE". The relative target is resolved from by-label,
        // hence the two steps up.
        ASSERT_EQ(::symlink("../../sda2", (fx.root() + "/dev/disk/by-label/DATA\\x20ONE").c_str()),
                  0);
        // The two letters cover different cases: E: names a directory, so its partition must be
        // found through the mount table, while Z: names a whole disk with nothing mounted.
        letter('e', data);
        letter('z', fx.dev("sdd"));
    }
    // Links a lower-case letter to a target that need not exist, which the umount test relies on.
    // symlink fails if the name is taken, so a letter can be linked again only after it has been
    // removed.
    void letter(char l, const std::string& target) {
        fix_mkdirs(root.path("TULVM/dosdevices"));
        ASSERT_EQ(::symlink(target.c_str(),
                            root.path("TULVM/dosdevices/" + std::string(1, l) + ":").c_str()),
                  0);
    }
    runres x(const std::vector<std::string>& args) {
        std::vector<std::string> a = {"-x"};
        a.insert(a.end(), args.begin(), args.end());
        return ppevt_run_cmd("twinhold", a, root.dir(), {{"TULVM_DEVROOT", fx.root()}});
    }
};

TEST_F(xdev, DriveScan) {
    runres r = x({"drivescan", "0-5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // LDEV numbers are printed in decimal and hex: 0x123 is 256 + 35 = 291. The range asks for
    // disk 5 as well, which does not exist and adds no line.
    EXPECT_EQ(r.out,
              "Harddisk 0... Port[ 0] .....Internal Device...... [ATA    ] [QEMU HARDDISK  ]\n"
              "Harddisk 1... Port[ 1] PhId[ 0] TId[  2] Lun[  1] [KELBRIN] [TWIN           ]\n"
              "              Port[CL1-A] Ser#[71064015] LDEV#[ 291(0x123)]\n"
              "              TULV = P-VOL  WEXPAN[MU#0 = SMPL MU#1 = NONE MU#2 = NONE]\n"
              "              RAID1[Group  1- 2] SSID = 0x0004\n"
              "Harddisk 2... Port[ 1] PhId[ 0] TId[  3] Lun[  0] [KELBRIN] [TWIN           ]\n"
              "              Port[CL1-A] Ser#[71064015] LDEV#[ 292(0x124)]\n"
              "              SNAPS[PoolID 0003] SSID = 0x0005 CTGID =  5\n"
              "Harddisk 3... Port[ 1] PhId[ 0] TId[  4] Lun[  0] [KELBRIN] [TWIN-CM        ]\n"
              "              Port[CL1-A] Ser#[71064015] LDEV#[ 512(0x200)]\n"
              "Harddisk 4 -> Unknown\n");
    EXPECT_EQ(r.err, "");

    // The bounds in either order; a number past the disks prints nothing.
    runres back = x({"drivescan", "3,1"});
    EXPECT_EQ(back.out.find("Harddisk 0"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test. The
    // error checks use it too, where more text may follow the message.
    EXPECT_EQ(back.out.rfind("Harddisk 1...", 0), 0u) << back.out;
    EXPECT_NE(back.out.find("Harddisk 3..."), std::string::npos);
    EXPECT_EQ(x({"drivescan", "9"}).out, "");

    runres none = x({"drivescan"});
    EXPECT_EQ(none.status, exitof(EX_REQARG));
    EXPECT_EQ(none.err.rfind("drivescan: requires 'drive#(0-N)' as argument.\n", 0), 0u)
        << none.err;
    runres bad = x({"drivescan", "abc"});
    EXPECT_EQ(bad.status, exitof(EX_INVARG));
}

TEST_F(xdev, PortScan) {
    runres r = x({"portscan", "0-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "PORT[ 0] IID [255] Internal or Fibre Devices\n"
              "         PhId[ 0] TId[  0] Lun[  0] [ATA    ] [QEMU HARDDISK  ] ...Claimed\n"
              "PORT[ 1] IID [ 7] SCSI Devices\n"
              "         PhId[ 0] TId[  2] Lun[  1] [KELBRIN] [TWIN           ] ...Claimed\n"
              "         PhId[ 0] TId[  3] Lun[  0] [KELBRIN] [TWIN           ] ...Claimed\n"
              "         PhId[ 0] TId[  4] Lun[  0] [KELBRIN] [TWIN-CM        ] ...Claimed\n"
              "         PhId[ 0] TId[  5] Lun[  0] [KELBRIN] [TAPE           ] \n");
    runres none = x({"portscan"});
    EXPECT_EQ(none.status, exitof(EX_REQARG));
    EXPECT_EQ(none.err.rfind("portscan: requires 'Port#(0-N)' as argument.\n", 0), 0u);
}

TEST_F(xdev, FindCommandDevices) {
    runres r = x({"findcmddev", "0-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The same disk is reported twice, once by number and once through its letter. E: is missing
    // because it leads to sda2.
    EXPECT_EQ(r.out,
              "cmddev of Ser#71064015 = \\\\.\\PhysicalDrive3\n"
              "cmddev of Ser#71064015 = \\\\.\\Z:\n");
    // Disk 0 only: the letters are still probed.
    EXPECT_EQ(x({"findcmddev", "0"}).out, "cmddev of Ser#71064015 = \\\\.\\Z:\n");
}

TEST_F(xdev, MountListing) {
    runres r = x({"mount"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sub = data + "/sub";
    char l2[512], l3[512];
    // The directory path differs from run to run, so this line is built here. %-6s pads but never
    // cuts, so a long path pushes the later columns to the right just as in the listing.
    std::snprintf(l2, sizeof l2, "%-6s %-8s %-10s %-22s  ... %s\n", sub.c_str(), "tmpfs", "Null",
                  "tmpfs", "Unknown");
    std::snprintf(l3, sizeof l3, "%-6s %-8s %-10s %-22s  ... %s\n", "Z:", "Unknown", "Unknown",
                  fx.dev("sdd").c_str(), "Harddisk3");
    // A letter comes first, followed by the mounts below its directory; mounts that no letter
    // covers, here only the root, come last.
    EXPECT_EQ(r.out,
              "Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ Lun\n"
              "E:     ext4     DATA ONE   Harddisk0  Partition2   ...    0      0    0   0\n" +
                  std::string(l2) + l3 +
                  "/      ext4     Null       Harddisk0  Partition1   ...    0      0    0   0\n");
}

TEST_F(xdev, MountListingHeaderEveryTwentyLines) {
    for (int i = 0; i < 42; ++i) {
        std::string d = data + "/m" + std::to_string(i);
        fix_mkdirs(d);
        fx.mountinfo(d, "tmpfs", "tmpfs");
    }
    runres r = x({"mount"});
    size_t n = 0;
    // Stepping p past the start of each match keeps find from returning the same header forever.
    for (size_t p = 0; (p = r.out.find("Drive  FS_name", p)) != std::string::npos; ++p) ++n;
    EXPECT_EQ(n, 3u) << r.out;  // 46 lines: before lines 1, 21 and 41
}

TEST_F(xdev, SyncDrivesDirectoriesAndDisks) {
    runres r = x({"sync", "E:", "3", data});
    EXPECT_EQ(r.status, 0) << r.err;
    // /sub appears twice because E: and the directory each bring in the mounts below them; repeats
    // across arguments are not merged.
    EXPECT_EQ(r.out, "[SYNC] E: Harddisk0 Partition2\n[SYNC] " + data +
                         "/sub tmpfs \n[SYNC] PhysicalDrive3\n[SYNC] " + data +
                         " Harddisk0 Partition2\n[SYNC] " + data + "/sub tmpfs \n");

    // E:\ is the mount points on E: without E: itself.
    EXPECT_EQ(x({"sync", "E:\\"}).out, "[SYNC] " + data + "/sub tmpfs \n");

    // A letter the host does not have: the error, the other arguments still
    // run, and -7 at the end.
    r = x({"sync", "Q:", "Z:"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.out, "[SYNC] Z: Harddisk3 \n");
    EXPECT_EQ(r.err.rfind("ERROR: couldn't find 'Q:' on the system.\n", 0), 0u) << r.err;

    // The short form is expanded in the message, and a missing volume gives the same code as a
    // missing letter. foo below fits no argument form at all and gets EX_INVARG.
    r = x({"sync", "\\Vol2"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.err.rfind("ERROR: \\Device\\HarddiskVolume2: is undefined on the system.\n", 0), 0u)
        << r.err;

    r = x({"sync", "foo"});
    EXPECT_EQ(r.status, exitof(EX_INVARG));
    EXPECT_EQ(r.err.rfind("sync: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n", 0), 0u);
    EXPECT_EQ(x({"sync"}).status, exitof(EX_REQARG));

    // all: every letter and its mount points.
    r = x({"sync", "all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[SYNC] E: Harddisk0 Partition2\n[SYNC] " + data +
                         "/sub tmpfs \n[SYNC] Z: Harddisk3 \n");
}

TEST_F(xdev, MountAndUmountLetters) {
    // Partition 0 stands for the whole disk: the link leads to sdb and the message names no
    // partition.
    runres r = x({"mount", "F:", "1", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "F: <+> Harddisk1 \n");
    char t[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink(root.path("TULVM/dosdevices/f:").c_str(), t, sizeof t - 1), 0);
    EXPECT_EQ(std::string(t), fx.dev("sdb"));

    // Needs the mount of F: above. Disk and partition may also be joined by a comma, and a disk
    // that already has a letter is refused a second one.
    r = x({"mount", "G:", "1,0"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.err.rfind("ERROR: Harddisk1  is already mountting on F:.\n", 0), 0u) << r.err;
    r = x({"mount", "E:", "0", "1"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.err.rfind("ERROR: E: is already mountting on Harddisk0 Partition2.\n", 0), 0u)
        << r.err;
    r = x({"mount", "G:", "0", "9"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.err.rfind("ERROR: Harddisk0 Partition9: is undefined on the system.\n", 0), 0u)
        << r.err;
    r = x({"mount", "G:"});
    EXPECT_EQ(r.status, exitof(EX_REQARG));
    EXPECT_EQ(r.err.rfind("mount: requires 'A-Z: hdisk# partition#' as argument.\n", 0), 0u);
    EXPECT_EQ(x({"mount", "1", "2"}).status, exitof(EX_INVARG));
    EXPECT_EQ(x({"mount", "G:", "x"}).status, exitof(EX_INVARG));

    r = x({"umount", "F:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "F: <-> Harddisk1 \n");
    EXPECT_EQ(::access(root.path("TULVM/dosdevices/f:").c_str(), F_OK), -1);

    // A letter whose device is gone: nothing flushed, the letter removed.
    letter('g', root.path("gone"));
    r = x({"umount", "G:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "G: <-> Unmounted forcibly because of a lack of file system\n");
    // No letter at all: the removal fails.
    r = x({"umount", "H:"});
    EXPECT_EQ(r.status, exitof(EX_INVNAM));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(x({"umount"}).status, exitof(EX_REQARG));
    EXPECT_EQ(x({"umount", "foo"}).status, exitof(EX_INVARG));
}

// The delayed forms in the process, on the stepped clock: syncd waits 30 s
// after a run without failure; umountd waits 30 s after each lock, the
// partition's and then its disk's.
TEST_F(xdev, DelayedFormsWaitOnTheClock) {
    // x() hands the device root to a child process only, so here it is set in this process.
    // mntpt_free follows each change of root, so that mount data gathered under one is not used
    // under the other.
    devns_setroot(fx.root().c_str());
    mntpt_free();
    // A process-wide setting, restored at the end. The checks in this body are EXPECT, so a failed
    // one still reaches the restoring lines.
    const int32_t saved = cmd_msgout;
    cmd_msgout = 0;
    logcap logs;
    {
        // Each block has its own clock, so slept_ms counts the waits of a single call.
        stepclock clk;
        std::string d = data;
        char* argv[] = {const_cast<char*>("syncd"), d.data()};
        EXPECT_EQ(xcmd_syncd("twinhold", 2, argv), 0);
        EXPECT_EQ(clk.slept_ms(), 30000);
    }
    {
        stepclock clk;
        char* argv[] = {const_cast<char*>("syncd"), const_cast<char*>("Q:")};
        EXPECT_EQ(xcmd_syncd("twinhold", 2, argv), EX_INVNAM);
        EXPECT_EQ(clk.slept_ms(), 0);
        EXPECT_NE(logs.log.find("ERROR: couldn't find 'Q:' on the system.\n"), std::string::npos);
    }
    // P: is a partition, so its lock and its disk's give 2 x 30000 ms; D: is a whole disk with one
    // lock and 30000 ms.
    letter('p', fx.dev("sda1"));
    letter('d', fx.dev("sdb"));
    {
        stepclock clk;
        char* argv[] = {const_cast<char*>("umountd"), const_cast<char*>("P:")};
        EXPECT_EQ(xcmd_umountd("twinhold", 2, argv), 0);
        EXPECT_EQ(clk.slept_ms(), 60000);
    }
    {
        stepclock clk;
        char* argv[] = {const_cast<char*>("umountd"), const_cast<char*>("D:")};
        EXPECT_EQ(xcmd_umountd("twinhold", 2, argv), 0);
        EXPECT_EQ(clk.slept_ms(), 30000);
    }
    cmd_msgout = saved;
    devns_setroot(nullptr);
    mntpt_free();
}

// The real machine, without a fixture: the kernel's mount table, and a flush
// of the file system holding a test directory.
TEST(xdevreal, MountTableAndSyncOfADirectory) {
    tmproot root;
    runres r = ppevt_run_cmd("twinhold", {"-x", "mount"}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("Drive  FS_name", 0), 0u) << r.out;
    std::string mi = files_slurp("/proc/self/mountinfo");
    std::string first = mi.substr(0, mi.find('\n'));
    std::vector<std::string> w;
    for (size_t i = 0, j; i < first.size(); i = j + 1) {
        j = first.find(' ', i);
        if (j == std::string::npos) j = first.size();
        w.push_back(first.substr(i, j - i));
    }
    ASSERT_GT(w.size(), 5u);
    // The fifth field is the mount point. The kernel writes a space in it as \040, so a path with
    // a backslash would not match the listing as it stands and is passed over.
    if (w[4].find('\\') == std::string::npos) {
        // The newline and the space tie the match to a whole first column; otherwise "/" would be
        // found inside other paths.
        EXPECT_NE(r.out.find("\n" + w[4] + " "), std::string::npos) << w[4] << "\n" << r.out;
    }

    r = ppevt_run_cmd("twinhold", {"-x", "sync", root.dir()}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("[SYNC] " + root.dir() + " ", 0), 0u) << r.out;
}

}  // namespace
