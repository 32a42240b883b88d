// The command line as a user sees it: the executable started under its names,
// with stdin closed and a temporary install root, checked by its standard
// output, standard error, exit status and command log. None of these runs
// reaches an instance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

namespace {

// Builds the closing line that a failing command prints. The path comes from ppevt_cmdlog's second
// argument, because the root is temporary and the path cannot be written into the test; the log
// text the call returns is dropped here.
std::string hint(const std::string& root) {
    std::string path;
    ppevt_cmdlog(root, &path);
    return "Refer to the command log(" + path + ") for details.\n";
}

// Googletest builds a new fixture object for each test, so each test gets its own root, while the
// runs inside one test share it.
class cli : public ::testing::Test {
   protected:
    tmproot root;
    // Runs cmd under the fixture's root. env defaults to empty, so a test names just the variables
    // its case depends on.
    runres run(const std::string& cmd, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
        return ppevt_run_cmd(cmd, args, root.dir(), env);
    }
    // Runs cmd and expects exit status 254 with standard error beginning
    // with first.
    void refused(const std::string& cmd, const std::vector<std::string>& args,
                 const std::string& first) {
        runres r = run(cmd, args);
        // A command's negative code reaches the shell as its low eight bits: -2 becomes 256 - 2 =
        // 254. The other statuses in these tests follow the same rule, for example -12 as 244.
        EXPECT_EQ(r.status, 254) << cmd << ": " << first;
        // rfind with position 0 can match at the very start only, so this is a starts-with test.
        // Whatever follows, such as the closing name line and the log hint, is left open.
        EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
    }
};

TEST_F(cli, NoArgumentsAsksForAnOption) {
    runres r = run("twinhold", {});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "");
    // Here standard error is compared as a whole, which fixes the order of the three parts: the
    // specific complaint, the line with the code's name, then the hint with the log path.
    EXPECT_EQ(r.err,
              "twinhold: requires '-x xxx' as argument\n"
              "twinhold: [EX_REQARG] Required Arg list\n" +
                  hint(root.dir()));
    std::string log = ppevt_cmdlog(root.dir());
    // The log entry carries the command name and the exit status as the shell sees it, 254 and not
    // -2, directly followed by the same code text that went to standard error.
    EXPECT_NE(log.find("[twinhold][exit(254)]\n[EX_REQARG] Required Arg list\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[Cause ]:An option or arguments of an option are not sufficient.\n"
                       "[Action]:Please designate the correct option using the -h option.\n"),
              std::string::npos)
        << log;
}

TEST_F(cli, FirstWordWithoutDash) {
    // The message puts one dash in front of the word as typed. So grp is reported as '-grp', and
    // --x in the next case as '---x'.
    refused("twinhold", {"grp"}, "twinhold: requires '-grp' as argument\n");
    // "--x" as the first word is no option word either.
    refused("twinprobe", {"--x"}, "twinprobe: requires '---x' as argument\n");
}

// Dashless option words of the suite are refused by the pre-scan wherever
// they stand, also as the argument of another option, before any callback
// (the -h after them prints no usage).
TEST_F(cli, DashlessSuiteWordsAreRefusedAnywhere) {
    // word is the one the message has to name. It is kept apart from args because its position
    // changes from row to row: first, last, or between two options.
    struct row {
        std::vector<std::string> args;
        const char* word;
    } rows[] = {
        {{"-h", "split"}, "split"},   {{"-g", "split", "-h"}, "split"},
        {{"-h", "xsplit"}, "xsplit"}, {{"-h", "-nowait", "nocopy"}, "nocopy"},
        {{"swaps", "-h"}, "swaps"},   {{"-g", "Xrestore", "-h"}, "Xrestore"},
    };
    for (const row& t : rows) {
        runres r = run("twinhold", t.args);
        EXPECT_EQ(r.status, 254) << t.word;
        EXPECT_EQ(r.out, "") << t.word;
        EXPECT_EQ(r.err.rfind(std::string("twinhold: requires '-") + t.word + "' as argument\n", 0),
                  0u)
            << r.err;
    }
    // A word that merely contains one is fine.
    runres r = run("twinhold", {"-h", "splitgrp", "nocopy2"});
    // Status 0 means that -h ran and neither word was refused, although splitgrp begins with split
    // and nocopy2 with nocopy. The comparison therefore takes the whole word; xsplit and Xrestore
    // above are refused as words of their own.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(cli, IllegalCharactersUnderCheckVariable) {
    const std::map<std::string, std::string> chk = {{"TULVC_CHECK_CHARACTER_CODE", "1"}};
    // One word holds a control character, the other a byte above the ASCII range. The escape in
    // the second ends at 80 because p is not a hexadecimal digit, so the word is four bytes long.
    // Both stand as the argument of -g, which shows that arguments are checked as well as option
    // words.
    for (std::string bad : {std::string("a\tb"), std::string("gr\x80p")}) {
        runres r = run("twinhold", {"-g", bad, "-h"}, chk);
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.out, "");  // no callback ran: no usage
        EXPECT_EQ(
            r.err.rfind(
                "twinhold: One or more illegal characters are used in the specified options or "
                "parameters.\ntwinhold: [EX_INVARG] Invalid argument\n",
                0),
            0u)
            << r.err;
    }
    // Without the variable the same word passes the pre-scan.
    runres r = run("twinhold", {"-h", "a\tb"});
    // The tab is the same one that gave 253 above, so the variable alone makes the difference.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(cli, QuitAndInteractiveGroupsAloneDoNothing) {
    // Each word is the sole argument. Status 0 shows that it counts as an option, since an empty
    // command line gives 254, and the two empty streams show that neither a prompt nor a usage was
    // written.
    for (const char* w : {"-z", "-q", "-zx"}) {
        runres r = run("twinhold", {w});
        EXPECT_EQ(r.status, 0) << w;
        EXPECT_EQ(r.out, "") << w;
        EXPECT_EQ(r.err, "") << w;
    }
}

TEST_F(cli, ProgramNameSelectsCommandInEitherCase) {
    // The links go into a directory under the temporary root, so they cannot meet an installed
    // command of the same name.
    std::string dir = root.path("bin");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // A null arg0 means that the link's own path is passed as the program name. A null first marks
    // the row that must be refused. The last row keeps the file name twinctl and passes a
    // backslash path instead, so its twindrain usage can come only from the program name, with
    // directory and extension removed.
    struct row {
        const char* file;
        const char* arg0;
        int status;
        const char* first;
    } rows[] = {
        {"TWINHOLD.EXE", nullptr, 0, "Usage  : TWINHOLD [options] for TULV\n"},
        {"twinhold.exe", nullptr, 0, "Usage  : twinhold [options] for TULV\n"},
        {"Twinhold", nullptr, 230, nullptr},
        {"twinctl", "C:\\bin\\twindrain.exe", 0, "Usage  : twindrain [options] for TULV\n"},
    };
    for (const row& t : rows) {
        std::string link = dir + "/" + t.file;
        // The links all lead to the same executable, so the name is the one thing that varies.
        // TWINHOLD.EXE and twinhold.exe differ in case alone, so this needs a file system that
        // tells them apart; otherwise the second symlink fails and the assertion ends the test.
        ASSERT_EQ(symlink(ppevt_bin("twinctl").c_str(), link.c_str()), 0);
        runres r = ppevt_runas(link, t.arg0 ? t.arg0 : link, {"-h"}, root.dir());
        EXPECT_EQ(r.status, t.status) << t.file;
        if (t.first) {
            EXPECT_NE(r.out.find(t.first), std::string::npos) << r.out;
        } else {
            // Twinhold mixes the cases and is therefore not recognised, even with -h. The refusal
            // repeats the name as it was typed, and 230 is -26 in eight bits.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(
                r.err.rfind("Twinhold is unknown command\nTwinhold: [EX_UNWCMD] Unknown command\n",
                            0),
                0u)
                << r.err;
        }
    }
}

// -t: the first argument in seconds (100 ms units for twindrain) and the
// interval must give tick counts within 32 bits. A trailing "-u" without its
// argument is a later error: the status shows whether -t failed first (-12,
// 244) or passed (-2 from -u, 254).
TEST_F(cli, TimeoutTable) {
    // The limits follow from 100 ticks a second in a signed 32-bit count, whose maximum is
    // 2147483647. 21474836 seconds give 2147483600 and pass, one second more gives 2147483700 and
    // fails. For twindrain a unit is 10 ticks, so 214748364 gives 2147483640 and passes, while
    // 214748365 gives 2147483650. The interval has the same upper limit but may not be 0.
    struct row {
        const char* cmd;
        std::vector<std::string> targs;
        int status;
        const char* warn;
    } rows[] = {
        {"twinhold", {"0"}, 254, nullptr},
        {"twinhold", {"30"}, 254, nullptr},
        {"twinhold",
         {"21474836"},
         254,
         "twinhold:[WARNING] '-t <21474836>' must be specified (0 <= t < 2000000)\n"},
        {"twinhold",
         {"21474837"},
         244,
         "twinhold:[WARNING] '-t <21474837>' must be specified (0 <= t < 2000000)\n"},
        {"twinhold", {"42949673"}, 244, nullptr},  // would wrap to 40 ticks in 32 bits
        {"twinhold", {"-1"}, 244, nullptr},
        {"twinhold", {"abc"}, 244, nullptr},
        {"twinhold", {"2147483648"}, 244, nullptr},
        {"twinhold", {"10", "0"}, 244, nullptr},
        {"twinhold", {"10", "1"}, 254, nullptr},
        {"twinhold", {"10", "21474837"}, 244, nullptr},
        {"twinhold", {"10", "x"}, 244, nullptr},
        {"twindrain", {"214748364"}, 254, nullptr},
        {"twindrain", {"214748365"}, 244, nullptr},
    };
    for (const row& t : rows) {
        // -g and -s are given so that the timeout and the closing -u are the two places where a
        // row can fail.
        std::vector<std::string> args = {"-g", "grp", "-s", "pair", "-t"};
        args.insert(args.end(), t.targs.begin(), t.targs.end());
        // This replaces the last word, which is targs[0] only while the row has a single value. A
        // row with a negative first value must therefore have no interval, or the interval would
        // be overwritten.
        if (t.targs[0][0] == '-') args.back() = "-" + t.targs[0];  // "--1" is the argument "-1"
        args.push_back("-u");
        runres r = run(t.cmd, args);
        std::string what =
            std::string(t.cmd) + " -t " + t.targs[0] + (t.targs.size() > 1 ? " " + t.targs[1] : "");
        EXPECT_EQ(r.status, t.status) << what << "\n" << r.err;
        if (t.warn) {
            EXPECT_NE(r.err.find(t.warn), std::string::npos) << r.err;
        }
        // The text depends on which value failed. With two values it names the interval and
        // excludes 0, with one it names the timeout and allows 0. So a failing row with an
        // interval needs a valid first value, as 10 is here.
        if (t.status == 244) {
            std::string msg;
            if (t.targs.size() > 1)
                msg = std::string(t.cmd) + ": '-t ... <" + t.targs[1] +
                      ">' must be specified (0 < t < 2000000)\n";
            else
                msg = std::string(t.cmd) + ": '-t <" + t.targs[0] +
                      ">' must be specified (0 <= t < 2000000)\n";
            EXPECT_NE(r.err.find(msg), std::string::npos) << what << "\n" << r.err;
            EXPECT_NE(r.err.find("[EX_ERANGE] Result too large\n"), std::string::npos) << r.err;
        }
    }
}

TEST_F(cli, FirstErrorWinsAndEveryMessagePrints) {
    runres r = run("twinhold", {"-u", "-t", "abc", "-bogus"});
    // The line holds three errors: -u lacks its argument (-2), -t has a bad value (-12) and -bogus
    // is unknown (-4). The status is that of the first, while parsing goes on and reports the
    // others.
    EXPECT_EQ(r.status, 254);
    size_t u = r.err.find("twinhold: requires '-u <unitid>' as argument\n");
    size_t t = r.err.find("twinhold: '-t <abc>' must be specified (0 <= t < 2000000)\n");
    size_t b = r.err.find("twinhold: -bogus is unknown option\n");
    EXPECT_TRUE(u < t && t < b) << r.err;
    EXPECT_NE(r.err.find("twinhold: [EX_REQARG] Required Arg list\n"), std::string::npos);
    EXPECT_NE(r.out.find("Usage  : twinhold [options] for TULV\n"),
              std::string::npos);  // after the unknown option

    // With the same two errors in the other order, -12 comes first and decides.
    r = run("twinhold", {"-t", "abc", "-u"});
    EXPECT_EQ(r.status, 244);
    r = run("twinhold", {"-bogus", "-t", "abc"});
    EXPECT_EQ(r.status, 252);  // -4
}

TEST_F(cli, NomsgSilencesLaterGroupsButNotTheLog) {
    runres r = run("twinhold", {"-nomsg", "-x", "foo"});
    EXPECT_EQ(r.status, 230);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The silence covers the two output streams only. The log still receives the status, the code
    // text and its cause and action.
    std::string log = ppevt_cmdlog(root.dir());
    EXPECT_NE(log.find("[twinhold][exit(230)]\n[EX_UNWCMD] Unknown command\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[Cause ]:An unknown command was attempted.\n[Action]:Please confirm the "
                       "command name.\n"),
              std::string::npos);

    // Messages of groups before -nomsg still print.
    r = run("twinhold", {"-u", "-nomsg", "-t"});
    EXPECT_EQ(r.status, 254);
    // Comparing the whole stream shows that more than the -t message is missing: the closing line
    // with the code's name and the log hint are silenced too, although the status still comes from
    // -u, before -nomsg.
    EXPECT_EQ(r.err, "twinhold: requires '-u <unitid>' as argument\n");
    // -h after -nomsg prints nothing.
    r = run("twinhold", {"-nomsg", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(cli, StderrLogHasNoHint) {
    runres r = run("twinhold", {"-x", "foo"}, {{"TULVC_LOG", "STDERROUT"}});
    EXPECT_EQ(r.status, 230);
    // The hint names a log file, and with this setting the log goes to standard error instead. The
    // line with the code's name stays.
    EXPECT_EQ(r.err.find("Refer to the command log"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("twinhold: [EX_UNWCMD] Unknown command\n"), std::string::npos) << r.err;
}

TEST_F(cli, LocalCopyModeRefusesRemoteOnlyCommands) {
    const std::map<std::string, std::string> kesp = {{"TULVC_KESP", "1"}};
    // These four are refused before -h can act, which the empty standard output shows. The three
    // commands in the next loop accept the mode and name it in their usage.
    for (const char* cmd : {"twinfresh", "twinseize", "twindrain", "twinshed"}) {
        runres r = run(cmd, {"-h"}, kesp);
        EXPECT_EQ(r.status, 230) << cmd;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string(cmd) + " command cannot be used for WEXPAN.\n", 0), 0u)
            << r.err;
    }
    for (const char* cmd : {"twinhold", "twinwatch", "twinprobe"}) {
        runres r = run(cmd, {"-h"}, kesp);
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find(std::string("Usage  : ") + cmd + " [options] for WEXPAN\n"),
                  std::string::npos);
    }
    // A force word in the pre-scan selects the copy mode of the command (the
    // force option itself asks for a run, which then lacks its group).
    runres r = run("twinprobe", {"-FKESP", "-h"});
    EXPECT_EQ(r.status, 254);
    EXPECT_NE(r.out.find("Usage  : twinprobe [options] for WEXPAN\n"), std::string::npos);
    r = run("twinfresh", {"-h", "-FYH"});
    // The force word stands after -h and still decides, because the mode is settled in the
    // pre-scan, before the first option is carried out.
    EXPECT_EQ(r.status, 230);
    // -IT switches local-copy mode off again.
    r = run("twinfresh", {"-IT", "-h"}, kesp);
    // The variable alone would refuse twinfresh with 230, as in the first loop, so status 0 shows
    // that the option overrides the environment.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(cli, InstanceOptions) {
    runres r = run("twinhold", {"-I3", "-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage  : twinhold [options] for TULV[3]\n"), std::string::npos) << r.out;
    r = run("twinhold", {"-IK5", "-h"});
    EXPECT_NE(r.out.find("Usage  : twinhold [options] for WEXPAN[5]\n"), std::string::npos)
        << r.out;
    // The bare -I drops the instance number from the environment, so no [4] appears. It stands
    // after -h and yet shapes its output, so it too is applied before the options run.
    r = run("twinhold", {"-h", "-I"}, {{"TULVMINST", "4"}});
    EXPECT_NE(r.out.find("for TULV\n"), std::string::npos) << r.out;
    r = run("twinhold", {"-Iabc", "-h"});
    // A suffix that is no number is refused with -3 before -h prints anything.
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "");
}

TEST_F(cli, SubcommandDispatch) {
    // The same usage text appears in two roles: -x without a subcommand is an error that also
    // explains itself, while -xh asks for the text and succeeds with standard error empty.
    runres r = run("twinhold", {"-x"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out.rfind("Usage  :twinhold -x [command] arg ...\n", 0), 0u) << r.out;
    r = run("twinhold", {"-xh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage  :twinhold -x [command] arg ...\n", 0), 0u);
    EXPECT_EQ(r.err, "");
    r = run("twinwatch", {"-x", "foo"});
    EXPECT_EQ(r.status, 230);
    EXPECT_EQ(
        r.err.rfind("-x foo is unknown command.\ntwinwatch: [EX_UNWCMD] Unknown command\n", 0), 0u)
        << r.err;
    // A non-zero -x result ends the pass: the -h after it never runs.
    r = run("twinwatch", {"-x", "foo", "-h"});
    EXPECT_EQ(r.out, "");
}

TEST_F(cli, SubcommandSleep) {
    // The doubled dash in --1 passes the value -1 and keeps the word from being read as an option.
    // The largest row is the first value whose ticks exceed the signed 32-bit range.
    struct row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"-x", "sleep", "0"}, 0},
        {{"-x", "sleep", "--1"}, 244},
        {{"-x", "sleep", "abc"}, 244},
        {{"-x", "sleep", "21474837"}, 244},  // beyond 32-bit ticks: refused, never wrapped
        {{"-x", "sleep"}, 254},
    };
    for (const row& t : rows) {
        runres r = run("twinprobe", t.args);
        EXPECT_EQ(r.status, t.status) << t.args.back() << "\n" << r.err;
    }
    runres r = run("twinprobe", {"-x", "sleep"});
    EXPECT_EQ(r.err.rfind("sleep: requires 'time(sec)' as argument.\n", 0), 0u) << r.err;
}

TEST_F(cli, SubcommandEnvironment) {
    // Both -x groups run in one process, so env lists what setenv has just changed there. The
    // test's own environment is not touched.
    runres r = run("twinhold", {"-x", "setenv", "TULVC_TESTVAR", "v1", "-x", "env"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newlines on both sides tie the match to a complete line, so a longer name or value that
    // contains this text would not pass.
    EXPECT_NE(r.out.find("\nTULVC_TESTVAR=v1\n"), std::string::npos) << r.out;

    // An empty value leaves the variable set, empty.
    r = run("twinhold", {"-x", "setenv", "TULVC_TESTVAR", "", "-x", "env"},
            {{"TULVC_TESTVAR", "x"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nTULVC_TESTVAR=\n"), std::string::npos) << r.out;

    r = run("twinhold", {"-x", "usetenv", "TULVC_TESTVAR", "-x", "env"}, {{"TULVC_TESTVAR", "x"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The search is for the bare name, without an equals sign, so a variable left behind with an
    // empty value would fail too.
    EXPECT_EQ(r.out.find("TULVC_TESTVAR"), std::string::npos) << r.out;

    // The instance number follows at once: the usage names it.
    r = run("twinhold", {"-x", "setenv", "TULVMINST", "3", "-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage  : twinhold [options] for TULV[3]\n"), std::string::npos) << r.out;
    r = run("twinhold", {"-x", "usetenv", "TULVMINST", "-h"}, {{"TULVMINST", "7"}});
    // TULVMINST was 7 at the start. The newline directly after TULV shows that removing it takes
    // the number out of the usage at once.
    EXPECT_NE(r.out.find("Usage  : twinhold [options] for TULV\n"), std::string::npos) << r.out;

    refused("twinhold", {"-x", "setenv", "ONLYNAME"},
            "setenv: requires 'vaname' 'value' as argument.\n");
    refused("twinhold", {"-x", "usetenv"}, "usetenv: requires 'vaname' as argument.\n");
}

// Options that only change the record need the instance to run; without a
// link the command fails, it never reports success.
TEST_F(cli, ValidCommandWithoutInstanceFails) {
    runres r = run("twinhold", {"-g", "grp", "-nowait"});
    EXPECT_NE(r.status, 0);
    // Codes from -1 to -128 arrive as 255 down to 128, so this accepts a negative code without
    // fixing which one a missing link gives.
    EXPECT_GE(r.status, 128);  // a negative code
    EXPECT_EQ(r.out, "");
}

TEST_F(cli, ExecutorChecksWithoutInstance) {
    // Each of these calls leaves out one required option and expects it to be named. As no
    // instance can be reached, the messages show that the check does not need one.
    refused("twinhold", {"-g", "grp", "-t", "10"},
            "twinhold: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n");
    refused("twinhold", {"-g", "grp", "-s", "pair"},
            "twinhold: requires '-t <timeout>' as argument\n");
    refused("twindrain", {"-g", "grp"}, "twindrain: requires '-t <timeout>' as argument\n");
    refused("twinprobe", {"-c"}, "twinprobe: requires '-g <group>' as argument\n");
}

// Options taken only when spelled out in full name themselves when cut.
TEST_F(cli, WholeWordOptionsNameThemselves) {
    for (const char* word : {"allsnd", "resevt"}) {
        // The constructor takes the first three characters, which gives -all and -res. The message
        // must then name the full word, not the cut one.
        runres r = run("twinwatch", {std::string("-") + std::string(word, 3)});
        EXPECT_EQ(r.status, 249) << word;  // EX_INVNAM
        EXPECT_EQ(r.err.rfind(std::string("twinwatch: requires '-") + word + "' as argument\n", 0),
                  0u)
            << r.err;
    }
}

TEST_F(cli, OverlongNamesAreRefused) {
    // Each name is one character longer than its limit: 32 against 31 for the group, 64 against 63
    // for the device.
    std::string g32(32, 'g'), v64(64, 'v');
    runres r = run("twinhold", {"-g", g32, "-nowait"});
    EXPECT_EQ(r.status, 253);
    EXPECT_NE(r.err.find("twinhold: '-g <" + g32 + ">' must be specified within 31 characters\n"),
              std::string::npos)
        << r.err;
    r = run("twinhold", {"-d", v64, "-nowait"});
    EXPECT_EQ(r.status, 253);
    EXPECT_NE(r.err.find("within 63 characters"), std::string::npos) << r.err;
}

}  // namespace
