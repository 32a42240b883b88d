// The option parser and the executor's first steps, run in process on the
// command records: what each option writes, which error it keeps, and the
// rules the executor applies before it would contact the instance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_root.h"

namespace {

struct parser : ::testing::Test {
    tmproot root;
    std::vector<std::vector<std::string>> words;  // kept alive: the parser may cut them

    // Clears the state that is shared by the whole process, and the environment switches, so that
    // neither an earlier test nor the caller's shell changes a result. Messages are off by
    // default; tests that look at them turn cmd_msgout on.
    void SetUp() override {
        ppevt_reset();
        ctlmain_reset();
        tulvinst_reset();
        cmd_msgout = 0;
        unsetenv("USE_OLD_DOPT");
        unsetenv("USE_OLD_VCHK");
        unsetenv("TULVMDSPSIDE");
    }
    void TearDown() override {
        ctlmain_reset();
        ppevt_reset();
    }
    // Parses the groups (each {option word without dash, args...}) as the
    // command loop would; returns the last option result.
    int parse(const char* prog, std::vector<std::vector<std::string>> groups) {
        // The argument vectors below point into these strings, so they are kept in the fixture and
        // not in a local; a test can then also see what the parser did to a word.
        words = std::move(groups);
        ppevt_reset();  // a fresh process: the fields init leaves alone are zero
        ppevt_init(prog);
        int rc = 0;
        for (auto& g : words) {
            // The vector has the shape of a command line: the program name at index 0, the option
            // word at 1 and its arguments behind it.
            std::vector<char*> argv{const_cast<char*>(prog)};
            for (auto& w : g) argv.push_back(w.data());
            rc = ppevt_getopt(static_cast<int>(argv.size()), argv.data());
            // A nonzero result ends the parse, and the groups after it are not looked at.
            if (rc != 0) break;
        }
        return rc;
    }
    // Short names for the two records. Most options write the first; -gs, -ds and -dgs write the
    // second, the other side of a twinshed.
    const ppevt_cmd& M() { return ppevt_maincmd; }
    const ppevt_cmd& S() { return ppevt_seccmd; }
};

TEST_F(parser, InitDefaults) {
    // Set before the parse because init copies the mode into the record; with no option groups
    // given, the test sees what init alone leaves behind.
    ctl_copymode = 1;
    parse("twinprobe", {});
    EXPECT_EQ(M().cmdid, PPEVT_PROBE);
    EXPECT_EQ(M().copymode, 1);
    EXPECT_EQ(M().dcopymode, 1);
    // -1 means not given for the forced mirror, the unit, the timeout and the interval, since 0 is
    // a usable value for some of them.
    EXPECT_EQ(M().forcemu, -1);
    EXPECT_EQ(M().unitid, -1);
    EXPECT_EQ(M().msgflag, 1);
    EXPECT_EQ(M().timeout, -1);
    EXPECT_EQ(M().interval, -1);
    EXPECT_EQ(S().cmdid, PPEVT_PROBE);
    EXPECT_EQ(S().timeout, -1);
}

// A force word changes the copy mode; the device copy mode follows it only
// under USE_OLD_DOPT (environment or the file below the install root).
TEST_F(parser, DeviceCopyMode) {
    // Only the forced mode is set while ctl_copymode stays 0, so the two fields of the record can
    // differ.
    ctl_fcopymode = 1;
    parse("twinhold", {});
    EXPECT_EQ(M().copymode, 1);
    EXPECT_EQ(M().dcopymode, 0);
    setenv("USE_OLD_DOPT", "1", 1);
    parse("twinhold", {});
    EXPECT_EQ(M().dcopymode, 1);
    // The variable goes away first, so the next result can come only from the file.
    unsetenv("USE_OLD_DOPT");
    std::string etc = root.path("TULVM/etc");
    ASSERT_EQ(system(("mkdir -p " + etc + " && touch " + etc + "/USE_OLD_DOPT").c_str()), 0);
    parse("twinhold", {});
    EXPECT_EQ(M().dcopymode, 1);
}

TEST_F(parser, CommandCheck) {
    // Command names are matched by case, and an unknown one is refused even when the option is
    // just -h.
    EXPECT_EQ(parse("Twinhold", {{"h"}}), EX_UNWCMD);
    ctl_copymode = 1;
    // In copy mode 1 twinshed is not a command that can run, while twinprobe works in both modes.
    EXPECT_EQ(parse("twinshed", {{"g", "a"}}), EX_UNWCMD);
    EXPECT_EQ(parse("twinprobe", {{"g", "a"}}), 0);
}

TEST_F(parser, DeviceForms) {
    struct row {
        std::vector<std::string> args;  // after "d"
        int err;
        uint32_t flags;
        int serial, ldev, mun;
        std::vector<int> bits;
        const char* vol;
    } rows[] = {
        {{"1", "0"}, 0, PPEVT_F_DEVICE | PPEVT_F_SERLDEV, 1, 0, 0, {64}, ""},
        {{"2", "1"}, 0, PPEVT_F_DEVICE | PPEVT_F_SERLDEV, 2, 1, 0, {64}, ""},
        {{"64015", "0x10", "1", "3"},
         0,
         PPEVT_F_DEVICE | PPEVT_F_SERLDEV,
         64015,
         16,
         3,
         {65, 67},
         ""},
        {{"0", "1"}, 0, PPEVT_F_DEVICE, 0, 0, 1, {65}, "0"},
        {{"dev1"}, 0, PPEVT_F_DEVICE, -1, 0, 0, {64}, "dev1"},
        {{"dev1", "0", "2"}, 0, PPEVT_F_DEVICE, -1, 0, 2, {64, 66}, "dev1"},
        {{"dev1", "0", "5"}, EX_INVARG, 0, -1, 0, 5, {64}, ""},
        {{"dev1", "x", "1"}, EX_INVARG, 0, -1, 0, 1, {65}, ""},
        {{"5", "65280"}, EX_INVARG, 0, 5, 65280, 0, {64}, ""},
        {{"5", "65279", "4"}, EX_INVARG, 0, 5, 65279, 4, {}, ""},
        {{"5", "012"}, 0, PPEVT_F_DEVICE | PPEVT_F_SERLDEV, 5, 12, 0, {64}, ""},  // never octal
        {{}, EX_REQARG, 0, 0, 0, 0, {}, ""},
    };
    for (const row& r : rows) {
        std::vector<std::string> g{"d"};
        g.insert(g.end(), r.args.begin(), r.args.end());
        parse("twinhold", {g});
        std::string what = "-d";
        for (auto& a : r.args) what += " " + a;
        EXPECT_EQ(ppevt_error, r.err) << what;
        EXPECT_EQ(M().flags, r.flags) << what;
        // Without arguments the numbers are still those from init, so only the error and the flags
        // are compared.
        if (r.args.empty()) continue;
        EXPECT_EQ(M().serial, r.serial) << what;
        EXPECT_EQ(M().ldev, r.ldev) << what;
        EXPECT_EQ(M().mun, r.mun) << what;
        // Goes through all the bits and not just the listed ones, so a bit set by mistake is found
        // too.
        for (int n = 0; n < 72; n++) {
            bool want = std::find(r.bits.begin(), r.bits.end(), n) != r.bits.end();
            EXPECT_EQ(ppevt_tstmubit(&M(), n), want) << what << " bit " << n;
        }
        EXPECT_STREQ(M().pairvol, r.vol) << what;
        ppevt_reset();
    }
}

TEST_F(parser, DeviceLocalCopyAndSecondRecord) {
    ctl_copymode = 1;
    // In copy mode 1 mirror n sets bit n itself, so 63 is a valid number, and the default bit 64
    // of the other mode has to stay clear.
    parse("twinhold", {{"d", "dev", "63", "0"}});
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_TRUE(ppevt_tstmubit(&M(), 63));
    EXPECT_TRUE(ppevt_tstmubit(&M(), 0));
    EXPECT_FALSE(ppevt_tstmubit(&M(), 64));

    ctl_copymode = 0;
    parse("twinshed", {{"g", "a"}, {"dgs", "7", "9"}, {"ds", "vol2"}});
    EXPECT_EQ(M().flags, PPEVT_F_GROUP);
    EXPECT_EQ(S().flags, PPEVT_F_DEVICE);  // the later -ds cleared -dg and the serial form
    EXPECT_EQ(S().serial, -1);
    EXPECT_STREQ(S().pairvol, "vol2");
    // Without a later -ds all three flags stay, which shows that it was -ds that took them away
    // above.
    parse("twinshed", {{"dgs", "7", "9"}});
    EXPECT_EQ(S().flags, PPEVT_F_DEVICE | PPEVT_F_SERLDEV | PPEVT_F_DEVGRP);
    EXPECT_EQ(S().ldev, 9);
}

TEST_F(parser, Statuses) {
    // The good word before the bad one stays in the mask, but the status flag is not set. Code
    // that uses the mask has to check the flag first.
    parse("twinhold", {{"s", "pair", "junk"}});
    EXPECT_EQ(ppevt_error, EX_INVNAM);
    EXPECT_EQ(M().statmask, 0x1004u);
    EXPECT_EQ(M().flags & PPEVT_F_STATUS, 0u);

    parse("twinhold", {{"s", "pair"}, {"ss", "ssus", "psue"}});
    EXPECT_EQ(ppevt_error, 0);
    // The masks of -s and -ss are joined into one, 0x1004 | 0x4030 | 0x340 = 0x5374; -ss only adds
    // the flag for the other side.
    EXPECT_EQ(M().statmask, 0x1004u | 0x4030u | 0x340u);
    EXPECT_EQ(M().flags, PPEVT_F_STATUS | PPEVT_F_SVOLSIDE);

    parse("twinhold", {{"s"}});
    EXPECT_EQ(ppevt_error, EX_REQARG);
    // For twinprobe a bare -ss is a switch of its own and not a missing argument, while a bare -s
    // is refused as a bad name.
    parse("twinprobe", {{"ss"}});
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_EQ(M().flags, PPEVT_F_ENCODE);
    parse("twinprobe", {{"s"}});
    EXPECT_EQ(ppevt_error, EX_INVNAM);
    setenv("USE_OLD_VCHK", "1", 1);
    // With the variable set, the bare -s is accepted, and the record ends with ENCOLD alone
    // although -ss came first.
    parse("twinprobe", {{"ss"}, {"s"}});
    unsetenv("USE_OLD_VCHK");
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_EQ(M().flags, PPEVT_F_ENCOLD);
}

TEST_F(parser, TimeoutTicks) {
    struct row {
        const char* cmd;
        std::vector<std::string> args;
        int err;
        int tmo, itv;
    } rows[] = {
        {"twinhold", {"0"}, 0, 0, -1},
        {"twinhold", {"5", "2"}, 0, 500, 200},
        {"twindrain", {"5"}, 0, 50, -1},
        {"twinhold", {"21474836"}, 0, 2147483600, -1},
        {"twinhold", {"21474837"}, EX_ERANGE, -1, -1},
        {"twinhold", {"42949673"}, EX_ERANGE, -1, -1},  // 4294967300: no wrap to 40 ticks
        {"twinhold", {"1", "42949673"}, EX_ERANGE, 100, -1},
        {"twinhold", {"1", "0"}, EX_ERANGE, 100, -1},
        {"twinhold", {}, EX_REQARG, -1, -1},
    };
    for (const row& r : rows) {
        std::vector<std::string> g{"t"};
        g.insert(g.end(), r.args.begin(), r.args.end());
        parse(r.cmd, {g});
        std::string what = std::string(r.cmd) + " -t" + (r.args.empty() ? "" : " " + r.args[0]);
        EXPECT_EQ(ppevt_error, r.err) << what;
        EXPECT_EQ(M().timeout, r.tmo) << what;
        EXPECT_EQ(M().interval, r.itv) << what;
        // The flag is set only when all the arguments were good, so a timeout left by a refused
        // option does not count as given.
        EXPECT_EQ((M().flags & PPEVT_F_TIMEOUT) != 0, r.err == 0) << what;
    }
}

TEST_F(parser, QMarker) {
    // The marker is exactly ten hexadecimal digits: the first two give qminc 0x0A, the other eight
    // give qmseq 0x12345678.
    parse("twindrain", {{"m", "0A12345678"}});
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_EQ(M().qminc, 0x0A);
    EXPECT_EQ(M().qmseq, 0x12345678u);
    EXPECT_EQ(M().flags, PPEVT_F_QMARKER);
    EXPECT_EQ(words[0][1].c_str(), std::string("0A"));  // the word is cut in place

    // One digit short, one too many, and a wrong character in either part. "0A-1234567" has the
    // right length, but a sign is no digit even where a number routine might take it.
    for (const char* bad :
         {"0A1234567", "0A123456789", "0A1234567G", "GA12345678", "0A-1234567", ""}) {
        parse("twindrain", {{"m", bad}});
        EXPECT_EQ(ppevt_error, EX_INVARG) << bad;
        EXPECT_EQ(M().flags & PPEVT_F_QMARKER, 0u) << bad;
    }
    parse("twinhold", {{"m", "x"}});  // other commands ignore -m
    EXPECT_EQ(ppevt_error, 0);
    parse("twindrain", {{"m"}});
    EXPECT_EQ(ppevt_error, EX_REQARG);
}

TEST_F(parser, JournalIds) {
    // Journal numbers follow the rule of the other numbers here: 0x means hexadecimal, and a
    // leading 0 stays decimal, so "010" is 10.
    parse("twinshed", {{"jp", "0x10"}, {"js", "010"}});
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_EQ(M().jp_jid, 16);
    EXPECT_EQ(M().js_jid, 10);
    EXPECT_EQ(M().flags, PPEVT_F_JP | PPEVT_F_JS);
    // The range ends at 255. A wrong second letter is a bad name, a wrong number a bad argument,
    // and a missing number a missing argument.
    struct row {
        std::vector<std::string> g;
        int err;
    } rows[] = {{{"jp", "256"}, EX_INVARG},
                {{"js", "-1"}, EX_INVARG},
                {{"jx", "1"}, EX_INVNAM},
                {{"jp"}, EX_REQARG}};
    for (const row& r : rows) {
        parse("twinshed", {r.g});
        EXPECT_EQ(ppevt_error, r.err) << r.g[0];
    }
    // The journal options belong to the other mode and are refused as unknown options in this one.
    ctl_copymode = 1;
    parse("twinhold", {{"jp", "1"}});
    EXPECT_EQ(ppevt_error, EX_UNWOPT);
}

TEST_F(parser, ForceWords) {
    struct row {
        const char* cmd;
        std::vector<std::string> g;
        int err;
        int forcemu;
        int copymode;
    } rows[] = {
        {"twinhold", {"FTULV"}, 0, 64, 0},
        {"twinhold", {"FTULV", "3"}, 0, 67, 0},
        {"twinprobe", {"FKESP", "63"}, 0, 63, 1},
        {"twinprobe", {"FYH"}, 0, 0, 1},
        {"twinhold", {"FGR", "4"}, EX_INVARG, 64, 0},
        {"twinhold", {"FKESP", "64"}, EX_INVARG, 0, 1},
        {"twinhold", {"FX"}, EX_INVNAM, -1, 0},
        {"twinwatch", {"FTULV"}, EX_INVARG, -1, 0},
    };
    for (const row& r : rows) {
        parse(r.cmd, {r.g});
        EXPECT_EQ(ppevt_error, r.err) << r.cmd << " -" << r.g[0];
        EXPECT_EQ(M().forcemu, r.forcemu) << r.cmd << " -" << r.g[0];
        EXPECT_EQ(M().copymode, r.copymode) << r.cmd << " -" << r.g[0];
    }
}

TEST_F(parser, SmallOptions) {
    struct row {
        const char* cmd;
        std::vector<std::string> g;
        int err;
        uint32_t flags;
    } rows[] = {
        {"twinseize", {"S"}, 0, PPEVT_F_SVOLTKO},
        {"twinseize", {"SS"}, 0, PPEVT_F_SVOLSTOP},
        {"twinwatch", {"allsnd"}, 0, PPEVT_F_ALLSND},
        {"twinwatch", {"all"}, EX_INVNAM, 0},
        {"twinwatch", {"resevt"}, 0, PPEVT_F_RESEVT},
        {"twinwatch", {"reset"}, EX_INVNAM, 0},
        {"twinprobe", {"c"}, 0, PPEVT_F_REMOTE},
        {"twindrain", {"fq"}, 0, PPEVT_F_FQ},
        {"twindrain", {"f"}, EX_INVARG, 0},
        {"twindrain", {"fqx"}, EX_INVARG, PPEVT_F_FQ},
        {"twinseize", {"l"}, 0, PPEVT_F_LOCAL},
        {"twinprobe", {"l"}, 0, 0},
        {"twinhold", {"nowait"}, 0, PPEVT_F_NOWAIT},
        {"twinhold", {"nowaits"}, 0, PPEVT_F_NOWAIT | PPEVT_F_SVOLSIDE},
        {"twinprobe", {"nowaits"}, EX_INVNAM, 0},
        {"twinhold", {"nowai"}, EX_INVNAM, 0},
        {"twinhold", {"D"}, 0, 0},
        {"twinhold", {"Ifoo"}, 0, 0},
        {"twinhold", {"bogus"}, EX_UNWOPT, 0},
        {"twinhold", {"u"}, EX_REQARG, 0},
        {"twinhold", {"g"}, EX_REQARG, 0},
    };
    for (const row& r : rows) {
        parse(r.cmd, {r.g});
        EXPECT_EQ(ppevt_error, r.err) << r.cmd << " -" << r.g[0];
        // Compares the whole flag word, so a stray extra flag fails the row as well.
        EXPECT_EQ(M().flags, r.flags) << r.cmd << " -" << r.g[0];
    }
    parse("twinhold", {{"u", "3"}});
    EXPECT_EQ(M().unitid, 3);
    // Switched on first, so that -nomsg has something to turn off; it clears both the flag in the
    // record and the switch of the process.
    cmd_msgout = 1;
    parse("twinhold", {{"nomsg"}});
    EXPECT_EQ(M().msgflag, 0);
    EXPECT_EQ(cmd_msgout, 0);
}

TEST_F(parser, NamesFitTheirFields) {
    // One name at the limit and one just over it for each field: 31 characters for a group and 63
    // for a volume are the longest accepted.
    std::string g31(31, 'g'), g32(32, 'h'), v63(63, 'v'), v64(64, 'w');
    parse("twinhold", {{"g", g31}, {"d", v63}});
    EXPECT_EQ(ppevt_error, 0);
    EXPECT_EQ(M().group, g31);
    EXPECT_EQ(M().pairvol, v63);
    // Overlong names are refused whole; the earlier names stay as they were.
    parse("twinhold", {{"g", g31}, {"d", v63}, {"g", g32}, {"d", v64}});
    EXPECT_EQ(ppevt_error, EX_INVARG);
    EXPECT_EQ(M().group, g31);
    EXPECT_EQ(M().pairvol, v63);
    // A refused volume does not turn the record into the serial form either.
    EXPECT_EQ(M().serial, -1);
    // With no earlier name to keep, the record has to look as if no device was given, with the
    // flag clear and the name empty and not cut to fit.
    parse("twinhold", {{"d", v64}});
    EXPECT_EQ(M().flags & PPEVT_F_DEVICE, 0u);
    EXPECT_STREQ(M().pairvol, "");
    parse("twinshed", {{"gs", g32}});
    EXPECT_EQ(ppevt_error, EX_INVARG);
    EXPECT_EQ(S().flags & PPEVT_F_GROUP, 0u);
    EXPECT_STREQ(S().group, "");
}

// Messages go to standard error while the switch is on, and nowhere after
// -nomsg; the error is kept either way.
TEST_F(parser, MessagesFollowTheSwitch) {
    cmd_msgout = 1;
    // One missing argument lists all three forms of -d, a line for each.
    EXPECT_EQ(errcap_run([&] { parse("twinhold", {{"d"}}); }),
              "twinhold: requires '-d <pair Vol>' as argument\n"
              "twinhold: requires '-d[g] <device> [mun#]' as argument\n"
              "twinhold: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n");
    EXPECT_EQ(ppevt_error, EX_REQARG);
    EXPECT_EQ(errcap_run([&] {
                  // The message shows the number as it was read, and the error is a range error
                  // and not a bad argument.
                  parse("twinhold", {{"t", "-1"}});
              }),
              "twinhold: '-t <-1>' must be specified (0 <= t < 2000000)\n");
    EXPECT_EQ(ppevt_error, EX_ERANGE);
    // Options work in the order given, so -nomsg has to come before the bad ones to silence them.
    EXPECT_EQ(errcap_run([&] { parse("twinhold", {{"nomsg"}, {"d"}, {"t", "-1"}}); }), "");
    EXPECT_EQ(ppevt_error, EX_REQARG);
}

TEST_F(parser, FirstErrorIsKept) {
    parse("twinhold", {{"u"}, {"s", "junk"}, {"t", "x"}, {"bogus"}});
    EXPECT_EQ(ppevt_error, EX_REQARG);
    // The same two mistakes in the other order give the other code, so it is the order that
    // decides and not the kind of error.
    parse("twinhold", {{"s", "junk"}, {"u"}});
    EXPECT_EQ(ppevt_error, EX_INVNAM);
}

TEST_F(parser, ExecFlag) {
    // None of these options asks for any work, so the exec flag stays 0 and prepare returns 1 in
    // place of an error for the missing group.
    parse("twinhold", {{"h"}, {"xh"}, {"I3"}, {"nomsg"}});
    EXPECT_EQ(ppevt_execflag, 0);
    EXPECT_EQ(ppevt_prepare("twinhold"), 1);  // nothing to run: the command's result is 0
    // A single option outside that set is enough to raise the flag; -D does so although it leaves
    // no flag in the record.
    parse("twinhold", {{"h"}, {"D"}});
    EXPECT_EQ(ppevt_execflag, 1);
}

TEST_F(parser, PrepareRules) {
    // prepare returns 0 to go on, 1 when there is nothing to run, and otherwise an exit code. With
    // -nowait no status and no timeout are needed, and the timeout stays at -1.
    parse("twinhold", {{"g", "a"}, {"nowait"}});
    EXPECT_EQ(ppevt_prepare("twinhold"), 0);
    EXPECT_EQ(M().tgtkind, PPEVT_TGT_GROUP);
    EXPECT_EQ(M().timeout, -1);

    // A device beside the group narrows the target from the group to one pair volume. The times
    // are 3 * 100 and 1 * 100 ticks.
    parse("twinhold", {{"g", "a"}, {"d", "v"}, {"s", "pair"}, {"t", "3", "1"}});
    EXPECT_EQ(ppevt_prepare("twinhold"), 0);
    EXPECT_EQ(M().tgtkind, PPEVT_TGT_PAIRVOL);
    EXPECT_EQ(M().timeout, 300);
    EXPECT_EQ(M().interval, 100);

    // A timeout of 0 is raised to 1 tick for twinseize, and the interval is dropped because the
    // command does not use one. Without -t the timeout stays -1, so the raise applies only to a
    // given time.
    parse("twinseize", {{"g", "a"}, {"t", "0", "5"}});
    EXPECT_EQ(ppevt_prepare("twinseize"), 0);
    EXPECT_EQ(M().timeout, 1);
    EXPECT_EQ(M().interval, -1);
    parse("twinseize", {{"g", "a"}});
    EXPECT_EQ(ppevt_prepare("twinseize"), 0);
    EXPECT_EQ(M().timeout, -1);

    // twinshed keeps its timeout of 300 ticks but loses the interval. The second record gets a
    // target kind of its own, here from -gs.
    parse("twinshed", {{"g", "a"}, {"gs", "b"}, {"t", "3", "5"}});
    EXPECT_EQ(ppevt_prepare("twinshed"), 0);
    EXPECT_EQ(M().timeout, 300);
    EXPECT_EQ(M().interval, -1);
    EXPECT_EQ(S().tgtkind, PPEVT_TGT_GROUP);

    // A device alone stays unresolved (kind 0) for the instance to resolve.
    parse("twinshed", {{"g", "a"}, {"ds", "v"}});
    EXPECT_EQ(ppevt_prepare("twinshed"), 0);
    EXPECT_EQ(S().tgtkind, PPEVT_TGT_UNKNOWN);
    parse("twinprobe", {{"d", "1", "2"}});
    EXPECT_EQ(ppevt_prepare("twinprobe"), 0);
    EXPECT_EQ(M().tgtkind, PPEVT_TGT_UNKNOWN);

    // The parser accepts -t for twinprobe, and prepare then takes the value out again.
    parse("twinprobe", {{"t", "5"}, {"g", "a"}});
    EXPECT_EQ(ppevt_prepare("twinprobe"), 0);
    EXPECT_EQ(M().timeout, -1);

    parse("twindrain", {{"g", "a"}, {"nowait"}});
    EXPECT_EQ(ppevt_prepare("twindrain"), 0);
    // twindrain runs with either -nowait or a timeout; its 5 becomes 50 ticks.
    parse("twindrain", {{"g", "a"}, {"t", "5"}});
    EXPECT_EQ(ppevt_prepare("twindrain"), 0);
    EXPECT_EQ(M().timeout, 50);

    parse("twinwatch", {{"allsnd"}});
    EXPECT_EQ(ppevt_prepare("twinwatch"), 0);  // no group needed

    // -c alone names no target, and twinprobe needs one.
    parse("twinprobe", {{"c"}});
    EXPECT_EQ(ppevt_prepare("twinprobe"), EX_REQARG);
    // Waiting takes both halves: a timeout without a status is refused, and so is a status without
    // a timeout in the next case.
    parse("twinhold", {{"g", "a"}, {"t", "1"}});
    EXPECT_EQ(ppevt_prepare("twinhold"), EX_REQARG);
    parse("twinhold", {{"g", "a"}, {"s", "pair"}});
    EXPECT_EQ(ppevt_prepare("twinhold"), EX_REQARG);
    // -u without its value has already left this code in ppevt_error, and prepare ends with the
    // same one.
    parse("twinhold", {{"g", "a"}, {"u"}});
    EXPECT_EQ(ppevt_prepare("twinhold"), EX_REQARG);

    // The variable stays set through both the parse and prepare, and is removed before the check
    // so that a failure cannot carry it into another test.
    setenv("TULVMDSPSIDE", "1", 1);
    parse("twinhold", {{"g", "a"}, {"nowait"}});
    ppevt_prepare("twinhold");
    unsetenv("TULVMDSPSIDE");
    EXPECT_EQ(ppevt_dspside, 1);
}

}  // namespace
