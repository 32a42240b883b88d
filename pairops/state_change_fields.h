// Parameter pieces the three state-change requests share: serial fields and
// words, volume addresses copied from a pair status, LDEV bytes, the identity
// block and the collect-mode mark. Internal to pairops/*_requests.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "pairops/pair_request.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"

// 12 EBCDIC digits of serial at d + off, the big-endian word behind them.
inline void chg_serial(uint8_t* d, int off, int32_t serial, int32_t word) {
    char buf[13];
    ebcdic_ltobuf(buf, serial);
    memcpy(d + off, buf, 12);
    lb_putbe(d + off + 12, static_cast<uint32_t>(word), 2);
}

// A volume address as the pair status reply gave it: port byte, target byte,
// LUN low byte first.
inline void chg_addr(uint8_t* d, int32_t port, int32_t targ, int32_t lun) {
    d[0] = static_cast<uint8_t>(port);
    d[1] = static_cast<uint8_t>(targ);
    d[2] = static_cast<uint8_t>(lun);
    d[3] = static_cast<uint8_t>(lun >> 8);
}

// The volume a state change addresses: by the path the pair status gave
// (mode 100) when the device is addressed by its path and an MU was asked
// for or the request stays local, else by the side's first LDEV.
inline void chg_voladdr(lcmd_body* b, const pairdev& dv, const pairside& o, const pairop_req* rq,
                        int s) {
    if (dv.pd_mode != 0 && (rq->rq_mu != -1 || (rq->rq_flags & RQF_LOCALONLY) != 0)) {
        b->lb_port = o.sp96;
        b->lb_targ = o.sp97;
        b->lb_lun = o.sp98;
        b->lb_ldev = static_cast<uint16_t>(o.sp92);
        b->lb_ftbl = 100;
        b->lb_mu = s == PS_L ? o.mudata : 0xFF;
        b->lb_aux = s == PS_L ? 0 : static_cast<uint8_t>(o.gl382);
    } else {
        b->lb_ldev = pairside_firstldev(o);
        b->lb_mu = o.mudata;
        b->lb_aux = static_cast<uint8_t>(o.gl382);
    }
}

// P-VOL LDEV: low byte at 2, high byte at hioff; S-VOL low byte at 3.
inline void chg_ldevs(uint8_t* d, int hioff, int32_t pvol, int32_t svol) {
    d[2] = static_cast<uint8_t>(pvol);
    d[hioff] = static_cast<uint8_t>(pvol >> 8);
    d[3] = static_cast<uint8_t>(svol);
}

// Identity block at 136-149 and its LDEV (big-endian) at 150-151.
inline void chg_ident(uint8_t* d, const uint8_t* id) {
    memcpy(d + 136, id, PAIRDEV_IDSZ);
}
inline void chg_identldev(uint8_t* d, int32_t ldev) {
    lb_putbe(d + 150, static_cast<uint32_t>(ldev), 2);
}

// Group bits of byte 42 by rq_kind: 0 for the whole group, 0x40 otherwise.
inline uint8_t chg_kindbits(const pairgrp* g) {
    return g->pg_req->rq_kind == RQK_GROUP ? 0 : 0x40;
}
