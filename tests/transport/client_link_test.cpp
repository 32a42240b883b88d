// The client link: which replies count, the rejection record, streamed
// replies, connecting to an absent instance, and a wait that ends when the
// instance dies.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "protocol/exit_codes.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/transport/link_fixture.h"

namespace {

// How a rogue instance answers one class-9 request.
enum class from { instance, foreign, otheruser, otherheader };
struct replyrow {
    const char* what;
    from sender;
    int32_t cls;
    int total;    // bytes sent
    int datalen;  // header's data length
    int expect;   // cm_sndrcv result
    const char* logline;
};

// Datagrams of another socket or another user are passed over and the
// instance's reply that follows them counts; a wrong reply from the
// instance's own socket fails the call.
TEST_F(linkfix, OnlyTheInstancesOwnWellFormedReplyCounts) {
    const char* ignored = "WARNING:cm_sndrcv[datagram not from TULVM ignored (PID=";
    const replyrow rows[] = {
        {"good reply", from::instance, L_RDEVT, 376, 248, 0, nullptr},
        {"wrong class", from::instance, L_WTEVT, 376, 248, -1, "ERROR:cm_sndrcv[Invalid_resp]"},
        {"foreign socket, forged sender field", from::foreign, L_RDEVT, 376, 248, 0, ignored},
        {"foreign socket, bad length", from::foreign, L_RDEVT, 376, 250, 0, ignored},
        {"foreign socket, junk header only", from::foreign, L_RDEVT, 128, 0, 0, ignored},
        {"length field disagrees", from::instance, L_RDEVT, 376, 250, -1,
         "ERROR:scmcrdpipe[invalid rbyte(376)]"},
        {"oversize datagram", from::instance, L_RDEVT, 1100, 972, -1,
         "ERROR:scmcrdpipe[invalid rbyte(1100)]"},
        {"short but consistent", from::instance, L_RDEVT, 300, 172, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
        {"longer than the request", from::instance, L_RDEVT, 600, 472, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
        {"instance socket, header names another sender", from::otherheader, L_RDEVT, 376, 248, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
        {"instance socket, another user", from::otheruser, L_RDEVT, 376, 248, 0,
         "WARNING:cm_sndrcv[datagram not from TULVM ignored (PID="},
        {"instance socket, another user, bad length", from::otheruser, L_RDEVT, 376, 100, 0,
         ignored},
    };
    stepclock clk;  // each row's line gets a second of its own under the rate rule
    set_tulvminst(3);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 3, &ia), 0);
    std::filesystem::create_directories(cm_slotdir());
    std::filesystem::create_directories(cm_instdir());
    // another user must be able to reach the sockets below the temporary root
    chmod(root.dir().c_str(), 0755);
    chmod((root.dir() + "/TULVM").c_str(), 0755);
    rawsock inst(ia.path);
    ASSERT_TRUE(inst.ok());
    rawsock foreign(std::string(cm_slotdir()) + "/lcmep99");
    ASSERT_TRUE(foreign.ok());
    ASSERT_EQ(cm_open(), 0);
    for (const auto& r : rows) {
        if (r.sender == from::otheruser && geteuid() != 0) continue;  // needs setuid
        clk.advance_ms(1500);
        std::thread responder([&] {
            uint8_t buf[2048] = {};
            std::string client;
            int n = inst.recv(buf, sizeof buf, &client, 10000);
            if (n != L_RDEVT_SIZE) {
                ADD_FAILURE() << r.what << ": request not seen (" << n << ")";
                // the command waits until the instance is gone: let it see that
                unlink(ia.path);
                return;
            }
            auto h = reinterpret_cast<cm_msghdr*>(buf);
            h->sender = ia;  // what a forger would write
            h->cls = r.cls;
            h->rc = 0;
            h->datalen = r.datalen;
            memset(buf + 128, 0x5A, sizeof buf - 128);
            if (r.sender == from::otherheader) {
                snprintf(h->sender.path, sizeof h->sender.path, "%s/lcmep99", cm_slotdir());
                inst.sendto(client, buf, static_cast<size_t>(r.total));
                return;
            }
            if (r.sender == from::instance) {
                inst.sendto(client, buf, static_cast<size_t>(r.total));
                return;
            }
            // the stranger's datagram first, then the instance's own reply
            uint8_t junk[2048];
            memcpy(junk, buf, sizeof junk);
            memset(junk + 128, 0x66, sizeof junk - 128);
            if (r.sender == from::foreign) {
                EXPECT_EQ(foreign.sendto(client, junk, static_cast<size_t>(r.total)), r.total)
                    << r.what;
            } else {
                pid_t pid = fork();
                if (pid == 0) {
                    if (setuid(65534) != 0) _exit(2);
                    _exit(inst.sendto(client, junk, static_cast<size_t>(r.total)) > 0 ? 0 : 1);
                }
                int status = 0;
                bool sent = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
                EXPECT_TRUE(sent) << "the other user's send did not go out";
            }
            h->datalen = static_cast<int32_t>(L_RDEVT_SIZE) - static_cast<int32_t>(CM_HDRSIZE);
            inst.sendto(client, buf, L_RDEVT_SIZE);
        });
        logcap cap;
        alignas(8) uint8_t msg[L_RDEVT_SIZE + 64];
        memset(msg, 0x11, sizeof msg);
        int rc = cm_sndrcv(msg, 0, L_RDEVT, L_RDEVT_SIZE, msg);
        responder.join();
        EXPECT_EQ(rc, r.expect) << r.what;
        if (r.logline) {
            EXPECT_NE(cap.log.find(r.logline), std::string::npos) << r.what << "\n" << cap.log;
        }
        if (r.sender == from::foreign || r.sender == from::otheruser) {
            EXPECT_EQ(cap.log.find("Invalid_resp"), std::string::npos) << r.what << "\n" << cap.log;
            EXPECT_EQ(cap.log.find("invalid rbyte"), std::string::npos) << r.what << "\n"
                                                                        << cap.log;
        }
        // nothing past the caller's message is ever written
        for (size_t i = L_RDEVT_SIZE; i < sizeof msg; ++i) ASSERT_EQ(msg[i], 0x11) << r.what;
        // a refused reply is not handed over, nor is a stranger's datagram
        EXPECT_EQ(msg[200], r.expect < 0 ? 0x11 : 0x5A) << r.what;
    }
    cm_close();
}

// A flood at a waiting command's socket: every datagram is passed over, the
// command log gets the first line and no more within the second, and the
// instance's reply behind the flood still ends the call.
TEST_F(linkfix, AFloodOfStrangersDatagramsIsPassedOverUnderTheRateRule) {
    stepclock clk;  // the second of the rate rule does not pass
    set_tulvminst(3);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 3, &ia), 0);
    std::filesystem::create_directories(cm_slotdir());
    std::filesystem::create_directories(cm_instdir());
    rawsock inst(ia.path);
    ASSERT_TRUE(inst.ok());
    rawsock foreign(std::string(cm_slotdir()) + "/lcmcl03_0_1");
    ASSERT_TRUE(foreign.ok());
    ASSERT_EQ(cm_open(), 0);
    const int flood = 300;
    std::thread responder([&] {
        uint8_t buf[2048] = {};
        std::string client;
        if (inst.recv(buf, sizeof buf, &client, 10000) != L_WTEVT_SIZE) {
            ADD_FAILURE() << "request not seen";
            unlink(ia.path);
            return;
        }
        auto h = reinterpret_cast<cm_msghdr*>(buf);
        uint8_t junk[L_WTEVT_SIZE];
        memcpy(junk, buf, sizeof junk);
        reinterpret_cast<cm_msghdr*>(junk)->sender = ia;
        reinterpret_cast<cm_msghdr*>(junk)->rc = 0;
        // blocking sends: the queue holds a few, the command drains them
        for (int i = 0; i < flood; ++i) foreign.sendto(client, junk, i % 2 ? sizeof junk : 77);
        h->sender = ia;
        h->rc = 9;
        inst.sendto(client, buf, L_WTEVT_SIZE);
    });
    logcap cap;
    wtevt_req w{};
    EXPECT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), 9);
    responder.join();
    EXPECT_EQ(count_of(cap.log, "datagram not from TULVM ignored"), 1) << cap.log.substr(0, 2000);
    // a new second lets the next line through with the count of those left out
    clk.advance_ms(1500);
    std::thread again([&] {
        uint8_t buf[2048] = {};
        std::string client;
        if (inst.recv(buf, sizeof buf, &client, 10000) != L_WTEVT_SIZE) {
            unlink(ia.path);
            return;
        }
        foreign.sendto(client, buf, 50);
        reinterpret_cast<cm_msghdr*>(buf)->sender = ia;
        reinterpret_cast<cm_msghdr*>(buf)->rc = 0;
        inst.sendto(client, buf, L_WTEVT_SIZE);
    });
    EXPECT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), 0);
    again.join();
    EXPECT_EQ(count_of(cap.log, "datagram not from TULVM ignored"), 2);
    EXPECT_NE(cap.log.find(std::to_string(flood - 1) + " more lines like the next were left out"),
              std::string::npos)
        << cap.log.substr(0, 2000);
    cm_close();
}

// Whose socket is at the instance's name when the link opens and when it
// sends: only root's (or the command's own user's) gets a request; another
// user's ends cm_open after one attempt, and a send fails without going out.
struct ownerrow {
    const char* what;
    uid_t atopen;  // owner of the socket file when cm_open runs
    uid_t atsend;  // owner when cm_sndrcv sends
    int openrc;
    int tries;      // connection attempts made
    int sendrc;     // cm_sndrcv result (when open)
    bool received;  // the socket got the request
};

TEST_F(linkfix, AnotherUsersSocketAtTheInstanceNameGetsNoRequest) {
    if (geteuid() != 0) GTEST_SKIP() << "needs chown";
    const ownerrow rows[] = {
        {"root's socket", 0, 0, 0, 1, 0, true},
        {"another user's socket at open", 65534, 65534, -1, 1, 0, false},
        {"taken over by another user after open", 0, 65534, 0, 1, -1, false},
    };
    set_tulvminst(4);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 4, &ia), 0);
    std::filesystem::create_directories(cm_instdir());
    static int tries;
    for (const auto& r : rows) {
        stepclock clk;
        rawsock sq(ia.path);
        ASSERT_TRUE(sq.ok());
        ASSERT_EQ(lchown(ia.path, r.atopen, r.atopen), 0);
        tries = 0;
        stulvmc_state.probe = [](const char* p) {
            ++tries;
            return cm_sockprobe(p);
        };
        logcap cap;
        EXPECT_EQ(cm_open(), r.openrc) << r.what;
        EXPECT_LE(tries, r.tries) << r.what;
        EXPECT_EQ(clk.slept_ms(), 0) << r.what;  // no second attempt
        if (r.openrc < 0) {
            EXPECT_EQ(count_of(cap.log, "ERROR:cm_open[scmclcon() timeout_err]"), 1) << r.what;
            EXPECT_NE(cap.log.find("TULVM death detected or access is denied."), std::string::npos)
                << r.what;
        } else {
            ASSERT_EQ(lchown(ia.path, r.atsend, r.atsend), 0);
            std::thread responder([&] {
                uint8_t buf[2048];
                std::string client;
                if (r.received && sq.recv(buf, sizeof buf, &client, 10000) == L_RDEVT_SIZE) {
                    reinterpret_cast<cm_msghdr*>(buf)->rc = 0;
                    reinterpret_cast<cm_msghdr*>(buf)->sender = ia;
                    sq.sendto(client, buf, L_RDEVT_SIZE);
                }
            });
            uint8_t m[L_RDEVT_SIZE] = {};
            EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m), r.sendrc) << r.what;
            responder.join();
            if (r.sendrc < 0) {
                EXPECT_NE(cap.log.find("ERROR:cm_sndrcv[sndrcv send fail]"), std::string::npos)
                    << r.what;
            }
        }
        if (!r.received) {
            uint8_t buf[2048];
            EXPECT_EQ(sq.recv(buf, sizeof buf, nullptr, 50), 0) << r.what;
        }
        cm_close();
        stulvmc_state.probe = nullptr;
        stulvmc_state.deathreported = 0;
    }
}

// A command that may not write the instance's socket (EACCES: another user's
// command under TULVM_EVERYCLI) sends to the socket beside it for every user,
// and every check of the instance's socket is of that one: its owner at open
// and at each send, its life while the command waits. The reply still comes
// from the instance's own socket: one from the other socket is not the
// instance's.
TEST_F(linkfix, ACommandThatMayNotWriteTheInstancesSocketSendsBesideIt) {
    set_tulvminst(4);
    cm_addr ia, ea;
    ASSERT_EQ(cm_instaddr(0, 4, &ia), 0);
    ASSERT_EQ(cm_everyaddr(0, 4, &ea), 0);
    std::filesystem::create_directories(cm_instdir());
    rawsock inst(ia.path);
    auto every = std::make_unique<rawsock>(ea.path);
    ASSERT_TRUE(inst.ok() && every->ok());
    // what the kernel tells another user at a 0600 socket of root's; the
    // probes of the other socket are counted
    static std::string refused, beside;
    static std::atomic<int> probes;
    refused = ia.path;
    beside = ea.path;
    probes = 0;
    stulvmc_state.probe = [](const char* p) {
        if (refused == p) {
            errno = EACCES;
            return -1;
        }
        if (beside == p) ++probes;
        return fakeinst_guardprobe(p);
    };
    EXPECT_EQ(scmclchk(0, 4), 1);
    uint8_t buf[2048];
    if (geteuid() == 0) {
        // another user's socket there is no instance of ours: no request goes
        // there, and no attempt follows
        stepclock clk;
        ASSERT_EQ(lchown(ea.path, 65534, 65534), 0);
        logcap cap;
        EXPECT_EQ(cm_open(), -1);
        EXPECT_EQ(clk.slept_ms(), 0);
        EXPECT_NE(cap.log.find("(owner uid 65534)"), std::string::npos) << cap.log;
        EXPECT_NE(cap.log.find(ea.path), std::string::npos) << cap.log;
        ASSERT_EQ(lchown(ea.path, 0, 0), 0);
        stulvmc_state.deathreported = 0;
    }
    ASSERT_EQ(cm_open(), 0);
    EXPECT_STREQ(stulvmc_state.instaddr.path, ia.path);
    EXPECT_STREQ(stulvmc_state.sendaddr.path, ea.path);

    std::thread responder([&] {
        uint8_t q[2048];
        std::string client;
        if (every->recv(q, sizeof q, &client, 10000) != L_RDEVT_SIZE) return;
        // answered only after the waiting command has looked for the
        // instance between its read slices a few times: it must find it
        const int seen = probes;
        for (int i = 0; i < 1000 && probes < seen + 3; ++i) usleep(10000);
        auto h = reinterpret_cast<cm_msghdr*>(q);
        h->sender = ia;
        h->rc = 5;
        every->sendto(client, q, L_RDEVT_SIZE);  // not the instance's socket
        h->rc = 7;
        inst.sendto(client, q, L_RDEVT_SIZE);
    });
    {
        logcap cap;
        uint8_t m[L_RDEVT_SIZE] = {};
        EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m), 7);
        responder.join();
        EXPECT_NE(cap.log.find("datagram not from TULVM ignored"), std::string::npos) << cap.log;
        EXPECT_EQ(inst.recv(buf, sizeof buf, nullptr, 50), 0);  // nothing went there
    }
    if (geteuid() == 0) {
        // the socket for every user changed hands after the open
        ASSERT_EQ(lchown(ea.path, 65534, 65534), 0);
        logcap cap;
        uint8_t m[L_RDEVT_SIZE] = {};
        EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m), -1);
        EXPECT_NE(cap.log.find("ERROR:cm_sndrcv[sndrcv send fail]"), std::string::npos);
        EXPECT_EQ(every->recv(buf, sizeof buf, nullptr, 50), 0);
        ASSERT_EQ(lchown(ea.path, 0, 0), 0);
    }
    // the socket it sent to goes while it waits: the wait ends, though the
    // instance's own socket is still there
    std::thread closer([&] {
        if (every->recv(buf, sizeof buf, nullptr, 10000) == L_WTEVT_SIZE) every.reset();
    });
    {
        logcap cap;
        wtevt_req w{};
        w.subfn = WTEVT_WAITLCL;
        w.timeout = 100000;
        EXPECT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), -1);
        closer.join();
        EXPECT_NE(cap.log.find("ERROR:scmcrdpipe[TULVM is dead]"), std::string::npos) << cap.log;
    }
    cm_close();
}

// Another user puts something at the name a command takes for its socket,
// known in advance from the time and the process id: the command takes
// another name of the form the instance accepts and is answered; with every
// name it tries taken, it fails naming the owner of what it met.
TEST_F(linkfix, ClientNameTakenByAnotherUserIsPassedBy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs chown";
    enum class plant { directory, socket };
    struct row {
        const char* what;
        plant kind;
    };
    const row rows[] = {{"a directory", plant::directory},
                        {"another user's socket", plant::socket}};
    set_tulvminst(5);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 5, &ia), 0);
    cm_addr pre;
    ASSERT_EQ(cm_cliprefix(0, 5, &pre), 0);
    std::filesystem::create_directories(cm_instdir());
    std::filesystem::create_directories(cm_slotdir());
    chmod(cm_slotdir(), 01777);
    const std::string prefix = pre.path;
    auto nameof = [&](uint32_t v) {
        char tail[64];
        snprintf(tail, sizeof tail, "%x_%d", static_cast<unsigned>(v), static_cast<int>(getpid()));
        return prefix + tail;
    };
    // what the other user leaves at a name, owned by uid 65534
    std::vector<std::unique_ptr<rawsock>> socks;
    auto put = [&](plant kind, const std::string& path) {
        if (kind == plant::directory)
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        else
            socks.push_back(std::make_unique<rawsock>(path));
        ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
    };
    auto clear = [&](const std::string& path) {
        rmdir(path.c_str());
        unlink(path.c_str());
    };
    for (const auto& r : rows) {
        stepclock clk;
        rawsock inst(ia.path);
        ASSERT_TRUE(inst.ok());
        // the name of this second and of the next few, should the clock tick on
        const uint32_t now = static_cast<uint32_t>(time(nullptr));
        std::vector<std::string> planted;
        for (uint32_t t = now; t < now + 3; ++t) {
            planted.push_back(nameof(t));
            put(r.kind, planted.back());
        }
        std::string client;
        logcap cap;
        const int opened = cm_open();
        EXPECT_EQ(opened, 0) << r.what << "\n" << cap.log;
        if (opened != 0) {
            for (const auto& p : planted) clear(p);
            socks.clear();
            continue;
        }
        std::thread responder([&] {
            uint8_t buf[2048];
            if (inst.recv(buf, sizeof buf, &client, 10000) != L_RDEVT_SIZE) return;
            reinterpret_cast<cm_msghdr*>(buf)->rc = 0;
            reinterpret_cast<cm_msghdr*>(buf)->sender = ia;
            inst.sendto(client, buf, L_RDEVT_SIZE);
        });
        uint8_t m[L_RDEVT_SIZE] = {};
        EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m), 0) << r.what << "\n" << cap.log;
        responder.join();
        cm_close();
        // another name, of the instance's client form: 1-8 hex digits, "_", our pid
        EXPECT_EQ(std::find(planted.begin(), planted.end(), client), planted.end()) << client;
        ASSERT_EQ(client.compare(0, prefix.size(), prefix), 0) << client;
        const std::string tail = client.substr(prefix.size());
        const size_t hex = tail.find_first_not_of("0123456789abcdef");
        EXPECT_TRUE(hex >= 1 && hex <= 8) << client;
        EXPECT_EQ(tail.substr(hex), "_" + std::to_string(getpid())) << client;
        // what the other user put there is left alone
        for (const auto& p : planted) {
            struct stat st;
            ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
            EXPECT_EQ(st.st_uid, 65534u) << p;
            EXPECT_EQ(S_ISDIR(st.st_mode), r.kind == plant::directory) << p;
        }

        // every later name taken too: the failure names the owner
        stulvmc_state.namevalue = [] { return uint32_t{0x5eed1e55}; };
        put(r.kind, nameof(0x5eed1e55));
        stulvmc_state.createreported = 0;
        logcap cap2;
        EXPECT_EQ(cm_open(), -1) << r.what;
        EXPECT_NE(cap2.log.find("(taken by owner uid 65534)"), std::string::npos)
            << r.what << "\n" << cap2.log;
        EXPECT_NE(cap2.log.find(nameof(0x5eed1e55)), std::string::npos) << cap2.log;
        stulvmc_state.namevalue = nullptr;
        for (const auto& p : planted) clear(p);
        clear(nameof(0x5eed1e55));
        socks.clear();
        stulvmc_state.deathreported = 0;
    }
}

// Rejection record rows: the class, where its data area starts, the sense
// bytes the instance sets, and the record expected.
struct rjerow {
    const char* what;
    int32_t cls;
    int size;
    int dataoff;
    std::function<void(uint8_t* d)> sense;
    bool touched;
    cm_rjerec want;
};

TEST_F(linkfix, RejectedCommandFillsTheRejectionRecord) {
    auto fixed = [](uint8_t* d) {
        d[480] = 0x70;
        d[482] = 5;
        d[488] = 0xB9;
        d[489] = 0x01;
        d[490] = 0x00;
        d[491] = 0x02;
        d[492] = 0x24;
        d[493] = 0x01;
        d[464] = 0x00;
        d[465] = 0x01;
        d[466] = 0x02;
        d[467] = 0x03;
    };
    const rjerow rows[] = {
        {"L_CMD illegal request",
         L_CMD,
         L_CMD_SIZE,
         244,
         fixed,
         true,
         {1, 0x00010203u, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"R_CMD at its own data offset",
         R_CMD,
         R_CMD_SIZE,
         336,
         fixed,
         true,
         {1, 0x00010203u, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"codes taken from 500..503 when 488..491 are zero",
         L_CMD,
         L_CMD_SIZE,
         244,
         [&](uint8_t* d) {
             fixed(d);
             memset(d + 488, 0, 4);
             d[500] = 0x12;
             d[501] = 0x34;
             d[502] = 0x56;
             d[503] = 0x78;
         },
         true,
         {1, 0x00010203u, 0x1234, 0x5678, 5, 0x24, 0x01}},
        {"information zero: record not valid",
         L_CMD,
         L_CMD_SIZE,
         244,
         [&](uint8_t* d) {
             fixed(d);
             memset(d + 464, 0, 4);
         },
         true,
         {0, 0, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"sense key with a flag bit only invalidates",
         L_CMD,
         L_CMD_SIZE,
         244,
         [&](uint8_t* d) {
             fixed(d);
             d[482] = 0x25;
         },
         true,
         {0, 0x77, 7, 7, 7, 7, 7}},
        {"class 9 leaves the record alone",
         L_RDEVT,
         L_RDEVT_SIZE,
         0,
         nullptr,
         false,
         {1, 0x77, 7, 7, 7, 7, 7}},
    };
    fakeinst fi(2);
    ASSERT_TRUE(fi.start());
    ASSERT_EQ(cm_open(), 0);
    for (const auto& r : rows) {
        cm_rjeinfo = {1, 0x77, 7, 7, 7, 7, 7};
        fakeinst_ans a;
        a.rc = EX_CMDRJE;
        if (r.sense) a.edit = [&](uint8_t* m, int) { r.sense(m + r.dataoff); };
        fi.push(r.cls, a);
        alignas(8) uint8_t msg[CM_MAXMSG] = {};
        EXPECT_EQ(cm_sndrcv(msg, 0, r.cls, r.size, msg), EX_CMDRJE) << r.what;
        const cm_rjerec& g = cm_rjeinfo;
        EXPECT_EQ(g.valid, r.want.valid) << r.what;
        EXPECT_EQ(g.info, r.want.info) << r.what;
        EXPECT_EQ(g.code1, r.want.code1) << r.what;
        EXPECT_EQ(g.code2, r.want.code2) << r.what;
        EXPECT_EQ(g.skey, r.want.skey) << r.what;
        EXPECT_EQ(g.asc, r.want.asc) << r.what;
        EXPECT_EQ(g.ascq, r.want.ascq) << r.what;
    }
    cm_close();
}

TEST_F(linkfix, StreamedRepliesArriveThroughCmRcv) {
    fakeinst fi(1);
    ASSERT_TRUE(fi.start());
    // an event read: the first reply says more follow, the last carries 0x100
    fakeinst_ans ev;
    ev.check = [](const uint8_t* m, int) { EXPECT_EQ(rd32(m, 196), EVT_READ_ALL); };
    ev.edit = [](uint8_t* m, int) {
        wr32(m, 196, EVT_MORE);
        strcpy(reinterpret_cast<char*>(m + 128), "ev1");
    };
    ev.more.push_back(
        {[](uint8_t* m, int) { strcpy(reinterpret_cast<char*>(m + 128), "ev2"); }, 0});
    ev.more.push_back({[](uint8_t* m, int) {
                           wr32(m, 196, EVT_STATUS);
                           strcpy(reinterpret_cast<char*>(m + 128), "ev3");
                       },
                       0});
    fi.push(L_RDEVT, ev);
    // an L_RDCFG stream: body byte 32 (message 160) holds 0x100 in the last
    fakeinst_ans cfg;
    cfg.edit = [](uint8_t* m, int) { wr32(m, 160, 1); };
    cfg.more.push_back({[](uint8_t* m, int) { wr32(m, 160, 0x100); }, 0});
    fi.push(L_RDCFG, cfg);

    ASSERT_EQ(cm_open(), 0);
    rdevt_msg m{};
    m.vol.opcode = EVT_READ_ALL;
    ASSERT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), 0);
    std::vector<std::string> names{m.grpname};
    while (m.vol.opcode != EVT_STATUS && names.size() < 10) {
        ASSERT_EQ(cm_rcv(L_RDEVT, &m), 0);
        names.push_back(m.grpname);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ev1", "ev2", "ev3"}));

    alignas(8) uint8_t c[L_RDCFG_SIZE] = {};
    ASSERT_EQ(cm_sndrcv(c, 0, L_RDCFG, L_RDCFG_SIZE, c), 0);
    EXPECT_EQ(rd32(c, 160), 1u);
    ASSERT_EQ(cm_rcv(L_RDCFG, c), 0);
    EXPECT_EQ(rd32(c, 160), 0x100u);

    // a follow-up of another class than the one asked for is refused
    fakeinst_ans two;
    two.more.push_back({nullptr, 0});
    fi.push(L_RDEVT, two);
    ASSERT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), 0);
    logcap cap;
    EXPECT_EQ(cm_rcv(L_WTEVT, &m), -1);
    EXPECT_NE(cap.log.find("ERROR:cm_rcv[Invalid_resp]"), std::string::npos);
    cm_close();
}

TEST_F(linkfix, OpenWithoutInstanceMakesFifteenAttempts) {
    stepclock clk;
    static int probes;
    probes = 0;
    stulvmc_state.probe = [](const char*) {
        ++probes;
        errno = ENOENT;
        return -1;
    };
    set_tulvminst(7);
    logcap cap;
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(probes, 15);
    EXPECT_EQ(clk.slept_ms(), 14 * 200);
    EXPECT_EQ(count_of(cap.log, "ERROR:cm_open[scmclcon() timeout_err]"), 1);
    EXPECT_EQ(count_of(cap.log, "TULVM death detected or access is denied."), 1);
    // the death is logged once per process
    EXPECT_EQ(cm_reopen(), -1);
    EXPECT_EQ(count_of(cap.log, "TULVM death detected or access is denied."), 1);
    EXPECT_EQ(count_of(cap.log, "ERROR:cm_open[scmclcon() timeout_err]"), 2);
    // every failed attempt removed its own endpoint file again
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator(cm_slotdir())) {
        (void)e;
        ++left;
    }
    EXPECT_EQ(left, 0);
}

TEST_F(linkfix, InstanceDeathEndsAWait) {
    for (bool stale : {true, false}) {
        fakeinst fi(6);
        ASSERT_TRUE(fi.start());
        fakeinst_ans wait;
        wait.noreply = true;  // the event wait never ends by itself
        fi.push(L_WTEVT, wait);
        ASSERT_EQ(cm_open(), 0);
        std::thread killer([&] {
            // the instance goes in any case, so the wait below always ends
            EXPECT_TRUE(fi.waitreqs(1, 10000));
            if (stale)
                fi.die();
            else
                fi.stop();
        });
        wtevt_req w{};
        w.subfn = WTEVT_WAITLCL;
        w.timeout = 100000;
        logcap cap;
        EXPECT_EQ(cm_sndrcv(&w, 0, L_WTEVT, L_WTEVT_SIZE, &w), -1) << stale;
        killer.join();
        EXPECT_NE(cap.log.find("ERROR:scmcrdpipe[TULVM is dead]"), std::string::npos) << cap.log;
        EXPECT_NE(cap.log.find("ERROR:cm_sndrcv[sndrcv resp fail]"), std::string::npos);
        cm_close();
    }
}

TEST_F(linkfix, LinkNotOpenFailsAtOnce) {
    uint8_t m[L_RDEVT_SIZE] = {};
    logcap cap;
    EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m), -1);
    EXPECT_EQ(cm_sndrcv(m, 0, L_RDEVT, 1025, m), -1);
    EXPECT_EQ(count_of(cap.log, "ERROR:cm_sndrcv[sndrcv send fail]"), 2);
    EXPECT_EQ(cm_rcv(L_RDEVT, m), -1);
    EXPECT_EQ(cm_rcv(3, m), -1);  // no fixed size: nothing can count as its reply
    EXPECT_EQ(cm_close(), 0);
}

// A fake transport under the seam: the same checks apply to it. Each
// request is answered by the datagrams of `before` (their senders, and
// whether their length was bad), then by the instance's reply.
struct seamdgram {
    cm_sender from;
    bool badlen;
};
struct seamstate {
    int opens = 0;
    int openrc = 0;
    int recvs = 0;
    cm_addr inst{1, "/fake/lcmep"};
    cm_sender from{};
    std::vector<seamdgram> before;
    size_t next = 0;
    std::vector<uint8_t> last;
    int32_t replycls = L_RDEVT;
    int32_t datalen = -1;  // >= 0: the reply's data length field, whatever was read
} seam;

const cm_linkops seamops = {
    [] {
        ++seam.opens;
        return seam.openrc;
    },
    [] {},
    [](const void* msg, int size) {
        seam.last.assign(static_cast<const uint8_t*>(msg), static_cast<const uint8_t*>(msg) + size);
        seam.next = 0;
        return 0;
    },
    [](void* buf, int* len, cm_sender* f) {
        ++seam.recvs;
        memcpy(buf, seam.last.data(), seam.last.size());
        auto h = static_cast<cm_msghdr*>(buf);
        h->sender = seam.inst;  // the instance writes its own path into a reply
        h->cls = seam.replycls;
        h->rc = 4;
        *len = static_cast<int>(seam.last.size());
        if (seam.next < seam.before.size()) {
            const seamdgram& d = seam.before[seam.next++];
            h->rc = 5;  // never handed over
            *f = d.from;
            return d.badlen ? -2 : 0;
        }
        if (seam.datalen >= 0) h->datalen = seam.datalen;
        *f = seam.from;
        return 0;
    },
    [] { return static_cast<const cm_addr*>(&seam.inst); },
};

TEST_F(linkfix, FakeTransportUnderTheSeam) {
    stepclock clk;
    seam = seamstate{};
    seam.from.addr = seam.inst;
    seam.from.uid = geteuid();
    seam.from.hascred = 1;
    cm_setlinkops(&seamops);
    ASSERT_EQ(cm_open(), 0);
    EXPECT_EQ(seam.opens, 1);
    rdevt_msg m{};
    EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), 4);

    // datagrams the link passes over before the instance's reply
    cm_sender other = seam.from;
    other.addr.path[1] = 'X';
    cm_sender nocred = seam.from;
    nocred.hascred = 0;
    nocred.uid = static_cast<uid_t>(-1);
    cm_sender stranger = seam.from;
    stranger.uid = geteuid() == 0 ? 65534 : geteuid() + 1;
    cm_sender unbound = seam.from;
    unbound.addr.path[0] = '\0';
    struct row {
        const char* what;
        std::vector<seamdgram> before;
    };
    const row rows[] = {
        {"another socket", {{other, false}}},
        {"no credentials", {{nocred, false}}},
        {"another user at the instance's path", {{stranger, false}}},
        {"an unbound sender", {{unbound, false}}},
        {"bad lengths of strangers", {{other, true}, {stranger, true}, {nocred, true}}},
    };
    for (const auto& r : rows) {
        seam.before = r.before;
        seam.recvs = 0;
        logcap cap;
        EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), 4) << r.what;
        EXPECT_EQ(seam.recvs, static_cast<int>(r.before.size()) + 1) << r.what;
        EXPECT_EQ(cap.log.find("Invalid_resp"), std::string::npos) << r.what;
    }
    // a bad length from the instance itself still fails the call
    seam.before = {{seam.from, true}};
    {
        logcap cap;
        EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), -1);
        EXPECT_NE(cap.log.find("ERROR:cm_sndrcv[sndrcv resp fail]"), std::string::npos);
    }
    seam.before.clear();

    // a data length field near the top of its range is refused, never added up
    for (int32_t dl : {INT32_MAX, INT32_MAX - 127, 0}) {
        seam.datalen = dl;
        EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), -1) << dl;
    }
    seam.datalen = -1;
    seam.openrc = -1;
    seam.opens = 0;
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(seam.opens, 15);
    // the instance's name is another user's: one attempt, no wait
    seam.openrc = -2;
    seam.opens = 0;
    int64_t slept = clk.slept_ms();
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(seam.opens, 1);
    EXPECT_EQ(clk.slept_ms(), slept);
    cm_setlinkops(nullptr);
}

// Points fd 0 at a pipe for the object's life; the write end stays open until
// finish() so a reader can be kept waiting.
struct stdinpipe {
    int saved = dup(0);
    int wr = -1;
    stdinpipe() {
        int p[2];
        if (pipe(p) == 0) {
            dup2(p[0], 0);
            close(p[0]);
            wr = p[1];
        }
        clearerr(stdin);
    }
    void put(const std::string& s) {
        EXPECT_EQ(write(wr, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void finish() {
        if (wr >= 0) close(wr);
        wr = -1;
    }
    ~stdinpipe() {
        finish();
        usleep(20000);  // let a reader left behind see the end of input
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
    }
};

TEST(tulvmc_tty, ConsoleLineIsCutAndTerminated) {
    struct row {
        std::string input;
        std::string line;
    };
    const row rows[] = {
        {"hello\nrest", "hello\n"},
        {"\n", "\n"},
        {std::string(600, 'a') + "\n", std::string(512, 'a') + "\n"},
        {"eof", "eof\n"},
    };
    for (const auto& r : rows) {
        stdinpipe in;
        in.put(r.input);
        in.finish();
        int mode = 3;
        ASSERT_EQ(cm_ttyread(&mode), 0);
        std::string got;
        mode = 1;
        for (int c; (c = cm_ttyread(&mode)) != EOF;) got.push_back(static_cast<char>(c));
        EXPECT_EQ(got, r.line);
        // drain what stdio buffered so the next row starts clean
        mode = 0;
        while (cm_ttyread(&mode) != EOF) {
        }
    }
}

TEST_F(linkfix, ConsoleWaitEndsWithTheLineOrTheInstance) {
    fakeinst fi(9);
    ASSERT_TRUE(fi.start());
    ASSERT_EQ(cm_open(), 0);
    {
        stdinpipe in;
        in.put("take over\n");
        EXPECT_EQ(cm_fdwait(0), 0);
        int mode = 1;
        std::string got;
        for (int c; (c = cm_ttyread(&mode)) != EOF;) got.push_back(static_cast<char>(c));
        EXPECT_EQ(got, "take over\n");
    }
    {
        stdinpipe in;  // no line comes
        std::thread killer([&] {
            usleep(50000);
            fi.stop();
        });
        logcap cap;
        EXPECT_EQ(cm_fdwait(4), -1);
        killer.join();
        EXPECT_NE(cap.log.find("ERROR:scmcfdwt[TULVM is dead]"), std::string::npos);
        EXPECT_NE(cap.log.find("ERROR:cm_fdwait[WAIT resp fail, fd=4]"), std::string::npos);
    }
    cm_close();
}

}  // namespace
