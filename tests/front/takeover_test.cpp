// twinseize's takeover over scripted checks and a recording dispatcher: one
// decision table from (local volume, fence, bitmap, MINAP, attribute,
// options, array levels, remote result, check and operation results) to (the
// pair operations sent with their fields, the result, the lines printed and
// logged).
#include <gtest/gtest.h>

#include <climits>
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

// Raw-status bitmaps.
constexpr uint32_t SMPL = 1u << 0, PAIR = 1u << 2, PSUS = 1u << 4, PSUE = 1u << 6, PDUB = 1u << 10,
                   SSWS = 1u << 14;

// Option bits a case may add to the group flag that command() always sets. OPT_T has a second
// effect: it makes command() store T_TICKS as the timeout, so a case that sets the bit gets a
// matching value with it.
constexpr uint32_t OPT_S = PPEVT_F_SVOLTKO, OPT_SS = PPEVT_F_SVOLSTOP, OPT_L = PPEVT_F_LOCAL,
                   OPT_T = PPEVT_F_TIMEOUT;
// A hundred ticks make one second, so 30 seconds give 3000. The same scale links the 720000 ticks
// of a case without -t to the 7200 seconds in its expected explanation.
constexpr int32_t T_TICKS = 3000;  // -t 30
// Marks a wait time the case doesn't check. It can't be -1, because -1 is a real expected value
// for requests sent without a timeout.
constexpr int32_t ANY = INT_MIN;

// Target bit of a group target, which every request carries.
constexpr uint32_t G = PPEVT_F_GROUP;

// Expected fields of one request. The table fills it by position, so the member order is part of
// every row: {RQT_SWAP_S, 3, G, 0, 135} needs the written 0 for the fence to put 135 in pace.
// Fields left out keep 0 and are still compared.
struct opexp {
    uint32_t type;
    int32_t family;
    // Compared as a whole word, not as a mask, so a request with one bit too many fails as surely
    // as one with a bit missing. That is why G stands in each row.
    uint32_t flags;
    // Non-zero in the rows for the create on an older array and for the delete that follows a
    // failed create, because that delete goes out with the fence and pace already filled in.
    int32_t fence = 0;
    // Holds 128 plus the pace shown to the user: 135 in the request is 7 in the printed hint, 130
    // is 2 and 131 is 3.
    uint8_t pace = 0;
    int32_t ctgid = 0;
};

// A check that succeeds. As the expected messages show, volstat 1 is SMPL, 2 is a P-VOL and 3 an
// S-VOL; 4 is used to reach the code error.
chkans vol(uint8_t volstat, uint8_t fence, uint32_t bits) {
    return scripted_checks::volume(volstat, fence, bits);
}
// Works on its own copy of the answer, so calls can be nested around vol(). It is put around
// remote answers, whose pace must turn up in the swap or create request. A ctgid matters for the
// create: with 5 or 6 the expected request carries the number and RQF_CTGID, with 0 neither.
chkans with_pace(chkans a, uint8_t pace, uint8_t ctgid = 0) {
    a.pace = pace;
    a.ctgid = ctgid;
    return a;
}
// Lets a P-VOL in plain PAIR state reach the PSUE split: the case with minap 1 expects that
// operation although its bitmap shows no error.
chkans with_minap(chkans a, uint8_t minap) {
    a.minap = minap;
    return a;
}
// Used for bit 0, which takes the paragraph about waiting for 'SSWS' or 'PSUE' out of the timeout
// explanation.
chkans with_attr(chkans a, uint8_t attr) {
    a.attr = attr;
    return a;
}
// A check that ends with rc. What follows depends on the local volume: a remote EX_CMDIOE lets a
// P-VOL go on to its PSUE split but is the final result for a local SMPL. EX_ENORMT lets both a
// P-VOL and an S-VOL go on, while EX_COMERR ends the takeover for both.
chkans fail(int rc) {
    return scripted_checks::failure(rc);
}

// One row of the table. Rows use designated initializers, which must follow the declaration order,
// so a new member has to be placed where the rows can name it in sequence. A member left out keeps
// its default and is still an expectation: no result means 0, no reqs means that nothing may be
// sent.
struct tkocase {
    // Shown in failure traces and also used as a key: SilentWithTheSwitchClear finds its rows by
    // this exact text, so renaming a row may mean changing the list there too.
    const char* name;
    // In the rows, -S, -SS and -l each do without the remote check, so their nchecks is 1 and
    // checks holds the local answer alone.
    uint32_t opts = 0;
    // Array level and local-copy level, packed into one word before the run. From hver 3 on, an
    // S-VOL is taken over by suspend and swap resync; with 2 it is deleted and created anew. On a
    // P-VOL, hver 0 with lver 2 skips the PSUE split, while 0 with 0 keeps it.
    int hver = 3, lver = 1;
    std::vector<chkans> checks = {};  // local, then remote
    // Results of the currency check, which nchecks doesn't count. EX_VOLCUR doesn't stop the
    // takeover: the split is still sent and the code becomes the result afterwards. Another error,
    // such as EX_INVARG, ends it before any operation.
    std::vector<int> currency = {};
    // Has as many entries as reqs, since each request takes one result. A retry needs its own
    // entry: {EX_EWSUSE, 0, 0} is the refused split, the same split again, then the swap resync.
    std::vector<int> ops = {};  // results of the pair operations, in order
    // 0 when nothing had to be done, 1 to 5 for the kind of takeover carried out, otherwise the
    // error code that ended it.
    int result = 0;
    std::vector<opexp> reqs = {};
    int nchecks = 0;  // volume checks made: 1 means no remote check
    // Both are compared for equality, so leaving one empty asserts that nothing went to that
    // stream. The log texts are looser: they are searched for, and a row without them says nothing
    // about the log.
    std::string out = {}, err = {};
    std::vector<std::string> log = {};  // texts the log must hold
    int32_t waitticks = ANY;            // of every request sent
};

const char* const P = "twinseize";

// Expected when the S-VOL was split but the swap resync failed on a sync pair. It goes to stdout
// ahead of the SSUS line, because the takeover still counts as done, with result 5. The pace is
// the plain number: a request with 135 is matched by hint_sync(7).
std::string hint_sync(int pace) {
    return std::string(
               "twinseize :\nAfter the recovery from failure(e.g. FC link down),you have to "
               "re-synchronize original PVOL based on SVOL using\n 'twinrejoin -g G1 "
               "-swaps -c ") +
           std::to_string(pace) +
           "' while APP has be running on this HOST for Fast Failback Performance.\n\n";
}
// The counterpart for an async pair, fence 4 in the table. The extra first paragraph warns that
// data still waiting in the P-VOL may be lost, which the sync text doesn't mention; the advice
// after it is the same.
std::string hint_async(int pace) {
    return std::string(
               "twinseize :\nNon-transmitted data which remains in P-VOL may not be transfered "
               "completely by reason of FC link down and/or site failure,but a Data Consistency "
               "of S-VOL is guaranteed.\n") +
           "After the recovery from failure(e.g. FC link down),you have to re-synchronize "
           "original PVOL based on SVOL using\n 'twinrejoin -g G1 -swaps -c " +
           std::to_string(pace) +
           "' while APP has be running on this HOST for Fast Failback Performance.\n\n";
}
// Expected on stderr when the SSUS split ends with EX_EWSTOT. The seconds come from the wait time
// the request carried: 3000 ticks give 30 and 720000 give 7200, so a row's waitticks and its secs
// must change together.
std::string timeout_explanation(int secs, bool waithint, int pace) {
    std::string s =
        "twinseize : twinsever(SVOL_SSUS) has been failed at timeout,but SVOL has a Data "
        "Consistency.\n"
        "[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to copy "
        "Non-transmitted PVOL data within a given timeout value.\n"
        "Therefore this timeout value(" +
        std::to_string(secs) +
        " sec.) should be a greater than (or equal) to the start-up timeout value for the HA "
        "Control Script.\n"
        "For continue,please take on the following procedures.\n\n";
    // This step has to come before the resync advice below, as the user must first wait for the
    // state to settle. It is left out when attribute bit 0 is set.
    if (waithint)
        s += " - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'twinshow -g G1 "
             "-l -fc' command,\n   and try to the start-up again for the HA Control Script.\n\n";
    // The pace is 3 in both timeout rows: they use -S, so there is no remote answer to take one
    // from.
    s += " - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using "
         "'twinrejoin -g G1 -swaps -c " +
         std::to_string(pace) +
         "' for Fast Failback Performance.\n"
         "   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then there are "
         "the cause of FC link down and/or site failure,\n   and after the recovery from "
         "failure,please try again this command.\n\n";
    return s;
}

// The five closing lines go to stdout and match the positive results: swap is 1, SVOL_SMPL 2,
// PVOL_SMPL 3, PVOL_PSUE 4 and SVOL_SSUS 5. A row that changes one of the pair has to change the
// other.
const std::string SWAP_DONE = "twinseize : Swap-Takeover done.\n";
const std::string SSMPL_DONE = "twinseize : SVOL_SMPL-Takeover done.\n";
const std::string PSMPL_DONE = "twinseize : PVOL_SMPL-Takeover done.\n";
const std::string PSUE_DONE = "twinseize : PVOL_PSUE-Takeover done.\n";
const std::string SSUS_DONE = "twinseize : SVOL_SSUS-Takeover done.\n";

// Builds a new table on each call. The rows follow the order of the decisions: first the exits
// that depend on the local check and options, then local SMPL, P-VOL, S-VOL on arrays from level 3
// on, and S-VOL below it. Many neighbouring rows differ in one input, such as the result of the
// last operation, so a failure points to the branch that moved.
std::vector<tkocase> cases() {
    return {
        // Before the machines.
        {.name = "local check fails",
         .checks = {fail(EX_ENOGRP)},
         .result = EX_ENOGRP,
         .nchecks = 1,
         .err = "twinseize : Volstat(Local) check error.\n"},
        {.name = "async pair without -t",
         .checks = {vol(2, 4, PAIR)},
         .result = EX_REQARG,
         .nchecks = 1,
         .err = "twinseize: requires '-t <timeout>' as argument\n"},
        {.name = "journal pair without -t",
         .checks = {vol(3, 14, PAIR)},
         .result = EX_REQARG,
         .nchecks = 1,
         .err = "twinseize: requires '-t <timeout>' as argument\n"},
        {.name = "-S on a P-VOL",
         .opts = OPT_S,
         .checks = {vol(2, 2, PAIR)},
         .result = EX_VOLCUE,
         .nchecks = 1,
         .err = "twinseize : Volstat is PVOL ...To be confirmed.\n"},
        {.name = "-SS on SMPL",
         .opts = OPT_SS,
         .checks = {vol(1, 0, SMPL)},
         .result = EX_VOLCUE,
         .nchecks = 1,
         .err = "twinseize : Volstat is SMPL ...To be confirmed.\n"},
        {.name = "-l on an S-VOL",
         .opts = OPT_L,
         .checks = {vol(3, 2, PAIR)},
         .result = EX_VOLCUE,
         .nchecks = 1,
         .err = "twinseize : Volstat is SVOL ...To be confirmed.\n"},
        {.name = "-l on SMPL",
         .opts = OPT_L,
         .checks = {vol(1, 0, SMPL)},
         .result = EX_VOLCUE,
         .nchecks = 1,
         .err = "twinseize : Volstat is SMPL ...To be confirmed.\n"},
        {.name = "S-VOL already SSWS", .checks = {vol(3, 2, SSWS)}, .nchecks = 1},
        {.name = "S-VOL with an empty bitmap", .checks = {vol(3, 2, 0)}, .nchecks = 1},
        {.name = "-S on an S-VOL already SSWS",
         .opts = OPT_S,
         .checks = {vol(3, 2, SSWS)},
         .nchecks = 1},
        {.name = "volume status outside 1..3",
         .checks = {vol(4, 2, PAIR), vol(3, 2, PAIR)},
         .result = EX_INVRCD,
         .nchecks = 2,
         .err = "twinseize : Volstat code error(code = 4).\n",
         .log = {"twinseize : Volstat code error(code = 4).\n"}},

        // Local SMPL.
        {.name = "SMPL, remote P-VOL", .checks = {vol(1, 0, SMPL), vol(2, 2, PAIR)}, .nchecks = 2},
        {.name = "SMPL, remote SMPL",
         .checks = {vol(1, 0, SMPL), vol(1, 0, SMPL)},
         .result = EX_VOLCRE,
         .nchecks = 2,
         .err = "twinseize : Volstat is SMPL<->SMPL ...To be confirmed.\n"},
        {.name = "SMPL, remote check fails",
         .checks = {vol(1, 0, SMPL), fail(EX_CMDIOE)},
         .result = EX_CMDIOE,
         .nchecks = 2,
         .err = "twinseize : Volstat(SMPL<->Remote) check error.\n"},

        // The P-VOL machine.
        {.name = "healthy P-VOL", .checks = {vol(2, 2, PAIR), vol(3, 2, PAIR)}, .nchecks = 2},
        {.name = "PSUE P-VOL with fence NEVER is no PSUE case",
         .checks = {vol(2, 0, PSUE), vol(3, 0, PSUE)},
         .nchecks = 2},
        {.name = "P-VOL, remote SMPL",
         .checks = {vol(2, 2, PAIR), vol(1, 0, SMPL)},
         .result = EX_VOLCRE,
         .nchecks = 2,
         .err = "twinseize : Volstat is PVOL<->SMPL ...To be confirmed.\n"},
        {.name = "P-VOL, remote check fails",
         .checks = {vol(2, 2, PSUE), fail(EX_COMERR)},
         .result = EX_COMERR,
         .nchecks = 2,
         .err = "twinseize : Volstat(PVOL<->Remote) check error.\n"},
        {.name = "PSUE P-VOL, remote unreachable",
         .checks = {vol(2, 2, PSUE), fail(EX_ENORMT)},
         .ops = {0},
         .result = 4,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSUE_DONE,
         .waitticks = -1},
        {.name = "PDUB P-VOL in a sync CTG, command device I/O error remotely",
         .checks = {vol(2, 11, PDUB), fail(EX_CMDIOE)},
         .ops = {0},
         .result = 4,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSUE_DONE,
         .waitticks = 720000},
        {.name = "P-VOL without active paths",
         .checks = {with_minap(vol(2, 1, PAIR), 1), vol(3, 1, PAIR)},
         .ops = {0},
         .result = 4,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSUE_DONE},
        {.name = "PSUE split fails, P-VOL goes simplex",
         .checks = {vol(2, 2, PSUE), vol(3, 2, PSUE)},
         .ops = {EX_CMDRJE, 0},
         .result = 3,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}, {RQT_DELETE_S, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSMPL_DONE,
         .log = {"twinseize : twinsever(PVOL_PSUE) execution error(rc = -35).Go to "
                 "PVOL-SMPL-takeover.\n"}},
        {.name = "both P-VOL splits fail",
         .checks = {vol(2, 2, PSUE), vol(3, 2, PSUE)},
         .ops = {EX_CMDRJE, EX_INVVOL},
         .result = EX_INVVOL,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}, {RQT_DELETE_S, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .err = "twinseize : twinsever(PVOL_SMPL) execution error(rc = -34).\n",
         .log = {"twinseize : twinsever(PVOL_SMPL) execution error(rc = -34).\n"}},
        {.name = "array level 0 with local-copy level 2 skips the PSUE split",
         .hver = 0,
         .lver = 2,
         .checks = {vol(2, 2, PSUE), vol(3, 2, PSUE)},
         .ops = {0},
         .result = 3,
         .reqs = {{RQT_DELETE_S, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSMPL_DONE},
        {.name = "array level 0 with local-copy level 0 keeps the PSUE split",
         .hver = 0,
         .lver = 0,
         .checks = {vol(2, 2, PSUE), vol(3, 2, PSUE)},
         .ops = {0},
         .result = 4,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}},
         .nchecks = 2,
         .out = PSUE_DONE},
        {.name = "-l on a PSUE P-VOL: no remote check",
         .opts = OPT_L,
         .checks = {vol(2, 2, PSUE)},
         .ops = {0},
         .result = 4,
         .reqs = {{RQT_PVOL_PSUE, 2, G | RQF_LOCALONLY}},
         .nchecks = 1,
         .out = PSUE_DONE},
        {.name = "-l on a healthy P-VOL", .opts = OPT_L, .checks = {vol(2, 2, PAIR)}, .nchecks = 1},

        // The S-VOL machine, arrays from level 3 on.
        {.name = "swap takeover",
         .checks = {vol(3, 2, PAIR), with_pace(vol(2, 2, PAIR), 135)},
         .ops = {0, 0},
         .result = 1,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G, 0, 135}},
         .nchecks = 2,
         .out = SWAP_DONE,
         .waitticks = -1},
        {.name = "swap resync fails on a sync pair",
         .checks = {vol(3, 2, PAIR), with_pace(vol(2, 2, PAIR), 135)},
         .ops = {0, EX_CMDRJE},
         .result = 5,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G, 0, 135}},
         .nchecks = 2,
         .out = hint_sync(7) + SSUS_DONE,
         .log = {"twinseize : twinrejoin has been failed at error code(-35) on '-swaps' "
                 "operation by reason of FC link down or etc.\n"}},
        {.name = "swap resync fails on an async pair",
         .opts = OPT_T,
         .checks = {vol(3, 4, PAIR), with_pace(vol(2, 4, PAIR), 130)},
         .ops = {0, EX_CMDIOE},
         .result = 5,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G, 0, 130}},
         .nchecks = 2,
         .out = hint_async(2) + SSUS_DONE,
         .waitticks = T_TICKS},
        {.name = "-SS stops after the SSUS split",
         .opts = OPT_SS,
         .checks = {vol(3, 2, PAIR)},
         .currency = {0},
         .ops = {0},
         .result = 5,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 1,
         .out = SSUS_DONE},
        {.name = "-S goes on to the swap resync with pace 3",
         .opts = OPT_S,
         .checks = {vol(3, 2, PAIR)},
         .currency = {0},
         .ops = {0, 0},
         .result = 1,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G, 0, 131}},
         .nchecks = 1,
         .out = SWAP_DONE},
        {.name = "remote unreachable: currency check, then SSUS",
         .opts = OPT_S,
         .checks = {vol(3, 2, PSUE)},
         .currency = {0},
         .ops = {0, EX_CMDIOE},
         .result = 5,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G, 0, 131}},
         .nchecks = 1,
         .out = hint_sync(3) + SSUS_DONE},
        {.name = "SSUS split refused with -22 is tried once more",
         .checks = {vol(3, 2, PAIR), vol(2, 2, PAIR)},
         .ops = {EX_EWSUSE, 0, 0},
         .result = 1,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_S, 3, G}},
         .nchecks = 2,
         .out = SWAP_DONE,
         .log = {"twinseize : twinsever(SVOL_SSUS) has been failed at error code(-22) due to "
                 "changed to 'PSUE',but SVOL has a Data Consistency.\nI make an attempt to do "
                 "re_try for recovery of micro code problem.\n"}},
        {.name = "SSUS split refused with -22 twice",
         .checks = {vol(3, 2, PAIR), vol(2, 2, PAIR)},
         .ops = {EX_EWSUSE, EX_EWSUSE},
         .result = EX_EWSUSE,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}, {RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 2,
         .err = "twinseize : twinsever(SVOL_SSUS) has been failed at error code(-22),but SVOL "
                "has a Data Consistency.\n"},
        {.name = "SSUS split times out: the explanation with the SSWS hint",
         .opts = OPT_S | OPT_T,
         .checks = {vol(3, 4, PAIR)},
         .currency = {0},
         .ops = {EX_EWSTOT},
         .result = EX_EWSTOT,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 1,
         .err = timeout_explanation(30, true, 3),
         .log = {"twinseize : twinsever(SVOL_SSUS) has been failed at error code(-23),but SVOL "
                 "has a Data Consistency.\n"},
         .waitticks = T_TICKS},
        {.name = "SSUS split times out: attribute bit 0 drops the SSWS hint",
         .opts = OPT_S,
         .checks = {with_attr(vol(3, 12, PAIR), 1)},
         .currency = {0},
         .ops = {EX_EWSTOT},
         .result = EX_EWSTOT,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 1,
         .err = timeout_explanation(7200, false, 3),
         .waitticks = 720000},
        {.name = "SSUS split with a currency error",
         .checks = {vol(3, 2, PSUS), fail(EX_ENORMT)},
         .currency = {EX_VOLCUR},
         .ops = {0},
         .result = EX_VOLCUR,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 2,
         .err = "twinseize : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL "
                "Currency by reference to the following log file.\n",
         .log = {"twinseize : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL "
                 "Currency.\n"}},
        {.name = "SSUS split fails with a currency error",
         .checks = {vol(3, 2, PSUS), fail(EX_ENORMT)},
         .currency = {EX_VOLCUR},
         .ops = {EX_CMDRJE},
         .result = EX_VOLCUR,
         .reqs = {{RQT_SWAP_SUSPEND, 2, G}},
         .nchecks = 2,
         .err = "twinseize : S-Vol has been no changed to 'SSUS' state due to inconsistent "
                "state(COPY state).\n",
         .log = {"twinseize : twinsever(SVOL_SSUS) has been failed at error code(-35) due to "
                 "'COPY' state.\n"}},
        {.name = "currency check fails",
         .checks = {vol(3, 2, PAIR), vol(3, 2, PAIR)},
         .currency = {EX_INVARG},
         .result = EX_INVARG,
         .nchecks = 2,
         .err = "twinseize : twinfresh error.\n"},
        {.name = "remote check fails otherwise",
         .checks = {vol(3, 2, PAIR), fail(EX_COMERR)},
         .result = EX_COMERR,
         .nchecks = 2,
         .err = "twinseize : Volstat(SVOL<->Remote) check error.\n"},

        // The S-VOL machine below level 3.
        {.name = "swap on an older array: delete, then create from this side",
         .hver = 2,
         .checks = {vol(3, 2, PAIR), with_pace(vol(2, 2, PAIR), 133)},
         .ops = {0, 0},
         .result = 1,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE, 2, 133}},
         .nchecks = 2,
         .out = SWAP_DONE},
        {.name = "swap on an older array, remote pair in a sync CTG",
         .hver = 2,
         .checks = {vol(3, 11, PAIR), with_pace(vol(2, 11, PAIR), 129, 5)},
         .ops = {0, 0},
         .result = 1,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE | RQF_CTGID | RQF_CTGOP, 1,
                   129, 5}},
         .nchecks = 2,
         .out = SWAP_DONE,
         .waitticks = 720000},
        {.name = "swap on an older array, remote async pair",
         .opts = OPT_T,
         .hver = 2,
         .checks = {vol(3, 4, PAIR), with_pace(vol(2, 4, PAIR), 131, 6)},
         .ops = {0, 0},
         .result = 1,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE | RQF_CTGID, 4, 131, 6}},
         .nchecks = 2,
         .out = SWAP_DONE},
        {.name = "create refused: delete again, S-VOL simplex",
         .hver = 2,
         .checks = {vol(3, 2, PAIR), with_pace(vol(2, 2, PAIR), 133)},
         .ops = {0, EX_CMDRJE, 0},
         .result = 2,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE, 2, 133},
                  {RQT_DELETE_S, 2, G | RQF_PRIMARY | RQF_FENCE, 2, 133}},
         .nchecks = 2,
         .out = SSMPL_DONE,
         .log = {"twinseize : twinform execution error(rc = -35). Retry for PVOL-simplex.\n"}},
        {.name = "create refused and the second delete fails",
         .hver = 2,
         .checks = {vol(3, 2, PAIR), vol(2, 2, PAIR)},
         .ops = {0, EX_ENORMT, EX_CMDIOE},
         .result = EX_CMDIOE,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE, 2},
                  {RQT_DELETE_S, 2, G | RQF_PRIMARY | RQF_FENCE, 2}},
         .nchecks = 2,
         .err = "twinseize : twinsever execution error.Retry failed for PVOL-simplex.\n",
         .log = {"twinseize : twinsever execution error(rc = -19). Retry failed for "
                 "PVOL-simplex.\n"}},
        {.name = "create fails otherwise: S-VOL to simplex",
         .hver = 2,
         .checks = {vol(3, 2, PAIR), vol(2, 2, PAIR)},
         .ops = {0, EX_INVVOL, 0},
         .result = 2,
         .reqs = {{RQT_DELETE_S, 2, G},
                  {RQT_CREATE_NOCOPY, 1, G | RQF_PRIMARY | RQF_FENCE, 2},
                  {RQT_DELETE_R, 2, G | RQF_PRIMARY | RQF_FENCE, 2}},
         .nchecks = 2,
         .out = SSMPL_DONE,
         .log = {"twinseize : twinform execution error(rc = -34). Go to SVOL-takeover.\n"}},
        {.name = "first delete fails: S-VOL to simplex",
         .hver = 2,
         .checks = {vol(3, 2, PAIR), vol(2, 2, PAIR)},
         .ops = {EX_INVSTP, 0},
         .result = 2,
         .reqs = {{RQT_DELETE_S, 2, G}, {RQT_DELETE_R, 2, G}},
         .nchecks = 2,
         .out = SSMPL_DONE,
         .log = {"twinseize : twinsever execution error(rc = -28). Go to SVOL-takeover.\n"}},
        {.name = "first delete times out on an async pair",
         .opts = OPT_T,
         .hver = 2,
         .checks = {vol(3, 4, PAIR), vol(2, 4, PAIR)},
         .ops = {EX_EWSTOT},
         .result = EX_EWSTOT,
         .reqs = {{RQT_DELETE_S, 2, G}},
         .nchecks = 2,
         .err = "twinseize : twinsever execution error.Failed with for PVOL-simplex.\n",
         .log = {"twinseize : twinsever execution error(rc = -23). Failed with Timeout for "
                 "PVOL-simplex.\n"}},
        {.name = "older array, remote unreachable: S-VOL to simplex",
         .hver = 2,
         .checks = {vol(3, 2, PSUE), fail(EX_ENORMT)},
         .currency = {0},
         .ops = {0},
         .result = 2,
         .reqs = {{RQT_DELETE_R, 2, G}},
         .nchecks = 2,
         .out = SSMPL_DONE},
        {.name = "older array, currency error after the simplex split",
         .hver = 2,
         .checks = {vol(3, 2, PSUE), fail(EX_ENORMT)},
         .currency = {EX_VOLCUR},
         .ops = {0},
         .result = EX_VOLCUR,
         .reqs = {{RQT_DELETE_R, 2, G}},
         .nchecks = 2,
         .err = "twinseize : S-Vol was changed to SMPL(Currency error).\n"},
        {.name = "older array, simplex split fails",
         .hver = 2,
         .checks = {vol(3, 2, PSUE), fail(EX_ENORMT)},
         .currency = {0},
         .ops = {EX_CMDIOE},
         .result = EX_CMDIOE,
         .reqs = {{RQT_DELETE_R, 2, G}},
         .nchecks = 2,
         .err = "twinseize : twinsever(SVOL_SMPL) execution error.\n"},
    };
}

struct runout {
    int rc;
    std::string out, err;
    logcap* cap;
};

class TakeoverTable : public ::testing::Test {
   protected:
    // Gives a test a dispatcher before its body runs. The volume target test relies on this and
    // queues its results at once; the two loops install again for each row.
    void SetUp() override { fakedisp_install(); }
    // The takeover's inputs include process-wide state, so it is put back here and not at the end
    // of each test: a failed ASSERT leaves the body early and would skip such lines. It also runs
    // after the loops have already removed the dispatcher.
    void TearDown() override {
        fakedisp_remove();
        // The tests write the array level straight into this global; without the reset the last
        // row's level would reach whichever test runs next.
        ppevt_grpver_reset();
        // Two tests clear the switch, and leaving it at 0 would silence messages that later tests
        // expect.
        cmd_msgout = 1;
    }

    // Builds the record for a group target with the row's options. It starts zeroed, so fields not
    // set here are 0. A new record is needed for each run, because the takeover rewrites it.
    static ppevt_cmd command(const tkocase& c) {
        ppevt_cmd m{};
        m.cmdid = PPEVT_SEIZE;
        m.flags = PPEVT_F_GROUP | c.opts;
        m.tgtkind = PPEVT_TGT_GROUP;
        // This name is written out in the expected hints as '-g G1' and is compared with each
        // request's group, so it can't be changed here alone.
        std::snprintf(m.group, sizeof m.group, "G1");
        m.forcemu = -1;
        m.unitid = -1;
        m.msgflag = 1;
        // -1 means that no -t was given. The rows then expect -1 in requests for fence 2 but
        // 720000 for fences 11 and 12, and the rows with fence 4 or 14 and no -t end with
        // EX_REQARG before any operation.
        m.timeout = (c.opts & OPT_T) ? T_TICKS : -1;
        m.interval = -1;
        return m;
    }
};

// Runs each row in three steps: script the answers and results, call the takeover once with both
// streams captured, then compare what came out with the row. The trace with the row's name tells
// the failures apart, as all rows share these assertions.
TEST_F(TakeoverTable, DecisionTable) {
    for (const tkocase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each row must start with no queued results and no recorded calls, because the number of
        // calls is compared with this row's reqs alone.
        fakedisp_install();
        // Queued before the takeover starts, in the order in which it will send its requests.
        for (int rc : c.ops) fakedisp_push(rc);
        // The high part is the array level and the low byte the local-copy level: the default 3
        // and 1 give 0x301, and 0 and 2 give 0x002.
        ppevt_grpver.mver = (c.hver << 8) | c.lver;
        // Declared inside the loop so that answers and recorded calls can't carry over from one
        // row to the next.
        scripted_checks chk;
        chk.vol.assign(c.checks.begin(), c.checks.end());
        chk.cur.assign(c.currency.begin(), c.currency.end());
        ppevt_cmd m = command(c);
        // Set before each run and expected to be 1 afterwards. The takeover clears the switch
        // around its checks, so this catches a path that returns without restoring it.
        cmd_msgout = 1;
        logcap cap;
        // No assertion may stand between here and the end of both captures: gtest reports failures
        // on stdout, and the report would land in the text under test.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = ppevt_takeover(P, &m);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(cmd_msgout, 1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        for (const std::string& l : c.log) EXPECT_NE(cap.log.find(l), std::string::npos) << l;
        // A leftover answer means that the takeover stopped asking sooner than the row says, which
        // the result alone might not reveal.
        EXPECT_TRUE(chk.vol.empty()) << "checks left over";
        EXPECT_TRUE(chk.cur.empty()) << "currency results left over";

        // The checks: the local one first, a remote one only when counted.
        int nvol = 0;
        for (size_t i = 0; i < chk.calls.size(); ++i) {
            const chkcall& k = chk.calls[i];
            // The checks have to run silently, since the takeover prints its own message when one
            // fails. The switch is recorded at the moment of each check, so restoring it later
            // can't hide a mistake.
            EXPECT_EQ(k.msgout, 0) << "check " << i << " ran with messages on";
            // Currency checks are recorded in the same list but skipped before the count, so they
            // shift neither the number of volume checks nor the test for which one is remote.
            if (k.currency) {
                EXPECT_EQ(k.tkoflag, 1);
                EXPECT_EQ(k.rec.cmdid, PPEVT_FRESH);
                continue;
            }
            EXPECT_EQ(k.rec.cmdid, PPEVT_PROBE);
            // Stays -1 even in rows with -t: the user's timeout belongs to the pair operation, not
            // to the status checks.
            EXPECT_EQ(k.rec.timeout, -1);
            // Tied to the count of volume checks, not to the position in the list: the first must
            // be local and the second remote.
            EXPECT_EQ((k.rec.flags & PPEVT_F_REMOTE) != 0, nvol == 1) << "check " << i;
            ++nvol;
        }
        EXPECT_EQ(nvol, c.nchecks);

        const auto& calls = fakedisp_calls();
        // Has to be fatal, because the loop indexes reqs by the call number and would read past
        // its end if too many requests were sent. A failure here also ends the test, so later rows
        // aren't run.
        ASSERT_EQ(calls.size(), c.reqs.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i));
            const pairop_req& q = calls[i].req;
            const opexp& e = c.reqs[i];
            EXPECT_EQ(calls[i].cmd, P);
            EXPECT_EQ(q.rq_type, e.type);
            EXPECT_EQ(q.rq_family, e.family);
            // Printed in hex on failure, where the bits can be told apart.
            EXPECT_EQ(q.rq_flags, e.flags) << std::hex << q.rq_flags;
            // The fence in the create is derived from the remote answer: 2 and 4 are passed on as
            // they are, while 11, a sync pair in a CTG, becomes fence 1 with RQF_CTGID and
            // RQF_CTGOP set.
            EXPECT_EQ(q.rq_fence, e.fence);
            // Taken unchanged from the remote answer, such as 135 or 133. The -S rows have no
            // remote answer and expect 131, which is pace 3.
            EXPECT_EQ(q.rq_pace, e.pace);
            EXPECT_EQ(q.rq_ctgid, e.ctgid);
            EXPECT_STREQ(q.rq_group, "G1");
            EXPECT_EQ(q.rq_kind, RQK_GROUP);
            EXPECT_EQ(q.rq_mu, -1);
            // The base position is checked for these two types alone, where it must be 1; for
            // splits and deletes the table makes no claim.
            bool create_or_swap = e.type == RQT_CREATE_NOCOPY || e.type == RQT_SWAP_S;
            if (create_or_swap) {
                EXPECT_EQ(q.rq_posbase, 1);
            }
            // The create must start from this side, because the former S-VOL becomes the new
            // P-VOL.
            if (e.type == RQT_CREATE_NOCOPY) {
                EXPECT_EQ(q.rq_side, RQS_LOCAL);
            }
            // One value holds for all requests of a row, so a split and the resync after it must
            // carry the same wait time.
            if (c.waitticks != ANY) {
                EXPECT_EQ(q.rq_waitticks, c.waitticks);
            }
        }
        fakedisp_remove();
    }
}

// With the message switch clear at entry the takeover prints nothing, its
// log lines stay, and the switch is still clear afterwards.
TEST_F(TakeoverTable, SilentWithTheSwitchClear) {
    // Chosen to cover different ways of printing: an early argument error, a failed operation, a
    // hint on stdout, the long explanation on stderr and a code error that is also logged.
    const char* const names[] = {
        "async pair without -t",
        "both P-VOL splits fail",
        "swap resync fails on a sync pair",
        "SSUS split times out: the explanation with the SSWS hint",
        "volume status outside 1..3",
    };
    // Kept in a local variable because c points into it; searching the temporary returned by
    // cases() would leave the pointer dangling.
    std::vector<tkocase> all = cases();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const tkocase* c = nullptr;
        for (const tkocase& x : all)
            if (std::string(x.name) == name) c = &x;
        // Stops at a name that matches no row, so a renamed row shows up as a failure and not as a
        // null pointer read below.
        ASSERT_NE(c, nullptr);
        fakedisp_install();
        for (int rc : c->ops) fakedisp_push(rc);
        ppevt_grpver.mver = (c->hver << 8) | c->lver;
        scripted_checks chk;
        chk.vol.assign(c->checks.begin(), c->checks.end());
        chk.cur.assign(c->currency.begin(), c->currency.end());
        ppevt_cmd m = command(*c);
        cmd_msgout = 0;
        logcap cap;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = ppevt_takeover(P, &m);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The result must be the one from the table: the switch may change what is printed, never
        // what is decided.
        EXPECT_EQ(rc, c->result);
        // The takeover has to put back the value it found. Setting the switch to 1 on the way out
        // would pass the table test and fail here.
        EXPECT_EQ(cmd_msgout, 0);
        // The log doesn't depend on the switch, so the same texts are looked for as in the table
        // test. The row for the missing -t lists none, so nothing is checked for it here.
        for (const std::string& l : c->log) EXPECT_NE(cap.log.find(l), std::string::npos) << l;
        fakedisp_remove();
    }
}

// The request names the pair volume of a volume target, and the command
// record is left in its last check form.
TEST_F(TakeoverTable, VolumeTargetAndTheRecordAfterwards) {
    // Uses the dispatcher from SetUp() and the plain swap path: a local S-VOL in PAIR, a remote
    // P-VOL, and two operations that succeed.
    scripted_checks chk;
    chk.vol = {vol(3, 2, PAIR), vol(2, 2, PAIR)};
    fakedisp_push(0);
    fakedisp_push(0);
    // Level 3 with local-copy level 0, which is enough to select the suspend and swap resync.
    ppevt_grpver.mver = 3 << 8;
    // Needed only to give command() its options, here none; the other members of the row aren't
    // used.
    tkocase c{.name = "volume"};
    ppevt_cmd m = command(c);
    // Added to the group bit, not put in its place, so the requests must carry both target bits.
    m.flags |= PPEVT_F_DEVICE;
    m.tgtkind = PPEVT_TGT_PAIRVOL;
    std::snprintf(m.pairvol, sizeof m.pairvol, "dev7");
    // Keeps the closing line of the swap out of the test's own output, as nothing is captured
    // here.
    cmd_msgout = 0;
    EXPECT_EQ(ppevt_takeover(P, &m), 1);
    // Guards the loop below, which would pass without checking anything if no request had been
    // sent.
    ASSERT_EQ(fakedisp_calls().size(), 2u);
    for (const fakedisp_call& k : fakedisp_calls()) {
        EXPECT_EQ(k.req.rq_kind, RQK_VOLUME);
        EXPECT_STREQ(k.req.rq_pairvol, "dev7");
        // Masked to the target bits, since the other flags are the table's concern. The comparison
        // also shows that command and request use the same values for these bits.
        EXPECT_EQ(k.req.rq_flags & RQF_TARGETS, PPEVT_F_GROUP | PPEVT_F_DEVICE);
    }
    // The record comes in as PPEVT_SEIZE and isn't restored, so a caller that needs the original
    // command, flags or timeout afterwards has to keep a copy.
    EXPECT_EQ(m.cmdid, PPEVT_PROBE);
    EXPECT_NE(m.flags & PPEVT_F_REMOTE, 0u);
    EXPECT_EQ(m.timeout, -1);
}

}  // namespace
