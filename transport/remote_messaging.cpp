// Remote messaging between instances: the UDP endpoint of TULVM_MON, the
// processing step that checks and dispatches each datagram, request sends
// under traffic control, and answers.
#include "transport/remote_messaging.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/host_address.h"
#include "platform/log_throttle.h"

namespace {

// A queued send: the caller's datagram waits here until a slot frees.
struct cmr_sndqnode {
    cmr_sndqnode* next;
    cmr_sndqnode* prev;
    cmr_msghdr* msg;
    uint64_t hdl;
    int32_t cls;
    int total;
    cfg_sockaddr dest;
};

struct remote_messaging_rec {
    cm_rep rep;   // master: the receive reads into it
    cm_rep send;  // send copy: every send sets its own peer
    cmr_rcvfn tbl[CMR_NCLASS];
    bool open[CMR_NCLASS];                // classes whose handler judges its senders itself
    alignas(16) uint8_t buf[CMR_MAXMSG];  // the one request buffer
    cmr_trfstate trf;
    cmr_sndqnode queue;  // sentinel
    uint8_t logged[CMR_NLOGGEDSRC][16];
    int nlogged;
    int nextlog;
    // Lines any sender can cause, each kind at most once a second over all
    // senders (spoofed sources cannot multiply them).
    struct {
        dg_lograte stranger;  // a source not heard before
        dg_lograte size;      // size disagrees with the header or the class
        dg_lograte conmsg;    // address family
        dg_lograte node;      // class -1
        dg_lograte type;      // unknown class
        dg_lograte noentry;   // a class nobody serves
        dg_lograte delayed;   // an answer with no send outstanding
        // Sends on behalf of a request (a wait or query forwarded, an
        // answer to a datagram), as many as clients and partners' addresses
        // ask for.
        dg_lograte respsend;  // an answer to a datagram not sent
        dg_lograte sndfail;   // a request to a partner not sent
        dg_lograte sndmem;    // ... past the queue of held sends
        dg_lograte sndheld;   // ... sent while others are held
        dg_lograte tmo;       // a request to a partner that timed out
        dg_lograte tmofreed;  // ... freed from the queue of held sends
        dg_lograte wqfail;    // a held send not sent
        dg_lograte rspfail;   // an answer built later not sent
    } rate;
};
remote_messaging_rec st;

void stinit() {
    memset(&st, 0, sizeof st);
    st.rep.sock = -1;
    st.send.sock = -1;
    for (auto& f : st.tbl) f = cmr_noentf;
    st.queue.next = st.queue.prev = &st.queue;
}
struct stinit_once {
    stinit_once() { stinit(); }
} stinit_done;

void freequeue() {
    for (cmr_sndqnode* n = st.queue.next; n != &st.queue;) {
        cmr_sndqnode* next = n->next;
        free(n);
        n = next;
    }
    st.queue.next = st.queue.prev = &st.queue;
    st.trf.qcnt = 0;
}

bool validep() {
    return st.rep.valid == CMR_REPVALID && st.rep.sock >= 0;
}

// True when a is the address of a TULVM_INST entry of any group.
bool ispartner(const cfg_sockaddr* a) {
    uint8_t want[16];
    if (cmr_addr16(a, want) < 0) return false;
    cfggrp* head = cfg_grphead();
    auto check = [&](cfggrp* g) {
        for (cfginst* e = g->insts.next; e != &g->insts; e = e->next) {
            uint8_t have[16];
            if (cmr_addr16(&e->addr, have) == 0 && memcmp(have, want, 16) == 0) return true;
        }
        return false;
    };
    for (cfggrp* g = head->next; g != head; g = g->next)
        if (check(g)) return true;
    for (cfggrp* g = head->lnext; g != nullptr && g != head; g = g->lnext)
        if (check(g)) return true;
    return false;
}

// Logs a refused source once per address (the table remembers the last
// CMR_NLOGGEDSRC of them), new addresses at most once a second: one whose
// line was held back is not remembered, so it is named once the flood ends.
void refusesource(const cfg_sockaddr* a) {
    uint8_t key[16];
    if (cmr_addr16(a, key) < 0) return;
    for (int i = 0; i < st.nlogged; ++i)
        if (memcmp(st.logged[i], key, 16) == 0) return;
    if (!dg_logpass(&st.rate.stranger)) return;
    memcpy(st.logged[st.nextlog], key, 16);
    st.nextlog = (st.nextlog + 1) % CMR_NLOGGEDSRC;
    if (st.nlogged < CMR_NLOGGEDSRC) ++st.nlogged;
    char addr[65], port[31];
    tulvmcfg_insttext(a, addr, sizeof addr, port, sizeof port);
    dg_logf("ERROR:cmr_recv[Datagram from '%s' port %s refused: not a partner instance]\n", addr,
            port);
}

bool isloopback(const uint8_t a16[16]) {
    static const uint8_t lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t lo4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return memcmp(a16, lo6, 16) == 0 || memcmp(a16, lo4, 16) == 0;
}

// 1 when src is this endpoint on this host: its own port, and the loopback
// or its own address.
int fromhere(const cfg_sockaddr* src) {
    if (src->hdr.port != st.rep.own.hdr.port) return 0;
    uint8_t s[16], o[16];
    if (cmr_addr16(src, s) < 0 || cmr_addr16(&st.rep.own, o) < 0) return 0;
    return isloopback(s) || memcmp(s, o, 16) == 0 ? 1 : 0;
}

// The header address in the configuration's form (family 2 or 23).
void hdrtocfg(const cmr_msghdr* h, cfg_sockaddr* out) {
    memcpy(out, &h->sender, sizeof *out);
    if (out->hdr.family == CMR_FAM_INET6) out->hdr.family = DL_AF_INET6;
}
void cfgtohdr(const cfg_sockaddr* a, cmr_msghdr* h) {
    static_assert(sizeof(cfg_sockaddr) == sizeof(cmr_sockaddr));
    memcpy(&h->sender, a, sizeof h->sender);
}

// Sends msg, already complete but for its sender field, to dest through the
// send copy.
int sendvia(cmr_msghdr* msg, const cfg_sockaddr* dest) {
    st.send.peer = *dest;
    cfgtohdr(&st.send.own, msg);
    return scmcrio(CMR_IO_SND, &st.send, msg, nullptr);
}

int sendreq(cmr_msghdr* msg, uint64_t hdl, int32_t cls, int total, const cfg_sockaddr* dest) {
    msg->cls = cls;
    cmr_sethdl(msg, hdl);
    msg->datalen = static_cast<uint32_t>(total - CMR_HDRSIZE);
    return sendvia(msg, dest);
}

bool hdrfamilyok(uint16_t fam) {
    return fam == DL_AF_INET || fam == DL_AF_INET6;
}

}  // namespace

cmr_msghdr* cmr_noentf(cmr_msghdr* msg, uint64_t, int) {
    // any sender can ask for a class nobody serves, as often as it likes
    if (!dg_logpass(&st.rate.noentry)) return nullptr;
    dg_logf("Assert (%s) failed at line %d in file %s\n", "condition", __LINE__, "tulvmc");
    dg_logf("NO ENTRY (* cm_rrcvf[])() function\n");
    dg_evtlog(DG_EVT_ERROR, "[TULVM_004] Fatal TULVM internal error: tulvm assert failure\n");
    // a datagram from the network must never stop the instance: the class is
    // not served and nothing is answered
    dg_logf("ERROR:cmr_recv[No handler for type=%d; dropped]\n", msg->cls);
    return nullptr;
}

int cmr_repcre() {
    freequeue();
    if (scmcrepcr(&st.rep, tulvmcfg_monaddr()) < 0) {
        dg_msgf("ERROR:cmr_repcre[scmcrepcr fail]\n");
        return -1;
    }
    for (auto& f : st.tbl) f = cmr_noentf;
    st.rep.valid = CMR_REPVALID;
    st.send = st.rep;
    st.trf = cmr_trfstate{};
    if (const char* v = getenv("TULVMTRFCTL"); v != nullptr) {
        // a negative limit would hold every request in the queue for good
        long n = strtol(v, nullptr, 10);
        st.trf.limit = n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        if (st.trf.limit != 0)
            dg_logf("[RCOM] : TULVM MAX traffic has been set to '%d'\n", st.trf.limit);
    }
    return 0;
}

void cmr_repdel() {
    // both records share the one socket
    scmcrclose(&st.rep);
    st.send.sock = -1;
    st.rep.valid = 0;
}

cm_rep* cmr_repget() {
    return &st.rep;
}

int cmr_repfd() {
    return validep() ? st.rep.sock : -1;
}

int cmr_entf(int cls, cmr_rcvfn req, cmr_rcvfn ans) {
    if (cls < 0 || cls >= CMR_NREQCLASS) {
        dg_msgf("ERROR:cmr_entf[Invalid type=%d]\n", cls);
        return -1;
    }
    st.tbl[cls] = req ? req : cmr_noentf;
    st.tbl[cls + CMR_ANSWER] = ans ? ans : cmr_noentf;
    return 0;
}

int cmr_ispartner(const cfg_sockaddr* a) {
    return ispartner(a) ? 1 : 0;
}

int cmr_setopen(int cls, int on) {
    if (cls < 0 || cls >= CMR_NCLASS) return -1;
    st.open[cls] = on != 0;
    return 0;
}

int cmr_recvstep() {
    if (!validep()) {
        dg_logf("ERROR:cmr_recv[Invalid hdl=%x]\n", static_cast<unsigned>(st.rep.valid));
        return -1;
    }
    st.rep.resflags = 0;
    st.rep.reqflags = CMR_SEL_READ;
    if (scmcselect(&st.rep, 1, 0) <= 0) return 0;
    // a budget of 0: what is queued is read, nothing is waited for
    int32_t budget = 0;
    int r = scmcrio(CMR_IO_RCVBUDGET, &st.rep, st.buf, &budget);
    if (r == -3) return -1;
    if (r < 0 && r != CMR_RCV_BADSIZE) return 1;
    auto* h = reinterpret_cast<cmr_msghdr*>(st.buf);
    const cfg_sockaddr src = st.rep.peer;
    // The sender is judged before anything about its datagram is logged: a
    // stranger gets one line for its address, however much it sends. The
    // header of a datagram refused by its size is not read.
    const bool open = r == 0 && h->cls >= 0 && h->cls < CMR_NCLASS && st.open[h->cls];
    if (!open && !ispartner(&src)) {
        refusesource(&src);
        return 1;
    }
    if (r == CMR_RCV_BADSIZE) {
        dg_logratef(&st.rate.size, "ERROR:scmcrio[invalid %s]\n", "@recvfrom");
        return 1;
    }
    int n = static_cast<int>(h->datalen) + CMR_HDRSIZE;
    // a handler answering in place with its class's full size must never send
    // out bytes of an earlier datagram
    memset(st.buf + n, 0, sizeof st.buf - static_cast<size_t>(n));

    bool swapped = cmr_otherorder(h);
    if (swapped) {
        uint16_t f = h->sender.hdr.family;
        h->sender.hdr.family = static_cast<uint16_t>((f >> 8) | (f << 8));
    }
    if (h->sender.hdr.family == CMR_FAM_INET6) h->sender.hdr.family = DL_AF_INET6;
    if (src.hdr.family != st.rep.own.hdr.family || !hdrfamilyok(h->sender.hdr.family)) {
        dg_logratef(&st.rate.conmsg, "ERROR:cmr_recv[Invalid conmsg], rcv_sin_family = 0x%04X\n",
                    src.hdr.family);
        return 1;
    }
    if (dg_tracing()) {
        // the address only: a service name would cost a look-up in the
        // services database for every datagram, and the line has no use for it
        char text[65];
        tulvmcfg_insttext(&src, text, sizeof text, nullptr, 0);
        dg_trace(7, 15, DG_CAT_ALL, DG_CAT_END, "RCOM:SENDER_IP = [%s]\n", text);
    }
    int32_t cls = h->cls;
    if (cls == R_ERROR) {
        dg_logratef(&st.rate.node, "ERROR:cmr_recv[Invalid_msg sender node]\n");
        return 1;
    }
    bool known = (cls >= 1 && cls <= 6) || (cls >= 9 && cls <= 14);
    if (!known) {
        dg_logratef(&st.rate.type, "ERROR:cmr_recv[Invalid_msg type=%d]\n", cls);
        h->cls = R_ERROR;
        h->rc = -1;
        if (sendvia(h, &src) < 0) dg_logratef(&st.rate.respsend, "ERROR:cmr_recv[respsend fail]\n");
        return 1;
    }
    if (int fixed = cmr_clssize(cls); fixed != 0 && fixed != n) {
        dg_logratef(&st.rate.size, "ERROR:scmcrio[invalid %s]\n", "@recvfrom");
        return 1;
    }
    if (swapped) cmr_bodyswap(st.buf, n, cls);
    // from here on the datagram names its real sender, so an answer, also
    // one built later from a copy, goes back there
    cfgtohdr(&src, h);
    cmr_msghdr* ans = st.tbl[cls](h, cmr_gethdl(h), fromhere(&src));
    if (ans != nullptr) {
        ans->cls = cls + CMR_ANSWER;
        int64_t len = static_cast<int64_t>(ans->datalen) + CMR_HDRSIZE;
        if (len > CMR_MAXMSG || sendvia(ans, &src) < 0)
            dg_logratef(&st.rate.respsend, "ERROR:cmr_recv[respsend fail]\n");
    }
    return 1;
}

int cmr_snd(cmr_msghdr* msg, uint64_t hdl, int32_t cls, int total, const cfg_sockaddr* dest) {
    if (cls < 0 || cls >= CMR_NREQCLASS) {
        dg_msgf("ERROR:cmr_snd[Invalid type=%d]\n", cls);
        return -1;
    }
    if (total < CMR_HDRSIZE || total > CMR_MAXMSG || !validep()) {
        dg_logratef(&st.rate.sndfail, "ERROR:cmr_snd[send fail]\n");
        return -1;
    }
    if (st.trf.limit != 0) {
        if (st.trf.sndcnt >= st.trf.limit) {
            cmr_sndqnode* n = st.trf.qcnt < CMR_SNDQMAX
                                  ? static_cast<cmr_sndqnode*>(malloc(sizeof(cmr_sndqnode)))
                                  : nullptr;
            if (n == nullptr) {
                dg_logratef(&st.rate.sndmem, "ERROR:cmr_snd[malloc fail]\n");
                return -1;
            }
            *n = cmr_sndqnode{&st.queue, st.queue.prev, msg, hdl, cls, total, *dest};
            st.queue.prev->next = n;
            st.queue.prev = n;
            ++st.trf.qcnt;
            if (dg_tracing())
                dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                         "[RCOM]: cmr_snd() : queued a send msg[hdl=0x%08x],[qcnt= %d]\n",
                         static_cast<uint32_t>(hdl), st.trf.qcnt);
            return 0;
        }
        if (st.trf.qcnt != 0)
            dg_logratef(&st.rate.sndheld, "WARNING : cmr_snd[sent a msg with sndcnt=%d,qcnt=%d]\n",
                        st.trf.sndcnt, st.trf.qcnt);
    }
    if (sendreq(msg, hdl, cls, total, dest) < 0) {
        dg_logratef(&st.rate.sndfail, "ERROR:cmr_snd[send fail]\n");
        return -1;
    }
    ++st.trf.sndcnt;
    return 0;
}

void cmr_sndwq(uint64_t hdl, int timedout) {
    if (st.trf.limit == 0) return;
    uint32_t lo = static_cast<uint32_t>(hdl);
    if (timedout) {
        dg_logratef(&st.rate.tmo, "ERROR : cmr_sndwq[called with TIMEOUT], qcnt=%d,rhdl=0x%08x\n",
                    st.trf.qcnt, lo);
        int removed = 0;
        for (cmr_sndqnode* n = st.queue.next; n != &st.queue;) {
            cmr_sndqnode* next = n->next;
            if (n->hdl == hdl) {
                n->prev->next = n->next;
                n->next->prev = n->prev;
                free(n);
                --st.trf.qcnt;
                ++removed;
                dg_logratef(&st.rate.tmofreed,
                            "ERROR:cmr_sndwq[freed a send msg on the queue with timeout], "
                            "qcnt=%d,rhdl=0x%08x\n",
                            st.trf.qcnt, lo);
            }
            n = next;
        }
        if (removed) return;
    }
    if (st.trf.sndcnt == 0)
        dg_logratef(&st.rate.delayed,
                    "WARNING : cmr_sndwq[a response delayed due to be called with sndcnt == 0], "
                    "qcnt=%d,rhdl=0x%08x\n",
                    st.trf.qcnt, lo);
    else
        --st.trf.sndcnt;
    if (st.queue.next == &st.queue) return;
    cmr_sndqnode* n = st.queue.next;
    if (sendreq(n->msg, n->hdl, n->cls, n->total, &n->dest) < 0)
        dg_logratef(&st.rate.wqfail, "ERROR:cmr_sndwq[send fail]\n");
    else
        ++st.trf.sndcnt;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    uint32_t sentlo = static_cast<uint32_t>(n->hdl);
    free(n);
    --st.trf.qcnt;
    if (dg_tracing())
        dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                 "[RCOM]: cmr_sndwq() : send a queued msg[hdl=0x%08x],[qcnt= %d],[sndcnt=%d]\n",
                 sentlo, st.trf.qcnt, st.trf.sndcnt);
}

int cmr_rspsnd(cmr_msghdr* answer, uint64_t hdl, int32_t rc, int total, const cmr_msghdr* req) {
    if (total < CMR_HDRSIZE || total > CMR_MAXMSG || !validep()) {
        dg_logratef(&st.rate.rspfail, "ERROR:cmr_rspsnd[respsend fail]\n");
        return -1;
    }
    // read all of req first: the answer may be the request itself
    cfg_sockaddr dest;
    hdrtocfg(req, &dest);
    int32_t cls = req->cls + CMR_ANSWER;
    cmr_sethdl(answer, hdl);
    answer->rc = rc;
    answer->datalen = static_cast<uint32_t>(total - CMR_HDRSIZE);
    answer->cls = cls;
    if (sendvia(answer, &dest) < 0) {
        dg_logratef(&st.rate.rspfail, "ERROR:cmr_rspsnd[respsend fail]\n");
        return -1;
    }
    return 0;
}

const cmr_trfstate& cmr_traffic() {
    return st.trf;
}

void remote_messaging_reset() {
    cmr_repdel();
    freequeue();
    stinit();
}
