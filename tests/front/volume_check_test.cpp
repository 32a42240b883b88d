// twinhold and twinprobe end to end: the built executable runs as a user
// would, against a scripted fake instance bound at the same install root and
// instance number, over the real local sockets. The fake answers the log
// start (class 10), the unit information and group queries (class 9) and the
// event wait / volume check (class 11); the tests look at the bytes of each
// request, the lines printed and the exit status. A few pieces (encoded
// status, status readings, privilege check) are also checked in process.
#include "front/status/volume_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "front/command_path/user_authentication.h"
#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/status/command_routines.h"
#include "model/user_files.h"
#include "platform/command_log.h"
#include "platform/instance_number.h"
#include "protocol/debug_message.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "tests/support/command_runner.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"

namespace {

// The fake instance, TULVMINST in run() and the log path in cmdlog() share this number. If one of
// them used another, the command would look for a different instance or the test would read a
// different log.
constexpr int32_t kInst = 7;
// EVT_STATDV reports this serial for unit 0, and the tests write it again as the literal 64015 in
// arguments and expected messages. A change here has to be carried into those strings.
constexpr int32_t kSerial = 64015;

// A process exit status keeps just the low eight bits of a code, so a negative code has to be
// folded before it is compared: -6 becomes 250 and -24 becomes 232.
int exitof(int rc) {
    return rc & 0xFF;
}

// The command ended because no configured group holds LDEV 100 of the array,
// named by serial and LDEV.
void expect_nogroup100(const runres& r) {
    EXPECT_EQ(r.status, exitof(EX_ENOGRP)) << r.err;
    // rfind with position 0 can match at the very start alone, so this is a prefix test. Text that
    // follows the expected line on standard error is accepted; the same form is used throughout
    // the tests.
    EXPECT_EQ(
        r.err.rfind("Could not find a group on configuration file for this LDEV.(Port# ?,Seq# "
                    "64015,LDEV# 100,mun# 0)\n",
                    0),
        0u)
        << r.err;
}

// Answers of the fake instance other than class 11, set per test.
struct instcfg {
    uint32_t flags = 0;      // instance flags of the class-10 reply
    int32_t nuid = 1;        // units
    uint32_t capword = 0;    // unit capability word (0x40000000: authentication required)
    uint8_t dtype = 7;       // group version reply
    // The two bytes are judged separately. 0x0301 is reported as hver = 3 by the remote gates,
    // while 0x0900 is reported as mver = 0 when local copy is selected.
    uint16_t mver = 0x0901;  // remote-copy level 9, local-copy level 1
    // With 0 the command refuses remote work with EX_INVMUN unless a MU is forced on the command
    // line.
    uint8_t murmt = 4;
    // The local counterpart of murmt: 0 makes the local gate refuse with EX_UNWCOD, and the value
    // is printed there as maxmun.
    uint8_t mulcl = 3;
    int32_t getgrprc = 0;  // EVT_GETGRP result
    uint16_t rsgid = 0;    // resource group of the one volume the target walk returns
    std::string grp = "G1";
    std::string vol = "dev1";
    std::map<uint16_t, std::pair<std::string, std::string>> byldev;  // EVT_GETGRP per LDEV
    int32_t dbgrc = 0;                                               // class-10 result
    int32_t grpverrc = 0;                                            // EVT_GETGRPVER result
};

// One scripted class-11 answer. The tables below fill it by position, so the member order must
// stay: {0, 2, 2, 0, 3, 0, 0x4} is rc 0, volstat 2, fence 2, ctgid 0, minap 3, blocked 0, bits
// 0x4. The default answer is a success with an empty bitmap, which ends a wait as done and reads
// as SMPL under -nowait.
struct wtans {
    int32_t rc = 0;
    uint8_t volstat = 2, fence = 0, ctgid = 0, minap = 0, blocked = 0;
    uint32_t bits = 0;
};

// Gives each test its own install root, fake instance and settings. The handlers read cfg when a
// request arrives, not when they are registered, so a test may change cfg between two runs and the
// next command sees the new values.
class volfx : public ::testing::Test {
   protected:
    void SetUp() override {
        // A value left in the environment of the test runner would otherwise carry over into the
        // user-file calls and commands of these tests.
        unsetenv("TULVC_AUTH_UID");
        cmdlog_reset();  // the user-file prefix is cached per process
        ASSERT_TRUE(root.ok());
        // The class-10 reply hands this path to the command as its log directory, so the directory
        // is made before any command can ask for it.
        logdir = root.path("TULVM/log/curlog/tulvmlog_t");
        ASSERT_EQ(system(("mkdir -p '" + logdir + "'").c_str()), 0);
        ASSERT_TRUE(fi.start());
        // Registered here so that the log start is answered before a test body runs its first
        // command. The request buffer itself is edited and sent back.
        fi.on(L_DEBUG_CLS, [this](cm_msghdr* req, uint32_t v, const cm_sender&) {
            auto* m = reinterpret_cast<dbg_msg*>(req);
            std::snprintf(m->body.logdir, sizeof m->body.logdir, "%s", logdir.c_str());
            m->body.nuid = cfg.nuid;
            m->body.flags = cfg.flags;
            m->body.fctblno = 2;
            m->body.pid = 4242;
            m->body.mver = cfg.mver;
            return reply(req, v, cfg.dbgrc);
        });
        // One message class carries several queries, told apart by the opcode. The sequence of
        // opcodes is what evtops() returns and the tests compare.
        fi.on(L_RDEVT, [this](cm_msghdr* req, uint32_t v, const cm_sender&) {
            auto* m = reinterpret_cast<rdevt_msg*>(req);
            switch (m->vol.opcode) {
                case EVT_STATDV:
                    // The serial follows the unit number: unit 0 answers 64015, unit 1 would
                    // answer 64016. With the default single unit, "-d 64015 ..." therefore names
                    // an array the instance knows.
                    m->vol.serial = kSerial + static_cast<uint32_t>(m->vol.unitid);
                    m->capword = cfg.capword;
                    m->dtype = cfg.dtype;
                    m->mver = cfg.mver;
                    m->vkind = 2;
                    return reply(req, v, 0);
                case EVT_GETGRPVER:
                    m->dtype = cfg.dtype;
                    m->mver = cfg.mver;
                    m->murmt = cfg.murmt;
                    m->mulcl = cfg.mulcl;
                    return reply(req, v, cfg.grpverrc);
                case EVT_GETGRP: {
                    std::string g = cfg.grp, d = cfg.vol;
                    // An LDEV listed in byldev gets its own pair of names; any other falls back to
                    // grp and vol. A test with two devices needs the map, otherwise both would
                    // resolve to the same group.
                    if (auto it = cfg.byldev.find(m->vol.ldev); it != cfg.byldev.end())
                        std::tie(g, d) = it->second;
                    // The reply reuses the request's buffer, so both name fields are cleared
                    // first. Otherwise bytes the command sent could remain behind a shorter name.
                    std::memset(m->grpname, 0, sizeof m->grpname);
                    std::memset(m->vol.devname, 0, sizeof m->vol.devname);
                    std::snprintf(m->grpname, sizeof m->grpname, "%s", g.c_str());
                    std::snprintf(m->vol.devname, sizeof m->vol.devname, "%s", d.c_str());
                    return reply(req, v, cfg.getgrprc);
                }
                case EVT_TARGET:
                    // One volume on unit 0, then the end of the walk.
                    if (m->volcur == 0) {
                        // The cursor of the walk travels in the message, so the fake keeps no
                        // state. Cursor 0 gets the volume and cursor 1; the next request brings
                        // back 1 and gets 0, the end. A complete walk is thus two requests, and a
                        // walk broken off at the volume is one.
                        m->volcur = 1;
                        m->vol.unitid = 0;
                        m->vol.rsgid = cfg.rsgid;
                    } else {
                        m->volcur = 0;
                    }
                    return reply(req, v, 0);
                default:
                    // An opcode no test expects fails the query, so a new request in the command's
                    // sequence cannot pass as answered.
                    return reply(req, v, -1);
            }
        });
    }

    // Turns the request into its own answer. Fields a handler did not set go back as the command
    // sent them, so a handler must write whatever the command is to read as a result.
    static cm_msghdr* reply(cm_msghdr* req, uint32_t v, int32_t rc) {
        req->value = v;
        req->rc = rc;
        return req;
    }

    // One class-11 answer.
    void pushwt(const wtans& a) {
        // Answers are queued and used up one per class-11 request, so a test pushes as many as the
        // command is expected to consume, and before it runs the command.
        fakeinst_ans f;
        f.rc = a.rc;
        // The answer is captured by value because the edit runs later, when the request arrives;
        // by then a temporary such as the one in pushwt({}) is gone.
        f.edit = [a](uint8_t* msg, int) {
            auto* w = reinterpret_cast<wtevt_req*>(msg);
            w->volstat = a.volstat;
            w->fence = a.fence;
            w->ctgid = a.ctgid;
            w->minap = a.minap;
            w->blocked = a.blocked;
            w->statbmp = a.bits;
        };
        fi.push(L_WTEVT, f);
    }

    runres run(const std::string& cmd, const std::vector<std::string>& args,
               std::map<std::string, std::string> env = {}) {
        // The map is a copy, so these two settings can be added without touching the caller's.
        // They are assigned after it is filled and replace entries of the same name.
        env["TULVMINST"] = std::to_string(kInst);
        env["TULVMDOM"] = "0";
        return ppevt_run_cmd(cmd, args, root.dir(), env);
    }

    // Requests of one class, in order.
    std::vector<std::vector<uint8_t>> reqs(int32_t cls) const {
        // The fake's record is not cleared between runs, so counts and indexes add up over a test:
        // after two runs with one wait each the size is 2 and the second wait is at index 1.
        // Messages shorter than a header are passed over, since their class could not be read.
        std::vector<std::vector<uint8_t>> out;
        for (auto& r : fi.requests())
            if (r.size() >= CM_HDRSIZE && reinterpret_cast<const cm_msghdr*>(r.data())->cls == cls)
                out.push_back(r);
        return out;
    }
    // Like reqs(), this covers the whole test so far, so an expected list after a second run
    // begins with the opcodes of the first.
    std::vector<uint32_t> evtops() const {
        std::vector<uint32_t> out;
        for (auto& r : reqs(L_RDEVT))
            out.push_back(reinterpret_cast<const rdevt_msg*>(r.data())->vol.opcode);
        return out;
    }
    // The command log of instance kInst: <root>/TULVM/log<inst>/tulvc_<host>_log.txt.
    std::string cmdlog() const { return ppevt_cmdlog(root.dir(), nullptr, kInst); }
    // The result refers into the vector passed in. Used on a temporary, as in
    // wt(reqs(L_WTEVT).back()), it is valid until the end of that expression and must not be kept.
    static const wtevt_req& wt(const std::vector<uint8_t>& r) {
        return *reinterpret_cast<const wtevt_req*>(r.data());
    }

    // Members are destroyed in reverse order, so with the root declared first the fake instance is
    // gone before the directory it is bound under.
    tmproot root;
    fakeinst fi{kInst};
    instcfg cfg;
    std::string logdir;
};

// ---- before the instance ------------------------------------------------------

TEST_F(volfx, HelpAloneOpensNoLink) {
    runres r = run("twinhold", {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("twinhold"), std::string::npos) << r.out;
    // No request of any class, so the help ended before the log start as well, not merely before
    // the wait.
    EXPECT_TRUE(fi.requests().empty());
}

TEST_F(volfx, MissingWaitOptionsStopBeforeTheInstance) {
    runres r = run("twinhold", {"-g", "G", "-s", "pair"});
    EXPECT_EQ(r.status, exitof(EX_REQARG));
    EXPECT_EQ(r.err.rfind("twinhold: requires '-t <timeout>' as argument\n", 0), 0u) << r.err;
    // The opposite omission: a timeout but no status to wait for. Each missing option has its own
    // message under the same exit code.
    r = run("twinhold", {"-g", "G", "-t", "10"});
    EXPECT_EQ(r.status, exitof(EX_REQARG));
    EXPECT_EQ(
        r.err.rfind("twinhold: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", 0),
        0u)
        << r.err;
    // One check covers both runs, because the request record accumulates.
    EXPECT_TRUE(fi.requests().empty());
}

// ---- twinhold ------------------------------------------------------------------

TEST_F(volfx, HoldWaitsThroughTheWholeExecutor) {
    pushwt({});
    // -s takes several statuses and -t an optional second number, the interval, so this one
    // command line exercises both lists.
    runres r = run("twinhold", {"-g", "G", "-s", "pair", "psus", "-t", "10", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "twinhold : Wait status done.\n");
    EXPECT_EQ(r.err, "");

    // Link and log start, unit information, group version, then the wait.
    std::vector<int32_t> classes;
    // Collects the class of every request in arrival order. Comparing the whole list also catches
    // an extra query, which a search for single classes would miss.
    for (auto& q : fi.requests())
        classes.push_back(reinterpret_cast<const cm_msghdr*>(q.data())->cls);
    EXPECT_EQ(classes, (std::vector<int32_t>{L_DEBUG_CLS, L_RDEVT, L_RDEVT, L_WTEVT}));
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRPVER}));
    // The second class-9 request is the group version query, and it must already name the group
    // whose version is wanted.
    EXPECT_STREQ(reinterpret_cast<const rdevt_msg*>(reqs(L_RDEVT)[1].data())->grpname, "G");

    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    // The message is read at fixed byte offsets instead of through the struct, so a change in the
    // struct's layout fails here even if both sides of the code moved together.
    const uint8_t* b = w[0].data();
    ASSERT_EQ(w[0].size(), size_t{L_WTEVT_SIZE});
    int32_t i32;
    uint32_t u32;
    // Copying the bytes out avoids reading an integer through a pointer into a byte buffer that
    // may not be suitably aligned.
    std::memcpy(&i32, b + 128, 4);
    EXPECT_EQ(i32, WTEVT_WAITRMT);
    EXPECT_EQ(b[132], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 133), "G");
    EXPECT_EQ(b[165], 0);  // the whole group
    std::memcpy(&u32, b + 200, 4);
    // The statuses named after -s are joined with OR, so reaching either one ends the wait. The
    // 35-byte pair volume field occupies bytes 165 to 199, which puts this mask at 200.
    EXPECT_EQ(u32, pairstat_tbl[2].bitmap | pairstat_tbl[3].bitmap);
    std::memcpy(&i32, b + 204, 4);
    // The numbers go out multiplied by 100: "-t 10 2" arrives as timeout 1000 here and interval
    // 200 below.
    EXPECT_EQ(i32, 1000);
    std::memcpy(&i32, b + 208, 4);
    EXPECT_EQ(i32, 200);
    std::memcpy(&i32, b + 240, 4);
    EXPECT_EQ(i32, -1);
}

// The sub-function comes from two independent choices: -s or -ss picks the plain or the _S form,
// and -l turns the remote wait into the local one. -nowait and -nowaits use the same two remote
// forms as -s and -ss.
TEST_F(volfx, HoldSubFunctions) {
    struct row {
        std::vector<std::string> args;
        int32_t subfn;
    } rows[] = {
        {{"-g", "G", "-s", "pair", "-t", "5"}, WTEVT_WAITRMT},
        {{"-g", "G", "-s", "pair", "-t", "5", "-l"}, WTEVT_WAITLCL},
        {{"-g", "G", "-ss", "pair", "-t", "5"}, WTEVT_WAITRMT_S},
        {{"-g", "G", "-ss", "ssus", "-t", "5", "-l"}, WTEVT_WAITLCL_S},
        {{"-g", "G", "-nowait"}, WTEVT_WAITRMT},
        {{"-g", "G", "-nowaits"}, WTEVT_WAITRMT_S},
    };
    // Counts the waits expected so far, since requests of earlier rows stay in the record.
    size_t n = 0;
    for (const row& t : rows) {
        pushwt({});
        runres r = run("twinhold", t.args);
        // The default answer has an empty bitmap. A real wait ignores that and ends with 0,
        // whereas the -nowait forms report the status itself, SMPL, which is exit status 1.
        EXPECT_EQ(r.status,
                  exitof(t.args.back() == "-nowait" || t.args.back() == "-nowaits" ? 1 : 0))
            << r.err;
        auto w = reqs(L_WTEVT);
        ASSERT_EQ(w.size(), ++n);
        EXPECT_EQ(wt(w.back()).subfn, t.subfn) << t.args[2];
    }
}

// Under -nowait the exit status is the reading of the bitmap: 1 SMPL, 2 COPY, 3 PAIR, 4 suspended,
// 5 PSUE. The text may name more than the code tells: 0x802 prints COPY,RCPY but still exits with
// 2.
TEST_F(volfx, NowaitReportsEachStatusWithItsCode) {
    struct row {
        uint32_t bits;
        const char* opt;
        // Sets TULVMDSPSIDE for the run. It changes the text and not the code: 0x1004 prints PAIR
        // without it and PAIR,PFUL with it, and both exit with 3.
        bool dspside;
        int status;
        const char* text;
    } rows[] = {
        {0x0, "-nowait", false, 1, "SMPL"},        {0x1, "-nowait", false, 1, "SMPL"},
        {0x802, "-nowait", false, 2, "COPY,RCPY"}, {0x4, "-nowait", false, 3, "PAIR"},
        {0x1004, "-nowait", false, 3, "PAIR"},     {0x1004, "-nowait", true, 3, "PAIR,PFUL"},
        {0x18, "-nowait", false, 4, "PSUS"},       {0x2000, "-nowait", true, 4, "PFUS"},
        {0x10, "-nowaits", false, 4, "SSUS"},      {0x4000, "-nowaits", true, 4, "SSWS"},
        {0x40, "-nowait", false, 5, "PSUE"},       {0x340, "-nowait", false, 5, "PSUE"},
    };
    for (const row& t : rows) {
        wtans a;
        a.bits = t.bits;
        pushwt(a);
        std::map<std::string, std::string> env;
        if (t.dspside) env["TULVMDSPSIDE"] = "1";
        runres r = run("twinhold", {"-g", "G", t.opt}, env);
        EXPECT_EQ(r.status, t.status) << std::hex << t.bits << " " << r.err;
        EXPECT_EQ(r.out, std::string("twinhold : status is ") + t.text + ".\n")
            << std::hex << t.bits;
        auto w = reqs(L_WTEVT);
        ASSERT_FALSE(w.empty());
        // With -nowait both times are sent as -1 instead of a scaled number, which is how this
        // request differs from a real wait using the same sub-function.
        EXPECT_EQ(wt(w.back()).timeout, -1);
        EXPECT_EQ(wt(w.back()).interval, -1);
    }
}

TEST_F(volfx, InconsistentBitmapGivesBothLines) {
    wtans a;
    // 0x41 joins bit 0x01 (SMPL) with bit 0x40 (PSUE), two readings that cannot hold for one group
    // together. The command then reports no status on standard output and names both on standard
    // error.
    a.bits = 0x41;
    pushwt(a);
    runres r = run("twinhold", {"-g", "G", "-nowait"});
    EXPECT_EQ(r.status, exitof(EX_INCSTG));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("twinhold :Inconsistent status.(status = SMPL,PSUE)\n", 0), 0u) << r.err;
    std::string log = cmdlog();
    // The log line repeats the message and adds the raw bitmap in eight hex digits, which the
    // user's line leaves out.
    EXPECT_NE(
        log.find("twinhold :Inconsistent status.(status = SMPL,PSUE),(bitmap = 0x00000041)\n"),
        std::string::npos)
        << log;
}

TEST_F(volfx, LocalTimeoutIsTriedOnceMore) {
    wtans to;
    to.rc = EX_EWSLTO;
    // Two identical answers are needed: the first time-out triggers the repeat, and the second is
    // the final result.
    pushwt(to);
    pushwt(to);
    runres r = run("twinhold", {"-g", "G", "-s", "pair", "-t", "1"});
    EXPECT_EQ(r.status, exitof(EX_EWSLTO));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("twinhold : execution error.\n", 0), 0u) << r.err;
    // The first error line is 28 characters long with its newline, so a search from position 30
    // skips it and would find a second one.
    EXPECT_EQ(r.err.find("execution error.", 30), std::string::npos) << r.err;  // once only
    EXPECT_EQ(reqs(L_WTEVT).size(), 2u);

    // A second try that succeeds is the command's result.
    pushwt(to);
    // The queue now holds a time-out followed by a success, so the repeated request must hide the
    // first failure completely: exit 0, the usual line, nothing on standard error.
    pushwt({});
    r = run("twinhold", {"-g", "G", "-s", "pair", "-t", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "twinhold : Wait status done.\n");
    EXPECT_EQ(r.err, "");
    // Two waits from the first run and two from this one.
    EXPECT_EQ(reqs(L_WTEVT).size(), 4u);
}

TEST_F(volfx, InstanceFailuresOfTheWait) {
    wtans a;
    a.rc = EX_EWSTOT;
    pushwt(a);
    runres r = run("twinhold", {"-g", "G", "-s", "pair", "-t", "1"});
    EXPECT_EQ(r.status, exitof(EX_EWSTOT));
    EXPECT_EQ(r.err.rfind("twinhold : execution error.\n", 0), 0u) << r.err;
    EXPECT_EQ(reqs(L_WTEVT).size(), 1u);  // only -24 is tried again

    a.rc = 3;  // a positive code is no answer of this request
    pushwt(a);
    r = run("twinhold", {"-g", "G", "-s", "pair", "-t", "1"});
    // A positive code is not passed on as the exit status, where 3 would be taken for a result; it
    // is replaced by EX_INVRCD and the received value is shown in the message.
    EXPECT_EQ(r.status, exitof(EX_INVRCD));
    EXPECT_EQ(r.err.rfind("twinhold : Return code error(rc = 3).\n", 0), 0u) << r.err;
}

// Only twinhold tries a local time-out again; twinprobe returns it at once,
// and the routine itself prints nothing for it.
TEST_F(volfx, ProbeTimeoutIsNotRetried) {
    wtans to;
    to.rc = EX_EWSLTO;
    pushwt(to);
    // The second answer is meant to stay unused. Were the probe to try again, it would find an
    // answer waiting and the request count below would be 2.
    pushwt(to);
    runres r = run("twinprobe", {"-g", "G", "-d", "dev1"});
    EXPECT_EQ(r.status, exitof(EX_EWSLTO));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("execution error."), std::string::npos) << r.err;
    EXPECT_EQ(reqs(L_WTEVT).size(), 1u);
}

// ---- twinprobe -----------------------------------------------------------------

TEST_F(volfx, ProbeRemoteCheckSendsSubFunctionFourAndThePairVolume) {
    wtans a;
    a.volstat = 2;
    a.fence = 2;
    a.bits = 0x4;
    pushwt(a);
    runres r = run("twinprobe", {"-g", "G", "-d", "dev1", "-c"});
    // The probe's exit status is the volume state itself, here 2 for P-VOL, so success is not 0
    // for this command.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n");
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    // -c turns the check into the remote one, WTEVT_VCHKRMT; the second run below leaves it out
    // and must send WTEVT_VCHK.
    EXPECT_EQ(wt(w[0]).subfn, WTEVT_VCHKRMT);
    EXPECT_STREQ(reinterpret_cast<const char*>(w[0].data() + 165), "dev1");
    EXPECT_EQ(wt(w[0]).timeout, -1);

    pushwt(a);
    r = run("twinprobe", {"-g", "G", "-d", "dev1"});
    w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(wt(w[1]).subfn, WTEVT_VCHK);
}

// Each row shows which parts of the line depend on which reply fields. MINAP is printed one lower
// than received and left out for 0: 3 gives "MINAP = 2" and 1 gives "MINAP = 0". CTGID appears
// with fences 4, 11 and 14, and locally with 10 and 12, but not with a local fence 2 although
// ctgid is 1. SMPL shows no fence.
TEST_F(volfx, ProbeLines) {
    struct row {
        wtans a;
        // Runs the row with TULVC_KESP=1. The line then drops the fence, and the request must
        // carry copyflags 1 instead of 0.
        bool local;
        int status;
        const char* line;
    } rows[] = {
        {{0, 1, 0, 0, 0, 0, 0x1}, false, 1, "Volstat is SMPL.[status = SMPL]"},
        {{0, 1, 0, 0, 0, 1, 0x1}, false, 1, "Volstat is SMPL.[status = SMPL LDEV = BLOCKED ]"},
        {{0, 2, 0, 0, 0, 0, 0x4}, false, 2, "Volstat is P-VOL.[status = PAIR fence = NEVER]"},
        {{0, 3, 1, 0, 0, 0, 0x10}, false, 3, "Volstat is S-VOL.[status = PSUS fence = STATUS]"},
        {{0, 2, 2, 0, 3, 0, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = DATA MINAP = 2 ]"},
        {{0, 2, 4, 5, 0, 0, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 5]"},
        {{0, 3, 4, 5, 2, 1, 0x1004},
         false,
         3,
         "Volstat is S-VOL.[status = PAIR,PAIR fence = ASYNC CTGID = 5 MINAP = 1 LDEV = BLOCKED ]"},
        {{0, 2, 11, 9, 0, 0, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = STATUS CTGID = 9]"},
        {{0, 2, 4, 5, 0, 1, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 5 LDEV = BLOCKED ]"},
        {{0, 2, 2, 0, 3, 1, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = DATA MINAP = 2 LDEV = BLOCKED ]"},
        {{0, 3, 0, 0, 0, 1, 0x4},
         false,
         3,
         "Volstat is S-VOL.[status = PAIR fence = NEVER LDEV = BLOCKED ]"},
        {{0, 2, 14, 2, 1, 0, 0x4},
         false,
         2,
         "Volstat is P-VOL.[status = PAIR fence = DATA CTGID = 2 MINAP = 0 ]"},
        {{0, 2, 10, 1, 0, 0, 0x4}, true, 2, "Volstat is P-VOL.[status = PAIR CTGID = 1]"},
        {{0, 2, 12, 3, 0, 1, 0x4},
         true,
         2,
         "Volstat is P-VOL.[status = PAIR CTGID = 3 LDEV = BLOCKED ]"},
        {{0, 3, 2, 1, 0, 1, 0x4}, true, 3, "Volstat is S-VOL.[status = PAIR LDEV = BLOCKED ]"},
    };
    for (const row& t : rows) {
        pushwt(t.a);
        std::map<std::string, std::string> env;
        if (t.local) env["TULVC_KESP"] = "1";
        runres r = run("twinprobe", {"-g", "G", "-d", "v"}, env);
        EXPECT_EQ(r.status, t.status) << t.line << r.err;
        EXPECT_EQ(r.out, std::string("twinprobe : ") + t.line + "\n");
        EXPECT_EQ(wt(reqs(L_WTEVT).back()).copyflags, t.local ? 1 : 0);
    }

    wtans bad;
    // 7 is not one of the volume states 1 to 3, so it must not become an exit status; the command
    // answers EX_INVRCD and prints the code.
    bad.volstat = 7;
    pushwt(bad);
    runres r = run("twinprobe", {"-g", "G", "-d", "v"});
    EXPECT_EQ(r.status, exitof(EX_INVRCD));
    EXPECT_EQ(r.err.rfind("twinprobe : Volstat code error(code = 7).\n", 0), 0u) << r.err;
}

// The exit status packs volume state and pair status into two digits. An S-VOL (3) with fence 4
// and bits 0x1004 gives 30 + 20 + 7 = 57; with bits 0x4 it is 30 + 20 + 3 = 53; a plain P-VOL in
// COPY is 20 + 2 = 22.
TEST_F(volfx, ProbeEncodedStatus) {
    struct row {
        wtans a;
        const char* opt;
        // Rows with -s get USE_OLD_VCHK=1, which selects the old encoding; the -ss rows use the
        // new one without it.
        bool oldvchk;
        int status;
    } rows[] = {
        {{0, 3, 4, 1, 0, 0, 0x1004}, "-ss", false, 57},
        {{0, 3, 4, 1, 0, 0, 0x4}, "-ss", false, 53},
        {{0, 1, 0, 0, 0, 0, 0x1}, "-ss", false, 11},
        {{0, 2, 0, 0, 0, 0, 0x2}, "-ss", false, 22},
        {{0, 3, 14, 0, 0, 0, 0x2010}, "-ss", false, 58},
        {{0, 2, 0, 0, 0, 0, 0x1004}, "-s", true, 23},
        {{0, 2, 0, 0, 0, 0, 0x10}, "-s", true, 24},
    };
    for (const row& t : rows) {
        pushwt(t.a);
        std::map<std::string, std::string> env;
        if (t.oldvchk) env["USE_OLD_VCHK"] = "1";
        runres r = run("twinprobe", {"-g", "G", "-d", "v", t.opt}, env);
        EXPECT_EQ(r.status, t.status) << std::hex << t.a.bits << " " << r.err;
    }
}

TEST_F(volfx, PairVolumeThatDoesNotFitIsRefusedBeforeSending) {
    std::string longname(WTEVT_DEVNAMESZ, 'v');  // 35 characters: one too many
    runres r = run("twinprobe", {"-g", "G", "-d", longname});
    // The name is refused, not cut, because a shortened name could address a different pair
    // volume. The 31/34 in the message are the longest group and pair volume names that leave room
    // for a terminator.
    EXPECT_EQ(r.status, exitof(EX_INVARG));
    EXPECT_EQ(r.err.rfind("twinprobe : Group[G] Pairvol[" + longname +
                              "] is longer than the request holds(31/34).\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(reqs(L_WTEVT).empty());

    // The longest that fits travels whole, with its terminator at byte 199.
    std::string fits(WTEVT_DEVNAMESZ - 1, 'w');
    wtans a;
    // State 1 with bitmap 1 is a consistent SMPL answer, so the run ends with 1 and a failure
    // could come from the name alone.
    a.volstat = 1;
    a.bits = 1;
    pushwt(a);
    r = run("twinprobe", {"-g", "G", "-d", fits});
    EXPECT_EQ(r.status, 1) << r.err;
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w[0].data() + 165)), fits);
    // The field begins at byte 165 and the name has 34 characters, so 165 + 34 = 199 is its last
    // byte.
    EXPECT_EQ(w[0][199], 0);
}

// ---- executor: rights, capabilities, devices ------------------------------------

TEST_F(volfx, RightsCheckRefusesTakeoverWithoutCapabilities) {
    // A unit that requires authentication, with a session kept in the user
    // file whose capabilities lack bit 114.
    cfg.capword = USRAUTH_CAP_REQUIRED;
    usrauth_rec rec{};
    rec.serial = kSerial;
    rec.hdl = 0x11;
    rec.inc = 0x22;
    // Every resource group is granted, which leaves the capabilities as the reason for the
    // refusal.
    std::memset(rec.rsgmap, 0xFF, sizeof rec.rsgmap);
    // Capability bits count from the top of each byte: 111 is byte 13, position 7, hence 0x01; 112
    // is byte 14, position 0, hence 0x80. Bit 114 would be 0x20 in byte 14, which is why 0xA0
    // below holds both 112 and 114.
    rec.capmap[13] = 0x01;  // 111
    rec.capmap[14] = 0x80;  // 112
    // The instance made the shared directory.
    ASSERT_EQ(usrfile_mkdir(), 0);
    // This process writes the file and the separate command process reads it, so the record must
    // be stored whole and under the serial that EVT_STATDV reports.
    ASSERT_EQ(usrfile_write(kSerial, &rec, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    fakeinst_ans verify;  // the session is still valid
    // The command confirms a stored session with the instance through an L_CMD request. The check
    // is repeated in each run, so another answer is queued before the second one.
    fi.push(L_CMD, verify);

    runres r = run("twinseize", {"-g", "G"});
    EXPECT_EQ(r.status, exitof(EX_EPPERM)) << r.err;
    std::string log = cmdlog();
    EXPECT_NE(log.find("twinseize : requires 'CAP_BIT_111/112/114' for executing.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV}));  // stopped before the array checks
    EXPECT_TRUE(reqs(L_WTEVT).empty());

    // With bit 114 the command goes on to the array checks (which refuse it
    // here: the array has no remote-copy MUs).
    rec.capmap[14] = 0xA0;
    ASSERT_EQ(usrfile_write(kSerial, &rec, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    fi.push(L_CMD, verify);
    // Without remote MUs the command ends at the next gate with EX_INVMUN. That code proves the
    // rights check passed, and no class-11 answer is needed.
    cfg.murmt = 0;
    r = run("twinseize", {"-g", "G"});
    EXPECT_EQ(r.status, exitof(EX_INVMUN)) << r.err;
    // The first EVT_STATDV belongs to the refused run; the other two entries are the second run,
    // which now gets as far as the group version.
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_STATDV, EVT_GETGRPVER}));
}

// A unit that requires authentication, no user file and no credentials on
// standard input: the authentication's code ends the command before the
// group is looked at.
TEST_F(volfx, AuthenticationFailureEndsTheCommand) {
    cfg.capword = USRAUTH_CAP_REQUIRED;
    // This answer must remain unused. It is queued so that a command going on in spite of the
    // failed authentication would print a status and be caught below.
    pushwt({});
    runres r = run("twinhold", {"-g", "G", "-nowait"});
    EXPECT_EQ(r.status, exitof(EX_ENAUTH)) << r.err;
    EXPECT_EQ(r.out.find("status is"), std::string::npos) << r.out;
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV}));
    EXPECT_TRUE(reqs(L_WTEVT).empty());
}

TEST_F(volfx, PrivilegeCheckInProcess) {
    usrauth_rec tbl{};
    ppevt_cmd c{};
    logcap cap;
    c.cmdid = PPEVT_HOLD;
    // The record's authentication pointer is still null here, so the hold passes without any
    // session at all.
    EXPECT_EQ(ppevt_privchk("twinhold", &c), 0);  // no rights needed
    for (int id : {PPEVT_SEIZE, PPEVT_SHED}) {
        c.cmdid = id;
        c.authtbl = nullptr;  // nothing shows the rights: refused
        EXPECT_EQ(ppevt_privchk("x", &c), EX_EPPERM);
        c.authtbl = &tbl;
        // All rights set is the starting point from which the loop below removes one at a time.
        std::memset(tbl.capmap, 0xFF, sizeof tbl.capmap);
        EXPECT_EQ(ppevt_privchk("x", &c), 0);
        for (int bit : {111, 112, 114}) {
            std::memset(tbl.capmap, 0xFF, sizeof tbl.capmap);
            // Clears a single right, using the numbering from the top of the byte: for 114 that is
            // byte 14 and mask 0x80 >> 2 = 0x20. Each of the three missing alone must be enough
            // for a refusal.
            tbl.capmap[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
            EXPECT_EQ(ppevt_privchk("x", &c), EX_EPPERM) << bit;
        }
        // The reverse check: with everything else cleared, bits 111, 112 and 114 by themselves are
        // sufficient.
        std::memset(tbl.capmap, 0, sizeof tbl.capmap);
        tbl.capmap[13] = 0x01;
        tbl.capmap[14] = 0xA0;
        EXPECT_EQ(ppevt_privchk("x", &c), 0);
    }
    EXPECT_NE(cap.log.find("x : requires 'CAP_BIT_111/112/114' for executing.\n"),
              std::string::npos);
}

TEST_F(volfx, ResourceGroupWalkOfTheTarget) {
    // Without this flag the walk is skipped, as the opcode lists of the other tests show. With it
    // the command steps through the target's volumes between the unit query and the group version
    // query.
    cfg.flags = DBG_IF_CFGQRY;  // the instance checks resource groups
    pushwt({});
    runres r = run("twinhold", {"-g", "G", "-nowait"});
    // The volume's resource group is 0 by default, which passes although the user has no session.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_TARGET, EVT_TARGET, EVT_GETGRPVER}));
    auto ev = reqs(L_RDEVT);
    EXPECT_STREQ(reinterpret_cast<const rdevt_msg*>(ev[1].data())->grpname, "G");
    EXPECT_EQ(ev[1][200], 0);  // the whole group

    // A volume in a resource group the user holds no session for: refused
    // before the group version query and the wait.
    cfg.rsgid = 5;
    r = run("twinprobe", {"-g", "G", "-d", "dev1"});
    EXPECT_EQ(r.status, exitof(EX_EGPERM)) << r.err;
    ev = reqs(L_RDEVT);
    // Four requests come from the first run, then EVT_STATDV and one EVT_TARGET from this one. A
    // second step of the walk would make it seven.
    ASSERT_EQ(ev.size(), 6u);  // the walk stops at the refused volume
    EXPECT_EQ(reinterpret_cast<const rdevt_msg*>(ev[5].data())->vol.opcode, EVT_TARGET);
    EXPECT_STREQ(reinterpret_cast<const char*>(ev[5].data() + 200), "dev1");
    // The single wait is the one of the first run; the refused probe added none.
    EXPECT_EQ(reqs(L_WTEVT).size(), 1u);
}

// Each row fails one gate before a wait is sent. The local ones need a low version byte above 0
// and a nonzero mulcl, the remote one a nonzero murmt. twindrain is refused at high byte 3 and
// accepted at 4 further down; twinshed is refused at 8 and passes with the default 9 in other
// tests.
TEST_F(volfx, MicroVersionGates) {
    struct row {
        const char* cmd;
        std::vector<std::string> args;
        bool local;
        uint16_t mver;
        uint8_t murmt, mulcl;
        int status;
        std::string err;
    } rows[] = {
        {"twinhold",
         {"-g", "G", "-nowait"},
         true,
         0x0900,
         4,
         3,
         exitof(EX_UNWCOD),
         "twinhold command cannot be used for WEXPAN that the micro code has NOT been supported "
         "WEXPAN function(type = 7,mver = 0,maxmun = 3).\n"},
        {"twinhold",
         {"-g", "G", "-nowait"},
         true,
         0x0901,
         4,
         0,
         exitof(EX_UNWCOD),
         "twinhold command cannot be used for WEXPAN that the micro code has NOT been supported "
         "WEXPAN function(type = 7,mver = 1,maxmun = 0).\n"},
        {"twinhold",
         {"-g", "G", "-nowait"},
         false,
         0x0901,
         0,
         3,
         exitof(EX_INVMUN),
         "twinhold command cannot be used for TULV that RAID has NOT been supported TULV "
         "function(type = 7,mver = 9,maxmun= 0).\n"},
        {"twindrain",
         {"-g", "G", "-t", "5"},
         false,
         0x0301,
         4,
         3,
         exitof(EX_UNWCOD),
         "twindrain command cannot be used that the micro code has NOT been supported the "
         "Q-Marker(hver = 3).\n"},
        {"twinshed",
         {"-g", "G", "-gs", "H"},
         false,
         0x0801,
         4,
         3,
         exitof(EX_UNWCOD),
         "twinshed command cannot be used that the micro code has NOT been supported YJ(hver = "
         "8).\n"},
    };
    for (const row& t : rows) {
        // The handlers look at cfg on each request, so changing it here is enough; the fake need
        // not be restarted between rows.
        cfg.mver = t.mver;
        cfg.murmt = t.murmt;
        cfg.mulcl = t.mulcl;
        std::map<std::string, std::string> env;
        if (t.local) env["TULVC_KESP"] = "1";
        runres r = run(t.cmd, t.args, env);
        EXPECT_EQ(r.status, t.status) << t.cmd << r.err;
        EXPECT_EQ(r.err.rfind(t.err, 0), 0u) << r.err;
    }
    EXPECT_TRUE(reqs(L_WTEVT).empty());

    // A forced MU skips the local gate, and the remote one.
    cfg.mver = 0x0900;
    // Both local conditions now fail, version byte 0 and no MUs, so the run can succeed solely
    // because -FKESP names the MU.
    cfg.mulcl = 0;
    pushwt({});
    runres r = run("twinhold", {"-g", "G", "-nowait", "-FKESP", "2"}, {{"TULVC_KESP", "1"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "twinhold : status is SMPL.\n");
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    // A forced local MU is sent as given, whereas the remote one below is sent with
    // PPEVT_FORCEMU_REMOTE added, so the instance can tell -FTULV 1 from -FKESP 1.
    EXPECT_EQ(wt(w[0]).musel, 2);

    cfg.mver = 0x0901;
    cfg.murmt = 0;
    pushwt({});
    r = run("twinhold", {"-g", "G", "-nowait", "-FTULV", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(wt(w[1]).musel, PPEVT_FORCEMU_REMOTE + 1);

    // The Q-Marker and takeoff levels themselves pass.
    cfg.murmt = 4;
    cfg.mver = 0x0401;
    fakeinst_ans qm;
    // An error from the L_WTSYN request is used as the sign that the gate was passed: this code
    // can reach the exit status only if the request was sent.
    qm.rc = EX_EWSTOT;
    fi.push(L_WTSYN, qm);
    r = run("twindrain", {"-g", "G", "-t", "5"});
    EXPECT_EQ(r.status, exitof(EX_EWSTOT)) << r.err;
    EXPECT_EQ(r.err.find("Q-Marker(hver"), std::string::npos) << r.err;
    EXPECT_EQ(reqs(L_WTSYN).size(), 1u);
}

// The log package cannot start: the pending records, then the executor's own
// record, and -6 before any query of the array.
TEST_F(volfx, LogPackageFailureStopsBeforeTheArray) {
    cfg.dbgrc = -1;
    runres r = run("twinhold", {"-g", "G", "-nowait"});
    EXPECT_EQ(r.status, exitof(EX_ATTDBG)) << r.err;
    std::string log = cmdlog();
    EXPECT_NE(log.find("[Generic Call Error]\nErrInfo: Could not initialize debug package.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SrcFile: tulvppevt\nSrcLine: 3302\n"), std::string::npos) << log;
    // Not even the unit information was asked for, so the command stopped directly after the
    // failed class-10 reply.
    EXPECT_TRUE(reqs(L_RDEVT).empty());
    EXPECT_TRUE(reqs(L_WTEVT).empty());
}

TEST_F(volfx, GroupVersionFailureIsTheResult) {
    // The instance's code has to come through unchanged as the exit status. No class-11 answer is
    // queued, as the probe must not get that far.
    cfg.grpverrc = EX_ENOGRP;
    runres r = run("twinprobe", {"-g", "G", "-d", "dev1"});
    EXPECT_EQ(r.status, exitof(EX_ENOGRP)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRPVER}));
    EXPECT_TRUE(reqs(L_WTEVT).empty());
}

// Takeover and takeoff past every check of the executor: each judges the
// local volume with one class-11 volume check; an S-VOL already SSWS needs
// nothing, a simplex main group of twinshed is refused; no pair operation is
// sent in either case.
TEST_F(volfx, TakeoverAndTakeoffJudgeTheLocalVolumeFirst) {
    wtans ssws;
    ssws.volstat = 3;
    ssws.fence = 2;
    // Bit 14 is 0x4000, the bit that -nowaits reports as SSWS in the status table above.
    ssws.bits = 1u << 14;
    pushwt(ssws);
    runres r = run("twinseize", {"-g", "G"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRPVER}));
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    // The takeover looks at the volume with the same plain check that twinprobe sends without -c,
    // not with a wait.
    EXPECT_EQ(wt(w[0]).subfn, WTEVT_VCHK);
    EXPECT_STREQ(wt(w[0]).grpname, "G");
    EXPECT_EQ(wt(w[0]).timeout, -1);

    wtans smpl;
    smpl.volstat = 1;
    smpl.bits = 1;
    pushwt(smpl);
    r = run("twinshed", {"-g", "G", "-gs", "H", "-t", "5"});
    EXPECT_EQ(r.status, exitof(EX_VOLCRE)) << r.err;
    EXPECT_EQ(r.out, "");
    // The names in this message are matched with their padding, so the two blanks after G are part
    // of the expected text.
    EXPECT_EQ(r.err.rfind("twinshed : 'G  ' must be specified on PAIR state.\n", 0), 0u) << r.err;
    w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(wt(w[1]).subfn, WTEVT_VCHK);
    EXPECT_EQ(wt(w[1]).musel, -1);
    // Neither a local nor a remote command request was sent in the two runs together, so nothing
    // was changed on the pair.
    EXPECT_TRUE(reqs(L_CMD).empty());
    EXPECT_TRUE(reqs(R_CMD).empty());
}

TEST_F(volfx, DeviceResolvedToItsGroup) {
    pushwt({});
    // The three values after -d are serial, LDEV and MU. Resolving them adds an EVT_GETGRP query
    // between the unit information and the group version.
    runres r = run("twinhold", {"-d", "64015", "100", "1", "-nowait"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "The target device is executed as Group[G1] Pairvol[dev1].\n"
              "twinhold : status is SMPL.\n");
    auto ev = reqs(L_RDEVT);
    ASSERT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRP, EVT_GETGRPVER}));
    const uint8_t* q = ev[1].data();
    uint32_t ser;
    uint16_t ldev;
    std::memcpy(&ser, q + 232, 4);
    std::memcpy(&ldev, q + 256, 2);
    EXPECT_EQ(ser, 64015u);
    EXPECT_EQ(ldev, 100);
    // The wanted MU is one bit in a map where remote MU n is bit 64 + n, counted from the low end
    // of each byte. MU 1 is bit 65: byte 348 + 8 = 356, value 1 << 1 = 2.
    EXPECT_EQ(q[348 + 65 / 8], 1u << (65 % 8));  // remote MU 1
    // From here on the resolved name is used: the version query asks for G1, which the user never
    // typed.
    EXPECT_STREQ(reinterpret_cast<const char*>(ev[2].data() + 128), "G1");
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_STREQ(wt(w[0]).grpname, "G1");
    EXPECT_STREQ(reinterpret_cast<const char*>(w[0].data() + 165), "dev1");

    // -dg: the device stands for its whole group.
    pushwt({});
    r = run("twinhold", {"-dg", "64015", "100", "-nowait"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("The target device is executed as Group[G1].\n", 0), 0u) << r.out;
    w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 2u);
    // An empty pair volume makes the wait cover the whole group, although the lookup did return
    // dev1.
    EXPECT_EQ(w[1][165], 0);
}

// When the main record names a device only, the second record's device is
// resolved too, each announced on standard output.
TEST_F(volfx, BothDevicesOfTakeoffResolved) {
    // Two different groups are required, since twinshed refuses a pair of identical ones; the
    // default names would give G1 for both devices.
    cfg.byldev[100] = {"G1", "dev1"};
    cfg.byldev[200] = {"G2", "dev2"};
    wtans smpl;
    smpl.volstat = 1;
    smpl.bits = 1;
    pushwt(smpl);
    runres r = run("twinshed", {"-d", "64015", "100", "-ds", "64015", "200"});
    EXPECT_EQ(r.status, exitof(EX_VOLCRE)) << r.err;
    EXPECT_EQ(r.out,
              "The target device is executed as Group[G1] Pairvol[dev1].\n"
              "The target device is executed as Group[G2] Pairvol[dev2].\n");
    // Both devices are looked up before the version query, and that query is made once, for the
    // main group, as the next check shows.
    EXPECT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRP, EVT_GETGRP, EVT_GETGRPVER}));
    EXPECT_STREQ(reinterpret_cast<const char*>(reqs(L_RDEVT)[3].data() + 128), "G1");
    // The takeoff checks the main group's resolved pair volume.
    auto w = reqs(L_WTEVT);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_STREQ(wt(w[0]).grpname, "G1");
    EXPECT_STREQ(reinterpret_cast<const char*>(w[0].data() + 165), "dev1");

    // One by pair volume, the other for its whole group: not the same mode.
    r = run("twinshed", {"-d", "64015", "100", "-dgs", "64015", "200"});
    // Both lookups succeed and are announced before the modes are compared, so the two lines
    // appear on standard output although the command is refused.
    EXPECT_EQ(r.status, exitof(EX_INVARG)) << r.err;
    EXPECT_EQ(r.out,
              "The target device is executed as Group[G1] Pairvol[dev1].\n"
              "The target device is executed as Group[G2].\n");

    // The second lookup fails: its own message, and nothing runs.
    cfg.getgrprc = EX_ENOGRP;
    r = run("twinshed", {"-d", "64015", "100", "-ds", "64015", "200"});
    expect_nogroup100(r);
}

TEST_F(volfx, DeviceWithoutGroupOrDrive) {
    // The lookup itself fails, so the command reports the LDEV it was given and ends before any
    // volume check.
    cfg.getgrprc = EX_ENOGRP;
    runres r = run("twinprobe", {"-d", "64015", "100"});
    expect_nogroup100(r);
    EXPECT_TRUE(reqs(L_WTEVT).empty());

    // A drive that is not on this host: no mapping LDEV, nothing asked.
    devfixture fx(root.path("devroot"));
    // TULVM_DEVROOT points the command at a device tree without any disks, so the result does not
    // depend on the drives of the machine running the test.
    r = run("twinprobe", {"-d", "Harddisk3"}, {{"TULVM_DEVROOT", fx.root()}});
    EXPECT_EQ(r.status, exitof(EX_ENLDEV)) << r.err;
    EXPECT_EQ(r.err.rfind("Could not find a mapping LDEV for this device(Harddisk3) by the inquiry "
                          "command.\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(cmdlog().find("This device(Harddisk3) is NOT configured.\n"), std::string::npos);
    EXPECT_TRUE(reqs(L_WTEVT).empty());
}

// The drive form: the disk's inquiry gives serial and LDEV, and the group of
// that LDEV is asked for as with -d <serial> <ldev>.
TEST_F(volfx, DriveResolvedByItsInquiry) {
    devfixture fx(root.path("devroot"));
    fx.host(1, 7);
    // This disk is Harddisk0 in the runs below and sdb is Harddisk1, so the command has to pick
    // the right drive and not simply the first.
    fixdisk other{"sda", "1:0:0:0"};  // another vendor's disk
    other.inquiry = fix_otherinq("ATA", "QEMU HARDDISK");
    fx.disk(other);
    fixdisk vol{"sdb", "1:0:1:0"};
    fixinq q;
    // Deliberately not the unit's 64015: the serial from the inquiry must reach the group query
    // unshortened, which the check on ser below confirms.
    q.serial = 71064015;
    q.ldev = 100;
    q.port = "2b";
    vol.inquiry = fix_stdinq(q);
    fx.disk(vol);
    pushwt({});
    const std::map<std::string, std::string> env = {{"TULVM_DEVROOT", fx.root()}};
    runres r = run("twinhold", {"-d", "Harddisk1", "-nowait"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "The target device is executed as Group[G1] Pairvol[dev1].\n"
              "twinhold : status is SMPL.\n");
    auto ev = reqs(L_RDEVT);
    ASSERT_EQ(evtops(), (std::vector<uint32_t>{EVT_STATDV, EVT_GETGRP, EVT_GETGRPVER}));
    uint32_t ser;
    uint16_t ldev;
    std::memcpy(&ser, ev[1].data() + 232, 4);
    std::memcpy(&ldev, ev[1].data() + 256, 2);
    EXPECT_EQ(ser, 71064015u);
    EXPECT_EQ(ldev, 100);

    // The device node names the same disk; a disk of another vendor does not
    // resolve.
    pushwt({});
    r = run("twinhold", {"-d", fx.dev("sdb"), "-nowait"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    // No class-11 answer is queued for this run, because a drive that gives no usable inquiry ends
    // the command while the device is being resolved.
    r = run("twinprobe", {"-d", "Harddisk0"}, env);
    EXPECT_EQ(r.status, exitof(EX_ENLDEV)) << r.err;
    EXPECT_NE(cmdlog().find("Could not get INQUIRY_P83 for this device(Harddisk0).\n"),
              std::string::npos);
}

TEST_F(volfx, TakeoffNeedsTwoGroupsOfOneMode) {
    // The second group named by a device is not resolved when the main record
    // names a group: kind 0 against kind 1.
    runres r = run("twinshed", {"-g", "G", "-ds", "v"});
    EXPECT_EQ(r.status, exitof(EX_INVARG)) << r.err;
    EXPECT_EQ(r.err.rfind("twinshed: two group must be specified as the same mode and different "
                          "group.\n",
                          0),
              0u)
        << r.err;
    // The modes agree this time, but both names are the same group, which the second half of the
    // rule forbids.
    r = run("twinshed", {"-g", "G", "-gs", "G"});
    EXPECT_EQ(r.status, exitof(EX_INVARG)) << r.err;
}

// ---- in process: the readings of a reply ------------------------------------------

TEST(volread, EncodedStatusTable) {
    // The result is ten times the volume state, plus 20 with fence 4 or 14, plus a status digit.
    // Local copy (copymode 1) changes the digit and not the tens: 0x1004 gives 27 where the plain
    // P-VOL gives 23. Digit 9 marks bits that contradict each other. An empty bitmap differs by
    // form: 24 in the new one, 23 in the old.
    struct row {
        uint8_t volstat, fence, copymode;
        uint32_t bits, flags;
        int expect;
    } rows[] = {
        // New form (-ss).
        {3, 4, 0, 0x1004, PPEVT_F_ENCODE, 57},  // journal PAIR on an S-VOL
        {3, 4, 0, 0x0004, PPEVT_F_ENCODE, 53},
        {2, 14, 0, 0x2008, PPEVT_F_ENCODE, 48},  // journal PSUS: 20 + 20 + 8
        {2, 14, 0, 0x0008, PPEVT_F_ENCODE, 44},
        {2, 0, 0, 0x1004, PPEVT_F_ENCODE, 23},   // raw 12 without journal: plain PAIR
        {2, 0, 1, 0x1004, PPEVT_F_ENCODE, 27},   // local copy counts as special
        {2, 10, 0, 0x0802, PPEVT_F_ENCODE, 22},  // COPY first
        {2, 0, 0, 0x0044, PPEVT_F_ENCODE, 25},   // PSUE before PAIR
        {3, 0, 0, 0x0400, PPEVT_F_ENCODE, 36},   // PDUB
        {3, 0, 0, 0x4000, PPEVT_F_ENCODE, 34},   // SSUS
        {1, 0, 0, 0x0001, PPEVT_F_ENCODE, 11},
        {2, 0, 0, 0x0011, PPEVT_F_ENCODE, 29},  // SMPL with PSUS: no reading
        {2, 0, 0, 0x0000, PPEVT_F_ENCODE, 24},
        // Old form (-s under USE_OLD_VCHK).
        {2, 0, 0, 0x0014, PPEVT_F_ENCOLD, 24},  // any suspended bit wins
        {2, 4, 0, 0x2004, PPEVT_F_ENCOLD, 48},
        {2, 0, 0, 0x1004, PPEVT_F_ENCOLD, 23},
        {2, 4, 0, 0x1004, PPEVT_F_ENCOLD, 47},
        {2, 0, 0, 0x0000, PPEVT_F_ENCOLD, 23},
        {1, 0, 0, 0x0001, PPEVT_F_ENCOLD, 11},
        {3, 0, 0, 0x0005, PPEVT_F_ENCOLD, 39},
    };
    for (const row& t : rows) {
        ppevt_cmd c{};
        c.volstat = t.volstat;
        c.fence = t.fence;
        c.copymode = t.copymode;
        c.statbits = t.bits;
        // The flag alone chooses between the two encodings; the same 0x1004 with fence 4 is read
        // by either form, depending on this value.
        c.flags = t.flags;
        EXPECT_EQ(ppevt_volenc(&c), t.expect)
            << int(t.volstat) << " " << int(t.fence) << " 0x" << std::hex << t.bits;
    }
}

TEST(volread, FenceNames) {
    // 10 and 11 repeat the names of 0 and 1, and 4 is the one ASYNC. 14 is named DATA even though
    // the encoded status adds 20 for it just as for 4.
    const char* names[15] = {"NEVER", "STATUS", "DATA",  "DATA",   "ASYNC", "DATA", "DATA", "DATA",
                             "DATA",  "DATA",   "NEVER", "STATUS", "DATA",  "DATA", "DATA"};
    for (int f = 0; f < 15; f++) EXPECT_STREQ(ppevt_fencename(f), names[f]) << f;
}

TEST(volread, RequestFieldsAndReplyCopy) {
    ppevt_cmd c{};
    c.cmdid = PPEVT_PROBE;
    c.flags = PPEVT_F_REMOTE | PPEVT_F_GROUP | PPEVT_F_DEVICE;
    c.tgtkind = PPEVT_TGT_PAIRVOL;
    c.copymode = 1;
    std::strcpy(c.group, "grp");
    std::strcpy(c.pairvol, "vol");
    c.statmask = 0x1004;
    c.timeout = 77;
    c.interval = 5;
    c.forcemu = 66;
    wtevt_req q;
    // Filling the request with a nonzero pattern first makes any byte that ppevt_wtevtfill leaves
    // untouched visible in the checks for zero below.
    std::memset(&q, 0xEE, sizeof q);
    ASSERT_EQ(ppevt_wtevtfill(&c, &q), 0);
    EXPECT_EQ(q.subfn, WTEVT_VCHKRMT);
    EXPECT_EQ(q.copyflags, 1);
    EXPECT_STREQ(q.grpname, "grp");
    EXPECT_STREQ(q.devname, "vol");
    EXPECT_EQ(q.statmask, 0x1004u);
    // The times are copied as they stand, 77 remains 77; the factor of 100 seen in the end-to-end
    // wait is not applied in this step.
    EXPECT_EQ(q.timeout, 77);
    EXPECT_EQ(q.interval, 5);
    EXPECT_EQ(q.musel, 66);
    EXPECT_EQ(q.hdr.rc, 0);  // zero-filled; cm_sndrcv fills the header
    EXPECT_EQ(q.volstat, 0);

    // A group target sends no pair volume even when one is named.
    c.tgtkind = PPEVT_TGT_GROUP;
    ASSERT_EQ(ppevt_wtevtfill(&c, &q), 0);
    // The command record still holds "vol" at this point, so it is the target kind and not an
    // empty name that decides.
    EXPECT_EQ(q.devname[0], 0);

    // A group name without its terminator is refused too.
    std::memset(c.group, 'g', sizeof c.group);
    // With all bytes set to 'g' the name has no end within its field. The fill reports the error
    // instead of cutting the name, in line with the pair volume that is too long.
    EXPECT_EQ(ppevt_wtevtfill(&c, &q), EX_INVARG);

    wtevt_req rep{};
    rep.minap = 3;
    rep.blocked = 1;
    rep.ans160 = 9;
    rep.volstat = 3;
    rep.fence = 4;
    rep.ans40 = 131;
    rep.ctgid = 17;
    rep.statbmp = 0x1004;
    rep.qmgrp = 0x40;
    ppevt_wtevtget(&rep, &c);
    // The value is stored as received; the reduction by one belongs to the printed line, where 3
    // is shown as MINAP = 2.
    EXPECT_EQ(c.minap, 3);
    EXPECT_EQ(c.blocked, 1);
    // Three fields change their name on the way into the command record: ans160 becomes jid, ans40
    // becomes pace and qmgrp becomes attr.
    EXPECT_EQ(c.jid, 9);
    EXPECT_EQ(c.volstat, 3);
    EXPECT_EQ(c.fence, 4);
    EXPECT_EQ(c.pace, 131);
    EXPECT_EQ(c.ctgid, 17);
    EXPECT_EQ(c.statbits, 0x1004u);
    EXPECT_EQ(c.attr, 0x40);
}

}  // namespace
