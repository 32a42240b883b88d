// Datagrams anyone can send, many times over: one real tulvmd whose partner
// in group G1 is a UDP socket of this test on 127.0.0.1, and a stranger on
// 127.0.0.2. Floods of malformed or unexpected datagrams leave a handful of
// log lines, and a copy of a partner's answer does not end a wait. Requests
// that run on an array, local or relayed, leave a handful of lines per unit.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/wait_requests.h"
#include "platform/instance_number.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "protocol/remote_datagram.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/e2e/e2e_env.h"
#include "tests/e2e/fake_partner.h"
#include "tests/support/arraysim_process.h"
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
    // further words of the array's line; everycli: every user of the host
    // may send requests to the instance.
    void start(const char* role, const std::string& arrayopts = "", bool everycli = false) {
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
        if (everycli) in_.env.push_back("TULVM_EVERYCLI=1");
        partner_.peer(own_);
        stranger_.peer(own_);
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        ASSERT_TRUE(logged("tulvmd: ready")) << env_.instlog();
        t0_ = std::chrono::steady_clock::now();
    }
    // A wait of G1 for a status the pairs are not in (PSUS), with no time to
    // wait: it ends at its first poll, a tick on.
    static wtevt_req psusnow(int32_t subfn) {
        wtevt_req w{};
        w.subfn = subfn;
        std::memcpy(w.grpname, "G1", 2);
        w.statmask = pairstat_tbl[strtostat(pairstat_tbl, "psus")].bitmap;
        w.timeout = 0;
        w.interval = 1;
        w.musel = -1;
        return w;
    }
    // Such a wait sent from the partner.
    void endingwait(uint64_t hdl) {
        wtevt_req w = psusnow(WTEVT_WAITRMT);
        w.volstat = 3;  // asked by the S-VOL side
        cmr_wtevt dg{};
        setbody(&dg, w);
        dg.version = 1;
        partner_.send(&dg, sizeof dg, R_WTEVT, hdl, -1);
    }
    // Sends one more such wait and reads until its final answer (the waits
    // sent before it end first): whether it came.
    bool waitsended(uint64_t hdl) {
        for (uint64_t k = 0; k < 5; ++k) {
            endingwait(hdl + k);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            cmr_wtevt a{};
            while (std::chrono::steady_clock::now() < until)
                if (partner_.recv(&a, sizeof a, 50) && a.hdr.cls == R_WTEVT_ACK &&
                    cmr_gethdl(&a.hdr) == hdl + k && a.hdr.rc == EX_EWSTOT)
                    return true;
        }
        return false;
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
    // Once the instance has read its queue and still answers a probe: its log.
    std::string servedlog() {
        EXPECT_TRUE(drained()) << env_.instlog(in_);
        const runres probe = env_.run("twinprobe", {"-g", "G1"}, 1);
        EXPECT_EQ(probe.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n")
            << probe.err;
        return env_.instlog(in_);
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
    const std::string log = servedlog();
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
    // a full queue) once the flood has been read, until no more are taken.
    ASSERT_TRUE(drained()) << env_.instlog(in_);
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
    const std::string log = servedlog();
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

namespace {

// Requests that run on an array from whoever may send them, many times over:
// one real tulvmd with two units, each an IP command device of its own array
// in an arraysim process (64034 for unit 0, 64035 for unit 1), and a partner
// in group G1 that is a UDP socket of this test.
struct pathrow {
    const char* what;
    bool relayed;        // a forged R_RELAY_CMD from the partner's address, not an L_CMD
    int code;            // the request's code
    int32_t serial;      // the serial it names (-1: none)
    const char* one[3];  // texts of unit 1's first lines, which must stand at once
};

class FloodPathLines : public ::testing::TestWithParam<pathrow> {
   protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok());
        own_ = e2e_freeport();
        in_ = {3,
               "TULVM_MON\n127.0.0.1 " + std::to_string(own_) + " 100 3000\nTULVM_CMD\n" +
                   sim_.dev(64034, 0)->name + "\n" + sim_.dev(64035, 0)->name +
                   "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 127.0.0.1 " +
                   std::to_string(partner_.port()) + "\n",
               ""};
        in_.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
        partner_.peer(own_);
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        setenv("TULVM_ROOT", env_.root().c_str(), 1);
        setenv("TULVMINST", "3", 1);
        tulvinst_reset();
        tulvmc_reset();
        ASSERT_EQ(cm_open(), 0);
        open_ = true;
    }
    void TearDown() override {
        if (open_) cm_close();
        tulvmc_reset();
        tulvinst_reset();
        unsetenv("TULVMINST");
        unsetenv("TULVM_ROOT");
    }
    long lines() const {
        const std::string log = env_.instlog(in_);
        return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    }
    // One request of the row on unit u, answered: its return code.
    int ask(int u, uint64_t n) {
        const pathrow& r = GetParam();
        lcmd_msg m{};
        lcmd_body& b = m.lm_body;
        b.lb_opcode = static_cast<uint8_t>(r.code);
        b.lb_serial = r.serial;
        b.lb_lun = 1;
        b.lb_ftbl = -1;
        b.lb_unit = u;
        b.lb_mu = 0xFF;
        if (!r.relayed) return cm_sndrcv(&m, 0, L_CMD, LCMD_MSGSIZE, &m);
        alignas(8) uint8_t dg[CMR_MAXMSG] = {};
        auto* body = reinterpret_cast<rcmd_body*>(dg + CMR_HDRSIZE);
        std::memcpy(body->rb_group, "G1", 2);
        body->rb_lcmd = b;
        const int total = cmr_clssize(R_RELAY_CMD);
        partner_.send(dg, total, R_RELAY_CMD, 0x300000u + n, -1);
        alignas(8) uint8_t ans[CMR_MAXMSG];
        if (!partner_.recv(ans, sizeof ans, 10000)) return 1;
        return reinterpret_cast<cmr_msghdr*>(ans)->rc;
    }

    e2e_env env_;
    asimproc sim_{env_.root(), {"-a", "64034:0", "-a", "64035:0"}};
    udpsock partner_{"127.0.0.1"};
    e2e_instance in_;
    int own_ = 0;
    bool open_ = false;
};

}  // namespace

// The first request writes its lines as they stand; the next ones, as fast as
// they are answered, add at most one record of each kind a second per unit;
// and the other unit's first request still writes all of its lines at once.
TEST_P(FloodPathLines, RequestsOnOneUnitAreAHandfulOfLines) {
    const pathrow& r = GetParam();
    constexpr int N = 500;
    const long before = lines();
    const size_t from = env_.instlog(in_).size();
    const int rc = ask(0, 0);
    ASSERT_LT(rc, 0) << r.what;
    const long first = lines() - before;
    const std::string firstlog = env_.instlog(in_).substr(from);
    ASSERT_GT(first, 0) << env_.instlog(in_);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i < N; ++i) ASSERT_EQ(ask(0, static_cast<uint64_t>(i)), rc) << i;
    const long secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0)
            .count();
    const long flood = lines() - before - first;
    // per second at most one record of each kind with its left-out count
    EXPECT_LE(flood, (secs + 1) * (first + 8)) << env_.instlog(in_).substr(0, 6000);
    EXPECT_LT(flood, (N - 1) * first / 4) << env_.instlog(in_).substr(0, 6000);

    const size_t at = env_.instlog(in_).size();
    ASSERT_EQ(ask(1, N), rc);
    const std::string log = env_.instlog(in_).substr(at);
    for (const char* one : r.one)
        EXPECT_NE(log.find(one), std::string::npos) << one << "\n"
                                                    << log << "\nunit 0's first:\n"
                                                    << firstlog;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FloodPathLines,
    ::testing::Values(pathrow{"refused L_CMD",
                              false,
                              0x0E,
                              -1,
                              {"IP_SCSI : Check Condition.\n", "SKEY = 0x05\n",
                               "on unit 1: rc = -35\n"}},
                      pathrow{"L_CMD naming a serial the unit lacks",
                              false,
                              160,
                              12345,
                              {"This message is not for the DKC.", "current seqnum:64035 id=1\n",
                               "on unit 1: rc = -38\n"}},
                      pathrow{"refused R_RELAY_CMD from the partner",
                              true,
                              0x0E,
                              -1,
                              {"IP_SCSI : Check Condition.\n", "cannot write to command blk\n",
                               "on unit 1: rc = -35\n"}}),
    [](const ::testing::TestParamInfo<pathrow>& i) {
        return std::string(i.param.relayed ? "Relayed" : "Local") +
               (i.param.serial != -1 ? "OtherSerial" : "Refused");
    });

namespace {

// Runs fn in a child process as the second user of the host (uid 65534); its
// result (0..255), or -1 when the child did not end normally or could not
// become that user.
int asnobody(const std::function<int()>& fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        _exit(fn() & 0xFF);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st) == 126 ? -1 : WEXITSTATUS(st);
}

}  // namespace

// Waits that end at their first poll, their status not reached and no time
// left, as fast as they are sent: 2,000 from the partner's address (which
// anyone on the host can send from) and local ones from a command. Each
// side's time-out line at most once a second.
TEST_F(FloodLines, WaitsEndingAtOnceAreAHandfulOfLines) {
    start("P");
    for (int i = 0; i < 2000; ++i) {
        endingwait(0x500000u + static_cast<uint64_t>(i));
        pace(i);
    }
    ASSERT_TRUE(drained()) << env_.instlog(in_);
    ASSERT_TRUE(waitsended(0x600000u)) << env_.instlog(in_).substr(0, 3000);
    {
        logcap quiet;  // the client link's own lines about negative replies
        set_tulvminst(1);
        ASSERT_EQ(cm_reopen(), 0);
        for (int i = 0; i < 300; ++i) {
            wtevt_req w = psusnow(WTEVT_WAITLCL);
            ASSERT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), EX_EWSTOT) << i;
        }
        tulvmc_reset();
        tulvinst_reset();
    }
    const std::string log = servedlog();
    const int most = mostlines();
    for (const char* kind : {"EMON [mon_rwaitsnd] : Timeout of status changed\n",
                             "EMON [mon_lwaitsnd] : Timeout of status changed\n"}) {
        SCOPED_TRACE(kind);
        const int n = count(log, kind);
        EXPECT_GE(n, 1) << log.substr(0, 3000);
        EXPECT_LE(n, most) << log.substr(0, 3000);
    }
}

// Event requests from another user of the host, who may send them once the
// instance serves every user: look-ups naming an MU (a new one each time) or
// an LDEV outside the table. Each kind of line at most once a second; the
// instance serves on.
TEST_F(FloodLines, LookUpsOfAnotherUserAreAHandfulOfLines) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user (setuid)";
    start("P", "", true);
    // the second user must reach the sockets below the temporary root
    ASSERT_EQ(chmod(env_.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((env_.root() + "/TULVM").c_str(), 0755), 0);
    const std::string root = env_.root();
    const int rc = asnobody([&] {
        logcap quiet;
        setenv("TULVM_ROOT", root.c_str(), 1);
        set_tulvminst(1);
        if (cm_reopen() != 0) return 2;
        for (int i = 0; i < 10000; ++i) {
            rdevt_msg m{};
            m.vol.opcode = EVT_SETGETGRP;
            m.vol.opbyte = 255;  // the MU as the request names it
            m.vol.mu = static_cast<uint32_t>(1000 + i);
            if (cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m) != EX_ENOGRP) return 3;
        }
        for (int i = 0; i < 5000; ++i) {
            rdevt_msg m{};
            m.vol.opcode = EVT_GETGRP;
            m.vol.ldev = 0xFFFF;
            m.vol.serial = static_cast<uint32_t>(i);
            std::memset(m.mumask, 0xFF, sizeof m.mumask);
            if (cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m) != EX_ENOGRP) return 4;
        }
        return 0;
    });
    ASSERT_EQ(rc, 0) << env_.instlog(in_).substr(0, 3000);
    const std::string log = servedlog();
    const int most = mostlines();
    for (const char* kind : {"MON(TULV):ERROR(MU#) :mu#", "):ERROR(LDEV#) :ldev#65535 \n"}) {
        SCOPED_TRACE(kind);
        const int n = count(log, kind);
        EXPECT_GE(n, 1) << log.substr(0, 3000);
        EXPECT_LE(n, most) << log.substr(0, 3000);
    }
}
