// The arraysim program: prints the identification blocks of the devices it
// is given, refuses bad arguments. Started with an argument vector; every
// wait is bounded and the child is always reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs arraysim as a child process and checks its exit status and standard output. Both tests go
// through run, which spawns the program, gathers its output from a pipe until end of file or a
// time limit, then reaps it and returns a result. Standard error is discarded, so refusals are
// judged by exit status alone.
extern char** environ;

namespace {

struct result {
    // Stays -1 when the pipe or spawn fails, the child has to be killed, or a signal ended it.
    int status = -1;
    std::string out;
};

result run(std::vector<std::string> args) {
    result r;
    const std::string prog = std::string(TULV_BIN_DIR) + "/arraysim";
    args.insert(args.begin(), prog);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change until the spawn is
    // done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or read would never report end of file once the child
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    // Read until end of output, for at most 5 seconds.
    for (int waited = 0; waited < 5000;) {
        pollfd p{fds[0], POLLIN, 0};
        const int n = poll(&p, 1, 100);
        if (n == 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0) break;
        r.out.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    int st = 0;
    pid_t done = 0;
    // waitpid returns 0 while the child runs, so this waits up to 500 times 10 ms, about 5
    // seconds.
    for (int i = 0; i < 500 && (done = waitpid(pid, &st, WNOHANG)) == 0; ++i) usleep(10000);
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return r;
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(ArraySimApp, PrintsIdentificationBlocks) {
    result r = run({"-a", "64015:256:0x40", "-id", "0xF004", "-type", "xh"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Searching back from position 0 can match only at the start, so no output may precede this
    // heading.
    EXPECT_EQ(r.out.rfind("SIM:64015:256 identification block at LBA 0xf004\n", 0), 0u) << r.out;
    // "KELBRIN TWIN VOL..." and, on the line of bytes 112-127, the flag 0x40 at 117.
    EXPECT_NE(r.out.find("0000: 4b 45 4c 42 52 49 4e 20 54 57 49 4e 20 56 4f 4c\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("0070: 00 00 00 00 00 40"), std::string::npos);
    EXPECT_NE(r.out.find(" 54 59 50 45 20 58 48"), std::string::npos);  // "TYPE XH"
    EXPECT_NE(r.out.find("01f0:"), std::string::npos);
}

TEST(ArraySimApp, RefusesBadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"-a"},
                                                                  {"-a", "64015"},
                                                                  {"-a", "x:1"},
                                                                  {"-a", "1:70000"},
                                                                  {"-a", "1:1", "-id", "5"},
                                                                  {"-a", "1:1", "-type", "zz"},
                                                                  {"-b", "1"}}) {
        SCOPED_TRACE(args.empty() ? "" : args[0]);
        // Exactly 1 is required, so a crash or failed spawn, which gives -1, does not pass as a
        // refusal.
        EXPECT_EQ(run(args).status, 1);
    }
}

}  // namespace
