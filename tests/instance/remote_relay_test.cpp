// The relay of the commands' R_CMD and R_RDCFG: a client socket plays the
// command, raw UDP sockets play the partner instances, and the instance's
// two endpoints are stepped by hand; time-outs run on the stepped clock.
#include "instance/remote_relay.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "platform/clock_timers.h"
#include "platform/log_throttle.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/transport/link_fixture.h"
#include "tests/transport/udp_fixture.h"
#include "transport/remote_messaging.h"

namespace {

// The order of the calls is the order in which the relay asks: the tests rely on the first
// instance added to G1 being tried first. A failed add is a fatal failure of this helper, not of
// its caller.
void addpartner(const char* grp, const char* ip, uint16_t port) {
    cfginst* inst = cfginst_new();
    inst->addr = udp_cfgaddr(ip, port);
    int status = 0;
    ASSERT_EQ(tulvmcfg_addinst(grp, inst, &status), 0);
}

// A request travels through ask() to a partner's socket, where received() picks it up; answer()
// and remotestep() bring the result back, and reply() reads it at the client. Nothing runs in the
// background: a time-out happens when a test advances clk and calls tm_dispatch().
struct relayfix : linkfix {
    logcap cap;
    stepclock clk;
    uint16_t myport = 0;
    udpsock p1;               // first partner of G1, 127.0.0.1
    udpsock p2{"127.0.0.2"};  // second partner of G1
    std::string prefix;
    std::unique_ptr<rawsock> cli;

    void SetUp() override { SetUpWith(nullptr); }
    // Takes the value for TULVMTRFCTL so that a derived fixture can run the same set-up with
    // traffic control. With nullptr the variable is removed, so a value from the caller's
    // environment does not reach the plain tests. Either is done before the endpoints are created.
    void SetUpWith(const char* trfctl) {
        linkfix::SetUp();
        remote_messaging_reset();
        remote_relay_reset();
        cfgrec_reset();
        if (trfctl)
            setenv("TULVMTRFCTL", trfctl, 1);
        else
            unsetenv("TULVMTRFCTL");
        set_tulvminst(8);
        ASSERT_EQ(cm_lepcre(), 0);
        cm_addr p;
        // The 8 must be the instance number set above, since the client's socket path is built
        // from this prefix.
        ASSERT_EQ(cm_cliprefix(0, 8, &p), 0);
        prefix = p.path;
        cli = std::make_unique<rawsock>(prefix + "1a_200");
        ASSERT_TRUE(cli->ok());
        ASSERT_TRUE(p1.ok() && p2.ok());
        addpartner("G1", "127.0.0.1", p1.port);
        addpartner("G1", "127.0.0.2", p2.port);
        // The port is chosen and stored as the monitor address before cmr_repcre() makes the
        // remote endpoint; the partners' answers are sent to this port.
        myport = udp_freeport();
        *tulvmcfg_monaddr() = udp_cfgaddr("127.0.0.1", myport);
        // Tests advance the clock by 100 ticks to reach exactly this time-out. TearDown puts 3000
        // back, as the value is global.
        tulvmcfg_st.mon.timeout = 100;
        ASSERT_EQ(cmr_repcre(), 0);
        ASSERT_EQ(relay_register(), 0);
    }
    void TearDown() override {
        remote_relay_reset();
        remote_messaging_reset();
        cfgrec_reset();
        *tulvmcfg_monaddr() = cfg_sockaddr{};
        tulvmcfg_st.mon.timeout = 3000;
        unsetenv("TULVMTRFCTL");
        cli.reset();
        linkfix::TearDown();
    }

    // The command's request: class cls of its full size for group grp.
    std::vector<uint8_t> command(int32_t cls, const char* grp, int size = 0) {
        // A size of 0 means the full size of the class; another size builds a request of the wrong
        // length. The header's datalen follows the real size: 800 bytes less the 128 of the local
        // header gives 672.
        std::vector<uint8_t> m(static_cast<size_t>(size ? size : cm_clssize(cls)), 0);
        auto* h = reinterpret_cast<cm_msghdr*>(m.data());
        h->sender.kind = 1;
        strncpy(h->sender.path, cli->path.c_str(), CM_ADDRPATH - 1);
        h->cls = cls;
        h->rc = -1;
        h->datalen = static_cast<int32_t>(m.size()) - CM_HDRSIZE;
        // Both classes start their body with the group name. The buffer is zeroed and one byte is
        // held back, so the name stays terminated even when cut.
        strncpy(reinterpret_cast<char*>(m.data()) + CM_HDRSIZE, grp, CFG_NAMESZ - 1);
        // The command fields are filled in only when the whole body is there; a request of 800
        // bytes or an R_RDCFG has no room or no place for them.
        if (cls == R_CMD && m.size() == R_CMD_SIZE) {
            auto* rb = reinterpret_cast<rcmd_body*>(m.data() + CM_HDRSIZE);
            rb->rb_lcmd.lb_opcode = 0x20;
            rb->rb_lcmd.lb_serial = -1;
            memcpy(rb->rb_lcmd.lb_data, "ASK", 3);
        }
        return m;
    }
    // Sends the command's request and runs the instance's local step.
    void ask(const std::vector<uint8_t>& m) {
        ASSERT_EQ(cli->sendto(cm_lepaddr()->path, m.data(), m.size()), static_cast<int>(m.size()));
        // Waits for the datagram to arrive, with a bounded number of tries. The step after it must
        // then handle exactly one request.
        for (int i = 0; i < 200 && cm_reqwait(1) != 1; ++i) {
        }
        ASSERT_EQ(cm_recvstep(), 1);
    }
    // Runs the remote step once a datagram waits.
    int remotestep() {
        // This wait is in real time, not on the stepped clock, because the datagram crosses a real
        // socket. The result of poll is not looked at: the return of cmr_recvstep() tells the test
        // whether something was handled.
        pollfd p{cmr_repfd(), POLLIN, 0};
        poll(&p, 1, 2000);
        return cmr_recvstep();
    }
    // The command's reply within ms: its bytes, empty on time-out.
    std::vector<uint8_t> reply(int ms = 2000) {
        // Starts at the largest message and shrinks to what came, so a test can check the exact
        // size. Tests that expect silence pass 50 ms to avoid the full wait.
        std::vector<uint8_t> buf(CM_MAXMSG);
        int n = cli->recv(buf.data(), CM_MAXMSG, nullptr, ms);
        buf.resize(static_cast<size_t>(n > 0 ? n : 0));
        return buf;
    }
    // What a partner received: the datagram's bytes, empty on time-out.
    static std::vector<uint8_t> received(udpsock& s, int ms = 2000) {
        std::vector<uint8_t> buf(CMR_MAXMSG);
        int n = s.recv(buf.data(), CMR_MAXMSG, ms);
        buf.resize(static_cast<size_t>(n > 0 ? n : 0));
        return buf;
    }
    // The partner answers dg (class + 8) with rc and reply data text.
    void answer(udpsock& from, std::vector<uint8_t> dg, int32_t rc, const char* text = nullptr) {
        // The datagram is taken by value, so the caller's request stays unchanged and can be
        // answered again. The handle in the copy is kept, and by it the relay finds the waiting
        // request. Text is for R_CMD bodies; a configuration answer passes none.
        auto* h = reinterpret_cast<cmr_msghdr*>(dg.data());
        h->cls += CMR_ANSWER;
        h->rc = rc;
        if (text) {
            auto* rb = reinterpret_cast<rcmd_body*>(dg.data() + CMR_HDRSIZE);
            memcpy(rb->rb_lcmd.lb_data, text, strlen(text));
            rb->rb_lcmd.lb_serial = 64035;
        }
        ASSERT_EQ(from.sendto(myport, dg.data(), dg.size()), static_cast<int>(dg.size()));
    }
};

// The header size is a parameter because the same body follows a 128-byte header in a local
// message and a 56-byte one in a datagram.
const rcmd_body* body(const std::vector<uint8_t>& m, int hdr) {
    return reinterpret_cast<const rcmd_body*>(m.data() + hdr);
}

TEST_F(relayfix, CommandGetsThePartnersReplyToItsRequest) {
    std::vector<uint8_t> req = command(R_CMD, "G1");
    ask(req);
    EXPECT_EQ(relay_pending(), 1);
    std::vector<uint8_t> dg = received(p1);
    // The 720 bytes of body behind the 56-byte remote header. The body must cross unchanged, which
    // the memcmp below checks; on the way back it makes 128 + 720 = 848.
    ASSERT_EQ(dg.size(), 776u);
    auto* h = reinterpret_cast<const cmr_msghdr*>(dg.data());
    EXPECT_EQ(h->cls, R_RELAY_CMD);
    EXPECT_EQ(ntohs(h->sender.hdr.port), myport);
    EXPECT_EQ(memcmp(dg.data() + CMR_HDRSIZE, req.data() + CM_HDRSIZE, 720), 0);
    EXPECT_TRUE(reply(50).empty());

    answer(p1, dg, 3, "PAIR");
    EXPECT_EQ(remotestep(), 1);
    std::vector<uint8_t> rep = reply();
    ASSERT_EQ(rep.size(), 848u);
    auto* rh = reinterpret_cast<const cm_msghdr*>(rep.data());
    EXPECT_EQ(rh->cls, R_CMD);
    EXPECT_EQ(rh->rc, 3);
    EXPECT_EQ(memcmp(body(rep, CM_HDRSIZE)->rb_lcmd.lb_data, "PAIR", 4), 0);
    EXPECT_EQ(body(rep, CM_HDRSIZE)->rb_lcmd.lb_serial, 64035);
    EXPECT_STREQ(body(rep, CM_HDRSIZE)->rb_group, "G1");
    EXPECT_EQ(relay_pending(), 0);
    // The first partner answered, so the second must not have been asked.
    EXPECT_TRUE(received(p2, 50).empty());
}

TEST_F(relayfix, EachPartnerIsAskedOnceThenTheCommandGetsNoRemoteHost) {
    ask(command(R_CMD, "G1"));
    std::vector<uint8_t> first = received(p1);
    ASSERT_EQ(first.size(), 776u);
    // Reaches the time-out set in SetUpWith; the dispatch then sends the request on to the second
    // partner.
    clk.advance_ticks(100);
    tm_dispatch();
    std::vector<uint8_t> second = received(p2);
    ASSERT_EQ(second.size(), 776u);
    auto hdl = [](const std::vector<uint8_t>& d) {
        return cmr_gethdl(reinterpret_cast<const cmr_msghdr*>(d.data()));
    };
    // A new handle for the second attempt is what makes an answer to the first one recognisable as
    // late.
    EXPECT_NE(hdl(first), hdl(second));
    EXPECT_TRUE(reply(50).empty());

    // a late answer to the first attempt finds nothing
    answer(p1, first, 0, "LATE");
    // The step returns 1 because a datagram was taken in, even though its answer is dropped.
    EXPECT_EQ(remotestep(), 1);
    EXPECT_TRUE(reply(50).empty());
    EXPECT_NE(cap.log.find("unknown handle"), std::string::npos) << cap.log;

    // The second time-out finds no partner left to ask, so the command gets EX_ENORMT and the
    // request is released.
    clk.advance_ticks(100);
    tm_dispatch();
    std::vector<uint8_t> rep = reply();
    ASSERT_EQ(rep.size(), 848u);
    EXPECT_EQ(reinterpret_cast<const cm_msghdr*>(rep.data())->rc, EX_ENORMT);
    EXPECT_EQ(relay_pending(), 0);
    EXPECT_TRUE(received(p1, 50).empty()) << "asked a third time";
}

TEST_F(relayfix, AnswerFromAnInstanceThatWasNotAskedIsDropped) {
    ask(command(R_CMD, "G1"));
    std::vector<uint8_t> dg = received(p1);
    ASSERT_EQ(dg.size(), 776u);
    // The copy carries the right handle, so the sender's address is all that tells this answer
    // from the real one. The request must stay pending, or the answer from p1 below would find
    // nothing.
    answer(p2, dg, 0, "FAKE");  // p2 is a partner, but p1 was asked
    EXPECT_EQ(remotestep(), 1);
    EXPECT_TRUE(reply(50).empty());
    EXPECT_EQ(relay_pending(), 1);
    answer(p1, dg, 0, "REAL");
    EXPECT_EQ(remotestep(), 1);
    std::vector<uint8_t> rep = reply();
    ASSERT_EQ(rep.size(), 848u);
    EXPECT_EQ(memcmp(body(rep, CM_HDRSIZE)->rb_lcmd.lb_data, "REAL", 4), 0);
}

TEST_F(relayfix, RequestsThatCannotBeRelayedAreAnsweredAtOnce) {
    struct row {
        std::vector<uint8_t> req;
        int32_t rc;
    } rows[] = {
        {command(R_CMD, "NOPE"), EX_ENOGRP},
        {command(R_CMD, "G1", 800), -1},
        {command(R_RDCFG, "NOPE"), EX_ENOGRP},
    };
    for (const row& r : rows) {
        ask(r.req);
        std::vector<uint8_t> rep = reply();
        // A refusal comes back at the size of its request, so the one of 800 bytes is answered
        // with 800.
        ASSERT_EQ(rep.size(), r.req.size());
        EXPECT_EQ(reinterpret_cast<const cm_msghdr*>(rep.data())->rc, r.rc);
    }
    // A refused request must leave no entry waiting and send nothing to a partner.
    EXPECT_EQ(relay_pending(), 0);
    EXPECT_TRUE(received(p1, 50).empty());
}

// Any local user may send such requests at will: the lines of the refusals
// are held to the first of their kind and then one a second.
TEST_F(relayfix, FloodOfRefusedRequestsGivesAHandfulOfLines) {
    std::vector<uint8_t> nogroup = command(R_CMD, "NOPE");
    std::vector<uint8_t> badsize = command(R_CMD, "G1", 800);
    for (int i = 0; i < 10000; ++i) {
        // Fresh copies for each pass, so that what the handler writes into a message is not the
        // input of the next call. The calls go straight to relay_localreq(), whose return value is
        // the answer.
        std::vector<uint8_t> a = nogroup, b = badsize;
        ASSERT_EQ(relay_localreq(reinterpret_cast<cm_msghdr*>(a.data()), 1)->rc, EX_ENOGRP);
        ASSERT_EQ(relay_localreq(reinterpret_cast<cm_msghdr*>(b.data()), 1)->rc, -1);
    }
    // one rate for the refusals: the first line, the rest left out
    EXPECT_EQ(logcount(cap.log, "relay: group has no partner instance"), 1)
        << cap.log.substr(0, 400);
    // Both refusals share one rate and the missing group came first, so the length line has not
    // been written at all yet.
    EXPECT_EQ(logcount(cap.log, "relay: invalid message length"), 0) << cap.log.substr(0, 400);
    clk.advance_ms(DG_LOGRATE_MS);
    std::vector<uint8_t> b = badsize;
    relay_localreq(reinterpret_cast<cm_msghdr*>(b.data()), 1);
    EXPECT_EQ(logcount(cap.log, "relay: invalid message length(672)"), 1) << cap.log.substr(0, 400);
    // The loop made 2 x 10000 refusals; the first was written, which leaves 19999 to report with
    // the next line let through.
    EXPECT_EQ(logcount(cap.log, "19999 more lines like the next were left out"), 1)
        << cap.log.substr(0, 400);
}

TEST_F(relayfix, ConfigurationReadIsRelayedAsWell) {
    std::vector<uint8_t> req = command(R_RDCFG, "G1");
    // Offset 256 counts from the start of the local message, which is 128 into the body.
    strncpy(reinterpret_cast<char*>(req.data()) + 256, "d1", 31);
    ask(req);
    std::vector<uint8_t> dg = received(p1);
    // The local message of 368 bytes loses 72 in the change of header: 368 - 128 + 56 = 296.
    // Offsets move by the same 72, so the name at 256 is found at 184 and the serial at 288 goes
    // in at 216.
    ASSERT_EQ(dg.size(), 296u);
    EXPECT_EQ(reinterpret_cast<const cmr_msghdr*>(dg.data())->cls, R_RELAY_RDCFG);
    EXPECT_STREQ(reinterpret_cast<const char*>(dg.data()) + 256 - CMR_LOCALSHIFT, "d1");
    put32(dg.data(), 288 - CMR_LOCALSHIFT, 64035);  // the partner's serial
    answer(p1, dg, 0);
    EXPECT_EQ(remotestep(), 1);
    std::vector<uint8_t> rep = reply();
    ASSERT_EQ(rep.size(), 368u);
    EXPECT_EQ(le32(rep.data(), 288), 64035u);
}

// ---- the partner's side -------------------------------------------------------

int lcmd_calls;
// Plays the instance's command handler. It checks that the relayed body arrives as a local L_CMD
// with that class's own length, then answers in the same buffer, with values the test can find
// again in the datagram.
cm_msghdr* fake_lcmd(cm_msghdr* req, uint32_t) {
    ++lcmd_calls;
    auto* m = reinterpret_cast<lcmd_msg*>(req);
    EXPECT_EQ(req->cls, L_CMD);
    EXPECT_EQ(req->datalen, int{L_CMD_SIZE} - int{CM_HDRSIZE});
    EXPECT_EQ(m->lm_body.lb_opcode, 0x20);
    memcpy(m->lm_body.lb_data, "DONE", 4);
    m->lm_body.lb_serial = 64034;
    req->rc = 5;
    return req;
}

TEST_F(relayfix, PartnerRunsTheBodyThroughItsCommandHandler) {
    std::vector<uint8_t> cmd = command(R_CMD, "G1");
    std::vector<uint8_t> dg(776, 0);
    auto* h = reinterpret_cast<cmr_msghdr*>(dg.data());
    h->sender.hdr.family = CMR_FAM_INET;
    h->cls = R_RELAY_CMD;
    // The handle needs more than 32 bits, so an answer that kept just the lower half would fail
    // the comparison below.
    cmr_sethdl(h, 0xABCDEF0123ull);
    h->rc = -1;
    h->datalen = 720;
    memcpy(dg.data() + CMR_HDRSIZE, cmd.data() + CM_HDRSIZE, 720);

    // without a command handler in this instance: -1
    ASSERT_EQ(p1.sendto(myport, dg.data(), dg.size()), 776);
    EXPECT_EQ(remotestep(), 1);
    std::vector<uint8_t> a = received(p1);
    ASSERT_EQ(a.size(), 776u);
    EXPECT_EQ(reinterpret_cast<const cmr_msghdr*>(a.data())->cls, R_RELAY_CMD_ACK);
    EXPECT_EQ(reinterpret_cast<const cmr_msghdr*>(a.data())->rc, -1);

    lcmd_calls = 0;
    relay_setlcmd(fake_lcmd);
    // The same datagram as before, now with a handler in place: one call, and its rc of 5 and its
    // data must come back under the sender's handle.
    ASSERT_EQ(p1.sendto(myport, dg.data(), dg.size()), 776);
    EXPECT_EQ(remotestep(), 1);
    a = received(p1);
    ASSERT_EQ(a.size(), 776u);
    auto* ah = reinterpret_cast<const cmr_msghdr*>(a.data());
    EXPECT_EQ(lcmd_calls, 1);
    EXPECT_EQ(ah->cls, R_RELAY_CMD_ACK);
    EXPECT_EQ(ah->rc, 5);
    EXPECT_EQ(cmr_gethdl(ah), 0xABCDEF0123ull);
    EXPECT_EQ(memcmp(body(a, CMR_HDRSIZE)->rb_lcmd.lb_data, "DONE", 4), 0);
    EXPECT_EQ(body(a, CMR_HDRSIZE)->rb_lcmd.lb_serial, 64034);
}

struct relaytrffix : relayfix {
    void SetUp() override { SetUpWith("2"); }
};

TEST_F(relaytrffix, OnlyAnAnswerWithAKnownHandleReleasesATrafficSlot) {
    ask(command(R_CMD, "G1"));
    std::vector<uint8_t> dg = received(p1);
    ASSERT_EQ(dg.size(), 776u);
    EXPECT_EQ(cmr_traffic().sndcnt, 1);
    std::vector<uint8_t> stray = dg;
    // The sender is the partner that was asked, so the unknown handle is the one thing wrong with
    // this answer. It must leave the count of sent requests at 1; the real answer then brings it
    // to 0.
    cmr_sethdl(reinterpret_cast<cmr_msghdr*>(stray.data()), 0x77777777);
    answer(p1, stray, 0);
    EXPECT_EQ(remotestep(), 1);
    EXPECT_EQ(cmr_traffic().sndcnt, 1);
    answer(p1, dg, 0);
    EXPECT_EQ(remotestep(), 1);
    EXPECT_EQ(cmr_traffic().sndcnt, 0);
    EXPECT_EQ(reply().size(), 848u);
}

}  // namespace

// Requests that no partner answers, more than are held at one time: the
// refusals past the table and the time-outs each write their first line,
// then one a second.
TEST_F(relayfix, FloodOfUnansweredRequestsGivesAHandfulOfLines) {
    int held = 0;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> a = command(R_CMD, "G1");
        cm_msghdr* r = relay_localreq(reinterpret_cast<cm_msghdr*>(a.data()), 1);
        // No return message means the request is held and will be answered later; EX_ENOMEM means
        // the table was full and the request was refused on the spot.
        if (r == nullptr)
            ++held;
        else if (r->rc == EX_ENOMEM)
            ++refused;
    }
    // With a single held or refused request, one log line would prove nothing about the limit, so
    // more than one of both is required.
    ASSERT_GT(held, 1);
    ASSERT_GT(refused, 1);
    EXPECT_EQ(logcount(cap.log, "R_CMD relay: malloc() failed\n"), 1) << cap.log.substr(0, 400);
    // each is asked of both partners, then given up
    for (int round = 0; round < 2; ++round) {
        clk.advance_ticks(100);
        // One dispatch may not serve all the time-outs that are due, so it is repeated, at most
        // twice per held request. The first round moves the requests to the second partner; the
        // second gives them up, and the loop ends once none is pending.
        for (int k = 0; k < 2 * held && relay_pending() > 0; ++k) tm_dispatch();
    }
    ASSERT_EQ(relay_pending(), 0);
    EXPECT_EQ(logcount(cap.log, "R_CMD relay: no partner instance of group 'G1' answered\n"), 1)
        << cap.log.substr(0, 400);
}
