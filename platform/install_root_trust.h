// Whether the install root may hold the local sockets, and its real path.
//
// A socket name is only as safe as every directory on the way to it: whoever
// can write into one of them can rename what lies below and put a tree of
// their own in its place. rt_judge walks the install root as the kernel
// reaches it (from / or from the working directory, one name at a time,
// following symbolic links) and trusts, where the trusted users are root and
// the caller's effective user:
//   - every directory on the way, the root included, owned by a trusted user
//     and writable by no one else, or sticky (then the names of others in it
//     cannot be moved); a group write counts as another user's write unless
//     the group is gid 0, and so does a write the access ACL grants to a
//     user or group other than these (a default ACL grants nothing on the
//     directory itself);
//   - every symbolic link on the way when a trusted user owns it (it is a
//     name in its directory); its target is walked the same way;
//   - <root>/TULVM, when it exists, like a directory on the way except that
//     being sticky does not help: the local sockets' directories lie in it;
//   - <root>/TULVM/mailslot, when it exists, owned by a trusted user (its
//     owner may remove every name in it) and sticky, or writable by no one
//     else: every user's command puts its socket there, and in an open
//     directory that is not sticky any of them could remove the others'.
// The walk also yields the root's real path: no ".", ".." or symbolic link
// left, so that every spelling of one root gives one text.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

// What the judgement found wanting (rt_verdict.why).
enum : int {
    RT_TRUSTED = 0,
    RT_WRITABLE = 1,     // a directory another user can write into
    RT_FOREIGNLINK = 2,  // a symbolic link of another user on the way
    RT_FOREIGNSLOT = 3,  // the shared mailslot directory of another user
    RT_UNREACHED = 4,    // a name on the way cannot be reached (err says why)
    RT_NOTDIR = 5,       // a name on the way is neither directory nor link
    RT_LOOP = 6,         // too many symbolic links
    RT_TOOLONG = 7,      // a path beyond PATH_MAX
    RT_OPENSLOT = 8,     // the mailslot directory open to others, not sticky
};

struct rt_verdict {
    int why;              // RT_*
    int err;              // errno of RT_UNREACHED; 0 otherwise
    char path[PATH_MAX];  // the directory, link or name concerned
    uid_t uid;            // its owner
    gid_t gid;            // its group
    mode_t mode;          // its mode bits (07777)
};

// Judges the install root root ("" is /; a relative root is taken from the
// working directory) as described above. 0 with its real path in real (""
// for /, else beginning with '/', never ending in '/'); -1 with *v saying
// what failed (also when the real path does not fit realsz: RT_TOOLONG).
int rt_judge(const char* root, char* real, size_t realsz, rt_verdict* v);

// One line (no newline) naming what v found and why it is not trusted, with
// its owner and mode: "install root: '<path>' (owner uid N, gid G, mode
// 0MMMM) can be written by another user", and the like.
void rt_describe(const rt_verdict* v, char* buf, size_t size);

// rt_describe for a refusal of rt_judgeplace: the line begins "log directory
// '<place>':" in place of "install root:".
void rt_describeplace(const rt_verdict* v, const char* place, char* buf, size_t size);

// rt_judge for the instance at its start, which keeps the mailslot directory
// of its own user shared and sticky (mode 1777) whatever it was left at:
// one open to others without the sticky bit is made so again, then judged;
// one of another user is refused as rt_judge refuses it. Changes nothing
// below a root that is not trusted otherwise.
int rt_judgeinst(const char* root, char* real, size_t realsz, rt_verdict* v);

// Whether the directory path (relative ones taken from the working
// directory) lies outside the install root root and is reached without
// passing through it: a path through the root counts as inside wherever a
// link in it leads, and so does one that a link or a bind mount leads into
// the root. A root that does not exist is compared by its text. Where it
// cannot tell, the answer is inside (false).
bool rt_outside(const char* root, const char* path);

// Judges the directory path (relative ones taken from the working directory)
// where the caller will make, empty or write files, on its text as given: a
// place outside the install root root (rt_outside) is the operator's own and
// passes; any other is walked as rt_judge walks the root, from / through
// every directory and symbolic link on the way to it, each judged the same
// way, since another user who can rename a name on that way (a link of
// theirs in the root, a directory of theirs below it) chooses where the files
// land. Names at the end that are not there yet pass: the caller makes them
// in the last directory judged. 0, or -1 with *v saying what failed.
int rt_judgeplace(const char* root, const char* path, rt_verdict* v);
