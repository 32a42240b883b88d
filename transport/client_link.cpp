// Client link to the local instance: connect, one request/reply exchange,
// further streamed replies, close, the fatal-signal handler and the console
// line wait of the interactive prompt. The transport below is a table of
// operations (real endpoints or a test's fake); every check of a reply is made
// here, the same for both.
#include "transport/client_link.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "platform/log_throttle.h"
#include "platform/processes_signals.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

cm_rjerec cm_rjeinfo;

namespace {

enum : int {
    OPEN_TRIES = 15,
    OPEN_SLEEP = 20,  // ticks between attempts
    TTY_LINEMAX = 512,
};

struct tulvmc_rec {
    cm_lep lep;
    const cm_linkops* ops;
    alignas(16) uint8_t rbuf[CM_MAXMSG];  // every reply lands here first
    char line[TTY_LINEMAX + 2];
    int linelen;
    int cursor;
    dg_lograte strangers;  // lines of datagrams ignored while awaiting a reply
};
tulvmc_rec lk;

void lkinit() {
    memset(&lk, 0, sizeof lk);
    lk.lep.fd = -1;
    lk.lep.everyfd = -1;
}
struct lkinit_once {
    lkinit_once() { lkinit(); }
} lkinit_done;

// ---- the real transport ----
int real_open() { return scmclcon(get_tulvmdom(), get_tulvminst(), &lk.lep); }
void real_close() { scmclclose(&lk.lep, getpid()); }
int real_send(const void* msg, int) {
    // the name may have changed hands since the link was opened; a request
    // goes only to a socket of root or of this user
    int once = 0;
    if (scmcchkowner(&stulvmc_state.sendaddr, &once) != 0) return -1;
    return scmclio(CM_IO_SND, &lk.lep, const_cast<void*>(msg), nullptr);
}
int real_recv(void* buf, int* len, cm_sender* from) {
    // a read that fails before any datagram arrived leaves the kind at 0
    memset(&lk.lep.from, 0, sizeof lk.lep.from);
    int r = scmcrdpipe(CM_IO_RCVCLI, &lk.lep, buf, nullptr);
    *from = lk.lep.from;
    if (r == 0) {
        *len = static_cast<const cm_msghdr*>(buf)->datalen + CM_HDRSIZE;
        return 0;
    }
    // a datagram of a bad length: whether it fails the call depends on who
    // sent it, which the link judges
    if (r == -2 && lk.lep.from.addr.kind == 1) return -2;
    if (r == -2) dg_logf("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", lk.lep.own.path);
    return -1;
}
const cm_addr* real_instaddr() { return &stulvmc_state.instaddr; }

const cm_linkops realops = {real_open, real_close, real_send, real_recv, real_instaddr};

const cm_linkops* ops() { return lk.ops ? lk.ops : &realops; }

// Reads one reply into the link's own area and hands it over only when it
// comes from the instance, has the class asked for and exactly the expected
// size. A datagram from anyone else is passed over (one line under the rate
// rule) and the wait goes on; a wrong reply from the instance fails the call.
// who is "cm_sndrcv" or "cm_rcv", rfail the text of a failed read.
int getreply(const char* who, const char* rfail, int32_t cls, int expect, void* reply) {
    const cm_addr* inst = ops()->instaddr();
    for (;;) {
        int len = 0;
        cm_sender from;
        memset(&from, 0, sizeof from);
        int r = ops()->recv(lk.rbuf, &len, &from);
        if (r != 0 && r != -2) {
            dg_logf("ERROR:%s[%s]\n", who, rfail);
            return -1;
        }
        if (!cm_frominst(&from, inst)) {
            dg_logratef(
                &lk.strangers, "WARNING:%s[datagram not from TULVM ignored (PID=%d, UID=%ld)]\n",
                who, static_cast<int>(from.pid), from.hascred ? static_cast<long>(from.uid) : -1L);
            continue;
        }
        if (r == -2) {
            dg_logf("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", lk.lep.own.path);
            dg_logf("ERROR:%s[%s]\n", who, rfail);
            return -1;
        }
        const cm_msghdr* h = reinterpret_cast<const cm_msghdr*>(lk.rbuf);
        bool ok = len >= CM_HDRSIZE && len <= CM_MAXMSG && h->datalen == len - CM_HDRSIZE &&
                  len == expect && h->cls == cls &&
                  strncmp(h->sender.path, inst->path, CM_ADDRPATH) == 0;
        if (!ok) {
            dg_logf("ERROR:%s[Invalid_resp]\n", who);
            return -1;
        }
        memcpy(reply, lk.rbuf, static_cast<size_t>(len));
        return 0;
    }
}

int connectloop() {
    for (int i = 0; i < OPEN_TRIES; ++i) {
        int r = ops()->open();
        if (r == 0) return 0;
        if (r == -2) break;  // the name is another user's: waiting cannot help
        if (i < OPEN_TRIES - 1) tm_sleep(OPEN_SLEEP);
    }
    dg_logf("ERROR:cm_open[scmclcon() timeout_err]\n");
    return -1;
}

// Shared by cm_fdwait and its reader thread; the last one out closes it, so
// a reader left behind after a failed wait never writes to a closed slot.
struct fdwait_rec {
    int efd;
    std::atomic<int> refs;
};
void fdwait_release(fdwait_rec* w) {
    if (w->refs.fetch_sub(1) == 1) {
        close(w->efd);
        delete w;
    }
}
void* fdwait_thread(void* arg) {
    fdwait_rec* w = static_cast<fdwait_rec*>(arg);
    int mode = 3;
    cm_ttyread(&mode);
    uint64_t one = 1;
    ssize_t n = write(w->efd, &one, sizeof one);
    (void)n;
    fdwait_release(w);
    return nullptr;
}

}  // namespace

void cm_setlinkops(const cm_linkops* o) { lk.ops = o; }

void cm_setrje(cm_rjerec* rec, const uint8_t* d) {
    rec->valid = 0;
    if (d[LB_DATA_SENSE] != 0x70 || d[LB_DATA_SENSE + 2] != 5) return;
    rec->skey = d[482];
    rec->asc = d[492];
    rec->ascq = d[493];
    rec->code1 = static_cast<uint16_t>(lb_getbe(d + 488, 2));
    rec->code2 = static_cast<uint16_t>(lb_getbe(d + 490, 2));
    if (rec->code1 == 0 && rec->code2 == 0) {
        rec->code1 = static_cast<uint16_t>(lb_getbe(d + 500, 2));
        rec->code2 = static_cast<uint16_t>(lb_getbe(d + 502, 2));
    }
    rec->info = lb_getbe(d + LB_DATA_INFO, 4);
    rec->valid = rec->info != 0 ? 1 : 0;
}

int cm_open() {
    if (connectloop() < 0) return -1;
    setsigs(cm_sigexit, nullptr, cm_sigexit);
    cm_rjeinfo.valid = 0;
    return 0;
}

int cm_reopen() { return connectloop(); }

int cm_close() {
    ops()->close();
    return 0;
}

int cm_sndrcv(void* msg, uint32_t value, int32_t cls, int size, void* reply) {
    if (size < CM_HDRSIZE || size > CM_MAXMSG) {
        dg_logf("ERROR:cm_sndrcv[sndrcv send fail]\n");
        return -1;
    }
    static_cast<cm_msghdr*>(reply)->rc = -1;
    cm_msghdr* h = static_cast<cm_msghdr*>(msg);
    h->sender = lk.lep.own;
    h->sender.kind = 1;
    h->cls = cls;
    h->value = value;
    h->rc = -1;
    h->datalen = size - CM_HDRSIZE;
    if (ops()->send(msg, size) < 0) {
        dg_logf("ERROR:cm_sndrcv[sndrcv send fail]\n");
        return -1;
    }
    if (getreply("cm_sndrcv", "sndrcv resp fail", cls, size, reply) < 0) return -1;
    const cm_msghdr* r = static_cast<const cm_msghdr*>(reply);
    if (r->rc >= 0) return r->rc;
    if (r->rc == EX_CMDRJE) {
        const uint8_t* base = static_cast<const uint8_t*>(reply);
        if (cls == L_CMD && size >= L_CMD_SIZE)
            cm_setrje(&cm_rjeinfo, base + 244);
        else if (cls == R_CMD && size >= R_CMD_SIZE)
            cm_setrje(&cm_rjeinfo, base + 336);
    }
    dg_logf("ERROR:cm_sndrcv[rc < 0 from TULVM]\n");
    return r->rc;
}

int cm_rcv(int32_t cls, void* reply) {
    int expect = cm_clssize(cls);
    static_cast<cm_msghdr*>(reply)->rc = -1;
    if (expect <= 0) {
        dg_logf("ERROR:cm_rcv[Invalid_resp]\n");
        return -1;
    }
    if (getreply("cm_rcv", "rcv resp fail", cls, expect, reply) < 0) return -1;
    int32_t rc = static_cast<const cm_msghdr*>(reply)->rc;
    if (rc < 0) dg_logf("ERROR:cm_rcv[rc < 0 from TULVM]\n");
    return rc;
}

void cm_sigexit(int sig) {
    int e = errno;
    dg_siglogsig(sig);
    cm_close();
    dg_sigexit();
    cmdlog_sigclose();
    resetsigs(nullptr, nullptr, sigcore);
    raise(sig);
    errno = e;
}

int cm_fdwait(int fd) {
    fdwait_rec* w = new fdwait_rec;
    w->efd = eventfd(0, EFD_CLOEXEC);
    w->refs.store(2);
    pthread_t th;
    int err = w->efd < 0 ? errno : pthread_create(&th, nullptr, fdwait_thread, w);
    if (err != 0) {
        if (w->efd >= 0) close(w->efd);
        delete w;
        errno = err;  // pthread_create reports through its result, the record reads errno
        dg_seterr(DG_ERR_SYSCALL, "tulvmdc", __LINE__, "_beginthreadex", "console reader thread\n");
        dg_prtclrerr();
        return -1;
    }
    pthread_detach(th);
    int32_t budget = 0;
    int r = scmcfdwt(CM_IO_RCVCLI, &lk.lep, w->efd, &budget);
    fdwait_release(w);
    if (r < 0) {
        dg_logf("ERROR:cm_fdwait[WAIT resp fail, fd=%d]\n", fd);
        return -1;
    }
    return 0;
}

int cm_ttyread(int* mode) {
    int m = mode ? *mode : 0;
    if (m == 0) return getc(stdin);
    if (m == 1) {
        if (lk.cursor >= lk.linelen) return EOF;
        return static_cast<unsigned char>(lk.line[lk.cursor++]);
    }
    int n = 0;
    while (n < TTY_LINEMAX) {
        int c = getc(stdin);
        if (c == EOF || c == '\n') break;
        lk.line[n++] = static_cast<char>(c);
    }
    lk.line[n++] = '\n';
    lk.line[n] = '\0';
    lk.linelen = n;
    lk.cursor = 0;
    return 0;
}

void tulvmc_reset() {
    cm_close();
    lkinit();
    memset(&cm_rjeinfo, 0, sizeof cm_rjeinfo);
}
