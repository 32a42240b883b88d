// The -x subcommands in process: environment changes and what they refresh,
// the refusal once the instance is attached, and sleep on the stepped clock.
#include "front/devices/os_subcommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "front/loop/command_loop.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/support/error_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"

namespace {

// Each test sends its words through x() to xcmd_exec in this process, then checks the return code,
// the environment and the globals the subcommand refreshes. Those globals and variables outlive a
// test, so they are reset both before and after it. store owns the words and ptrs only points into
// them, so the pointers hold until the next x() call.
struct osx : ::testing::Test {
    tmproot root;
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    void SetUp() override {
        ctlmain_reset();
        // Error text on standard error stays off by default; RefusalMessageOnceAttached switches
        // it on for itself.
        cmd_msgout = 0;
        tulvinst_reset();
        unsetenv("TULVMINST");
        unsetenv("TULVC_KESP");
        setenv("TULVC_LOG", root.path("log").c_str(), 1);
    }
    void TearDown() override {
        ctlmain_reset();
        tulvinst_reset();
        unsetenv("TULVMINST");
        unsetenv("TULVC_KESP");
        unsetenv("TULVC_LOG");
    }
    // The -x group: {"x", subcommand, args...}.
    int x(std::vector<std::string> group) {
        // Word 0 is the program name, as in a real argv, so {"x", "sleep", "2"} reaches xcmd_exec
        // as four words.
        store = {"twinhold"};
        store.insert(store.end(), group.begin(), group.end());
        // The pointers are taken only once store is full, because growing the vector can move its
        // strings. The clear drops the pointers of an earlier call in the same test.
        ptrs.clear();
        for (auto& w : store) ptrs.push_back(w.data());
        return xcmd_exec(static_cast<int>(ptrs.size()), ptrs.data());
    }
};

TEST_F(osx, SetenvRefreshesInstanceAndCopyMode) {
    EXPECT_EQ(x({"x", "setenv", "TULVMINST", "3"}), 0);
    // The number is read back through get_tulvminst() rather than getenv(), so the check covers
    // the refresh as well as the variable.
    EXPECT_EQ(get_tulvminst(), 3);
    EXPECT_EQ(x({"x", "setenv", "TULVC_KESP", "1"}), 0);
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(x({"x", "usetenv", "TULVC_KESP"}), 0);
    EXPECT_EQ(ctl_copymode, 0);
    EXPECT_EQ(getenv("TULVC_KESP"), nullptr);
    EXPECT_EQ(x({"x", "usetenv", "TULVMINST"}), 0);
    EXPECT_FALSE(chk_tulvminst());
}

// An empty value sets an empty variable (only usetenv takes one out), and the
// copy mode follows a variable that is set, whatever its value.
TEST_F(osx, SetenvWithEmptyValueSetsAnEmptyVariable) {
    unsetenv("TULVC_EMPTYVAR");
    EXPECT_EQ(x({"x", "setenv", "TULVC_EMPTYVAR", ""}), 0);
    ASSERT_NE(getenv("TULVC_EMPTYVAR"), nullptr);
    EXPECT_STREQ(getenv("TULVC_EMPTYVAR"), "");
    // Starting again from "v" covers overwriting a value with an empty one, where the first round
    // covered creating the variable.
    setenv("TULVC_EMPTYVAR", "v", 1);
    EXPECT_EQ(x({"x", "setenv", "TULVC_EMPTYVAR", ""}), 0);
    ASSERT_NE(getenv("TULVC_EMPTYVAR"), nullptr);
    EXPECT_STREQ(getenv("TULVC_EMPTYVAR"), "");
    EXPECT_EQ(x({"x", "usetenv", "TULVC_EMPTYVAR"}), 0);
    EXPECT_EQ(getenv("TULVC_EMPTYVAR"), nullptr);

    EXPECT_EQ(x({"x", "setenv", "TULVC_KESP", ""}), 0);
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(x({"x", "usetenv", "TULVC_KESP"}), 0);
    EXPECT_EQ(ctl_copymode, 0);
    // An empty instance number reads as 0.
    EXPECT_EQ(x({"x", "setenv", "TULVMINST", ""}), 0);
    EXPECT_TRUE(chk_tulvminst());
    EXPECT_EQ(get_tulvminst(), 0);
}

TEST_F(osx, BadNamesFailWithInvalidName) {
    EXPECT_EQ(x({"x", "setenv", "A=B", "v"}), EX_INVNAM);
    EXPECT_EQ(x({"x", "usetenv", "A=B"}), EX_INVNAM);
    EXPECT_EQ(x({"x", "setenv", "", "v"}), EX_INVNAM);
}

TEST_F(osx, RefusedOnceAttached) {
    // One of the two open flags is enough for a refusal, so each is tried with the other at 0.
    ctl_linkopen = 1;
    EXPECT_EQ(x({"x", "setenv", "TULVC_KESP", "1"}), EX_INVNAM);
    // The refusal has to come before the change: the variable is still missing afterwards.
    EXPECT_EQ(getenv("TULVC_KESP"), nullptr);
    ctl_linkopen = 0;
    ctl_dgopen = 1;
    set_tulvminst(2);
    EXPECT_EQ(x({"x", "usetenv", "TULVC_KESP"}), EX_INVNAM);
    // Argument errors come first.
    EXPECT_EQ(x({"x", "setenv", "A"}), EX_REQARG);
}

// The refusal names the instance, in the log and on standard error alike.
TEST_F(osx, RefusalMessageOnceAttached) {
    ctl_linkopen = 1;
    cmd_msgout = 1;
    logcap cap;
    std::string err = errcap_run([&] { x({"x", "setenv", "TULVC_KESP", "1"}); });
    // The exact comparison comes before the log search, because a search for an empty string would
    // succeed in whatever log there is.
    EXPECT_EQ(err, "ERROR: twinhold is already attached in TULVM.\n");
    EXPECT_NE(cap.log.find(err), std::string::npos) << cap.log;
    // A set instance number adds its suffix to the name, so TULVM becomes TULVM_2.
    set_tulvminst(2);
    cap.clear();
    err = errcap_run([&] { x({"x", "usetenv", "TULVC_KESP"}); });
    EXPECT_EQ(err, "ERROR: twinhold is already attached in TULVM_2.\n");
    EXPECT_NE(cap.log.find(err), std::string::npos) << cap.log;
    // -nomsg silences standard error only.
    cmd_msgout = 0;
    cap.clear();
    EXPECT_EQ(errcap_run([&] { x({"x", "usetenv", "TULVC_KESP"}); }), "");
    EXPECT_NE(cap.log.find("already attached in TULVM_2.\n"), std::string::npos);
}

TEST_F(osx, SleepTicks) {
    // Seconds become milliseconds, so "2" sleeps 2000, while "0" still sleeps 10. The last two
    // rows straddle the signed 32-bit limit counted in 10 ms units: 21474836 s is 2147483600 units
    // and fits under 2147483647, 21474837 s is 2147483700 and does not.
    struct row {
        const char* arg;
        int rc;
        int64_t slept_ms;
    } rows[] = {{"2", 0, 2000},
                {"0", 0, 10},
                {"-1", EX_ERANGE, 0},
                {"abc", EX_ERANGE, 0},
                {"21474836", 0, 21474836000},
                {"21474837", EX_ERANGE, 0}};
    for (const row& r : rows) {
        // A new clock for each row keeps the time slept by earlier rows out of slept_ms().
        stepclock clk;
        EXPECT_EQ(x({"x", "sleep", r.arg}), r.rc) << r.arg;
        EXPECT_EQ(clk.slept_ms(), r.slept_ms) << r.arg;
    }
}

TEST_F(osx, Dispatch) {
    // A bare "x" lacks its subcommand, whereas a bare "xh" is complete and only fails when an
    // unknown word follows it.
    EXPECT_EQ(x({"x"}), EX_REQARG);
    EXPECT_EQ(x({"xh"}), 0);
    EXPECT_EQ(x({"xh", "foo"}), EX_UNWCMD);
    EXPECT_EQ(x({"x", "mounts"}), EX_UNWCMD);
    EXPECT_EQ(x({"x", "env"}), 0);
}

}  // namespace
