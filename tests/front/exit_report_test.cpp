// The exit reporter: for a negative result the message and the cause and
// action text in the command log and the message with the log hint on
// standard error; for a result of 0 or more an exit line only when the
// command log has a size limit.
#include "front/command_path/exit_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "front/loop/command_loop.h"
#include "front/loop/pair_event_commands.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "tests/support/error_capture.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

// Runs ppevt_exit with chosen program names and results and compares what reaches standard error
// with what reaches the command log. The fixture points TULVC_LOG at a directory under a temporary
// root and then resets the log, debug and loop state. The helper report() captures standard error
// around one call, and cmdlog() then reads the log file back. Reports made within one test add to
// the same log unless the test unlinks it. The last test needs no fixture: it checks the message
// and cause tables that the reporter's texts come from.
struct exitrep : ::testing::Test {
    tmproot root;
    std::string logdir;
    void SetUp() override {
        logdir = root.path("cmdlog");
        // The environment is set before the resets, so state built up again after them sees this
        // test's directory and no size limit left by an earlier one.
        setenv("TULVC_LOG", logdir.c_str(), 1);
        unsetenv("TULVC_LOGSZ");
        cmdlog_reset();
        dg_pkgreset();
        ctlmain_reset();
        // Both hooks get the command log's writer, after dg_pkgreset so that the reset cannot undo
        // the setting.
        dg_setstdhooks(cmdlogwr, cmdlogwr);
    }
    void TearDown() override {
        cmdlogwr(nullptr);
        dg_pkgreset();
        cmdlog_reset();
        // The variables belong to the whole process; left set, they would point later tests at a
        // directory that goes away with root.
        unsetenv("TULVC_LOG");
        unsetenv("TULVC_LOGSZ");
        ctlmain_reset();
    }
    // Runs the reporter; returns what it wrote on standard error.
    std::string report(const char* prog, int rc) {
        std::string err = errcap_run([&] { ppevt_exit(prog, rc); });
        cmdlogwr(nullptr);
        return err;
    }
    std::string cmdlog() { return files_slurp(getcmdlogf()); }
};

TEST_F(exitrep, MessagesOfCodes) {
    struct row {
        int code;
        // The low eight bits of the code: -26 gives 256 - 26 = 230, and -1000 gives 1024 - 1000 =
        // 24.
        unsigned status;
        const char* msg;
        const char* cause;
    } rows[] = {
        {-1, 255, "[EX_COMERR] Can't be communicated with TULV manager", nullptr},
        {-26, 230, "[EX_UNWCMD] Unknown command",
         "[Cause ]:An unknown command was attempted.\n[Action]:Please confirm the command name.\n"},
        {-35, 221, "[EX_CMDRJE] An order to the control/command device was rejected",
         "[Cause ]: An order to the command(control) device failed,or was rejected.\n"
         "[Action]:Please confirm the following items.If this trouble doesn't resolve,then collect "
         "TULVM error "
         "logs(TULVM_LOG=/var/tulvm/log) and Remote TULVM logs,and send them to service "
         "personnel.\n"
         "(1) Check if the 'TULV or WEXPAN function' is installed in the RAID.\n"
         "(2) Check if the RCP and LCP are installed in the RAID.\n"
         "(3) Check if the path between the RAID CUs is established by using the SVP.\n"
         "(4) Check if the pair target volume is an appropriate status.\n"},
        {-65, 191,
         "[EX_EXMULT] The number of operations executed in the storage system has reached the "
         "upper limit. Try "
         "again later.",
         nullptr},
        {-66, 190, "[EX_UNWERR] Unknown Error code", nullptr},
        {-127, 129, "[EX_UNWERR] Unknown Error code", nullptr},
        {-128, 128, "[EX_UNWERR] Unknown Error code", nullptr},
        {-1000, 24, "[EX_UNWERR] Unknown Error code", nullptr},
    };
    const std::string unwcause =
        "[Cause ]:This error is a wrongness error code.\n[Action]:Please collect the TULVM error "
        "logs(TULVM_LOG) "
        "and trace data,and send them to the service personnel.\n";
    // The text expected for -35 names /var/tulvm/log, so the last component of this path must be
    // dropped when the directory is filled in.
    std::strcpy(dg_dbgctl.logdir, "/var/tulvm/log/tulvmlog_host");
    for (const row& r : rows) {
        // Each row starts without a log file, so the searches below cannot match text left by the
        // row before.
        unlink(getcmdlogf());
        std::string err = report("twinhold", r.code);
        std::string log = cmdlog();
        EXPECT_EQ(err, std::string("twinhold: ") + r.msg + "\nRefer to the command log(" +
                           getcmdlogf() + ") for details.\n")
            << r.code;
        // Codes from -66 down share the cause text of an unknown code. For -1 and -65 a null cause
        // adds nothing, so just the exit line and the message are compared.
        std::string cause = r.cause ? r.cause : (r.code <= -66 ? unwcause : "");
        std::string want =
            "[twinhold][exit(" + std::to_string(r.status) + ")]\n" + r.msg + "\n" + cause;
        EXPECT_NE(log.find(want), std::string::npos) << r.code << "\n" << log;
        EXPECT_EQ(log.find("twinhold: "), std::string::npos);  // the stderr line is not logged
    }
}

TEST_F(exitrep, NomsgKeepsOnlyTheLog) {
    cmd_msgout = 0;
    std::string err = report("twinprobe", EX_ENOGRP);
    EXPECT_EQ(err, "");
    // Status 239 corresponds to a code of -17, as 256 - 17 = 239.
    EXPECT_NE(cmdlog().find("[twinprobe][exit(239)]\n[EX_ENOGRP] No such group\n[Cause ]:"),
              std::string::npos);
}

TEST_F(exitrep, LogDirectoryEmptyBeforeTheLogStarts) {
    dg_dbgctl.logdir[0] = '\0';
    report("twinhold", EX_UNWCOD);
    // The sentence around the directory stays as it is when there is no directory to put in.
    EXPECT_NE(cmdlog().find("logs(TULVM_LOG=) and trace data"), std::string::npos) << cmdlog();
}

TEST_F(exitrep, SuccessWritesAnExitLineOnlyWithASizeLimit) {
    EXPECT_EQ(report("twinhold", 0), "");
    EXPECT_EQ(cmdlog(), "");
    setenv("TULVC_LOGSZ", "100", 1);
    // The reset follows the setenv so that the new size limit takes effect for the reports below.
    cmdlog_reset();
    const char* line[] = {"twinhold", "-g", "grp"};
    dg_setcmdhdr("TULV", 3, line);  // as the command loop does at its start
    EXPECT_EQ(report("twinhold", 3), "");
    std::string log = cmdlog();
    EXPECT_NE(log.find("COMMAND NORMAL :"), std::string::npos) << log;
    EXPECT_NE(log.find("[twinhold][exit(3)]\n"), std::string::npos) << log;
    // The settings file can switch the line off for one command and result.
    std::ofstream(getcmdconf()) << "twinhold=4\n";
    // The log still holds the exit(3) line from above, so the check looks for the exit line of 4
    // alone.
    report("twinhold", 4);
    EXPECT_EQ(cmdlog().find("[twinhold][exit(4)]"), std::string::npos);
    // The setting is matched against the full result: 260 is not 4, so its line is written,
    // although it shows the same status.
    report("twinhold", 260);
    EXPECT_NE(cmdlog().find("[twinhold][exit(4)]"), std::string::npos);  // 260 mod 256
}

TEST(ex_tables, EveryRowIsFilled) {
    for (int row = 0; row < EX_NROWS; row++) {
        ASSERT_NE(ex_msgtbl[row], nullptr) << row;
        ASSERT_NE(ex_causetbl[row], nullptr) << row;
        std::string m = ex_msgtbl[row], c = ex_causetbl[row];
        EXPECT_EQ(m.rfind("[EX_", 0), 0u) << row;
        EXPECT_EQ(c.rfind("[Cause ]:", 0), 0u) << row;
        EXPECT_NE(c.find("\n[Action]:"), std::string::npos) << row;
        EXPECT_EQ(c.back(), '\n') << row;
        // Rows are indexed by the negated code. Row 0 and the rows above EX_MAXCODE belong to no
        // code and must hold the unknown-code message, which no other row may use.
        bool own = row >= 1 && row <= EX_MAXCODE;
        EXPECT_EQ(m == "[EX_UNWERR] Unknown Error code", !own) << row;
        size_t pct = c.find('%');
        // A cause that takes the log directory has exactly one conversion, a %s, and other causes
        // have no percent sign. A new text has to agree with ex_cause_haslogdir.
        if (ex_cause_haslogdir(-row)) {
            EXPECT_EQ(c.substr(pct, 2), "%s") << row;
            EXPECT_EQ(c.find('%', pct + 1), std::string::npos) << row;
        } else {
            EXPECT_EQ(pct, std::string::npos) << row;
        }
    }
    EXPECT_STREQ(ex_msg(EX_EXTCTG), "[EX_EXTCTG] Extended CT group across RAIDs ");
    // Codes outside the table, here 0 and -129, get the unknown-code message.
    EXPECT_STREQ(ex_msg(0), "[EX_UNWERR] Unknown Error code");
    EXPECT_STREQ(ex_msg(-129), "[EX_UNWERR] Unknown Error code");
    int n = 0;
    // Adds up the predicate's results over -127 to -1; giving another cause text the directory
    // changes the expected total.
    for (int code = -127; code < 0; code++) n += ex_cause_haslogdir(code);
    EXPECT_EQ(n, 9);
}

}  // namespace
