// The generic command loop driven with a recording command table: grouping of
// the words, the order of the callbacks, the pre-scan.
#include "front/loop/command_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/instance_number.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_root.h"

namespace {

// What the four callbacks saw, and what they are to answer. The defaults are chosen to be
// recognisable: a 7 coming out of the loop can be traced to execute, and an exit code still at 99
// means the exit callback did not run.
struct rec {
    int inits = 0;
    int execs = 0;
    int exits = 0;
    int exitrc = 99;
    int optrc = 0;  // result of every option call
    int execrc = 7;
    uint8_t fcopy_at_init = 0;
    std::vector<std::vector<std::string>> groups;
};
// One global recorder, because the callbacks get no pointer to one. A test that runs the loop
// twice assigns a fresh rec in between, or the counts would add up.
rec R;

// Notes the copy mode at this moment, which lets a test prove that the pre-scan had already set it
// before init was called.
void r_init(const char*, int32_t*) {
    R.inits++;
    R.fcopy_at_init = ctl_fcopymode;
}
// Copies the words into strings, so the recorded groups stay valid whatever happens to the
// argument array later.
int r_option(int argc, char** argv, int32_t*) {
    std::vector<std::string> g;
    for (int i = 0; i < argc; i++) g.push_back(argv[i]);
    R.groups.push_back(g);
    return R.optrc;
}
int r_exec(const char*, int32_t*) {
    R.execs++;
    return R.execrc;
}
void r_exit(const char*, int rc, int32_t*) {
    R.exits++;
    R.exitrc = rc;
}
const ctl_ops recops{r_init, r_option, r_exec, r_exit};

// The loop keeps its modes and the instance number in process-wide variables, so they are reset
// before and after each test. The environment variable is removed too, so that a value from the
// caller's shell cannot get in.
struct loop : ::testing::Test {
    tmproot root;
    void SetUp() override {
        R = rec{};
        ctlmain_reset();
        cmd_msgout = 0;
        tulvinst_reset();
        unsetenv("TULVMINST");
    }
    void TearDown() override {
        ctlmain_reset();
        tulvinst_reset();
    }
    // Builds a C argument array with a closing null that argc does not count. All the strings are
    // in place before their addresses are taken, since growing the vector afterwards could move
    // them.
    int runloop(std::vector<std::string> words) {
        store = std::move(words);
        ptrs.clear();
        for (auto& w : store) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
        return ctl_main(static_cast<int>(store.size()), ptrs.data(), &recops);
    }
    // Runs the loop with cmd_msgout set; returns what it wrote on stderr.
    std::string runloop_err(std::vector<std::string> words) {
        // Messages are switched on only for this run. The loop's result is dropped, so callers
        // read the code from R.exitrc.
        return errcap_run([&] {
            cmd_msgout = 1;
            runloop(std::move(words));
            cmd_msgout = 0;
        });
    }
    std::vector<std::string> store;
    std::vector<char*> ptrs;
};

using G = std::vector<std::string>;

// A word starting with two dashes stays an argument of the current group and loses one dash, so
// "--1" arrives as "-1". Each group begins with the program name, without path and ".exe".
TEST_F(loop, GroupsAndDoubleDashArguments) {
    EXPECT_EQ(runloop({"/usr/bin/twinhold.exe", "-g", "grp", "--1", "-s", "pair", "copy"}), 7);
    ASSERT_EQ(R.groups.size(), 2u);
    EXPECT_EQ(R.groups[0], (G{"twinhold", "g", "grp", "-1"}));
    EXPECT_EQ(R.groups[1], (G{"twinhold", "s", "pair", "copy"}));
    EXPECT_EQ(R.inits, 1);
    EXPECT_EQ(R.execs, 1);
    EXPECT_EQ(R.exits, 1);
    EXPECT_EQ(R.exitrc, 7);
}

TEST_F(loop, QuitAndInteractiveGroups) {
    EXPECT_EQ(runloop({"twinhold", "-z"}), 0);
    EXPECT_EQ(R.inits, 0);
    EXPECT_EQ(R.execs, 0);
    EXPECT_EQ(R.exits, 1);
    EXPECT_EQ(R.exitrc, 0);

    R = rec{};
    // After a passed group a trailing q/z group still lets execute run.
    EXPECT_EQ(runloop({"twinhold", "-g", "a", "-q"}), 7);
    EXPECT_EQ(R.groups.size(), 1u);
    EXPECT_EQ(R.execs, 1);
}

// A nonzero option result ends the pass at once: the -s group is never delivered and execute is
// skipped, but exit still runs and receives -26.
TEST_F(loop, OptionResultEndsThePass) {
    R.optrc = -26;
    EXPECT_EQ(runloop({"twinhold", "-g", "a", "-s", "pair"}), -26);
    EXPECT_EQ(R.groups.size(), 1u);
    EXPECT_EQ(R.execs, 0);
    EXPECT_EQ(R.exitrc, -26);
}

TEST_F(loop, MissingOptionWords) {
    EXPECT_EQ(runloop({"twinhold"}), -2);
    EXPECT_EQ(R.inits, 0);
    EXPECT_EQ(R.exits, 1);
    EXPECT_EQ(R.exitrc, -2);

    R = rec{};
    EXPECT_EQ(runloop({"twinhold", "grp", "-h"}), -2);
    EXPECT_EQ(R.inits, 0);
    EXPECT_EQ(R.exitrc, -2);

    R = rec{};
    // A lone dash is an option word of its own (an empty one).
    EXPECT_EQ(runloop({"twinhold", "-", "x"}), 7);
    EXPECT_EQ(R.groups[0], (G{"twinhold", "", "x"}));
}

TEST_F(loop, PrescanRunsBeforeAnyCallback) {
    // The bad word sits behind a valid -g group, yet not even that group is delivered. The whole
    // command line is therefore scanned before the first callback.
    EXPECT_EQ(runloop({"twinhold", "-g", "a", "-s", "split"}), -2);
    EXPECT_EQ(R.inits, 0);
    EXPECT_EQ(R.groups.size(), 0u);
    EXPECT_EQ(R.exitrc, -2);

    R = rec{};
    setenv("TULVC_CHECK_CHARACTER_CODE", "", 1);
    EXPECT_EQ(runloop({"twinhold", "-g", "a\x7f"}), -3);
    unsetenv("TULVC_CHECK_CHARACTER_CODE");
    EXPECT_EQ(R.inits, 0);

    R = rec{};
    EXPECT_EQ(runloop({"twinhold", "-g", "a", "-FKESP"}), 7);
    EXPECT_EQ(R.fcopy_at_init, 1);
}

// Pre-scan failures print their message, end the pass before any callback
// and reach exit with their code.
TEST_F(loop, PrescanFailureMessages) {
    ctl_linkopen = 1;
    EXPECT_EQ(runloop_err({"/bin/twinhold", "-g", "a", "-I4", "-h"}),
              "twinhold: ignored '-I4' due to be Interactive Mode.\n");
    ctl_linkopen = 0;
    EXPECT_EQ(R.exitrc, -5);
    EXPECT_EQ(R.inits, 0);
    // The refused -I4 must leave no instance number set.
    EXPECT_FALSE(chk_tulvminst());

    R = rec{};
    EXPECT_EQ(runloop_err({"twinhold", "-g", "a", "-I4x", "-h"}), "");  // -3 prints nothing here
    EXPECT_EQ(R.exitrc, -3);
    EXPECT_EQ(R.inits, 0);

    R = rec{};
    EXPECT_EQ(runloop_err({"twinhold", "-g", "nocsus"}),
              "twinhold: requires '-nocsus' as argument\n");
    EXPECT_EQ(R.exitrc, -2);

    R = rec{};
    setenv("TULVC_CHECK_CHARACTER_CODE", "1", 1);
    EXPECT_EQ(runloop_err({"twinhold", "-g", "a\tb"}),
              "twinhold: One or more illegal characters are used in the specified options or "
              "parameters.\n");
    unsetenv("TULVC_CHECK_CHARACTER_CODE");
    EXPECT_EQ(R.exitrc, -3);

    R = rec{};
    EXPECT_EQ(runloop_err({"twinhold"}), "twinhold: requires '-x xxx' as argument\n");
    EXPECT_EQ(R.exitrc, -2);
}

TEST_F(loop, ProgramNameIsCut) {
    runloop({"C:\\bin\\twinhold.exe", "-h"});
    EXPECT_EQ(R.groups[0][0], "twinhold");
    R = rec{};
    runloop({"a.b/c.d.e", "-h"});
    // The directory goes first, then only the last extension, so "c.d.e" becomes "c.d" and the dot
    // in "a.b" has no effect.
    EXPECT_EQ(R.groups[0][0], "c.d");
}

TEST_F(loop, CopyModeAndDeviceObjectCharacterFromEnvironment) {
    setenv("TULVC_KESP", "1", 1);
    setenv("CHG_DVOBJ_CH", "1", 1);
    runloop({"twinhold", "-h"});
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(ctl_dvobjch, '%');
    unsetenv("TULVC_KESP");
    unsetenv("CHG_DVOBJ_CH");
    // The second run shows that the environment is read anew on each pass and that the modes fall
    // back to 0 and '$'.
    runloop({"twinhold", "-h"});
    EXPECT_EQ(ctl_copymode, 0);
    EXPECT_EQ(ctl_dvobjch, '$');
}

// Legal characters run from the space to the tilde. Control characters, 0x7f and bytes from 0x80
// up count as illegal, also where char is signed and those bytes are negative. Null and empty text
// give 0.
TEST(ctl_text, IllegalCharacters) {
    struct row {
        const char* text;
        int want;
    } rows[] = {{"", 0},     {"abc -_=~", 0}, {"a\tb", 1}, {"a\x1f", 1},
                {"\x7f", 1}, {"\x80", 1},     {"\xff", 1}, {"~ ", 0}};
    for (const row& r : rows) EXPECT_EQ(hasillegalchar(r.text), r.want) << r.text;
    EXPECT_EQ(hasillegalchar(nullptr), 0);
}

TEST_F(loop, PrescanWords) {
    struct row {
        const char* word;
        int rc;
        int fcopy;  // expected ctl_fcopymode afterwards
    } rows[] = {
        {"-FTULV", 0, 0},    {"-FKESP", 0, 1},   {"-FGR", 0, 0},      {"-FYH", 0, 1},
        {"xFKESP", 0, 1},    {"-CLI", 0, 255},   {"split", -2, 255},  {"Xsplit", -2, 255},
        {"splitx", 0, 255},  {"swapp", -2, 255}, {"nocsus", -2, 255}, {"grp", 0, 255},
        {"-FTULVx", 0, 255},
    };
    for (const row& r : rows) {
        // 255 is a marker none of the copy options sets, so finding it afterwards means the word
        // left the mode alone. The rows also show that the first character is not checked, as
        // "xFKESP" works like "-FKESP", while a trailing one spoils the match.
        ctl_fcopymode = 255;
        EXPECT_EQ(ctl_prescan(r.word), r.rc) << r.word;
        EXPECT_EQ(ctl_fcopymode, r.fcopy) << r.word;
    }
}

// The calls build on each other, so their order matters: -IK changes the copy mode but keeps
// instance 3, -IBW12 sets both, and a bare -I clears the instance. Text that is no number, or a
// negative one, gives -3.
TEST_F(loop, PrescanInstanceWords) {
    EXPECT_EQ(ctl_prescan("-I3"), 0);
    EXPECT_EQ(get_tulvminst(), 3);
    EXPECT_EQ(ctl_prescan("-IK"), 0);
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(get_tulvminst(), 3);  // no number: unchanged
    EXPECT_EQ(ctl_prescan("-IBW12"), 0);
    EXPECT_EQ(ctl_copymode, 0);
    EXPECT_EQ(get_tulvminst(), 12);
    EXPECT_EQ(ctl_prescan("-IXR"), 0);
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(ctl_prescan("-I"), 0);
    EXPECT_FALSE(chk_tulvminst());
    EXPECT_EQ(ctl_prescan("-Iabc"), -3);
    EXPECT_EQ(ctl_prescan("-IT-2"), -3);
    // Once the link is open the instance may no longer change.
    ctl_linkopen = 1;
    EXPECT_EQ(ctl_prescan("-I4"), -5);
    ctl_linkopen = 0;
    // Prompt mode alone is enough for the refusal, as the link flag has just been cleared.
    ctl_mode = CTL_MODE_PROMPT;
    EXPECT_EQ(ctl_prescan("-I4"), -5);
    ctl_mode = CTL_MODE_ONCE;
}

}  // namespace
