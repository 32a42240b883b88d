// Process, signal and environment services. Anything that changes signal
// dispositions for good, aborts, or rewires standard streams runs in a forked
// child with a bounded wait.
#include "platform/processes_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "tests/support/error_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// Waits at most 30 s for pid (a loaded machine may be slow to run a child
// that aborts); kills it on time-out. Returns the wait status, or -1 after a
// time-out.
int wait_bounded(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        int st = 0;
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) return st;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Runs fn in a child that exits with fn's result (or dies by a signal).
template <typename F>
int in_child(F fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    return wait_bounded(pid);
}

os_sighandler disposition(int sig) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

void noop_handler(int) {}

// For a child that is about to abort: no core file, wherever the system would
// put one (the kernel writes it into the current directory).
void no_core_file() {
    struct rlimit rl {};
    setrlimit(RLIMIT_CORE, &rl);
}

class Stulvmp : public ::testing::Test {
   protected:
    void SetUp() override {
        stulvmp_reset();
        dg_pkgreset();
        dg_clrerr();
    }
    void TearDown() override {
        stulvmp_reset();
        dg_clrerr();
    }
};

TEST_F(Stulvmp, OsSystemReturnsTheCommandsResult) {
    struct row {
        const char* cmd;
        int want;
    };
    const row rows[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"true", 0}, {"false", 1}, {"kill -9 $$", 128 + 9}};
    for (const row& r : rows) {
        errno = EBADF;  // a stale error number must not decide the result
        EXPECT_EQ(os_system(r.cmd), r.want) << r.cmd;
    }
    EXPECT_EQ(os_system(nullptr), 1);
}

TEST_F(Stulvmp, SetenvVisibleToLaterChild) {
    unsetenv("TULV_T_NEW");
    EXPECT_EQ(os_setenv("TULV_T_NEW", "value 1"), 0);
    EXPECT_EQ(os_system("test \"$TULV_T_NEW\" = 'value 1'"), 0);
    // An empty value still sets the variable.
    EXPECT_EQ(os_setenv("TULV_T_NEW", ""), 0);
    ASSERT_NE(getenv("TULV_T_NEW"), nullptr);
    EXPECT_STREQ(getenv("TULV_T_NEW"), "");
    EXPECT_EQ(os_system("test \"${TULV_T_NEW+set}\" = set"), 0);
    unsetenv("TULV_T_NEW");

    EXPECT_EQ(os_setenv(nullptr, "x"), -1);
    EXPECT_EQ(dg_errstate_cur.flags, 0x2u);
    EXPECT_STREQ(dg_errstate_cur.system.text, "NULL parameter.");
    dg_clrerr();
    errno = ENOMEM;  // left over from elsewhere: must not turn into "Memory failure."
    EXPECT_EQ(os_setenv("A=B", "x"), -1);
    EXPECT_EQ(dg_errstate_cur.flags & 0x4u, 0x4u);
    EXPECT_STREQ(dg_errstate_cur.syscall.callname, "putenv");
    EXPECT_EQ(dg_errstate_cur.syscall.errnum, EINVAL);
    EXPECT_STREQ(dg_errstate_cur.system.text, "Could not set environment variable 'A=B'.");
}

TEST_F(Stulvmp, ChildTable) {
    EXPECT_EQ(childreg(0), -1);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(childreg(100 + i), 0);
    EXPECT_EQ(childreg(200), -1);
    childunreg(999);  // never registered: nothing changes, still full
    EXPECT_EQ(childreg(200), -1);
    childunreg(103);
    EXPECT_EQ(childreg(200), 0);
    EXPECT_EQ(childreg(201), -1);
}

TEST_F(Stulvmp, ChildWaitAndAlive) {
    struct row {
        int status;
        int want;
    };
    for (row r : {row{0, 4}, row{2, 4}, row{1, 3}}) {
        pid_t pid = fork();
        if (pid == 0) _exit(r.status);
        EXPECT_EQ(childwait(pid), r.want) << r.status;
    }
    EXPECT_EQ(childwait(getpid()), 3);  // not a child: the wait fails

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        close(fds[1]);
        (void)!read(fds[0], &c, 1);
        _exit(0);
    }
    close(fds[0]);
    EXPECT_EQ(childalive(pid), 1);
    close(fds[1]);  // the child ends
    int alive = 1;
    for (int i = 0; i < 500 && alive; ++i) {
        alive = childalive(pid);
        if (alive) usleep(10000);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(childwait(pid), 4);  // childalive left the status to collect
}

TEST_F(Stulvmp, SpawnAndExecChild) {
    char* ok[] = {const_cast<char*>("true"), nullptr};
    char* bad[] = {const_cast<char*>("false"), nullptr};
    logcap cap;
    pid_t p1 = spawnchild("true", ok);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(cap.log.find(std::string("- _spawnvp() true using true [CWD=") + cwd + "]\n"),
              std::string::npos)
        << cap.log;
    ASSERT_GT(p1, 0);
    EXPECT_EQ(childwait(p1), 4);
    pid_t p2 = spawnchild("false", bad);
    ASSERT_GT(p2, 0);
    EXPECT_EQ(childwait(p2), 3);
    tmproot root;
    const std::string absent = root.path("absent/prog");  // nothing made it in the fresh root
    ASSERT_NE(access(absent.c_str(), F_OK), 0);
    EXPECT_EQ(spawnchild(absent.c_str(), ok), -1);

    // execchild changes the directory and umask: run it in a child.
    int st = in_child([] {
        unsetenv("TULVM_EXECPATH");
        char* argv[] = {const_cast<char*>("x"), nullptr};
        pid_t r1 = 0, r2 = 0;
        errcap_quiet([&] {
            r1 = execchild(argv);
            setenv("TULVM_EXECPATH", "true", 1);
            r2 = execchild(argv);
        });
        if (r1 != -1 || r2 <= 0) return 1;
        return childwait(r2) == 4 ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(Stulvmp, StdioNull) {
    int st = in_child([] {
        if (stdionull() != 0) return 1;
        struct stat nul {};
        if (stat("/dev/null", &nul) != 0) return 2;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat s {};
            if (fstat(fd, &s) != 0 || s.st_rdev != nul.st_rdev || !S_ISCHR(s.st_mode))
                return 10 + fd;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(Stulvmp, SetsigsAndResetsigs) {
    int st = in_child([] {
        const int all[] = {SIGTERM, SIGINT, SIGILL, SIGFPE, SIGSEGV};
        setsigs(noop_handler, nullptr, sigcore);
        if (disposition(SIGTERM) != noop_handler || disposition(SIGINT) != noop_handler) return 1;
        for (int s : {SIGILL, SIGFPE, SIGSEGV})
            if (disposition(s) != sigcore) return 2;
        os_sighandler prev = nullptr;
        setsignal(SIGTERM, nullptr, &prev);
        if (prev != noop_handler) return 3;
        resetsigs(nullptr, nullptr, nullptr);
        for (int s : all)
            if (disposition(s) != SIG_DFL) return 4;
        sigact_rec rec{};
        sigact_init(&rec, noop_handler, SIGINT);
        sigact_set(SIGINT, &rec, nullptr);
        return disposition(SIGINT) == noop_handler ? 0 : 5;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(Stulvmp, SigcoreLeavesItsDirectoryAndAborts) {
    // With a known log directory the core directory goes to its parent; with
    // a missing base log directory that is made first, and nothing lands in
    // the directory the process ran in. An instance's base carries its number.
    struct row {
        bool withlogdir;
        const char* inst;  // TULVMINST, or null
        const char* base;
        const char* logbase;  // where the log directory lies, or null: in base
    } rows[] = {{true, nullptr, "TULVM/log/curlog", nullptr},
                {false, nullptr, "TULVM/log/curlog", nullptr},
                {false, "4", "TULVM/log/curlog4", nullptr},
                // a log base named elsewhere: the default one is never made
                {true, "4", "TULVM/log/curlog4", "elsewhere/inst4"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.logbase != nullptr ? r.logbase : r.base);
        const bool withlogdir = r.withlogdir;
        tmproot root;
        std::string curlog = root.path(r.logbase != nullptr ? r.logbase : r.base);
        std::string logdir = curlog + "/tulvmlog_host";
        std::string cwd = root.path("cwd");
        ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
        if (withlogdir) {
            ASSERT_EQ(system(("mkdir -p '" + logdir + "'").c_str()), 0);
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (withlogdir)
                snprintf(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, "%s", logdir.c_str());
            if (chdir(cwd.c_str()) != 0) _exit(98);
            if (r.inst != nullptr)
                setenv("TULVMINST", r.inst, 1);
            else
                unsetenv("TULVMINST");
            tulvinst_reset();
            tulvid_reset();
            no_core_file();
            signal(SIGABRT, SIG_DFL);
            setsigs(nullptr, nullptr, sigcore);
            raise(SIGSEGV);
            _exit(99);  // not reached
        }
        int st = wait_bounded(pid);
        ASSERT_NE(st, -1) << "child did not end";
        ASSERT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(WTERMSIG(st), SIGABRT);
        std::string core = curlog + "/core_" + gethostnm() + "_" + std::to_string(pid);
        struct stat s {};
        ASSERT_EQ(lstat(core.c_str(), &s), 0) << core;
        EXPECT_TRUE(S_ISDIR(s.st_mode));
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(s.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
        EXPECT_EQ(system(("test -z \"$(ls -A '" + cwd + "')\"").c_str()), 0) << withlogdir;
        if (r.logbase != nullptr) {
            EXPECT_NE(lstat(root.path(r.base).c_str(), &s), 0) << "the default base was made";
        }
    }
}

TEST_F(Stulvmp, SigcoreWithoutCoreFlagOnlyAborts) {
    tmproot root;
    std::string curlog = root.path("TULVM/log/curlog");
    ASSERT_EQ(system(("mkdir -p '" + curlog + "'").c_str()), 0);
    std::string cwd = root.path("cwd");
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    int st = in_child([&cwd] {
        if (chdir(cwd.c_str()) != 0) return 98;
        no_core_file();
        signal(SIGABRT, SIG_DFL);
        sigcore(SIGSEGV);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
    EXPECT_EQ(system(("test -z \"$(ls -A '" + curlog + "')\"").c_str()), 0);
    EXPECT_EQ(system(("test -z \"$(ls -A '" + cwd + "')\"").c_str()), 0);
}

// Where an assertion fails: the assertion line and the event-log entry, then
// the debug wait that never returns (the child is killed once it shows).
int g_assertfd = -1;
int assert_hook(const char* t) {
    return write(g_assertfd, t, strlen(t)) >= 0 ? 1 : 0;
}
void assert_sink(int, int id, const char* t) {
    std::string s = "EVT " + std::to_string(id) + " " + t;
    (void)!write(g_assertfd, s.data(), s.size());
}
void fail_assert() {
    int never = 0;
    TULV_ASSERT(never == 1);
}
constexpr int kAssertLine = __LINE__ - 2;

TEST_F(Stulvmp, AssertLogsAndWaitsForever) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_assertfd = fds[1];
        tulvid_reset();  // the cached process id is the parent's
        dg_sethooks(assert_hook, assert_hook);
        dg_evtsetsink(assert_sink);
        fail_assert();
        _exit(99);  // not reached
    }
    close(fds[1]);
    std::string got;
    const std::string debug = std::to_string(pid) + ":debug\n";
    for (int i = 0; i < 300 && got.find(debug) == std::string::npos; ++i) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGKILL);
    int st = wait_bounded(pid);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGKILL);  // it was still waiting
    const std::string want = "Assert (condition) failed at line " + std::to_string(kAssertLine) +
                             " in file " __FILE__ "\n";
    EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    EXPECT_NE(got.find("EVT 4 [TULVM_004] Fatal TULVM internal error: tulvm assert failure\n"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find(debug), std::string::npos) << got;
}

TEST_F(Stulvmp, NoCmModeReadOnce) {
    unsetenv("TULVMGR_NOCM");
    EXPECT_EQ(nocmmode(), 0);
    setenv("TULVMGR_NOCM", "1", 1);
    EXPECT_EQ(nocmmode(), 0);  // cached
    stulvmp_reset();
    EXPECT_NE(nocmmode(), 0);
    unsetenv("TULVMGR_NOCM");
}

}  // namespace
