// Error records and their report, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/debug_log.h"
#include "platform/identity.h"
#include "tests/support/log_capture.h"

namespace {

// Records errors through DG_SETERR, prints them with dg_prterr and compares the captured log with
// text built by banner() and block(). Pending records live in the process-wide dg_errstate_cur, so
// the fixture discards them before and after each test. Discarding also makes the banner due
// again, which is why a first report is expected to begin with it. Expected blocks are built from
// the stored record, so their times match whatever the clock says.
struct ErrReport : ::testing::Test {
    void SetUp() override { dg_discarderr(); }
    void TearDown() override { dg_discarderr(); }
    logcap cap;
};

// The version lines are literal, so a new version number has to be changed here as well. Host,
// user and process differ by machine and are asked for at run time.
std::string banner() {
    return std::string("*********** SYSTEM ERROR ***********\n") +
           "P.P.   : Zentrava for WindowsNT/x64\n"
           "Model  : Zentrava/WindowsNT/x64\n"
           "Ver&Rev: 01-49-03/01\n"
           "Release: Production(GA)\n\n"
           "   Host: " +
           gethostnm() +
           "\n"
           "EUserId: " +
           *getusrname(0) +
           " (0)\n"
           "Process: " +
           std::to_string(getpid()) + "\n\n";
}

// dg_ctime ends its text in a newline of its own, so none is added before SrcFile.
std::string block(const dg_errrec& r) {
    return "ErrInfo: " + std::string(r.text) + "\nErrTime: " + dg_ctime(r.time) +
           "SrcFile: " + r.srcfile + "\nSrcLine: " + std::to_string(r.srcline) + "\n\n";
}

TEST_F(ErrReport, NothingPendingPrintsNothing) {
    dg_prterr();
    EXPECT_EQ(cap.log, "");
}

TEST_F(ErrReport, GenericRecordWithBannerOnce) {
    int64_t before = dg_time();
    // Holds the number of the next line, so the DG_SETERR call must stay directly below it.
    int line = __LINE__ + 1;
    EXPECT_EQ(DG_SETERR(DG_ERR_GENERIC, "Could not open %s (%d).", "x.conf", 7), 0x1);
    const dg_errrec& g = dg_errstate_cur.generic;
    EXPECT_STREQ(g.text, "Could not open x.conf (7).");
    EXPECT_STREQ(g.srcfile, "error_records_test.cpp");
    EXPECT_EQ(g.srcline, line);
    EXPECT_GE(g.time, before);
    EXPECT_LE(g.time, dg_time());

    dg_prterr();
    EXPECT_EQ(cap.log, banner() + "[Generic Call Error]\n" + block(g));

    // dg_prterr clears nothing; the banner is not repeated.
    cap.clear();
    dg_prterr();
    EXPECT_EQ(cap.log, "[Generic Call Error]\n" + block(g));
}

TEST_F(ErrReport, SystemCallRecordsByPrefix) {
    // The first character of the name picks the wording: none prints errno, # prints LastErr, @
    // prints WSAerr with the number in hex as well (111 is 0x6f). The mark itself is not printed.
    // The numbers are the Linux errno values.
    const struct {
        const char* name;
        int err;
        std::string line;
    } rows[] = {
        {"open", ENOENT, "SysCall: open\nErrorno: 2 (" + std::string(strerror(ENOENT)) + ")\n"},
        {"#FindFirstFile", ENOTDIR,
         "SysCall: FindFirstFile\nLastErr: 20 (" + std::string(strerror(ENOTDIR)) + ")\n"},
        {"@sendto", ECONNREFUSED, "SysCall: sendto\nWSAerr : 111(0x0000006f) (See winsock2.h)\n"},
    };
    for (const auto& r : rows) {
        // Without the discard, the rows after the first would print no banner and the comparison
        // would fail.
        dg_discarderr();
        cap.clear();
        errno = r.err;
        // The result 0x6 joins two bits: 0x4 for the call with its error number and 0x2 for the
        // system record that holds the text.
        EXPECT_EQ(DG_SETERR(DG_ERR_SYSCALL, r.name, "Opening dir '%s'.", "/x"), 0x6);
        EXPECT_EQ(dg_errstate_cur.syscall.errnum, r.err);
        dg_prterr();
        EXPECT_EQ(cap.log,
                  banner() + "[System Call Error]\n" + r.line + block(dg_errstate_cur.system))
            << r.name;
    }
}

// The system call is recorded first but printed last: the report has a fixed order and does not
// follow the order of recording.
TEST_F(ErrReport, AllThreeRecordsInOrder) {
    errno = EACCES;
    DG_SETERR(DG_ERR_SYSCALL, "unlink", "Removing file '%s'.", "/a");
    DG_SETERR(DG_ERR_GENERIC, "Could not clean up.");
    dg_prterr();
    std::string want = banner() + "[Generic Call Error]\n" + block(dg_errstate_cur.generic) +
                       "[System Call Error]\nSysCall: unlink\nErrorno: 13 (" + strerror(EACCES) +
                       ")\n" + block(dg_errstate_cur.system);
    EXPECT_EQ(cap.log, want);
}

TEST_F(ErrReport, SecondOfSameKindReplacesFirst) {
    DG_SETERR(DG_ERR_GENERIC, "first");
    // Kind 3 fills the same record as DG_ERR_GENERIC, so the first text is lost and not queued.
    DG_SETERR(3, "second");
    dg_prterr();
    EXPECT_EQ(cap.log.find("first"), std::string::npos);
    EXPECT_NE(cap.log.find("ErrInfo: second\n"), std::string::npos);
}

TEST_F(ErrReport, InternalErrorTakesNoFormat) {
    // Kind 6: generic with the internal flag; nothing after the line is read.
    EXPECT_EQ(dg_seterr(DG_ERR_GENERIC | DG_ERR_INTERNAL, "dir/sub/mod.cpp", 12), 0x1);
    EXPECT_STREQ(dg_errstate_cur.generic.text, "Internal Error");
    EXPECT_STREQ(dg_errstate_cur.generic.srcfile, "mod.cpp");
    // The result collects what is pending: 0x1 from the generic record above plus 0x2 for this one
    // gives 0x3. The source name is cut at a backslash just as it is at a slash.
    EXPECT_EQ(dg_seterr(DG_ERR_SYSTEM | DG_ERR_INTERNAL, "a\\b.cpp", 3), 0x3);
    EXPECT_STREQ(dg_errstate_cur.system.text, "Internal Error");
    EXPECT_STREQ(dg_errstate_cur.system.srcfile, "b.cpp");
}

// dg_clrerr drops the records but remembers that the banner was printed; dg_discarderr forgets
// that too.
TEST_F(ErrReport, ClearKeepsBannerDoneDiscardPrintsItAgain) {
    DG_SETERR(DG_ERR_SYSTEM, "one");
    dg_prterr();
    dg_clrerr();
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
    cap.clear();
    DG_SETERR(DG_ERR_SYSTEM, "two");
    dg_prterr();
    EXPECT_EQ(cap.log.find("SYSTEM ERROR"), std::string::npos);

    dg_discarderr();
    cap.clear();
    DG_SETERR(DG_ERR_SYSTEM, "three");
    dg_prterr();
    // Searching backwards from position 0 can match nowhere but at the start, so this tests that
    // the log begins with the banner.
    EXPECT_EQ(cap.log.rfind(banner(), 0), 0u) << cap.log;
}

// Long input is cut and not refused: 1000 characters of text become 299 and a name of 300 becomes
// 99.
TEST_F(ErrReport, LongTextsAreCut) {
    std::string longtext(1000, 'e');
    std::string longname(300, 'n');
    DG_SETERR(DG_ERR_SYSCALL, longname.c_str(), "%s", longtext.c_str());
    EXPECT_EQ(std::strlen(dg_errstate_cur.system.text), 299u);
    EXPECT_EQ(std::strlen(dg_errstate_cur.syscall.callname), 99u);
}

// A caller may record an error first and look at errno afterwards. dg_setsyscall does the same
// capture into a record the caller supplies.
TEST_F(ErrReport, ErrnoSurvivesRecording) {
    errno = EPIPE;
    DG_SETERR(DG_ERR_SYSCALL, "write", "w");
    EXPECT_EQ(errno, EPIPE);
    dg_syscallrec rec{};
    errno = EBADF;
    dg_setsyscall(&rec, "close");
    EXPECT_EQ(rec.errnum, EBADF);
    EXPECT_STREQ(rec.callname, "close");
}

// The text depends on the local time zone, so the expected one comes from ctime_r. That form is 25
// characters with its newline, and a negative time gives null instead of text.
TEST(ErrTime, CtimeForm) {
    EXPECT_EQ(dg_ctime(-1), nullptr);
    time_t t = 1797475471;
    char want[64];
    ctime_r(&t, want);
    EXPECT_STREQ(dg_ctime(1797475471), want);
    std::string s = dg_curtime();
    EXPECT_EQ(s.size(), 25u);
    EXPECT_EQ(s.back(), '\n');
}

}  // namespace
