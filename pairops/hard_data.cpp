// Hard-data read and write (see hard_data.h).
#include "pairops/hard_data.h"

#include <cstring>

#include "cfgreq/request_frame.h"
#include "pairops/address_requests.h"
#include "pairops/command_messages.h"
#include "pairops/pair_queries.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

// Reads the hard data of a local volume into its pairdev and writes it back with changes. The read
// by device index and the read by address both end in decode, which spreads the reply over the
// record. The write merges the request with that record: a flagged field comes from the request,
// and the others repeat what the record holds. A read should therefore come before
// lcmd_setharddata, which does not update the record itself.
constexpr uint8_t OP_GETHARDDATA = 0xCC;
constexpr uint8_t OP_SETHARDDATA = 0xCB;

uint64_t be48(const uint8_t* p) {
    // Bytes 00 01 00 00 00 02 give 0x100000002.
    return (uint64_t{lb_getbe(p, 2)} << 32) | lb_getbe(p + 2, 4);
}

// limit must be below fsize: the cleared field then keeps a NUL even when the source has none
// within limit.
void puttext(char* f, size_t fsize, const uint8_t* s, size_t limit) {
    memset(f, 0, fsize);
    memcpy(f, s, strnlen(reinterpret_cast<const char*>(s), limit));
}

void decode(pairdev* dv, const lcmd_body& b, int32_t sentserial, int32_t sentunit) {
    const uint8_t* d = b.lb_data;
    pairside& p = dv->pd_side[PS_L];
    dv->pd_hd0 = d[0];
    dv->pd_hd16 = d[16];
    dv->pd_hd24 = d[24];
    dv->pd_hd32 = d[32];
    dv->pd_hd12 = d[12];
    dv->pd_hd38 = d[38];
    p.sp123 = d[61];
    dv->pd_hd62 = d[62];
    dv->pd_hd64 = static_cast<int32_t>(lb_getbe(d + 64, 4));
    dv->pd_hd2 = be48(d + 2);
    // The 48-bit value is split in the data area: its upper 16 bits sit at offset 14 and its lower
    // 32 at offset 8, with pd_hd12 in between. setdata splits it the same way.
    dv->pd_hd8 = (uint64_t{lb_getbe(d + 14, 2)} << 32) | lb_getbe(d + 8, 4);
    for (int k = 0; k < 4; ++k) dv->pd_hd40[k] = static_cast<int32_t>(lb_getbe(d + 40 + 4 * k, 4));
    dv->pd_hd68 = d[68];
    // Replaces the serial of the configuration entry; repser keeps the one passed in, which is -1
    // for a read by address.
    p.serial = static_cast<int32_t>(lb_getbe(d + 69, 4));
    puttext(p.peer1, sizeof p.peer1, d + 297, 31);
    puttext(p.peer2, sizeof p.peer2, d + 329, 31);
    puttext(p.peer3, sizeof p.peer3, d + 361, 63);
    p.repb97 = b.lb_stat;
    p.repser = sentserial;
    p.repunit = sentunit;
}

// Device i's local volume, addressed as the local queries address it.
void devhead(pairmsg* m, const pairgrp* g, int i, uint8_t op, const char* path) {
    const pairside& p = g->pg_devs[i].pd_side[PS_L];
    pairmsg_init(m, g, i, PS_L, op, path);
    lcmd_body* b = pairmsg_body(m);
    b->lb_ldev = pairside_firstldev(p);
    b->lb_aux = static_cast<uint8_t>(p.gl382);
    b->lb_mu = p.mudata;
}

// The data area of the write.
void setdata(uint8_t* d, const pairdev& dv, const pairop_req& rq) {
    const uint32_t f = rq.rq_flags;
    const pairop_hard& h = rq.rq_hard;
    d[0] = (f & RQF_HD0) ? h.hd_bytes[0] : dv.pd_hd0;
    if (f & RQF_HDGROUPS) {
        // The request holds its bytes lowest first and the data area is big-endian, so hd_grp1[0]
        // lands in d[7] and hd_grp1[5] in d[2]. The second group follows the split layout, its two
        // highest bytes going to d[15] and d[14].
        for (int k = 0; k < 6; ++k) d[7 - k] = h.hd_grp1[k];
        for (int k = 0; k < 4; ++k) d[11 - k] = h.hd_grp2[k];
        d[15] = h.hd_grp2[4];
        d[14] = h.hd_grp2[5];
    } else {
        lb_putbe(d + 2, static_cast<uint32_t>(dv.pd_hd2 >> 32) & 0xFFFF, 2);
        lb_putbe(d + 4, static_cast<uint32_t>(dv.pd_hd2), 4);
        lb_putbe(d + 8, static_cast<uint32_t>(dv.pd_hd8), 4);
        lb_putbe(d + 14, static_cast<uint32_t>(dv.pd_hd8 >> 32) & 0xFFFF, 2);
    }
    d[12] = (f & RQF_HD12) ? h.hd_bytes[5] : dv.pd_hd12;
    d[16] = (f & RQF_HD16) ? h.hd_bytes[1] : dv.pd_hd16;
    d[20] = 1, d[21] = 1, d[22] = 3, d[23] = 2;
    d[24] = (f & RQF_HD24) ? h.hd_bytes[2] : dv.pd_hd24;
    // Depends on the merged d[24], so it must come after it: 0x10 gives 12, 0 gives 14.
    d[28] = (d[24] & 0x10) ? 12 : 14;
    d[29] = 2, d[30] = 15, d[31] = 4;
    d[32] = (f & RQF_HD32) ? h.hd_bytes[3] : dv.pd_hd32;
    d[36] = 4, d[37] = 4;
    d[38] = (f & RQF_HD38) ? h.hd_bytes[4] : dv.pd_hd38;
    if (f & RQF_RETENTION) {
        d[60] = 1;
        d[61] = h.hd_mask;
        lb_putbe(d + 64, h.hd_value, 4);
    }
}

}  // namespace

int lcmd_getharddata(pairgrp* g, int i) {
    pairdev& dv = g->pg_devs[i];
    pairmsg m;
    devhead(&m, g, i, OP_GETHARDDATA, "GETHARDDATA");
    const int32_t serial = m.sp.serial;
    const int32_t unit = m.sp.unit;
    const int rc = pairmsg_send(&m, g);
    if (rc < 0) return rc;
    decode(&dv, *pairmsg_body(&m), serial, unit);
    return 0;
}

int lcmd_getharddata_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                          uint8_t flags, uint16_t ldev, int32_t unit, const char* prog) {
    const int32_t ext = rec->pd_map.ext;
    // The extension word serves one request; it is cleared before the send, so a failed command
    // uses it up too.
    rec->pd_map.ext = 0;
    lcmd_spec sp;
    addrreq_spec(&sp, OP_GETHARDDATA, "GETHARDDATA", port, targ, lun, mun, flags, unit, ext);
    sp.ldev = ldev;
    sp.aux = static_cast<uint8_t>(rec->pd_side[PS_L].gl382);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    const int rc = lcmd_finish(&m, &sp, prog, nullptr);
    if (rc < 0) return rc;
    decode(rec, m.lm_body, -1, unit);
    return 0;
}

int lcmd_setharddata(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairop_req& rq = *g->pg_req;
    pairmsg m;
    devhead(&m, g, i, OP_SETHARDDATA, "SETHARDDATA");
    pairmsg_statechange(&m, g, i);
    uint8_t* d = pairmsg_body(&m)->lb_data;
    setdata(d, dv, rq);
    // Tests the merged bytes, so a request that sets only d[0] to 0x40 is refused when the
    // record's pd_hd12 is 0.
    if ((d[0] & 0xC0) != 0 && d[12] == 0) return EX_ERANGE;
    if ((rq.rq_flags & RQF_RETENTION) != 0 &&
        (dv.pd_side[PS_L].sp123 & dv.pd_hd62 & ~rq.rq_hard.hd_mask) != 0) {
        dg_logf("[%s] Retention time is left. :R-time=%d, (DRflag=%x,inputflag=%x)\n", g->pg_cmd,
                dv.pd_hd64, dv.pd_hd62, rq.rq_hard.hd_mask);
        return EX_EPRORT;
    }
    const int rc = pairmsg_send(&m, g);
    return rc < 0 ? rc : 0;
}
