// Faults an operator meets: the instance killed outright and started again
// in the same install root, an array that stops answering, loses datagrams
// or dies, a partner instance that is down. Each has a bounded outcome;
// nothing waits for good.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// A killed instance leaves its socket file behind: a command then gives up
// with its attach code after its attempts, and a new instance in the same
// root takes the name over and answers again.
TEST(e2e_fault, InstanceKilledThenRestartedAnswersAgain) {
    e2e_env env;
    e2e_instance in{8, e2e_conf(), "64034:0"};
    // d1 is a P-VOL in PAIR (fence data) on the array
    in.simfile = "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const char* pvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
    runres before = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(before.status, 2) << before.err;
    EXPECT_EQ(before.out, pvol) << before.err;

    ASSERT_EQ(kill(in.pid, SIGKILL), 0);
    env.stop(&in);  // reaps it
    runres gone = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(gone.status, 251) << gone.err;
    EXPECT_TRUE(contains(gone.err, "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n"))
        << gone.err;

    ASSERT_TRUE(env.start(&in)) << env.instlog();
    runres after = env.run("twinprobe", {"-g", "G1"}, 8);
    EXPECT_EQ(after.status, 2) << after.err << env.instlog();
    EXPECT_EQ(after.out, pvol) << after.err;
}

namespace {

// One instance (8) over an arraysim process that serves array 64034 through
// two command devices (LDEVs 99 and 100, alternates of one another): d1 a
// P-VOL in PAIR, fence data. The monitor time-out is 100 ticks, so a
// command datagram that gets no answer costs half a second.
class ArrayFaults : public ::testing::Test {
   protected:
    void SetUp() override { startwith(100); }
    // poll: the monitor's poll interval in ticks (negative: no polling);
    // ndevs: command devices, 1 or 2 (LDEV 99, then 100).
    void startwith(int montimeout, int poll = 100, int ndevs = 2) {
        std::ofstream(env_.root() + "/arrays.sim")
            << "array 64034\ncmddev 64034 99\n"
            << (ndevs > 1 ? "cmddev 64034 100\n" : "")
            << "ldev 64034 1 CL1-A 0 1\npair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
        sim_ = std::make_unique<asimproc>(
            env_.root(), std::vector<std::string>{"-f", env_.root() + "/arrays.sim"}, ndevs);
        ASSERT_TRUE(sim_->ok());
        std::string devs = sim_->dev(64034, 0)->name;
        if (ndevs > 1) devs += " " + sim_->dev(64034, 1)->name;
        monport_ = e2e_freeport();
        ipscport_ = e2e_freeport();
        in_ = {8,
               "TULVM_MON\n127.0.0.1 " + std::to_string(monport_) + " " + std::to_string(poll) +
                   " " + std::to_string(montimeout) + "\nTULVM_CMD\n" + devs +
                   "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 127.0.0.1 " +
                   std::to_string(e2e_freeport()) + "\n",
               ""};
        in_.env = {"TULVM_IPSCPORT=" + std::to_string(ipscport_)};
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
    }
    runres run(const std::string& name, const std::vector<std::string>& args) {
        return env_.run(name, args, 8, {}, 60000);
    }
    int ctl(const std::string& line) { return sim_->ctl(64034, line); }

    // A command's result and its run time in milliseconds.
    std::pair<runres, int64_t> timed(const std::string& name,
                                     const std::vector<std::string>& args) {
        const auto t0 = std::chrono::steady_clock::now();
        runres r = run(name, args);
        return {r, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - t0)
                       .count()};
    }

    e2e_env env_;
    std::unique_ptr<asimproc> sim_;  // stopped before the environment's root goes
    e2e_instance in_;
    int monport_ = 0;   // the instance's remote endpoint
    int ipscport_ = 0;  // its IP command device client
};

// A UDP socket on a loopback address of its own choosing, for junk.
struct junksock {
    int fd = -1;
    explicit junksock(const char* ip) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sa.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~junksock() {
        if (fd >= 0) close(fd);
    }
    void send(int port, const void* data, size_t n) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

const char* kPvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
const char* kIoError = ": [EX_CMDIOE] Control command I/O error\n";

}  // namespace

// An array that stops answering: every command that needs it ends with the
// I/O error after its devices' time-outs, the instance keeps running and
// logs the failed reads, and once the array answers again so do the commands.
TEST_F(ArrayFaults, ArrayThatStopsAnsweringFailsTheCommandsUntilItAnswersAgain) {
    ASSERT_EQ(ctl("drop 1000000"), 0);
    struct row {
        const char* cmd;
        std::vector<std::string> args;
    };
    for (const row& r :
         {row{"twinprobe", {"-g", "G1"}}, row{"twinhold", {"-g", "G1", "-nowait", "-l"}},
          row{"twinhold", {"-g", "G1", "-s", "psus", "-t", "5"}}}) {
        runres res = run(r.cmd, r.args);
        EXPECT_EQ(res.status, 237) << r.cmd << res.err;
        EXPECT_TRUE(contains(res.err, std::string(r.cmd) + kIoError)) << res.err;
    }
    const std::string log = env_.instlog(in_);
    EXPECT_TRUE(contains(log, "[Timeout for initiating IO]")) << log;
    EXPECT_TRUE(contains(log, "MON(TULV):RAID access failed :G1, d1, ldev#1,mu#0,opcode(0x20)"))
        << log;
    EXPECT_EQ(kill(in_.pid, 0), 0);  // still serving

    ASSERT_EQ(ctl("drop 0"), 0);
    runres back = run("twinprobe", {"-g", "G1"});
    EXPECT_EQ(back.status, 2) << back.err;
    EXPECT_EQ(back.out, kPvol);
}

// Small datagrams streaming at the IP command device client's port while
// the array is silent: every I/O wait still ends on its budget (half the
// monitor time-out), so the command fails as fast as without the stream,
// and the junk reaches the log about once a second.
TEST_F(ArrayFaults, JunkAtTheClientPortDoesNotStretchTheWaits) {
    ASSERT_EQ(ctl("drop 1000000"), 0);
    auto [quiet, quietms] = timed("twinprobe", {"-g", "G1"});
    ASSERT_EQ(quiet.status, 237) << quiet.err;

    junksock junk("127.0.0.1");
    ASSERT_GE(junk.fd, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!stop && std::chrono::steady_clock::now() < until) {
            junk.send(ipscport_, bytes, sizeof bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto [flooded, floodedms] = timed("twinprobe", {"-g", "G1"});
    stop = true;
    flood.join();
    EXPECT_EQ(flooded.status, 237) << flooded.err;
    EXPECT_TRUE(contains(flooded.err, std::string("twinprobe") + kIoError)) << flooded.err;
    // generous: a loaded, sanitized machine
    EXPECT_LT(floodedms, quietms + 4000) << "without junk " << quietms << " ms";
    const std::string log = env_.instlog(in_);
    const int lines = count(log, "answer from another address");
    EXPECT_GE(lines, 1) << log.substr(0, 3000);
    EXPECT_LE(lines, floodedms / 1000 + 2) << log.substr(0, 3000);
    EXPECT_EQ(kill(in_.pid, 0), 0);
}

// The same over a monitor time-out of ten seconds: a command datagram that
// gets no answer costs five.
class ArrayFaultsLongWait : public ArrayFaults {
   protected:
    void SetUp() override { startwith(1000); }
};

// A burst of small datagrams fills the IP command device client's queue
// between two commands: the next command still gets the array's answer at
// once, as it does with a quiet port, instead of losing it to the full
// queue and waiting out its time-out.
TEST_F(ArrayFaultsLongWait, BurstOfJunkAtTheClientPortLeavesTheNextAnswerWhole) {
    struct row {
        const char* cmd;
        std::vector<std::string> args;
        int status;
    };
    junksock junk("127.0.0.1");
    ASSERT_GE(junk.fd, 0);
    for (const row& r :
         {row{"twinprobe", {"-g", "G1"}, 2}, row{"twinhold", {"-g", "G1", "-nowait", "-l"}, 3}}) {
        SCOPED_TRACE(r.cmd);
        auto [quiet, quietms] = timed(r.cmd, r.args);
        ASSERT_EQ(quiet.status, r.status) << quiet.err;
        // far more than the queue holds: whatever the kernel keeps is a full queue
        const uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        for (int i = 0; i < 2000; ++i) junk.send(ipscport_, bytes, sizeof bytes);
        auto [after, afterms] = timed(r.cmd, r.args);
        EXPECT_EQ(after.status, r.status) << after.err;
        EXPECT_EQ(after.out, quiet.out);
        // generous: a loaded, sanitized machine; a lost answer costs five seconds
        EXPECT_LT(afterms, quietms + 2500) << "without junk " << quietms << " ms";
    }
    EXPECT_EQ(kill(in_.pid, 0), 0);
}

// Ten thousand malformed datagrams from an address that is no partner: the
// sender is judged first, so the instance logs one line for it and serves on.
TEST_F(ArrayFaults, MalformedFloodFromAStrangerIsOneLogLine) {
    junksock stranger("127.0.0.2");  // the partner is 127.0.0.1
    ASSERT_GE(stranger.fd, 0);
    uint8_t badsize[184] = {2, 0, 0, 0, 127, 0, 0, 2};
    badsize[32] = 5;     // R_WTEVT
    badsize[48] = 0xE8;  // data length 1000
    badsize[49] = 0x03;
    for (int i = 0; i < 10000; ++i) {
        if (i % 2 == 0)
            stranger.send(monport_, "junk", 4);
        else
            stranger.send(monport_, badsize, sizeof badsize);
        // paced so that most of them reach the instance rather than a full buffer
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runres probe = run("twinprobe", {"-g", "G1"});  // queued behind the flood
    EXPECT_EQ(probe.status, 2) << probe.err;
    EXPECT_EQ(probe.out, kPvol);
    const std::string log = env_.instlog(in_);
    EXPECT_EQ(count(log, "ERROR:cmr_recv[Datagram from '127.0.0.2' port"), 1)
        << log.substr(0, 3000);
    EXPECT_EQ(count(log, "127.0.0.2"), 1) << log.substr(0, 3000);
    EXPECT_EQ(count(log, "ERROR:scmcrio[invalid"), 0) << log.substr(0, 3000);
}

// Three datagrams in ten lost between the instance and its array: each lost
// command is sent again through the other command device, so every request
// still completes with the array's answer.
TEST_F(ArrayFaults, ThirtyPercentLossIsCarriedByTheRetries) {
    ASSERT_EQ(ctl("loss 30"), 0);
    for (int i = 0; i < 5; ++i) {
        runres probe = run("twinprobe", {"-g", "G1"});
        EXPECT_EQ(probe.status, 2) << probe.err;
        EXPECT_EQ(probe.out, kPvol) << probe.err;
        runres hold = run("twinhold", {"-g", "G1", "-nowait", "-l"});
        EXPECT_EQ(hold.status, 3) << hold.err;  // PAIR
        EXPECT_EQ(hold.out, "twinhold : status is PAIR.\n") << hold.err;
    }
    // the losses were real: the instance met time-outs and went on
    EXPECT_TRUE(contains(env_.instlog(in_), "[Timeout for initiating IO]")) << env_.instlog(in_);
}

// The arraysim process killed: commands get the I/O error, the monitor's
// failed reads are logged (its [TULVM_101] entries go to syslog), and the
// instance stays up.
TEST_F(ArrayFaults, KilledArrayProcessFailsTheCommandsAndTheMonitorLogsIt) {
    ASSERT_EQ(kill(sim_->pid(), SIGKILL), 0);
    EXPECT_EQ(sim_->stop(), -1);
    runres res = run("twinprobe", {"-g", "G1"});
    EXPECT_EQ(res.status, 237) << res.err;
    EXPECT_TRUE(contains(res.err, std::string("twinprobe") + kIoError)) << res.err;
    const auto log = [&] { return env_.instlog(in_); };
    EXPECT_TRUE(env_.await(log, "MON(TULV):RAID access failed :G1, d1")) << log();
    EXPECT_EQ(kill(in_.pid, 0), 0);
}

// The instance killed while a command waits for a status: the command
// notices and ends with the communication error (long before its own
// time-out of 600 s, which the runner's minute would cut short); a new
// instance in the same root serves the next wait.
TEST_F(ArrayFaults, InstanceKilledDuringAWaitEndsItAndARestartedInstanceServesTheNext) {
    // the command's own socket in the mailslot folder: it has reached the
    // instance, whose answer to the wait it then holds out for
    const auto waiting = [&] {
        DIR* d = opendir((env_.root() + "/TULVM/mailslot").c_str());
        bool found = false;
        while (dirent* e = d ? readdir(d) : nullptr)
            found = found || std::string(e->d_name).rfind("lcmcl08_", 0) == 0;
        if (d) closedir(d);
        return found;
    };
    runres res;
    std::thread waiter([&] {
        res = run("twinhold", {"-g", "G1", "-s", "psus", "-t", "600", "1", "-l"});
    });
    for (int i = 0; i < 500 && !waiting(); ++i) usleep(20000);
    // (the thread is joined whatever happened, so a failure here cannot
    // leave it running)
    EXPECT_TRUE(waiting());
    usleep(500000);  // its check and wait requests have gone out
    EXPECT_EQ(kill(in_.pid, SIGKILL), 0);
    env_.stop(&in_);
    waiter.join();
    EXPECT_EQ(res.status, 255) << res.err;
    EXPECT_TRUE(
        contains(res.err, "twinhold: [EX_COMERR] Can't be communicated with TULV manager\n"))
        << res.err;

    ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
    runres again;
    std::thread next([&] {
        again = run("twinhold", {"-g", "G1", "-s", "psus", "-t", "30", "1", "-l"});
    });
    const int changed = ctl("pair 1 0 tulv PSUS");
    next.join();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "twinhold : Wait status done.\n") << again.err;
}

namespace {

// Instance 0 with the P-VOL d1 on array 64034, instance 1 with the S-VOL on
// 64035, each the other's partner; monitor time-out 100 ticks.
std::string pairconf(int own, int partner, int serial) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) +
           " 100 100\nTULVM_CMD\nSIM:" + std::to_string(serial) +
           ":0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 127.0.0.1 " + std::to_string(partner) +
           "\n";
}
std::string pairsim(int serial, const char* role, int partner) {
    const std::string s = std::to_string(serial);
    return "array " + s + "\nldev " + s + " 1 CL1-A 0 1\npair " + s + " 1 0 tulv " + role +
           " PAIR " + std::to_string(partner) + " 1 fence data\n";
}

}  // namespace

// The partner instance down: the remote check of twinprobe -c and a wait
// that the S-VOL side must have served by the partner end with "no remote
// host" after asking it, while the local check still answers.
TEST(e2e_fault, PartnerDownEndsRemoteChecksAndWaitsWithNoRemoteHost) {
    e2e_env env;
    const int p0 = e2e_freeport(), p1 = e2e_freeport();
    e2e_instance i0{0, pairconf(p0, p1, 64034), "64034:0"};
    e2e_instance i1{1, pairconf(p1, p0, 64035), "64035:0"};
    i0.simfile = pairsim(64034, "P", 64035);
    i1.simfile = pairsim(64035, "S", 64034);
    ASSERT_TRUE(env.start(&i0)) << env.instlog();
    ASSERT_TRUE(env.start(&i1)) << env.instlog();
    const char* svol = "twinprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n";
    // with -c the S-VOL side reports what its partner holds
    runres both = env.run("twinprobe", {"-g", "G1", "-c"}, 1);
    ASSERT_EQ(both.status, 2) << both.err;
    ASSERT_EQ(both.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n");

    env.stop(&i0);
    runres local = env.run("twinprobe", {"-g", "G1"}, 1);
    EXPECT_EQ(local.status, 3) << local.err;
    EXPECT_EQ(local.out, svol) << local.err;
    struct row {
        const char* cmd;
        std::vector<std::string> args;
    };
    for (const row& r : {row{"twinprobe", {"-g", "G1", "-c"}},
                         row{"twinhold", {"-g", "G1", "-s", "pair", "-t", "10"}}}) {
        runres res = env.run(r.cmd, r.args, 1, {}, 60000);
        EXPECT_EQ(res.status, 242) << r.cmd << res.err;
        EXPECT_TRUE(contains(res.err, std::string(r.cmd) + ": [EX_ENORMT] ")) << res.err;
    }
}

namespace {

// The array behind one command device (no alternate to move to) with a
// monitor time-out of 30 s, so that a pause between two tries of a command
// (a thirtieth of it) is a whole second, and the status poll off, so that
// nothing but the commands of a test reaches the device.
class SlowMonitorArray : public ArrayFaults {
   protected:
    void SetUp() override { startwith(3000, -1, 1); }
    // Datagrams the command device has served, and of these the ones that
    // carried a command block with their READ(10).
    std::pair<int, int> exchanges() {
        std::string r;
        EXPECT_EQ(sim_->ctl(64034, "counts", &r), 0);
        int d = -1, w = -1;
        EXPECT_EQ(std::sscanf(r.c_str(), "unit 0 datagrams %d wtrd %d", &d, &w), 2) << r;
        return {d, w};
    }
    // A probe with no fault queued, the device left open: its time, and the
    // datagrams and command blocks it cost (the baseline of a faulted one).
    struct cleanprobe {
        int64_t ms = 0;
        std::pair<int, int> cost, after;
    };
    cleanprobe baseline() {
        const auto before = exchanges();
        auto [first, ms] = timed("twinprobe", {"-g", "G1"});
        EXPECT_EQ(first.status, 2) << first.err;
        EXPECT_EQ(first.out, kPvol) << first.err;
        const auto after = exchanges();
        EXPECT_GT(after.second - before.second, 0)
            << "the probe asks the array through a command block";
        return {ms, {after.first - before.first, after.second - before.second}, after};
    }
};

}  // namespace

// A unit attention says that the command was not carried out and reports a
// change only once: the instance asks the same exchange again at once, its
// command block included, instead of pausing or moving on. Eight of them in
// a row cost eight more exchanges on the one device and no seconds.
TEST_F(SlowMonitorArray, UnitAttentionIsAskedAgainWithoutAPause) {
    const cleanprobe clean = baseline();
    ASSERT_FALSE(HasFailure());
    const int64_t firstms = clean.ms;
    const auto [plain, plainwtrd] = clean.cost;
    const auto between = clean.after;

    for (int i = 0; i < 8; ++i) ASSERT_EQ(ctl("fault 0 2 6 41"), 0);
    auto [probe, ms] = timed("twinprobe", {"-g", "G1"});
    EXPECT_EQ(probe.status, 2) << probe.err << env_.instlog(in_);
    EXPECT_EQ(probe.out, kPvol) << probe.err;
    // eight pauses would be eight seconds
    EXPECT_LT(ms, firstms + 4000) << "probe without faults " << firstms << " ms";
    const auto after = exchanges();
    EXPECT_EQ(after.first - between.first, plain + 8) << "without faults " << plain;
    EXPECT_EQ(after.second - between.second, plainwtrd + 8) << "without faults " << plainwtrd;
}

// A NOT READY also says that the command was not carried out: after one
// pause the instance asks the same exchange again, its command block
// included, on the one device it has, and the probe reads its answer.
TEST_F(SlowMonitorArray, NotReadyIsAskedAgainWhole) {
    const cleanprobe clean = baseline();
    ASSERT_FALSE(HasFailure());
    const int64_t firstms = clean.ms;
    const auto [plain, plainwtrd] = clean.cost;
    const auto between = clean.after;

    // queued while the command device is open, so that a command block meets it
    ASSERT_EQ(ctl("fault 0 2 2 4"), 0);
    auto [probe, ms] = timed("twinprobe", {"-g", "G1"});
    EXPECT_EQ(probe.status, 2) << probe.err << env_.instlog(in_);
    EXPECT_EQ(probe.out, kPvol) << probe.err;
    // one pause of a second, not a move to another device or a closed one
    EXPECT_LT(ms, firstms + 2000) << "probe without faults " << firstms << " ms";
    const auto after = exchanges();
    EXPECT_EQ(after.first - between.first, plain + 1) << "without faults " << plain;
    EXPECT_EQ(after.second - between.second, plainwtrd + 1) << "without faults " << plainwtrd;
}
