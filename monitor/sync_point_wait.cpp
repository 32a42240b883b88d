// Sync-point waits: the table read, the waiter list and its timer.
#include "monitor/sync_point_wait.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "model/config_records.h"
#include "model/unit_table.h"
#include "monitor/client_check.h"
#include "monitor/monitor_trace.h"
#include "monitor/request_lines.h"
#include "monitor/volume_access.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "transport/instance_endpoint.h"

// The reply and process checks go through these pointers so that they can be replaced;
// mon_wtsynreset puts the defaults back.
mon_syncseams mon_sync = {cm_rspsnd, mon_clientgone};

namespace {

// mon_lwtsyn lays this struct over the received message, so its size has to match the message's.
static_assert(sizeof(wtsyn_req) == L_WTSYN_SIZE);

// One queued L_WTSYN, allocated by mon_lwtsyn and freed by unlinkwaiter. While queued it is
// counted in nwaiters, in its unit record and in its consistency group's slot.
struct mon_syncwait {
    mon_link link;
    wtsyn_req req;    // the command's request; the reply is sent from it
    cm_reqfrom from;  // who sent it: the reply goes to that socket only
    int other;        // mon_sharetake's answer for it
};

int nwaiters = 0;
mon_share share;  // waiters of users other than root and the instance's

// Valid only for the link of a waiter, not for the list head, which has no mon_syncwait around it.
mon_syncwait* waitof(mon_link* l) {
    return reinterpret_cast<mon_syncwait*>(reinterpret_cast<char*>(l) -
                                           offsetof(mon_syncwait, link));
}

mon_state* kind0() {
    return &mon.st[MON_TULV];
}

mon_unitseq* unitrec(mon_state* s, int32_t uid) {
    if (s->unitseq == nullptr || uid < 0 || uid >= s->nunit) return nullptr;
    return &s->unitseq[uid];
}

// Leaves each slot's nwait alone, so a refresh from the array does not lose the count of waiters.
void copyslots(mon_unitseq* u, const mon_seqtbl& t) {
    for (int c = 0; c < SEQ_NCTG; ++c) {
        const uint8_t* e = t.ent + c * SEQ_ENTSZ;
        u->slot[c].state = e[SEQ_ENT_STATE];
        u->slot[c].inc = e[SEQ_ENT_INC];
        u->slot[c].seq = static_cast<uint32_t>(lb_getbe(e + SEQ_ENT_SEQ, 4));
    }
}

// A request addressed to a volume with a code; the data area zero.
void volreq(lcmd_body* req, const cm_volrec& vol, int code) {
    std::memset(req, 0, sizeof *req);
    *mon_reqvol(req) = vol;
    req->lb_opcode = static_cast<uint8_t>(code);
}

// A failed read of unit uid's table: each L_WTSYN that names a volume there
// reads it, so the line goes by the rate of the unit.
void raidfail(const lcmd_body& req, const char* grp, int32_t uid) {
    dg_logratef(mon_linerate(MLR_SYN_RAID, uid),
                "MON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n",
                mon_flagword(req.lb_flags), grp, req.lb_devname, req.lb_ldev, req.lb_mun, SEQ_CODE);
}

// Frees the waiter, so uncount and any reply, which both read its request, have to come first.
void unlinkwaiter(mon_syncwait* w) {
    mon_lremove(&w->link);
    mon_sharegive(&share, w->other);
    std::free(w);
    --nwaiters;
}

// Takes a waiter's counts back from its unit record and slot; the slot, or
// null when the unit is not in the table (never counted then).
mon_ctgslot* uncount(mon_state* s, const wtsyn_req& r) {
    mon_unitseq* u = unitrec(s, r.unitid);
    if (u == nullptr) return nullptr;
    mon_ctgslot* slot = &u->slot[r.ctgid];
    --u->nwait;
    --slot->nwait;
    return slot;
}

// Releases a waiter whose command has gone; true when it was released.
bool dropgone(mon_state* s, mon_syncwait* w) {
    // A command that has gone gets no reply; its waiter is only logged, uncounted and freed.
    if (!mon_sync.gonefn(&w->req.hdr)) return false;
    dg_logratef(mon_linerate(MLR_GONE, -1), "MON(%s):process death detected pid(%d)\n",
                mon_flagword(w->req.copyflags), mon_clientpid(&w->req.hdr));
    uncount(s, w->req);
    unlinkwaiter(w);
    return true;
}

// The callback's argument is the timer's own address, from which mon_wtsynpoll works back to the
// state.
void armsync(mon_state* s) {
    tm_timeout(&s->synctimer, mon_wtsynpoll, MON_SYNCPOLL, &s->synctimer);
}

// A null link means the timer was never set up, and a link to itself that it is idle.
bool syncarmed(const mon_state* s) {
    return s->synctimer.next != nullptr && s->synctimer.next != &s->synctimer;
}

// The reply is built in the request's own buffer.
cm_msghdr* replynow(wtsyn_req* w, uint32_t value, int32_t rc) {
    w->hdr.value = value;
    w->hdr.rc = rc;
    return &w->hdr;
}

}  // namespace

// Page 0 brings the head and the first entries; of each further page only the entries are taken.
// On failure the table may be partly filled, so callers copy it into their slots only when the
// result is 0.
int mon_getseqtbl(lcmd_body* req, int len, mon_seqtbl* tbl) {
    // Taken before the read, because the request buffer also receives the answer and the further
    // pages need the same volume.
    const cm_volrec vol = *mon_reqvol(req);
    const int32_t maxctg = cmdunit_maxctg_uid(vol.unitid);
    std::memset(tbl, 0, sizeof *tbl);
    int r = mon.reqfn(req, len);
    if (r != 0) return r;
    std::memcpy(tbl->head, req->lb_data, SEQ_ENTRIES);
    std::memcpy(tbl->ent, req->lb_data + SEQ_ENTRIES, SEQ_PAGESZ);
    for (int p = 1; p < SEQ_NPAGES; ++p) {
        // With maxctg at twice SEQ_PAGEENT, page 1 is still read and page 2 onwards is skipped,
        // its entries staying zero from the memset.
        if (SEQ_PAGEENT * p >= maxctg) continue;  // the array has no such CTGIDs: zero
        lcmd_body pg;
        volreq(&pg, vol, SEQ_CODE + p);
        r = mon.reqfn(&pg, SEQ_REQSZ);
        if (r != 0) return r;
        std::memcpy(tbl->ent + p * SEQ_PAGESZ, pg.lb_data + SEQ_ENTRIES, SEQ_PAGESZ);
    }
    return 0;
}

// Reads through the volume that the last mon_wtsynget on this unit recorded, so one read serves
// the unit's waiters whatever volumes they named.
int mon_wtsynupd(mon_unitseq* u) {
    lcmd_body req;
    volreq(&req, u->vol, SEQ_CODE);
    mon_seqtbl t;
    const int r = mon_getseqtbl(&req, SEQ_REQSZ, &t);
    if (r != 0) {
        // The waiters are judged on the slots of the last good read.
        u->grpname[sizeof u->grpname - 1] = '\0';
        raidfail(req, u->grpname, u->vol.unitid);
        return r;
    }
    copyslots(u, t);
    return 0;
}

// Finds the volume, checks access to it, reads its table, and then fills in both the request
// (unit, CTGID, awaited sequence) and the unit's record. Failures up to the table read leave the
// record unchanged.
int mon_wtsynget(wtsyn_req* w, mon_unitseq* recs, int32_t nrec) {
    // One byte longer than the fields, so that a name filling its field is still terminated.
    char grp[sizeof w->grpname + 1] = {};
    char dev[sizeof w->devname + 1] = {};
    std::memcpy(grp, w->grpname, sizeof w->grpname);
    std::memcpy(dev, w->devname, sizeof w->devname);

    lcmd_body req{};
    const char* grpcur = nullptr;
    int err = 0;
    cfgdev* d = mon_gettarg(grp, dev, nullptr, &grpcur, 0, &err, 0, &req);
    // Null and MON_TARG_FAILED are different outcomes: only the second comes with a code in err.
    if (d == nullptr) return EX_ENOENT;
    if (d == MON_TARG_FAILED) return err;
    cm_volrec* v = mon_reqvol(&req);
    // The flag byte is the command's copy flags, nothing added.
    v->flags = w->copyflags;
    req.lb_opcode = SEQ_CODE;
    int r = mon_permchk(&req);
    if (r != 0) return r;
    if (!tulvslprok(v->slpr, v->unitid)) return EX_ESPERM;
    // The unit number indexes recs below, so it has to be within the table first.
    if (v->unitid < 0 || v->unitid >= nrec) return EX_ENOUNT;
    const cm_volrec vol = *v;

    mon_seqtbl t;
    r = mon_getseqtbl(&req, SEQ_REQSZ, &t);
    if (r != 0) {
        req.lb_opcode = SEQ_CODE;
        raidfail(req, grp, vol.unitid);
        return r;
    }
    w->unitid = vol.unitid;
    w->ctgid = t.head[SEQ_CTGID];
    // WTSYN_AUTO waits for the volume's current sequence number as just read; other modes wait for
    // the number and incarnation the caller gave.
    if (w->mode == WTSYN_AUTO) {
        w->result = t.head[SEQ_INCTG];
        if (w->result == 0) {
            dg_logratef(
                mon_linerate(MLR_SYN_NOCTG, vol.unitid),
                "MON(%s):Get_pvol_seqn failed on WTSYN_AUTO:%s, %s, ldev#%d,mu#%d,opcode(0x%x) -> "
                "CTGID#%d,STATUS(0x%02x)\n",
                mon_flagword(vol.flags), grp, vol.devname, vol.ldev, static_cast<int>(vol.mu),
                SEQ_CODE, w->ctgid, t.head[SEQ_INCTG]);
            // No return here: the table was read correctly, so the unit's slots are still
            // refreshed, and mon_lwtsyn judges the waiters on them for this code too.
            r = EX_INVVOL;
        } else {
            w->awaitseq = static_cast<uint32_t>(lb_getbe(t.head + SEQ_CURSEQ, 4));
            w->syncinc = t.ent[w->ctgid * SEQ_ENTSZ + SEQ_ENT_INC];
        }
    } else {
        w->result = WTSYN_DONE;
        w->awaitseq = w->seqno;
        w->syncinc = w->incno;
    }
    mon_unitseq* u = &recs[vol.unitid];
    std::memcpy(u->grpname, grp, sizeof u->grpname);
    u->grpname[sizeof u->grpname - 1] = '\0';
    u->vol = vol;
    copyslots(u, t);
    return r;
}

// A uid of -1 is the timer's call: it covers every unit and uses up time-outs. With a unit number
// only that unit's waiters are judged, and no time is taken from them.
void mon_wtsyndone(mon_state* s, int32_t uid) {
    for (mon_link* l = s->syncwaits.next; l != &s->syncwaits;) {
        // Taken now because the waiter may be freed below.
        mon_link* next = l->next;
        mon_syncwait* w = waitof(l);
        l = next;
        wtsyn_req& r = w->req;
        if (uid != -1 && r.unitid != uid) continue;
        mon_unitseq* u = unitrec(s, r.unitid);
        if (u == nullptr) continue;  // never queued so
        const mon_ctgslot& slot = u->slot[r.ctgid];
        bool done = true;
        // A broken or changed group ends the wait before sequence numbers are compared. The signed
        // distance then copes with wrapping: awaiting 0xFFFFFFFE with the slot at 2 gives -4, so
        // it is reached, while awaiting 2 with the slot at 0xFFFFFFFE gives 4 and goes on waiting.
        if (slot.state != SEQ_ACTIVE) {
            r.result = WTSYN_BROKEN;
        } else if (r.syncinc != slot.inc) {
            r.result = WTSYN_CHANGED;
        } else if (static_cast<int32_t>(r.awaitseq - slot.seq) <= 0) {
            // Sequence numbers wrap: the distance is taken modulo 2^32.
            r.result = WTSYN_DONE;
        } else if (uid == -1) {
            // A time-out of two MON_SYNCPOLL ends at the second tick, and one of 0 at the first.
            r.timeout -= MON_SYNCPOLL;
            if (r.timeout <= 0)
                r.result = WTSYN_TIMEOUT;
            else
                done = false;
        } else {
            done = false;
        }
        if (!done) continue;
        // The waiter is uncounted first, so the nwait it is told covers only the others still
        // waiting on the slot.
        const mon_ctgslot* sl = uncount(s, r);
        r.nwait = sl->nwait;
        r.curseq = sl->seq;
        // r lies inside the waiter, so the reply has to go out before unlinkwaiter frees it.
        mon_sync.rspfn(&r.hdr, r.hdr.value, 0, L_WTSYN_SIZE, &r.hdr, &w->from);
        unlinkwaiter(w);
    }
}

void mon_wtsynpoll(void* arg) {
    mon_state* s =
        reinterpret_cast<mon_state*>(static_cast<char*>(arg) - offsetof(mon_state, synctimer));
    // A command that has gone keeps nobody waiting: its waiter must not keep
    // the array polled until its time-out.
    for (mon_link* l = s->syncwaits.next; l != &s->syncwaits;) {
        mon_link* next = l->next;
        dropgone(s, waitof(l));
        l = next;
    }
    // Each unit with waiters is read once per tick, however many there are. A failed read does not
    // stop the time-outs from running in mon_wtsyndone.
    for (int32_t u = 0; u < s->nunit && s->unitseq != nullptr; ++u)
        if (s->unitseq[u].nwait > 0) mon_wtsynupd(&s->unitseq[u]);
    mon_wtsyndone(s, -1);
    // The timer runs only while someone waits; mon_lwtsyn arms it again for the next waiter.
    if (!mon_lempty(&s->syncwaits)) armsync(s);
}

// Returns null when the command was queued, since its reply then goes out through mon_wtsyndone,
// and otherwise the request as the reply. A time-out of -1 asks for an answer without waiting.
cm_msghdr* mon_lwtsyn(cm_msghdr* req, uint32_t value) {
    wtsyn_req* w = reinterpret_cast<wtsyn_req*>(req);
    // Checked before any field of the body is read.
    if (req->datalen != int{L_WTSYN_SIZE} - int{CM_HDRSIZE}) return replynow(w, value, EX_COMERR);
    mon_trc(1, "[VMON][L_WTSYN][mode = %d]\n", w->mode);
    mon_state* s = kind0();
    if (s->unitseq == nullptr) return replynow(w, value, EX_ENOENT);
    int32_t r = mon_wtsynget(w, s->unitseq, s->nunit);
    bool queued = false;
    if (r == 0 && w->timeout != -1) {
        const bool armed = syncarmed(s);
        mon_syncwait* sw = nullptr;
        // Both the total of waiters and the user's share have to leave room; -1 stands for no
        // room.
        const int other = nwaiters < MON_MAXSYNCWAIT
                              ? mon_sharetake(&share, MON_MAXSYNCWAIT, cm_reqfromcur()->uid)
                              : -1;
        if (other >= 0) sw = static_cast<mon_syncwait*>(std::calloc(1, sizeof(mon_syncwait)));
        if (sw == nullptr) {
            mon_sharegive(&share, other);
            dg_logratef(mon_linerate(MLR_SYN_NOMEM, -1), "L_WTSYN_FAIL:malloc() failed\n");
            r = EX_ENOMEM;
        } else {
            // Stored before the copy is made, because mon_wtsyndone replies with the value in the
            // copied header.
            w->hdr.value = value;
            sw->req = *w;
            sw->from = *cm_reqfromcur();
            sw->other = other;
            mon_lappend(&s->syncwaits, &sw->link);
            ++nwaiters;
            // These two counts are the ones uncount takes back; the unit's count also decides
            // whether the timer reads its table.
            ++s->unitseq[w->unitid].nwait;
            ++s->unitseq[w->unitid].slot[w->ctgid].nwait;
            if (!armed) armsync(s);
            queued = true;
        }
    }
    const int32_t uid = w->unitid;
    // The table just read may end waits at once, including the one just queued, whose waiter is
    // then already freed. From here on only w may be used, not sw.
    if (r == 0 || r == EX_INVVOL) mon_wtsyndone(s, uid);
    if (queued) return nullptr;
    if (r == 0) {
        // Without a wait, a broken or changed group replaces the result that mon_wtsynget set, and
        // nwait counts the commands still waiting on the slot.
        const mon_ctgslot& slot = s->unitseq[uid].slot[w->ctgid];
        w->nwait = slot.nwait;
        w->curseq = slot.seq;
        if (slot.state != SEQ_ACTIVE)
            w->result = WTSYN_BROKEN;
        else if (w->syncinc != slot.inc)
            w->result = WTSYN_CHANGED;
    }
    return replynow(w, value, r);
}

int mon_nsyncwait() {
    return nwaiters;
}

// Frees the waiters without replying to them.
void mon_wtsynreset() {
    mon_state* s = kind0();
    // The timer has to be cancelled while its links are still intact, before they are set back to
    // idle.
    if (syncarmed(s)) tm_untimeout(&s->synctimer);
    s->synctimer.next = s->synctimer.prev = &s->synctimer;
    // A null link means the list was never set up, and walking it would fail.
    if (s->syncwaits.next != nullptr) {
        for (mon_link* l = s->syncwaits.next; l != &s->syncwaits;) {
            mon_link* next = l->next;
            std::free(waitof(l));
            l = next;
        }
    }
    mon_linit(&s->syncwaits);
    nwaiters = 0;
    share = {};
    mon_sync = {cm_rspsnd, mon_clientgone};
}
