// The install root under the local sockets: a tree another user could
// rearrange keeps the instance down and a command away, before either makes
// or writes anything below it; every spelling of a trusted root reaches the
// same instance, a second mount of it included; and arrays started first
// leave the instance's directory reachable to the users it serves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/files.h"

namespace {

constexpr int kInst = 5;
constexpr uid_t kNobody = 65534;  // the second user of the host

const char* const kPvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
const char* const kAttach = "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int countof(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

runres probe(const std::string& root, int uid = -1, const std::string& bin = "",
             std::map<std::string, std::string> env = {}) {
    env["TULVMINST"] = std::to_string(kInst);
    return ppevt_runas(bin.empty() ? ppevt_bin("twinprobe") : bin, "twinprobe", {"-g", "G1"}, root,
                       env, 20000, uid);
}

// tulvmd run on root as the instance of kInst, with no configuration: one
// that judges the root refuses it before it reads one.
runres instance(const std::string& root, std::map<std::string, std::string> env = {}) {
    env["TULVMINST"] = std::to_string(kInst);
    return ppevt_runas(ppevt_bin("tulvmd"), "tulvmd", {}, root, env, 20000);
}

// Every name below dir (relative, directories with a trailing '/'), without
// following links.
void listtree(const std::string& dir, const std::string& rel, std::set<std::string>* out) {
    DIR* d = opendir((dir + rel).c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        const std::string r = rel + "/" + n;
        if (lstat((dir + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out->insert(r + "/");
            listtree(dir, r, out);
        } else {
            out->insert(r);
        }
    }
    closedir(d);
}

std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> out;
    listtree(dir, "", &out);
    return out;
}

// A directory of the test's own outside every install root, removed at the end.
struct outsidedir {
    std::string dir;
    outsidedir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/tulvo.XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
    }
    ~outsidedir() {
        if (!dir.empty()) tmproot_rmtree(dir);
    }
};

// An access ACL that lets uid 65534 write into p (its mode's group bits then
// show the mask, 0775 here). False when the file system keeps no ACLs.
bool aclforother(const std::string& p) {
    std::vector<unsigned char> v;
    auto put = [&v](uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    };
    const uint32_t none = 0xFFFFFFFFu;
    const uint32_t entries[][3] = {
        {0x01, 7, none}, {0x02, 7, kNobody}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    if (setxattr(p.c_str(), "system.posix_acl_access", v.data(), v.size(), 0) == 0) return true;
    EXPECT_TRUE(errno == EOPNOTSUPP || errno == ENOTSUP) << p << ": " << errno;
    return false;
}

// A bind mount made by a test, taken away again however the test ends.
struct bindmount {
    std::string at;
    bool make(const std::string& from, const std::string& to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        at = to;
        return true;
    }
    ~bindmount() {
        if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
    }
};

}  // namespace

// The install root, or the directories under it that hold the sockets, in
// another user's hands (by owner, mode or access ACL): the instance does not
// start and a root command ends at once with the attach error, neither
// making or writing anything below the root; each says so on standard error
// and names the directory, its owner and its mode, in its log too when that
// is kept outside the root.
TEST(e2e_install_root, TreeAnotherUserCanRearrangeKeepsInstanceDownAndCommandsAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    struct row {
        const char* what;
        // false: the file system cannot hold what the row needs
        std::function<bool(const std::string& root)> make;
        const char* where;  // below the root
        const char* names;  // what the refusal says after the quoted path
    };
    const row rows[] = {
        {"the root given to another user",
         [](const std::string& r) { return chown(r.c_str(), kNobody, kNobody) == 0; }, "",
         " (owner uid 65534, gid 65534, mode 0700) can be written by another user"},
        {"TULVM sticky and open to every user",
         [](const std::string& r) { return chmod((r + "/TULVM").c_str(), 01777) == 0; }, "/TULVM",
         " (owner uid 0, gid 0, mode 1777) can be written by another user"},
        {"the shared mailslot of another user",
         [](const std::string& r) {
             const std::string m = r + "/TULVM/mailslot";
             return mkdir(m.c_str(), 0700) == 0 && chown(m.c_str(), kNobody, kNobody) == 0 &&
                    chmod(m.c_str(), 01777) == 0;
         },
         "/TULVM/mailslot", " (owner uid 65534, mode 1777) belongs to another user"},
        {"the root's access ACL lets another user write",
         [](const std::string& r) { return aclforother(r); }, "",
         " (owner uid 0, gid 0, mode 0775) can be written by another user"},
        {"TULVM's access ACL lets another user write",
         [](const std::string& r) { return aclforother(r + "/TULVM"); }, "/TULVM",
         " (owner uid 0, gid 0, mode 0775) can be written by another user"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        e2e_env env;
        outsidedir logs;
        ASSERT_FALSE(logs.dir.empty());
        if (!r.make(env.root())) {
            std::printf("[  SKIPPED ] %s: the file system keeps no ACLs\n", r.what);
            continue;
        }
        const std::string refusal = "install root: '" + env.root() + r.where + "'" + r.names;

        e2e_instance in = e2e_pvolinst(kInst);
        ASSERT_EQ(mkdir((logs.dir + "/inst").c_str(), 0755), 0);
        in.logdir = files_fromcwd(logs.dir + "/inst");
        // what the environment writes for the instance is the test's own
        const std::string conf = "/tulvm" + std::to_string(kInst) + ".conf",
                          sim = "/sim" + std::to_string(kInst) + ".txt";
        std::set<std::string> before = tree(env.root());
        before.insert(conf);
        before.insert(sim);
        EXPECT_FALSE(env.start(&in));
        EXPECT_GT(in.exitstatus, 0);
        EXPECT_TRUE(contains(env.instlog(in), refusal)) << env.instlog(in);
        EXPECT_EQ(tree(env.root()), before);

        const runres res = probe(env.root());
        EXPECT_EQ(res.status, 251) << res.err;
        EXPECT_TRUE(contains(res.err, kAttach)) << res.err;
        EXPECT_TRUE(contains(res.err, refusal)) << res.err;
        // refused before anything was made: no log, no socket
        EXPECT_EQ(tree(env.root()), before);

        // wherever the command log is, the refusal shows once on standard
        // error, and only a log that was written is named there; one kept
        // outside the root holds the refusal too
        struct logrow {
            const char* what;
            std::string dir;  // TULVC_LOG, empty: unset
            bool written;
        };
        ASSERT_TRUE(std::ofstream(logs.dir + "/afile").good());
        const logrow logrows[] = {
            {"the log below the refused root", "", false},
            {"the log outside the root", logs.dir + "/cmd", true},
            {"an allowed log place that cannot be opened", logs.dir + "/afile/cmd", false},
            {"standard error", "STDERROUT", false},
        };
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        for (const logrow& l : logrows) {
            SCOPED_TRACE(l.what);
            std::map<std::string, std::string> lenv;
            if (!l.dir.empty()) lenv["TULVC_LOG"] = l.dir[0] == '/' ? files_fromcwd(l.dir) : l.dir;
            const runres out = probe(env.root(), -1, "", lenv);
            EXPECT_EQ(out.status, 251) << out.err;
            EXPECT_TRUE(contains(out.err, kAttach)) << out.err;
            EXPECT_EQ(countof(out.err, refusal), 1) << out.err;
            const std::string logf = l.dir + "/tulvc_" + host + "_log.txt";
            EXPECT_EQ(contains(out.err, "Refer to the command log("), l.written) << out.err;
            if (l.written) {
                EXPECT_TRUE(
                    contains(out.err, "Refer to the command log(" + files_fromcwd(logf) + ")"))
                    << out.err;
                const std::string text = slurp(logf);
                EXPECT_TRUE(contains(text, refusal)) << text;
            }
            EXPECT_EQ(tree(env.root()), before);
        }
    }
}

// A tree another user can rearrange may lead a log anywhere, and a root that
// is missing would be made by the first file below it: both programs refuse
// the root before they make, empty or write anything there, and say why on
// standard error.
TEST(e2e_install_root, NothingIsMadeOrEmptiedBelowARefusedOrMissingRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string logdir = std::string("tulvmlog_") + host;
    struct row {
        const char* what;
        // builds the tree below the test root b, with elsewhere a directory
        // outside it; gives the root to run on
        std::function<std::string(const std::string& b, const std::string& elsewhere)> make;
        const char* refusal;  // after "install root: '<root>"
    };
    const row rows[] = {
        {"the log directories links of the root's other owner to a directory of root's",
         [&](const std::string& b, const std::string& elsewhere) {
             // a file of root's in the log directory the link leads to
             EXPECT_EQ(mkdir((elsewhere + "/" + logdir).c_str(), 0755), 0);
             std::ofstream(elsewhere + "/" + logdir + "/keep") << "root's\n";
             EXPECT_EQ(mkdir((b + "/TULVM/log").c_str(), 0755), 0);
             for (const std::string& l : {"/TULVM/log" + std::to_string(kInst),
                                          "/TULVM/log/curlog" + std::to_string(kInst)}) {
                 EXPECT_EQ(symlink(elsewhere.c_str(), (b + l).c_str()), 0);
                 EXPECT_EQ(lchown((b + l).c_str(), kNobody, kNobody), 0);
             }
             EXPECT_EQ(chown((b + "/TULVM/log").c_str(), kNobody, kNobody), 0);
             EXPECT_EQ(chown(b.c_str(), kNobody, kNobody), 0);
             return b;
         },
         "' (owner uid 65534, gid 65534, mode 0700) can be written by another user"},
        {"a root that does not exist",
         [](const std::string& b, const std::string&) { return b + "/none"; },
         "/none' cannot be reached (No such file or directory)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tmproot b;
        ASSERT_TRUE(b.ok());
        outsidedir elsewhere;
        ASSERT_FALSE(elsewhere.dir.empty());
        const std::string root = r.make(b.dir(), elsewhere.dir);
        const std::set<std::string> before = tree(b.dir()), away = tree(elsewhere.dir);
        const std::string refusal = "install root: '" + b.dir() + r.refusal;

        const runres inst = instance(root);
        EXPECT_GT(inst.status, 0) << inst.err;
        EXPECT_TRUE(contains(inst.err, refusal)) << inst.err;
        EXPECT_EQ(tree(b.dir()), before);
        EXPECT_EQ(tree(elsewhere.dir), away);

        const runres res = probe(root);
        EXPECT_EQ(res.status, 251) << res.err;
        EXPECT_TRUE(contains(res.err, kAttach)) << res.err;
        EXPECT_TRUE(contains(res.err, refusal)) << res.err;
        EXPECT_EQ(tree(b.dir()), before);
        EXPECT_EQ(tree(elsewhere.dir), away);
        EXPECT_EQ(access(root.c_str(), F_OK) == 0, root == b.dir());  // a missing root stays so
    }
}

// The log base the instance empties and writes below, judged on its text as
// given as the root is: a place reached through the root, or below it, where
// another user's link or directory could choose where the logs land is
// refused before anything is emptied or written there (the root's file in
// the log directory the link leads to stays, nothing new appears anywhere),
// with the directory or link, its owner and its mode on standard error. A
// link of a trusted owner keeps leading the logs where it points.
TEST(e2e_install_root, ALogPlaceAnotherUserCouldRedirectIsRefusedBeforeAnythingIsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string logdir = std::string("tulvmlog_") + host;
    const std::string inst = std::to_string(kInst);
    // a link at at to where, of uid 65534 when foreign
    auto link = [](const std::string& where, const std::string& at, bool foreign) {
        EXPECT_EQ(symlink(where.c_str(), at.c_str()), 0) << at;
        if (foreign) {
            EXPECT_EQ(lchown(at.c_str(), kNobody, kNobody), 0) << at;
        }
    };
    auto mklog = [](const std::string& b) {
        EXPECT_EQ(mkdir((b + "/TULVM/log").c_str(), 0755), 0);
    };
    struct row {
        const char* what;
        // builds the tree below the root b, with elsewhere root's directory
        // outside it; gives TULVM_LOG ("" for none)
        std::function<std::string(const std::string& b, const std::string& elsewhere)> make;
        // the refusal, "<b>" standing for the root; null: the log is written
        // where the link leads
        const char* refusal;
    };
    const row rows[] = {
        {"a relative TULVM_LOG through another user's link in that user's root",
         [&](const std::string& b, const std::string& elsewhere) {
             mklog(b);
             link(elsewhere, b + "/TULVM/log/inst" + inst, true);
             EXPECT_EQ(chown((b + "/TULVM/log").c_str(), kNobody, kNobody), 0);
             EXPECT_EQ(chown(b.c_str(), kNobody, kNobody), 0);
             return files_fromcwd(b + "/TULVM/log/inst" + inst);
         },
         "install root: '<b>' (owner uid 65534, gid 65534, mode 0700) can be written by another "
         "user"},
        {"another user's TULVM/log with its curlog link in a trusted root",
         [&](const std::string& b, const std::string& elsewhere) {
             mklog(b);
             link(elsewhere, b + "/TULVM/log/curlog" + inst, true);
             EXPECT_EQ(chown((b + "/TULVM/log").c_str(), kNobody, kNobody), 0);
             return std::string();
         },
         "log directory '<b>/TULVM/log/curlog5': '<b>/TULVM/log' (owner uid 65534, gid 65534, "
         "mode 0755) can be written by another user"},
        {"an absolute TULVM_LOG through another user's link in a trusted root",
         [&](const std::string& b, const std::string& elsewhere) {
             mklog(b);
             link(elsewhere, b + "/TULVM/log/inst" + inst, true);
             return "/TULVM/log/inst" + inst;
         },
         "log directory '<b>/TULVM/log/inst5': symbolic link '<b>/TULVM/log/inst5' (owner uid "
         "65534, mode 0777) belongs to another user"},
        {"the same link reached by '..' past a name not yet made",
         [&](const std::string& b, const std::string& elsewhere) {
             mklog(b);
             link(elsewhere, b + "/TULVM/log/inst" + inst, true);
             return "/TULVM/log/none/../inst" + inst;
         },
         "log directory '<b>/TULVM/log/none/../inst5': symbolic link '<b>/TULVM/log/inst5' "
         "(owner uid 65534, mode 0777) belongs to another user"},
        {"another user's log base in a trusted root, no link",
         [&](const std::string& b, const std::string&) {
             mklog(b);
             const std::string base = b + "/TULVM/log/curlog" + inst;
             EXPECT_EQ(mkdir(base.c_str(), 0755), 0);
             EXPECT_EQ(mkdir((base + "/" + logdir).c_str(), 0755), 0);
             std::ofstream(base + "/" + logdir + "/rootfile") << "root's\n";
             EXPECT_EQ(chown(base.c_str(), kNobody, kNobody), 0);
             return std::string();
         },
         "log directory '<b>/TULVM/log/curlog5': '<b>/TULVM/log/curlog5' (owner uid 65534, gid "
         "65534, mode 0755) can be written by another user"},
        {"root's own link in a trusted root",
         [&](const std::string& b, const std::string& elsewhere) {
             mklog(b);
             link(elsewhere, b + "/TULVM/log/curlog" + inst, false);
             return std::string();
         },
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tmproot b;
        ASSERT_TRUE(b.ok());
        outsidedir elsewhere;
        ASSERT_FALSE(elsewhere.dir.empty());
        ASSERT_EQ(mkdir((elsewhere.dir + "/" + logdir).c_str(), 0755), 0);
        std::ofstream(elsewhere.dir + "/" + logdir + "/rootfile") << "root's\n";
        const std::string log = r.make(b.dir(), elsewhere.dir);
        const std::set<std::string> before = tree(b.dir()), away = tree(elsewhere.dir);
        std::map<std::string, std::string> env;
        if (!log.empty()) env["TULVM_LOG"] = log;

        const runres res = instance(b.dir(), env);
        EXPECT_EQ(res.status, 1) << res.err;
        if (r.refusal == nullptr) {
            EXPECT_FALSE(contains(res.err, "log directory")) << res.err;
            EXPECT_EQ(access((elsewhere.dir + "/" + logdir + "/tulvm_log.txt").c_str(), F_OK), 0);
            continue;
        }
        std::string refusal = r.refusal;
        for (size_t at; (at = refusal.find("<b>")) != std::string::npos;)
            refusal.replace(at, 3, b.dir());
        EXPECT_TRUE(contains(res.err, "tulvmd: " + refusal + "\n")) << res.err;
        EXPECT_EQ(tree(b.dir()), before);
        EXPECT_EQ(tree(elsewhere.dir), away);
    }
}

// A mailslot directory every user may write, without the sticky bit, lets
// any of them remove the others' sockets: a command refuses it, and the
// instance, whose directory it is, makes it sticky again when it starts.
TEST(e2e_install_root, AnOpenMailslotIsRefusedByACommandAndMadeStickyByTheInstance) {
    e2e_env env;
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string slot = env.root() + "/TULVM/mailslot";
    ASSERT_EQ(chmod(slot.c_str(), 0777), 0);
    const runres res = probe(env.root());
    EXPECT_EQ(res.status, 251) << res.err;
    EXPECT_TRUE(contains(res.err, "install root: '" + slot + "' (owner uid " +
                                      std::to_string(geteuid()) + ", gid " +
                                      std::to_string(getegid()) +
                                      ", mode 0777) can be written by another user and is not "
                                      "sticky"))
        << res.err;

    env.stop(&in);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    struct stat st;
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    const runres again = probe(env.root());
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_EQ(again.out, kPvol) << again.err;
}

// The root reached at another path that no real path unites with the
// instance's (a second mount of it): the command takes the names the
// instance bound and is served. A socket of the instance reached below
// another directory (a second name of it there) is refused at once, naming
// both roots, instead of waiting for answers the instance would never give.
TEST(e2e_install_root, ARootAtAnotherPathIsServedOrRefusedAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e_env env;
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string sock = "/TULVM/instslot/lcmep0" + std::to_string(kInst);

    {
        outsidedir at;
        ASSERT_FALSE(at.dir.empty());
        bindmount m;
        if (!m.make(env.root(), at.dir)) {
            std::printf("[  SKIPPED ] the bind mount: mount refused (%d)\n", errno);
        } else {
            SCOPED_TRACE("a second mount of the root");
            const runres res = probe(at.dir);
            EXPECT_EQ(res.status, 2) << res.err;
            EXPECT_EQ(res.out, kPvol) << res.err;
            EXPECT_FALSE(contains(env.instlog(in), "Invalid_reqmsg")) << env.instlog(in);
        }
    }
    {
        SCOPED_TRACE("the instance's socket linked below another root");
        tmproot other;
        ASSERT_TRUE(other.ok());
        ASSERT_EQ(chmod(other.dir().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((other.dir() + "/TULVM/instslot").c_str(), 0755), 0);
        ASSERT_EQ(link((env.root() + sock).c_str(), (other.dir() + sock).c_str()), 0);
        const runres res = probe(other.dir());
        EXPECT_EQ(res.status, 251) << res.err;
        EXPECT_TRUE(contains(res.err, "install root: the instance's socket is '" + env.root() +
                                          sock + "', not below this command's root '" +
                                          other.dir() + "'"))
            << res.err;
    }
}

// The same second mount for a user the instance serves beside root: it may
// not write the instance's socket, and meets the instance's root at the one
// beside it instead.
TEST(e2e_install_root, ARootAtAnotherPathIsServedToAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and a second user";
    e2e_env env;
    e2e_instance in = e2e_pvolinst(kInst);
    in.env.push_back("TULVM_EVERYCLI=1");
    ASSERT_EQ(chmod(env.root().c_str(), 0755), 0);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    outsidedir at;
    ASSERT_FALSE(at.dir.empty());
    ASSERT_EQ(chmod(at.dir.c_str(), 0755), 0);
    bindmount m;
    if (!m.make(env.root(), at.dir)) GTEST_SKIP() << "mount refused (" << errno << ")";
    const runres res = probe(at.dir, kNobody, e2e_cmdbin(env, kNobody));
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_EQ(res.out, kPvol) << res.err;
    EXPECT_FALSE(contains(env.instlog(in), "Invalid_reqmsg")) << env.instlog(in);
}

// An instance started with the root's own text, and commands that spell it
// otherwise: each is served.
TEST(e2e_install_root, EverySpellingOfTheRootIsServed) {
    e2e_env env;
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string root = env.root();
    ASSERT_EQ(symlink(".", (root + "/alias").c_str()), 0);
    const struct {
        const char* what;
        std::string spelled;
    } rows[] = {
        {"with '..'", root + "/../" + root.substr(root.rfind('/') + 1)},
        {"through a symbolic link", root + "/alias"},
        {"relative to the working directory", files_fromcwd(root)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ": " + r.spelled);
        const runres res = probe(r.spelled);
        EXPECT_EQ(res.status, 2) << res.err;
        EXPECT_EQ(res.out, kPvol) << res.err;
    }
    EXPECT_FALSE(contains(env.instlog(in), "Invalid_reqmsg")) << env.instlog(in);
}

// arraysim makes the install root's TULVM before the instance: another user
// the instance serves still reaches the instance's socket below it.
TEST(e2e_install_root, ArraysFirstLeaveTheInstanceReachableToAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    e2e_env env;
    const std::string root = env.root();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(rmdir((root + "/TULVM").c_str()), 0);  // arraysim makes it
    {
        std::ofstream(root + "/arrays.sim")
            << "array 64034\ncmddev 64034 0\nldev 64034 1 CL1-A 0 1\n"
               "pair 64034 1 0 tulv P PAIR 64035 1 fence data\n";
    }
    asimproc sim(root, {"-f", root + "/arrays.sim"}, 1);
    ASSERT_TRUE(sim.ok());
    ASSERT_NE(sim.dev(64034, 0), nullptr);
    struct stat st;
    ASSERT_EQ(stat((root + "/TULVM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const std::string conf = "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
                             " 1000 3000\nTULVM_CMD\n" + sim.dev(64034, 0)->name +
                             "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 localhost " +
                             std::to_string(e2e_freeport()) + "\n";
    e2e_instance in{kInst, conf, ""};
    in.env = {"TULVM_EVERYCLI=1", "TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    ASSERT_TRUE(env.start(&in)) << env.instlog();

    const runres res = probe(root, kNobody, e2e_cmdbin(env, kNobody));
    EXPECT_EQ(res.status, 2) << res.err;
    EXPECT_EQ(res.out, kPvol) << res.err;
}

// A root whose real path leaves no room for the socket names below it (108
// bytes hold a command's "<root>/TULVM/mailslot/lcmcl<D><I>_<time>_<pid>"
// only for a root of 64 characters at most): the instance ends non-zero and
// says so on standard error, not only deep in its log.
TEST(e2e_install_root, ARootTooDeepForTheSocketNamesIsRefusedOnStandardError) {
    // 75 characters: too deep for the socket names, while arraysim's control
    // sockets (<root>/TULVM/arraysim/<serial>) still fit; below /tmp when
    // TMPDIR is deeper already
    struct base {
        std::string dir;
        base() {
            const char* t = std::getenv("TMPDIR");
            std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp");
            if (tmpl.size() > 50) tmpl = "/tmp";
            tmpl += "/tulvd.XXXXXX";
            char real[PATH_MAX];
            // the refusal names the real path
            if (mkdtemp(tmpl.data()) != nullptr && realpath(tmpl.c_str(), real) != nullptr)
                dir = real;
        }
        ~base() {
            if (!dir.empty()) tmproot_rmtree(dir);
        }
    } b;
    ASSERT_FALSE(b.dir.empty());
    const std::string deep = b.dir + "/" + std::string(74 - b.dir.size(), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const e2e_instance in = e2e_pvolinst(kInst);
    std::ofstream(deep + "/tulvm.conf") << in.conf;
    std::ofstream(deep + "/sim.txt") << in.simfile;
    const runres r = instance(deep, {{"TULVM_CONF", deep + "/tulvm.conf"},
                                     {"TULVM_SIMARRAY", in.simarray},
                                     {"TULVM_SIMFILE", deep + "/sim.txt"}});
    EXPECT_GT(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "tulvmd: local endpoint names below '" + deep +
                                    "' do not fit a socket path (108 bytes)\n"))
        << r.err;
}
