// Sync-point orders and data.
#include "pairops/syncpoint_requests.h"

#include <cstring>

#include "pairops/command_messages.h"
#include "pairops/pair_queries.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

// The request for device i of side s, addressed as the status query is.
lcmd_body* address(pairmsg* m, pairgrp* g, int i, int s, uint8_t opcode, const char* path) {
    const pairside& p = g->pg_devs[i].pd_side[s];
    pairmsg_init(m, g, i, s, opcode, path);
    lcmd_body* b = pairmsg_body(m);
    b->lb_ldev = pairside_firstldev(p);
    b->lb_aux = static_cast<uint8_t>(p.gl382);
    b->lb_mu = p.mudata;
    return b;
}

}  // namespace

int pair_setctqmorder(pairgrp* g, int i, int s, uint8_t order, uint32_t value) {
    pairmsg m;
    // address fills in the volume fields before any order data is written, so the lines below only
    // add data bytes; order 8 adds nothing beyond its code.
    lcmd_body* b = address(&m, g, i, s, 0x27, "SETCTQMORDER");
    b->lb_data[1] = order;
    if (order == CTQM_ORDER_PROMOTE) {
        b->lb_data[4] = 2;
        memset(b->lb_data + 5, 0xFF, 4);
    } else if (order == CTQM_ORDER_COMMIT) {
        // Example: value 0x01020304 puts 01 02 03 04 in data bytes 5 to 8.
        lb_putbe(b->lb_data + 5, value, 4);
    }
    m.sp.setting = true;
    m.sp.checkonly = (g->pg_req->rq_flags & RQF_BUILDONLY) != 0;
    const int rc = pairmsg_send(&m, g);
    // A positive send result is folded into 0, so callers need to test for nonzero only.
    return rc < 0 ? rc : 0;
}

int pair_getctqmdata(pairgrp* g, int i, int s) {
    pairmsg m;
    lcmd_body* b = address(&m, g, i, s, 0x26, "GETCTQMDATA");
    const int rc = pairmsg_send(&m, g);
    if (rc < 0) return rc;
    // The reply arrives in the body that carried the request, so b is read again after the send.
    // Copying after the rc test keeps the old block when the query fails.
    memcpy(g->pg_devs[i].pd_side[s].ctqm, b->lb_data, PAIRDEV_CTQMSZ);
    return 0;
}

int pair_getctqmdata_lk(pairgrp* g, int i, int s) {
    pairmsg m;
    lcmd_body* b = address(&m, g, i, s, 0x11, "GETCTQMDATA/LK");
    const int rc = pairmsg_send(&m, g);
    if (rc < 0) return rc;
    // Any lock byte other than 1 counts as not locked.
    return b->lb_data[405] == 1 ? EX_INVVOL : 0;
}
