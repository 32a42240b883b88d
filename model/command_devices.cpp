// Command-device registry and selection (see command_devices.h).
#include "model/command_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Until cmddev_setops installs a reader, identification fails for every entry, so cmddev_openfirst
// and cmddev_reselect find no device.
int noidread(cmddev_ent*) {
    return EX_CMDIOE;
}
int norelease(int, cmddev_ent*) {
    return 0;
}
void noclose(intptr_t, int) {}

// Together these leave no null pointer in st.ops, which is why the calls through it are made
// without a check.
constexpr cmddev_ops kDefaultOps = {noidread, norelease, noclose};

struct cmddev_state {
    // The list is a ring through this sentinel: an empty list is the sentinel linked to itself,
    // and walks end on reaching it. It must never be handed out as an entry.
    cmddev_ent head;  // sentinel
    int count = 0;    // entries of all units
    int nunits = 0;   // TULVM_CMD lines
    cmddev_ops ops = kDefaultOps;
};

constexpr cmddev_ent sentinel_at(cmddev_ent* self) {
    cmddev_ent e{};
    e.next = e.prev = self;
    return e;
}

// constinit guarantees that the sentinel's links are in place before any dynamic initializer runs,
// so the list can be used from the first call on.
constinit cmddev_state st{sentinel_at(&st.head)};

// From start to the list's end: the unit's first in-use entry, else its
// first entry; null when the unit has none there.
cmddev_ent* alt_from(cmddev_ent* start, int ix) {
    // The first search covers the whole range before the second begins, so a marked entry wins
    // over an unmarked one that stands earlier.
    for (cmddev_ent* e = start; e != &st.head; e = e->next)
        if (e->uid == ix && e->inuse) return e;
    for (cmddev_ent* e = start; e != &st.head; e = e->next)
        if (e->uid == ix) return e;
    return nullptr;
}

cmddev_ent* inuse_or_first(int ix) {
    return alt_from(st.head.next, ix);
}

cmddev_ent* first_of_unit(int ix) {
    for (cmddev_ent* e = st.head.next; e != &st.head; e = e->next)
        if (e->uid == ix) return e;
    return nullptr;
}

// Where an alternate search starts: after ent, whose in-use mark is cleared
// and whose unit the search is for; else the list's start (unit *ix).
cmddev_ent* alt_start(cmddev_ent* ent, int* ix) {
    // With no entry given, *ix stays as the caller set it.
    if (ent == nullptr) return st.head.next;
    // Clearing the mark keeps later searches from preferring the entry being left. It happens
    // before the caller checks the unit index, so it holds even when the search then finds
    // nothing.
    ent->inuse = 0;
    *ix = ent->uid;
    // For the last entry this is the sentinel, from which alt_from finds nothing.
    return ent->next;
}

void set_wrap(int ix, int v) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r != nullptr) r->wrap = v;
}

int get_wrap(int ix) {
    cmdunit_rec* r = cmdunit_get(ix);
    return r != nullptr ? r->wrap : 0;
}

bool is_phys(int ix) {
    return ix >= 0 && ix < tulvmcfg_nphysunit();
}

// One identification read, or two when the first fails.
bool idread_twice(cmddev_ent* e) {
    // The second read happens only when the first returned nonzero.
    return st.ops.idread(e) == 0 || st.ops.idread(e) == 0;
}

// The in-use (or first) entry of the physical unit that answers for a unit
// index (a virtual unit: the one behind its first virtual storage entry).
cmddev_ent* flag_entry_ix(int ix) {
    // Virtual units are numbered after the physical ones. The result of the mapping still passes
    // through is_phys, so a failed mapping ends as null.
    if (ix >= tulvmcfg_nphysunit() && ix < tulvmcfg_nunit()) ix = vdkc_physunit(ix);
    if (!is_phys(ix)) return nullptr;
    cmddev_ent* e = inuse_or_first(ix);
    // Even a plain flag query resets the unit's wrap counter, so a query made during a
    // cmddev_nextalt walk gives that walk another turn.
    if (e != nullptr) set_wrap(ix, 0);
    return e;
}

cmddev_ent* flag_entry(int uid) {
    return uid != -1 ? flag_entry_ix(vunit_toix(uid)) : nullptr;
}

// The unit's alternates after e in turn, the wrap counter starting afresh,
// until one passes; null after "No device is ready for receiving command.\n".
template <typename F>
cmddev_ent* try_alternates(cmddev_ent* e, int ix, F passes) {
    // With entries A and B of one unit, both failing, a start at A tries B, wraps to A, tries B
    // again and then ends. A unit with a single entry has that entry tried once more. Each step
    // also clears the mark of the entry it leaves.
    set_wrap(ix, 0);
    for (e = cmddev_nextalt(e, ix); e != nullptr; e = cmddev_nextalt(e, ix))
        if (passes(e)) return e;
    dg_logf("No device is ready for receiving command.\n");
    return nullptr;
}

}  // namespace

void cmddev_setops(const cmddev_ops* ops) {
    // Starting from the defaults means that a null member falls back to its default, not to the
    // function installed before.
    st.ops = kDefaultOps;
    if (ops == nullptr) return;
    if (ops->idread != nullptr) st.ops.idread = ops->idread;
    if (ops->relownlba != nullptr) st.ops.relownlba = ops->relownlba;
    if (ops->devclose != nullptr) st.ops.devclose = ops->devclose;
}

// ---- building --------------------------------------------------------------------

void cmddev_clear() {
    cmddev_ent* e = st.head.next;
    while (e != &st.head) {
        // The link is read before its entry is freed. Every entry pointer handed out earlier is
        // invalid after this call.
        cmddev_ent* n = e->next;
        std::free(e);
        e = n;
    }
    st.head.next = st.head.prev = &st.head;
    st.count = 0;
    st.nunits = 0;
}

int cmddev_addunit() {
    // The new unit's index is the count before the increment, so the first unit is 0.
    return st.nunits++;
}

cmddev_ent* cmddev_add(int uid, const char* name, const char* wname) {
    // The zero fill leaves a new entry unmarked, with its flags off; only the port needs a
    // separate "unset" value below.
    auto* e = static_cast<cmddev_ent*>(std::calloc(1, sizeof(cmddev_ent)));
    if (e == nullptr) return nullptr;
    if (name == nullptr) name = "";
    // This follows the replacement of a null name, so wname is never null when it is copied.
    if (wname == nullptr) wname = name;
    e->uid = uid;
    e->port = CMDDEV_UNSET;
    // Longer names are cut to the field and still terminated.
    std::snprintf(e->name, sizeof e->name, "%s", name);
    std::snprintf(e->wname, sizeof e->wname, "%s", wname);
    // Appending before the sentinel keeps the entries in the order they were added, which decides
    // the "first" entry of a unit.
    e->prev = st.head.prev;
    e->next = &st.head;
    st.head.prev->next = e;
    st.head.prev = e;
    ++st.count;
    return e;
}

int cmddev_count() {
    return st.count;
}
int cmddev_nunits() {
    return st.nunits;
}

cmddev_ent* cmddev_first() {
    // The sentinel is turned into null here and in cmddev_next, so callers can walk the list
    // without knowing of it.
    return st.head.next != &st.head ? st.head.next : nullptr;
}

cmddev_ent* cmddev_next(const cmddev_ent* ent) {
    if (ent == nullptr || ent->next == &st.head) return nullptr;
    return ent->next;
}

// ---- selection --------------------------------------------------------------------

cmddev_ent* cmddev_nextalt(cmddev_ent* ent, int unit_ix) {
    int ix = unit_ix;
    // A given entry decides the unit itself: ix becomes its uid and unit_ix is ignored.
    cmddev_ent* start = alt_start(ent, &ix);
    if (!is_phys(ix)) return nullptr;
    if (cmddev_ent* e = alt_from(start, ix)) {
        // An entry in use can only come from alt_from's first search.
        if (ent != nullptr && e->inuse) set_wrap(ix, 0);
        return e;
    }
    // Nothing is left up to the list's end, so the search goes back to the unit's first entry,
    // marked or not.
    cmddev_ent* first = first_of_unit(ix);
    if (first == nullptr) return nullptr;
    // The counter allows one return to the start. The second time the end is reached it is cleared
    // and null ends the walk, which leaves the next walk a fresh turn.
    if (get_wrap(ix) != 0) {
        set_wrap(ix, 0);
        return nullptr;
    }
    set_wrap(ix, 1);
    return first;
}

cmddev_ent* cmddev_nextalt_uid(cmddev_ent* ent, int uid) {
    int ix = vunit_toix(uid);
    cmddev_ent* start = alt_start(ent, &ix);
    // Unlike cmddev_nextalt, this search never wraps and leaves the counter alone: the list's end
    // is the end.
    return is_phys(ix) ? alt_from(start, ix) : nullptr;
}

cmddev_ent* cmddev_selent_ix(cmddev_ent* ent, int unit_ix) {
    if (!is_phys(unit_ix)) return nullptr;
    cmddev_ent* found = nullptr;
    if (ent == nullptr) {
        found = inuse_or_first(unit_ix);
    } else {
        // Around the list from the entry after ent, stopping before ent.
        for (cmddev_ent* e = ent->next; e != ent; e = e->next) {
            // The sentinel lies on the ring and carries no unit. The walk ends only on meeting ent
            // again, so ent must be linked in this list.
            if (e == &st.head) continue;
            // Neither the in-use mark nor readiness counts here, only the unit. If ent is its
            // unit's sole entry, the result is null.
            if (e->uid == unit_ix) {
                found = e;
                break;
            }
        }
    }
    if (found != nullptr) set_wrap(unit_ix, 0);
    return found;
}

cmddev_ent* cmddev_nextent(cmddev_ent* ent, int uid) {
    return cmddev_selent_ix(ent, vunit_toix(uid));
}

cmddev_ent* tulvcmddev(cmddev_ent* ent, int uid) {
    int ix = vunit_toix(uid);
    cmddev_ent* open = cmdunit_curdev_ix(ix);
    // Without a starting entry the caller gets the unit's current device as it stands, possibly
    // null, with no test of its readiness.
    if (ent == nullptr) return open;
    cmddev_ent* e = ent;
    // Bounded by the number of entries, so a walk that never meets the open
    // entry (or the given one) still ends.
    for (int steps = 0; steps < st.count; ++steps) {
        e = e->next;
        // Steps over the sentinel, so that the walk continues from the list's end to its start.
        if (e == &st.head) e = e->next;
        // Meeting the open entry means the round is complete. With A open and B and C ready, A
        // leads to B, B to C, and C to null.
        if (e == &st.head || e == open) return nullptr;
        if (e->uid == ix && e->ready == CMDDEV_READY) return e;
    }
    dg_logf("tulvcmddev: not found a previous open cmddev(ID:%d,%s).\n", uid,
            open != nullptr ? open->name : "");
    return nullptr;
}

cmddev_ent* cmddev_reselect(int uid) {
    int ix = vunit_toix(uid);
    if (!is_phys(ix)) return nullptr;
    cmddev_ent* e = inuse_or_first(ix);
    if (e == nullptr) return nullptr;
    // The search begins after the current entry, which comes up again only when the walk wraps. On
    // failure the device stays open, but the entries passed over have lost their marks.
    e = try_alternates(e, ix, idread_twice);
    if (e == nullptr) return nullptr;
    // Leave the device closed: the next request reopens it on its own LBA.
    cmdunit_rec* r = cmdunit_get(ix);
    if (r != nullptr && r->fd != -1) {
        // The release is called while the descriptor is still open, and it receives the newly
        // chosen entry, not the one being left.
        st.ops.relownlba(ix, e);
        st.ops.devclose(r->fd, ix);
        r->fd = -1;
    }
    // The mark makes inuse_or_first return this entry from now on, ahead of earlier ones in the
    // list.
    e->inuse = 1;
    return e;
}

cmddev_ent* cmddev_openfirst(int unit_ix) {
    if (!is_phys(unit_ix)) return nullptr;
    cmddev_ent* e = inuse_or_first(unit_ix);
    if (e == nullptr) return nullptr;
    // Here the current entry is itself tried first, and each candidate gets a single read. The
    // entry found is neither marked nor is the unit's descriptor touched; that is left to the
    // caller.
    if (st.ops.idread(e) == 0) return e;
    return try_alternates(e, unit_ix, [](cmddev_ent* alt) { return st.ops.idread(alt) == 0; });
}

void cmddev_close(int uid) {
    int ix = vunit_toix(uid);
    cmdunit_rec* r = cmdunit_get(ix);
    // A descriptor of -1 means closed, so a repeated close does nothing. No LBA release is made on
    // this path.
    if (r == nullptr || r->fd == -1) return;
    st.ops.devclose(r->fd, ix);
    r->fd = -1;
}

void cmddev_setsel(cmddev_ent* ent, int on) {
    // Marks of the unit's other entries are not cleared, and with two marked the earlier one in
    // the list is preferred.
    if (ent != nullptr) ent->inuse = on ? 1 : 0;
}

const char* cmddev_curname(int uid) {
    cmddev_ent* e = tulvcmddev(nullptr, uid);
    // The name lies inside the entry and is valid only until cmddev_clear.
    return e != nullptr ? e->name : nullptr;
}

const char* cmddev_reselect_name(int uid) {
    cmddev_ent* e = cmddev_reselect(uid);
    return e != nullptr ? e->name : nullptr;
}

// ---- queries ---------------------------------------------------------------------

cmddev_ent* cmddev_lookup(const char* name) {
    if (name == nullptr) return nullptr;
    // Compares the name field exactly, not wname; among duplicates the entry added first is found.
    for (cmddev_ent* e = st.head.next; e != &st.head; e = e->next)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

int cmddev_port(const char* name) {
    cmddev_ent* e = cmddev_lookup(name);
    // CMDDEV_UNSET can mean an unknown name or an entry whose port was never filled in.
    return e != nullptr ? e->port : CMDDEV_UNSET;
}

int cmddev_targ(const char* name) {
    cmddev_ent* e = cmddev_lookup(name);
    return e != nullptr ? e->targ : CMDDEV_UNSET;
}

int cmddev_portattr(const char* name) {
    cmddev_ent* e = cmddev_lookup(name);
    return e != nullptr ? e->portattr : CMDDEV_UNSET;
}

int32_t cmddev_lun(const char* name) {
    cmddev_ent* e = cmddev_lookup(name);
    return e != nullptr ? e->lun : CMDDEV_UNSET;
}

uint8_t* cmddev_path_p(cmddev_ent* ent) {
    // This and the accessors below point into the entry itself, so a write through them changes
    // what the queries return.
    return ent != nullptr ? &ent->port : nullptr;
}
int cmddev_uid(const cmddev_ent* ent) {
    return ent != nullptr ? ent->uid : -1;
}
uint8_t* cmddev_portattr_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->portattr : nullptr;
}
uint8_t* cmddev_ready_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->ready : nullptr;
}
int32_t* cmddev_protect_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->protect : nullptr;
}
int32_t* cmddev_userauth_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->userauth : nullptr;
}
int32_t* cmddev_noallgrp_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->noallgrp : nullptr;
}
int32_t* cmddev_cfgqry_p(cmddev_ent* ent) {
    return ent != nullptr ? &ent->cfgqry : nullptr;
}
int cmddev_protect(const cmddev_ent* ent) {
    return ent != nullptr ? ent->protect : 0;
}
int cmddev_ready(const cmddev_ent* ent) {
    return ent != nullptr ? ent->ready : 0;
}

int cmdunit_protect_uid(int uid) {
    // The answer comes from the physical unit's in-use or first entry, so it can change after a
    // reselection. 0 also stands for a unit without entries.
    cmddev_ent* e = flag_entry(uid);
    return e != nullptr ? e->protect : 0;
}

int cmdunit_userauth_uid(int uid) {
    cmddev_ent* e = flag_entry(uid);
    return e != nullptr ? e->userauth : 0;
}

int cmdunit_noallgrp_uid(int uid) {
    cmddev_ent* e = flag_entry(uid);
    return e != nullptr ? e->noallgrp : 0;
}

int cmdunit_cfgqry_uid(int uid) {
    cmddev_ent* e = flag_entry(uid);
    return e != nullptr ? e->cfgqry : 0;
}

int cmdunit_cfgqry_ix(int unit_ix) {
    cmddev_ent* e = flag_entry_ix(unit_ix);
    // By index, a unit without entries gives -1, which a caller can tell from a flag of 0; the
    // variant by uid gives 0 for both.
    return e != nullptr ? e->cfgqry : -1;
}

int cmddev_isnotcmd(const char*) {
    return 0;
}

void cmddev_reset() {
    cmddev_clear();
    // cmddev_clear leaves the installed functions in place, so they are put back to the defaults
    // separately.
    st.ops = kDefaultOps;
}
