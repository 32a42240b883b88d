// Instance start-up of the debug package: directories, files, defaults, the
// environment variables and their refusals, the removal that never follows a
// symbolic link.
#include "platform/debug_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "platform/os_files.h"
#include "tests/support/debug_reset.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// Each test sets environment variables and a directory tree, runs dg_init, and then looks at the
// control blocks, the files made, the captured log and the pending error record. The environment
// and the package state belong to the whole process, so resetall clears both before and after each
// test and between the rounds of a loop. The names listed here are the ones it unsets, besides
// TULVMINST; a variable set by a new test has to be added, or it leaks into later tests.
// TULVM_ROOT is not among them, so a test that changes it must put it back.
const char* const kVars[] = {"TULVM_LOG",    "TULVMPROMOD",  "TULVMCAPLUNM",  "TULVCM_SET_SCANDEV",
                             "TULVM_TRCSZ",  "TULVM_LOGSZ",  "TULVMFCTBL",    "TULVM_TRCLVL",
                             "TULVM_TRCBUF", "TULVM_TRCUENV", "TULVC_TRCSZ",  "TULVC_TRCLVL",
                             "TULVC_TRCBUF"};

bool isdir(const std::string& p) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a directory does not count as one.
    // The removal test depends on this to tell a real directory from the link it replaced.
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The variables go as well as the package state, since dg_init reads them again. The event sink
// has to be set anew after this call, which each caller that goes on to dg_init does. The instance
// number is reset last, when TULVMINST is already gone.
void resetall() {
    dgreset_package();
    dgevt_reset();
    for (const char* v : kVars) unsetenv(v);
    unsetenv("TULVMINST");
    tulvinst_reset();
}

// Events are discarded, because the tests here judge a start only by its return code, its records,
// its log and its files.
void evt_sink(int, int, const char*) {}

class DgInit : public ::testing::Test {
  protected:
    void SetUp() override {
        resetall();
        dg_evtsetsink(evt_sink);
        ASSERT_TRUE(root.ok());
    }
    void TearDown() override { resetall(); }

    // The default applies when neither TULVM_LOG nor TULVMINST is set. With an instance number the
    // directory is curlog followed by that number, so this path does not fit tests that set one.
    std::string defdir() const {
        return root.path("TULVM/log/curlog/tulvmlog_") + gethostnm();
    }
    std::string pending() const {
        // Bit 0x1 of the flags says that a generic record is present; without it the text is not
        // looked at. Most tests stream the result into their assertion, so a failed start names
        // its cause.
        return (dg_errstate_cur.flags & 0x1) ? dg_errstate_cur.generic.text : "";
    }

    tmproot root;
};

TEST_F(DgInit, DefaultsCreateFreshDirectoryAndFiles) {
    std::string dir = defdir();
    // Leftovers of an earlier run are planted, a subdirectory with a file in it, so the start has
    // to remove a tree and not just single files.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/old' && echo x > '" + dir + "/old/f'").c_str()), 0);
    ASSERT_EQ(dg_init(), 0) << pending();

    EXPECT_EQ(std::string(dg_dbgctl.logdir), dir);
    EXPECT_TRUE(isdir(dir));
    EXPECT_FALSE(files_exists(dir + "/old"));  // every start begins empty
    EXPECT_TRUE(files_exists(dir + "/tulvm_log.txt"));
    EXPECT_TRUE(files_exists(dir + "/tulvm_" + std::to_string(getmypid()) + "_trc.txt"));

    // The value 0x0B is made of bits 0x8, 0x2 and 0x1. Other tests here show two of them alone:
    // buffering off leaves 0x3, and tracing off leaves 0x9.
    EXPECT_EQ(dg_trcctl_live.flags, 0x0Bu);
    EXPECT_EQ(dg_trcctl_live.level, 4);
    for (uint8_t b : dg_trcctl_live.mask) ASSERT_EQ(b, 0xFF);
    // dg_trcctl_live steers this process, while the copy in dg_dbgctl is the one meant for the
    // commands. Without any variable set the two must be equal byte for byte.
    EXPECT_EQ(std::memcmp(&dg_dbgctl.trcctl, &dg_trcctl_live, sizeof dg_trcctl_live), 0);
    // Sizes are given in units of 1024 bytes, so the default limit is 1024 units; the TULVM_TRCSZ
    // value 2 used further down gives 2048.
    EXPECT_EQ(dg_trcwrap_live.limit, 1048576u);
    EXPECT_EQ(dg_dbgctl.trcwrap.limit, 1048576u);
    EXPECT_EQ(dg_fctblno, 2);
    EXPECT_EQ(dg_mgr.promod, 0);
    EXPECT_EQ(dg_mgr.instflags, 0u);

    // The log is closed before it is read, so the search sees the complete file.
    dg_exit();
    std::string log = files_slurp(dir + "/tulvm_log.txt");
    EXPECT_NE(log.find("Fibre address conversion TBL has been set to '2'\n"), std::string::npos);
    EXPECT_EQ(log.find("WARNING"), std::string::npos);  // no maintenance variable given
}

TEST_F(DgInit, LogBaseWithAndWithoutTrailingSeparator) {
    for (const char* tail : {"/", ""}) {
        resetall();
        dg_evtsetsink(evt_sink);
        // The base does not exist in the first round, so the start has to create it along with the
        // host directory. The second round meets the directory left by the first and must come to
        // the same path.
        std::string base = root.path("mylogs");
        setenv("TULVM_LOG", (base + tail).c_str(), 1);
        ASSERT_EQ(dg_init(), 0) << pending();
        std::string want = base + "/tulvmlog_" + gethostnm();
        EXPECT_EQ(std::string(dg_dbgctl.logdir), want) << "tail '" << tail << "'";
        EXPECT_TRUE(isdir(want));
    }
}

// A command takes the log directory from the instance only as a real path, so
// the instance resolves the base it reports; the install root's own text stays.
TEST_F(DgInit, LogBaseIsTakenAsItsRealPath) {
    struct row {
        const char* what;
        const char* root;  // TULVM_ROOT below the test root ("" keeps it)
        const char* log;   // TULVM_LOG below the test root, or null
        const char* inst;  // TULVMINST, or null
        const char* want;  // the log directory below the test root, host left out
    } rows[] = {
        {"default", "", nullptr, nullptr, "TULVM/log/curlog/tulvmlog_"},
        {"default of instance 3", "", nullptr, "3", "TULVM/log/curlog3/tulvmlog_"},
        {"default of instance 0", "", nullptr, "0", "TULVM/log/curlog0/tulvmlog_"},
        {"install root with a '..' component", "/sub/..", nullptr, nullptr,
         "TULVM/log/curlog/tulvmlog_"},
        {"TULVM_LOG with a '..' component", "", "/a/../logs", nullptr, "logs/tulvmlog_"},
        {"TULVM_LOG with '.' and doubled separators", "", "/./logs//x/", "5", "logs/x/tulvmlog_"},
        {"TULVM_LOG through a symbolic link", "", "/linked", nullptr, "target/tulvmlog_"},
    };
    // Only "sub" and "target" are made beforehand: the system can pass through "/sub/.." only if
    // "sub" exists, and the link needs a real target. The "a" and "logs" components are not there
    // yet, so those rows resolve a path that the start itself has to bring into being.
    ASSERT_EQ(system(("mkdir -p '" + root.path("sub") + "' '" + root.path("target") + "'").c_str()),
              0);
    ASSERT_EQ(symlink(root.path("target").c_str(), root.path("linked").c_str()), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        resetall();
        dg_evtsetsink(evt_sink);
        // The root is given with its unresolved text, such as one ending in "/sub/..", so that two
        // results can be told apart: the log directory comes out resolved, and osd_rootdir returns
        // the text unchanged.
        const std::string rootenv = root.dir() + r.root;
        setenv("TULVM_ROOT", rootenv.c_str(), 1);
        if (r.log != nullptr) setenv("TULVM_LOG", (root.dir() + r.log).c_str(), 1);
        if (r.inst != nullptr) setenv("TULVMINST", r.inst, 1);
        ASSERT_EQ(dg_init(), 0) << pending();
        const std::string want = root.path(r.want) + gethostnm();
        EXPECT_EQ(std::string(dg_dbgctl.logdir), want);
        EXPECT_EQ(std::string(dg_instlogf()), want + "/tulvm_log.txt");
        EXPECT_TRUE(files_exists(want + "/tulvm_log.txt"));
        // the root keeps its own text; only the socket names use its real path
        EXPECT_EQ(std::string(osd_rootdir()), rootenv);
        dg_exit();
    }
    // resetall leaves TULVM_ROOT alone, so the last row's value would otherwise remain set after
    // the loop.
    setenv("TULVM_ROOT", root.dir().c_str(), 1);
}

// Two instances of one host: a start of one leaves the other's log alone.
TEST_F(DgInit, InstancesKeepTheirOwnDefaultDirectory) {
    setenv("TULVMINST", "0", 1);
    ASSERT_EQ(dg_init(), 0) << pending();
    // The path is copied into a string because the reset and the second start overwrite
    // dg_dbgctl.logdir. The copy is needed again at the end to find the first instance's log.
    const std::string first = dg_dbgctl.logdir;
    dg_msgf("instance 0 was here\n");
    dg_exit();
    resetall();
    dg_evtsetsink(evt_sink);
    setenv("TULVMINST", "1", 1);
    ASSERT_EQ(dg_init(), 0) << pending();
    EXPECT_NE(std::string(dg_dbgctl.logdir), first);
    dg_exit();
    EXPECT_NE(files_slurp(first + "/tulvm_log.txt").find("instance 0 was here\n"),
              std::string::npos);
}

// The resolved base must fit the area the instance reports it in: a short
// text that resolves to a longer path is refused, not cut.
TEST_F(DgInit, ResolvedBaseTooLongIsRefused) {
    // The loop adds 41 characters a round, a slash and a name of 40, until the path has at least
    // 300. That is beyond the 255 allowed, while each single name stays short enough for the file
    // system.
    std::string deep = root.path("d");
    while (deep.size() < 300) deep += "/" + std::string(40, 'd');
    ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
    ASSERT_EQ(symlink(deep.c_str(), root.path("short").c_str()), 0);
    // The text of the variable is the short link, so a check of its length alone would let it
    // through; only the resolved path shows that it does not fit.
    setenv("TULVM_LOG", root.path("short").c_str(), 1);
    EXPECT_EQ(dg_init(), -1);
    const std::string want = "Log directory does not fit 255 characters once resolved (" +
                             std::to_string(deep.size()) + "): '" + deep + "'.";
    // The message contains the whole long path and can exceed the error record, so the expected
    // text is cut to the record's size less the terminating null.
    EXPECT_EQ(pending(), want.substr(0, sizeof dg_errstate_cur.generic.text - 1));
    EXPECT_EQ(dg_dbgctl.logdir[0], '\0');
}

TEST_F(DgInit, RelativeLogBaseMustExist) {
    // An absolute base is created when missing, but a relative one has to be resolved against the
    // current directory first, and that fails here because the path does not exist.
    setenv("TULVM_LOG", "no/such/dir/here", 1);
    EXPECT_EQ(dg_init(), -1);
    EXPECT_EQ(pending(), "Could not get absolute path to log directory.");
}

TEST_F(DgInit, RemovalNeverFollowsSymbolicLinks) {
    std::string outside = root.path("precious");
    ASSERT_EQ(system(("mkdir -p '" + outside + "' && echo keep > '" + outside + "/f'").c_str()), 0);
    std::string dir = defdir();
    // A link inside the log directory and, in a second round, the log
    // directory itself as a link: the target and its file stay.
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // The link stands where the start clears old content. The link itself must go, but clearing
    // must not step through it into the target.
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(dg_init(), 0) << pending();
    EXPECT_FALSE(files_exists(dir + "/link"));
    EXPECT_EQ(files_slurp(outside + "/f"), "keep\n");

    resetall();
    dg_evtsetsink(evt_sink);
    // The real directory from the first round has to go first, since symlink fails when the name
    // is already taken. Its parent stays, so the link can be put in its place.
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), dir.c_str()), 0);
    ASSERT_EQ(dg_init(), 0) << pending();
    EXPECT_TRUE(isdir(dir));  // a real directory took the link's place
    EXPECT_EQ(files_slurp(outside + "/f"), "keep\n");
}

// One start with a single variable set: rc is the return expected from dg_init, and logtext need
// only occur somewhere in the captured log.
struct envcase {
    const char* var;
    const char* value;
    int rc;
    const char* logtext;  // expected in the captured log (empty: nothing checked)
};

TEST_F(DgInit, EnvironmentChecks) {
    // The size limit follows from the unit of 1024 bytes: 2097151 * 1024 is still below 2^31,
    // while 2097152 * 1024 is exactly 2^31, and 4194304 * 1024 is 2^32, which would become 0 in 32
    // bits. Text without digits counts as 0, so "abc" is accepted as table 0 but refused as a
    // size. Level -1 is accepted although the refusal text names 0 to 15; it turns tracing off.
    const envcase cases[] = {
        {"TULVMFCTBL", "5", -1, "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(TULVMFCTBL)\n"},
        {"TULVMFCTBL", "-1", -1, "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(TULVMFCTBL)\n"},
        {"TULVMFCTBL", "99999999999999999999", -1, "FCTBLNO"},
        {"TULVMFCTBL", "4", 0, "Fibre address conversion TBL has been set to '4'\n"},
        {"TULVMFCTBL", "abc", 0, "Fibre address conversion TBL has been set to '0'\n"},
        {"TULVM_TRCSZ", "0", -1, "[ERROR]: requires 'size > 0' as environment variable(TULVM_TRCSZ)\n"},
        {"TULVM_TRCSZ", "abc", -1, "[ERROR]: requires 'size > 0' as environment variable(TULVM_TRCSZ)\n"},
        {"TULVM_TRCSZ", "2097152", -1, "[ERROR]: requires 'size <= 2097151' as environment variable(TULVM_TRCSZ)\n"},
        {"TULVM_TRCSZ", "4194304", -1, "[ERROR]: requires 'size <= 2097151' as environment variable(TULVM_TRCSZ)\n"},
        {"TULVM_LOGSZ", "-3", -1, "[ERROR]: requires 'size > 0' as environment variable(TULVM_LOGSZ)\n"},
        {"TULVM_TRCLVL", "16", -1, "[ERROR]: requires '0 <= level <= 15' as environment variable(TULVM_TRCLVL)\n"},
        {"TULVM_TRCLVL", "-1", 0, "TRCLVL,BUF,SZ are options for maintenance"},
    };
    for (const envcase& c : cases) {
        resetall();
        dg_evtsetsink(evt_sink);
        setenv(c.var, c.value, 1);
        // The capture is made after the reset and before dg_init, and anew for each case, so a
        // match can only come from the start under test.
        logcap cap;
        EXPECT_EQ(dg_init(), c.rc) << c.var << "=" << c.value;
        EXPECT_NE(cap.log.find(c.logtext), std::string::npos)
            << c.var << "=" << c.value << "\n" << cap.log;
    }
}

TEST_F(DgInit, TraceVariablesShapeTheControl) {
    setenv("TULVM_TRCSZ", "2", 1);
    setenv("TULVM_TRCLVL", "7", 1);
    setenv("TULVM_TRCBUF", "", 1);
    setenv("TULVM_TRCUENV", "", 1);
    logcap cap;
    ASSERT_EQ(dg_init(), 0) << pending();
    EXPECT_EQ(dg_trcwrap_live.limit, 2048u);
    EXPECT_EQ(dg_dbgctl.trcwrap.limit, 2048u);
    EXPECT_EQ(dg_trcctl_live.level, 7);
    EXPECT_EQ(dg_trcctl_live.flags, 0x3u);  // buffering off
    // TULVM_TRCUENV makes the changed settings reach the commands' copy too. The second half of
    // the test leaves it out, and there the live flags and the copy differ.
    EXPECT_EQ(std::memcmp(&dg_dbgctl.trcctl, &dg_trcctl_live, sizeof dg_trcctl_live), 0);
    const char* box =
        "/******************************* WARNING ************************************/\n"
        "/*  The internal trace control parameters of the TULV manager are changed.  */\n"
        "/*  TRCLVL,BUF,SZ are options for maintenance,and used for troubleshootings.*/\n"
        "/*  These trace control parameters should not be changed unless directed    */\n"
        "/*  by a FXTS service representative.                                       */\n"
        "/******************************* WARNING ************************************/\n";
    EXPECT_NE(cap.log.find(box), std::string::npos) << cap.log;

    resetall();
    dg_evtsetsink(evt_sink);
    setenv("TULVM_TRCLVL", "-1", 1);
    ASSERT_EQ(dg_init(), 0);
    // Level -1 takes only bit 0x2 out of the default: 0x0B becomes 0x09.
    EXPECT_EQ(dg_trcctl_live.flags, 0x9u);  // tracing off, the rest kept
    // Without TULVM_TRCUENV the commands keep the defaults.
    EXPECT_EQ(dg_dbgctl.trcctl.flags, 0x0Bu);
}

TEST_F(DgInit, InstanceFlagsFromEnvironment) {
    setenv("TULVMPROMOD", "", 1);
    setenv("TULVMCAPLUNM", "1", 1);
    setenv("TULVCM_SET_SCANDEV", std::string(300, 's').c_str(), 1);
    logcap cap;
    ASSERT_EQ(dg_init(), 0);
    EXPECT_EQ(dg_mgr.promod, 1);
    EXPECT_EQ(dg_mgr.instflags, 0x10000u);
    // A device text that is too long is cut to 255 characters and the start goes on, unlike a log
    // directory that does not fit, which is refused.
    EXPECT_EQ(std::string(dg_scandev()), std::string(255, 's'));
    EXPECT_NE(cap.log.find("TULVM has been set to enable 'boxsetup' command on 'ENV'.\n"),
              std::string::npos);
}

TEST_F(DgInit, LimitedLogWraps) {
    setenv("TULVM_LOGSZ", "1", 1);
    ASSERT_EQ(dg_init(), 0) << pending();
    EXPECT_EQ(dg_ini.logwrap.limit, 1024u);
    // Each message is 61 bytes with its newline, so 100 of them make 6100 bytes and pass the 1024
    // byte limit several times over.
    for (int i = 0; i < 100; ++i) dg_msgf("%s\n", std::string(60, 'a' + i % 26).c_str());
    dg_exit();
    struct stat st;
    ASSERT_EQ(stat((defdir() + "/tulvm_log.txt").c_str(), &st), 0);
    // The bound is the limit plus one, because the wrap writer puts blanks up to and including the
    // offset equal to the limit.
    EXPECT_LE(st.st_size, 1025);
}

TEST_F(DgInit, UncreatableDirectoriesFail) {
    // A regular file where a directory must go stops even a privileged run.
    std::string blocker = root.path("TULVM/log/curlog");
    ASSERT_EQ(system(("mkdir -p '" + root.path("TULVM/log") + "' && : > '" + blocker + "'").c_str()), 0);
    // The default directory and a base named by TULVM_LOG fail differently: here the generic
    // record stays pending for the caller.
    EXPECT_EQ(dg_init(), -1);
    EXPECT_EQ(pending(), "Could not create domain log directory '" + defdir() + "'.");

    // The base named by TULVM_LOG: the record is reported at once and cleared.
    resetall();
    dg_evtsetsink(evt_sink);
    std::string base = blocker + "/sub";
    setenv("TULVM_LOG", base.c_str(), 1);
    // Once the record has been cleared, the captured log is the only place where the reason can
    // still be seen, so this round needs the capture and the first one does not.
    logcap cap;
    EXPECT_EQ(dg_init(), -1);
    EXPECT_EQ(pending(), "");
    EXPECT_NE(cap.log.find("Could not create log directory '" + base + "'."), std::string::npos)
        << cap.log;
}

}  // namespace
