#include "tests/e2e/e2e_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "tests/support/child_env.h"
#include "tests/support/files.h"

namespace {

// Waits for pid to end within ms; its exit status, -2 still running, -1 killed.
int waitfor(pid_t pid, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Text of the files named <prefix>...<suffix> in every tulvmlog_* directory
// below base.
std::string logsbelow(const std::string& base, const std::string& prefix,
                      const std::string& suffix) {
    std::string out;
    DIR* d = opendir(base.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("tulvmlog_", 0) != 0) continue;
        const std::string dir = base + "/" + n;
        DIR* f = opendir(dir.c_str());
        if (!f) continue;
        while (dirent* g = readdir(f)) {
            std::string fn = g->d_name;
            if (fn.rfind(prefix, 0) == 0 && fn.size() >= prefix.size() + suffix.size() &&
                fn.compare(fn.size() - suffix.size(), suffix.size(), suffix) == 0)
                out += files_slurp(dir + "/" + fn);
        }
        closedir(f);
    }
    closedir(d);
    return out;
}

// Stops a started process with SIGTERM (SIGKILL after 5 s): its exit status,
// or -1 when it was killed.
int stoppid(pid_t pid) {
    kill(pid, SIGTERM);
    int rc = waitfor(pid, 5000);
    if (rc == -2) {
        kill(pid, SIGKILL);
        waitfor(pid, 5000);
        rc = -1;
    }
    return rc;
}

}  // namespace

namespace {

// A port of 127.0.0.1 that nothing holds now, by a bind to it (any address,
// as tulvmd binds its remote endpoint).
bool udpfree(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// The lowest port the kernel hands out to sockets bound to port 0.
int ephemeral_low() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return in >> low ? low : 32768;
}

}  // namespace

int e2e_freeport() {
    // Below the kernel's ephemeral range: every socket bound to port 0 (array
    // simulations, IP command device clients, other tests' sockets) takes its
    // port from that range, so a port chosen here stays free between this
    // check and the instance's bind unless another pick lands on it too.
    static std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()) ^
                            static_cast<uint32_t>(getpid()));
    static std::set<int> given;  // two picks of one process never share a port
    const int hi = ephemeral_low() - 1, lo = 10000;
    if (hi > lo + 1000) {
        std::uniform_int_distribution<int> pick(lo, hi);
        for (int i = 0; i < 200; ++i) {
            const int port = pick(rng);
            if (given.count(port) == 0 && udpfree(port)) {
                given.insert(port);
                return port;
            }
        }
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

std::string e2e_conf() {
    return "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
           " 1000 3000\nTULVM_CMD\nSIM:64034:0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 "
           "localhost " +
           std::to_string(e2e_freeport()) + "\n";
}

e2e_instance e2e_pvolinst(int inst) {
    e2e_instance in{inst, e2e_conf(), "64034:0"};
    in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
    return in;
}

e2e_instance e2e_authinst(int inst) {
    e2e_instance in{inst, e2e_conf(), "64034:0:0x50"};
    in.simfile =
        "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n"
        "user 64034 alice s3cret cap all rsg 0-15\nuser 64034 nobody n0b0dy\n";
    in.env.push_back("TULVM_EVERYCLI=1");
    return in;
}

std::string e2e_cmdbin(e2e_env& env, int uid) {
    if (uid < 0) return ppevt_bin("twinprobe");
    const std::string copy = env.root() + "/twinctl";
    std::error_code ec;
    if (access(copy.c_str(), X_OK) != 0 &&
        std::filesystem::copy_file(ppevt_bin("twinprobe"), copy, ec))
        chmod(copy.c_str(), 0755);
    return copy;
}

e2e_env::e2e_env() = default;

e2e_env::~e2e_env() {
    for (pid_t pid : running_) stoppid(pid);
}

bool e2e_env::start(e2e_instance* in) {
    std::string conf = root_.path("tulvm" + std::to_string(in->inst) + ".conf");
    {
        std::ofstream f(conf);
        f << in->conf;
    }
    std::string inst = std::to_string(in->inst);
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "TULVM_ROOT=" + root(),
                                     "TULVMINST=" + inst, "TULVM_CONF=" + conf,
                                     "TULVM_SIMARRAY=" + in->simarray};
    // one log directory per instance: each empties its own
    if (in->logdir.empty())
        envs.push_back("TULVM_LOG=" + root_.path("TULVM/log/inst" + inst));
    else if (in->logdir != "-")
        envs.push_back("TULVM_LOG=" + in->logdir);
    if (!in->simfile.empty()) {
        std::string sim = root_.path("sim" + inst + ".txt");
        std::ofstream(sim) << in->simfile;
        envs.push_back("TULVM_SIMFILE=" + sim);
    }
    child_keepenv(&envs);
    envs.insert(envs.end(), in->env.begin(), in->env.end());
    std::string bin = ppevt_bin("tulvmd");
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {bin.data(), nullptr};
        execve(bin.c_str(), argv, envp.data());
        _exit(127);
    }
    if (pid < 0) return false;
    in->pid = pid;
    running_.push_back(pid);
    std::string ep = root() + "/TULVM/instslot/lcmep0" + inst;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // The local endpoint comes before the remote one: a scenario may
        // talk to either as soon as start returns.
        if (files_exists(ep) && instlog(*in).find("tulvmd: ready") != std::string::npos)
            return true;
        if (const int st = waitfor(pid, 0); st != -2) {  // it ended (and was reaped)
            in->pid = -1;
            in->exitstatus = st;
            std::erase(running_, pid);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int e2e_env::stop(e2e_instance* in) {
    if (in->pid <= 0) return -1;
    const pid_t pid = in->pid;
    in->pid = -1;
    std::erase(running_, pid);
    return stoppid(pid);
}

std::string e2e_env::logfiles(const std::string& prefix, const std::string& suffix) const {
    // Each instance's own directory (TULVM_LOG), then the defaults
    // (curlog, curlog<N>).
    std::string out;
    DIR* d = opendir(root_.path("TULVM/log").c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("inst", 0) == 0 || n.rfind("curlog", 0) == 0)
            out += logsbelow(root_.path("TULVM/log/" + n), prefix, suffix);
    }
    closedir(d);
    return out;
}

std::string e2e_env::logbase(const e2e_instance& in) const {
    const std::string n = std::to_string(in.inst);
    if (in.logdir.empty()) return root_.path("TULVM/log/inst" + n);
    if (in.logdir == "-") return root_.path("TULVM/log/curlog" + n);
    return in.logdir;
}

std::string e2e_env::instlog() const {
    return logfiles("tulvm_log.txt", "");
}

std::string e2e_env::instlog(const e2e_instance& in) const {
    return logsbelow(logbase(in), "tulvm_log.txt", "");
}

std::string e2e_env::insttrace() const {
    return logfiles("tulvm_", "_trc.txt");
}

runres e2e_env::run(const std::string& name, const std::vector<std::string>& args, int inst,
                    const std::map<std::string, std::string>& env, int timeout_ms) {
    std::map<std::string, std::string> e = env;
    e["TULVMINST"] = std::to_string(inst);
    return ppevt_runas(ppevt_bin(name), name, args, root(), e, timeout_ms);
}
