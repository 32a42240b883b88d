// CREATEPAIR: create, resync and swap resync of one device, on either side.
#include <cstring>

#include "model/user_files.h"
#include "pairops/command_messages.h"
#include "pairops/journal_queries.h"
#include "pairops/pair_queries.h"
#include "pairops/state_change_fields.h"
#include "pairops/state_change_requests.h"
#include "platform/command_messages.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"

namespace {

bool is_create(uint32_t t) {
    return t == RQT_CREATE || t == RQT_CREATE_NOCOPY || t == RQT_CREATE3;
}
bool is_swap(uint32_t t) {
    return t == RQT_SWAP_P || t == RQT_SWAP_S;
}

// The operation type with the cascaded types mapped back; the R_CMD form
// also maps 115 and counts 103 as a resync.
uint32_t worktype(uint32_t own, int s) {
    // The caller keeps the original type beside the mapped one, because a few later tests must
    // still tell 103 and 115 from the plain types.
    switch (own) {
        case 101:
            return RQT_CREATE;
        case 102:
            return RQT_CREATE_NOCOPY;
        case 124:
            return RQT_CREATE3;
        case 115:
            return s == PS_R ? RQT_SWAP_S : own;
        case 103:
            return s == PS_R ? RQT_RESYNC : own;
        default:
            return own;
    }
}

const char* reqname(int s) {
    return s == PS_L ? "L_CMD" : "R_CMD";
}

// The user's right to journal jnlid on the local unit: the journal's volume
// must lie in one of the user's resource groups. 0, -55, or the code of the
// journal query or the LDEV mapping.
int journal_rsgcheck(pairgrp* g, int unit, int jnlid) {
    const pairop_req* rq = g->pg_req;
    // Without the DBG_IF_CFGQRY flag or a unit table there is nothing to check against, and the
    // journal is accepted. The same holds below for a unit with no row or a zero serial.
    if ((dg_instflags & DBG_IF_CFGQRY) == 0 || rq->rq_units == nullptr) return 0;
    const usrauth_rec* r = lcmd_authrow(rq->rq_units, unit);
    if (r == nullptr || r->serial == 0) return 0;
    // The journal query writes into a device record, so a scratch one keeps the group's own
    // devices unchanged.
    pairdev scratch{};
    if (int rc = lcmd_getjnlginfo(&scratch, jnlid, 0, unit, g->pg_cmd); rc != 0) return rc;
    const uint8_t* info = scratch.pd_side[PS_L].jnlinfo;
    // Group 0 is tested when the journal reports no volume or the row's unitkind is not 0. The map
    // is read from the high bit down: group 10 is mask 0x20 of byte 1.
    uint16_t grp = 0;
    if (info[0] != 0xFF && info[48] != 0 && r->unitkind == 0) {
        // continue the journal query's exchange so that the mapping reaches
        // the array that answered it
        scratch.pd_map.ext = -2;
        const int ldev = static_cast<int>(lb_getbe(info + 52, 2));
        if (int rc = lcmd_ldev_map_pair(&scratch.pd_map, ldev, unit, g->pg_cmd); rc != 0) return rc;
        grp = scratch.pd_map.rsgid;
    }
    // a group beyond the map cannot have been granted
    if (grp >= 1024 || (r->rsgmap[grp / 8] & (0x80 >> (grp % 8))) == 0) return EX_EGPERM;
    return 0;
}

}  // namespace

void pairchg_collect(pairgrp* g, int i, int s) {
    pairside& o = g->pg_devs[i].pd_side[s];
    if (o.cfgmu != 0) {
        dkcnode* n = dkcnode_sfind(g, s, o.serial, o.jgiven, static_cast<uint8_t>(o.jnlid));
        // The mark keeps the first device found for a node, and later devices on the same node
        // change nothing. pg_qfirst moves with each newly marked node, so here it ends at the last
        // one recorded.
        if (n != nullptr && n->dn_mark == 0) {
            n->dn_devix = i;
            n->dn_mark = 1;
            g->pg_qrecorded = 1;
            g->pg_qfirst = i;
        }
    } else if (g->pg_qrecorded == 0) {
        // Without cfgmu one device is enough for the whole group, so only the first is recorded.
        g->pg_qfirst = i;
        g->pg_qrecorded = 1;
    }
}

int pairchg_all(pairgrp* g, int side, int (*request)(pairgrp*, int, int)) {
    for (int i = 0; i < g->pg_devcnt; ++i) {
        // Stops at any nonzero result, positive ones included, and does not undo the devices
        // already handled. A request must therefore return exactly 0 on success.
        if (int rc = request(g, i, side); rc != 0) return rc;
    }
    return 0;
}

int pair_createpair(pairgrp* g, int i, int s) {
    // Relies on the two side constants being 0 and 1. From here on o is the side the request goes
    // to and p is the other one.
    const int x = 1 - s;
    pairop_req* rq = g->pg_req;
    pairdev& dv = g->pg_devs[i];
    pairside& o = dv.pd_side[s];
    pairside& p = dv.pd_side[x];
    const uint32_t own = rq->rq_type;
    const uint32_t t = worktype(own, s);
    const uint32_t fl = rq->rq_flags;
    const bool create = is_create(t);
    const bool swap = is_swap(t);
    const bool lcinst = (dv.pd_mode & 1) != 0;
    const bool jvol = (o.attr & 0x80) != 0;
    int32_t f = rq->rq_fence;

    // The collect pass sends nothing. It only notes which devices matter, or flags the side for a
    // create with cfgmu set.
    if (g->pg_qcollect != 0) {
        if (o.cfgmu != 0 && create)
            o.crflag = 1;
        else
            pairchg_collect(g, i, s);
        return 0;
    }

    pairmsg m;
    pairmsg_init(&m, g, i, s, 0x10, "CREATEPAIR");
    lcmd_body* b = pairmsg_body(&m);
    chg_voladdr(b, dv, o, rq, s);
    uint8_t* d = b->lb_data;
    const uint8_t kindbits = chg_kindbits(g);
    // An id still at -1 becomes 255 in this byte, so the id choice has to run before the request
    // is built.
    const uint8_t ctgid = static_cast<uint8_t>(g->pg_side[s].ctgid);

    if (t != RQT_RESYNC && rq->rq_mode == 0 && (fl & RQF_CTGOP) != 0) {
        d[89] = 0x80;
        d[88] = d[41] = ctgid;
        d[42] = kindbits;
    }
    // Journal operation: an ASYNC fence in mode 0, or the consistency-group option in any other
    // mode. It may follow the block above for the same request and then writes the same id and
    // kind bits again.
    if (t != RQT_RESYNC && ((rq->rq_mode == 0 && rq->rq_fence == FENCE_ASYNC) ||
                            (rq->rq_mode != 0 && (fl & RQF_CTGOP) != 0))) {
        // A journal id held by the side wins over the -jp or -js option, and -1 stands for
        // neither. The primary id comes from o and the secondary from p.
        const int jp = (o.jgiven & 1) ? o.jnlid : (fl & RQF_JP) ? rq->rq_jp : -1;
        const int js = (p.jgiven & 1) ? p.jnlid : (fl & RQF_JS) ? rq->rq_js : -1;
        // Both ids missing is accepted outside CTQM mode and sends 0x40 with no journal ids. Both
        // present sends 0x44 with the ids in bytes 99 and 100. One without the other is refused.
        if (jp == -1 && js == -1) {
            if (o.cfgmu != 0) {
                dg_logf(
                    "%s: cannot get JNLID for P-VOL and S-VOL on CTQM mode. Designate JNLIDs "
                    "with -jp/-js option.\n",
                    g->pg_cmd);
                return EX_REQARG;
            }
            d[33] = 0x40;
        } else if (jp == -1) {
            dg_logf("%s: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n",
                    g->pg_cmd);
            return EX_REQARG;
        } else if (js == -1) {
            dg_logf("%s: cannot get JNLID for S-VOL. Designate S-VOL JNLID with -js option.\n",
                    g->pg_cmd);
            return EX_REQARG;
        } else {
            // always the journal of the local side's array
            const int rc = journal_rsgcheck(g, dv.pd_side[PS_L].unit, s == PS_L ? jp : js);
            if (rc != 0) return rc;
            d[33] = 0x44;
            d[99] = static_cast<uint8_t>(jp);
            d[100] = static_cast<uint8_t>(js);
        }
        d[42] = kindbits;
        // The journal form sends fence 0 in byte 1 in place of the requested fence.
        f = 0;
        d[41] = ctgid;
    }
    if (t == RQT_RESYNC && (fl & RQF_FENCE) != 0) {
        if (jvol) {
            ctl_logerrf("%s: cannot change fence level of ASYNC volume.\n", g->pg_cmd);
            return EX_INVVOL;
        }
        if (rq->rq_fence == FENCE_ASYNC) {
            ctl_logerrf("%s: cannot change fence level to ASYNC with twinrejoin.\n", g->pg_cmd);
            return EX_INVARG;
        }
        // kept even when a later check or the send fails
        o.fence = rq->rq_fence;
        if ((fl & RQF_CTGOP) != 0) {
            d[89] = 0x80;
            d[42] = kindbits;
            // A volume not yet in a consistency group needs a designated id, and so does a local
            // copy. A volume that has one keeps its own CTG and must not be given another.
            if (lcinst || (o.attr & 1) == 0) {
                if ((fl & RQF_CTGID) == 0) {
                    ctl_logerrf("%s: cannot change fence level to SYNC-CTG without CTGID.\n",
                                g->pg_cmd);
                    return EX_INVVOL;
                }
                d[41] = static_cast<uint8_t>(rq->rq_ctgid);
            } else {
                if ((fl & RQF_CTGID) != 0) {
                    ctl_logerrf(
                        "%s: must not designate CTGID to change fence level of SYNC-CTG "
                        "volume.\n",
                        g->pg_cmd);
                    return EX_INVVOL;
                }
                d[41] = o.ctg;
            }
            d[88] = d[41];
        } else {
            // A fence change without the consistency-group option clears the flag byte that the
            // other branch sets to 0x80.
            d[89] = 0;
            d[42] = kindbits;
        }
    } else if (t == RQT_RESYNC && !lcinst && (o.attr & 1) != 0) {
        // A resync without a fence change sends the volume's present CTG again, so the group's
        // newly chosen id plays no part.
        d[89] = 0x80;
        d[88] = d[41] = o.ctg;
        d[42] = kindbits;
    } else if (t == RQT_RESYNC && jvol) {
        d[41] = o.ctg;
        d[42] = kindbits;
        d[33] = ((o.sp105 & 0x10) != 0 && dv.pd_mode == 0) ? 0x44 : 0x40;
        f = 0;
    }
    // The create blocks above also run for a swap, as they only exclude a resync. Their bytes are
    // reset here, so this must stay after them and before byte 42 is added to below.
    if (swap) {
        d[33] = ((o.sp105 & 0x10) != 0 && dv.pd_mode == 0) ? 4 : 0;
        d[41] = d[42] = d[88] = d[89] = 0;
    }
    if (!lcinst && create && (fl & RQF_JP) != 0 && (fl & RQF_JS) == 0 &&
        rq->rq_fence == FENCE_NEVER) {
        // The id is sent plus one: 4 becomes 5. An id of 255 wraps to 0 in the byte and is sent as
        // 255.
        const uint8_t j = static_cast<uint8_t>(rq->rq_jp + 1);
        d[107] = j == 0 ? 255 : j;
        d[120] = 0;
        d[121] = rq->rq_p121;
    }
    if (o.sp214 != 0) {
        d[120] = 0;
        d[121] = rq->rq_p121;
    }

    d[0] = 0x62;
    const int copymode = (t == RQT_CREATE_NOCOPY || t == RQT_CREATE3) ? 0 : t == RQT_CREATE ? 1 : 3;
    // For a resync o.fence may have just been replaced by the fence change above, so this must be
    // read after that block.
    const int32_t fence = t == RQT_RESYNC ? o.fence : swap ? 0 : f;
    // The low two bits hold the copy mode and the rest the fence. Fence 2 gives 9 for a plain
    // create and 8 for one without copy, and a swap gives 3.
    d[1] = static_cast<uint8_t>(fence * 4 + copymode);
    d[32] = (t == RQT_RESYNC && (fl & RQF_PACE) == 0) ? o.sp40 : rq->rq_pace;
    // Devices share a position in runs of cfgw2: with cfgw2 = 4, device 9 gets 9 / 4 = 2 plus the
    // base. A zero width sends 32 and avoids the division.
    d[37] = o.cfgw2 == 0 ? 32 : static_cast<uint8_t>(i / o.cfgw2 + rq->rq_posbase);
    if (t == RQT_RESYNC && dv.pd_mode == 1) d[96] = (fl & RQF_LCRESYNC) ? 1 : 0;
    d[97] = (fl & RQF_P97) ? rq->rq_p97 : dv.pd_mode == 1 ? 1 : 0;
    if (swap) d[42] = static_cast<uint8_t>(d[42] + 4);

    const bool ctqm = o.cfgmu != 0 && (s == PS_L ? (!create || p.cfgmu != 0)
                                                 : (p.cfgmu != 0 || own == 103 || own == 115));
    if (ctqm) {
        // Runs after the swap's reset and its added 4, so a swap of a journal volume that is not a
        // local copy ends with 6 in byte 42.
        if (!swap || (jvol && !lcinst)) d[42] |= 2;
    } else if (create && (o.cfgmu != 0) != (p.cfgmu != 0)) {
        dg_logf("[%s] %s(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n",
                g->pg_cmd, reqname(s));
        return EX_EXTCTG;
    }

    if (fl & RQF_P98) d[98] = rq->rq_p98;
    if (fl & RQF_PID) d[105] = rq->rq_pid;
    d[95] = rq->rq_mmode;
    // the local side's LDEV information, for every type in the R_CMD form
    if (create || s == PS_R) d[45] = p.ldev[312];

    if (fl & RQF_OTIME) {
        d[90] = rq->rq_otime != 0 ? 0x80 : 0xC0;
        // The 255 limit applies when a side lacks a journal. With journals on both sides a larger
        // value is accepted and uses the two bytes at 91: 300 is sent as 0x01, 0x2C.
        const bool limit = s == PS_L ? (o.jnl == 0 || p.jnl == 0)
                                     : (o.jnl == 0 || (p.jnl == 0 && own != 103 && own != 115));
        // the message promises 0 <= o-time: a negative one is refused too
        if (((o.sp105 & 0x10) == 0 || dv.pd_mode != 0) && limit &&
            (rq->rq_otime > 255 || rq->rq_otime < 0)) {
            ctl_errf("%s: requires '0 <= o-time <= %d'\n", g->pg_cmd, 255);
            return EX_INVARG;
        }
        lb_putbe(d + 91, static_cast<uint16_t>(rq->rq_otime), 2);
        d[93] = rq->rq_ot1;
        d[94] = rq->rq_ot2;
    }

    if (t == RQT_CREATE3) d[61] = 16;
    if (rq->rq_kind == RQK_VOLUME) d[200] = 0x80;
    if (create) {
        // The identification of the other volume is sent only if one was read, as its first byte
        // shows. The same test decides about the version check near the end.
        if (p.id1[0] != 0) {
            chg_ident(d, p.id1);
            chg_identldev(d, pairside_firstldev(p));
        }
        pairdev_voladdr(d + 48, &dv, s);
        pairdev_voladdr(d + 52, &dv, x);
        chg_serial(d, 4, o.serial, o.sp18);
        if (s == PS_L)
            chg_serial(d, 18, p.serial, p.sp18);
        else
            chg_serial(d, 18, p.ser1, p.sp18);
        chg_ldevs(d, 40, pairside_firstldev(o), pairside_firstldev(p));
    } else if (t == RQT_RESYNC) {
        // A resync takes the partner's identification, address, serial and LDEV from what o
        // records about the pair, not from p.
        if (o.id2[0] != 0) {
            chg_ident(d, o.id2);
            if (lcinst) chg_identldev(d, o.sp94);
        }
        chg_addr(d + 48, o.sp96, o.sp97, o.sp98);
        chg_addr(d + 52, o.sp100, o.sp101, o.sp102);
        chg_serial(d, 4, o.serial, o.sp18);
        chg_serial(d, 18, o.ser2, o.sp32);
        chg_ldevs(d, 40, o.sp92, o.sp94);
    } else if (swap) {
        pairdev_voladdr(d + 48, &dv, s);
        if (s == PS_L)
            chg_serial(d, 4, o.ser2, o.sp32);
        else
            chg_serial(d, 4, o.serial, o.sp32);
        // A swap names its own LDEV alone and passes 0 for the partner.
        chg_ldevs(d, 40, pairside_firstldev(o), 0);
    }

    if (create && p.id1[0] != 0) {
        // Without the unit's row the primary array's version is unknown: the
        // array judges then.
        int ver = -1;
        if (s == PS_R) {
            // The major version is the second byte of the word: 0x1803 gives 24 and passes, 0x1702
            // gives 23 and is refused. The remote form reads it from the side itself, the local
            // form from the unit's row.
            ver = (o.sp434 >> 8) & 0xFF;
        } else if (const usrauth_rec* r = lcmd_authrow(rq->rq_units, o.unit); r != nullptr) {
            ver = (r->microver >> 8) & 0xFF;
        }
        if (ver >= 0 && ver < 24) {
            dg_logf(
                "[%s] Not support twinform with VLDEV because Primary RAID is not support "
                "PLOX.\n",
                g->pg_cmd);
            return EX_EPPERM;
        }
    }

    // Called once the data area is complete, just before the message is sent.
    pairmsg_statechange(&m, g, i);
    const int rc = pairmsg_send(&m, g);
    // A positive result is turned into 0, because pairchg_all would take any nonzero value as a
    // reason to stop.
    return rc < 0 ? rc : 0;
}
