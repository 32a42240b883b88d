// Identity, version banner and the instance start-up log.
#include "platform/identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// Checks the version record and its text forms, the banner and start lines, host and user names,
// and the start-up log from its path to its file. The paths depend on the root directory,
// TULVM_LOG and the instance number. Tests therefore set up a temporary root and the environment,
// then call tulvid_reset before asking for a path. They reset again at the end, so that no later
// test works with a path into a removed directory.
TEST(Identity, VersionRecord) {
    const verrec* own = getverrec();
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 49);
    EXPECT_EQ(own->reltype, 3);
    EXPECT_EQ(own->revision, 1);
    char text[24];
    EXPECT_STREQ(fmtverrec(text, own), "01-49-03/01");
    EXPECT_STREQ(getverstr(), "01-49-03/01");
    verrec other = *own;
    EXPECT_EQ(chkverrec(&other), 1);
    // A difference in the last field alone is enough for a refusal.
    other.revision = 2;
    EXPECT_EQ(chkverrec(&other), 0);
    EXPECT_EQ(chkverrec(nullptr), 0);
    verrec copy{};
    EXPECT_EQ(cpverrec(&copy), &copy);
    EXPECT_EQ(std::memcmp(&copy, own, sizeof(copy)), 0);
    // The fields are major, minor, release type and revision, each padded to two digits, so 2, 3,
    // 1, 10 becomes 02-03-01/10.
    const verrec beta = {2, 3, 1, 10};
    EXPECT_STREQ(fmtverrec(text, &beta), "02-03-01/10");
    EXPECT_STREQ(getmodel(), "Zentrava/WindowsNT/x64");
    const char* names[] = {"Alpha", "Beta", "Sample", "Production(GA)", ""};
    // Index 4 lies past the last release type and gives an empty text, not null.
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(getreltype(i), names[i]);
}

TEST(Identity, BannerAndIdentityLines) {
    logcap cap;
    const verrec sample = {1, 2, 2, 3};
    dg_prtver(&sample);
    EXPECT_EQ(cap.log,
              "P.P.   : Zentrava for WindowsNT/x64\n"
              "Model  : Zentrava/WindowsNT/x64\n"
              "Ver&Rev: 01-02-02/03\n"
              "Release: Sample\n\n");
    cap.clear();
    dg_prtid();
    EXPECT_EQ(cap.log, std::string("   Host: ") + gethostnm() + "\nEUserId: " + geteuser() +
                           "\nProcess: " + std::to_string(getpid()) + "\n\n");
    cap.clear();
    dg_prtstart();
    std::string head = std::string("\nP.P.   : Zentrava for WindowsNT/x64\n") +
                       "Model  : Zentrava/WindowsNT/x64\nVer&Rev: 01-49-03/01\n"
                       "Release: Production(GA)\n\nTULVM(" +
                       gethostnm() + " " + std::to_string(getpid()) + ") started by " + geteuser() +
                       " on ";
    // The start line ends in the current time, so the fixed part is compared exactly and the rest
    // by its length: 25 characters of time text and one more newline make 26.
    ASSERT_EQ(cap.log.compare(0, head.size(), head), 0) << cap.log;
    // The time text ends in its own newline and the line adds another.
    ASSERT_EQ(cap.log.size(), head.size() + 26);
    EXPECT_EQ(cap.log.substr(cap.log.size() - 2), "\n\n");
    EXPECT_NE(cap.log[cap.log.size() - 3], '\n');
}

// The name is cut at the first dot, and "Unknown" stands in when nothing is left, which covers
// both the empty name and one that starts with a dot.
TEST(Identity, HostName) {
    char buf[200];
    const struct {
        const char* raw;
        const char* want;
    } rows[] = {
        {"node1.example.com", "node1"}, {"", "Unknown"}, {"plain", "plain"}, {".lead", "Unknown"}};
    for (const auto& r : rows) {
        fmthostnm(buf, sizeof(buf), r.raw);
        EXPECT_STREQ(buf, r.want) << r.raw;
    }
    // gethostname need not terminate a name it has to cut, so the last byte is kept out of its
    // reach and stays zero.
    char raw[256] = {};
    gethostname(raw, sizeof(raw) - 1);
    fmthostnm(buf, sizeof(buf), raw);
    EXPECT_STREQ(gethostnm(), buf);
    EXPECT_EQ(std::strchr(gethostnm(), '.'), nullptr);
}

TEST(Identity, UserAndProcess) {
    std::string name = *getusrname(0);
    EXPECT_FALSE(name.empty());
    // The user text is cut to 39 characters, so a long account name loses part of its id.
    EXPECT_EQ(std::string(geteuser()), (name + " (0)").substr(0, 39));
    EXPECT_EQ(getmypid(), getpid());
    EXPECT_EQ(getprocid(), getpid());
    EXPECT_GT(getprocid(), 0);
    const char* t = "text";
    // Comparing the pointers, not the text, shows that the argument itself is returned and no copy
    // is made.
    EXPECT_EQ(envstr(t), t);
    EXPECT_EQ(msgstr(t), t);
}

TEST(Identity, StartupLogPaths) {
    tmproot root;
    unsetenv("TULVM_LOG");
    // The default follows the instance number, as the instance's log does.
    struct row {
        const char* inst;  // TULVMINST, or null
        const char* dir;
    } rows[] = {
        {nullptr, "/TULVM/log/curlog"}, {"0", "/TULVM/log/curlog0"}, {"12", "/TULVM/log/curlog12"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.dir);
        if (r.inst != nullptr)
            setenv("TULVMINST", r.inst, 1);
        else
            unsetenv("TULVMINST");
        // The instance number is reset before the paths that are built from it, and both after the
        // environment has changed.
        tulvinst_reset();
        tulvid_reset();
        EXPECT_EQ(std::string(getmgrlogdir()), root.dir() + r.dir);
        EXPECT_EQ(std::string(getmgrlogf()),
                  root.dir() + r.dir + "/tulvm_" + gethostnm() + "_log.txt");
    }
    unsetenv("TULVMINST");
    tulvinst_reset();

    tulvid_reset();
    setenv("TULVM_LOG", "/var/tulvlog/", 1);
    // The trailing slash is kept in the directory but not doubled in the file name.
    EXPECT_EQ(std::string(getmgrlogdir()), root.dir() + "/var/tulvlog/");
    EXPECT_EQ(std::string(getmgrlogf()),
              root.dir() + "/var/tulvlog/tulvm_" + gethostnm() + "_log.txt");

    // A directory that leaves no room for the whole name gives no path at all
    // (a cut one would be another file), and nothing is written.
    tulvid_reset();
    // Slash, root and filler add up to 251 characters whatever the root's length. The directory
    // itself still fits, but the file name behind it does not.
    std::string longdir = "/" + std::string(250 - root.dir().size(), 'd');
    setenv("TULVM_LOG", longdir.c_str(), 1);
    EXPECT_EQ(std::string(getmgrlogdir()), root.dir() + longdir);
    EXPECT_STREQ(getmgrlogf(), "");
    EXPECT_EQ(mgrlogwr("lost\n"), -1);
    unsetenv("TULVM_LOG");
    tulvid_reset();
}

// A null text closes the log and returns 0; the next write opens it again and appends. The mode
// check expects access for the owner alone.
TEST(Identity, StartupLogWriter) {
    tmproot root;
    tulvid_reset();
    unsetenv("TULVM_LOG");
    EXPECT_EQ(mgrlogwr("first\n"), 1);
    EXPECT_EQ(mgrlogwr("second\n"), 1);
    EXPECT_EQ(mgrlogwr(nullptr), 0);
    EXPECT_EQ(mgrlogwr("third\n"), 1);  // reopened, appended
    EXPECT_EQ(mgrlogwr(nullptr), 0);
    EXPECT_EQ(files_slurp(getmgrlogf()), "first\nsecond\nthird\n");
    struct stat st {};
    ASSERT_EQ(stat(getmgrlogf(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Never through a link.
    std::string target = root.path("elsewhere");
    std::string f = getmgrlogf();
    // The regular file has to go before a link can take its name. The write must then fail, and
    // the link's target must not come into being.
    unlink(f.c_str());
    ASSERT_EQ(symlink(target.c_str(), f.c_str()), 0);
    EXPECT_EQ(mgrlogwr("x\n"), -1);
    EXPECT_FALSE(files_exists(target));
    tulvid_reset();
}

// The descriptors are closed in a forked child, so the test program keeps its own input and error
// output.
TEST(Identity, StartupLogAvoidsStandardDescriptors) {
    tmproot root;
    tulvid_reset();
    unsetenv("TULVM_LOG");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(2);
        int rc = mgrlogwr("from child\n");
        // Descriptors 0 and 2 must be free again and the log not on them.
        bool ok = rc == 1 && fcntl(0, F_GETFD) < 0 && fcntl(2, F_GETFD) < 0;
        // _exit skips the exit handlers, and leaving the block normally would run the destructor
        // of root in the child while the parent still needs the directory.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // The parent waits for the child to finish before it reads the file the child wrote.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(files_slurp(getmgrlogf()), "from child\n");
    tulvid_reset();
}

}  // namespace
