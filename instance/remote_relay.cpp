// The relay of R_CMD and R_RDCFG to the group's partner instance: one engine
// for both, a row per relayed class.
#include "instance/remote_relay.h"

#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "transport/remote_messaging.h"

namespace {

struct relay_row {
    int32_t lcls;  // the command's class
    int32_t rcls;  // the remote class that carries it
    const char* name;
};
constexpr relay_row kRows[] = {
    {R_CMD, R_RELAY_CMD, "R_CMD"},
    {R_RDCFG, R_RELAY_RDCFG, "R_RDCFG"},
};

constexpr int bodysize(const relay_row& r) {
    return cm_clssize(r.lcls) - CM_HDRSIZE;
}
static_assert(cmr_clssize(R_RELAY_CMD) == R_CMD_SIZE - CMR_LOCALSHIFT);
static_assert(cmr_clssize(R_RELAY_RDCFG) == R_RDCFG_SIZE - CMR_LOCALSHIFT);
static_assert(R_RDCFG_SIZE <= R_CMD_SIZE);

enum : int {
    RELAY_MAXPENDING = 256,    // requests waiting for a partner at one time
    RELAY_PREFIX = 92,         // routing prefix before the relayed body proper
    RELAY_DEFAULT_TMO = 3000,  // ticks, when TULVM_MON gives none
};

// One command request waiting for a partner's answer.
struct relay_hdl {
    relay_hdl* next;
    relay_hdl* prev;
    const relay_row* row;
    uint64_t hdl;                         // this attempt's handle
    uint32_t value;                       // the request's value, for the reply
    cfginst* inst;                        // the partner instance asked
    int tries;                            // instances asked so far
    alignas(16) uint8_t req[R_CMD_SIZE];  // the request (its sender as the kernel told)
    cm_reqfrom from;                      // who sent it: the answer goes to that socket only
    alignas(16) uint8_t dg[R_CMD_SIZE - CMR_LOCALSHIFT];  // the datagram of this attempt
};

struct relay_rec {
    relay_hdl pending;  // sentinel
    int npending;
    uint64_t counter;
    cm_lrcvfn lcmd;
    relay_rdcfgfn rdcfg;
    // Answers that match no request: any number from a partner's address.
    dg_lograte nohdl;
    dg_lograte notasked;
    // Requests refused before they leave: any number from local commands
    // (and, for the handler lines, from a partner's address).
    dg_lograte refused;
    dg_lograte nohandler;
    dg_lograte unanswered;  // relayed requests no partner answered
    dg_lograte nomem;       // past the relayed requests held
};
relay_rec st;

void stinit() {
    st = relay_rec{};
    st.pending.next = st.pending.prev = &st.pending;
}
struct stinit_once {
    stinit_once() { stinit(); }
} stinit_done;

const relay_row* rowof(int32_t cls, bool remote) {
    for (const relay_row& r : kRows)
        if ((remote ? r.rcls : r.lcls) == cls) return &r;
    return nullptr;
}

cm_msghdr* answernow(cm_msghdr* req, uint32_t value, int32_t rc) {
    req->value = value;
    req->rc = rc;
    return req;
}

const char* grpof(const relay_hdl* h) {
    return reinterpret_cast<const rcmd_body*>(h->req + CM_HDRSIZE)->rb_group;
}

// Instances of the group: how many may be asked for one request.
int ninst(const char* grp) {
    int n = 0;
    for (cfginst* e = tulvnxhstaddr(grp, nullptr); e != nullptr; e = tulvnxhstaddr(grp, e)) ++n;
    return n;
}

void release(relay_hdl* h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --st.npending;
    free(h);
}

void finish(relay_hdl* h, int32_t rc) {
    auto* req = reinterpret_cast<cm_msghdr*>(h->req);
    cm_rspsnd(req, h->value, rc, cm_clssize(h->row->lcls), req, &h->from);
    release(h);
}

void timedout(void* arg);

// Sends the request to h->inst under a fresh handle and arms its time-out.
// 0, or EX_ENOMEM when no timer could be armed.
int ask(relay_hdl* h) {
    h->hdl = ++st.counter;
    ++h->tries;
    int32_t tmo = tulvmcfg_montimeout();
    if (tm_timeout(h, timedout, static_cast<uint32_t>(tmo > 0 ? tmo : RELAY_DEFAULT_TMO),
                   nullptr) == nullptr)
        return EX_ENOMEM;
    int body = bodysize(*h->row);
    memset(h->dg, 0, sizeof h->dg);
    memcpy(h->dg + CMR_HDRSIZE, h->req + CM_HDRSIZE, static_cast<size_t>(body));
    // a failed send is retried by the time-out with the next instance
    if (cmr_snd(reinterpret_cast<cmr_msghdr*>(h->dg), h->hdl, h->row->rcls, CMR_HDRSIZE + body,
                &h->inst->addr) < 0)
        dg_logratef(&st.refused, "%s relay: send to the partner instance failed\n", h->row->name);
    return 0;
}

void timedout(void* arg) {
    auto* h = static_cast<relay_hdl*>(arg);
    const char* grp = grpof(h);
    cmr_sndwq(h->hdl, 1);
    tulvmcfg_setinststat(grp, &h->inst->addr, 1);
    cfginst* next = tulvnxhst(grp, h->inst);
    if (next == nullptr || h->tries >= ninst(grp)) {
        dg_logratef(&st.unanswered, "%s relay: no partner instance of group '%s' answered\n",
                    h->row->name, grp);
        finish(h, EX_ENORMT);
        return;
    }
    h->inst = next;
    if (int rc = ask(h); rc < 0) finish(h, rc);
}

relay_hdl* findhdl(uint64_t hdl) {
    for (relay_hdl* h = st.pending.next; h != &st.pending; h = h->next)
        if (h->hdl == hdl) return h;
    return nullptr;
}

bool sameaddr(const cmr_msghdr* dg, const cfginst* inst) {
    cfg_sockaddr src;
    memcpy(&src, &dg->sender, sizeof src);
    uint8_t a[16], b[16];
    return cmr_addr16(&src, a) == 0 && cmr_addr16(&inst->addr, b) == 0 && memcmp(a, b, 16) == 0;
}

// Runs a relayed R_CMD body through the L_CMD handler, as an L_CMD request
// of this instance's own, and leaves the reply body in its place.
int32_t runcmd(uint8_t* body) {
    if (st.lcmd == nullptr) {
        dg_logratef(&st.nohandler,
                    "R_CMD relay: no array request path in this instance; answered -1\n");
        return -1;
    }
    lcmd_msg m{};
    auto* rb = reinterpret_cast<rcmd_body*>(body);
    m.lm_hdr.cls = L_CMD;
    m.lm_hdr.rc = -1;
    m.lm_hdr.datalen = int{L_CMD_SIZE} - int{CM_HDRSIZE};
    memcpy(&m.lm_body, &rb->rb_lcmd, sizeof m.lm_body);
    cm_msghdr* r = st.lcmd(&m.lm_hdr, 0);
    if (r != &m.lm_hdr) {
        dg_logratef(&st.nohandler,
                    "R_CMD relay: the L_CMD handler did not answer in place; answered -1\n");
        return -1;
    }
    memcpy(&rb->rb_lcmd, &m.lm_body, sizeof m.lm_body);
    return m.lm_hdr.rc;
}

int32_t runrdcfg(uint8_t* body) {
    if (st.rdcfg == nullptr) {
        dg_logratef(
            &st.nohandler,
            "R_RDCFG relay: no configuration reply builder in this instance; answered -1\n");
        return -1;
    }
    return st.rdcfg(body);
}

}  // namespace

cm_msghdr* relay_localreq(cm_msghdr* req, uint32_t value) {
    const relay_row* row = rowof(req->cls, false);
    if (row == nullptr || req->datalen != bodysize(*row)) {
        dg_logratef(&st.refused, "%s relay: invalid message length(%d)\n", row ? row->name : "?",
                    req->datalen);
        return answernow(req, value, -1);
    }
    char grp[CFG_NAMESZ];
    memcpy(grp, reinterpret_cast<const rcmd_body*>(req + 1)->rb_group, sizeof grp);
    cfginst* inst = memchr(grp, 0, sizeof grp) ? tulvnxhst(grp, nullptr) : nullptr;
    if (inst == nullptr) {
        dg_logratef(&st.refused, "%s relay: group has no partner instance\n", row->name);
        return answernow(req, value, EX_ENOGRP);
    }
    if (cmr_repfd() < 0) {
        dg_logratef(&st.refused, "%s relay: no remote endpoint\n", row->name);
        return answernow(req, value, EX_ENORMT);
    }
    relay_hdl* h = st.npending < RELAY_MAXPENDING
                       ? static_cast<relay_hdl*>(calloc(1, sizeof(relay_hdl)))
                       : nullptr;
    if (h == nullptr) {
        dg_logratef(&st.nomem, "%s relay: malloc() failed\n", row->name);
        return answernow(req, value, EX_ENOMEM);
    }
    h->row = row;
    h->value = value;
    h->inst = inst;
    memcpy(h->req, req, static_cast<size_t>(cm_clssize(row->lcls)));
    h->from = *cm_reqfromcur();
    h->next = &st.pending;
    h->prev = st.pending.prev;
    st.pending.prev->next = h;
    st.pending.prev = h;
    ++st.npending;
    if (int rc = ask(h); rc < 0) {
        release(h);
        return answernow(req, value, rc);
    }
    return nullptr;
}

cmr_msghdr* relay_partnerreq(cmr_msghdr* dg, uint64_t, int) {
    const relay_row* row = rowof(dg->cls, true);
    if (row == nullptr) return nullptr;
    uint8_t* body = reinterpret_cast<uint8_t*>(dg + 1);
    dg->rc = row->lcls == R_CMD ? runcmd(body) : runrdcfg(body);
    return dg;
}

cmr_msghdr* relay_answer(cmr_msghdr* dg, uint64_t hdl, int) {
    relay_hdl* h = findhdl(hdl);
    if (h == nullptr || h->row->rcls + CMR_ANSWER != dg->cls) {
        dg_logratef(&st.nohdl, "relay: answer of class %d with unknown handle 0x%08x dropped\n",
                    dg->cls, static_cast<uint32_t>(hdl));
        return nullptr;
    }
    if (!sameaddr(dg, h->inst)) {
        dg_logratef(&st.notasked, "%s relay: answer from an instance that was not asked dropped\n",
                    h->row->name);
        return nullptr;
    }
    cmr_sndwq(hdl, 0);
    tm_untimeout(h);
    tulvmcfg_setinststat(grpof(h), &h->inst->addr, 0);
    // the command keeps its own routing prefix; the body proper is the reply
    int body = bodysize(*h->row);
    memcpy(h->req + CM_HDRSIZE + RELAY_PREFIX, reinterpret_cast<uint8_t*>(dg + 1) + RELAY_PREFIX,
           static_cast<size_t>(body - RELAY_PREFIX));
    finish(h, dg->rc);
    return nullptr;
}

int relay_register() {
    for (const relay_row& r : kRows) {
        if (cm_entf(r.lcls, relay_localreq) < 0) return -1;
        if (cmr_entf(r.rcls, relay_partnerreq, relay_answer) < 0) return -1;
    }
    return 0;
}

void relay_setlcmd(cm_lrcvfn fn) {
    st.lcmd = fn;
}
void relay_setrdcfg(relay_rdcfgfn fn) {
    st.rdcfg = fn;
}

int relay_pending() {
    return st.npending;
}

void remote_relay_reset() {
    while (st.pending.next != &st.pending) {
        relay_hdl* h = st.pending.next;
        cmr_sndwq(h->hdl, 1);  // a queued send must not outlive its datagram
        tm_untimeout(h);
        release(h);
    }
    stinit();
}
