// The status check of wait requests.
#include "monitor/wait_status_check.h"

#include <cstring>

#include "monitor/device_walk.h"
#include "monitor/monitor_table.h"
#include "monitor/request_lines.h"
#include "monitor/volume_access.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"

namespace {

// Selectors 0 to 63 and 64 to 67 are two ranges, told apart by MU_LCMAX; a value outside both
// means no selection. wait_requests.cpp has its own MU_SELMAX, which must stay equal: it decides
// there whether the asking side checks its volumes before it sends.
enum : int { MU_SELMAX = 67, MU_LCMAX = 63 };

// With one of these fence values on the first volume, mon_waitstat also compares serial numbers
// and CTGIDs across the group.
bool asyncfence(int f) {
    return f == 4 || f == 10 || f == 11 || f == 12;
}

// Any client and a partner's address can ask again at will: the lines go by
// the rate of their kind on the volume's unit.
void logfail(int r, const wtevt_req* w, const char* dev, const cm_volrec* v) {
    const char* kw = mon_flagword(v->flags);
    const int mu = static_cast<int>(v->mu);
    const int32_t u = v->unitid;
    // Two codes share the permission line, and a code without a branch of its own falls through to
    // the RAID access line.
    if (r == EX_ENPERM || r == EX_ENOUNT)
        dg_logratef(mon_linerate(MLR_VOLDENIED, u),
                    "EMON(%s):Permission denied :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                    w->grpname, dev, v->ldev, mu, v->opcode);
    else if (r == EX_INVMUN)
        dg_logratef(mon_linerate(MLR_VOLMU, u),
                    "EMON(%s):Invalid mu# :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", kw, w->grpname,
                    dev, v->ldev, mu, v->opcode);
    else if (r == EX_ESPERM)
        dg_logratef(
            mon_linerate(MLR_VOLSLPR, u),
            "EMON(%s):Access denied with SLPR :%s, %s, ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n", kw,
            w->grpname, dev, v->ldev, mu, v->opcode, v->slpr);
    else
        dg_logratef(mon_linerate(MLR_VOLRAID, u),
                    "EMON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                    w->grpname, dev, v->ldev, mu, v->opcode);
}

}  // namespace

// Callers compare this with volstat to decide who polls: when the asking side's own volumes match
// it, the partner takes no wait handle and the asking side polls after the answer.
int mon_expattr(int32_t subfn) {
    return (subfn == WTEVT_WAITRMT_S || subfn == WTEVT_WAITLCL_S) ? SPATTR_SVOL : SPATTR_PVOL;
}

// volstat is both input and output. On entry 0 is a fresh check, 255 a poll, and another value
// what the asking side found on its own volumes; a failure leaves 4 to 8 in it. A return of 0 does
// not mean the wait is over: the caller must also look at changed, which is 1 while a volume is
// outside statmask.
int mon_waitstat(wtevt_req* w) {
    const int p = w->volstat;
    const int e = mon_expattr(w->subfn);
    // When the incoming value is already the expected side, the request's bitmap and changed flag
    // are kept as they came.
    const bool collect = w->subfn == WTEVT_VCHKRMT || p != e;
    if (collect) {
        w->statbmp = 0;
        w->changed = 0;
    }
    // Names are read before any output is written: the command lets a long
    // pair-volume name run on over the reply bytes behind its field.
    char grp[sizeof w->grpname + 1] = {};
    std::memcpy(grp, w->grpname, sizeof w->grpname);
    char dev[36] = {};
    std::memcpy(dev, w->devname, 35);
    const int32_t s = w->musel;
    const bool musel = s >= 0 && s <= MU_SELMAX;

    mon_walkpos pos{0, 0};
    int stay = 0;
    // A cursor of 0 starts the walk at the beginning. Otherwise stay makes the first step return
    // the saved device again, because it is the one that had not reached its status; without it
    // the poll would skip that device.
    if (w->subfn != WTEVT_VCHKRMT && p == 255 && w->devcur != 0) {
        pos = {w->devcur, w->grpcur};
        stay = 1;
    }
    int result = 0;
    int err = 0;
    bool found = false;
    bool walkfail = false;
    bool first = true;
    int a1 = 0, f1 = 0, ctg1 = 0;
    uint32_t ser1 = 0;
    int runminap = 0;
    for (;;) {
        lcmd_body req{};
        cfgdev* d = mon_walknext(grp, dev, &pos, stay, w->grplist, &err, &req);
        stay = 0;
        if (d == nullptr) break;
        if (d == MON_TARG_FAILED) {
            walkfail = true;
            break;
        }
        found = true;
        cm_volrec* v = mon_reqvol(&req);
        if (musel) {
            // Selector 5 gives the local-copy flag with mu 5, while 65 gives mu 1 without that
            // flag.
            v->flags = static_cast<uint8_t>((s <= MU_LCMAX ? VOLREC_LCOPY : 0) | VOLREC_RESOLVED);
            v->mu = static_cast<uint32_t>(s <= MU_LCMAX ? s : s - 64);
        }
        // A remote wait without a selector keeps 32; local waits take 33 or 34 whether or not one
        // is given.
        uint32_t code = 32;
        if (w->subfn == WTEVT_WAITLCL || (w->subfn == WTEVT_WAITRMT && musel)) code = 33;
        if (w->subfn == WTEVT_WAITLCL_S || (w->subfn == WTEVT_WAITRMT_S && musel)) code = 34;
        v->opcode = code;
        int r = mon_getpairstat(1, &req);
        if (r != 0) {
            w->volstat = 5;
            logfail(r, w, v->devname, v);
            result = r;
            break;
        }
        const uint8_t* a = req.lb_data;
        const int st = sp_status(a);
        const int fence = sp_fence(a);
        const int attr = sp_attr(st, a);
        const int ctg = a[SP_CTGID];
        const uint8_t flags = a[SP_FLAGS];
        const int minap = a[SP_MINAP];
        const uint32_t serial = v->serial;
        if (collect) {
            // Statuses above 14 share bit 31, so status 3 gives 0x00000008 and status 20 gives
            // 0x80000000.
            const uint32_t bit = 1u << (st > 14 ? 31 : st);
            w->statbmp |= bit;
            if (!(w->statmask & bit)) {
                w->changed = 1;
                if (p == 255) {
                    // A poll stops at the first volume not yet in an awaited
                    // status and resumes there next time.
                    w->statbmp = bit;
                    w->devcur = pos.devcur;
                    w->grpcur = pos.grpcur;
                    return 0;
                }
            }
        }
        if (!first) {
            // The first volume is the reference for the group. A poll skips this comparison, as it
            // may have resumed in the middle of the group.
            if (p != 255) {
                const bool asyn = asyncfence(f1);
                const bool serdiff = v->ctqm == 0 && serial != ser1;
                const bool ctgdiff = ctg != ctg1;
                if (attr != a1 || fence != f1 || (asyn && (serdiff || ctgdiff))) {
                    result = EX_ENQVOL;
                    w->volstat = 6;
                    const char* kw = mon_flagword(w->copyflags);
                    dg_logratef(
                        mon_linerate(MLR_VOLCHK, v->unitid),
                        "EMON(%s):VOLCHKERR : %s, %s : f_volstat = %d, volstat = %d, f_fence = "
                        "%d, fence = %d\n",
                        kw, grp, v->devname, a1, attr, f1, fence);
                    // A serial difference takes precedence over a CTGID difference, and if neither
                    // applies EX_ENQVOL stands. With fence 10, equal serials and CTGIDs 4 and 7,
                    // the result is EX_ENQCTG.
                    if (asyn) {
                        if (serdiff)
                            result = EX_EXTCTG;
                        else if (ctgdiff)
                            result = EX_ENQCTG;
                        dg_logratef(
                            mon_linerate(MLR_VOLCHKCTG, v->unitid),
                            "EMON(%s):VOLCHKERR : %s, %s : CTGID %d <-> %d,Serial# %d <-> %d\n", kw,
                            grp, v->devname, ctg1, ctg, static_cast<int>(ser1),
                            static_cast<int>(serial));
                    }
                }
            }
            // Keeps the lowest value seen: 8, 6, 7 ends at 6. A first volume with 0 turns this off
            // for the whole walk.
            if (runminap != 0 && minap < runminap) {
                runminap = minap;
                w->minap = static_cast<uint8_t>(minap);
            }
            // Later volumes add only bit 0, whereas the first one may store its whole flag byte.
            w->blocked |= flags & 0x01;
        } else {
            first = false;
            a1 = attr;
            f1 = fence;
            ctg1 = ctg;
            ser1 = serial;
            runminap = minap;
            bool write = p == 0 || p == 255 || collect;
            // The asking side's attribute must fit this volume's: 2 against 2 is refused, as is 3
            // against 1 or 3. An asking side that sent a selector skipped its own check and passes
            // 0, so nothing is compared.
            if (p != 0 && p != 255 &&
                ((p == 1 && attr == 3) || (p == 2 && attr == 2) ||
                 (p == 3 && (attr == 1 || attr == 3)))) {
                result = EX_EVOLCE;
                w->volstat = 4;
                write = false;
            }
            if (write) {
                w->volstat = static_cast<uint8_t>(attr);
                w->fence = static_cast<uint8_t>(fence);
                w->ans40 = a[SP_PACE];
                w->ctgid = static_cast<uint8_t>(ctg);
                w->minap = static_cast<uint8_t>(minap);
                w->blocked = flags;
                w->ans160 = a[SP_JNLID];
                w->qmgrp = v->ctqm;
            }
        }
        if (result != 0) break;
    }
    // A failed read or comparison has already set found, so its code and volstat are not replaced
    // by the empty-group result.
    if (walkfail) {
        result = err;
        w->volstat = 8;
    } else if (!found && result == 0) {
        result = EX_ENOENT;
        w->volstat = 7;
    }
    return result;
}
