// Journal-group information by journal id.
#include "pairops/journal_queries.h"

#include <cstring>

#include "cfgreq/request_frame.h"
#include "pairops/command_messages.h"
#include "pairops/pair_queries.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "transport/client_link.h"

namespace {

// A journal or pool query for device i of side s: device name, the side's
// serial, MU number, target-numbering mode and unit; flags 0, MU byte 0xFF.
void devquery(lcmd_spec* sp, const pairgrp* g, int i, int s, uint8_t opcode, const char* path) {
    // Both paths below go through here for what journal and pool queries share; the caller adds
    // the id afterwards in ldev, and for journals the MU number in page.
    const pairside& p = g->pg_devs[i].pd_side[s];
    *sp = lcmd_spec{};
    sp->path = path;
    sp->opcode = opcode;
    sp->serial = p.serial;
    sp->ftbl = p.cfgv3;
    sp->unit = p.unit;
    sp->mu = 0xFF;
    // An extension of -1 means none is sent, unlike the by-id queries, which pass on the record's
    // extension word.
    sp->ext = -1;
}

// Sends the request (L_CMD or R_CMD) and hands back its body, null on failure.
int sendquery(pairgrp* g, int i, int s, lcmd_spec* sp, lcmd_msg* lm, rcmd_msg* rm,
              const lcmd_body** reply, void (*extra)(lcmd_body*)) {
    // b points into whichever message was built. The same body carries the request out and holds
    // the reply afterwards, so the caller's lm and rm must outlive its use of *reply.
    lcmd_body* b;
    if (s == PS_L) {
        lcmd_build(lm, sp);
        b = &lm->lm_body;
    } else {
        rcmd_build(rm, g->pg_name, sp);
        b = &rm->rm_body.rb_lcmd;
    }
    memcpy(b->lb_devname, g->pg_devs[i].pd_name, sizeof b->lb_devname);
    // The hook runs between build and finish, the one point where a caller can still change the
    // body before it is sent.
    if (extra != nullptr) extra(b);
    const int rc = s == PS_L ? lcmd_finish(lm, sp, g->pg_cmd, nullptr)
                             : rcmd_finish(rm, sp, g->pg_cmd, nullptr);
    *reply = b;
    // Callers test rc before they read the body; a negative code means there is no reply to
    // decode.
    return rc;
}

// Passed to sendquery as its hook, this sets the same byte that lcmd_getpoolinfo sets by hand.
void poolbyte(lcmd_body* b) {
    b->lb_data[1] = 2;
}

}  // namespace

int lcmd_getjnlginfo(pairdev* rec, int jnlid, int mu, int unit, const char* cmd) {
    lcmd_spec sp{};
    sp.path = "GETJNLGINFO";
    sp.opcode = 0x80;
    sp.serial = -1;
    sp.page = mu;
    sp.ldev = static_cast<uint16_t>(jnlid);
    sp.flags = 0;
    sp.ftbl = -1;
    sp.unit = unit;
    sp.mu = 0xFF;
    sp.ext = rec->pd_map.ext;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    // sp already holds its own copy of the extension, so clearing the record here, ahead of the
    // exchange, covers success and failure alike.
    rec->pd_map.ext = 0;
    const int rc = lcmd_finish(&m, &sp, cmd, nullptr);
    if (rc < 0) return rc;
    const lcmd_body& b = m.lm_body;
    pairside& p = rec->pd_side[PS_L];
    p.serial = b.lb_serial;
    p.repser = b.lb_serial;
    rec->pd_map.srvserial = b.lb_serial;
    // Two big-endian bytes: 0x01 0x2C gives 300. The same bytes also end up at the tail of
    // jnlinfo.
    p.jnlword = static_cast<int32_t>(lb_getbe(b.lb_data + 504, 2));
    // Offsets 112 and 113 count from the start of the body, not from lb_data, hence the byte view
    // of the whole structure.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&b);
    p.maxmu_rc = raw[112];
    p.maxmu_lc = raw[113];
    p.mudata = b.lb_mu;
    memcpy(p.jnlinfo, b.lb_data, sizeof p.jnlinfo);
    p.repunit = unit;
    return 0;
}

// jnlgid is a field the SHOWPAIR decoder fills from data byte 160, so the journal asked for is the
// one the record holds from an earlier status reply.
int pair_getjnlginfo(pairgrp* g, int i, int s) {
    pairside& p = g->pg_devs[i].pd_side[s];
    lcmd_spec sp;
    devquery(&sp, g, i, s, 0x80, "GETJNLGINFO");
    sp.page = p.mun;
    sp.ldev = p.jnlgid;
    lcmd_msg lm;
    rcmd_msg rm;
    const lcmd_body* b = nullptr;
    const int rc = sendquery(g, i, s, &sp, &lm, &rm, &b, nullptr);
    if (rc < 0) return rc;
    memcpy(p.jnlinfo, b->lb_data, sizeof p.jnlinfo);
    // The local form leaves repunit and repser as they were; pair_getpoolinfo below stores them
    // for both sides.
    if (s == PS_R) {
        p.repunit = b->lb_unit;
        p.repser = b->lb_serial;
    }
    return 0;
}

int lcmd_getpoolinfo(pairdev* rec, int poolid, int unit, const char* cmd) {
    lcmd_spec sp{};
    sp.path = "GETPOOLINFO";
    sp.opcode = 0x81;
    sp.serial = -1;
    sp.ldev = static_cast<uint16_t>(poolid);
    sp.ftbl = -1;
    sp.unit = unit;
    sp.mu = 0xFF;
    sp.ext = rec->pd_map.ext;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    // This has to stand after lcmd_build, which prepares the body, and before lcmd_finish, which
    // sends it.
    m.lm_body.lb_data[1] = 2;
    rec->pd_map.ext = 0;
    const int rc = lcmd_finish(&m, &sp, cmd, nullptr);
    if (rc < 0) return rc;
    const lcmd_body& b = m.lm_body;
    pairside& p = rec->pd_side[PS_L];
    p.serial = b.lb_serial;
    p.repser = b.lb_serial;
    rec->pd_map.srvserial = b.lb_serial;
    p.poolword = static_cast<int32_t>(lb_getbe(b.lb_data + 504, 2));
    memcpy(p.poolinfo, b.lb_data, sizeof p.poolinfo);
    p.repunit = unit;
    return 0;
}

// The pool id comes from sp162, which the SHOWPAIR decoder fills from data byte 162.
int pair_getpoolinfo(pairgrp* g, int i, int s) {
    pairside& p = g->pg_devs[i].pd_side[s];
    lcmd_spec sp;
    devquery(&sp, g, i, s, 0x81, "GETPOOLINFO");
    sp.ldev = static_cast<uint16_t>(p.sp162);
    lcmd_msg lm;
    rcmd_msg rm;
    const lcmd_body* b = nullptr;
    const int rc = sendquery(g, i, s, &sp, &lm, &rm, &b, poolbyte);
    if (rc < 0) return rc;
    p.poolword = static_cast<int32_t>(lb_getbe(b->lb_data + 504, 2));
    memcpy(p.poolinfo, b->lb_data, sizeof p.poolinfo);
    p.repunit = b->lb_unit;
    p.repser = b->lb_serial;
    return 0;
}

int pair_getseqdata(pairgrp* g, int i, int s) {
    pairside& p = g->pg_devs[i].pd_side[s];
    pairmsg m;
    // The code selects a block of 64 groups: ctg 130 gives 0x22 + 2 = 0x24. ctg itself is decoded
    // from SHOWPAIR data byte 43.
    pairmsg_init(&m, g, i, s, seqdata_code(p.ctg), "GETSEQDATA");
    lcmd_body* b = pairmsg_body(&m);
    // These three values come from the side's LDEV information, so a GETLDEV reply should be in
    // the record first; without LDEV numbers the request carries LDEV 0.
    b->lb_ldev = pairside_firstldev(p);
    b->lb_aux = static_cast<uint8_t>(p.gl382);
    b->lb_mu = p.mudata;
    // the failure line names the consistency group: logged here, not by the frame
    const int rc = s == PS_L ? cm_sndrcv(&m.l, 0, LCMD_CLASS, LCMD_MSGSIZE, &m.l)
                             : cm_sndrcv(&m.r, 0, RCMD_CLASS, RCMD_MSGSIZE, &m.r);
    if (rc < 0) {
        dg_logf("[%s] %s(GETSEQDATA) ERROR :rc = %d %s = %d\n", g->pg_cmd,
                s == PS_L ? "L_CMD" : "R_CMD", rc, s == PS_L ? "CTG" : "RCTG", p.ctg);
        return rc;
    }
    // Reached only after a good exchange, so a failure keeps the earlier sequence data.
    memcpy(p.seqdata, b->lb_data, sizeof p.seqdata);
    return 0;
}
