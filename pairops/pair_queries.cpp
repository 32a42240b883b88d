// Pair status, LDEV and remote configuration queries, with their reply
// decoders driven by tables of (data offset, width, encoding, field).
#include "pairops/pair_queries.h"

#include <cstddef>
#include <cstring>

#include "pairops/command_messages.h"
#include "pairops/consistency_checks.h"
#include "platform/debug_log.h"
#include "platform/number_text.h"
#include "protocol/config_stream.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

namespace {

// rows_fit and decode both switch on this without a default. A new encoding needs a case in each,
// or its rows pass the check with their field size untested and are then skipped in decoding.
enum dec_enc : uint8_t {
    E_U8,     // one byte
    E_BE16,   // big-endian 16 bits
    E_LE16,   // low byte first
    E_BE32,   // big-endian 32 bits
    E_EBC12,  // 12 EBCDIC digits
    E_TEXT,   // text of at most width characters, the field cleared first
    E_COPY,   // width bytes as they stand
};

// One row moves one value from the reply's data area into a pairside field. For the integer
// encodings decode reads a fixed number of bytes and uses width only through the bounds check, so
// width must match the encoding.
struct dec_row {
    uint16_t off;    // data offset
    uint16_t width;  // bytes read (E_TEXT: the character limit)
    dec_enc enc;
    uint16_t field;  // offsetof(pairside, ...)
    uint16_t fsize;  // sizeof the field
    uint8_t form;    // 0: always; else the PAIRQ_* form bit that enables it
};

// Offset and size are taken from the same field name, so a field that changes type or place is
// followed by its row without edits.
#define ROW(off, w, enc, f, form)                                     \
    dec_row {                                                         \
        off, w, enc, offsetof(pairside, f), sizeof(pairside::f), form \
    }

// The PAIRQ_ADDRROWS rows are skipped for a plain local SHOWPAIR, leaving those fields at their
// previous values. Values that need bits combined, such as fence and status, are worked out in
// pairq_decode_showpair after these rows.
constexpr dec_row showpair_rows[] = {
    ROW(6, 12, E_EBC12, ser1, 0),
    ROW(18, 2, E_BE16, sp18, PAIRQ_ADDRROWS),
    ROW(20, 12, E_EBC12, ser2, 0),
    ROW(32, 2, E_BE16, sp32, 0),
    ROW(40, 1, E_U8, sp40, 0),
    ROW(41, 1, E_U8, sp41, 0),
    ROW(42, 1, E_U8, attr, 0),
    ROW(43, 1, E_U8, ctg, 0),
    ROW(50, 1, E_U8, sp50, 0),
    ROW(60, 12, E_TEXT, sp60, 0),
    ROW(92, 2, E_BE16, sp92, 0),
    ROW(94, 2, E_BE16, sp94, 0),
    ROW(96, 1, E_U8, sp96, PAIRQ_ADDRROWS),
    ROW(97, 1, E_U8, sp97, PAIRQ_ADDRROWS),
    ROW(98, 2, E_LE16, sp98, PAIRQ_ADDRROWS),
    ROW(100, 1, E_U8, sp100, 0),
    ROW(101, 1, E_U8, sp101, 0),
    ROW(102, 2, E_LE16, sp102, 0),
    ROW(104, 1, E_U8, sp104, 0),
    ROW(105, 1, E_U8, sp105, 0),
    ROW(120, 1, E_U8, sp120, 0),
    ROW(121, 1, E_U8, sp121, 0),
    ROW(122, 1, E_U8, sp122, 0),
    ROW(123, 1, E_U8, sp123, 0),
    ROW(160, 1, E_U8, jnlgid, 0),
    ROW(161, 1, E_U8, sp161, 0),
    ROW(162, 1, E_U8, sp162, 0),
    ROW(163, 1, E_U8, sp163, 0),
    ROW(164, 4, E_BE32, sp164, 0),
    ROW(168, 31, E_TEXT, sp168, 0),
    ROW(214, 1, E_U8, sp214, 0),
    ROW(216, 14, E_COPY, id1, 0),
    ROW(232, 14, E_COPY, id2, 0),
    ROW(246, 1, E_U8, sp246, 0),
    ROW(247, 1, E_U8, sp247, 0),
    ROW(250, 1, E_U8, sp250, 0),
    ROW(251, 1, E_U8, sp251, 0),
    ROW(296, 1, E_U8, sp296, 0),
    ROW(297, 31, E_TEXT, peer1, 0),
    ROW(329, 31, E_TEXT, peer2, 0),
    ROW(361, 63, E_TEXT, peer3, 0),
    ROW(425, 9, E_COPY, sp425, 0),
    ROW(434, 2, E_BE16, sp434, 0),
};

// The first row keeps the block as sent, since pairside_ldevno reads the count and LDEV numbers
// from its raw big-endian bytes. The other rows hold single values in host order.
constexpr dec_row getldev_rows[] = {
    ROW(0, PAIRDEV_LDEVSZ, E_COPY, ldev, 0), ROW(258, 1, E_U8, glval, 0),
    ROW(268, 2, E_BE16, gl268, 0),           ROW(382, 2, E_BE16, gl382, 0),
    ROW(434, 2, E_BE16, gl434, 0),           ROW(436, 2, E_BE16, gl436, 0),
    ROW(438, 2, E_BE16, gl438, 0),
};
#undef ROW

// Every row reads inside the data area and writes inside its field.
template <size_t N>
constexpr bool rows_fit(const dec_row (&rows)[N]) {
    for (const dec_row& r : rows) {
        // The sum is computed as int, so two 16-bit values cannot wrap round and slip past the
        // limit.
        if (r.off + r.width > LCMD_DATASIZE) return false;
        switch (r.enc) {
            case E_U8:
            case E_BE16:
            case E_LE16:
            case E_BE32:
                // These are the three sizes store can write.
                if (r.fsize != 1 && r.fsize != 2 && r.fsize != 4) return false;
                break;
            case E_EBC12:
                if (r.fsize != 4) return false;
                break;
            case E_TEXT:
                // The field must be strictly larger than the limit so that a zero byte remains
                // after a full-length text: 31 characters need at least 32 bytes.
                if (r.fsize <= r.width) return false;
                break;
            case E_COPY:
                if (r.fsize != r.width) return false;
                break;
        }
    }
    return true;
}
// The tables are checked at compile time, which is why decode does no bounds checks of its own.
static_assert(rows_fit(showpair_rows));
static_assert(rows_fit(getldev_rows));

// Writes v in host byte order at the field's own size. A narrower field keeps the low bytes, so
// 0x1234 in one byte leaves 0x34; in four bytes 0xFFFFFFFF becomes -1.
void store(uint8_t* f, int fsize, uint32_t v) {
    if (fsize == 1) {
        *f = static_cast<uint8_t>(v);
    } else if (fsize == 2) {
        uint16_t x = static_cast<uint16_t>(v);
        memcpy(f, &x, 2);
    } else {
        int32_t x = static_cast<int32_t>(v);
        memcpy(f, &x, 4);
    }
}

template <size_t N>
void decode(const dec_row (&rows)[N], const uint8_t* d, pairside& p, int form) {
    auto* base = reinterpret_cast<uint8_t*>(&p);
    for (const dec_row& r : rows) {
        // Form 0 rows pass in every case; others need their bit in form, so a form of PAIRQ_MUECHO
        // alone still skips the PAIRQ_ADDRROWS rows.
        if (r.form != 0 && (r.form & form) == 0) continue;
        uint8_t* f = base + r.field;
        const uint8_t* s = d + r.off;
        switch (r.enc) {
            case E_U8:
                store(f, r.fsize, s[0]);
                break;
            case E_BE16:
                store(f, r.fsize, lb_getbe(s, 2));
                break;
            case E_LE16:
                // Low byte first: 0x34 0x12 gives 0x1234.
                store(f, r.fsize, s[0] | (s[1] << 8));
                break;
            case E_BE32:
                store(f, r.fsize, lb_getbe(s, 4));
                break;
            case E_EBC12:
                store(f, r.fsize, static_cast<uint32_t>(ebcdic_atol(s)));
                break;
            case E_TEXT:
                memset(f, 0, r.fsize);
                // The copy stops at the first zero byte or at the limit, and the preceding clear
                // supplies the terminator and removes any longer old text.
                memcpy(f, s, strnlen(reinterpret_cast<const char*>(s), r.width));
                break;
            case E_COPY:
                memcpy(f, s, r.width);
                break;
        }
    }
}

// True when the device has a non-zero mode and the request names an MU or is local only. It
// decides both the opcode sent and whether the MU echo is taken, so the two stay in step.
bool muform(const pairgrp* g, const pairdev& dv) {
    const pairop_req* rq = g->pg_req;
    return dv.pd_mode != 0 && (rq->rq_mu != -1 || (rq->rq_flags & RQF_LOCALONLY) != 0);
}

// SHOWPAIR family: opcode choice, request, decode.
int showpair(pairgrp* g, int i, int s, bool pform) {
    pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    const bool mu = pform && muform(g, dv);
    const char* path = pform ? "SHOWPAIRP" : "SHOWPAIR";
    pairmsg m;
    // A P form without an MU qualification still sends 0x20; only the logged name differs from the
    // plain query.
    pairmsg_init(&m, g, i, s, mu ? 0x21 : 0x20, path);
    lcmd_body* b = pairmsg_body(&m);
    // LDEV, aux and MU byte come from the side's LDEV information, so GETLDEV belongs before
    // SHOWPAIR on a fresh record.
    b->lb_ldev = pairside_firstldev(p);
    b->lb_aux = static_cast<uint8_t>(p.gl382);
    b->lb_mu = p.mudata;
    int rc = pairmsg_send(&m, g);
    if (rc < 0) return rc;
    int form = 0;
    if (pform || s == PS_R) form |= PAIRQ_ADDRROWS;
    if (pform) form |= PAIRQ_MUECHO;
    pairq_decode_showpair(g, i, s, *b, form);
    return 0;
}

int getldev(pairgrp* g, int i, int s) {
    pairside& p = g->pg_devs[i].pd_side[s];
    pairmsg m;
    pairmsg_init(&m, g, i, s, LB_OP_GETLDEV, "GETLDEV");
    lcmd_body* b = pairmsg_body(&m);
    // Only the remote request repeats what the record already knows of the volume; the local one
    // goes out as pairmsg_init prepared it.
    if (s == PS_R) {
        b->lb_ldev = pairside_firstldev(p);
        b->lb_aux = static_cast<uint8_t>(p.gl382);
        b->lb_mu = p.mudata;
    }
    int rc = pairmsg_send(&m, g);
    if (rc < 0) return rc;
    pairq_decode_getldev(g, i, s, *b);
    return 0;
}

// Stops at the first non-zero result, leaving earlier devices updated and later ones untouched. A
// group without devices gives 0.
template <typename F>
int alldevs(pairgrp* g, F fn) {
    for (int i = 0; i < g->pg_devcnt; ++i)
        if (int rc = fn(g, i); rc != 0) return rc;
    return 0;
}

}  // namespace

// A result of 0 can also be a real LDEV 0; use pairside_ldevno, which returns -1, where the
// difference matters.
uint16_t pairside_firstldev(const pairside& p) {
    int32_t v = pairside_ldevno(p, 0);
    return v < 0 ? 0 : static_cast<uint16_t>(v);
}

// Bytes 00 02 01 00 01 01 mean two numbers: k = 1 reads offset 4 and gives 257, k = 2 gives -1.
// With the count capped at 232, the last read is at bytes 464-465.
int32_t pairside_ldevno(const pairside& p, int k) {
    uint32_t cnt = lb_getbe(p.ldev, 2);
    if (cnt > PAIRQ_MAXLDEVS) cnt = PAIRQ_MAXLDEVS;
    if (k < 0 || static_cast<uint32_t>(k) >= cnt) return -1;
    return static_cast<int32_t>(lb_getbe(p.ldev + 2 + 2 * k, 2));
}

void pairq_decode_showpair(pairgrp* g, int i, int s, const lcmd_body& b, int form) {
    pairdev& dv = g->pg_devs[i];
    pairside& p = dv.pd_side[s];
    const uint8_t* d = b.lb_data;
    decode(showpair_rows, d, p, form);
    // Bit 2 of byte 46 picks the row and bit 6 the column, so 0x44 selects [1][1].
    p.fence = fence_bits_tbl[(d[46] >> 2) & 1][(d[46] >> 6) & 1];
    p.voltype = (d[1] >> 7) & 1;
    p.stcode = d[0];
    p.stat = pairstat_group(p.voltype, p.stcode);
    // Either of the top two bits of sp104 overrides the status. This must follow the normal
    // assignment, which would otherwise replace 10 and 6 with the raw status and its group.
    if ((p.sp104 & 0xC0) != 0) {
        p.stcode = 10;
        p.stat = 6;
    }
    // a cleared identity field leaves the first identifier empty
    if (lb_getbe(d + 220, 4) == 0) p.id1[0] = 0;
    // Runs after the table lookup because it replaces that result: attribute bit 7 means an async
    // fence unless bit 0 of the device's mode is set.
    if ((p.attr & 0x80) != 0 && (dv.pd_mode & 1) == 0) p.fence = FENCE_ASYNC;
    p.repb97 = b.lb_stat;
    if ((form & PAIRQ_MUECHO) != 0 && muform(g, dv)) {
        // savedmu is -1 until the first echo. The test keeps the original MU number when the query
        // is repeated, as mun by then holds an echoed value.
        if (p.savedmu == -1) p.savedmu = p.mun;
        p.mun = b.lb_mun;
    }
}

void pairq_decode_getldev(pairgrp* g, int i, int s, const lcmd_body& b) {
    pairside& p = g->pg_devs[i].pd_side[s];
    const uint8_t* d = b.lb_data;
    decode(getldev_rows, d, p, 0);
    if (s == PS_L) {
        // Each capacity is 48 bits in two pieces, the high 16 bits stored apart from the low 32.
        // High 1 with low 0 gives 4294967296. The widening comes before the shift, since a 32-bit
        // value cannot be shifted by 32.
        p.cap2 = (uint64_t{lb_getbe(d + 402, 2)} << 32) | lb_getbe(d + 352, 4);
        p.cap1 = (uint64_t{lb_getbe(d + 406, 2)} << 32) | lb_getbe(d + 356, 4);
    }
    // An identifier starting with a zero byte counts as absent, so id1 keeps what an earlier reply
    // put there.
    if (d[452] != 0) memcpy(p.id1, d + 452, PAIRDEV_IDSZ);
    p.maxmu_rc = b.lb_rcmus;
    p.maxmu_lc = b.lb_lcmus;
    // Later SHOWPAIR and GETSEQDATA requests for this side send this byte back in lb_mu.
    p.mudata = b.lb_mu;
}

int lcmd_showpair(pairgrp* g, int i) {
    return showpair(g, i, PS_L, false);
}
int lcmd_showpairp(pairgrp* g, int i) {
    return showpair(g, i, PS_L, true);
}
int rcmd_showpair(pairgrp* g, int i) {
    return showpair(g, i, PS_R, false);
}
int rcmd_showpairp(pairgrp* g, int i) {
    return showpair(g, i, PS_R, true);
}
int lcmd_getldev(pairgrp* g, int i) {
    return getldev(g, i, PS_L);
}
int rcmd_getldev(pairgrp* g, int i) {
    return getldev(g, i, PS_R);
}

int rrdcfg_getdev(pairgrp* g, int i) {
    pairdev& dv = g->pg_devs[i];
    rrdcfg_msg m;
    // Clearing the whole message first means any part not filled below is sent as zeros.
    memset(&m, 0, sizeof m);
    rdcfg_putname(m.grpname, g->pg_name);
    rdcfg_putname(m.grpname2, g->pg_name);
    rdcfg_putname(m.devname, dv.pd_name);
    int rc = cm_sndrcv(&m, 0, R_RDCFG, R_RDCFG_SIZE, &m);
    if (rc < 0) {
        dg_logf("[%s] R_RDCFG ERROR :rc = %d\n", g->pg_cmd, rc);
        dg_logf("grpname=%s devname=%s\n", g->pg_name, dv.pd_name);
        return rc;
    }
    rdcfg_entry e;
    rdcfg_getentry(&m, &e);
    // The group's remote ident is copied only once the device's entry has been accepted, so a
    // refused entry does not change it.
    if (int r = pairdev_fillcfg(g, i, PS_R, e); r < 0) return r;
    rdcfg_getname(g->pg_side[PS_R].ident, e.ident);
    return 0;
}

int lcmd_showpair_all(pairgrp* g) {
    return alldevs(g, lcmd_showpair);
}
int rcmd_showpair_all(pairgrp* g) {
    return alldevs(g, rcmd_showpair);
}
int lcmd_getldev_all(pairgrp* g) {
    return alldevs(g, lcmd_getldev);
}
// Each device's reply sets the same group-wide remote ident, so after a full run it holds the last
// device's value.
int rrdcfg_getdev_all(pairgrp* g) {
    return alldevs(g, rrdcfg_getdev);
}
int rcmd_getldev_all(pairgrp* g) {
    return alldevs(g, rcmd_getldev);
}
