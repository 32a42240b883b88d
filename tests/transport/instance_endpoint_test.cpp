// The instance side: one receive-and-dispatch step at a time, driven from the
// test's thread with raw client sockets, so every check of a request and
// every reply path is seen on the wire; and the instance's peer cache.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "platform/log_throttle.h"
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
    void send(rawsock& sock, int32_t cls, int n = 248, const char* hdrsender = nullptr,
              uint32_t value = 0) {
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
    // The instance's socket for every user (under TULVM_EVERYCLI).
    static std::string everypath() {
        cm_addr a;
        return cm_everyaddr(0, 8, &a) == 0 ? a.path : "";
    }
    // Another user must reach the instance's socket for every user below the
    // temporary root.
    void opentoeveryone() {
        cm_lepdel();
        setenv("TULVM_EVERYCLI", "1", 1);
        ASSERT_EQ(cm_lepcre(), 0);
        unsetenv("TULVM_EVERYCLI");
        chmod(root.dir().c_str(), 0755);
        chmod((root.dir() + "/TULVM").c_str(), 0755);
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
    // a directory made under the client prefix in the shared directory
    ASSERT_EQ(mkdir((prefix + "1a_104").c_str(), 0777), 0);
    rawsock below(prefix + "1a_104/1a_105");
    ASSERT_TRUE(below.ok());
    rawsock odd(prefix + "1a_x105");  // not the client form
    rawsock cli(prefix + "1a_103");
    logcap cap;
    uint8_t buf[CM_MAXMSG];
    for (rawsock* bad : {&rogue, &other, &below, &odd}) {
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

// Requests kept for a deferred answer, as a wait handler keeps them, with
// who sent them.
std::vector<std::vector<uint8_t>> kept;
std::vector<cm_reqfrom> keptfrom;
cm_sender seen;

cm_msghdr* keep(cm_msghdr* r, uint32_t) {
    auto b = reinterpret_cast<uint8_t*>(r);
    kept.emplace_back(b, b + r->datalen + 128);
    keptfrom.push_back(*cm_reqfromcur());
    seen = *cm_reqsender();
    return nullptr;
}

// Answers the last kept request from a copy of it.
int answerkept(int32_t rc = 0, int total = -1) {
    std::vector<uint8_t> reply = kept.back();
    auto req = reinterpret_cast<cm_msghdr*>(kept.back().data());
    return cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), req->value, rc,
                     total < 0 ? static_cast<int>(reply.size()) : total, req, &keptfrom.back());
}

TEST_F(instfix, RepliesGoToTheKernelReportedSenderAlsoWhenDeferred) {
    stepclock clk;  // each row below writes its line in a second of its own
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTSYN, keep);
    rawsock victim(prefix + "1a_200");
    rawsock cli(prefix + "1a_201");
    send(cli, L_WTSYN, L_WTSYN_SIZE, victim.path.c_str(), 9);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(seen.uid, geteuid());
    EXPECT_EQ(seen.pid, getpid());
    EXPECT_EQ(std::string(seen.addr.path), cli.path);
    EXPECT_EQ(keptfrom[0].uid, geteuid());
    EXPECT_NE(keptfrom[0].ino, 0u);
    auto req = reinterpret_cast<cm_msghdr*>(kept[0].data());
    EXPECT_EQ(std::string(req->sender.path), cli.path);  // the forged field was replaced

    std::vector<uint8_t> reply = kept[0];
    EXPECT_EQ(cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 9, 2, L_WTSYN_SIZE, req,
                        &keptfrom[0]),
              0);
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
                        reinterpret_cast<cm_msghdr*>(fake.data()), &keptfrom[0]),
              -1);
    EXPECT_EQ(cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), 0, 0, 1025, req, &keptfrom[0]),
              -1);

    // Whatever stands at the client's name by the time of the answer gets
    // nothing unless it is the very socket that asked, owned by the same user:
    // the victim is a socket of the instance's user that a link may point to.
    struct row {
        const char* what;
        bool before;  // changed before the instance read the request
        // changes the client's name; returns what stands there now, if a socket
        std::function<std::unique_ptr<rawsock>(rawsock& c)> change;
    };
    const auto tolink = [&](rawsock& c) {
        unlink(c.path.c_str());
        EXPECT_EQ(symlink(victim.path.c_str(), c.path.c_str()), 0);
        return std::unique_ptr<rawsock>();
    };
    const row rows[] = {
        {"replaced by a link after it sent", false, tolink},
        {"replaced by a link before its request was read", true, tolink},
        {"bound again by a later command", false,
         [](rawsock& c) {
             close(c.fd);
             c.fd = -1;
             usleep(20000);  // a later command: another tick of the file clock
             return std::make_unique<rawsock>(c.path);
         }},
        {"handed to another user", false,
         [](rawsock& c) {
             EXPECT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
             return std::unique_ptr<rawsock>();
         }},
    };
    int n = 0;
    for (const row& r : rows) {
        clk.advance_ms(DG_LOGRATE_MS);
        if (std::string(r.what) == "handed to another user" && geteuid() != 0) continue;
        rawsock c(prefix + "1a_" + std::to_string(210 + n++));
        ASSERT_TRUE(c.ok()) << r.what;
        send(c, L_WTSYN, L_WTSYN_SIZE, nullptr, 9);
        std::unique_ptr<rawsock> now;
        if (r.before) now = r.change(c);
        kept.clear();
        keptfrom.clear();
        EXPECT_EQ(step(), 1) << r.what;
        ASSERT_EQ(kept.size(), 1u) << r.what;
        if (!r.before) now = r.change(c);
        logcap cap;
        EXPECT_EQ(answerkept(), -1) << r.what;
        EXPECT_EQ(victim.recv(buf, sizeof buf, nullptr, 50), 0) << r.what;
        if (now) {
            EXPECT_EQ(now->recv(buf, sizeof buf, nullptr, 50), 0) << r.what;
        }
        if (c.ok()) {
            EXPECT_EQ(c.recv(buf, sizeof buf, nullptr, 50), 0) << r.what;
        }
        EXPECT_NE(cap.log.find("socket is not the one that asked; answer dropped"),
                  std::string::npos)
            << r.what << "\n"
            << cap.log;
        if (now) now.reset();
        unlink(c.path.c_str());
    }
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
    stepclock clk;
    ASSERT_EQ(cli.sendto(cm_lepaddr()->path, m.data(), m.size()), 376);
    EXPECT_EQ(step(), 1);
    clk.advance_ms(DG_LOGRATE_MS);  // the second line of the kind in its own second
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

// Under TULVM_EVERYCLI the instance reads its own socket (root's and its
// user's) before the one for every user, whatever waits there and whenever
// it came; the replies leave by its own socket either way.
TEST_F(instfix, TheOwnSocketIsReadBeforeTheOneForEveryUser) {
    ASSERT_NO_FATAL_FAILURE(opentoeveryone());
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    rawsock many(prefix + "1a_450");
    rawsock mine(prefix + "1a_451");
    std::vector<uint8_t> m(248, 0);
    auto h = reinterpret_cast<cm_msghdr*>(m.data());
    h->cls = L_WTEVT;
    h->rc = -1;
    h->datalen = 120;
    // the socket for every user alone wakes the wait as well
    ASSERT_EQ(many.sendto(everypath(), m.data(), m.size()), 248);
    EXPECT_EQ(cm_reqwait(100), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(many.sendto(everypath(), m.data(), m.size()), 248);
    ASSERT_EQ(mine.sendto(cm_lepaddr()->path, m.data(), m.size()), 248);
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(step(), 1) << i;
        order.push_back(seen.addr.path);
    }
    EXPECT_EQ(cm_recvstep(), 0);
    const std::vector<std::string> want = {mine.path, many.path, many.path, many.path, many.path};
    EXPECT_EQ(order, want);
    // the answer to a request that came by the socket for every user leaves
    // by the instance's own
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(answerkept(), 0);
    uint8_t buf[CM_MAXMSG];
    std::string from;
    ASSERT_EQ(many.recv(buf, sizeof buf, &from), 248);
    EXPECT_EQ(from, cm_lepaddr()->path);
    EXPECT_STREQ(reinterpret_cast<cm_msghdr*>(buf)->sender.path, cm_lepaddr()->path);
}

// The wait gives the instance's own socket every turn it has a request; the
// remote endpoint and the socket for every user, both readable, take turns,
// so that users who keep the latter full hold up no partner's answer (root's
// among them).
TEST_F(instfix, PartnersAndOtherUsersTakeTurnsAfterTheOwnSocket) {
    ASSERT_NO_FATAL_FAILURE(opentoeveryone());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    cm_setreqfd(p[0]);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    rawsock many(prefix + "1a_460");
    rawsock mine(prefix + "1a_461");
    std::vector<uint8_t> m(248, 0);
    auto h = reinterpret_cast<cm_msghdr*>(m.data());
    h->cls = 15;
    h->datalen = 120;
    ASSERT_EQ(many.sendto(everypath(), m.data(), m.size()), 248);
    std::vector<int> turns;
    for (int i = 0; i < 6; ++i) turns.push_back(cm_reqwaitms(0));
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_TRUE(turns[i] == 1 || turns[i] == 2) << i;
        if (i > 0) {
            EXPECT_NE(turns[i], turns[i - 1]) << i;
        }
    }
    ASSERT_EQ(mine.sendto(cm_lepaddr()->path, m.data(), m.size()), 248);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cm_reqwaitms(0), 1) << i;
    EXPECT_EQ(cm_recvstep(), 1);  // the own socket's request
    EXPECT_EQ(std::string(cm_reqsender()->addr.path), mine.path);
    EXPECT_EQ(cm_recvstep(), 1);  // then the other
    EXPECT_EQ(std::string(cm_reqsender()->addr.path), many.path);
    EXPECT_EQ(cm_reqwaitms(0), 2);
    cm_setreqfd(-1);
    close(p[0]);
    close(p[1]);
}

// Binds fd at path and sends one request of class cls from it to the
// instance's socket for every user, both as uid 65534 (a child process), so
// that the socket file and the request are that user's while the test keeps
// the socket to read. Whether it went out.
bool sendasnobody(int fd, const std::string& path, int32_t cls) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(3);
        std::vector<uint8_t> m(248, 0);
        auto h = reinterpret_cast<cm_msghdr*>(m.data());
        h->cls = cls;
        h->rc = -1;
        h->datalen = 120;
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        snprintf(to.sun_path, sizeof to.sun_path, "%s", instfix::everypath().c_str());
        _exit(::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      248
                  ? 0
                  : 4);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A client that never reads: the instance waits for its full socket once,
// within a bound, and then not again until a reply of theirs gets through
// (root and the instance's own user; another user's replies are kept, below).
TEST_F(instfix, FullClientQueueGivesUpWithinABound) {
    stepclock clk;
    const std::string path = prefix + "1a_500";
    rawsock own(path);
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    send(own, L_WTEVT);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(keptfrom[0].uid, geteuid());
    logcap cap;
    const int64_t before = clk.slept_ms();
    int sent = 0;
    while (sent < 100000 && answerkept() == 0) ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 100000);
    // the second attempt retried the busy peer every 10 ms, then gave up
    const int64_t once = clk.slept_ms();
    EXPECT_GE(once - before, CM_BUSYTRIES * 10);
    EXPECT_NE(cap.log.find("ERROR:scmclio[Client(PID=500) is dead]"), std::string::npos) << cap.log;
    // that user's later replies to a full socket are tried once, not waited
    // for: a client that never reads costs the instance one wait, not one
    // per request it sends
    for (int i = 0; i < 50; ++i) EXPECT_EQ(answerkept(), -1);
    EXPECT_EQ(clk.slept_ms(), once);
    // and the lines of replies given up go through the rate rule
    EXPECT_EQ(count_of(cap.log, "SysCall: WriteFile"), 1) << cap.log;
    EXPECT_EQ(count_of(cap.log, "is dead]"), 1) << cap.log;
    EXPECT_EQ(cm_keptreplies(static_cast<uid_t>(-1)), 0);
    // a reply gets through again, and its full socket is waited for again
    uint8_t buf[CM_MAXMSG];
    ASSERT_GT(recv(own.fd, buf, sizeof buf, MSG_DONTWAIT), 0);
    EXPECT_EQ(answerkept(), 0);
    EXPECT_EQ(answerkept(), -1);
    EXPECT_GE(clk.slept_ms(), once + CM_BUSYTRIES * 10);
}

// The reply numbered n to the last request kept by the handler: 0 when sent
// or kept, -1 when given up.
int answerno(uint32_t n) {
    std::vector<uint8_t> reply = kept.back();
    auto req = reinterpret_cast<cm_msghdr*>(kept.back().data());
    return cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), n, 0,
                     static_cast<int>(reply.size()), req, &keptfrom.back());
}

// The numbers of the replies waiting in fd, read without waiting.
std::vector<uint32_t> drain(int fd) {
    std::vector<uint32_t> got;
    uint8_t buf[CM_MAXMSG];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
        got.push_back(reinterpret_cast<cm_msghdr*>(buf)->value);
    return got;
}

// Another user's client that leaves its socket full: its command waits for
// its reply, so the instance keeps what finds no room, after one wait, and
// sends it when room comes back, in order, behind which every later reply to
// that client goes; the oldest go first past the user's bound; another full
// socket of that user gets no wait for a while.
TEST_F(instfix, AnotherUsersRepliesAreKeptUntilThereIsRoom) {
    if (geteuid() != 0) GTEST_SKIP() << "needs setuid";
    ASSERT_NO_FATAL_FAILURE(opentoeveryone());
    stepclock clk;
    const uid_t other = 65534;
    const std::string path = prefix + "1a_501";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(sendasnobody(fd, path, L_WTEVT));
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(keptfrom[0].uid, other);
    logcap cap;
    uint32_t n = 0;
    // until the socket is full: then one wait, and the reply is kept
    while (n < 10000 && cm_keptreplies(other) == 0) EXPECT_EQ(answerno(n++), 0);
    ASSERT_EQ(cm_keptreplies(other), 1);
    const uint32_t room = n - 1;  // the replies the socket took
    const int64_t once = clk.slept_ms();
    EXPECT_GE(once, CM_BUSYTRIES * 10);
    EXPECT_EQ(
        count_of(cap.log, "ERROR:cm_rspsnd[Client(PID=501) of uid 65534 has no room; answer kept]"),
        1)
        << cap.log;
    EXPECT_EQ(count_of(cap.log, "is dead]"), 0) << cap.log;
    EXPECT_EQ(count_of(cap.log, "WriteFile"), 0) << cap.log;
    // another full socket of that user gets no wait for a while; a kept
    // reply whose socket is gone by the next turn is dropped
    {
        const std::string path2 = prefix + "1a_502";
        const int fd2 = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_TRUE(sendasnobody(fd2, path2, L_WTEVT));
        EXPECT_EQ(step(), 1);
        ASSERT_EQ(kept.size(), 2u);
        uint32_t m = 0;
        while (m < 10000 && cm_keptreplies(other) == 1) EXPECT_EQ(answerno(m++), 0);
        EXPECT_EQ(cm_keptreplies(other), 2);
        EXPECT_EQ(clk.slept_ms(), once);
        close(fd2);
        unlink(path2.c_str());
        kept.pop_back();
        keptfrom.pop_back();
        EXPECT_EQ(cm_reqwaitms(0), 0);
        EXPECT_EQ(cm_keptreplies(other), 1);
    }
    // later replies go behind it without a try; past the user's bound the
    // oldest kept go first
    const uint32_t extra = CM_KEPTPERUSER + 6;
    for (uint32_t k = 0; k < extra; ++k) EXPECT_EQ(answerno(n++), 0);
    EXPECT_EQ(clk.slept_ms(), once);
    EXPECT_EQ(cm_keptreplies(other), CM_KEPTPERUSER);
    EXPECT_EQ(cm_keptreplies(static_cast<uid_t>(-1)), CM_KEPTPERUSER);
    EXPECT_EQ(count_of(cap.log, "kept answer dropped: its user has 64 answers kept]"), 1)
        << cap.log;
    // nothing leaves while the socket stays full
    EXPECT_EQ(cm_reqwaitms(0), 0);
    EXPECT_EQ(cm_keptreplies(other), CM_KEPTPERUSER);
    // the client reads: every kept reply reaches it, in order, each turn of
    // the loop sending what there is room for
    std::vector<uint32_t> got;
    for (int turn = 0; turn < 1000 && got.size() < room + CM_KEPTPERUSER; ++turn) {
        for (uint32_t v : drain(fd)) got.push_back(v);
        cm_reqwaitms(0);
    }
    ASSERT_EQ(got.size(), room + CM_KEPTPERUSER);
    for (uint32_t k = 0; k < room; ++k) EXPECT_EQ(got[k], k);
    const uint32_t first = n - CM_KEPTPERUSER;
    for (uint32_t k = 0; k < CM_KEPTPERUSER; ++k) EXPECT_EQ(got[room + k], first + k) << k;
    EXPECT_EQ(cm_keptreplies(static_cast<uid_t>(-1)), 0);
    // and a later reply goes straight out again
    EXPECT_EQ(answerno(n), 0);
    EXPECT_EQ(drain(fd), std::vector<uint32_t>{n});
    close(fd);
    unlink(path.c_str());
}

// Kept replies in all stay within their bound, taken from the users who hold
// the most: one user's few replies stay however many others leave unread;
// a reply whose client went away is dropped, not sent to whatever stands at
// its name; and the instance's stop frees them.
TEST_F(instfix, KeptRepliesAreBoundedInAll) {
    if (geteuid() != 0) GTEST_SKIP() << "needs chown";
    stepclock clk;
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    // clients of made-up users, each a socket of the test handed to its user
    std::vector<std::unique_ptr<rawsock>> cli;
    auto client = [&](uid_t uid) {
        cli.push_back(std::make_unique<rawsock>(prefix + "1b_" + std::to_string(600 + cli.size())));
        rawsock& c = *cli.back();
        EXPECT_TRUE(c.ok());
        send(c, L_WTEVT);
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(chown(c.path.c_str(), uid, uid), 0);
        struct stat sb;
        EXPECT_EQ(lstat(c.path.c_str(), &sb), 0);
        keptfrom.back() = cm_reqfrom{uid, sb.st_dev, sb.st_ino,
                                     int64_t{sb.st_ctim.tv_sec} * 1000000000 + sb.st_ctim.tv_nsec};
    };
    // fills the last client's socket and keeps k replies for it
    auto fill = [&](uid_t uid, int k) {
        const int before = cm_keptreplies(uid);
        int n = 0;
        while (n < 10000 && cm_keptreplies(uid) == before) EXPECT_EQ(answerno(n++), 0);
        for (int i = 1; i < k; ++i) EXPECT_EQ(answerno(n++), 0);
    };
    const uid_t few = 70000;
    client(few);
    fill(few, 2);
    ASSERT_EQ(cm_keptreplies(few), 2);
    const int users = CM_KEPTMAX / CM_KEPTPERUSER + 2;
    for (int u = 0; u < users; ++u) {
        client(static_cast<uid_t>(70001 + u));
        fill(static_cast<uid_t>(70001 + u), CM_KEPTPERUSER);
        EXPECT_LE(cm_keptreplies(static_cast<uid_t>(-1)), CM_KEPTMAX) << u;
    }
    EXPECT_EQ(cm_keptreplies(static_cast<uid_t>(-1)), CM_KEPTMAX);
    EXPECT_EQ(cm_keptreplies(few), 2);
    // the users who fill it share the rest evenly, the newest as the oldest
    const int share = (CM_KEPTMAX - 2) / users;
    for (int u = 0; u < users; ++u) {
        EXPECT_GE(cm_keptreplies(static_cast<uid_t>(70001 + u)), share) << u;
        EXPECT_LE(cm_keptreplies(static_cast<uid_t>(70001 + u)), share + 1) << u;
    }

    // the few user's client goes and a socket of the instance's user takes
    // its name: once there is room, its kept replies go to nobody
    const std::string name = cli[0]->path;
    cli[0].reset();
    rawsock squatter(name);
    ASSERT_TRUE(squatter.ok());
    for (int turn = 0; turn < 50 && cm_keptreplies(few) > 0; ++turn) {
        for (size_t c = 1; c < cli.size(); ++c) drain(cli[c]->fd);  // room for the turn
        cm_reqwaitms(0);
    }
    EXPECT_EQ(cm_keptreplies(few), 0);
    uint8_t buf[CM_MAXMSG];
    EXPECT_EQ(squatter.recv(buf, sizeof buf, nullptr, 50), 0);
    // the stop frees the rest
    tulvmdc_reset();
    EXPECT_EQ(cm_keptreplies(static_cast<uid_t>(-1)), 0);
}

// The stall of one user leaves another's replies their wait: the second user
// is a child process running as uid 65534 that sends one request from a
// socket it never reads.
TEST_F(instfix, FullQueueOfOneUserLeavesAnotherUsersWait) {
    if (geteuid() != 0) GTEST_SKIP() << "needs setuid";
    ASSERT_NO_FATAL_FAILURE(opentoeveryone());
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    int go[2];
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string otherpath = prefix + "1a_700";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[0]);
        close(done[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        rawsock o(otherpath);
        if (!o.ok()) _exit(3);
        std::vector<uint8_t> m(248, 0);
        auto h = reinterpret_cast<cm_msghdr*>(m.data());
        h->cls = L_WTEVT;
        h->rc = -1;
        h->datalen = 120;
        if (o.sendto(everypath(), m.data(), m.size()) != 248) _exit(4);
        char c = 1;
        if (write(go[1], &c, 1) != 1) _exit(5);
        // never reads; waits until the test is done
        while (read(done[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(go[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(keptfrom[0].uid, 65534u);
    {
        stepclock clk;
        // root's own never-read socket: its stall is given up once
        rawsock mine(prefix + "1a_701");
        send(mine, L_WTEVT);
        EXPECT_EQ(step(), 1);
        ASSERT_EQ(kept.size(), 2u);
        int sent = 0;
        while (sent < 100000 && answerkept() == 0) ++sent;
        const int64_t once = clk.slept_ms();
        EXPECT_GE(once, CM_BUSYTRIES * 10);
        // the other user's first stall still waits as before, and its reply
        // is then kept
        std::swap(kept[0], kept[1]);
        std::swap(keptfrom[0], keptfrom[1]);
        sent = 0;
        while (sent < 100000 && answerkept() == 0 && cm_keptreplies(65534) == 0) ++sent;
        EXPECT_GT(sent, 0);
        EXPECT_EQ(cm_keptreplies(65534), 1);
        EXPECT_GE(clk.slept_ms(), once + CM_BUSYTRIES * 10);
        const int64_t twice = clk.slept_ms();
        // and now neither user's full socket is waited for
        EXPECT_EQ(answerkept(), 0);
        EXPECT_EQ(cm_keptreplies(65534), 2);
        std::swap(kept[0], kept[1]);
        std::swap(keptfrom[0], keptfrom[1]);
        EXPECT_EQ(answerkept(), -1);
        EXPECT_EQ(clk.slept_ms(), twice);
    }
    close(done[1]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(go[0]);
}

// A configuration stream longer than a client's queue (10 datagrams here)
// reaches a command that reads it with pauses, also after another command of
// the same user was given up on.
TEST_F(instfix, StreamLongerThanTheQueueReachesAReaderThatPauses) {
    kept.clear();
    keptfrom.clear();
    cm_entf(L_WTEVT, keep);
    rawsock stuck(prefix + "1a_800");  // never reads
    send(stuck, L_WTEVT);
    EXPECT_EQ(step(), 1);
    ASSERT_EQ(kept.size(), 1u);
    while (answerkept() == 0) {
    }
    enum : int { NREPLY = 40 };
    cm_entf(L_RDCFG, [](cm_msghdr* r, uint32_t v) -> cm_msghdr* {
        std::vector<uint8_t> reply(L_RDCFG_SIZE, 0);
        for (int i = 0; i < NREPLY; ++i) {
            reply[200] = static_cast<uint8_t>(i);
            if (cm_rspsnd(reinterpret_cast<cm_msghdr*>(reply.data()), v, 0, L_RDCFG_SIZE, r,
                          cm_reqfromcur()) != 0)
                break;
        }
        return nullptr;
    });
    rawsock cli(prefix + "1a_801");
    std::vector<int> got;
    std::thread reader([&] {
        uint8_t buf[CM_MAXMSG];
        for (int i = 0; i < NREPLY; ++i) {
            if (cli.recv(buf, sizeof buf, nullptr, 3000) != L_RDCFG_SIZE) break;
            got.push_back(buf[200]);
            usleep(i % 8 == 0 ? 150000 : 5000);
        }
    });
    send(cli, L_RDCFG, L_RDCFG_SIZE);
    EXPECT_EQ(step(), 1);
    reader.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(NREPLY));
    for (int i = 0; i < NREPLY; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

// Every line a local datagram can cause goes through the rate rule: 10,000
// datagrams of a kind within one second give its first line, and the next
// second one more with the count of those left out.
TEST_F(instfix, TenThousandLocalDatagramsGiveAHandfulOfLines) {
    stepclock clk;
    rawsock cli(prefix + "1a_900");
    rawsock rogue(std::string(cm_slotdir()) + "/lcmep77");
    struct row {
        const char* what;
        rawsock* from;
        int32_t cls;
        int total;    // bytes sent
        int datalen;  // header's data length
        bool answered;
        std::vector<std::string> lines;
        int events;  // event-log entries of the first one
    };
    const row rows[] = {
        {"class without handler",
         &cli,
         3,
         200,
         72,
         true,
         {"NO ENTRY (* cm_lrcvf[])() function", "Assert (condition) failed",
          "No handler for type=3"},
         1},
        {"class outside the table",
         &cli,
         20,
         328,
         200,
         true,
         {"ERROR:cm_recv[Invalid_msg type=20]"},
         0},
        {"no client of ours",
         &rogue,
         L_WTEVT,
         248,
         120,
         false,
         {"ERROR:cm_recv[Invalid_reqmsg]", "cm_msgbuf"},
         0},
        {"length field disagrees",
         &cli,
         L_WTEVT,
         248,
         100,
         false,
         {"ERROR:scmcrdpipe[invalid rbyte(248)]"},
         0},
    };
    for (const row& r : rows) {
        tulvmdc_reset();
        stulvmc_reset();
        ASSERT_EQ(cm_lepcre(), 0);
        logcap cap;
        evts.clear();
        dg_evtsetsink([](int, int, const char* text) { evts.push_back(text); });
        std::vector<uint8_t> m(static_cast<size_t>(r.total), 0);
        auto h = reinterpret_cast<cm_msghdr*>(m.data());
        h->cls = r.cls;
        h->rc = -1;
        h->datalen = r.datalen;
        uint8_t buf[CM_MAXMSG];
        const auto one = [&] {
            ASSERT_EQ(r.from->sendto(cm_lepaddr()->path, m.data(), m.size()), r.total) << r.what;
            ASSERT_EQ(step(), 1) << r.what;
            if (r.answered) {
                ASSERT_EQ(cli.recv(buf, sizeof buf), r.total) << r.what;
            }
        };
        for (int i = 0; i < 10000; ++i) one();
        for (const std::string& l : r.lines)
            EXPECT_EQ(count_of(cap.log, l), 1) << r.what << ": " << l;
        EXPECT_EQ(evts.size(), static_cast<size_t>(r.events)) << r.what;
        clk.advance_ms(DG_LOGRATE_MS);
        one();
        for (const std::string& l : r.lines)
            EXPECT_EQ(count_of(cap.log, l), 2) << r.what << ": " << l;
        EXPECT_NE(cap.log.find("9999 more lines like the next were left out"), std::string::npos)
            << r.what << "\n"
            << cap.log.substr(0, 2000);
        EXPECT_LT(std::count(cap.log.begin(), cap.log.end(), '\n'), 60) << r.what;
        dgevt_reset();
        clk.advance_ms(DG_LOGRATE_MS);
    }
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

// A command's request meets the instance's queue full, with another sender
// blocked in sendto beside it: the command waits for room as that sender
// does, so that a freed slot is not always the other's, and gets through
// while the instance reads slowly.
TEST_F(linkfix, CommandSendToAFullInstanceQueueGetsItsTurn) {
    set_tulvminst(6);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 6, &ia), 0);
    std::filesystem::create_directories(cm_instdir());
    rawsock inst(ia.path);
    ASSERT_TRUE(inst.ok());
    cm_lep ep{};
    ASSERT_EQ(scmclcon(0, 6, &ep), 0);
    const std::string own = ep.own.path;
    std::vector<uint8_t> m(248, 0);
    auto h = reinterpret_cast<cm_msghdr*>(m.data());
    h->cls = L_WTEVT;
    h->datalen = 120;
    // the queue full
    rawsock filler(std::string(cm_slotdir()) + "/lcmcl06_1a_1");
    ASSERT_TRUE(filler.ok());
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", ia.path);
    while (::sendto(filler.fd, m.data(), m.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa),
                    sizeof sa) > 0) {
    }
    // another sender, blocked whenever the queue is full
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done)
            ::sendto(filler.fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    });
    usleep(20000);  // let it block first
    std::atomic<int> rc{1};
    std::thread cmd([&] { rc = scmclio(CM_IO_SND, &ep, m.data(), nullptr); });
    // the instance reads one datagram every 20 ms
    bool arrived = false;
    for (int i = 0; i < 150 && !arrived; ++i) {
        usleep(20000);
        uint8_t buf[CM_MAXMSG];
        std::string from;
        if (inst.recv(buf, sizeof buf, &from, 100) > 0 && from == own) arrived = true;
    }
    cmd.join();
    done = true;
    // free the other sender
    uint8_t buf[CM_MAXMSG];
    while (inst.recv(buf, sizeof buf, nullptr, 100) > 0) {
    }
    other.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(arrived);
    scmclepdel(&ep);
}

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
    EXPECT_NE(cap.log.find("ErrInfo: local pipe open to process '" + path + "'"),
              std::string::npos);
    EXPECT_EQ(cap.log.find("is dead"), std::string::npos) << cap.log;
}

}  // namespace
