// Instance queries, local and forwarded to a partner.
#include "monitor/query_requests.h"

#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "model/unit_table.h"
#include "monitor/client_check.h"
#include "monitor/monitor_table.h"
#include "monitor/monitor_trace.h"
#include "monitor/request_lines.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/identity.h"
#include "platform/log_throttle.h"
#include "protocol/exit_codes.h"
#include "transport/instance_endpoint.h"
#include "transport/remote_messaging.h"

namespace {

// The answer fields lie in the same order in both messages.
static_assert(offsetof(qry1_msg, host) - QRY1_SHIFT == offsetof(cmr_qry1, host));
static_assert(offsetof(qry1_msg, idtext) - QRY1_SHIFT == offsetof(cmr_qry1, idtext));
static_assert(sizeof(qry1_msg) - QRY1_SHIFT == sizeof(cmr_qry1));

struct mon_qhdl {
    mon_link link;
    uint64_t id;
    qry1_msg req;     // the command's request; the reply is sent from it
    cm_reqfrom from;  // who sent it: the reply goes to that socket only
    int other;        // mon_sharetake's answer for it
    int32_t unit;     // of the group's first device: its lines' rates
    cmr_qry1 dg;
};

struct qry_rec {
    mon_link queue;
    uint64_t nextid;
    int count;
    mon_share share;   // queries of users other than root and the instance's
    dg_lograte nohdl;  // answers naming no query: any number from a partner's address
};
qry_rec qq;

void qqinit() {
    mon_linit(&qq.queue);
    qq.nextid = 0;
    qq.count = 0;
    qq.share = {};
    qq.nohdl = {};
}
struct qqinit_once {
    qqinit_once() { qqinit(); }
} qqinit_done;

void putcut(char* dst, size_t dstsz, const char* src, size_t maxlen) {
    std::memset(dst, 0, dstsz);
    if (src != nullptr) std::memcpy(dst, src, strnlen(src, maxlen));
}

// The answer fields of this instance; the unit fields only for a unit id
// inside the unit table, else the unit id becomes -1.
void fill(char* host, uint32_t* serial, uint8_t* idbytes, uint32_t* idval, char* version,
          char* monaddr, int32_t* unitid, char* idtext) {
    putcut(host, 64, gethostnm(), 63);
    putcut(version, 50, getverstr(), 49);
    putcut(monaddr, 64, tulvmcfg_monip(), 63);
    const int32_t u = *unitid;
    if (u < 0 || u >= tulvmcfg_nuid()) {
        *unitid = -1;
        return;
    }
    const uint8_t* qb = cmdunit_qrybytes_uid(u);
    if (qb != nullptr) std::memcpy(idbytes, qb, 4);
    const char* qt = cmdunit_qryid_uid(u);
    if (qt != nullptr) std::memcpy(idtext, qt, 12);
    *serial = static_cast<uint32_t>(cmdunit_serial_uid(u));
    *idval = static_cast<uint32_t>(cmdunit_qryval_uid(u));
}

// The remote instance at 1-based position n of the group, or null.
cfginst* instat(const char* grp, uint64_t n) {
    cfginst* e = tulvnxhstaddr(grp, nullptr);
    for (uint64_t i = 1; e != nullptr && i < n; ++i) e = tulvnxhstaddr(grp, e);
    return n == 0 ? nullptr : e;
}

void release(mon_qhdl* h) {
    tm_untimeout(h);
    mon_lremove(&h->link);
    --qq.count;
    mon_sharegive(&qq.share, h->other);
    std::free(h);
}

void lqrytmo(void* arg) {
    mon_qhdl* h = static_cast<mon_qhdl*>(arg);
    cmr_sndwq(h->id, 1);
    dg_logratef(mon_linerate(MLR_QRY_TMO, h->unit),
                "QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n");
    cm_rspsnd(&h->req.hdr, h->req.hdr.value, EX_ENORMT, L_QRY1_SIZE, &h->req.hdr, &h->from);
    mon_lremove(&h->link);
    --qq.count;
    mon_sharegive(&qq.share, h->other);
    std::free(h);
}

cm_msghdr* replynow(qry1_msg* m, uint32_t value, int32_t rc) {
    m->hdr.value = value;
    m->hdr.rc = rc;
    return &m->hdr;
}

}  // namespace

cm_msghdr* mon_lqry1(cm_msghdr* req, uint32_t value) {
    qry1_msg* m = reinterpret_cast<qry1_msg*>(req);
    if (req->datalen != int{L_QRY1_SIZE} - int{CM_HDRSIZE}) return replynow(m, value, -1);
    mon_trc(1, "[VMON][L_QRY1]\n");
    if (req->cls == L_QRY1) {
        fill(m->host, &m->serial, m->idbytes, &m->idval, m->version, m->monaddr, &m->unitid,
             m->idtext);
        return replynow(m, value, 0);
    }
    char grp[sizeof m->grpname];
    std::memcpy(grp, m->grpname, sizeof grp);
    grp[sizeof grp - 1] = '\0';
    const uint64_t k = m->rmtcur;
    cfginst* cur = instat(grp, k);
    if (k != 0 && cur == nullptr) return replynow(m, value, EX_INVARG);
    cfginst* n = tulvnxhstaddr(grp, cur);
    if (n == nullptr) {
        m->rmtcur = 0;
        if (k != 0) return replynow(m, value, 0);
        dg_logratef(mon_linerate(MLR_QRY_NOGRP, -1), "L_QRY1_FAIL:tulvnxhstaddr() failed\n");
        return replynow(m, value, EX_ENOGRP);
    }
    m->rmtcur = k + 1;
    const int other = qq.count < MON_MAXQUERIES
                          ? mon_sharetake(&qq.share, MON_MAXQUERIES, cm_reqfromcur()->uid)
                          : -1;
    auto* h = other >= 0 ? static_cast<mon_qhdl*>(std::calloc(1, sizeof(mon_qhdl))) : nullptr;
    if (h == nullptr) {
        mon_sharegive(&qq.share, other);
        dg_logratef(mon_linerate(MLR_QRY_NOMEM, -1), "L_RQRY1_FAIL:malloc() failed\n");
        return replynow(m, value, EX_ENOMEM);
    }
    h->id = ++qq.nextid;
    m->hdr.value = value;
    h->req = *m;
    h->from = *cm_reqfromcur();
    h->other = other;
    h->unit = mon_grpunit(grp);
    mon_lappend(&qq.queue, &h->link);
    ++qq.count;
    // a negative time-out has already run out: it must not wrap to a wait of days
    const int32_t wait = tulvmcfg_montimeout() < 0 ? 0 : tulvmcfg_montimeout();
    if (tm_timeout(h, lqrytmo, static_cast<uint32_t>(wait), nullptr) == nullptr) {
        mon_lremove(&h->link);
        --qq.count;
        mon_sharegive(&qq.share, h->other);
        const int32_t u = h->unit;
        std::free(h);
        dg_logratef(mon_linerate(MLR_QRY_TIMER, u), "L_RQRY1_FAIL : tm_timeout() error\n");
        return replynow(m, value, EX_ENOMEM);
    }
    h->dg.unitid = m->unitid;
    if (cmr_snd(&h->dg.hdr, h->id, R_QRY1, R_QRY1_SIZE, &n->addr) < 0)
        dg_logratef(mon_linerate(MLR_QRY_SNDFAIL, h->unit), "L_RQRY1_FAIL:cmr_snd() failed\n");
    return nullptr;
}

cmr_msghdr* mon_rqry1(cmr_msghdr* msg, uint64_t /*hdl*/, int /*fromhere*/) {
    cmr_qry1* dg = reinterpret_cast<cmr_qry1*>(msg);
    mon_trc(1, "[VMON][R_QRY1]\n");
    fill(dg->host, &dg->serial, dg->idbytes, &dg->idval, dg->version, dg->monaddr, &dg->unitid,
         dg->idtext);
    msg->rc = 0;
    msg->datalen = R_QRY1_SIZE - int{CMR_HDRSIZE};
    return msg;
}

cmr_msghdr* mon_rqry1a(cmr_msghdr* msg, uint64_t hdl, int /*fromhere*/) {
    const cmr_qry1* dg = reinterpret_cast<const cmr_qry1*>(msg);
    mon_trc(1, "[VMON][R_RQRY1A] \n");
    mon_qhdl* h = nullptr;
    for (mon_link* l = qq.queue.next; l != &qq.queue; l = l->next)
        if (reinterpret_cast<mon_qhdl*>(l)->id == hdl) {
            h = reinterpret_cast<mon_qhdl*>(l);
            break;
        }
    if (h == nullptr) {
        dg_logratef(&qq.nohdl, "R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n");
        return nullptr;
    }
    // only the answer of a query that asked releases its send
    cmr_sndwq(hdl, 0);
    std::memcpy(reinterpret_cast<uint8_t*>(&h->req) + offsetof(qry1_msg, host), dg->host,
                sizeof(cmr_qry1) - offsetof(cmr_qry1, host));
    cm_rspsnd(&h->req.hdr, h->req.hdr.value, msg->rc, L_QRY1_SIZE, &h->req.hdr, &h->from);
    release(h);
    return nullptr;
}

int mon_nqueries() {
    return qq.count;
}

void mon_qryreset() {
    while (!mon_lempty(&qq.queue)) release(reinterpret_cast<mon_qhdl*>(qq.queue.next));
    qqinit();
}
