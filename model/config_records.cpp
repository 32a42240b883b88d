// Configuration records, their lists and the group checks (see config_records.h).
#include "model/config_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"

namespace {

// Owns the group lists and the allowed-instance list, and creates, links and frees the records on
// them. Each list is a ring closed by an embedded head record, so an empty list is a head pointing
// to itself. The add functions find or create the main-list group by name and append the record,
// which then belongs to the group and is freed with it. seldevdata and setuidchain derive the
// multi-array mark and the unit chain from the devices present at the call, so they have to run
// after the devices are added and again after a change.
struct cfgrec_state {
    cfggrp grps;    // main list (next/prev) and linked list (lnext/lprev)
    cfginst allow;  // allowed-instance list
};

// The heads must point at the final object, not at the local s, whose address is gone after the
// return; hence the self argument.
constexpr cfgrec_state initial(cfgrec_state* self) {
    cfgrec_state s{};
    s.grps.next = s.grps.prev = &self->grps;
    s.grps.lnext = s.grps.lprev = &self->grps;
    s.allow.next = s.allow.prev = &self->allow;
    return s;
}

// constinit has the rings closed before any dynamic initialisation runs, so code in other static
// constructors can already use the lists.
constinit cfgrec_state st = initial(&st);

// Appends rec at the tail of the list that head heads through the links
// next/prev (a record sits on up to two lists, each with its own links).
template <typename T>
void link_tail(T* head, T* rec, T* T::*next = &T::next, T* T::*prev = &T::prev) {
    // The old tail is read through head's prev link, so that link must be overwritten last. On an
    // empty ring the old tail is the head itself, and the same four steps then set the head's next
    // link to rec.
    rec->*prev = head->*prev;
    rec->*next = head;
    (head->*prev)->*next = rec;
    head->*prev = rec;
}

// The links of the group list that a which/list number names.
cfggrp* cfggrp::*grplink(int list) {
    return list == 0 ? &cfggrp::next : &cfggrp::lnext;
}

template <typename T>
void free_list(T* head) {
    T* r = head->next;
    while (r != head) {
        // The successor is read before the record is freed. Records must come from malloc or
        // calloc and must not be reachable through another list afterwards.
        T* n = r->next;
        std::free(r);
        r = n;
    }
    head->next = head->prev = head;
}

void init_group(cfggrp* g, const char* name) {
    std::memset(g, 0, sizeof *g);
    // Zeroed links would be null and a walk would never meet its head, so each ring is closed
    // right after the memset.
    g->devs.next = g->devs.prev = &g->devs;
    g->devs.cnext = g->devs.cprev = &g->devs;
    g->devs.resv1 = CFG_SENTINEL_SER;
    g->insts.next = g->insts.prev = &g->insts;
    g->insts.state = CFGINST_SENTINEL;
    g->ldevgs.next = g->ldevgs.prev = &g->ldevgs;
    g->ctqmintvl = -1;
    std::snprintf(g->name, sizeof g->name, "%s", name);
}

bool name_fits(const char* name) {
    // A name of exactly CFG_NAMESZ characters is refused, as the terminating NUL would not fit in
    // a field of that size. An empty name passes.
    return name != nullptr && std::strlen(name) < CFG_NAMESZ;
}

// The group of that name on one list (link: &cfggrp::next or &cfggrp::lnext).
cfggrp* find_grp(const char* name, cfggrp* cfggrp::*link) {
    for (cfggrp* g = st.grps.*link; g != &st.grps; g = g->*link)
        if (std::strcmp(g->name, name) == 0) return g;
    return nullptr;
}

// Empties a group's unit chain, clearing its members' links.
void clear_chain(cfggrp* g) {
    cfgdev* d = g->devs.cnext;
    while (d != nullptr && d != &g->devs) {
        // The link is saved before it is cleared. Members go back to null links, which is how the
        // other code recognises a device outside the chain.
        cfgdev* n = d->cnext;
        d->cnext = d->cprev = nullptr;
        d = n;
    }
    g->devs.cnext = g->devs.cprev = &g->devs;
}

}  // namespace

cfggrp* cfg_grphead() {
    return &st.grps;
}
cfginst* cfg_allowhead() {
    return &st.allow;
}

void cfgrec_reset() {
    for (cfggrp* cfggrp::*link : {&cfggrp::next, &cfggrp::lnext}) {
        cfggrp* g = st.grps.*link;
        while (g != &st.grps) {
            // cfggrp_free releases the group without unlinking it, so the next link is read first.
            // A group must sit on one of the two lists only, or it would be freed twice.
            cfggrp* n = g->*link;
            cfggrp_free(g);
            g = n;
        }
    }
    free_list(&st.allow);
    // The group heads still point at freed groups here; this closes both rings again.
    st = initial(&st);
}

// ---- records -----------------------------------------------------------------

cfgdev* cfgdev_new() {
    auto* d = static_cast<cfgdev*>(std::calloc(1, sizeof(cfgdev)));
    if (d == nullptr) return nullptr;
    // Only the list links are closed on the record itself. cnext and cprev stay null, meaning not
    // in a unit chain.
    d->next = d->prev = d;
    // A uid of -1 lies outside the unit table, so dev_serial treats the device as belonging to a
    // dead unit until an id is assigned.
    d->uid = -1;
    d->serial = -1;
    return d;
}

cfginst* cfginst_new() {
    auto* i = static_cast<cfginst*>(std::calloc(1, sizeof(cfginst)));
    if (i == nullptr) return nullptr;
    i->next = i->prev = i;
    i->state = CFGINST_FREE;
    return i;
}

cfgldevg* cfgldevg_new() {
    auto* e = static_cast<cfgldevg*>(std::calloc(1, sizeof(cfgldevg)));
    if (e == nullptr) return nullptr;
    e->next = e->prev = e;
    return e;
}

void cfgdev_free(cfgdev* dev) {
    std::free(dev);
}
void cfginst_free(cfginst* inst) {
    std::free(inst);
}
void cfgldevg_free(cfgldevg* ent) {
    std::free(ent);
}

void cfg_addallow(cfginst* inst) {
    // The list takes ownership: cfgrec_reset frees the entry.
    if (inst != nullptr) link_tail(&st.allow, inst);
}

// ---- groups --------------------------------------------------------------------

cfggrp* cfggrp_new(const char* name) {
    if (!name_fits(name)) return nullptr;
    auto* g = static_cast<cfggrp*>(std::malloc(sizeof(cfggrp)));
    if (g == nullptr) return nullptr;
    init_group(g, name);
    return g;
}

void cfggrp_free(cfggrp* grp) {
    if (grp == nullptr) return;
    // Devices are freed through the full device ring; the unit chain links a subset of the same
    // records and must not be freed as well.
    free_list(&grp->devs);
    free_list(&grp->insts);
    free_list(&grp->ldevgs);
    std::free(grp);
}

// Searches the main list only and creates a missing group at its tail. status is written only on
// failure, so the caller has to preset it.
cfggrp* tulvmcfg_getgrp(const char* name, int* status) {
    if (!name_fits(name)) {
        if (status != nullptr) *status = CFG_ST_BADNAME;
        return nullptr;
    }
    cfggrp* g = find_grp(name, &cfggrp::next);
    if (g != nullptr) return g;
    g = cfggrp_new(name);
    if (g == nullptr) {
        if (status != nullptr) *status = CFG_ST_NOMEM;
        return nullptr;
    }
    link_tail(&st.grps, g);
    return g;
}

int tulvmcfg_adddev(const char* grpname, cfgdev* dev, int* status) {
    cfggrp* g = tulvmcfg_getgrp(grpname, status);
    // On -1 the record stays with the caller. A null dev leaves status untouched, though the group
    // may have been created by then.
    if (g == nullptr || dev == nullptr) return -1;
    link_tail(&g->devs, dev);
    return 0;
}

int tulvmcfg_addinst(const char* grpname, cfginst* inst, int* status) {
    cfggrp* g = tulvmcfg_getgrp(grpname, status);
    if (g == nullptr || inst == nullptr) return -1;
    // Replaces the free state from cfginst_new, so tulvmcfg_nextinst takes a configured partner
    // only when the group has no free entry.
    inst->state = CFGINST_INUSE;
    link_tail(&g->insts, inst);
    return 0;
}

int tulvmcfg_setpathid(const char* grpname, int32_t pathid, int* status) {
    cfggrp* g = tulvmcfg_getgrp(grpname, status);
    if (g == nullptr) return -1;
    g->pathid = pathid;
    return 0;
}

int tulvmcfg_addldevg(const char* grpname, cfgldevg* ent, int* status) {
    cfggrp* g = tulvmcfg_getgrp(grpname, status);
    if (g == nullptr || ent == nullptr) return -1;
    link_tail(&g->ldevgs, ent);
    // The first entry with a non-empty name gives the group its local name, and later entries do
    // not replace it.
    if (g->lgname[0] == '\0') {
        std::memcpy(g->lgname, ent->lgname, sizeof g->lgname);
        g->lgname[sizeof g->lgname - 1] = '\0';
    }
    return 0;
}

int tulvmcfg_linkgrp(const char* name, cfggrp* grp) {
    if (grp == nullptr || !name_fits(name)) return 0;
    // Copying only when the texts differ also keeps snprintf from reading and writing the same
    // buffer when name is the group's own field.
    if (std::strcmp(grp->name, name) != 0) std::snprintf(grp->name, sizeof grp->name, "%s", name);
    if (find_grp(name, &cfggrp::next) == nullptr) {
        link_tail(&st.grps, grp);
        return 0;
    }
    // With three groups named G, the first goes to the main list, the second to the linked list if
    // it has no instances, and the third to neither. A group that is not linked stays with the
    // caller.
    if (find_grp(name, &cfggrp::lnext) == nullptr && grp->insts.next == &grp->insts)
        link_tail(&st.grps, grp, &cfggrp::lnext, &cfggrp::lprev);
    return 0;
}

const char* tulvmcfg_nextgrp(const char* name, int list) {
    if (list != 0 && list != 1) return nullptr;
    cfggrp* cfggrp::*link = grplink(list);
    cfggrp* g = st.grps.*link;
    if (name != nullptr) {
        g = find_grp(name, link);
        if (g == nullptr) return nullptr;
        g = g->*link;
    }
    // Hands out the stored name itself, not a copy; tulvmcfg_grpbyname needs this very pointer to
    // find a linked-list group.
    return g != &st.grps ? g->name : nullptr;
}

// ---- group checks -----------------------------------------------------------------

namespace {

// Array serial of a device's unit; ids outside the table read as a dead unit.
int32_t dev_serial(const cfgdev* d, int nunit) {
    if (d->uid < 0 || d->uid >= nunit) return CMDUNIT_DEADSER;
    return cmdunit_serial_uid(d->uid);
}

template <typename F>
void each_group(cfggrp* head, int which, F f) {
    cfggrp* cfggrp::*link = grplink(which);
    for (cfggrp* g = head->*link; g != head; g = g->*link)
        if (!f(g)) return;
}

}  // namespace

int seldevdata(cfggrp* head, int nunit, int which) {
    if (head == nullptr || (which != 0 && which != 1)) return -1;
    each_group(head, which, [nunit](cfggrp* g) {
        // Cleared first, so a repeated call recomputes the mark and an empty group ends with 0.
        g->multi = 0;
        cfgdev* first = g->devs.next;
        if (first == &g->devs) return true;
        int32_t sa = dev_serial(first, nunit);
        int32_t jb = first->jnlno;
        for (cfgdev* d = first; d != &g->devs; d = d->next) {
            // Serials come from the unit table, not from the device's own serial field. The
            // journal number counts only for devices with the flag, but is compared with the first
            // device's number whether or not that one has it. Two flagged devices on one array
            // with journals 1 and 2 set the mark.
            if (dev_serial(d, nunit) != sa || ((d->jnlflag & 1) && d->jnlno != jb)) {
                g->multi = 1;
                break;
            }
        }
        return true;
    });
    return 0;
}

int setuidchain(cfggrp* head, int which) {
    if (head == nullptr || (which != 0 && which != 1)) return -1;
    int rc = 0;
    int nunit = tulvmcfg_nuid();
    each_group(head, which, [&rc, nunit](cfggrp* g) {
        // Groups without a CTQM mode keep their chain as it is, so the mode has to be set before
        // this call.
        if (g->ctqmmode == 0) return true;
        clear_chain(g);
        cfgdev* first = g->devs.next;
        if (first == &g->devs) return true;
        // The first device decides whether the group uses journals; a later device that differs
        // fails the call and ends the walk, leaving the following groups unprocessed.
        int j = first->jnlflag & 1;
        for (cfgdev* d = first; d != &g->devs; d = d->next) {
            if ((d->jnlflag & 1) != j) {
                dg_logf(
                    "ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the group(%s) "
                    ": devname(%s)\n",
                    g->name, d->name);
                rc = -1;
                return false;
            }
            d->cnext = d->cprev = nullptr;
            int32_t ser = dev_serial(d, nunit);
            bool found = false;
            // Compares the device with the representatives chosen so far. For flagged devices with
            // serial and journal 100/1, 100/1, 100/2 and 200/1, the first, third and fourth join
            // the chain; without the flag only the first and fourth do.
            for (cfgdev* m = g->devs.cnext; m != &g->devs; m = m->cnext) {
                if (dev_serial(m, nunit) == ser && (!j || m->jnlno == d->jnlno)) {
                    found = true;
                    break;
                }
            }
            if (!found) link_tail(&g->devs, d, &cfgdev::cnext, &cfgdev::cprev);
        }
        return true;
    });
    return rc;
}

// ---- device-record accessors ----------------------------------------------------------

int32_t cfgdev_mukind(const cfgdev* dev) {
    return dev != nullptr ? dev->mukind : 0;
}

int32_t cfgdev_slprno(const cfgdev* dev) {
    if (dev == nullptr) return 0;
    // Bytes 382 and 383 of the LDEV information, high byte first.
    return static_cast<int32_t>(lb_getbe(dev->ldevinfo + 382, 2));
}
