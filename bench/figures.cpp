// The figures of bench/run: each measured side by side with its floor in the
// same run (these machines are shared and noisy, so the ratio counts, not the
// absolute time), the median of several repetitions. Prints one table:
// figure, our value, the floor, the ratio, the goal, and whether it was met.
//
//   figures [--smoke]     (bench/run builds and starts it)
//
// --smoke measures each figure once at small sizes, only to keep the script
// working. The exit status is 0 when every figure could be measured (a goal
// missed is shown in the table, not in the status), 1 otherwise.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ipcmd_exchanges.h"
#include "config/config_reader.h"
#include "model/command_devices.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "protocol/remote_datagram.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_certificates.h"
#include "tests/transport/udp_fixture.h"

namespace {

using clk = std::chrono::steady_clock;

double secs(clk::time_point a, clk::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int quiet(const char*) {
    return 0;
}

void writefile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---- processes ----------------------------------------------------------------

// Starts path as arg0 with args, the environment PATH, TULVM_ROOT and env,
// standard input and output on /dev/null (standard error too unless keeperr).
pid_t spawn(const std::string& path, const std::string& arg0, const std::vector<std::string>& args,
            const std::string& root, const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "TULVM_ROOT=" + root};
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(arg0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(nul, 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

struct ran {
    int status = -1;  // exit status, -1 when killed
    double s = 0;     // wall time
    long maxrss = 0;  // KiB
};

// Runs a program to its end.
ran runone(const std::string& path, const std::string& arg0, const std::vector<std::string>& args,
           const std::string& root, const std::vector<std::string>& env = {}) {
    ran r;
    auto t0 = clk::now();
    pid_t pid = spawn(path, arg0, args, root, env);
    int st = 0;
    rusage ru{};
    if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) {
        r.s = secs(t0, clk::now());
        r.maxrss = ru.ru_maxrss;
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    }
    return r;
}

std::string bindir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// CPU seconds (user + system) a process has used so far.
double cpuof(pid_t pid) {
    std::string s = files_slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t at = s.rfind(')');
    if (at == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t p = at + 2;
    while (p < s.size()) {
        size_t e = s.find(' ', p);
        if (e == std::string::npos) e = s.size();
        f.push_back(s.substr(p, e - p));
        p = e + 1;
    }
    // fields 14 and 15 of the file (utime, stime) are 11 and 12 after the name
    if (f.size() < 13) return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// The peak resident size of a running process in KiB (VmHWM).
long hwmof(pid_t pid) {
    std::string s = files_slurp("/proc/" + std::to_string(pid) + "/status");
    size_t at = s.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(s.c_str() + at + 6);
}

// ---- one instance over one arraysim ---------------------------------------

// n pair volumes d1..dn (LDEVs 1..n) on array 64034, P-VOLs in PAIR, each
// behind CL1-A at target i / 1000, LUN i % 1000.
std::string simfile(int n) {
    // LDEV numbers past 1024 need an array that reports that many
    std::string s = "array 64034 maxldev 16384 128\ncmddev 64034 0\n";
    for (int i = 1; i <= n; ++i) {
        const std::string l = std::to_string(i);
        s += "ldev 64034 " + l + " CL1-A " + std::to_string(i / 1000) + " " +
             std::to_string(i % 1000) + "\npair 64034 " + l + " 0 tulv P PAIR 64035 " + l +
             " fence data\n";
    }
    return s;
}

std::string confof(int n, const std::string& cmddev, int poll) {
    std::string s = "TULVM_MON\n127.0.0.1 " + std::to_string(udp_freeport()) + " " +
                    std::to_string(poll) + " 3000\nTULVM_CMD\n" + cmddev + "\nTULVM_DEV\n";
    for (int i = 1; i <= n; ++i)
        s += "G1 d" + std::to_string(i) + " CL1-A " + std::to_string(i / 1000) + " " +
             std::to_string(i % 1000) + "\n";
    return s + "TULVM_INST\nG1 127.0.0.1 " + std::to_string(udp_freeport()) + "\n";
}

// An arraysim process and one instance over it, both in their own root, both
// stopped when the object ends.
class rig {
   public:
    rig(int inst, int nvol, int poll) : inst_(inst) {
        writefile(root_.path("arrays.sim"), simfile(nvol));
        sim_ = std::make_unique<asimproc>(
            root_.dir(), std::vector<std::string>{"-f", root_.path("arrays.sim")}, 1);
        if (!sim_->ok() || !sim_->dev(64034, 0)) return;
        const std::string conf = root_.path("tulvm.conf");
        writefile(conf, confof(nvol, sim_->dev(64034, 0)->name, poll));
        const std::string n = std::to_string(inst);
        pid_ = spawn(
            bindir() + "/tulvmd", "tulvmd", {}, root_.dir(),
            {"TULVMINST=" + n, "TULVM_CONF=" + conf,
             "TULVM_IPSCPORT=" + std::to_string(udp_freeport()), "TULVM_LOG=" + root_.path("log")});
        // the start-up reads every volume once: allow for a large table
        for (int i = 0; i < 6000 && pid_ > 0; ++i) {
            if (logtext().find("tulvmd: ready") != std::string::npos) {
                ok_ = true;
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(50000);
        }
    }
    ~rig() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) usleep(10000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    const std::string& root() const { return root_.dir(); }
    std::string logtext() const {
        glob_t g{};
        std::string t;
        if (glob((root_.path("log") + "/tulvmlog_*/tulvm_log.txt").c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i) t += files_slurp(g.gl_pathv[i]);
        globfree(&g);
        return t;
    }
    // The write-then-read exchanges the array's command device has served.
    long wtrd() const {
        std::string out;
        if (sim_->ctl(64034, "counts", &out) != 0) return -1;
        size_t at = out.find("unit 0 ");
        at = at == std::string::npos ? at : out.find(" wtrd ", at);
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
    }
    int ctl(const std::string& line) const { return sim_->ctl(64034, line); }
    // Runs a command bound to this instance.
    ran cmd(const std::string& name, const std::vector<std::string>& args) const {
        return runone(bindir() + "/" + name, name, args, root(), {"TULVMINST=" + num()});
    }
    pid_t startcmd(const std::string& name, const std::vector<std::string>& args) const {
        return spawn(bindir() + "/" + name, name, args, root(), {"TULVMINST=" + num()});
    }
    std::string num() const { return std::to_string(inst_); }

   private:
    int inst_;
    tmproot root_;
    std::unique_ptr<asimproc> sim_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// ---- the table ------------------------------------------------------------------

struct row {
    std::string figure;
    std::string ours, floor, ratio, goal;
    bool met = false;
    std::string note;
};

std::vector<row> rows;
bool failed = false;

std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

void add(const std::string& figure, const std::string& ours, const std::string& floor, double ratio,
         const std::string& goal, bool met, const std::string& note = "") {
    rows.push_back({figure, ours, floor, fmt("%.2f", ratio), goal, met, note});
}

void fail(const std::string& figure, const std::string& why) {
    rows.push_back({figure, "-", "-", "-", "-", false, "not measured: " + why});
    failed = true;
}

// ---- 1 and 6: a command as a whole process --------------------------------------

void commands(int reps) {
    rig r(0, 2, 100);
    if (!r.ok()) return fail("command process", "the instance did not start");
    const std::string floorbin = bindir() + "/local_roundtrip";
    std::vector<double> hold, probe, floor;
    long rss = 0, floorrss = 0;
    for (int i = 0; i < reps; ++i) {
        ran f = runone(floorbin, "local_roundtrip", {r.num(), "G1"}, r.root());
        // -l: the local side only; without it the command also asks the
        // partner instance, which this figure does not start
        ran h = r.cmd("twinhold", {"-g", "G1", "-nowait", "-l"});
        ran p = r.cmd("twinprobe", {"-g", "G1"});
        if (f.status != 0) return fail("command process", "the floor client got no answer");
        // a P-VOL in PAIR: twinhold reports its status code, twinprobe the attribute
        if (h.status < 0 || h.status > 200 || p.status < 0 || p.status > 200)
            return fail("command process", "a command ended with an error (" +
                                               std::to_string(h.status) + ", " +
                                               std::to_string(p.status) + ")");
        floor.push_back(f.s);
        hold.push_back(h.s);
        probe.push_back(p.s);
        rss = std::max({rss, h.maxrss, p.maxrss});
        floorrss = std::max(floorrss, f.maxrss);
    }
    const double fl = median(floor);
    add("twinhold -nowait -l (process)", fmt("%.2f ms", median(hold) * 1e3),
        fmt("%.2f ms", fl * 1e3), median(hold) / fl, "<= 1.5x", median(hold) / fl <= 1.5);
    add("twinprobe (process)", fmt("%.2f ms", median(probe) * 1e3), fmt("%.2f ms", fl * 1e3),
        median(probe) / fl, "<= 1.5x", median(probe) / fl <= 1.5);
    add("peak memory, a command", fmt("%.0f KiB", static_cast<double>(rss)),
        fmt("%.0f KiB", static_cast<double>(floorrss)),
        static_cast<double>(rss) / static_cast<double>(floorrss), "<= 8 MiB", rss <= 8 * 1024);
}

// ---- 2 and 6: the monitor over a large table ------------------------------------

void monitor(int nvol, double window) {
    // poll interval 1 tick: the schedule is one volume every 10 ms
    rig small(1, 2, 1);
    rig big(2, nvol, 1);
    if (!small.ok() || !big.ok()) return fail("monitor scale", "an instance did not start");
    usleep(500000);
    const long w0 = big.wtrd();
    const double c0 = cpuof(big.pid()), s0 = cpuof(small.pid());
    const auto t0 = clk::now();
    usleep(static_cast<useconds_t>(window * 1e6));
    const long w1 = big.wtrd();
    const double c1 = cpuof(big.pid()), s1 = cpuof(small.pid());
    const double t = secs(t0, clk::now());
    if (w0 < 0 || w1 < 0) return fail("monitor scale", "arraysim gave no counts");
    const double reads = static_cast<double>(w1 - w0) / t, sched = 100.0;
    const std::string n = std::to_string(nvol);
    add("monitor reads/s, " + n + " volumes", fmt("%.1f /s", reads), fmt("%.1f /s", sched),
        reads / sched, ">= 0.95x (schedule)", reads / sched >= 0.95,
        "floor: the schedule, one volume per tick");
    const double cpu = (c1 - c0) / t, scpu = (s1 - s0) / t;
    add("tulvmd CPU, " + n + " volumes", fmt("%.1f %%", cpu * 100), fmt("%.1f %%", scpu * 100),
        scpu > 0 ? cpu / scpu : 0, "< 10% of a core", cpu < 0.10,
        "floor: the same poll over 2 volumes");
    const long hwm = hwmof(big.pid()), shwm = hwmof(small.pid());
    add("peak memory, tulvmd " + n + " volumes", fmt("%.0f KiB", static_cast<double>(hwm)),
        fmt("%.0f KiB", static_cast<double>(shwm)),
        shwm > 0 ? static_cast<double>(hwm) / static_cast<double>(shwm) : 0, "(reported)", true,
        "floor: tulvmd over 2 volumes");
}

// ---- 3: many waiters answered by one change --------------------------------------

// Starts n waiters, changes the pair once, and returns the seconds from the
// change to each waiter's end (empty when something failed).
std::vector<double> waiters(int n) {
    rig r(3, 1, 100);
    if (!r.ok()) return {};
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
        pids.push_back(r.startcmd("twinhold", {"-g", "G1", "-s", "psus", "-t", "120", "1", "-l"}));
    // Ready when every waiter sleeps (blocked on the instance's answer) in
    // two samples half a second apart: a thousand starting processes on a
    // shared machine take a while, and a change before a waiter's own check
    // would be answered by that check, not by the poll measured here.
    const auto asleep = [&] {
        for (pid_t p : pids) {
            const std::string st = files_slurp("/proc/" + std::to_string(p) + "/stat");
            const size_t at = st.rfind(')');
            if (at == std::string::npos || at + 2 >= st.size() || st[at + 2] != 'S') return false;
        }
        return true;
    };
    for (int i = 0, calm = 0; i < 600 && calm < 2; ++i) {
        calm = asleep() ? calm + 1 : 0;
        usleep(500000);
    }
    usleep(1000000);
    const auto t0 = clk::now();
    std::vector<double> out;
    bool ok = r.ctl("pair 1 0 tulv PSUS") == 0;
    if (!ok) {
        std::fprintf(stderr, "figures: the pair change was refused\n");
        for (pid_t p : pids) kill(p, SIGKILL);
    }
    // every waiter is reaped as it ends (its time taken then), also after a
    // failure, so none outlives the rig
    for (size_t left = pids.size(); left > 0;) {
        int st = 0;
        const pid_t p = waitpid(-1, &st, 0);
        if (p < 0) break;
        if (std::find(pids.begin(), pids.end(), p) == pids.end()) continue;
        --left;
        out.push_back(secs(t0, clk::now()));
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            if (ok)
                std::fprintf(stderr, "figures: a waiter ended with %d\n",
                             WIFEXITED(st) ? WEXITSTATUS(st) : -1);
            ok = false;
            for (pid_t q : pids) kill(q, SIGKILL);
        }
    }
    return ok ? out : std::vector<double>{};
}

void waits(int n) {
    // each wait re-reads the volume every second (its interval, -t 120 1):
    // one round plus one tick
    const double bound = 1.0 + 0.01;
    std::vector<double> one = waiters(1), many = waiters(n);
    if (one.size() != 1 || many.size() != static_cast<size_t>(n))
        return fail("waiters answered", "a waiter failed or was not answered");
    std::sort(many.begin(), many.end());
    const double last = many.back();
    add(std::to_string(n) + " waiters, last answer", fmt("%.3f s", last), fmt("%.3f s", one[0]),
        last / one[0], "<= " + fmt("%.2f s", bound), last <= bound,
        "floor: one waiter alone; first answer " + fmt("%.3f s", many.front()) +
            ", spread first..last " + fmt("%.3f s", last - many.front()));
}

// ---- 4: reading a large configuration -------------------------------------------

void confread(int ndev, int reps) {
    tmproot root;
    const std::string path = root.path("large.conf");
    writefile(path, confof(ndev, "SIM:64034:0", 100));
    std::vector<double> ours, floor;
    for (int i = 0; i < reps; ++i) {
        auto t0 = clk::now();
        FILE* fp = std::fopen(path.c_str(), "r");
        if (!fp) return fail("configuration read", "the file could not be opened");
        char line[CFG_LINEMAX + 2];
        long lines = 0;
        while (std::fgets(line, sizeof line, fp)) ++lines;
        std::fclose(fp);
        floor.push_back(secs(t0, clk::now()));

        tulvmcfg_reset();
        cfgrec_reset();
        cmddev_reset();
        cmdunit_reset();
        t0 = clk::now();
        fp = std::fopen(path.c_str(), "r");
        int status = -1;
        tulvmcfgetent(fp, &status);
        std::fclose(fp);
        ours.push_back(secs(t0, clk::now()));
        if (status != CFG_ST_OK || lines < ndev) return fail("configuration read", "a read failed");
    }
    tulvmcfg_reset();
    cfgrec_reset();
    cmddev_reset();
    cmdunit_reset();
    const double o = median(ours), f = median(floor);
    add("configuration of " + std::to_string(ndev) + " devices", fmt("%.2f ms", o * 1e3),
        fmt("%.2f ms", f * 1e3), o / f, "<= 3x", o / f <= 3, "floor: the file read line by line");
}

// ---- 5: IP command devices against a raw UDP echo -------------------------------

// A raw UDP echo in its own process, answering each datagram with n bytes:
// the same sizes as an identification read's request and answer.
double echoes(int count) {
    int srv = socket(AF_INET, SOCK_DGRAM, 0), cli = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(srv, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(srv, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    const size_t reqsz = SCSC_DATAOFF, anssz = SCSC_DATAOFF + 512;
    pid_t pid = fork();
    if (pid == 0) {
        uint8_t b[CMR_MAXMSG];
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            if (recvfrom(srv, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl) < 0)
                _exit(0);
            sendto(srv, b, anssz, 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }
    close(srv);
    timeval limit{2, 0};
    setsockopt(cli, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    uint8_t b[CMR_MAXMSG] = {};
    bool ok = true;
    const auto t0 = clk::now();
    for (int i = 0; i < count && ok; ++i)
        ok = sendto(cli, b, reqsz, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
                 static_cast<ssize_t>(reqsz) &&
             recv(cli, b, sizeof b, 0) == static_cast<ssize_t>(anssz);
    const double t = secs(t0, clk::now());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(cli);
    return ok ? count / t : 0;
}

void ipcmd(int count, int reps) {
    test_pki pki;
    if (!pki.ok()) return fail("IP command device", "no certificates");
    std::vector<double> plain, echo, dtlsratio;
    for (int i = 0; i < reps; ++i) {
        ipx_result pid{}, pwr{}, did{}, dwr{};
        const double e = echoes(count);
        if (!ipx_measure(pki, false, count, &pid, &pwr) ||
            !ipx_measure(pki, true, count, &did, &dwr) || e <= 0)
            return fail("IP command device", "an exchange failed");
        plain.push_back(pid.per_s);
        echo.push_back(e);
        dtlsratio.push_back(did.median_us / pid.median_us);
    }
    const double p = median(plain), e = median(echo);
    add("IP command device requests/s", fmt("%.0f /s", p), fmt("%.0f /s", e), p / e, ">= 0.7x",
        p / e >= 0.7, "floor: raw UDP echo of the same sizes");
    // the plain round trip is the floor of the DTLS one; the table shows one pair
    // of the repetitions and the median of their ratios
    const double r = median(dtlsratio);
    add("DTLS round trip vs plain UDP", fmt("%.2fx", r), "1.00x", r, "<= 1.5x", r <= 1.5,
        "identification reads, median of " + std::to_string(reps) + " runs");
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    dg_sethooks(quiet, quiet);
    signal(SIGPIPE, SIG_IGN);

    const auto start = clk::now();
    const auto step = [&](const char* what) {
        std::fprintf(stderr, "figures: %5.1f s  %s\n", secs(start, clk::now()), what);
    };
    step("command processes");
    commands(smoke ? 1 : 15);
    step("the monitor over a large table");
    monitor(smoke ? 100 : 10000, smoke ? 1.0 : 10.0);
    step("waiters");
    waits(smoke ? 10 : 1000);
    step("configuration read");
    confread(smoke ? 100 : 10000, smoke ? 1 : 15);
    step("IP command devices");
    ipcmd(smoke ? 50 : 2000, smoke ? 1 : 5);
    step("done");

    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::printf("bench/run%s on %s, %ld cores\n\n", smoke ? " --smoke" : "", host,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("| figure | ours | floor | ratio | goal | met |\n|---|---|---|---|---|---|\n");
    for (const row& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.ours.c_str(),
                    r.floor.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met ? "yes" : "no");
    std::printf("\n");
    for (const row& r : rows)
        if (!r.note.empty()) std::printf("%s: %s\n", r.figure.c_str(), r.note.c_str());
    return failed ? 1 : 0;
}
