// The install root's judgement: which trees another user could rearrange
// under the local sockets, and the one real path every spelling of a root
// comes to.
#include "platform/install_root_trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>

#include "tests/support/temp_root.h"

namespace {

constexpr uid_t kOther = 65534;  // another user of the host

// A directory of the given mode (the umask left out) and owner.
void dir(const std::string& p, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    ASSERT_EQ(chown(p.c_str(), uid, gid), 0) << p;
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

void link(const std::string& target, const std::string& at, uid_t uid = 0) {
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(lchown(at.c_str(), uid, uid), 0) << at;
}

// A tree of the root directory alone, of the given mode and owner.
std::function<std::string(const std::string&)> rootdir(mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    return [=](const std::string& b) {
        dir(b + "/r", mode, uid, gid);
        return b + "/r";
    };
}

struct row {
    const char* what;
    // builds a tree below b (a 0755 directory of root) and gives the root
    // text to judge; a text not beginning with '/' is taken from b
    std::function<std::string(const std::string& b)> build;
    int why;           // RT_*
    const char* path;  // below b: what a refusal names; the real path when trusted
    uid_t uid;         // the owner a refusal names
    mode_t mode;       // and its mode
};

// The trees that no other user can rearrange, also the root written
// otherwise; and each way another user could, named with owner and mode.
TEST(InstallRootTrust, JudgesEachDirectoryAndLinkOnTheWay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    tmproot tmp;
    ASSERT_TRUE(tmp.ok());
    const row rows[] = {
        {"a plain root", rootdir(0755), RT_TRUSTED, "/r", 0, 0},
        {"the root of another user", rootdir(0755, kOther, kOther), RT_WRITABLE, "/r", kOther,
         0755},
        {"the root of another user, closed to others", rootdir(0700, kOther, kOther), RT_WRITABLE,
         "/r", kOther, 0700},
        {"a root every user may write", rootdir(0777), RT_WRITABLE, "/r", 0, 0777},
        {"a sticky root", rootdir(01777), RT_TRUSTED, "/r", 0, 0},
        {"a sticky root of another user", rootdir(01777, kOther, kOther), RT_WRITABLE, "/r", kOther,
         01777},
        {"a root its group may write, group 100", rootdir(0775, 0, 100), RT_WRITABLE, "/r", 0,
         0775},
        {"a root its group may write, group 0", rootdir(0775, 0, 0), RT_TRUSTED, "/r", 0, 0},
        {"a directory above the root of another user",
         [](auto b) {
             dir(b + "/up", 0755, kOther, kOther);
             dir(b + "/up/r", 0755);
             return b + "/up/r";
         },
         RT_WRITABLE, "/up", kOther, 0755},
        {"TULVM sticky and open to all",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 01777);
             return b + "/r";
         },
         RT_WRITABLE, "/r/TULVM", 0, 01777},
        {"TULVM its group 0 may write",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0775);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"the shared mailslot of another user",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dir(b + "/r/TULVM/mailslot", 01777, kOther, kOther);
             return b + "/r";
         },
         RT_FOREIGNSLOT, "/r/TULVM/mailslot", kOther, 01777},
        {"the shared mailslot of root",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dir(b + "/r/TULVM/mailslot", 01777);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a link of root to the root",
         [](auto b) {
             dir(b + "/r", 0755);
             link("r", b + "/l");
             return b + "/l";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a link of another user to the root",
         [](auto b) {
             dir(b + "/r", 0755);
             link(b + "/r", b + "/l", kOther);
             return b + "/l";
         },
         RT_FOREIGNLINK, "/l", kOther, 0777},
        {"a link whose target lies below another user's directory",
         [](auto b) {
             dir(b + "/up", 0777);
             dir(b + "/up/r", 0755);
             link("up/r", b + "/l");
             return b + "/l";
         },
         RT_WRITABLE, "/up", 0, 0777},
        {"TULVM a link of root to a sticky directory",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/t", 01777);
             link("../t", b + "/r/TULVM");
             return b + "/r";
         },
         RT_WRITABLE, "/t", 0, 01777},
        {"the root written with '..'",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/x", 0755);
             return b + "/x/../r/.";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"'..' after a link goes up from its target",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/in", 0755);
             link("r/in", b + "/l");
             return b + "/l/../";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a relative root",
         [](auto b) {
             dir(b + "/r", 0755);
             return std::string("r");
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a root that does not exist", [](auto b) { return b + "/none"; }, RT_UNREACHED, "/none", 0,
         0},
        {"a root that is a file",
         [](auto b) {
             close(creat((b + "/f").c_str(), 0644));
             return b + "/f";
         },
         RT_NOTDIR, "/f", 0, 0644},
        {"a loop of links",
         [](auto b) {
             link("l2", b + "/l1");
             link("l1", b + "/l2");
             return b + "/l1";
         },
         RT_LOOP, nullptr, 0, 0},
    };
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string b = tmp.dir() + "/t" + std::to_string(n++);
        dir(b, 0755);
        ASSERT_EQ(chdir(b.c_str()), 0);
        const std::string root = r.build(b);
        char real[PATH_MAX] = "unchanged";
        rt_verdict v;
        const int rc = rt_judge(root.c_str(), real, sizeof real, &v);
        EXPECT_EQ(v.why, r.why) << v.path;
        if (r.why == RT_TRUSTED) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(std::string(real), b + r.path);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(real, "unchanged");
        if (r.path != nullptr) {
            EXPECT_EQ(std::string(v.path), b + r.path);
        }
        if (r.why == RT_UNREACHED) {
            EXPECT_EQ(v.err, ENOENT);
            continue;
        }
        if (r.why == RT_LOOP) continue;
        EXPECT_EQ(v.uid, r.uid);
        EXPECT_EQ(v.mode, r.mode);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

// The line a refusal is reported with names the directory, its owner and
// its mode; a root that cannot be reached says why.
TEST(InstallRootTrust, RefusalLinesNameOwnerAndMode) {
    rt_verdict v{};
    v.why = RT_WRITABLE;
    snprintf(v.path, sizeof v.path, "/srv/tulv");
    v.uid = 65534;
    v.gid = 100;
    v.mode = 0775;
    char line[PATH_MAX + 128];
    rt_describe(&v, line, sizeof line);
    EXPECT_STREQ(line,
                 "install root: '/srv/tulv' (owner uid 65534, gid 100, mode 0775) can be written "
                 "by another user");
    v.why = RT_FOREIGNLINK;
    v.mode = 0777;
    rt_describe(&v, line, sizeof line);
    EXPECT_STREQ(line,
                 "install root: symbolic link '/srv/tulv' (owner uid 65534, mode 0777) belongs to "
                 "another user");
    v.why = RT_FOREIGNSLOT;
    v.mode = 01777;
    rt_describe(&v, line, sizeof line);
    EXPECT_STREQ(line,
                 "install root: '/srv/tulv' (owner uid 65534, mode 1777) belongs to another user");
    v.why = RT_UNREACHED;
    v.err = ENOENT;
    rt_describe(&v, line, sizeof line);
    EXPECT_STREQ(line, "install root: '/srv/tulv' cannot be reached (No such file or directory)");
}

// A real path that does not fit the caller's buffer is refused, not cut.
TEST(InstallRootTrust, RealPathLongerThanTheBufferIsRefused) {
    tmproot tmp;
    ASSERT_TRUE(tmp.ok());
    char small[8];
    rt_verdict v;
    EXPECT_EQ(rt_judge(tmp.dir().c_str(), small, sizeof small, &v), -1);
    EXPECT_EQ(v.why, RT_TOOLONG);
    char real[PATH_MAX];
    EXPECT_EQ(rt_judge("", real, sizeof real, &v), 0) << v.path;
    EXPECT_STREQ(real, "");  // the root "/" as the socket names put it
}

}  // namespace
