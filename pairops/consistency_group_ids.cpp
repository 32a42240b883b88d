// Consistency-group id choice: the array's proposal, the lowest id free in
// the bitmaps of two or of every array, and the check of a designated id.
#include "pairops/consistency_group_ids.h"

#include <algorithm>
#include <cstring>

#include "pairops/command_messages.h"
#include "pairops/consistency_checks.h"
#include "pairops/pair_queries.h"
#include "platform/command_messages.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

namespace {

// The lines of the array proposal, by side and by copy kind (0 remote copy,
// 1 local copy): not supported, range (log and short form), all used,
// cannot get.
struct proposal_lines {
    const char* notsup;
    const char* range;
    // Printed through ctl_errf with the command name and the largest id. The longer range line
    // goes to dg_logf and takes the designated id between those two, so the two formats are not
    // interchangeable.
    const char* rangeshort;
    const char* allused;
    const char* cannot;
};
// Indexed by side, then by pd_mode & 1. pair_getctgid passes these strings as formats, so a
// changed text must keep its arguments: the command name first, then the designated and largest id
// for range, the largest id for rangeshort, and the id byte of the reply for cannot.
constexpr proposal_lines kLines[PS_NSIDES][2] = {
    {{"[%s] L_CMD(GETCTGID) ERROR :TULVMAXCTGID is 0. Not supported TULVCTGID.\n",
      "[%s] L_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= TULVMAXCTGID(%d)'.\n",
      "%s: requires '0 <= TULVCTGID <= %d'\n",
      "[%s] L_CMD(GETCTGID) ERROR : All CTGID has already been used in GDQ.\n",
      "[%s] L_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for TULV is %d.\n"},
     {"[%s] L_CMD(GETCTGID) ERROR :MAXKESPCTGID is 0. Not support KESPCTGID.\n",
      "[%s] L_CMD(GETCTGID) ERROR :requires '0 <= CTGID(%d) <= MAXKESPCTGID(%d)'.\n",
      "%s: requires '0 <= KESPCTGID <= %d'\n",
      "[%s] L_CMD(GETCTGID) ERROR : All KESPCTGID has already been used.\n",
      "[%s] L_CMD(GETCTGID) ERROR : Cannot get a new KESPCTGID. The biggest KESPCTGID is %d.\n"}},
    {{"[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported TULVAsync and YJ.\n",
      "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= MAXCTGID(%d)'.\n",
      "%s: requires '0 <= CTGID <= %d'\n",
      "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in GDQ.\n",
      "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for TULV is %d.\n"},
     {"[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not support KESPCTGID.\n",
      "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= KESPCTGID(%d) <= KESPMAXCTGID(%d)'.\n",
      "%s: requires '0 <= KESPCTGID <= %d'\n",
      "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in KESP.\n",
      "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new KESPCTGID. The biggest KESPCTGID is %d.\n"}},
};

const char* cmdname(int s) {
    return s == PS_L ? "L_CMD" : "R_CMD";
}

// The consistency-group request for device dix of side s (path names it in
// the error line; errline, when given, is the whole line instead); the
// reply's data area into out.
int ctgask(pairgrp* g, int dix, int s, bool designated, const char* path, uint8_t* out,
           const char* errline = nullptr) {
    const pairdev& dv = g->pg_devs[dix];
    const pairside& p = dv.pd_side[s];
    pairmsg m;
    pairmsg_init(&m, g, dix, s, 0xA0, path);
    lcmd_body* b = pairmsg_body(&m);
    // Bit 0x02 is left out for a designated id. With pd_mode 1 the byte is 0x21 for a designated
    // id and 0x23 otherwise.
    b->lb_flags = static_cast<uint8_t>(dv.pd_mode | (designated ? 0x20 : 0x22));
    if (s == PS_R) {
        // The remote form names its volume here, and a designated id adds two more fields from the
        // same side. The local form leaves these fields as pairmsg_init set them.
        b->lb_ldev = pairside_firstldev(p);
        if (designated) {
            b->lb_aux = static_cast<uint8_t>(p.gl382);
            b->lb_mu = p.mudata;
        }
    }
    int rc;
    if (errline == nullptr) {
        rc = pairmsg_send(&m, g);
    } else {
        // The caller's errline must replace the line pairmsg_send would log, so the exchange is
        // made directly. One buffer serves as request and reply, which is why b can be read for
        // the answer on both paths. The class and size must match the member of m that the side
        // selects.
        void* msg = s == PS_L ? static_cast<void*>(&m.l) : static_cast<void*>(&m.r);
        rc = cm_sndrcv(msg, 0, s == PS_L ? LCMD_CLASS : RCMD_CLASS, pairmsg_size(&m), msg);
        if (rc < 0) dg_logf(errline, g->pg_cmd, rc);
    }
    // Only a negative code is a failure, and out is then left untouched. On success a full
    // LCMD_DATASIZE bytes are copied, so the caller's buffer must be that large.
    if (rc < 0) return rc;
    memcpy(out, b->lb_data, LCMD_DATASIZE);
    return 0;
}

// Decides whether the bitmap searches act at all. In mode 0 an ASYNC fence is enough, while in any
// other mode RQF_CTGOP must be set. pair_getctgid has its own test, which does not look at
// rq_mode.
bool bitmapcond(const pairop_req* rq) {
    const bool ctgop = (rq->rq_flags & RQF_CTGOP) != 0;
    return rq->rq_mode == 0 ? (rq->rq_fence == FENCE_ASYNC || ctgop) : ctgop;
}

// Ids run from the high bit down: id 10 is in byte 1 under mask 0x80 >> 2 = 0x20. There is no
// range check here, so the caller must keep n within 0 to 255 for a 32-byte map.
bool used(const uint8_t* bm, int n) {
    return (bm[n / 8] & (0x80 >> (n % 8))) != 0;
}

// byte 313, or 261 when the array gives none
int nojnlmax(const uint8_t* r) {
    return r[CTGR_MAX_NOJNL] != 0 ? r[CTGR_MAX_NOJNL] : r[CTGR_MAX_RC];
}

// A journal on one side alone does not count. The answer selects which largest id applies and
// whether the range messages speak of YJ or TULV ids.
bool bothjnl(const pairgrp* g, int i) {
    return g->pg_devs[i].pd_side[PS_L].jnl != 0 && g->pg_devs[i].pd_side[PS_R].jnl != 0;
}

void dumpboth(const char* t1, const uint8_t* a, const char* t2, const uint8_t* b) {
    dg_dump(1, t1, a, CTGR_BITMAPSZ);
    dg_dump(1, t2, b, CTGR_BITMAPSZ);
}

}  // namespace

bool ctgbm_isfree(const uint8_t* r, int n) {
    // The unsigned cast turns -1 into a huge number, so a negative id fails the compare and never
    // reaches used(). Byte 261 is at most 255, which also keeps the index inside the 32-byte map.
    return static_cast<unsigned>(n) <= r[CTGR_MAX_RC] && !used(r + CTGR_BITMAP, n);
}

int ctgbm_nextfree(const uint8_t* r, int n) {
    // A start below 0 or past byte 261 skips the loop and gives -1, so a caller may pass the last
    // id plus one without testing it first.
    for (int k = n; k >= 0 && k <= r[CTGR_MAX_RC]; ++k)
        if (ctgbm_isfree(r, k)) return k;
    return -1;
}

int pair_getctgid(pairgrp* g, int i, int s) {
    const pairop_req* rq = g->pg_req;
    pairgrp_side& gs = g->pg_side[s];
    // An id already set for this side ends the call before anything is sent. That is what lets the
    // routine be called per device while the array is asked once.
    if (gs.ctgid != -1 || (rq->rq_flags & RQF_BUILDONLY) != 0 || g->pg_qcollect != 0 ||
        !(rq->rq_fence == FENCE_ASYNC || (rq->rq_flags & RQF_CTGOP) != 0))
        return 0;
    const pairdev& dv = g->pg_devs[i];
    // The multiple-array test looks at device i, but the request below goes through device 0. One
    // array's answer stands for the whole group, so a device that spans arrays must be refused
    // first.
    if (dv.pd_side[PS_L].multidkc != 0 || dv.pd_side[PS_R].multidkc != 0) {
        dg_logf("[%s] %s(GETCTGID) ERROR : Group(%s) crossed Multiple DKC.\n", g->pg_cmd,
                cmdname(s), g->pg_name);
        return EX_EXTCTG;
    }
    const bool designated = (rq->rq_flags & RQF_CTGID) != 0;
    uint8_t r[LCMD_DATASIZE];
    if (int rc = ctgask(g, 0, s, designated, "GETCTGID", r); rc < 0) return rc;
    // Bit 0 of pd_mode picks the local-copy or remote-copy bytes of the reply, and also the
    // matching row of messages.
    const int lc = dv.pd_mode & 1;
    const proposal_lines& ln = kLines[s][lc];
    const int propose = r[lc ? CTGR_PROPOSE_LC : CTGR_PROPOSE_RC];
    const int id = r[lc ? CTGR_ID_LC : CTGR_ID_RC];
    const int max = r[lc ? CTGR_MAX_LC : CTGR_MAX_RC];
    if (max == 0) {
        dg_logf(ln.notsup, g->pg_cmd);
        return EX_INVCMD;
    }
    if (designated) {
        // The largest id is stored before the range test, so it stays in the context even when the
        // designated id is refused. The id itself is stored only when it lies in 0 to max.
        gs.maxctg = max;
        if (rq->rq_ctgid >= 0 && rq->rq_ctgid <= max) {
            gs.ctgid = rq->rq_ctgid;
            return 0;
        }
        dg_logf(ln.range, g->pg_cmd, rq->rq_ctgid, max);
        ctl_errf(ln.rangeshort, g->pg_cmd, max);
        return EX_INVARG;
    }
    if (propose != 0) {
        gs.ctgid = id;
        gs.maxctg = max;
        return 0;
    }
    // Without a proposal, 255 in the id byte means that no id is left. The code returned depends
    // on the copy kind: -39 for local copy and -41 for remote copy.
    if (id == 255) {
        dg_logf(ln.allused, g->pg_cmd);
        return lc ? EX_ENOCTG : EX_ENXCTG;
    }
    // Any other id value without a proposal is reported as the biggest id and gives -39 for both
    // copy kinds.
    dg_logf(ln.cannot, g->pg_cmd, id);
    return EX_ENOCTG;
}

namespace {

// One array asked by a bitmap search: its context, side and device, and the
// lines of a failed exchange (errline; null: the request's own line) and of
// an array without consistency groups.
struct ctgsrc {
    // The context used to send the request. It can differ from the one that receives the result:
    // the cascade search asks through two contexts and stores into the first.
    pairgrp* ctx;
    int side;
    const char* path;
    const char* errline;
    const char* maxzero;
};

// The lines that differ between the plain and the cascade two-array search.
struct twoform {
    const char* name;  // GETCTGIDFROMBITMAP / GETCTGIDFROMCASBITMAP
    // Dump titles, in the order of the two sources: title1 belongs to src[0] and title2 to src[1].
    const char* title1;
    const char* title2;
};

// The lowest id free in the bitmaps of a and b (or the designated id) for
// device i of g; fallback is the proposal path taken when either array
// gives no bitmap.
int twobitmaps(pairgrp* g, int i, const ctgsrc (&src)[2], const twoform& f, int fallback) {
    const pairop_req* rq = g->pg_req;
    uint8_t rep[2][LCMD_DATASIZE];
    for (int k = 0; k < 2; ++k) {
        const ctgsrc& q = src[k];
        // Passes false even when the user designated an id, so the 0x22 form of the request is
        // sent in both cases. The designated id is judged below against the bitmaps.
        if (int rc = ctgask(q.ctx, 0, q.side, false, q.path, rep[k], q.errline); rc < 0) return rc;
        if (rep[k][CTGR_MAX_RC] == 0) {
            dg_logf(q.maxzero, g->pg_cmd);
            return EX_INVCMD;
        }
        // One array without a bitmap ends the search, and a reply already read from the other is
        // dropped. The fallback sends its own request and sets the id of the fallback side alone,
        // whereas the bitmap search sets both sides.
        if ((rep[k][CTGR_FLAGS] & 0x80) == 0) return pair_getctgid(g, i, fallback);
    }
    const uint8_t* a = rep[0];
    const uint8_t* b = rep[1];
    const bool designated = (rq->rq_flags & RQF_CTGID) != 0;
    int v = -1;
    if (designated) {
        // Both sides take the designated id before it is checked, so it remains in the context
        // after a refusal.
        v = g->pg_side[PS_L].ctgid = g->pg_side[PS_R].ctgid = rq->rq_ctgid;
        // Refuses the id when exactly one array has it free. Equal answers pass this point, and
        // the upper limit is applied further down.
        if (ctgbm_isfree(a, v) != ctgbm_isfree(b, v)) v = -3;
    } else {
        // The two maps are stepped together. If a has 2 and 5 free and b has only 5, then e = 2
        // fails in b, the search resumes at 3, finds e = 5, and stops with v = 5. Since n always
        // grows past the last hit, the loop ends at the latest when ctgbm_nextfree gives -1.
        for (int n = 0;;) {
            const int e = ctgbm_nextfree(a, n);
            if (e < 0 || ctgbm_isfree(b, e)) {
                v = e;
                break;
            }
            n = e + 1;
        }
        // A search without a hit leaves both ids as they were. The context then does not claim an
        // id that was never found.
        if (v >= 0) g->pg_side[PS_L].ctgid = g->pg_side[PS_R].ctgid = v;
    }
    // -3 marks a designated id on which the arrays disagree, -1 a search that found nothing. Both
    // end in the same return code but log different lines.
    if (v == -3 || v == -1) {
        if (v == -3)
            dg_logf("[%s] L_CMD(%s) ERROR : Cannot use the designated CTGID(%d).\n", g->pg_cmd,
                    f.name, rq->rq_ctgid);
        else
            dg_logf("[%s] L_CMD(%s) ERROR : All CTGID has already been used.\n", g->pg_cmd, f.name);
        dumpboth(f.title1, a + CTGR_BITMAP, f.title2, b + CTGR_BITMAP);
        return EX_ENOCTG;
    }
    const bool jj = bothjnl(g, i);
    // With journals on both sides byte 261 is the limit, otherwise byte 313 where an array gives
    // one. Say a has 127 in byte 261 and 63 in byte 313, and b has 255 and 0. With both journals m
    // is min(127, 255) = 127, without them min(63, 255) = 63.
    const int m = (jj || (a[CTGR_MAX_NOJNL] == 0 && b[CTGR_MAX_NOJNL] == 0))
                      ? std::min(a[CTGR_MAX_RC], b[CTGR_MAX_RC])
                      : std::min(nojnlmax(a), nojnlmax(b));
    g->pg_side[PS_L].maxctg = g->pg_side[PS_R].maxctg = m;
    // The search ran up to byte 261, which can be above m. As it returns the lowest common id, a
    // result above m means that no id within the limit is free.
    if (v <= m) return 0;
    // the range and all-used lines past the largest id are the plain
    // search's in both forms
    if (designated) {
        dg_logf(jj ? "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(%d) <= "
                     "YJMAXCTGID(%d)'.\n"
                   : "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(%d) <= "
                     "TULVMAXCTGID(%d)'.\n",
                g->pg_cmd, rq->rq_ctgid, m);
        ctl_errf(
            jj ? "%s: requires '0 <= YJCTGID <= %d'\n" : "%s: requires '0 <= TULVCTGID <= %d'\n",
            g->pg_cmd, m);
        return EX_INVARG;
    }
    dg_logf("[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n", g->pg_cmd);
    dumpboth(f.title1, a + CTGR_BITMAP, f.title2, b + CTGR_BITMAP);
    return EX_ENOCTG;
}

// One node list walked by an every-array search: the side's nodes of ctx,
// each asked through the device that created it, ORed into bm; the largest
// id of each reply (by ctx's device 0) lowers *maxctg.
int walknodes(pairgrp* ctx, int s, const char* path, uint8_t* bm, int32_t* maxctg) {
    // Device 0 decides for the whole walk which largest id is used, even for nodes asked through
    // other devices.
    const bool jj = bothjnl(ctx, 0);
    // The list is circular and head is only its anchor, so an empty list sends nothing and leaves
    // bm and *maxctg as they came in.
    dkcnode* head = &ctx->pg_side[s].nodes;
    // nodes are added behind the head: the oldest is the last
    for (dkcnode* n = head->dn_prev; n != head; n = n->dn_prev) {
        // a node's device index is the engine's own, still checked
        if (n->dn_devix < 0 || n->dn_devix >= ctx->pg_devcnt) return EX_INVARG;
        uint8_t r[LCMD_DATASIZE];
        if (int rc = ctgask(ctx, n->dn_devix, s, false, path, r); rc < 0) return rc;
        if (r[CTGR_MAX_RC] == 0) {
            dg_logf("[%s] %s(%s) ERROR :MAXCTGID is 0. Not supported CTGID.\n", ctx->pg_cmd,
                    cmdname(s), path);
            return EX_INVCMD;
        }
        if ((r[CTGR_FLAGS] & 0x80) == 0) {
            dg_logf("[%s] %s(%s) ERROR :CTGID bitmap is not suppored.\n", ctx->pg_cmd, cmdname(s),
                    path);
            return EX_INVCMD;
        }
        // ORing means a bit stays clear only if the id is unused on each node seen so far. The map
        // must therefore be zeroed by the caller before the first walk.
        for (int k = 0; k < CTGR_BITMAPSZ; ++k) bm[k] |= r[CTGR_BITMAP + k];
        const int largest = jj ? r[CTGR_MAX_RC] : nojnlmax(r);
        // -1 means no limit yet. Replies of 127, 63 and 255 leave 127, then 63, then still 63.
        // Callers pass the same variable to both walks, so the limit covers both lists.
        if (*maxctg == -1 || *maxctg > largest) *maxctg = largest;
    }
    return 0;
}

// The id free in both maps up to g's pg_lmaxctg (or the designated id), into
// g's ids; tag heads the lines ("L_CMD(GETCTGIDFROMALLBITMAP)" ...), x and y
// are dumped under their titles.
int pickfromall(pairgrp* g, const char* tag, const uint8_t* x, const char* xt, const uint8_t* y,
                const char* yt) {
    const pairop_req* rq = g->pg_req;
    const bool jj = bothjnl(g, 0);
    // The local side's field holds the limit for both sides, as lowered by the walks before this
    // call. If no node was walked and it is still -1, a designated id is refused and a search
    // finds nothing.
    const int32_t maxctg = g->pg_side[PS_L].maxctg;
    int v;
    if ((rq->rq_flags & RQF_CTGID) != 0) {
        v = g->pg_side[PS_L].ctgid = g->pg_side[PS_R].ctgid = rq->rq_ctgid;
        // This test must come before used(), which would index outside the map for a negative id.
        if (maxctg < v || v < 0) {
            dg_logf(jj ? "[%s] %s ERROR : requires '0 <= CTGID(%d) <= YJMAXCTGID(%d)'.\n"
                       : "[%s] %s ERROR : requires '0 <= CTGID(%d) <= TULVMAXCTGID(%d)'.\n",
                    g->pg_cmd, tag, rq->rq_ctgid, maxctg);
            ctl_errf(jj ? "%s: requires '0 <= YJCTGID <= %d'\n"
                        : "%s: requires '0 <= TULVCTGID <= %d'\n",
                     g->pg_cmd, maxctg);
            return EX_INVARG;
        }
        // As in the two-array search, a designated id is refused when it is in use in one map and
        // unused in the other.
        if (used(x, v) != used(y, v)) v = -3;
    } else {
        v = -1;
        // maxctg is a byte of a reply: the search stays inside the 256-bit maps
        for (int n = 0; n <= maxctg && n < CTGR_BITMAPSZ * 8; ++n)
            if (!used(x, n) && !used(y, n)) {
                v = n;
                break;
            }
        // Also stores -1 when nothing was found, so both sides read as unset after a failed
        // search.
        g->pg_side[PS_L].ctgid = g->pg_side[PS_R].ctgid = v;
    }
    if (v >= 0) return 0;
    if (v == -3)
        dg_logf("[%s] %s ERROR : Cannot use the designated CTGID(%d).\n", g->pg_cmd, tag,
                rq->rq_ctgid);
    else
        dg_logf("[%s] %s ERROR : No CTGID which is free on all DKCs exists.\n", g->pg_cmd, tag);
    dumpboth(xt, x, yt, y);
    return EX_ENOCTG;
}

}  // namespace

int getctgidfrombitmap(pairgrp* g, int i, int remote) {
    // Testing the local id is enough after a bitmap hit, because twobitmaps then sets both sides.
    if (g->pg_qcollect != 0 || g->pg_side[PS_L].ctgid != -1 || !bitmapcond(g->pg_req)) return 0;
    const pairdev& dv = g->pg_devs[i];
    if (dv.pd_side[PS_L].multidkc != 0 || dv.pd_side[PS_R].multidkc != 0) {
        dg_logf("[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : Group(%s) crossed Multiple DKC.\n",
                g->pg_cmd, g->pg_name);
        return EX_EXTCTG;
    }
    // The local side comes first, so the dump titles below must stay in the same order. A null
    // errline leaves the reporting of a failed exchange to pairmsg_send.
    const ctgsrc src[2] = {
        {g, PS_L, "GETCTGIDFROMBITMAP", nullptr,
         "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n"},
        {g, PS_R, "GETCTGIDFROMBITMAP", nullptr,
         "[%s] R_CMD(GETCTGIDFROMBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n"},
    };
    return twobitmaps(g, i, src, {"GETCTGIDFROMBITMAP", "local bitmap", "remote bitmap"},
                      remote ? PS_R : PS_L);
}

int getctgidfromcasbitmap(pairgrp* a, pairgrp* c, int i) {
    if (a->pg_qcollect != 0 || a->pg_side[PS_L].ctgid != -1 || !bitmapcond(a->pg_req)) return 0;
    const pairdev& dv = a->pg_devs[i];
    if (dv.pd_side[PS_L].multidkc != 0 || dv.pd_side[PS_R].multidkc != 0) {
        dg_logf("[%s] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : Group(%s) crossed Multiple DKC.\n",
                a->pg_cmd, dv.pd_side[PS_R].peer1);
        return EX_EXTCTG;
    }
    // Both sources are remote sides, so the side name alone could not tell them apart in the log.
    // Each therefore brings its own line for a failed exchange, marked Primary or Secondary.
    const ctgsrc src[2] = {
        {a, PS_R, "GETCTGIDFROMCASBITMAP",
         "[%s] Primary:R_CMD(GETCTGIDFROMCASBITMAP) ERROR :rc = %d\n",
         "[%s] Primary:R_CMD(GETCTGIDFROMCASBITMAP) ERROR :MAXCTGID is 0. Not supported "
         "CTGID.\n"},
        {c, PS_R, "CAS GETCTGIDFROMCASBITMAP",
         "[%s] Secondary:R_CMD(CAS GETCTGIDFROMCASBITMAP) ERROR :rc = %d\n",
         "[%s] Secondary:R_CMD(CAS GETCTGIDFROMCASBITMAP) ERROR :MAXCTGID is 0. Not supported "
         "CTGID.\n"},
    };
    // Results, the journal test and the fallback all use a. The context c serves only to reach the
    // second array.
    return twobitmaps(a, i, src, {"GETCTGIDFROMCASBITMAP", "Primary bitmap", "Secondary bitmap"},
                      PS_R);
}

int getctgidfromallbitmap(pairgrp* g) {
    // An empty group must leave here, since walknodes and pickfromall read device 0 for the
    // journal test. Devices on several arrays are not refused, because each node is asked for
    // itself.
    if (g->pg_side[PS_L].ctgid != -1 || !bitmapcond(g->pg_req) || g->pg_devcnt <= 0) return 0;
    // Must start at zero because walknodes only adds bits.
    uint8_t bm[PS_NSIDES][CTGR_BITMAPSZ] = {};
    for (int s : {PS_L, PS_R})
        if (int rc = walknodes(g, s, "GETCTGIDFROMALLBITMAP", bm[s], &g->pg_side[PS_L].maxctg);
            rc < 0)
            return rc;
    return pickfromall(g, "L_CMD(GETCTGIDFROMALLBITMAP)", bm[PS_L], "local bitmaps", bm[PS_R],
                       "remote bitmaps");
}

int getctgidcasallbitmap(pairgrp* a, pairgrp* c) {
    if (a->pg_side[PS_L].ctgid != -1 || !bitmapcond(a->pg_req) || a->pg_devcnt <= 0 ||
        c->pg_devcnt <= 0)
        return 0;
    uint8_t x[CTGR_BITMAPSZ] = {};
    uint8_t y[CTGR_BITMAPSZ] = {};
    // Both walks lower this one limit in a, although the first of them runs on the context c.
    // pickfromall reads it from there.
    int32_t* maxctg = &a->pg_side[PS_L].maxctg;
    if (int rc = walknodes(c, PS_R, "CAS GETCTGIDCASALLBITMAP", x, maxctg); rc < 0) return rc;
    if (int rc = walknodes(a, PS_R, "GETCTGIDCASALLBITMAP", y, maxctg); rc < 0) return rc;
    return pickfromall(a, "R_CMD(GETCTGIDFROMCASALLBITMAP)", y, "remote bitmaps", x,
                       "cascade remote bitmaps");
}

int checkctgidfg(pairgrp* g, int i) {
    const pairop_req* rq = g->pg_req;
    // All three flags are needed: a fence change, the consistency-group option and a designated
    // id. With any one missing there is nothing to check.
    const uint32_t need = RQF_FENCE | RQF_CTGOP | RQF_CTGID;
    if (g->pg_dsgctgid != -1 || (rq->rq_type != RQT_RESYNC && rq->rq_type != 103) ||
        (rq->rq_flags & need) != need)
        return 0;
    const pairdev& dv = g->pg_devs[i];
    // Type 103 does not ask the local array below, so a local side on several arrays matters for
    // RQT_RESYNC alone.
    if (dv.pd_side[PS_R].multidkc != 0 ||
        (rq->rq_type == RQT_RESYNC && dv.pd_side[PS_L].multidkc != 0)) {
        dg_logf("[%s] L_CMD(GETCTGID) ERROR : Group(%s) crossed Multiple DKC.\n", g->pg_cmd,
                g->pg_name);
        return EX_EXTCTG;
    }
    const bool lcinst = (dv.pd_mode & 1) != 0;
    // The id the group already uses, or -1 for none known. The remote side is visited last, so a
    // value read there replaces the local one.
    int r = -1;
    uint8_t rep[PS_NSIDES][LCMD_DATASIZE] = {};
    for (int s : {PS_L, PS_R}) {
        // Type 103 skips the local side and RQF_LOCALONLY the remote one. The zeroed reply of a
        // skipped side is filled in after the loop.
        if (s == PS_L ? rq->rq_type == 103 : (rq->rq_flags & RQF_LOCALONLY) != 0) continue;
        const pairside& p = dv.pd_side[s];
        // A group request takes the id from the device itself, if it is a remote-copy volume with
        // attribute bit 0. Other requests take the id kept for the side in the context.
        if (rq->rq_kind != RQK_GROUP)
            r = g->pg_side[s].grpctg;
        else if (!lcinst && (p.attr & 1) != 0)
            r = p.ctg;
        if (int rc = ctgask(g, 0, s, false, "GETCTGID", rep[s]); rc < 0) return rc;
        if (rep[s][CTGR_MAX_RC] == 0) {
            dg_logf("[%s] %s(GETCTGID) ERROR :MAXCTGID is 0. Not supported CTGID.\n", g->pg_cmd,
                    cmdname(s));
            return EX_INVCMD;
        }
        if ((rep[s][CTGR_FLAGS] & 0x80) == 0) {
            dg_logf("[%s] %s(GETCTGID) ERROR :CTGID bitmap is not supported.\n", g->pg_cmd,
                    cmdname(s));
            return EX_INVCMD;
        }
    }
    // a side not asked: all free, with the other's largest id (byte 261 only)
    uint8_t* a = rep[PS_L];
    uint8_t* b = rep[PS_R];
    if (a[CTGR_MAX_RC] == 0) a[CTGR_MAX_RC] = b[CTGR_MAX_RC];
    if (b[CTGR_MAX_RC] == 0) b[CTGR_MAX_RC] = a[CTGR_MAX_RC];
    const int d = g->pg_dsgctgid = rq->rq_ctgid;
    // If the remote side was skipped and the local reply has 127 in byte 261 and 63 in byte 313,
    // the remote limit becomes 127 and m = min(63, 127) = 63.
    const int m = std::min(nojnlmax(a), nojnlmax(b));
    if (d > m || d < 0) {
        dg_logf("[%s] L_CMD(CHECKCTGIDFG) ERROR : requires '0 <= CTGID(%d) <= TULVMAXCTGID(%d)'.\n",
                g->pg_cmd, rq->rq_ctgid, m);
        ctl_errf("%s: requires '0 <= TULVCTGID <= %d'\n", g->pg_cmd, m);
        return EX_INVARG;
    }
    // Comes before the bitmap test so that a group with another id gets -42 and not the message
    // that the id is in use.
    if (r != -1 && r != d) {
        dg_logf(
            "[%s] L_CMD(CHECKCTGIDFG) ERROR : A different CTGID(%d) is used in the group. "
            "(designated CTGID:%d)\n",
            g->pg_cmd, r, d);
        return EX_ENQCTG;
    }
    // The second condition is needed because the group's own id can be marked as used in the
    // bitmaps.
    if ((ctgbm_isfree(a, d) && ctgbm_isfree(b, d)) || r == d) return 0;
    ctl_errf("%s: designated CTGID(%d) is already used.\n", g->pg_cmd, d);
    dg_logf("[%s] L_CMD(CHECKCTGIDFG) ERROR : designated CTGID(%d) is already used.\n", g->pg_cmd,
            d);
    dumpboth("local bitmap", a + CTGR_BITMAP, "remote bitmap", b + CTGR_BITMAP);
    return EX_INVARG;
}

int pair_chkctgid(pairgrp* g, int i, int s) {
    const pairop_req* rq = g->pg_req;
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    const bool paired = p.stat != 0;
    const bool ctgvol = (p.attr & 0x81) != 0;
    // The first paired device fixes the reference. An id already chosen for the side has priority,
    // then the volume's own CTG if attribute bit 0x80 or 0x01 is set, then the id kept for the
    // side. Unpaired devices never set it.
    if (g->pg_refctg == -1 && paired) {
        if (g->pg_side[s].ctgid != -1)
            g->pg_refctg = g->pg_side[s].ctgid;
        else if (ctgvol)
            g->pg_refctg = p.ctg;
        else
            g->pg_refctg = g->pg_side[s].grpctg;
    }
    if (g->pg_refkind == -1 && paired) g->pg_refkind = p.attr & 0x81;
    // Type 103 is a resync on the remote side only, in line with worktype in the create requests.
    const bool resync = rq->rq_type == RQT_RESYNC || (s == PS_R && rq->rq_type == 103);
    const bool fencechg = resync && (rq->rq_flags & RQF_FENCE) != 0;
    // A fence change leaves attribute bit 0 out of the compare. Kinds 0x80 and 0x81 then agree,
    // since both give 0x80, while under the full mask 0x81 they differ and the device is refused
    // with -20.
    const int k = fencechg ? 0x80 : 0x81;
    const char* who = s == PS_L ? "local" : "remote";
    if (paired && (p.attr & k) != (g->pg_refkind & k)) {
        dg_logf(s == PS_L ? "%s:[%s] Inconsist of volume type (%s) of devname[%s]\n"
                          : "%s:[%s] Inconsist of volume type (%s) in devname[%s]\n",
                who, g->pg_cmd, ctgkind_names[dv.pd_mode & 1], dv.pd_name);
        return EX_ENQVOL;
    }
    const uint32_t dsg = RQF_FENCE | RQF_CTGID | RQF_CTGOP;
    // Applies to remote-copy volumes with attribute bit 0: they already have a CTG, and the
    // designated id must be the same one.
    if (fencechg && (rq->rq_flags & dsg) == dsg && (dv.pd_mode & 1) == 0 && (p.attr & 1) != 0 &&
        p.ctg != rq->rq_ctgid) {
        dg_logf("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with designated CTGID[%d]\n", who,
                g->pg_cmd, p.ctg, dv.pd_name, rq->rq_ctgid);
        return EX_ENQCTG;
    }
    // Compares volumes that carry a CTG. A paired volume with neither attribute bit has no CTG of
    // its own to disagree with.
    if (paired && ctgvol && p.ctg != g->pg_refctg) {
        dg_logf("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", who, g->pg_cmd, p.ctg,
                dv.pd_name, g->pg_refctg);
        return EX_ENQCTG;
    }
    return 0;
}
