// Status polling and change reports.
#include "monitor/status_poll.h"

#include <csignal>
#include <cstring>

#include "model/command_devices.h"
#include "monitor/event_requests.h"
#include "monitor/volume_access.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"
#include "protocol/showpair_answer.h"

namespace {

// Row bitmap test of the vocabulary: a status above 14 counts as 31.
bool in_row(const char* keyword, int status) {
    const int row = strtostat(pairstat_tbl, keyword);
    const int bit = status > SPST_MAX ? 31 : status;
    return row >= 0 && ((pairstat_tbl[row].bitmap >> bit) & 1u) != 0;
}

const char* cmddevname(int32_t uid) {
    const cmddev_ent* e = tulvcmddev(nullptr, uid);
    return e != nullptr ? e->name : "...";
}

// Records a reading as the volume's last one. A failed reading changes only
// the result: mon.volstat then holds nothing of this volume.
void store(mon_volent* v, const mon_volstat* r) {
    v->lastres = r->result;
    if (r->result != MON_READ_OK) return;
    v->laststat = r->status;
    v->lastattr = r->attr;
    v->lastflags = r->flags;
    // From here on the counters are a baseline that check_counters may compare with.
    v->linkstate |= MON_LS_CNTOK;
    std::memcpy(v->counters, r->counters, sizeof v->counters);
}

// The count is shared by the volumes of both kinds, so a good poll of one clears the failures of
// the others.
void count_failure(const mon_volent* v, const mon_volstat* r) {
    if (r->result == MON_READ_OK) {
        mon.failcnt = 0;
        return;
    }
    const char* dev = cmddevname(v->vol.unitid);
    dg_evtlog(DG_EVT_ERROR,
              "[TULVM_101] Could not communicate with these devices.(Device: %s) Lookup TULVM log "
              "%s for details.\n",
              dev, getmgrlogf());
    // Testing for equality makes the release and the signal happen once in a run of failures, even
    // if more failures follow.
    if (++mon.failcnt == MON_SHUTDOWN_FAILS) {
        mon.relallfn();
        dg_logf(
            "Going shutdown for could not continually communicate with these "
            "devices.(Device: %s)\n",
            dev);
        dg_mgr.raisefn(SIGTERM);
    }
}

// Compares with the counters of the last good reading, so it has to run before store overwrites
// them.
void check_counters(const mon_state* s, const mon_volent* v, const mon_volstat* r) {
    if (s->kind != MON_TULV || v->vol.mu != 0 || r->result != MON_READ_OK ||
        !(v->linkstate & MON_LS_CNTOK))
        return;
    int64_t diff[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int64_t dlt = int64_t{r->counters[i]} - v->counters[i];
        // A counter that went down is taken as restarted and its whole new value counts as the
        // increase: 500 to 3 gives 3, while 3 to 5 gives 2.
        diff[i] = dlt < 0 ? r->counters[i] : dlt;
        any = any || diff[i] != 0;
    }
    if (any)
        dg_evtlog(DG_EVT_ERROR,
                  "[TULVM_103] Detected a validation check error on this volume(%s, %s, "
                  "unit#%d,ldev#%d) : CfEC=%d, MNEC=%d, SCEC=%d, BNEC=%d\n",
                  v->grpname, v->vol.devname, v->vol.unitid, v->vol.ldev, static_cast<int>(diff[0]),
                  static_cast<int>(diff[1]), static_cast<int>(diff[2]), static_cast<int>(diff[3]));
}

}  // namespace

// The reading is left in the one shared mon.volstat, which the next call overwrites, so a caller
// has to use it before reading another volume. A failure sets the result field alone.
const mon_volstat* mon_getvolstat(mon_volent* v) {
    lcmd_body req{};
    std::memcpy(mon_reqvol(&req), &v->vol, sizeof v->vol);
    req.lb_opcode = SHOWPAIR;
    const int rc = mon_getpairstat(0, &req);
    mon_volstat* r = &mon.volstat;
    if (rc != 0) {
        r->result = MON_READ_FAILED;
        const char* kw = mon_flagword(v->vol.flags);
        const int mu = static_cast<int>(v->vol.mu);
        if (rc == EX_INVMUN)
            dg_logf("MON(%s):Invalid mu# :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", kw, v->grpname,
                    v->vol.devname, v->vol.ldev, mu, req.lb_opcode);
        else if (rc == EX_ESPERM)
            dg_logf("MON(%s):Access denied with SLPR :%s, %s, ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n",
                    kw, v->grpname, v->vol.devname, v->vol.ldev, mu, req.lb_opcode, v->vol.slpr);
        else
            dg_logf("MON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                    v->grpname, v->vol.devname, v->vol.ldev, mu, req.lb_opcode);
        return r;
    }
    const uint8_t* d = req.lb_data;
    r->result = MON_READ_OK;
    r->status = static_cast<uint8_t>(sp_pollstatus(d));
    r->attr = static_cast<uint8_t>(sp_attr(r->status, d));
    r->flags = d[SP_FLAGS];
    r->counters[0] = lb_getbe(d + SP_CFEC, 4);
    r->counters[1] = lb_getbe(d + SP_MNEC, 4);
    r->counters[2] = lb_getbe(d + SP_SCEC, 4);
    r->counters[3] = lb_getbe(d + SP_BNEC, 4);
    return r;
}

// Marks each volume as polled, so that its first timer poll already has a reading to compare with.
// Failed reads are recorded but not counted towards the shutdown, and the return value is 0 even
// then.
int mon_getallstat(mon_state* s) {
    for (mon_link* l = s->vols.next; l != &s->vols; l = l->next) {
        mon_volent* v = mon_volof(l);
        const mon_volstat* r = mon_getvolstat(v);
        v->linkstate |= MON_LS_POLLED;
        store(v, r);
    }
    return 0;
}

// Reads, compares with the previous reading, then stores the new one; the comparisons depend on
// that order.
int mon_pollvol(mon_state* s) {
    mon_volent* v = s->cursor;
    if (v == nullptr) return 0;
    const mon_volstat* r = mon_getvolstat(v);
    if (v->linkstate & MON_LS_POLLED) {
        count_failure(v, r);
        int change = 0;
        // Only the step from a good to a failed read is an event; further failures are just
        // counted. The first good read after a failure raises none either, since a status change
        // needs two good readings in a row.
        if (r->result != MON_READ_OK && v->lastres == MON_READ_OK) {
            v->evt.result = MON_READ_FAILED;
            v->evt.oldstat = v->laststat;
            change = 2;
        } else if (r->result == MON_READ_OK && v->lastres == MON_READ_OK &&
                   r->status != v->laststat &&
                   (r->attr == SPATTR_PVOL || v->lastattr == SPATTR_PVOL)) {
            v->evt.result = MON_READ_OK;
            v->evt.oldstat = v->laststat;
            v->evt.newstat = r->status;
            v->evt.flags = r->flags;
            change = 1;
        }
        if (change == 1) {
            const int kind = static_cast<int>(s->kind);
            const char* tw = mon_typeword(kind, v->evt.flags);
            dg_trcf(
                "MON(Volume(%s)):Detected a changed status : %s, %s, unit#%d,ldev#%d, mu#%d, "
                "status(0x%02x->0x%02x)\n",
                tw, v->grpname, v->vol.devname, v->vol.unitid, v->vol.ldev,
                static_cast<int>(v->vol.mu), v->evt.oldstat, v->evt.newstat);
            // A MON_WEXPAN volume whose old status was already in the psus row is not logged again
            // as suspending.
            if (in_row("psuse", v->evt.newstat) &&
                !(kind == MON_WEXPAN && in_row("psus", v->evt.oldstat)))
                dg_evtlog(DG_EVT_ERROR,
                          "[TULVM_102] Detected a suspending status on this paired "
                          "volume(Volume(%s):%s, %s, unit#%d,ldev#%d,mu#%d, code:0x%02x)\n",
                          tw, v->grpname, v->vol.devname, v->vol.unitid, v->vol.ldev,
                          static_cast<int>(v->vol.mu), v->evt.newstat);
        }
        // An elink pointing to itself is on no list. A volume still queued is not appended twice;
        // its evt was overwritten above, so the entry shows the latest change.
        if (change != 0 && v->elink.next == &v->elink) mon_lappend(&s->events, &v->elink);
        check_counters(s, v, r);
    } else {
        // A first reading has nothing to be compared with: it raises no event and counts no
        // failure.
        v->linkstate |= MON_LS_POLLED;
    }
    store(v, r);
    // s->vols is the list head and not a volume, so the cursor steps over it to the first entry; a
    // single volume follows itself.
    mon_link* nx = v->vlink.next == &s->vols ? s->vols.next : v->vlink.next;
    s->cursor = mon_volof(nx);
    return 0;
}

// Each run polls one volume and arms one timer for the next run, so a full round of a kind takes
// as many of its ticks as it has volumes.
void mon_polltmo(void* state) {
    mon_state* s = static_cast<mon_state*>(state);
    mon_pollvol(s);
    mon_sendevt(s);
    const bool two = mon.st[MON_WEXPAN].table != nullptr;
    mon_state* nx = s;
    if (s->kind == MON_WEXPAN)
        nx = &mon.st[MON_TULV];
    else if (two)
        nx = &mon.st[MON_WEXPAN];
    uint32_t delay = static_cast<uint32_t>(nx->interval);
    if (two) {
        // Halving keeps each kind at its own pace while the two take turns: with both intervals at
        // 10, a tick comes every 5 and each kind every 10. An interval of 1 would become 0 and is
        // raised to 1.
        delay /= 2;
        if (delay < 1) delay = 1;
    }
    tm_timeout(nx, mon_polltmo, delay, &nx->polltimer);
}
