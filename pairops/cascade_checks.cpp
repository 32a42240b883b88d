// Record copy and checks of a cascaded create.
#include "pairops/cascade_checks.h"

#include <cstring>

#include "pairops/consistency_checks.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

// Prepares and judges a cascaded create. The table built with this macro lists, by name, offset,
// length and copy rule, the fields that pairgrp_copyrdev moves from the cascade context's remote
// half to the main context's local half. The checks further down read that local half, so the copy
// for a device has to run before them, and peer2 then supplies the device name in their log lines.
// Two of them hand over to the ordinary checks for the actual comparison, and the group check
// keeps its reference values in the context between calls.
#define CRD(f, how) \
    { #f, offsetof(pairside, f), sizeof(pairside::f), how }

// Not copied, on purpose: the journal, pool, sequence and sync-point areas
// (jnlword .. ctqm) belong to the later queries of the main context's own
// volume; sp162 and sp214 are requests' scratch values; crflag and savedmu
// record what this context did; cap1 / cap2 are the local disk's.
const copyrdev_row copyrdev_tbl[] = {
    // configuration entry
    CRD(serial, CRD_PLAIN),
    CRD(cfgval, CRD_PLAIN),
    CRD(port, CRD_PLAIN),
    CRD(targ, CRD_PLAIN),
    CRD(lun, CRD_PLAIN),
    CRD(mun, CRD_PLAIN),
    CRD(unit, CRD_PLAIN),
    CRD(cfgw1, CRD_PLAIN),
    CRD(cfgw2, CRD_PLAIN),
    CRD(cfgv3, CRD_PLAIN),
    CRD(cfgattr, CRD_PLAIN),
    CRD(cfgmu, CRD_PLAIN),
    CRD(multidkc, CRD_PLAIN),
    CRD(jgiven, CRD_PLAIN),
    CRD(jnlid, CRD_PLAIN),
    CRD(jnl, CRD_PLAIN),
    // status
    CRD(stat, CRD_PLAIN),
    CRD(stcode, CRD_PLAIN),
    CRD(fence, CRD_PLAIN),
    CRD(voltype, CRD_PLAIN),
    CRD(ser1, CRD_PLAIN),
    CRD(ser2, CRD_PLAIN),
    // LDEV information
    CRD(ldev, CRD_PLAIN),
    CRD(glval, CRD_PLAIN),
    CRD(gl268, CRD_PLAIN),
    CRD(gl382, CRD_PLAIN),
    CRD(gl434, CRD_PLAIN),
    CRD(gl436, CRD_PLAIN),
    CRD(gl438, CRD_PLAIN),
    CRD(mudata, CRD_PLAIN),
    CRD(maxmu_rc, CRD_PLAIN),
    CRD(maxmu_lc, CRD_PLAIN),
    // pair status reply
    CRD(sp18, CRD_PLAIN),
    CRD(sp32, CRD_PLAIN),
    CRD(sp92, CRD_PLAIN),
    CRD(sp94, CRD_PLAIN),
    CRD(sp96, CRD_PLAIN),
    CRD(sp97, CRD_PLAIN),
    CRD(sp98, CRD_PLAIN),
    CRD(sp100, CRD_PLAIN),
    CRD(sp101, CRD_PLAIN),
    CRD(sp102, CRD_PLAIN),
    CRD(sp40, CRD_PLAIN),
    CRD(sp41, CRD_PLAIN),
    CRD(sp50, CRD_PLAIN),
    CRD(sp120, CRD_PLAIN),
    CRD(sp121, CRD_PLAIN),
    CRD(sp122, CRD_PLAIN),
    CRD(sp296, CRD_PLAIN),
    CRD(ctg, CRD_PLAIN),
    CRD(attr, CRD_PLAIN),
    CRD(repb97, CRD_PLAIN),
    CRD(jnlgid, CRD_PLAIN),
    CRD(sp104, CRD_PLAIN),
    CRD(sp105, CRD_PLAIN),
    CRD(sp123, CRD_PLAIN),
    CRD(sp161, CRD_PLAIN),
    CRD(sp163, CRD_PLAIN),
    CRD(sp164, CRD_PLAIN),
    CRD(sp425, CRD_PLAIN),
    CRD(sp434, CRD_PLAIN),
    CRD(sp246, CRD_PLAIN),
    CRD(sp247, CRD_PLAIN),
    CRD(sp250, CRD_PLAIN),
    CRD(sp251, CRD_PLAIN),
    // texts and identities
    CRD(sp60, CRD_TEXT),
    CRD(peer1, CRD_TEXT),
    CRD(peer2, CRD_TEXT),
    CRD(peer3, CRD_TEXT),
    CRD(sp168, CRD_NULFILL),
    CRD(id1, CRD_IFSET),
    CRD(id2, CRD_IFSET),
};
// The header declares the table without a bound, so its row count can only be taken here, where
// the initialiser is visible; adding a CRD row updates it.
const size_t copyrdev_rows = sizeof copyrdev_tbl / sizeof copyrdev_tbl[0];

#undef CRD

// Offsets in the table are relative to a pairside, and both halves have that type, so one offset
// serves source and target. The index i is used for both contexts and is not range-checked: each
// must hold a device i.
int pairgrp_copyrdev(pairgrp* a, pairgrp* b, int i) {
    auto* to = reinterpret_cast<uint8_t*>(&a->pg_devs[i].pd_side[PS_L]);
    const auto* from = reinterpret_cast<const uint8_t*>(&b->pg_devs[i].pd_side[PS_R]);
    for (size_t k = 0; k < copyrdev_rows; ++k) {
        const copyrdev_row& r = copyrdev_tbl[k];
        uint8_t* d = to + r.off;
        const uint8_t* s = from + r.off;
        switch (r.how) {
            case CRD_PLAIN:
                memcpy(d, s, r.len);
                break;
            // With a field of 16 bytes at most 15 characters are copied, so the terminator lands
            // at index 15 at the latest. Bytes behind the terminator keep their old content.
            case CRD_TEXT: {
                // B's text may fill its field without a terminator
                const size_t n = strnlen(reinterpret_cast<const char*>(s), r.len - 1);
                memcpy(d, s, n);
                d[n] = 0;
                break;
            }
            // Here a value may fill the whole field without a NUL: n then equals r.len and the
            // memset clears nothing. A shorter value has its tail zeroed, so nothing of the longer
            // old value remains.
            case CRD_NULFILL: {
                const size_t n = strnlen(reinterpret_cast<const char*>(s), r.len);
                memcpy(d, s, n);
                memset(d + n, 0, r.len - n);
                break;
            }
            // An identity that starts with a zero byte counts as absent, and A keeps the one it
            // already has.
            case CRD_IFSET:
                if (s[0] != 0) memcpy(d, s, r.len);
                break;
        }
    }
    return 0;
}

int chk_voltype_cas(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    // Either matching side is enough to pass, as is an unpaired volume. A paired local P-VOL
    // facing a remote S-VOL meets none of the three conditions and is refused.
    if (l.stat == 0 || l.voltype == VOLTYPE_SVOL || r.voltype == VOLTYPE_PVOL) return 0;
    dg_logf(
        "[%s] Inconsist of volume type and descibed option: devname:%s, local(remote2) voltype "
        ":%s, remote voltype :%s\n",
        g->pg_cmd, l.peer2, voltype_name(l.voltype), voltype_name(r.voltype));
    return EX_INCSTG;
}

// Compares with the fence the request asks for, not with the remote half; an unpaired volume has
// no fence to contradict it and passes.
int chk_fence_cas(pairgrp* g, int i) {
    const pairside& l = g->pg_devs[i].pd_side[PS_L];
    const int32_t want = g->pg_req->rq_fence;
    if (l.stat == 0 || l.fence == want) return 0;
    dg_logf(
        "[%s] Inconsist of disk fencelevel and described fencelevel: devname:%s, fencelevel: %s, "
        "other fencelevel:%s\n",
        g->pg_cmd, l.peer2, fence_name(l.fence), fence_name(want));
    return EX_INCSTG;
}

int chk_ctgid_cas(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    if (l.stat == 0) return 0;
    // The references live in the context and carry over from one device to the next, so they must
    // be -1 before the first call for a group. A CTG configured for the group's local side takes
    // precedence over the volume's own. If both are -1, the reference stays unset and the next
    // paired device supplies it.
    if (g->pg_refctg == -1)
        g->pg_refctg = g->pg_side[PS_L].ctgid != -1 ? g->pg_side[PS_L].ctgid : l.ctg;
    // The mask leaves 0 or 0x80, neither of which is -1, so once set the kind is not taken again
    // from a later device.
    if (g->pg_refkind == -1) g->pg_refkind = l.attr & 0x80;
    // Kind is tested before CTGID, so a volume that differs in both is reported as EX_ENQVOL.
    if ((l.attr & 0x80) != g->pg_refkind) {
        dg_logf("local:[%s] Inconsist of volume type (%s)in devname[%s]\n", g->pg_cmd,
                ctgkind_names[dv.pd_mode & 1], l.peer2);
        return EX_ENQVOL;
    }
    if (l.ctg != g->pg_refctg) {
        dg_logf("local:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", g->pg_cmd, l.ctg,
                l.peer2, g->pg_refctg);
        return EX_ENQCTG;
    }
    return 0;
}

int chk_volsize_cas(pairgrp* g, int i) {
    return chk_volsize_named(g, i, g->pg_devs[i].pd_side[PS_L].peer2);
}

int chk_muno_cas(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& r = dv.pd_side[PS_R];
    // For a remote copy without a journal, MU 1 stops here while MU 0 goes on. With a journal, or
    // for a local copy, MU 1 goes on too and is then held against the array's limit.
    if (r.jnl == 0 && (dv.pd_mode & 1) == 0 && r.mun != 0) {
        dg_logf("[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n", g->pg_cmd, r.mun,
                r.peer2);
        return EX_INVMUN;
    }
    return chk_muno_named(g, i, PS_R, r.peer2);
}
