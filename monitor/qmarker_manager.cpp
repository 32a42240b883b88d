// The Q-Marker manager: start-up, the state read, the orders, the
// aggregation and the step of a group.
#include "monitor/qmarker_manager.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "monitor/monitor_trace.h"
#include "monitor/volume_access.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "protocol/exit_codes.h"
#include "transport/request_path.h"

// Keeps the Q-Markers of consistency groups moving, one timer step at a time. Start-up gives each
// managed group a volume list and a timer; each step then reads the volumes, ORs their status
// bytes into one group status, and from that value advances the markers, orders a suspension or
// forgets what it knew. The last read stays in the volume records, where the aggregation and the
// order filter pick it up, so a read must come before either. Sent and committed markers live in
// the group entry between steps, and the step re-arms its own timer at the end.
mon_qmseams mon_qm = {tulvwrtreq};

namespace {

// Compared with the whole mver word, whose high byte is the smallest remote-copy level: 0x0EFF is
// refused, 0x0F00 passes.
enum : uint16_t { QM_MINMVER = 0x0F00 };

mon_ctqmvol* qvolof(mon_link* l) {
    return reinterpret_cast<mon_ctqmvol*>(reinterpret_cast<char*>(l) - offsetof(mon_ctqmvol, link));
}

// The timer carries the address of the qm member, not of the group, so the callback steps back by
// the member's offset.
mon_grpent* grpofqm(void* qm) {
    return reinterpret_cast<mon_grpent*>(static_cast<char*>(qm) - offsetof(mon_grpent, qm));
}

const char* modeword(int32_t mode) {
    return mode == 1 ? "RUN" : "FRZ/RUN";
}

// Null links mean a zero-filled entry that was never initialised, self-links a timer that is not
// armed; both count as not armed.
bool armed(const tm_node& n) {
    return n.next != nullptr && n.next != &n;
}

// The address of qm is also the key mon_ctqmreset cancels the timer by, so the two must stay the
// same.
void arm(mon_grpent* g) {
    tm_timeout(&g->qm, MON_CTQMEXE, static_cast<uint32_t>(g->qm.interval), &g->qm.timer);
}

// The unknown values make the next mon_ctqmsum take the markers from the volumes again, and inc -1
// makes the next advance skip its generation check. The suspended flag is left alone, so
// forgetting does not by itself permit a second suspension order.
void forget(mon_qmgrp* q) {
    q->sent = MON_QM_UNKNOWN;
    q->cmmt = MON_QM_UNKNOWN;
    q->inc = -1;
}

void freevols(mon_qmgrp* q) {
    if (q->vols.next == nullptr) return;  // never initialised
    for (mon_link* l = q->vols.next; l != &q->vols;) {
        // The next link is read before the free, because it lies inside the record being released.
        mon_link* next = l->next;
        std::free(qvolof(l));
        l = next;
    }
    mon_linit(&q->vols);
    q->nvol = 0;
}

// Clearing comes first, since the volume target is then copied into the same request body.
void volreq(lcmd_body* req, const mon_ctqmvol* v, int code) {
    std::memset(req, 0, sizeof *req);
    *mon_reqvol(req) = v->vol;
    req->lb_opcode = static_cast<uint8_t>(code);
}

void logreq(const char* what, const mon_grpent* g, const mon_ctqmvol* v, int code) {
    dg_logf("MON(%s): CTQM %s failed :%s, %s, Serial#%d,ldev#%d,mu#%d,opcode(0x%x)\n",
            mon_flagword(v->vol.flags), what, g->name, v->vol.devname,
            static_cast<int>(v->vol.serial), v->vol.ldev, static_cast<int>(v->vol.mu), code);
}

// Builds the volume list of one group; 0 or -1.
int addvols(mon_grpent* g, const char* kw) {
    const char* grpcur = nullptr;
    cfgdev* d = nullptr;
    for (;;) {
        lcmd_body req{};
        int err = 0;
        // The walk resumes from the device and group cursor of the previous round; null ends it
        // normally, while MON_TARG_FAILED is a separate value that must be tested before a volume
        // is built.
        d = mon_gettarg(g->name, "", d, &grpcur, 0, &err, 0, &req);
        if (d == nullptr) return 0;
        if (d == MON_TARG_FAILED) {
            dg_logf("MON(%s): mon_gettarg() failed on mon_ctqminit(). errcd = %d\n", kw, err);
            return -1;
        }
        auto* v = static_cast<mon_ctqmvol*>(std::calloc(1, sizeof(mon_ctqmvol)));
        if (v == nullptr) {
            const int size = static_cast<int>(sizeof(mon_ctqmvol));
            dg_evtlog(DG_EVT_ERROR,
                      "[TULVM_006] TULVM memory(CTQM) allocation failed (size is %d). Lookup "
                      "TULVM startup log %s for details.\n",
                      size, getmgrlogf());
            dg_logf("MON(%s): malloc() failed for mon_ctqminit(). size = %d\n", kw, size);
            return -1;
        }
        v->vol = *mon_reqvol(&req);
        // The volume is linked before the partition check, so on a refusal the list still owns it
        // and freevols releases it.
        mon_lappend(&g->qm.vols, &v->link);
        ++g->qm.nvol;
        if (!tulvslprok(v->vol.slpr, v->vol.unitid)) {
            dg_logf(
                "MON(%s): tulvslprok() failed on mon_ctqminit(), group = %s, unitid = %d, "
                "Serial# = %d, LDEV# = %d, SLPR# = %d.\n",
                kw, g->name, v->vol.unitid, static_cast<int>(v->vol.serial), v->vol.ldev,
                v->vol.slpr);
            return -1;
        }
    }
}

// Commit what every volume has received, then send the next marker.
void advance(mon_grpent* g, int32_t inc0) {
    mon_qmgrp* q = &g->qm;
    mon_ctqmsum(g);
    // A changed generation makes the remembered markers meaningless, so this step sends no order;
    // the next one starts from the volumes' markers.
    if (inc0 != -1 && q->inc != inc0) {
        const int32_t inc = q->inc;
        forget(q);
        mon_trc(1,
                "[MON_CTQMEXE] : Detected unmatched INC number on '%s' group, OLD_INC = %d <-> "
                "NEW_INC = %d.\n",
                g->name, inc0, inc);
        return;
    }
    // Strictly greater, so an unchanged received marker is not committed again at every step.
    if (q->recv > q->cmmt) {
        q->cmmt = q->recv;
        mon_ctqmwrite(g, QMO_COMMIT, 0, q->cmmt);
        mon_trc(
            5, "[MON_CTQMEXE] : Committed 'Q-Marker = 0x%08x' to '%s' group, CTG status = 0x%02x\n",
            q->cmmt, g->name, q->ctgstat);
    }
    ++q->sent;
    if (q->mode == 1) {
        mon_ctqmwrite(g, QMO_RUN, 0, q->sent);
    } else {
        // Each call walks the whole list, so the freeze has been issued to all volumes before the
        // first one is resumed with the new marker.
        mon_ctqmwrite(g, QMO_FREEZE, 0, 0);
        mon_ctqmwrite(g, QMO_RESUME, 0, q->sent);
    }
    mon_trc(5,
            "[MON_CTQMEXE] : Sent 'Q-Marker = 0x%08x' to '%s' group with '%s', CTG status = "
            "0x%02x\n",
            q->sent, g->name, modeword(q->mode), q->ctgstat);
    // A good step ends the error episode and lets the next error order a suspension again.
    q->suspended = 0;
}

// Called at every step while the error lasts; the flag limits it to one round of orders. For kind
// 1 the first order reaches volumes in status 1 only, the second goes to the whole list.
void suspend(mon_grpent* g) {
    mon_qmgrp* q = &g->qm;
    if (q->suspended) return;
    if (q->kind == 1) {
        mon_ctqmwrite(g, QMO_PRESUSP, 0, 0);
        mon_ctqmwrite(g, QMO_SUSPALL, 8, 0);
    } else {
        mon_ctqmwrite(g, QMO_SUSPEND, 8, 0);
    }
    mon_trc(1,
            "[MON_CTQMEXE] : Invoked to suspend on '%s' group because of CTG status = 0x%02x, QM "
            "info[Sent_QM = 0x%08x, Recv_QM = 0x%08x, CMMT_QM = 0x%08x]\n",
            g->name, q->ctgstat, q->sent, q->recv, q->cmmt);
    q->suspended = 1;
}

}  // namespace

int mon_ctqminit(mon_state* s) {
    const char* kw = mon_kindword(static_cast<int>(s->kind));
    for (mon_link* l = s->groups.next; l != &s->groups; l = l->next) {
        auto* g = reinterpret_cast<mon_grpent*>(l);  // the entry begins with its link
        mon_qmgrp* q = &g->qm;
        // Must precede mon_linit, which would otherwise drop the volumes of an earlier start.
        freevols(q);
        mon_linit(&q->vols);
        q->nvol = 0;
        q->timer.next = q->timer.prev = &q->timer;
        const int32_t mode = tulvmcfg_ctqmmode(g->name);
        // A negative mode is treated like 0, so the group stays unmanaged and gets no timer.
        q->mode = mode > 0 ? mode : 0;
        if (q->mode == 0) continue;
        q->interval = tulvmcfg_ctqmintvl(g->name);
        if (addvols(g, kw) < 0) return -1;
        if (q->nvol < 2 || q->interval <= 0) {
            dg_logf(
                "MON(%s):WARNING : This group(%s) is ignored for TULVM_CTQM because of 'unit = %d "
                "OR interval = %d'.\n",
                kw, g->name, q->nvol, q->interval);
            q->mode = 0;
            continue;
        }
        if (g->mver < QM_MINMVER) {
            dg_logf(
                "MON(%s): This group(%s) for TULVM_CTQM should not be used on this RAID(type = "
                "%d,mver = %d).\n",
                kw, g->name, g->dtype, g->mver / 256);
            return -1;
        }
        forget(q);
        q->suspended = 0;
        arm(g);
        mon_trc(1,
                "[MON_CTQMINI(%s)] : Started '%s' group with '%s' as thread for CTQM at %d(ms).\n",
                kw, g->name, modeword(q->mode), q->interval * 10);
    }
    return 0;
}

int mon_ctqmread(mon_grpent* g) {
    mon_qmgrp* q = &g->qm;
    q->ctgstat = 0;
    int result = 0;
    // Once a read has failed for want of the array, the group's other
    // volumes would fail the same way, each after a whole I/O time-out on the
    // instance's one loop; they are taken as failed without being read, which
    // leaves the step the same reset it would end in anyway.
    bool unreachable = false;
    for (mon_link* l = q->vols.next; l != &q->vols; l = l->next) {
        mon_ctqmvol* v = qvolof(l);
        // The choice follows the status gathered so far, not the position: with statuses 0, 1, 1
        // the first two volumes are read with QM_CODE_LOCK and the third with QM_CODE.
        const int code = q->ctgstat == 0 ? QM_CODE_LOCK : QM_CODE;
        lcmd_body req;
        volreq(&req, v, code);
        const int r = unreachable ? EX_CMDIOE : mon.reqfn(&req, QM_REQSZ);
        if (r == EX_CMDIOE) unreachable = true;
        const cm_volrec keep = v->vol;
        if (r != 0) {
            logreq("Read", g, v, code);
            // Clears from kind to the end of the record, so the list link and the command target
            // before it survive; fields added ahead of kind would not be cleared.
            std::memset(reinterpret_cast<uint8_t*>(v) + offsetof(mon_ctqmvol, kind), 0,
                        sizeof *v - offsetof(mon_ctqmvol, kind));
            v->status = MON_QM_READFAIL;
            result = r;
        } else {
            const uint8_t* d = req.lb_data;
            v->kind = d[QM_KIND];
            v->rsv0 = d[QM_RSV0];
            v->status = d[QM_STATUS];
            v->inc = d[QM_INC];
            v->sent = lb_getbe(d + QM_SENT, 4);
            v->cmmt = lb_getbe(d + QM_CMMT, 4);
            v->lock = d[QM_LOCK];
            std::memcpy(v->rsv391, d + QM_RSV391, sizeof v->rsv391);
            v->recv = lb_getbe(d + QM_RECV, 4);
            v->rsv398 = lb_getbe(d + QM_RSV398, 4);
        }
        v->vol = keep;
        // Tested before this volume's status is merged, so kind and lock come from the first
        // volume with a non-zero status, or from the last one if all are 0.
        if (q->ctgstat == 0) {
            q->kind = v->kind;
            q->lock = v->lock;
        }
        q->ctgstat = static_cast<uint8_t>(q->ctgstat | v->status);
    }
    return result;
}

int mon_ctqmwrite(mon_grpent* g, int order, int value, uint32_t marker) {
    mon_qmgrp* q = &g->qm;
    const bool onlyactive = order == QMO_SUSPEND || order == QMO_RSV7 || order == QMO_PRESUSP;
    // QMO_SUSPALL exists only inside the program: it bypasses the status filter and is sent as an
    // ordinary QMO_SUSPEND.
    const int wire = order == QMO_SUSPALL ? QMO_SUSPEND : order;
    int result = 0;
    lcmd_body req;
    for (mon_link* l = q->vols.next; l != &q->vols; l = l->next) {
        mon_ctqmvol* v = qvolof(l);
        // An exact comparison with the status of the last read: a volume in status 5 is skipped,
        // although mon_ctqmsum, which tests the bit, would count it.
        if (onlyactive && v->status != 1) continue;
        volreq(&req, v, QMO_CODE);
        req.lb_data[QMO_ORDER] = static_cast<uint8_t>(wire);
        req.lb_data[QMO_VALUE] = static_cast<uint8_t>(value);
        lb_putbe(req.lb_data + QMO_MARKER, marker, 4);
        const int r = mon_qm.wrtfn(&req, QMO_REQSZ);
        if (r != 0) {
            logreq("Write", g, v, QMO_CODE);
            result = r;
        }
    }
    return result;
}

int mon_ctqmsum(mon_grpent* g) {
    mon_qmgrp* q = &g->qm;
    uint32_t sent = 0, cmmt = 0, recv = 0, inc = 0;
    // The aggregates start from the first volume in status 1, wherever it
    // stands in the list: starting from zero would hold the received marker
    // at 0 whenever the list's first volume is not in status 1, and no
    // marker would ever be committed while new ones keep being sent.
    bool first = true;
    for (mon_link* l = q->vols.next; l != &q->vols; l = l->next) {
        const mon_ctqmvol* v = qvolof(l);
        if (!(v->status & 0x01)) continue;
        if (first) {
            sent = v->sent;
            cmmt = v->cmmt;
            inc = v->inc;
            recv = v->recv;
            first = false;
            continue;
        }
        if (v->sent > sent) sent = v->sent;
        if (v->cmmt > cmmt) cmmt = v->cmmt;
        if (v->inc > inc) inc = v->inc;
        // The minimum, because a marker may be committed only once each counted volume has
        // received it: 9 and 6 give 6.
        if (v->recv < recv) recv = v->recv;
    }
    // Only unknown markers are taken from the volumes; otherwise the group's own count continues.
    // INC and the received marker are replaced at each call.
    if (q->sent == MON_QM_UNKNOWN) q->sent = sent;
    if (q->cmmt == MON_QM_UNKNOWN) q->cmmt = cmmt;
    q->inc = static_cast<int32_t>(inc);
    q->recv = recv;
    return 0;
}

void MON_CTQMEXE(void* arg) {
    mon_grpent* g = grpofqm(arg);
    mon_qmgrp* q = &g->qm;
    // Saved up front because mon_ctqmsum, called from advance, overwrites it.
    const int32_t inc0 = q->inc;
    mon_ctqmread(g);
    // A failed read takes precedence over the lock and falls through to the reset below. A locked
    // group gets no orders and keeps its markers.
    if (!(q->ctgstat & MON_QM_READFAIL) && q->lock != 0) {
        mon_trc(5, "[MON_CTQMEXE] : '%s' group is being LOCKed from an instance of another HOST\n",
                g->name);
    } else {
        // The value is the OR over all volumes: 1 and 4 give 5, an error with part of the group
        // still active, which calls for a suspension. With 4, 8 or 12 no volume has bit 0x01, so
        // the group is only noted as suspended.
        switch (q->ctgstat) {
            case 1:
                advance(g, inc0);
                break;
            case 4:
            case 8:
            case 12:
                forget(q);
                q->suspended = 1;
                break;
            case 5:
            case 9:
            case 13:
                suspend(g);
                break;
            // Reached with 0, when no volume reports a state, and with values holding the
            // read-failure bit, such as 0x81.
            default:
                forget(q);
                break;
        }
    }
    // Reached on all paths, locked or failed included; without it the group would never step
    // again. The interval counts from the end of the step.
    arm(g);
}

// Matches by name alone, so a group left in mode 0 is returned too.
mon_grpent* mon_ctqmgrp(const char* name) {
    mon_state* s = &mon.st[MON_TULV];
    if (s->groups.next == nullptr) return nullptr;
    for (mon_link* l = s->groups.next; l != &s->groups; l = l->next) {
        auto* g = reinterpret_cast<mon_grpent*>(l);
        if (std::strcmp(g->name, name) == 0) return g;
    }
    return nullptr;
}

void mon_ctqmreset() {
    mon_state* s = &mon.st[MON_TULV];
    if (s->groups.next != nullptr) {
        for (mon_link* l = s->groups.next; l != &s->groups; l = l->next) {
            auto* g = reinterpret_cast<mon_grpent*>(l);
            // The timer is cancelled before the volumes are freed, so no step can run on a
            // released list. The group entries themselves stay.
            if (armed(g->qm.timer)) tm_untimeout(&g->qm);
            g->qm.timer.next = g->qm.timer.prev = &g->qm.timer;
            freevols(&g->qm);
        }
    }
    mon_qm = {tulvwrtreq};
}
