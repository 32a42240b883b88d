/*
 * Forks and executes the simulator with its standard output on a pipe, parses device lines from
 * that pipe until enough have arrived, then closes it. Control requests start the same binary
 * again as a separate short command under the same root, and the suspend list is decoded from one
 * such reply. The shared state is the child's process id: positive while a child is left to reap,
 * -1 otherwise, so stopping by hand before the destructor runs is harmless.
 */
#include "tests/support/arraysim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/child_env.h"
#include "tests/support/command_runner.h"

namespace {

std::string binpath() {
    return ppevt_bin("arraysim");
}

}  // namespace

asimproc::asimproc(const std::string& root, const std::vector<std::string>& args, int ndevs)
    : root_(root) {
    size_t want = 0;
    for (const std::string& a : args) want += a == "-a" ? 1 : 0;
    if (ndevs >= 0) want = static_cast<size_t>(ndevs);
    int po[2];
    // Close-on-exec drops both pipe ends in the new program; the dup2 copy on descriptor 1 does
    // not inherit the flag and stays open.
    if (pipe2(po, O_CLOEXEC) != 0) return;
    const std::string path = binpath();
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "TULVM_ROOT=" + root};
    child_keepenv(&envs);
    // These arrays point into args and envs, so neither may change before execve.
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>("arraysim"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(po[1], 1);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early shows up as end of file instead
    // of using up the whole time limit.
    close(po[1]);
    if (pid_ < 0) {
        close(po[0]);
        return;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (devs_.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{po[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[512];
        const ssize_t n = read(po[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A read can end in mid-line; the unfinished tail stays in text for the next one.
        while ((nl = text.find('\n')) != std::string::npos) {
            std::istringstream line(text.substr(0, nl));
            text.erase(0, nl + 1);
            asimproc_dev d;
            if (!(line >> d.name >> d.serial >> d.ldev)) continue;
            const size_t last = d.name.rfind('-');
            const size_t before = d.name.rfind('-', last - 1);
            d.port = std::atoi(d.name.substr(before + 1, last - before - 1).c_str());
            devs_.push_back(d);
        }
    }
    close(po[0]);
    // Surplus lines from the last read count too, so more devices than wanted also fails.
    ok_ = devs_.size() == want && want > 0;
}

asimproc::~asimproc() {
    stop();
}

const asimproc_dev* asimproc::dev(long serial, int unit) const {
    int n = 0;
    // unit counts from 0 among lines of this serial only: with serials 5, 7, 5, dev(5, 1) is the
    // third entry.
    for (const asimproc_dev& d : devs_)
        if (d.serial == serial && n++ == unit) return &d;
    return nullptr;
}

int asimproc::ctl(long serial, const std::string& line, std::string* reply) const {
    std::vector<std::string> args = {"-ctl", std::to_string(serial)};
    std::istringstream words(line);
    for (std::string w; words >> w;) args.push_back(w);
    runres r = ppevt_runas(binpath(), "arraysim", args, root_);
    if (reply != nullptr) *reply = r.out + r.err;
    return r.status;
}

std::vector<std::vector<uint8_t>> asimproc::suspends(long serial) const {
    std::string out;
    std::vector<std::vector<uint8_t>> v;
    if (ctl(serial, "served", &out) != 0) return v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // "18/<152 bytes in hexadecimal>"
        if (line.rfind("18/", 0) != 0 || line.size() != 3 + 2 * 152) continue;
        std::vector<uint8_t> d(152);
        // Byte k sits at columns 3 + 2k and 4 + 2k, so byte 151 ends the 307-character line.
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = static_cast<uint8_t>(strtoul(line.substr(3 + 2 * k, 2).c_str(), nullptr, 16));
        v.push_back(d);
    }
    return v;
}

int asimproc::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the id may be reused by the system and must not be signalled again.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}
