// Local endpoints over AF_UNIX datagram sockets: names, creation, the peer
// cache, whole-message sends and reads with the kernel-reported sender, and
// the liveness probe that is the only death test between a command and its
// instance.
#include "transport/local_endpoint.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/install_root_trust.h"
#include "platform/instance_number.h"
#include "platform/os_files.h"

stulvmc_rec stulvmc_state;

namespace {

const char SRC[] = "stulvmc";
#define SETERR(kind, ...) dg_seterr((kind), SRC, __LINE__, __VA_ARGS__)

void setdefaults() {
    memset(&stulvmc_state, 0, sizeof stulvmc_state);
    stulvmc_state.rdslice_ms = CM_RDSLICE_MS;
}

struct initdefaults {
    initdefaults() { setdefaults(); }
} initdefaults_once;

// Reports the pending records at once and clears them, as every failure of
// this module does.
void report() {
    dg_prtclrerr();
}

bool fillsun(const char* path, sockaddr_un* sa, socklen_t* len) {
    size_t n = path ? strlen(path) : 0;
    if (n == 0 || n >= sizeof sa->sun_path) return false;
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    memcpy(sa->sun_path, path, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return true;
}

int probepath(const char* path) {
    return stulvmc_state.probe ? stulvmc_state.probe(path) : cm_sockprobe(path);
}

// The "<D><I>" part of both names; empty without an instance number.
void numpart(int32_t dom, int32_t inst, char* out, size_t size) {
    if (inst < 0)
        out[0] = '\0';
    else if (dom == 0)
        snprintf(out, size, "%d%d", dom, inst);
    else
        snprintf(out, size, "%d.%d", dom, inst);
}

int mkaddr(cm_addr* out, const char* fmt, const char* a, const char* b) {
    char tmp[512];
    int n = snprintf(tmp, sizeof tmp, fmt, a, b);
    if (n < 0 || n >= CM_ADDRPATH) return -1;
    memset(out, 0, sizeof *out);
    out->kind = 1;
    memcpy(out->path, tmp, static_cast<size_t>(n));
    return 0;
}

// The install root of the socket names: its real path when cm_takeroot took
// it for the root as it is now given, else its text.
const char* sockroot() {
    const char* text = osd_rootdir();
    if (stulvmc_state.roottaken && strcmp(stulvmc_state.roottext, text) == 0)
        return stulvmc_state.rootreal;
    return text;
}

// The last refusal of a root whose socket names do not fit, kept for a
// starter that must show it beyond the log (scmclnamefail).
char namefail[PATH_MAX + 80];

// Records and reports a socket name that does not fit a socket path.
void nametoolong() {
    snprintf(namefail, sizeof namefail,
             "local endpoint names below '%s' do not fit a socket path (%d bytes)", sockroot(),
             CM_ADDRPATH);
    errno = ENAMETOOLONG;
    SETERR(DG_ERR_SYSCALL, "#CreateMailslot", "%s\n", namefail);
    report();
}

// Creates <root>/TULVM and the mailslot directory (sticky, writable by all)
// when they are missing; an existing entry must be a real directory.
int ensuredir() {
    char top[PATH_MAX + 8];
    snprintf(top, sizeof top, "%s/TULVM", sockroot());
    if (mkdir(top, 0755) < 0 && errno != EEXIST) return -1;
    const char* dir = cm_slotdir();
    if (mkdir(dir, 01777) == 0) {
        // mkdir applies the umask; the directory must be like /tmp
        if (chmod(dir, 01777) < 0) return -1;
    } else if (errno != EEXIST) {
        return -1;
    }
    struct stat st;
    if (lstat(dir, &st) < 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

// Makes the instance's socket directory one in which no other user can
// create or replace a name: a real directory of root or of our own user,
// mode 0755 (others keep search, so that TULVM_EVERYCLI can open the
// instance to them). One that others could write into is tightened when it
// is ours to change; another user's directory is refused, as its owner could
// put anything at the instance's name.
int ensureinstdir() {
    const char* dir = cm_instdir();
    if (mkdir(dir, 0755) < 0 && errno != EEXIST) return -1;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) errno = ENOTDIR;
        return -1;
    }
    struct stat st;
    int r = fstat(fd, &st);
    if (r == 0 && st.st_uid != 0 && st.st_uid != geteuid()) {
        errno = EPERM;
        r = -1;
    }
    // also a fresh directory: the umask may have taken the search bits
    if (r == 0 && (st.st_mode & 07777) != 0755) r = fchmod(fd, 0755);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

// Root or our own effective user: who may hold the instance's name. A file
// of any other owner there was put by another user of the host.
bool trusteduid(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

bool trustedowner(const struct stat& st) {
    return trusteduid(st.st_uid);
}

// Creates, binds and opens the own socket at addr. The instance refuses a
// name that a live instance of root or of its own user holds; anything else
// at the name (a stale file, a socket another user bound) is removed first.
int mksock(const cm_addr* addr, mode_t mode, bool instance) {
    sockaddr_un sa;
    socklen_t len;
    if (!fillsun(addr->path, &sa, &len)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (ensuredir() < 0) return -1;
    if (instance) {
        if (ensureinstdir() < 0) return -1;
        struct stat st;
        if (lstat(addr->path, &st) == 0 && trustedowner(st) && probepath(addr->path) == 0) {
            errno = EADDRINUSE;
            return -1;
        }
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    // bind gives the file the socket's own mode less the umask: set first, the
    // file is never wider than mode, not even until the chmod below, which
    // only gives back what the umask took
    bool ok = setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) == 0 &&
              fchmod(fd, mode) == 0 && (unlink(addr->path) == 0 || errno == ENOENT) &&
              bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
    if (ok && stulvmc_state.bound) stulvmc_state.bound(addr->path);
    if (!ok || chmod(addr->path, mode) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// True when something at a command's socket name is not a stale socket of
// our own that may be replaced: a directory, a link, another user's file.
// The owner goes to *owner.
bool takenby(const char* path, uid_t* owner) {
    struct stat st;
    if (lstat(path, &st) < 0) return false;
    *owner = st.st_uid;
    return !S_ISSOCK(st.st_mode) || st.st_uid != geteuid();
}

// A value for a command's socket name that another user cannot tell in
// advance. 0, or -1 when the system gives none.
int unguessable(uint32_t* v) {
    if (stulvmc_state.namevalue) {
        *v = stulvmc_state.namevalue();
        return 0;
    }
    for (;;) {
        ssize_t n = getrandom(v, sizeof *v, 0);
        if (n == static_cast<ssize_t>(sizeof *v)) return 0;
        if (n < 0 && errno != EINTR) return -1;
    }
}

void clearcache(cm_peercache* c) {
    if (c) memset(c, 0, sizeof *c);
}

// An endpoint of the given role (1 instance side, 0 command side) with an
// empty peer cache, not open yet.
void epinit(cm_lep* ep, cm_peercache* cache, int role) {
    clearcache(cache);
    ep->cache = cache;
    ep->role = role;
    ep->opened = 0;
    ep->evict = 0;
    ep->scan = 0;
    ep->reserved = 0;
    ep->fd = -1;
    ep->everyfd = -1;
    memset(&ep->every, 0, sizeof ep->every);
}

// One message from fd within timeout_ms. Returns the datagram's real length
// (MSG_TRUNC), 0 on time-out, -1 with errno on failure. Credentials and the
// address go to *from; descriptors passed along are closed at once.
int rdone(int fd, void* buf, int timeout_ms, cm_sender* from) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    sockaddr_un sa{};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    iovec iov{buf, CM_MAXMSG};
    msghdr mh{};
    mh.msg_name = &sa;
    mh.msg_namelen = sizeof sa;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    memset(from, 0, sizeof *from);
    from->addr.kind = 1;
    from->uid = static_cast<uid_t>(-1);
    size_t plen = 0;
    if (mh.msg_namelen > offsetof(sockaddr_un, sun_path))
        plen = mh.msg_namelen - offsetof(sockaddr_un, sun_path);
    if (plen > CM_ADDRPATH - 1) plen = CM_ADDRPATH - 1;
    // sun_path need not be terminated; an abstract name starts with NUL and
    // so reads as empty, which no prefix or instance check accepts
    memcpy(from->addr.path, sa.sun_path, plen);
    from->addr.path[plen] = '\0';
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred uc;
            memcpy(&uc, CMSG_DATA(c), sizeof uc);
            from->uid = uc.uid;
            from->pid = uc.pid;
            from->hascred = 1;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            size_t nfd = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < nfd; ++i) {
                int rfd;
                memcpy(&rfd, CMSG_DATA(c) + i * sizeof(int), sizeof rfd);
                close(rfd);
            }
        }
    }
    // a zero-length datagram counts as a time-out, like an empty read
    return n == 0 ? 0 : static_cast<int>(n > INT32_MAX ? INT32_MAX : n);
}

bool instgone() {
    return probepath(stulvmc_state.sendaddr.path) != 0;
}

// Where a command's requests go: the instance's socket, or the one for every
// user when this user may not write the first. A failure of the first that is
// not the refusal, or no second to take, keeps the first, so that what is
// reported is what stands in the way there. The liveness probe of the one
// chosen: 0, or -1 with errno.
int pickinst(int32_t dom, int32_t inst, const cm_addr& first, cm_addr* to) {
    *to = first;
    if (probepath(first.path) == 0) return 0;
    if (errno != EACCES) return -1;
    cm_addr every;
    if (cm_everyaddr(dom, inst, &every) == 0 && probepath(every.path) == 0) {
        *to = every;
        return 0;
    }
    errno = EACCES;
    return -1;
}

// Records and reports (with a once-flag still 0) that the endpoint at addr
// accepts no connection; errno is the probe's.
void pipefailed(const cm_addr* addr, int* onceflag) {
    if (onceflag && *onceflag == 0) {
        SETERR(DG_ERR_SYSCALL, "#CreateFile", "local pipe open to process '%s'\n", addr->path);
        report();
    }
}

// At a command's socket: the datagram just read came from the instance.
// The instance's own endpoint judges its senders elsewhere.
bool fromours(const cm_lep* ep) {
    return ep->role == 1 || cm_frominst(&ep->from, &stulvmc_state.instaddr);
}

// A line of the instance that a client can cause: held by the rate rule.
// The command side writes its lines as they come.
bool mayreport(const cm_lep* ep, dg_lograte* rate) {
    return ep->role != 1 || dg_logpass(rate);
}

// Where a send to ent goes: the checked descriptor of a reply route, or the
// entry's name.
const char* destof(const cm_peer* ent, const cm_replyto* to, char* buf, size_t size) {
    if (!to) return ent->addr.path;
    snprintf(buf, size, "/proc/self/fd/%d", to->fd);
    return buf;
}

// Whether a full socket of uid's gets no wait. Another user keeps that for
// CM_STALLMS after the last reply given up to them, whatever gets through
// meanwhile: a user who reads one socket and leaves another full must not
// buy a wait of the instance's one loop with every reply that gets through.
// Root and the instance's user wait again once a reply of theirs gets through.
bool stalled(uid_t uid) {
    for (auto& e : stulvmc_state.stalled) {
        if (!e.used || e.uid != uid) continue;
        if (trusteduid(uid) || tm_nowms() - e.ms < CM_STALLMS) return true;
        e.used = 0;
        return false;
    }
    return false;
}

void setstalled(uid_t uid, bool on) {
    const int64_t now = tm_nowms();
    for (auto& e : stulvmc_state.stalled) {
        if (e.used && e.uid == uid) {
            if (on)
                e.ms = now;
            else if (trusteduid(uid))
                e.used = 0;
            return;
        }
    }
    if (!on) return;
    for (auto& e : stulvmc_state.stalled) {
        if (!e.used) {
            e = {uid, 1, now};
            return;
        }
    }
    // more users than entries stall at once: the oldest may wait once more
    stulvmc_state.stalled[stulvmc_state.stallnext] = {uid, 1, now};
    stulvmc_state.stallnext = (stulvmc_state.stallnext + 1) % CM_NSTALLED;
}

// True when the replies queued on the instance's socket (unread datagrams
// stay charged to their sender) leave less of its send buffer than the share
// kept for root and the instance's user.
bool outqfull(int fd) {
    int queued = 0;
    int sndbuf = 0;
    socklen_t sl = sizeof sndbuf;
    if (ioctl(fd, SIOCOUTQ, &queued) < 0 || getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) < 0)
        return false;
    return queued > sndbuf - sndbuf / CM_OUTQRESERVE;
}

// A command's send to a full instance queue: waits in the kernel for room, as
// every sender blocked in sendto does, so that a freed slot is not always
// someone else's; at most ms in all. The byte count, or -1 with errno.
ssize_t sendwaiting(int fd, const void* msg, size_t count, const sockaddr_un* sa, socklen_t len,
                    int64_t ms) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return -1;
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ssize_t n = -1;
    int e = EAGAIN;
    for (;;) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        const int64_t left =
            ms - ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
        if (left <= 0) break;
        timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
            e = errno;
            break;
        }
        n = sendto(fd, msg, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(sa), len);
        e = errno;
        if (n >= 0 || errno != EINTR) break;
    }
    const timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    fcntl(fd, F_SETFL, fl);
    if (n < 0) errno = e;
    return n;
}

int openpipe(cm_lep* ep, cm_peer* ent, const cm_replyto* to) {
    char via[32];
    if (probepath(to ? destof(ent, to, via, sizeof via) : ep->peer.path) != 0) {
        if (mayreport(ep, &stulvmc_state.rate.openpipe)) {
            SETERR(DG_ERR_SYSCALL, "#CreateFile", "local pipe open to process '%s'\n",
                   ep->peer.path);
            report();
        }
        return -1;
    }
    if (ent) {
        ent->addr = ep->peer;
        ent->opened = 1;
        if (ep->cache) ++ep->cache->count;
    }
    return 0;
}

// A send of wrpipe's that found no room for a reply to another user than
// root and the instance's user: the caller keeps the reply (scmclreply).
constexpr int NOROOM = -2;

int wrpipe(cm_lep* ep, int op, cm_peer* ent, const void* msg, int count, const cm_replyto* to) {
    sockaddr_un sa;
    socklen_t len;
    char via[32];
    if (!ent || count <= 0 || count > CM_MAXMSG ||
        !fillsun(destof(ent, to, via, sizeof via), &sa, &len))
        return -1;
    // a user who left a full socket unread gets no wait for a while: one
    // client that never reads must not hold up the instance's one loop for
    // every request it sends
    const bool waits = op == CM_IO_SND && !(to && stalled(to->uid));
    // and another user's replies must not take the send buffer's last room
    // from root and the instance's user
    const bool crowded = to && !trusteduid(to->uid) && outqfull(ep->fd);
    for (int tries = 0;; ++tries) {
        ssize_t n =
            crowded ? (errno = ENOBUFS, -1)
                    : sendto(ep->fd, msg, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&sa), len);
        bool busy =
            n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR;
        if (n <= 0 && waits && busy && ep->role == 0) {
            // a command: the instance's queue is full
            n = sendwaiting(ep->fd, msg, static_cast<size_t>(count), &sa, len,
                            int64_t{CM_BUSYTRIES} * 10);
            busy = n <= 0 &&
                   (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR);
        }
        if (n > 0) {
            if (to) setstalled(to->uid, false);
            return 0;
        }
        // a full peer queue must not stall the instance for long: retry
        // within a bound, then give up as a failed write
        if (waits && busy && ep->role != 0 && !crowded && tries < CM_BUSYTRIES) {
            tm_sleep(1);
            continue;
        }
        // another user's reply that found no room is kept by the caller, not
        // given up: its command waits for it until it comes
        const bool noroom = busy && to && !trusteduid(to->uid);
        if (op == CM_IO_SND && to && busy) setstalled(to->uid, true);
        if (noroom) return NOROOM;
        if (op == CM_IO_SND) {
            if (mayreport(ep, &stulvmc_state.rate.writef)) {
                SETERR(DG_ERR_SYSCALL, "#WriteFile", "local pipe write to process '%s'\n",
                       ent->addr.path);
                report();
            }
        }
        return -1;
    }
}

// Sends of ops 2 and 6, by name or through a reply route.
int sendmsgop(int op, cm_lep* ep, void* msg, const cm_replyto* to) {
    const cm_msghdr* h = static_cast<const cm_msghdr*>(msg);
    int64_t count = static_cast<int64_t>(h->datalen) + CM_HDRSIZE;
    if (h->datalen < 0 || count > CM_MAXMSG) {
        dg_logf("ERROR:scmclio[invalid message size(%lld)]\n", static_cast<long long>(count));
        return -1;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        cm_peer* ent = scmcgetpeer(ep);
        if (!ent) return -1;
        if (!ent->opened && openpipe(ep, ent, to) < 0) {
            if (ep->role == 1)
                dg_logratef(&stulvmc_state.rate.connfail,
                            "ERROR:scmclio[Connect to failed for Client(PID=%d) on openpipe]\n",
                            cm_pathpid(ep->peer.path));
            else
                dg_logf("ERROR:scmclio[TULVM is dead on openpipe]\n");
            return -1;
        }
        const int r =
            wrpipe(ep, attempt == 1 ? CM_IO_SNDNB : op, ent, msg, static_cast<int>(count), to);
        if (r == 0) return 0;
        int pid = cm_pathpid(ent->addr.path);
        scmcclosepeer(ep, ent);
        if (attempt == 2 && r == NOROOM) return NOROOM;
        if (attempt == 2) {
            if (ep->role == 1)
                dg_logratef(&stulvmc_state.rate.dead, "ERROR:scmclio[Client(PID=%d) is dead]\n",
                            pid);
            else
                dg_logf("ERROR:scmclio[TULVM is dead on wrpipe]\n");
        }
    }
    return -1;
}

// One read of scmcrdpipe's, from fd (the own socket, or the instance's socket
// for every user).
int rdpipe(int op, cm_lep* ep, int fd, void* buf, int32_t* budget) {
    tm_timeval start;
    tm_setbase(&start);
    int result = -1;
    for (;;) {
        int slice = stulvmc_state.rdslice_ms;
        if (op == CM_IO_RCVBUDGET && budget && *budget * 10 < slice)
            slice = *budget > 0 ? *budget * 10 : 0;
        int n = fd < 0 ? (errno = EBADF, -1) : rdone(fd, buf, slice, &ep->from);
        if (n > 0) {
            const cm_msghdr* h = static_cast<const cm_msghdr*>(buf);
            if (n >= CM_HDRSIZE && n <= CM_MAXMSG && h->datalen >= 0 &&
                static_cast<int64_t>(h->datalen) + CM_HDRSIZE == n) {
                result = 0;
            } else {
                // a client can send any length, as often as it likes; at a
                // command's socket anyone can, and only the instance's own
                // datagrams are the command's to report (the link passes
                // over the rest with a line of its own)
                if (fromours(ep) && mayreport(ep, &stulvmc_state.rate.rbyte))
                    dg_logf("ERROR:scmcrdpipe[invalid rbyte(%d)]\n", n);
                result = -2;
            }
            break;
        }
        if (n == 0 || op == CM_IO_RCVBUDGET) {
            if (op == CM_IO_RCVBUDGET) {
                if (!budget || *budget <= 0) break;
                *budget -= 200;
                if (*budget <= 0) break;
                continue;
            }
            if (op == CM_IO_RCVINST) break;
            if (instgone()) {
                dg_logf("ERROR:scmcrdpipe[TULVM is dead]\n");
                break;
            }
            continue;
        }
        if (errno == EBADF || errno == ENOTSOCK) {
            // a closed descriptor never comes back on this platform: waiting
            // for it (as op 1 would) could only hang the command
            result = -3;
            break;
        }
        SETERR(DG_ERR_SYSCALL, "#ReadFile", "local pipe read to process '%s'\n", ep->peer.path);
        report();
        result = -2;
        break;
    }
    if (budget) {
        if (op == CM_IO_RCVBUDGET)
            *budget = 0;
        else
            *budget -= tm_elapsed(&start);
    }
    return result;
}

}  // namespace

void stulvmc_reset() {
    setdefaults();
}

// ---- names -----------------------------------------------------------------------

namespace {

// The line of a refusal of the install root (without its newline), reported
// as the failure of api with errno err into the log, and shown once on
// standard error whatever became of that: by itself when the log was written
// (a log file is not where the user looks first), within the report when the
// log's text went to standard error anyway (STDERROUT, a log below the
// refused root, a log that could not be opened).
void refuse(const char* api, int err, const char* line) {
    errno = err;
    SETERR(DG_ERR_SYSCALL, api, "%s\n", line);
    report();
    if (!cmdlog_tostderr()) {
        char out[3 * PATH_MAX + 2];
        snprintf(out, sizeof out, "%s\n", line);
        dg_errout(out);
    }
}

}  // namespace

int cm_takeroot() {
    const char* text = osd_rootdir();
    rt_verdict v;
    char real[PATH_MAX];
    if (rt_judge(text, real, sizeof real, &v) < 0) {
        char why[PATH_MAX + 128];
        rt_describe(&v, why, sizeof why);
        refuse("#CreateMailslot", v.err != 0 ? v.err : EACCES, why);
        return -1;
    }
    snprintf(stulvmc_state.roottext, sizeof stulvmc_state.roottext, "%s", text);
    snprintf(stulvmc_state.rootreal, sizeof stulvmc_state.rootreal, "%s", real);
    stulvmc_state.roottaken = 1;
    return 0;
}

const char* cm_slotdir() {
    static char dir[PATH_MAX + 32];
    snprintf(dir, sizeof dir, "%s/TULVM/mailslot", sockroot());
    return dir;
}

const char* cm_instdir() {
    static char dir[PATH_MAX + 32];
    snprintf(dir, sizeof dir, "%s/TULVM/instslot", sockroot());
    return dir;
}

int cm_instaddr(int32_t dom, int32_t inst, cm_addr* out) {
    char num[32];
    numpart(dom, inst, num, sizeof num);
    return mkaddr(out, "%s/lcmep%s", cm_instdir(), num);
}

int cm_everyaddr(int32_t dom, int32_t inst, cm_addr* out) {
    char num[32];
    numpart(dom, inst, num, sizeof num);
    return mkaddr(out, "%s/lcmep%s.every", cm_instdir(), num);
}

int cm_cliprefix(int32_t dom, int32_t inst, cm_addr* out) {
    char num[32];
    numpart(dom, inst, num, sizeof num);
    return mkaddr(out, "%s/lcmcl%s_", cm_slotdir(), num);
}

int cm_pathpid(const char* path) {
    const char* u = path ? strrchr(path, '_') : nullptr;
    if (!u || !u[1]) return -1;
    char* end;
    long v = strtol(u + 1, &end, 10);
    if (*end || v < 0 || v > INT32_MAX) return -1;
    return static_cast<int>(v);
}

int cm_sockprobe(const char* path) {
    sockaddr_un sa;
    socklen_t len;
    if (!fillsun(path, &sa, &len)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

namespace {

// The name the socket at path was bound with, into text (sizeof
// sockaddr_un::sun_path + 1 bytes); false, with errno, where none answers.
bool boundname(const char* path, char* text) {
    sockaddr_un sa;
    socklen_t len;
    if (!fillsun(path, &sa, &len)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un bound{};
    socklen_t blen = sizeof bound;
    const bool met = connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
                     getpeername(fd, reinterpret_cast<sockaddr*>(&bound), &blen) == 0;
    const int e = errno;
    close(fd);
    errno = e;
    if (!met || blen <= offsetof(sockaddr_un, sun_path) || blen > sizeof bound) return false;
    // sun_path need not be terminated; an abstract name reads as empty
    memset(text, 0, sizeof bound.sun_path + 1);
    memcpy(text, bound.sun_path, blen - offsetof(sockaddr_un, sun_path));
    return true;
}

// A command whose root is the instance's directory under another path (a
// bind mount shows one directory at two paths that no real path unites):
// the instance checks every sender against names built from its own text,
// and drops a request from any other. The instance's socket tells the text
// it was bound with; when its root is the command's own directory (the same
// device and inode) and is judged as the command's own was, the command
// builds its names (*peer, *pre) from that text; otherwise it ends here,
// naming both roots, rather than wait for answers that never come. 0, or -1
// after the refusal line. Where no instance answers at *peer (nor, for a
// user who may not write it, at the socket beside it) the names stay as they
// are, for the usual checks to report.
int meetinstroot(int32_t dom, int32_t inst, cm_addr* peer, cm_addr* pre) {
    char text[sizeof(sockaddr_un::sun_path) + 1];
    // a user who may not write the instance's socket meets it at the one
    // beside it, which names the instance's root the same way
    cm_addr every;
    const cm_addr* asked = peer;
    bool met = boundname(peer->path, text);
    if (!met && errno == EACCES && cm_everyaddr(dom, inst, &every) == 0) {
        asked = &every;
        met = boundname(every.path, text);
    }
    if (!met || strcmp(text, asked->path) == 0) return 0;
    // the names below the root are the same on both sides
    const char* own = sockroot();
    const char* tail = asked->path + strlen(own);
    const size_t tl = strlen(tail), bl = strlen(text);
    char theirs[sizeof text] = {};
    bool same = false;
    if (bl >= tl && strcmp(text + bl - tl, tail) == 0) {
        memcpy(theirs, text, bl - tl);
        struct stat a, b;
        char real[PATH_MAX];
        rt_verdict v;
        same = stat(own[0] != '\0' ? own : "/", &a) == 0 &&
               stat(theirs[0] != '\0' ? theirs : "/", &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino && rt_judge(theirs, real, sizeof real, &v) == 0 &&
               strcmp(real, theirs) == 0;  // the instance binds below the real path
    }
    if (!same) {
        char line[3 * PATH_MAX];
        snprintf(line, sizeof line,
                 "install root: the instance's socket is '%s', not below this command's root "
                 "'%s'",
                 text, own[0] != '\0' ? own : "/");
        refuse("#CreateFile", EACCES, line);
        return -1;
    }
    snprintf(stulvmc_state.rootreal, sizeof stulvmc_state.rootreal, "%s", theirs);
    if (cm_instaddr(dom, inst, peer) < 0 || cm_cliprefix(dom, inst, pre) < 0 ||
        strlen(pre->path) + CM_CLITAILMAX >= CM_ADDRPATH) {
        nametoolong();
        return -1;
    }
    return 0;
}

}  // namespace

// ---- endpoints ---------------------------------------------------------------------

int scmclepcr(cm_lep* ep, cm_peercache* cache) {
    int32_t dom = get_tulvmdom();
    int32_t inst = get_tulvminst();
    const bool everyone = getenv("TULVM_EVERYCLI") != nullptr;
    epinit(ep, cache, 1);
    namefail[0] = '\0';
    // no other user may be able to rearrange the tree that holds the
    // instance's name; and a command that spells the root otherwise must
    // still meet the names built here
    if (cm_takeroot() < 0) return -1;
    // an instance no command's name can reach would only wait
    if (cm_instaddr(dom, inst, &ep->own) < 0 || cm_cliprefix(dom, inst, &ep->cliprefix) < 0 ||
        strlen(ep->cliprefix.path) + CM_CLITAILMAX >= CM_ADDRPATH ||
        (everyone && cm_everyaddr(dom, inst, &ep->every) < 0)) {
        nametoolong();
        return -1;
    }
    ep->fd = mksock(&ep->own, 0600, true);
    if (ep->fd >= 0 && everyone) {
        ep->everyfd = mksock(&ep->every, 0666, true);
        if (ep->everyfd < 0) {
            // no half instance: a command of another user would find nobody
            const int e = errno;
            close(ep->fd);
            unlink(ep->own.path);
            ep->fd = -1;
            errno = e;
            SETERR(DG_ERR_SYSCALL, "#CreateMailslot", "local endpoint '%s'\n", ep->every.path);
            report();
            return -1;
        }
    }
    if (ep->fd < 0) {
        SETERR(DG_ERR_SYSCALL, "#CreateMailslot", "local endpoint '%s'\n", ep->own.path);
        report();
        return -1;
    }
    ep->opened = 1;
    return 0;
}

const char* scmclnamefail() {
    return namefail[0] != '\0' ? namefail : nullptr;
}

int scmclcon(int32_t dom, int32_t inst, cm_lep* ep) {
    dg_clrerr();
    epinit(ep, &stulvmc_state.cache, 0);
    memset(&ep->cliprefix, 0, sizeof ep->cliprefix);
    // a tree another user can rearrange may hold anything at the instance's
    // name or take the replies, and waiting does not change whose it is
    if (cm_takeroot() < 0) return -2;
    cm_addr pre;
    if (cm_instaddr(dom, inst, &ep->peer) < 0 || cm_cliprefix(dom, inst, &pre) < 0 ||
        strlen(pre.path) + CM_CLITAILMAX >= CM_ADDRPATH) {
        nametoolong();
        return -2;
    }
    if (meetinstroot(dom, inst, &ep->peer, &pre) < 0) return -2;
    stulvmc_state.instaddr = ep->peer;
    stulvmc_state.sendaddr = ep->peer;
    // The first name is the usual one; another user can know it in advance
    // and put something there, so later names carry a value nobody can guess.
    // The process id stays the last part: the instance and the monitor read it.
    const int pid = static_cast<int>(getpid());
    uid_t taker = 0;
    bool taken = false;
    for (int n = 0; n < CM_NAMETRIES; ++n) {
        uint32_t v = static_cast<uint32_t>(time(nullptr));
        if (n > 0 && unguessable(&v) < 0) break;
        char tail[64];
        snprintf(tail, sizeof tail, "%x_%d", static_cast<unsigned>(v), pid);
        if (mkaddr(&ep->own, "%s%s", pre.path, tail) < 0) return -1;
        taken = takenby(ep->own.path, &taker);
        if (taken) continue;
        ep->fd = mksock(&ep->own, 0666, false);
        if (ep->fd >= 0) break;
        // put there between the look and the bind
        const int e = errno;
        taken = takenby(ep->own.path, &taker);
        if (!taken) {
            errno = e;
            break;
        }
    }
    if (ep->fd < 0) {
        if (!stulvmc_state.createreported) {
            stulvmc_state.createreported = 1;
            if (taken) {
                errno = EEXIST;
                SETERR(DG_ERR_SYSCALL, "#CreateMailslot",
                       "local endpoint '%s' (taken by owner uid %ld)\n", ep->own.path,
                       static_cast<long>(taker));
            } else {
                SETERR(DG_ERR_SYSCALL, "#CreateMailslot", "local endpoint '%s'\n", ep->own.path);
            }
            report();
        }
        return -1;
    }
    ep->opened = 1;
    const int alive = pickinst(dom, inst, stulvmc_state.instaddr, &stulvmc_state.sendaddr);
    const int e = errno;
    ep->peer = stulvmc_state.sendaddr;
    // another user's socket at the instance's name is no instance of ours,
    // and waiting does not change whose it is: no request goes there
    int owned = scmcchkowner(&stulvmc_state.sendaddr, &stulvmc_state.deathreported);
    if (owned == 0 && alive != 0) {
        errno = e;
        pipefailed(&stulvmc_state.sendaddr, &stulvmc_state.deathreported);
    }
    if (owned != 0 || alive != 0) {
        if (!stulvmc_state.deathreported) {
            dg_logf("%d:TULVM death detected or access is denied.\n", static_cast<int>(getpid()));
            stulvmc_state.deathreported = 1;
        }
        scmcclose(ep);
        return owned != 0 ? -2 : -1;
    }
    return 0;
}

int scmclchk(int32_t dom, int32_t inst) {
    dg_clrerr();
    cm_addr a, to;
    if (cm_instaddr(dom, inst, &a) < 0) return 0;
    return pickinst(dom, inst, a, &to) == 0 ? 1 : 0;
}

void scmcclose(cm_lep* ep) {
    if (ep->fd >= 0) {
        close(ep->fd);
        // the file would otherwise stay behind as a stale endpoint
        unlink(ep->own.path);
    }
    // only an instance's endpoint has one (a record left zeroed says 0)
    if (ep->role == 1 && ep->everyfd >= 0) {
        close(ep->everyfd);
        unlink(ep->every.path);
    }
    ep->fd = -1;
    ep->everyfd = -1;
    ep->opened = 0;
}

void scmclclose(cm_lep* ep, int flag) {
    if (!flag) return;
    scmcclose(ep);
    if (ep->cache) {
        ep->cache->ent[0].opened = 0;
        ep->cache->count = 0;
    }
}

void scmclepdel(cm_lep* ep) {
    if (!ep->opened && ep->fd < 0) return;
    scmcclose(ep);
    if (ep->cache) {
        for (int i = 0, closed = 0; i < CM_NPEER && closed < ep->cache->count; ++i) {
            if (ep->cache->ent[i].opened) {
                ep->cache->ent[i].opened = 0;
                ++closed;
            }
        }
        ep->cache->count = 0;
    }
}

bool cm_frominst(const cm_sender* from, const cm_addr* inst) {
    return inst && inst->path[0] != '\0' &&
           strncmp(from->addr.path, inst->path, CM_ADDRPATH) == 0 && from->hascred &&
           trusteduid(from->uid);
}

int scmcchkowner(const cm_addr* addr, int* onceflag) {
    struct stat st;
    if (lstat(addr->path, &st) < 0 || trustedowner(st)) return 0;
    if (onceflag && *onceflag == 0) {
        errno = EACCES;
        SETERR(DG_ERR_SYSCALL, "#CreateFile", "local pipe open to process '%s' (owner uid %ld)\n",
               addr->path, static_cast<long>(st.st_uid));
        report();
    }
    return -1;
}

int scmcchkpipe(const cm_addr* addr, int code, int* onceflag) {
    if (probepath(addr->path) == 0) return 0;
    pipefailed(addr, onceflag);
    return code ? code : -1;
}

// ---- peer cache ------------------------------------------------------------------------

cm_peer* scmcgetpeer(cm_lep* ep) {
    cm_peercache* c = ep->cache;
    if (!c) return nullptr;
    for (auto& e : c->ent)
        if (e.opened && strcmp(e.addr.path, ep->peer.path) == 0) return &e;
    for (auto& e : c->ent)
        if (!e.opened) return &e;
    cm_peer* e = &c->ent[ep->evict];
    e->opened = 0;
    --c->count;
    ep->evict = (ep->evict + 1) % CM_NPEER;
    return e;
}

cm_peer* scmcnextpeer(cm_lep* ep) {
    cm_peercache* c = ep->cache;
    if (!c) return nullptr;
    for (int k = 0; k < CM_NPEER; ++k) {
        int i = (ep->scan + k) % CM_NPEER;
        if (c->ent[i].opened) {
            ep->scan = (i + 1) % CM_NPEER;
            return &c->ent[i];
        }
    }
    return nullptr;
}

int scmcclosepeer(cm_lep* ep, cm_peer* ent) {
    if (!ent) {
        if (ep->fd < 0) return 0;
        scmcclose(ep);
        return 1;
    }
    if (!ent->opened) return 0;
    ent->opened = 0;
    if (ep->cache && ep->cache->count > 0) --ep->cache->count;
    return 1;
}

int scmcopenpipe(cm_lep* ep, cm_peer* ent) {
    return openpipe(ep, ent, nullptr);
}

// ---- messages ------------------------------------------------------------------------------

int scmcwrpipe(cm_lep* ep, int op, cm_peer* ent, const void* msg, int count) {
    return wrpipe(ep, op, ent, msg, count, nullptr);
}

int scmcrdpipe(int op, cm_lep* ep, void* buf, int32_t* budget) {
    return rdpipe(op, ep, ep->fd, buf, budget);
}

int scmcrdreq(cm_lep* ep, void* buf) {
    int32_t none = 0;
    const int r = rdpipe(CM_IO_RCVBUDGET, ep, ep->fd, buf, &none);
    if (r != -1 || ep->everyfd < 0) return r;
    none = 0;
    return rdpipe(CM_IO_RCVBUDGET, ep, ep->everyfd, buf, &none);
}

int scmclio(int op, cm_lep* ep, void* msg, int32_t* budget) {
    switch (op) {
        case CM_IO_SND:
        case CM_IO_SNDNB:
            return sendmsgop(op, ep, msg, nullptr);
        case CM_IO_RCVCLI:
        case CM_IO_RCVINST:
        case CM_IO_RCVBUDGET:
        case CM_IO_RCVCLI3: {
            int r = scmcrdpipe(op, ep, msg, budget);
            if (r == -2) {
                dg_logf("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", ep->own.path);
                return -1;
            }
            return r;
        }
        default:
            return -1;
    }
}

int scmclreply(cm_lep* ep, void* msg, const cm_replyto* to) {
    if (!to || to->fd < 0) return -1;
    return sendmsgop(CM_IO_SND, ep, msg, to);
}

int scmclretry(cm_lep* ep, const void* msg, const cm_replyto* to) {
    const cm_msghdr* h = static_cast<const cm_msghdr*>(msg);
    const int64_t count = static_cast<int64_t>(h->datalen) + CM_HDRSIZE;
    if (!to || to->fd < 0 || h->datalen < 0 || count > CM_MAXMSG) return -1;
    cm_peer* ent = scmcgetpeer(ep);
    if (!ent || (!ent->opened && openpipe(ep, ent, to) < 0)) return -1;
    const int r = wrpipe(ep, CM_IO_SNDNB, ent, msg, static_cast<int>(count), to);
    if (r != 0) scmcclosepeer(ep, ent);
    return r == NOROOM ? -2 : r == 0 ? 0 : -1;
}

bool scmcroom(const cm_lep* ep) {
    return ep->fd >= 0 && !outqfull(ep->fd);
}

int scmcfdwt(int op, cm_lep* ep, int fd, int32_t* budget) {
    (void)ep;
    tm_timeval start;
    tm_setbase(&start);
    int result;
    for (;;) {
        int slice = op == CM_IO_RCVBUDGET ? (budget && *budget > 0 ? *budget * 10 : 0)
                                          : stulvmc_state.rdslice_ms;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, slice);
        if (r > 0 && !(p.revents & POLLNVAL)) {
            result = 0;
            break;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            if (r > 0) errno = EBADF;
            SETERR(DG_ERR_SYSCALL, "#WaitForSingle", "waiting for descriptor %d\n", fd);
            report();
            result = -1;
            break;
        }
        if (op == CM_IO_RCVBUDGET) {
            if (budget) *budget = 0;
            return -1;
        }
        if (instgone()) {
            dg_logf("ERROR:scmcfdwt[TULVM is dead]\n");
            result = -1;
            break;
        }
    }
    if (budget) *budget -= tm_elapsed(&start);
    return result;
}

int scmcwsinit() {
    return 0;
}
