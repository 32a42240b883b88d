// Drive resolution in the process: drive texts, the port text with its name
// suffix, and setdevtarget's lookups through a scripted instance down to the
// LDEV-to-path discovery.
#include "front/devices/drive_resolution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pairops/ldev_path.h"
#include "platform/device_names.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/local_endpoint.h"

namespace {

// Follows a drive name to its serial and LDEV, and from there to the port, target and LUN that
// reach it. getdevinq83 and getdevldev need only the device root, while setdevtarget and
// getdevspec also ask a running instance, played here by a scripted one that must be started
// before cm_open. The device root and the discovery state belong to the process, so SetUp resets
// them for each test and TearDown drops the root.
struct drivefx : ::testing::Test {
    tmproot root;
    devfixture fx{root.path("devroot")};
    logcap logs;

    void SetUp() override {
        ASSERT_TRUE(root.ok());
        fx.host(1, 7);
        // These values return in the tests: port 1b with suffix 3 reads as CL1-B-3, and LDEV 0x30
        // is what the discovery searches for.
        fixinq q;
        q.serial = 71064015;
        q.ldev = 0x30;
        q.port = "1b";
        q.sfx = true;
        q.sfxval = 3;
        fixdisk d{"sda", "1:0:0:0"};
        d.inquiry = fix_stdinq(q);
        fx.disk(d);
        devns_setroot(fx.root().c_str());
        ldevpath_reset();
        dgctl_reset();
    }
    void TearDown() override { devns_setroot(nullptr); }
};

TEST_F(drivefx, DriveTexts) {
    // In the third row Harddisk0 exists, yet the lookup fails because Dsk2 decides and there is no
    // disk 2.
    struct row {
        const char* text;
        bool found;
    } rows[] = {
        {"Harddisk0", true},
        {"\\Device\\Harddisk2\\Dsk0", true},  // the last \Dsk part counts
        {"\\Device\\Harddisk0\\Dsk2", false},
        {"Harddisk", false},
    };
    for (const row& r : rows) {
        const inqinfo* id = getdevinq83(r.text);
        EXPECT_EQ(id != nullptr, r.found) << r.text;
        if (id) {
            EXPECT_STREQ(id->devname, "Harddisk0") << r.text;
        }
    }
    EXPECT_NE(logs.log.find("Harddisk must be specified 'Harddisk#(0-N)'.\n"), std::string::npos)
        << logs.log;
    EXPECT_NE(getdevinq83(fx.dev("sda").c_str()), nullptr);

    // The buffer is both input and output: the drive name goes in and the port text replaces it.
    // The suffix is appended only when a record with DEVT_SFXTEXT is passed; with a null record
    // the same disk gives CL1-B.
    char text[64] = "Harddisk0";
    int32_t serial = 0, ldev = 0;
    devtarget_rec rec{};
    rec.flags = DEVT_SFXTEXT;
    ASSERT_EQ(getdevldev(text, &serial, &ldev, &rec), 0);
    EXPECT_EQ(serial, 71064015);
    EXPECT_EQ(ldev, 0x30);
    EXPECT_STREQ(text, "CL1-B-3");
    EXPECT_TRUE(rec.flags & DEVT_SECOND);
    EXPECT_EQ(rec.sfx, 3);
    std::strcpy(text, "Harddisk0");
    ASSERT_EQ(getdevldev(text, &serial, &ldev, nullptr), 0);
    EXPECT_STREQ(text, "CL1-B");
    std::strcpy(text, "Harddisk9");
    // Marker values show that a failed lookup leaves the caller's serial and text as they were.
    serial = ldev = -5;
    EXPECT_EQ(getdevldev(text, &serial, &ldev, nullptr), EX_ENLDEV);
    EXPECT_EQ(serial, -5);
    EXPECT_STREQ(text, "Harddisk9");
}

TEST_F(drivefx, ArgumentsExpandedIntoDriveNames) {
    fixdisk p{"sdb", "1:0:1:0"};
    p.parts = {1};
    fx.disk(p);
    // Set again because sdb was added after SetUp had already set the root.
    devns_setroot(fx.root().c_str());
    ASSERT_EQ(fix_mkdirs(root.path("TULVM/dosdevices")), 0);
    ASSERT_EQ(::symlink(fx.dev("sdb1").c_str(), root.path("TULVM/dosdevices/e:").c_str()), 0);
    ASSERT_EQ(::symlink(fx.dev("sda").c_str(), root.path("TULVM/dosdevices/f:").c_str()), 0);

    // "1-2" yields two names, and Harddisk2 is returned although no such disk exists, so ranges
    // are not checked against the devices. $E: becomes disk 1, partition 1; foo and $Q: yield
    // nothing.
    const char* args[] = {"1-2", "$E:", "\\Vol3", "foo", "$Q:"};
    std::vector<std::string> got;
    int pos = -1;
    while (const char* n = get_argv(&pos, 5, const_cast<char**>(args))) got.emplace_back(n);
    EXPECT_EQ(got, (std::vector<std::string>{"Harddisk1", "Harddisk2", "E:\\Dsk1\\p1", "\\Vol3"}));

    // From standard input: an empty line and a comment line are passed over,
    // quit ends the scan.
    const std::string in = root.path("stdin.txt");
    // F: is a whole disk and comes back as F:Harddisk0, unlike the \Dsk1\p1 form of a partition.
    // The 4 after quit must not appear.
    ASSERT_EQ(fix_write(in, "3\n\n# 5\n$F:\nquit\n4\n"), 0);
    ASSERT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
    got.clear();
    pos = -1;
    while (const char* n = get_argv(&pos, 0, nullptr)) got.emplace_back(n);
    EXPECT_EQ(got, (std::vector<std::string>{"Harddisk3", "F:Harddisk0"}));
    // Standard input belongs to the whole process, so it is moved off the file, which may still
    // hold unread text.
    std::freopen("/dev/null", "r", stdin);
}

TEST_F(drivefx, TargetFoundThroughTheInstance) {
    fakeinst fi(5);
    ASSERT_TRUE(fi.start());
    fi.on(L_RDEVT, [](cm_msghdr* req, uint32_t v, const cm_sender&) {
        auto* m = reinterpret_cast<rdevt_msg*>(req);
        req->value = v;
        req->rc = 0;
        if (m->vol.opcode == EVT_GETUID) {
            // The first serial comes from the disk's inquiry data, the second from the device spec
            // string further down; both are answered with unit 1.
            EXPECT_TRUE(m->vol.serial == 71064015u || m->vol.serial == 64015u) << m->vol.serial;
            m->vol.unitid = 1;
        } else if (m->vol.opcode == EVT_STATDV) {
            EXPECT_EQ(m->vol.port, 1);  // CL1-B
            EXPECT_EQ(m->vol.unitid, 1);
            m->vol.opbyte = 0;  // AL-PA 0: 16 targets of 8 LUNs
            m->maxlun = 8;
        } else {
            req->rc = -1;
        }
        return req;
    });
    fi.on(L_CMD, [](cm_msghdr* req, uint32_t v, const cm_sender&) {
        lcmd_body& b = reinterpret_cast<lcmd_msg*>(req)->lm_body;
        EXPECT_EQ(b.lb_unit, 1);
        // A zeroed reply means no match, so the search moves on. Only target 2, LUN 5 returns LDEV
        // 0x30 together with the disk's suffix 3.
        std::memset(b.lb_data, 0, sizeof b.lb_data);
        if (b.lb_port == 1 && b.lb_targ == 2 && b.lb_lun == 5) {
            lb_putbe(b.lb_data, 1, 2);
            lb_putbe(b.lb_data + 2, 0x30, 2);
            lb_putbe(b.lb_data + 266, 3, 2);  // the name suffix as second value
        }
        req->value = v;
        req->rc = 0;
        return req;
    });
    ASSERT_EQ(cm_open(), 0);
    devtarget_rec rec{};
    rec.ext = -1;
    cm_unitinfo ui{};
    ASSERT_EQ(setdevtarget("twinprobe", 4, "Harddisk0", &rec, &ui), 0);
    ASSERT_NE(rec.answer, nullptr);
    EXPECT_EQ(rec.answer->targ, 2);
    EXPECT_EQ(rec.answer->lun, 5);
    EXPECT_EQ(rec.unit, 1);
    EXPECT_EQ(rec.alpa, 0);
    // Counts become highest numbers: 16 targets give 15 and 8 LUNs give 7.
    EXPECT_EQ(rec.maxtarg, 15);
    EXPECT_EQ(rec.maxlun, 7);
    EXPECT_TRUE(rec.flags & DEVT_FROMDISK);
    // One request per LUN, target by target, stopping at the match: all eight LUNs of targets 0
    // and 1, then LUNs 0 to 5 of target 2, 22 in all.
    EXPECT_EQ(fi.count(L_CMD), 8 * 2 + 6);

    // A device spec string carries its own identity and check value.
    const std::string body = "DEVINSPECT:@CL2-C@64015@77@";
    const std::string tail = "@OPEN-V@vol7";
    unsigned chk = 0;
    // The check value is the XOR of every byte of the spec with the check field and one of its @
    // signs left out.
    for (char c : std::string("DEVINSPECT:@CL2-C@64015@77@OPEN-V@vol7"))
        chk ^= static_cast<unsigned char>(c);
    devtarget_rec sp{};
    ASSERT_EQ(getdevspec("twinprobe", 4, (body + std::to_string(chk) + tail).c_str(), &sp, &ui), 0);
    EXPECT_EQ(sp.serial, 64015);
    EXPECT_EQ(sp.ldev, 77);
    EXPECT_STREQ(sp.port, "CL2-C");
    EXPECT_STREQ(sp.inq->devname, "vol7");
    EXPECT_EQ(sp.unit, 1);
    // Flipping the lowest bit guarantees a wrong check value. A cut-off spec and a null record
    // give the same code.
    EXPECT_EQ(getdevspec("twinprobe", 4, (body + std::to_string(chk ^ 1) + tail).c_str(), &sp, &ui),
              EX_ENLDEV);
    EXPECT_EQ(getdevspec("twinprobe", 4, "DEVINSPECT:@CL2-C@64015", &sp, &ui), EX_ENLDEV);
    EXPECT_EQ(getdevspec("twinprobe", 4, (body + std::to_string(chk) + tail).c_str(), nullptr, &ui),
              EX_ENLDEV);

    devtarget_rec r2{};
    r2.ext = -1;
    // The scripted instance answers calls made with 4 but not with 1, so this fails on the
    // instance although the disk exists. The next call reaches it but names an unknown disk.
    EXPECT_EQ(setdevtarget("twinprobe", 1, "Harddisk0", &r2, &ui), EX_ENOUNT);
    EXPECT_EQ(setdevtarget("twinprobe", 4, "Harddisk7", &r2, &ui), EX_ENLDEV);
    cm_close();
    fi.stop();
    tulvmc_reset();
    stulvmc_reset();
}

}  // namespace
