// Requests that reach a simulated array through a real instance: L_CMD over
// the local socket (a reading code, a setting code, a refused one), the
// configuration completed from the arrays at start-up (LDEV information,
// virtual storage machines, copy groups), the own LBAs given back by the
// debug control's shutdown, and a bad simulation file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/instance_number.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "transport/client_link.h"
#include "transport/debug_control.h"

namespace {

// The instance binds its own UDP port: free loopback ports each time.
std::string mon(int port = 0) {
    // Port 0 stands for a free port taken here; a test that must find the port in the log
    // afterwards takes one itself and passes it in.
    return "TULVM_MON\nlocalhost " + std::to_string(port != 0 ? port : e2e_freeport()) +
           " 1000 3000\n";
}

// Two calls give different text, because each takes new ports, so a test keeps the result if it
// needs it twice. The addresses of d1 and d2 (CL1-A, 0, then 1 and 2) must stay equal to those of
// the ldev lines in kSim, which put LDEVs 1 and 2 there.
std::string conf() {
    return mon() +
           "TULVM_CMD\nSIM:64034:0\n"
           "TULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\n"
           "TULVM_INST\nG1 localhost " +
           std::to_string(e2e_freeport()) + "\n";
}

const char* kSim =
    "# the LDEVs behind d1 and d2\n"
    "array 64034 floatlba 0x9000\n"
    "ldev 64034 1 CL1-A 0 1\n"
    "ldev 64034 2 CL1-A 0 2\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// This test process as a client of instance inst under root.
struct client {
    // The environment is set before the resets and the open, so that these run with this root and
    // instance number. A constructor cannot use ASSERT, so the result of the open is kept in ok
    // for the test to check.
    client(const std::string& root, int inst) {
        setenv("TULVM_ROOT", root.c_str(), 1);
        setenv("TULVMINST", std::to_string(inst).c_str(), 1);
        tulvinst_reset();
        tulvmc_reset();
        ok = cm_open() == 0;
    }
    // Runs at the end of the scope even after a failed open. Declared after the environment, a
    // client is closed before the instance's environment goes away.
    ~client() {
        cm_close();
        tulvmc_reset();
        tulvinst_reset();
        unsetenv("TULVMINST");
        unsetenv("TULVM_ROOT");
    }
    // The reply overwrites the request in the same buffer, so a message is built anew for each
    // send.
    int send(lcmd_msg* m) { return cm_sndrcv(m, 0, L_CMD, LCMD_MSGSIZE, m); }
    bool ok = false;
};

// The opcode is cut to 8 bits, so codes up to 255 fit (226 is 0xE2). The serial goes out as -1;
// finding 64034 there afterwards shows that the reply filled it in.
lcmd_msg request(int code, int unit = 0) {
    lcmd_msg m{};
    lcmd_body& b = m.lm_body;
    b.lb_opcode = static_cast<uint8_t>(code);
    b.lb_serial = -1;
    b.lb_port = 0;  // CL1-A
    b.lb_targ = 0;
    b.lb_lun = 1;
    b.lb_ftbl = -1;
    b.lb_unit = unit;
    b.lb_mu = 0xFF;
    return m;
}

}  // namespace

TEST(e2eArray, InstanceReadsItsDevicesFromTheArrayAndServesLcmd) {
    e2e_env env;
    e2e_instance in{7, conf(), "64034:0", kSim};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string log = env.instlog();
    EXPECT_TRUE(contains(log,
                         "setldevdata: [devname:d1] LDEV information read from DKC(Ser#:64034): "
                         "LDEV count 1, LDEV#(1)"))
        << log;
    EXPECT_TRUE(contains(log, "[devname:d2] LDEV information read from DKC(Ser#:64034)")) << log;

    client c(env.root(), 7);
    ASSERT_TRUE(c.ok);
    struct row {
        const char* what;
        int code;
        int unit;
        int rc;
    } rows[] = {
        {"GETLDEV reads the LDEV behind CL1-A, 0, 1", 160, 0, 0},
        {"SET_LUN_PORT is written only", 226, 0, 0},
        {"a code the array refuses", 0x0E, 0, EX_CMDRJE},
        {"a unit the instance has not", 160, 3, EX_ENOUNT},
    };
    for (const row& r : rows) {
        lcmd_msg m = request(r.code, r.unit);
        EXPECT_EQ(c.send(&m), r.rc) << r.what;
        // A refusal by the array brings data along with the return code: its serial in the four
        // bytes from 464 and 0x70 at byte 480. The unknown unit has another code and is checked by
        // that alone.
        if (r.rc == EX_CMDRJE) {
            EXPECT_EQ(lb_getbe(m.lm_body.lb_data + 464, 4), 64034u) << r.what;
            EXPECT_EQ(m.lm_body.lb_data[480], 0x70) << r.what;
        }
        // Code 160 is also sent to unit 3, which fails, so the result is part of the condition
        // before the reply's fields are read.
        if (r.code == 160 && r.rc == 0) {
            EXPECT_EQ(lb_getbe(m.lm_body.lb_data, 2), 1u);
            EXPECT_EQ(lb_getbe(m.lm_body.lb_data + 2, 2), 1u);
            EXPECT_EQ(m.lm_body.lb_serial, 64034);
            EXPECT_EQ(m.lm_body.lb_unit, 0);
        }
    }
}

TEST(e2eArray, ShutdownGivesEveryOwnLbaBackToTheArray) {
    e2e_env env;
    // The second TULVM_CMD section adds a second unit. Both arrays get the same floatlba, so one
    // search text matches the line of either unit.
    e2e_instance in{8, conf() + "TULVM_CMD\nSIM:64035:0\n", "64034:0,64035:0",
                    std::string(kSim) + "array 64035 floatlba 0x9000\n"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    {
        client c(env.root(), 8);
        ASSERT_TRUE(c.ok);
        char text[256] = {};
        cmc_debugf(5, text, sizeof text, nullptr, nullptr);
    }
    // waitpid gives 0 while the instance still runs, so this waits at most 250 times 20 ms, 5
    // seconds, and reads the log only after that. The client is already closed by its scope.
    for (int i = 0; i < 250 && waitpid(in.pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = env.instlog();
    // Start-up itself gives LBAs back as it re-reads the devices; after it,
    // the shutdown gives back one per unit.
    const size_t ready = log.find("tulvmd: ready");
    ASSERT_NE(ready, std::string::npos) << log;
    EXPECT_EQ(count(log.substr(ready), "arraysim: own LBA 0x9009 given back through LDEV 0"), 2u)
        << log;
}

TEST(e2eArray, VirtualStorageMachinesOfTheFileMustBeOnTheArrays) {
    const std::string vconf = mon() +
                              "TULVM_CMD\nSIM:64034:0\nSIM:64035:0\n"
                              "TULVM_VCMD\n64034\n64035\n70000\n"
                              "TULVM_DEV\nV v1 CL1-A2 0 1\n"
                              "TULVM_INST\nV localhost " +
                              std::to_string(e2e_freeport()) + "\n";
    // Both blocks share these lines; only the vsm line of the first differs, so the missing serial
    // 70000 alone decides whether the instance starts.
    const std::string arrays =
        "cmddev 64034 0 flags 0x10\ncmddev 64035 0 flags 0x10\nldev 64034 5 CL1-A 0 1\n";
    {
        e2e_env env;
        e2e_instance in{9, vconf, "", arrays + "vsm 64034 70000 2048 0x105=5\n"};
        ASSERT_TRUE(env.start(&in)) << env.instlog();
        // 70000 is the third serial under TULVM_VCMD, number 2 counted from 0.
        EXPECT_TRUE(contains(env.instlog(), "Found serial#(70000) of unitid(2) in vunitid(2)."))
            << env.instlog();
        EXPECT_TRUE(contains(env.instlog(), "tulvmd: ready"));
    }
    {
        e2e_env env;
        e2e_instance in{9, vconf, "", arrays};
        EXPECT_FALSE(env.start(&in));
        EXPECT_TRUE(
            contains(env.instlog(), "Not Found Seqnum(#70000) from all defined CMDDEV(s).\n"))
            << env.instlog();
    }
}

TEST(e2eArray, CommandDeviceOfAVirtualStorageMachineStartsOverItsArray) {
    e2e_env env;
    e2e_instance in{
        12,
        mon() + "TULVM_CMD\nSIM:64034:0\nTULVM_DEV\nV v1 CL1-A 0 1\nTULVM_INST\nV localhost " +
            std::to_string(e2e_freeport()) + "\n",
        "",
        "cmddev 64034 0 flags 0x10 vserial 70000\nldev 64034 5 CL1-A 0 1\n"
        "vsm 64034 70000 2048 0x105=5\n"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "vseqnum(vid:0) of the cmddev(uid:0) is 70000.")) << log;
    EXPECT_TRUE(contains(log, "Found serial#(70000) of unitid(0) in vunitid(1).")) << log;
    // The device is reported under the virtual serial 70000, yet with LDEV 5 of the ldev line and
    // not the 0x105 that the vsm line pairs with it.
    EXPECT_TRUE(contains(log,
                         "[devname:v1] LDEV information read from DKC(Ser#:70000): LDEV count "
                         "1, LDEV#(5)"))
        << log;
}

TEST(e2eArray, FileWithoutGroupsImportsTheArraysCopyGroups) {
    e2e_env env;
    const int port = e2e_freeport();
    e2e_instance in{10, mon(port) + "TULVM_CMD\nSIM:64034:0\n", "",
                    "array 64034 mixport 1\ncmddev 64034 0 flags 0x90\nldev 64034 1 CL1-A 0 1\n"
                    "ldevgrp 64034 P a=1\ncopygrp 64034 CP P\n"};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    // The file has no TULVM_INST line for CP, so the group takes the host and port of the
    // TULVM_MON line. Its device a comes from the ldevgrp line.
    EXPECT_TRUE(contains(
        env.instlog(),
        "grpname:[CP] has set default ipaddr:[localhost] and port:[" + std::to_string(port) + "]."))
        << env.instlog();
    EXPECT_TRUE(contains(env.instlog(), "[devname:a] LDEV information read")) << env.instlog();
}

TEST(e2eArray, BadSimulationFileLineStopsTheInstanceWithItsNumber) {
    e2e_env env;
    e2e_instance in{11, conf(), "64034:0", "array 64034\nldev 64034 1 CL9-Z 0 1\n"};
    EXPECT_FALSE(env.start(&in));
    EXPECT_TRUE(contains(env.instlog(), "sim11.txt line 2: bad port")) << env.instlog();
}
