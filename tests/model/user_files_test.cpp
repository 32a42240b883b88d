// User files (certification, ownership, links), the credential masking and
// the resource-group range.
#include "model/user_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cfgreq/auth_requests.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "tests/support/temp_root.h"

namespace {

// Checks that a user file is accepted when intact and refused, with a result of 0, when its size,
// words, stored path, owner or file type is wrong. The fixture makes the shared directory, writes
// one good file under a temporary root and keeps its bytes; tests change a copy, put it in place
// and read it back with the warning captured. The directory has to exist before the first write,
// because the writer does not create it. Later tests cover credential masking and the
// resource-group range, which work in memory.
constexpr int32_t kSer = 64015;

class UserFile : public ::testing::Test {
   protected:
    void SetUp() override {
        unsetenv("TULVC_AUTH_UID");
        cmdlog_reset();  // the user-file prefix of an earlier test's root
        ASSERT_TRUE(root.ok());
        ASSERT_EQ(usrfile_mkdir(), 0);  // as the instance does at start-up
        rec.serial = kSer;
        rec.hdl = 0x1234;
        rec.inc = 77;
        // The two maps get different fill patterns so that one cannot pass for the other; readback
        // looks for 0xA5.
        memset(rec.capmap, 0xA5, sizeof rec.capmap);
        memset(rec.rsgmap, 0x5A, sizeof rec.rsgmap);
        ASSERT_EQ(usrfile_write(kSer, &rec, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
        char p[USRAUTH_PATHLEN];
        ASSERT_EQ(usrfile_path(kSer, p), 0);
        path = p;
        // Keeps the intact image, from which the tests below build their altered files.
        bytes = slurp(path);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(USRAUTH_FILESIZE));
    }
    // A file that cannot be opened gives an empty vector, not an error, so callers compare the
    // size or the contents.
    static std::vector<uint8_t> slurp(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    }
    // Removes the name first and creates it with O_EXCL, so the bytes go into a new file of the
    // current user and not through a link or FIFO left there. A failed assertion leaves this
    // helper, not the calling test.
    void put(const std::vector<uint8_t>& b) {
        unlink(path.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        close(fd);
    }
    // Reads back; returns usrfile_read's result and the warning text.
    int readback(std::string* warn) {
        // Zeroed, so the values checked below can come from nowhere but the file. A refused file
        // skips those checks.
        usrauth_rec out{};
        testing::internal::CaptureStderr();
        int n = usrfile_read(kSer, &out, USRAUTH_FILESIZE);
        *warn = testing::internal::GetCapturedStderr();
        if (n == USRAUTH_FILESIZE) {
            EXPECT_EQ(out.hdl, 0x1234);
            EXPECT_EQ(out.inc, 77);
            EXPECT_EQ(out.capmap[5], 0xA5);
        }
        return n;
    }
    tmproot root;
    usrauth_rec rec{};
    std::string path;
    std::vector<uint8_t> bytes;
};

TEST_F(UserFile, WrittenFileCertifies) {
    uint32_t x = 0;
    // The check word is chosen so that all 32-bit words XOR to 0. The step of four relies on a
    // file size that is a multiple of four, and memcpy avoids reading a word through a byte
    // pointer.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w;
        memcpy(&w, &bytes[i], 4);
        x ^= w;
    }
    EXPECT_EQ(x, 0u);
    // The file's own path is stored from byte 16 on and ends with a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[16])), path);
    std::string warn;
    EXPECT_EQ(readback(&warn), USRAUTH_FILESIZE);
    EXPECT_EQ(warn, "");
}

// The certification table: size, check word, stored path.
TEST_F(UserFile, CertificationTable) {
    struct row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool ok;
        std::string warn;  // expected warning, with %P for the path
    };
    // Extra zero words leave the XOR at 0, so 468 and 4096 bytes pass, while 466 is no whole
    // number of words and 460 cuts the record short. A 4100-byte file is reported as 4097: the
    // reader stops one byte past the 4096 it accepts, enough to know the file is too long.
    std::vector<row> rows = {
        {"468 bytes, words still XOR to 0", [](auto& b) { b.resize(468, 0); }, true, ""},
        {"466 bytes", [](auto& b) { b.resize(466, 0); }, false,
         "[WARNING] : couldn't certify '%P' due to be unmatched size(466 bytes).\n"},
        {"460 bytes", [](auto& b) { b.resize(460); }, false,
         "[WARNING] : couldn't certify '%P' due to be unmatched size(460 bytes).\n"},
        {"4100 bytes", [](auto& b) { b.resize(4100, 0); }, false,
         "[WARNING] : couldn't certify '%P' due to be unmatched size(4097 bytes).\n"},
        {"4096 bytes", [](auto& b) { b.resize(4096, 0); }, true, ""},
        {"one byte changed", [](auto& b) { b[300] ^= 0x01; }, false,
         "[WARNING] : couldn't certify '%P' due to be modified a few bytes.\n"},
        {"stored path of another user",
         [](auto& b) {
             // Keep the words XOR-ing to 0: change two bytes 4 apart alike.
             b[20] ^= 0x20;
             // Both bytes lie in the stored path, at its characters 4 and 8. Size and check word
             // still pass, which leaves the path comparison to refuse the file.
             b[24] ^= 0x20;
         },
         false, "stored"},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> b = bytes;
        r.change(b);
        put(b);
        std::string warn;
        int n = readback(&warn);
        EXPECT_EQ(n, r.ok ? USRAUTH_FILESIZE : 0) << r.name;
        std::string want = r.warn;
        // The warning quotes the altered path, which is known once the row's change has run, so
        // the text is built here from the same bytes.
        if (want == "stored") {
            std::string stored(reinterpret_cast<char*>(&b[16]));
            want = "[WARNING] : couldn't certify '" + path + "' due to be modified '" + stored +
                   "'.\n";
        } else if (auto at = want.find("%P"); at != std::string::npos) {
            want.replace(at, 2, path);
        }
        EXPECT_EQ(warn, want) << r.name;
    }
}

TEST_F(UserFile, SymbolicLinkIsNotFollowed) {
    std::string target = root.path("elsewhere");
    put(bytes);
    // The link leads to contents that would certify, so the refusal can be due to nothing but the
    // link.
    ASSERT_EQ(rename(path.c_str(), target.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    std::string warn;
    EXPECT_EQ(readback(&warn), 0);
    // Writing replaces the link itself; the link's target stays as it was.
    std::vector<uint8_t> before = slurp(target);
    // A new value makes the next file differ from the old one; otherwise a write that went through
    // the link would leave equal bytes and pass unnoticed.
    rec.hdl = 0x9999;
    ASSERT_EQ(usrfile_write(kSer, &rec, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link and report a regular file
    // either way.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(target), before);
}

TEST_F(UserFile, FileOfAnotherOwnerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    // The contents stay intact, so the owner is the one thing left to refuse.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::string warn;
    EXPECT_EQ(readback(&warn), 0);
    EXPECT_EQ(warn, "[WARNING] : couldn't certify '" + path + "' due to be held by uid 65534.\n");
}

// What another user (or a slip of the caller's) can leave at the name: each
// is refused at once, naming its owner. The read runs in a child with a
// deadline, since a read that waits on a FIFO never returns by itself.
TEST_F(UserFile, ForeignEntriesAtTheNameAreRefusedAtOnce) {
    const bool isroot = geteuid() == 0;
    const std::string me = std::to_string(geteuid());
    struct row {
        const char* what;
        bool needroot;
        std::function<int(const std::string&)> plant;  // 0 when planted
        std::string warn;
    };
    const std::string noreg = "' due to be no regular file, held by uid ";
    const std::vector<row> rows = {
        {"FIFO of the caller", false, [](const std::string& p) { return mkfifo(p.c_str(), 0600); },
         noreg + me + ".\n"},
        {"FIFO of another user", true,
         [](const std::string& p) {
             // The single bar runs both calls and joins their results: 0 if both worked, non-zero
             // if either gave -1.
             return mkfifo(p.c_str(), 0666) | lchown(p.c_str(), 65534, 65534);
         },
         noreg + "65534.\n"},
        {"link of another user to a good file", true,
         [this](const std::string& p) {
             const std::string good = root.path("good");
             std::ofstream(good, std::ios::binary)
                 .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
             // lchown gives away the link itself; chown would follow it and change the owner of
             // the good file.
             return symlink(good.c_str(), p.c_str()) | lchown(p.c_str(), 65534, 65534);
         },
         noreg + "65534.\n"},
        {"private file of another user", true,
         [this](const std::string& p) {
             put(bytes);
             return chmod(p.c_str(), 0600) | chown(p.c_str(), 65534, 65534);
         },
         "' due to be held by uid 65534.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.needroot && !isroot) continue;
        // mkfifo and symlink fail on a name that exists, so clear what the previous row planted.
        unlink(path.c_str());
        ASSERT_EQ(r.plant(path), 0);
        int pe[2];
        ASSERT_EQ(pipe(pe), 0);
        // Empties the stdio buffers before the fork, or the child would inherit pending output and
        // could print it a second time.
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pe[0]);
            std::string warn;
            const int n = readback(&warn);
            const std::string out = std::to_string(n) + ":" + warn;
            // _exit skips the exit handlers, so the child does not run the test program's own
            // end-of-run work.
            if (write(pe[1], out.data(), out.size()) < 0) _exit(2);
            _exit(0);
        }
        // The parent's copy of the write end has to go, or the read below would not see end of
        // file when the child exits.
        close(pe[1]);
        pollfd pf{pe[0], POLLIN, 0};
        std::string got;
        // Ends at end of file, or after five seconds without data. A stuck child leaves got empty
        // and the comparison below fails.
        for (char buf[512]; poll(&pf, 1, 5000) > 0;) {
            const ssize_t n = read(pe[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(pe[0]);
        // Kill before waiting, or a child stuck in its read would block waitpid for good. One that
        // has already exited is just collected.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // The child sends the read result, a colon and the warning, so the leading 0 is the
        // refusal itself.
        EXPECT_EQ(got, "0:[WARNING] : couldn't certify '" + path + r.warn);
    }
    unlink(path.c_str());
}

TEST_F(UserFile, RemoveIsQuietForAMissingFile) {
    EXPECT_EQ(usrfile_remove(kSer), 1);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    // A missing file counts as removed: the result is 1 as before.
    EXPECT_EQ(usrfile_remove(kSer), 1);
    std::string warn;
    EXPECT_EQ(readback(&warn), 0);
}

TEST_F(UserFile, NoTemporaryFilesLeftBehind) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(usrfile_write(kSer, &rec, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    std::string dir = root.path("TULVM/usr/var");
    int files = 0;
    // If the directory cannot be opened the count stays 0 and the check below fails.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++files;
        closedir(d);
    }
    // Three more writes replaced the file from SetUp, so one name remains; a leftover under
    // another visible name would raise the count.
    EXPECT_EQ(files, 1);
}

// The shared directory: made by the instance (sticky, writable by all), never
// by a writer of a user file.
TEST(UserFileDir, MadeAtStartUpNeverByAWriter) {
    unsetenv("TULVC_AUTH_UID");
    cmdlog_reset();
    tmproot root;
    ASSERT_TRUE(root.ok());
    const std::string dir = root.path("TULVM/usr/var");
    struct stat st;
    usrauth_rec r{};
    r.serial = kSer;
    EXPECT_EQ(usrfile_write(kSer, &r, USRAUTH_FILESIZE), 0);
    EXPECT_NE(lstat(dir.c_str(), &st), 0) << "a writer created the directory";

    // With this mask a plain mkdir of mode 01777 would give 01755. The check below therefore shows
    // that the mode is set regardless of the caller's mask.
    const mode_t old = umask(022);
    EXPECT_EQ(usrfile_mkdir(), 0);
    // The mask belongs to the whole process, so put it back before anything else is created.
    umask(old);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(usrfile_write(kSer, &r, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    char p[USRAUTH_PATHLEN];
    ASSERT_EQ(usrfile_path(kSer, p), 0);
    ASSERT_EQ(lstat(p, &st), 0);
    // The directory is open to all users, but the file in it is for its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An existing directory is left as it is; a name that is no directory
    // is refused.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(usrfile_mkdir(), 0);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    unlink(p);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // The link leads to a real directory, so a check that followed it would succeed; the refusal
    // shows that the name itself is examined.
    ASSERT_EQ(symlink("/tmp", dir.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(usrfile_mkdir(), -1);
    dg_prtclrerr();  // the records of the refusals above
    testing::internal::GetCapturedStderr();
    unlink(dir.c_str());
}

// ---- masking ---------------------------------------------------------------------

TEST(Masking, KeysAreNeverZeroOr0x80) {
    // The range takes in negative ticks and values beyond 16 bits. Key 0 or 0x80 would leave the
    // low seven bits of a text as they were, and so readable.
    for (int32_t t = -70000; t < 70000; ++t) {
        uint8_t d, s;
        xorkey_fromticks(t, &d, &s);
        ASSERT_TRUE(d != 0 && d != 0x80 && s != 0 && s != 0x80) << t;
    }
    uint8_t d, s;
    xorkey_fromticks(256 * 3 + 5, &d, &s);  // q 3, r 5
    // The sum 3 + 5 becomes s, and the difference 3 - 5 becomes d, held as the byte 0xFE.
    EXPECT_EQ(s, 8);
    EXPECT_EQ(d, static_cast<uint8_t>(-2));
    xorkey_fromticks(256 * 5 + 5, &d, &s);  // difference 0 raised to 1
    EXPECT_EQ(d, 1);
    EXPECT_EQ(s, 10);
}

TEST(Masking, RoundTripOf7BitText) {
    uint8_t in[128], enc[128], dec[128];
    for (int i = 0; i < 128; ++i) in[i] = static_cast<uint8_t>(i);
    for (int key : {1, 0x35, 0x7F, 0x81, 0xFE}) {
        xorstr_enc(enc, in, 128, static_cast<uint8_t>(key));
        // The set top bit keeps an encoded byte from being zero even where text and key are equal.
        // With key 0x35, 0x41 becomes 0x74 and is stored as 0xF4; decoding gives 0xC1, and
        // dropping the top bit restores 0x41.
        for (uint8_t b : enc) ASSERT_NE(b & 0x80, 0);
        xorstr_dec(dec, enc, 128, static_cast<uint8_t>(key));
        EXPECT_EQ(memcmp(in, dec, 128), 0) << key;
    }
    // An empty field is 64 bytes of the key with the top bit set.
    uint8_t field[64];
    xorstr_maskfield(field, "", 64, 0x35);
    for (uint8_t b : field) ASSERT_EQ(b, 0xB5);
}

// ---- resource-group range ----------------------------------------------------------

TEST(RsgRange, Bits) {
    usrauth_rec t[2]{};
    // Starts at 9, which no case expects, so a result of 0 proves that the function stored it.
    uint16_t first = 9, last = 9;
    usrauth_rsgrange(nullptr, 0, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    t[1].rsgmap[0] = 0x80;
    usrauth_rsgrange(t, 1, &first, &last);  // serial 0: not in use
    EXPECT_EQ(first, 0);
    t[1].serial = 1;
    usrauth_rsgrange(t, 1, &first, &last);
    // Results are bit number plus one, counted from the top bit of byte 0, which leaves 0 free to
    // mean no group. Bit 0 gives 1 for both ends.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    t[1].rsgmap[0] = 0x04;    // bit 5
    t[1].rsgmap[127] = 0x01;  // bit 1023
    usrauth_rsgrange(t, 1, &first, &last);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(last, 1024);
    memset(t[1].rsgmap, 0, sizeof t[1].rsgmap);
    usrauth_rsgrange(t, 1, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

// The process's own table knows its size: a unit index past it is no row.
TEST(RsgRange, IndexPastTheProcessTable) {
    // Three rows exist but the capacity below says two. Row 2 would answer 1 if it were read, so a
    // 0 shows that the capacity stopped it.
    usrauth_rec t[3]{};
    for (auto& r : t) {
        r.serial = 1;
        r.rsgmap[0] = 0x80;
    }
    usrauth_st.table = t;
    usrauth_st.capacity = 2;
    uint16_t first = 9, last = 9;
    usrauth_rsgrange(t, 1, &first, &last);
    EXPECT_EQ(first, 1);
    usrauth_rsgrange(t, 2, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    usrauth_rsgrange(t, -1, &first, &last);
    EXPECT_EQ(first, 0);
    // The table is a local array, so the process state must let go of it before the test returns.
    usrauth_st = usrauth_state{};
}

}  // namespace
