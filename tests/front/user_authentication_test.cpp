// User authentication of the commands against a scripted fake instance over
// the real local sockets: unit information (EVT_STATDV), login, status,
// verification and logout, the user files and the capability AND.
#include "front/command_path/user_authentication.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cfgreq/auth_requests.h"
#include "front/loop/command_loop.h"
#include "model/user_files.h"
#include "platform/command_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/support/fake_instance.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"

namespace {

constexpr int32_t kSer0 = 64015;
constexpr int32_t kSer1 = 420011;

// Entries of a directory other than "." and "..".
size_t entries(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

const lcmd_body& body(const uint8_t* m) {
    return reinterpret_cast<const lcmd_msg*>(m)->lm_body;
}
lcmd_body& body(uint8_t* m) {
    return reinterpret_cast<lcmd_msg*>(m)->lm_body;
}

// Unit information of one unit; capword 0xC0010000 requires authentication.
fakeinst_ans statdv(int unit, int32_t serial, uint32_t capword) {
    fakeinst_ans a;
    a.check = [unit](const uint8_t* m, int n) {
        ASSERT_EQ(n, L_RDEVT_SIZE);
        auto* r = reinterpret_cast<const rdevt_msg*>(m);
        EXPECT_EQ(r->vol.opcode, EVT_STATDV);
        EXPECT_EQ(r->vol.unitid, unit);
        EXPECT_EQ(r->vol.port, -1);
    };
    a.edit = [serial, capword](uint8_t* m, int) {
        auto* r = reinterpret_cast<rdevt_msg*>(m);
        r->vol.serial = static_cast<uint32_t>(serial);
        r->capword = capword;
        r->dtype = 7;
        r->mver = 0x5001;
        r->vkind = 2;
        r->vol.rsgid = 0x0102;
    };
    return a;
}

// A GET_USR_AUTH reply: session, status, bitmaps filled with cap/rsg.
void authreply(uint8_t* m, uint16_t hdl, uint16_t inc, uint8_t stat, uint8_t cap, uint8_t rsg) {
    uint8_t* d = body(m).lb_data;
    memset(d, 0, LCMD_DATASIZE);
    lb_putbe(d + 16, hdl, 2);
    lb_putbe(d + 18, inc, 2);
    d[20] = stat;
    memset(d + 22, cap, 64);
    memset(d + 86, rsg, 128);
    memset(d + 342, 0x11, 16);
}

fakeinst_ans login(uint16_t hdl, uint16_t inc, uint8_t stat, uint8_t cap = 0xFF,
                   uint8_t rsg = 0x80) {
    fakeinst_ans a;
    a.check = [](const uint8_t* m, int n) {
        ASSERT_EQ(n, L_CMD_SIZE);
        EXPECT_EQ(body(m).lb_opcode, 0xF4);
        EXPECT_EQ(body(m).lb_ldev, 0);  // no session yet: a login
    };
    a.edit = [=](uint8_t* m, int) { authreply(m, hdl, inc, stat, cap, rsg); };
    return a;
}

fakeinst_ans getstat(uint16_t hdl, uint16_t inc, uint8_t stat) {
    fakeinst_ans a;
    a.edit = [=](uint8_t* m, int) { authreply(m, hdl, inc, stat, 0x0F, 0x01); };
    return a;
}

// An exchange with the instance waits as long as the instance lives, so a
// fake that stopped answering would hang the run. The watchdog takes the fake
// away after a generous real-time limit: the blocked exchange then fails, and
// so does the test, instead of hanging.
class watchdog {
   public:
    watchdog(fakeinst& fi, std::chrono::seconds limit)
        : thr_([this, &fi, limit] {
              std::unique_lock<std::mutex> lk(mu_);
              if (cv_.wait_for(lk, limit, [this] { return done_; })) return;
              fired_ = true;
              lk.unlock();
              fi.stop();
          }) {}
    ~watchdog() {
        {
            std::lock_guard<std::mutex> g(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thr_.join();
    }
    bool fired() {
        std::lock_guard<std::mutex> g(mu_);
        return fired_;
    }

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thr_;
};

class Auth : public ::testing::Test {
   protected:
    void SetUp() override {
        unsetenv("TULVC_AUTH_UID");
        cmdlog_reset();  // the user-file prefix of an earlier test's root
        usrauth_reset();
        ASSERT_TRUE(root.ok());
        ASSERT_EQ(usrfile_mkdir(), 0);  // as the instance does at start-up
        ASSERT_TRUE(fi.start());
        dog.emplace(fi, std::chrono::seconds(30));
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        if (dog) {
            EXPECT_FALSE(dog->fired()) << "the fake instance stopped answering";
            dog.reset();
        }
        cm_close();
        fi.stop();
        tulvmc_reset();
        usrauth_reset();
        unsetenv("TULVC_AUTH_UID");
    }
    std::string userfile(int32_t serial) {
        char p[USRAUTH_PATHLEN];
        EXPECT_EQ(usrfile_path(serial, p), 0);
        return p;
    }
    static bool exists(const std::string& p) { return files_exists(p); }
    // A certified user file of serial with the given session.
    void makefile(int32_t serial, uint16_t hdl, int32_t inc) {
        usrauth_rec r{};
        r.serial = serial;
        r.hdl = hdl;
        r.inc = inc;
        memset(r.capmap, 0xF0, sizeof r.capmap);
        memset(r.rsgmap, 0x40, sizeof r.rsgmap);
        ASSERT_EQ(usrfile_write(serial, &r, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    }

    tmproot root;
    fakeinst fi{0};
    std::optional<watchdog> dog;
    usrauth_rec* tbl = nullptr;
};

TEST_F(Auth, NoUnitRequiresIt) {
    fi.push(L_RDEVT, statdv(0, kSer0, 0x80000000u));
    fi.push(L_RDEVT, statdv(1, kSer1, 0));
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, 0, 2, nullptr, nullptr, -1, 0), 0);
    ASSERT_NE(tbl, nullptr);
    for (uint8_t b : tbl[0].capmap) ASSERT_EQ(b, 0xFF);
    EXPECT_EQ(fi.count(L_CMD), 0);
    EXPECT_EQ(fi.count(L_RDEVT), 2);
    EXPECT_EQ(entries(root.path("TULVM/usr/var")), 0u);  // no file touched
    // Unit information lands in the records all the same; serial stays 0.
    EXPECT_EQ(tbl[1].datatype, 7);
    EXPECT_EQ(tbl[1].microver, 0x5001);
    EXPECT_EQ(tbl[1].unitkind, 2);
    EXPECT_EQ(tbl[1].evtword, 0x0102);
    EXPECT_EQ(tbl[1].serial, 0);
}

TEST_F(Auth, RequiredWithoutUserFileOrName) {
    // Flag 4: reported and 1, nothing sent to the array.
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, USRAUTH_NOLOGIN, 2, nullptr, nullptr, -1, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "twinhold : Authentication is needed for serial#(64015).\n");
    EXPECT_EQ(fi.count(L_CMD), 0);

    // Without it: no credentials, the walk goes on and fails at the end.
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_RDEVT, statdv(1, kSer1, 0x80000000u));
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, 0, 2, nullptr, nullptr, -1, 0), EX_ENAUTH);
    EXPECT_EQ(fi.count(L_RDEVT), 3);
    EXPECT_EQ(fi.count(L_CMD), 0);
}

TEST_F(Auth, LoginMasksCredentialsWritesTheFileThenVerifies) {
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fakeinst_ans a = login(0x00AB, 0x0042, 0, 0x3C, 0x80);
    auto check = a.check;
    a.check = [check](const uint8_t* m, int n) {
        check(m, n);
        const lcmd_body& b = body(m);
        EXPECT_EQ(b.lb_serial, -1);
        EXPECT_EQ(b.lb_port, 1);
        EXPECT_EQ(b.lb_flags, 0x20);
        EXPECT_EQ(b.lb_ftbl, -1);
        EXPECT_EQ(b.lb_unit, 0);
        EXPECT_EQ(b.lb_mu, 0xFF);
        const uint8_t* d = b.lb_data;
        uint8_t sum = d[144], diff = d[146];
        EXPECT_NE(sum, 0);
        EXPECT_NE(sum, 0x80);
        EXPECT_NE(diff, 0);
        EXPECT_NE(diff, 0x80);
        for (int i = 0; i < 128; ++i) EXPECT_NE(d[16 + i] & 0x80, 0) << i;  // every byte masked
        uint8_t user[64], pw[64];
        xorstr_dec(user, d + 16, 64, sum);
        xorstr_dec(pw, d + 80, 64, diff);
        EXPECT_STREQ(reinterpret_cast<char*>(user), "alice");
        EXPECT_STREQ(reinterpret_cast<char*>(pw), "s3cret");
        EXPECT_STREQ(reinterpret_cast<const char*>(d + 148), gethostnm());
        EXPECT_EQ(memmem(m, n, "s3cret", 6), nullptr);
    };
    fi.push(L_CMD, a);
    logcap cap;
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, "alice", "s3cret", -1, 0), 0);
    EXPECT_EQ(cap.log.find("s3cret"), std::string::npos);
    EXPECT_EQ(tbl[0].serial, kSer0);
    EXPECT_EQ(tbl[0].hdl, 0x00AB);
    EXPECT_EQ(tbl[0].inc, 0x0042);
    EXPECT_EQ(tbl[0].capmap[0], 0x3C);
    EXPECT_EQ(tbl[0].rsgmap[0], 0x80);
    EXPECT_EQ(tbl[0].authattr[0], 0x11);
    for (char c : tbl[0].passwd) ASSERT_EQ(c, 0);  // wiped after the login

    // The file: 464 bytes, 0600, in the shared directory (left as the
    // instance made it), words XOR to 0.
    std::string p = userfile(kSer0);
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, USRAUTH_FILESIZE);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(lstat(root.path("TULVM/usr/var").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    std::ifstream f(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("alice"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);

    // The next command verifies the stored session: status 1 with the same
    // handle and incarnation counts as valid; the maps stay the file's.
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fakeinst_ans v = getstat(0x00AB, 0x0042, 1);
    v.check = [](const uint8_t* m, int) {
        EXPECT_EQ(body(m).lb_opcode, 0xF4);
        EXPECT_EQ(body(m).lb_lun, 0x0042);
        EXPECT_EQ(body(m).lb_ldev, 0x00AB);
        for (int i = 0; i < 508; ++i) ASSERT_EQ(body(m).lb_data[i], 0);
    };
    fi.push(L_CMD, v);
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, nullptr, nullptr, -1, 0), 0);
    EXPECT_EQ(tbl[0].stat, 0);
    EXPECT_EQ(tbl[0].capmap[0], 0x3C);
    EXPECT_EQ(tbl[0].rsgmap[0], 0x80);
    EXPECT_EQ(fi.count(L_CMD), 2);
}

TEST_F(Auth, RefusedLogin) {
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, login(0, 0, 3));
    logcap cap;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmddev_auth("twinseize", &tbl, 0, 1, "bob", "x", -1, 0), EX_ENAUTH);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "twinseize : User authentication has failed(stat = 3) on Serial#(64015).\n");
    EXPECT_NE(cap.log.find("usr auth: hdl:0 inc:0 result:3"), std::string::npos);
    EXPECT_NE(cap.log.find("User authentication has failed(stat = 3) on Serial#(64015).\n"),
              std::string::npos);
    EXPECT_FALSE(exists(userfile(kSer0)));
}

TEST_F(Auth, LoginTransportFailureEndsTheWalk) {
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fakeinst_ans a;
    a.rc = -19;
    fi.push(L_CMD, a);
    logcap cap;
    EXPECT_EQ(cmddev_auth("twinseize", &tbl, 0, 2, "bob", "x", -1, 0), -19);
    EXPECT_EQ(fi.count(L_RDEVT), 1);  // unit 1 never asked
    EXPECT_NE(
        cap.log.find("[twinseize] L_CMD(GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH) ERROR :rc = -19\n"),
        std::string::npos);
    // A walk ended early hands out the table it had at entry (none yet); the
    // password is gone from the table all the same.
    EXPECT_EQ(tbl, nullptr);
    ASSERT_NE(usrauth_st.table, nullptr);
    for (char c : usrauth_st.table[0].passwd) ASSERT_EQ(c, 0);
}

TEST_F(Auth, CapabilityAndOverTwoUnits) {
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, login(1, 1, 0, 0xF0));
    fi.push(L_RDEVT, statdv(1, kSer1, 0xC0010000u));
    fi.push(L_CMD, login(2, 2, 0, 0x3C));
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 2, "alice", "pw", -1, 0), 0);
    for (uint8_t b : tbl[0].capmap) ASSERT_EQ(b, 0x30);
    for (uint8_t b : tbl[1].capmap) ASSERT_EQ(b, 0x3C);
    EXPECT_TRUE(exists(userfile(kSer0)));
    EXPECT_TRUE(exists(userfile(kSer1)));
}

TEST_F(Auth, OneUnitOnlyAndLargerCountLater) {
    fi.push(L_RDEVT, statdv(3, kSer0, 0));
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 8, nullptr, nullptr, 3, 0), 0);
    EXPECT_EQ(fi.count(L_RDEVT), 1);
    for (uint8_t b : tbl[0].capmap) ASSERT_EQ(b, 0xFF);
    EXPECT_GE(usrauth_st.capacity, 8);

    // A later call with more units than the first one must get room for them.
    usrauth_reset();
    fi.push(L_RDEVT, statdv(0, kSer0, 0));
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, nullptr, nullptr, -1, 0), 0);
    for (int u = 0; u < 5; ++u) fi.push(L_RDEVT, statdv(u, kSer0 + u, 0));
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 5, nullptr, nullptr, -1, 0), 0);
    EXPECT_GE(usrauth_st.capacity, 5);
    EXPECT_EQ(tbl, usrauth_st.table);
    EXPECT_EQ(tbl[4].datatype, 7);
}

TEST_F(Auth, VerifiedSessionReportedFailedRemovesTheFile) {
    makefile(kSer0, 0x0011, 0x0022);
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, getstat(0x0099, 0x0022, 1));  // in progress for another session
    logcap cap;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, nullptr, nullptr, -1, 0), EX_ENAUTH);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "twinhold : Authenticated user has failed(stat = 1) on Serial#(64015).\n");
    EXPECT_FALSE(exists(userfile(kSer0)));
    EXPECT_EQ(fi.count(L_CMD), 1);  // a verification does not wait
}

TEST_F(Auth, VerificationThatCannotBeMadeKeepsTheFileSession) {
    makefile(kSer0, 0x0011, 0x0022);
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fakeinst_ans a;
    a.rc = -1;
    fi.push(L_CMD, a);
    logcap cap;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, nullptr, nullptr, -1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "twinhold : User verification for Serial#(64015) was skipped.\n");
    EXPECT_NE(cap.log.find("User verification for Serial#(64015) was skipped with (RC = -1).\n"),
              std::string::npos);
    EXPECT_EQ(tbl[0].hdl, 0x0011);
    EXPECT_EQ(tbl[0].capmap[0], 0xF0);
    EXPECT_TRUE(exists(userfile(kSer0)));
}

TEST_F(Auth, UncertifiedFileLeadsToALoginThatRewritesIt) {
    makefile(kSer0, 0x0011, 0x0022);
    {
        std::fstream f(userfile(kSer0), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(300);
        f.put('\x7f');
    }
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, login(0x0033, 0x0044, 0));  // checks: no session sent, a login
    testing::internal::CaptureStderr();
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, "alice", "pw", -1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("due to be modified a few bytes"),
              std::string::npos);
    usrauth_rec back{};
    ASSERT_EQ(usrfile_read(kSer0, &back, USRAUTH_FILESIZE), USRAUTH_FILESIZE);
    EXPECT_EQ(back.hdl, 0x0033);
    EXPECT_EQ(back.inc, 0x0044);
}

// A TULVC_AUTH_UID holding a path is no user file name: one warning, and the
// unit authenticates as one without a user file (a login with the given
// credentials, none without them), also with the user files turned off.
TEST_F(Auth, AuthUidWithPathPartsUsesNoUserFile) {
    const std::string warn =
        "twinhold : [WARNING] User file isn't used: TULVC_AUTH_UID is no file name.\n";
    struct row {
        const char* uid;
        int flags;
        const char* user;
        int want;
        int logins;
    };
    const row rows[] = {
        {"../x", 0, "alice", 0, 1},
        {"a/b", USRAUTH_NOFILE, "alice", 0, 1},
        {"a\\b", 0, "alice", 0, 1},
        {"..", 0, nullptr, EX_ENAUTH, 0},
    };
    makefile(kSer0, 0x0011, 0x0022);  // the user's own file is not read
    for (const row& r : rows) {
        setenv("TULVC_AUTH_UID", r.uid, 1);
        cmdlog_reset();
        const int sent = fi.count(L_CMD);
        fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
        fi.push(L_RDEVT, statdv(1, kSer1, 0xC0010000u));
        if (r.logins > 0) {
            fi.push(L_CMD, login(0x0031, 0x0032, 0, 0x3C));
            fi.push(L_CMD, login(0x0041, 0x0042, 0, 0xF0));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(cmddev_auth("twinhold", &tbl, r.flags, 2, r.user, r.user, -1, 0), r.want)
            << r.uid;
        // One warning; the log (standard error here) also has the reason.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(warn), err.size() - warn.size()) << err;
        EXPECT_EQ(err.find("[WARNING]"), err.rfind("[WARNING]")) << err;
        EXPECT_NE(err.find("TULVC_AUTH_UID '" + std::string(r.uid) + "' refused"),
                  std::string::npos)
            << err;
        EXPECT_EQ(fi.count(L_CMD) - sent, 2 * r.logins) << r.uid;
        if (r.want == 0) {
            EXPECT_EQ(tbl[0].hdl, 0x0031) << r.uid;
            for (uint8_t b : tbl[0].capmap) ASSERT_EQ(b, 0x30) << r.uid;
        }
    }
    // Nothing written beside the user's own file.
    EXPECT_EQ(entries(root.path("TULVM/usr/var")), 1u);
    setenv("TULVC_AUTH_UID", "ops1", 1);
    cmdlog_reset();
    std::string p = userfile(kSer0);
    EXPECT_NE(p.find("_ops1_64015"), std::string::npos) << p;
}

// The shared directory is missing (no instance made it): a login only warns,
// and the command does not create the directory.
TEST_F(Auth, MissingDirectoryOnlyWarns) {
    ASSERT_EQ(rmdir(root.path("TULVM/usr/var").c_str()), 0);
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, login(0x0033, 0x0044, 0));
    logcap cap;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmddev_auth("twinhold", &tbl, 0, 1, "alice", "pw", -1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "twinhold : [WARNING] Couldn't create User file for Serial#(64015).\n"),
              std::string::npos);
    EXPECT_NE(cap.log.find("[WARNING] Couldn't create User file for Serial#(64015).\n"),
              std::string::npos);
    EXPECT_EQ(tbl[0].hdl, 0x0033);
    EXPECT_FALSE(exists(root.path("TULVM/usr/var")));
}

TEST_F(Auth, LogoutOfAllUnits) {
    makefile(kSer0, 0x0011, 0x0022);
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_RDEVT, statdv(1, kSer1, 0xC0010000u));  // no user file: left alone
    fakeinst_ans a;
    a.check = [](const uint8_t* m, int) {
        EXPECT_EQ(body(m).lb_opcode, 0xF7);
        EXPECT_EQ(body(m).lb_data[2], 4);
        EXPECT_EQ(body(m).lb_ldev, 0x0011);
        EXPECT_EQ(body(m).lb_lun, 0x0022);
    };
    fi.push(L_CMD, a);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmddev_userdel("twinhold", &tbl, 2, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "twinhold : User on Serial#(64015) was removed.\n");
    EXPECT_FALSE(exists(userfile(kSer0)));
    EXPECT_EQ(fi.count(L_CMD), 1);
    EXPECT_EQ(tbl[0].serial, 0);
}

// ---- the login wait on a stepped clock -----------------------------------------------

TEST_F(Auth, LoginWaitsUntilDecidedOrTimesOut) {
    stepclock clk;
    // Decided after two polls.
    fi.push(L_RDEVT, statdv(0, kSer0, 0xC0010000u));
    fi.push(L_CMD, login(5, 6, 1));
    fi.push(L_CMD, getstat(5, 6, 1));
    fi.push(L_CMD, getstat(5, 6, 0));
    ASSERT_EQ(cmddev_auth("twinhold", &tbl, USRAUTH_NOFILE, 1, "alice", "pw", -1, 0), 0);
    EXPECT_EQ(fi.count(L_CMD), 3);
    EXPECT_EQ(tbl[0].stat, 0);
    EXPECT_EQ(tbl[0].capmap[0], 0x0F);  // the status reply's maps

    // Never decided: a wait of 500 still waits 18000 ticks, then -23.
    int polls = 0;
    fi.on(L_CMD, [&polls](cm_msghdr* req, uint32_t, const cm_sender&) {
        auto* m = reinterpret_cast<uint8_t*>(req);
        authreply(m, 5, 6, 1, 0, 0);
        ++polls;
        req->rc = 0;
        return req;
    });
    usrauth_rec rec{};
    strcpy(rec.user, "alice");
    int64_t t0 = clk.now_ms();
    logcap cap;
    EXPECT_EQ(tulvauth_login("twinhold", 0, &rec, 500), EX_EWSTOT);
    int64_t waited = clk.now_ms() - t0;
    EXPECT_GE(waited, 180000);
    EXPECT_LT(waited, 180000 + 1000);
    EXPECT_NE(cap.log.find("authentication is timeout.\n"), std::string::npos);
    EXPECT_GT(polls, 500);

    // A wait above the minimum is waited in full.
    polls = 0;
    rec.hdl = 0;  // no session: a login again
    rec.inc = 0;
    t0 = clk.now_ms();
    EXPECT_EQ(tulvauth_login("twinhold", 0, &rec, 30000), EX_EWSTOT);
    waited = clk.now_ms() - t0;
    EXPECT_GE(waited, 300000);
    EXPECT_LT(waited, 300000 + 1000);
    EXPECT_GT(polls, 900);

    // A record with a session is verified, not logged in, and not waited for
    // by tulvauth_verify.
    polls = 0;
    rec.hdl = 9;
    rec.inc = 9;
    rec.stat = 0;
    EXPECT_EQ(tulvauth_verify("twinhold", 0, &rec, 50000), 0);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(rec.stat, 1);
    fi.on(L_CMD, nullptr);
}

}  // namespace
