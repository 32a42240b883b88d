// Command log: header lines (masking, the 800-character cut), the writer and
// its file, rotation to the old-log name, the settings file, STDERROUT.
#include "platform/command_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "tests/support/error_capture.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

// Checks the command log from header text to closed file, each test in a fresh temporary root with
// the log's environment variables unset and the cached state dropped. Header tests fill the shared
// dg_dbgctl buffers through dg_setcmdhdr and read them back. File tests pass text to cmdlogwr,
// directly or through the dg hooks, and then call it with null to close; rotation is decided at
// that close, so files are inspected after it. A test that changes a setting already read calls
// cmdlog_reset before asking again, and TearDown resets once more so that nothing reaches the next
// test.
class CmdLog : public ::testing::Test {
   protected:
    tmproot root;
    void SetUp() override {
        for (const char* v :
             {"TULVC_LOG", "TULVC_LOGSZ", "TULVMINST", "TULVC_AUTH_UID", "TULVCM_INQ_TOV"})
            unsetenv(v);
        tulvinst_reset();
        tulvid_reset();
        cmdlog_reset();
        dg_pkgreset();
        dg_clrerr();
    }
    void TearDown() override {
        cmdlog_reset();
        dg_pkgreset();
        for (const char* v : {"TULVC_LOG", "TULVC_LOGSZ", "TULVC_AUTH_UID", "TULVCM_INQ_TOV"})
            unsetenv(v);
    }
    // Returns a copy, since the next dg_setcmdhdr call rewrites the shared buffer.
    std::string hdr2(std::vector<const char*> argv) {
        dg_setcmdhdr("TULV", static_cast<int>(argv.size()), argv.data());
        return dg_dbgctl.hdr2;
    }
};

// The hidden word is found by its place after the option: two words on for "-login", "-p password"
// and "-p kycd", one word on for the joined forms "-ppassword" and "-pkycd". The mask is five
// stars whatever the length, so "pw" and "--secret" look alike. With "-login -login u pw" the
// first option points at "u", but the second moves the place on to "pw", which leaves "u"
// readable.
TEST_F(CmdLog, PasswordMasking) {
    struct row {
        std::vector<const char*> argv;
        const char* want;
    };
    const row rows[] = {
        {{"twinhold", "-login", "user", "pw", "-g", "grp"},
         "CMDLINE : twinhold -login user ***** -g grp\n"},
        {{"twinhold", "-p", "password", "pw", "x"}, "CMDLINE : twinhold -p password ***** x\n"},
        {{"twinhold", "-p", "kycd", "pw"}, "CMDLINE : twinhold -p kycd *****\n"},
        {{"twinhold", "-ppassword", "pw"}, "CMDLINE : twinhold -ppassword *****\n"},
        {{"twinhold", "-pkycd", "pw"}, "CMDLINE : twinhold -pkycd *****\n"},
        // An option word in the password position stays readable ...
        {{"twinhold", "-login", "user", "-I1", "pw"}, "CMDLINE : twinhold -login user -I1 pw\n"},
        // ... but a word beginning "--" is no option word: it is hidden.
        {{"twinhold", "-login", "user", "--secret"}, "CMDLINE : twinhold -login user *****\n"},
        // A later login option moves the position.
        {{"t", "-login", "-login", "u", "pw"}, "CMDLINE : t -login -login u *****\n"},
        {{"t"}, "CMDLINE : t\n"},
    };
    for (const row& r : rows) EXPECT_EQ(hdr2(r.argv), r.want);
}

TEST_F(CmdLog, HeaderLineOneErrorThenNormal) {
    // The temporary vector dies at the end of this statement, so the header text has to be built
    // during the call and not from a kept argv pointer.
    dg_setcmdhdr("TULV[3]", 1, std::vector<const char*>{"x"}.data());
    std::string h1 = dg_dbgctl.hdr1;
    std::string want = std::string("COMMAND ERROR  : EUserId for TULV[3] : ") + geteuser() + "  ";
    EXPECT_EQ(h1.substr(0, want.size()), want);
    EXPECT_EQ(h1.back(), '\n');
    dg_pkg.once[DG_ONCE_LOGHOOK] = true;
    // A null name with count 0 turns the error header into the normal one. Both prefixes are 17
    // characters long, so everything from offset 17 on, the name TULV[3] included, must stay as
    // the first call left it.
    dg_setcmdhdr(nullptr, 0, nullptr);
    std::string n1 = dg_dbgctl.hdr1;
    EXPECT_EQ(n1.substr(0, 17), "COMMAND NORMAL : ");
    EXPECT_EQ(n1.substr(17), h1.substr(17));
    EXPECT_TRUE(dg_pkg.once[DG_ONCE_LOGHOOK]);  // count 0 leaves the flags
    // A call that does bring words starts a new command and clears the once flags.
    dg_setcmdhdr("TULV", 1, std::vector<const char*>{"y"}.data());
    EXPECT_FALSE(dg_pkg.once[DG_ONCE_LOGHOOK]);
}

TEST_F(CmdLog, CommandLineCutBefore800) {
    std::vector<std::string> words;
    for (int i = 0; i < 100; ++i) words.push_back("word" + std::to_string(100000 + i));  // 10 chars
    std::vector<const char*> argv;
    // Pointers are taken only after all the words are in place: growing the vector moves the
    // strings and would leave earlier c_str() results dangling.
    for (auto& w : words) argv.push_back(w.c_str());
    std::string h = hdr2(argv);
    ASSERT_LT(h.size(), 800u);
    EXPECT_EQ(h.back(), '\n');
    // 10 + 71 * 11 = 791; the 72nd word would reach 802.
    EXPECT_EQ(h.size(), 791u);
    // Index 70 is the 71st word, and the newline follows it directly: the cut falls between words,
    // and the newline takes the place of the last separator.
    EXPECT_NE(h.find("word100070\n"), std::string::npos);
    EXPECT_EQ(h.find("word100071"), std::string::npos);
}

TEST_F(CmdLog, WriterCreatesLogWithHeadersOnce) {
    dg_setcmdhdr("TULV", 2, std::vector<const char*>{"twinhold", "-g"}.data());
    // With cmdlogwr as the hook, the text of dg_logf and dg_msgf reaches the log file; the null
    // call below closes it so that it can be read back whole.
    dg_sethooks(cmdlogwr, nullptr);
    dg_logf("ERROR: first\n");
    dg_msgf("second\n");
    cmdlogwr(nullptr);
    std::string logf = getcmdlogf();
    EXPECT_EQ(logf, root.path("TULVM/log/tulvc_") + gethostnm() + "_log.txt");
    std::string s = files_slurp(logf);
    EXPECT_EQ(s.rfind("COMMAND ERROR  : EUserId for TULV", 0), 0u);
    EXPECT_NE(s.find("CMDLINE : twinhold -g\n"), std::string::npos);
    EXPECT_NE(s.find("- ERROR: first\nsecond\n"), std::string::npos);
    // Searching from offset 1 skips the header that opens the file, so a hit would mean that the
    // second message had written the headers again.
    EXPECT_EQ(s.find("COMMAND", 1), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(logf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The next run appends.
    cmdlogwr("third\n");
    // Text given straight to cmdlogwr gets no header, so the reopened file is exactly the old
    // content plus this line.
    cmdlogwr(nullptr);
    EXPECT_EQ(files_slurp(logf), s + "third\n");
}

TEST_F(CmdLog, InstanceNumberNamesTheDirectory) {
    setenv("TULVMINST", "3", 1);
    // The reset makes the number be read again from the changed environment; the one at the end
    // keeps instance 3 from leaking into later tests, as TearDown does not unset TULVMINST.
    tulvinst_reset();
    EXPECT_EQ(std::string(getcmdlogdir()), root.path("TULVM/log3"));
    unsetenv("TULVMINST");
    tulvinst_reset();
}

// Here the closing call returns 1 like the write, whereas closing a log file returns 0. Not even
// the log directory may be created.
TEST_F(CmdLog, StderrOutWritesNoFile) {
    setenv("TULVC_LOG", "STDERROUT", 1);
    int r1 = 0, r2 = 0;
    std::string err = errcap_run([&] {
        r1 = cmdlogwr("to stderr\n");
        r2 = cmdlogwr(nullptr);
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(err, "to stderr\n");
    EXPECT_FALSE(files_exists(root.path("TULVM/log")));
}

// The setting counts units of 1024 bytes, and only a size above the limit rotates: with a limit of
// 1024, a log of 1024 bytes stays and one of 1025 moves. The close returns 0 in both cases.
TEST_F(CmdLog, RotationPastTheLimitOnly) {
    setenv("TULVC_LOGSZ", "1", 1);
    EXPECT_EQ(getcmdlogsz(), 1024);
    struct tc {
        size_t size;
        bool rotated;
    };
    for (tc c : {tc{1024, false}, tc{1025, true}}) {
        std::string logf = getcmdlogf(), old = getcmdoldlogf();
        unlink(logf.c_str());
        unlink(old.c_str());
        std::string text(c.size, 'x');
        ASSERT_EQ(cmdlogwr(text.c_str()), 1);
        EXPECT_EQ(cmdlogwr(nullptr), 0);
        EXPECT_EQ(files_exists(old), c.rotated) << c.size;
        EXPECT_EQ(files_exists(logf), !c.rotated) << c.size;
    }
    // An existing old log is replaced.
    std::string text(2000, 'y');
    // The loop's last case left 1025 bytes of 'x' under the old-log name; they must be gone
    // afterwards, not appended to.
    cmdlogwr(text.c_str());
    cmdlogwr(nullptr);
    EXPECT_EQ(files_slurp(getcmdoldlogf()), text);
}

// Another command may have moved the log while this one held it open: the
// name then bears a newer file, which must stay, and the generation under the
// old-log name must not be replaced by it.
TEST_F(CmdLog, RotationOnlyOfTheFileWritten) {
    setenv("TULVC_LOGSZ", "1", 1);
    enum class other { none, rotated, removed };
    struct tc {
        const char* what;
        other meanwhile;
        const char* logf;  // the log name's text after the close; null: no file
        bool oldmine;      // the old-log name holds what this command wrote
    } rows[] = {
        {"the name still holds the file written", other::none, nullptr, true},
        {"another command rotated and wrote anew", other::rotated, "newer", true},
        {"the log was removed", other::removed, nullptr, false},
    };
    for (const tc& c : rows) {
        SCOPED_TRACE(c.what);
        const std::string logf = getcmdlogf(), old = getcmdoldlogf();
        unlink(logf.c_str());
        unlink(old.c_str());
        // At 1504 bytes the written file is over the 1024 limit in every row, so size alone would
        // call for a rotation; what differs is whether the log name still leads to that file.
        const std::string mine = "mine" + std::string(1500, 'm');
        ASSERT_EQ(cmdlogwr(mine.c_str()), 1);
        if (c.meanwhile == other::rotated) {
            // Renaming does not disturb an open descriptor, so the writer still holds its own
            // file, now under the old-log name. The temporary stream below is closed at the end of
            // its statement, so "newer" is on disk before the writer closes.
            ASSERT_EQ(rename(logf.c_str(), old.c_str()), 0);
            std::ofstream(logf) << "newer";
        } else if (c.meanwhile == other::removed) {
            ASSERT_EQ(unlink(logf.c_str()), 0);
        }
        EXPECT_EQ(cmdlogwr(nullptr), 0);
        EXPECT_EQ(files_exists(logf), c.logf != nullptr);
        if (c.logf != nullptr) {
            EXPECT_EQ(files_slurp(logf), c.logf);
        }
        EXPECT_EQ(files_exists(old), c.oldmine);
        if (c.oldmine) {
            EXPECT_EQ(files_slurp(old), mine);
        }
    }
}

TEST_F(CmdLog, SignalSafeCloseRotatesOncePrepared) {
    setenv("TULVC_LOGSZ", "1", 1);
    // Preparation comes after the limit is set and before the log is written; cmdlog_sigclose then
    // takes the place of cmdlogwr(nullptr) and must rotate the 1500 bytes in the same way.
    cmdlog_sigprep();
    std::string text(1500, 'z');
    cmdlogwr(text.c_str());
    EXPECT_EQ(cmdlog_sigclose(), 0);
    EXPECT_TRUE(files_exists(getcmdoldlogf()));
    EXPECT_FALSE(files_exists(getcmdlogf()));
}

TEST_F(CmdLog, LogThroughSymlinkIsRefused) {
    std::string victim = root.path("victim");
    { std::ofstream(victim) << "keep"; }
    // The directory is made by hand because the link has to stand under the log's name before the
    // writer first opens it.
    mkdir(root.path("TULVM/log").c_str(), 0755);
    ASSERT_EQ(symlink(victim.c_str(), getcmdlogf()), 0);
    int r = 0;
    errcap_quiet([&] { r = cmdlogwr("text\n"); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(files_slurp(victim), "keep");
}

// In a trusted root, a log directory reached through another user's link or
// directory (on the text as given, relative or below the root) is not
// written: the text goes to standard error with one line saying why, and
// nothing appears where the link leads. Root's own link is followed.
TEST_F(CmdLog, LogPlaceAnotherUserCouldRedirectIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give names away";
    const uid_t nobody = 65534;
    ASSERT_EQ(mkdir(root.path("TULVM/log").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.path("away").c_str(), 0755), 0);
    ASSERT_EQ(symlink(root.path("away").c_str(), root.path("TULVM/log/theirs").c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and give away the target
    // directory, which must stay root's so that the link is the only thing to object to.
    ASSERT_EQ(lchown(root.path("TULVM/log/theirs").c_str(), nobody, nobody), 0);
    ASSERT_EQ(symlink(root.path("away").c_str(), root.path("TULVM/log/ours").c_str()), 0);
    ASSERT_EQ(mkdir(root.path("TULVM/log/given").c_str(), 0755), 0);
    ASSERT_EQ(chown(root.path("TULVM/log/given").c_str(), nobody, nobody), 0);
    const struct {
        const char* what;
        std::string log;  // TULVC_LOG
        std::string why;  // the line on standard error after the log's text; "": written
    } rows[] = {
        {"below the root through their link", "/TULVM/log/theirs",
         "symbolic link '" + root.path("TULVM/log/theirs") +
             "' (owner uid 65534, mode 0777) "
             "belongs to another user"},
        {"relative, through the root and their link", files_fromcwd(root.path("TULVM/log/theirs")),
         "symbolic link '" + root.path("TULVM/log/theirs") +
             "' (owner uid 65534, mode 0777) "
             "belongs to another user"},
        {"their directory below the root", "/TULVM/log/given/sub",
         "'" + root.path("TULVM/log/given") +
             "' (owner uid 65534, gid 65534, mode 0755) can be "
             "written by another user"},
        {"root's own link", "/TULVM/log/ours", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the place chosen for the previous row, so that TULVC_LOG is looked at afresh.
        cmdlog_reset();
        setenv("TULVC_LOG", r.log.c_str(), 1);
        int rc = 0;
        const std::string err = errcap_run([&] { rc = cmdlogwr("text\n"); });
        const std::string logf = getcmdlogf();
        // Where the text would land if the link were followed: the log's own file name, placed in
        // the directory the links lead to.
        const std::string written = root.path("away") + logf.substr(logf.rfind('/'));
        if (r.why.empty()) {
            EXPECT_EQ(rc, 1) << err;
            EXPECT_EQ(files_slurp(written), "text\n");
            EXPECT_EQ(unlink(written.c_str()), 0);
            continue;
        }
        EXPECT_EQ(rc, -1);
        // The reason comes first and the text after it, so a refused log still loses no output.
        EXPECT_EQ(err,
                  "log directory '" + std::string(getcmdlogdir()) + "': " + r.why + "\ntext\n");
        EXPECT_NE(access(written.c_str(), F_OK), 0);
        EXPECT_NE(access(root.path("TULVM/log/given/sub").c_str(), F_OK), 0);
        EXPECT_TRUE(cmdlog_tostderr());
    }
}

TEST_F(CmdLog, SettingsFileLookups) {
    mkdir(root.path("TULVM/log").c_str(), 0755);
    {
        std::ofstream conf(getcmdconf());
        conf << "# TULVC_LOGSZ=7 commented out\n"
             << "\n"
             << "other   TULVC_LOGSZ=2\tmore\n"
             << "twinhold=0 twinprobe=1\n"
             << "TULVC_LOGSZ=9\n";
    }
    // The commented 7 is skipped and the first real entry wins over the later 9: 2 * 1024 = 2048.
    // The entry need not begin its line, and its value ends at the tab.
    EXPECT_EQ(getcmdlogsz(), 2048);
    // chkcmdconf returns 0 when the file gives the name exactly this value, and nonzero otherwise.
    EXPECT_EQ(chkcmdconf("twinhold", 0), 0);
    EXPECT_EQ(chkcmdconf("twinprobe", 1), 0);
    EXPECT_NE(chkcmdconf("twinhold", 1), 0);
    // The text "twinhold=0 " does occur in the file, but it is not a name there, so a plain
    // substring search would wrongly match.
    EXPECT_NE(chkcmdconf("twinhold=0 ", 0), 0);
    const char* v = slkdgfget(0, getcmdconf(), "TULVC_LOGSZ");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "2");
    EXPECT_EQ(slkdgfget(0, root.path("missing.conf").c_str(), "TULVC_LOGSZ"), nullptr);
    // The environment wins over the file.
    cmdlog_reset();
    setenv("TULVC_LOGSZ", "3", 1);
    EXPECT_EQ(getcmdlogsz(), 3072);
    cmdlog_reset();
    setenv("TULVC_LOGSZ", "abc", 1);
    // A value that is no number gives 0 and does not fall back to the file's 2048.
    EXPECT_EQ(getcmdlogsz(), 0);
}

TEST_F(CmdLog, AuthPathAndInquiryTimeout) {
    std::string base = root.path("TULVM/usr/var/") + gethostnm() + "_" + *getusrname(0);
    EXPECT_EQ(std::string(getauthpath()), base);
    cmdlog_reset();
    setenv("TULVC_AUTH_UID", "ops", 1);
    EXPECT_EQ(std::string(getauthpath()), base + "_ops");
    // The value becomes part of a file name, so separators of either kind and ".." give null
    // instead of a path.
    for (const char* bad : {"../x", "a/b", "a\\b", ".."}) {
        cmdlog_reset();
        setenv("TULVC_AUTH_UID", bad, 1);
        const char* p = nullptr;
        errcap_quiet([&] { p = getauthpath(); });
        EXPECT_EQ(p, nullptr) << bad;
    }
    // With nothing set the timeout is 2000. That answer has now been read, hence the reset before
    // the environment supplies 3500.
    EXPECT_EQ(getinqtov(), 2000);
    cmdlog_reset();
    setenv("TULVCM_INQ_TOV", "3500", 1);
    EXPECT_EQ(getinqtov(), 3500);
}

}  // namespace
