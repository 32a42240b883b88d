// A second user of the host (uid 65534) against a root instance and root
// commands on their local sockets: the instance's name cannot be taken from
// them, and datagrams written into a waiting command's socket do not end its
// wait.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/local_messages.h"
#include "tests/e2e/e2e_env.h"

namespace {

constexpr int kInst = 5;
constexpr uid_t kNobody = 65534;  // the second user of the host

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A datagram socket that the other user bound at path (so the file is
// theirs), kept open here to see what arrives. fd -1 when the other user
// could not bind there.
struct othersock {
    int fd = -1;
    std::string path;
    explicit othersock(const std::string& p) : path(p) {
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
            _exit(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : 1);
        }
        int st = -1;
        if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0)
            fd = s;
        else
            close(s);
    }
    ~othersock() {
        if (fd >= 0) close(fd);
    }
    // Datagrams that arrived (none waits longer than ms for the first).
    int received(int ms = 200) const {
        int n = 0;
        pollfd p{fd, POLLIN, 0};
        uint8_t buf[2048];
        while (fd >= 0 && poll(&p, 1, n == 0 ? ms : 0) > 0 && recv(fd, buf, sizeof buf, 0) >= 0)
            ++n;
        return n;
    }
};

// The install root as a host keeps it: reachable by every user, the shared
// mailslot directory made (a command of anyone makes it).
void sharedroot(const e2e_env& env) {
    chmod(env.root().c_str(), 0755);
    mkdir((env.root() + "/TULVM").c_str(), 0755);
    mkdir((env.root() + "/TULVM/mailslot").c_str(), 01777);
    chmod((env.root() + "/TULVM/mailslot").c_str(), 01777);
}

std::string instname(const e2e_env& env) {
    return env.root() + "/TULVM/instslot/lcmep0" + std::to_string(kInst);
}

const char* const kPvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";

}  // namespace

// The other user binds the instance's name in the shared directory before
// the instance starts: the instance comes up all the same, the name beside it
// stays out of their reach, and a root command's request reaches the
// instance, not them.
TEST(e2e_local_socket, SquattedNameNeitherKeepsTheInstanceDownNorGetsARequest) {
    e2e_env env;
    sharedroot(env);
    othersock squat(env.root() + "/TULVM/mailslot/lcmep0" + std::to_string(kInst));
    ASSERT_GE(squat.fd, 0) << "the other user could not bind in the shared directory";
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    othersock beside(env.root() + "/TULVM/instslot/lcmep09");
    EXPECT_LT(beside.fd, 0) << "the other user made a name beside the instance's";

    runres res = env.run("twinprobe", {"-g", "G1"}, kInst);
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_EQ(res.out, kPvol) << res.err;
    EXPECT_EQ(squat.received(), 0);
}

// A directory at the instance's place that every user can write into (left
// by hand or by an older layout), with the other user's live socket at the
// instance's name: a root command sends nothing there and gives up at once
// with the attach error; the instance then takes the name over, closes the
// directory and serves the command.
TEST(e2e_local_socket, AnotherUsersSocketAtTheNameIsRefusedThenReplaced) {
    e2e_env env;
    sharedroot(env);
    const std::string dir = env.root() + "/TULVM/instslot";
    ASSERT_EQ(mkdir(dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    othersock squat(instname(env));
    ASSERT_GE(squat.fd, 0);

    const auto t0 = std::chrono::steady_clock::now();
    runres refused = env.run("twinprobe", {"-g", "G1"}, kInst);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(refused.status, 251) << refused.err;
    EXPECT_TRUE(contains(refused.err, "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n"))
        << refused.err;
    // fifteen attempts would take about three seconds
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(squat.received(), 0);

    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat(instname(env).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    runres res = env.run("twinprobe", {"-g", "G1"}, kInst);
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_EQ(res.out, kPvol) << res.err;
    EXPECT_EQ(squat.received(), 0);
}

// The other user writes into a root command's socket while it waits for a
// status: a forged reply naming the instance, a header alone, a datagram of
// a bad length. The wait goes on and ends as it would have, when the array
// reports the status.
TEST(e2e_local_socket, JunkAtAWaitingCommandsSocketLeavesTheWaitToItsEnd) {
    e2e_env env;
    sharedroot(env);
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string slots = env.root() + "/TULVM/mailslot";
    const std::string prefix = "lcmcl0" + std::to_string(kInst) + "_";
    const auto client = [&] {
        std::string found;
        DIR* d = opendir(slots.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found = slots + "/" + e->d_name;
        if (d) closedir(d);
        return found;
    };
    runres res;
    std::thread waiter([&] {
        res = env.run("twinhold", {"-g", "G1", "-s", "psus", "-t", "30", "1", "-l"}, kInst);
    });
    for (int i = 0; i < 500 && client().empty(); ++i) usleep(20000);
    const std::string to = client();
    EXPECT_FALSE(to.empty());
    usleep(500000);  // its check and wait requests have gone out

    // what the other user sends, as the instance's reply would look
    uint8_t junk[L_WTEVT_SIZE] = {};
    auto* h = reinterpret_cast<cm_msghdr*>(junk);
    h->sender.kind = 1;
    strncpy(h->sender.path, instname(env).c_str(), sizeof h->sender.path - 1);
    h->cls = L_WTEVT;
    h->rc = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, to.c_str(), sizeof sa.sun_path - 1);
        int sent = 0;
        const int sizes[] = {L_WTEVT_SIZE, CM_HDRSIZE, 77};
        for (int size : sizes) {
            h->datalen = size - CM_HDRSIZE;
            sent += sendto(s, junk, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sa),
                           sizeof sa) == size;
        }
        _exit(sent == 3 ? 0 : 1);
    }
    int st = -1;
    EXPECT_TRUE(pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "the other user's datagrams did not go out";
    usleep(300000);  // the command has read them
    const runres changed =
        ppevt_runas(ppevt_bin("arraysim"), "arraysim",
                    {"-ctl", "64034", "pair", "1", "0", "tulv", "PSUS"}, env.root());
    waiter.join();
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "twinhold : Wait status done.\n") << res.err;
    // the command did read them: its log says it passed one over
    std::string cmdlog;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::ifstream f(env.root() + "/TULVM/log" + std::to_string(kInst) + "/tulvc_" + host +
                    "_log.txt");
    cmdlog.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(cmdlog, "WARNING:cm_sndrcv[datagram not from TULVM ignored (PID="))
        << cmdlog;
}
