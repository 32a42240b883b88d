// twinseize: takes the primary role of a group (or of one pair volume of it)
// over for this host. The local volume is judged first and, in most cases,
// the remote one too; then one of two small step machines (the local volume a
// P-VOL, or an S-VOL) splits, creates or resyncs the pairs through the
// pair-operation dispatcher until the takeover is done or has failed.
//
// The machines are data. Each step says what it does (read back a check
// result, run the remote check or the currency check, or send one pair
// operation with its fields); a small judge reduces what came back to an
// outcome; one row per (step, outcome) gives the lines to print and log, the
// decision values it changes, the result and the next step. One engine runs
// the rows. The two loops of the S-VOL machine (step 3 back to step 2, step 5
// once more after -22) are bounded by the rows themselves: each clears the
// next step that would let it happen again.
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "front/groups/pair_dispatch.h"
#include "front/status/command_routines.h"
#include "front/takeover/check_table.h"
#include "front/takeover/format_check.h"
#include "front/takeover/message_switch.h"
#include "pairops/pair_request.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

namespace {

// ---------------------------------------------------------------- texts

// The sibling command a text names.
enum sibling : uint8_t { SIB_NONE, SIB_SEVER, SIB_FORM, SIB_REJOIN };
constexpr const char* sibnames[] = {"", "twinsever", "twinform", "twinrejoin"};

// What a text takes, in order: p program name, s sibling, r code, t seconds,
// g group, c copy pace.
enum argset : uint8_t { AS_NONE, AS_P, AS_PR, AS_PS, AS_PSR, AS_T, AS_G, AS_SGC, AS_PSGC };
constexpr const char* argletters[] = {"", "s", "sd", "ss", "ssd", "d", "s", "ssd", "sssd"};

enum text : uint8_t {
    T_NONE,
    T_LOCALERR,
    T_NEEDT,
    T_ISPVOL,
    T_ISSMPL,
    T_ISSVOL,
    T_CODEERR,
    T_SMPLRMT,
    T_SMPLSMPL,
    T_PVOLRMT,
    T_PVOLSMPL,
    T_PSUEFAIL,
    T_PSMPLFAIL,
    T_SVOLRMT,
    T_S2TMO_L,
    T_S2TMO_E,
    T_GOSVOL,
    T_RETRYFAIL_L,
    T_RETRYFAIL_E,
    T_RETRY,
    T_FRESHERR,
    T_SWAPSFAIL,
    T_NONTRANS,
    T_AFTER,
    T_AFTER_P,
    T_SMPLCUR,
    T_SSMPLFAIL,
    T_SSUSCUR_E,
    T_SSUSCUR_L,
    T_SSUSCOPY_E,
    T_SSUSCOPY_L,
    T_SSUSPSUE,
    T_SSUSFAIL,
    T_TMO_HEAD,
    T_TMO_EXPL,
    T_TMO_SECS,
    T_TMO_CONT,
    T_TMO_WAIT,
    T_TMO_SWAPS,
    T_TMO_CAUSE,
    T_STEPERR,
    T_DONE_SWAP,
    T_DONE_SSMPL,
    T_DONE_PSMPL,
    T_DONE_PSUE,
    T_DONE_SSUS,
    T_COUNT,
};

struct text_row {
    text id;
    argset args;
    const char* fmt;
};

constexpr text_row texts[] = {
    {T_NONE, AS_NONE, ""},
    {T_LOCALERR, AS_P, "%s : Volstat(Local) check error.\n"},
    {T_NEEDT, AS_P, "%s: requires '-t <timeout>' as argument\n"},
    {T_ISPVOL, AS_P, "%s : Volstat is PVOL ...To be confirmed.\n"},
    {T_ISSMPL, AS_P, "%s : Volstat is SMPL ...To be confirmed.\n"},
    {T_ISSVOL, AS_P, "%s : Volstat is SVOL ...To be confirmed.\n"},
    {T_CODEERR, AS_PR, "%s : Volstat code error(code = %d).\n"},
    {T_SMPLRMT, AS_P, "%s : Volstat(SMPL<->Remote) check error.\n"},
    {T_SMPLSMPL, AS_P, "%s : Volstat is SMPL<->SMPL ...To be confirmed.\n"},
    {T_PVOLRMT, AS_P, "%s : Volstat(PVOL<->Remote) check error.\n"},
    {T_PVOLSMPL, AS_P, "%s : Volstat is PVOL<->SMPL ...To be confirmed.\n"},
    {T_PSUEFAIL, AS_PSR, "%s : %s(PVOL_PSUE) execution error(rc = %d).Go to PVOL-SMPL-takeover.\n"},
    {T_PSMPLFAIL, AS_PSR, "%s : %s(PVOL_SMPL) execution error(rc = %d).\n"},
    {T_SVOLRMT, AS_P, "%s : Volstat(SVOL<->Remote) check error.\n"},
    {T_S2TMO_L, AS_PSR,
     "%s : %s execution error(rc = %d). Failed with Timeout for PVOL-simplex.\n"},
    {T_S2TMO_E, AS_PS, "%s : %s execution error.Failed with for PVOL-simplex.\n"},
    {T_GOSVOL, AS_PSR, "%s : %s execution error(rc = %d). Go to SVOL-takeover.\n"},
    {T_RETRYFAIL_L, AS_PSR, "%s : %s execution error(rc = %d). Retry failed for PVOL-simplex.\n"},
    {T_RETRYFAIL_E, AS_PS, "%s : %s execution error.Retry failed for PVOL-simplex.\n"},
    {T_RETRY, AS_PSR, "%s : %s execution error(rc = %d). Retry for PVOL-simplex.\n"},
    {T_FRESHERR, AS_P, "%s : twinfresh error.\n"},
    {T_SWAPSFAIL, AS_PSR,
     "%s : %s has been failed at error code(%d) on '-swaps' operation by reason of FC link down "
     "or etc.\n"},
    {T_NONTRANS, AS_P,
     "%s :\nNon-transmitted data which remains in P-VOL may not be transfered completely by "
     "reason of FC link down and/or site failure,but a Data Consistency of S-VOL is "
     "guaranteed.\n"},
    {T_AFTER, AS_SGC,
     "After the recovery from failure(e.g. FC link down),you have to re-synchronize original "
     "PVOL based on SVOL using\n '%s -g %s -swaps -c %d' while APP has be running on this HOST "
     "for Fast Failback Performance.\n\n"},
    {T_AFTER_P, AS_PSGC,
     "%s :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
     "original PVOL based on SVOL using\n '%s -g %s -swaps -c %d' while APP has be running on "
     "this HOST for Fast Failback Performance.\n\n"},
    {T_SMPLCUR, AS_P, "%s : S-Vol was changed to SMPL(Currency error).\n"},
    {T_SSMPLFAIL, AS_PS, "%s : %s(SVOL_SMPL) execution error.\n"},
    {T_SSUSCUR_E, AS_P,
     "%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency by "
     "reference to the following log file.\n"},
    {T_SSUSCUR_L, AS_P,
     "%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency.\n"},
    {T_SSUSCOPY_E, AS_P,
     "%s : S-Vol has been no changed to 'SSUS' state due to inconsistent state(COPY state).\n"},
    {T_SSUSCOPY_L, AS_PSR,
     "%s : %s(SVOL_SSUS) has been failed at error code(%d) due to 'COPY' state.\n"},
    {T_SSUSPSUE, AS_PSR,
     "%s : %s(SVOL_SSUS) has been failed at error code(%d) due to changed to 'PSUE',but SVOL "
     "has a Data Consistency.\nI make an attempt to do re_try for recovery of micro code "
     "problem.\n"},
    {T_SSUSFAIL, AS_PSR,
     "%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data Consistency.\n"},
    {T_TMO_HEAD, AS_PS,
     "%s : %s(SVOL_SSUS) has been failed at timeout,but SVOL has a Data Consistency.\n"},
    {T_TMO_EXPL, AS_NONE,
     "[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to copy "
     "Non-transmitted PVOL data within a given timeout value.\n"},
    {T_TMO_SECS, AS_T,
     "Therefore this timeout value(%d sec.) should be a greater than (or equal) to the "
     "start-up timeout value for the HA Control Script.\n"},
    {T_TMO_CONT, AS_NONE, "For continue,please take on the following procedures.\n\n"},
    {T_TMO_WAIT, AS_G,
     " - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'twinshow -g %s -l "
     "-fc' command,\n   and try to the start-up again for the HA Control Script.\n\n"},
    {T_TMO_SWAPS, AS_SGC,
     " - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using '%s -g "
     "%s -swaps -c %d' for Fast Failback Performance.\n"},
    {T_TMO_CAUSE, AS_NONE,
     "   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then there are the "
     "cause of FC link down and/or site failure,\n   and after the recovery from failure,please "
     "try again this command.\n\n"},
    {T_STEPERR, AS_PR, "%s : Step code error(code = %d).\n"},
    {T_DONE_SWAP, AS_P, "%s : Swap-Takeover done.\n"},
    {T_DONE_SSMPL, AS_P, "%s : SVOL_SMPL-Takeover done.\n"},
    {T_DONE_PSMPL, AS_P, "%s : PVOL_SMPL-Takeover done.\n"},
    {T_DONE_PSUE, AS_P, "%s : PVOL_PSUE-Takeover done.\n"},
    {T_DONE_SSUS, AS_P, "%s : SVOL_SSUS-Takeover done.\n"},
};

constexpr bool texts_sound() {
    if (std::size(texts) != T_COUNT) return false;
    for (size_t i = 0; i < std::size(texts); ++i)
        if (texts[i].id != i || !fmt_takes(texts[i].fmt, argletters[texts[i].args])) return false;
    return true;
}
static_assert(texts_sound(), "a takeover text is out of place or takes other arguments");

// Completion lines of the results 1..5.
constexpr text done_text[] = {T_NONE,       T_DONE_SWAP, T_DONE_SSMPL,
                              T_DONE_PSMPL, T_DONE_PSUE, T_DONE_SSUS};

// ---------------------------------------------------------------- the machines

enum step : uint8_t {
    ST_END,
    ST_OPTION,    // the option branch
    ST_REMOTE,    // the remote check of the branch without options
    ST_DISPATCH,  // on the local result
    ST_SMPL,      // the local volume is simplex
    ST_P1,
    ST_P2,       // judge the PSUE condition
    ST_P2SPLIT,  // the PVOL_PSUE split of step 2
    ST_P3,
    ST_S1,
    ST_S2,
    ST_S3,
    ST_S4,
    ST_S5R,   // step 5 on an array below remote-copy level 3: S-VOL to simplex
    ST_S5RS,  // step 5 from level 3 on: SVOL_SSUS
    ST_S6,
    ST_NSTEPS,
    // Targets a row may name, resolved when the row is taken.
    GO_PSTART,  // the P-VOL machine at the start the option branch chose
    GO_SSTART,  // the S-VOL machine at that start
    GO_S5,      // S-VOL step 5 of the array's level
    GO_NEXT,    // the next step recorded earlier (0 ends)
};

// What a step does before it is judged.
enum action : uint8_t {
    A_NONE,    // nothing: judged on the decision values
    A_LOCAL,   // the local result
    A_REMOTE,  // the remote result
    A_RMTCHK,  // the remote check
    A_CURCHK,  // the currency check in its takeover form
    A_REQ,     // one pair operation
};

// Request fields a step fills beyond family, type and flags.
enum fill : uint8_t {
    F_NONE,
    F_SWAPCREATE,  // the create of the swap, from the remote check's results
    F_SWAPRESYNC,  // the "-swaps" resync with the copy pace of the swap path
};

// Outcomes.
enum outcome : uint8_t {
    C_ANY,
    C_S_PVOL,
    C_S_SMPL,
    C_S,
    C_L_SVOL,
    C_L_SMPL,
    C_L,
    C_SSWS,
    C_CHECK,
    C_D_SMPL,
    C_D_PVOL,
    C_D_SSWS,
    C_D_SVOL,
    C_D_BAD,
    C_RMTERR,
    C_RMTPVOL,
    C_RMTSVOL,
    C_RMTOTHER,
    C_HEALTHY,
    C_OLDARRAY,
    C_PSUE,
    C_SWAP_OLD,
    C_SWAP_NEW,
    C_OK,
    C_OK_END,
    C_OK_NEXT,
    C_OK_SS,
    C_OK_CURERR,
    C_FAIL,
    C_FAIL_TMO,
    C_FAIL_NEXT,
    C_FAIL_RETRY,
    C_FAIL_CUR,
    C_FAIL_PSUE,
};

// The decision values of one run.
struct takeover_run {
    const char* prog;
    ppevt_cmd* cmd;
    const msgout_hold* out;
    pairop_req req;
    int32_t local;   // the local check's result
    int32_t remote;  // the remote check's result (0 when none was made)
    uint32_t lbits;  // the local status bitmap
    uint8_t lattr;   // the local attribute byte
    bool async;      // local fence 4 or 14
    bool psue;       // the PSUE condition
    int hver;        // remote-copy level of the array
    int lver;        // local-copy level
    int start;       // first step of the machine: 1, 2 (-l) or 4 (-S)
    int next;        // where the S-VOL machine goes after its simplex split
    int32_t cur;     // currency result
    uint8_t pace;    // copy-pace byte of the swap resync
    int32_t result;
    int32_t rc;  // what the current step came back with
};

using judge_fn = outcome (*)(const takeover_run&);

struct step_def {
    step id;
    action act;
    int32_t family;
    uint32_t type;
    uint32_t set;  // rq_flags bits set
    uint32_t clr;  // rq_flags bits cleared
    fill fields;
    judge_fn judge;
};

// Rows of the status vocabulary the takeover reads.
constexpr int ROW_PAIR = 2, ROW_PSUE = 5, ROW_UDEF = 6;

int lowbyte(int32_t r) {
    return r & 0xFF;
}
bool sswsonly(uint32_t bits) {
    return (bits & ~(1u << 14)) == 0;
}
// The remote volume is a P-VOL in PAIR (the record holds the remote check's
// results now).
bool remote_pvol_pair(const takeover_run& t) {
    return lowbyte(t.remote) == 2 && (t.cmd->statbits & ~pairstat_tbl[ROW_PAIR].bitmap) == 0;
}
bool link_lost(int32_t rc) {
    return rc == EX_CMDIOE || rc == EX_ENORMT;
}

outcome judge_option(const takeover_run& t) {
    int v = lowbyte(t.local);
    uint32_t f = t.cmd->flags;
    if (f & (PPEVT_F_SVOLTKO | PPEVT_F_SVOLSTOP))
        return v == 2 ? C_S_PVOL : v == 1 ? C_S_SMPL : C_S;
    if (f & PPEVT_F_LOCAL) return v == 3 ? C_L_SVOL : v == 1 ? C_L_SMPL : C_L;
    return v == 3 && sswsonly(t.lbits) ? C_SSWS : C_CHECK;
}

outcome judge_any(const takeover_run&) {
    return C_ANY;
}

outcome judge_dispatch(const takeover_run& t) {
    switch (lowbyte(t.local)) {
        case 1:
            return C_D_SMPL;
        case 2:
            return C_D_PVOL;
        case 3:
            return sswsonly(t.lbits) ? C_D_SSWS : C_D_SVOL;
        default:
            return C_D_BAD;
    }
}

outcome judge_smpl(const takeover_run& t) {
    if (t.rc < 0) return C_RMTERR;
    return lowbyte(t.rc) == 2 ? C_RMTPVOL : C_RMTOTHER;
}

outcome judge_p1(const takeover_run& t) {
    if (link_lost(t.rc)) return C_RMTSVOL;
    if (t.rc < 0) return C_RMTERR;
    return lowbyte(t.rc) == 3 ? C_RMTSVOL : C_RMTOTHER;
}

outcome judge_p2(const takeover_run& t) {
    if (!t.psue) return C_HEALTHY;
    if (t.hver == 0 && t.lver >= 1 && t.lver <= 3) return C_OLDARRAY;
    return C_PSUE;
}

outcome judge_okfail(const takeover_run& t) {
    return t.rc == 0 ? C_OK : C_FAIL;
}

outcome judge_s1(const takeover_run& t) {
    if (t.rc < 0 && !link_lost(t.rc)) return C_RMTERR;
    if (t.rc >= 0 && remote_pvol_pair(t)) return t.hver < 3 ? C_SWAP_OLD : C_SWAP_NEW;
    return C_RMTOTHER;
}

outcome judge_s2(const takeover_run& t) {
    if (t.rc == 0) return t.next == 0 ? C_OK_END : C_OK_NEXT;
    if (t.async && t.rc == EX_EWSTOT) return C_FAIL_TMO;
    return t.next != 0 ? C_FAIL_NEXT : C_FAIL;
}

outcome judge_s3(const takeover_run& t) {
    if (t.rc == 0) return C_OK;
    return t.rc == EX_CMDRJE || link_lost(t.rc) ? C_FAIL_RETRY : C_FAIL;
}

outcome judge_s4(const takeover_run& t) {
    return t.rc == 0 || t.rc == EX_VOLCUR ? C_OK : C_FAIL;
}

outcome judge_s5r(const takeover_run& t) {
    if (t.rc != 0) return C_FAIL;
    return t.cur == 0 ? C_OK : C_OK_CURERR;
}

outcome judge_s5rs(const takeover_run& t) {
    if (t.rc == 0) {
        if (t.cur != 0) return C_OK_CURERR;
        return (t.cmd->flags & PPEVT_F_SVOLSTOP) ? C_OK_SS : C_OK;
    }
    if (t.cur != 0) return C_FAIL_CUR;
    if (t.rc == EX_EWSUSE && t.next == 5) return C_FAIL_PSUE;
    return t.rc == EX_EWSTOT ? C_FAIL_TMO : C_FAIL;
}

constexpr uint32_t SWAP_CREATE_FLAGS = RQF_PRIMARY | RQF_FENCE;

constexpr step_def steps[] = {
    {ST_END, A_NONE, 0, 0, 0, 0, F_NONE, judge_any},
    {ST_OPTION, A_LOCAL, 0, 0, 0, 0, F_NONE, judge_option},
    {ST_REMOTE, A_RMTCHK, 0, 0, 0, 0, F_NONE, judge_any},
    {ST_DISPATCH, A_LOCAL, 0, 0, 0, 0, F_NONE, judge_dispatch},
    {ST_SMPL, A_REMOTE, 0, 0, 0, 0, F_NONE, judge_smpl},
    {ST_P1, A_REMOTE, 0, 0, 0, 0, F_NONE, judge_p1},
    {ST_P2, A_NONE, 0, 0, 0, 0, F_NONE, judge_p2},
    {ST_P2SPLIT, A_REQ, 2, RQT_PVOL_PSUE, RQF_LOCALONLY, 0, F_NONE, judge_okfail},
    {ST_P3, A_REQ, 2, RQT_DELETE_S, RQF_LOCALONLY, 0, F_NONE, judge_okfail},
    {ST_S1, A_REMOTE, 0, 0, 0, 0, F_NONE, judge_s1},
    {ST_S2, A_REQ, 2, RQT_DELETE_S, 0, RQF_LOCALONLY, F_NONE, judge_s2},
    {ST_S3, A_REQ, 1, RQT_CREATE_NOCOPY, SWAP_CREATE_FLAGS, 0, F_SWAPCREATE, judge_s3},
    {ST_S4, A_CURCHK, 0, 0, 0, 0, F_NONE, judge_s4},
    {ST_S5R, A_REQ, 2, RQT_DELETE_R, 0, 0, F_NONE, judge_s5r},
    {ST_S5RS, A_REQ, 2, RQT_SWAP_SUSPEND, 0, 0, F_NONE, judge_s5rs},
    {ST_S6, A_REQ, 3, RQT_SWAP_S, 0, 0, F_SWAPRESYNC, judge_okfail},
};

constexpr bool steps_in_order() {
    if (std::size(steps) != ST_NSTEPS) return false;
    for (size_t i = 0; i < std::size(steps); ++i)
        if (steps[i].id != i) return false;
    return true;
}
static_assert(steps_in_order());

// Where a line goes, and when it is written.
enum channel : uint8_t { CH_E = 1, CH_O = 2, CH_L = 4 };
enum when : uint8_t { W_ALWAYS, W_ASYNC, W_SYNC, W_ATTR0CLEAR };

struct line_ref {
    text id = T_NONE;
    uint8_t chan = 0;
    sibling sib = SIB_NONE;
    when cond = W_ALWAYS;
};
constexpr line_ref E(text t, sibling s = SIB_NONE, when w = W_ALWAYS) {
    return {t, CH_E, s, w};
}
constexpr line_ref O(text t, sibling s = SIB_NONE, when w = W_ALWAYS) {
    return {t, CH_O, s, w};
}
constexpr line_ref L(text t, sibling s = SIB_NONE) {
    return {t, CH_L, s, W_ALWAYS};
}
constexpr line_ref EL(text t, sibling s = SIB_NONE) {
    return {t, CH_E | CH_L, s, W_ALWAYS};
}

enum curset : uint8_t { CUR_KEEP, CUR_ZERO, CUR_RC };
enum resset : uint8_t { RES_KEEP, RES_CONST, RES_RC, RES_CUR };

struct row {
    step st = ST_END;
    outcome oc = C_ANY;
    line_ref lines[8] = {};
    int8_t start = 0;  // 0 keeps the start
    int8_t next = -1;  // -1 keeps the next step
    curset cur = CUR_KEEP;
    bool takepace = false;  // the copy-pace byte of the remote check
    step go = ST_END;
    resset res = RES_KEEP;
    int32_t value = 0;
};

constexpr row rows[] = {
    // The option branch, and the remote check without options.
    {.st = ST_OPTION, .oc = C_S_PVOL, .lines = {E(T_ISPVOL)}, .res = RES_CONST, .value = EX_VOLCUE},
    {.st = ST_OPTION, .oc = C_S_SMPL, .lines = {E(T_ISSMPL)}, .res = RES_CONST, .value = EX_VOLCUE},
    {.st = ST_OPTION, .oc = C_S, .start = 4, .go = ST_DISPATCH},
    {.st = ST_OPTION, .oc = C_L_SVOL, .lines = {E(T_ISSVOL)}, .res = RES_CONST, .value = EX_VOLCUE},
    {.st = ST_OPTION, .oc = C_L_SMPL, .lines = {E(T_ISSMPL)}, .res = RES_CONST, .value = EX_VOLCUE},
    {.st = ST_OPTION, .oc = C_L, .start = 2, .go = ST_DISPATCH},
    {.st = ST_OPTION, .oc = C_SSWS, .start = 1, .go = ST_DISPATCH},
    {.st = ST_OPTION, .oc = C_CHECK, .start = 1, .go = ST_REMOTE},
    {.st = ST_REMOTE, .oc = C_ANY, .go = ST_DISPATCH},

    // The dispatch on the local result.
    {.st = ST_DISPATCH, .oc = C_D_SMPL, .go = ST_SMPL},
    {.st = ST_DISPATCH, .oc = C_D_PVOL, .go = GO_PSTART},
    {.st = ST_DISPATCH, .oc = C_D_SSWS, .res = RES_CONST, .value = 0},
    {.st = ST_DISPATCH, .oc = C_D_SVOL, .go = GO_SSTART},
    {.st = ST_DISPATCH,
     .oc = C_D_BAD,
     .lines = {EL(T_CODEERR)},
     .res = RES_CONST,
     .value = EX_INVRCD},

    // The local volume is simplex.
    {.st = ST_SMPL, .oc = C_RMTPVOL, .res = RES_CONST, .value = 0},
    {.st = ST_SMPL, .oc = C_RMTERR, .lines = {E(T_SMPLRMT)}, .res = RES_RC},
    {.st = ST_SMPL,
     .oc = C_RMTOTHER,
     .lines = {E(T_SMPLSMPL)},
     .res = RES_CONST,
     .value = EX_VOLCRE},

    // The P-VOL machine.
    {.st = ST_P1, .oc = C_RMTSVOL, .go = ST_P2},
    {.st = ST_P1, .oc = C_RMTERR, .lines = {E(T_PVOLRMT)}, .res = RES_RC},
    {.st = ST_P1, .oc = C_RMTOTHER, .lines = {E(T_PVOLSMPL)}, .res = RES_CONST, .value = EX_VOLCRE},
    {.st = ST_P2, .oc = C_HEALTHY, .res = RES_CONST, .value = 0},
    {.st = ST_P2, .oc = C_OLDARRAY, .go = ST_P3},
    {.st = ST_P2, .oc = C_PSUE, .go = ST_P2SPLIT},
    {.st = ST_P2SPLIT, .oc = C_OK, .res = RES_CONST, .value = 4},
    {.st = ST_P2SPLIT, .oc = C_FAIL, .lines = {L(T_PSUEFAIL, SIB_SEVER)}, .go = ST_P3},
    {.st = ST_P3, .oc = C_OK, .res = RES_CONST, .value = 3},
    {.st = ST_P3, .oc = C_FAIL, .lines = {EL(T_PSMPLFAIL, SIB_SEVER)}, .res = RES_RC},

    // The S-VOL machine.
    {.st = ST_S1, .oc = C_RMTERR, .lines = {E(T_SVOLRMT)}, .res = RES_RC},
    {.st = ST_S1, .oc = C_SWAP_OLD, .next = 3, .go = ST_S2},
    {.st = ST_S1, .oc = C_SWAP_NEW, .next = 5, .cur = CUR_ZERO, .takepace = true, .go = GO_S5},
    {.st = ST_S1, .oc = C_RMTOTHER, .go = ST_S4},
    {.st = ST_S2, .oc = C_OK_END, .res = RES_CONST, .value = 2},
    {.st = ST_S2, .oc = C_OK_NEXT, .go = GO_NEXT},
    {.st = ST_S2,
     .oc = C_FAIL_TMO,
     .lines = {L(T_S2TMO_L, SIB_SEVER), E(T_S2TMO_E, SIB_SEVER)},
     .res = RES_CONST,
     .value = EX_EWSTOT},
    {.st = ST_S2,
     .oc = C_FAIL_NEXT,
     .lines = {L(T_GOSVOL, SIB_SEVER)},
     .cur = CUR_ZERO,
     .go = GO_S5},
    {.st = ST_S2,
     .oc = C_FAIL,
     .lines = {L(T_RETRYFAIL_L, SIB_SEVER), E(T_RETRYFAIL_E, SIB_SEVER)},
     .res = RES_RC},
    {.st = ST_S3, .oc = C_OK, .res = RES_CONST, .value = 1},
    {.st = ST_S3, .oc = C_FAIL_RETRY, .lines = {L(T_RETRY, SIB_FORM)}, .next = 0, .go = ST_S2},
    {.st = ST_S3, .oc = C_FAIL, .lines = {L(T_GOSVOL, SIB_FORM)}, .cur = CUR_ZERO, .go = GO_S5},
    {.st = ST_S4, .oc = C_OK, .next = 5, .cur = CUR_RC, .go = GO_S5},
    {.st = ST_S4, .oc = C_FAIL, .lines = {E(T_FRESHERR)}, .res = RES_RC},

    // Step 5 below remote-copy level 3: S-VOL to simplex.
    {.st = ST_S5R, .oc = C_OK, .res = RES_CONST, .value = 2},
    {.st = ST_S5R, .oc = C_OK_CURERR, .lines = {EL(T_SMPLCUR)}, .res = RES_CUR},
    {.st = ST_S5R, .oc = C_FAIL, .lines = {EL(T_SSMPLFAIL, SIB_SEVER)}, .res = RES_RC},

    // Step 5 from level 3 on: SVOL_SSUS.
    {.st = ST_S5RS, .oc = C_OK_SS, .res = RES_CONST, .value = 5},
    {.st = ST_S5RS, .oc = C_OK, .go = ST_S6},
    {.st = ST_S5RS,
     .oc = C_OK_CURERR,
     .lines = {E(T_SSUSCUR_E), L(T_SSUSCUR_L)},
     .res = RES_CONST,
     .value = EX_VOLCUR},
    {.st = ST_S5RS,
     .oc = C_FAIL_CUR,
     .lines = {E(T_SSUSCOPY_E), L(T_SSUSCOPY_L, SIB_SEVER)},
     .res = RES_CONST,
     .value = EX_VOLCUR},
    {.st = ST_S5RS, .oc = C_FAIL_PSUE, .lines = {L(T_SSUSPSUE, SIB_SEVER)}, .next = 0, .go = GO_S5},
    {.st = ST_S5RS,
     .oc = C_FAIL_TMO,
     .lines = {E(T_TMO_HEAD, SIB_SEVER), E(T_TMO_EXPL), E(T_TMO_SECS), E(T_TMO_CONT),
               E(T_TMO_WAIT, SIB_NONE, W_ATTR0CLEAR), E(T_TMO_SWAPS, SIB_REJOIN), E(T_TMO_CAUSE),
               L(T_SSUSFAIL, SIB_SEVER)},
     .res = RES_CONST,
     .value = EX_EWSTOT},
    {.st = ST_S5RS, .oc = C_FAIL, .lines = {EL(T_SSUSFAIL, SIB_SEVER)}, .res = RES_RC},

    // Step 6: the swap resync. Its failure still ends as an SSUS takeover.
    {.st = ST_S6, .oc = C_OK, .res = RES_CONST, .value = 1},
    {.st = ST_S6,
     .oc = C_FAIL,
     .lines = {L(T_SWAPSFAIL, SIB_REJOIN), O(T_NONTRANS, SIB_NONE, W_ASYNC),
               O(T_AFTER, SIB_REJOIN, W_ASYNC), O(T_AFTER_P, SIB_REJOIN, W_SYNC)},
     .res = RES_CONST,
     .value = 5},
};

const row* rowof(step st, outcome oc) {
    for (const row& r : rows)
        if (r.st == st && r.oc == oc) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- the engine

constexpr int32_t SYNC_CTG_TICKS = 720000;  // two hours
constexpr uint8_t DEFAULT_PACE = 128 + 3;
// No path through the rows is longer; more means a row sends the machine
// round in a circle.
constexpr int MAX_TRANSITIONS = 24;

bool ctgfence(int fence) {
    return fence == 4 || fence == 14 || (fence >= 10 && fence <= 12);
}

void writeline(const takeover_run& t, const line_ref& ref, int32_t rc) {
    bool async = t.async;
    if ((ref.cond == W_ASYNC && !async) || (ref.cond == W_SYNC && async) ||
        (ref.cond == W_ATTR0CLEAR && (t.lattr & 1)))
        return;
    const text_row& tx = texts[ref.id];
    const char* sib = sibnames[ref.sib];
    int pace = t.pace - 128;
    char buf[1024];
    switch (tx.args) {
        case AS_NONE:
            std::snprintf(buf, sizeof buf, "%s", tx.fmt);
            break;
        case AS_P:
            std::snprintf(buf, sizeof buf, tx.fmt, t.prog);
            break;
        case AS_PR:
            std::snprintf(buf, sizeof buf, tx.fmt, t.prog, rc);
            break;
        case AS_PS:
            std::snprintf(buf, sizeof buf, tx.fmt, t.prog, sib);
            break;
        case AS_PSR:
            std::snprintf(buf, sizeof buf, tx.fmt, t.prog, sib, rc);
            break;
        case AS_T:
            std::snprintf(buf, sizeof buf, tx.fmt, t.req.rq_waitticks / 100);
            break;
        case AS_G:
            std::snprintf(buf, sizeof buf, tx.fmt, t.req.rq_group);
            break;
        case AS_SGC:
            std::snprintf(buf, sizeof buf, tx.fmt, sib, t.req.rq_group, pace);
            break;
        case AS_PSGC:
            std::snprintf(buf, sizeof buf, tx.fmt, t.prog, sib, t.req.rq_group, pace);
            break;
    }
    if (ref.chan & CH_L) dg_logf("%s", buf);
    if (ref.chan & CH_E) t.out->print(true, buf);
    if (ref.chan & CH_O) t.out->print(false, buf);
}

void fillreq(takeover_run& t, const step_def& d) {
    pairop_req& q = t.req;
    q.rq_family = d.family;
    q.rq_type = d.type;
    q.rq_flags = (q.rq_flags | d.set) & ~d.clr;
    if (d.fields == F_SWAPCREATE) {
        // The command record holds the remote volume's check now.
        int fence = t.cmd->fence;
        q.rq_side = RQS_LOCAL;
        q.rq_fence = fence >= 10 ? fence - 10 : fence;
        if (fence >= 10)
            q.rq_flags |= RQF_CTGOP;
        else
            q.rq_flags &= ~RQF_CTGOP;
        q.rq_pace = t.cmd->pace;
        q.rq_posbase = 1;
        if (ctgfence(fence)) {
            q.rq_flags |= RQF_CTGID;
            q.rq_ctgid = t.cmd->ctgid;
        }
    } else if (d.fields == F_SWAPRESYNC) {
        q.rq_pace = t.pace;
        q.rq_posbase = 1;
    }
}

int32_t act(takeover_run& t, const step_def& d) {
    switch (d.act) {
        case A_NONE:
            return 0;
        case A_LOCAL:
            return t.local;
        case A_REMOTE:
            return t.remote;
        case A_RMTCHK:
            t.cmd->flags |= PPEVT_F_REMOTE;
            t.remote = ppevt_chkvol(t.prog, t.cmd);
            return t.remote;
        case A_CURCHK:
            t.cmd->cmdid = PPEVT_FRESH;
            return ppevt_chkcur(t.prog, t.cmd, 1);
        case A_REQ:
            fillreq(t, d);
            return pairop_exec(t.prog, &t.req);
    }
    return 0;
}

// S-VOL step n of the array's level, or ST_NSTEPS for a number the machine
// does not have.
step svolstep(const takeover_run& t, int n) {
    if (n == 5) return t.hver < 3 ? ST_S5R : ST_S5RS;
    if (n == 6) return ST_S6;
    if (n >= 1 && n <= 4) return static_cast<step>(ST_S1 + n - 1);
    return ST_NSTEPS;
}

step pvolstep(int n) {
    if (n == 1) return ST_P1;
    if (n == 2) return ST_P2;
    if (n == 3) return ST_P3;
    return ST_NSTEPS;
}

// The step a row's target names; *number is the machine's step number for
// the message of a target it does not have.
step resolve(const takeover_run& t, step go, int* number) {
    switch (go) {
        case GO_PSTART:
            *number = t.start;
            return pvolstep(t.start);
        case GO_SSTART:
            *number = t.start;
            return svolstep(t, t.start);
        case GO_S5:
            return svolstep(t, 5);
        case GO_NEXT:
            *number = t.next;
            return t.next == 0 ? ST_END : svolstep(t, t.next);
        default:
            return go;
    }
}

void stepcode_error(takeover_run& t, int number) {
    writeline(t, EL(T_STEPERR), number);
    t.result = EX_INVRCD;
}

void runmachine(takeover_run& t) {
    step st = ST_OPTION;
    for (int n = 0; st != ST_END; ++n) {
        if (n == MAX_TRANSITIONS) {
            stepcode_error(t, st);
            return;
        }
        const step_def& d = steps[st];
        t.rc = act(t, d);
        const row* r = rowof(st, d.judge(t));
        if (r == nullptr) {
            stepcode_error(t, st);
            return;
        }
        for (const line_ref& ln : r->lines)
            if (ln.id != T_NONE) writeline(t, ln, t.rc);
        if (r->start != 0) t.start = r->start;
        if (r->next >= 0) t.next = r->next;
        if (r->cur == CUR_ZERO) t.cur = 0;
        if (r->cur == CUR_RC) t.cur = t.rc;
        if (r->takepace) t.pace = t.cmd->pace;
        if (r->res == RES_CONST) t.result = r->value;
        if (r->res == RES_RC) t.result = t.rc;
        if (r->res == RES_CUR) t.result = t.cur;
        int number = 0;
        st = resolve(t, r->go, &number);
        if (st == ST_NSTEPS) {
            stepcode_error(t, number);
            return;
        }
    }
}

// Preparation steps 1 to 4: the request, the local check and what the run
// learns from it. Returns 0 to run the machine, or the result that ends the
// run.
int32_t prepare(takeover_run& t) {
    ppevt_cmd* c = t.cmd;
    pairop_req& q = t.req;
    q.rq_flags = c->flags & RQF_TARGETS;
    q.rq_kind = c->tgtkind;
    q.rq_mode = c->copymode;
    q.rq_units = c->authtbl;
    q.rq_msgflag = c->msgflag;
    q.rq_mu = -1;
    std::memcpy(q.rq_group, c->group, sizeof q.rq_group);
    q.rq_group[sizeof q.rq_group - 1] = '\0';
    if (c->tgtkind != PPEVT_TGT_GROUP) {
        std::memcpy(q.rq_pairvol, c->pairvol, sizeof q.rq_pairvol);
        q.rq_pairvol[sizeof q.rq_pairvol - 1] = '\0';
    }
    q.rq_waitticks = c->timeout;

    c->cmdid = PPEVT_PROBE;
    c->timeout = -1;
    c->flags &= ~PPEVT_F_REMOTE;
    t.local = ppevt_chkvol(t.prog, c);
    if (t.local < 0) {
        writeline(t, E(T_LOCALERR), t.local);
        return t.local;
    }
    t.lbits = c->statbits;
    t.lattr = c->attr;
    int fence = c->fence;
    if (fence == 4 || fence == 14) {
        t.async = true;
        if (!(c->flags & PPEVT_F_TIMEOUT)) {
            writeline(t, E(T_NEEDT), 0);
            return EX_REQARG;
        }
    } else if (fence >= 10 && fence <= 12) {
        q.rq_waitticks = SYNC_CTG_TICKS;
    } else {
        q.rq_waitticks = -1;
    }
    bool fenced = fence == 1 || fence == 11 || fence == 2 || fence == 12;
    uint32_t broken = pairstat_tbl[ROW_PSUE].bitmap | pairstat_tbl[ROW_UDEF].bitmap;
    t.psue = fenced && ((t.lbits & broken) != 0 || c->minap == 1);
    return 0;
}

}  // namespace

int ppevt_takeover(const char* prog, ppevt_cmd* cmd) {
    msgout_hold out;
    takeover_run t{};
    t.prog = prog;
    t.cmd = cmd;
    t.out = &out;
    t.lver = ppevt_grpver.mver & 0xFF;
    t.hver = (ppevt_grpver.mver >> 8) & 0xFF;
    t.pace = DEFAULT_PACE;
    int32_t rc = prepare(t);
    if (rc != 0) return rc;
    runmachine(t);
    if (t.result >= 1 && t.result <= 5) writeline(t, O(done_text[t.result]), 0);
    return t.result;
}
