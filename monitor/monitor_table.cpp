// The monitor's records, its table walk and the volume look-up with the
// device-file registration.
#include "monitor/monitor_table.h"

#include <cstdlib>
#include <cstring>

#include "model/unit_table.h"
#include "monitor/qmarker_manager.h"
#include "monitor/request_lines.h"
#include "monitor/sync_point_wait.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "transport/request_path.h"

// Holds the monitor's data in one global record: a state per copy kind with its lists, and a
// sparse table that leads from unit and LDEV to a device record and its volumes by slot. Volumes
// belong to the table and are merely linked into the lists, so clean-up frees them through the
// table alone. The two function pointers are set during static initialisation, but the states'
// links stay null until mon_stateinit runs, which is why some walks test for a null next first.
// mon_grplookup answers from the table, and mon_reset puts everything back to the start.
mon_rec mon = [] {
    mon_rec m{};
    m.reqfn = tulvwrrdreq;
    m.relallfn = tulvrelallownlba;
    return m;
}();

namespace {

void free_state(mon_state* s) {
    if (s->groups.next == nullptr) return;  // never initialised
    for (mon_link* l = s->groups.next; l != &s->groups;) {
        mon_link* n = l->next;
        std::free(l);  // mon_grpent begins with its link
        l = n;
    }
}

// Goes by the slots, not by the lists, so a volume must sit in one slot only or it would be freed
// twice. Empty slots are null, which free ignores. Resetting *t leaves l1 null, and a second call
// returns at once.
void free_table(mon_table* t) {
    if (t->l1 == nullptr) return;
    for (int64_t i = 0; i < int64_t{t->nuid} * MON_L1PERUNIT; ++i) {
        mon_l2blk* b2 = t->l1[i];
        if (b2 == nullptr) continue;
        for (mon_ldevblk* b : b2->ldev) {
            if (b == nullptr) continue;
            for (mon_volent* v : b->vol) std::free(v);
            std::free(b->dev);
            std::free(b);
        }
        std::free(b2);
    }
    std::free(t->l1);
    *t = mon_table{};
}

// Unit 2 with LDEV 3 * MON_L2SIZE + 5 uses row 2 * MON_L1PERUNIT + 3 and entry 5 in it. Numbers
// out of range and blocks that were never created give null, so callers may pass unchecked
// numbers.
mon_ldevblk* ldevblk(const mon_table* t, int32_t uid, int32_t ldev) {
    if (t == nullptr || t->l1 == nullptr || uid < 0 || uid >= t->nuid || ldev < 0 ||
        ldev >= MON_LDEVLIMIT)
        return nullptr;
    const mon_l2blk* b2 = t->l1[int64_t{uid} * MON_L1PERUNIT + ldev / MON_L2SIZE];
    return b2 == nullptr ? nullptr : b2->ldev[ldev % MON_L2SIZE];
}

bool mubit(const uint8_t* map, int n) {
    return (map[n / 8] >> (n % 8)) & 1;
}

}  // namespace

void mon_stateinit(mon_state* s, uint32_t kind) {
    *s = mon_state{};
    s->kind = kind;
    mon_linit(&s->vols);
    mon_linit(&s->events);
    mon_linit(&s->groups);
    mon_linit(&s->syncwaits);
    // Negative means that the kind is not polled; evtread then queues no reader.
    s->interval = -1;
    s->polltimer.next = s->polltimer.prev = &s->polltimer;
    s->synctimer.next = s->synctimer.prev = &s->synctimer;
}

mon_volent* mon_volof(mon_link* vlink) {
    return reinterpret_cast<mon_volent*>(reinterpret_cast<char*>(vlink) -
                                         offsetof(mon_volent, vlink));
}
// A volume carries two links, so an entry of the event list must come through here and one of the
// volume list through mon_volof; the wrong one yields a wrong address.
mon_volent* mon_evtvolof(mon_link* elink) {
    return reinterpret_cast<mon_volent*>(reinterpret_cast<char*>(elink) -
                                         offsetof(mon_volent, elink));
}

void mon_linit(mon_link* l) {
    l->next = l->prev = l;
}
bool mon_lempty(const mon_link* head) {
    return head->next == head;
}
void mon_lappend(mon_link* head, mon_link* e) {
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
}
// The removed link points to itself again, so removing it a second time changes nothing.
void mon_lremove(mon_link* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    mon_linit(e);
}

const char* mon_kindword(int kind) {
    return kind == MON_WEXPAN ? "WEXPAN" : "TULV";
}
const char* mon_flagword(uint8_t flags) {
    return mon_kindword((flags & VOLREC_LCOPY) ? MON_WEXPAN : MON_TULV);
}
// For MON_WEXPAN flag 0x20 outranks 0x10: flags 0x30 give OV. MON_TULV looks at 0x10 alone.
const char* mon_typeword(int kind, uint8_t flags) {
    if (kind == MON_TULV) return (flags & 0x10) ? "YJ" : "TULV";
    if (flags & 0x20) return "OV";
    return (flags & 0x10) ? "WZ" : "WEXPAN";
}

// Both kinds share one slot range: mu 0 of MON_WEXPAN is slot 0, mu 0 of MON_TULV is slot
// MON_LCMUS. -1 marks a mu out of range.
int mon_slot(int32_t mu, int kind) {
    if (kind == MON_WEXPAN) return mu >= 0 && mu < MON_LCMUS ? mu : -1;
    return mu >= 0 && mu < MON_RCMUS ? MON_LCMUS + mu : -1;
}

mon_volent* mon_findvol(const mon_table* t, int32_t uid, int32_t ldev, int slot) {
    const mon_ldevblk* b = ldevblk(t, uid, ldev);
    return b == nullptr || slot < 0 || slot >= MON_NVOLSLOT ? nullptr : b->vol[slot];
}

mon_devent* mon_finddev(const mon_table* t, int32_t uid, int32_t ldev) {
    const mon_ldevblk* b = ldevblk(t, uid, ldev);
    return b == nullptr ? nullptr : b->dev;
}

// Mode 1 takes devfile as input and registers the matching device; mode 0 returns the stored name
// in it. The outputs are cleared first, so a failed look-up leaves no old group or device name
// behind. grpname and registered must not be null.
int mon_grplookup(int mode, char* grpname, cm_volrec* rec, char* devfile, int* registered,
                  uint8_t* mumap) {
    grpname[0] = '\0';
    rec->devname[0] = '\0';
    if (mode != 1 && devfile != nullptr) devfile[0] = '\0';
    *registered = 0;
    if (mumap != nullptr) std::memset(mumap, 0, MON_MUMAPSZ);

    const int32_t nuid = tulvmcfg_nuid();
    // A valid unit number limits the search to that unit; otherwise all units are scanned. Decided
    // before the loop, because the first match overwrites rec->unitid.
    const bool one = rec->unitid >= 0 && rec->unitid < nuid;
    const int kind = (rec->flags & VOLREC_LCOPY) ? MON_WEXPAN : MON_TULV;
    const mon_state* s = &mon.st[kind];
    const char* kw = mon_kindword(kind);
    const int32_t mu = static_cast<int32_t>(rec->mu);
    const int slot = mon_slot(mu, kind);
    // A look-up comes from a request (an event request, a status read of a
    // volume in protect mode) as often as anyone sends one. Out of range
    // nothing of the configuration is found yet: those lines share one rate
    // per kind; past the checks, a unit with a volume at the LDEV keys them.
    if (rec->ldev >= MON_LDEVLIMIT || slot < 0) {
        if (slot < 0)
            dg_logratef(mon_linerate(MLR_LOOKMU, -1), "MON(%s):ERROR(MU#) :mu#%d \n", kw, mu);
        else
            dg_logratef(mon_linerate(MLR_LOOKLDEV, -1), "MON(%s):ERROR(LDEV#) :ldev#%d \n", kw,
                        rec->ldev);
        return EX_ENODEV;
    }

    int matches = 0;
    bool devseen = false;
    for (int32_t u = one ? rec->unitid : 0; u < (one ? rec->unitid + 1 : nuid); ++u) {
        mon_devent* d = mon_finddev(s->table, u, rec->ldev);
        if (d != nullptr && d->serial == rec->serial && d->ldev == rec->ldev) {
            // The first registration wins: a later one neither changes the name nor counts again,
            // which keeps mon_unregcnt right.
            if (mode == 1 && !d->registered) {
                d->registered = 1;
                std::strncpy(d->devfile, devfile != nullptr ? devfile : "", MON_DEVFILESZ - 1);
                d->devfile[MON_DEVFILESZ - 1] = '\0';
                ++mon.devregistered;
            }
            if (!devseen) {
                devseen = true;
                if (mode == 0 && devfile != nullptr)
                    std::memcpy(devfile, d->devfile, MON_DEVFILESZ);
                if (mumap != nullptr) std::memcpy(mumap, d->mumap, MON_MUMAPSZ);
                if (mubit(d->mumap, slot) && d->registered) *registered = 1;
            }
        }
        mon_volent* v = mon_findvol(s->table, u, rec->ldev, slot);
        if (v == nullptr || v->linkstate == 0) continue;
        if (v->vol.serial == rec->serial && v->vol.ldev == rec->ldev &&
            static_cast<int32_t>(v->vol.mu) == mu) {
            if (matches == 0) {
                rec->opbyte = 0;
                std::memcpy(grpname, v->grpname, sizeof v->grpname);
                std::memcpy(rec->devname, v->vol.devname, sizeof rec->devname);
                rec->unitid = v->vol.unitid;
                rec->fctblno = v->vol.fctblno;
                rec->port = v->vol.port;
                rec->target = v->vol.target;
                rec->lun = v->vol.lun;
                rec->ssid = v->vol.ssid;
            }
            // The first match fills rec; a further match, or a volume already marked
            // MON_LS_LINKED, only sets opbyte to 1 to report more than one group.
            if (matches > 0 || (v->linkstate & MON_LS_LINKED)) {
                rec->opbyte = 1;
                if (dg_tracing())
                    dg_trace(
                        1, DG_CAT_ALL, DG_CAT_END,
                        "MON(%s):WARNING(Multiple Group Link) :%s, %s, unit#%d,ldev#%d,mu#%d\n", kw,
                        v->grpname, v->vol.devname, u, v->vol.ldev, mu);
            }
            ++matches;
        } else if (one) {
            // Reported only when the caller named the unit; in a scan over all units a different
            // serial is to be expected.
            dg_logratef(mon_linerate(MLR_LOOKNOTEQ, u),
                        "MON(%s):ERROR(NOT EQUAL) :unit#%d seq#%d ldev#%d mun#%d -> unit#%d seq#%d "
                        "ldev#%d mun#%d\n",
                        kw, u, static_cast<int>(v->vol.serial), v->vol.ldev,
                        static_cast<int>(v->vol.mu), u, static_cast<int>(rec->serial), rec->ldev,
                        mu);
        }
    }
    if (matches > 0) return 0;
    if (dg_tracing())
        dg_trace(7, DG_CAT_ALL, DG_CAT_END, "MON(%s):ERROR(ENOENT) :seq#%d ldev#%d mun#%d\n", kw,
                 static_cast<int>(rec->serial), rec->ldev, mu);
    return EX_ENODEV;
}

int mon_unregcnt() {
    return static_cast<int>(mon.devcreated - mon.devregistered);
}

void mon_reset() {
    // Waiters, Q-Marker volumes and their timers hang on the states and the
    // group entries: let them go before the entries do.
    mon_wtsynreset();
    mon_ctqmreset();
    // A queued poll timer lives in the state: take it off the queue first.
    for (mon_state& s : mon.st)
        if (s.polltimer.next != nullptr && s.polltimer.next != &s.polltimer) tm_untimeout(&s);
    for (int k = 0; k < MON_NKINDS; ++k) free_state(&mon.st[k]);
    std::free(mon.st[MON_TULV].unitseq);
    free_table(&mon.tbl);
    // Wipes the pointers as well, so whatever they own must be freed before this. The states then
    // need mon_stateinit again for usable list heads.
    mon = mon_rec{};
    for (int k = 0; k < MON_NKINDS; ++k) mon_stateinit(&mon.st[k], static_cast<uint32_t>(k));
    mon.reqfn = tulvwrrdreq;
    mon.relallfn = tulvrelallownlba;
    mon_linereset();
}
