// Wait handles, their four timers and the remote wait datagram.
#include "monitor/wait_requests.h"

#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "monitor/client_check.h"
#include "monitor/monitor_table.h"
#include "monitor/monitor_trace.h"
#include "monitor/request_lines.h"
#include "monitor/wait_status_check.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"
#include "transport/instance_endpoint.h"
#include "transport/remote_messaging.h"

namespace {

static_assert(sizeof(wtevt_req) - CM_HDRSIZE == WTEVT_BODYSZ);

enum : int { MU_SELMAX = 67 };

struct mon_whdl {
    mon_link link;
    int state;
    uint64_t id;       // handle number: the identity in datagrams
    uint32_t version;  // of the last send (asking side)
    bool armed;        // a timer with this handle as argument is queued
    int64_t armedms;   // monotonic clock (ms) when its timer was last armed
    // asking side (states 1, 3, 4)
    wtevt_req req;    // the command's request; the reply is sent from it
    cm_reqfrom from;  // who sent it: the reply goes to that socket only
    int other;        // mon_sharetake's answer for it
    cfginst* host;    // the partner asked now
    int retries;
    int32_t lastrc;  // code of the last answer that asked for a retry
    // The unit of the group's first device: the lines of the wait go by the
    // rates of this unit (-1: the group has no device here).
    int32_t unit;
    // both: the datagram sent (asking side) or received (state 2)
    cmr_wtevt dg;
    uint64_t rhdl;  // state 2: the asking instance's handle
};

struct wait_rec {
    mon_link queue;
    uint64_t nextid;
    int nlocal;
    int nremote;
    mon_share share;  // local handles of users other than root and the instance's
    // Lines a partner's address can cause with every datagram (and such an
    // address can be spoofed), each kind at most once a second.
    struct {
        dg_lograte queued;  // R_WTEVT repeated while its wait is held
        dg_lograte rstat;   // R_WTEVT whose status check failed
        dg_lograte rmem;    // R_WTEVT past the partner waits held
        dg_lograte rtimer;  // R_WTEVT without a timer
        dg_lograte nohdl;   // R_WTEVT_ACK naming no handle
        dg_lograte nover;   // R_WTEVT_ACK naming no asking handle of that version
        dg_lograte repeat;  // R_WTEVT_ACK repeating the first answer
        dg_lograte retry;   // R_WTEVT_ACK with EX_CMDIOE (a replay repeats it)
    } rate;
};
wait_rec wq;

void wqinit() {
    mon_linit(&wq.queue);
    wq.nextid = 0;
    wq.nlocal = 0;
    wq.share = {};
    wq.nremote = 0;
    wq.rate = {};
}
struct wqinit_once {
    wqinit_once() { wqinit(); }
} wqinit_done;

mon_whdl* hdlof(mon_link* l) {
    return reinterpret_cast<mon_whdl*>(l);
}

// The poll interval in ticks. An interval of 0 or below (other than -1, the
// default) polls every tick: a wait re-arms every interval, consumes it from
// its time-out and divides by it, so it is never taken as 0.
int32_t interval(int32_t i) {
    if (i == -1) return MON_DEFINTERVAL;
    return i <= 0 ? 1 : i;
}

const char* grpof(mon_whdl* h) {
    h->req.grpname[sizeof h->req.grpname - 1] = '\0';
    return h->req.grpname;
}

// A new handle for a wait on the group grp (its wire field).
mon_whdl* newhdl(int state, const char* grp) {
    const bool remote = state == W_RWAIT;
    if ((remote ? wq.nremote : wq.nlocal) >= (remote ? MON_MAXRWAIT : MON_MAXLWAIT)) return nullptr;
    const int other = remote ? 0 : mon_sharetake(&wq.share, MON_MAXLWAIT, cm_reqfromcur()->uid);
    if (other < 0) return nullptr;
    auto* h = static_cast<mon_whdl*>(std::calloc(1, sizeof(mon_whdl)));
    if (h == nullptr) {
        mon_sharegive(&wq.share, other);
        return nullptr;
    }
    h->other = other;
    h->state = state;
    h->id = ++wq.nextid;
    h->unit = mon_grpunit(grp);
    mon_lappend(&wq.queue, &h->link);
    ++(remote ? wq.nremote : wq.nlocal);
    return h;
}

void disarm(mon_whdl* h) {
    if (h->armed) tm_untimeout(h);
    h->armed = false;
}

bool arm(mon_whdl* h, tm_callback cb, int64_t delay) {
    if (delay < 0) delay = 0;
    if (delay > INT32_MAX) delay = INT32_MAX;
    h->armed = tm_timeout(h, cb, static_cast<uint32_t>(delay), nullptr) != nullptr;
    h->armedms = tm_nowms();
    return h->armed;
}

void release(mon_whdl* h) {
    disarm(h);
    mon_lremove(&h->link);
    --(h->state == W_RWAIT ? wq.nremote : wq.nlocal);
    mon_sharegive(&wq.share, h->other);
    std::free(h);
}

// Answers the command from the stored request, then lets the handle go (a
// failed send too: nobody would take a later one).
void replyrel(mon_whdl* h, int32_t rc) {
    cm_rspsnd(&h->req.hdr, h->req.hdr.value, rc, L_WTEVT_SIZE, &h->req.hdr, &h->from);
    release(h);
}

// A handle whose command has gone is released without a reply.
bool clientgone(mon_whdl* h) {
    if (!mon_clientgone(&h->req.hdr)) return false;
    dg_logratef(mon_linerate(MLR_GONE, -1), "MON(%s):process death detected pid(%d)\n",
                mon_flagword(h->req.copyflags), mon_clientpid(&h->req.hdr));
    cmr_sndwq(h->id, 1);
    release(h);
    return true;
}

bool suspended(uint32_t bitmap) {
    const int row = strtostat(pairstat_tbl, "psuse");
    return row >= 0 && (bitmap & pairstat_tbl[row].bitmap) != 0;
}

void body_to_dg(const wtevt_req* w, cmr_wtevt* dg) {
    std::memcpy(dg->body, reinterpret_cast<const uint8_t*>(w) + CM_HDRSIZE, WTEVT_BODYSZ);
}
void dg_to_body(const cmr_wtevt* dg, wtevt_req* w) {
    std::memcpy(reinterpret_cast<uint8_t*>(w) + CM_HDRSIZE, dg->body, WTEVT_BODYSZ);
}

void sendwait(mon_whdl* h, int failkind, const char* fail) {
    body_to_dg(&h->req, &h->dg);
    h->version = ++mon.st[MON_TULV].hdlcnt;
    h->dg.version = h->version;
    if (cmr_snd(&h->dg.hdr, h->id, R_WTEVT, R_WTEVT_SIZE, &h->host->addr) < 0)
        dg_logratef(mon_linerate(failkind, h->unit), "%s", fail);
}

void lresptmo(void* arg);
void lwaitsnd(void* arg);
void lwaittmo(void* arg);
void rwaitsnd(void* arg);

// One poll of a waiting request (states 3 and 2): 1 when the handle waits on
// (re-armed), else 0 with *rc the result to answer. Any client, and anyone
// who can send from a partner's address, can start waits that end at their
// first poll as fast as it likes: the end's lines go by the rates of the
// wait's side (remote: a partner's wait) and unit.
int poll(mon_whdl* h, wtevt_req* w, const char* who, bool remote, tm_callback again, int32_t* rc) {
    const int32_t u = h->unit;
    w->volstat = 255;
    int r = mon_waitstat(w);
    if (r != 0) {
        dg_logratef(mon_linerate(remote ? MLR_RWAIT_STATERR : MLR_LWAIT_STATERR, u),
                    "EMON [%s] : mon_waitstat() error\n", who);
    } else if (w->changed) {
        if (suspended(w->statbmp)) {
            w->volstat = 13;
            dg_logratef(mon_linerate(remote ? MLR_RWAIT_SUSPEND : MLR_LWAIT_SUSPEND, u),
                        "EMON [%s] : Pair Suspend(Bitmap status = 0x%08x)\n", who, w->statbmp);
            r = EX_EWSUSE;
        } else {
            // The wait is charged the time that really passed since its timer
            // was armed, this poll's reads included: while array reads hold
            // up the loop the timer fires late, and a nominal interval per
            // firing would stretch the wait to many times its time-out. The
            // part of a tick left over is kept for the next charge.
            const int64_t i = interval(w->interval);
            const int64_t now = tm_nowms();
            const int64_t ms = now - h->armedms;
            const int64_t used = ms / 10 < i ? i : ms / 10;
            const int64_t t = int64_t{w->timeout} - used;
            w->timeout = t < INT32_MIN ? INT32_MIN : static_cast<int32_t>(t);
            if (t <= 0) {
                w->volstat = 11;
                dg_logratef(mon_linerate(remote ? MLR_RWAIT_TIMEOUT : MLR_LWAIT_TIMEOUT, u),
                            "EMON [%s] : Timeout of status changed\n", who);
                r = EX_EWSTOT;
            } else if (arm(h, again, i)) {
                if (ms / 10 >= i) h->armedms = now - ms % 10;
                return 1;
            } else {
                w->volstat = 9;
                dg_logratef(mon_linerate(remote ? MLR_RWAIT_TIMER : MLR_LWAIT_TIMER, u),
                            "EMON [%s] : tm_timeout() error\n", who);
                r = EX_ENOMEM;
            }
        }
    }
    *rc = r;
    return 0;
}

void lwaitsnd(void* arg) {
    mon_whdl* h = static_cast<mon_whdl*>(arg);
    h->armed = false;
    if (clientgone(h)) return;
    int32_t rc = 0;
    if (poll(h, &h->req, "mon_lwaitsnd", false, lwaitsnd, &rc)) return;
    replyrel(h, rc);
}

void rwaitsnd(void* arg) {
    mon_whdl* h = static_cast<mon_whdl*>(arg);
    h->armed = false;
    wtevt_req w{};
    dg_to_body(&h->dg, &w);
    int32_t rc = 0;
    const int again = poll(h, &w, "mon_rwaitsnd", true, rwaitsnd, &rc);
    body_to_dg(&w, &h->dg);
    if (again) return;
    cmr_rspsnd(&h->dg.hdr, h->rhdl, rc, R_WTEVT_SIZE, &h->dg.hdr);
    release(h);
}

void lwaittmo(void* arg) {
    mon_whdl* h = static_cast<mon_whdl*>(arg);
    h->armed = false;
    if (clientgone(h)) return;
    dg_logratef(mon_linerate(MLR_LRWAIT_TMO, h->unit),
                "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n");
    h->req.volstat = 12;
    replyrel(h, EX_EWSLTO);
}

void lresptmo(void* arg) {
    mon_whdl* h = static_cast<mon_whdl*>(arg);
    h->armed = false;
    if (clientgone(h)) return;
    cmr_sndwq(h->id, 1);
    const char* g = grpof(h);
    tulvmcfg_setinststat(g, &h->host->addr, 1);
    cfginst* n = tulvnxhst(g, h->host);
    int32_t result = 0;
    if (h->retries != 0) {
        if (n == nullptr) {
            n = tulvnxhst(g, nullptr);
            --h->retries;
        }
        if (n != nullptr) h->host = n;
        if (!arm(h, lresptmo, tulvmcfg_montimeout())) {
            dg_logratef(mon_linerate(MLR_LRESP_TIMER, h->unit),
                        "EMON [mon_lresptmo] : tm_timeout() error\n");
            h->req.volstat = 9;
            result = EX_ENOMEM;
        } else {
            sendwait(h, MLR_LRESP_SNDFAIL, "EMON [mon_lresptmo] : cmr_snd() failed\n");
        }
    } else {
        dg_logratef(mon_linerate(MLR_LRESP_TMO, h->unit),
                    "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n");
        h->req.volstat = 12;
        result = h->lastrc != 0 ? h->lastrc : EX_ENORMT;
    }
    if (result != 0) replyrel(h, result);
}

cm_msghdr* replynow(wtevt_req* w, uint32_t value, int32_t rc) {
    w->hdr.value = value;
    w->hdr.rc = rc;
    return &w->hdr;
}

bool samesender(const cmr_sockaddr& a, const cmr_sockaddr& b) {
    if (a.hdr.family != b.hdr.family || a.hdr.port != b.hdr.port) return false;
    if (a.hdr.family == CMR_FAM_INET6) return std::memcmp(a.in6.addr, b.in6.addr, 16) == 0;
    return std::memcmp(a.in.addr, b.in.addr, 4) == 0;
}

}  // namespace

cm_msghdr* mon_lwtevt(cm_msghdr* req, uint32_t value) {
    wtevt_req* w = reinterpret_cast<wtevt_req*>(req);
    if (req->datalen != int{L_WTEVT_SIZE} - int{CM_HDRSIZE}) return replynow(w, value, -1);
    char grp[sizeof w->grpname];
    std::memcpy(grp, w->grpname, sizeof grp);
    grp[sizeof grp - 1] = '\0';
    cfginst* h0 = tulvnxhst(grp, nullptr);
    mon_trc(1, "[VMON][L_WTEVT][mode = %d]\n", w->subfn);
    w->grplist = 0;
    // The cursors are the instance's own: a command's values are never used.
    w->devcur = 0;
    w->grpcur = 0;
    const int32_t t = w->timeout;
    if (w->subfn == WTEVT_VCHK) {
        w->volstat = 0;
        return replynow(w, value, mon_waitstat(w));
    }
    if (w->subfn == WTEVT_WAITLCL || w->subfn == WTEVT_WAITLCL_S) {
        w->volstat = 0;
        int r = mon_waitstat(w);
        if (r == 0 && w->volstat == (w->subfn == WTEVT_WAITLCL ? 3 : 2)) r = EX_INVVOL;
        if (r != 0 || t == -1) return replynow(w, value, r);
        mon_whdl* h = newhdl(W_LPOLL, grp);
        if (h == nullptr) {
            w->volstat = 9;
            dg_logratef(mon_linerate(MLR_WTEVT_NOMEM, -1), "L_WTEVT_FAIL:malloc() failed\n");
            return replynow(w, value, EX_ENOMEM);
        }
        w->hdr.value = value;
        h->req = *w;
        h->from = *cm_reqfromcur();
        h->version = ++mon.st[MON_TULV].hdlcnt;
        if (!arm(h, lwaitsnd, interval(w->interval))) {
            const int32_t u = h->unit;
            release(h);
            w->volstat = 9;
            dg_logratef(mon_linerate(MLR_WTEVT_TIMER, u), "L_WTEVT_FAIL : tm_timeout() error\n");
            return replynow(w, value, EX_ENOMEM);
        }
        return nullptr;
    }
    if (h0 == nullptr) {
        w->volstat = 10;
        dg_logratef(mon_linerate(MLR_WTEVT_NOGRP, -1), "L_WTEVT_FAIL:tulvnxhst() failed\n");
        return replynow(w, value, EX_ENOGRP);
    }
    w->volstat = 0;
    if (w->musel < 0 || w->musel > MU_SELMAX) {
        const int r = mon_waitstat(w);
        if (r != 0) {
            dg_logratef(mon_linerate(MLR_WTEVT_STAT, -1), "L_WTEVT_FAIL:mon_waitstat() error(%d)\n",
                        r);
            return replynow(w, value, r);
        }
    }
    mon_whdl* h = newhdl(W_LRESPW, grp);
    if (h == nullptr) {
        w->volstat = 9;
        dg_logratef(mon_linerate(MLR_WTEVT_NOMEM, -1), "L_WTEVT_FAIL:malloc() failed\n");
        return replynow(w, value, EX_ENOMEM);
    }
    w->hdr.value = value;
    h->req = *w;
    h->from = *cm_reqfromcur();
    h->retries = 1;
    h->host = h0;
    h->lastrc = 0;
    if (!arm(h, lresptmo, tulvmcfg_montimeout())) {
        const int32_t u = h->unit;
        release(h);
        w->volstat = 9;
        dg_logratef(mon_linerate(MLR_WTEVT_TIMER, u), "L_WTEVT_FAIL : tm_timeout() error\n");
        return replynow(w, value, EX_ENOMEM);
    }
    sendwait(h, MLR_WTEVT_SNDFAIL, "L_WTEVT_FAIL:cmr_snd() failed\n");
    return nullptr;
}

cmr_msghdr* mon_rwtevt(cmr_msghdr* msg, uint64_t hdl, int fromhere) {
    cmr_wtevt* dg = reinterpret_cast<cmr_wtevt*>(msg);
    mon_trc(1, "[VMON][R_WTEVT]\n");
    for (mon_link* l = wq.queue.next; l != &wq.queue; l = l->next) {
        const mon_whdl* h = hdlof(l);
        if (h->state == W_RWAIT && h->rhdl == hdl && h->dg.version == dg->version &&
            samesender(h->dg.hdr.sender, msg->sender)) {
            dg_logratef(&wq.rate.queued,
                        "R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n");
            return nullptr;
        }
    }
    wtevt_req w{};
    dg_to_body(dg, &w);
    // Cursors and the poll marker come from the wire: the instance's own
    // walk starts afresh.
    w.devcur = 0;
    w.grpcur = 0;
    w.grplist = fromhere ? 1 : 0;
    const int p = w.volstat;
    int32_t r = 0;
    if (p == 255) {
        r = -1;
    } else {
        r = mon_waitstat(&w);
        if (r != 0) dg_logratef(&wq.rate.rstat, "R_WTEVT_FAIL:mon_waitstat() error\n");
    }
    if (r == 0 && p != 255) {
        const bool musel = w.musel >= 0 && w.musel <= MU_SELMAX;
        if (musel && ((w.subfn == WTEVT_WAITRMT && w.volstat == 3) ||
                      (w.subfn == WTEVT_WAITRMT_S && w.volstat == 2))) {
            r = EX_INVVOL;
        } else if (w.timeout != -1 && p != mon_expattr(w.subfn)) {
            mon_whdl* h = newhdl(W_RWAIT, w.grpname);
            if (h == nullptr) {
                w.volstat = 9;
                dg_logratef(&wq.rate.rmem, "R_WTEVT_FAIL:malloc() failed\n");
                r = EX_ENOMEM;
            } else {
                body_to_dg(&w, dg);
                h->dg = *dg;
                h->rhdl = hdl;
                if (!arm(h, rwaitsnd, interval(w.interval))) {
                    release(h);
                    w.volstat = 9;
                    dg_logratef(&wq.rate.rtimer, "R_WTEVT_FAIL : tm_timeout() error\n");
                    r = EX_ENOMEM;
                }
            }
        }
    }
    body_to_dg(&w, dg);
    msg->rc = r;
    msg->datalen = R_WTEVT_SIZE - int{CMR_HDRSIZE};
    return msg;
}

cmr_msghdr* mon_rwtevtack(cmr_msghdr* msg, uint64_t hdl, int /*fromhere*/) {
    const cmr_wtevt* dg = reinterpret_cast<const cmr_wtevt*>(msg);
    mon_whdl* h = nullptr;
    for (mon_link* l = wq.queue.next; l != &wq.queue; l = l->next)
        if (hdlof(l)->id == hdl) {
            h = hdlof(l);
            break;
        }
    if (h == nullptr) {
        dg_logratef(&wq.rate.nohdl, "R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n");
        return nullptr;
    }
    // Only a handle that asked a partner waits for an answer: a local wait
    // (sub-functions 5 and 15) has no host, and an answer naming it is as
    // foreign as one with another version.
    if (h->state == W_RWAIT || h->host == nullptr || h->version != dg->version) {
        dg_logratef(&wq.rate.nover,
                    "R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n");
        return nullptr;
    }
    int32_t r = msg->rc;
    // The partner's first answer and its final one carry the same class,
    // handle, version and code; only a first answer for a status not yet
    // reached has the changed flag set (the final poll clears it). Such an
    // answer while the partner polls is a copy of the first: the wait and its
    // timer stay as they are.
    if (h->state == W_LRWAIT && r == 0) {
        wtevt_req got{};
        dg_to_body(dg, &got);
        if (got.changed != 0) {
            dg_logratef(&wq.rate.repeat,
                        "R_WTEVTA_FAIL : Repeated first answer ignored (state == W_LRWAIT)\n");
            return nullptr;
        }
    }
    // Only an answer of a handle that asked releases its send: one naming
    // nothing must not free another request's traffic-control slot.
    cmr_sndwq(hdl, 0);
    const char* g = grpof(h);
    // A partner that could not reach its array: ask the next one soon. Only
    // a handle that is waiting for a partner may move on; it then waits for
    // the next host's first answer again.
    if (r == EX_CMDIOE && (h->state == W_LRESPW || h->state == W_LRWAIT)) {
        disarm(h);
        h->lastrc = EX_CMDIOE;
        h->state = W_LRESPW;
        if (arm(h, lresptmo, MON_CMDIOE_RETRY)) {
            dg_logratef(&wq.rate.retry,
                        "R_WTEVTA_FAIL : Go to retry with next Host due to receieved "
                        "EX_CMDIOE.\n");
            return nullptr;
        }
        tulvmcfg_setinststat(g, &h->host->addr, 0);
        h->req.volstat = 9;
        dg_logratef(mon_linerate(MLR_WTEVTA_TIMER, h->unit),
                    "R_WTEVTA_FAIL : tm_timeout() error\n");
        r = EX_ENOMEM;
    } else {
        tulvmcfg_setinststat(g, &h->host->addr, 0);
        if (h->state == W_LRESPW) {
            mon_trc(1, "[VMON][R_WTEVT_ACK] state == W_LRESPW\n");
            disarm(h);
            const int32_t t = h->req.timeout;
            if (r == 0 && t != -1) {
                const int64_t i = interval(h->req.interval);
                bool ok;
                if (h->req.volstat == mon_expattr(h->req.subfn)) {
                    h->state = W_LPOLL;
                    h->req.devcur = 0;
                    h->req.grpcur = 0;
                    ok = arm(h, lwaitsnd, i);
                } else {
                    h->state = W_LRWAIT;
                    ok = arm(h, lwaittmo, i + t + t / i);
                }
                if (ok) return nullptr;
                h->req.volstat = 9;
                dg_logratef(mon_linerate(MLR_WTEVTA_TIMER, h->unit),
                            "R_WTEVTA_FAIL : tm_timeout() error\n");
                r = EX_ENOMEM;
            }
        } else if (h->state == W_LRWAIT) {
            mon_trc(1, "[VMON][R_WTEVT_ACK] state == W_LRWAIT\n");
            disarm(h);
        } else {
            mon_trc(1, "[VMON][R_WTEVT_ACK] State Error(state=%d)\n", h->state);
            return nullptr;
        }
    }
    if (!(r == 0 && h->req.subfn == 3)) {
        const uint8_t vs = h->req.volstat;
        dg_to_body(dg, &h->req);
        if (r == EX_ENOMEM) h->req.volstat = vs;
    }
    replyrel(h, r);
    return nullptr;
}

int mon_nwaits(int state) {
    int n = 0;
    for (mon_link* l = wq.queue.next; l != &wq.queue; l = l->next)
        if (state == 0 || hdlof(l)->state == state) ++n;
    return n;
}

void mon_waitreset() {
    while (!mon_lempty(&wq.queue)) release(hdlof(wq.queue.next));
    wqinit();
}
