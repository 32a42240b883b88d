// The pair-status monitor of a real tulvmd over its simulated array, with the
// pairs changed by `arraysim -ctl` as an operator's script would.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_env.h"

namespace {

// Array 64034 holds d1 (LDEV 1) and d2 (LDEV 2): d1 a remote-copy P-VOL and
// a local-copy P-VOL, d2 a remote-copy S-VOL. The monitor polls every 2
// ticks (both kinds, so one volume every tick).
// Free loopback ports, since the instance binds its own.
std::string conf() {
    return "TULVM_MON\n"
           "localhost " +
           std::to_string(e2e_freeport()) +
           " 2 3000\n"
           "TULVM_CMD\n"
           "SIM:64034:0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "G1 d2 CL1-A 0 2\n"
           "TULVM_INST\n"
           "G1 localhost " +
           std::to_string(e2e_freeport()) + "\n";
}
const char* kSim =
    "ldev 64034 1 CL1-A 0 1\n"
    "ldev 64034 2 CL1-A 0 2\n"
    "pair 64034 1 0 tulv P PAIR 64035 1 fence data\n"
    "pair 64034 2 0 tulv S PAIR 64035 2 fence data\n"
    "pair 64034 1 0 wexpan P PSUS 64034 2\n";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(e2e, MonitorReportsAChangeSeenAtThePVolAfterTheArrayIsToldSo) {
    e2e_env env;
    e2e_instance in{7, conf(), "64034:0"};
    in.simfile = kSim;
    in.env = {"TULVM_TRCLVL=5"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const auto log = [&] { return env.instlog(); };
    const auto trc = [&] { return env.insttrace(); };
    ASSERT_TRUE(env.await(log, "MON(WEXPAN):number of Mus = 2\n")) << env.instlog();
    EXPECT_NE(env.instlog().find("MON(TULV):number of Mus = 2\n"), std::string::npos);
    EXPECT_NE(env.instlog().find("MON:TULVM_CMD=SIM:64034:0[SCSI], port="), std::string::npos);
    // Two rounds of reads before the change, so that it is not a first reading.
    for (int i = 0; i < 500 && count(env.insttrace(), "[TULVWRRD] send RAID command") < 10; ++i)
        usleep(20000);

    const auto ctl = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-ctl", "64034"});
        return ppevt_runas(ppevt_bin("arraysim"), "arraysim", words, env.root());
    };
    EXPECT_EQ(ctl({"pair", "2", "0", "tulv", "PSUE"}).status, 0);  // the S-VOL first
    EXPECT_EQ(ctl({"pair", "1", "0", "tulv", "PSUE"}).status, 0);
    EXPECT_EQ(ctl({"pair", "1", "0", "wexpan", "PSUE"}).status, 0);
    EXPECT_TRUE(env.await(trc,
                          "MON(Volume(TULV)):Detected a changed status : G1, d1, unit#0,"
                          "ldev#1, mu#0, status(0x02->0x06)\n"))
        << env.insttrace().substr(0, 4000);
    EXPECT_TRUE(env.await(trc,
                          "MON(Volume(WEXPAN)):Detected a changed status : G1, d1, unit#0,"
                          "ldev#1, mu#0, status(0x03->0x06)\n"));
    EXPECT_EQ(env.insttrace().find("Detected a changed status : G1, d2"), std::string::npos);

    runres bad = ctl({"pair", "1", "0", "tulv", "NOPE"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "arraysim: error: bad status 'NOPE'\n");
    runres none =
        ppevt_runas(ppevt_bin("arraysim"), "arraysim", {"-ctl", "64099", "show"}, env.root());
    EXPECT_EQ(none.status, 2);
    runres show = ctl({"show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.out.find("1 0 tulv P PSUE(6) 64035 1 fence data"), std::string::npos)
        << show.out;
    env.stop(&in);
}
