// Copy-group, LDEV-group and resource-group requests (see group_requests.h).
#include "cfgreq/group_requests.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfgreq/configuration_lists.h"
#include "cfgreq/host_group_requests.h"
#include "cfgreq/ldev_requests.h"
#include "cfgreq/port_requests.h"
#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

int lcmd_put_ldevlist(lcmd_writer* w, const lcmd_ctx* c, int countoff, int first) {
    // The count goes out as given (16 bits), the list with at most the 64
    // entries the request carries: the array reads that layout. Only a
    // negative count names no list at all.
    if (c->number < 0) return EX_INVARG;
    lw_be(w, countoff, static_cast<uint32_t>(c->number), 2);
    // Entries are 4 bytes apart with 2 bytes used: for first 118 and number 3 they land at 118,
    // 122 and 126. The cap keeps entry 63, at first + 252, as the last one written.
    const int n = c->number < LCMD_LDEVLIST_MAX ? c->number : LCMD_LDEVLIST_MAX;
    for (int i = 0; i < n; ++i) lw_be(w, first + 4 * i, c->ldevs[i], 2);
    return 0;
}

int lcmd_setcli_setcpygrp_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_CPYGRP_REG, res);
    // Presets the optional fields at 80-83 and 120-123, so that any of them not given below goes
    // out as 0xFF.
    for (int i : {80, 81, 82, 83, 120, 121, 122, 123}) lw_be(&q.w, i, 0xFF, 1);
    lw_text(&q.w, 16, c->name, 32);
    lw_text(&q.w, 48, c->name2, 32);
    lw_text(&q.w, 88, c->name3, 32);
    if (c->opt1 & 0x10000) {
        lw_be(&q.w, 80, static_cast<uint16_t>(c->mu), 2);
        // Replaces the high byte of the value just written, so it has to come second: mu 2 becomes
        // 0xFE02. With cfgopt bit 0x1 set the value stays 0x0002.
        if ((c->cfgopt & 0x1) == 0) lw_be(&q.w, 80, 0xFE, 1);
    }
    if (c->opt1 & 0x4) {
        // The same value goes to both places, 82-83 and 122-123; 120-121 keep their 0xFF.
        lw_be(&q.w, 82, c->idbyte, 2);
        lw_be(&q.w, 122, c->idbyte, 2);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setcpygrp_del(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_CPYGRP_DEL, res);
    lw_text(&q.w, 16, res->ctx->name, 32);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setldevgrp_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVGRP_REG, res);
    lw_text(&q.w, 16, c->name, 32);
    lw_text(&q.w, 48, c->name2, 32);
    int rc = lcmd_put_ldevlist(&q.w, c, 114, 118);
    // A negative count ends the call here, before anything is sent.
    if (rc < 0) return rc;
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setldevgrp_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVGRP_DEL, res);
    lw_text(&q.w, 16, c->name, 32);
    // The delete request takes the same list as the registration, at the same offsets, so the two
    // layouts have to change together.
    int rc = lcmd_put_ldevlist(&q.w, c, 114, 118);
    if (rc < 0) return rc;
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setldevgrp_set(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEVGRP_SET, res);
    return lcmd_req_send(&q, res, caller);
}

namespace {

// The values double as the index into kType in putresource, so a new kind needs an entry there at
// the same position.
enum rsgres : int {
    RS_NONE,
    RS_LDEV,   // type 1
    RS_PG_D0,  // type 2, look-up operation 0x30D0
    RS_PG_E0,  // type 3, look-up operation 0x30E0
    RS_PORT,   // type 4
    RS_HGRP,   // type 5
};

// The first match wins. The host group test comes before the port test, so a request with both
// opt1 0x200000 and 0x1 is about the host group, not about its whole port.
rsgres resourceof(const lcmd_ctx* c) {
    if (c->opt1 & 0x8) return RS_LDEV;
    if (c->opt2 & 0x1) return RS_PG_D0;
    if (c->opt2 & 0x2) return RS_PG_E0;
    if (c->opt1 & 0x200000) return RS_HGRP;
    if (c->opt1 & 0x1) return RS_PORT;
    return RS_NONE;
}

// Looks up the resource's current group on private copies and checks it.
// *cur receives the group found (0 when not looked up). 0, -55 or the
// look-up's code.
int lookup(lcmd_res* res, rsgres r, const char* caller, int* cur) {
    *cur = 0;
    const lcmd_ctx* c = res->ctx;
    // With no resource named or the checks off, nothing is sent and *cur stays 0.
    if (r == RS_NONE || !lcmd_rsgactive(c)) return 0;
    // The look-ups write into the result and need changed options, so they run on copies and the
    // caller's records stay as they were for the real request.
    auto* cc = static_cast<lcmd_ctx*>(malloc(sizeof(lcmd_ctx)));
    auto* cr = static_cast<lcmd_res*>(malloc(sizeof(lcmd_res)));
    if (cc == nullptr || cr == nullptr) {
        // free accepts null, so this also covers the case where just one allocation failed.
        free(cc);
        free(cr);
        return EX_ENOMEM;
    }
    *cc = *c;
    *cr = *res;
    // The copied result still points to the caller's context and tables. It gets the private
    // context, and its table pointers are cleared so that the frees below can't release tables the
    // caller owns.
    cr->ctx = cc;
    cr->list = nullptr;
    cr->portlist = nullptr;
    cr->hostlist = nullptr;
    int rc = 0;
    bool check = true;
    switch (r) {
        case RS_LDEV:
            rc = lcmd_ldev_map(cr, c->ldevs[0], c->unit, caller);
            *cur = cr->ldevrsg;
            break;
        case RS_PG_D0:
        case RS_PG_E0:
            // Bit 0x1 asks for one parity group, and the operation code tells the two kinds apart.
            // A kind E0 request arrives with bit 0x2, so 0x1 has to be added here.
            cc->opt2 |= 0x1;
            cc->opid = r == RS_PG_D0 ? 0x30D0 : 0x30E0;
            rc = lcmd_getcli_raidgrpprv(cr, caller);
            // With no entry in the reply, pgrsg describes no group, so the permission test is left
            // out and the result is 0.
            check = cr->count >= 1;
            *cur = cr->pgrsg;
            // Only the group number is needed; the entry table the look-up allocated is released
            // at once.
            free(cr->list);
            break;
        case RS_HGRP:
            // lcmd_get_lun_hst_one takes its target from qport and qhgrp, not from the context,
            // and leaves the reply in data, where bytes 4-5 hold the resource group.
            cr->qport = c->port;
            cr->qhgrp = c->hgrp;
            rc = lcmd_get_lun_hst_one(cr, caller);
            *cur = static_cast<int>(lb_getbe(cr->data + 4, 2));
            break;
        case RS_PORT:
            rc = lcmd_get_lun_port(cr, caller);
            *cur = cr->portrsg;
            break;
        case RS_NONE:
            break;
    }
    free(cr->portlist);
    free(cr->hostlist);
    free(cr);
    free(cc);
    // A failed look-up comes before the permission test, because *cur may then hold a leftover
    // value. Callers stop on any negative code and don't use it.
    if (rc < 0) return rc;
    return check ? lcmd_rsgallowed(c, *cur) : 0;
}

// Writes the type at 56 and the id from 58 on. Port 3, host group 7 gives 5 at 56, 3 at 58-59 and
// 7 at 60-61; kinds with a one-part id leave 60 alone.
void putresource(lcmd_req* q, const lcmd_ctx* c, rsgres r) {
    static constexpr uint8_t kType[] = {0, 1, 2, 3, 4, 5};
    lw_be(&q->w, 56, kType[r], 1);
    switch (r) {
        case RS_LDEV:
            lw_be(&q->w, 58, c->ldevs[0], 2);
            break;
        case RS_PG_D0:
        case RS_PG_E0:
            lw_be(&q->w, 58, c->pgno, 2);
            lw_be(&q->w, 60, c->pgsub, 2);
            break;
        case RS_PORT:
            lw_be(&q->w, 58, static_cast<uint16_t>(c->port), 2);
            break;
        case RS_HGRP:
            lw_be(&q->w, 58, static_cast<uint16_t>(c->port), 2);
            lw_be(&q->w, 60, static_cast<uint16_t>(c->hgrp), 2);
            break;
        case RS_NONE:
            break;
    }
}

// sendas reads the action back from data 2, so this has to run before it.
void actitem(lcmd_req* q, int action, int item) {
    lw_be(&q->w, 2, static_cast<uint32_t>(action), 1);
    lw_be(&q->w, 4, static_cast<uint32_t>(item), 1);
}

// Sends with the row of the action the request ended with.
int sendas(lcmd_req* q, lcmd_res* res, const char* caller, int mainrow, int setrow,
           int mainaction) {
    // For registration the main action is 1: creating a group keeps the main row, while assigning
    // a resource, action 3, switches to the set row.
    const int row = q->m.lm_body.lb_data[2] == mainaction ? mainrow : setrow;
    q->row = lcmd_rowat(row);
    // The path belongs to the row, so both are replaced together.
    q->sp.path = q->row->path;
    return lcmd_req_send(q, res, caller);
}

}  // namespace

int lcmd_setcli_setrsrcgrp_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const rsgres r = resourceof(c);
    int cur = 0;
    // Runs before the request is built, so a refused resource ends the call with nothing sent but
    // the look-up.
    int rc = lookup(res, r, caller, &cur);
    if (rc < 0) return rc;
    lcmd_req q;
    lcmd_req_start(&q, LR_RSRCGRP_REG, res);
    // Only LDEVs and ports have the virtual form; for other resources hgkind 15 falls through to
    // the plain assignment.
    const bool virt = c->hgkind == 15 && (r == RS_LDEV || r == RS_PORT);
    if (r != RS_NONE) {
        putresource(&q, c, r);
        if (virt) {
            actitem(&q, 1, 6);
            // The virtual form names the group the resource is in now, as found by lookup, which
            // is 0 when the checks are off. The plain form below names the target group instead.
            lw_be(&q.w, 48, static_cast<uint16_t>(cur), 2);
            if (r == RS_LDEV) {
                lw_be(&q.w, 80, c->vldev, 2);
                if (c->opt2 & 0x4) lw_be(&q.w, 82, c->ssids[0], 2);
                if (c->opt1 & 0x40) lw_text(&q.w, 84, c->name, 18);
            } else {
                lw_be(&q.w, 80, static_cast<uint16_t>(c->vport), 2);
            }
        } else {
            actitem(&q, 3, 1);
            lw_be(&q.w, 48, static_cast<uint16_t>(res->rsgtarget), 2);
        }
    } else if (c->opt2 & 0x800000) {
        actitem(&q, 3, 2);
        lw_be(&q.w, 48, c->rsgno, 2);
        lw_text(&q.w, 16, c->name, 32);
    } else {
        // A new group is created by name alone, with no group number in the request.
        actitem(&q, 1, 0);
        lw_text(&q.w, 16, c->name, 32);
        if (c->opt2 & 0x1000) {
            lw_be(&q.w, 73, c->rdkcbyte, 1);
            lw_be(&q.w, 76, static_cast<uint32_t>(c->rserial), 4);
        }
    }
    return sendas(&q, res, caller, LR_RSRCGRP_REG, LR_RSRCGRP_SETREG, 1);
}

int lcmd_setcli_setrsrcgrp_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const rsgres r = resourceof(c);
    int cur = 0;
    int rc = lookup(res, r, caller, &cur);
    if (rc < 0) return rc;
    lcmd_req q;
    lcmd_req_start(&q, LR_RSRCGRP_DEL, res);
    if (r != RS_NONE) {
        putresource(&q, c, r);
        // Mirrors the registration, with hgkind 16 in place of 15 and action 2 with item 7 in
        // place of 1 with 6.
        if (c->hgkind == 16 && (r == RS_LDEV || r == RS_PORT)) {
            actitem(&q, 2, 7);
            lw_be(&q.w, 80, r == RS_LDEV ? c->vldev : static_cast<uint16_t>(c->vport), 2);
        } else {
            actitem(&q, 3, 1);
            // Taking a resource out of its group is the same action and item as assigning it, with
            // group 0 as the target.
            lw_be(&q.w, 48, 0, 2);
        }
    } else {
        // No resource is named, so the group itself is deleted, by number.
        actitem(&q, 2, 0);
        lw_be(&q.w, 48, static_cast<uint16_t>(res->rsgtarget), 2);
    }
    // The main action is 2 here, so the plain removal of a resource, action 3, goes out with the
    // set row.
    return sendas(&q, res, caller, LR_RSRCGRP_DEL, LR_RSRCGRP_SETDEL, 2);
}

int lcmd_setcli_setrsrcgrp_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_RSRCGRP_SET, res);
    lw_be(&q.w, 48, static_cast<uint16_t>(res->rsgtarget), 2);
    // One setting goes out a request: 0x1000 wins over 0x400, and with neither given item 4 is
    // sent without a value.
    if (c->opt2 & 0x1000) {
        lw_be(&q.w, 4, 3, 1);
        lw_be(&q.w, 73, c->rdkcbyte, 1);
        lw_be(&q.w, 76, static_cast<uint32_t>(c->rserial), 4);
    } else if (c->opt2 & 0x400) {
        lw_be(&q.w, 4, 5, 1);
        lw_be(&q.w, 72, c->modebyte == 1 ? 1 : 2, 1);
    } else {
        lw_be(&q.w, 4, 4, 1);
    }
    return lcmd_req_send(&q, res, caller);
}
