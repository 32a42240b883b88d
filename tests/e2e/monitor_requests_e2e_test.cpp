// The monitor's answers to the commands, over two real tulvmd (instance 0
// with the P-VOLs on array 64034, instance 1 with the S-VOLs on 64035, each
// the other's partner) as an operator runs them: status reports, waits served
// through the partner, events, the currency check, and the pairs changed by
// `arraysim -ctl` while a command waits.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <thread>

#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The main job: d1 and d2 remote-copy pairs in PAIR with fence data, polled
// every poll ticks; tmo is the monitor time-out in ticks.
std::string conf(int own, int partner, int serial, int tmo, int poll) {
    return "TULVM_MON\n"
           "127.0.0.1 " +
           std::to_string(own) + " " + std::to_string(poll) + " " + std::to_string(tmo) +
           "\n"
           "TULVM_CMD\n"
           "SIM:" +
           std::to_string(serial) +
           ":0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "G1 d2 CL1-A 0 2\n"
           "TULVM_INST\n"
           "G1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

std::string sim(int serial, const char* role, int partner) {
    const std::string s = std::to_string(serial), p = std::to_string(partner);
    return "array " + s + "\nldev " + s + " 1 CL1-A 0 1\nldev " + s + " 2 CL1-A 0 2\npair " + s +
           " 1 0 tulv " + role + " PAIR " + p + " 1 fence data\npair " + s + " 2 0 tulv " + role +
           " PAIR " + p + " 2 fence data\n";
}

class MonitorRequests : public ::testing::Test {
   protected:
    void SetUp() override {
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0_ = {0, conf(p0, p1, 64034, tmo_, poll_), "64034:0"};
        i1_ = {1, conf(p1, p0, 64035, tmo_, poll_), "64035:0"};
        i0_.simfile = sim(64034, "P", 64035);
        i1_.simfile = sim(64035, "S", 64034);
        // the status reads show in the trace, so that a scenario can let the
        // poll read every volume once before it changes one
        i0_.env = {"TULVM_TRCLVL=5"};
        ASSERT_TRUE(env_.start(&i0_)) << env_.instlog();
        ASSERT_TRUE(env_.start(&i1_)) << env_.instlog();
    }

    // Waits until instance 0 has read n more statuses from its array (a
    // change before a volume's first poll is its first reading, no event).
    bool polled(size_t n) {
        const std::string line = "[TULVWRRD] send RAID command";
        const auto reads = [&] {
            const std::string t = env_.insttrace();
            size_t c = 0;
            for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++c;
            return c;
        };
        const size_t base = reads();
        for (int i = 0; i < 500; ++i) {
            if (reads() >= base + n) return true;
            usleep(20000);
        }
        return false;
    }

    runres run(int inst, const std::string& name, const std::vector<std::string>& args) {
        return env_.run(name, args, inst, {}, 60000);
    }
    // arraysim -ctl <serial> pair <ldev> 0 tulv <status>
    int setpair(int serial, int ldev, const char* status) {
        return ppevt_runas(ppevt_bin("arraysim"), "arraysim",
                           {"-ctl", std::to_string(serial), "pair", std::to_string(ldev), "0",
                            "tulv", status},
                           env_.root())
            .status;
    }

    int tmo_ = 3000;
    int poll_ = 100;
    e2e_env env_;
    e2e_instance i0_, i1_;
};

// One instance query of class cls (1 local, 2 forwarded) from this process
// to instance inst, asking about unit uid; the reply's return code.
int32_t query(int inst, int32_t cls, int32_t uid, uint64_t cursor, qry1_msg* out) {
    logcap quiet;  // the client link's own lines about a negative reply
    set_tulvminst(inst);
    qry1_msg m{};
    std::strcpy(m.grpname, "G1");
    m.rmtcur = cursor;
    m.unitid = uid;
    int rc = cm_reopen() < 0 ? -1000 : cm_sndrcv(&m, 0, cls, L_QRY1_SIZE, &m);
    tulvmc_reset();
    tulvinst_reset();
    *out = m;
    return rc;
}

// One class-9 request from this process to instance inst; its return code.
int32_t rdevt(int inst, rdevt_msg* m) {
    logcap quiet;
    set_tulvminst(inst);
    int rc = cm_reopen() < 0 ? -1000 : cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m);
    tulvmc_reset();
    tulvinst_reset();
    return rc;
}

// One class-4 wait request from this process to instance inst; its return
// code, the reply in *m.
int32_t wtevt(int inst, wtevt_req* m) {
    logcap quiet;
    set_tulvminst(inst);
    int rc = cm_reopen() < 0 ? -1000 : cm_sndrcv(m, 0, L_WTEVT, L_WTEVT_SIZE, m);
    tulvmc_reset();
    tulvinst_reset();
    return rc;
}

const char* kWatchHeader =
    "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";

}  // namespace

TEST_F(MonitorRequests, StatusChecksAndCurrencyOnBothSides) {
    struct row {
        int inst;
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* out;
    } rows[] = {
        // the partner's half of the check travels as a remote wait
        {0, "twinhold", {"-g", "G1", "-nowait"}, 3, "twinhold : status is PAIR.\n"},
        {1, "twinhold", {"-g", "G1", "-nowait"}, 3, "twinhold : status is PAIR.\n"},
        {0,
         "twinprobe",
         {"-g", "G1"},
         2,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n"},
        {0,
         "twinprobe",
         {"-g", "G1", "-c"},
         3,
         "twinprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n"},
        {1,
         "twinprobe",
         {"-g", "G1"},
         3,
         "twinprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n"},
        {0, "twinwatch", {"-g", "G1", "-nowait"}, 0, "No event. \n"},
        {1, "twinfresh", {"-g", "G1"}, 0, "twinfresh : Currency check done.\n"},
    };
    for (const row& r : rows) {
        runres res = run(r.inst, r.name, r.args);
        EXPECT_EQ(res.status, r.status) << r.name << " on " << r.inst << "\n" << res.err;
        EXPECT_EQ(res.out, r.out) << r.name << " on " << r.inst << "\n" << res.err;
    }
    // the P-VOL side lists every volume it holds as one to be confirmed
    runres fresh = run(0, "twinfresh", {"-g", "G1"});
    EXPECT_EQ(fresh.status, 225) << fresh.err;
    EXPECT_TRUE(contains(fresh.err, "twinfresh : Volume currency error.\n")) << fresh.err;
    EXPECT_TRUE(contains(fresh.out,
                         "G1       d1             CL1-A     0    1     1...P-VOL PAIR   "
                         "DATA   confirmed \n"))
        << fresh.out;
    EXPECT_TRUE(contains(fresh.out,
                         "G1       d2             CL1-A     0    2     2...P-VOL PAIR   "
                         "DATA   confirmed \n"))
        << fresh.out;
}

// Instance 1 holds the S-VOLs: its wait is served by instance 0, which
// answers at its first poll (the default interval, 300 ticks).
TEST_F(MonitorRequests, WaitFromTheSVolSideIsServedByThePartner) {
    runres res = run(1, "twinhold", {"-g", "G1", "-s", "pair", "-t", "10"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "twinhold : Wait status done.\n") << res.err;
}

TEST_F(MonitorRequests, WaitEndsWhenTheArraysSuspendBothPairsOnBothSides) {
    runres res;
    std::thread waiter([&] { res = run(0, "twinhold", {"-g", "G1", "-s", "psus", "-t", "30"}); });
    for (int serial : {64034, 64035})
        for (int ldev : {1, 2}) EXPECT_EQ(setpair(serial, ldev, "PSUS"), 0);
    waiter.join();
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "twinhold : Wait status done.\n") << res.err;
}

TEST_F(MonitorRequests, SuspensionEndsTheWaitAndShowsAsEventAndInconsistentStatus) {
    ASSERT_TRUE(polled(6));
    runres res;
    std::thread waiter([&] { res = run(0, "twinhold", {"-g", "G1", "-s", "psus", "-t", "30"}); });
    EXPECT_EQ(setpair(64034, 1, "PSUE"), 0);
    waiter.join();
    EXPECT_EQ(res.status, 234) << res.err;
    EXPECT_TRUE(contains(res.err, "twinhold: [EX_EWSUSE] Pair suspended at WAIT state\n"))
        << res.err;

    // the change is an event once the poll has read d1 twice
    runres watch;
    for (int i = 0; i < 20; ++i) {
        watch = run(0, "twinwatch", {"-g", "G1", "-nowait"});
        if (watch.status != 0) break;
        usleep(200000);
    }
    EXPECT_EQ(watch.status, 1) << watch.err;
    EXPECT_EQ(watch.out, std::string(kWatchHeader) +
                             "G1       d1             CL1-A     0    1       1...PAIR    0x02 -> "
                             "PSUE    0x06\n")
        << watch.err;
    // delivered and dropped: the next read finds nothing
    EXPECT_EQ(run(0, "twinwatch", {"-g", "G1", "-nowait"}).out, "No event. \n");

    runres now = run(0, "twinhold", {"-g", "G1", "-nowait"});
    EXPECT_EQ(now.status, 229) << now.err;
    EXPECT_TRUE(contains(now.err, "twinhold :Inconsistent status.(status = PAIR,PSUE)\n"))
        << now.err;
}

TEST_F(MonitorRequests, WaitOnAnUnchangedGroupTimesOut) {
    runres res = run(0, "twinhold", {"-g", "G1", "-s", "psus", "-t", "5"});
    EXPECT_EQ(res.status, 233) << res.err;
    EXPECT_TRUE(contains(res.err, "twinhold: [EX_EWSTOT] ")) << res.err;
    EXPECT_TRUE(contains(env_.instlog(i0_), "EMON [mon_lwaitsnd] : Timeout of status changed\n"))
        << env_.instlog(i0_);
}

// A waiting command that is killed is noticed at the wait's next timer: the
// instance stops polling for it.
TEST_F(MonitorRequests, WaitOfAKilledCommandIsReleased) {
    runres res = env_.run("twinhold", {"-g", "G1", "-s", "psus", "-t", "30", "1"}, 0, {}, 1500);
    EXPECT_EQ(res.status, -1);  // killed by the runner
    const auto log = [&] { return env_.instlog(i0_); };
    EXPECT_TRUE(env_.await(log, "MON(TULV):process death detected pid(")) << env_.instlog(i0_);
    EXPECT_FALSE(contains(env_.instlog(i0_), "Timeout of status changed"));
}

class MonitorRequestsShortTimeout : public MonitorRequests {
   protected:
    void SetUp() override {
        tmo_ = 100;
        MonitorRequests::SetUp();
    }
};

// Without its partner the S-VOL side asks the only remote instance twice
// (one monitor time-out each) and gives up.
TEST_F(MonitorRequestsShortTimeout, WaitWithThePartnerStoppedEndsWithNoRemoteHost) {
    env_.stop(&i0_);
    runres res = run(1, "twinhold", {"-g", "G1", "-s", "pair", "-t", "10"});
    EXPECT_EQ(res.status, 242) << res.err;
    EXPECT_TRUE(contains(res.err, "twinhold: [EX_ENORMT] ")) << res.err;
    EXPECT_TRUE(contains(env_.instlog(i1_), "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n"))
        << env_.instlog(i1_);
}

// Event reads with their options over two queued events (d1 and d2
// suspended at the P-VOL side): all (-allsnd) leaves them queued, a single
// read takes the first, all with reset (-allsnd -resevt) empties the list.
// A reader whose command was killed is dropped at the next delivery.
TEST_F(MonitorRequests, EventReadOptions) {
    runres gone = env_.run("twinwatch", {"-g", "G1"}, 0, {}, 1000);
    EXPECT_EQ(gone.status, -1);  // waited for an event until killed
    EXPECT_TRUE(
        env_.await([&] { return env_.instlog(i0_); }, "MON(TULV):process death detected pid("))
        << env_.instlog(i0_);

    // a plain read waits for the next change and takes it (a change that
    // comes first waits on the list for it)
    ASSERT_TRUE(polled(6));
    runres waited;
    std::thread reader([&] { waited = run(0, "twinwatch", {"-g", "G1"}); });
    EXPECT_EQ(setpair(64034, 1, "PSUE"), 0);
    reader.join();
    EXPECT_EQ(waited.status, 1) << waited.err;
    EXPECT_EQ(waited.out,
              std::string(kWatchHeader) +
                  "G1       d1             CL1-A     0    1       1...PAIR    0x02 -> PSUE    "
                  "0x06\n");

    // two more changes; the list keeps them in the order the poll saw them
    EXPECT_EQ(setpair(64034, 1, "PSUS"), 0);
    EXPECT_EQ(setpair(64034, 2, "PSUS"), 0);
    runres all;
    for (int i = 0; i < 50; ++i) {
        all = run(0, "twinwatch", {"-g", "G1", "-allsnd", "-nowait"});
        if (all.status == 2) break;
        usleep(100000);
    }
    ASSERT_EQ(all.status, 2) << all.out << all.err;
    const std::string d1 =
        "G1       d1             CL1-A     0    1       1...PSUE    0x06 -> PSUS    0x03\n";
    const std::string d2 =
        "G1       d2             CL1-A     0    2       2...PAIR    0x02 -> PSUS    0x03\n";
    const std::string listed = all.out.substr(std::string(kWatchHeader).size());
    ASSERT_TRUE(listed == d1 + d2 || listed == d2 + d1) << all.out;
    const std::string first = listed.substr(0, listed.find('\n') + 1);
    const std::string second = listed.substr(first.size());
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"-allsnd", "-nowait"}, 2, std::string(kWatchHeader) + first + second},  // kept
        {{"-nowait"}, 1, std::string(kWatchHeader) + first},                      // one, removed
        {{"-allsnd", "-nowait"}, 1, std::string(kWatchHeader) + second},
        {{"-allsnd", "-resevt", "-nowait"}, 1, std::string(kWatchHeader) + second},  // emptied
        {{"-allsnd", "-nowait"}, 0, "No event. \n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"-g", "G1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        runres res = run(0, "twinwatch", args);
        EXPECT_EQ(res.status, r.status) << r.args[0] << "\n" << res.err;
        EXPECT_EQ(res.out, r.out) << r.args[0];
    }
}

// The instance says who it is, and through the forwarded form who its
// partner is; a unit id outside the unit table gets -1 and no unit fields.
TEST_F(MonitorRequestsShortTimeout, QueriesAnswerLocallyAndThroughThePartner) {
    qry1_msg m{};
    EXPECT_EQ(query(0, L_QRY1, 0, 0, &m), 0);
    EXPECT_EQ(m.unitid, 0);
    EXPECT_EQ(m.serial, 64034u);
    EXPECT_STREQ(m.monaddr, "127.0.0.1");
    EXPECT_NE(m.host[0], '\0');
    EXPECT_NE(m.version[0], '\0');
    for (int32_t uid : {1, 5, -1, -2147483647 - 1}) {
        EXPECT_EQ(query(0, L_QRY1, uid, 0, &m), 0);
        EXPECT_EQ(m.unitid, -1) << uid;
        EXPECT_EQ(m.serial, 0u) << uid;
    }
    EXPECT_EQ(query(0, L_RQRY1, 0, 0, &m), 0);
    EXPECT_EQ(m.serial, 64035u);  // answered by instance 1
    EXPECT_NE(m.rmtcur, 0u);
    EXPECT_EQ(query(0, L_RQRY1, 0, m.rmtcur, &m), 0);
    EXPECT_EQ(m.rmtcur, 0u);  // the group has one remote instance
    EXPECT_EQ(query(0, L_RQRY1, 0, 0x4444, &m), EX_INVARG);

    env_.stop(&i1_);
    EXPECT_EQ(query(0, L_RQRY1, 0, 0, &m), EX_ENORMT);
    EXPECT_TRUE(contains(env_.instlog(i0_), "QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n"));
}

// Registration of device files from the instance's own user (the test's):
// logged with the sender, and 1 once every monitored LDEV is registered.
TEST_F(MonitorRequests, RegistrationByTheInstancesUserCountsDown) {
    const auto reg = [&](int ldev, const char* devfile) {
        rdevt_msg m{};
        m.vol.opcode = EVT_SETGETGRP;
        m.vol.unitid = 0;
        m.vol.serial = 64034;
        m.vol.ldev = static_cast<uint16_t>(ldev);
        m.vol.opbyte = 64;  // remote-copy MU 0
        std::strcpy(m.devfile, devfile);
        const int32_t rc = rdevt(0, &m);
        return std::make_pair(rc, m);
    };
    auto [rc1, m1] = reg(1, "sdb");
    EXPECT_EQ(rc1, 0);
    EXPECT_STREQ(m1.grpname, "G1");
    EXPECT_STREQ(m1.vol.devname, "d1");
    auto [rc2, m2] = reg(2, "sdc");
    EXPECT_EQ(rc2, 1);  // the last one
    auto [rc3, m3] = reg(1, "");
    EXPECT_EQ(rc3, 0);
    EXPECT_STREQ(m3.devfile, "sdb");
    const std::string who = "L_RDEVT:registered: uid(" + std::to_string(geteuid()) + ") pid(";
    EXPECT_TRUE(contains(env_.instlog(i0_), who)) << env_.instlog(i0_);
    EXPECT_TRUE(contains(env_.instlog(i0_), "devfile(sdc) seq#64034 ldev#2 mu#0\n"));
}

class MonitorRequestsSlowPoll : public MonitorRequests {
   protected:
    void SetUp() override {
        poll_ = -1;  // no monitor poll: the wait's own reads are all the array serves
        MonitorRequests::SetUp();
    }
    // Status reads the array of serial served since the last call.
    int statusreads(int serial) {
        runres r = ppevt_runas(ppevt_bin("arraysim"), "arraysim",
                               {"-ctl", std::to_string(serial), "served"}, env_.root());
        EXPECT_EQ(r.status, 0) << r.err;
        int n = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) n += line == "32" ? 1 : 0;
        return n;
    }
};

// A local wait whose interval is 0 or below (other than -1) polls every
// tick: it is answered, checks the volumes at once, and each poll consumes
// at least one tick of its time-out (more when its timer fired late), so it
// times out after T polls at most. Its time-out is shorter than the default
// interval of 3 s, so a wait that took that interval would poll once; one
// that polls every tick polls again and again. The group stays in PAIR
// while PSUS is awaited; each poll stops at d1, the first volume not yet in
// an awaited status.
TEST_F(MonitorRequestsSlowPoll, WaitWithAnIntervalOfZeroOrBelowPollsEveryTick) {
    const int psus = strtostat(pairstat_tbl, "psus");
    ASSERT_GE(psus, 0);
    constexpr int32_t T = 250;
    for (int32_t interval : {0, -7}) {
        SCOPED_TRACE(interval);
        statusreads(64034);
        wtevt_req m{};
        m.subfn = WTEVT_WAITLCL;
        std::strcpy(m.grpname, "G1");
        m.statmask = pairstat_tbl[psus].bitmap;
        m.timeout = T;
        m.interval = interval;
        m.musel = -1;
        EXPECT_EQ(wtevt(0, &m), EX_EWSTOT) << env_.instlog(i0_);
        EXPECT_EQ(m.volstat, 11);
        // the check at the request reads d1 and d2, then one read a poll
        const int reads = statusreads(64034);
        EXPECT_LE(reads, 2 + T);
        EXPECT_GE(reads, 2 + 2) << "polled once, as at the default interval";
    }
    EXPECT_TRUE(contains(env_.instlog(i0_), "EMON [mon_lwaitsnd] : Timeout of status changed\n"))
        << env_.instlog(i0_);
}
