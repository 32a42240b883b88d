// Inquiry of disks through the pass-through (a scripted backend for the
// array volumes, the in-process simulated array for a command device's
// signature) and through the kernel's copies; the signature sector; the
// command-device name resolvers.
#include "transport/disk_inquiry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arraysim/simulated_array.h"
#include "instance/simulated_arrays.h"
#include "platform/device_names.h"
#include "tests/support/device_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/scsi_passthrough.h"

namespace {

// A scripted volume behind "INQ:<name>": its standard data and page 0x83,
// or a status to answer with.
struct scripted {
    // The two pages are kept apart because inq_exec picks one of them by a bit of the command
    // block; an empty vector is a page the volume does not have, and is answered as zero bytes
    // transferred.
    std::vector<uint8_t> std;
    std::vector<uint8_t> p83;
    // Zero answers with the data. SCSI_ST_CHKCOND answers with sense bytes and no data; another
    // status goes out beside whatever the vectors hold.
    uint32_t status = 0;
};
// An open handle is the address of an entry here. A map keeps its entries in place when others are
// added, so handles stay good until SetUp clears it.
std::map<std::string, scripted> vols;
int opens = 0;
int inquiries = 0;

int inq_claims(const char* n) {
    return std::strncmp(n, "INQ:", 4) == 0;
}
int inq_open(const char* n, intptr_t* ctx) {
    // The four characters skipped are the "INQ:" that inq_claims has matched; the rest is the key
    // in vols.
    auto it = vols.find(n + 4);
    if (it == vols.end()) {
        errno = ENOENT;
        return -1;
    }
    // Counted after the lookup, so a failed open does not show in the number.
    ++opens;
    *ctx = reinterpret_cast<intptr_t>(&it->second);
    return 0;
}
// The handle points into vols, which owns the volume, so closing has nothing to release.
void inq_close(intptr_t) {}
int inq_exec(intptr_t ctx, scsi_req* r, int*) {
    const scripted& s = *reinterpret_cast<const scripted*>(ctx);
    ++inquiries;
    // The sense bytes are cleared for each command, so that a good answer cannot show the sense of
    // an earlier one.
    std::memset(r->sense, 0, sizeof r->sense);
    r->scsistat = s.status;
    if (s.status == SCSI_ST_CHKCOND) {
        // Byte 2 is the sense key and byte 12 the additional sense code. RefusalsByNumberAndByPath
        // expects exactly these two in the log, as 0x05 and 0x24. The result is still 0: the
        // command was carried, and the volume's refusal is told by scsistat.
        r->sense[2] = 5;
        r->sense[12] = 0x24;
        r->sensegot = 18;
        return 0;
    }
    // Bit 0 of the second command byte asks for a vital product data page. The page number in the
    // next byte is not looked at, so a request for another page would get p83 too.
    const std::vector<uint8_t>& d = (r->cdb[1] & 1) ? s.p83 : s.std;
    // The shorter of page and caller's buffer is copied, and xfer tells the caller how much of the
    // buffer is filled.
    const size_t n = d.size() < r->len ? d.size() : r->len;
    if (n > 0) std::memcpy(r->data, d.data(), n);  // an empty page has no storage
    r->xfer = static_cast<uint32_t>(n);
    return 0;
}
const scsipt_backend inq_backend = {"inq", inq_claims, inq_open, inq_close, inq_exec, nullptr};

// Builds a page 0x83 with one identifier: the page header takes bytes 0 to 3, the descriptor's
// header bytes 4 to 7, and the text starts at byte 8. The text is padded with blanks to 24 bytes
// and the rest stays zero. It must fit in the 56 bytes behind the headers, as its length is not
// checked.
std::vector<uint8_t> p83form2(const char* id) {
    std::vector<uint8_t> d(64, 0);
    d[1] = 0x83;
    d[3] = 40;
    d[7] = 32;
    std::memset(&d[8], ' ', 24);
    std::memcpy(&d[8], id, std::strlen(id));
    return d;
}

struct diskinq : ::testing::Test {
    tmproot root;
    // Built from root's path, so it has to be declared after root: members are initialised in the
    // order of their declaration.
    devfixture fx{root.path("devroot")};
    logcap logs;

    void SetUp() override {
        ASSERT_TRUE(root.ok());
        vols.clear();
        // The counters are shared by all tests of the program; from zero, a test can compare them
        // with exact numbers.
        opens = inquiries = 0;
        scsipt_reset();
        asim_reset();
        scsipt_register(&inq_backend);
        scsipt_register(&scsipt_sim_backend);
        diskinq_reset();
        // The disks of these tests all sit on host 2, the first number of their addresses.
        fx.host(2, 7);
    }
    void TearDown() override {
        devns_setroot(nullptr);
        scsipt_reset();
        asim_reset();
        diskinq_reset();
    }
    // Disk named name with a scripted volume behind it.
    void scripteddisk(const std::string& name, const std::string& hctl, scripted s) {
        vols[name] = std::move(s);
        fixdisk d{name, hctl};
        // The prefix is what makes inq_backend claim the disk, and the name behind it is the key
        // just stored in vols.
        d.ptname = "INQ:" + name;
        fx.disk(d);
    }
    // Turns device name lookup to the fixture's tree. The tests describe their disks first and
    // then call this; TearDown ends it by passing null.
    void use() { devns_setroot(fx.root().c_str()); }
};

TEST_F(diskinq, StandardDataThroughThePassThrough) {
    fixinq q;
    q.serial = 71064015;
    q.ldev = 0x2A;
    q.port = "3b";
    scripteddisk("sda", "2:0:0:0", scripted{fix_stdinq(q), {}, 0});
    use();
    const inqinfo* id = sdev_inq83(0, 1, 0, nullptr);
    // A failed inquiry has two faces, null and the SDEV_NOTCONF pointer, and neither may be read
    // through. Both are ruled out before a field is touched.
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id, SDEV_NOTCONF);
    EXPECT_EQ(id->serial, 71064015);
    EXPECT_EQ(id->ldev, 0x2A);
    EXPECT_STREQ(id->port, "CL3-B");
    // Checked before the lookups by name, which may send inquiries of their own. One is enough
    // here because the standard data already identifies the volume.
    EXPECT_EQ(inquiries, 1);
    // The same disk by its names.
    EXPECT_EQ(sdev_inq83(0, 0, -1, "\\\\.\\PhysicalDrive0")->ldev, 0x2A);
    EXPECT_EQ(sdev_inq83(0, 0, -1, fx.dev("sda").c_str())->ldev, 0x2A);
    // A pass-through name given as the path is opened as it is.
    EXPECT_EQ(sdev_inq83(0, 0, -1, "INQ:sda")->ldev, 0x2A);
}

TEST_F(diskinq, PageEightyThreeFollowsOnTheSameHandle) {
    fixinq q;
    q.model36 = "990000000000";  // standard data of no model of the maker
    q.product = "TWIN-CM";
    scripteddisk("sda", "2:0:0:0", scripted{fix_stdinq(q), p83form2("KELBRIN K7T FA0F0123"), 0});
    use();
    const inqinfo* id = sdev_inq83(0, 0, 0, nullptr);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id, SDEV_NOTCONF);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(inquiries, 2);
    // The last eight characters of the identifier are two hexadecimal numbers of four digits: FA0F
    // is the serial and 0123 the LDEV.
    EXPECT_EQ(id->serial, 0xFA0F);
    EXPECT_EQ(id->ldev, 0x123);
    EXPECT_STREQ(id->vendor, "KELBRIN ");  // from the first pass
    EXPECT_STREQ(id->product, "TWIN-CM         ");
    EXPECT_EQ(id->cmddev, 1);
}

TEST_F(diskinq, RefusalsByNumberAndByPath) {
    // Three ways to fail: sda refuses with sense data, sdb answers well but with an LDEV out of
    // range, and sdc is busy.
    scripteddisk("sda", "2:0:0:0", scripted{{}, {}, SCSI_ST_CHKCOND});
    fixinq q;
    q.model36 = "71064015FF00";  // LDEV 65280
    scripteddisk("sdb", "2:0:1:0", scripted{fix_stdinq(q), {}, 0});
    scripteddisk("sdc", "2:0:2:0", scripted{{}, {}, SCSI_ST_BUSY});
    use();
    EXPECT_EQ(sdev_inq83(0, 1, 0, nullptr), nullptr);
    EXPECT_NE(logs.log.find("SKEY = 0x05, ASC  = 0x24\n"), std::string::npos) << logs.log;
    // Asked for by number, the disk with the bad LDEV gives SDEV_NOTCONF; the same disk asked for
    // by path below gives null.
    EXPECT_EQ(sdev_inq83(0, 1, 1, nullptr), SDEV_NOTCONF);
    EXPECT_NE(logs.log.find("This device is reported Invalid LDEV number(65280).\n"),
              std::string::npos);
    EXPECT_EQ(sdev_inq83(0, 0, -1, "\\\\.\\PhysicalDrive1"), nullptr);  // with a path: null
    EXPECT_EQ(sdev_inq83(0, 1, 2, nullptr), nullptr);
    EXPECT_NE(logs.log.find("ScsiStatus: 0x08\n"), std::string::npos);
    EXPECT_EQ(sdev_inq83(0, 0, 7, nullptr), SDEV_NOTCONF);  // no such disk
}

// No disk here has a pass-through name, so what is known of them comes from the inquiry and vpd83
// copies in the fixture's tree.
TEST_F(diskinq, KernelCopiesServeWithoutPassThrough) {
    fixdisk a{"sda", "2:0:0:0"};
    fixinq q;
    q.ldev = 0x77;
    a.inquiry = fix_stdinq(q);
    fx.disk(a);
    fixdisk b{"sdb", "2:0:1:0"};  // another vendor's disk: no page 0x83 either
    b.inquiry = std::vector<uint8_t>(36, ' ');
    // Byte 4 counts the bytes that follow it: 31 and the first five make the 36 of the buffer.
    b.inquiry[4] = 31;
    fx.disk(b);
    fixdisk c{"sdc", "2:0:2:0"};
    q.model36 = "990000000000";
    // q still carries LDEV 0x77 from the first disk, so the 5 expected for sdc can only come from
    // its page 0x83.
    c.inquiry = fix_stdinq(q);
    c.vpd83 = p83form2("KELBRIN ZB  00100005");
    fx.disk(c);
    fx.disk(fixdisk{"sdd", "2:0:3:0"});  // nothing readable
    use();
    const inqinfo* id = sdev_inq83(0, 0, 0, nullptr);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id, SDEV_NOTCONF);
    EXPECT_EQ(id->ldev, 0x77);
    // A disk that answers but is not an array volume gives null, while sdd, with no copy to read,
    // gives SDEV_NOTCONF.
    EXPECT_EQ(sdev_inq83(0, 0, 1, nullptr), nullptr);
    id = sdev_inq83(0, 0, 2, nullptr);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id, SDEV_NOTCONF);
    EXPECT_EQ(id->serial, 0x10);
    EXPECT_EQ(id->ldev, 5);
    EXPECT_EQ(sdev_inq83(0, 0, 3, nullptr), SDEV_NOTCONF);
}

TEST_F(diskinq, SignatureSector) {
    fx.disk(fixdisk{"sda", "2:0:0:0"});
    fx.disk(fixdisk{"sdb", "2:0:1:0"});
    fx.disk(fixdisk{"sdc", "2:0:2:0"});
    fixdisk small{"sdd", "2:0:3:0"};
    // 0xF001 sectors are numbered 0 to 0xF000, so the sector at 0xF001 lies just past the end and
    // the read comes back short.
    small.size = 0xF001 * 512;  // ends right before the signature sector
    fx.disk(small);
    fx.disk(fixdisk{"sde", "2:0:4:0"});
    fixdisk sim{"sdf", "2:0:5:0"};
    // The name holds the serial and LDEV of the command device added to the simulated array below;
    // its signature comes from there, since no sector is written for sdf.
    sim.ptname = "SIM:64015:256";
    fx.disk(sim);
    fx.signature("sda", 64015);
    fx.signature("sdb", 412345, true);
    fx.signature("sdc", 64015, false, true);
    asim_array_cfg c = asim_defaults(64015);
    int arr = asim_addarray(&c);
    asim_cmddev_cfg d{};
    d.ldev = 256;
    d.vserial = -1;
    ASSERT_GE(asim_addcmddev(arr, &d), 0);
    use();
    const std::string absent = root.path("absent/disk");  // nothing made it in the fresh root
    ASSERT_NE(access(absent.c_str(), F_OK), 0);
    // By the cases below, -1 is a path that does not open, -3 a disk too small for the sector, and
    // -4 a sector without a good signature. The rows keep bare pointers, so absent has to outlive
    // them.
    struct row {
        const char* path;
        int32_t want;
    } rows[] = {
        {"\\\\.\\PhysicalDrive0", 64015}, {"\\\\.\\PhysicalDrive1", 412345},
        {"\\\\.\\PhysicalDrive2", -4},    {"\\\\.\\PhysicalDrive3", -3},
        {"\\\\.\\PhysicalDrive4", -4},    {"\\\\.\\PhysicalDrive5", 64015},
        {absent.c_str(), -1},
    };
    for (const row& r : rows) EXPECT_EQ(rdcmdsig(r.path), r.want) << r.path;
    EXPECT_EQ(rdcmdsig(fx.dev("sda").c_str()), 64015);
}

TEST_F(diskinq, CommandDeviceNamesMatchTheirBeginning) {
    fixinq q;
    q.product = "TWIN-CM";
    // The last eight digits are hexadecimal: C3CB is 50123 and 0005 is the LDEV.
    q.model36 = "W3C0C3CB0005";  // serial 50123, LDEV 5
    q.port = "1A";
    fixdisk plain{"sda", "2:0:0:0"};
    plain.inquiry = fix_stdinq(fixinq{});
    fx.disk(plain);
    fixdisk cm{"sdb", "2:0:1:0"};
    cm.inquiry = fix_stdinq(q);
    fx.disk(cm);
    use();
    // Set up before the lookups so that the wait of the last one is counted by this clock and can
    // be checked.
    stepclock clk;
    // A name matches when the device's full name, CMD-50123-5-CL1-A, begins with it. CMD-5
    // therefore matches by the serial's first digit and not by the LDEV, and CMD-50123-6 fails at
    // the LDEV.
    struct row {
        const char* name;
        const char* want;
    } rows[] = {
        {"\\\\.\\CMD-50123-5-CL1-A", "\\\\.\\PhysicalDrive1"},
        {"\\\\.\\CMD-50123-5-cl1-a", "\\\\.\\PhysicalDrive1"},
        {"\\\\.\\cmd-50123", nullptr},              // the prefix itself keeps its case
        {"\\\\.\\CMD-5", "\\\\.\\PhysicalDrive1"},  // the short name: serial 50123 begins so
        {"\\\\.\\CMD-6", nullptr},
        {"\\\\.\\CMD-50123-6", nullptr},
        {"Harddisk0", "\\\\.\\PhysicalDrive0"},
    };
    for (const row& r : rows) {
        const char* got = cmdtophdr(r.name);
        if (r.want == nullptr)
            EXPECT_EQ(got, nullptr) << r.name;
        else
            EXPECT_STREQ(got, r.want) << r.name;
    }
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-5"), "\\\\.\\PhysicalDrive1");
    // A name found at the first attempt must not cost any wait.
    EXPECT_EQ(clk.slept_ms(), 0);
    // Not found: a second attempt 10 s later, after a log line.
    EXPECT_EQ(fntophdr("\\\\.\\CMD-7"), nullptr);
    EXPECT_EQ(clk.slept_ms(), 10000);
    EXPECT_NE(logs.log.find("fntophdr : waits for PnP and try re-scanning.\n"), std::string::npos);
}

// The two property queries that stand in for an inquiry: each reads its own
// kernel copy of one disk, and a disk without it answers 0.
TEST_F(diskinq, PropertyQueriesReadTheKernelsCopies) {
    fixdisk a{"sda", "2:0:0:0"};
    a.inquiry = fix_stdinq(fixinq{});
    fx.disk(a);
    fixdisk b{"sdb", "2:0:1:0"};
    b.vpd83 = p83form2("KELBRIN ZB  00100005");
    fx.disk(b);
    use();
    // sda has just the inquiry copy and sdb just the page, so each query succeeds on one disk and
    // answers 0 on the other. Numbers without a disk, 5 and -1, answer 0 as well.
    struct row {
        int disk;
        int (*query)(int, uint8_t*);
        int want;
        int off;           // where the copy shows
        const char* text;  // what it shows there
    } rows[] = {
        {0, qrystddesc, 1, 8, "KELBRIN TWIN"},
        {0, qrydevid, 0, 0, ""},
        {1, qrydevid, 1, 8, "KELBRIN ZB  00100005"},
        {1, qrystddesc, 0, 0, ""},
        {5, qrystddesc, 0, 0, ""},
        {-1, qrydevid, 0, 0, ""},
    };
    for (const row& r : rows) {
        uint8_t data[INQ_DATASIZE] = {};
        EXPECT_EQ(r.query(r.disk, data), r.want) << r.disk;
        // The buffer is compared just where a copy was found. Byte 8 starts the vendor text in
        // standard data and the identifier in page 0x83; vendor and product lie side by side,
        // which gives "KELBRIN TWIN".
        if (r.want == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + r.off), std::strlen(r.text)),
                      r.text)
                << r.disk;
        }
    }
    uint8_t p83[INQ_DATASIZE] = {};
    ASSERT_EQ(qrydevid(1, p83), 1);
    EXPECT_EQ(p83[1], 0x83);
}

}  // namespace
