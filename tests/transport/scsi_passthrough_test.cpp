// Pass-through: backend choice by name, SG_IO refusing what is not a SCSI
// device, the block transfer's CDB and its retry rules against the simulated
// array with queued faults, the inhibit flag and the position table.
#include "transport/scsi_passthrough.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "arraysim/simulated_array.h"
#include "config/config_reader.h"
#include "instance/simulated_arrays.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"

namespace {

// Drives block transfers and inquiries through a handle on one simulated command device and judges
// them by return value, errno, sense bytes left in the buffer, log text and the device's counters.
// SetUp builds the device and opens the handle. fault() queues outcomes that later commands meet
// in order, so a test queues first and transfers afterwards. Pauses are measured on the stepped
// clock as slept milliseconds. Arrays and back ends are state outside the fixture, so it resets
// them on both sides of a test, and the table-driven loops repeat SetUp and TearDown for every
// row.
constexpr int32_t SERIAL = 64015;

struct ScsiPt : ::testing::Test {
    // The order matters: the back end must be registered and the command device added before
    // scsipt_open can resolve the SIM name. Loops call this again on a fixture that is already set
    // up, so it starts from resets and assigns arr, dev, h and buf anew.
    void SetUp() override {
        asim_reset();
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        tulvmcfg_reset();  // monitor time-out 3000 ticks: pauses of 100 ticks
        asim_array_cfg c = asim_defaults(SERIAL);
        arr = asim_addarray(&c);
        asim_cmddev_cfg d{};
        d.ldev = 256;
        d.vserial = -1;
        ASSERT_GE(asim_addcmddev(arr, &d), 0);
        dev = asim_findcmddev(SERIAL, 256);
        ASSERT_GE(dev, 0);
        h = scsipt_open("SIM:64015:256");
        ASSERT_GE(h, 0);
        std::memset(buf, 0, sizeof buf);
    }
    void TearDown() override {
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        asim_reset();
    }
    // Queues one outcome for the device. The fixed 0x44 is the additional sense code that tests
    // look for at buf[492]. A shortx of 0 is a real value, a transfer of no bytes, so -1 stands
    // for no shortening.
    void fault(uint32_t status, int key = 0, int shortx = -1) {
        ASSERT_EQ(asim_pushfault(dev, asim_fault{status, key, 0x44, shortx}), 0);
    }
    // Writes a release-free block at a command LBA (a command the array knows).
    int write_cmd() {
        std::memset(buf, 0, sizeof buf);
        buf[4] = 0x40;
        buf[5] = 37;
        scsipt_lseek(h, 0x8001LL * 512, 0);
        return sctl_wtrd(1, h, buf, 512);
    }
    stepclock clk;
    int arr = -1;
    int dev = -1;
    intptr_t h = -1;
    uint8_t buf[2048];
};

TEST_F(ScsiPt, BackendByName) {
    EXPECT_STREQ(scsipt_kind(h), "sim");
    // Names that must not open: missing or non-numeric fields, a trailing extra field, a number
    // too large for 32 bits, and 257, which is well formed but was never added to the array.
    struct {
        const char* name;
        int err;
    } const bad[] = {{"SIM:", ENOENT},
                     {"SIM:64015", ENOENT},
                     {"SIM:64015:", ENOENT},
                     {"SIM:x:256", ENOENT},
                     {"SIM:64015:256:1", ENOENT},
                     {"SIM:64015:257", ENOENT},
                     {"SIM:99999999999:1", ENOENT},
                     {"", ENOENT}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        errno = 0;
        EXPECT_EQ(scsipt_open(b.name), -1);
        EXPECT_EQ(errno, b.err);
    }
    EXPECT_EQ(scsipt_close(h), 0);
    EXPECT_EQ(scsipt_close(h), -1);  // already closed
    EXPECT_EQ(errno, EBADF);
    // Closing -1 succeeds, unlike closing a stale handle, so a caller may close a handle that was
    // never opened.
    EXPECT_EQ(scsipt_close(-1), 0);
    EXPECT_EQ(scsipt_kind(h), nullptr);
}

TEST_F(ScsiPt, SgIoRefusesWhatIsNotAScsiDevice) {
    tmproot root;
    ASSERT_TRUE(root.ok());
    const std::string file = root.path("TULVM/notadisk");
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, buf, 512), 512);
    ::close(fd);
    logcap cap;
    // A regular file and a character device both open normally, so the refusal has to come from
    // the SG_IO probe and not from open().
    for (const char* name : {file.c_str(), "/dev/null"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(scsipt_open(name), -1);
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_NE(
            cap.log.find(std::string("SCSI : ") + name + " is not a SCSI device (no SG_IO).\n"),
            std::string::npos);
    }
    errno = 0;
    EXPECT_EQ(scsipt_open(root.path("TULVM/missing").c_str()), -1);
    // A failed open keeps its own errno; ENOTTY is kept for paths that exist but do not answer
    // SG_IO.
    EXPECT_EQ(errno, ENOENT);
    // The file was not written to.
    fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), 512);
    ::close(fd);
}

TEST_F(ScsiPt, ReadBuildsReadTenAtThePosition) {
    // Byte 0x1E00200 divided by 512 is block 0xF001, the address the device must report. The 1024
    // bytes are two blocks, which leaves the position at 0x1E00600.
    ASSERT_EQ(scsipt_lseek(h, 0x1E00200, 0), 0x1E00200);
    ASSERT_EQ(sctl_wtrd(0, h, buf, 1024), 1024);
    const asim_stats s = asim_getstats(dev);
    EXPECT_EQ(s.lastlba, 0xF001);
    EXPECT_EQ(s.lastlen, 1024);
    EXPECT_EQ(s.idreads, 1);
    EXPECT_EQ(scsipt_tell(h), 0x1E00200 + 1024);  // the position moved on
    EXPECT_EQ(0, std::memcmp(buf, "KELBRIN", 7));
}

TEST_F(ScsiPt, MisalignedTransferIsRefused) {
    logcap cap;
    // The two cases are separate: first an offset off the block boundary with a good length, then
    // a good offset with a length that is not a multiple of 512.
    scsipt_lseek(h, 100, 0);
    EXPECT_EQ(sctl_wtrd(0, h, buf, 512), -1);
    EXPECT_EQ(errno, EINVAL);
    scsipt_lseek(h, 512, 0);
    EXPECT_EQ(sctl_wtrd(0, h, buf, 100), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(cap.log.find("SCSI : Block size Error.\n"), std::string::npos);
    EXPECT_EQ(asim_getstats(dev).lastlen, 0);  // nothing reached the device
}

TEST_F(ScsiPt, IllegalRequestSavesSense) {
    logcap cap;
    fault(SCSI_ST_CHKCOND, 5);
    EXPECT_EQ(write_cmd(), -1);
    EXPECT_EQ(errno, EINVAL);
    // Sense data is copied to byte 480 of the caller's buffer: 480 holds the response code, 482
    // the sense key and 492 the additional sense code. cm_setrje in the client link reads the same
    // offsets.
    EXPECT_EQ(buf[480], 0x70);
    EXPECT_EQ(buf[482], 0x05);
    EXPECT_EQ(buf[492], 0x44);
    EXPECT_NE(cap.log.find("SCSI : Check Condition.\n"), std::string::npos);
    EXPECT_NE(cap.log.find("SKEY = 0x05\n"), std::string::npos);
    EXPECT_NE(cap.log.find("ASC  = 0x44\n"), std::string::npos);

    // A command the array itself refuses: 24 sense bytes with its SSB code.
    std::memset(buf, 0, sizeof buf);
    buf[5] = 99;  // unknown code
    scsipt_lseek(h, 0x8001LL * 512, 0);
    clk.advance_ms(1000);  // a device's check conditions are logged at most once a second
    cap.clear();
    EXPECT_EQ(sctl_wtrd(1, h, buf, 512), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buf[482], 0x05);
    // Bytes 500 and 501 are sense bytes 20 and 21, so they are filled only when more than 16 sense
    // bytes are saved. cm_setrje falls back to them when bytes 488 to 491 are zero.
    EXPECT_EQ(buf[500], 0xB9);
    EXPECT_EQ(buf[501], 0x01);
    EXPECT_NE(cap.log.find("SSB  = 0xb901,0000\n"), std::string::npos);
}

// Any client can send a request the array refuses, as often as it likes: the
// device's check-condition lines at most once a second.
TEST_F(ScsiPt, RefusedRequestsAreLoggedOnceASecond) {
    logcap cap;
    // Key 5 is not retried and does not pause, so each write uses up exactly one fault and the
    // clock stands still for all 100. One refusal is logged and 99 are counted.
    for (int i = 0; i < 100; ++i) {
        fault(SCSI_ST_CHKCOND, 5);
        ASSERT_EQ(write_cmd(), -1) << i;
    }
    EXPECT_EQ(logcount(cap.log, "SKEY = 0x05\n"), 1) << cap.log.substr(0, 2000);
    clk.advance_ms(1000);
    fault(SCSI_ST_CHKCOND, 5);
    ASSERT_EQ(write_cmd(), -1);
    EXPECT_NE(cap.log.find("99 more lines like the next were left out\n"), std::string::npos)
        << cap.log.substr(0, 2000);
    // The search starts at the summary, so the earlier sense line cannot satisfy it: the count of
    // omitted lines must come before the new line.
    EXPECT_NE(cap.log.find("SKEY = 0x05\n", cap.log.find("99 more lines")), std::string::npos);
}

// Each row queues its faults, and once the queue is empty the next try succeeds. A row that ends
// in 512 therefore shows that tries were left, and one that ends in -1 shows that the limit was
// reached or that the fault is final. Counted failures pause even after the last try: three
// not-ready answers sleep 3000 ms, two unknown statuses 2000 ms.
TEST_F(ScsiPt, RetryRules) {
    struct step {
        uint32_t status;
        int key;
    };
    struct rule {
        const char* name;
        std::vector<step> faults;
        int rc;
        int err;
        int64_t slept_ms;  // pauses of 100 ticks = 1000 ms
        const char* logline;
    } const rules[] = {
        {"no sense retried once", {{2, 0}}, 512, 0, 0, "SKEY = 0x00\n"},
        {"no sense twice", {{2, 0}, {2, 0}}, -1, EINVAL, 0, nullptr},
        {"not ready pauses", {{2, 2}, {2, 4}}, 512, 0, 2000, nullptr},
        {"not ready thrice", {{2, 2}, {2, 2}, {2, 2}}, -1, EIO, 3000, nullptr},
        {"medium error ends", {{2, 3}}, -1, EIO, 0, nullptr},
        {"recovered error ends", {{2, 1}}, -1, EIO, 0, nullptr},
        {"key 14 ends", {{2, 14}}, -1, EIO, 0, nullptr},
        // Key 15 pauses and does not count: three of them still leave a try.
        {"key 15 pauses", {{2, 15}, {2, 15}, {2, 15}}, 512, 0, 3000, nullptr},
        {"busy twice then good",
         {{8, 0}, {8, 0}},
         512,
         0,
         2000,
         "SCSI : Go to retry for BUSY status.\n"},
        {"queue full", {{0x28, 0}}, 512, 0, 1000, "SCSI : Go to retry for QUEUE FULL status.\n"},
        // Unit attention does not count and is asked again at once.
        {"unit attention", {{2, 6}, {2, 6}, {2, 6}}, 512, 0, 0, "SKEY = 0x06\n"},
        {"unit attention then not ready", {{2, 6}, {2, 2}}, 512, 0, 1000, nullptr},
        {"selection time-out",
         {{255, 0}, {255, 0}, {255, 0}},
         -1,
         EIO,
         3000,
         "SCSI : Selection Timeout.\n"},
        {"unknown status twice",
         {{0x18, 0}, {0x18, 0}},
         -1,
         EIO,
         2000,
         "SCSI : Go to retry with Unknown status.\n"},
        {"unknown status once", {{0x18, 0}}, 512, 0, 1000, "CDB status: 0x0018\n"},
    };
    for (const rule& r : rules) {
        SCOPED_TRACE(r.name);
        SetUp();
        logcap cap;
        for (const step& s : r.faults) fault(s.status, s.key);
        // The clock is a fixture member that SetUp does not touch, so slept time adds up over the
        // rows and only the difference belongs to this one.
        const int64_t before = clk.slept_ms();
        errno = 0;
        EXPECT_EQ(write_cmd(), r.rc);
        if (r.rc < 0) {
            EXPECT_EQ(errno, r.err);
        }
        EXPECT_EQ(clk.slept_ms() - before, r.slept_ms);
        if (r.logline != nullptr) {
            EXPECT_NE(cap.log.find(r.logline), std::string::npos) << cap.log;
        }
        // Among the failing rows only repeated NO SENSE gives EINVAL, the errno that tells the
        // caller to look for sense data in its buffer.
        if (r.rc < 0 && r.err == EINVAL) {
            EXPECT_EQ(buf[480], 0x70);  // 16 sense bytes of NO SENSE
            EXPECT_EQ(buf[482], 0x00);
        }
        TearDown();
    }
}

TEST_F(ScsiPt, UncountedRetriesAreBounded) {
    logcap cap;
    for (uint32_t status : {8u, 0x28u}) {
        SCOPED_TRACE(status);
        SetUp();
        // The queue must hold at least SCSIPT_MAXUNCOUNTED faults; if it ran dry earlier, the
        // write would succeed and the limit would not be reached.
        for (int i = 0; i < 32; ++i) fault(status);
        const int64_t before = clk.slept_ms();
        EXPECT_EQ(write_cmd(), -1);
        EXPECT_EQ(errno, EIO);
        // There is one pause fewer than there are tries, since the last uncounted failure gives up
        // without sleeping. Counted failures differ here.
        EXPECT_EQ(clk.slept_ms() - before, (SCSIPT_MAXUNCOUNTED - 1) * 1000);
        TearDown();
    }
    SetUp();
    for (int i = 0; i < 32; ++i) fault(SCSI_ST_CHKCOND, 6);
    const int64_t before = clk.slept_ms();
    EXPECT_EQ(write_cmd(), -1);
    EXPECT_EQ(errno, EIO);
    // UNIT ATTENTION is asked again without a pause, and is bounded like the
    // others.
    EXPECT_EQ(clk.slept_ms() - before, 0);
}

TEST_F(ScsiPt, ShortTransferIsAFailure) {
    // The status is good in both cases, so only the byte count reveals the failure. Zero bytes is
    // an error too, not an end of data.
    for (int got : {256, 0}) {
        SCOPED_TRACE(got);
        SetUp();
        logcap cap;
        fault(SCSI_ST_GOOD, 0, got);
        scsipt_lseek(h, 0xF000LL * 512, 0);
        EXPECT_EQ(sctl_wtrd(0, h, buf, 512), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(scsipt_tell(h), 0xF000LL * 512);  // the position stays
        EXPECT_NE(cap.log.find("SCSI : Data Length Error xferbytes = " + std::to_string(got) +
                               " bytes.\n"),
                  std::string::npos);
        TearDown();
    }
}

TEST_F(ScsiPt, InhibitFlagFailsEveryTransfer) {
    // The flag takes no handle and blocks both transfer entry points before the device sees a
    // command, hence the idreads of 0. Once it is cleared, the same read works without a new seek.
    EXPECT_EQ(sctl_seteio(1), 1);
    scsipt_lseek(h, 0xF000LL * 512, 0);
    EXPECT_EQ(sctl_wtrd(0, h, buf, 512), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(scsipt_wtrd(0, h, buf, 512, 0), -1);
    EXPECT_EQ(asim_getstats(dev).idreads, 0);
    sctl_seteio(0);
    EXPECT_EQ(scsipt_wtrd(0, h, buf, 512, 0), 512);
}

TEST_F(ScsiPt, InquiryAndIoctlKinds) {
    logcap cap;
    uint8_t inq[256];
    EXPECT_EQ(sc_ioctl(h, SC_INQUIRY, inq), 0);
    EXPECT_EQ(0, std::memcmp(inq + 8, "KELBRIN ", 8));
    scsi_req r{};
    errno = 0;
    EXPECT_EQ(sc_ioctl(h, 12, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    // An inquiry does not follow the block transfer's retry rules: a single not-ready answer fails
    // it at once, where a write would pause and try again.
    fault(SCSI_ST_CHKCOND, 2);
    EXPECT_EQ(sc_ioctl(h, SC_INQUIRY, inq), -1);
    EXPECT_EQ(errno, EIO);
    fault(255);
    EXPECT_EQ(sc_ioctl(h, SC_INQUIRY, inq), -1);
    // A selection time-out gives ENXIO here, while a block transfer reports EIO for it.
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(sc_ioctl(h + 1, SC_INQUIRY, inq), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ScsiPtTable, PositionTable) {
    scsipt_reset();
    scsipt_register(&scsipt_sim_backend);
    errno = 0;
    EXPECT_EQ(sctl_lseek(-1, 5, 0), -1);
    EXPECT_EQ(errno, EBADF);
    // Valid slots run from 0 to 1023, and the last one accepts a seek although this test opened
    // nothing. Whence 1 adds to the stored position, 512 + 512 = 1024, and whence 2 is refused.
    EXPECT_EQ(sctl_lseek(1024, 5, 0), -1);
    EXPECT_EQ(sctl_lseek(1023, 512, 0), 512);
    EXPECT_EQ(sctl_lseek(1023, 512, 1), 1024);
    errno = 0;
    EXPECT_EQ(sctl_lseek(1023, 512, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(scsipt_sg_timeout(1500), 3000u);
    // A zero argument still gives a time-out of 2000 instead of zero.
    EXPECT_EQ(scsipt_sg_timeout(0), 2000u);
}

}  // namespace
