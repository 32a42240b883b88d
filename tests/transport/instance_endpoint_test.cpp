// The instance side: one receive-and-dispatch step at a time, driven from the
// test's thread with raw client sockets, so every check of a request and
// every reply path is seen on the wire; and the instance's peer cache.
#include <syslog.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/transport/link_fixture.h"

namespace {

struct instfix : linkfix {
    std::string prefix;
    void SetUp() override {
        linkfix::SetUp();
        set_tulvminst(8);
        ASSERT_EQ(cm_lepcre(), 0);
        cm_addr p;
        ASSERT_EQ(cm_cliprefix(0, 8, &p), 0);
        prefix = p.path;
    }
    // A request of class cls and total size n from sock, header sender as given.
    void send(rawsock& sock, int32_t cls, int n = 248, const char* hdrsender = nullptr, uint32_t value = 0) {
        std::vector<uint8_t> m(static_cast<size_t>(n), 0);
        auto h = reinterpret_cast<cm_msghdr*>(m.data());
        h->sender.kind = 1;
        strncpy(h->sender.path, hdrsender ? hdrsender : sock.path.c_str(), CM_ADDRPATH - 1);
        h->cls = cls;
        h->value = value;
        h->rc = -1;
        h->datalen = n - 128;
        ASSERT_EQ(sock.sendto(cm_lepaddr()->path, m.data(), m.size()), n);
    }
    int step() {
        for (int i = 0; i < 200 && cm_reqwait(1) != 1; ++i) {
        }
        return cm_recvstep();
    }
};

int calls15;
cm_msghdr* count15(cm_msghdr*, uint32_t) {
    ++calls15;
    return nullptr;
}

TEST_F(instfix, ClassesOutsideTheTableComeBackWithMinusOne) {
    rawsock cli(prefix + "1a_100");
    for (int32_t cls : {20, -1, 16}) {
        send(cli, cls, 248);
        EXPECT_EQ(step(), 1);
        uint8_t buf[CM_MAXMSG];
        std::string from;
        ASSERT_EQ(cli.recv(buf, sizeof buf, &from), 248) << cls;
        auto h = reinterpret_cast<const cm_msghdr*>(buf);
        EXPECT_EQ(h->cls, cls);
        EXPECT_EQ(h->rc, -1);
        EXPECT_EQ(h->datalen, 120);
        EXPECT_EQ(from, cm_lepaddr()->path);
        EXPECT_STREQ(h->sender.path, cm_lepaddr()->path);
    }
}

TEST_F(instfix, ClassFifteenIsNeitherDispatchedNorAnswered) {
    calls15 = 0;
    EXPECT_EQ(cm_entf(15, count15), 0);
    rawsock cli(prefix + "1a_101");
    send(cli, 15);
    EXPECT_EQ(step(), 1);
    uint8_t buf[CM_MAXMSG];
    EXPECT_EQ(cli.recv(buf, sizeof buf, nullptr, 100), 0);
    EXPECT_EQ(calls15, 0);
}

std::vector<std::string> evts;

TEST_F(instfix, ClassWithoutHandlerIsRefusedAndServingGoesOn) {
    rawsock cli(prefix + "1a_102");
    logcap cap;
    evts.clear();
    dg_evtsetsink([](int prio, int id, const char* text) {
        EXPECT_EQ(prio, LOG_ERR);
        EXPECT_EQ(id, 4);
        evts.push_back(text);
    });
    send(cli, 3, 200);
    EXPECT_EQ(step(), 1);
    uint8_t buf[CM_MAXMSG];
    ASSERT_EQ(cli.recv(buf, sizeof buf), 200);
    EXPECT_EQ(reinterpret_cast<cm_msghdr*>(buf)->rc, -1);
    EXPECT_EQ(reinterpret_cast<cm_msghdr*>(buf)->cls, 3);
    EXPECT_NE(cap.log.find("Assert (condition) failed at line"), std::string::npos);
    EXPECT_NE(cap.log.find("NO ENTRY (* cm_lrcvf[])() function"), std::string::npos);
    dgevt_reset();
    EXPECT_EQ(evts, std::vector<std::string>{
                        "[TULVM_004] Fatal TULVM internal error: tulvm assert failure\n"});
    // the instance keeps serving
    cm_entf(L_RDEVT, [](cm_msghdr* r, uint32_t v) -> cm_msghdr* {
        r->value = v + 1;
        r->rc = 5;
        return r;
    });
    send(cli, L_RDEVT, L_RDEVT_SIZE, nullptr, 41);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(cli.recv(buf, sizeof buf), L_RDEVT_SIZE);
    EXPECT_EQ(reinterpret_cast<cm_msghdr*>(buf)->rc, 5);
    EXPECT_EQ(reinterpret_cast<cm_msghdr*>(buf)->value, 42u);
}

TEST_F(instfix, RegistrationRefusesClassesOutsideTheTable) {
    logcap cap;
    EXPECT_EQ(cm_entf(16, count15), -1);
    EXPECT_EQ(cm_entf(-1, count15), -1);
    EXPECT_NE(cap.log.find("ERROR:cm_entf[Invalid type=16]"), std::string::npos);
    EXPECT_EQ(cm_entf(0, count15), 0);
}

TEST_F(instfix, SenderOutsideTheClientPrefixIsDroppedThenServingGoesOn) {
    cm_entf(L_WTEVT, [](cm_msghdr* r, uint32_t) -> cm_msghdr* {
        r->rc = 0;
        return r;
    });
    rawsock rogue(std::string(cm_slotdir()) + "/lcmep77");
    rawsock other(prefix.substr(0, prefix.size() - 3) + "9.9_1a_1");  // another instance's client
    rawsock cli(prefix + "1a_103");
    logcap cap;
    uint8_t buf[CM_MAXMSG];
    for (rawsock* bad : {&rogue, &other}) {
        // the header names a proper client; the kernel says otherwise
        send(*bad, L_WTEVT, 248, cli.path.c_str());
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(bad->recv(buf, sizeof buf, nullptr, 50), 0);
        EXPECT_EQ(cli.recv(buf, sizeof buf, nullptr, 50), 0);
    }
    EXPECT_NE(cap.log.find("ERROR:cm_recv[Invalid_reqmsg]"), std::string::npos);
    EXPECT_NE(cap.log.find("cm_msgbuf"), std::string::npos);
    send(cli, L_WTEVT);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cli.recv(buf, sizeof buf), 248);
}

// Requests kept for a deferred answer, as a wait handler keeps them.
std::vector<std::vector<uint8_t>> kept;
cm_sender seen;

TEST_F(instfix, RepliesGoToTheKernelReportedSenderAlsoWhenDeferred) {
    kept.clear();
    cm_entf(L_WTSYN, [](cm_msghdr* r, uint32_t) -> cm_msghdr* {
        auto b = reinterpret_cast<uint8_t*>(r);
        kept.emplace_back(b, b + r->datalen + 128);
        seen = *cm_reqsender();
        return nullptr;
    });
    rawsock victim(prefix + "1a_200");
    rawsock cli(prefix + "1a_201");
    send(cli, L_WTSYN, L_WTSYN_SIZE, victim.path.c_str(), 9);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(seen.uid, geteuid());
    EXPECT_EQ(seen.pid, getpid());
    EXPECT_EQ(std::string(seen.addr.path), cli.path);
    auto req = reinterpret_cast<cm_msghdr*>(kept[0].data());
    EXPECT_EQ(std::string(req->sender.path), cli.path);  // the forged field was replaced

    std::vector<uint8_t> reply = kept[0];
    EXPECT_EQ(cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 9, 2, L_WTSYN_SIZE, req), 0);
    uint8_t buf[CM_MAXMSG];
    ASSERT_EQ(cli.recv(buf, sizeof buf), L_WTSYN_SIZE);
    auto h = reinterpret_cast<cm_msghdr*>(buf);
    EXPECT_EQ(h->cls, L_WTSYN);
    EXPECT_EQ(h->rc, 2);
    EXPECT_EQ(h->value, 9u);
    EXPECT_STREQ(h->sender.path, cm_lepaddr()->path);
    EXPECT_EQ(victim.recv(buf, sizeof buf, nullptr, 50), 0);

    // a request whose sender is no client of ours is never answered
    std::vector<uint8_t> fake = kept[0];
    strcpy(reinterpret_cast<cm_msghdr*>(fake.data())->sender.path, "/tmp/elsewhere");
    EXPECT_EQ(cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 0, 0, L_WTSYN_SIZE,
                        reinterpret_cast<cm_msghdr*>(fake.data())),
              -1);
    EXPECT_EQ(cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 0, 0, 1025, req), -1);
}

TEST_F(instfix, ShortRequestNeverCarriesThePreviousOneBack) {
    // answers in place with the class's full size, as the monitor stand-in does
    cm_entf(L_RDEVT, [](cm_msghdr* r, uint32_t) -> cm_msghdr* {
        r->rc = 0;
        r->datalen = L_RDEVT_SIZE - 128;
        return r;
    });
    rawsock a(prefix + "1a_600");
    rawsock b(prefix + "1a_601");
    std::vector<uint8_t> full(L_RDEVT_SIZE, 0x5A);
    auto h = reinterpret_cast<cm_msghdr*>(full.data());
    memset(h, 0, sizeof *h);
    h->cls = L_RDEVT;
    h->datalen = L_RDEVT_SIZE - 128;
    ASSERT_EQ(a.sendto(cm_lepaddr()->path, full.data(), full.size()), L_RDEVT_SIZE);
    EXPECT_EQ(step(), 1);
    uint8_t buf[CM_MAXMSG];
    ASSERT_EQ(a.recv(buf, sizeof buf), L_RDEVT_SIZE);
    EXPECT_EQ(buf[300], 0x5A);
    send(b, L_RDEVT, 128);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(b.recv(buf, sizeof buf), L_RDEVT_SIZE);
    for (int i = 128; i < L_RDEVT_SIZE; ++i) ASSERT_EQ(buf[i], 0) << "byte " << i;
}

TEST_F(instfix, BadLengthRequestIsDropped) {
    rawsock cli(prefix + "1a_300");
    std::vector<uint8_t> m(376, 0);
    auto h = reinterpret_cast<cm_msghdr*>(m.data());
    h->cls = L_RDEVT;
    h->datalen = 250;
    logcap cap;
    ASSERT_EQ(cli.sendto(cm_lepaddr()->path, m.data(), m.size()), 376);
    EXPECT_EQ(step(), 1);
    std::vector<uint8_t> big(1500, 0);
    reinterpret_cast<cm_msghdr*>(big.data())->datalen = 1500 - 128;
    ASSERT_EQ(cli.sendto(cm_lepaddr()->path, big.data(), big.size()), 1500);
    EXPECT_EQ(step(), 1);
    uint8_t buf[CM_MAXMSG];
    EXPECT_EQ(cli.recv(buf, sizeof buf, nullptr, 50), 0);
    EXPECT_NE(cap.log.find("ERROR:scmcrdpipe[invalid rbyte(376)]"), std::string::npos);
    EXPECT_NE(cap.log.find("ERROR:scmcrdpipe[invalid rbyte(1500)]"), std::string::npos);
    EXPECT_EQ(cm_recvstep(), 0);  // nothing waiting: returns at once
}

TEST_F(instfix, RequestWaitPrefersTheLocalEndpoint) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    cm_setreqfd(p[0]);
    EXPECT_EQ(cm_reqwait(1), 0);
    EXPECT_EQ(cm_reqwaitms(0), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(cm_reqwait(1), 2);
    EXPECT_EQ(cm_reqwaitms(0), 2);  // a zero wait still sees what is ready
    rawsock cli(prefix + "1a_400");
    send(cli, 15);
    EXPECT_EQ(cm_reqwait(100), 1);
    EXPECT_EQ(cm_reqwaitms(0), 1);
    EXPECT_EQ(cm_recvstep(), 1);
    EXPECT_EQ(cm_reqwait(1), 2);
    cm_setreqfd(-1);
    close(p[0]);
    close(p[1]);
}

TEST_F(instfix, FullClientQueueGivesUpWithinABound) {
    stepclock clk;
    rawsock cli(prefix + "1a_500");  // never reads
    send(cli, L_WTEVT);
    kept.clear();
    cm_entf(L_WTEVT, [](cm_msghdr* r, uint32_t) -> cm_msghdr* {
        auto b = reinterpret_cast<uint8_t*>(r);
        kept.emplace_back(b, b + r->datalen + 128);
        return nullptr;
    });
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    auto req = reinterpret_cast<cm_msghdr*>(kept[0].data());
    std::vector<uint8_t> reply(CM_MAXMSG, 0);
    logcap cap;
    int sent = 0;
    while (sent < 100000 &&
           cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 0, 0, CM_MAXMSG, req) == 0)
        ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 100000);
    // the second attempt retried the busy peer every 10 ms, then gave up
    EXPECT_GE(clk.slept_ms(), CM_BUSYTRIES * 10);
    EXPECT_NE(cap.log.find("ERROR:scmclio[Client(PID=500) is dead]"), std::string::npos);
}

TEST_F(instfix, InvalidEndpointStopsTheStep) {
    cm_lepdel();
    logcap cap;
    EXPECT_EQ(cm_recvstep(), -1);
    EXPECT_NE(cap.log.find("ERROR:cm_recv[Invalid hdl=0]"), std::string::npos);
    EXPECT_EQ(cm_lepfd(), -1);
}

}  // namespace

namespace {

// The instance's peer cache, driven through its own endpoint record: sends to
// client sockets fill it, the 21st client evicts round robin, a client that
// went away is reopened once and then reported.
struct cachefix : linkfix {
    cm_lep ep{};
    cm_peercache cache{};
    std::string prefix;
    void SetUp() override {
        linkfix::SetUp();
        set_tulvminst(8);
        ASSERT_EQ(scmclepcr(&ep, &cache), 0);
        cm_addr p;
        ASSERT_EQ(cm_cliprefix(0, 8, &p), 0);
        prefix = p.path;
    }
    void TearDown() override {
        scmclepdel(&ep);
        linkfix::TearDown();
    }
    int sendto(const std::string& path) {
        std::vector<uint8_t> m(248, 0);
        auto h = reinterpret_cast<cm_msghdr*>(m.data());
        h->cls = L_WTEVT;
        h->datalen = 120;
        memset(&ep.peer, 0, sizeof ep.peer);
        ep.peer.kind = 1;
        strncpy(ep.peer.path, path.c_str(), CM_ADDRPATH - 1);
        return scmclio(CM_IO_SND, &ep, m.data(), nullptr);
    }
};

TEST_F(cachefix, TwentyFirstClientEvictsRoundRobin) {
    std::vector<std::unique_ptr<rawsock>> cli;
    for (int i = 0; i < 22; ++i) {
        cli.push_back(std::make_unique<rawsock>(prefix + "1a_" + std::to_string(1000 + i)));
        ASSERT_TRUE(cli.back()->ok());
    }
    for (int i = 0; i < 20; ++i) ASSERT_EQ(sendto(cli[static_cast<size_t>(i)]->path), 0);
    EXPECT_EQ(cache.count, 20);
    EXPECT_EQ(ep.evict, 0);
    // a known client reuses its entry
    ASSERT_EQ(sendto(cli[3]->path), 0);
    EXPECT_EQ(cache.count, 20);
    EXPECT_EQ(std::string(cache.ent[3].addr.path), cli[3]->path);
    // the 21st takes entry 0, the 22nd entry 1
    ASSERT_EQ(sendto(cli[20]->path), 0);
    EXPECT_EQ(std::string(cache.ent[0].addr.path), cli[20]->path);
    EXPECT_EQ(ep.evict, 1);
    EXPECT_EQ(cache.count, 20);
    ASSERT_EQ(sendto(cli[21]->path), 0);
    EXPECT_EQ(std::string(cache.ent[1].addr.path), cli[21]->path);
    EXPECT_EQ(ep.evict, 2);
    uint8_t buf[CM_MAXMSG];
    EXPECT_EQ(cli[20]->recv(buf, sizeof buf), 248);
    EXPECT_EQ(cli[21]->recv(buf, sizeof buf), 248);

    // the scan goes round over the open entries and leaves its index behind
    // the entry it returned
    ep.scan = 19;
    EXPECT_EQ(scmcnextpeer(&ep), &cache.ent[19]);
    EXPECT_EQ(scmcnextpeer(&ep), &cache.ent[0]);
    EXPECT_EQ(ep.scan, 1);
    for (auto& e : cache.ent) scmcclosepeer(&ep, &e);
    EXPECT_EQ(cache.count, 0);
    EXPECT_EQ(scmcnextpeer(&ep), nullptr);
}

TEST_F(cachefix, ClientGoneIsReopenedOnceThenReported) {
    std::string path = prefix + "1a_4711";
    {
        rawsock cli(path);
        ASSERT_TRUE(cli.ok());
        ASSERT_EQ(sendto(path), 0);
        EXPECT_EQ(cache.count, 1);
    }  // the client ends: its socket file goes
    logcap cap;
    EXPECT_EQ(sendto(path), -1);
    EXPECT_EQ(cache.count, 0);  // the failed entry was closed
    const std::string line = "ERROR:scmclio[Connect to failed for Client(PID=4711) on openpipe]\n";
    EXPECT_EQ(count_of(cap.log, line), 1) << cap.log;
    EXPECT_NE(cap.log.find("SysCall: CreateFile"), std::string::npos) << cap.log;
    EXPECT_NE(cap.log.find("ErrInfo: local pipe open to process '" + path + "'"), std::string::npos);
    EXPECT_EQ(cap.log.find("is dead"), std::string::npos) << cap.log;
}

}  // namespace
