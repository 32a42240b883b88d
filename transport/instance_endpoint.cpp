// Instance side of the local messages: the instance's endpoint, the handler
// table of the 16 local classes, the receive-and-dispatch step that the
// instance's poll() loop calls, and the reply path.
#include "transport/instance_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/log_throttle.h"

namespace {

struct tulvmdc_rec {
    cm_lep lep;
    cm_peercache cache;
    cm_lrcvfn tbl[CM_NCLASS];
    alignas(16) uint8_t msgbuf[CM_MAXMSG];  // the one request buffer
    int reqfd2;                             // slot 2 of the request wait
    bool remotenext;                        // slot 2 goes next when it and the
                                            // socket for every user both wait
    cm_sender cur;                          // sender of the request being dispatched
    cm_reqfrom curfrom;                     // and its socket as it was on arrival
    // lines any local client can cause, as often as it likes
    struct {
        dg_lograte noentry;  // a class nobody serves
        dg_lograte reqmsg;   // a sender that is no client of ours
        dg_lograte msgtype;  // a class outside the table
        dg_lograte dropped;  // an answer whose client socket is not the one that asked
        dg_lograte size;     // an answer of a bad size
    } rate;
};
tulvmdc_rec st;

// Replies to other users that found no room (see cm_rspsnd), in the order
// they were made: a list through a table of CM_KEPTMAX entries, and a count
// per user.
struct keptreply {
    bool used;
    cm_addr to;       // the client's name
    cm_reqfrom from;  // and its socket when the request came
    uint8_t* msg;     // the reply, as it goes out (its header's length)
    int prev, next;   // the entries made before and after it (-1: none)
};
struct keptrec {
    keptreply ent[CM_KEPTMAX];
    int head, tail;  // oldest and newest, -1 when none
    int count;
    struct {
        uid_t uid;
        int n;  // 0: the entry is free
    } user[CM_KEPTMAX];
    // lines another user's unread replies can cause
    dg_logratekeyed kept;  // a reply kept, by user: each user's first line shows
    dg_lograte dropped;    // a kept reply dropped over a bound
    dg_lograte gone;       // a kept reply whose client is gone
};
keptrec kr;

void keptinit() {
    memset(&kr, 0, sizeof kr);
    kr.head = kr.tail = -1;
}

void stinit() {
    memset(&st, 0, sizeof st);
    st.lep.fd = -1;
    st.lep.everyfd = -1;
    st.reqfd2 = -1;
    for (auto& f : st.tbl) f = cm_noentf;
    keptinit();
}
struct stinit_once {
    stinit_once() { stinit(); }
} stinit_done;

// True when path is a client name of this instance's commands: the client
// prefix, then "<hex>_<pid>" and nothing else, so that the name lies directly
// in the mailslot directory and never below a directory made there.
bool isclient(const char* path) {
    size_t plen = strlen(st.lep.cliprefix.path);
    if (plen == 0 || strncmp(path, st.lep.cliprefix.path, plen) != 0) return false;
    const char* p = path + plen;
    size_t hex = strspn(p, "0123456789abcdefABCDEF");
    if (hex == 0 || hex > 8 || p[hex] != '_') return false;
    p += hex + 1;
    size_t dec = strspn(p, "0123456789");
    return dec != 0 && dec <= 10 && p[dec] == '\0';
}

int64_t ctimens(const struct stat& sb) {
    return static_cast<int64_t>(sb.st_ctim.tv_sec) * 1000000000 + sb.st_ctim.tv_nsec;
}

// The requester of a request that just arrived: the kernel's uid, and the
// device and inode of its socket file when that is a socket (not a link)
// owned by that uid; otherwise no answer can be sent to it.
cm_reqfrom takefrom(const cm_sender& s) {
    cm_reqfrom f{s.hascred ? s.uid : static_cast<uid_t>(-1), 0, 0, 0};
    struct stat sb;
    if (s.hascred && lstat(s.addr.path, &sb) == 0 && S_ISSOCK(sb.st_mode) && sb.st_uid == s.uid) {
        f.dev = sb.st_dev;
        f.ino = sb.st_ino;
        f.ctns = ctimens(sb);
    }
    return f;
}

// Opens the client socket at path for an answer, without following a link,
// when it still is the socket the request came from. The descriptor, or -1.
int opencli(const char* path, const cm_reqfrom* from) {
    if (!from || from->ino == 0 || !isclient(path)) return -1;
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat sb;
    if (fstat(fd, &sb) < 0 || !S_ISSOCK(sb.st_mode) || sb.st_uid != from->uid ||
        sb.st_dev != from->dev || sb.st_ino != from->ino || ctimens(sb) != from->ctns) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a reply to the client at to through send(route), on a descriptor
// opened and checked as the request's socket (that same socket or nobody:
// a name replaced between the check and the send cannot redirect it). The
// send's result, or NOTASKER after a line when the socket at the name is
// not the one that asked.
constexpr int NOTASKER = -3;
template <class Send>
int throughclient(const cm_addr& to, const cm_reqfrom* from, Send send) {
    const int fd = opencli(to.path, from);
    if (fd < 0) {
        dg_logratef(&st.rate.dropped,
                    "ERROR:cm_rspsnd[Client(PID=%d) socket is not the one that asked; answer "
                    "dropped]\n",
                    cm_pathpid(to.path));
        return NOTASKER;
    }
    st.lep.peer = to;
    const cm_replyto route{fd, from->uid};
    const int r = send(&route);
    close(fd);
    return r;
}

// The kept replies' count of uid: its entry in kr.user, or a free one.
int keptuser(uid_t uid) {
    int free = -1;
    for (int i = 0; i < CM_KEPTMAX; ++i) {
        if (kr.user[i].n > 0 && kr.user[i].uid == uid) return i;
        if (kr.user[i].n == 0 && free < 0) free = i;
    }
    return free;
}

bool sameclient(const keptreply& e, const cm_addr& to, const cm_reqfrom* from) {
    return e.from.uid == from->uid && e.from.dev == from->dev && e.from.ino == from->ino &&
           e.from.ctns == from->ctns && strcmp(e.to.path, to.path) == 0;
}

// Whether a reply to this client waits in the table: a later one goes behind it.
bool haskept(const cm_addr& to, const cm_reqfrom* from) {
    for (int i = kr.head; i >= 0; i = kr.ent[i].next)
        if (sameclient(kr.ent[i], to, from)) return true;
    return false;
}

void unkeep(int i) {
    keptreply& e = kr.ent[i];
    if (e.prev >= 0)
        kr.ent[e.prev].next = e.next;
    else
        kr.head = e.next;
    if (e.next >= 0)
        kr.ent[e.next].prev = e.prev;
    else
        kr.tail = e.prev;
    const int u = keptuser(e.from.uid);
    if (u >= 0 && kr.user[u].n > 0) --kr.user[u].n;
    --kr.count;
    free(e.msg);
    e = keptreply{};
}

// Makes room for one more reply to uid: over its own bound its oldest goes,
// over the bound in all the oldest of the user who holds the most, so that
// however many replies some users leave unread, another's few stay.
void keptbound(uid_t uid) {
    const int u = keptuser(uid);
    uid_t victim = uid;
    const char* why = "its user has";
    int held = u >= 0 ? kr.user[u].n : 0;
    if (held < CM_KEPTPERUSER) {
        if (kr.count < CM_KEPTMAX) return;
        // the user's own oldest when nobody holds more
        for (const auto& w : kr.user) {
            if (w.n > held) {
                held = w.n;
                victim = w.uid;
            }
        }
        why = "the instance has";
        held = kr.count;
    }
    for (int i = kr.head; i >= 0; i = kr.ent[i].next) {
        if (kr.ent[i].from.uid != victim) continue;
        dg_logratef(&kr.dropped,
                    "ERROR:cm_rspsnd[Client(PID=%d) kept answer dropped: %s %d answers kept]\n",
                    cm_pathpid(kr.ent[i].to.path), why, held);
        unkeep(i);
        return;
    }
}

// Keeps msg for the client at to until there is room for it. 0, or -1 when
// it cannot be kept.
int keep(const cm_msghdr* msg, const cm_addr& to, const cm_reqfrom* from) {
    keptbound(from->uid);
    int i = 0;
    while (i < CM_KEPTMAX && kr.ent[i].used) ++i;
    const int u = keptuser(from->uid);
    const size_t n = static_cast<size_t>(msg->datalen) + CM_HDRSIZE;
    uint8_t* copy = i < CM_KEPTMAX && u >= 0 ? static_cast<uint8_t*>(malloc(n)) : nullptr;
    if (copy == nullptr) {
        dg_logratef(&kr.dropped, "ERROR:cm_rspsnd[Client(PID=%d) answer not kept; dropped]\n",
                    cm_pathpid(to.path));
        return -1;
    }
    memcpy(copy, msg, n);
    kr.ent[i] = keptreply{true, to, *from, copy, kr.tail, -1};
    if (kr.tail >= 0)
        kr.ent[kr.tail].next = i;
    else
        kr.head = i;
    kr.tail = i;
    ++kr.count;
    kr.user[u].uid = from->uid;
    ++kr.user[u].n;
    dg_logratefby(&kr.kept, from->uid,
                  "ERROR:cm_rspsnd[Client(PID=%d) of uid %ld has no room; answer kept]\n",
                  cm_pathpid(to.path), static_cast<long>(from->uid));
    return 0;
}

// Sends the kept replies that have room now, oldest first; a client whose
// socket is still full keeps the rest of its replies in order.
void sendkept() {
    if (kr.count == 0 || !scmcroom(&st.lep)) return;
    int full[CM_KEPTMAX];  // an entry of each client found full in this pass
    int nfull = 0;
    for (int i = kr.head, next; i >= 0; i = next) {
        next = kr.ent[i].next;
        const keptreply& e = kr.ent[i];
        bool behind = false;
        for (int k = 0; k < nfull && !behind; ++k)
            behind = sameclient(kr.ent[full[k]], e.to, &e.from);
        if (behind) continue;
        // checked again as every later answer is
        const int r = throughclient(e.to, &e.from, [&e](const cm_replyto* route) {
            return scmclretry(&st.lep, e.msg, route);
        });
        if (r == -2) {
            if (!scmcroom(&st.lep)) return;  // no room for anyone's
            full[nfull++] = i;
            continue;
        }
        if (r < 0 && r != NOTASKER)
            dg_logratef(&kr.gone, "ERROR:cm_rspsnd[Client(PID=%d) is gone; kept answer dropped]\n",
                        cm_pathpid(e.to.path));
        unkeep(i);
    }
}

void keptclear() {
    while (kr.head >= 0) unkeep(kr.head);
}

// Sends msg (class, sender and size set) to the client at to, through the
// socket the request came from only. 0 (also when the reply was kept to be
// sent later), or -1.
int sendto_client(cm_msghdr* msg, const cm_addr& to, const cm_reqfrom* from) {
    cm_addr a = to;
    a.path[sizeof a.path - 1] = '\0';
    // a later reply never passes a kept one
    if (from && kr.count > 0 && haskept(a, from)) return keep(msg, a, from);
    const int r = throughclient(
        a, from, [msg](const cm_replyto* route) { return scmclreply(&st.lep, msg, route); });
    // another user's command waits for its reply until it comes
    if (r == -2) return keep(msg, a, from);
    return r < 0 ? -1 : r;
}

// Sends reply, as the instance and with class cls, to the sender of the
// request being dispatched. scmclio refuses a data length outside the limits.
void answer(cm_msghdr* reply, int32_t cls) {
    const cm_addr to = st.cur.addr;
    reply->sender = st.lep.own;
    reply->cls = cls;
    sendto_client(reply, to, &st.curfrom);
}

}  // namespace

cm_msghdr* cm_noentf(cm_msghdr* req, uint32_t) {
    // any local client may ask for a class nobody serves, as often as it
    // likes: the lines and the event-log entry go through the rate rule
    if (dg_logpass(&st.rate.noentry)) {
        dg_logf("Assert (%s) failed at line %d in file %s\n", "condition", __LINE__, "tulvmdc");
        dg_logf("NO ENTRY (* cm_lrcvf[])() function\n");
        dg_evtlog(DG_EVT_ERROR, "[TULVM_004] Fatal TULVM internal error: tulvm assert failure\n");
        // the instance must keep serving: the request is not carried out and
        // the command gets a failure instead of waiting for an answer forever
        dg_logf("ERROR:cm_recv[No handler for type=%d; answered -1]\n", req->cls);
    }
    req->rc = -1;
    return req;
}

int cm_lepcre() {
    if (scmclepcr(&st.lep, &st.cache) < 0) {
        dg_logf("ERROR:cm_lepcre[scmclepcr() fail]\n");
        return -1;
    }
    for (auto& f : st.tbl) f = cm_noentf;
    st.lep.valid = CM_LEPVALID;
    return 0;
}

void cm_lepdel() {
    keptclear();
    scmclepdel(&st.lep);
    st.lep.valid = 0;
}

int cm_lepfd() { return st.lep.valid == CM_LEPVALID ? st.lep.fd : -1; }

const cm_addr* cm_lepaddr() { return &st.lep.own; }

int cm_entf(int cls, cm_lrcvfn fn) {
    if (cls < 0 || cls >= CM_NCLASS) {
        dg_logf("ERROR:cm_entf[Invalid type=%d]\n", cls);
        return -1;
    }
    st.tbl[cls] = fn ? fn : cm_noentf;
    return 0;
}

int cm_recvstep() {
    if (st.lep.valid != CM_LEPVALID) {
        dg_logf("ERROR:cm_recv[Invalid hdl=%x]\n", static_cast<unsigned>(st.lep.valid));
        return -1;
    }
    // returns at once when nothing waits; root's and the instance's user's
    // socket is read first
    int r = scmcrdreq(&st.lep, st.msgbuf);
    if (r == -1) return 0;
    if (r == -2) return 1;  // a message of a bad length was read and dropped

    cm_msghdr* h = reinterpret_cast<cm_msghdr*>(st.msgbuf);
    // a handler that answers a short request with its class's full size must
    // not hand the rest of the previous request, another client's, back out
    size_t n = static_cast<size_t>(h->datalen) + CM_HDRSIZE;
    memset(st.msgbuf + n, 0, sizeof st.msgbuf - n);
    st.cur = st.lep.from;
    if (!isclient(st.cur.addr.path)) {
        if (dg_logpass(&st.rate.reqmsg)) {
            dg_logf("ERROR:cm_recv[Invalid_reqmsg]\n");
            dg_dump(1, "cm_msgbuf", h, CM_HDRSIZE);
        }
        return 1;
    }
    st.curfrom = takefrom(st.cur);
    // from here on the request names the socket that really sent it, so a
    // reply, also a deferred one built from a copy, goes back there
    h->sender = st.cur.addr;
    h->sender.kind = 1;
    int32_t cls = h->cls;
    if (cls < 0 || cls >= CM_NCLASS) {
        dg_logratef(&st.rate.msgtype, "ERROR:cm_recv[Invalid_msg type=%d]\n", cls);
        h->rc = -1;
        answer(h, cls);
        return 1;
    }
    if (cls == L_NOREPLY) return 1;
    cm_msghdr* reply = st.tbl[cls](h, h->value);
    if (reply) answer(reply, cls);
    return 1;
}

int cm_recv(int* mode) {
    if (!mode || *mode != 1) {
        cm_recvstep();
        return 0;
    }
    while (st.lep.valid == CM_LEPVALID) {
        if (cm_reqwait(20) == 1 && cm_recvstep() < 0) break;
    }
    return 0;
}

const cm_sender* cm_reqsender() { return &st.cur; }

const cm_reqfrom* cm_reqfromcur() {
    return &st.curfrom;
}

void cm_setreqfromcur(const cm_reqfrom* from) {
    st.curfrom = *from;
}

int cm_reqwait(int32_t ticks) {
    const int64_t ms = static_cast<int64_t>(ticks < 0 ? 0 : ticks) * 10;
    return cm_reqwaitms(static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms));
}

int cm_reqwaitms(int32_t ms) {
    if (cm_lepfd() >= 0) sendkept();
    // room comes back without a datagram to wake the loop: while replies are
    // kept, look again after a short while
    if (kr.count > 0 && ms > CM_KEPTWAITMS) ms = CM_KEPTWAITMS;
    const int every = cm_lepfd() >= 0 ? st.lep.everyfd : -1;
    pollfd p[3] = {{cm_lepfd(), POLLIN, 0}, {every, POLLIN, 0}, {st.reqfd2, POLLIN, 0}};
    int r = poll(p, 3, ms < 0 ? 0 : ms);
    if (r <= 0) return 0;
    bool in[3];
    for (int i = 0; i < 3; ++i) in[i] = p[i].fd >= 0 && (p[i].revents & POLLIN);
    if (in[0]) return 1;
    // Other users can keep their socket readable all the time; the partners'
    // answers, root's among them, then take every other turn, not none.
    if (in[1] && in[2]) {
        st.remotenext = !st.remotenext;
        return st.remotenext ? 2 : 1;
    }
    if (in[1]) return 1;
    if (in[2]) return 2;
    return 0;
}

void cm_setreqfd(int fd) { st.reqfd2 = fd; }

int cm_keptreplies(uid_t uid) {
    if (uid == static_cast<uid_t>(-1)) return kr.count;
    const int u = keptuser(uid);
    return u >= 0 ? kr.user[u].n : 0;
}

int cm_rspsnd(cm_msghdr* reply, uint32_t value, int32_t rc, int total, const cm_msghdr* req,
              const cm_reqfrom* from) {
    if (total < CM_HDRSIZE || total > CM_MAXMSG) {
        dg_logratef(&st.rate.size, "ERROR:cm_rspsnd[Invalid size=%d]\n", total);
        return -1;
    }
    // read everything needed from req first: the reply may be the request
    const cm_addr to = req->sender;
    int32_t cls = req->cls;
    reply->value = value;
    reply->rc = rc;
    reply->datalen = total - CM_HDRSIZE;
    reply->sender = st.lep.own;
    reply->cls = cls;
    return sendto_client(reply, to, from);
}

void tulvmdc_reset() {
    cm_lepdel();
    stinit();
}
