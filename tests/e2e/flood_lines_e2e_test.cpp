// Datagrams anyone can send, many times over: one real tulvmd whose partner
// in group G1 is a UDP socket of this test on 127.0.0.1, and a stranger on
// 127.0.0.2. Floods of malformed or unexpected datagrams leave a handful of
// log lines, and a copy of a partner's answer does not end a wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor/wait_requests.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/e2e/e2e_env.h"
#include "tests/e2e/fake_partner.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

class FloodLines : public ::testing::Test {
   protected:
    // role: the instance's side of the pairs d1 and d2 (PAIR); arrayopts:
    // further words of the array's line.
    void start(const char* role, const std::string& arrayopts = "") {
        own_ = e2e_freeport();
        std::string sim =
            "array 64035" + arrayopts + "\nldev 64035 1 CL1-A 0 1\nldev 64035 2 CL1-A 0 2\n";
        for (const char* l : {"1", "2"})
            sim += std::string("pair 64035 ") + l + " 0 tulv " + role + " PAIR 64034 " + l +
                   " fence data\n";
        in_ = {1,
               "TULVM_MON\n127.0.0.1 " + std::to_string(own_) +
                   " 100 3000\nTULVM_CMD\nSIM:64035:0\nTULVM_DEV\nG1 d1 CL1-A 0 1\n"
                   "G1 d2 CL1-A 0 2\nTULVM_INST\nG1 127.0.0.1 " +
                   std::to_string(partner_.port()) + "\n",
               "64035:0"};
        in_.simfile = sim;
        // traffic control on: an answer that names no request must not
        // release a slot, nor write the warning of one released too often
        in_.env = {"TULVMTRFCTL=2"};
        partner_.peer(own_);
        stranger_.peer(own_);
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        ASSERT_TRUE(logged("tulvmd: ready")) << env_.instlog();
        t0_ = std::chrono::steady_clock::now();
    }
    bool logged(const std::string& part) {
        return env_.await([&] { return env_.instlog(in_); }, part);
    }
    // Paced so that most datagrams reach the instance rather than a full buffer.
    static void pace(int i) {
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A wait request from the partner for the group, answered at once when
    // timeout is -1, else held by the instance; its answer's return code, or
    // 1 when none came within ms. The instance reads its endpoint in order,
    // so by the answer everything sent before the request has been read.
    int partnerwait(uint64_t hdl, int32_t timeout, int ms) {
        wtevt_req w{};
        w.subfn = WTEVT_WAITRMT;
        std::memcpy(w.grpname, "G1", 2);
        w.statmask = 1u << 2;
        w.timeout = timeout;
        w.interval = 100000;  // a held wait never polls while the test runs
        w.volstat = 3;        // asked by the S-VOL side
        w.musel = -1;
        cmr_wtevt dg{};
        setbody(&dg, w);
        dg.version = 1;
        partner_.send(&dg, sizeof dg, R_WTEVT, hdl, -1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        cmr_wtevt a{};
        while (std::chrono::steady_clock::now() < until)
            if (partner_.recv(&a, sizeof a, 50) && a.hdr.cls == R_WTEVT_ACK &&
                cmr_gethdl(&a.hdr) == hdl)
                return a.hdr.rc;
        return 1;
    }
    // Waits until the instance has read what was queued at its endpoint: a
    // check-only wait request, sent again while a full queue drops it.
    bool drained() {
        for (uint64_t i = 0; i < 30; ++i)
            if (partnerwait(0x300000u + i, -1, 1000) != 1) return true;
        return false;
    }
    // The most lines of one kind the rate rule allows since the instance
    // started, with room for the line that states how many were left out;
    // taken once the log has been read.
    int mostlines() const {
        const auto s =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0_)
                .count();
        return static_cast<int>(s) + 2;
    }

    udpsock partner_{"127.0.0.1"};
    udpsock stranger_{"127.0.0.2"};
    e2e_env env_;
    e2e_instance in_;
    int own_ = 0;
    std::chrono::steady_clock::time_point t0_;
};

}  // namespace

// Class-6 commands from a stranger, malformed or not: the sender is judged
// first, so not one unit-id line names it, and its refusals are held by the
// rate rule. The partner's own malformed commands (its address can be
// spoofed) are held too. The instance serves on.
TEST_F(FloodLines, ClassSixFromAStrangerIsAHandfulOfLines) {
    start("P");
    ASSERT_GT(stranger_.port(), 0);
    alignas(8) uint8_t buf[CMR_MAXMSG];
    auto* m = reinterpret_cast<cmr_sccmd*>(buf);
    struct form {
        int unit;
        int total;  // bytes sent
    };
    // a unit id past the table, a data length below 6, a well-formed read
    const form forms[] = {{200, int{CMR_HDRSIZE} + int{SCSC_CDBSZ}},
                          {0, int{CMR_HDRSIZE} + 2},
                          {0, int{CMR_HDRSIZE} + int{SCSC_CDBSZ}}};
    for (int i = 0; i < 10000; ++i) {
        const form& f = forms[i % 3];
        std::memset(buf, 0, sizeof buf);
        m->cdb[0] = SCSC_READ10;
        m->cdb[1] = static_cast<uint8_t>(f.unit);
        m->cdb[8] = 1;
        stranger_.send(buf, f.total, R_SC_COMMAND, static_cast<uint64_t>(i), 0);
        pace(i);
    }
    for (int i = 0; i < 2000; ++i) {
        std::memset(buf, 0, sizeof buf);
        m->cdb[0] = SCSC_READ10;
        m->cdb[1] = 200;
        partner_.send(buf, int{CMR_HDRSIZE} + int{SCSC_CDBSZ}, R_SC_COMMAND,
                      static_cast<uint64_t>(i), 0);
        pace(i);
    }
    ASSERT_TRUE(drained()) << env_.instlog(in_);
    const runres probe = env_.run("twinprobe", {"-g", "G1"}, 1);
    EXPECT_EQ(probe.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n")
        << probe.err;
    const std::string log = env_.instlog(in_);
    const int most = mostlines();
    EXPECT_EQ(count(log, "Sender IP = 127.0.0.2 ]"), 0) << log.substr(0, 3000);
    const int unitlines = count(log, "ERROR: cmdr_rsccmdrf [Unit ID(200) is Invalid");
    EXPECT_GE(unitlines, 1) << log.substr(0, 3000);  // the partner's first one stands
    EXPECT_LE(unitlines, most) << log.substr(0, 3000);
    EXPECT_LE(count(log, "WARNING: cmdr_rsccmdrf [Rejected"), most) << log.substr(0, 3000);
    EXPECT_LE(count(log, "IP_SCTL_CHECK("), most) << log.substr(0, 3000);
    EXPECT_LE(count(log, "127.0.0.2"), 3 * most) << log.substr(0, 3000);
}

// Answers of classes 9, 11, 12 and 13 naming no request, from the partner's
// address, and wait requests past the number of partner waits held: each
// kind of line at most once a second, and no traffic-control slot is
// released for an answer of nothing.
TEST_F(FloodLines, AnswersOfNothingFromThePartnerAreAHandfulOfLines) {
    start("P");
    alignas(8) uint8_t buf[CMR_MAXMSG];
    const int32_t classes[] = {R_RQRY1A, R_RELAY_CMD_ACK, R_RELAY_RDCFG_ACK, R_WTEVT_ACK};
    for (int i = 0; i < 10000; ++i) {
        const int32_t cls = classes[i % 4];
        std::memset(buf, 0, sizeof buf);
        partner_.send(buf, cmr_clssize(cls), cls, 0x100000u + static_cast<uint64_t>(i), 0);
        pace(i);
    }
    // Partner waits held by the instance, one answer at a time (none lost to
    // a full queue), until no more are taken.
    int refused = 0;
    for (int i = 0; i < MON_MAXRWAIT + 300; ++i) {
        const int rc = partnerwait(0x200000u + static_cast<uint64_t>(i), 1000000, 10000);
        ASSERT_NE(rc, 1) << "no answer to wait " << i;
        refused += rc == EX_ENOMEM ? 1 : 0;
    }
    EXPECT_GE(refused, 1);
    const std::string log = env_.instlog(in_);
    const int most = mostlines();
    for (const char* kind :
         {"R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n", "with unknown handle",
          "R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n",
          "R_WTEVT_FAIL:malloc() failed\n"}) {
        SCOPED_TRACE(kind);
        const int n = count(log, kind);
        EXPECT_GE(n, 1) << log.substr(0, 3000);
        EXPECT_LE(n, most) << log.substr(0, 3000);
    }
    EXPECT_EQ(count(log, "cmr_sndwq[a response delayed"), 0) << log.substr(0, 3000);
    EXPECT_EQ(kill(in_.pid, 0), 0);
}

// The partner's first answer (0, "I poll now", a status not yet reached so
// the changed flag set) replayed while the partner polls: it is ignored, with
// one line, and the wait ends on the partner's real final answer.
TEST_F(FloodLines, ReplayedFirstAnswerDoesNotEndAPartnerWait) {
    start("S");
    runres res;
    std::thread cmd([&] { res = env_.run("twinhold", {"-g", "G1", "-s", "psus", "-t", "20"}, 1); });
    // The partner's side; the command is joined however it ends.
    auto partner = [&] {
        cmr_wtevt dg{};
        ASSERT_TRUE(partner_.recv(&dg, sizeof dg, 10000));
        ASSERT_EQ(dg.hdr.cls, R_WTEVT);
        const uint64_t hdl = cmr_gethdl(&dg.hdr);
        wtevt_req first = bodyof(dg);
        first.volstat = 2;  // the partner holds the P-VOLs, still PAIR
        first.statbmp = 1u << 2;
        first.changed = 1;
        cmr_wtevt ack = dg;
        setbody(&ack, first);
        partner_.send(&ack, sizeof ack, R_WTEVT_ACK, hdl, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < 3; ++i) partner_.send(&ack, sizeof ack, R_WTEVT_ACK, hdl, 0);
        ASSERT_TRUE(logged("R_WTEVTA_FAIL : Repeated first answer ignored (state == W_LRWAIT)\n"))
            << env_.instlog(in_);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        wtevt_req final = first;
        final.volstat = 11;
        partner_.send(&ack, sizeof ack, R_WTEVT_ACK, hdl, 0);  // one more copy, held quietly
        setbody(&ack, final);
        partner_.send(&ack, sizeof ack, R_WTEVT_ACK, hdl, EX_EWSTOT);
    };
    partner();
    cmd.join();
    EXPECT_EQ(res.status, 256 + EX_EWSTOT) << res.out << res.err;
    EXPECT_EQ(res.out.find("Wait status done"), std::string::npos) << res.out;
    EXPECT_NE(res.err.find("[EX_EWSTOT]"), std::string::npos) << res.err;
    const int repeats = count(env_.instlog(in_), "Repeated first answer ignored");
    EXPECT_GE(repeats, 1);
    EXPECT_LE(repeats, 2);  // a second one only when a second had passed
}

// Requests any client of the instance may send over and over, and the same
// refused volume check from the partner's address: waits naming a group
// without a partner, volume checks with an MU past the array's limit,
// forwarded queries naming no group. Each kind of line at most once a
// second; the instance serves on.
TEST_F(FloodLines, RefusedRequestsAreAHandfulOfLines) {
    start("P", " maxmu 1 64");  // remote-copy MU 0 alone
    {
        logcap quiet;  // the client link's own lines about negative replies
        set_tulvminst(1);
        ASSERT_EQ(cm_reopen(), 0);
        for (int i = 0; i < 2000; ++i) {
            wtevt_req w{};
            w.subfn = WTEVT_WAITRMT;
            std::snprintf(w.grpname, sizeof w.grpname, "X%d", i);
            w.statmask = 1u << 2;
            w.timeout = 1000;
            w.interval = 100;
            w.musel = -1;
            ASSERT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), EX_ENOGRP) << i;
            wtevt_req c{};
            c.subfn = WTEVT_VCHK;
            std::memcpy(c.grpname, "G1", 2);
            c.musel = 66;  // remote-copy MU 2
            c.timeout = i;
            ASSERT_EQ(cm_sndrcv(&c, 0, L_WTEVT, L_WTEVT_SIZE, &c), EX_INVMUN) << i;
            qry1_msg q{};
            std::snprintf(q.grpname, sizeof q.grpname, "Y%d", i);
            ASSERT_EQ(cm_sndrcv(&q, 0, L_RQRY1, L_QRY1_SIZE, &q), EX_ENOGRP) << i;
        }
        tulvmc_reset();
        tulvinst_reset();
    }
    wtevt_req w{};
    w.subfn = WTEVT_WAITRMT;
    std::memcpy(w.grpname, "G1", 2);
    w.statmask = 1u << 2;
    w.timeout = 1000;
    w.interval = 100;
    w.volstat = 3;
    w.musel = 66;
    cmr_wtevt dg{};
    setbody(&dg, w);
    dg.version = 1;
    for (int i = 0; i < 2000; ++i) {
        partner_.send(&dg, sizeof dg, R_WTEVT, 0x400000u + static_cast<uint64_t>(i), -1);
        pace(i);
    }
    ASSERT_TRUE(drained()) << env_.instlog(in_);
    const runres probe = env_.run("twinprobe", {"-g", "G1"}, 1);
    EXPECT_EQ(probe.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n")
        << probe.err;
    const std::string log = env_.instlog(in_);
    const int most = mostlines();
    for (const char* kind :
         {"L_WTEVT_FAIL:tulvnxhst() failed\n", "EMON(TULV):Invalid mu# :G1, d1,",
          "L_QRY1_FAIL:tulvnxhstaddr() failed\n", "R_WTEVT_FAIL:mon_waitstat() error\n"}) {
        SCOPED_TRACE(kind);
        const int n = count(log, kind);
        EXPECT_GE(n, 1) << log.substr(0, 3000);
        EXPECT_LE(n, most) << log.substr(0, 3000);
    }
}
