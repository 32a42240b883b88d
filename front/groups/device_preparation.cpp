// Reading and refusing one device before a group routine judges it.
#include "front/groups/device_preparation.h"

#include <cstdlib>
#include <cstring>

#include "model/user_files.h"
#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/group_context.h"
#include "pairops/pair_queries.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"

// Indexed by pairprep_kind, so the rows must keep the order of that enum. Each row holds the local
// checks, a flag that puts the local permission test after them, and the same pair for the remote
// side. Checks run in the order listed and the first failure decides the code returned, so moving
// an entry changes which error is reported.
const pairprep_row pairprep_tbl[PREP_NKINDS] = {
    {"pairop_create",
     {{chk_voltype, PREP_CREATES}, {chk_fence, PREP_CREATES}, {chk_lctgid, PREP_ALWAYS}},
     false,
     {{pairprep_ldevgrp, PREP_CREATES},
      {chk_lmuno_create, PREP_ALWAYS},
      {chk_rmuno_create, PREP_ALWAYS}},
     false},
    {"pairop_split",
     {{chk_lmuno, PREP_ALWAYS}, {chk_lctgid, PREP_ALWAYS}},
     false,
     {{chk_rmuno, PREP_ALWAYS}},
     false},
    {"pairop_delete",
     {{chk_lmuno, PREP_ALWAYS}, {chk_lctgid, PREP_ALWAYS}},
     false,
     {{chk_rmuno, PREP_ALWAYS}},
     false},
    {"pairop_lsplit",
     {{chk_lmuno, PREP_ALWAYS}, {chk_lctgid, PREP_ALWAYS}},
     true,
     {{chk_rmuno, PREP_ALWAYS}, {chk_rctgid, PREP_ALWAYS}},
     true},
    {"pairop_createsplit",
     {{chk_lmuno, PREP_ALWAYS}, {chk_lctgid, PREP_ALWAYS}},
     true,
     {{pairprep_ldevgrp, PREP_PRIMARY}, {chk_rmuno, PREP_ALWAYS}, {chk_rctgid, PREP_ALWAYS}},
     true},
};

namespace {

enum : int32_t {
    MU_LOCALCOPY_MAX = 63,  // rq_mu 0..63: a local-copy MU; 64 + n: remote-copy MU n
    MU_REMOTE_BASE = 64,
    RSG_MAPBITS = 1024,
};

bool applies(const pairgrp* g, pairprep_when w) {
    switch (w) {
        case PREP_CREATES:
            return pairprep_createtype(g->pg_req->rq_type);
        case PREP_PRIMARY:
            return (g->pg_req->rq_flags & RQF_PRIMARY) != 0;
        default:
            return true;
    }
}

// A list ends at its first null function or at PREP_MAXCHECKS entries, so a full list needs no
// terminator. A check whose condition does not apply is passed over without ending the list.
int run_checks(pairgrp* g, int i, const pairprep_check* list) {
    for (int k = 0; k < PREP_MAXCHECKS && list[k].fn != nullptr; ++k) {
        if (!applies(g, list[k].when)) continue;
        if (int rc = list[k].fn(g, i); rc != 0) return rc;
    }
    return 0;
}

// A nonzero repb97 on the chosen side means no permission, so that side must have been read
// beforehand.
int permission(pairgrp* g, int i, int s) {
    const pairdev& dv = g->pg_devs[i];
    if (dv.pd_side[s].repb97 == 0) return 0;
    dg_logf(s == PS_L ? "[%s] local: no permission of devname(%s)\n"
                      : "[%s] remote: no permission of devname(%s)\n",
            g->pg_cmd, dv.pd_name);
    return EX_ENPERM;
}

// The text a configuration names itself by, against the 60-byte request
// field that may fill its whole width.
bool names(const char* ldevgrp, const char* ident) {
    size_t n = strnlen(ldevgrp, sizeof pairop_req::rq_ldevgrp);
    // Comparing the lengths first rules out a prefix match: "GRP1" and "GRP10" agree in four bytes
    // but have lengths 4 and 5.
    return n == strnlen(ident, PAIRGRP_IDENTSZ) && memcmp(ldevgrp, ident, n) == 0;
}

// A local copy stays within one array, so both serials must agree, and at least one side must use
// MU 0: local 1 with remote 0 passes, 1 with 2 is refused. The resource group test comes last
// because it is optional.
int localcopy_rules(pairgrp* g, int i) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    if (r.serial != l.serial) {
        dg_logf(
            "[%s] KESP: cannot copy between local and remote across DKCs. local:%d, "
            "remote:%d\n",
            g->pg_cmd, l.serial, r.serial);
        return EX_ENQSER;
    }
    if (l.mun != 0 && r.mun != 0) {
        dg_logf("[%s] KESP: not used MU#0 for S-VOL\n", g->pg_cmd);
        return EX_INVMUN;
    }
    const usrauth_rec* row = pairprep_unitrow(g, i);
    // The test needs both a unit row and the environment variable. Only the variable's presence
    // counts, so even an empty value turns it on.
    if (row == nullptr || getenv("WEXPAN_CHECK_RSGID") == nullptr) return 0;
    if (pairprep_rsgpermit(row, r.gl438)) return 0;
    dg_logf("[%s] KESP: do not have a permittion of resource on remote-VOL(LDEV#:%d,RSGID:%d)\n",
            g->pg_cmd, pairside_firstldev(r), r.gl438);
    return EX_EGPERM;
}

}  // namespace

int pairprep_localcopy(pairgrp* g, int i) {
    return localcopy_rules(g, i);
}

bool pairprep_createtype(uint32_t type) {
    // Folds a cascaded type onto its plain form, so RQT_CASCADE + RQT_CREATE is judged as
    // RQT_CREATE.
    if (type > RQT_CASCADE) type -= RQT_CASCADE;
    return type == RQT_CREATE || type == RQT_CREATE_NOCOPY || type == RQT_CREATE3;
}

int pairprep_lread(pairgrp* g, int i) {
    pairdev& dv = g->pg_devs[i];
    const int32_t mu = g->pg_req->rq_mu;
    if (mu != -1) {
        // With 5 the device becomes local-copy with MU 5; with 66 it becomes remote-copy with MU
        // 2. A value of -1 skips this and keeps the configured mode and MU. It is done before the
        // reads below so that they work with the final values.
        dv.pd_mode = mu <= MU_LOCALCOPY_MAX ? 1 : 0;
        dv.pd_side[PS_L].mun = mu > MU_LOCALCOPY_MAX ? mu - MU_REMOTE_BASE : mu;
    }
    if (int rc = lcmd_getldev(g, i); rc != 0) return rc;
    if (pairgrp_lldevcnt(g, i) == 0) {
        dg_logf("[%s] local: devname(%s) is not defined any DISKs.\n", g->pg_cmd, dv.pd_name);
        return EX_ENLDEV;
    }
    return lcmd_showpairp(g, i);
}

// Reads the local side, then applies the kind's checks and the permission test in the order its
// row sets. Nothing is judged if the read fails.
int pairprep_local(pairgrp* g, int i, pairprep_kind k) {
    const pairprep_row& row = pairprep_tbl[k];
    if (int rc = pairprep_lread(g, i); rc != 0) return rc;
    if (!row.lperm_last)
        if (int rc = permission(g, i, PS_L); rc != 0) return rc;
    if (int rc = run_checks(g, i, row.local); rc != 0) return rc;
    return row.lperm_last ? permission(g, i, PS_L) : 0;
}

// Belongs after pairprep_local for the same device, because the closing comparisons use the local
// side's values as well as the remote ones read here. The configuration read comes first, then the
// LDEV lookup, then the pair status.
int pairprep_remote(pairgrp* g, int i, pairprep_kind k) {
    const pairprep_row& row = pairprep_tbl[k];
    pairdev& dv = g->pg_devs[i];
    if (int rc = rrdcfg_getdev(g, i); rc != 0) return rc;
    if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
    if (pairgrp_rldevcnt(g, i) == 0) {
        dg_logf("[%s] remote: %s is not defined any DISKs.\n", g->pg_cmd, dv.pd_name);
        return EX_ENLDEV;
    }
    if (int rc = rcmd_showpairp(g, i); rc != 0) return rc;
    if (!row.rperm_last)
        if (int rc = permission(g, i, PS_R); rc != 0) return rc;
    if (int rc = run_checks(g, i, row.remote); rc != 0) return rc;
    if (row.rperm_last)
        if (int rc = permission(g, i, PS_R); rc != 0) return rc;

    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    if (l.mudata != r.mudata) {
        dg_logf("[%s] :not matched DKC types between local and remote.(local:%d,remote:%d)\n",
                g->pg_cmd, l.mudata, r.mudata);
        return EX_INVVOL;
    }
    // Bit 0 of the request's mode, not the device's pd_mode, decides whether the local-copy rules
    // apply.
    if ((g->pg_req->rq_mode & 1) != 0) return localcopy_rules(g, i);
    return 0;
}

// Turns a named LDEV group into a side. A name that matches the side already in rq_side gives
// RQS_LOCAL, and one that matches the opposite side gives RQS_REMOTE; if both identities match,
// the result is RQS_LOCAL either way. The device index is unused because the choice holds for the
// whole request.
int pairprep_ldevgrp(pairgrp* g, int /*i*/) {
    pairop_req* rq = g->pg_req;
    if (rq->rq_ldevgrp[0] == '\0') return 0;
    const bool lname = names(rq->rq_ldevgrp, g->pg_side[PS_L].ident);
    const bool rname = names(rq->rq_ldevgrp, g->pg_side[PS_R].ident);
    if ((lname && rq->rq_side == RQS_LOCAL) || (rname && rq->rq_side == RQS_REMOTE)) {
        rq->rq_side = RQS_LOCAL;
    } else if ((lname && rq->rq_side == RQS_REMOTE) || (rname && rq->rq_side == RQS_LOCAL)) {
        rq->rq_side = RQS_REMOTE;
    } else {
        dg_logf("[%s] The designated LDEVGRPNAME(%.*s) is not found in the COPYGRP(%s).\n",
                g->pg_cmd, static_cast<int>(sizeof rq->rq_ldevgrp), rq->rq_ldevgrp, g->pg_name);
        return EX_ENOGRP;
    }
    // Clearing the name makes this happen once per request. Otherwise the next device would
    // convert the result again: a remote name with RQS_LOCAL gives RQS_REMOTE, and a second pass
    // would turn that back to RQS_LOCAL.
    rq->rq_ldevgrp[0] = '\0';
    return 0;
}

// Null means there is no permission row to judge by: configuration queries are off, the request
// carries no units, or the unit's row is absent or has serial 0. localcopy_rules then skips the
// resource group test.
const usrauth_rec* pairprep_unitrow(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    if ((dg_instflags & DBG_IF_CFGQRY) == 0 || rq->rq_units == nullptr) return nullptr;
    const usrauth_rec* row = lcmd_authrow(rq->rq_units, g->pg_devs[i].pd_side[PS_L].unit);
    return row != nullptr && row->serial != 0 ? row : nullptr;
}

bool pairprep_rsgpermit(const usrauth_rec* row, int32_t id) {
    if (id < 0 || id >= RSG_MAPBITS) return false;
    // Bits count from the high end of each byte: id 10 is byte 1 with mask 0x80 >> 2, or 0x20. The
    // range check above keeps the index within 1024 bits, bytes 0 to 127.
    return (row->rsgmap[id / 8] & (0x80 >> (id % 8))) != 0;
}
