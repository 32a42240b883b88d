// Remote messaging on loopback: datagrams crafted byte by byte by raw UDP
// sockets (partners and strangers) reach the instance's endpoint, one
// processing step at a time, and what the handlers see and what comes back
// is checked on the wire.
#include "transport/remote_messaging.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/transport/udp_fixture.h"
#include "transport/udp_endpoint.h"

// Look-ups in the services database, counted: this program's definition
// stands in front of the C library's and passes every call on to it.
std::atomic<int> servlookups{0};
// C linkage keeps the symbol name unmangled, so calls to getservbyport elsewhere in the program
// resolve to this definition and are counted.
extern "C" servent* getservbyport(int port, const char* proto) {
    ++servlookups;
    using fn = servent* (*)(int, const char*);
    // RTLD_NEXT searches the libraries loaded after this program. An ordinary look-up of the name
    // would find this very function and recurse without end. The static makes the search happen
    // once.
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "getservbyport"));
    // With no further definition to call, the answer is null, which callers of getservbyport
    // already have to take as "no such service".
    return real != nullptr ? real(port, proto) : nullptr;
}

namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit. With
// "\n" as the needle it gives the number of log lines.
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// What the test handler saw of the last datagram it was given.
struct seenrec {
    // Goes up by one per call. Tests that send several datagrams compare it with the number that
    // should have got through, and 0 proves that a refused one never reached a handler.
    int calls = 0;
    std::vector<uint8_t> bytes;
    uint64_t hdl = 0;
    // Starts at -1, which is neither of the values the tests expect (0 and 1), so a handler that
    // did not run cannot pass for one that did.
    int fromhere = -1;
};
// Global because the handlers are plain functions with no context argument. The fixture clears it
// before each test, and loops that check several datagrams clear it themselves.
seenrec seen;

// Records the datagram and answers it in place with return code 7.
cmr_msghdr* echo7(cmr_msghdr* m, uint64_t hdl, int fromhere) {
    ++seen.calls;
    auto* p = reinterpret_cast<uint8_t*>(m);
    // The copy spans header and body, as datalen counts the body alone. It is taken before rc is
    // overwritten below, so the record keeps the return code the sender wrote.
    seen.bytes.assign(p, p + m->datalen + CMR_HDRSIZE);
    seen.hdl = hdl;
    seen.fromhere = fromhere;
    m->rc = 7;
    return m;
}

// The ASSERT ends this helper but not its caller: a failed registration marks the test as failed
// while the set-up goes on.
void addpartner(const char* grp, const char* ip, uint16_t port) {
    cfginst* inst = cfginst_new();
    inst->addr = udp_cfgaddr(ip, port);
    int status = 0;
    ASSERT_EQ(tulvmcfg_addinst(grp, inst, &status), 0);
}

// Runs a complete instance endpoint on loopback inside the test process. No thread receives: a
// datagram waits in the socket until the test calls step(), so what was logged or answered can be
// tied to one datagram.
struct rmfix : ::testing::Test {
    // peer-caused lines are held to one a second per kind: tests that want
    // each line move the clock on
    stepclock clk;
    logcap cap;
    uint16_t myport = 0;
    udpsock partner;  // 127.0.0.1, a configured partner
    void SetUp() override { SetUpWith(nullptr, "127.0.0.1"); }
    // The order matters. Old state is dropped first, then the environment and the instance's own
    // address are put in place, and only then does cmr_repcre open the endpoint. The partner is
    // configured before that as well.
    void SetUpWith(const char* trfctl, const char* partnerip) {
        remote_messaging_reset();
        udp_endpoint_reset();
        cfgrec_reset();
        if (trfctl)
            setenv("TULVMTRFCTL", trfctl, 1);
        else
            unsetenv("TULVMTRFCTL");
        seen = seenrec{};
        // A port free at this moment, in host order. Taking a new one for each test keeps late
        // datagrams of an earlier test away from this endpoint.
        myport = udp_freeport();
        *tulvmcfg_monaddr() = udp_cfgaddr("127.0.0.1", myport);
        ASSERT_TRUE(partner.ok());
        // Port 31999 is not taken from the partner's socket, and the partner is heard all the
        // same: a sender is admitted by its address, not by its port.
        addpartner("G1", partnerip, 31999);
        ASSERT_EQ(cmr_repcre(), 0);
        // Both handler arguments are echo7, so whichever of the two is called leaves its record in
        // seen. Classes not registered here, such as 2, serve the tests for a missing handler.
        cmr_entf(R_WTEVT, echo7, echo7);
        cmr_entf(R_QRY1, echo7, echo7);
        cmr_entf(R_RELAY_CMD, echo7, echo7);
        cmr_entf(R_RELAY_RDCFG, echo7, echo7);
    }
    // All this state is global to the process and would leak into the next test. The variable is
    // removed outright, so a value from the caller's environment is not put back.
    void TearDown() override {
        remote_messaging_reset();
        udp_endpoint_reset();
        cfgrec_reset();
        *tulvmcfg_monaddr() = cfg_sockaddr{};
        unsetenv("TULVMTRFCTL");
    }
    // Waits for the datagram to arrive and runs one processing step.
    int step() {
        // Waits up to two seconds. The result of poll is not needed: if nothing came, the receive
        // step returns 0 and the caller's check for 1 fails.
        pollfd p{cmr_repfd(), POLLIN, 0};
        poll(&p, 1, 2000);
        return cmr_recvstep();
    }
    // A little-endian request of class cls and n bytes, header address the
    // sender's own.
    std::vector<uint8_t> request(int32_t cls, int n, uint16_t fromport) {
        // n must be at least CMR_HDRSIZE, because the header is written straight into the buffer.
        // Shorter datagrams are built by hand in the tests. The fields are stored in the host's
        // order, so the bytes are little-endian on a little-endian host.
        std::vector<uint8_t> m(static_cast<size_t>(n), 0);
        auto* h = reinterpret_cast<cmr_msghdr*>(m.data());
        h->sender.hdr.family = CMR_FAM_INET;
        // The port is in network order whatever the order of the rest of the header, so the
        // receiver does not reverse it.
        h->sender.hdr.port = htons(fromport);
        h->sender.in.addr[0] = 127;
        h->sender.in.addr[3] = 1;
        h->cls = cls;
        h->hdlhi = 0x01020304;
        h->hdllo = 0x05060708;
        h->rc = -1;
        // The length excludes the 56-byte header: a request of 184 bytes announces 128. Tests that
        // need a header that disagrees with the size overwrite this afterwards.
        h->datalen = static_cast<uint32_t>(n - CMR_HDRSIZE);
        return m;
    }
};

// ---- byte order -----------------------------------------------------------

struct swapcase {
    int32_t cls;
    // Size of the whole datagram, header included. The offsets below are likewise counted from the
    // first byte of the datagram, so the body starts at 56.
    int size;
    std::vector<int> u32s;  // body fields the receiver reverses
    std::vector<int> u16s;
};

// Builds each datagram as a big-endian host would and checks three things: the listed fields reach
// the handler reversed, the handle and sequence number pass through untouched, and the answer is
// in the receiver's order.
TEST_F(rmfix, DatagramOfTheOtherByteOrderIsConvertedAndAnsweredInTheReceiversOrder) {
    const swapcase cases[] = {
        {R_WTEVT, 184, {56, 128, 132, 136, 144, 148, 168, 176}, {}},
        {R_QRY1, 300, {156, 164, 284}, {}},
        {R_RQRY1A, 300, {156, 164, 284}, {}},
        {R_RELAY_CMD, 776, {216, 220, 224, 228, 232, 236, 248, 252}, {240, 258}},
        {R_RELAY_RDCFG_ACK, 296, {216, 220, 224, 228, 232, 236, 248, 252}, {240, 242, 244}},
    };
    for (const swapcase& c : cases) {
        seen = seenrec{};
        std::vector<uint8_t> m(static_cast<size_t>(c.size), 0);
        // The bytes are 00 02, which a little-endian reader takes as 0x0200. The family field is
        // thus what shows that the sender's order differs.
        m[1] = 2;  // family 2 as a big-endian host writes it
        // High byte first, as on any host: the port is in network order and must survive the
        // conversion unchanged.
        m[2] = static_cast<uint8_t>(partner.port >> 8);
        m[3] = static_cast<uint8_t>(partner.port);
        m[4] = 127, m[7] = 1;
        be32(m.data(), 32, static_cast<uint32_t>(c.cls));
        // The handle means something only to its sender, which compares it with the bytes it sent.
        // Reversing it would leave the answer without a matching request.
        const uint8_t hdl[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        memcpy(&m[36], hdl, 8);
        be32(m.data(), 44, 0xFFFFFFFF);
        be32(m.data(), 48, static_cast<uint32_t>(c.size - 56));
        const uint8_t seq[4] = {0xA1, 0xA2, 0xA3, 0xA4};
        memcpy(&m[52], seq, 4);
        // Adding the offset gives each field its own value, so a swap at the wrong place shows.
        // Offset 56 holds 0x01020338, sent as 01 02 03 38; left unconverted it would read as
        // 0x38030201.
        for (int off : c.u32s) be32(m.data(), off, 0x01020300u + static_cast<uint32_t>(off));
        be32(m.data(), 60, 0xCAFEF00D);  // a field no row names stays as sent
        // Sent as 12 34. After the reversal the low byte 34 comes first, and the check below puts
        // 0x34 | 0x12 << 8 back together as 0x1234.
        for (int off : c.u16s) m[off] = 0x12, m[off + 1] = 0x34;

        ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), c.size);
        ASSERT_EQ(step(), 1) << c.cls;
        ASSERT_EQ(seen.calls, 1) << c.cls;
        const uint8_t* s = seen.bytes.data();
        EXPECT_EQ(static_cast<int32_t>(le32(s, 32)), c.cls);
        EXPECT_EQ(static_cast<int32_t>(le32(s, 44)), -1);
        EXPECT_EQ(le32(s, 48), static_cast<uint32_t>(c.size - 56));
        for (int off : c.u32s)
            EXPECT_EQ(le32(s, off), 0x01020300u + static_cast<uint32_t>(off))
                << c.cls << "@" << off;
        EXPECT_EQ(memcmp(s + 60, "\xCA\xFE\xF0\x0D", 4), 0);
        for (int off : c.u16s) EXPECT_EQ(s[off] | s[off + 1] << 8, 0x1234) << c.cls << "@" << off;
        EXPECT_EQ(memcmp(s + 36, hdl, 8), 0) << "handle converted";
        EXPECT_EQ(memcmp(s + 52, seq, 4), 0) << "sequence number converted";
        // The handler gets the untouched bytes read as two little-endian halves: 11 22 33 44
        // becomes the high half 0x44332211, and 55 66 77 88 the low half 0x88776655.
        EXPECT_EQ(seen.hdl, (uint64_t{0x44332211} << 32) | 0x88776655u);

        uint8_t a[CMR_MAXMSG];
        ASSERT_EQ(partner.recv(a, sizeof a), c.size) << c.cls;
        // An answer carries the class of its datagram plus 8.
        EXPECT_EQ(static_cast<int32_t>(le32(a, 32)), c.cls + 8);
        EXPECT_EQ(le32(a, 44), 7u);
        EXPECT_EQ(le32(a, 48), static_cast<uint32_t>(c.size - 56));
        EXPECT_EQ(a[0], 2);  // own family, own order
        EXPECT_EQ(a[1], 0);
        EXPECT_EQ(memcmp(a + 36, hdl, 8), 0);
    }
}

// ---- receive checks --------------------------------------------------------

TEST_F(rmfix, DatagramWhoseSizeDisagreesWithItsHeaderOrClassIsRefused) {
    // The header announces 1000 body bytes, so 1056 in all, but 2000 arrive.
    std::vector<uint8_t> big = request(R_WTEVT, 2000, partner.port);
    reinterpret_cast<cmr_msghdr*>(big.data())->datalen = 1000;
    // The header agrees with the size here (127 + 56 = 183), but the class needs 184 bytes, so it
    // is the class check that refuses it.
    std::vector<uint8_t> short5 = request(R_WTEVT, 183, partner.port);
    // Shorter than the 56-byte header, so there is no complete header whose length field could be
    // believed.
    std::vector<uint8_t> tiny(40, 0);
    for (auto* m : {&big, &short5, &tiny}) {
        // All three datagrams cause the same kind of line. Without moving the clock, the second
        // and third would be held back and the count would be 0.
        clk.advance_ms(DG_LOGRATE_MS);
        cap.clear();
        ASSERT_GT(partner.sendto(myport, m->data(), m->size()), 0);
        // A refused datagram still counts as a step: 1 means that something was taken from the
        // socket, 0 that nothing was waiting.
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(count_of(cap.log, "ERROR:scmcrio[invalid @recvfrom]\n"), 1) << m->size();
    }
    EXPECT_EQ(seen.calls, 0);
    uint8_t a[CMR_MAXMSG];
    // recv gives 0 when the time runs out. Silence can only be shown by waiting, so the wait is a
    // short 50 ms.
    EXPECT_EQ(partner.recv(a, sizeof a, 50), 0);
}

TEST_F(rmfix, NothingWaitingIsNoStep) {
    EXPECT_EQ(cmr_recvstep(), 0);
}

// ---- who is heard ------------------------------------------------------------

TEST_F(rmfix, AnswerGoesToTheUdpSourceNotToTheHeaderAddress) {
    std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
    auto* h = reinterpret_cast<cmr_msghdr*>(m.data());
    // Clears the true address that request() filled in, so that nothing but the forged one is left
    // in the header.
    h->sender = cmr_sockaddr{};
    h->sender.hdr.family = CMR_FAM_INET;
    h->sender.hdr.port = htons(4242);
    memcpy(h->sender.in.addr, "\x0a\x09\x08\x07", 4);  // 10.9.8.7: forged
    ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
    ASSERT_EQ(step(), 1);
    ASSERT_EQ(seen.calls, 1);
    // the handler already sees the real sender
    EXPECT_EQ(seen.bytes[4], 127);
    EXPECT_EQ(ntohs(reinterpret_cast<const cmr_msghdr*>(seen.bytes.data())->sender.hdr.port),
              partner.port);
    EXPECT_EQ(seen.fromhere, 0);
    uint8_t a[CMR_MAXMSG];
    ASSERT_EQ(partner.recv(a, sizeof a), 184);
    auto* ah = reinterpret_cast<const cmr_msghdr*>(a);
    EXPECT_EQ(ah->cls, R_WTEVT_ACK);
    EXPECT_EQ(ntohs(ah->sender.hdr.port), myport);  // the instance names itself
}

// The sender trace (on by default) names the address of every datagram
// heard: no look-up in the services database for a name it does not print.
TEST_F(rmfix, SenderTraceLooksUpNoServiceName) {
    // The trace flags are global, so they are kept and put back for the tests that follow.
    const uint32_t flags = dg_trcctl_live.flags;
    dg_trcctl_live.flags |= DG_TRC_ON;
    // Taken after the set-up, so that look-ups made while the endpoint was created do not count.
    const int before = servlookups;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
        ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
        ASSERT_EQ(step(), 1);
        uint8_t a[CMR_MAXMSG];
        ASSERT_EQ(partner.recv(a, sizeof a), 184);
    }
    dg_trcctl_live.flags = flags;
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(servlookups - before, 0);
}

// Zero address and zero port name no place to answer to. That is no reason to refuse the datagram,
// as the answer goes to the UDP source.
TEST_F(rmfix, HeaderAddressOfZerosIsServedAtTheSource) {
    std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
    reinterpret_cast<cmr_msghdr*>(m.data())->sender = cmr_sockaddr{};
    reinterpret_cast<cmr_msghdr*>(m.data())->sender.hdr.family = CMR_FAM_INET;
    ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
    ASSERT_EQ(step(), 1);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(partner.recv(a, sizeof a), 184);
}

TEST_F(rmfix, OwnPortOnThisHostIsFromHere) {
    // the endpoint asks itself: own port on the loopback address
    std::vector<uint8_t> m = request(0, 184, 0);
    // The buffer was made with class 0 and other handle bytes. The handler being called for
    // R_WTEVT with handle 9 shows that cmr_snd writes both into the header itself.
    ASSERT_EQ(cmr_snd(reinterpret_cast<cmr_msghdr*>(m.data()), 9, R_WTEVT, 184, tulvmcfg_monaddr()),
              0);
    ASSERT_EQ(step(), 1);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.fromhere, 1);
    EXPECT_EQ(seen.hdl, 9u);
}

struct strangerfix : rmfix {
    void SetUp() override { SetUpWith(nullptr, "127.0.0.2"); }
};

TEST_F(strangerfix, OnlyConfiguredPartnerAddressesAreHeardAndStrangersLoggedOnce) {
    udpsock other;  // 127.0.0.1, another port: not a partner here
    ASSERT_TRUE(other.ok());
    // Two ports of one address. The single log line expected below shows that strangers are
    // remembered by address, so a sender cannot get more lines by changing its port.
    for (udpsock* s : {&partner, &other}) {
        std::vector<uint8_t> m = request(R_WTEVT, 184, s->port);
        ASSERT_EQ(s->sendto(myport, m.data(), m.size()), 184);
        EXPECT_EQ(step(), 1);
    }
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(count_of(cap.log, "Datagram from '127.0.0.1' port"), 1) << cap.log;
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(partner.recv(a, sizeof a, 50), 0);
    EXPECT_EQ(other.recv(a, sizeof a, 50), 0);

    // The positive case: a socket at the configured address is served, so the refusals above were
    // due to the address and not to a broken set-up.
    udpsock p2("127.0.0.2");
    ASSERT_TRUE(p2.ok());
    std::vector<uint8_t> m = request(R_WTEVT, 184, p2.port);
    ASSERT_EQ(p2.sendto(myport, m.data(), m.size()), 184);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(p2.recv(a, sizeof a), 184);
}

// Malformed datagrams of every form from one stranger, and new strangers by
// the dozen (as spoofed sources would be): the sender is judged before the
// datagram, so the log gets the one line of the first address and then, a
// second later, the next new address with the count of those held back.
TEST_F(strangerfix, FloodFromStrangersIsOneLine) {
    udpsock stranger;  // 127.0.0.1: not a partner here
    ASSERT_TRUE(stranger.ok());
    std::vector<uint8_t> badsize = request(R_WTEVT, 184, stranger.port);
    reinterpret_cast<cmr_msghdr*>(badsize.data())->datalen = 1000;
    std::vector<uint8_t> badfamily = request(R_WTEVT, 184, stranger.port);
    reinterpret_cast<cmr_msghdr*>(badfamily.data())->sender.hdr.family = 77;
    cap.clear();  // what the set-up logged
    // Six forms, each of which would draw a complaint of its own, or an answer, from a partner.
    // Any second line in the log would mean that the content was looked at before the sender.
    const std::vector<uint8_t> forms[] = {std::vector<uint8_t>(4, 0xEE),
                                          badsize,
                                          badfamily,
                                          request(99, 100, stranger.port),
                                          request(R_ERROR, 100, stranger.port),
                                          request(2, 100, stranger.port)};
    // The stepped clock stands still throughout, so the flood falls within one logging interval
    // however long it really takes.
    for (int i = 0; i < 10000; ++i) {
        const std::vector<uint8_t>& m = forms[i % 6];
        ASSERT_EQ(stranger.sendto(myport, m.data(), m.size()), static_cast<int>(m.size()));
        ASSERT_EQ(step(), 1) << i;
    }
    EXPECT_EQ(count_of(cap.log, "\n"), 1) << cap.log.substr(0, 2000);
    EXPECT_EQ(count_of(cap.log, "Datagram from '127.0.0.1' port"), 1);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(stranger.recv(a, sizeof a, 50), 0);  // nothing answered

    cap.clear();
    for (int k = 3; k <= 40; ++k) {
        const std::string ip = "127.0.3." + std::to_string(k);
        udpsock s(ip.c_str());
        ASSERT_TRUE(s.ok()) << ip;
        ASSERT_EQ(s.sendto(myport, forms[0].data(), 4), 4);
        ASSERT_EQ(step(), 1);
    }
    EXPECT_EQ(cap.log, "") << "a second has not passed";
    clk.advance_ms(DG_LOGRATE_MS);
    udpsock last("127.0.3.41");
    ASSERT_EQ(last.sendto(myport, forms[0].data(), 4), 4);
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(count_of(cap.log, "38 more lines like the next were left out\n"), 1) << cap.log;
    EXPECT_EQ(count_of(cap.log, "Datagram from '127.0.3.41' port"), 1) << cap.log;
    // The count of lines held back and the line for the new address, and nothing else.
    EXPECT_EQ(count_of(cap.log, "\n"), 2) << cap.log;
}

// A partner that sends junk is heard, but each kind of complaint is logged
// once a second with the count of those left out, and the instance still
// serves it.
TEST_F(rmfix, FloodFromAPartnerIsHeldToOneLineOfEachKindASecond) {
    std::vector<uint8_t> badsize = request(R_WTEVT, 184, partner.port);
    reinterpret_cast<cmr_msghdr*>(badsize.data())->datalen = 1000;
    std::vector<uint8_t> badfamily = request(R_WTEVT, 184, partner.port);
    reinterpret_cast<cmr_msghdr*>(badfamily.data())->sender.hdr.family = 77;
    struct row {
        std::vector<uint8_t> m;
        const char* line;
    } rows[] = {
        {std::vector<uint8_t>(4, 0xEE), "ERROR:scmcrio[invalid @recvfrom]\n"},
        {badsize, "ERROR:scmcrio[invalid @recvfrom]\n"},
        {badfamily, "ERROR:cmr_recv[Invalid conmsg], rcv_sin_family = 0x0002\n"},
        {request(99, 100, partner.port), "ERROR:cmr_recv[Invalid_msg type=99]\n"},
        {request(R_ERROR, 100, partner.port), "ERROR:cmr_recv[Invalid_msg sender node]\n"},
        {request(2, 100, partner.port), "NO ENTRY (* cm_rrcvf[])() function\n"},
        {request(2 + CMR_ANSWER, 100, partner.port), "NO ENTRY (* cm_rrcvf[])() function\n"},
    };
    uint8_t a[CMR_MAXMSG];
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // Some rows expect the same text as the row before, so the interval must run out between
        // rows or the first line would be held back.
        clk.advance_ms(DG_LOGRATE_MS);
        cap.clear();
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(partner.sendto(myport, r.m.data(), r.m.size()), static_cast<int>(r.m.size()));
            ASSERT_EQ(step(), 1);
            // Some of these classes are answered with an error. Reading the answers away without
            // waiting keeps the partner's buffer from filling, and leaves no stale answer for the
            // final check to read.
            while (partner.recv(a, sizeof a, 0) > 0) {
            }
        }
        EXPECT_EQ(count_of(cap.log, r.line), 1) << cap.log.substr(0, 2000);
        // The count is not written while lines are being held back. It comes out with the next
        // line that is let through.
        EXPECT_EQ(count_of(cap.log, "more lines like the next were left out"), 0);
        clk.advance_ms(DG_LOGRATE_MS);
        cap.clear();
        ASSERT_EQ(partner.sendto(myport, r.m.data(), r.m.size()), static_cast<int>(r.m.size()));
        ASSERT_EQ(step(), 1);
        // Of the 300 sent one was logged, which leaves 299. The datagram just sent is logged
        // itself and not counted.
        EXPECT_EQ(count_of(cap.log, "299 more lines like the next were left out\n"), 1) << cap.log;
        EXPECT_EQ(count_of(cap.log, r.line), 1) << cap.log;
        while (partner.recv(a, sizeof a, 0) > 0) {
        }
    }
    EXPECT_EQ(seen.calls, 0);
    std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
    ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(partner.recv(a, sizeof a), 184);
}

// ---- class table ---------------------------------------------------------------

TEST_F(rmfix, RefusedClassesAreAnsweredMinusOneAndMinusOneIsDropped) {
    // Three outcomes: an invalid class is logged and answered with an error, the class -1 is
    // logged and dropped, and a valid class without a handler is logged and left unanswered. If -1
    // were answered with -1, two instances could send refusals to each other without end.
    struct row {
        int32_t cls;
        bool answered;
        const char* line;
    } rows[] = {
        {7, true, "ERROR:cmr_recv[Invalid_msg type=7]\n"},
        {0, true, "ERROR:cmr_recv[Invalid_msg type=0]\n"},
        {15, true, "ERROR:cmr_recv[Invalid_msg type=15]\n"},
        {-1, false, "ERROR:cmr_recv[Invalid_msg sender node]\n"},
        {2, false, "NO ENTRY (* cm_rrcvf[])() function\n"},
        {R_SC_COMMAND, false, "NO ENTRY (* cm_rrcvf[])() function\n"},
    };
    for (const row& r : rows) {
        clk.advance_ms(DG_LOGRATE_MS);
        cap.clear();
        std::vector<uint8_t> m = request(r.cls, 100, partner.port);
        ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 100);
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(count_of(cap.log, r.line), 1) << r.cls << "\n" << cap.log;
        uint8_t a[CMR_MAXMSG];
        // Waits long for an answer that must come and briefly for one that must not, which keeps
        // the silent rows quick.
        int n = partner.recv(a, sizeof a, r.answered ? 2000 : 50);
        if (!r.answered) {
            EXPECT_EQ(n, 0) << r.cls;
            continue;
        }
        ASSERT_EQ(n, 100) << r.cls;
        // The refusal is in both the class and the return code, in a datagram as long as the
        // request.
        EXPECT_EQ(static_cast<int32_t>(le32(a, 32)), -1);
        EXPECT_EQ(static_cast<int32_t>(le32(a, 44)), -1);
    }
    // the instance keeps serving after a class without a handler
    EXPECT_EQ(seen.calls, 0);
    std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
    ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(seen.calls, 1);
}

// Needs no fixture: the class is checked first, so neither call gets as far as needing an endpoint
// or a usable destination address.
TEST(RemoteMessaging, RegistrationTakesRequestClassesOnly) {
    logcap cap;
    EXPECT_EQ(cmr_entf(8, echo7, echo7), -1);
    EXPECT_EQ(cmr_entf(-1, echo7, echo7), -1);
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_entf[Invalid type=8]\n"), 1);
    uint8_t m[CMR_HDRSIZE] = {};
    cfg_sockaddr to{};
    EXPECT_EQ(cmr_snd(reinterpret_cast<cmr_msghdr*>(m), 1, 9, CMR_HDRSIZE, &to), -1);
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_snd[Invalid type=9]\n"), 1);
}

// ---- traffic control -------------------------------------------------------------

struct trffix : rmfix {
    // A limit of two requests in flight, small enough that the third one sent already has to
    // queue.
    void SetUp() override { SetUpWith("2", "127.0.0.1"); }
    // Eight buffers of 184 zero bytes. The 8 is a count and not an element, because a number does
    // not convert implicitly to a vector. Each request has its own buffer, chosen by its handle.
    std::vector<std::vector<uint8_t>> msgs{8, std::vector<uint8_t>(184, 0)};
    cfg_sockaddr to() { return udp_cfgaddr("127.0.0.1", partner.port); }
    // Uses the index as the handle too, so the datagrams that arrive can be told apart by number.
    int send(int i) {
        cfg_sockaddr dest = to();
        return cmr_snd(reinterpret_cast<cmr_msghdr*>(msgs[i].data()), static_cast<uint64_t>(i),
                       R_WTEVT, 184, &dest);
    }
    // Handles of the datagrams that reach the partner within ms.
    std::vector<uint32_t> arrived(int ms = 300) {
        // The low half of the handle is at offset 40, which is enough for these small numbers. The
        // loop ends once nothing has arrived for ms milliseconds.
        std::vector<uint32_t> out;
        uint8_t a[CMR_MAXMSG];
        while (partner.recv(a, sizeof a, ms) == 184) out.push_back(le32(a, 40));
        return out;
    }
};

TEST_F(trffix, LimitQueuesTheExcessAndEachAnswerLetsTheNextOneGo) {
    EXPECT_EQ(count_of(cap.log, "[RCOM] : TULVM MAX traffic has been set to '2'\n"), 1);
    // The third call succeeds as well: a queued request is reported like a sent one, and only the
    // counters tell them apart.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(send(i), 0);
    EXPECT_EQ(arrived(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(cmr_traffic().sndcnt, 2);
    EXPECT_EQ(cmr_traffic().qcnt, 1);

    // The second argument is 0 for an answer and 1 for a time-out. The answer to request 1 frees a
    // slot, which request 3 takes at once, so sndcnt goes down and up again and stays at 2.
    cmr_sndwq(1, 0);
    EXPECT_EQ(arrived(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(cmr_traffic().sndcnt, 2);
    EXPECT_EQ(cmr_traffic().qcnt, 0);

    // a time-out of a queued request drops it and leaves the count alone
    EXPECT_EQ(send(4), 0);
    EXPECT_EQ(cmr_traffic().qcnt, 1);
    // Request 4 never went out and held no slot. Lowering sndcnt for it would let more than two
    // requests be in flight.
    cmr_sndwq(4, 1);
    EXPECT_EQ(cmr_traffic().qcnt, 0);
    EXPECT_EQ(cmr_traffic().sndcnt, 2);
    EXPECT_TRUE(arrived(50).empty());
    // a time-out of a request that went out frees its slot
    cmr_sndwq(2, 1);
    EXPECT_EQ(cmr_traffic().sndcnt, 1);
    cmr_sndwq(3, 0);
    // A second answer to the same request finds the count already at 0. It stays there with a
    // warning; below zero it would let extra requests through later.
    cmr_sndwq(3, 0);
    EXPECT_EQ(cmr_traffic().sndcnt, 0);
    EXPECT_EQ(count_of(cap.log,
                       "WARNING : cmr_sndwq[a response delayed due to be called with "
                       "sndcnt == 0]"),
              1);
}

TEST_F(trffix, QueueHasABound) {
    // Two go out, CMR_SNDQMAX wait in the queue, and the one left over is refused. This makes the
    // total of CMR_SNDQMAX + 3.
    std::vector<std::vector<uint8_t>> many(CMR_SNDQMAX + 3, std::vector<uint8_t>(184, 0));
    cfg_sockaddr dest = to();
    int ok = 0;
    for (size_t i = 0; i < many.size(); ++i)
        if (cmr_snd(reinterpret_cast<cmr_msghdr*>(many[i].data()), i, R_WTEVT, 184, &dest) == 0)
            ++ok;
    EXPECT_EQ(ok, 2 + CMR_SNDQMAX);
    EXPECT_EQ(cmr_traffic().qcnt, CMR_SNDQMAX);
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_snd[malloc fail]\n"), 1);
}

// Sends made for requests (a wait or query passed on, an answer built later)
// fail as often as requests come: each kind's line at most once a second.
TEST_F(trffix, FailedSendsAreLoggedOnceASecond) {
    cfg_sockaddr dest = to();
    // The sends claim CMR_MAXMSG + 1 bytes, one too many, and fail for that reason. The buffer is
    // larger still, so the claimed length stays inside it.
    std::vector<uint8_t> big(CMR_MAXMSG + 8, 0);
    auto* m = reinterpret_cast<cmr_msghdr*>(big.data());
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(cmr_snd(m, static_cast<uint64_t>(i), R_WTEVT, CMR_MAXMSG + 1, &dest), -1);
        ASSERT_EQ(cmr_rspsnd(m, static_cast<uint64_t>(i), 0, CMR_MAXMSG + 1, m), -1);
        cmr_sndwq(static_cast<uint64_t>(i), 1);
    }
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_snd[send fail]\n"), 1) << cap.log.substr(0, 2000);
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_rspsnd[respsend fail]\n"), 1);
    EXPECT_EQ(count_of(cap.log, "ERROR : cmr_sndwq[called with TIMEOUT]"), 1);
    clk.advance_ms(1000);
    // This is failure 101 of its kind. The first was logged and 99 were held back, which is the
    // count written with this line.
    ASSERT_EQ(cmr_snd(m, 100, R_WTEVT, CMR_MAXMSG + 1, &dest), -1);
    EXPECT_EQ(count_of(cap.log, "ERROR:cmr_snd[send fail]\n"), 2);
    EXPECT_EQ(count_of(cap.log, "99 more lines like the next were left out\n"), 1);
}

struct negtrffix : rmfix {
    void SetUp() override { SetUpWith("-3", "127.0.0.1"); }
};

// A negative value must not act as a limit: with no request ever allowed out, everything would
// queue. The send below arrives at once.
TEST_F(negtrffix, NegativeLimitLeavesTrafficControlOff) {
    EXPECT_EQ(cmr_traffic().limit, 0);
    std::vector<uint8_t> m(184, 0);
    cfg_sockaddr dest = udp_cfgaddr("127.0.0.1", partner.port);
    EXPECT_EQ(cmr_snd(reinterpret_cast<cmr_msghdr*>(m.data()), 1, R_WTEVT, 184, &dest), 0);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(partner.recv(a, sizeof a), 184);
    EXPECT_EQ(cmr_traffic().qcnt, 0);
}

TEST_F(rmfix, TrafficControlIsOffUnlessAsked) {
    EXPECT_EQ(cmr_traffic().limit, 0);
    EXPECT_EQ(count_of(cap.log, "TULVM MAX traffic"), 0);
    std::vector<std::vector<uint8_t>> m(5, std::vector<uint8_t>(184, 0));
    cfg_sockaddr dest = udp_cfgaddr("127.0.0.1", partner.port);
    // No answer is ever reported for these five, so any limit below five would leave some of them
    // in the queue.
    for (size_t i = 0; i < m.size(); ++i)
        EXPECT_EQ(cmr_snd(reinterpret_cast<cmr_msghdr*>(m[i].data()), i, R_WTEVT, 184, &dest), 0);
    uint8_t a[CMR_MAXMSG];
    int n = 0;
    while (partner.recv(a, sizeof a, 300) == 184) ++n;
    EXPECT_EQ(n, 5);
}

TEST_F(rmfix, DeferredAnswerGoesToTheRequestsSourceWithItsHandle) {
    std::vector<uint8_t> m = request(R_WTEVT, 184, partner.port);
    ASSERT_EQ(partner.sendto(myport, m.data(), m.size()), 184);
    ASSERT_EQ(step(), 1);
    ASSERT_EQ(seen.calls, 1);
    uint8_t a[CMR_MAXMSG];
    // Takes the first answer out of the socket, so that the next one read is the deferred answer.
    ASSERT_EQ(partner.recv(a, sizeof a), 184);  // the handler's answer in place
    // an answer built later from the stored copy
    std::vector<uint8_t> copy = seen.bytes;
    std::vector<uint8_t> ans(184, 0);
    // The handle is wider than 32 bits, so both halves must be stored: 0x12 high and 0x3456789A
    // low. The stored request supplies the destination, as the real source was written into it
    // before the handler ran.
    ASSERT_EQ(cmr_rspsnd(reinterpret_cast<cmr_msghdr*>(ans.data()), 0x123456789Au, -22, 184,
                         reinterpret_cast<cmr_msghdr*>(copy.data())),
              0);
    ASSERT_EQ(partner.recv(a, sizeof a), 184);
    auto* ah = reinterpret_cast<const cmr_msghdr*>(a);
    EXPECT_EQ(ah->cls, R_WTEVT_ACK);
    EXPECT_EQ(ah->rc, -22);
    EXPECT_EQ(cmr_gethdl(ah), 0x123456789Au);
    // 184 bytes less the header of 56.
    EXPECT_EQ(ah->datalen, 128u);
}

// ---- endpoint operations ----------------------------------------------------------

TEST(UdpEndpoint, PortZeroAndATakenPortAreRefused) {
    logcap cap;
    cm_rep ep{};
    cfg_sockaddr a = udp_cfgaddr("127.0.0.1", 0);
    // Binding to port 0 would succeed on a port the system picks, which no partner could know, so
    // it is refused with a message of its own.
    EXPECT_EQ(scmcrepcr(&ep, &a), -1);
    EXPECT_EQ(count_of(cap.log, "ERROR:scmcfg[Can't set to sin_port ]\n"), 1);
    // This socket holds its port for as long as it lives, so the bind to the same address and port
    // below must fail.
    udpsock taken;
    a = udp_cfgaddr("127.0.0.1", taken.port);
    EXPECT_EQ(scmcrepcr(&ep, &a), -1);
    EXPECT_NE(cap.log.find("SysCall: bind\n"), std::string::npos) << cap.log;
    EXPECT_NE(
        cap.log.find("ErrInfo: Check 'IP addr=127.0.0.1, port=" + std::to_string(taken.port) + "'"),
        std::string::npos)
        << cap.log;
    // After a failure the endpoint holds no descriptor that a later close could act on.
    EXPECT_EQ(ep.sock, -1);
}

TEST(UdpEndpoint, Ipv6EndpointReachesAnIpv4PeerThroughTheMappedAddress) {
    // Asks the system first, so that a host without IPv6 skips the test and does not fail it.
    int probe = socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6";
    close(probe);
    logcap cap;
    cfg_sockaddr own{};
    // 23 is the number the configuration uses for IPv6, as the log line checked below says. It is
    // not the AF_INET6 of Linux, so it has to be translated before it reaches a socket call.
    own.hdr.family = 23;
    own.hdr.port = htons(udp_freeport());
    cm_rep ep{};
    if (scmcrepcr(&ep, &own) < 0) GTEST_SKIP() << "no IPv6 any-address";
    EXPECT_EQ(count_of(cap.log, "TULVM set to IPv6 ( INET6 value = 23)\n"), 1);
    EXPECT_EQ(count_of(cap.log, "WARNING: TULVM had to set in_addr == '0'"), 1);
    udpsock v4;
    ep.peer = udp_cfgaddr("127.0.0.1", v4.port);
    uint8_t m[CMR_HDRSIZE] = {};
    reinterpret_cast<cmr_msghdr*>(m)->sender.hdr.family = 23;
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, m, nullptr), 0);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(v4.recv(a, sizeof a), CMR_HDRSIZE);
    // The header was handed over with family 23 and leaves with 6, so the number on the wire
    // differs from the one in memory.
    EXPECT_EQ(le32(a, 0) & 0xFFFF, 6u);  // the family written on the wire
    EXPECT_EQ(ep.peer.hdr.family, 23);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(memcmp(&ep.peer.in6.sin6_addr, mapped, 16), 0);
    scmcrclose(&ep);
}

// Globals, because the hook that replaces sendto is a plain function pointer and can carry no
// state.
int nobufs_left;
int sends;
// Fails with ENOBUFS until nobufs_left reaches 0, then passes calls to the real sendto. Every
// attempt is counted, failed or not.
ssize_t nobufs(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tl) {
    ++sends;
    if (nobufs_left > 0) {
        --nobufs_left;
        errno = ENOBUFS;
        return -1;
    }
    return ::sendto(fd, buf, len, flags, to, tl);
}

TEST(UdpEndpoint, Ipv4EndpointSendsToAMappedPeerAsPlainIpv4) {
    logcap cap;
    cfg_sockaddr own = udp_cfgaddr("127.0.0.1", udp_freeport());
    cm_rep ep{};
    ASSERT_EQ(scmcrepcr(&ep, &own), 0);
    udpsock v4;
    ep.peer = cfg_sockaddr{};
    ep.peer.hdr.family = 23;
    ep.peer.hdr.port = htons(v4.port);
    memcpy(&ep.peer.in6.sin6_addr, "\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01", 16);
    uint8_t m[CMR_HDRSIZE] = {};
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, m, nullptr), 0);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(v4.recv(a, sizeof a), CMR_HDRSIZE);
    EXPECT_EQ(ep.peer.hdr.family, 2);
    EXPECT_EQ(ntohl(ep.peer.in.sin_addr.s_addr), 0x7f000001u);
    scmcrclose(&ep);
}

TEST(UdpEndpoint, BlockingReceiveReadsWhatArrives) {
    cfg_sockaddr own = udp_cfgaddr("127.0.0.1", udp_freeport());
    cm_rep ep{};
    ASSERT_EQ(scmcrepcr(&ep, &own), 0);
    udpsock peer;
    uint8_t m[CMR_HDRSIZE + 8] = {};
    m[0] = 2;
    reinterpret_cast<cmr_msghdr*>(m)->datalen = 8;
    // Sent before the receive is called. The receive blocks, so in the other order a single thread
    // would wait for ever.
    ASSERT_EQ(peer.sendto(ntohs(own.hdr.port), m, sizeof m), static_cast<int>(sizeof m));
    uint8_t buf[CMR_MAXMSG];
    EXPECT_EQ(scmcrio(CMR_IO_RCV, &ep, buf, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<cmr_msghdr*>(buf)->datalen, 8u);
    // The receive leaves the source address in ep.peer, which is where the send takes its
    // destination from.
    EXPECT_EQ(ntohs(ep.peer.hdr.port), peer.port);
    scmcrclose(&ep);
}

TEST(UdpEndpoint, SendOutOfBuffersIsRetriedUntilItGoesThrough) {
    logcap cap;
    cfg_sockaddr own = udp_cfgaddr("127.0.0.1", udp_freeport());
    cm_rep ep{};
    ASSERT_EQ(scmcrepcr(&ep, &own), 0);
    udpsock peer;
    ep.peer = udp_cfgaddr("127.0.0.1", peer.port);
    nobufs_left = 5;
    sends = 0;
    udp_endpoint_state.sendto = nobufs;
    uint8_t m[CMR_HDRSIZE + 4] = {};
    reinterpret_cast<cmr_msghdr*>(m)->datalen = 4;
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, m, nullptr), 0);
    // Five failures and the attempt that went through.
    EXPECT_EQ(sends, 6);
    uint8_t a[CMR_MAXMSG];
    EXPECT_EQ(peer.recv(a, sizeof a), CMR_HDRSIZE + 4);
    // any other failure is reported and not retried
    udp_endpoint_reset();
    // Port 0 cannot be sent to, so the real sendto, back in place after the reset, fails with an
    // error other than ENOBUFS.
    ep.peer = udp_cfgaddr("127.0.0.1", 0);
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, m, nullptr), -1);
    scmcrclose(&ep);
}

TEST(UdpEndpoint, BudgetReceiveWithNothingQueuedReturnsAtOnce) {
    cfg_sockaddr own = udp_cfgaddr("127.0.0.1", udp_freeport());
    cm_rep ep{};
    ASSERT_EQ(scmcrepcr(&ep, &own), 0);
    int32_t budget = 0;
    uint8_t buf[CMR_MAXMSG];
    // -1 stands for nothing received, and the budget is left as it was.
    EXPECT_EQ(scmcrio(CMR_IO_RCVBUDGET, &ep, buf, &budget), -1);
    EXPECT_EQ(budget, 0);
    udpsock peer;
    uint8_t m[CMR_HDRSIZE] = {};
    m[0] = 2;
    ASSERT_EQ(peer.sendto(ntohs(own.hdr.port), m, sizeof m), CMR_HDRSIZE);
    pollfd p{ep.sock, POLLIN, 0};
    // With a budget of 0 the receive does not wait, so the test must make sure that the datagram
    // is in the socket first.
    poll(&p, 1, 2000);
    budget = 0;
    EXPECT_EQ(scmcrio(CMR_IO_RCVBUDGET, &ep, buf, &budget), 0);
    EXPECT_EQ(ntohs(ep.peer.hdr.port), peer.port);
    scmcrclose(&ep);
    // A closed endpoint gives -3, so a caller can tell it from one that merely has nothing to
    // read.
    EXPECT_EQ(scmcrio(CMR_IO_RCVBUDGET, &ep, buf, &budget), -3);
}

}  // namespace
