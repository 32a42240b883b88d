// The install root under the local sockets: a tree another user could
// rearrange keeps the instance down and a command away; every spelling of a
// trusted root reaches the same instance; and arrays started first leave the
// instance's directory reachable to the users it serves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

namespace {

constexpr int kInst = 5;
constexpr uid_t kNobody = 65534;  // the second user of the host

const char* const kPvol = "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
const char* const kAttach = "twinprobe: [EX_ATTTUL] Can't be attached to TULV manager\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The command log of instance 5's commands in root.
std::string cmdlog(const std::string& root) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return slurp(root + "/TULVM/log" + std::to_string(kInst) + "/tulvc_" + host + "_log.txt");
}

// Entries of a directory; -1 when it does not exist.
int entries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
}

runres probe(const std::string& root, int uid = -1, const std::string& bin = "") {
    return ppevt_runas(bin.empty() ? ppevt_bin("twinprobe") : bin, "twinprobe", {"-g", "G1"}, root,
                       {{"TULVMINST", std::to_string(kInst)}}, 20000, uid);
}

}  // namespace

// The install root, or the directories under it that hold the sockets, in
// another user's hands: the instance does not start and a root command ends
// at once with the attach error, neither making a socket there; each names
// the directory, its owner and its mode.
TEST(e2e_install_root, TreeAnotherUserCanRearrangeKeepsInstanceDownAndCommandsAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    struct row {
        const char* what;
        std::function<void(const std::string& root)> make;
        const char* where;  // below the root
        const char* names;  // what the refusal says after the quoted path
    };
    const row rows[] = {
        {"the root given to another user",
         [](const std::string& r) { ASSERT_EQ(chown(r.c_str(), kNobody, kNobody), 0); }, "",
         " (owner uid 65534, gid 65534, mode 0700) can be written by another user"},
        {"TULVM sticky and open to every user",
         [](const std::string& r) { ASSERT_EQ(chmod((r + "/TULVM").c_str(), 01777), 0); }, "/TULVM",
         " (owner uid 0, gid 0, mode 1777) can be written by another user"},
        {"the shared mailslot of another user",
         [](const std::string& r) {
             const std::string m = r + "/TULVM/mailslot";
             ASSERT_EQ(mkdir(m.c_str(), 0700), 0);
             ASSERT_EQ(chown(m.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(chmod(m.c_str(), 01777), 0);
         },
         "/TULVM/mailslot", " (owner uid 65534, mode 1777) belongs to another user"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        e2e_env env;
        r.make(env.root());
        const std::string slots = env.root() + "/TULVM/mailslot";
        const int before = entries(slots);
        const std::string refusal = "install root: '" + env.root() + r.where + "'" + r.names;

        e2e_instance in = e2e_pvolinst(kInst);
        EXPECT_FALSE(env.start(&in));
        EXPECT_GT(in.exitstatus, 0);
        EXPECT_TRUE(contains(env.instlog(in), refusal)) << env.instlog(in);

        const runres res = probe(env.root());
        EXPECT_EQ(res.status, 251) << res.err;
        EXPECT_TRUE(contains(res.err, kAttach)) << res.err;
        EXPECT_TRUE(contains(cmdlog(env.root()), refusal)) << cmdlog(env.root());
        // refused before any socket was made: nothing could have been sent
        EXPECT_EQ(entries(slots), before);
        EXPECT_EQ(entries(env.root() + "/TULVM/instslot"), -1);
    }
}

// An instance started with the root's own text, and commands that spell it
// otherwise: each is served.
TEST(e2e_install_root, EverySpellingOfTheRootIsServed) {
    e2e_env env;
    e2e_instance in = e2e_pvolinst(kInst);
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string root = env.root();
    ASSERT_EQ(symlink(".", (root + "/alias").c_str()), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string up;  // from the working directory to /
    for (const char* c = cwd; *c != '\0'; ++c)
        if (*c == '/' && c[1] != '\0') up += "../";
    const struct {
        const char* what;
        std::string spelled;
    } rows[] = {
        {"with '..'", root + "/../" + root.substr(root.rfind('/') + 1)},
        {"through a symbolic link", root + "/alias"},
        {"relative to the working directory", (up.empty() ? "./" : up) + root.substr(1)},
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
