// The time-out of a polling wait over a scripted array and the stepped clock:
// a wait is charged the time that really passed between its polls, so a
// poll that fires late (the loop held up by slow array reads) ends the wait
// once its time is used up, and polls on time end it after T div I' of them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "monitor/wait_requests.h"
#include "platform/clock_timers.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/transport/udp_fixture.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

namespace {

// The command's socket: a datagram socket at a client name of instance 8.
struct clisock {
    int fd = -1;
    std::string path;
    explicit clisock(const std::string& p) : path(p) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, p.c_str(), sizeof sa.sun_path - 1);
        unlink(p.c_str());
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~clisock() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    bool send(const char* to, const wtevt_req& w) const {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", to);
        return ::sendto(fd, &w, sizeof w, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
               static_cast<ssize_t>(sizeof w);
    }
    // A reply already sent (the instance side runs on this thread): its
    // length, 0 when none waits.
    int recv(wtevt_req* r) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return 0;
        return static_cast<int>(::recv(fd, r, sizeof *r, 0));
    }
};

class WaitPoll : public MonTest {
   protected:
    void SetUp() override {
        MonTest::SetUp();
        set_tulvminst(8);
        ASSERT_EQ(cm_lepcre(), 0);
        cm_addr p;
        ASSERT_EQ(cm_cliprefix(0, 8, &p), 0);
        prefix_ = p.path;
        units(1);
        dev("G1", "d1", 0, 1, {5});
        answer(vol(0, 5), SPST_COPY, false);  // a P-VOL still copying
    }
    void TearDown() override {
        mon_waitreset();
        tulvmdc_reset();
        tulvinst_reset();
        MonTest::TearDown();
    }
    // A wait for PAIR with time-out t and interval i (ticks).
    static wtevt_req request(int32_t subfn, int32_t t, int32_t i) {
        wtevt_req w{};
        w.hdr.cls = L_WTEVT;
        w.hdr.rc = -1;
        w.hdr.datalen = int{L_WTEVT_SIZE} - int{CM_HDRSIZE};
        w.subfn = subfn;
        std::strcpy(w.grpname, "G1");
        w.statmask = 1u << SPST_PAIR;
        w.timeout = t;
        w.interval = i;
        w.musel = -1;
        return w;
    }
    std::string prefix_;
};

struct pollrow {
    const char* what;
    int32_t t, i;               // the wait's time-out and interval, ticks
    std::vector<int64_t> gaps;  // ms that pass before each firing
    size_t ends;                // the firing (from 1) that answers -23
    int32_t readticks = 0;      // what each array read takes
};

// Each gap is at least the interval: the timer is due at each firing. The
// read of the request itself comes before the wait is armed and is not
// charged; each poll's own read is.
const pollrow kRows[] = {
    {"on time", 100, 10, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 10},
    {"one late firing uses the time up", 100, 10, {100, 950, 100}, 2},
    {"late firings add up", 100, 10, {100, 500, 100, 100, 100, 200, 100, 100, 100, 100}, 6},
    {"sub-tick remainders are kept", 41, 10, {109, 109, 109, 109, 109, 109}, 4},
    {"late beyond the 32-bit tick range", 100, 10, {100, 30000000000LL}, 2},
    {"each poll's read takes half an interval", 100, 10, {100, 100, 100, 100, 100, 100, 100}, 7, 5},
    {"a poll's read outlasts the time-out", 100, 10, {100, 100}, 1, 150},
    {"slow reads and a late firing", 100, 10, {100, 400, 100, 100}, 4, 10},
};

}  // namespace

TEST_F(WaitPoll, LocalWaitIsChargedTheTimeThatReallyPassed) {
    for (const pollrow& r : kRows) {
        cap_.clear();
        clisock cli(prefix_ + "1a_" + std::to_string(getpid()));
        ASSERT_GE(cli.fd, 0);
        arr_.readticks = r.readticks;
        wtevt_req w = request(WTEVT_WAITLCL, r.t, r.i);
        // through the instance's endpoint, which notes who asked: the answer
        // goes only to that socket
        cm_entf(L_WTEVT, [](cm_msghdr* req, uint32_t) { return mon_lwtevt(req, 77); });
        ASSERT_TRUE(cli.send(cm_lepaddr()->path, w)) << r.what;
        ASSERT_EQ(cm_recvstep(), 1) << r.what << "\n" << cap_.log;
        ASSERT_EQ(mon_nwaits(W_LPOLL), 1) << r.what;
        wtevt_req reply{};
        size_t fired = 0;
        for (int64_t gap : r.gaps) {
            clk_.advance_ms(gap);
            tm_dispatch();
            ++fired;
            if (cli.recv(&reply) != 0) break;
        }
        EXPECT_EQ(fired, r.ends) << r.what;
        EXPECT_EQ(reply.hdr.rc, EX_EWSTOT) << r.what;
        EXPECT_EQ(reply.hdr.value, 77u) << r.what;
        EXPECT_EQ(reply.volstat, 11) << r.what;
        EXPECT_EQ(mon_nwaits(0), 0) << r.what;
        EXPECT_TRUE(has(cap_.log, "EMON [mon_lwaitsnd] : Timeout of status changed\n"))
            << r.what << "\n"
            << cap_.log;
        TearDown();
        SetUp();
    }
}

// The partner's side of a wait (state 2) polls the same way; its answer goes
// to the asking instance (here none: the send fails and is logged).
TEST_F(WaitPoll, PartnersWaitIsChargedTheTimeThatReallyPassed) {
    for (const pollrow& r : kRows) {
        cap_.clear();
        arr_.readticks = r.readticks;
        wtevt_req w = request(WTEVT_WAITRMT, r.t, r.i);
        w.volstat = 3;  // the asking side holds the S-VOL
        cmr_wtevt dg{};
        std::memcpy(dg.body, reinterpret_cast<const uint8_t*>(&w) + CM_HDRSIZE, WTEVT_BODYSZ);
        dg.version = 1;
        cmr_msghdr* a = mon_rwtevt(&dg.hdr, 5, 0);
        ASSERT_NE(a, nullptr) << r.what;
        ASSERT_EQ(a->rc, 0) << r.what << "\n" << cap_.log;
        ASSERT_EQ(mon_nwaits(W_RWAIT), 1) << r.what;
        size_t fired = 0;
        for (int64_t gap : r.gaps) {
            clk_.advance_ms(gap);
            tm_dispatch();
            ++fired;
            if (mon_nwaits(W_RWAIT) == 0) break;
        }
        EXPECT_EQ(fired, r.ends) << r.what;
        EXPECT_EQ(mon_nwaits(0), 0) << r.what;
        EXPECT_TRUE(has(cap_.log, "EMON [mon_rwaitsnd] : Timeout of status changed\n"))
            << r.what << "\n"
            << cap_.log;
        TearDown();
        SetUp();
    }
}

// A wait whose partner answers first (W_LRESPW) and that then polls its own
// P-VOLs: only the time since its polling timer was armed is charged, however
// long the partner took, so the polls run the whole time-out.
TEST_F(WaitPoll, PollingAfterThePartnersAnswerIsChargedFromItsArming) {
    struct row {
        const char* what;
        int64_t answerms;   // the partner's answer after this long
        int32_t readticks;  // what each array read takes
        size_t ends;        // the firing (from 1) that answers -23
    } const rows[] = {
        {"answer at once", 0, 0, 10},
        {"answer after 20 s", 20000, 0, 10},
        {"answer after 20 s, reads of half an interval", 20000, 5, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cap_.clear();
        cfginst* inst = cfginst_new();
        inst->addr = udp_cfgaddr("127.0.0.1", 9);
        int status = 0;
        ASSERT_EQ(tulvmcfg_addinst("G1", inst, &status), 0);
        arr_.readticks = r.readticks;
        clisock cli(prefix_ + "1b_" + std::to_string(getpid()));
        ASSERT_GE(cli.fd, 0);
        wtevt_req w = request(WTEVT_WAITRMT, 100, 10);
        cm_entf(L_WTEVT, [](cm_msghdr* req, uint32_t) { return mon_lwtevt(req, 78); });
        ASSERT_TRUE(cli.send(cm_lepaddr()->path, w));
        ASSERT_EQ(cm_recvstep(), 1) << cap_.log;
        ASSERT_EQ(mon_nwaits(W_LRESPW), 1) << cap_.log;
        clk_.advance_ms(r.answerms);
        // The partner's first answer: it found the pair, and this side
        // holds the P-VOLs, so it polls them itself.
        cmr_wtevt ack{};
        std::memcpy(ack.body, reinterpret_cast<const uint8_t*>(&w) + CM_HDRSIZE, WTEVT_BODYSZ);
        ack.version = mon.st[MON_TULV].hdlcnt;
        ack.hdr.rc = 0;
        EXPECT_EQ(mon_rwtevtack(&ack.hdr, 1, 0), nullptr);
        ASSERT_EQ(mon_nwaits(W_LPOLL), 1) << cap_.log;
        wtevt_req reply{};
        size_t fired = 0;
        for (int i = 0; i < 20; ++i) {
            clk_.advance_ms(100);
            tm_dispatch();
            ++fired;
            if (cli.recv(&reply) != 0) break;
        }
        EXPECT_EQ(fired, r.ends);
        EXPECT_EQ(reply.hdr.rc, EX_EWSTOT);
        EXPECT_EQ(reply.hdr.value, 78u);
        EXPECT_EQ(mon_nwaits(0), 0);
        TearDown();
        SetUp();
    }
}
