// Another user of the host against a root instance and root commands: the
// second user (uid 65534) runs as a child process of the test and talks to
// the instance's socket for every user directly, as anyone on the host can
// once the instance is started with TULVM_EVERYCLI. Its requests are answered
// as anyone's are, but an answer never reaches a socket other than the one
// that asked, a socket it never reads costs the instance at most one wait,
// and root's requests go by a socket of their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "tests/e2e/e2e_env.h"
#include "transport/local_endpoint.h"

namespace {

constexpr int kInst = 7;
constexpr int kNobody = 65534;  // the second user of the host

// A datagram socket bound at a path of the caller's choice.
struct dgsock {
    int fd = -1;
    explicit dgsock(const std::string& path, mode_t mode = 0666) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        unlink(path.c_str());
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
                        chmod(path.c_str(), mode) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    ~dgsock() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    // A datagram within ms: its length, 0 when none came.
    int recv(int ms) {
        uint8_t buf[2048];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        return static_cast<int>(::recv(fd, buf, sizeof buf, 0));
    }
    // Sends n bytes to path: the byte count, or -errno.
    int sendto(const std::string& path, const void* data, size_t n, int flags = 0) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        ssize_t r = ::sendto(fd, data, n, flags, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        return r < 0 ? -errno : static_cast<int>(r);
    }
};

// A request of class cls, total bytes long, the body filled with fill.
std::vector<uint8_t> request(int32_t cls, int total, uint8_t fill = 0) {
    std::vector<uint8_t> m(static_cast<size_t>(total), fill);
    auto* h = reinterpret_cast<cm_msghdr*>(m.data());
    memset(h, 0, sizeof *h);
    h->cls = cls;
    h->rc = -1;
    h->datalen = total - CM_HDRSIZE;
    return m;
}

// Runs fn in a child process as the second user; its result (0..255), or -1
// when the child did not end normally or could not become that user.
int asnobody(const std::function<int()>& fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        _exit(fn() & 0xFF);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st) == 126 ? -1 : WEXITSTATUS(st);
}

struct LocalPeers : ::testing::Test {
    e2e_env env;
    e2e_instance in{kInst, e2e_conf(), "64034:0"};
    std::string instpath;   // the instance's socket (root's and its user's)
    std::string everypath;  // the one beside it for every other user
    std::string prefix;     // the client names of its commands
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs a second user (setuid)";
        in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
        in.env.push_back("TULVM_EVERYCLI=1");  // without it a second user cannot reach it
        ASSERT_TRUE(env.start(&in)) << env.instlog();
        // another user must be able to reach the sockets below the temporary root
        ASSERT_EQ(chmod(env.root().c_str(), 0755), 0);
        ASSERT_EQ(chmod((env.root() + "/TULVM").c_str(), 0755), 0);
        setenv("TULVM_ROOT", env.root().c_str(), 1);
        cm_addr a;
        ASSERT_EQ(cm_instaddr(0, kInst, &a), 0);
        instpath = a.path;
        ASSERT_EQ(cm_everyaddr(0, kInst, &a), 0);
        everypath = a.path;
        ASSERT_EQ(cm_cliprefix(0, kInst, &a), 0);
        prefix = a.path;
    }
    void TearDown() override { unsetenv("TULVM_ROOT"); }
    runres run(const std::string& name, const std::vector<std::string>& args) {
        return env.run(name, args, kInst);
    }
};

// The second user's own plain client name is answered; a path below a
// directory it made under the client prefix gets nothing, and neither does a
// root-only socket its client name was turned into a link to after it sent.
TEST_F(LocalPeers, RepliesReachOnlyTheSocketThatAsked) {
    const std::vector<uint8_t> echo = request(20, 328, 0xA5);  // sent back as it came
    // the genuine case first: the second user is served
    const std::string plain = prefix + "1a_1";
    EXPECT_EQ(asnobody([&] {
                  dgsock s(plain);
                  if (!s.ok() || s.sendto(everypath, echo.data(), echo.size()) != 328) return 2;
                  return s.recv(5000) == 328 ? 0 : 1;
              }),
              0)
        << "the second user's own request was not answered\n"
        << env.instlog();

    // a socket below a directory made under the prefix
    const std::string dir = prefix + "1a_2";
    EXPECT_EQ(asnobody([&] {
                  if (mkdir(dir.c_str(), 0755) != 0) return 2;
                  dgsock s(dir + "/1a_3");
                  if (!s.ok() || s.sendto(everypath, echo.data(), echo.size()) != 328) return 3;
                  return s.recv(1500) == 0 ? 0 : 1;
              }),
              0)
        << "a planted path was answered";

    // a root-only socket that the second user may not send to itself
    const std::string victimpath = env.root() + "/victim";
    dgsock victim(victimpath, 0600);
    ASSERT_TRUE(victim.ok());
    EXPECT_EQ(asnobody([&] {
                  dgsock s(prefix + "1a_4");
                  return s.ok() && s.sendto(victimpath, echo.data(), echo.size()) == -EACCES ? 0
                                                                                             : 1;
              }),
              0);
    // the instance is held still while the user sends and then puts a link to
    // the victim in place of its own socket, so the link is there when the
    // request is read and answered
    ASSERT_EQ(kill(in.pid, SIGSTOP), 0);
    const std::string linked = prefix + "1a_5";
    const int r = asnobody([&] {
        dgsock s(linked);
        if (!s.ok() || s.sendto(everypath, echo.data(), echo.size()) != 328) return 2;
        if (unlink(linked.c_str()) != 0 || symlink(victimpath.c_str(), linked.c_str()) != 0)
            return 3;
        return 0;
    });
    ASSERT_EQ(kill(in.pid, SIGCONT), 0);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(victim.recv(2000), 0) << "the answer followed the link";
    EXPECT_TRUE(env.await([&] { return env.instlog(in); }, "answer dropped", 5000))
        << env.instlog(in);
    // and the instance goes on serving root's commands
    runres probe = run("twinprobe", {"-g", "G1"});
    EXPECT_EQ(probe.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n")
        << probe.err;
}

// The second user floods the instance from a socket it never reads; root's
// commands meanwhile answer in about their usual time: at most one wait of
// about a second for that user's full queue, not one per request.
TEST_F(LocalPeers, ClientThatNeverReadsCostsRootAtMostOneStall) {
    runres warm = run("twinprobe", {"-g", "G1"});
    ASSERT_EQ(warm.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n") << warm.err;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    fflush(nullptr);
    const pid_t flooder = fork();
    if (flooder == 0) {
        close(stop[1]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        dgsock s(prefix + "1a_6");
        if (!s.ok()) _exit(3);
        const std::vector<uint8_t> echo = request(20, 328, 0x5A);
        // 500 requests a second until the test is done: far more than one a
        // second, the pace at which waiting for each full reply would serve them
        for (;;) {
            pollfd p{stop[0], POLLIN, 0};
            if (poll(&p, 1, 2) != 0) _exit(0);
            s.sendto(everypath, echo.data(), echo.size(), MSG_DONTWAIT);
        }
    }
    ASSERT_GT(flooder, 0);
    close(stop[0]);
    usleep(300000);  // the flooder's queue is full by now
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        runres probe = run("twinprobe", {"-g", "G1"});
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        EXPECT_EQ(probe.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n")
            << probe.err;
        // one stall is about a second; a wait per queued request was 10 s and more
        EXPECT_LT(ms, 4000) << "probe " << i;
    }
    // the flood did reach the instance: replies to it were given up
    EXPECT_NE(env.instlog(in).find("ERROR:cm_rspsnd[Client(PID=6) of uid 65534 has no room; "
                                   "answer kept]"),
              std::string::npos)
        << env.instlog(in);
    close(stop[1]);
    int st = 0;
    EXPECT_EQ(waitpid(flooder, &st, 0), flooder);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// An attack run by the second user in a child process until stopped: fn gets
// the read end of a pipe that becomes readable when the test is done, and
// whether the user could be taken.
struct attack {
    pid_t pid = -1;
    int stopw = -1;
    // the stop pipes of the attacks running: a later child must not hold one
    // open, or that attack never sees its end
    static std::vector<int>& open() {
        static std::vector<int> fds;
        return fds;
    }
    explicit attack(const std::function<int(int stopfd)>& fn) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(p[1]);
            for (int fd : open()) close(fd);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
            _exit(fn(p[0]) & 0xFF);
        }
        close(p[0]);
        stopw = p[1];
        open().push_back(stopw);
    }
    // Stops the attack; the child's exit status, -1 when it did not end normally.
    int stop() {
        if (stopw >= 0) {
            close(stopw);
            auto& fds = open();
            fds.erase(std::remove(fds.begin(), fds.end(), stopw), fds.end());
        }
        stopw = -1;
        int st = 0;
        if (pid <= 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
        pid = -1;
        return WEXITSTATUS(st);
    }
    ~attack() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            stop();
        }
    }
};

bool stopped(int stopfd, int ms) {
    pollfd p{stopfd, POLLIN, 0};
    return poll(&p, 1, ms) != 0;
}

// The body of an attack of never-reading senders: 30 client sockets named
// <names><first + i> each send 11 requests of the largest size to the
// instance's socket for every user, say so on readyfd, and never read their
// answers until stopped.
int unreadsenders(const std::string& to, const std::string& names, int first, int readyfd,
                  int stopfd) {
    std::vector<std::unique_ptr<dgsock>> socks;
    const std::vector<uint8_t> big = request(20, CM_MAXMSG, 0x33);
    for (int i = 0; i < 30; ++i) {
        socks.push_back(std::make_unique<dgsock>(names + std::to_string(first + i)));
        if (!socks.back()->ok()) return 3;
    }
    for (int n = 0; n < 11; ++n)
        for (auto& s : socks)
            if (s->sendto(to, big.data(), big.size()) != CM_MAXMSG) return 4;
    char c = 1;
    if (write(readyfd, &c, 1) != 1) return 5;
    stopped(stopfd, -1);
    return 0;
}

// A root command during an attack ends as it does without one, within 2 s
// (and a margin of its own measured time, for a busy machine).
struct timedrun {
    runres r;
    long ms = 0;
};

struct LocalPeersShare : LocalPeers {
    timedrun timed(const std::string& name, const std::vector<std::string>& args) {
        const auto t0 = std::chrono::steady_clock::now();
        timedrun t;
        t.r = env.run(name, args, kInst, {}, 15000);
        t.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count());
        return t;
    }
    // Runs the command before, during (three times) and after the attack that
    // during() starts, and checks each against the one before.
    void checkroot(const std::string& name, const std::vector<std::string>& args,
                   const std::function<void()>& during, const std::function<void()>& after) {
        const timedrun base = timed(name, args);
        ASSERT_GE(base.r.status, 0) << base.r.err;
        const long bound = 2000 + 2 * base.ms;
        during();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 3; ++i) {
            const timedrun t = timed(name, args);
            EXPECT_EQ(t.r.status, base.r.status) << name << " during the attack, " << i << "\n"
                                                 << t.r.err;
            EXPECT_EQ(t.r.out, base.r.out) << i;
            EXPECT_LT(t.ms, bound) << name << " during the attack, " << i << " (alone "
                                   << base.ms << " ms)";
        }
        after();
        const timedrun t = timed(name, args);
        EXPECT_EQ(t.r.status, base.r.status) << name << " after the attack\n" << t.r.err;
        EXPECT_EQ(t.r.out, base.r.out);
        EXPECT_LT(t.ms, bound) << name << " after the attack (alone " << base.ms << " ms)";
    }
};

// The second user reads one socket and leaves another full: the replies that
// get through on the first buy no wait for the second, so root's commands are
// answered in about their usual time.
TEST_F(LocalPeersShare, AReadSocketBesideAFullOneBuysNoWait) {
    std::unique_ptr<attack> a;
    checkroot(
        "twinprobe", {"-g", "G1"},
        [&] {
            a = std::make_unique<attack>([&](int stopfd) {
                dgsock rd(prefix + "1a_11");
                dgsock full(prefix + "1a_12");
                if (!rd.ok() || !full.ok()) return 3;
                const std::vector<uint8_t> echo = request(20, 328, 0x5A);
                // a reply through the read socket between any two to the full one
                for (;;) {
                    if (full.sendto(everypath, echo.data(), echo.size()) != 328) return 4;
                    if (rd.sendto(everypath, echo.data(), echo.size()) != 328) return 5;
                    rd.recv(2000);
                    if (stopped(stopfd, 0)) return 0;
                }
            });
            ASSERT_GT(a->pid, 0);
            // the full socket's reply found no room at least once
            ASSERT_TRUE(env.await([&] { return env.instlog(in); },
                                  "ERROR:cm_rspsnd[Client(PID=12) of uid 65534 has no room; "
                                  "answer kept]",
                                  15000))
                << env.instlog(in);
        },
        [&] { EXPECT_EQ(a->stop(), 0); });
}

// The second user leaves replies unread in 30 sockets, enough to fill the
// instance socket's send buffer (unread datagrams stay charged to their
// sender): the last of it stays root's, and root's commands are answered.
TEST_F(LocalPeersShare, UnreadRepliesLeaveRootItsShareOfTheSendBuffer) {
    std::unique_ptr<attack> a;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    checkroot(
        "twinprobe", {"-g", "G1"},
        [&] {
            a = std::make_unique<attack>([&](int stopfd) {
                close(ready[0]);
                return unreadsenders(everypath, prefix + "1a_", 20, ready[1], stopfd);
            });
            close(ready[1]);
            ASSERT_GT(a->pid, 0);
            char c = 0;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
        },
        [&] { EXPECT_EQ(a->stop(), 0); });
}

// The second user holds local waits until the wait table would be full: its
// requests past its share are refused EX_ENOMEM, and root's waits still get
// an entry.
TEST_F(LocalPeersShare, WaitsOfAnotherUserLeaveRootItsShareOfTheTable) {
    std::unique_ptr<attack> a;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    checkroot(
        "twinhold", {"-g", "G1", "-nowait", "-l"},
        [&] {
            a = std::make_unique<attack>([&](int stopfd) {
                close(ready[0]);
                dgsock s(prefix + "1a_60");
                if (!s.ok()) return 3;
                wtevt_req m{};
                m.hdr.cls = L_WTEVT;
                m.hdr.rc = -1;
                m.hdr.datalen = int{L_WTEVT_SIZE} - int{CM_HDRSIZE};
                m.subfn = WTEVT_WAITLCL;
                strcpy(m.grpname, "G1");
                m.statmask = pairstat_tbl[strtostat(pairstat_tbl, "psus")].bitmap;
                m.timeout = 1000000;   // held for the whole test
                m.interval = 1000000;  // and never polled meanwhile
                m.musel = -1;
                int enomem = 0;
                int other = 0;
                std::thread reader([&] {
                    uint8_t buf[2048];
                    for (;;) {
                        pollfd p{s.fd, POLLIN, 0};
                        if (poll(&p, 1, 5000) <= 0) return;
                        if (::recv(s.fd, buf, sizeof buf, 0) != L_WTEVT_SIZE) {
                            ++other;
                            continue;
                        }
                        if (reinterpret_cast<cm_msghdr*>(buf)->rc == EX_ENOMEM)
                            ++enomem;
                        else
                            ++other;
                    }
                });
                for (int i = 0; i < 1024; ++i)
                    if (s.sendto(everypath, &m, sizeof m) != L_WTEVT_SIZE) return 4;
                reader.join();
                // a share of 7/8 of the table is held, the rest refused
                char c = static_cast<char>(enomem == 128 && other == 0 ? 0 : 1);
                if (write(ready[1], &c, 1) != 1) return 5;
                stopped(stopfd, -1);
                return 0;
            });
            close(ready[1]);
            ASSERT_GT(a->pid, 0);
            char c = 9;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            EXPECT_EQ(c, 0) << "the other user's waits past its share were not refused\n"
                            << env.instlog(in).substr(0, 3000);
        },
        [&] { EXPECT_EQ(a->stop(), 0); });
}

// The same with a partner instance over array 64035, so that a root status
// check travels to the partner and back, as in the main job.
struct LocalPeersPaired : LocalPeers {
    e2e_instance partner{kInst + 1, "", "64035:0"};
    // G1 on d1 (CL1-A, target 0, LUN 1), this side on serial, its partner's
    // monitor at port partnerport
    static std::string conf(int serial, int port, int partnerport) {
        return "TULVM_MON\nlocalhost " + std::to_string(port) + " 1000 3000\nTULVM_CMD\nSIM:" +
               std::to_string(serial) + ":0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 localhost " +
               std::to_string(partnerport) + "\n";
    }
    void SetUp() override {
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        in.conf = conf(64034, p0, p1);
        partner.conf = conf(64035, p1, p0);
        partner.simfile = "ldev 64035 1 CL1-A 0 1\npair 64035 1 0 tulv S PAIR 64034 1 fence data\n";
        LocalPeers::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(env.start(&partner)) << env.instlog();
    }
};

// Eight processes of the second user send requests to the instance without
// waiting for each answer (a second thread of each reads the answers, so
// nothing stalls): the queue they keep full is not root's. Root's commands go
// by the instance's own socket, are read first, their partner's answers get
// their turn, and each ends as it does alone, within a second.
TEST_F(LocalPeersPaired, APipelinedFloodOfAnotherUserLeavesRootItsOwnQueue) {
    const std::vector<std::string> args = {"-g", "G1", "-nowait"};
    const runres base = run("twinhold", args);
    ASSERT_EQ(base.out, "twinhold : status is PAIR.\n") << base.err;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<std::unique_ptr<attack>> as;
    for (int i = 0; i < 8; ++i) {
        as.push_back(std::make_unique<attack>([&, i](int stopfd) {
            close(ready[0]);
            dgsock s(prefix + "1a_" + std::to_string(70 + i));
            if (!s.ok()) return 3;
            const std::vector<uint8_t> echo = request(20, CM_MAXMSG, 0x77);
            std::atomic<bool> done{false};
            std::thread reader([&] {
                bool told = false;
                while (!done) {
                    if (s.recv(100) == CM_MAXMSG && !told) {
                        char c = 1;
                        told = write(ready[1], &c, 1) == 1;
                    }
                }
            });
            int r = 0;
            while (r == 0 && !stopped(stopfd, 0))
                if (s.sendto(everypath, echo.data(), echo.size()) != CM_MAXMSG) r = 4;
            done = true;
            reader.join();
            return r;
        }));
        ASSERT_GT(as.back()->pid, 0);
    }
    close(ready[1]);
    // the flood runs: every flooder has had answers
    for (int i = 0; i < 8; ++i) {
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << i;
    }
    close(ready[0]);
    for (int i = 0; i < 10; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const runres r = env.run("twinhold", args, kInst, {}, 15000);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count());
        EXPECT_EQ(r.status, base.status) << "during the flood, " << i << "\n" << r.err;
        EXPECT_EQ(r.out, base.out) << i;
        EXPECT_LT(ms, 1000) << "twinhold during the flood, " << i;
    }
    // the flood went on all along: each flooder's sends all went out
    for (auto& a : as) EXPECT_EQ(a->stop(), 0);
}

// Another user's command waits for its answer until it comes: while senders
// of the second user that never read fill the instance socket's send buffer,
// a third user's command gets no room for its answer, which the instance
// keeps; once those senders end, the command ends as it does alone.
TEST_F(LocalPeersPaired, AnAnswerThatFoundNoRoomComesWhenTheSendersEnd) {
    const int third = 1;  // a user of the host other than root and the second
    const std::string bin = e2e_cmdbin(env, third);
    const std::map<std::string, std::string> cenv = {{"TULVMINST", std::to_string(kInst)}};
    const runres alone =
        ppevt_runas(bin, "twinhold", {"-g", "G1", "-nowait"}, env.root(), cenv, 20000, third);
    ASSERT_EQ(alone.out, "twinhold : status is PAIR.\n") << alone.err;
    // never-reading senders added until a reply to them finds no room
    std::vector<std::unique_ptr<attack>> senders;
    const auto full = [&] {
        return env.instlog(in).find("of uid 65534 has no room; answer kept]") != std::string::npos;
    };
    for (int k = 0; k < 4 && !full(); ++k) {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        senders.push_back(std::make_unique<attack>([&, k, ready](int stopfd) {
            close(ready[0]);
            return unreadsenders(everypath, prefix + "1c_", 100 * k, ready[1], stopfd);
        }));
        close(ready[1]);
        ASSERT_GT(senders.back()->pid, 0);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        env.await([&] { return env.instlog(in); }, "of uid 65534 has no room; answer kept]", 5000);
    }
    EXPECT_TRUE(full()) << env.instlog(in);
    // the third user's command meanwhile: its answer finds no room and waits
    std::atomic<bool> done{false};
    runres during;
    std::thread cmd([&] {
        during =
            ppevt_runas(bin, "twinhold", {"-g", "G1", "-nowait"}, env.root(), cenv, 90000, third);
        done = true;
    });
    EXPECT_TRUE(env.await([&] { return env.instlog(in); },
                          "of uid " + std::to_string(third) + " has no room; answer kept]", 20000))
        << env.instlog(in);
    for (auto& s : senders) EXPECT_EQ(s->stop(), 0);
    // 15 s is a bound for a busy machine, not a wait: it ends as soon as its
    // answer comes
    for (int waited = 0; !done && waited < 15000; waited += 20) usleep(20000);
    EXPECT_TRUE(done) << "the command still waits 15 s after the senders ended";
    cmd.join();
    EXPECT_EQ(during.status, alone.status) << during.err;
    EXPECT_EQ(during.out, alone.out) << during.err;
}

// A command of another user under TULVM_EVERYCLI: the instance's own socket
// stays closed to it, and it is served through the socket beside it as
// before.
TEST_F(LocalPeers, AnotherUsersCommandIsServedByTheSocketBeside) {
    struct stat st;
    ASSERT_EQ(lstat(instpath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(everypath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_uid, 0u);
    // what the other user meets at the instance's own socket
    EXPECT_EQ(asnobody([&] {
                  dgsock s(prefix + "1a_90");
                  const std::vector<uint8_t> echo = request(20, 328);
                  return s.ok() && s.sendto(instpath, echo.data(), echo.size()) == -EACCES ? 0 : 1;
              }),
              0);
    const runres r = ppevt_runas(e2e_cmdbin(env, kNobody), "twinprobe", {"-g", "G1"}, env.root(),
                                 {{"TULVMINST", std::to_string(kInst)}}, 20000, kNobody);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n") << r.err;
}

// 10,000 class-3 requests (a class nobody serves), each answered -1: a
// handful of log lines, not one set per request.
TEST_F(LocalPeers, TenThousandUnservedRequestsGiveAHandfulOfLines) {
    dgsock cli(prefix + "1a_7");
    ASSERT_TRUE(cli.ok());
    const std::vector<uint8_t> m = request(3, 200);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(cli.sendto(instpath, m.data(), m.size()), 200) << i;
        if (cli.recv(5000) == 200) ++answered;
    }
    EXPECT_EQ(answered, 10000);
    // a second on, one more: its lines come with the count of those left out
    usleep(1100000);
    ASSERT_EQ(cli.sendto(instpath, m.data(), m.size()), 200);
    EXPECT_EQ(cli.recv(5000), 200);
    ASSERT_TRUE(
        env.await([&] { return env.instlog(in); }, "more lines like the next were left out", 5000))
        << env.instlog(in).substr(0, 3000);
    const std::string log = env.instlog(in);
    size_t lines = 0;
    for (size_t p = log.find("NO ENTRY (* cm_lrcvf[])() function"); p != std::string::npos;
         p = log.find("NO ENTRY (* cm_lrcvf[])() function", p + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 40u) << "one set of lines a second at most";
    EXPECT_LT(log.size(), 100000u);
}

}  // namespace
