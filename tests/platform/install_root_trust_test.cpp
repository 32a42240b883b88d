// The install root's judgement: which trees another user could rearrange
// under the local sockets, and the one real path every spelling of a root
// comes to.
#include "platform/install_root_trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

// One entry of an ACL as the kernel keeps it in its extended attribute.
struct ace {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                   kOtherAce = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Sets an ACL (entries in the kernel's order: tag, then id) on p: the access
// ACL, or the default one.
int setacl(const std::string& p, std::initializer_list<ace> entries, bool deflt = false) {
    std::vector<unsigned char> v;
    auto put = [&v](uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    };
    put(2, 4);
    for (const ace& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return setxattr(p.c_str(), deflt ? "system.posix_acl_default" : "system.posix_acl_access",
                    v.data(), v.size(), 0);
}

// A directory as dir makes it, then an access ACL that lets uid write when
// the mask does (mask: the mask's permissions).
void dirwithuser(const std::string& p, mode_t mode, uid_t uid, uint16_t mask = 7, gid_t gid = 0) {
    dir(p, mode, 0, gid);
    ASSERT_EQ(setacl(p, {{kUserObj, 7, kNoId},
                         {kUser, 7, uid},
                         {kGroupObj, 5, kNoId},
                         {kMask, mask, kNoId},
                         {kOtherAce, 5, kNoId}}),
              0)
        << p;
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

// Judges the tree each row builds (in a directory of its own below tmp) and
// checks the verdict, what it names and the real path.
void judgeall(const tmproot& tmp, const row* rows, size_t count) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (size_t n = 0; n < count; ++n) {
        const row& r = rows[n];
        SCOPED_TRACE(r.what);
        const std::string b = tmp.dir() + "/t" + std::to_string(n);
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
        {"the shared mailslot of root open to every user, not sticky",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dir(b + "/r/TULVM/mailslot", 0777);
             return b + "/r";
         },
         RT_OPENSLOT, "/r/TULVM/mailslot", 0, 0777},
        {"the mailslot of root that group 100 may write, not sticky",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dir(b + "/r/TULVM/mailslot", 0775, 0, 100);
             return b + "/r";
         },
         RT_OPENSLOT, "/r/TULVM/mailslot", 0, 0775},
        {"the mailslot of root closed to others, not sticky",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dir(b + "/r/TULVM/mailslot", 0755);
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
    judgeall(tmp, rows, std::size(rows));
}

// With an access ACL the mode's group bits show the mask, not the group's
// right: who may write is read from the ACL's entries (a default ACL grants
// nothing on the directory itself).
TEST(InstallRootTrust, ReadsTheAccessAclOfEachDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    tmproot tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string probe = tmp.dir() + "/aclprobe";
    dir(probe, 0755);
    if (setacl(probe, {{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kOtherAce, 5, kNoId}}) != 0 &&
        (errno == EOPNOTSUPP || errno == ENOTSUP))
        GTEST_SKIP() << "the file system keeps no ACLs";
    const row rows[] = {
        {"a root of gid 0 that the ACL lets another user write",
         [](auto b) {
             dirwithuser(b + "/r", 0755, kOther);
             return b + "/r";
         },
         RT_WRITABLE, "/r", 0, 0775},
        {"a root whose ACL lets group 100 write",
         [](auto b) {
             dir(b + "/r", 0755);
             EXPECT_EQ(setacl(b + "/r", {{kUserObj, 7, kNoId},
                                         {kGroupObj, 5, kNoId},
                                         {kGroup, 7, 100},
                                         {kMask, 7, kNoId},
                                         {kOtherAce, 5, kNoId}}),
                       0);
             return b + "/r";
         },
         RT_WRITABLE, "/r", 0, 0775},
        {"a root of group 100 whose own entry may write",
         [](auto b) {
             dir(b + "/r", 0755, 0, 100);
             EXPECT_EQ(setacl(b + "/r", {{kUserObj, 7, kNoId},
                                         {kUser, 7, 0},
                                         {kGroupObj, 7, kNoId},
                                         {kMask, 7, kNoId},
                                         {kOtherAce, 5, kNoId}}),
                       0);
             return b + "/r";
         },
         RT_WRITABLE, "/r", 0, 0775},
        {"a root of group 100 whose own entry may not write, root named",
         [](auto b) {
             dir(b + "/r", 0755, 0, 100);
             EXPECT_EQ(setacl(b + "/r", {{kUserObj, 7, kNoId},
                                         {kUser, 7, 0},
                                         {kGroupObj, 5, kNoId},
                                         {kMask, 7, kNoId},
                                         {kOtherAce, 5, kNoId}}),
                       0);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a root whose ACL names only root and group 0 with write",
         [](auto b) {
             dir(b + "/r", 0755);
             EXPECT_EQ(setacl(b + "/r", {{kUserObj, 7, kNoId},
                                         {kUser, 7, 0},
                                         {kGroupObj, 5, kNoId},
                                         {kGroup, 7, 0},
                                         {kMask, 7, kNoId},
                                         {kOtherAce, 5, kNoId}}),
                       0);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"another user's write held back by the mask",
         [](auto b) {
             dirwithuser(b + "/r", 0755, kOther, 5);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a default ACL that would let another user write",
         [](auto b) {
             dir(b + "/r", 0755);
             EXPECT_EQ(setacl(b + "/r",
                              {{kUserObj, 7, kNoId},
                               {kUser, 7, kOther},
                               {kGroupObj, 5, kNoId},
                               {kMask, 7, kNoId},
                               {kOtherAce, 5, kNoId}},
                              true),
                       0);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a sticky root that the ACL lets another user write",
         [](auto b) {
             dirwithuser(b + "/r", 01755, kOther);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
        {"a directory above the root that the ACL lets another user write",
         [](auto b) {
             dirwithuser(b + "/up", 0755, kOther);
             dir(b + "/up/r", 0755);
             return b + "/up/r";
         },
         RT_WRITABLE, "/up", 0, 0775},
        {"TULVM that the ACL lets another user write",
         [](auto b) {
             dir(b + "/r", 0755);
             dirwithuser(b + "/r/TULVM", 0755, kOther);
             return b + "/r";
         },
         RT_WRITABLE, "/r/TULVM", 0, 0775},
        {"the mailslot of root that the ACL lets another user write, not sticky",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dirwithuser(b + "/r/TULVM/mailslot", 0755, kOther);
             return b + "/r";
         },
         RT_OPENSLOT, "/r/TULVM/mailslot", 0, 0775},
        {"the sticky mailslot of root that the ACL lets another user write",
         [](auto b) {
             dir(b + "/r", 0755);
             dir(b + "/r/TULVM", 0755);
             dirwithuser(b + "/r/TULVM/mailslot", 01755, kOther);
             return b + "/r";
         },
         RT_TRUSTED, "/r", 0, 0},
    };
    judgeall(tmp, rows, std::size(rows));
}

// At its start the instance keeps its own mailslot directory shared and
// sticky; another user's, or anything below a root refused otherwise, it
// leaves as it is.
TEST(InstallRootTrust, InstanceMakesItsOwnMailslotStickyAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
    tmproot tmp;
    ASSERT_TRUE(tmp.ok());
    const struct {
        const char* what;
        mode_t rootmode;
        uid_t slotuid;
        mode_t slotmode;
        int rc;
        int why;
        mode_t after;
    } rows[] = {
        {"open to every user, not sticky", 0755, 0, 0777, 0, RT_TRUSTED, 01777},
        {"closed to others", 0755, 0, 0755, 0, RT_TRUSTED, 01777},
        {"sticky already", 0755, 0, 01777, 0, RT_TRUSTED, 01777},
        {"another user's", 0755, kOther, 0777, -1, RT_FOREIGNSLOT, 0777},
        {"below a root every user may write", 0777, 0, 0777, -1, RT_WRITABLE, 0777},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string root = tmp.dir() + "/r" + std::to_string(n++);
        dir(root, r.rootmode);
        dir(root + "/TULVM", 0755);
        dir(root + "/TULVM/mailslot", r.slotmode, r.slotuid, r.slotuid);
        char real[PATH_MAX];
        rt_verdict v;
        EXPECT_EQ(rt_judgeinst(root.c_str(), real, sizeof real, &v), r.rc);
        EXPECT_EQ(v.why, r.why) << v.path;
        struct stat st;
        ASSERT_EQ(stat((root + "/TULVM/mailslot").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.after);
        EXPECT_EQ(st.st_uid, r.slotuid);
    }
}

// Where a log may go when the root is refused: a place outside the root is
// told from one inside it by the directories the kernel reaches, so a link
// or a second mount of the root counts as inside.
TEST(InstallRootTrust, TellsAPlaceOutsideTheRoot) {
    tmproot tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string b = tmp.dir();
    ASSERT_EQ(mkdir((b + "/r").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/r/in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/out").c_str(), 0755), 0);
    ASSERT_EQ(symlink((b + "/r/in").c_str(), (b + "/out/toroot").c_str()), 0);
    ASSERT_EQ(symlink((b + "/out").c_str(), (b + "/r/out").c_str()), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((b + "/out").c_str()), 0);
    const struct {
        const char* root;
        std::string path;
        bool outside;
    } rows[] = {
        {"/r", "/r", false},
        {"/r", "/r/TULVM/log9", false},
        {"/r", "/r/../r/x", false},
        {"/r", "/out/toroot/log", false},  // a link into the root
        {"/r", "/r/out/log", false},       // through the root, a link out of it
        {"/r", "/out/log", true},
        {"/r", "/rx/log", true},
        {"/r", "log", true},            // relative: from the working directory
        {"/r", "toroot/new/log", false},  // relative through the link
        {"/none", "/none/TULVM/log9", false},
        {"/none", "/out", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.root) + " " + r.path);
        const std::string path = r.path[0] == '/' ? b + r.path : r.path;
        EXPECT_EQ(rt_outside((b + r.root).c_str(), path.c_str()), r.outside);
    }
    EXPECT_FALSE(rt_outside("", (b + "/out").c_str()));  // everything is below /
    // the root mounted a second time elsewhere
    ASSERT_EQ(mkdir((b + "/bind").c_str(), 0755), 0);
    if (geteuid() == 0 && mount((b + "/r").c_str(), (b + "/bind").c_str(), nullptr, MS_BIND,
                                nullptr) == 0) {
        EXPECT_FALSE(rt_outside((b + "/r").c_str(), (b + "/bind/log").c_str()));
        EXPECT_TRUE(rt_outside((b + "/r/in").c_str(), (b + "/bind/log").c_str()));
        EXPECT_EQ(umount2((b + "/bind").c_str(), MNT_DETACH), 0);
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
    v.why = RT_OPENSLOT;
    v.uid = 0;
    v.gid = 0;
    v.mode = 0777;
    rt_describe(&v, line, sizeof line);
    EXPECT_STREQ(line,
                 "install root: '/srv/tulv' (owner uid 0, gid 0, mode 0777) can be written by "
                 "another user and is not sticky");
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
