// The simulated arrays' UDP endpoints, served by a thread of the test: the
// answer's fields, either byte order, a unit the array lacks, datagrams that
// are not commands; and the program's device lines over IPv6.
#include "arraysim/udp_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "arraysim/simulated_array.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/temp_root.h"

namespace {

class UdpService : public testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        asim_array_cfg c = asim_defaults(64034);
        arr = asim_addarray(&c);
        asim_cmddev_cfg d{};
        d.ldev = 7;
        d.vserial = -1;
        ASSERT_GE(asim_addcmddev(arr, &d), 0);
        std::string why;
        port = asim_udpbind(arr, 0, 0, &why);
        ASSERT_GT(port, 0) << why;
        stopfd = eventfd(0, EFD_CLOEXEC);
        server = std::thread([this] { asim_udpserve(stopfd); });
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    void TearDown() override {
        const uint64_t one = 1;
        (void)!write(stopfd, &one, sizeof one);
        server.join();
        close(stopfd);
        close(fd);
        asim_reset();
    }
    void send(const cmr_sccmd& m, size_t n) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, &m, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // Sends n bytes of m and waits up to 2 s for an answer into a: its size,
    // or 0 when none came.
    ssize_t ask(const void* m, size_t n, cmr_sccmd* a) {
        send(*static_cast<const cmr_sccmd*>(m), n);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return 0;
        return recv(fd, a, sizeof *a, 0);
    }
    static cmr_sccmd idread(int unit) {
        cmr_sccmd m{};
        m.hdr.sender.in.family = CMR_FAM_INET;
        m.hdr.cls = R_SC_COMMAND;
        m.hdr.hdlhi = 0x11223344;
        m.hdr.hdllo = 0x55667788;
        m.hdr.seqno = 0xA0B0C0D0;
        m.hdr.datalen = 10;
        m.cdb[0] = SCSC_READ10;
        m.cdb[1] = static_cast<uint8_t>(unit);
        scsc_setlba(m.cdb, 0xF000);
        scsc_setnblk(m.cdb, 1);
        return m;
    }
    int arr = -1;
    int port = -1;
    int stopfd = -1;
    int fd = -1;
    std::thread server;
};

TEST_F(UdpService, AnswersInTheSendersByteOrder) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "other byte order" : "own byte order");
        cmr_sccmd m = idread(0);
        if (swapped) {
            m.hdr.sender.hdr.family = CMR_FAM_INET_SWAPPED;
            cmr_hdrswap(&m.hdr);
        }
        cmr_sccmd a{};
        ASSERT_EQ(ask(&m, CMR_HDRSIZE + 10, &a), CMR_HDRSIZE + 512 + 16);
        EXPECT_EQ(a.hdr.sender.hdr.family, swapped ? CMR_FAM_INET_SWAPPED : CMR_FAM_INET);
        if (swapped) cmr_hdrswap(&a.hdr);
        EXPECT_EQ(a.hdr.cls, R_SC_COMMAND_ACK);
        EXPECT_EQ(a.hdr.rc, SCSC_GOOD);
        EXPECT_EQ(a.hdr.datalen, 512u + 16u);
        EXPECT_EQ(a.hdr.hdlhi, 0x11223344u);  // never converted
        EXPECT_EQ(a.hdr.hdllo, 0x55667788u);
        EXPECT_EQ(a.hdr.seqno, 0xA0B0C0D0u);
        EXPECT_EQ(ntohs(a.hdr.sender.hdr.port), port);
        EXPECT_EQ(std::memcmp(a.data, "KELBRIN", 7), 0);
    }
    EXPECT_EQ(asim_getudpcounts(arr, 0).datagrams, 2);
}

TEST_F(UdpService, UnitItLacksAndSense) {
    cmr_sccmd m = idread(3);
    cmr_sccmd a{};
    ASSERT_EQ(ask(&m, CMR_HDRSIZE + 10, &a), CMR_HDRSIZE);
    EXPECT_EQ(a.hdr.rc, SCSC_NOUNIT);
    EXPECT_EQ(a.hdr.datalen, 0u);
    ASSERT_EQ(asim_pushfault(asim_findcmddev(64034, 7), asim_fault{2, 6, 0x29, -1}), 0);
    m = idread(0);
    ASSERT_EQ(ask(&m, CMR_HDRSIZE + 10, &a), CMR_HDRSIZE + 24 + 16);
    EXPECT_EQ(a.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(a.data[2], 6);
    // a sense cut short carries only its first bytes
    ASSERT_EQ(asim_pushfault(asim_findcmddev(64034, 7), asim_fault{2, 6, 0x29, -1, 2}), 0);
    m = idread(0);
    ASSERT_EQ(ask(&m, CMR_HDRSIZE + 10, &a), CMR_HDRSIZE + 2 + 16);
    EXPECT_EQ(a.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(a.hdr.datalen, 2u + 16u);
    EXPECT_EQ(a.data[0], 0x70);
}

TEST_F(UdpService, WhatIsNotACommandIsDropped) {
    // Three datagrams that are not commands, then one that is: the first
    // answer is the command's (loopback keeps the order).
    cmr_sccmd m = idread(0);
    m.hdr.seqno = 1;
    send(m, CMR_HDRSIZE + 12);  // size does not match the header
    m.hdr.cls = R_QRY1;
    send(m, CMR_HDRSIZE + 10);
    send(m, 20);
    m = idread(0);
    m.hdr.seqno = 2;
    cmr_sccmd a{};
    ASSERT_GT(ask(&m, CMR_HDRSIZE + 10, &a), 0);
    EXPECT_EQ(a.hdr.seqno, 2u);
    EXPECT_EQ(asim_getudpcounts(arr, 0).datagrams, 1);
}

TEST_F(UdpService, ControlWords) {
    std::string out, why;
    auto word = [&](std::initializer_list<const char*> w) {
        out.clear();
        why.clear();
        std::vector<const char*> v(w);
        return asim_udpcontrol(arr, static_cast<int>(v.size()), v.data(), &out, &why);
    };
    EXPECT_FALSE(word({"pair", "1"}));  // not ours
    for (auto bad : {std::initializer_list<const char*>{"drop"},
                     {"drop", "x"},
                     {"loss", "101"},
                     {"loss"},
                     {"delay", "-1"},
                     {"badseq", "1"},
                     {"fault", "9", "2"},
                     {"fault", "0", "2", "5"},
                     {"fault", "0", "2", "6", "41", "24"},
                     {"fault", "0", "2", "6", "41", "1", "2"}}) {
        EXPECT_TRUE(word(bad));
        EXPECT_FALSE(why.empty()) << *bad.begin();
    }
    // a delayed answer still arrives, with the sequence number off by one
    // when badseq is set
    ASSERT_TRUE(word({"delay", "1"}));
    ASSERT_TRUE(word({"badseq"}));
    EXPECT_TRUE(why.empty());
    cmr_sccmd m = idread(0);
    cmr_sccmd a{};
    ASSERT_GT(ask(&m, CMR_HDRSIZE + 10, &a), 0);
    EXPECT_EQ(a.hdr.seqno, m.hdr.seqno + 1);
    ASSERT_TRUE(word({"delay", "0"}));
    ASSERT_TRUE(word({"counts"}));
    EXPECT_EQ(out, "unit 0 datagrams 1 wtrd 0\n");
    // a check condition whose sense is cut to one byte
    ASSERT_TRUE(word({"fault", "0", "2", "6", "41", "1"}));
    EXPECT_TRUE(why.empty()) << why;
    m = idread(0);
    ASSERT_EQ(ask(&m, CMR_HDRSIZE + 10, &a), CMR_HDRSIZE + 1 + 16);
    EXPECT_EQ(a.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(a.data[0], 0x70);
}

// Loss leaves the given share of the commands unanswered in a fixed,
// evenly spread pattern (never two in a row below one half), and 0 ends it.
TEST_F(UdpService, LossLeavesItsShareUnansweredEvenlySpread) {
    std::string out, why;
    auto word = [&](const char* a, const char* b) {
        const char* w[] = {a, b};
        return asim_udpcontrol(arr, 2, w, &out, &why) && why.empty();
    };
    auto pattern = [&](int n) {
        std::string seen;
        for (int i = 0; i < n; ++i) {
            cmr_sccmd m = idread(0);
            seen += asim_udpanswer(arr, reinterpret_cast<uint8_t*>(&m), CMR_HDRSIZE + 10) < 0 ? 'x'
                                                                                              : '.';
        }
        return seen;
    };
    struct row {
        const char* pct;
        const char* seen;
    };
    for (const row& r : {row{"30", "...x..x..x"}, row{"50", ".x.x.x.x.x"}, row{"100", "xxxxxxxxxx"},
                         row{"0", ".........."}}) {
        ASSERT_TRUE(word("loss", r.pct)) << why;
        EXPECT_EQ(pattern(10), r.seen) << r.pct;
    }
}

TEST(ArraySimProgram, ServesOverIpv6) {
    tmproot root;
    asimproc sim(root.dir(), {"-a", "64034:0", "-a", "64034:4", "-6"});
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.devs().size(), 2u);
    EXPECT_EQ(sim.devs()[1].name.rfind("IPCMD-::1-", 0), 0u) << sim.devs()[1].name;
    EXPECT_EQ(sim.devs()[1].name.substr(sim.devs()[1].name.size() - 2), "-1");
    EXPECT_EQ(sim.devs()[1].ldev, 4);
    EXPECT_EQ(sim.stop(), 0);  // SIGTERM ends it cleanly
}

}  // namespace
