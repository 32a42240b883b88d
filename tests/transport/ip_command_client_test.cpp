// The IP command device client against an arraysim process: handles, the
// write-then-read exchange in one datagram, the retries by status and sense
// key, time-outs and answers from elsewhere, the inquiry decode.
#include "transport/ip_command_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model/config_state.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "tests/transport/udp_fixture.h"

namespace {

class IpClient : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok());
        setenv("TULVM_IPSCPORT", std::to_string(udp_freeport()).c_str(), 1);
        ipsc_reset();
        savedmon = tulvmcfg_st.mon.timeout;
        tulvmcfg_st.mon.timeout = 20;  // 100 ms for an answer
        name = sim.dev(64034, 0)->name;
        h = ip_sctl_open(name.c_str(), 2);
        ASSERT_EQ(h, -1024);
        std::memset(buf, 0, sizeof buf);
    }
    void TearDown() override {
        ipsc_reset();
        unsetenv("TULVM_IPSCPORT");
        tulvmcfg_st.mon.timeout = savedmon;
    }
    int ctl(const std::string& line) { return sim.ctl(64034, line); }
    // Datagrams unit 0 has served, and of these the write-then-read ones.
    std::pair<int, int> counts() {
        std::string r;
        EXPECT_EQ(sim.ctl(64034, "counts", &r), 0);
        int d = -1, w = -1;
        const size_t at = r.find("unit 0 datagrams");
        if (at != std::string::npos)
            std::sscanf(r.c_str() + at, "unit 0 datagrams %d wtrd %d", &d, &w);
        return {d, w};
    }
    int readid() {
        ipsc_lseek(h, 0xF000LL * 512, 0);
        return ip_sctl_wtrd(0, h, buf, 512, 0);
    }
    // A command block the array knows (code 37, write-then-read), written
    // at a command LBA.
    int writecmd(int code) {
        std::memset(buf, 0, 512);
        buf[4] = 0x40;
        buf[5] = static_cast<uint8_t>(code);
        ipsc_lseek(h, 0x8001LL * 512, 0);
        return ip_sctl_wtrd(1, h, buf, 512, 0);
    }

    tmproot root;
    asimproc sim{root.dir(), {"-a", "64034:0", "-a", "64034:9", "-a", "64035:3"}};
    stepclock clk;
    std::string name;
    int h = -1;
    int32_t savedmon = 0;
    uint8_t buf[2048];
};

TEST_F(IpClient, HandlesAndNames) {
    EXPECT_EQ(ip_sctl_open(name.c_str(), 2), -1023);
    EXPECT_EQ(ipsc_unit(-1024), 0);
    const std::string base = name.substr(0, name.rfind('-'));
    const int h3 = ip_sctl_open((base + "-3").c_str(), 2);
    EXPECT_EQ(ipsc_unit(h3), 3);
    EXPECT_EQ(ipsc_unit(ip_sctl_open(("\\\\.\\" + base + "-08").c_str(), 2)), 8);
    logcap cap;
    for (const std::string& bad : {base + "-256", std::string("IPCMD-127.0.0.1"),
                                   std::string("IPCMD-127.0.0.1-0"), std::string("/dev/sdb")}) {
        errno = 0;
        EXPECT_EQ(ip_sctl_open(bad.c_str(), 2), -1) << bad;
        EXPECT_EQ(errno, ENOENT) << bad;
    }
    EXPECT_NE(cap.log.find("Invalid Unit_ID for IPCMD(" + base + "-256)"), std::string::npos);
    EXPECT_NE(cap.log.find("Invalid IPCMD(IPCMD-127.0.0.1)"), std::string::npos);
    EXPECT_NE(cap.log.find("Invalid IPaddr/Port for IPCMD(IPCMD-127.0.0.1-0)"), std::string::npos);

    EXPECT_EQ(ipsc_close(h3), 0);
    EXPECT_EQ(ipsc_close(h3), -1);
    EXPECT_EQ(errno, EBADF);
    int last = 0;
    for (int i = 0; i < IPSC_NSLOTS; ++i) {
        const int n = ip_sctl_open(name.c_str(), 2);
        if (n == -1) break;
        last = n;
    }
    EXPECT_EQ(last, -2);
    cap.clear();
    errno = 0;
    EXPECT_EQ(ip_sctl_open(name.c_str(), 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(cap.log.find("ERROR:ip_sctl_open() [MAX fd(1023) over]\n"), std::string::npos);
    for (int bad : {-1, -1025, 0, 5}) EXPECT_EQ(ipsc_lseek(bad, 0, 0), -1) << bad;
    EXPECT_EQ(ipsc_lseek(h, 512, 0), 512);
    EXPECT_EQ(ipsc_lseek(h, 512, 1), 1024);
    EXPECT_EQ(ipsc_lseek(h, 512, 2), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(IpClient, IdentificationReadIsOneDatagram) {
    ASSERT_EQ(readid(), 512);
    EXPECT_EQ(std::memcmp(buf, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01", 44), 0);
    EXPECT_EQ(ipsc_lseek(h, 0, 1), 0xF001LL * 512);  // moved on
    EXPECT_EQ(counts(), std::make_pair(1, 0));
}

TEST_F(IpClient, WriteThenReadTravelsTogether) {
    ASSERT_EQ(writecmd(37), 512);
    EXPECT_EQ(counts(), std::make_pair(0, 0));  // held back
    ipsc_lseek(h, 0x8001LL * 512, 0);
    ASSERT_EQ(ip_sctl_wtrd(0, h, buf, 512, 0), 512);
    EXPECT_EQ(counts(), std::make_pair(1, 1));
    // the array's answer to the command (an LBA never written reads as zeros)
    EXPECT_NE(std::count(buf, buf + 512, 0), 512);

    // A plain write after a held one drops it with a warning and goes alone.
    logcap cap;
    ASSERT_EQ(writecmd(37), 512);
    writecmd(0x10);
    EXPECT_NE(cap.log.find("IP_SCSI : WARNING [Reset WT(RD) due to be detected 'WT only "
                           "sequence after WT(RD)' ].\n"),
              std::string::npos);
    EXPECT_EQ(counts(), std::make_pair(2, 1));
}

// Writes out of sequence can come from any client's requests: each warning
// is held by the rate rule, not written once per write.
TEST_F(IpClient, OutOfSequenceWritesAreAHandfulOfLines) {
    logcap cap;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(writecmd(37), 512);
        ASSERT_EQ(writecmd(37), 512);  // a held write met by another
        writecmd(0x10);                // and by a plain one
    }
    int dup = 0, reset = 0;
    for (size_t p = 0; (p = cap.log.find("Duplicated WT(RD)", p)) != std::string::npos; ++p) ++dup;
    for (size_t p = 0; (p = cap.log.find("Reset WT(RD)", p)) != std::string::npos; ++p) ++reset;
    EXPECT_GE(dup + reset, 1) << cap.log;
    EXPECT_LE(dup + reset, 4) << cap.log;
}

TEST_F(IpClient, RetriesByStatusAndSense) {
    struct fcase {
        const char* what;
        std::vector<std::string> faults;
        int result;  // bytes, or -errno
        int datagrams;
        int64_t slept_ms;  // pauses between the attempts (20 ticks / 30: one tick each)
    };
    std::vector<std::string> ua(SCSIPT_MAXUNCOUNTED, "fault 0 2 6 41");
    const fcase cases[] = {
        // a unit attention is asked again at once, still within the cap
        {"unit attention x3, then good",
         {"fault 0 2 6 41", "fault 0 2 6 41", "fault 0 2 6 41"},
         512,
         4,
         0},
        {"unit attention for ever", ua, -EIO, SCSIPT_MAXUNCOUNTED, 0},
        {"key 15 x2, then good", {"fault 0 2 15 0", "fault 0 2 15 0"}, 512, 3, 20},
        {"busy x2, then good", {"fault 0 8", "fault 0 8"}, 512, 3, 20},
        {"selection time-out x3",
         {"fault 0 196608", "fault 0 196608", "fault 0 196608"},
         -EIO,
         3,
         30},
        {"illegal request", {"fault 0 2 5 36"}, -EINVAL, 1, 0},
        {"no sense twice", {"fault 0 2 0 0", "fault 0 2 0 0"}, -EINVAL, 2, 0},
        {"medium error", {"fault 0 2 3 17"}, -EIO, 1, 0},
    };
    int before = 0;
    for (const fcase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : c.faults) ASSERT_EQ(ctl(f), 0) << f;
        errno = 0;
        const int64_t slept = clk.slept_ms();
        const int n = readid();
        EXPECT_EQ(n < 0 ? -errno : n, c.result);
        EXPECT_EQ(clk.slept_ms() - slept, c.slept_ms);
        const int now = counts().first;
        EXPECT_EQ(now - before, c.datagrams);
        before = now;
    }
}

// A check condition whose sense says the command was not carried out (no
// sense the first time, NOT READY, HARDWARE ERROR, UNIT ATTENTION, key 15)
// asks the exchange again whole, its held command block with each READ(10),
// and once it ends (answered, refused or given up) the block is gone, so the
// next read travels alone. A sense too short to hold its key is no such
// answer: an I/O error at once, whatever an earlier answer's sense said, and
// the log shows no field the answer did not fill.
TEST_F(IpClient, WriteThenReadIsAskedAgainWholeAfterAUnitAttention) {
    struct fcase {
        const char* what;
        std::vector<std::string> faults;
        int result;  // bytes, or -errno
        int datagrams;
        int wtrd;       // of these, the ones that carried the command block
        bool keyshown;  // the first check condition's lines name a sense key
    };
    std::vector<std::string> ua(SCSIPT_MAXUNCOUNTED, "fault 0 2 6 41");
    const fcase cases[] = {
        {"unit attention x3, then good",
         {"fault 0 2 6 41", "fault 0 2 6 41", "fault 0 2 6 41"},
         512,
         4,
         4,
         true},
        {"unit attention for ever", ua, -EIO, SCSIPT_MAXUNCOUNTED, SCSIPT_MAXUNCOUNTED, true},
        {"unit attention, then illegal request",
         {"fault 0 2 6 41", "fault 0 2 5 36"},
         -EINVAL,
         2,
         2,
         true},
        {"unit attention, then busy, then good", {"fault 0 2 6 41", "fault 0 8"}, 512, 3, 3, true},
        {"no sense, then good", {"fault 0 2 0 0"}, 512, 2, 2, true},
        {"no sense twice", {"fault 0 2 0 0", "fault 0 2 0 0"}, -EINVAL, 2, 2, true},
        {"not ready, then good", {"fault 0 2 2 4"}, 512, 2, 2, true},
        {"not ready for ever",
         {"fault 0 2 2 4", "fault 0 2 2 4", "fault 0 2 2 4"},
         -EIO,
         3,
         3,
         true},
        {"hardware error, then good", {"fault 0 2 4 0"}, 512, 2, 2, true},
        {"key 15 x2, then good", {"fault 0 2 15 0", "fault 0 2 15 0"}, 512, 3, 3, true},
        {"unit attention, then not ready, then good",
         {"fault 0 2 6 41", "fault 0 2 2 4"},
         512,
         3,
         3,
         true},
        {"medium error", {"fault 0 2 3 17"}, -EIO, 1, 1, true},
        {"unit attention in 2 sense bytes", {"fault 0 2 6 41 2"}, -EIO, 1, 1, false},
        {"not ready in 1 sense byte", {"fault 0 2 2 4 1"}, -EIO, 1, 1, false},
        {"unit attention, then 1 sense byte",
         {"fault 0 2 6 41", "fault 0 2 6 41 1"},
         -EIO,
         2,
         2,
         true},
    };
    for (const fcase& c : cases) {
        SCOPED_TRACE(c.what);
        clk.advance_ms(2000);  // the lines of a check condition show again
        logcap cap;
        ASSERT_EQ(writecmd(37), 512);
        const auto before = counts();
        for (const std::string& f : c.faults) ASSERT_EQ(ctl(f), 0) << f;
        errno = 0;
        ipsc_lseek(h, 0x8001LL * 512, 0);
        const int n = ip_sctl_wtrd(0, h, buf, 512, 0);
        EXPECT_EQ(n < 0 ? -errno : n, c.result);
        const auto after = counts();
        EXPECT_EQ(after.first - before.first, c.datagrams);
        EXPECT_EQ(after.second - before.second, c.wtrd);
        EXPECT_NE(cap.log.find("IP_SCSI SENSE DATA"), std::string::npos) << cap.log;
        EXPECT_EQ(cap.log.find("SKEY = ") != std::string::npos, c.keyshown) << cap.log;
        if (!c.keyshown) {
            EXPECT_EQ(cap.log.find("ASC  = "), std::string::npos) << cap.log;
        }
        // the exchange has ended: nothing is held for the next read
        ASSERT_EQ(readid(), 512);
        EXPECT_EQ(counts(), std::make_pair(after.first + 1, after.second));
        EXPECT_EQ(cap.log.find("Duplicated WT(RD)"), std::string::npos) << cap.log;
    }
}

// A read that reaches the device through the pass-through (not as a block
// transfer) is never asked again: the held block it carried is gone with
// any answer, whatever its sense.
TEST_F(IpClient, PassThroughReadKeepsNoCommandBlock) {
    scsipt_reset();
    ASSERT_EQ(scsipt_register(&ipcmd_scsipt_backend), 0);
    const intptr_t p = scsipt_open(name.c_str());
    ASSERT_GE(p, 0);
    for (const char* fault : {"fault 0 2 6 41", "fault 0 2 2 4", "fault 0 2 0 0"}) {
        SCOPED_TRACE(fault);
        std::memset(buf, 0, 512);
        buf[4] = 0x40;
        buf[5] = 37;
        ASSERT_EQ(scsipt_lseek(p, 0x8001LL * 512, 0), 0x8001LL * 512);
        ASSERT_EQ(scsipt_wtrd(1, p, buf, 512, 0), 512);  // held back
        const auto before = counts();
        ASSERT_EQ(ctl(fault), 0);
        scsi_req r{};
        r.flags = SCSI_REQ_IN;
        r.cdblen = 10;
        r.cdb[0] = SCSC_READ10;
        scsc_setlba(r.cdb, 0x8001);
        scsc_setnblk(r.cdb, 1);
        r.data = buf;
        r.len = 512;
        r.timeout = 1000;
        ASSERT_EQ(sc_ioctl(p, SC_PASSTHRU, &r), 0);
        EXPECT_EQ(r.status, uint32_t{SCSC_CHKCOND});
        EXPECT_EQ(counts(), std::make_pair(before.first + 1, before.second + 1));
        // the next read goes alone
        ASSERT_EQ(scsipt_lseek(p, 0xF000LL * 512, 0), 0xF000LL * 512);
        ASSERT_EQ(scsipt_wtrd(0, p, buf, 512, 0), 512);
        EXPECT_EQ(counts(), std::make_pair(before.first + 2, before.second + 1));
    }
    EXPECT_EQ(scsipt_close(p), 0);
    scsipt_reset();
}

// A rejection's sense cut short leaves zeros where it ends in the caller's
// buffer, not what an earlier answer of the same read said there.
TEST_F(IpClient, ShortRejectionLeavesNoEarlierSense) {
    ASSERT_EQ(ctl("fault 0 2 6 41"), 0);
    ASSERT_EQ(ctl("fault 0 2 5 36 8"), 0);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(readid(), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buf[480], 0x70);
    EXPECT_EQ(buf[482], 5);
    EXPECT_EQ(std::count(buf + 488, buf + 496, 0), 8);  // the unit attention's code was 41
    EXPECT_EQ(buf[496], 0xEE);                          // 16 bytes copied
}

TEST_F(IpClient, RejectedCommandLeavesItsSense) {
    ASSERT_EQ(ctl("fault 0 2 5 36"), 0);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(readid(), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buf[480], 0x70);
    EXPECT_EQ(buf[482], 5);
    EXPECT_EQ(buf[492], 36);
    EXPECT_EQ(buf[503], 0);     // 24 bytes copied
    EXPECT_EQ(buf[504], 0xEE);  // and no more
}

TEST_F(IpClient, SilenceIsATimeOut) {
    ASSERT_EQ(ctl("drop 1"), 0);
    scsi_req r{};
    r.flags = SCSI_REQ_IN;
    r.cdblen = 10;
    r.cdb[0] = SCSC_READ10;
    scsc_setlba(r.cdb, 0xF000);
    scsc_setnblk(r.cdb, 1);
    r.data = buf;
    r.len = 512;
    r.timeout = 50;
    logcap cap;
    ASSERT_EQ(ip_scsi_io(ipsc_peer(h), &r, 0, nullptr), 0);
    EXPECT_EQ(r.status, uint32_t{SCSC_TIMEOUT});
    EXPECT_NE(cap.log.find("[Timeout for initiating IO]"), std::string::npos);
    // the next exchange is not confused by anything left over
    EXPECT_EQ(readid(), 512);
}

TEST_F(IpClient, AnswerFromAnotherPortIsIgnored) {
    ASSERT_EQ(ctl("spoof"), 0);
    logcap cap;
    ASSERT_EQ(readid(), 512);
    EXPECT_NE(cap.log.find("answer from another address"), std::string::npos);
    EXPECT_EQ(counts().first, 1);
}

TEST_F(IpClient, WrongSequenceIsIgnored) {
    ASSERT_EQ(ctl("badseq"), 0);
    logcap cap;
    EXPECT_EQ(readid(), -1);  // the one answer had the wrong number: the wait ran out
    EXPECT_NE(cap.log.find("[Invalid incno]"), std::string::npos);
    EXPECT_EQ(readid(), 512);
}

TEST_F(IpClient, DataBeyondADatagramIsRefused) {
    ipsc_lseek(h, 0x8001LL * 512, 0);
    EXPECT_EQ(ip_sctl_wtrd(0, h, buf, 2048, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(counts().first, 0);
}

TEST_F(IpClient, InquiryOfTheArray) {
    std::optional<ipsc_inqinfo> q = ip_sdevinq83(sim.dev(64034, 1)->name.c_str());
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->cmddev, 1);
    EXPECT_EQ(q->serial, 64034);
    EXPECT_EQ(q->ldev, 9);
    EXPECT_STREQ(q->port, "CL1-A");
    const std::string none = name.substr(0, name.rfind('-')) + "-5";
    EXPECT_FALSE(ip_sdevinq83(none.c_str()).has_value());  // no unit 5: 0x30000
}

TEST(IpClientV6, ReadsOverIpv6) {
    tmproot root;
    asimproc sim(root.dir(), {"-a", "64034:0", "-6"});
    ASSERT_TRUE(sim.ok());
    setenv("TULVM_IPSCPORT", std::to_string(udp_freeport()).c_str(), 1);
    ipsc_reset();
    stepclock clk;
    const int h = ip_sctl_open(sim.dev(64034, 0)->name.c_str(), 2);
    ASSERT_EQ(h, -1024);
    EXPECT_EQ(ipsc_peer(h)->hdr.family, 23);
    uint8_t buf[512];
    ipsc_lseek(h, 0xF000LL * 512, 0);
    EXPECT_EQ(ip_sctl_wtrd(0, h, buf, 512, 0), 512);
    EXPECT_EQ(std::memcmp(buf, "KELBRIN", 7), 0);
    ipsc_reset();
    unsetenv("TULVM_IPSCPORT");
}

// Datagrams arriving all through an I/O wait, on the real clock: from a
// stranger, and from the device's own address and port (junk, or a
// well-formed answer to some other command). The wait still ends on its
// budget, and each kind of complaint reaches the log about once a second.
TEST(IpClientJunk, WaitEndsOnItsBudgetWhateverArrives) {
    udpsock device;  // a device that never answers
    udpsock stranger;
    ASSERT_TRUE(device.ok() && stranger.ok());
    const uint16_t clientport = udp_freeport();
    setenv("TULVM_IPSCPORT", std::to_string(clientport).c_str(), 1);
    ipsc_reset();
    const std::string name = "IPCMD-127.0.0.1-" + std::to_string(device.port) + "-0";
    const int h = ip_sctl_open(name.c_str(), 2);
    ASSERT_EQ(h, -1024);

    cmr_sccmd stale{};  // an answer of the right form with another sequence number
    stale.hdr.sender.hdr.family = CMR_FAM_INET;
    stale.hdr.cls = R_SC_COMMAND_ACK;
    stale.hdr.seqno = 0x7FFFFFFF;
    stale.hdr.datalen = SCSC_CDBSZ;
    const uint8_t junk[4] = {1, 2, 3, 4};
    struct row {
        const char* what;
        udpsock* from;
        const void* bytes;
        size_t len;
        const char* line;
    } rows[] = {
        {"junk from a stranger", &stranger, junk, sizeof junk, "answer from another address"},
        {"junk from the device", &device, junk, sizeof junk, "ERROR:scmcrio[invalid @recvfrom]"},
        {"stale answer from the device", &device, &stale, size_t{CMR_HDRSIZE} + SCSC_CDBSZ,
         "[Invalid incno]"},
    };
    constexpr int kBudgetMs = 1500;
    constexpr int kMarginMs = 2500;  // a loaded, sanitized machine
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
            while (!stop && std::chrono::steady_clock::now() < until) {
                r.from->sendto(clientport, r.bytes, r.len);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the flood is on
        scsi_req q{};
        q.flags = SCSI_REQ_IN;
        q.cdblen = 10;
        q.cdb[0] = SCSC_READ10;
        scsc_setlba(q.cdb, 0xF000);
        scsc_setnblk(q.cdb, 1);
        uint8_t data[512];
        q.data = data;
        q.len = 512;
        q.timeout = kBudgetMs;
        logcap cap;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(ip_scsi_io(ipsc_peer(h), &q, 0, nullptr), 0);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        stop = true;
        flood.join();
        EXPECT_EQ(q.status, uint32_t{SCSC_TIMEOUT});
        EXPECT_GE(ms, kBudgetMs - 20);
        EXPECT_LT(ms, kBudgetMs + kMarginMs);
        int lines = 0;
        for (size_t p = cap.log.find(r.line); p != std::string::npos;
             p = cap.log.find(r.line, p + 1))
            ++lines;
        EXPECT_GE(lines, 1) << cap.log.substr(0, 2000);
        EXPECT_LE(lines, ms / 1000 + 1) << cap.log.substr(0, 2000);
        // let what is still queued drain before the next row
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint8_t b[CMR_MAXMSG];
        int32_t none = 0;
        while (scmcrio(CMR_IO_RCVBUDGET, ipsc_endpoint(), b, &none) != -1) none = 0;
    }
    ipsc_reset();
    unsetenv("TULVM_IPSCPORT");
}

TEST(IpInquiry, Decode) {
    struct icase {
        const char* what;
        const char* at36;  // bytes 36..50
        int len;           // byte 4
        int32_t serial;
        int32_t ldev;
        const char* port;
    };
    const icase cases[] = {
        {"501 form", "50112345001F 1b", 0x5B, 100000 + 0x12345, 0x1F, "CL1-B"},
        {"500 form", "5000FA22000A 2c", 0x5B, 0xFA22, 0xA, "CL2-C"},
        {"5 blank", "50 0FA22000A 1A", 0x5B, 0xFA22, 0xA, "CL1-A"},
        {"7 form", "71234567ABCD 1A", 0x5B, 71234567, 0xABCD, "CL1-A"},
        {"other", "00004034000A 1A", 0x5B, 0x4034, 0xA, "CL1-A"},
        {"too short", "71234567ABCD 1A", 0x32, 0, 0, ""},
    };
    for (const icase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t q[256] = {};
        q[4] = static_cast<uint8_t>(c.len);
        std::memcpy(q + 8, "KELBRIN TWIN-CM  X      ", 24);
        std::memcpy(q + 36, c.at36, 15);
        ipsc_inqinfo r{};
        ASSERT_EQ(ipsc_decodeinq(q, &r), 0);
        EXPECT_EQ(r.cmddev, 1);
        EXPECT_EQ(r.serial, c.serial);
        EXPECT_EQ(r.ldev, c.ldev);
        EXPECT_STREQ(r.port, c.port);
    }
    uint8_t disk[256] = {};
    disk[0] = 5;
    ipsc_inqinfo r{};
    EXPECT_EQ(ipsc_decodeinq(disk, &r), -1);
    uint8_t plain[256] = {};
    std::memcpy(plain + 16, "OPEN-V          ", 16);
    ASSERT_EQ(ipsc_decodeinq(plain, &r), 0);
    EXPECT_EQ(r.cmddev, 0);
}

TEST_F(IpClient, ThroughThePassThrough) {
    scsipt_reset();
    ASSERT_EQ(scsipt_register(&ipcmd_scsipt_backend), 0);
    const intptr_t p = scsipt_open(sim.dev(64035, 0)->name.c_str());
    ASSERT_GE(p, 0);
    EXPECT_STREQ(scsipt_kind(p), "ipcmd");
    uint8_t inq[256];
    ASSERT_EQ(sc_ioctl(p, SC_INQUIRY, inq), 0);
    EXPECT_EQ(std::memcmp(inq + 36, "5000FA23", 8), 0);  // serial 64035
    ASSERT_EQ(scsipt_lseek(p, 0xF000LL * 512, 0), 0xF000LL * 512);
    ASSERT_EQ(scsipt_wtrd(0, p, buf, 512, 0), 512);
    EXPECT_EQ(scsipt_tell(p), 0xF001LL * 512);
    EXPECT_EQ(scsipt_close(p), 0);
    scsipt_reset();
}

}  // namespace
