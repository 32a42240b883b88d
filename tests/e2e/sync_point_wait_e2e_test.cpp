// twindrain as an operator runs it against a real tulvmd whose array keeps
// consistency group 5 (head 1000, applied 990, drain 5 per table read): the
// current Q-Marker without waiting, a wait that ends DONE, TIMEOUT, BROKEN or
// CHANGED as `arraysim -ctl` changes the group, a volume outside any
// consistency group, a killed twindrain, and the Q-Marker orders the
// instance's manager sends to the group's volumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/instance_number.h"
#include "protocol/local_messages.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// G1: d1 (LDEV 1) in no consistency group; G2: d3, d4 (LDEVs 3, 4) in CTGID
// 5, its Q-Markers driven by the instance every 20 ticks in mode RUN.
// The partner named for each group is never asked: twindrain and the
// Q-Marker manager stay on this host.
std::string conf(int own, int partner) {
    return "TULVM_MON\n"
           "127.0.0.1 " +
           std::to_string(own) +
           " 100 3000\n"
           "TULVM_CMD\n"
           "SIM:64034:0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "G2 d3 CL1-A 0 3\n"
           "G2 d4 CL1-A 0 4\n"
           "TULVM_INST\n"
           "G1 127.0.0.1 " +
           std::to_string(partner) +
           "\n"
           "G2 127.0.0.1 " +
           std::to_string(partner) +
           "\n"
           "TULVM_CTQM\n"
           "G2 20 run\n";
}

const char* kSim =
    "array 64034\n"
    "ldev 64034 1 CL1-A 0 1\n"
    "ldev 64034 3 CL1-A 0 3\n"
    "ldev 64034 4 CL1-A 0 4\n"
    "pair 64034 1 0 tulv P PAIR 64035 1 fence data\n"
    "pair 64034 3 0 tulv P PAIR 64035 3 fence async ctg 5\n"
    "pair 64034 4 0 tulv P PAIR 64035 4 fence async ctg 5\n"
    "ctg 64034 5 head 1000 applied 990 drain 5\n";

const char* kHeader = "UnitID  CTGID    Q-Marker  Status    Q-Num\n";

class SyncPointWait : public ::testing::Test {
   protected:
    void SetUp() override {
        i0_ = {0, conf(e2e_freeport(), e2e_freeport()), "64034:0"};
        i0_.simfile = kSim;
        i0_.env = {"TULVM_TRCLVL=5"};
        ASSERT_TRUE(env_.start(&i0_)) << env_.instlog();
    }
    runres drain(const std::vector<std::string>& args, int timeout_ms = 30000) {
        return env_.run("twindrain", args, 0, {}, timeout_ms);
    }
    // arraysim -ctl 64034 <words...>
    runres ctl(const std::vector<std::string>& words) {
        std::vector<std::string> args = {"-ctl", "64034"};
        args.insert(args.end(), words.begin(), words.end());
        return ppevt_runas(ppevt_bin("arraysim"), "arraysim", args, env_.root());
    }
    // Runs twindrain -g G2 -t 100 while the group is changed once the
    // instance holds its wait; its result.
    runres waitwhile(const std::vector<std::string>& change) {
        EXPECT_EQ(ctl({"ctg", "5", "drain", "0"}).status, 0);
        EXPECT_EQ(ctl({"ctg", "5", "head", "2000"}).status, 0);
        runres res;
        std::thread t([&] { res = drain({"-g", "G2", "-t", "100"}); });
        const auto trace = [&] { return env_.insttrace(); };
        EXPECT_TRUE(env_.await(trace, "[VMON][L_WTSYN][mode = 0]"));
        EXPECT_EQ(ctl(change).status, 0);
        t.join();
        return res;
    }

    e2e_env env_;
    e2e_instance i0_;
};

}  // namespace

TEST_F(SyncPointWait, NoWaitShowsTheCurrentQMarker) {
    runres res = drain({"-g", "G2", "-nowait"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, std::string(kHeader) + "     0      5  01000003e8  NOWAIT        0\n");
}

TEST_F(SyncPointWait, WaitEndsDoneOnceTheArrayHasDrained) {
    runres res = drain({"-g", "G2", "-t", "5"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, std::string(kHeader) + "     0      5  01000003e8  DONE          0\n");
}

TEST_F(SyncPointWait, WaitEndsTimeoutWhenTheArrayDoesNotDrain) {
    ASSERT_EQ(ctl({"ctg", "5", "drain", "0"}).status, 0);
    ASSERT_EQ(ctl({"ctg", "5", "head", "2000"}).status, 0);
    runres res = drain({"-g", "G2", "-t", "5"});
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_TRUE(contains(res.out, "01000007d0  TIMEOUT")) << res.out;
}

TEST_F(SyncPointWait, BrokenGroupEndsTheWait) {
    runres res = waitwhile({"ctg", "5", "state", "0"});
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_TRUE(contains(res.out, "BROKEN")) << res.out;
}

TEST_F(SyncPointWait, NewGenerationEndsTheWait) {
    runres res = waitwhile({"ctg", "5", "inc", "2"});
    EXPECT_EQ(res.status, 3) << res.err;
    EXPECT_TRUE(contains(res.out, "CHANGED")) << res.out;
}

TEST_F(SyncPointWait, VolumeOutsideAConsistencyGroupIsRefused) {
    runres res = drain({"-g", "G1", "-t", "5"});
    EXPECT_EQ(res.status, 222);
    EXPECT_TRUE(contains(res.err, "[EX_INVVOL] Invalid Volume status")) << res.err;
}

TEST_F(SyncPointWait, KilledCommandIsDroppedAtTheNextPoll) {
    ASSERT_EQ(ctl({"ctg", "5", "drain", "0"}).status, 0);
    ASSERT_EQ(ctl({"ctg", "5", "head", "2000"}).status, 0);
    runres res = drain({"-g", "G2", "-t", "100"}, 1500);
    EXPECT_EQ(res.status, -1);  // killed by the runner
    const auto log = [&] { return env_.instlog(i0_); };
    EXPECT_TRUE(env_.await(log, "MON(TULV):process death detected pid(")) << env_.instlog(i0_);
}

TEST_F(SyncPointWait, QMarkerManagerCommitsAndSendsEveryStep) {
    const auto orders = [&] { return ctl({"show", "orders", "3"}).out; };
    ASSERT_TRUE(env_.await(orders, "order 5 value 0 marker 0x00000002")) << orders();
    const std::string o = orders();
    EXPECT_TRUE(contains(o, "order 2 value 0 marker 0x00000001\n")) << o;
    EXPECT_TRUE(
        contains(o, "order 5 value 0 marker 0x00000001\norder 2 value 0 marker 0x00000002\n"))
        << o;
    EXPECT_TRUE(contains(ctl({"show", "orders", "4"}).out, "order 2 value 0 marker 0x00000001\n"));
    EXPECT_TRUE(
        contains(env_.insttrace(), "Started 'G2' group with 'RUN' as thread for CTQM at 200(ms)"));
}

// The sequence-table reads (codes 34 to 37) carry the request's copy flags
// as their flag byte, on the first read and on every refresh of a wait:
// 0x40 for remote copy; 0x41 for local copy, asked here by a request of our
// own since twindrain is a remote-copy command.
TEST_F(SyncPointWait, SequenceTableReadsCarryTheCopyFlags) {
    ASSERT_EQ(ctl({"ctg", "5", "drain", "0"}).status, 0);
    ASSERT_EQ(ctl({"ctg", "5", "head", "2000"}).status, 0);
    const auto localcopy = [] {
        logcap quiet;
        wtsyn_req m{};
        m.mode = WTSYN_AUTO;
        m.copyflags = 0x01;
        std::strcpy(m.grpname, "G2");
        m.timeout = -1;
        set_tulvminst(0);
        if (cm_reopen() >= 0) cm_sndrcv(&m, 0, L_WTSYN, L_WTSYN_SIZE, &m);
        tulvmc_reset();
        tulvinst_reset();
    };
    struct row {
        const char* what;
        std::function<void()> send;
        const char* flag;
        size_t reads;  // at least: the first read and the refreshes
    } const rows[] = {
        {"no wait",
         [&] {
             drain({"-g", "G2", "-nowait"});
         },
         "64", 1},
        {"a wait refreshed until its time-out",
         [&] {
             drain({"-g", "G2", "-t", "3"});
         },
         "64", 3},
        {"local copy, no wait", localcopy, "65", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ctl({"served"});
        r.send();
        std::istringstream in(ctl({"served"}).out);
        size_t reads = 0;
        for (std::string line; std::getline(in, line);) {
            const size_t slash = line.find('/');
            if (slash == std::string::npos) continue;
            const int code = std::atoi(line.substr(0, slash).c_str());
            if (code < 34 || code > 37) continue;
            EXPECT_EQ(line.substr(slash + 1), r.flag) << line;
            ++reads;
        }
        EXPECT_GE(reads, r.reads);
    }
}
