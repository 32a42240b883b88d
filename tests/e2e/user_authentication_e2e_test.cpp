// User authentication end to end: tulvmd over a simulated array whose
// command device asks for authentication (device flag 0x40) and that knows
// the users of its simulation file. A login goes through the library in a
// child process (the commands have no credential source of their own); the
// commands then verify the session from the user file. The array's sessions
// are changed and read through its control input (arraysim -ctl).
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cfgreq/ldev_requests.h"
#include "cfgreq/request_frame.h"
#include "front/command_path/user_authentication.h"
#include "model/user_files.h"
#include "platform/command_log.h"
#include "platform/identity.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "transport/client_link.h"

namespace {

constexpr int kInst = 6;
constexpr int kNobody = 65534;  // the second user of the host
const char* const kPw = "s3cret";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct authres {
    int rc = 1;
    std::string err;
};

// Logs in through the library (cmddev_auth with credentials) from a child
// process running as uid (-1: the test's own) with TULVC_AUTH_UID set to
// authuid (null: unset).
authres login(int uid, const char* user, const char* pw, int flags = 0,
              const char* authuid = nullptr) {
    authres r;
    int pe[2];
    if (pipe(pe) != 0) return r;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pe[0]);
        dup2(pe[1], 2);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(126);
        if (authuid != nullptr)
            setenv("TULVC_AUTH_UID", authuid, 1);
        else
            unsetenv("TULVC_AUTH_UID");
        cmdlog_reset();
        set_tulvminst(kInst);
        if (cm_reopen() != 0) _exit(125);
        usrauth_rec* tbl = nullptr;
        const int rc = cmddev_auth("twinprobe", &tbl, flags, 1, user, pw, -1, 0);
        fflush(nullptr);
        _exit(rc & 0xFF);
    }
    close(pe[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pe[0], buf, sizeof buf)) > 0;) r.err.append(buf, n);
    close(pe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.rc = WIFEXITED(st) ? static_cast<int8_t>(WEXITSTATUS(st)) : 1;
    return r;
}

// The user file of serial 64034 for a user name (no TULVC_AUTH_UID).
std::string userfile(const e2e_env& env, const std::string& user) {
    return env.root() + "/TULVM/usr/var/" + gethostnm() + "_" + user + "_64034";
}

runres ctl(const e2e_env& env, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"-ctl", "64034"};
    args.insert(args.end(), words.begin(), words.end());
    return ppevt_runas(ppevt_bin("arraysim"), "arraysim", args, env.root());
}
// The array's session table (arraysim -ctl 64034 sessions).
std::string sessions(const e2e_env& env) {
    runres r = ctl(env, {"sessions"});
    return r.out + r.err;
}

runres probe(e2e_env& env, int uid = -1, const std::map<std::string, std::string>& vars = {}) {
    std::map<std::string, std::string> e = vars;
    e["TULVMINST"] = std::to_string(kInst);
    return ppevt_runas(e2e_cmdbin(env, uid), "twinprobe", {"-g", "G1"}, env.root(), e, 20000, uid);
}

// Every text the system wrote below the root: logs, traces, user files.
std::string everything(const std::string& dir) {
    std::string out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            out += everything(p);
        else if (S_ISREG(st.st_mode) && n.rfind("sim", 0) != 0)  // not the simulation file
            out += files_slurp(p);
    }
    closedir(d);
    return out;
}

// The password in the clear or masked with any key, as bytes or in hex.
std::string leak(const std::string& text, const std::string& pw) {
    if (has(text, pw)) return "clear";
    for (int key = 1; key < 256; ++key) {
        std::string m, hex, hexsp, lhex;
        for (char c : pw) {
            const unsigned b = (static_cast<uint8_t>(c) ^ key) | 0x80;
            m += static_cast<char>(b);
            char h[8];
            snprintf(h, sizeof h, "%02X", b);
            hex += h;
            hexsp += std::string(h) + " ";
            snprintf(h, sizeof h, "%02x", b);
            lhex += h;
        }
        hexsp.pop_back();
        for (const std::string& form : {m, hex, hexsp, lhex})
            if (has(text, form)) return "masked with key " + std::to_string(key);
    }
    return "";
}

}  // namespace

// The life of a session, one step a row: each step runs a login through the
// library or a command, and says what the array, the user file and the
// messages show afterwards.
TEST(e2e_auth, SessionThroughLoginVerificationAndFailure) {
    e2e_env env;
    e2e_instance in = e2e_authinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string file = userfile(env, *getusrname(0));
    const char* pvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";

    struct step {
        const char* what;
        const char* ctlline;  // a control line sent first, or null
        const char* user;     // a login through the library, or null: the command
        const char* pw;
        int want;         // the login's result, or the command's exit status
        const char* err;  // a line its standard error holds ("" none)
        bool fileafter;
        const char* sessions;  // a part of the array's session table afterwards
    };
    const step steps[] = {
        {"no user file", nullptr, nullptr, nullptr, 256 + EX_ENAUTH,
         "[EX_ENAUTH] Authentication failed with User", false, "logins 0 "},
        {"wrong password", nullptr, "alice", "s3cre", EX_ENAUTH,
         "twinprobe : User authentication has failed(stat = 2) on Serial#(64034).\n", false,
         "logins 1 refused 1"},
        {"login", nullptr, "alice", kPw, 0, "", true, "logins 2 refused 1"},
        {"verified from the file", nullptr, nullptr, nullptr, 2, "", true, " alice 0 "},
        {"verified again", nullptr, nullptr, nullptr, 2, "", true, "status 2 "},
        {"session failed", "session alice fail", nullptr, nullptr, 256 + EX_ENAUTH,
         "twinprobe : Authenticated user has failed(stat = 4) on Serial#(64034).\n", false,
         "status 3 "},
        {"login again", nullptr, "alice", kPw, 0, "", true, "logins 3 refused 1"},
        {"session expired", "session alice expire", nullptr, nullptr, 256 + EX_ENAUTH,
         "twinprobe : Authenticated user has failed(stat = 3) on Serial#(64034).\n", false,
         "status 4 "},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.ctlline != nullptr) {
            std::vector<std::string> words;
            for (const char* p = s.ctlline; *p != '\0';) {
                const char* sp = strchr(p, ' ');
                words.emplace_back(p, sp != nullptr ? sp - p : strlen(p));
                p = sp != nullptr ? sp + 1 : p + strlen(p);
            }
            runres c = ctl(env, words);
            ASSERT_EQ(c.status, 0) << c.out << c.err;
        }
        if (s.user != nullptr) {
            authres r = login(-1, s.user, s.pw);
            EXPECT_EQ(r.rc, s.want) << r.err;
            EXPECT_TRUE(*s.err == '\0' ? r.err.empty() : has(r.err, s.err)) << r.err;
        } else {
            runres r = probe(env);
            EXPECT_EQ(r.status, s.want) << r.err << env.instlog();
            EXPECT_EQ(r.out, s.want == 2 ? pvol : "") << r.err;
            EXPECT_TRUE(*s.err == '\0' ? r.err.empty() : has(r.err, s.err)) << r.err;
        }
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st) == 0, s.fileafter);
        if (s.fileafter) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_size, USRAUTH_FILESIZE);
        }
        const std::string t = sessions(env);
        EXPECT_TRUE(has(t, s.sessions)) << t;
    }
    // Nothing of the password, in any form, in a log, trace or file.
    EXPECT_EQ(leak(everything(env.root()), kPw), "");
    EXPECT_EQ(leak(everything(env.root()), "s3cre"), "");
}

// Two users of one host: the instance made the shared user-file directory
// (sticky, writable by all); each user's login writes a 0600 file of that
// user, and each user's command verifies its own session. A TULVC_AUTH_UID
// holding a path uses no user file (one warning) and the authentication goes
// on as without one.
TEST(e2e_auth, TwoUsersShareTheUserFileDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
    e2e_env env;
    // The second user reaches the root, its command log and the instance's
    // log directory for its trace, as on a shared host.
    ASSERT_EQ(chmod(env.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((env.root() + "/TULVM").c_str(), 0755), 0);
    e2e_instance in = e2e_authinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string dir = env.root() + "/TULVM/usr/var";
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << "the instance did not create the directory";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const std::string rootfile = userfile(env, *getusrname(0));
    const std::string nobodyfile = userfile(env, "nobody");
    struct row {
        const char* what;
        int uid;
        const char* user;
        const char* pw;
        const char* authuid;
        int want;
        const char* err;
        const char* file;  // the file this user must own afterwards, or ""
    };
    const char* warn =
        "twinprobe : [WARNING] User file isn't used: TULVC_AUTH_UID is no file name.\n";
    const row rows[] = {
        {"first user", -1, "alice", kPw, nullptr, 0, "", rootfile.c_str()},
        {"second user", kNobody, "nobody", "n0b0dy", nullptr, 0, "", nobodyfile.c_str()},
        {"path as uid", kNobody, "nobody", "n0b0dy", "../x", 0, warn, ""},
        {"path as uid, files off", kNobody, "nobody", "n0b0dy", "a/b", 0, warn, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string before = sessions(env);
        authres a =
            login(r.uid, r.user, r.pw,
                  r.authuid != nullptr && has(r.what, "off") ? USRAUTH_NOFILE : 0, r.authuid);
        EXPECT_EQ(a.rc, r.want) << a.err;
        // At most the one warning (the library's log is standard error here,
        // so the reason line of the refused name shows too).
        const size_t w = a.err.find("[WARNING]");
        EXPECT_EQ(w, a.err.rfind("[WARNING]")) << a.err;
        EXPECT_EQ(*r.err == '\0' ? w == std::string::npos : has(a.err, r.err), true) << a.err;
        const std::string after = sessions(env);
        EXPECT_NE(before, after) << "no login reached the array";
        if (*r.file != '\0') {
            ASSERT_EQ(lstat(r.file, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(r.uid < 0 ? geteuid() : r.uid));
        }
    }
    // Exactly the two users' files: a refused uid wrote nothing.
    int files = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++files;
        closedir(d);
    }
    EXPECT_EQ(files, 2);

    // Each user's command verifies its own session; with a path as uid the
    // user's file is not used, and without credentials the unit fails.
    const std::string nlog = env.root() + "/nobodylog";
    ASSERT_EQ(mkdir(nlog.c_str(), 0755), 0);
    ASSERT_EQ(chown(nlog.c_str(), kNobody, kNobody), 0);
    runres r1 = probe(env);
    EXPECT_EQ(r1.status, 2) << r1.err;
    runres r2 = probe(env, kNobody, {{"TULVC_LOG", nlog}});
    EXPECT_EQ(r2.status, 2) << r2.err << env.instlog();
    runres r3 = probe(env, kNobody, {{"TULVC_LOG", nlog}, {"TULVC_AUTH_UID", ".."}});
    EXPECT_EQ(r3.status, 256 + EX_ENAUTH) << r3.err;
    EXPECT_TRUE(has(r3.err, warn)) << r3.err;
    EXPECT_EQ(lstat(nobodyfile.c_str(), &st), 0);  // not removed, not used
    EXPECT_EQ(leak(everything(env.root()), kPw), "");
    EXPECT_EQ(leak(everything(env.root()), "n0b0dy"), "");
}

// CHECK_SLPR through the instance: a port of the array is in the caller's
// partition, a port the array lacks is refused by it.
TEST(e2e_auth, CheckSlprOfAPortThroughTheInstance) {
    e2e_env env;
    e2e_instance in = e2e_authinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    set_tulvminst(kInst);
    ASSERT_EQ(cm_reopen(), 0);
    lcmd_ctx ctx;
    lcmd_res res;
    memset(&ctx, 0, sizeof ctx);
    memset(&res, 0, sizeof res);
    ctx.ext = -1;
    ctx.lun = 0xFFFF;
    res.ctx = &ctx;
    struct row {
        int port;
        bool ok;
    };
    for (const row& r : {row{0, true}, row{1, true}, row{47, true}, row{50, false}}) {
        ctx.port = r.port;
        const int rc = lcmd_check_slpr(&res, "twinprobe");
        EXPECT_EQ(rc == 0, r.ok) << r.port << ": " << rc;
    }
    cm_close();
}
