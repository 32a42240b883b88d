// Message layouts travel intact through the real sockets, endpoint names keep
// their fields apart, and the endpoint files get the modes and liveness rules
// that the link relies on.
#include "protocol/local_messages.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/transport/link_fixture.h"

namespace {

struct namerow {
    int32_t dom, inst;
    const char* inst_name;
    const char* cli_prefix;
};

TEST_F(linkfix, EndpointNamesKeepDomainAndInstanceApart) {
    const namerow rows[] = {
        {0, 3, "lcmep03", "lcmcl03_"},
        {0, -1, "lcmep", "lcmcl_"},
        {1, 11, "lcmep1.11", "lcmcl1.11_"},
        {11, 1, "lcmep11.1", "lcmcl11.1_"},
        {0, 111, "lcmep0111", "lcmcl0111_"},
    };
    // the commands' sockets in the shared directory, the instance's apart
    std::string dir = root.dir() + "/TULVM/mailslot/";
    std::string idir = root.dir() + "/TULVM/instslot/";
    EXPECT_EQ(std::string(cm_slotdir()) + "/", dir);
    EXPECT_EQ(std::string(cm_instdir()) + "/", idir);
    for (const auto& r : rows) {
        cm_addr a, p;
        ASSERT_EQ(cm_instaddr(r.dom, r.inst, &a), 0);
        ASSERT_EQ(cm_cliprefix(r.dom, r.inst, &p), 0);
        EXPECT_EQ(a.kind, 1);
        EXPECT_EQ(std::string(a.path), idir + r.inst_name) << r.dom << "/" << r.inst;
        EXPECT_EQ(std::string(p.path), dir + r.cli_prefix) << r.dom << "/" << r.inst;
    }
    EXPECT_EQ(cm_pathpid("/x/lcmcl03_65f0a1_4242"), 4242);
    EXPECT_EQ(cm_pathpid("/x/lcmcl03_65f0a1_"), -1);
    EXPECT_EQ(cm_pathpid("/x/lcmcl03_65f0a1_12x"), -1);
    EXPECT_EQ(cm_pathpid(nullptr), -1);
}

TEST_F(linkfix, EndpointPathTooLongIsRefused) {
    std::string deep = root.dir() + "/" + std::string(90, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("TULVM_ROOT", deep.c_str(), 1);
    cm_addr a;
    EXPECT_EQ(cm_instaddr(0, 3, &a), -1);
    EXPECT_EQ(cm_everyaddr(0, 3, &a), -1);
    // a root where the instance's name fits and the one beside it does not
    const std::string base = root.dir() + "/";
    if (base.size() < 80) {
        const std::string edge = base + std::string(81 - base.size(), 'e');
        ASSERT_EQ(mkdir(edge.c_str(), 0700), 0);
        setenv("TULVM_ROOT", edge.c_str(), 1);
        EXPECT_EQ(cm_instaddr(0, 3, &a), 0);
        EXPECT_EQ(strlen(a.path), 104u);
        EXPECT_EQ(cm_everyaddr(0, 3, &a), -1);
    }
    setenv("TULVM_ROOT", root.dir().c_str(), 1);
}

// One row per monitor class: what the command fills, what the instance must
// see at the documented message offset, what it answers, and what the command
// reads back from the struct.
struct roundtrip {
    int32_t cls;
    int size;
    std::function<void(uint8_t*)> fill;          // command side, via the struct
    std::function<void(const uint8_t*)> expect;  // instance side, raw offsets
    std::function<void(uint8_t*)> answer;        // instance side, raw offsets
    std::function<void(const uint8_t*)> verify;  // command side, via the struct
};

TEST_F(linkfix, MonitorClassesRoundTripAtTheirOffsets) {
    const roundtrip rows[] = {
        {L_QRY1, L_QRY1_SIZE,
         [](uint8_t* m) { reinterpret_cast<qry1_msg*>(m)->unitid = 7; strcpy(reinterpret_cast<qry1_msg*>(m)->grpname, "G1"); },
         [](const uint8_t* m) { EXPECT_EQ(static_cast<int32_t>(rd32(m, 368)), 7); EXPECT_STREQ(reinterpret_cast<const char*>(m + 128), "G1"); },
         [](uint8_t* m) { strcpy(reinterpret_cast<char*>(m + 176), "hostA"); wr32(m, 368, 0xFFFFFFFF); wr32(m, 240, 64015); strcpy(reinterpret_cast<char*>(m + 302), "127.0.0.1"); },
         [](const uint8_t* m) {
             auto q = reinterpret_cast<const qry1_msg*>(m);
             EXPECT_STREQ(q->host, "hostA");
             EXPECT_EQ(q->unitid, -1);
             EXPECT_EQ(q->serial, 64015u);
             EXPECT_STREQ(q->monaddr, "127.0.0.1");
         }},
        {L_RDEVT, L_RDEVT_SIZE,
         [](uint8_t* m) { auto r = reinterpret_cast<rdevt_msg*>(m); r->vol.opcode = EVT_GETUID; r->vol.serial = 64015; r->vol.ldev = 0x1234; r->volcur = 0x1122334455667788ull; },
         [](const uint8_t* m) { EXPECT_EQ(rd32(m, 196), EVT_GETUID); EXPECT_EQ(rd32(m, 232), 64015u); EXPECT_EQ(rd16(m, 256), 0x1234); EXPECT_EQ(rd32(m, 168), 0x55667788u); EXPECT_EQ(rd32(m, 172), 0x11223344u); },
         [](uint8_t* m) { wr32(m, 364, 0xC0010000); m[369] = 2; wr32(m, 268, 3); m[274] = 9; },
         [](const uint8_t* m) {
             auto r = reinterpret_cast<const rdevt_msg*>(m);
             EXPECT_EQ(r->capword, 0xC0010000u);
             EXPECT_EQ(r->vkind, 2);
             EXPECT_EQ(r->vol.unitid, 3);
             EXPECT_EQ(r->vol.rsgid, 9);
         }},
        {L_WTEVT, L_WTEVT_SIZE,
         [](uint8_t* m) { auto w = reinterpret_cast<wtevt_req*>(m); w->subfn = WTEVT_WAITLCL; w->statmask = 0x80000004u; w->timeout = -1; w->musel = 65; strcpy(w->devname, "dev1"); },
         [](const uint8_t* m) { EXPECT_EQ(rd32(m, 128), 5u); EXPECT_EQ(rd32(m, 200), 0x80000004u); EXPECT_EQ(rd32(m, 204), 0xFFFFFFFFu); EXPECT_EQ(rd32(m, 240), 65u); EXPECT_STREQ(reinterpret_cast<const char*>(m + 165), "dev1"); },
         [](uint8_t* m) { m[212] = 3; wr32(m, 216, 0x10); m[215] = 4; m[244] = 1; },
         [](const uint8_t* m) {
             auto w = reinterpret_cast<const wtevt_req*>(m);
             EXPECT_EQ(w->volstat, 3);
             EXPECT_EQ(w->statbmp, 0x10u);
             EXPECT_EQ(w->ctgid, 4);
             EXPECT_EQ(w->qmgrp, 1);
         }},
        {L_WTSYN, L_WTSYN_SIZE,
         [](uint8_t* m) { auto s = reinterpret_cast<wtsyn_req*>(m); s->mode = WTSYN_SSEQ; s->seqno = 0xDEADBEEF; s->timeout = -1; s->incno = 6; },
         [](const uint8_t* m) { EXPECT_EQ(rd32(m, 128), 1u); EXPECT_EQ(rd32(m, 200), 0xDEADBEEFu); EXPECT_EQ(m[197], 6); },
         [](uint8_t* m) { m[209] = WTSYN_DONE; wr32(m, 224, 77); wr32(m, 216, 2); },
         [](const uint8_t* m) {
             auto s = reinterpret_cast<const wtsyn_req*>(m);
             EXPECT_EQ(s->result, WTSYN_DONE);
             EXPECT_EQ(s->curseq, 77u);
             EXPECT_EQ(s->unitid, 2);
         }},
    };
    fakeinst fi(3);
    ASSERT_TRUE(fi.start());
    cm_addr prefix;
    ASSERT_EQ(cm_cliprefix(0, 3, &prefix), 0);
    for (const auto& r : rows) {
        fakeinst_ans a;
        a.check = [&](const uint8_t* m, int n) {
            EXPECT_EQ(n, r.size);
            // the header as cm_sndrcv fills it
            EXPECT_EQ(rd16(m, 0), 1);
            EXPECT_EQ(strncmp(reinterpret_cast<const char*>(m + 2), prefix.path, strlen(prefix.path)), 0);
            EXPECT_EQ(static_cast<int32_t>(rd32(m, 112)), r.cls);
            EXPECT_EQ(rd32(m, 116), 0u);
            EXPECT_EQ(static_cast<int32_t>(rd32(m, 120)), -1);
            EXPECT_EQ(static_cast<int32_t>(rd32(m, 124)), r.size - 128);
            r.expect(m);
        };
        a.edit = [&](uint8_t* m, int) { r.answer(m); };
        fi.push(r.cls, a);
    }
    ASSERT_EQ(cm_open(), 0);
    for (const auto& r : rows) {
        alignas(8) uint8_t msg[CM_MAXMSG] = {};
        r.fill(msg);
        EXPECT_EQ(cm_sndrcv(msg, 0, r.cls, r.size, msg), 0) << "class " << r.cls;
        auto h = reinterpret_cast<const cm_msghdr*>(msg);
        EXPECT_EQ(h->cls, r.cls);
        EXPECT_EQ(h->rc, 0);
        EXPECT_STREQ(h->sender.path, fi.addr().path);
        r.verify(msg);
    }
    cm_close();
    fi.stop();
    EXPECT_EQ(fi.unexpected(), 0);
    EXPECT_EQ(fi.requests().size(), 4u);
}

TEST_F(linkfix, EndpointFilesModesAndSingleOwner) {
    set_tulvminst(5);
    ASSERT_EQ(cm_lepcre(), 0);
    struct stat st;
    ASSERT_EQ(stat(cm_slotdir(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // no other user can create or replace a name beside the instance's
    ASSERT_EQ(lstat(cm_instdir(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(stat(cm_lepaddr()->path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a second instance of the same number is refused while the first lives
    cm_lep other{};
    cm_peercache cache;
    EXPECT_EQ(scmclepcr(&other, &cache), -1);
    EXPECT_EQ(scmclchk(0, 5), 1);
    EXPECT_EQ(scmclchk(0, 6), 0);

    ASSERT_EQ(cm_open(), 0);
    // the command's own socket is open to the instance whatever its account
    uint8_t msg[L_RDEVT_SIZE] = {};
    cm_entf(L_RDEVT, [](cm_msghdr* req, uint32_t) -> cm_msghdr* {
        struct stat s;
        EXPECT_EQ(stat(req->sender.path, &s), 0);
        EXPECT_EQ(s.st_mode & 0777, 0666u);
        req->rc = 0;
        return req;
    });
    std::thread t([] {
        // serve until the one request has been taken (at most 10 s); the
        // command's wait is bounded by the guard probe besides
        for (int k = 0; k < 500; ++k)
            if (cm_reqwait(2) == 1 && cm_recvstep() == 1) break;
    });
    EXPECT_EQ(cm_sndrcv(msg, 0, L_RDEVT, L_RDEVT_SIZE, msg), 0);
    t.join();
    cm_close();
    cm_lepdel();
    EXPECT_NE(stat(cm_lepaddr()->path, &st), 0);

    // no socket for every user without TULVM_EVERYCLI
    cm_addr every;
    ASSERT_EQ(cm_everyaddr(0, 5, &every), 0);
    EXPECT_EQ(std::string(every.path), std::string(cm_lepaddr()->path) + ".every");
    ASSERT_EQ(cm_lepcre(), 0);
    EXPECT_NE(lstat(every.path, &st), 0);
    cm_lepdel();

    // with it, root and the instance's user keep their own socket, and every
    // other user gets one beside it; both go when the instance closes
    setenv("TULVM_EVERYCLI", "", 1);
    ASSERT_EQ(cm_lepcre(), 0);
    ASSERT_EQ(stat(cm_lepaddr()->path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(every.path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_uid, geteuid());
    // and a second instance of the number is refused while the first lives
    EXPECT_EQ(scmclepcr(&other, &cache), -1);
    cm_lepdel();
    EXPECT_NE(lstat(cm_lepaddr()->path, &st), 0);
    EXPECT_NE(lstat(every.path, &st), 0);
    unsetenv("TULVM_EVERYCLI");
}

// The mode each socket file has right after its bind, before anything can
// set it again: under a umask that leaves other-write on, another user's
// connect() must not find the instance's private socket open for a moment.
std::vector<std::pair<std::string, unsigned>> boundmodes;
void recordbound(const char* path) {
    struct stat st;
    boundmodes.emplace_back(path, lstat(path, &st) == 0 ? st.st_mode & 07777 : 07777u);
}

TEST_F(linkfix, SocketsAreBornWithTheirFinalModeUnderAnyUmask) {
    struct row {
        const char* what;
        mode_t umask;
    };
    const row rows[] = {{"umask 000", 0}, {"umask 020", 020}, {"umask 022", 022}};
    const mode_t saved = umask(0);
    umask(saved);
    set_tulvminst(6);
    setenv("TULVM_EVERYCLI", "", 1);
    stulvmc_state.bound = recordbound;
    for (const row& r : rows) {
        boundmodes.clear();
        umask(r.umask);
        const int made = cm_lepcre();
        const int opened = made == 0 ? cm_open() : -1;
        umask(saved);
        ASSERT_EQ(made, 0) << r.what;
        EXPECT_EQ(opened, 0) << r.what;
        ASSERT_EQ(boundmodes.size(), 3u) << r.what;
        // the instance's own socket, the one for every user, a command's
        const unsigned want[] = {0600, 0666, 0666};
        for (size_t i = 0; i < 3; ++i) {
            // never wider than the final mode; only the umask may take bits
            EXPECT_EQ(boundmodes[i].second & ~want[i], 0u) << r.what << " " << boundmodes[i].first;
            EXPECT_EQ(boundmodes[i].second, want[i] & ~r.umask)
                << r.what << " " << boundmodes[i].first;
            struct stat st;
            if (i < 2) {
                ASSERT_EQ(lstat(boundmodes[i].first.c_str(), &st), 0) << r.what;
                EXPECT_EQ(st.st_mode & 07777, want[i]) << r.what << " " << boundmodes[i].first;
            }
        }
        EXPECT_EQ(boundmodes[0].first, std::string(cm_lepaddr()->path)) << r.what;
        cm_close();
        cm_lepdel();
    }
    stulvmc_state.bound = nullptr;
    unsetenv("TULVM_EVERYCLI");
}

TEST_F(linkfix, StaleEndpointFileIsReplaced) {
    {
        fakeinst fi(4);
        ASSERT_TRUE(fi.start());
        fi.die();
        struct stat st;
        ASSERT_EQ(stat(fi.addr().path, &st), 0);  // left behind, like a killed process
        EXPECT_EQ(scmclchk(0, 4), 0);             // but nobody answers there
    }
    set_tulvminst(4);
    EXPECT_EQ(cm_lepcre(), 0);
    EXPECT_EQ(scmclchk(0, 4), 1);
    cm_lepdel();
}

// The socket for every user follows the rules of the instance's name: a stale
// file or another user's socket there is replaced, a live one of the
// instance's user keeps the instance down, with neither name left bound.
struct everyrow {
    const char* what;
    bool live;   // the socket found there is still bound
    uid_t owner;  // its file's owner
    int expect;  // scmclepcr
};

TEST_F(linkfix, TheSocketForEveryUserKeepsTheNameRules) {
    const everyrow rows[] = {
        {"a stale socket file", false, geteuid(), 0},
        {"a live socket of the instance's user", true, geteuid(), -1},
        {"another user's live socket", true, 65534, 0},
    };
    set_tulvminst(2);
    setenv("TULVM_EVERYCLI", "1", 1);
    std::filesystem::create_directories(cm_instdir());
    cm_addr first, every;
    ASSERT_EQ(cm_instaddr(0, 2, &first), 0);
    ASSERT_EQ(cm_everyaddr(0, 2, &every), 0);
    for (const auto& r : rows) {
        if (r.owner != geteuid() && geteuid() != 0) continue;  // needs chown
        auto there = std::make_unique<rawsock>(every.path);
        ASSERT_TRUE(there->ok()) << r.what;
        ASSERT_EQ(lchown(every.path, r.owner, r.owner), 0) << r.what;
        if (!r.live) {
            close(there->fd);  // the file stays, as after a killed instance
            there->fd = -1;
        }
        cm_lep ep{};
        cm_peercache cache;
        logcap cap;
        EXPECT_EQ(scmclepcr(&ep, &cache), r.expect) << r.what;
        struct stat st;
        if (r.expect == 0) {
            ASSERT_EQ(lstat(every.path, &st), 0) << r.what;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << r.what;
            EXPECT_EQ(st.st_uid, geteuid()) << r.what;
            EXPECT_EQ(st.st_mode & 0777, 0666u) << r.what;
            EXPECT_GE(ep.everyfd, 0) << r.what;
            EXPECT_EQ(cm_sockprobe(every.path), 0) << r.what;
            scmclepdel(&ep);
            EXPECT_NE(lstat(every.path, &st), 0) << r.what;
        } else {
            EXPECT_LT(ep.fd, 0) << r.what;
            EXPECT_LT(ep.everyfd, 0) << r.what;
            EXPECT_NE(lstat(first.path, &st), 0) << r.what;  // nothing left bound
            EXPECT_NE(cap.log.find(every.path), std::string::npos) << r.what << cap.log;
        }
        there.reset();
    }
    unsetenv("TULVM_EVERYCLI");
}

// The instance's socket directory is kept out of other users' reach, and a
// socket another user left at the instance's name does not keep it down.
struct instdirrow {
    const char* what;
    std::function<void(const std::string& dir, const std::string& name)> prepare;
    int expect;      // scmclepcr
    mode_t dirmode;  // afterwards, when it started
};

TEST_F(linkfix, InstanceNameIsOutOfOtherUsersReach) {
    if (geteuid() != 0) GTEST_SKIP() << "needs chown";
    const uid_t other = 65534;
    // a live socket bound by a child process that then runs as the other user
    std::vector<pid_t> squatters;
    auto squat = [&](const std::string& name) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (setgid(other) != 0 || setuid(other) != 0) _exit(2);
            rawsock s(name);
            char c = s.ok() ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'y') << "the other user could not bind " << name;
        squatters.push_back(pid);
    };
    const instdirrow rows[] = {
        {"no directory yet", [](const std::string&, const std::string&) {}, 0, 0755},
        {"a directory open to every user, as the shared one",
         [](const std::string& d, const std::string&) {
             ASSERT_EQ(mkdir(d.c_str(), 01777), 0);
             chmod(d.c_str(), 01777);
         },
         0, 0755},
        {"another user's socket at the name, live",
         [&](const std::string& d, const std::string& n) {
             ASSERT_EQ(mkdir(d.c_str(), 01777), 0);
             chmod(d.c_str(), 01777);
             squat(n);
         },
         0, 0755},
        {"another user's directory",
         [&](const std::string& d, const std::string&) {
             ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
             ASSERT_EQ(chown(d.c_str(), other, other), 0);
         },
         -1, 0},
        {"a link in place of the directory",
         [&](const std::string& d, const std::string&) {
             std::string real = d + ".real";
             ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
             ASSERT_EQ(symlink(real.c_str(), d.c_str()), 0);
         },
         -1, 0},
    };
    set_tulvminst(2);
    // the other user must reach the directory to bind in it
    chmod(root.dir().c_str(), 0755);
    std::filesystem::create_directories(root.dir() + "/TULVM");
    chmod((root.dir() + "/TULVM").c_str(), 0755);
    for (const auto& r : rows) {
        const std::string dir = cm_instdir();
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(dir + ".real");
        cm_addr a;
        ASSERT_EQ(cm_instaddr(0, 2, &a), 0);
        r.prepare(dir, a.path);
        cm_lep ep{};
        cm_peercache cache;
        EXPECT_EQ(scmclepcr(&ep, &cache), r.expect) << r.what;
        if (r.expect == 0) {
            struct stat st;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, r.dirmode) << r.what;
            ASSERT_EQ(lstat(a.path, &st), 0) << r.what;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << r.what;
            EXPECT_EQ(st.st_uid, geteuid()) << r.what;  // the name is the instance's now
            // and a command reaches it there
            EXPECT_EQ(scmclchk(0, 2), 1) << r.what;
            scmclepdel(&ep);
        } else {
            EXPECT_LT(ep.fd, 0) << r.what;
        }
    }
    for (pid_t p : squatters) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

}  // namespace

// The socket names come from the install root's real path on both sides, so
// that every spelling of one root names the same sockets in the same text; a
// real path whose names no longer fit a socket path ends the instance and a
// command with a line that says so, and a refused root ends a command before
// it makes a socket, with no attempt after it.
TEST_F(linkfix, SocketNamesComeFromTheRootsRealPath) {
    const std::string r = root.dir();
    set_tulvminst(3);
    ASSERT_EQ(symlink(".", (r + "/alias").c_str()), 0);
    const std::string spellings[] = {r + "/TULVM/../", r + "/alias/alias", r + "/./TULVM/.."};
    for (const std::string& s : spellings) {
        SCOPED_TRACE(s);
        setenv("TULVM_ROOT", s.c_str(), 1);
        cm_lep ep{};
        cm_peercache cache;
        ASSERT_EQ(scmclepcr(&ep, &cache), 0);
        EXPECT_EQ(std::string(ep.own.path), r + "/TULVM/instslot/lcmep03");
        EXPECT_EQ(std::string(ep.cliprefix.path), r + "/TULVM/mailslot/lcmcl03_");
        cm_lep cli{};
        ASSERT_EQ(scmclcon(0, 3, &cli), 0);
        EXPECT_EQ(std::string(stulvmc_state.instaddr.path), r + "/TULVM/instslot/lcmep03");
        EXPECT_EQ(std::string(cli.own.path).rfind(r + "/TULVM/mailslot/lcmcl03_", 0), 0u)
            << cli.own.path;
        scmcclose(&cli);
        scmclepdel(&ep);
    }

    // a short text whose real path leaves no room for the names
    const std::string deep = r + "/" + std::string(r.size() < 90 ? 100 - r.size() : 10, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(symlink(deep.c_str(), (r + "/s").c_str()), 0);
    setenv("TULVM_ROOT", (r + "/s").c_str(), 1);
    const std::string toolong =
        "local endpoint names below '" + deep + "' do not fit a socket path (108 bytes)";
    {
        logcap cap;
        cm_lep ep{};
        cm_peercache cache;
        EXPECT_EQ(scmclepcr(&ep, &cache), -1);
        EXPECT_NE(cap.log.find(toolong), std::string::npos) << cap.log;
    }
    {
        logcap cap;
        cm_lep cli{};
        EXPECT_EQ(scmclcon(0, 3, &cli), -2);
        EXPECT_LT(cli.fd, 0);
        EXPECT_NE(cap.log.find(toolong), std::string::npos) << cap.log;
    }

    // a root that is not there: the command ends at once, making nothing
    setenv("TULVM_ROOT", (r + "/gone").c_str(), 1);
    {
        logcap cap;
        cm_lep cli{};
        EXPECT_EQ(scmclcon(0, 3, &cli), -2);
        const std::string gone =
            "install root: '" + r + "/gone' cannot be reached (No such file or directory)";
        EXPECT_NE(cap.log.find(gone), std::string::npos) << cap.log;
        struct stat st;
        EXPECT_NE(lstat((r + "/gone").c_str(), &st), 0);
    }
    setenv("TULVM_ROOT", r.c_str(), 1);
}
