// The client link: which replies count, the rejection record, streamed
// replies, connecting to an absent instance, and a wait that ends when the
// instance dies.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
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

TEST_F(linkfix, OnlyTheInstancesOwnWellFormedReplyCounts) {
    const replyrow rows[] = {
        {"good reply", from::instance, L_RDEVT, 376, 248, 0, nullptr},
        {"wrong class", from::instance, L_WTEVT, 376, 248, -1, "ERROR:cm_sndrcv[Invalid_resp]"},
        {"foreign socket, forged sender field", from::foreign, L_RDEVT, 376, 248, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
        {"length field disagrees", from::instance, L_RDEVT, 376, 250, -1,
         "ERROR:scmcrdpipe[invalid rbyte(376)]"},
        {"oversize datagram", from::instance, L_RDEVT, 1100, 972, -1,
         "ERROR:scmcrdpipe[invalid rbyte(1100)]"},
        {"short but consistent", from::instance, L_RDEVT, 300, 172, -1, "ERROR:cm_sndrcv[Invalid_resp]"},
        {"longer than the request", from::instance, L_RDEVT, 600, 472, -1, "ERROR:cm_sndrcv[Invalid_resp]"},
        {"instance socket, header names another sender", from::otherheader, L_RDEVT, 376, 248, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
        {"instance socket, another user", from::otheruser, L_RDEVT, 376, 248, -1,
         "ERROR:cm_sndrcv[Invalid_resp]"},
    };
    set_tulvminst(3);
    cm_addr ia;
    ASSERT_EQ(cm_instaddr(0, 3, &ia), 0);
    std::filesystem::create_directories(cm_slotdir());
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
            } else if (r.sender == from::instance) {
                inst.sendto(client, buf, static_cast<size_t>(r.total));
            } else if (r.sender == from::foreign) {
                foreign.sendto(client, buf, static_cast<size_t>(r.total));
            } else {
                pid_t pid = fork();
                if (pid == 0) {
                    if (setuid(65534) != 0) _exit(2);
                    _exit(inst.sendto(client, buf, static_cast<size_t>(r.total)) > 0 ? 0 : 1);
                }
                int status = 0;
                bool sent = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
                EXPECT_TRUE(sent) << "the other user's send did not go out";
                if (!sent) {  // unblock the command rather than hang
                    h->cls = -7;
                    inst.sendto(client, buf, static_cast<size_t>(r.total));
                }
            }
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
        // nothing past the caller's message is ever written
        for (size_t i = L_RDEVT_SIZE; i < sizeof msg; ++i) ASSERT_EQ(msg[i], 0x11) << r.what;
        // a refused reply is not handed over
        EXPECT_EQ(msg[200], r.expect < 0 ? 0x11 : 0x5A) << r.what;
    }
    cm_close();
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
        d[488] = 0xB9; d[489] = 0x01; d[490] = 0x00; d[491] = 0x02;
        d[492] = 0x24; d[493] = 0x01;
        d[464] = 0x00; d[465] = 0x01; d[466] = 0x02; d[467] = 0x03;
    };
    const rjerow rows[] = {
        {"L_CMD illegal request", L_CMD, L_CMD_SIZE, 244, fixed, true,
         {1, 0x00010203u, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"R_CMD at its own data offset", R_CMD, R_CMD_SIZE, 336, fixed, true,
         {1, 0x00010203u, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"codes taken from 500..503 when 488..491 are zero", L_CMD, L_CMD_SIZE, 244,
         [&](uint8_t* d) { fixed(d); memset(d + 488, 0, 4); d[500] = 0x12; d[501] = 0x34; d[502] = 0x56; d[503] = 0x78; },
         true, {1, 0x00010203u, 0x1234, 0x5678, 5, 0x24, 0x01}},
        {"information zero: record not valid", L_CMD, L_CMD_SIZE, 244,
         [&](uint8_t* d) { fixed(d); memset(d + 464, 0, 4); }, true, {0, 0, 0xB901, 0x0002, 5, 0x24, 0x01}},
        {"sense key with a flag bit only invalidates", L_CMD, L_CMD_SIZE, 244,
         [&](uint8_t* d) { fixed(d); d[482] = 0x25; }, true, {0, 0x77, 7, 7, 7, 7, 7}},
        {"class 9 leaves the record alone", L_RDEVT, L_RDEVT_SIZE, 0, nullptr, false, {1, 0x77, 7, 7, 7, 7, 7}},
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
    ev.edit = [](uint8_t* m, int) { wr32(m, 196, EVT_MORE); strcpy(reinterpret_cast<char*>(m + 128), "ev1"); };
    ev.more.push_back({[](uint8_t* m, int) { strcpy(reinterpret_cast<char*>(m + 128), "ev2"); }, 0});
    ev.more.push_back({[](uint8_t* m, int) { wr32(m, 196, EVT_STATUS); strcpy(reinterpret_cast<char*>(m + 128), "ev3"); }, 0});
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
    stulvmc_state.probe = [](const char*) { ++probes; errno = ENOENT; return -1; };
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

// A fake transport under the seam: the same checks apply to it.
struct seamstate {
    int opens = 0;
    bool fail_open = false;
    cm_addr inst{1, "/fake/lcmep"};
    cm_sender from{};
    std::vector<uint8_t> last;
    int32_t replycls = L_RDEVT;
    int32_t datalen = -1;  // >= 0: the reply's data length field, whatever was read
} seam;

const cm_linkops seamops = {
    [] { ++seam.opens; return seam.fail_open ? -1 : 0; },
    [] {},
    [](const void* msg, int size) {
        seam.last.assign(static_cast<const uint8_t*>(msg), static_cast<const uint8_t*>(msg) + size);
        return 0;
    },
    [](void* buf, int* len, cm_sender* f) {
        memcpy(buf, seam.last.data(), seam.last.size());
        auto h = static_cast<cm_msghdr*>(buf);
        h->sender = seam.inst;  // the instance writes its own path into a reply
        h->cls = seam.replycls;
        h->rc = 4;
        if (seam.datalen >= 0) h->datalen = seam.datalen;
        *len = static_cast<int>(seam.last.size());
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
    seam.from.addr.path[1] = 'X';
    EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), -1);
    seam.from.addr = seam.inst;
    // a data length field near the top of its range is refused, never added up
    for (int32_t dl : {INT32_MAX, INT32_MAX - 127, 0}) {
        seam.datalen = dl;
        EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), -1) << dl;
    }
    seam.datalen = -1;
    seam.from.hascred = 0;
    EXPECT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m), -1);
    seam.fail_open = true;
    seam.opens = 0;
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(seam.opens, 15);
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
    void put(const std::string& s) { EXPECT_EQ(write(wr, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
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
