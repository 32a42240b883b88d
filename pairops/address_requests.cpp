// By-address GETLDEV and SHOWPAIR (see address_requests.h).
#include "pairops/address_requests.h"

#include "cfgreq/request_frame.h"
#include "pairops/consistency_checks.h"
#include "pairops/pair_queries.h"
#include "protocol/command_bodies.h"

namespace {

// The decoders of pair_queries.h work on a device of a context; a scratch
// record is given a context of its own, with no MU-qualified request.
struct onedev {
    pairop_req rq{};
    pairgrp g{};
    explicit onedev(pairdev* d) {
        rq.rq_mu = -1;
        g.pg_devcnt = 1;
        g.pg_devs = d;
        // pg_req points into this same object, so a copied onedev would still refer to the
        // original's rq; build it in place and keep it alive for as long as g is in use.
        g.pg_req = &rq;
    }
};

// Reading also clears the field, even when it held -1. A second request on the same record
// therefore sends extension 0, not none, unless the caller stores a value again first.
int32_t takeext(pairdev* rec) {
    const int32_t e = rec->pd_map.ext;
    rec->pd_map.ext = 0;
    return e;
}

int getldev(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun, uint8_t flags,
            int32_t unit, const char* prog, bool form2) {
    lcmd_spec sp;
    // The extension is taken while the arguments are evaluated, so it is used up even when the
    // send below fails; form2 skips the call and leaves it in the record.
    addrreq_spec(&sp, LB_OP_GETLDEV, "GETLDEV", port, targ, lun, mun, flags, unit,
                 form2 ? -1 : takeext(rec));
    if (form2) sp.ftbl = 100;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    const int rc = lcmd_finish(&m, &sp, prog, nullptr);
    if (rc < 0) return rc;
    // Reached only after a successful reply. The one-device context points at rec itself, so the
    // decoder fills the caller's record directly as device 0.
    onedev o(rec);
    pairq_decode_getldev(&o.g, 0, PS_L, m.lm_body);
    rec->pd_side[PS_L].unit = unit;
    return 0;
}

}  // namespace

void addrreq_spec(lcmd_spec* sp, uint8_t opcode, const char* path, int32_t port, int32_t targ,
                  int32_t lun, int32_t mun, uint8_t flags, int32_t unit, int32_t ext) {
    // Defaults go in first because the lines below replace single fields. Callers adjust what is
    // left, such as ftbl, ldev or aux, before lcmd_build turns the spec into message bytes.
    lcmd_spec_init(sp, nullptr, opcode, path);
    sp->serial = -1;
    sp->port = port;
    sp->targ = targ;
    sp->lun = lun;
    sp->page = mun;
    sp->flags = static_cast<uint8_t>(flags | LB_FLAG_REQ);
    sp->ftbl = -1;
    sp->unit = unit;
    sp->mu = 0xFF;
    sp->ext = ext;
    sp->sessform = LCMD_SESS_NONE;
}

int lcmd_getldev_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                      uint8_t flags, int32_t unit, const char* prog) {
    return getldev(rec, port, targ, lun, mun, flags, unit, prog, false);
}

int lcmd_getldev_addr2(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                       uint8_t flags, int32_t unit, const char* prog) {
    return getldev(rec, port, targ, lun, mun, flags, unit, prog, true);
}

int lcmd_showpair_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                       uint8_t flags, uint16_t ldev, int32_t unit, const char* prog) {
    pairside& p = rec->pd_side[PS_L];
    lcmd_spec sp;
    addrreq_spec(&sp, 0x20, "SHOWPAIR", port, targ, lun, mun, flags, unit, takeext(rec));
    sp.ldev = ldev;
    sp.aux = static_cast<uint8_t>(p.gl382);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    const int rc = lcmd_finish(&m, &sp, prog, nullptr);
    if (rc < 0) return rc;
    // The decoder overwrites sp50, so the old value is held across the call and put back
    // afterwards.
    const uint8_t sp50 = p.sp50;
    onedev o(rec);
    pairq_decode_showpair(&o.g, 0, PS_L, m.lm_body, 0);
    const uint8_t* d = m.lm_body.lb_data;
    p.sp50 = sp50;
    // Replaces the fence the decoder chose, so it has to follow the decode. A byte of 0x04 selects
    // [1][0], level 1; 0x40 selects [0][1], level 2; 0x44 selects [1][1], also level 2.
    p.fence = fence_bits_tbl[(d[46] >> 2) & 1][(d[46] >> 6) & 1];
    p.sp60[12] = 0;
    p.unit = unit;
    return 0;
}
