// Class 9 (L_RDEVT) on the instance: one handler per opcode, and the
// delivery of queued events to waiting readers.
#include "monitor/event_requests.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/ldev_mapping.h"
#include "model/command_devices.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "monitor/client_check.h"
#include "monitor/device_walk.h"
#include "monitor/monitor_trace.h"
#include "monitor/request_lines.h"
#include "monitor/volume_access.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "transport/instance_endpoint.h"

namespace {

// Answers a request in its own buffer: mon_rdevt checks the length, picks a handler by the volume
// record's opcode, and the handler overwrites fields of the message and returns its header through
// answer. An event read can go another way: evtread copies the message into a heap record, queues
// it and returns null, so no reply goes out yet. Those records hang in ev, one list per copy kind
// with a count and a per-user share beside it. mon_sendevt later replies from the stored copy, and
// dropreader takes away the record, its count and its share together.
enum : uint32_t { NOLDEV = 0xFFFF };
enum : int32_t { EVTREAD_NOEVENT = 0, EVTREAD_NOMEM = 3, EVTREAD_NOENTRY = 4, EVTREAD_NOSCAN = 5 };
enum : int { STATDV_CODE = 160, STATDV_LEN = 466, MU_SLOTS = 68 };

// A queued event read: the request as it came (its sender as the kernel
// reported it).
struct mon_evtreader {
    mon_link link;
    rdevt_msg msg;
    cm_reqfrom from;  // who sent it: the events go to that socket only
    int other;        // mon_sharetake's answer for it
};

// Indexed by copy kind. nreaders[k] must equal the number of records on readers[k], because
// evtread tests the count, not the list, against MON_MAXREADERS.
struct evt_rec {
    mon_link readers[MON_NKINDS];
    int nreaders[MON_NKINDS];
    mon_share share[MON_NKINDS];  // readers of users other than root and the instance's
};
evt_rec ev;

// An empty list is a head that points to itself. With the zeroed heads of static storage
// mon_lempty would say no and a walk would follow a null pointer, so evinit_done runs this during
// static initialisation.
void evinit() {
    for (int k = 0; k < MON_NKINDS; ++k) {
        mon_linit(&ev.readers[k]);
        ev.nreaders[k] = 0;
        ev.share[k] = {};
    }
}
struct evinit_once {
    evinit_once() { evinit(); }
} evinit_done;

mon_evtreader* readerof(mon_link* l) {
    return reinterpret_cast<mon_evtreader*>(reinterpret_cast<char*>(l) -
                                            offsetof(mon_evtreader, link));
}

void cut(char* s, size_t n) {
    s[n - 1] = '\0';
}

cm_msghdr* answer(rdevt_msg* m, uint32_t value, int32_t rc) {
    m->hdr.value = value;
    m->hdr.rc = rc;
    return &m->hdr;
}

// Bits count from the lowest of each byte: n = 10 reads byte 1, bit 2. n must stay below eight
// times the map's size in bytes.
bool bitset(const uint8_t* map, int n) {
    return (map[n / 8] >> (n % 8)) & 1u;
}

// Replaces a virtual serial and LDEV of the record by the physical ones.
void tophys(cm_volrec* v) {
    lcmd_body r{};
    *mon_reqvol(&r) = *v;
    tulvmcfg_vldevtophys(&r);
    *v = *mon_reqvol(&r);
}

bool unitok(int32_t u) {
    return u >= 0 && u < tulvmcfg_nuid();
}

void unitinfo(rdevt_msg* m, int32_t u) {
    const uint8_t* mv = cmdunit_mver_uid(u);
    m->mver = mv != nullptr ? static_cast<uint16_t>((mv[0] << 8) | mv[1]) : 0;
    m->murmt = static_cast<uint8_t>(cmdunit_maxtulv_uid(u));
    m->mulcl = static_cast<uint8_t>(cmdunit_maxkesp_uid(u));
    m->dtype = static_cast<uint8_t>(cmdunit_datatype_uid(u));
    m->maxlun = static_cast<uint16_t>(cmdunit_maxlun_uid(u));
    m->uinfo = static_cast<uint16_t>(cmdunit_uiattr_uid(u));
    m->maxldev = static_cast<uint16_t>(cmdunit_maxldev_uid(u));
    uint32_t cap = 0;
    if (cmdunit_cfgqry_uid(u) != 0)
        cap = cmdunit_userauth_uid(u) != 0 ? 0xC0010000u : 0x80000000u;
    else if (cmdunit_protect_uid(u) != 0)
        cap = 0x80000000u;
    m->capword = cap;
    m->idbyte = static_cast<uint8_t>(cmdunit_uiflag_uid(u));
}

void statbytes(rdevt_msg* m, const uint8_t* d) {
    const int st = sp_status(d);
    m->stat[0] = static_cast<uint8_t>(sp_fence(d));
    m->stat[1] = static_cast<uint8_t>(st);
    m->stat[2] = static_cast<uint8_t>(sp_attr(st, d));
    m->stat[3] = d[SP_FLAGS];
}

// A volume cursor: the group's position in the high half, the device's in
// the low half (both 1-based, so a found device never gives 0).
uint64_t volcur(const mon_walkpos& pos) {
    // Group 2, device 5 gives 0x0000000200000005. The mask keeps a device position from running
    // into the group's half.
    return (pos.grpcur << 32) | (pos.devcur & 0xFFFFFFFFu);
}

// EVT_STATUS (readstat) and EVT_TARGET: the next volume of the walk.
cm_msghdr* status_or_target(rdevt_msg* m, uint32_t value, bool readstat) {
    // Gives one volume per request; the walk goes on when the client sends volcur back. For a
    // group at position 1 with two devices and no device name, the replies carry 0x100000001,
    // 0x100000002 and then 0 with rc 0.
    mon_trc(readstat ? 1 : 5, readstat ? "[VMON][L_RDEVT] opcode = [EVT_STATUS]\n"
                                       : "[VMON][L_RDEVT] opcode = [EVT_TARGET]\n");
    lcmd_body r{};
    cm_volrec* rv = mon_reqvol(&r);
    *rv = m->vol;
    const uint64_t k = m->volcur;
    char grp[33] = {};
    std::memcpy(grp, m->grpname, 32);
    char dev[33] = {};
    std::memcpy(dev, m->vol.devname, 32);
    // The volume cursor alone names the device: commands send back only it.
    mon_walkpos pos{m->volcur & 0xFFFFFFFFu, m->volcur >> 32};
    int err = 0;
    cfgdev* d = mon_walknext(grp, dev, &pos, 0, 0, &err, &r);
    if (d == nullptr) {
        m->volcur = 0;
        // Null on the first step means that nothing matched, which is an error. Null after a
        // cursor is the normal end of the walk, reported as rc 0 with volcur 0.
        return answer(m, value, k == 0 ? EX_ENOENT : 0);
    }
    if (d == MON_TARG_FAILED) {
        // The failing device's position lets a walker step over it.
        m->volcur = err == EX_ENLDEV ? volcur(pos) : 0;
        return answer(m, value, err);
    }
    // Set before the pair status is read, so a volume whose read fails still hands the client the
    // cursor to go on from.
    m->volcur = volcur(pos);
    if (!readstat) {
        m->vol = *rv;
        return answer(m, value, 0);
    }
    rv->opcode = 32;
    m->vol = *rv;
    const int rc = mon_getpairstat(1, &r);
    if (rc != 0) {
        const char* kw = mon_flagword(rv->flags);
        const int mu = static_cast<int>(rv->mu);
        // the volume came from the configuration's walk: its unit keys the rate
        const int32_t u = rv->unitid;
        if (rc == EX_ENPERM || rc == EX_ENOUNT)
            dg_logratef(
                mon_linerate(MLR_EVTDENIED, u),
                "L_RDEVT(%s):Permission denied :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                grp, rv->devname, rv->unitid, rv->ldev, mu, rv->opcode);
        else if (rc == EX_INVMUN)
            dg_logratef(mon_linerate(MLR_EVTMU, u),
                        "L_RDEVT(%s):Invalid mu# :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                        grp, rv->devname, rv->unitid, rv->ldev, mu, rv->opcode);
        else if (rc == EX_ESPERM)
            dg_logratef(
                mon_linerate(MLR_EVTSLPR, u),
                "L_RDEVT(%s):Access denied with SLPR :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x),"
                "SLPR#%d\n",
                kw, grp, rv->devname, rv->unitid, rv->ldev, mu, rv->opcode, rv->slpr);
        else
            dg_logratef(
                mon_linerate(MLR_EVTRAID, u),
                "L_RDEVT(%s):RAID access failed :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                grp, rv->devname, rv->unitid, rv->ldev, mu, rv->opcode);
        return answer(m, value, rc);
    }
    statbytes(m, r.lb_data);
    return answer(m, value, 0);
}

// Tries the slots set in the client's mumask in rising order and stops at the first whose look-up
// succeeds; the reply then holds that slot's mu and flags. A mask without a set bit below MU_SLOTS
// gives EX_ENOGRP, since r stays -1.
cm_msghdr* getgrp(rdevt_msg* m, uint32_t value) {
    mon_trc(1, "[VMON][L_RDEVT] opcode = [EVT_GETGRP]\n");
    tophys(&m->vol);
    uint8_t sel[MON_MUMAPSZ];
    // mon_grplookup clears mumask and refills it with the device's own map, so the client's choice
    // has to be saved first.
    std::memcpy(sel, m->mumask, sizeof sel);
    bool looked = false;
    int r = -1;
    for (int n = 0; n < MU_SLOTS && r != 0; ++n) {
        // After one look-up mumask holds the device's map, and slots missing from it are skipped.
        // When no device was found the mask is zero and the remaining slots all fall away.
        if (!bitset(sel, n) || (looked && !bitset(m->mumask, n))) continue;
        m->vol.flags = n < MON_LCMUS ? VOLREC_LCOPY : 0;
        m->vol.mu = static_cast<uint32_t>(n < MON_LCMUS ? n : n - MON_LCMUS);
        int reg = 0;
        r = mon_grplookup(0, m->grpname, &m->vol, nullptr, &reg, m->mumask);
        looked = true;
    }
    return answer(m, value, r == 0 ? 0 : EX_ENOGRP);
}

// A device file name in the request turns the look-up into a registration; an empty one only asks.
// The sender's rights are checked before the look-up, because the look-up itself marks the device
// as registered.
cm_msghdr* setgetgrp(rdevt_msg* m, uint32_t value) {
    cut(m->devfile, sizeof m->devfile);
    const bool set = m->devfile[0] != '\0';
    if (set) {
        mon_trc(5, "[VMON][L_RDEVT] opcode = [EVT_SETGETGRP_SET] Devfile = %s, mfd = %d .\n",
                m->devfile, m->vol.opbyte);
        // A registration lifts protect mode for the volume for every client
        // for the life of the instance: only the instance's own user or root
        // may do that.
        const cm_sender* who = cm_reqsender();
        const uid_t uid = who != nullptr ? who->uid : static_cast<uid_t>(-1);
        if (who == nullptr || !who->hascred || (uid != 0 && uid != geteuid())) {
            dg_logratef(mon_linerate(MLR_EVTREFUSED, -1),
                        "L_RDEVT:registration refused: uid(%d) pid(%d) devfile(%s) seq#%u ldev#%d "
                        "mu#%d\n",
                        static_cast<int>(uid), who != nullptr ? static_cast<int>(who->pid) : 0,
                        m->devfile, m->vol.serial, m->vol.ldev, static_cast<int>(m->vol.mu));
            return answer(m, value, EX_ENPERM);
        }
    } else {
        mon_trc(5, "[VMON][L_RDEVT] opcode = [EVT_SETGETGRP_GET]\n");
    }
    tophys(&m->vol);
    // On input opbyte is a slot number, on output the protect mark, so it is read before the
    // look-up and cleared after it. A number of MU_SLOTS or more leaves the client's flags and mu
    // in force.
    const int i = m->vol.opbyte;
    if (i < MU_SLOTS) {
        m->vol.flags = i < MON_LCMUS ? VOLREC_LCOPY : 0;
        m->vol.mu = static_cast<uint32_t>(i < MON_LCMUS ? i : i - MON_LCMUS);
    }
    int reg = 0;
    const int r = mon_grplookup(set ? 1 : 0, m->grpname, &m->vol, m->devfile, &reg, m->mumask);
    m->vol.opbyte = 0;
    // 213 goes back when dg_mgr.promod or the unit's protect setting is on and the look-up
    // reported no registration. A set request can already find reg at 1, because mon_grplookup
    // marks the device before it reads the mark.
    if ((dg_mgr.promod || cmdunit_protect_uid(m->vol.unitid) != 0) && reg == 0) m->vol.opbyte = 213;
    if (r != 0) return answer(m, value, EX_ENOGRP);
    if (!set) return answer(m, value, 0);
    const cm_sender* who = cm_reqsender();
    // the volume is the configuration's (the lookup found it): one rate each
    dg_logratef(mon_volrate(MLR_EVTREGISTERED, m->vol.unitid, m->vol.ldev),
                "L_RDEVT:registered: uid(%d) pid(%d) devfile(%s) seq#%u ldev#%d mu#%d\n",
                static_cast<int>(who->uid), static_cast<int>(who->pid), m->devfile, m->vol.serial,
                m->vol.ldev, static_cast<int>(m->vol.mu));
    // With 3 devices created and 3 registered the count is 0, and the client gets rc 1 instead of
    // 0: nothing is left to register.
    if (mon_unregcnt() < 1) {
        mon_trc(1,
                "[EVT_SETGETGRP_SET] : The registration has been terminated due to entered for "
                "all.\n");
        return answer(m, value, 1);
    }
    return answer(m, value, 0);
}

cm_msghdr* getuid(rdevt_msg* m, uint32_t value) {
    mon_trc(5, "[VMON][L_RDEVT] opcode = [EVT_GETUID]\n");
    if (m->vol.ldev != NOLDEV) tophys(&m->vol);
    const int n = tulvmcfg_nuid();
    for (int u = 0; u < n; ++u) {
        bool match = false;
        if (m->vol.ldev == NOLDEV) {
            match = static_cast<uint32_t>(cmdunit_serial_uid(u)) == m->vol.serial;
        } else if (m->vol.ldev < MON_LDEVLIMIT) {
            // The table position says nothing about the client's serial, so the record's serial
            // and LDEV must agree too. An LDEV at or above MON_LDEVLIMIT other than NOLDEV is not
            // looked up and ends in EX_ENOUNT.
            const mon_devent* d = mon_finddev(mon.st[MON_TULV].table, u, m->vol.ldev);
            match = d != nullptr && d->serial == m->vol.serial && d->ldev == m->vol.ldev;
        }
        if (match) {
            m->vol.unitid = u;
            unitinfo(m, u);
            return answer(m, value, 0);
        }
    }
    return answer(m, value, EX_ENOUNT);
}

// Counts along the list from 1, so position 0 and positions past the end give null. The cast holds
// because mon_grpent begins with its link.
const mon_grpent* grpat(uint64_t pos) {
    mon_link* head = &mon.st[MON_TULV].groups;
    if (head->next == nullptr) return nullptr;
    uint64_t i = 1;
    for (mon_link* l = head->next; l != head; l = l->next, ++i)
        if (i == pos) return reinterpret_cast<const mon_grpent*>(l);
    return nullptr;
}

void grpvals(rdevt_msg* m, const mon_grpent* g) {
    m->mver = g->mver;
    m->dtype = g->dtype;
    m->murmt = g->maxtulv;
    m->mulcl = g->maxkesp;
}

cm_msghdr* getgrpver(rdevt_msg* m, uint32_t value) {
    mon_trc(1, "[VMON][L_RDEVT] opcode = [EVT_GETGRPVER]\n");
    char grp[33] = {};
    std::memcpy(grp, m->grpname, 31);
    mon_link* head = &mon.st[MON_TULV].groups;
    if (head->next == nullptr) return answer(m, value, EX_ENOGRP);
    for (mon_link* l = head->next; l != head; l = l->next) {
        const auto* g = reinterpret_cast<const mon_grpent*>(l);
        if (std::strcmp(g->name, grp) == 0) {
            grpvals(m, g);
            return answer(m, value, 0);
        }
    }
    return answer(m, value, EX_ENOGRP);
}

// Gives one group per request, with the position of the next in the reply. With two groups the
// cursor goes 0, 2, 3, 0: the request with 3 finds no group and answers rc 0 with cursor 0, which
// marks the end.
cm_msghdr* getgrpverall(rdevt_msg* m, uint32_t value) {
    mon_trc(1, "[VMON][L_RDEVT] opcode = [EVT_GETGRPVERALL]\n");
    const uint64_t at = m->grpcur == 0 ? 1 : m->grpcur;
    const mon_grpent* g = grpat(at);
    if (g == nullptr) {
        m->grpcur = 0;
        return answer(m, value, 0);
    }
    std::memset(m->grpname, 0, sizeof m->grpname);
    std::memcpy(m->grpname, g->name, strnlen(g->name, sizeof m->grpname - 1));
    grpvals(m, g);
    m->grpcur = at + 1;
    return answer(m, value, 0);
}

// Works in stages: the unit's data, then the LDEV behind port, target and LUN if the client gave
// none, then that LDEV's pair status. Port -1 stops after the first stage, and target NOLDEV on a
// port without an LDEV after the second.
cm_msghdr* statdv(rdevt_msg* m, uint32_t value) {
    mon_trc(1, "[VMON][L_RDEVT] opcode = [EVT_STATDV]\n");
    const int32_t u = m->vol.unitid;
    if (!unitok(u)) return answer(m, value, EX_ENOUNT);
    lcmd_body r{};
    cm_volrec* rv = mon_reqvol(&r);
    *rv = m->vol;
    std::memset(rv->devname, 0, sizeof rv->devname);
    rv->flags |= VOLREC_RESOLVED;
    rv->serial = m->vol.serial = static_cast<uint32_t>(cmdunit_serial_uid(u));
    unitinfo(m, u);
    m->vkind = static_cast<uint8_t>(vunit_kind(u));
    // Here rsgid carries a word of the unit. It reaches the client in replies that end before rv
    // is copied to m->vol below; that copy replaces it with the value in rv.
    m->vol.rsgid = static_cast<uint16_t>(cmdunit_evtword_uid(u));
    if (m->vol.port == -1) {
        m->vol.opbyte = 0;
        return answer(m, value, 0);
    }
    // Any client may ask of any port, target and LUN of a unit as often as it
    // likes: the lines go by the rates of their kind on the unit, which the
    // check above found in the configuration.
    const char* ptxt = "";
    if (m->vol.ldev == NOLDEV) {
        rv->opcode = STATDV_CODE;
        const int rc = mon.reqfn(&r, STATDV_LEN);
        if (rc != 0) {
            dg_logratef(
                mon_linerate(MLR_STATDV_RAID, u),
                "L_RDEVT:RAID access failed : unit#%d,port#%d,targ#%d,lun#%d,opcode(0x%x)\n", u,
                rv->port, static_cast<int>(rv->target), static_cast<int>(rv->lun), rv->opcode);
            return answer(m, value, rc);
        }
        const uint8_t* d = r.lb_data;
        m->vol.opbyte = d[258];
        const uint32_t count = lb_getbe(d, 2);
        const char* pt = portcode_to_str(rv->port, u);
        ptxt = pt != nullptr ? pt : "";
        // No LDEV is an error only if a target was named. With target NOLDEV it is the expected
        // answer, and a found LDEV is the error.
        if (count == 0) {
            if (rv->target != NOLDEV) {
                dg_logratef(mon_linerate(MLR_STATDV_NOLDEV, u),
                            "L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d \n", ptxt,
                            static_cast<int>(rv->target), static_cast<int>(rv->lun));
                return answer(m, value, EX_ENLDEV);
            }
        } else {
            if (rv->target == NOLDEV) {
                dg_logratef(mon_linerate(MLR_STATDV_EXIST, u),
                            "L_RDEVT:ERROR(EXIST LDEV) : port=%s,targ#%d,lun#%d \n", ptxt,
                            static_cast<int>(rv->target), static_cast<int>(rv->lun));
                return answer(m, value, EX_INVCMD);
            }
            const int32_t l = static_cast<int32_t>(lb_getbe(d + 2, 2));
            if (l >= cmdunit_maxldev_uid(u)) {
                dg_logratef(mon_linerate(MLR_STATDV_BIGLDEV, u),
                            "L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d --->ldev#%d\n", ptxt,
                            static_cast<int>(rv->target), static_cast<int>(rv->lun), l);
                return answer(m, value, EX_ENLDEV);
            }
            rv->ldev = m->vol.ldev = static_cast<uint16_t>(l);
            rv->ssid = static_cast<uint32_t>(cmdunit_ldevssid_uid(l, u));
        }
        rv->slpr = d[385];
        rv->rsgid = static_cast<uint16_t>(lb_getbe(d + 438, 2));
    }
    if (m->vol.ldev == NOLDEV) return answer(m, value, 0);
    // The body is used a second time, so the first answer must not be left where the pair status
    // is expected.
    std::memset(r.lb_data, 0, sizeof r.lb_data);
    rv->opcode = 32;
    const uint8_t attrbyte = m->vol.opbyte;
    m->vol = *rv;
    m->vol.opbyte = attrbyte;
    const int rc = mon_getpairstat(0, &r);
    if (rc != 0) {
        const char* kw = mon_flagword(rv->flags);
        const int mu = static_cast<int>(rv->mu);
        if (rc == EX_INVMUN)
            dg_logratef(mon_linerate(MLR_STATDV_MU, u),
                        "L_RDEVT(%s):Invalid mu# : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,"
                        "opcode(0x%x)\n",
                        kw, u, rv->port, static_cast<int>(rv->target), static_cast<int>(rv->lun),
                        mu, rv->ldev, rv->opcode);
        else if (rc == EX_ESPERM)
            dg_logratef(
                mon_linerate(MLR_STATDV_SLPR, u),
                "L_RDEVT(%s):Access denied with SLPR : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,"
                "ldev#%d,opcode(0x%x),SLPR#%d\n",
                kw, u, rv->port, static_cast<int>(rv->target), static_cast<int>(rv->lun), mu,
                rv->ldev, rv->opcode, rv->slpr);
        else
            dg_logratef(
                mon_linerate(MLR_STATDV_PAIRRAID, u),
                "L_RDEVT(%s):RAID access failed : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,"
                "opcode(0x%x)\n",
                kw, u, rv->port, static_cast<int>(rv->target), static_cast<int>(rv->lun), mu,
                rv->ldev, rv->opcode);
        return answer(m, value, rc);
    }
    const uint8_t* d = r.lb_data;
    statbytes(m, d);
    m->stat1 = lb_getbe(d + SP_STATDV, 4);
    m->stat2 = lb_getbe(d + SP_STATDV + 4, 4);
    m->stat3 = lb_getbe(d + SP_STATDV + 8, 4);
    return answer(m, value, 0);
}

// Reached by opcodes without a case of their own in mon_rdevt, since event reads carry option bits
// there. The request is queued when the kind is being polled; otherwise it is answered at once,
// with the reason in evtkind.
cm_msghdr* evtread(rdevt_msg* m, uint32_t value) {
    mon_trc(1, "[VMON][L_RDEVT]\n");
    const int kind = (m->vol.flags & VOLREC_LCOPY) ? MON_WEXPAN : MON_TULV;
    const mon_state* s = &mon.st[kind];
    // From here on a reply without an event carries neutral values instead of the client's names
    // and numbers. The opcode is left alone, because a queued read still needs its option bits.
    std::memset(m->grpname, 0, sizeof m->grpname);
    std::memcpy(m->grpname, "null", 4);
    std::memset(m->vol.devname, 0, sizeof m->vol.devname);
    std::memcpy(m->vol.devname, "null", 4);
    m->vol.unitid = 0;
    m->vol.fctblno = static_cast<uint32_t>(dg_fctbl());
    m->vol.port = 0;
    m->vol.target = 0;
    m->vol.lun = 0;
    m->vol.mu = 0;
    m->vol.ldev = 0;
    m->vol.rsgid = 0;
    m->stat[0] = 0;
    m->stat[1] = 0;
    if (s->cursor != nullptr && s->interval >= 0) {
        // -1 stands for a full queue as well as a refused share, and both end like a failed
        // allocation in EX_ENOMEM.
        const int other =
            ev.nreaders[kind] < MON_MAXREADERS
                ? mon_sharetake(&ev.share[kind], MON_MAXREADERS, cm_reqfromcur()->uid)
                : -1;
        auto* r = other >= 0 ? static_cast<mon_evtreader*>(std::calloc(1, sizeof(mon_evtreader)))
                             : nullptr;
        // A share taken for a reader that could not be allocated is returned here, or the user
        // would stay charged for it.
        if (r == nullptr) mon_sharegive(&ev.share[kind], other);
        if (r != nullptr) {
            // A copy, since the reply is built after this call has returned. It must be taken
            // before vol.opcode is changed: mon_sendevt reads the option bits from it.
            r->msg = *m;
            r->from = *cm_reqfromcur();
            r->other = other;
            mon_lappend(&ev.readers[kind], &r->link);
            ++ev.nreaders[kind];
            return nullptr;
        }
        m->vol.opcode = EVT_STATUS;
        m->evtkind = EVTREAD_NOMEM;
        dg_logratef(mon_linerate(MLR_EVTNOMEM, -1), "L_RDEVT_FAIL:malloc() failed\n");
        return answer(m, value, EX_ENOMEM);
    }
    m->vol.opcode = EVT_STATUS;
    // A kind that was never built has nothing to scan: it answers as a kind
    // without volumes, not as one whose polling is switched off.
    if (s->table != nullptr && s->interval < 0) {
        m->evtkind = EVTREAD_NOSCAN;
        dg_logratef(mon_linerate(MLR_EVTNOSCAN, -1), "L_RDEVT_WARNING:No scan event_queue\n");
        return answer(m, value, EX_ESTMON);
    }
    m->evtkind = EVTREAD_NOENTRY;
    dg_logratef(mon_linerate(MLR_EVTNOENTRY, -1), "L_RDEVT_FAIL:No entry queue\n");
    return answer(m, value, EX_ENOENT);
}

// Unlinks and frees the record, so a caller walking the list must already hold the next link.
// r->other has to be read before the free, as the share is returned by it.
void dropreader(int kind, mon_evtreader* r) {
    mon_lremove(&r->link);
    --ev.nreaders[kind];
    mon_sharegive(&ev.share[kind], r->other);
    std::free(r);
}

}  // namespace

cm_msghdr* mon_rdevt(cm_msghdr* req, uint32_t value) {
    rdevt_msg* m = reinterpret_cast<rdevt_msg*>(req);
    // The size must match exactly, because the handlers read and write fields across the whole
    // message. Until this holds nothing beyond the header is read.
    if (req->datalen != int{L_RDEVT_SIZE} - int{CM_HDRSIZE}) return answer(m, value, -1);
    switch (m->vol.opcode) {
        case EVT_STATUS:
            return status_or_target(m, value, true);
        case EVT_TARGET:
            return status_or_target(m, value, false);
        case EVT_GETGRP:
            return getgrp(m, value);
        case EVT_SETGETGRP:
            return setgetgrp(m, value);
        case EVT_GETUID:
            return getuid(m, value);
        case EVT_GETGRPVER:
            return getgrpver(m, value);
        case EVT_GETGRPVERALL:
            return getgrpverall(m, value);
        case EVT_STATDV:
            return statdv(m, value);
        default:
            return evtread(m, value);
    }
}

// Runs through the queued readers once and trims the event list only after that, so that the
// readers of one call see the same events. Without readers it returns at once and the events stay
// for a later read.
int mon_sendevt(mon_state* s) {
    const int kind = static_cast<int>(s->kind);
    mon_link* head = &ev.readers[kind];
    if (mon_lempty(head)) return 0;
    const char* kw = mon_kindword(kind);
    bool anyreset = false;
    bool anysingle = false;
    for (mon_link* l = head->next; l != head;) {
        mon_evtreader* r = readerof(l);
        l = l->next;
        rdevt_msg* m = &r->msg;
        if (mon_clientgone(&m->hdr)) {
            dg_logratef(mon_linerate(MLR_GONE, -1), "MON(%s):process death detected pid(%d)\n", kw,
                        mon_clientpid(&m->hdr));
            dropreader(kind, r);
            continue;
        }
        // Read now, because m->vol is overwritten by the first event sent.
        const uint32_t f = m->vol.opcode;
        const bool single = !(f & EVT_READ_ALL);
        if (f & EVT_READ_RESET) anyreset = true;
        if (single) anysingle = true;
        // Each reply overwrites the sender field: address every one with the
        // header as it came.
        const cm_msghdr to = m->hdr;
        const int pid = mon_clientpid(&to);
        bool sent = false;
        if (!mon_lempty(&s->events)) {
            for (mon_link* e = s->events.next; e != &s->events; e = e->next) {
                const mon_volent* v = mon_evtvolof(e);
                std::memcpy(m->grpname, v->grpname, sizeof m->grpname);
                std::memcpy(&m->evtkind, &v->evt, sizeof v->evt);
                m->vol = v->vol;
                const bool last = single || e->next == &s->events;
                // Three events for a reader with EVT_READ_ALL go out as EVT_MORE, EVT_MORE,
                // EVT_STATUS; a single read gets just the first, marked EVT_STATUS.
                m->vol.opcode = last ? EVT_STATUS : EVT_MORE;
                cm_rspsnd(&m->hdr, to.value, 0, L_RDEVT_SIZE, &to, &r->from);
                mon_trc(1, "[VMON(%s)][send event][pid=%d]\n", kw, pid);
                sent = true;
                if (last) break;
            }
        } else if (f & EVT_READ_NOWAIT) {
            m->vol.opcode = EVT_STATUS;
            m->evtkind = EVTREAD_NOEVENT;
            cm_rspsnd(&m->hdr, to.value, 0, L_RDEVT_SIZE, &to, &r->from);
            mon_trc(1, "[VMON(%s)][send no event][pid=%d]\n", kw, pid);
            sent = true;
        }
        // A reader that got nothing stays queued for the next call.
        if (sent) dropreader(kind, r);
    }
    // One reader with EVT_READ_RESET empties the list for the kind. Otherwise single reads use up
    // one event between them: with events A and B, two single readers both get A, and B stays.
    // Entries are unlinked, not freed, as the volume table owns them.
    if (anyreset) {
        while (!mon_lempty(&s->events)) mon_lremove(s->events.next);
    } else if (anysingle && !mon_lempty(&s->events)) {
        mon_lremove(s->events.next);
    }
    return 0;
}

int mon_nreaders(int kind) {
    return kind >= 0 && kind < MON_NKINDS ? ev.nreaders[kind] : 0;
}

void mon_evtreset() {
    for (int k = 0; k < MON_NKINDS; ++k)
        while (!mon_lempty(&ev.readers[k])) dropreader(k, readerof(ev.readers[k].next));
}
