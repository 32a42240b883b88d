// The volume subcommands on a real block device, as the administrator runs
// them: a small ext4 image attached to a loop device gets a drive letter,
// then is mounted on a directory, flushed and unmounted again. Needs root and
// loop devices; skipped with the reason otherwise, never passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "platform/child_pipe.h"
#include "platform/device_names.h"
#include "platform/mount_table.h"
#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

namespace {

// An attached loop device, detached (and its mount removed) at the end.
struct loopdev {
    int fd = -1;
    int num = -1;
    std::string mnt;
    ~loopdev() {
        if (!mnt.empty()) ::umount2(mnt.c_str(), MNT_DETACH);
        if (fd >= 0) {
            ::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
        }
    }
};

TEST(loope2e, LetterMountSyncUmount) {
    if (::geteuid() != 0 || ::access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "no loop devices in this container (needs root and /dev/loop-control)";
    tmproot root;
    ASSERT_TRUE(root.ok());
    const std::string img = root.path("disk.img");
    {
        int f = ::open(img.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(f, 0);
        ASSERT_EQ(::ftruncate(f, 16 << 20), 0);
        ::close(f);
    }
    const char* mkfs[] = {"mkfs.ext4", "-q", "-F", img.c_str(), nullptr};
    if (pipe_run(mkfs) != 0) GTEST_SKIP() << "mkfs.ext4 is not available to make the image";

    // The commands name a disk by its place among the host's disks, attached
    // loop devices included, so a loop device attached or detached elsewhere
    // meanwhile renumbers ours. Runs of this test side by side take turns on
    // the control node (released when it closes, after the device is gone).
    struct ctlnode {
        int fd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        ~ctlnode() {
            if (fd >= 0) ::close(fd);
        }
    } ctl;
    ASSERT_GE(ctl.fd, 0);
    ASSERT_EQ(::flock(ctl.fd, LOCK_EX), 0);
    loopdev lp;
    lp.num = ::ioctl(ctl.fd, LOOP_CTL_GET_FREE);
    const std::string node = "/dev/loop" + std::to_string(lp.num);
    int imgfd = ::open(img.c_str(), O_RDWR | O_CLOEXEC);
    if (lp.num >= 0) lp.fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (lp.fd < 0 || imgfd < 0 || ::ioctl(lp.fd, LOOP_SET_FD, imgfd) != 0) {
        if (imgfd >= 0) ::close(imgfd);
        if (lp.fd >= 0) ::close(lp.fd);
        lp.fd = -1;
        GTEST_SKIP() << "no loop devices in this container (attaching failed)";
    }
    ::close(imgfd);

    // The loop device's number among the disks, as the commands count them.
    devns_setroot(nullptr);
    int disk = -1;
    for (int n = 0; n < devns_ndisks(); ++n)
        if (std::string(devns_diskname(n)) == "loop" + std::to_string(lp.num)) disk = n;
    ASSERT_GE(disk, 0);
    const std::string d = std::to_string(disk);
    const std::string dn = "Harddisk" + d;

    runres r = ppevt_run_cmd("twinhold", {"-x", "mount", "W:", d, "0"}, root.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "W: <+> " + dn + " \n");
    r = ppevt_run_cmd("twinhold", {"-x", "sync", "W:"}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[SYNC] W: " + dn + " \n");
    r = ppevt_run_cmd("twinhold", {"-x", "umount", "W:"}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "W: <-> " + dn + " \n");

    lp.mnt = root.path("mnt");
    ASSERT_EQ(::mkdir(lp.mnt.c_str(), 0755), 0);
    r = ppevt_run_cmd("twinhold", {"-x", "mount", lp.mnt, d, "0"}, root.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lp.mnt + " <+> " + dn + " \n");
    mntpt_free();
    const mntpt_ent* m = mntpt_find(lp.mnt.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fstype, "ext4");

    r = ppevt_run_cmd("twinhold", {"-x", "sync", lp.mnt}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[SYNC] " + lp.mnt + " " + dn + " \n");
    r = ppevt_run_cmd("twinhold", {"-x", "mount"}, root.dir());
    EXPECT_NE(r.out.find(lp.mnt + " ext4 "), std::string::npos) << r.out;

    r = ppevt_run_cmd("twinhold", {"-x", "umount", lp.mnt}, root.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lp.mnt + " <-> " + dn + " \n");
    mntpt_free();
    EXPECT_EQ(mntpt_find(lp.mnt.c_str()), nullptr);
    mntpt_free();
}

}  // namespace
