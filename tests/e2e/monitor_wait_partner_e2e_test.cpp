// Remote waits against a scripted partner: one real tulvmd whose partner in
// group G1 is a UDP socket of this test on 127.0.0.1. The test reads the
// R_WTEVT that the instance sends and answers as a partner would (or would
// not), or sends R_WTEVT to the instance and reads its answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"
#include "tests/e2e/e2e_env.h"
#include "tests/e2e/fake_partner.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string conf(int own, int partner) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) +
           " 100 3000\n"
           "TULVM_CMD\nSIM:64035:0\n"
           "TULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\n"
           "TULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

// d1 and d2 in PAIR; role "P" or "S".
std::string sim(const char* role) {
    std::string s = "array 64035\nldev 64035 1 CL1-A 0 1\nldev 64035 2 CL1-A 0 2\n";
    for (const char* l : {"1", "2"})
        s += std::string("pair 64035 ") + l + " 0 tulv " + role + " PAIR 64034 " + l +
             " fence data\n";
    return s;
}

// The scripted partner: a UDP socket on 127.0.0.1 that talks to the
// instance's remote endpoint, one R_WTEVT datagram at a time.
class fakepartner : public udpsock {
   public:
    fakepartner() : udpsock("127.0.0.1") {}
    // The next datagram within ms; false when none came.
    bool recv(cmr_wtevt* dg, int ms) { return udpsock::recv(dg, sizeof *dg, ms, sizeof *dg); }
    void send(cmr_wtevt dg, int32_t cls, int32_t rc) {
        udpsock::send(&dg, sizeof dg, cls, cmr_gethdl(&dg.hdr), rc);
    }
};

class WaitPartner : public ::testing::Test {
   protected:
    // role: the instance's side of the pairs.
    void start(const char* role) {
        own_ = e2e_freeport();
        in_ = {1, conf(own_, fake_.port()), "64035:0"};
        in_.simfile = sim(role);
        fake_.peer(own_);
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        // The local endpoint comes first; datagrams need the remote one too.
        ASSERT_TRUE(logged("tulvmd: ready")) << env_.instlog();
    }
    bool logged(const std::string& part) {
        return env_.await([&] { return env_.instlog(in_); }, part);
    }

    fakepartner fake_;
    e2e_env env_;
    e2e_instance in_;
    int own_ = 0;
};

}  // namespace

// The S-VOL side forwards the wait. Answers naming another handle or an old
// version are refused; the current handle's answers end the wait.
TEST_F(WaitPartner, AnswersForNoCurrentWaitAreRefused) {
    start("S");
    runres res;
    std::thread cmd([&] { res = env_.run("twinhold", {"-g", "G1", "-s", "pair", "-t", "10"}, 1); });
    cmr_wtevt dg{};
    ASSERT_TRUE(fake_.recv(&dg, 10000));
    EXPECT_EQ(dg.hdr.cls, R_WTEVT);
    const wtevt_req w = bodyof(dg);
    EXPECT_EQ(w.subfn, WTEVT_WAITRMT);
    EXPECT_EQ(w.volstat, 3);  // the asking side's attribute: S-VOL
    EXPECT_STREQ(w.grpname, "G1");

    cmr_wtevt other = dg;
    cmr_sethdl(&other.hdr, cmr_gethdl(&dg.hdr) + 1000);
    fake_.send(other, R_WTEVT_ACK, 0);
    EXPECT_TRUE(logged("R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n"));
    cmr_wtevt stale = dg;
    stale.version = dg.version + 1;
    fake_.send(stale, R_WTEVT_ACK, 0);
    EXPECT_TRUE(logged("R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n"));

    fake_.send(dg, R_WTEVT_ACK, 0);  // accepted: the partner polls (state 4)
    wtevt_req done = w;
    done.volstat = 2;
    done.statbmp = 1u << 2;
    setbody(&dg, done);
    fake_.send(dg, R_WTEVT_ACK, 0);  // the partner's final answer
    cmd.join();
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "twinhold : Wait status done.\n") << res.err;
}

// A partner that cannot reach its array (-19) makes the wait ask again; the
// next host's first acknowledgement (0) only starts its poll: the command
// gets the final answer, not the acknowledgement.
TEST_F(WaitPartner, RetryAfterCmdioeWaitsForTheFinalAnswer) {
    start("S");
    runres res;
    std::thread cmd([&] { res = env_.run("twinhold", {"-g", "G1", "-s", "pair", "-t", "10"}, 1); });
    cmr_wtevt first{};
    ASSERT_TRUE(fake_.recv(&first, 10000));
    fake_.send(first, R_WTEVT_ACK, 0);          // state 4: the partner polls
    fake_.send(first, R_WTEVT_ACK, EX_CMDIOE);  // ... then gives up on its array
    cmr_wtevt again{};
    ASSERT_TRUE(fake_.recv(&again, 10000));
    EXPECT_TRUE(
        contains(env_.instlog(in_), "Go to retry with next Host due to receieved EX_CMDIOE"));
    EXPECT_NE(again.version, first.version);
    fake_.send(again, R_WTEVT_ACK, 0);  // acknowledgement of the new request
    fake_.send(again, R_WTEVT_ACK, EX_EWSUSE);
    cmd.join();
    EXPECT_EQ(res.status, 234) << res.out << res.err;
    EXPECT_TRUE(contains(res.err, "[EX_EWSUSE] Pair suspended at WAIT state")) << res.err;
}

// The P-VOL side serves a partner's wait: a duplicate of a waiting request
// gets no second handle and no answer; a body still marked as being polled
// (volume status 255) is refused.
TEST_F(WaitPartner, PartnerWaitsOnceAndRefusesBadRequests) {
    start("P");
    wtevt_req w{};
    w.subfn = WTEVT_WAITRMT;
    std::memcpy(w.grpname, "G1", 2);
    w.statmask = 1u << 2;  // PAIR: reached at the first poll
    w.timeout = 1000;
    w.interval = 300;  // the duplicate below must arrive while the wait still polls
    w.volstat = 3;
    w.musel = -1;
    w.devcur = 0xDEADBEEF;  // from the wire: never used
    w.grpcur = 0x12345678;
    cmr_wtevt dg{};
    setbody(&dg, w);
    cmr_sethdl(&dg.hdr, 77);
    dg.version = 5;
    fake_.send(dg, R_WTEVT, -1);
    cmr_wtevt ans{};
    ASSERT_TRUE(fake_.recv(&ans, 10000));
    EXPECT_EQ(ans.hdr.cls, R_WTEVT_ACK);
    EXPECT_EQ(ans.hdr.rc, 0);
    EXPECT_EQ(cmr_gethdl(&ans.hdr), 77u);
    EXPECT_EQ(bodyof(ans).volstat, 2);  // the partner's P-VOL

    fake_.send(dg, R_WTEVT, -1);
    EXPECT_TRUE(logged("R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n"));
    ASSERT_TRUE(fake_.recv(&ans, 10000));  // the first poll's final answer, once
    EXPECT_EQ(ans.hdr.rc, 0);
    EXPECT_EQ(cmr_gethdl(&ans.hdr), 77u);
    EXPECT_FALSE(fake_.recv(&ans, 1500));

    // An interval of 0 or below polls every tick: the wait is taken and its
    // first poll, one tick later, gives the final answer.
    struct row {
        int32_t interval;
        uint8_t volstat;
        int32_t rc;
        bool waits;  // a final answer follows
    } rows[] = {{0, 3, 0, true}, {-5, 3, 0, true}, {100, 255, -1, false}};
    uint64_t hdl = 100;
    for (const row& r : rows) {
        wtevt_req b = w;
        b.interval = r.interval;
        b.volstat = r.volstat;
        setbody(&dg, b);
        cmr_sethdl(&dg.hdr, ++hdl);
        fake_.send(dg, R_WTEVT, -1);
        ASSERT_TRUE(fake_.recv(&ans, 10000));
        EXPECT_EQ(ans.hdr.rc, r.rc) << r.interval << " " << int{r.volstat};
        EXPECT_EQ(cmr_gethdl(&ans.hdr), hdl);
        if (!r.waits) continue;
        ASSERT_TRUE(fake_.recv(&ans, 10000)) << r.interval;
        EXPECT_EQ(ans.hdr.rc, 0) << r.interval;
        EXPECT_EQ(cmr_gethdl(&ans.hdr), hdl);
    }
}

// A wait for the P-VOLs of a given MU, asked of the instance that holds the
// S-VOLs, is on the wrong side.
TEST_F(WaitPartner, WaitAskedOfTheWrongSideIsRefused) {
    start("S");
    wtevt_req w{};
    w.subfn = WTEVT_WAITRMT;
    std::memcpy(w.grpname, "G1", 2);
    w.statmask = 1u << 2;
    w.timeout = 1000;
    w.interval = -1;
    w.musel = 64;  // remote-copy MU 0
    cmr_wtevt dg{};
    setbody(&dg, w);
    cmr_sethdl(&dg.hdr, 9);
    fake_.send(dg, R_WTEVT, -1);
    cmr_wtevt ans{};
    ASSERT_TRUE(fake_.recv(&ans, 10000));
    EXPECT_EQ(ans.hdr.rc, EX_INVVOL);
    EXPECT_EQ(bodyof(ans).volstat, 3);
}

// A partner that acknowledges and then never answers: the wait gives up
// after interval + time-out + time-out / interval (-24); the command asks
// once more, and then reports it.
TEST_F(WaitPartner, PartnerThatNeverAnswersEndsTheWaitWithItsOwnTimeout) {
    start("S");
    runres res;
    std::thread cmd([&] {
        res = env_.run("twinhold", {"-g", "G1", "-s", "pair", "-t", "1", "1"}, 1);
    });
    for (int round = 0; round < 2; ++round) {
        cmr_wtevt dg{};
        ASSERT_TRUE(fake_.recv(&dg, 10000)) << round;
        EXPECT_EQ(bodyof(dg).interval, 100);
        fake_.send(dg, R_WTEVT_ACK, 0);
    }
    cmd.join();
    EXPECT_EQ(res.status, 232) << res.out << res.err;
    EXPECT_TRUE(contains(res.err, "[EX_EWSLTO] ")) << res.err;
    EXPECT_TRUE(contains(env_.instlog(in_), "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n"));
}

namespace {

struct localwait {
    const char* role;     // the instance's side of the pairs
    const char* statopt;  // -s: the P-VOL side waits (5), -ss: the S-VOL side (15)
    const char* volstat;  // a later check's answer: the instance still serves
};
class ForgedAnswer : public WaitPartner, public ::testing::WithParamInterface<localwait> {};

}  // namespace

// A wait on the local volumes (sub-functions 5 and 15) asks no partner, so no
// answer may reach it. Handle numbers and versions count from 1: a class-13
// datagram from the partner's address naming the first handle and version
// matches such a wait and is refused; the instance keeps serving and the wait
// still ends at its first poll.
TEST_P(ForgedAnswer, AnswerToALocalWaitIsRefused) {
    const localwait& r = GetParam();
    start(r.role);
    runres res;
    std::atomic<bool> done{false};
    std::thread cmd([&] {
        res = env_.run("twinhold", {"-g", "G1", r.statopt, "pair", "-t", "30", "3", "-l"}, 1);
        done = true;
    });
    cmr_wtevt forged{};
    cmr_sethdl(&forged.hdr, 1);
    forged.version = 1;
    const std::string refused =
        "R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n";
    // Sent until the wait's handle is there to be named (before it, the
    // answer finds no handle at all) or the command has ended.
    bool seen = false;
    for (int i = 0; i < 400 && !done && !seen; ++i) {
        fake_.send(forged, R_WTEVT_ACK, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = contains(env_.instlog(in_), refused);
    }
    cmd.join();
    EXPECT_TRUE(seen) << env_.instlog(in_);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.out, "twinhold : Wait status done.\n") << res.err;
    const runres probe = env_.run("twinprobe", {"-g", "G1"}, 1);
    EXPECT_EQ(probe.out, std::string("twinprobe : Volstat is ") + r.volstat +
                             ".[status = PAIR fence = DATA]\n")
        << probe.err;
}
INSTANTIATE_TEST_SUITE_P(LocalWaits, ForgedAnswer,
                         ::testing::Values(localwait{"P", "-s", "P-VOL"},
                                           localwait{"S", "-ss", "S-VOL"}));
