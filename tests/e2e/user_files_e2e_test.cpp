// The shared user-file directory with a second user on the host: whatever one
// user puts at another user's file name (a FIFO, a file of its own) ends the
// other's command at once with a warning naming the owner, and a login that
// cannot replace it says whose it is.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "front/command_path/user_authentication.h"
#include "model/user_files.h"
#include "platform/command_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "transport/client_link.h"

namespace {

constexpr int kInst = 7;
constexpr int kNobody = 65534;  // the second user of the host

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string userfile(const e2e_env& env, const std::string& user) {
    return env.root() + "/TULVM/usr/var/" + gethostnm() + "_" + user + "_64034";
}

// Logs in through the library in a child running as uid; its standard error.
std::string login(int uid, const char* user, const char* pw, int* rc) {
    std::string err;
    *rc = 1;
    int pe[2];
    if (pipe(pe) != 0) return err;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pe[0]);
        dup2(pe[1], 2);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
        unsetenv("TULVC_AUTH_UID");
        cmdlog_reset();
        set_tulvminst(kInst);
        if (cm_reopen() != 0) _exit(125);
        usrauth_rec* tbl = nullptr;
        const int r = cmddev_auth("twinprobe", &tbl, 0, 1, user, pw, -1, 0);
        fflush(nullptr);
        _exit(r & 0xFF);
    }
    close(pe[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pe[0], buf, sizeof buf)) > 0;) err.append(buf, n);
    close(pe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    *rc = WIFEXITED(st) ? static_cast<int8_t>(WEXITSTATUS(st)) : 1;
    return err;
}

}  // namespace

// Each row: one user plants something at the other's file name; the other's
// command must end at once (not wait on a FIFO) with the warning naming the
// planter, and its login (when run) must say it cannot replace the entry.
// Root can always replace an entry, so its login keeps its session.
TEST(e2e_userfiles, PlantedEntriesEndTheCommandAtOnceNamingTheirOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
    e2e_env env;
    ASSERT_EQ(chmod(env.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((env.root() + "/TULVM").c_str(), 0755), 0);
    e2e_instance in = e2e_authinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string nlog = env.root() + "/nobodylog";
    ASSERT_EQ(mkdir(nlog.c_str(), 0755), 0);
    ASSERT_EQ(chown(nlog.c_str(), kNobody, kNobody), 0);

    struct row {
        const char* what;
        int victim;      // -1: root
        int planter;     // uid owning the planted entry
        bool fifo;       // a FIFO, else a regular file
        const char* pw;  // the victim's login afterwards, or null
        const char* loginwarn;
    };
    const row rows[] = {
        {"FIFO of the second user at root's name", -1, kNobody, true, "s3cret", ""},
        {"file of the second user at root's name", -1, kNobody, false, nullptr, ""},
        {"FIFO of root at the second user's name", kNobody, 0, true, "n0b0dy", "couldn't replace"},
        {"file of root at the second user's name", kNobody, 0, false, nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = userfile(env, r.victim < 0 ? *getusrname(0) : "nobody");
        unlink(file.c_str());
        if (r.fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
        } else {
            FILE* f = fopen(file.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(std::string(464, 'x').c_str(), f);
            fclose(f);
            ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        }
        ASSERT_EQ(lchown(file.c_str(), r.planter, r.planter), 0);
        const std::string held = "' due to be " + std::string(r.fifo ? "no regular file, " : "") +
                                 "held by uid " + std::to_string(r.planter) + ".\n";

        std::map<std::string, std::string> vars = {{"TULVMINST", std::to_string(kInst)}};
        if (r.victim >= 0) vars["TULVC_LOG"] = nlog;
        const auto t0 = std::chrono::steady_clock::now();
        runres c = ppevt_runas(e2e_cmdbin(env, r.victim), "twinprobe", {"-g", "G1"}, env.root(),
                               vars, 20000, r.victim);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        // No session is kept and the command has no credentials of its own.
        EXPECT_EQ(c.status, 256 + EX_ENAUTH) << c.err;
        EXPECT_LT(ms, 10000) << "the command waited on the planted entry";
        EXPECT_TRUE(has(c.err, "[WARNING] : couldn't certify '" + file + held)) << c.err;

        if (r.pw != nullptr) {
            int rc = 1;
            const int uid = r.victim < 0 ? 0 : r.victim;
            const std::string err = login(uid, r.victim < 0 ? "alice" : "nobody", r.pw, &rc);
            EXPECT_EQ(rc, 0) << err;
            struct stat st;
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            if (*r.loginwarn == '\0') {
                // root replaced the entry with its own user file
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_FALSE(has(err, "Couldn't create User file")) << err;
            } else {
                EXPECT_FALSE(S_ISREG(st.st_mode));
                EXPECT_TRUE(has(err, "[WARNING] : couldn't replace '" + file +
                                         "' due to be held by uid " + std::to_string(r.planter) +
                                         ".\n"))
                    << err;
                EXPECT_TRUE(has(err, "[WARNING] Couldn't create User file for Serial#(64034)."))
                    << err;
            }
        }
        unlink(file.c_str());
    }
    env.stop(&in);
}
