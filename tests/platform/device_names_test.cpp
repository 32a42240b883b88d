// The device name space over a small sysfs fixture: disk numbering and
// names, SCSI addresses, the bus table, the mount table, drive letters and
// finddrive.
#include "platform/device_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive_letters.h"
#include "platform/mount_table.h"
#include "tests/support/device_fixture.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the device name space, mount table and drive letter code against a made-up device tree
// instead of the machine's own. SetUp writes hosts, disks and one bare unit into the tree, points
// the device layer at it and drops the loaded mount table. The tests then look up disks by number,
// letter, path and SCSI address, and the answers must agree with each other. The device root and
// the mount table are process-wide, so TearDown gives both back. The line parser and finddrive
// tests work from text alone and use no fixture.
struct devns : ::testing::Test {
    tmproot root;
    devfixture fx{root.path("devroot")};

    // The tree is complete before devns_setroot names it, and the mount table is dropped last, so
    // no entry from an earlier test can answer a lookup in this one.
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        // Host 0 reports no id of its own, which the bus test later reads back as 255; host 1
        // reports 7.
        fx.host(0, -1);
        fx.host(1, 7);
        fixdisk a{"sda", "0:0:0:0"};
        a.vendor = "ATA";
        a.model = "QEMU HARDDISK";
        // Partitions 1 and 2 give sda1 and sda2; number 3 is left out so that a lookup of it has
        // to fail.
        a.parts = {1, 2};
        fx.disk(a);
        // The address reads host, channel, target, lun, so sdb is expected at port 1, path 0,
        // target 2, lun 1.
        fx.disk(fixdisk{"sdb", "1:0:2:1"});
        fx.disk(fixdisk{"sdaa", "1:0:3:0"});
        fixdisk v{"vda", ""};
        fx.disk(v);
        fixdisk l{"loop3", ""};
        fx.disk(l);
        fixdisk l0{"loop0", ""};
        l0.size = 0;  // not attached
        fx.disk(l0);
        // Present in the tree but expected in no disk list: like the unattached loop0 it must not
        // take up a disk number.
        fx.disk(fixdisk{"ram0", ""});
        // A unit with no block device behind it: it adds no disk, yet it shows up in the bus walk
        // of port 1 as unclaimed.
        fx.unit("1:0:5:0", "KELBRIN", "TAPE", false);
        devns_setroot(fx.root().c_str());
        mntpt_free();
    }
    void TearDown() override {
        devns_setroot(nullptr);
        mntpt_free();
    }
};

// The expected order fits shorter names first and alphabetical order within one length. A plain
// string sort would give loop3, sda, sdaa, sdb, vda and so renumber nearly every disk. Seven disks
// are in the tree but five are counted, because loop0 and ram0 drop out.
TEST_F(devns, DisksInTheirOrderAndTheirNames) {
    ASSERT_EQ(devns_ndisks(), 5);
    const char* want[] = {"sda", "sdb", "vda", "sdaa", "loop3"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(devns_diskname(i), want[i]) << i;
    EXPECT_EQ(devns_diskname(5), nullptr);

    // Five disks make 4 the highest valid number, so Harddisk5 is refused. A space before the
    // number is accepted, while a missing number or trailing text is not. A bare kernel name is
    // refused too, although its full device path works below.
    struct row {
        const char* text;
        int disk;
    } rows[] = {
        {"Harddisk1", 1},  {"Harddisk 3", 3}, {"PhysicalDrive2", 2}, {"\\\\.\\PhysicalDrive4", 4},
        {"Harddisk5", -1}, {"Harddisk", -1},  {"Harddisk1x", -1},    {"sdb", -1},
        {"", -1},
    };
    for (const row& r : rows) EXPECT_EQ(devns_disknum(r.text), r.disk) << r.text;
    EXPECT_EQ(devns_disknum(fx.dev("sdaa").c_str()), 3);
    EXPECT_EQ(devns_disknum(fx.dev("sda1").c_str()), -1);  // a partition is no drive

    int part = -1;
    EXPECT_EQ(devns_diskof(fx.dev("sda2").c_str(), &part), 0);
    EXPECT_EQ(part, 2);
    EXPECT_EQ(devns_diskof(fx.dev("sdb").c_str(), &part), 1);
    // The variable still holds 2 from the call before, so 0 shows that a whole disk overwrites it
    // instead of leaving the old partition number behind.
    EXPECT_EQ(part, 0);
    EXPECT_EQ(devns_diskof("/etc/passwd", &part), -1);
    char p[DEVNS_PATHSZ];
    ASSERT_EQ(devns_partpath(0, 1, p, sizeof p), 0);
    EXPECT_EQ(std::string(p), fx.dev("sda1"));
    EXPECT_EQ(devns_partpath(0, 3, p, sizeof p), -1);
}

// getscport has three outcomes: an address, null for a disk that has none, and SCPORT_NODRIVE for
// a number past the last disk. A caller has to rule out both of the last two before it reads a
// field.
TEST_F(devns, ScsiAddressAndBusTable) {
    const scsi_address* a = getscport(0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, SCPORT_NODRIVE);
    EXPECT_EQ(a->port, 1);
    EXPECT_EQ(a->path, 0);
    EXPECT_EQ(a->target, 2);
    EXPECT_EQ(a->lun, 1);
    EXPECT_EQ(getscport(0, 2), nullptr);  // vda: no SCSI address
    EXPECT_EQ(getscport(0, 9), SCPORT_NODRIVE);

    int busid = 0;
    const uint8_t* inq = findinqinfo(0, 1, 0, 2, 1, &busid);
    ASSERT_NE(inq, nullptr);
    // Standard INQUIRY data holds the vendor at byte 8 and the product at byte 16. The
    // seven-letter vendor must be followed by a null in byte 15, or the comparison would run on
    // into the product.
    EXPECT_STREQ(reinterpret_cast<const char*>(inq + 8), "KELBRIN");
    EXPECT_STREQ(reinterpret_cast<const char*>(inq + 16), "TWIN           ");
    EXPECT_EQ(busid, 7);
    // A miss on port 1 is answered from the table already held, so it adds nothing to the read
    // count checked next.
    EXPECT_EQ(findinqinfo(0, 1, 0, 9, 9, &busid), nullptr);
    // The table of a port is read once while lookups stay on it.
    EXPECT_EQ(devns_tablereads(), 1);
    findinqinfo(0, 1, 0, 3, 0, &busid);
    EXPECT_EQ(devns_tablereads(), 1);
    // Moving to port 0 replaces the held table, which takes the count from 1 to 2.
    EXPECT_NE(findinqinfo(0, 0, 0, 0, 0, &busid), nullptr);
    EXPECT_EQ(busid, 255);  // the adapter reports no id of its own
    EXPECT_EQ(devns_tablereads(), 2);

    // The walk starts with a null record and continues from the one returned last, with the bus
    // passed by address as part of the position. A "c" marks a claimed unit, so the two disks of
    // port 1 carry it and the bare unit does not.
    int bus = 0;
    std::vector<std::string> seen;
    for (const scsi_lunrec* u = nextinqinfo(1, &bus, nullptr, &busid); u;
         u = nextinqinfo(1, &bus, u, &busid))
        seen.push_back(std::to_string(u->target) + ":" + std::to_string(u->lun) +
                       (u->claimed ? "c" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"2:1c", "3:0c", "5:0"}));
    // The bus belongs to the finished walk, so it goes back to 0 before a new one begins.
    bus = 0;
    EXPECT_EQ(nextinqinfo(4, &bus, nullptr, &busid), nullptr);
}

// The lone dash ends a variable number of optional fields (none, one or two in these rows), and
// the file system type and source are counted from there. A line without the dash, or with nothing
// after the type, is refused. Octal escapes are decoded in path and source: \040 is a space, \011
// a tab, \012 a newline, \134 a backslash. The cut-off \04 stays as written.
TEST(mntpt, LinesWithEscapes) {
    struct row {
        const char* line;
        bool ok;
        const char* path;
        const char* fstype;
        const char* source;
    } rows[] = {
        {"36 35 98:0 /mnt1 /mnt/my\\040dir rw,noatime master:1 - ext3 /dev/root rw", true,
         "/mnt/my dir", "ext3", "/dev/root"},
        {"36 35 98:0 / /a\\011b\\134c\\012d rw - tmpfs tm\\040p rw", true, "/a\tb\\c\nd", "tmpfs",
         "tm p"},
        {"1 2 3:4 / /x rw shared:1 master:2 - xfs /dev/sdc1 rw", true, "/x", "xfs", "/dev/sdc1"},
        {"1 2 3:4 / /x rw - xfs", false, "", "", ""},
        {"1 2 3:4 / /x rw a b c", false, "", "", ""},
        {"36 35 98:0 / /trailing\\04 rw - ext4 /dev/sda1 rw", true, "/trailing\\04", "ext4",
         "/dev/sda1"},
    };
    for (const row& r : rows) {
        mntpt_ent e;
        ASSERT_EQ(mntpt_parse(r.line, &e), r.ok) << r.line;
        // The fields of a refused line are not looked at, so nothing may be relied on in them.
        if (!r.ok) continue;
        EXPECT_EQ(e.path, r.path) << r.line;
        EXPECT_EQ(e.fstype, r.fstype) << r.line;
        EXPECT_EQ(e.source, r.source) << r.line;
    }
}

// mntpt_find needs the exact mount path, while mntpt_of picks the deepest mount that contains the
// given path.
TEST_F(devns, MountTableLookups) {
    fx.mountinfo("/", "ext4", fx.dev("sda1"));
    fx.mountinfo("/srv/my data", "ext4", fx.dev("sda2"));
    fx.mountinfo("/srv/my data/inner", "tmpfs", "tmpfs");
    // A string prefix of "/srv/my data" and loaded last, so a lookup that compared bare prefixes
    // or took the latest entry would pick the wrong mount.
    fx.mountinfo("/srv/my", "tmpfs", "tmpfs");
    EXPECT_EQ(mntpt_load(), 4);
    ASSERT_NE(mntpt_find("/srv/my data"), nullptr);
    EXPECT_EQ(mntpt_find("/srv/my data")->source, fx.dev("sda2"));
    EXPECT_EQ(mntpt_find("/srv/my data/"), nullptr);  // compared as given
    // This path lies below three of the four mounts, and the longest one wins.
    EXPECT_EQ(mntpt_of("/srv/my data/inner/x")->path, "/srv/my data/inner");
    EXPECT_EQ(mntpt_of("/srv/my dataX")->path, "/");  // whole components only
    EXPECT_EQ(mntpt_of("/srv/my/x")->path, "/srv/my");
    // Even with "/" mounted, a path that does not start at the root belongs to no mount.
    EXPECT_EQ(mntpt_of("relative"), nullptr);
}

// finddrive is called again and again with the same cursor: it gives one disk number per call, -2
// for a name passed through as it stands, and -1 at the end. A range written backwards is still
// walked upwards, so 5-3 gives 3, 4, 5. No disk tree is set up here, so the numbers come from the
// argument and not from disks found.
TEST(finddrv, RangesAndNames) {
    struct row {
        const char* arg;
        std::vector<int> got;
        const char* firstdisp;
    } rows[] = {
        {"3-5", {3, 4, 5, -1}, "Harddisk3"},
        {"5-3", {3, 4, 5, -1}, "Harddisk3"},
        {"Harddisk7", {7, -1}, "Harddisk7"},
        {"\\Vol2", {-2, -1}, "\\Vol2"},
        {"C:\\Dms1", {-2, -1}, "C:\\Dms1"},
        {"DEVINSPECT:x", {-2, -1}, "DEVINSPECT:x"},
        {"none", {-1}, ""},
    };
    for (const row& r : rows) {
        // A search starts with the cursor at 1, unlike finddosdev below, whose walks start at 0.
        intptr_t cur = 1;
        int ext = 0;
        char path[512] = "", disp[64] = "";
        std::vector<int> got;
        std::string first;
        // The longest row needs four calls, three disks and the end mark; the limit of six turns a
        // search that fails to end into a failed comparison instead of a hang.
        for (int i = 0; i < 6; ++i) {
            int n = finddrive(&cur, &ext, r.arg, path, disp);
            if (i == 0) first = n == -1 ? "" : disp;
            got.push_back(n);
            if (n == -1) break;
        }
        EXPECT_EQ(got, r.got) << r.arg;
        EXPECT_EQ(first, r.firstdisp) << r.arg;
    }
    intptr_t cur = 1;
    int ext = 0;
    char path[512], disp[64];
    // A bare number works like Harddisk2: the path is the form to open, while the display text
    // checked above uses the Harddisk form.
    finddrive(&cur, &ext, "2", path, disp);
    EXPECT_STREQ(path, "\\\\.\\PhysicalDrive2");
}

// Letters are numbered from 1, so 5 is E, 6 is F, 7 is G and 8 is H. One is a directory with two
// mounts nested below it, one a disk, one a name whose target does not exist, and the lookups in
// both directions must tell these apart.
TEST_F(devns, DriveLettersAndTheirNames) {
    const std::string data = root.path("data");
    ASSERT_EQ(fix_mkdirs(data + "/sub/deeper"), 0);
    fx.mountinfo("/", "ext4", fx.dev("sda1"));
    fx.mountinfo(data, "ext4", fx.dev("sda2"));
    fx.mountinfo(data + "/sub", "tmpfs", "tmpfs");
    fx.mountinfo(data + "/sub/deeper", "tmpfs", "tmpfs");
    ASSERT_EQ(defdosdev(5, data.c_str()), 1);               // E: a directory
    ASSERT_EQ(defdosdev(6, fx.dev("sdb").c_str()), 1);      // F: a disk
    ASSERT_EQ(defdosdev(7, root.path("gone").c_str()), 1);  // G: its target is gone
    EXPECT_EQ(defdosdev(5, "/tmp"), 0);                     // defined letters are not replaced
    EXPECT_EQ(defdosdev(8, "relative"), 0);
    // With 1 as first argument the target has to exist, with 0 a definition is enough. G:
    // therefore gives 0 in one form and 1 in the other.
    EXPECT_EQ(chkdrive(1, 5), 1);
    EXPECT_EQ(chkdrive(1, 7), 0);
    EXPECT_EQ(chkdrive(0, 7), 1);
    EXPECT_EQ(chkdrive(0, 8), 0);
    // A relative link text written by someone else is no letter.
    ASSERT_EQ(::symlink("x", (std::string(dosdev_dir()) + "/h:").c_str()), 0);
    EXPECT_EQ(chkdrive(0, 8), 0);

    // Collects a whole walk: the cursor starts at 0 and finddosdev returns zero when nothing is
    // left.
    auto walk = [](const char* prefix) {
        std::vector<std::string> v;
        intptr_t cur = 0;
        char n[DOSDEV_TARGETSZ];
        while (finddosdev(&cur, prefix, n, sizeof n)) v.push_back(n);
        return v;
    };
    // A bare letter lists itself and then the mounts below its directory; with a backslash the
    // letter is left out. A longer prefix is translated through the letter, so E:\sub\deeper
    // matches the host path data/sub/deeper.
    EXPECT_EQ(walk("E:"), (std::vector<std::string>{"E:", data + "/sub", data + "/sub/deeper"}));
    EXPECT_EQ(walk("E:\\"), (std::vector<std::string>{data + "/sub", data + "/sub/deeper"}));
    EXPECT_EQ(walk("E:\\sub\\deeper"), (std::vector<std::string>{data + "/sub/deeper"}));
    EXPECT_EQ(walk("F:"), (std::vector<std::string>{"F:"}));
    EXPECT_EQ(walk("Q:"), (std::vector<std::string>{}));
    EXPECT_EQ(walk("PhysicalDrive").size(), 5u);

    EXPECT_STREQ(qrydrive(1, 6, nullptr), fx.dev("sdb").c_str());
    // Without a letter the path is looked up in the mount table and the source of its mount comes
    // back.
    EXPECT_STREQ(qrydrive(0, 0, (data + "/sub").c_str()), "tmpfs");
    EXPECT_EQ(qrydrive(1, 7, nullptr), nullptr);
    // A partition gives disk and partition number, a whole disk leaves the part after the space
    // empty, and a mount directory is first traced to its source, here sda2. Text that is no
    // device comes back with the same trailing space.
    EXPECT_STREQ(shortdevname(fx.dev("sda2").c_str()), "Harddisk0 Partition2");
    EXPECT_STREQ(shortdevname(fx.dev("sdb").c_str()), "Harddisk1 ");
    EXPECT_STREQ(shortdevname(data.c_str()), "Harddisk0 Partition2");
    EXPECT_STREQ(shortdevname("tmpfs"), "tmpfs ");
    EXPECT_STREQ(phtoldrive(fx.dev("sdb").c_str()), "F:");
    EXPECT_EQ(phtoldrive(fx.dev("sdaa").c_str()), nullptr);
    // The letter leads to its directory and from there to the mount holding it, whose type is
    // ext4.
    const volinfo* v = getvolfmt(0, "E:");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->fsname, "ext4");
    EXPECT_STREQ(v->volname, "");
    EXPECT_STREQ(getvoldisk(data.c_str()), "Harddisk0");
    EXPECT_STREQ(getvoldisk("tmpfs"), "Unknown");

    // A null target removes the letter. The result tells whether there was one, so the second
    // removal gives 0.
    EXPECT_EQ(defdosdev(6, nullptr), 1);
    EXPECT_EQ(chkdrive(0, 6), 0);
    EXPECT_EQ(defdosdev(6, nullptr), 0);  // nothing left to remove
}

}  // namespace

namespace {

// The DOS device query, its folder mount-point form and the device open over
// the same letters: E: a directory holding a mount point, F: a disk.
TEST_F(devns, DosDeviceQueriesAndTheDeviceOpen) {
    const std::string data = root.path("data");
    ASSERT_EQ(fix_mkdirs(data + "/sub"), 0);
    fx.mountinfo("/", "ext4", fx.dev("sda1"));
    fx.mountinfo(data + "/sub", "tmpfs", "tmpfs");
    ASSERT_EQ(defdosdev(5, data.c_str()), 1);
    ASSERT_EQ(defdosdev(6, fx.dev("sdb").c_str()), 1);

    struct row {
        std::string name;
        int mp;            // 1: qrydosdevmp, 0: qrydosdev
        std::string want;  // the target; empty: ENOENT
    } rows[] = {
        {"F:", 0, fx.dev("sdb")},
        {"e:", 0, data},
        {"PhysicalDrive1", 0, fx.dev("sdb")},
        {"PhysicalDrive9", 0, ""},
        {"E:\\sub", 0, ""},  // no DOS name: the plain query knows no mount points
        {"Q:", 0, ""},
        {"E:\\sub", 1, "tmpfs"},
        {"E:\\sub\\", 1, "tmpfs"},
        {"E:\\", 1, data},
        {data + "/sub/", 1, "tmpfs"},
        {"E:\\nothing", 1, ""},
        {"F:", 1, fx.dev("sdb")},
    };
    for (const row& r : rows) {
        char buf[DOSDEV_TARGETSZ];
        // Cleared for each row, so that an ENOENT found afterwards must come from this query and
        // not from the row before.
        errno = 0;
        const char* name = r.name.c_str();
        const int n = r.mp ? qrydosdevmp(name, buf, sizeof buf) : qrydosdev(name, buf, sizeof buf);
        if (r.want.empty()) {
            EXPECT_EQ(n, 0) << r.name;
            EXPECT_EQ(errno, ENOENT) << r.name;
            continue;
        }
        // The count includes two bytes after the text, so a target of 10 characters returns 12.
        EXPECT_EQ(n, static_cast<int>(r.want.size()) + 2) << r.name;
        EXPECT_EQ(std::string(buf), r.want) << r.name;
    }
    // Four bytes cannot hold the target and its end, so the query fails as a whole instead of
    // returning a cut path.
    char small[4];
    EXPECT_EQ(qrydosdev("F:", small, sizeof small), 0);
    EXPECT_EQ(errno, ERANGE);

    // every name: the letters, then the disks
    char list[512];
    const int n = qrydosdev(nullptr, list, sizeof list);
    std::vector<std::string> names;
    // Each step skips one name and its null; an empty name marks the end of the list. The check
    // against n keeps the loop inside the bytes reported.
    for (int at = 0; at < n && list[at] != '\0'; at += static_cast<int>(std::strlen(list + at)) + 1)
        names.emplace_back(list + at);
    EXPECT_EQ(names,
              (std::vector<std::string>{"E:", "F:", "PhysicalDrive0", "PhysicalDrive1",
                                        "PhysicalDrive2", "PhysicalDrive3", "PhysicalDrive4"}));
    EXPECT_EQ(list[n - 1], '\0');
    EXPECT_EQ(list[n - 2], '\0');

    // the device open: each name reaches the file it stands for
    auto same = [](int fd, const std::string& path) {
        struct stat a, b;
        // Inode numbers repeat between file systems, so the device number has to match too. The
        // tests run left to right, which keeps a failed open away from fstat.
        const bool ok = fd >= 0 && ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
                        a.st_ino == b.st_ino && a.st_dev == b.st_dev;
        // The lambda owns the descriptor it is given and closes it whether or not the files match.
        if (fd >= 0) ::close(fd);
        return ok;
    };
    EXPECT_TRUE(same(opendev("\\\\.\\F:", O_RDONLY), fx.dev("sdb")));
    EXPECT_TRUE(same(opendev("\\\\.\\PhysicalDrive1", O_RDONLY), fx.dev("sdb")));
    EXPECT_TRUE(same(opendev("\\\\.\\E:\\sub\\", O_RDONLY), data + "/sub"));
    // A plain read-write open of a directory fails with EISDIR, so opendev has to choose the mode
    // itself here.
    EXPECT_TRUE(same(opendev("\\\\.\\E:", O_RDWR), data));  // a directory opens read-only
    EXPECT_TRUE(same(opendev(fx.dev("sdb").c_str(), O_RDONLY), fx.dev("sdb")));
    EXPECT_EQ(opendev("\\\\.\\Q:", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
