// The sync-point commit of asynchronous groups.
#include "front/groups/syncpoint_commit.h"

#include <initializer_list>

#include "pairops/syncpoint_requests.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

bool oneof(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t x : set)
        if (x == v) return true;
    return false;
}

int qside(const pairgrp* g) {
    return g->pg_qside == 1 ? PS_L : PS_R;
}

uint32_t rqtype(const pairgrp* g) {
    return g->pg_req->rq_type;
}

// Walks a side's nodes oldest first: the head's dn_prev is the oldest node.
template <typename F>
int walk(pairgrp* g, int side, F fn) {
    // The list is a ring closed by the head, which is no node itself: an empty list ends at once
    // with 0. The first non-zero result of fn stops the walk, so later nodes are not visited.
    dkcnode* head = &g->pg_side[side].nodes;
    for (dkcnode* n = head->dn_prev; n != head; n = n->dn_prev) {
        int rc = fn(n);
        if (rc != 0) return rc;
    }
    return 0;
}

const uint8_t* block(pairgrp* g, const dkcnode* n, int side) {
    return pairgrp_dside(g, n->dn_devix, side).ctqm;
}

int32_t nodectg(pairgrp* g, const dkcnode* n, int side) {
    return pairgrp_dside(g, n->dn_devix, side).ctg;
}

int32_t nodejnlg(pairgrp* g, const dkcnode* n, int side) {
    return pairgrp_dside(g, n->dn_devix, side).jnlgid;
}

// Markers lie big-endian in the block; as host numbers they can be compared by size.
uint32_t marker(const uint8_t* b, int off) {
    return lb_getbe(b + off, 4);
}

// Types whose status read and commit look at the S-VOL half of the block.
bool svoltype_chkstat(uint32_t t, int side) {
    return side == PS_L ? oneof(t, {16, 17, 9, 23}) : oneof(t, {16, 17, 117, 123, 9, 23, 109});
}
// Types 23 and 123 are in the status check's list but not in this one, so a commit for them judges
// by QM_STATUS and QM_PPROMO.
bool svoltype_commit(uint32_t t, int side) {
    return side == PS_L ? oneof(t, {16, 17, 9}) : oneof(t, {16, 17, 117, 9, 109});
}

// The "-P" splits: a group already suspending has nothing to commit.
bool splitp(uint32_t t, int side) {
    return oneof(t, {5, 25}) || (side == PS_R && oneof(t, {105, 125}));
}

// Each pass refreshes all nodes, takes the smallest received marker s and orders a commit up to it
// when it exceeds d, the last one designated. A d still 0 at the end means nothing was designated.
int commit(pairgrp* g, int side) {
    const uint32_t t = rqtype(g);
    const bool svol = svoltype_commit(t, side);
    const char* sn = side == PS_L ? "local" : "remote";
    const int32_t w = g->pg_req->rq_waitticks;
    tm_timeval base;
    tm_setbase(&base);
    uint32_t d = 0;
    int rc = 0;
    int32_t badstat = 0, badser = 0, badctg = 0, badjnlg = 0;
    for (;;) {
        // Starting at the highest value lets the minimum work, and leaves 0xFFFFFFFF, nothing
        // pending, when no node has a lower marker.
        uint32_t s = 0xFFFFFFFFu;
        uint8_t m = 0;
        bool stop = false;
        rc = walk(g, side, [&](dkcnode* n) {
            int r = pair_getctqmdata(g, n->dn_devix, side);
            if (r != 0) return r;
            const uint8_t* b = block(g, n, side);
            const uint8_t st = b[svol ? QM_SBITMAP : QM_STATUS];
            // The OR must come out as exactly 1: nodes with 1 and 2 give 3 and cannot commit,
            // while 1 and 0 still give 1.
            m |= b[svol ? QM_SPROMO : QM_PPROMO];
            // Status 2 is accepted for all types, 1 for the S-VOL half, and 8 or 10 for type 13.
            // Another status is noted but does not end the walk; a later such node overwrites the
            // noted values.
            if (st != 2 && !(svol && st == 1) && !(t == 13 && (st == 8 || st == 10))) {
                badstat = st, badser = n->dn_serial;
                badctg = nodectg(g, n, side), badjnlg = nodejnlg(g, n, side);
                g->pg_opstate = 5;
            }
            const uint32_t rcv = marker(b, QM_RECV);
            if (rcv < s) s = rcv;
            // The state may have been set to 5 by this same node just above. The flag takes effect
            // after the walk, once all nodes are read.
            if (rcv == 0xFFFFFFFFu && g->pg_opstate >= 2) stop = true;
            return 0;
        });
        if (rc != 0) break;
        if (g->pg_opstate == 1 && splitp(t, side)) s = 0xFFFFFFFFu;
        // This test comes before the check of m, so a group with nothing left to commit ends
        // without the "cannot commit" line and without state 6.
        if (stop || (s == 0xFFFFFFFFu && g->pg_opstate == 1)) break;
        if (m != 1) {
            if (!oneof(t, {8, 9}) && !(side == PS_R && oneof(t, {108, 109})))
                dg_logf("%s: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=%x\n", sn,
                        m);
            g->pg_opstate = 6;
            break;
        }
        // Only growth is ordered: nodes at 0x20 and 0x30 give an order for 0x20, the same values
        // next pass give none, and 0x28 and 0x30 give one for 0x28. The final 0xFFFFFFFF is
        // ordered too before the loop ends.
        if (s > d) {
            rc = walk(g, side, [&](dkcnode* n) {
                return pair_setctqmorder(g, n->dn_devix, side, CTQM_ORDER_COMMIT, s);
            });
            if (rc != 0) break;
            d = s;
        }
        if (s == 0xFFFFFFFFu) break;
        ctqm_sleep(w);
        if (w >= 1 && tm_elapsed(&base) >= w) {
            dg_logf("smallestrcvctqm = %08x, designatedctqm = %08x\n", s, d);
            const char* fmt =
                side == PS_L
                    ? "[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x / "
                      "COMMITTEDCTQM = %08x, LATESTCTQM = %08x\n"
                    : "[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x /  "
                      "COMMITTEDCTQM = %08x, LATESTCTQM = %08x\n";
            walk(g, side, [&](dkcnode* n) {
                const uint8_t* b = block(g, n, side);
                dg_logf(fmt, n->dn_serial, nodectg(g, n, side), nodejnlg(g, n, side),
                        marker(b, QM_RECV), marker(b, QM_SDFW), marker(b, QM_CMMT),
                        marker(b, QM_SENT));
                return 0;
            });
            rc = EX_EWSTOT;
            break;
        }
    }
    // State 6 replaces 5 when both arise in one pass, and this line is then not written.
    if (g->pg_opstate == 5)
        dg_logf(
            "%s:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x0%x] on SEQ#:%d "
            "CTG#:%d JNLG#:%d\n",
            sn, badstat, badser, badctg, badjnlg);
    // An error or a designated marker leaves pg_opval as it was.
    if (rc != 0 || d != 0) return rc;
    g->pg_opval = 0;
    if (!oneof(t, {8, 9, 13, 16, 17, 23}) && !(side == PS_R && oneof(t, {108, 109, 117, 123})))
        dg_logf("%s:no commissions. EX_VOLCUR will occur.: purgeflag = %d\n", sn, g->pg_opstate);
    return 0;
}

// Relies on ctqm_chkstat having filled dn_cstat when promoonly is set; index 2 + side picks the
// PROMOSTAT byte of the side.
int orders(pairgrp* g, uint8_t order, bool promoonly) {
    const int side = qside(g);
    return walk(g, side, [&](dkcnode* n) {
        if (n->dn_mark == 0) return 0;
        if (promoonly && n->dn_cstat[2 + side] != 1) return 0;
        return pair_setctqmorder(g, n->dn_devix, side, order, 0);
    });
}

}  // namespace

int ctqm_chkstat(pairgrp* g) {
    const int side = qside(g);
    const uint32_t t = rqtype(g);
    const bool svol = svoltype_chkstat(t, side);
    const char* sn = side == PS_L ? "local" : "remote";
    uint8_t bits = 0, promo = 0;
    int rc = walk(g, side, [&](dkcnode* n) {
        // The walk goes on after an unmarked node, and pg_opval stays cleared whatever state is
        // chosen below.
        if (n->dn_mark == 0) {
            g->pg_opval = 0;
            g->pg_opstate = 4;
        }
        int r = pair_getctqmdata(g, n->dn_devix, side);
        if (r != 0) return r;
        const uint8_t* b = block(g, n, side);
        const uint8_t bm = b[svol ? QM_SBITMAP : QM_STATUS];
        const uint8_t pr = b[svol ? QM_SPROMO : QM_PPROMO];
        n->dn_cstat[side] = bm;
        n->dn_cstat[2 + side] = pr;
        const int32_t ctg = nodectg(g, n, side), jg = nodejnlg(g, n, side);
        if (pr == 0)
            dg_logf(side == PS_L ? "local:PROMOSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n"
                                 : "remote:PROMOSTAT[Ser#:%d/CTG#:%d:JNLG#:%d] = %08x\n",
                    n->dn_serial, ctg, jg, pr);
        if (bm == 0)
            dg_logf("%s:BITMAPSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n", sn, n->dn_serial, ctg, jg,
                    bm);
        bits |= bm;
        promo |= pr;
        return 0;
    });
    // An empty list leaves promo at 0 and so ends here as not committable.
    if (promo != 1) {
        g->pg_opval = 0;
        g->pg_opstate = 3;
    } else if (bits == 1) {
        // a journal group that is already suspending: nothing will be committed
        dkcnode* head = &g->pg_side[side].nodes;
        dkcnode* first = head->dn_prev;
        // Requiring state 0 keeps a state set earlier, such as the 4 from the walk.
        if (splitp(t, side) && g->pg_opstate == 0 && first != head) {
            const pairdev& dv = g->pg_devs[first->dn_devix];
            if ((dv.pd_side[side].attr & 0x80) != 0 && (dv.pd_mode & 1) == 0) g->pg_opstate = 1;
        }
    } else {
        // The bits are ORed over the nodes: 1 and 2 give 3 and state 1, while 1 and 4 give 5 and
        // state 2.
        g->pg_opstate = bits < 4 ? 1 : 2;
    }
    return rc;
}

// Device 0 is asked on behalf of the whole group; other types and an empty context send no query.
int ctqm_chklock(pairgrp* g) {
    if (!oneof(rqtype(g), {5, 6, 7, 8, 13, 25, 105, 106, 107, 108, 125}) || g->pg_devcnt < 1)
        return 0;
    return pair_getctqmdata_lk(g, 0, qside(g));
}

int ctqm_lcommit(pairgrp* g) {
    return commit(g, PS_L);
}

int ctqm_rcommit(pairgrp* g) {
    return commit(g, PS_R);
}

int ctqm_setorder_promo(pairgrp* g) {
    return orders(g, CTQM_ORDER_PROMOTE, true);
}

int ctqm_setorder(pairgrp* g) {
    return orders(g, CTQM_ORDER_SPLIT, false);
}

// All nodes are read before any are compared, so a failed read returns its code without a currency
// verdict. The oldest node's marker is the reference, and a single node is equal to itself.
int ctqm_chkcur(pairgrp* g) {
    const int side = qside(g);
    int rc = walk(g, side, [&](dkcnode* n) { return pair_getctqmdata(g, n->dn_devix, side); });
    if (rc != 0) return rc;
    dkcnode* head = &g->pg_side[side].nodes;
    // Without this exit the head itself would be used as the reference node.
    if (head->dn_prev == head) return 0;
    const uint32_t ref = marker(block(g, head->dn_prev, side), QM_SDFW);
    bool equal = true;
    walk(g, side, [&](dkcnode* n) {
        if (marker(block(g, n, side), QM_SDFW) != ref) equal = false;
        return 0;
    });
    if (equal) return 0;
    dg_logf("%s:Currency Error about CTQM occurs among the following RAIDs.\n",
            side == PS_L ? "local" : "remote");
    walk(g, side, [&](dkcnode* n) {
        dg_logf("SVOLDFWCTQM[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n", n->dn_serial, nodectg(g, n, side),
                nodejnlg(g, n, side), marker(block(g, n, side), QM_SDFW));
        return 0;
    });
    return EX_VOLCUR;
}

int ctqm_sleep(int32_t waitticks) {
    tm_sleep(waitticks < 300 ? 1 : 10);
    return 0;
}
