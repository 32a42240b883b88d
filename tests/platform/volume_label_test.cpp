// The label of a letter's file system (setvollbl): refusals on every host, and
// a label really set on a loop-mounted file system where the machine allows
// the mount. Only file systems made here or without the label call are ever
// reached: a letter never leads to a file system of the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/drive_letters.h"
#include "platform/mount_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

struct vollbl : ::testing::Test {
    tmproot root;
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        devns_setroot(nullptr);  // the host's own mount table
        mntpt_free();
        dg_clrerr();
    }
    void TearDown() override {
        for (int l = 1; l <= 26; ++l) defdosdev(l, nullptr);
        mntpt_free();
        dg_clrerr();
    }
};

// setvollbl with what it reported: its result, errno and the log text.
struct outcome {
    int rc;
    int err;
    std::string log;
};
outcome label_of(int letter, const char* label) {
    logcap cap;
    errno = 0;
    outcome o{};
    o.rc = setvollbl(letter, label);
    o.err = errno;
    o.log = cap.log;
    return o;
}

TEST_F(vollbl, RefusedWithTheRecordReported) {
    ASSERT_EQ(defdosdev(16, "/proc"), 1);      // P: a file system without the label call
    ASSERT_EQ(defdosdev(14, "/dev/null"), 1);  // N: a device node that is not mounted
    const std::string plain = root.path("plain");
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(defdosdev(4, plain.c_str()), 1);  // D: a directory that is no mount point
    const std::string toolong(FSLABEL_MAX, 'l');
    struct row {
        const char* what;
        int letter;
        const char* label;
        int err;  // 0: ENOTTY or EOPNOTSUPP
        const char* name;
    } rows[] = {
        {"a file system without the label call", 16, "DATA", 0, "'P:' /proc."},
        {"a label past the call's limit", 16, toolong.c_str(), EINVAL, "'P:' ."},
        {"no label", 16, nullptr, EINVAL, "'P:' ."},
        {"a device node that is not mounted", 14, "DATA", ENOENT, "'N:' ."},
        {"a directory that is no mount point", 4, "DATA", ENOENT, "'D:' ."},
        {"an undefined letter", 17, "DATA", ENOENT, "'Q:' ."},
        {"no letter", 0, "DATA", ENOENT, "'?:' ."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = label_of(r.letter, r.label);
        EXPECT_EQ(o.rc, 0);
        if (r.err != 0) {
            EXPECT_EQ(o.err, r.err);
        } else {
            EXPECT_TRUE(o.err == ENOTTY || o.err == EOPNOTSUPP) << strerror(o.err);
        }
        EXPECT_NE(o.log.find("SetVolumeLabel"), std::string::npos) << o.log;
        EXPECT_NE(o.log.find(std::string("setvollbl: ") + r.name), std::string::npos) << o.log;
        EXPECT_EQ(dg_errstate_cur.flags, 0u);  // reported and cleared
    }
}

// A small ext4 image mounted through a loop device; skipped where the machine
// does not allow it (no loop devices, no mount right, no mkfs.ext4).
struct loopfs {
    std::string img, dir;
    bool mounted = false;
    loopfs(const tmproot& root) : img(root.path("fs.img")), dir(root.path("mnt")) {
        if (mkdir(dir.c_str(), 0755) != 0) return;
        const std::string make = "truncate -s 8M '" + img + "' && mkfs.ext4 -q -F '" + img +
                                 "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + dir +
                                 "' >/dev/null 2>&1";
        mounted = std::system(make.c_str()) == 0;
    }
    ~loopfs() {
        if (mounted) (void)!std::system(("umount '" + dir + "'").c_str());
    }
    std::string label() const {
        char buf[FSLABEL_MAX] = {};
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return "?";
        const bool ok = ioctl(fd, FS_IOC_GETFSLABEL, buf) == 0;
        close(fd);
        return ok ? std::string(buf) : "?";
    }
};

TEST_F(vollbl, LabelOfALoopMountedFileSystem) {
    loopfs fs(root);
    if (!fs.mounted) GTEST_SKIP() << "no loop-mounted file system on this machine";
    std::string loopdev;
    mntpt_free();
    if (const mntpt_ent* e = mntpt_find(fs.dir.c_str())) loopdev = e->source;
    ASSERT_FALSE(loopdev.empty());
    ASSERT_EQ(defdosdev(12, fs.dir.c_str()), 1);   // L: the mount point
    ASSERT_EQ(defdosdev(13, loopdev.c_str()), 1);  // M: the loop device
    struct row {
        const char* what;
        int letter;
        std::string label;
        int rc;
        std::string after;
    } rows[] = {
        {"through the mount point", 12, "TULVDATA", 1, "TULVDATA"},
        {"through the device node", 13, "OTHER", 1, "OTHER"},
        {"an empty label", 12, "", 1, ""},
        // ext4 keeps at most 16 characters: the file system refuses, the
        // label stays as it was
        {"too long for the file system", 12, std::string(17, 'x'), 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = label_of(r.letter, r.label.c_str());
        EXPECT_EQ(o.rc, r.rc) << o.log;
        EXPECT_EQ(fs.label(), r.after);
        if (r.rc == 0) {
            EXPECT_EQ(o.err, EINVAL);
            EXPECT_NE(o.log.find("setvollbl: 'L:' " + fs.dir + "."), std::string::npos) << o.log;
        } else {
            EXPECT_EQ(o.log, "");
        }
    }
}

}  // namespace
