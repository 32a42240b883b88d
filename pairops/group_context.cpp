// The pair group context: open from the configuration stream, nodes,
// accessors, release.
#include "pairops/group_context.h"

#include <cstdlib>
#include <cstring>

#include "model/port_names.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/config_stream.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

// Builds a group's context from the L_RDCFG stream, keeps the node lists of each side and releases
// it all. An open reads the stream twice: the first pass counts entries so that the device array
// is allocated once, and the second hands each entry to pairdev_fillcfg, which copies it and adds
// a node for an array or journal not met before. Allocation goes through this hook but release
// uses free, so a replacement must return zeroed memory that free accepts.
pairgrp_state pairgrp_st = {calloc};

void pairgrp_reset() {
    pairgrp_st.alloc = calloc;
}

namespace {

// Sets just the fields that do not start at zero. Each list head is linked to itself, which
// dkcnode_find and dkcnode_add depend on, since neither tests a link for null.
void initgrp(pairgrp* g, pairop_req* req, const char* cmd, bool cas) {
    g->pg_req = req;
    g->pg_cmd = cmd;
    for (pairgrp_side& s : g->pg_side) {
        s.ctgid = -1;
        s.maxctg = cas ? 0 : -1;
        s.grpctg = -1;
        s.nodes.dn_next = s.nodes.dn_prev = &s.nodes;
        s.nodes.dn_serial = -1;
        s.nodes.dn_devix = -1;
    }
    g->pg_refctg = g->pg_refkind = g->pg_dsgctgid = -1;
    g->pg_qfirst = 255;
}

void freenodes(dkcnode* head) {
    dkcnode* n = head->dn_next;
    while (n != nullptr && n != head) {
        dkcnode* next = n->dn_next;
        free(n);
        n = next;
    }
    head->dn_next = head->dn_prev = head;
}

// A failed exchange or second pass: the line, then everything goes.
int openfail(pairgrp** out, pairgrp* g, const char* cmd, int rc) {
    dg_logf("[%s] L_RDCFG ERROR :rc = %d\n", cmd, rc);
    pairgrp_free(g);
    *out = nullptr;
    return rc;
}

// A 32-byte name field of the request, which may not be terminated.
bool fits(const char* field, size_t size) {
    // strnlen stops at the field's size, so an unterminated field is measured without reading past
    // it and then refused.
    return strnlen(field, size) < RDCFG_NAMESZ;
}

int openany(pairgrp** out, pairop_req* req, const char* cmd, bool cas) {
    *out = nullptr;
    const pairop_req* names = cas ? req + 1 : req;
    const bool whole = req->rq_kind == RQK_GROUP;
    if (!fits(names->rq_group, sizeof names->rq_group) ||
        (!whole && !fits(names->rq_pairvol, sizeof names->rq_pairvol))) {
        dg_logf("[%s] L_RDCFG: name does not fit: group(%.32s) devname(%.63s)\n", cmd,
                names->rq_group, whole ? "" : names->rq_pairvol);
        return EX_INVARG;
    }
    auto* g = static_cast<pairgrp*>(pairgrp_st.alloc(1, sizeof(pairgrp)));
    if (g == nullptr) return EX_ENOMEM;
    initgrp(g, req, cmd, cas);
    rdcfg_putname(g->pg_name, names->rq_group);

    lrdcfg_msg m;
    auto ask = [&]() {
        // m is request and reply buffer in one: the replies of the first pass have overwritten the
        // names, so each pass starts from a cleared message.
        memset(&m, 0, sizeof m);
        rdcfg_putname(m.grpname, g->pg_name);
        if (!whole) rdcfg_putname(m.devname, names->rq_pairvol);
        return cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_SIZE, &m);
    };

    // Count pass: the entries from the last restart (or the first reply) up
    // to the one that ends the stream.
    int rc = ask();
    if (rc < 0) return openfail(out, g, cmd, rc);
    // n counts since the last restart, total counts every reply. For entry, entry, restart, entry,
    // last, n ends at 3 and total at 5.
    int n = 1;
    int total = 1;
    while (m.code != RDCFG_LAST) {
        // Tests total, which a restart does not reset, so a stream that restarts forever still
        // ends here.
        if (total >= PAIRGRP_MAXDEVS) return openfail(out, g, cmd, EX_INVRCD);
        rc = cm_rcv(L_RDCFG, &m);
        if (rc < 0) return openfail(out, g, cmd, rc);
        ++total;
        if (m.code == RDCFG_RESTART) n = 0;
        ++n;
    }
    if (strncmp(m.grpname, g->pg_name, RDCFG_NAMESZ) != 0) {
        pairgrp_free(g);
        return EX_ENOENT;
    }
    g->pg_devs = static_cast<pairdev*>(pairgrp_st.alloc(static_cast<size_t>(n), sizeof(pairdev)));
    if (g->pg_devs == nullptr) {
        pairgrp_free(g);
        return EX_ENOMEM;
    }
    g->pg_devcnt = n;

    // Second pass: exactly n entries, the last one ending the stream.
    rc = ask();
    if (rc < 0) return openfail(out, g, cmd, rc);
    for (int i = 0;; ++i) {
        const bool lastrec = i == n - 1;
        // With n = 3, replies 0 and 1 must not end the stream and reply 2 must. A stream that
        // changed since the count is refused before its entry is stored, so i stays inside the
        // array.
        if (m.code == RDCFG_RESTART || (m.code == RDCFG_LAST) != lastrec)
            return openfail(out, g, cmd, EX_INVRCD);
        rdcfg_entry e;
        rdcfg_getentry(&m, &e);
        if (i == 0 && !cas) rdcfg_getname(g->pg_side[PS_L].ident, e.ident);
        if (pairdev_fillcfg(g, i, PS_L, e) < 0) {
            // keep no stale reply of this stream in the command's socket
            for (int k = i + 1; k < n && m.code != RDCFG_LAST; ++k)
                if (cm_rcv(L_RDCFG, &m) < 0) break;
            // Device i counts as present because pairdev_fillcfg stores its fields before it tries
            // to make the node.
            g->pg_devcnt = i + 1;
            *out = g;
            return EX_ENOMEM;
        }
        if (cas && i == 0) g->pg_devs[0].pd_side[PS_L].cfgattr = RDCFG_ATTR_FLAG;
        if (lastrec) break;
        rc = cm_rcv(L_RDCFG, &m);
        if (rc < 0) return openfail(out, g, cmd, rc);
    }
    *out = g;
    return 0;
}

}  // namespace

int pairdev_fillcfg(pairgrp* g, int i, int s, const rdcfg_entry& e) {
    pairdev* dv = &g->pg_devs[i];
    const pairop_req* req = g->pg_req;
    if (s == PS_L) {
        // Clears both halves of the device, so the PS_L fill must come before the PS_R fill of the
        // same device or the partner's data is lost.
        memset(dv, 0, sizeof *dv);
        memcpy(dv->pd_name, e.devname, sizeof dv->pd_name);
        dv->pd_name[sizeof dv->pd_name - 1] = '\0';
        dv->pd_mode = req->rq_mode;
        dv->pd_map.ext = -1;
    }
    pairside& p = dv->pd_side[s];
    p.serial = e.serial;
    p.cfgval = e.cfgval;
    p.port = e.port;
    p.targ = e.targ;
    p.lun = e.lun;
    p.mun = e.mun;
    p.savedmu = -1;
    p.cfgw1 = e.w1;
    p.cfgw2 = e.w2;
    p.unit = e.unit;
    p.cfgv3 = e.ftbl;
    p.multidkc = e.attr & RDCFG_ATTR_MULTI;
    p.cfgattr = e.attr & RDCFG_ATTR_FLAG;
    p.cfgmu = req->rq_mu == -1 ? (e.attr & RDCFG_ATTR_MU) : 0;
    p.jgiven = e.jgiven;
    p.jnlid = e.jnlid;
    const uint32_t both = RQF_JP | RQF_JS;
    // One of the two request flags alone is not enough: without a journal in the entry, both must
    // be set.
    p.jnl = ((req->rq_flags & both) == both || e.jgiven != 0) ? 1 : 0;
    // If devices 0 and 1 share serial and journal, device 0 makes the node and gets the flag,
    // while device 1 keeps the bit of its own entry.
    if (dkcnode_sfind(g, s, e.serial, e.jgiven, e.jnlid) == nullptr) {
        if (dkcnode_add(g, s, e.serial, e.jgiven, e.jnlid, i) == nullptr) return EX_ENOMEM;
        p.cfgattr = RDCFG_ATTR_FLAG;
    }
    return 0;
}

int pairgrp_open(pairgrp** out, pairop_req* req, const char* cmd) {
    return openany(out, req, cmd, false);
}

int pairgrp_open_cas(pairgrp** out, pairop_req* req, const char* cmd) {
    return openany(out, req, cmd, true);
}

void pairgrp_free(pairgrp* g) {
    if (g == nullptr) return;
    // The array may still be null after an early failure, which free accepts. The nodes must go
    // before g, because the list heads live inside it.
    free(g->pg_devs);
    for (pairgrp_side& s : g->pg_side) freenodes(&s.nodes);
    free(g);
}

dkcnode* dkcnode_find(dkcnode* head, int32_t serial, uint8_t jgiven, uint8_t jnlid) {
    const bool jnl = (jgiven & 1) != 0;
    // nodes sit newest first behind the head: walking back visits them in
    // creation order
    for (dkcnode* n = head->dn_prev; n != head; n = n->dn_prev) {
        if (n->dn_serial != serial || (n->dn_jgiven & 1) != (jgiven & 1)) continue;
        if (jnl && n->dn_jnlid != jnlid) continue;
        return n;
    }
    return nullptr;
}

dkcnode* dkcnode_sfind(pairgrp* g, int side, int32_t serial, uint8_t jgiven, uint8_t jnlid) {
    return dkcnode_find(&g->pg_side[side].nodes, serial, jgiven, jnlid);
}

// Does not look for an equal node; pairdev_fillcfg searches first to keep the entries unique.
dkcnode* dkcnode_add(pairgrp* g, int side, int32_t serial, uint8_t jgiven, uint8_t jnlid,
                     int32_t devix) {
    auto* n = static_cast<dkcnode*>(pairgrp_st.alloc(1, sizeof(dkcnode)));
    if (n == nullptr) return nullptr;
    n->dn_serial = serial;
    n->dn_jgiven = jgiven;
    n->dn_jnlid = jnlid;
    n->dn_devix = devix;
    dkcnode* head = &g->pg_side[side].nodes;
    n->dn_prev = head;
    n->dn_next = head->dn_next;
    // Must run before head->dn_next changes; afterwards it would link n back to itself and the
    // backward walk of dkcnode_find would not end. In an empty list this sets the head's own
    // dn_prev.
    head->dn_next->dn_prev = n;
    head->dn_next = n;
    return n;
}

int32_t pairgrp_stat(pairgrp* g, int i, int s) {
    return g->pg_devs[i].pd_side[s].stat;
}
int32_t pairgrp_stcode(pairgrp* g, int i, int s) {
    return g->pg_devs[i].pd_side[s].stcode;
}
int32_t pairgrp_voltype(pairgrp* g, int i, int s) {
    return g->pg_devs[i].pd_side[s].voltype;
}

int32_t pairgrp_fence(pairgrp* g, int i, int s) {
    pairdev& dv = g->pg_devs[i];
    pairside& p = dv.pd_side[s];
    // The read also changes the field, so code that uses p.fence directly sees this level only
    // after a call here.
    if ((p.attr & 0x80) != 0 && (dv.pd_mode & 1) == 0) p.fence = FENCE_ASYNC;
    return p.fence;
}

int32_t pairgrp_ldevcnt(pairgrp* g, int i, int s) {
    // Bytes 0x01 0x02 give 258.
    return static_cast<int32_t>(lb_getbe(g->pg_devs[i].pd_side[s].ldev, 2));
}

const char* pairgrp_portname(const pairdev* dv, int s) {
    return portcode_to_str(dv->pd_side[s].port, dv->pd_side[s].unit);
}
