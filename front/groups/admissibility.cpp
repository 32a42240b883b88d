// The admissibility engine: facts of a device, first matching row, its line.
#include "front/groups/admissibility.h"

#include "pairops/consistency_checks.h"
#include "platform/debug_log.h"

namespace {

// The range test comes before the shift because shifting by a negative or oversized count is
// undefined. Type 1 gives 0x2, while 7 or -1 gives 0x8, so a row with a nonzero mask meets an
// unexpected type only if it names ADM_VTOTHER.
uint32_t volbit(int32_t v) {
    return v >= 0 && v <= 2 ? 1u << v : ADM_VTOTHER;
}

uint32_t statbit(int32_t s) {
    return s >= 0 && s <= 15 ? 1u << s : ADM_STOTHER;
}

bool fits(uint32_t mask, uint32_t bit) {
    return mask == 0 || (mask & bit) != 0;
}

bool pvolorsvol(int32_t v) {
    return v == VOLTYPE_PVOL || v == VOLTYPE_SVOL;
}

}  // namespace

// Fills the facts in one pass and calls the remote accessors only when remote is set. Without it
// the remote side looks like SMPL with status group 0, so a row whose rvol mask lacks the SMPL bit
// cannot match a local-only read.
adm_facts adm_sidefacts(pairgrp* g, int i, bool remote) {
    const pairop_req* rq = g->pg_req;
    const pairdev& dv = g->pg_devs[i];
    adm_facts f{};
    f.type = rq->rq_type;
    f.lvol = pairgrp_lvoltype(g, i);
    f.lstat = pairgrp_lstat(g, i);
    f.rvol = remote ? pairgrp_rvoltype(g, i) : VOLTYPE_SMPL;
    f.rstat = remote ? pairgrp_rstat(g, i) : 0;
    if ((rq->rq_flags & RQF_SPLITMODE) && rq->rq_smode == 2) f.cond |= ADC_MSCAS;
    const bool lmigr = (dv.pd_side[PS_L].sp105 & 0x20) != 0;
    const bool rmigr = remote && (dv.pd_side[PS_R].sp105 & 0x20) != 0;
    if (lmigr || rmigr) f.cond |= ADC_MIGRATION;
    // Each side is judged by itself. A local volume in migration paired with a remote volume in a
    // plain pair sets both ADC_MIGRATION and ADC_PAIREDPLAIN, so a row that wants migration alone
    // must refuse the other bit.
    if ((f.lstat != 0 && !lmigr) || (remote && f.rstat != 0 && !rmigr)) f.cond |= ADC_PAIREDPLAIN;
    if (rq->rq_mmode == 3) f.cond |= ADC_MOV;
    // Two SMPL volumes count as equal too. A row meant for P-VOL/P-VOL or S-VOL/S-VOL has to limit
    // the types with its masks.
    if (remote && f.lvol == f.rvol) f.cond |= ADC_SAMEVOL;
    if (rq->rq_flags & RQF_PRIMARY) f.cond |= ADC_PRIMARY;
    if (rq->rq_flags & RQF_LOCALONLY) f.cond |= ADC_LOCALONLY;
    if (rq->rq_side == RQS_LOCAL) f.cond |= ADC_SIDELOCAL;
    if (rq->rq_side == RQS_REMOTE) f.cond |= ADC_SIDEREMOTE;
    return f;
}

adm_facts adm_facts_of(pairgrp* g, int i, bool remote) {
    adm_facts f = adm_sidefacts(g, i, remote);
    if (pairgrp_lfence(g, i) != FENCE_ASYNC) f.cond |= ADC_LNOTASYNC;
    return f;
}

// The order of rows is part of the rule: the search stops at the first hit, so a narrow row must
// stand before a broader one. The result points into the table's own rows and is null when no row
// fits, which the caller has to test before adm_report.
const adm_row* adm_match(const adm_table& t, const adm_facts& f) {
    // A type of 32 or more would overshift, so it gets no bit and can match only rows with types
    // 0. Type 101, for instance, must be reduced to 1 first, as cas_facts does.
    const uint32_t tbit = f.type < 32 ? 1u << f.type : 0;
    for (size_t k = 0; k < t.n; ++k) {
        const adm_row& r = t.rows[k];
        if (r.types != 0 && (r.types & tbit) == 0) continue;
        if (!fits(r.lvol, volbit(f.lvol)) || !fits(r.lstat, statbit(f.lstat))) continue;
        if (!fits(r.rvol, volbit(f.rvol)) || !fits(r.rstat, statbit(f.rstat))) continue;
        // All needed bits must be present, but one refused bit is enough to skip the row. With
        // need 0x3 and cond 0x1 the masked value is 0x1, not 0x3, and the search goes on.
        if ((f.cond & r.need) != r.need || (f.cond & r.refuse) != 0) continue;
        return &r;
    }
    return nullptr;
}

void adm_refusal_lines(pairgrp* g, int i) {
    const int32_t lv = pairgrp_lvoltype(g, i), rv = pairgrp_rvoltype(g, i);
    if (!pvolorsvol(lv) || !pvolorsvol(rv)) {
        dg_logf("[%s] Invalid voltype: local:%x remote:%x\n", g->pg_cmd, lv, rv);
        return;
    }
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    // The line is built in three parts, and only the remote part ends it with a newline, so both
    // of its branches must keep theirs.
    dg_logf("[%s] %s :", g->pg_cmd, "pairstatus or voltype is not for twinsever.");
    if (l.stcode == 0)
        dg_msgf("local(voltype:SMPL) ");
    else
        dg_msgf("local(voltype:%s,status:%s) ", voltype_name(lv), pairside_statname(l, l.stcode));
    if (r.stcode == 0)
        dg_msgf("remote(voltype:SMPL)\n");
    else
        dg_msgf("remote(voltype:%s,status:%s), devname:%s\n", voltype_name(rv),
                pairside_statname(r, r.stcode), dv.pd_name);
}

// Expects a row that was found, since r is read at once. The lines come from the same device state
// the facts were taken from, so the report belongs before any change to the device.
int adm_report(const adm_row* r, pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const int32_t lv = pairgrp_lvoltype(g, i), rv = pairgrp_rvoltype(g, i);
    switch (r->msg) {
        case ADM_NOLINE:
            break;
        case ADM_TEXT:
            // The row's text is itself the format here and in the other text cases. Its
            // conversions must agree in number, order and type with the arguments of its msg kind:
            // two strings for ADM_TEXT, two strings and three integers for ADM_TEXTMUST.
            dg_logf(r->text, g->pg_cmd, dv.pd_name);
            break;
        case ADM_DETAIL:
            adm_refusal_lines(g, i);
            break;
        case ADM_SAMEVOL:
            if (!pvolorsvol(lv) || !pvolorsvol(rv))
                dg_logf("Invalid voltype: local:%x remote:%x\n", lv, rv);
            else
                dg_logf("[%s] %s has same voltype(%s) between local and remote.\n", g->pg_cmd,
                        dv.pd_name, voltype_name(lv));
            break;
        case ADM_DELLOCAL:
            if (!pvolorsvol(lv))
                dg_logf("Invalid voltype: local:%x\n", lv);
            else
                dg_logf(
                    "[%s] pairstatus or voltype is not for twinsever -l.: voltype:%s, status:%s, "
                    "devname:%s\n",
                    g->pg_cmd, voltype_name(lv),
                    pairside_statname(dv.pd_side[PS_L], dv.pd_side[PS_L].stcode), dv.pd_name);
            break;
        case ADM_TEXTMU:
            dg_logf(r->text, g->pg_cmd, dv.pd_name, dv.pd_side[PS_R].mun);
            break;
        case ADM_TEXTMUST:
            dg_logf(r->text, g->pg_cmd, dv.pd_name, dv.pd_side[PS_R].mun, dv.pd_side[PS_R].stcode,
                    pairgrp_rstat(g, i));
            break;
        case ADM_TEXTLST:
            dg_logf(r->text, g->pg_cmd, dv.pd_name, dv.pd_side[PS_L].stcode, pairgrp_lstat(g, i));
            break;
        case ADM_TEXTSTATS:
            dg_logf(r->text, g->pg_cmd,
                    pairside_statname(dv.pd_side[PS_L], dv.pd_side[PS_L].stcode),
                    pairside_statname(dv.pd_side[PS_R], dv.pd_side[PS_R].stcode), dv.pd_name);
            break;
    }
    // A row that logs a line without refusing also gives 0, so the caller must look at act to
    // learn what to do with the device.
    return r->act == ADA_REFUSE ? r->code : 0;
}
