// twinshed's takeoff over scripted checks and a recording dispatcher: the
// call lists of both sequences, the journal MU search of step 1, the
// fallback splits, the create fields, the wait, and where a failing step
// leaves the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/loop/command_record.h"
#include "front/status/command_routines.h"
#include "pairops/pair_request.h"
#include "platform/command_messages.h"
#include "protocol/exit_codes.h"
#include "tests/front/scripted_checks.h"
#include "tests/support/fake_dispatcher.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint32_t SMPL = 1u << 0, PAIR = 1u << 2, PSUS = 1u << 4;
constexpr uint32_t G = PPEVT_F_GROUP;
constexpr uint32_t CREATE_FLAGS = RQF_FENCE | RQF_CTGID | RQF_JP | RQF_JS;
const char* const P = "twinshed";

chkans vol(uint8_t volstat, uint8_t fence, uint32_t bits, uint8_t jid = 0, uint8_t pace = 0,
           uint8_t ctgid = 0) {
    chkans a = scripted_checks::volume(volstat, fence, bits);
    a.jid = jid;
    a.pace = pace;
    a.ctgid = ctgid;
    return a;
}
chkans fail(int rc) {
    return scripted_checks::failure(rc);
}

// The checks of a P-VOL run that finds its pairs under journal MU 1: main
// P-VOL in PAIR; the second group's remote volume an async S-VOL (journal 3),
// its local one an async P-VOL (fence fence, pace 131, CTG 2, journal 1).
std::vector<chkans> pvol_checks(uint8_t fence = 14) {
    return {vol(2, 2, PAIR), vol(3, 14, PAIR, 3), vol(2, fence, PAIR, 1, 131, 2)};
}
// The checks of an S-VOL run found under journal MU 1: main S-VOL in PAIR;
// the main group's remote volume an async P-VOL (journal 7, pace 133, CTG 4),
// the second group's remote volume an async S-VOL (journal 9).
std::vector<chkans> svol_checks() {
    return {vol(3, 2, PAIR), vol(2, 14, PAIR, 7, 133, 4), vol(3, 14, PAIR, 9)};
}

struct callexp {
    uint32_t type;
    const char* group;
    int32_t mu;
    uint32_t flags;
};

class Takeoff : public ::testing::Test {
   protected:
    void SetUp() override {
        fakedisp_install();
        main = record("G1");
        ppevt_seccmd = record("G2");
        cmd_msgout = 1;
    }
    void TearDown() override {
        fakedisp_remove();
        ppevt_reset();
        cmd_msgout = 1;
    }

    static ppevt_cmd record(const char* group) {
        ppevt_cmd m{};
        m.cmdid = PPEVT_SHED;
        m.flags = PPEVT_F_GROUP;
        m.tgtkind = PPEVT_TGT_GROUP;
        std::snprintf(m.group, sizeof m.group, "%s", group);
        m.forcemu = -1;
        m.msgflag = 1;
        m.timeout = -1;
        m.interval = -1;
        return m;
    }

    // Runs the takeoff with the checks given (a wait answered 0 is added
    // unless the run is not expected to reach it) and the operation results.
    int run(std::vector<chkans> checks, std::vector<int> ops = {}) {
        chk.vol.assign(checks.begin(), checks.end());
        for (int rc : ops) fakedisp_push(rc);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = ppevt_takeoff(P, &main);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }

    void expect_calls(const std::vector<callexp>& want) {
        const auto& calls = fakedisp_calls();
        ASSERT_EQ(calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            const pairop_req& q = calls[i].req;
            EXPECT_EQ(q.rq_type, want[i].type);
            EXPECT_STREQ(q.rq_group, want[i].group);
            EXPECT_EQ(q.rq_kind, RQK_GROUP);
            EXPECT_EQ(q.rq_mu, want[i].mu);
            EXPECT_EQ(q.rq_flags, want[i].flags) << std::hex << q.rq_flags;
            EXPECT_EQ(q.rq_waitticks, 720000);
        }
    }

    ppevt_cmd main{};
    scripted_checks chk;
    logcap cap;
    std::string out, err;
};

TEST_F(Takeoff, PvolSequenceCallList) {
    std::vector<chkans> checks = pvol_checks();
    checks.push_back(fail(0));  // the wait: reached
    pairop_req second{};
    fakedisp_action(PAIROP_CCREATE, [&second](pairop_req* r) { second = r[1]; });
    EXPECT_EQ(run(checks), 0);
    // Found under journal MU 1, the sequence works with MU 2 (66).
    constexpr uint32_t C = G | CREATE_FLAGS | RQF_CTGOP;
    expect_calls({
        {RQT_CASCADE + RQT_DELETE_S, "G1", 66, G},
        {RQT_SPLIT, "G1", -1, G},
        {RQT_DELETE_S, "G2", -1, G},
        {RQT_CASCADE + RQT_CREATE_NOCOPY, "G1", 66, C},
        {RQT_CASCADE + RQT_SPLIT, "G1", 66, C},
        {RQT_RESYNC, "G1", -1, C & ~RQF_FENCE},
        {RQT_CASCADE + RQT_RESYNC, "G1", 66, C & ~RQF_FENCE},
    });
    const pairop_req& cr = fakedisp_calls()[3].req;
    EXPECT_EQ(cr.rq_family, 1);
    EXPECT_EQ(cr.rq_fence, FENCE_ASYNC);
    EXPECT_EQ(cr.rq_pace, 131);
    EXPECT_EQ(cr.rq_posbase, 1);
    EXPECT_EQ(cr.rq_ctgid, 2);
    EXPECT_EQ(cr.rq_jp, 1);
    EXPECT_EQ(cr.rq_js, 3);
    EXPECT_EQ(cr.rq_side, RQS_NONE);
    // The cascaded create reads the second group's request behind the main.
    EXPECT_STREQ(second.rq_group, "G2");
    EXPECT_EQ(second.rq_kind, RQK_GROUP);
    EXPECT_EQ(second.rq_flags, ppevt_seccmd.flags);

    EXPECT_EQ(out,
              "twinshed : 'twinsever -g G1   -S -FTULV 2' is in progress.\n"
              "twinshed : 'twinsever -g G1  ' is in progress.\n"
              "twinshed : 'twinsever -g G2   -S' is in progress.\n"
              "twinshed : 'twinform -g G1   -gs G2   -FTULV 2 -nocopy -f async -jp 1 -js 3' is "
              "in progress.\n"
              "twinshed : 'twinsever -g G1   -FTULV 2' is in progress.\n"
              "twinshed : 'twinrejoin -g G1  ' is in progress.\n"
              "twinshed : 'twinrejoin -g G1   -FTULV 2' is in progress.\n"
              "twinshed : twinshed done.\n");
    EXPECT_EQ(err, "");

    // The checks: main locally, the second group remotely under MU 65 and
    // locally, then the wait for PAIR on the main group.
    ASSERT_EQ(chk.calls.size(), 4u);
    const ppevt_cmd& c0 = chk.calls[0].rec;
    EXPECT_STREQ(c0.group, "G1");
    EXPECT_EQ(c0.cmdid, PPEVT_PROBE);
    EXPECT_EQ(c0.forcemu, -1);
    EXPECT_EQ(c0.flags & PPEVT_F_REMOTE, 0u);
    const ppevt_cmd& c1 = chk.calls[1].rec;
    EXPECT_STREQ(c1.group, "G2");
    EXPECT_EQ(c1.forcemu, 65);
    EXPECT_NE(c1.flags & PPEVT_F_REMOTE, 0u);
    const ppevt_cmd& c2 = chk.calls[2].rec;
    EXPECT_STREQ(c2.group, "G2");
    EXPECT_EQ(c2.forcemu, -1);
    EXPECT_EQ(c2.flags & PPEVT_F_REMOTE, 0u);
    const ppevt_cmd& w = chk.calls[3].rec;
    EXPECT_STREQ(w.group, "G1");
    EXPECT_EQ(w.cmdid, PPEVT_HOLD);
    EXPECT_EQ(w.statmask, 0x1004u);
    EXPECT_EQ(w.flags & (PPEVT_F_STATUS | PPEVT_F_LOCAL), PPEVT_F_STATUS | PPEVT_F_LOCAL);
    EXPECT_EQ(w.flags & PPEVT_F_SVOLSIDE, 0u);
    EXPECT_EQ(w.timeout, 720000);
    EXPECT_EQ(w.interval, 0);  // the check record as zeroed: polled every tick
    EXPECT_EQ(w.forcemu, -1);
    for (const chkcall& k : chk.calls) EXPECT_EQ(k.msgout, 0);
    EXPECT_EQ(cmd_msgout, 1);
    // The command's own records are not used for the checks.
    EXPECT_EQ(main.cmdid, PPEVT_SHED);
}

TEST_F(Takeoff, SvolSequenceCallList) {
    std::vector<chkans> checks = svol_checks();
    checks.push_back(fail(0));
    EXPECT_EQ(run(checks), 0);
    // Found under journal MU 1, the sequence stays with it (65).
    constexpr uint32_t C = G | RQF_PRIMARY | CREATE_FLAGS | RQF_CTGOP;
    expect_calls({
        {RQT_DELETE_S, "G2", -1, G},
        {RQT_SPLIT, "G1", -1, G},
        {RQT_CASCADE + RQT_DELETE_S, "G1", 65, G},
        {RQT_CREATE_NOCOPY, "G2", -1, C},
        {RQT_SPLIT, "G2", -1, C},
        {RQT_RESYNC, "G1", -1, C & ~RQF_FENCE},
        {RQT_RESYNC, "G2", -1, C & ~RQF_FENCE},
    });
    const pairop_req& cr = fakedisp_calls()[3].req;
    EXPECT_EQ(cr.rq_side, RQS_LOCAL);
    EXPECT_EQ(cr.rq_fence, FENCE_ASYNC);
    EXPECT_EQ(cr.rq_pace, 133);
    EXPECT_EQ(cr.rq_ctgid, 4);
    EXPECT_EQ(cr.rq_jp, 7);
    EXPECT_EQ(cr.rq_js, 9);
    EXPECT_EQ(out,
              "twinshed : 'twinsever -g G2   -S' is in progress.\n"
              "twinshed : 'twinsever -g G1  ' is in progress.\n"
              "twinshed : 'twinsever -g G1   -FTULV 1 -S' is in progress.\n"
              "twinshed : 'twinform -g G2   -vl -nocopy -f async -jp 7 -js 9' is in progress.\n"
              "twinshed : 'twinsever -g G2  ' is in progress.\n"
              "twinshed : 'twinrejoin -g G1  ' is in progress.\n"
              "twinshed : 'twinrejoin -g G2  ' is in progress.\n"
              "twinshed : twinshed done.\n");
    ASSERT_EQ(chk.calls.size(), 4u);
    EXPECT_STREQ(chk.calls[1].rec.group, "G1");
    EXPECT_EQ(chk.calls[1].rec.forcemu, 65);
    EXPECT_NE(chk.calls[1].rec.flags & PPEVT_F_REMOTE, 0u);
    EXPECT_STREQ(chk.calls[2].rec.group, "G2");
    EXPECT_EQ(chk.calls[2].rec.forcemu, 65);
    EXPECT_NE(chk.calls[2].rec.flags & PPEVT_F_REMOTE, 0u);
    const ppevt_cmd& w = chk.calls[3].rec;
    EXPECT_EQ(w.cmdid, PPEVT_HOLD);
    EXPECT_NE(w.flags & PPEVT_F_SVOLSIDE, 0u);
    EXPECT_EQ(w.timeout, 720000);
}

// Journal MU j: switched by the P-VOL sequence, kept by the S-VOL one; MU(j)
// is j itself in local-copy mode.
TEST_F(Takeoff, JournalMuOfTheSequence) {
    struct mucase {
        const char* name;
        bool pvol;
        bool found_under_2;
        uint8_t copymode;
        int32_t search_mu;  // MU of the accepted remote check
        int32_t work_mu;    // MU of the steps
    };
    const mucase cases[] = {
        {"P-VOL, found under 1", true, false, 0, 65, 66},
        {"P-VOL, found under 2", true, true, 0, 66, 65},
        {"S-VOL, found under 1", false, false, 0, 65, 65},
        {"S-VOL, found under 2", false, true, 0, 66, 66},
        {"P-VOL, local-copy numbering", true, false, 1, 1, 2},
    };
    for (const mucase& c : cases) {
        SCOPED_TRACE(c.name);
        fakedisp_install();
        chk.calls.clear();
        main.copymode = c.copymode;
        std::vector<chkans> checks = c.pvol ? pvol_checks() : svol_checks();
        // Under journal MU 1 the remote volume is simplex first.
        if (c.found_under_2) checks.insert(checks.begin() + 1, vol(1, 0, SMPL));
        checks.push_back(fail(0));
        EXPECT_EQ(run(checks), 0);
        size_t accepted = c.found_under_2 ? 2 : 1;
        ASSERT_GT(chk.calls.size(), accepted);
        EXPECT_EQ(chk.calls[accepted].rec.forcemu, c.search_mu);
        ASSERT_EQ(fakedisp_calls().size(), 7u);
        EXPECT_EQ(fakedisp_calls()[c.pvol ? 0 : 2].req.rq_mu, c.work_mu);
        EXPECT_EQ(fakedisp_calls()[6].req.rq_mu, c.pvol ? c.work_mu : -1);
    }
}

// The step-2 split refused with -34 or -28 is tried once in its -R form.
TEST_F(Takeoff, StepTwoFallback) {
    // P-VOL: 108 refused, 109 done, on to step 3.
    std::vector<chkans> checks = pvol_checks();
    checks.push_back(fail(0));
    EXPECT_EQ(run(checks, {EX_INVVOL}), 0);
    ASSERT_EQ(fakedisp_calls().size(), 8u);
    EXPECT_EQ(fakedisp_calls()[0].req.rq_type, RQT_CASCADE + RQT_DELETE_S);
    EXPECT_EQ(fakedisp_calls()[1].req.rq_type, RQT_CASCADE + RQT_DELETE_R);
    EXPECT_EQ(fakedisp_calls()[1].req.rq_mu, 66);
    EXPECT_EQ(fakedisp_calls()[2].req.rq_type, RQT_SPLIT);

    // P-VOL: both refused: the -R STEP line and its code.
    fakedisp_install();
    cap.clear();
    EXPECT_EQ(run(pvol_checks(), {EX_INVSTP, EX_CMDRJE}), EX_CMDRJE);
    EXPECT_EQ(fakedisp_calls().size(), 2u);
    EXPECT_NE(cap.log.find("STEP2 : 'twinsever -g G1   -R -FTULV 2' was failed.\n"),
              std::string::npos);
    EXPECT_EQ(out.find("twinshed done"), std::string::npos);

    // P-VOL: any other failure has no fallback.
    fakedisp_install();
    cap.clear();
    EXPECT_EQ(run(pvol_checks(), {EX_CMDIOE}), EX_CMDIOE);
    EXPECT_EQ(fakedisp_calls().size(), 1u);
    EXPECT_NE(cap.log.find("STEP2 : 'twinsever -g G1   -S -FTULV 2' was failed.\n"),
              std::string::npos);

    // S-VOL: 8 refused, 9 leaves flag 0x200 as a local-side delete does; the
    // flag is cleared before the next step.
    fakedisp_install();
    fakedisp_action(PAIROP_DELETE, [](pairop_req* r) {
        if (r->rq_type == RQT_DELETE_R) r->rq_flags |= RQF_LOCALONLY;
    });
    checks = svol_checks();
    checks.push_back(fail(0));
    EXPECT_EQ(run(checks, {EX_INVSTP}), 0);
    ASSERT_EQ(fakedisp_calls().size(), 8u);
    EXPECT_EQ(fakedisp_calls()[1].req.rq_type, RQT_DELETE_R);
    EXPECT_STREQ(fakedisp_calls()[1].req.rq_group, "G2");
    EXPECT_EQ(fakedisp_calls()[2].req.rq_type, RQT_SPLIT);
    EXPECT_STREQ(fakedisp_calls()[2].req.rq_group, "G1");
    EXPECT_EQ(fakedisp_calls()[2].req.rq_flags & RQF_LOCALONLY, 0u);
}

// -jp and -js replace the journal ids found by the checks, each alone.
TEST_F(Takeoff, JournalIdOptions) {
    struct jcase {
        uint32_t flags;
        int jp, js;
    };
    const jcase cases[] = {
        {0, 1, 3},
        {PPEVT_F_JP, 20, 3},
        {PPEVT_F_JS, 1, 30},
        {PPEVT_F_JP | PPEVT_F_JS, 20, 30},
    };
    for (const jcase& c : cases) {
        SCOPED_TRACE(c.flags);
        fakedisp_install();
        main.flags = PPEVT_F_GROUP | c.flags;
        main.jp_jid = 20;
        main.js_jid = 30;
        std::vector<chkans> checks = pvol_checks();
        checks.push_back(fail(0));
        EXPECT_EQ(run(checks), 0);
        ASSERT_EQ(fakedisp_calls().size(), 7u);
        const pairop_req& cr = fakedisp_calls()[3].req;
        EXPECT_EQ(cr.rq_jp, c.jp);
        EXPECT_EQ(cr.rq_js, c.js);
        // The request carries only the target bits of the command's flags.
        EXPECT_EQ(cr.rq_flags & (PPEVT_F_JP | PPEVT_F_JS), RQF_JP | RQF_JS);
        std::string ids = "-jp " + std::to_string(c.jp) + " -js " + std::to_string(c.js) + "'";
        EXPECT_NE(out.find(ids), std::string::npos) << out;
    }
}

// The fence of the create: the found code less 10, CTG operation only for
// a code of 10 or more.
TEST_F(Takeoff, CreateFence) {
    for (uint8_t fence : {uint8_t{4}, uint8_t{14}}) {
        SCOPED_TRACE(int{fence});
        fakedisp_install();
        std::vector<chkans> checks = pvol_checks(fence);
        checks.push_back(fail(0));
        EXPECT_EQ(run(checks), 0);
        ASSERT_EQ(fakedisp_calls().size(), 7u);
        const pairop_req& cr = fakedisp_calls()[3].req;
        EXPECT_EQ(cr.rq_fence, FENCE_ASYNC);
        EXPECT_EQ((cr.rq_flags & RQF_CTGOP) != 0, fence >= 10);
        EXPECT_NE(cr.rq_flags & RQF_CTGID, 0u);
        EXPECT_EQ(cr.rq_ctgid, 2);
    }
}

// The wait of step 6: the time-out of -t, else two hours; a failed wait
// names the wait command with the ticks.
TEST_F(Takeoff, WaitTimeout) {
    main.flags |= PPEVT_F_TIMEOUT;
    main.timeout = 500;
    std::vector<chkans> checks = pvol_checks();
    checks.push_back(fail(EX_EWSTOT));
    EXPECT_EQ(run(checks), EX_EWSTOT);
    EXPECT_EQ(chk.calls.back().rec.timeout, 500);
    EXPECT_EQ(err, "twinshed : 'twinhold -g G1   -s pair -l -t 500' returned [-23].\n");
    EXPECT_EQ(fakedisp_calls().size(), 6u);
}

// A failure at each step: its STEP line in the log (the wait: its line on
// standard error), its code, nothing after it, no "twinshed done".
TEST_F(Takeoff, FailureAtEachStep) {
    struct failcase {
        bool pvol;
        size_t at;  // operation that fails; 6 with wait is the wait
        bool wait;
        const char* line;
    };
    const failcase cases[] = {
        {true, 0, false, "STEP2 : 'twinsever -g G1   -S -FTULV 2' was failed.\n"},
        {true, 1, false, "STEP3 : 'twinsever -g G1  ' was failed.\n"},
        {true, 2, false, "STEP3 : 'twinsever -g G2   -S' was failed.\n"},
        {true, 3, false,
         "STEP4 : 'twinform -g G1   -gs G2   -FTULV 2 -nocopy -f async -jp 1 -js 3' was "
         "failed.\n"},
        {true, 4, false, "STEP4 : 'twinsever -g G1   -FTULV 2' was failed.\n"},
        {true, 5, false, "STEP5 : 'twinrejoin -g G1  ' was failed.\n"},
        {true, 6, true, "twinshed : 'twinhold -g G1   -s pair -l -t 720000' returned [-35].\n"},
        {true, 6, false, "STEP6 : 'twinrejoin -g G1   -FTULV 2' was failed.\n"},
        {false, 0, false, "STEP2 : 'twinsever -g G2   -S' was failed.\n"},
        {false, 1, false, "STEP3 : 'twinsever -g G1  ' was failed.\n"},
        {false, 2, false, "STEP3 : 'twinsever -g G1   -FTULV 1 -S' was failed.\n"},
        {false, 3, false,
         "STEP4 : 'twinform -g G2   -vl -nocopy -f async -jp 7 -js 9' was failed.\n"},
        {false, 4, false, "STEP4 : 'twinsever -g G2  ' was failed.\n"},
        {false, 5, false, "STEP5 : 'twinrejoin -g G1  ' was failed.\n"},
        {false, 6, true, "twinshed : 'twinhold -g G1   -ss pair -l -t 720000' returned [-35].\n"},
        {false, 6, false, "STEP7 : 'twinrejoin -g G2  ' was failed.\n"},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(c.line);
        fakedisp_install();
        cap.clear();
        chk.calls.clear();
        std::vector<chkans> checks = c.pvol ? pvol_checks() : svol_checks();
        std::vector<int> ops(c.at, 0);
        if (c.wait) {
            checks.push_back(fail(EX_CMDRJE));
        } else {
            if (c.at == 6) checks.push_back(fail(0));
            ops.push_back(EX_CMDRJE);
        }
        EXPECT_EQ(run(checks, ops), EX_CMDRJE);
        EXPECT_EQ(fakedisp_calls().size(), c.wait ? c.at : c.at + 1);
        const std::string& where = c.wait ? err : cap.log;
        EXPECT_NE(where.find(c.line), std::string::npos) << where;
        if (!c.wait) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(out.find("twinshed done"), std::string::npos);
        EXPECT_EQ(cmd_msgout, 1);
    }
}

// Refusals before any pair operation: the equivalent check command with its
// result on standard error, and the result.
TEST_F(Takeoff, RefusalsBeforeTheSequence) {
    struct refusal {
        const char* name;
        std::vector<chkans> checks;
        int result;
        const char* err;
    };
    const refusal cases[] = {
        {"main check fails",
         {fail(EX_ENOGRP)},
         EX_ENOGRP,
         "twinshed : 'twinprobe -g G1  ' returned [-17].\n"},
        {"main volume simplex",
         {vol(1, 0, SMPL)},
         EX_VOLCRE,
         "twinshed : 'G1  ' must be specified on PAIR state.\n"},
        {"main volume suspended",
         {vol(2, 2, PSUS)},
         EX_VOLCRE,
         "twinshed : 'G1  ' must be specified on PAIR state.\n"},
        {"P-VOL: remote check fails at once",
         {vol(2, 2, PAIR), fail(EX_ENORMT)},
         EX_ENORMT,
         "twinshed : 'twinprobe -g G2   -FTULV 1' returned [-14].\n"},
        {"P-VOL: remote simplex under both MUs",
         {vol(2, 2, PAIR), vol(1, 0, SMPL), vol(1, 0, SMPL)},
         EX_VOLCRE,
         "twinshed : 'G2  ' must be specified YJ volume and PVOL_PAIR state.\n"},
        {"P-VOL: sync remote S-VOL under MU 1, then failure under MU 2",
         {vol(2, 2, PAIR), vol(3, 2, PAIR), fail(EX_CMDIOE)},
         EX_CMDIOE,
         "twinshed : 'twinprobe -g G2   -FTULV 2' returned [-19].\n"},
        {"P-VOL: remote P-VOL is final at once",
         {vol(2, 2, PAIR), vol(2, 4, PAIR)},
         EX_VOLCRE,
         "twinshed : 'G2  ' must be specified YJ volume and PVOL_PAIR state.\n"},
        {"P-VOL: local volume of the second group not async",
         {vol(2, 2, PAIR), vol(3, 14, PAIR), vol(2, 2, PAIR)},
         EX_VOLCRE,
         "twinshed : 'twinprobe -g G2   -c -FTULV 1' returned [2].\n"},
        {"P-VOL: local check of the second group fails",
         {vol(2, 2, PAIR), vol(3, 4, PAIR), fail(EX_COMERR)},
         EX_COMERR,
         "twinshed : 'twinprobe -g G2   -c -FTULV 1' returned [-1].\n"},
        {"S-VOL: remote simplex, then S-VOL under MU 2",
         {vol(3, 2, PAIR), vol(1, 0, SMPL), vol(3, 14, PAIR)},
         EX_VOLCRE,
         "twinshed : 'G1  ' cascading must be specified YJ volume and PVOL_PAIR state.\n"},
        {"S-VOL: remote S-VOL under MU 1 is final",
         {vol(3, 2, PAIR), vol(3, 14, PAIR)},
         EX_VOLCRE,
         "twinshed : 'G1  ' cascading must be specified YJ volume and PVOL_PAIR state.\n"},
        {"S-VOL: remote check fails",
         {vol(3, 2, PAIR), fail(EX_CMDIOE)},
         EX_CMDIOE,
         "twinshed : 'twinprobe -g G1   -c -FTULV 1' returned [-19].\n"},
        {"S-VOL: second group's remote volume suspended",
         {vol(3, 2, PAIR), vol(2, 14, PAIR), vol(3, 14, PSUS)},
         EX_VOLCRE,
         "twinshed : 'twinprobe -g G2   -c -FTULV 1' returned [3].\n"},
        {"volume status outside 1..3",
         {vol(4, 2, PAIR)},
         EX_INVRCD,
         "twinshed : Volstat code error(code = 4).\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        fakedisp_install();
        EXPECT_EQ(run(c.checks), c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(fakedisp_calls().empty());
        EXPECT_TRUE(chk.vol.empty()) << "checks left over";
    }
}

// A volume target prints its pair volume in the command lines; with the
// message switch clear nothing is printed, the STEP line is still logged.
TEST_F(Takeoff, VolumeTargetAndSilentRun) {
    main.tgtkind = PPEVT_TGT_PAIRVOL;
    std::snprintf(main.pairvol, sizeof main.pairvol, "d1");
    ppevt_seccmd.tgtkind = PPEVT_TGT_PAIRVOL;
    std::snprintf(ppevt_seccmd.pairvol, sizeof ppevt_seccmd.pairvol, "d2");
    EXPECT_EQ(run(pvol_checks(), {0, EX_CMDRJE}), EX_CMDRJE);
    EXPECT_EQ(out,
              "twinshed : 'twinsever -g G1 d1 -S -FTULV 2' is in progress.\n"
              "twinshed : 'twinsever -g G1 d1' is in progress.\n");
    EXPECT_EQ(fakedisp_calls()[0].req.rq_kind, RQK_VOLUME);
    EXPECT_STREQ(fakedisp_calls()[0].req.rq_pairvol, "d1");

    fakedisp_install();
    cap.clear();
    cmd_msgout = 0;
    EXPECT_EQ(run(pvol_checks(), {0, 0, EX_CMDRJE}), EX_CMDRJE);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(cmd_msgout, 0);
    EXPECT_STREQ(fakedisp_calls()[2].req.rq_pairvol, "d2");
    EXPECT_STREQ(fakedisp_calls()[2].req.rq_group, "G2");
    EXPECT_NE(cap.log.find("STEP3 : 'twinsever -g G2 d2 -S' was failed.\n"), std::string::npos);
}

}  // namespace
