// The cascaded create: pairop_ccreate (101, 102, 124).
#include <cstring>

#include "front/devices/inquiry_identity.h"
#include "front/groups/cascade_device_reads.h"
#include "front/groups/cascaded_operations.h"
#include "front/groups/device_preparation.h"
#include "pairops/cascade_checks.h"
#include "pairops/consistency_checks.h"
#include "pairops/consistency_group_ids.h"
#include "pairops/journal_queries.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_requests.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Both contexts, freed together on every exit.
struct cascade {
    pairgrp* a = nullptr;  // the main group: its remote volumes become P-VOLs
    pairgrp* b = nullptr;  // the second group: its remote volumes become S-VOLs
    // Runs on each return of pairop_ccreate, including the early ones where b has not been opened.
    // A context released by hand must therefore have its pointer cleared, as ctgscan does.
    ~cascade() {
        pairgrp_free(a);
        pairgrp_free(b);
    }
};

// True for a mode 0 create with an ASYNC fence, or for any create that carries RQF_CTGOP. It
// decides both whether the group is scanned first and, for mode 0, how create_device gets the CTG
// ID.
bool ctgcreate(const pairop_req* rq) {
    return (rq->rq_mode == 0 && rq->rq_fence == FENCE_ASYNC) || (rq->rq_flags & RQF_CTGOP) != 0;
}

// The caller supplies the format, which must take the command name and then the device name. A
// result of 0 means the device has an LDEV and the caller goes on.
int nolu(pairgrp* g, int i, const char* line) {
    if (pairgrp_rldevcnt(g, i) != 0) return 0;
    dg_logf(line, g->pg_cmd, g->pg_devs[i].pd_name);
    return EX_ENLDEV;
}

// The CTG the main group's paired remote volumes already use, over the whole
// group; the context is opened for the request's own kind afterwards.
int ctgscan(cascade* c, const char* cmd, pairop_req* rq) {
    const int32_t kind = rq->rq_kind;
    rq->rq_kind = RQK_GROUP;
    int rc = pairgrp_open(&c->a, rq, cmd);
    // The caller's kind is put back before the result is tested, so the request is unchanged even
    // when the open fails.
    rq->rq_kind = kind;
    if (rc != 0) return rc;
    pairgrp* g = c->a;
    // The value set at the open stands if no device of the group turns out to be paired.
    int32_t found = g->pg_side[PS_L].ctgid;
    for (int i = 0; i < g->pg_devcnt; ++i) {
        if ((rc = rrdcfg_getdev(g, i)) != 0) return rc;
        cas_applymu(&g->pg_devs[i], rq->rq_mu);
        if ((rc = rcmd_getldev(g, i)) != 0) return rc;
        if ((rc = nolu(g, i, "[%s] Cascade: remote device of devname(%s) has no LU.\n")) != 0)
            return rc;
        if ((rc = rcmd_showpair(g, i)) != 0) return rc;
        // Unpaired volumes say nothing about the CTG. If device 0 is simplex and device 1 is
        // paired with CTG 5, the loop skips the first, takes 5 from the second and stops; later
        // devices are not compared here but in pair_rules.
        if (pairgrp_rstat(g, i) == 0) continue;
        const pairside& r = g->pg_devs[i].pd_side[PS_R];
        // Either of the two attribute bits makes the CTG number usable. A paired volume with
        // neither ends the whole create, because the new pairs could not join its group.
        if ((r.attr & 0x81) != 0) {
            found = r.ctg;
            break;
        }
        if (r.peer2[0] != '\0')
            dg_logf("[%s] : devname(%s) does not have CTGID.\n", g->pg_cmd, r.peer2);
        else
            dg_logf("[%s] : cascade vol(MU:%d) of devname(%s) does not have CTGID.\n", g->pg_cmd,
                    r.mun, g->pg_devs[i].pd_name);
        return EX_ENQVOL;
    }
    // The scan had to cover the whole group, but the create may be for less. The pointer is
    // cleared before the second open so that a failure there cannot lead to the old context being
    // freed twice.
    if (kind != RQK_GROUP) {
        pairgrp_free(c->a);
        c->a = nullptr;
        if ((rc = pairgrp_open(&c->a, rq, cmd)) != 0) return rc;
    }
    // Both sides are set because pair_rules compares against one or the other, depending on the
    // volume type. After a scan that found 5, even the first active volume must be in CTG 5.
    c->a->pg_side[PS_R].ctgid = c->a->pg_side[PS_L].ctgid = found;
    return 0;
}

// Step 5: the two partners name the cascade volume alike.
int samenames(pairgrp* a, pairgrp* b, int i) {
    const pairside& ar = a->pg_devs[i].pd_side[PS_R];
    const pairside& br = b->pg_devs[i].pd_side[PS_R];
    const char* cmd = a->pg_cmd;
    // Empty names are refused before the comparison, since two missing names would compare as
    // equal and pass. The same order is kept for the device names below.
    if (ar.peer1[0] == '\0') {
        dg_logf("[%s] Cascade-Primary MU(%d) has no ZN group in config file of remote side.\n", cmd,
                ar.mun);
        return EX_ENOGRP;
    }
    if (br.peer1[0] == '\0') {
        dg_logf("[%s] Cascade-Secondary MU(%d) has no ZN group in config file of remote side.\n",
                cmd, br.mun);
        return EX_ENOGRP;
    }
    if (strncmp(ar.peer1, br.peer1, 32) != 0) {
        dg_logf(
            "[%s] Cascade-primary grpname (%s) is different from cascade-secondary grpname (%s).\n",
            cmd, ar.peer1, br.peer1);
        return EX_ENOGRP;
    }
    if (ar.peer2[0] == '\0') {
        dg_logf("[%s] Cascade-Primary MU(%d) has no ZN device(%s) in config file of remote side.\n",
                cmd, ar.mun, a->pg_devs[i].pd_name);
        return EX_ENODEV;
    }
    if (br.peer2[0] == '\0') {
        dg_logf("[%s] Cascade-Secondary MU(%d) has no ZN device in config file of remote side.\n",
                cmd, br.mun);
        return EX_ENODEV;
    }
    if (strncmp(ar.peer2, br.peer2, 32) != 0) {
        dg_logf(
            "[%s] Cascade-primary devname (%s) is different from cascade-secondary devname (%s).\n",
            cmd, ar.peer2, br.peer2);
        return EX_ENODEV;
    }
    // Permission is tested last, when peer2 is known to be filled, as both lines print it.
    if (ar.repb97 != 0) {
        dg_logf("[%s] cascade: no remote permission of devname(%s)\n", cmd, ar.peer2);
        return EX_ENPERM;
    }
    if (br.repb97 != 0) {
        dg_logf("[%s] cascade remote: no remote permission of devname(%s)\n", cmd, br.peer2);
        return EX_ENPERM;
    }
    return 0;
}

// A side whose LDEV block says it is a pool volume without an identity.
bool pool_volume(const pairside& p) {
    // Both conditions are needed: the marker byte alone is not enough if an identity can be read
    // from the bytes after it. The null outputs show that only the result matters here.
    return p.ldev[315] == 1 && inqtoserldev(p.ldev + 316, nullptr, nullptr, nullptr, nullptr) == -1;
}

// Step 17 (a local-copy cascade): snapshot pool of the new pair.
int pool_checks(pairgrp* g, int i) {
    pairop_req* rq = g->pg_req;
    pairdev& dv = g->pg_devs[i];
    const bool lpool = pool_volume(dv.pd_side[PS_L]), rpool = pool_volume(dv.pd_side[PS_R]);
    // Without a pool volume on either side there is nothing to ask about, and the pool query is
    // saved.
    if (!lpool && !rpool) return 0;
    if (rpool) {
        dg_logf("[%s] the volume designated for primary is S-VOL for WZ.\n", g->pg_cmd);
        return EX_INVARG;
    }
    // The query is given only the group and the index, so the request's pool number has to be in
    // the device before the call.
    dv.pd_side[PS_R].sp162 = rq->rq_pid;
    if (int rc = rcmd_getpoolinfo(g, i); rc != 0) return rc;
    const uint8_t* pool = dv.pd_side[PS_R].poolinfo;
    if (pool[1] == 1) {
        dg_logf(
            "[%s] Cannot execute twinform command for WZ because AOU POOL is designated(PID=%d).\n",
            g->pg_cmd, rq->rq_pid);
        return EX_INVARG;
    }
    // A limit of 0 switches the test off. With a limit of 80, a use of 80 passes and a use of 81
    // is refused.
    if (pool[6] != 0 && pool[6] < pool[7]) {
        dg_logf("[%s] WZ POOL is not enough to execute twinform -pid.: Used:%d%% > HWM:%d%%\n",
                g->pg_cmd, pool[7], pool[6]);
        return EX_ENOPOL;
    }
    return 0;
}

// Steps 12-16: migration, journal kinds, an existing pair, simplex, both
// volumes there. 1 when the device needs no create, 0 to go on.
int pair_rules(pairgrp* g, int i, int32_t ms, int32_t mv, int32_t cs, int32_t cv) {
    const pairop_req* rq = g->pg_req;
    pairdev& dv = g->pg_devs[i];
    const pairside& l = dv.pd_side[PS_L];
    const pairside& r = dv.pd_side[PS_R];
    const char* cmd = g->pg_cmd;
    // A migration request and an ordinary one exclude each other: the first refuses existing pairs
    // without the migration bit, the second refuses volumes that have it.
    if (rq->rq_mmode == 3) {
        if ((ms != 0 && !(l.sp105 & 0x20)) || (cs != 0 && !(r.sp105 & 0x20))) {
            dg_logf("[%s] twinform -m ov is not allowed because KESP volume(%s) exists.\n", cmd,
                    l.peer2);
            return EX_UNWOPT;
        }
    } else if ((l.sp105 & 0x20) || (r.sp105 & 0x20)) {
        dg_logf(
            "[%s] twinform without -m ov is not allowed because VolumeMigration(Orvane) "
            "volume(%s) exists.\n",
            cmd, l.peer2);
        return EX_UNWOPT;
    }
    // Journals concern remote copy only, so a local-copy device skips this block. A journal on
    // both halves makes it a journal create; a journal on just one half is handled like none.
    if ((dv.pd_mode & 1) == 0) {
        if (l.jnl != 0 && r.jnl != 0) {
            if ((ms != 0 && mv == 0 && !(l.sp105 & 0x10)) ||
                (cs != 0 && cv == 0 && !(r.sp105 & 0x10))) {
                dg_logf(
                    "[%s] YJ twinform is not allowed because TULVAsync volume(%s) exists in the "
                    "group.\n",
                    cmd, l.peer2);
                return EX_ENQVOL;
            }
        } else if ((mv == 0 && (l.sp105 & 0x10)) || (cv == 0 && (r.sp105 & 0x10))) {
            dg_logf(
                "[%s] twinform for TULVAsync is not allowed because YJ volume(%s) exists in the "
                "group.\n",
                cmd, l.peer2);
            return EX_ENQVOL;
        }
    }
    // Status groups 1 and 2 on a P-VOL mean the pair is already active. Such a device needs no
    // create, but its CTG and its other volume are still checked before 1 is returned.
    const bool mact = mv == 0 && (ms == 1 || ms == 2);
    const bool cact = cv == 0 && (cs == 1 || cs == 2);
    if (mact || cact) {
        // The id is kept per side: where the cascade volume is the active
        // P-VOL only the remote one is ever recorded, and judging by the local
        // one would let every CTG pass.
        int32_t& kept = mv == 0 ? g->pg_side[PS_L].ctgid : g->pg_side[PS_R].ctgid;
        const int32_t ctg = mv == 0 ? l.ctg : r.ctg;
        // -1 means no id has been recorded yet. The first active device with CTG 5 sets it, a
        // second with 5 passes, and one with 6 is refused with EX_EXTCTG.
        if (kept == -1) {
            kept = ctg;
        } else if (ctg != kept) {
            dg_logf("[%s] : CTGID of devname(%s) is different from other volume(s).\n", cmd,
                    l.peer2);
            return EX_EXTCTG;
        }
        // One volume is active while the other is simplex, so this is half a pair and cannot be
        // taken as already created.
        if ((mact && cs == 0) || (cact && ms == 0)) {
            dg_logf("[%s] : devicename(%s) is PAIR-SMPL or COPY-SMPL, and not for twinform.\n", cmd,
                    dv.pd_name);
            return EX_INVSTP;
        }
        return 1;
    }
    // Only devices without an active P-VOL get here, so any remaining status is a refusal. A P-VOL
    // in status group 3, for example, ends here.
    if (ms != 0 || cs != 0) {
        dg_logf("[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", cmd,
                pairside_statname(l, l.stcode), pairside_statname(r, r.stcode), l.peer2);
        return EX_INVSTP;
    }
    if (pairgrp_lldevcnt(g, i) == 0 || pairgrp_rldevcnt(g, i) == 0) {
        dg_logf("[%s] This pair does not exist.: devname %s\n", cmd, l.peer2);
        return EX_INVSTP;
    }
    return 0;
}

// Returns 0 both when the create was sent and when the pair was already there; any other value
// stops the group. No create request is sent until all checks of this device have passed.
int create_device(pairgrp* a, pairgrp* b, int i) {
    const pairop_req* rq = a->pg_req;
    const char* cmd = a->pg_cmd;
    pairdev& ad = a->pg_devs[i];
    pairdev& bd = b->pg_devs[i];
    int rc;
    // steps 1-4: the remote halves of both groups
    if ((rc = rrdcfg_getdev(a, i)) != 0 || (rc = rcmd_getldev(a, i)) != 0) return rc;
    if ((rc = nolu(a, i, "[%s] Cascade: remote device of devname(%s) has no LU.\n")) != 0)
        return rc;
    cas_applymu(&ad, rq->rq_mu);
    if ((rc = rcmd_showpair(a, i)) != 0) return rc;
    // Kept in locals because pairgrp_copyrdev below changes the halves of A's device, and
    // pair_rules still needs the state each volume reported in its own group.
    const int32_t ms = pairgrp_rstat(a, i), mv = pairgrp_rvoltype(a, i);
    if ((rc = rrdcfg_getdev(b, i)) != 0 || (rc = rcmd_getldev(b, i)) != 0) return rc;
    if ((rc = nolu(b, i, "[%s] Cascade remote: remote device of devname(%s) has no LU.\n")) != 0)
        return rc;
    if (rq->rq_mu != -1) {
        cas_applymu(&bd, rq->rq_mu);
        // In local copy only the main group's volume keeps the requested MU. A request for MU 2
        // gives 2 in A and 0 in B, while 65 gives MU 1 in both, which fits the MU rule tested
        // further down.
        if (bd.pd_mode != 0) bd.pd_side[PS_R].mun = 0;
    }
    if ((rc = rcmd_showpair(b, i)) != 0) return rc;
    // steps 5-8: names, permission, MUs; then A's local half is the cascade volume
    if ((rc = samenames(a, b, i)) != 0) return rc;
    if ((rc = chk_muno_cas(a, i)) != 0 || (rc = chk_muno_cas(b, i)) != 0) return rc;
    const int32_t cs = pairgrp_rstat(b, i), cv = pairgrp_rvoltype(b, i);
    // From here on A's device holds both volumes and the pair checks look at it alone. What
    // compares the two contexts, such as the names, has to come before this.
    pairgrp_copyrdev(a, b, i);
    if ((rc = chk_voltype_cas(a, i)) != 0 || (rc = chk_fence_cas(a, i)) != 0 ||
        (rc = chk_ctgid_cas(a, i)) != 0)
        return rc;
    const pairside& l = ad.pd_side[PS_L];
    const pairside& r = ad.pd_side[PS_R];
    // steps 9-11
    if (l.mudata != r.mudata) {
        dg_logf("[%s] :not matched DKC types between local and remote.(local:%d,remote:%d)\n", cmd,
                l.mudata, r.mudata);
        return EX_INVVOL;
    }
    if ((rq->rq_mode & 1) && (rc = pairprep_localcopy(a, i)) != 0) return rc;
    if ((rc = chk_volsize_cas(a, i)) != 0) return rc;
    // steps 12-16
    if ((rc = pair_rules(a, i, ms, mv, cs, cv)) != 0) return rc < 0 ? rc : 0;
    // steps 17-19
    const bool ctype = rq->rq_type == 101 || rq->rq_type == 102 || rq->rq_type == 124;
    if (rq->rq_mode != 0 && ctype && (rc = pool_checks(a, i)) != 0) return rc;
    // Local copy wants MU 0 on the local half, whatever the other one has. Otherwise both must be
    // equal: 1 and 1 pass, 1 and 2 do not.
    if ((rq->rq_mode & 1) ? l.mun != 0 : r.mun != l.mun) {
        dg_logf(
            "[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,"
            "S-MU#:%d)\n",
            cmd, l.peer2, r.mun, l.mun);
        return EX_INVMUN;
    }
    if (l.sp123 & 0x08) {
        dg_logf("[%s] cascade remote volume of devname(%s) has a S-VOL disable flag.\n", cmd,
                l.peer2);
        return EX_ESVOLD;
    }
    // steps 20-21
    if (r.cfgmu != 0) a->pg_qcollect = 1;
    // The CTG ID is obtained before the create request. A mode 0 create within a CTG passes both
    // contexts to the lookup, while the others use the main group alone.
    rc = rq->rq_mode == 0 && ctgcreate(rq) ? getctgidfromcasbitmap(a, b, i) : rcmd_getctgid(a, i);
    if (rc != 0) return rc;
    return rcmd_createpair(a, i);
}

}  // namespace

int pairop_ccreate(const char* cmd, pairop_req* req) {
    cascade c;
    int rc = ctgcreate(req) ? ctgscan(&c, cmd, req) : pairgrp_open(&c.a, req, cmd);
    if (rc != 0) return rc;
    if ((rc = pairgrp_open_cas(&c.b, req, cmd)) != 0) return rc;
    // create_device uses one index for both groups, so unequal counts would pair the wrong devices
    // or run past the shorter list.
    if (c.a->pg_devcnt != c.b->pg_devcnt) {
        dg_logf(
            "[%s] Cascade: number of remote device of grpname(%s) is different from one of "
            "grpname(%s).\n",
            cmd, c.a->pg_name, c.b->pg_name);
        return EX_ENODEV;
    }
    // The first failure ends the command; creates already sent for earlier devices are not taken
    // back here.
    for (int i = 0; i < c.a->pg_devcnt; ++i)
        if ((rc = create_device(c.a, c.b, i)) != 0) return rc;
    // The second pass begins only after every device has gone through the first. The mark is
    // cleared before the group-wide lookup, and then a create is sent just for the devices whose
    // crflag is set.
    if (!c.a->pg_qcollect) return 0;
    c.a->pg_qcollect = 0;
    if ((rc = getctgidcasallbitmap(c.a, c.b)) != 0) return rc;
    for (int i = 0; i < c.a->pg_devcnt; ++i)
        if (c.a->pg_devs[i].pd_side[PS_R].crflag && (rc = rcmd_createpair(c.a, i)) != 0) return rc;
    return 0;
}
