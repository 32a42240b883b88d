// SUSPPAIR: the splits of one device, on either side. The lists of types
// differ between the two forms (the R_CMD form also serves the cascaded
// types); they are rows of data below.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "pairops/command_messages.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_fields.h"
#include "pairops/state_change_requests.h"

namespace {

struct typelist {
    uint16_t t[12];
    int n;
    bool has(uint32_t v) const { return std::find(t, t + n, v) != t + n; }
};

// Which types take which split kind, bit, pace and source row, per side.
struct suspend_rows {
    typelist kind2;      // split kind 2
    typelist kind2jnl;   // kind 2 on a journal volume of a remote-copy instance, else 1
    typelist bit80;      // byte 41 bit 0x80
    typelist bit80jnl;   // byte 41 bit 0x80 under the journal condition
    typelist curpace;    // the pair's current pace unless rq_pace is given
    typelist or2;        // byte 42 OR 2
    typelist add2;       // byte 42 + 2
    typelist or3;        // byte 42 OR 3
    typelist bit40;      // byte 42 bit 0x40 (journal volume outside CTQM mode)
    typelist statusrow;  // addresses, serials, LDEVs from the pair status
    typelist svolident;  // no identity block
    typelist svolother;  // the S-VOL-side row for the other columns
};

constexpr suspend_rows kRows[PS_NSIDES] = {
    // L_CMD
    {{{6, 7, 12, 13, 17, 23}, 6},
     {{5, 25}, 2},
     {{7, 17, 23}, 3},
     {{25}, 1},
     {{12}, 1},
     {{}, 0},
     {{17}, 1},
     {{23}, 1},
     {{5, 25}, 2},
     {{}, 0},  // flag 0x200 instead
     {{16, 17, 23}, 3},
     {{17, 23}, 2}},
    // R_CMD
    {{{6, 7, 12, 13, 16, 23, 106, 107, 112, 117, 123}, 11},
     {{5, 25, 105, 125}, 4},
     {{7, 16, 23, 107, 117, 123}, 6},
     {{25, 125}, 2},
     {{12, 112}, 2},
     {{16, 117}, 2},
     {{}, 0},
     {{23, 123}, 2},
     {{5, 25, 105, 125}, 4},
     {{105, 106, 107, 112, 125}, 5},
     {{16, 17, 23, 117, 123}, 5},
     {{16, 23, 117, 123}, 4}},
};

}  // namespace

int pair_susppair(pairgrp* g, int i, int s) {
    const int x = 1 - s;
    pairop_req* rq = g->pg_req;
    pairdev& dv = g->pg_devs[i];
    pairside& o = dv.pd_side[s];
    pairside& p = dv.pd_side[x];
    const suspend_rows& rw = kRows[s];
    const uint32_t t = rq->rq_type;
    const uint32_t fl = rq->rq_flags;
    const bool lcinst = (dv.pd_mode & 1) != 0;
    const bool jvol = (o.attr & 0x80) != 0;
    const bool jcond = jvol && !lcinst;
    const uint8_t smode = (fl & RQF_SPLITMODE) ? rq->rq_smode : 0;

    if (g->pg_qcollect != 0) {
        pairchg_collect(g, i, s);
        return 0;
    }
    // set before anything is sent; stays when the send fails
    if (((o.attr & 0x81) != 0 && (o.sp250 & 0x80) == 0) || (o.sp250 & 0xC0) == 0xC0)
        g->pg_qflag = 1;

    pairmsg m;
    pairmsg_init(&m, g, i, s, smode == 2 ? 0x1A : 0x12, "SUSPPAIR");
    lcmd_body* b = pairmsg_body(&m);
    chg_voladdr(b, dv, o, rq, s);
    uint8_t* d = b->lb_data;

    d[0] = 0x63;
    // an unexpected type still goes out, with kind 2
    if (rw.kind2.has(t))
        d[1] = 2;
    else if (rw.kind2jnl.has(t))
        d[1] = jcond ? 2 : 1;
    else
        d[1] = t == RQT_LSPLIT ? 1 : 2;
    if (rw.bit80.has(t) || (jcond && rw.bit80jnl.has(t))) d[41] = 0x80;
    if (t == RQT_PVOL_PSUE) d[41] |= 0x40;
    d[96] = (rw.curpace.has(t) && (fl & RQF_PACE) == 0) ? o.sp40 : rq->rq_pace;
    d[97] = rq->rq_p97;

    const uint8_t grpbit = rq->rq_kind == RQK_GROUP ? 0x80 : 0;
    if (!lcinst && (o.attr & 1) != 0) {
        d[93] = o.ctg;
        d[42] = d[94] = grpbit;
    } else if (jvol) {
        d[42] = grpbit;
        if (o.cfgmu == 0 && rw.bit40.has(t) && !lcinst) d[42] |= 0x40;
    }
    if (rw.add2.has(t)) d[42] = static_cast<uint8_t>(d[42] + 2);
    if (rw.or2.has(t)) d[42] |= 2;
    if (rw.or3.has(t)) d[42] |= 3;

    if (fl & RQF_P98) d[98] = rq->rq_p98;
    d[95] = rq->rq_mmode;
    if (fl & RQF_PID) d[99] = rq->rq_pid;
    d[134] = rq->rq_p121;
    if (smode == 1 || smode == 2) {
        d[100] = smode == 1 ? 0x40 : 0xC0;
        if (smode == 2) d[101] = rq->rq_smu;
        memcpy(d + 102, rq->rq_sname, strnlen(rq->rq_sname, sizeof rq->rq_sname));
    }

    const bool statusrow = s == PS_L ? (fl & RQF_LOCALONLY) != 0 : rw.statusrow.has(t);
    // The local swap suspend keeps the status row's serials and LDEVs but is
    // addressed as an S-VOL: no identity, the local entry as S-VOL address.
    const bool swapsvol = statusrow && s == PS_L && t == RQT_SWAP_SUSPEND;
    const bool cfgrow = (fl & RQF_PRIMARY) != 0;
    // identity block
    if (statusrow && !swapsvol) {
        if (o.id2[0] != 0) {
            chg_ident(d, o.id2);
            if (lcinst) chg_identldev(d, o.sp94);
        }
    } else if (rw.svolident.has(t)) {
    } else if (!cfgrow) {
        if (s == PS_L || o.id2[0] != 0) {
            chg_ident(d, o.id2);
            if (lcinst) chg_identldev(d, o.sp94);
        }
    } else if (s == PS_L) {
        if (p.id1[0] != 0) chg_ident(d, p.id1);
        chg_identldev(d, pairside_firstldev(p));
    } else if (o.id2[0] != 0) {
        chg_ident(d, o.id2);
        if (lcinst) chg_identldev(d, pairside_firstldev(p));
    }
    // addresses, serials and LDEV bytes
    if (statusrow || (!rw.svolother.has(t) && !cfgrow)) {
        if (swapsvol) {
            pairdev_voladdr(d + 48, &dv, s);
        } else {
            chg_addr(d + 44, o.sp96, o.sp97, o.sp98);
            chg_addr(d + 48, o.sp100, o.sp101, o.sp102);
        }
        chg_serial(d, 4, o.serial, o.sp18);
        chg_serial(d, 18, o.ser2, o.sp32);
        chg_ldevs(d, 40, o.sp92, o.sp94);
    } else if (rw.svolother.has(t)) {
        pairdev_voladdr(d + 48, &dv, s);
        chg_serial(d, 18, o.ser2, o.sp32);
        chg_ldevs(d, 40, 0, pairside_firstldev(o));
    } else {
        pairdev_voladdr(d + 44, &dv, s);
        pairdev_voladdr(d + 48, &dv, x);
        chg_serial(d, 4, o.serial, o.sp18);
        chg_serial(d, 18, s == PS_L ? p.serial : p.ser1, p.sp18);
        chg_ldevs(d, 40, pairside_firstldev(o), pairside_firstldev(p));
    }

    pairmsg_statechange(&m, g, i);
    const int rc = pairmsg_send(&m, g);
    return rc < 0 ? rc : 0;
}
