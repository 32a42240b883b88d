// LDEV groups and copy groups from the arrays (see ldev_groups.h).
#include "config/ldev_groups.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/completion_requests.h"
#include "config/config_reader.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"

namespace {

// DATA_NAME and DATA_COUNT share offset 16 of lb_data: a request carries the group name there,
// while the answer has its total count there and its entries from offset 18 on. CG_ENTRY is a
// 32-byte name plus two 36-byte slots, 32 + 72 = 104, so it has to change together with
// cfg_cgslot.
enum : int {
    SUB_GETCPYGRP = 1,
    SUB_GETLDEVGRP = 2,
    DATA_NAME = 16,
    DATA_COUNT = 16,
    DATA_LIST = 18,
    CG_PERPAGE = 4,
    CG_ENTRY = 104,
    LG_PERPAGE = 12,
};

// The test comes first so that dg_trace is not entered while tracing is off. The arguments are
// evaluated either way.
void trace(int level, const char* fmt, auto... args) {
    if (dg_tracing()) dg_trace(level, DG_CAT_ALL, DG_CAT_END, fmt, args...);
}

// A name field of the array (32 bytes, maybe without NUL) as a text of at
// most 31 characters.
void name31(char out[CFG_NAMESZ], const char* field) {
    // The zero fill supplies the terminator, because the copy stops one byte short of CFG_NAMESZ.
    // A name that fills the whole field loses its last character.
    std::memset(out, 0, CFG_NAMESZ);
    std::memcpy(out, field, CFG_NAMESZ - 1);
}

// Builds the request for one page of copy groups or LDEV groups, as sub selects. With a null name
// the name field stays as cfgreq_init left it, which is how setallldevgrpdata asks for every copy
// group.
void cliparam(lcmd_body* b, int sub, int32_t page, int uid, const char* name) {
    cfgreq_init(b, LB_OP_GET_CLI_PARAM, cmdunit_serial_uid(uid), sub, 0, page, 0, 100, uid);
    // strnlen caps the copy at the size of the field; the terminator itself is not copied.
    if (name != nullptr) std::memcpy(b->lb_data + DATA_NAME, name, strnlen(name, CFG_NAMESZ));
}

// Entries of this page of a paged answer: the count less those of the
// earlier pages, never more than a page holds.
int pageentries(int32_t count, int32_t page, int perpage) {
    // The product is taken in 64 bits so that a large page number cannot overflow. With count 30
    // and 12 per page, pages 0, 1 and 2 give 12, 12 and 6, and page 3 would give -6, which the
    // clamp turns into 0.
    const int64_t left = int64_t{count} - int64_t{page} * perpage;
    return static_cast<int>(std::clamp<int64_t>(left, 0, perpage));
}

// All three fields must be all ones; a LUN of 0xFFFF alone does not make an entry unmapped. Both
// readers log such an entry and go on with the next one.
bool unmapped(const cfg_lgentry& e) {
    return e.port == 0xFF && e.hgrp == 0xFF && lb_getbe(e.lun, 2) == 0xFFFF;
}
// Entries with LUN 0xFFFE are passed over without a message, unlike the unmapped ones.
bool passover(const cfg_lgentry& e) {
    return lb_getbe(e.lun, 2) == 0xFFFE;
}

// The MU and journal of a copy-group slot into an LDEV-group entry (values
// the slot does not give stay as they were when keep is set, else none).
void slotvalues(const cfg_cgslot& s, cfgldevg* e, bool keep) {
    // The first byte decides the case: FE 03 gives CFG_MU_JNL with number 3, 00 02 gives CFG_MU_MU
    // with number 2, and FF means the slot has no MU. setldevgrpdata sets keep so that values
    // already in the entry survive, while the import clears it.
    if (s.mu[0] == 0xFE) {
        e->mukind = CFG_MU_JNL;
        e->mun = s.mu[1];
    } else if (s.mu[0] != 0xFF) {
        e->mukind = CFG_MU_MU;
        e->mun = static_cast<int32_t>(lb_getbe(s.mu, 2));
    } else if (!keep) {
        e->mukind = CFG_MU_NONE;
        e->mun = 0;
    }
    // The journal is decided apart from the MU, so a slot may give either, both or neither. The
    // bytes 01 05 give journal 261.
    if (s.jid[0] != 0xFF) {
        e->jnlflag = 1;
        e->jnlno = static_cast<int32_t>(lb_getbe(s.jid, 2));
    } else if (!keep) {
        e->jnlflag = 0;
        e->jnlno = 0;
    }
}

// A device from an entry: name, unit, LDEV, port code, MU and journal of e.
void filldev(cfgdev* d, const cfg_lgentry& ent, const cfgldevg* e, int uid) {
    name31(d->name, ent.name);
    d->uid = uid;
    // A serial of -1 tells setldevdata that the path of this device is already known, so it does
    // not look the LDEV up again. The real serial is then found through uid, as devserial does.
    d->serial = -1;
    d->ldev = static_cast<int32_t>(lb_getbe(ent.ldev, 2));
    // The host group is shifted by one, so a code with a host group is at least 10000 and differs
    // from a plain port number. Host group 2 on port 5 gives 30005, host group 0 gives 10005, and
    // the code modulo 10000 is the port again.
    d->port = (ent.hgrp + 1) * 10000 + ent.port;
    d->mun = e->mun;
    d->mukind = e->mukind;
    d->jnlflag = e->jnlflag;
    d->jnlno = e->jnlno;
}

// Needs d->uid, so it runs after filldev. The port of the entry gives an index through
// cmdunit_alpa_ix, and cfg_alpatarg turns that and the LUN field into d->targ and d->lun.
void targlun(cfgdev* d, const cfg_lgentry& ent) {
    const int a = cmdunit_alpa_ix(vunit_toix(d->uid), ent.port);
    cfg_alpatarg(a, static_cast<int32_t>(lb_getbe(ent.lun, 2)), &d->targ, &d->lun);
}

// For log messages only: an empty text replaces null, which must not reach a %s.
const char* grpof(const cfgdev* d) {
    const char* n = tulvmcfg_recgrpname(d);
    return n != nullptr ? n : "";
}

// A device without a unit still has its own serial; otherwise the unit is asked, because filldev
// leaves -1 in the serial field.
int32_t devserial(const cfgdev* d) {
    return d->uid == -1 ? d->serial : cmdunit_serial_uid(d->uid);
}

// Puts rec at the end of a circular list by linking it just before the head. It works on an empty
// list too, where head->prev is the head itself.
template <typename T>
void append(T* head, T* rec) {
    rec->next = head;
    rec->prev = head->prev;
    // head->prev still names the old last record here, so this line must come before the one that
    // overwrites it.
    head->prev->next = rec;
    head->prev = rec;
}

// Walks the pages of GETLDEVGRP of LDEV group lg on unit uid, calling
// each(entry) for every entry; each returns false to stop with -1. 0; -1 on a
// failed request (after failmsg) or a stop; -2 when the array has no such
// group (count 0).
template <typename F>
int ldevgrp_pages(const char* lg, int uid, const char* failmsg, F each) {
    const cfg_arrayreq& rq = cfg_getarrayreq();
    // Starts at 1 so that page 0 is requested; each answer then sets the real number of pages.
    int32_t npages = 1;
    for (int32_t p = 0; p < npages; ++p) {
        lcmd_body b;
        cliparam(&b, SUB_GETLDEVGRP, p, uid, lg);
        if (rq.wrrdreq(&b, CFGREQ_SIZE) != 0) {
            dg_logf(failmsg, cmdunit_serial_uid(uid));
            return -1;
        }
        npages = static_cast<int32_t>(lb_getbe(b.lb_data, 2));
        const int32_t count = static_cast<int32_t>(lb_getbe(b.lb_data + DATA_COUNT, 2));
        if (count == 0) return -2;
        const int n = pageentries(count, p, LG_PERPAGE);
        for (int i = 0; i < n; ++i) {
            cfg_lgentry ent;
            // The copy avoids reading a struct in place from a byte buffer. Twelve entries of 38
            // bytes from offset 18 end at byte 474.
            std::memcpy(&ent, b.lb_data + DATA_LIST + sizeof ent * i, sizeof ent);
            if (!each(ent)) return -1;
        }
    }
    return 0;
}

}  // namespace

// A list is empty when its head points to itself. Instances are not looked at, so a configuration
// whose groups have nothing but instances still counts as having no devices, and setldevgrpdata
// then imports everything.
int tulvmcfg_nodevs() {
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next)
        if (g->devs.next != &g->devs || g->ldevgs.next != &g->ldevgs) return 0;
    return 1;
}

// Builds a device from the entry, asks the array about its port, resolves target and LUN, and
// hands the device to tulvmcfg_adddev under the group name. Until that call succeeds the device
// belongs to this function, so every earlier exit after the allocation must free it.
int tulvmcfgaddphysf(const char* cgname, cfgldevg* e, const cfg_lgentry* ent, int uid) {
    cfgdev* d = cfgdev_new();
    if (d == nullptr) {
        dg_logf("tulvmcfgaddphysf : ERROR: Not enough memory to read config data from DKC\n");
        return -1;
    }
    // The name is checked before any request goes to the array; a reserved word as group name ends
    // the whole read, not just this device.
    if (tulvmcfg_keyword(cgname) != 0) {
        dg_logf(
            "tulvmcfgaddphysf : ERROR: A reserved string is used as groupname, or extra "
            "character(s) exist(s) behind a reserved string.: %s\n",
            cgname);
        cfgdev_free(d);
        return -1;
    }
    filldev(d, *ent, e, uid);
    lcmd_body b;
    cfgreq_init(&b, LB_OP_GETLDEV, 0, d->port, 0xFFFF, 0, 0, 0, vunit_toix(uid));
    // Only the return code counts here; the answer left in b is not read.
    if (cfg_getarrayreq().getportflag(&b, 466) != 0) {
        cfgdev_free(d);
        return -1;
    }
    targlun(d, *ent);
    // A name that is already taken is no failure: returning 0 lets the page walk go on with the
    // next entry, and the device found first stays.
    if (cfgdev* f = tulvmcfg_finddev(d->name)) {
        dg_logf(
            "tulvmcfgaddphysf : SKIP : the devicename(%s) is duplicated with a device in the "
            "TULVM instance (cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n",
            d->name, cgname, e->lgname, grpof(f), devserial(f));
        cfgdev_free(d);
        return 0;
    }
    int status = 0;
    if (tulvmcfg_adddev(cgname, d, &status) != 0) {
        dg_logf(
            "tulvmcfgaddphysf: SKIP : the devicename(%s) cannot be connected "
            "(cpygrp:%s,ldevgrp:%s)\n",
            d->name, cgname, e->lgname);
        cfgdev_free(d);
        return -1;
    }
    return 0;
}

// Each LDEV-group entry goes through four steps: find the unit with its serial, check that the
// unit can answer, take MU and journal from the copy group of the same name, and add the devices
// of the LDEV group. The first failure ends the run with -1, and devices added before it stay in
// their groups.
int setldevgrpdata() {
    trace(4, "[setldevgrpdata] check if no devs exist OK.\n");
    // This must come before the loop, which would end with the "no valid devices" error at the
    // first group that has no devices.
    if (tulvmcfg_nodevs() == 1) return setallldevgrpdata();
    trace(4, "[setldevgrpdata] read ldevgrp from DKC\n");
    const cfg_arrayreq& rq = cfg_getarrayreq();
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next) {
        for (cfgldevg* e = g->ldevgs.next; e != &g->ldevgs; e = e->next) {
            int uid = -1;
            // The loop stops at the first match, so the lowest unit number wins when several units
            // report the same serial.
            for (int u = 0; u < tulvmcfg_nuid() && uid < 0; ++u)
                if (cmdunit_serial_uid(u) == e->serial) uid = u;
            if (uid < 0) {
                dg_logf("setldevgrpdata: DKC(Ser#:%d) is not found from command device(s).\n",
                        e->serial);
                return -1;
            }
            // The first byte of the microcode version must be at least 18. setallldevgrpdata has
            // the same limit but skips the unit, whereas here the configuration asks for this unit
            // by serial, so it is an error.
            if (cmdunit_microver_uid(uid)[0] <= 17 || cmdunit_cfgqry_uid(uid) == 0) {
                dg_logf("ERROR : setldevgrpdata: DKC(Ser#:%d) does not support TULVM_LDEVG.\n",
                        e->serial);
                return -1;
            }
            if (cmdunit_vseqnum_uid(uid) != CMDUNIT_NOVSEQ) {
                dg_logf(
                    "ERROR : setldevgrpdata: CMDDEV of VDKC(Ser#:%d) does not support "
                    "COPYGRP/LDEVGRP.\n",
                    e->serial);
                return -1;
            }
            const int32_t userial = cmdunit_serial_uid(uid);
            trace(4, "[setldevgrpdata] get ldevgroup(%s) from DKC(Ser#:%d).\n", e->lgname, userial);
            lcmd_body b;
            cliparam(&b, SUB_GETCPYGRP, 0, uid, g->name);
            if (rq.wrrdreq(&b, CFGREQ_SIZE) != 0) {
                dg_logf(
                    "setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute "
                    "GET_CLI_PARAM(GETCPYGRP).\n",
                    userial);
                return -1;
            }
            // The request names one copy group, so only the first entry of page 0 is read.
            const uint8_t* cg = b.lb_data + DATA_LIST;
            // Byte 32 is the first character of the LDEV-group name in the first slot. A zero
            // there skips the slot search: the entry keeps the MU and journal it has, and its
            // devices are still read.
            if (cg[32] != 0) {
                dg_logf("setldevgrpdata: COPYGRP(%s) is found in DKC(Ser#:%d).\n", g->name,
                        e->serial);
                bool found = false;
                for (int s = 0; s < 2 && !found; ++s) {
                    cfg_cgslot slot;
                    // The slots follow the 32-byte group name, at offsets 32 and 68 of the entry.
                    std::memcpy(&slot, cg + 32 + sizeof slot * s, sizeof slot);
                    // The compare is bounded because a slot name that fills all its bytes has no
                    // terminator.
                    if (std::strncmp(e->lgname, slot.ldevgrp, CFG_NAMESZ) != 0) continue;
                    found = true;
                    dg_logf(
                        "setldevgrpdata: LDEVGRP(%s) is found in COPYGRP(%s) of DKC(Ser#:%d). "
                        "Set MU# and JID# if defined on COPYGRP.\n",
                        e->lgname, g->name, e->serial);
                    // Has to happen before the pages are walked, since filldev copies MU and
                    // journal from the entry into each device.
                    slotvalues(slot, e, true);
                }
                if (!found)
                    dg_logf(
                        "setldevgrpdata: LDEVGRP(%s) is NOT found in COPYGRP(%s) of "
                        "DKC(Ser#:%d). Cannot Set MU# and JID# from the COPYGRP of DKC.\n",
                        e->lgname, g->name, e->serial);
            }
            const int rc = ldevgrp_pages(
                e->lgname, uid,
                "setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n",
                [&](const cfg_lgentry& ent) {
                    // Returning true skips this entry but continues the walk. If nothing usable
                    // remains, the check after the entries of the group reports it.
                    if (unmapped(ent)) {
                        char dn[CFG_NAMESZ];
                        name31(dn, ent.name);
                        dg_logf(
                            "setldevgrpdata: SKIP : DKC(Ser#:%d)-COPYGRPNAME(%s)-LDEVGRPNAME(%s)"
                            "-DEVNAME(%s)-LDEV#(%d) is not mapped with any LUNs.\n",
                            userial, g->name, e->lgname, dn,
                            static_cast<int>(lb_getbe(ent.ldev, 2)));
                        return true;
                    }
                    if (passover(ent)) return true;
                    return tulvmcfgaddphysf(g->name, e, &ent, uid) == 0;
                });
            // ldevgrp_pages logs a failed request itself but says nothing about a group the array
            // lacks, so that case gets its message here.
            if (rc == -2) {
                dg_logf("setldevgrpdata: ERROR: ldevgrpname(%s) is not found in DKC(Ser#:%d)\n",
                        e->lgname, userial);
                return -1;
            }
            if (rc != 0) return -1;
        }
        // Checked once per group after all its LDEV-group entries, so an entry that yields no
        // device is accepted as long as the group has one from elsewhere.
        if (g->devs.next == &g->devs) {
            dg_logf("setldevgrpdata: ERROR : GRPNAME(%s) has no valid devices.\n", g->name);
            return -1;
        }
    }
    trace(4, "[setldevgrpdata] read sequence is end.\n");
    return 0;
}

// Called once for each used slot of a copy group. The status also tells the caller who owns the
// result: with 0 the group is on the main list and must not be freed, with 1 the caller has to
// link it or free it.
cfggrp* tulvmcfg_impgrp(const char* name, int* status) {
    cfggrp* main = tulvmcfg_findgrp(name, 0);
    if (main != nullptr && tulvmcfg_findgrp(name, 1) != nullptr) {
        *status = 2;
        return nullptr;
    }
    // This is a group for which the configuration gave instances only, so imported devices can
    // fill it. Once it has devices it no longer qualifies, and the next slot of that name gets a
    // new group.
    if (main != nullptr && main->insts.next != &main->insts && main->devs.next == &main->devs &&
        main->ldevgs.next == &main->ldevgs) {
        *status = 0;
        return main;
    }
    cfggrp* g = cfggrp_new(name);
    if (g == nullptr) {
        *status = 3;
        return nullptr;
    }
    *status = 1;
    return g;
}

// Address and service come from the monitor's settings. On success the entry is already on
// grp->insts, so the caller must not free the returned pointer.
cfginst* tulvmcfg_definst(cfggrp* grp) {
    cfginst* in = cfginst_new();
    if (in == nullptr) {
        dg_logf("ERROR: Not enough memory to read config data.\n");
        return nullptr;
    }
    const cfg_sockaddr* mon = tulvmcfg_monaddr();
    // Any family other than CFG_AF_INET6 is handled as IPv4.
    const bool v4 = mon->hdr.family != CFG_AF_INET6;
    const char* text = tulvmcfg_monip();
    // NONE6 and NONE are words, not addresses, so the loopback address of the matching family
    // replaces them and parses as a literal below.
    if (!v4 && std::strcmp(text, "NONE6") == 0) text = "::1";
    if (v4 && std::strcmp(text, "NONE") == 0) text = "127.0.0.1";
    std::snprintf(in->addrtext, sizeof in->addrtext, "%s", text);
    std::snprintf(in->svctext, sizeof in->svctext, "%s", tulvmcfg_monsvc());
    in->addr.hdr.family = v4 ? 2 : CFG_AF_INET6;
    // strtol gives 0 for a service name, which then goes to getservbyname. A number needs htons,
    // while s_port is in network byte order already. If neither way gives a port, the field stays
    // as cfginst_new left it.
    const long port = std::strtol(in->svctext, nullptr, 10);
    if (port != 0) {
        in->addr.hdr.port = htons(static_cast<uint16_t>(port));
    } else if (const servent* se = getservbyname(in->svctext, "udp")) {
        in->addr.hdr.port = static_cast<uint16_t>(se->s_port);
    }
    const bool literal =
        v4 ? inet_pton(AF_INET, in->addrtext, &in->addr.in.sin_addr) == 1
           : dl_inet_pton(CFG_AF_INET6, in->addrtext, &in->addr.in6.sin6_addr) == 1;
    // A host name in TULVM_MON is no literal address: the monitor's own
    // socket address holds what the name resolved to.
    if (!literal) {
        if (v4)
            in->addr.in.sin_addr = mon->in.sin_addr;
        else
            in->addr.in6.sin6_addr = mon->in6.sin6_addr;
    }
    dg_logf("grpname:[%s] has set default ipaddr:[%s] and port:[%s].\n", grp->name, in->addrtext,
            in->svctext);
    in->state = CFGINST_INUSE;
    append(&grp->insts, in);
    return in;
}

// Import counterpart of tulvmcfgaddphysf. It appends straight to grp, which may be on no list yet,
// and therefore makes its own duplicate checks. A duplicate frees the device and returns 0, so the
// walk goes on; -1 ends the import.
int tulvmcfgaddphysffromdkc(cfggrp* grp, cfgldevg* e, const cfg_cgslot* slot,
                            const cfg_lgentry* ent, int uid) {
    cfgdev* d = cfgdev_new();
    if (d == nullptr) {
        dg_logf(
            "tulvmcfgaddphysffromdkc : ERROR: Not enough memory to read config data from DKC\n");
        return -1;
    }
    e->serial = -1;
    // Goes before filldev, which copies these values into the device. It runs again for each entry
    // of the LDEV group, with the same slot and so the same result.
    slotvalues(*slot, e, false);
    filldev(d, *ent, e, uid);
    lcmd_body b;
    cfgreq_init(&b, LB_OP_GETLDEV, cmdunit_serial_uid(uid), d->port, 0xFFFF, 0, 0, 0, uid);
    if (cfg_getarrayreq().wrrdreq(&b, CFGREQ_SIZE) != 0) {
        cfgdev_free(d);
        return -1;
    }
    targlun(d, *ent);
    const int32_t userial = cmdunit_serial_uid(uid);
    cfgdev* f = tulvmcfg_finddev_main(d->name);
    const char* what = nullptr;
    // A device name found on a list blocks this one only if grp is the group that list holds under
    // its name. A new group is on neither list, so the second LDEV group of a copy group can
    // repeat the device names of the first.
    if (f != nullptr && tulvmcfg_findgrp(grp->name, 0) == grp) {
        what =
            "SKIP THIS DEVICE : tulvmcfgaddphysffromdkc: the devicename(%s) is repeated on one "
            "side of the TULVM instance (ser# %d,cpygrp:%s,ldevgrp:%s,found "
            "cpygrp[name:%s,ser#%d])\n";
    } else if ((f = tulvmcfg_finddev_linked(d->name)) != nullptr &&
               tulvmcfg_findgrp(grp->name, 1) == grp) {
        what =
            "SKIP THIS DEVICE : tulvmcfgaddphysffromdkc : the devicename(%s) is repeated on "
            "the other side of the TULVM instance (ser# %d,cpygrp:%s,ldevgrp:%s,found "
            "cpygrp[name:%s,ser#%d])\n";
    }
    // Both texts take these six arguments in this order, and f is not null whenever what is set.
    if (what != nullptr) {
        dg_logf(what, d->name, userial, grp->name, e->lgname, grpof(f), devserial(f));
        cfgdev_free(d);
        return 0;
    }
    // Finds repeats within the group itself, which the list lookups cannot see while the group is
    // not linked.
    for (cfgdev* x = grp->devs.next; x != &grp->devs; x = x->next) {
        if (std::strcmp(x->name, d->name) != 0) continue;
        dg_logf(
            "SKIP : tulvmcfgaddphysffromdkc : the devicename(%s) is duplicated in the same "
            "copygroup (cpygrp:%s,ldevgrp:%s,ser#%d])\n",
            d->name, grp->name, e->lgname, devserial(x));
        cfgdev_free(d);
        return 0;
    }
    append(&grp->devs, d);
    return 0;
}

// Goes through units, pages of copy groups, and the two slots of each group. For each used slot it
// picks a group, fills it with devices, and only then links it and adds the LDEV-group entry and a
// default instance. Units that do not qualify are skipped, but a failed request ends the import
// with -1 and leaves the groups already linked in place.
int setallldevgrpdata() {
    trace(4, "[setldevallgrpdata] check cmddev\n");
    const cfg_arrayreq& rq = cfg_getarrayreq();
    for (int u = 0; u < tulvmcfg_nuid(); ++u) {
        // A unit takes part only with microcode 18 or later, configuration queries, no bar on
        // reading all groups, and at least one of protection and user authentication.
        if (cmdunit_microver_uid(u)[0] < 18 || cmdunit_cfgqry_uid(u) == 0 ||
            cmdunit_noallgrp_uid(u) != 0 ||
            (cmdunit_protect_uid(u) == 0 && cmdunit_userauth_uid(u) == 0))
            continue;
        const int32_t userial = cmdunit_serial_uid(u);
        if (cmdunit_vseqnum_uid(u) != CMDUNIT_NOVSEQ) {
            dg_logf(
                "setallldevgrpdata: SKIP , because CMDDEV of VDKC(Ser#:%d::unitid:%d) does not "
                "support COPYGRP/LDEVGRP\n",
                cmdunit_vseqnum_uid(u), u);
            continue;
        }
        trace(4, "[setldevallgrpdata] get all copygroups from DKC(Ser#:%d).\n", userial);
        int32_t npages = 1;
        for (int32_t p = 0; p < npages; ++p) {
            lcmd_body b;
            cliparam(&b, SUB_GETCPYGRP, p, u, nullptr);
            if (rq.wrrdreq(&b, CFGREQ_SIZE) != 0) {
                dg_logf(
                    "setldevallgrpdata: DKC(Ser#:%d) cannot execute "
                    "GET_CLI_PARM(GETCPYGRP/ALL).\n",
                    userial);
                return -1;
            }
            npages = static_cast<int32_t>(lb_getbe(b.lb_data, 2));
            const int n = pageentries(static_cast<int32_t>(lb_getbe(b.lb_data + DATA_COUNT, 2)), p,
                                      CG_PERPAGE);
            for (int i = 0; i < n; ++i) {
                // Four entries of 104 bytes from offset 18 end at byte 434.
                const uint8_t* cg = b.lb_data + DATA_LIST + CG_ENTRY * i;
                char name[CFG_NAMESZ];
                name31(name, reinterpret_cast<const char*>(cg));
                // Tested once per copy group, outside the slot loop, because the first slot
                // registers this very name and the second must still be let in.
                if (tulvmcfg_grpbyname(name) != nullptr) {
                    dg_logf("setldevallgrpdata: SKIP : copygroup(%s) has already been defined.\n",
                            name);
                    continue;
                }
                for (int s = 0; s < 2; ++s) {
                    cfg_cgslot slot;
                    std::memcpy(&slot, cg + 32 + sizeof slot * s, sizeof slot);
                    char lg[CFG_NAMESZ];
                    name31(lg, slot.ldevgrp);
                    // An empty name marks an unused slot.
                    if (lg[0] == '\0') continue;
                    int status = 0;
                    cfggrp* g = tulvmcfg_impgrp(name, &status);
                    if (g == nullptr) {
                        dg_logf(
                            "setldevallgrpdata: There are three ldevgroup in a copygroup(%s).\n",
                            name);
                        return -1;
                    }
                    cfgldevg* e = cfgldevg_new();
                    if (e == nullptr) {
                        dg_logf("setldevallgrpdata: Not enough memory for LDEVGROUP.\n");
                        // Only a group made for this slot is freed; a reused one belongs to the
                        // main list.
                        if (status == 1) cfggrp_free(g);
                        return -1;
                    }
                    // Set before the pages are read, because the messages of
                    // tulvmcfgaddphysffromdkc print the name from the entry.
                    std::memcpy(e->lgname, lg, CFG_NAMESZ);
                    std::memcpy(g->lgname, lg, CFG_NAMESZ);
                    const int rc = ldevgrp_pages(
                        lg, u,
                        "setldevallgrpdata: DKC(Ser#:%d) cannot execute "
                        "GET_CLI_PARAM(GETLDEVGRP).\n",
                        [&](const cfg_lgentry& ent) {
                            if (unmapped(ent)) {
                                char dn[CFG_NAMESZ];
                                name31(dn, ent.name);
                                dg_logf(
                                    "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s)-DEVNAME(%s) is "
                                    "not mapped with any LUNs. Not registered to TULVM.\n",
                                    userial, lg, dn);
                                return true;
                            }
                            if (passover(ent)) return true;
                            return tulvmcfgaddphysffromdkc(g, e, &slot, &ent, u) == 0;
                        });
                    // A result of -2 is no failure here: it leaves the group without devices, and
                    // the next test drops it.
                    if (rc == -1) {
                        cfgldevg_free(e);
                        if (status == 1) cfggrp_free(g);
                        return -1;
                    }
                    if (g->devs.next == &g->devs) {
                        dg_logf(
                            "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s) has no valid LUNs. It "
                            "doesn't register to TULVM.\n",
                            userial, lg);
                        cfgldevg_free(e);
                        if (status == 1) cfggrp_free(g);
                        continue;
                    }
                    // Linking waits until the group has a device, so an empty group never needs to
                    // be taken off a list. A reused group is on the main list already.
                    if (status == 1) tulvmcfg_linkgrp(name, g);
                    append(&g->ldevgs, e);
                    // A reused group has instances from the configuration; the default goes only
                    // to a group with none.
                    if (g->insts.next == &g->insts && tulvmcfg_definst(g) == nullptr) return -1;
                }
            }
        }
    }
    trace(4, "[setldevallgrpdata] finish getting all ldevgrps\n");
    return 0;
}
