// Consistency checks and the status tables.
#include "pairops/consistency_checks.h"

#include <cstring>

#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

// Turns raw pair replies into comparable groups, names and currency classes, and uses them to
// refuse a group operation whose devices do not fit together. The lookup functions check their
// indexes before touching a table, so use them instead of indexing directly with reply values. The
// per-device checks read the status, type, fence, size and MU fields of a device record, which
// must already be filled by the queries; the group forms loop over them and stop at the first
// failure. Nothing here changes the context.
const std::array<std::array<int32_t, 15>, 2> pairstat_norm{{
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15},
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 7, 15},
}};
const std::array<std::array<int32_t, 2>, 2> fence_bits_tbl{{{0, 2}, {1, 2}}};
const std::array<const char*, 5> fencelevel_names{"NEVER ", "STATUS", "DATA  ", "ERROR ", "ASYNC "};
const std::array<const char*, 3> voltype_names{"P-VOL", "S-VOL", "SMPL"};
const std::array<const char*, 2> ctgkind_names{"ASYNC/YJ/SYNC-CTG/SYNC(no CTGID)",
                                               "with CTGID / with no CTGID"};
// The last column holds 5 in each row, so fence level 3 is worst whatever the status group.
const std::array<std::array<int32_t, 4>, 6> currency_tbl{{
    {3, 3, 3, 5},
    {4, 4, 4, 5},
    {1, 0, 0, 5},
    {2, 2, 0, 5},
    {4, 4, 4, 5},
    {2, 2, 0, 5},
}};

// The volume type matters for raw code 13: it gives group 3 on a P-VOL but 7 on an S-VOL. SMPL,
// type 2, has no row and yields STATGRP_NONE.
int32_t pairstat_group(int32_t voltype, int32_t raw) {
    if (voltype < 0 || voltype > 1 || raw < 0 || raw >= PAIRSTAT_NRAW) return STATGRP_NONE;
    return pairstat_norm[voltype][raw];
}

const char* fence_name(int32_t fence) {
    return fence >= 0 && fence < 5 ? fencelevel_names[fence] : "UNDEF";
}

const char* voltype_name(int32_t voltype) {
    return voltype >= 0 && voltype < 3 ? voltype_names[voltype] : "UNDEF";
}

int32_t currency_class(int32_t statgrp, int32_t fence) {
    // The status groups run higher than this table: 6, 7 and 15 have no row, and neither does
    // fence level 4 (ASYNC) a column, so they all come out as class 5.
    if (statgrp < 0 || statgrp > 5 || fence < 0 || fence > 3) return CURRENCY_WORST;
    return currency_tbl[statgrp][fence];
}

const char* pairside_statname(const pairside& p, int32_t code) {
    if (code < 0 || code >= PAIRSTAT_NRAW) return "UNDEF";
    // The row is looked up by code and may differ from it, so the journal name is read through row
    // while ppevt_statname still takes the raw code.
    int row = bittostat(pairstat_tbl, code);
    if (row < 0) return "UNDEF";
    if (p.sp120 == 1) return pairstat_tbl[row].jname;
    return ppevt_statname(code);
}

namespace {

bool same_group(int32_t a, int32_t b) {
    return a != STATGRP_NONE && a == b;
}

}  // namespace

int chk_fence(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[PS_L];
    if (p.stat == 0 || p.fence == g->pg_req->rq_fence) return 0;
    dg_logf(
        "[%s] Inconsist of disk fencelevel and described fencelevel: devname:%s, "
        "fencelevel: %s, other fencelevel:%s\n",
        g->pg_cmd, dv.pd_name, fence_name(p.fence), fence_name(g->pg_req->rq_fence));
    return EX_INCSTG;
}

// A group without devices passes here, unlike in the two status checks below, which have no common
// value to return and fail.
int chk_fence_all(pairgrp* g) {
    for (int i = 0; i < g->pg_devcnt; ++i)
        if (int rc = chk_fence(g, i); rc < 0) return rc;
    return 0;
}

// Success returns device 0's status group, which may be nonzero, so callers must test for a
// negative result and not for zero. A single device passes without any comparison.
int chk_stat_all(pairgrp* g, int s) {
    if (g->pg_devcnt <= 0) return EX_INCSTG;
    int32_t st0 = g->pg_devs[0].pd_side[s].stat;
    for (int i = 1; i < g->pg_devcnt; ++i) {
        if (g->pg_devs[i].pd_side[s].stat != st0) {
            dg_logf(s == PS_L ? "[%s] Inconsist local pair status\n"
                              : "[%s] Inconsist remote pair status\n",
                    g->pg_cmd);
            return EX_INCSTG;
        }
    }
    return st0;
}

int chk_statname_all(pairgrp* g, int s) {
    if (g->pg_devcnt <= 0) return EX_INCSTG;
    const pairside& p0 = g->pg_devs[0].pd_side[s];
    for (int i = 1; i < g->pg_devcnt; ++i) {
        const pairdev& dv = g->pg_devs[i];
        const pairside& p = dv.pd_side[s];
        // Both codes are normalised in this device's own row. Codes 13 and 5 agree on an S-VOL,
        // where both give 7, but not on a P-VOL, where they give 3 and 7. A code outside the table
        // agrees with nothing, itself included.
        if (same_group(pairstat_group(p.voltype, p0.stcode), pairstat_group(p.voltype, p.stcode)))
            continue;
        dg_logf(s == PS_L ? "[%s] Inconsist local pair status: devname:%s, status:%s, other "
                            "status %s\n"
                          : "[%s] Inconsist remote pair status: devname:%s, status:%s, other "
                            "status %s\n",
                g->pg_cmd, dv.pd_name, pairside_statname(p, p.stcode),
                pairside_statname(p0, p0.stcode));
        return EX_INCSTG;
    }
    return p0.stcode;
}

// A device fails only when the opposite side is paired and neither volume has the role that
// rq_side implies, so one matching side is enough. Any other rq_side value passes unchecked.
int chk_voltype(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    bool bad = false;
    if (g->pg_req->rq_side == RQS_LOCAL)
        bad = r.stat != 0 && l.voltype != VOLTYPE_PVOL && r.voltype != VOLTYPE_SVOL;
    else if (g->pg_req->rq_side == RQS_REMOTE)
        bad = l.stat != 0 && l.voltype != VOLTYPE_SVOL && r.voltype != VOLTYPE_PVOL;
    if (!bad) return 0;
    dg_logf(
        "[%s] Inconsist of volume type and descibed option: devname:%s, local:%s, "
        "remote:%s\n",
        g->pg_cmd, dv.pd_name, voltype_name(l.voltype), voltype_name(r.voltype));
    return EX_INCSTG;
}

int chk_voltype_all(pairgrp* g) {
    for (int i = 0; i < g->pg_devcnt; ++i)
        if (int rc = chk_voltype(g, i); rc < 0) return rc;
    return 0;
}

int chk_volsize(pairgrp* g, int i) {
    return chk_volsize_named(g, i, g->pg_devs[i].pd_name);
}

int chk_volsize_named(pairgrp* g, int i, const char* devname) {
    const pairdev& dv = g->pg_devs[i];
    const uint8_t* L = dv.pd_side[PS_L].ldev + 274;
    const uint8_t* R = dv.pd_side[PS_R].ldev + 274;
    auto any = [](const uint8_t* c) {
        for (int k = 0; k < 6; ++k)
            if (c[k] != 0) return true;
        return false;
    };
    // The six size bytes count only when both sides supply them. If either side has all zeros, the
    // check falls back to the product text and the first two LDEV bytes, where both must match.
    if (any(L) && any(R)) {
        if (memcmp(L, R, 6) == 0) return 0;
        dg_logf(
            "[%s] Inconsist of volume size between local and remote: devname:%s, "
            "localsize(%x:%x), remotesize(%x:%x)\n",
            g->pg_cmd, devname, L[0] * 256 + L[1], lb_getbe(L + 2, 4), R[0] * 256 + R[1],
            lb_getbe(R + 2, 4));
        return EX_ENQSIZ;
    }
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    // Twelve characters are compared, the length to which lcmd_showpair_addr cuts this text.
    if (strncmp(l.sp60, r.sp60, 12) == 0 && memcmp(l.ldev, r.ldev, 2) == 0) return 0;
    dg_logf(
        "[%s] Inconsist of volume size between local and remote: devname:%s, local:%s*%d, "
        "remote:%s*%d\n",
        g->pg_cmd, devname, l.sp60, lb_getbe(l.ldev, 2), r.sp60, lb_getbe(r.ldev, 2));
    return EX_ENQSIZ;
}

int chk_muno(pairgrp* g, int i, int s) {
    return chk_muno_named(g, i, s, g->pg_devs[i].pd_name);
}

int chk_muno_named(pairgrp* g, int i, int s, const char* devname) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    // Remote-copy numbers are shifted by 64 so that one value tells which limit applies: remote MU
    // 2 becomes 66 and is tested as 2 < maxmu_rc, while local MU 2 stays 2 and is tested against
    // maxmu_lc. The 64-bit type keeps the addition from overflowing for a large mun.
    int64_t v = (dv.pd_mode & 1) != 0 ? int64_t{p.mun} : int64_t{p.mun} + 64;
    bool ok = v >= 64 ? v - 64 < p.maxmu_rc : v < p.maxmu_lc;
    if (ok) return 0;
    dg_logf(s == PS_L ? "[%s] Invalid muno(%d) is used in devname(%s).\n"
                      : "[%s] Invalid muno(%d) is used in remote devname(%s).\n",
            g->pg_cmd, p.mun, devname);
    return EX_INVMUN;
}

// The option rule concerns only a create of a remote copy with a nonzero MU; other requests go
// straight to the array limit.
int chk_muno_create(pairgrp* g, int i, int s) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    const pairop_req* rq = g->pg_req;
    const bool create =
        rq->rq_type == RQT_CREATE || rq->rq_type == RQT_CREATE_NOCOPY || rq->rq_type == RQT_CREATE3;
    if ((dv.pd_mode & 1) == 0 && create && p.mun != 0) {
        const bool jpnojs = (rq->rq_flags & RQF_JP) != 0 && (rq->rq_flags & RQF_JS) == 0;
        const bool bothjnl = dv.pd_side[PS_L].jnl != 0 && dv.pd_side[PS_R].jnl != 0;
        bool refuse = false;
        // ASYNC needs a journal on both sides, whichever side s is being checked. NEVER needs -jp
        // without -js, and DATA and STATUS take no MU but 0. Other fence values are left to the
        // limit check.
        switch (rq->rq_fence) {
            case FENCE_ASYNC:
                refuse = !bothjnl;
                break;
            case FENCE_NEVER:
                refuse = !jpnojs;
                break;
            case FENCE_DATA:
            case FENCE_STATUS:
                refuse = true;
                break;
            default:
                break;
        }
        if (refuse) {
            dg_logf(s == PS_L ? "[%s] Muno(%d) is used without -jp/-js/-f ASYNC or -jp/-f[g] "
                                "NEVER options in devname(%s).\n"
                              : "[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n",
                    g->pg_cmd, p.mun, dv.pd_name);
            return EX_INVMUN;
        }
    }
    // Meeting the option rule is not enough: MU 1 with fence NEVER and -jp gets here and must
    // still be below maxmu_rc.
    return chk_muno(g, i, s);
}

// The highest class wins, so devices of class 0 and 2 give 2. Unpaired devices are not skipped:
// status group 0 has class 3 or 5, so a single one lifts the whole group to at least 3.
int32_t pairgrp_currency(pairgrp* g) {
    int32_t worst = 0;
    for (int i = 0; i < g->pg_devcnt; ++i) {
        const pairside& p = g->pg_devs[i].pd_side[PS_L];
        int32_t c = currency_class(p.stat, p.fence);
        if (c > worst) worst = c;
    }
    return worst;
}
