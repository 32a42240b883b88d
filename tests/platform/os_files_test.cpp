// File services: descriptors, directories, removal, install root.
#include "platform/os_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/debug_log.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// Each test works in its own temporary root with the log captured, and starts and ends with no
// error record held. The file services report failure by their return value and leave details in
// dg_errstate_cur, which the two expect helpers compare. A record stays until it is discarded, so
// tests that provoke several failures discard between them; otherwise an old record could satisfy
// or spoil the next check. Paths under test are mostly built from the root, which TULVM_ROOT also
// names, so that nothing outside it is changed.
struct FileSvc : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        dg_discarderr();
    }
    void TearDown() override { dg_discarderr(); }

    // Creates or replaces a file but makes no directories, so a test must create the parent first
    // unless the root already has it. A failed assertion here leaves only this helper; the test
    // body runs on with the failure noted.
    void put(const std::string& p, const std::string& data) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    // A failed system call sets both bits 0x2 and 0x4, for the descriptive text and for the call
    // with its errno. Other bits are masked out and do not matter here.
    void expect_syscall(const char* call, int err, const std::string& text) {
        EXPECT_EQ(dg_errstate_cur.flags & 0x6u, 0x6u);
        EXPECT_STREQ(dg_errstate_cur.syscall.callname, call);
        EXPECT_EQ(dg_errstate_cur.syscall.errnum, err);
        EXPECT_EQ(std::string(dg_errstate_cur.system.text), text);
        EXPECT_STREQ(dg_errstate_cur.system.srcfile, "os_files.cpp");
    }
    // For errors found without a recorded system call. The flags must equal 0x2 exactly, so a
    // system call record left over from an earlier step fails the check.
    void expect_system(const std::string& text) {
        EXPECT_EQ(dg_errstate_cur.flags, 0x2u);
        EXPECT_EQ(std::string(dg_errstate_cur.system.text), text);
    }

    // Members are destroyed in reverse order, so the log capture ends before the temporary root is
    // removed.
    tmproot root;
    logcap cap;
};

TEST_F(FileSvc, OpenWriteReadSeekClose) {
    std::string p = root.path("f.txt");
    osd_fd fd = 99;
    ASSERT_EQ(osd_open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, &fd), 0);
    // Descriptors 0 to 2 are the standard streams, so a newly opened file is expected above them.
    EXPECT_GE(fd, 3);
    EXPECT_EQ(osd_write(&fd, "hello world", 11), 11);
    EXPECT_EQ(osd_write(&fd, "", 0), 0);
    // Write-only became read-write: the writer can read back.
    EXPECT_EQ(osd_lseek(&fd, 6, 0), 6);
    char buf[16] = {};
    // The last two arguments are the most to read and the least to return. Five bytes from offset
    // 6 are "world", and the zeroed buffer supplies the terminator.
    EXPECT_EQ(osd_read(&fd, buf, 5, 5), 5);
    EXPECT_STREQ(buf, "world");
    // Origin 2 is the end of the file, so offset 0 gives the length, 11.
    EXPECT_EQ(osd_lseek(&fd, 0, 2), 11);
    // The close-on-exec flag keeps the descriptor from being inherited by a program this process
    // starts.
    EXPECT_GE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 1);
    EXPECT_EQ(osd_close(&fd), 0);
    EXPECT_GE(fd, 0);  // the slot keeps its number
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // only owner read and write kept
    int64_t size = -1;
    EXPECT_EQ(osd_fsize(p.c_str(), &size), 0);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
}

TEST_F(FileSvc, OpenFailures) {
    std::string p = root.path("missing/f.txt");
    // Starting from a plausible number shows that a failed open overwrites the slot with -1, so a
    // stale descriptor is not used by mistake.
    osd_fd fd = 5;
    EXPECT_EQ(osd_open(p.c_str(), O_RDONLY, 0, &fd), -1);
    EXPECT_EQ(fd, -1);
    expect_syscall("open", ENOENT, "Attempting to open '" + p + "' .");

    dg_discarderr();
    // A null slot is refused without a system call record, which is why only the text is checked.
    EXPECT_EQ(osd_open(p.c_str(), O_RDONLY, 0, nullptr), -1);
    expect_system("NULL parameter.");

    // A link is refused when the caller asks for O_NOFOLLOW (log and trace files).
    dg_discarderr();
    put(root.path("target"), "x");
    ASSERT_EQ(symlink(root.path("target").c_str(), root.path("link").c_str()), 0);
    EXPECT_EQ(osd_open(root.path("link").c_str(), O_WRONLY | O_NOFOLLOW, 0600, &fd), -1);
    expect_syscall("open", ELOOP, "Attempting to open '" + root.path("link") + "' .");
}

TEST_F(FileSvc, ReadOnlyOpenOfUnwritableFile) {
    std::string p = root.path("ro.txt");
    put(p, "data");
    osd_fd fd = -1;
    ASSERT_EQ(osd_open(p.c_str(), O_RDONLY, 0, &fd), 0);
    // Read-only access stays read-only; only the write-only request in the first test is widened.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    osd_close(&fd);
}

TEST_F(FileSvc, BadSlotAndArguments) {
    char buf[4];
    osd_fd none = -1;
    // One text covers a null slot, a slot holding -1 and a null buffer, so the record alone does
    // not tell these apart.
    const std::string bad = "NULL parameter or invalid OSD file descriptor.";
    EXPECT_EQ(osd_read(&none, buf, 4, 0), -1);
    expect_system(bad);
    dg_discarderr();
    EXPECT_EQ(osd_write(nullptr, buf, 4), -1);
    expect_system(bad);
    dg_discarderr();
    EXPECT_EQ(osd_close(&none), -1);
    expect_system(bad);
    dg_discarderr();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    osd_fd rd = p[0];
    EXPECT_EQ(osd_read(&rd, nullptr, 4, 0), -1);
    expect_system(bad);
    dg_discarderr();
    // A minimum of 3 can never be met by a limit of 2. The refusal has to come before any read,
    // because this pipe is empty with its writer open and a read would block.
    EXPECT_EQ(osd_read(&rd, buf, 2, 3), -1);
    expect_system("Argument error.");
    dg_discarderr();
    // A request for 0 bytes returns at once, even though the pipe is empty.
    EXPECT_EQ(osd_read(&rd, buf, 0, 0), 0);
    EXPECT_EQ(osd_fsize(nullptr, nullptr), -1);
    expect_system(bad);
    close(p[0]);
    close(p[1]);
}

TEST_F(FileSvc, ReadCollectsMinimumOverSeveralReads) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abcd", 4), 4);
    std::thread late([&] {
        usleep(5000);
        // The pause makes it likely that the first read finds only "abcd". The minimum of 10 then
        // forces another read: 4 + 6 = 10.
        ssize_t n = write(p[1], "efghij", 6);
        (void)n;
    });
    osd_fd rd = p[0];
    char buf[11] = {};
    EXPECT_EQ(osd_read(&rd, buf, 10, 10), 10);
    // The thread uses the pipe array by reference, so it must have finished before the descriptors
    // are closed.
    late.join();
    EXPECT_STREQ(buf, "abcdefghij");
    // Minimum 0: one read of what is there.
    ASSERT_EQ(write(p[1], "xy", 2), 2);
    EXPECT_EQ(osd_read(&rd, buf, 10, 0), 2);
    close(p[0]);
    close(p[1]);
}

// End of file before the minimum ends the loop with what was read.
TEST_F(FileSvc, ReadStopsAtEndOfFile) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abcd", 4), 4);
    // Closing the write end is what produces end of file. With it open, the read would wait for
    // the six bytes still wanted.
    close(p[1]);
    osd_fd rd = p[0];
    char buf[10];
    EXPECT_EQ(osd_read(&rd, buf, 10, 10), 4);
    EXPECT_EQ(osd_read(&rd, buf, 10, 10), 0);
    // End of file is not an error: neither the short result of 4 nor the following 0 leaves a
    // record.
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
    close(p[0]);
}

TEST_F(FileSvc, SystemCallFailuresAreRecorded) {
    osd_fd dir = -1;
    // A directory opened for reading gives two different failures from one slot: reading it is
    // EISDIR, and writing is EBADF because the descriptor has no write access.
    ASSERT_EQ(osd_open(root.dir().c_str(), O_RDONLY | O_DIRECTORY, 0, &dir), 0);
    char buf[10];
    EXPECT_EQ(osd_read(&dir, buf, 10, 1), -1);
    expect_syscall("read", EISDIR,
                   "Reading 10 bytes from file descriptor " + std::to_string(dir) + " .");
    dg_discarderr();
    EXPECT_EQ(osd_write(&dir, "x", 1), -1);
    expect_syscall("write", EBADF,
                   "Writing 1 bytes to file descriptor " + std::to_string(dir) + " .");
    osd_close(&dir);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    osd_fd w = p[1];
    dg_discarderr();
    // A pipe has no position, so seeking fails in the system call itself with ESPIPE.
    EXPECT_EQ(osd_lseek(&w, 0, 0), -1);
    expect_syscall("lseek", ESPIPE,
                   "Attempting to lseek file descriptor " + std::to_string(w) + " .");
    close(p[0]);
    close(p[1]);

    // The number is still valid in form, so it passes the slot check and fails in the system's
    // close. Nothing may open a file in between, since the system would hand out the freed number
    // again.
    osd_fd stale = p[1];  // closed above
    dg_discarderr();
    EXPECT_EQ(osd_close(&stale), -1);
    expect_syscall("close", EBADF,
                   "Attempting to close file descriptor " + std::to_string(stale) + " .");

    dg_discarderr();
    // The 7 shows that a failed size query stores 0 rather than leaving the caller's old value.
    int64_t size = 7;
    std::string missing = root.path("nope");
    EXPECT_EQ(osd_fsize(missing.c_str(), &size), -1);
    EXPECT_EQ(size, 0);
    expect_syscall("stat", ENOENT, "Getting information on file '" + missing + "'.");
}

TEST_F(FileSvc, Unlink) {
    // Removing a file that is not there succeeds, as the wanted state already holds.
    EXPECT_EQ(osd_unlink(root.path("missing").c_str()), 0);
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
    put(root.path("f"), "x");
    EXPECT_EQ(osd_unlink(root.path("f").c_str()), 0);
    EXPECT_FALSE(files_exists(root.path("f")));
    std::string d = root.path("TULVM");
    EXPECT_EQ(osd_unlink(d.c_str()), -1);
    // The errno is left unchecked because systems differ here: unlink on a directory gives EISDIR
    // on Linux, but POSIX names EPERM.
    EXPECT_STREQ(dg_errstate_cur.syscall.callname, "unlink");
    EXPECT_EQ(std::string(dg_errstate_cur.system.text), "Removing file '" + d + "'.");
}

TEST_F(FileSvc, MkdirCreatesParentsAndIsRepeatable) {
    std::string curlog = root.path("TULVM\\log\\curlog");
    // The second round finds the directories in place and must succeed too. The path uses
    // backslashes, while the check looks it up with slashes.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(osd_mkdir(curlog.c_str(), 0755), 0);
        struct stat st {};
        ASSERT_EQ(stat(root.path("TULVM/log/curlog").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_EQ(osd_mkdir(("/" + root.path("TULVM/a/b/c")).c_str(), 0700),
              0);  // "//..." counts as "/"
    struct stat st {};
    ASSERT_EQ(stat(root.path("TULVM/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An empty or null path asks for nothing and counts as success, without a record.
    EXPECT_EQ(osd_mkdir("", 0755), 0);
    EXPECT_EQ(osd_mkdir(nullptr, 0755), 0);
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
}

TEST_F(FileSvc, MkdirFailsOnFileInTheWay) {
    put(root.path("TULVM/plain"), "x");
    std::string want = root.path("TULVM/plain/sub/dir");
    EXPECT_EQ(osd_mkdir(want.c_str(), 0755), -1);
    // "plain" already exists, so that level passes even though it is a file. The failure comes one
    // level down, which is why the record names "plain/sub" and not the full path asked for.
    expect_syscall("mkdir", ENOTDIR, "Making directory '" + root.path("TULVM/plain/sub") + "' .");
    dg_discarderr();
    // The quiet variant fails in the same way but leaves no record.
    EXPECT_EQ(osd_mkdirq(want.c_str(), 0755), -1);
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
    EXPECT_EQ(osd_mkdir(root.path("TULVM/plain").c_str(), 0755), 0);  // exists (as a file)
}

TEST_F(FileSvc, RmdirRemovesTree) {
    std::string top = root.path("TULVM/tree");
    ASSERT_EQ(osd_mkdir((top + "/a/b/c").c_str(), 0755), 0);
    ASSERT_EQ(osd_mkdir((top + "/d").c_str(), 0755), 0);
    put(top + "/f1", "1");
    put(top + "/a/f2", "2");
    put(top + "/a/b/c/f3", "3");
    char before[4096], after[4096];
    // The working directory belongs to the whole process, so the removal must end in the one it
    // started from.
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    EXPECT_EQ(osd_rmdir(top.c_str()), 0);
    EXPECT_FALSE(files_exists(top));
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(osd_rmdir(top.c_str()), 0);  // missing: nothing to do
    EXPECT_EQ(cap.log, "");
}

TEST_F(FileSvc, RmdirNeverFollowsLinks) {
    std::string keep = root.path("keep");
    ASSERT_EQ(osd_mkdir((keep + "/inner").c_str(), 0755), 0);
    put(keep + "/precious", "p");
    put(keep + "/inner/precious2", "p");
    std::string top = root.path("TULVM/tree");
    ASSERT_EQ(osd_mkdir((top + "/sub").c_str(), 0755), 0);
    // Links found inside the tree are removed as links. One points to a directory and one to a
    // file, at two depths, and both targets must survive.
    ASSERT_EQ(symlink(keep.c_str(), (top + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((keep + "/precious").c_str(), (top + "/sub/filelink").c_str()), 0);
    EXPECT_EQ(osd_rmdir(top.c_str()), 0);
    EXPECT_FALSE(files_exists(top));
    EXPECT_TRUE(files_exists(keep + "/precious"));
    EXPECT_TRUE(files_exists(keep + "/inner/precious2"));

    // A path that is itself a link to a directory is not entered.
    std::string link = root.path("TULVM/link");
    ASSERT_EQ(symlink(keep.c_str(), link.c_str()), 0);
    // Here the link is the top path itself. The call fails and leaves the link standing, unlike
    // the links inside a tree, which go with it.
    EXPECT_EQ(osd_rmdir(link.c_str()), -1);
    EXPECT_TRUE(files_exists(keep + "/precious"));
    EXPECT_TRUE(files_exists(link));
    expect_system("Cleaning out a directory");
    // The rmdir record was reported before it was cleared.
    EXPECT_NE(cap.log.find("SysCall: rmdir\n"), std::string::npos);
    EXPECT_NE(cap.log.find("ErrInfo: Removing dir '" + link + "'.\n"), std::string::npos);
}

TEST_F(FileSvc, RmdirStopsAtCharacterDevice) {
    std::string top = root.path("TULVM/dev");
    ASSERT_EQ(osd_mkdir(top.c_str(), 0755), 0);
    // Making a device node takes privilege, so the test is skipped where that is refused.
    if (mknod((top + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    // The device node makes the removal fail and stays in place, so the directory holding it stays
    // as well.
    EXPECT_EQ(osd_rmdir(top.c_str()), -1);
    EXPECT_TRUE(files_exists(top + "/null"));
    expect_system("Cleaning out a directory");
}

TEST_F(FileSvc, RootPathTable) {
    const std::string r = root.dir();
    const struct {
        const char* in;
        std::string out;
    } rows[] = {
        {nullptr, r + "/"},
        {"\\TULVM\\usr\\var", r + "/TULVM/usr/var"},
        {"/TULVM/log/curlog", r + "/TULVM/log/curlog"},
        {"C:\\TULVM\\etc", r + "/TULVM/etc"},
        {"relative\\dir", "relative\\dir"},
        {"log", "log"},
    };
    // Only absolute paths gain the root. A drive prefix is dropped first, so "C:\TULVM\etc" ends
    // as the root plus "/TULVM/etc". Relative paths come back untouched, even their backslashes,
    // and null gives the root with a slash.
    for (const auto& row : rows) {
        const char* got = osd_rootpath(row.in);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), row.out) << (row.in ? row.in : "(null)");
    }
    // An earlier result is not rooted twice.
    std::string once = osd_rootpath("/TULVM/log");
    EXPECT_EQ(std::string(osd_rootpath(once.c_str())), once);
    EXPECT_EQ(std::string(osd_rootdir()), r);
}

TEST_F(FileSvc, RootPathWithoutRootVariable) {
    // The value is copied because the text getenv returns may not outlast the changes to the
    // variable below.
    std::string saved = std::getenv("TULVM_ROOT");
    unsetenv("TULVM_ROOT");
    EXPECT_STREQ(osd_rootpath(nullptr), "/");
    EXPECT_STREQ(osd_rootpath("\\TULVM\\log"), "/TULVM/log");
    EXPECT_STREQ(osd_rootdir(), "");
    setenv("TULVM_ROOT", (saved + "///").c_str(), 1);  // trailing separators dropped
    EXPECT_EQ(std::string(osd_rootpath("/x")), saved + "/x");
    setenv("TULVM_ROOT", saved.c_str(), 1);
}

TEST_F(FileSvc, RootPathTooLong) {
    // The path is 5001 characters long before the root is added. The answer is null, not a
    // shortened path that would name something else.
    std::string huge = "/" + std::string(5000, 'a');
    EXPECT_EQ(osd_rootpath(huge.c_str()), nullptr);
    expect_system("Translating install root path.");
}

TEST_F(FileSvc, AbsPath) {
    char buf[4096];
    // An absolute path is translated by its text alone: TULVM/x was never created, yet the call
    // succeeds. The relative "TULVM/none" further down fails because it does not exist.
    EXPECT_EQ(osd_abspath("\\TULVM\\x", buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf), root.dir() + "/TULVM/x");

    ASSERT_EQ(osd_mkdir(root.path("TULVM/sub").c_str(), 0755), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Relative paths are resolved from the working directory, so the test moves to the root and
    // returns at the end; later tests share that directory.
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    EXPECT_EQ(osd_abspath("TULVM/sub", buf, sizeof(buf)), 0);
    char real[4096];
    // The temporary root may itself lie behind a link, so the expected path is resolved the same
    // way before comparing.
    ASSERT_NE(realpath(root.path("TULVM/sub").c_str(), real), nullptr);
    EXPECT_STREQ(buf, real);
    // Resolved without leaving the current directory.
    char now[4096], rootreal[4096];
    ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
    ASSERT_NE(realpath(root.dir().c_str(), rootreal), nullptr);
    EXPECT_STREQ(now, rootreal);

    EXPECT_EQ(osd_abspath("TULVM/none", buf, sizeof(buf)), -1);
    expect_system("Translating absolute path.");
    EXPECT_NE(cap.log.find("SysCall: chdir\n"), std::string::npos);
    dg_discarderr();
    // Four bytes cannot hold the resolved path, and the call fails instead of cutting it.
    EXPECT_EQ(osd_abspath("TULVM/sub", buf, 4), -1);
    expect_system("Translating absolute path.");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FileSvc, FindFile) {
    ASSERT_EQ(osd_mkdir(root.path("TULVM/etc").c_str(), 0755), 0);
    put(root.path("TULVM/etc/b.conf"), "");
    put(root.path("TULVM/etc/a.conf"), "");
    put(root.path("TULVM/etc/c.txt"), "");
    const char* f = osd_findfile(root.path("TULVM\\etc\\*.conf").c_str());
    ASSERT_NE(f, nullptr);
    // b.conf was created first, yet a.conf is returned: the first match goes by name, not by
    // creation.
    EXPECT_STREQ(f, "a.conf");
    std::string pat = root.path("TULVM/etc/*.none");
    EXPECT_EQ(osd_findfile(pat.c_str()), nullptr);
    // No match is reported as a failure with ENOENT, and the record shows the pattern as it was
    // passed.
    expect_syscall("#FindFirstFile", ENOENT, "Opening dir '" + pat + "'.");
}

TEST_F(FileSvc, DriveTable) {
    ASSERT_EQ(osd_mkdir(root.path("TULVM/dosdevices").c_str(), 0755), 0);
    ASSERT_EQ(osd_mkdir(root.path("mnt/c").c_str(), 0755), 0);
    ASSERT_EQ(symlink(root.path("mnt/c").c_str(), root.path("TULVM/dosdevices/c:").c_str()), 0);
    // A target that nothing can have made: a name in this test's fresh root.
    const std::string absent = root.path("absent");
    ASSERT_NE(access(absent.c_str(), F_OK), 0);
    ASSERT_EQ(symlink(absent.c_str(), root.path("TULVM/dosdevices/d:").c_str()), 0);
    // Drives are numbered by letter from 1, so c is 3 and d is 4. Drive 3 links to a real
    // directory, 4 has a link with no target and 5 has no link; 0 and 27 lie outside the 26
    // letters.
    EXPECT_EQ(chkfixdrive(3), 1);
    EXPECT_EQ(chkfixdrive(4), 0);
    EXPECT_EQ(chkfixdrive(5), 0);
    EXPECT_EQ(chkfixdrive(0), 0);
    EXPECT_EQ(chkfixdrive(27), 0);
}

TEST_F(FileSvc, CwdServices) {
    char buf[4096];
    EXPECT_EQ(osd_getcwd(buf, sizeof(buf)), 0);
    // One byte has room for the terminator only, so even "/" would not fit.
    EXPECT_EQ(osd_getcwd(buf, 1), -1);
    EXPECT_STREQ(dg_errstate_cur.syscall.callname, "getcwd");
    EXPECT_STREQ(dg_errstate_cur.system.text, "Retrieving current working directory.");
    dg_discarderr();
    EXPECT_EQ(osd_chdir(root.path("absent").c_str()), -1);
    expect_syscall("chdir", ENOENT, "Changing current working directory.");
    // This works only if the failed call with size 1 left the first result in the buffer.
    EXPECT_EQ(osd_chdir(buf), 0);
}

// Two roots are nested, without the fixture. The link target lives in the outer root so that it
// can still be examined after the inner one is gone.
TEST(TmpRoot, RemovesTreeWithoutFollowingLinks) {
    std::string outside;
    {
        tmproot keep;
        outside = keep.path("outside");
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        std::string dir;
        {
            tmproot r;
            dir = r.dir();
            EXPECT_STREQ(std::getenv("TULVM_ROOT"), dir.c_str());
            ASSERT_EQ(symlink(outside.c_str(), r.path("TULVM/link").c_str()), 0);
            // Mode 0 keeps an ordinary user from listing the directory, yet the cleanup still has
            // to remove it.
            ASSERT_EQ(mkdir(r.path("TULVM/locked").c_str(), 0), 0);
        }
        EXPECT_FALSE(files_exists(dir));
        struct stat st {};
        EXPECT_EQ(stat(outside.c_str(), &st), 0);
        // The inner root's end must put back the outer root's variable, or later path translation
        // would use a deleted directory.
        EXPECT_STREQ(std::getenv("TULVM_ROOT"), keep.dir().c_str());
    }
}

}  // namespace
