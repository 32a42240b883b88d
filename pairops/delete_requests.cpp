// ERASEPAIR: the delete of one device, on either side.
#include <cstring>

#include "pairops/command_messages.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_fields.h"
#include "pairops/state_change_requests.h"

// Deletes the pair of device i from side s with a command whose body takes one of two forms. In
// collect mode the device only goes to pairchg_collect and 0 comes back before a message is built.
// Otherwise one form fills the data area from the status reply fields of side s, and the other
// mixes LDEV and address data with the serials that fit the side. Both end in pairmsg_statechange
// and pairmsg_send, so the fields they read must be filled beforehand.
int pair_erasepair(pairgrp* g, int i, int s) {
    const int x = 1 - s;
    pairop_req* rq = g->pg_req;
    pairdev& dv = g->pg_devs[i];
    pairside& o = dv.pd_side[s];
    pairside& p = dv.pd_side[x];
    const uint32_t t = rq->rq_type;
    const uint32_t fl = rq->rq_flags;
    const bool lcinst = (dv.pd_mode & 1) != 0;
    // the R_CMD form serves the cascaded delete too
    const bool bystatus = t == RQT_DELETE_S || (s == PS_R && t == RQT_DELETE_S + RQT_CASCADE);

    if (g->pg_qcollect != 0) {
        pairchg_collect(g, i, s);
        return 0;
    }
    if (!lcinst && (o.attr & 0x81) != 0) g->pg_qflag = 1;

    pairmsg m;
    pairmsg_init(&m, g, i, s, 0x13, "ERASEPAIR");
    lcmd_body* b = pairmsg_body(&m);
    chg_voladdr(b, dv, o, rq, s);
    uint8_t* d = b->lb_data;
    d[0] = 0x64;
    d[1] = bystatus ? 0 : 0x40;
    if ((o.attr & 0x81) != 0) {
        if (!lcinst && (o.attr & 1) != 0) {
            d[48] = o.ctg;
            if (rq->rq_kind == RQK_GROUP && o.cfgmu != 0) d[49] = 0x80;
        }
        d[32] = rq->rq_kind == RQK_GROUP ? 0x40 : 0;
    }
    d[74] = rq->rq_p74;

    if (bystatus) {
        chg_ldevs(d, 33, o.sp92, o.sp94);
        chg_serial(d, 4, o.serial, o.sp18);
        chg_serial(d, 18, o.ser2, o.sp32);
        chg_addr(d + 36, o.sp96, o.sp97, o.sp98);
        chg_addr(d + 40, o.sp100, o.sp101, o.sp102);
        if (o.id2[0] != 0) {
            chg_ident(d, o.id2);
            if (lcinst) chg_identldev(d, o.sp94);
        }
    } else {
        const int32_t own = pairside_firstldev(o);
        chg_ldevs(d, 33, s == PS_L ? 0 : pairside_firstldev(p), own);
        // Must follow chg_ldevs, so that the high byte of own is what stays at offset 33: own
        // 0x1234 leaves 0x12.
        d[33] = static_cast<uint8_t>(own >> 8);
        if (s == PS_R) pairdev_voladdr(d + 36, &dv, x);
        pairdev_voladdr(d + 40, &dv, s);
        // Only a local delete without RQF_LOCALONLY names the other side, by both of its serials.
        if (s == PS_R || (fl & RQF_LOCALONLY) != 0) {
            chg_serial(d, 18, o.ser2, o.sp32);
        } else {
            chg_serial(d, 4, p.serial, p.sp18);
            chg_serial(d, 18, p.ser2, p.sp32);
        }
        if (o.id1[0] != 0) chg_ident(d, o.id1);
    }

    pairmsg_statechange(&m, g, i);
    const int rc = pairmsg_send(&m, g);
    return rc < 0 ? rc : 0;
}
