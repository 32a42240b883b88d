// Virtual storage machines in the unit table (see virtual_storage.h).
#include "model/virtual_storage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"

namespace {

// Indexes at or past tulvmcfg_nphysunit() belong to units without a physical list, so vdkc_add and
// vdkc_hasserial get null for them even when the table has a record there.
cmdunit_rec* phys(int ix) {
    return ix >= 0 && ix < tulvmcfg_nphysunit() ? cmdunit_get(ix) : nullptr;
}

// One of the entry's VLUN items carries vldev (when given) and port byte
// vport (when given).
bool has_item(const vdkc_ent* e, int32_t vldev, int32_t vport) {
    for (int32_t i = 0; i < e->vluncnt; ++i) {
        // Items are 12 bytes apart, with the LDEV number in bytes 0-1, high byte first, and the
        // port in byte 2: bytes 01 2C 05 mean LDEV 300 on port 5.
        const uint8_t* it = e->vlun + 12 * i;
        const int32_t l = (it[0] << 8) | it[1];
        // Both tests must hold for the same item. An LDEV found in one item and a port found in
        // another do not make a match.
        if ((vldev == -1 || l == vldev) && (vport == -1 || it[2] == vport)) return true;
    }
    return false;
}

bool matches(const vdkc_ent* e, int32_t serial, int32_t vldev, int32_t vport) {
    if (e->vserial != serial) return false;
    // With neither LDEV nor port given the serial alone decides, so an entry without VLUN items
    // can still match.
    return (vldev == -1 && vport == -1) || has_item(e, vldev, vport);
}

}  // namespace

int serial_to_unitix(int32_t serial) {
    for (int i = 0; i < tulvmcfg_nphysunit(); ++i)
        if (cmdunit_serial_ix(i) == serial) return i;
    return -1;
}

int vdkc_findunit(int32_t vserial) {
    for (int i = 0; i < tulvmcfg_nphysunit(); ++i)
        if (vdkc_hasserial(i, vserial)) return i;
    return -1;
}

int vdkc_findunit_uid(int uid) {
    return vdkc_findunit(cmdunit_serial_uid(uid));
}

int vdkc_select(int ix, int32_t vldev, int32_t vport, vdkc_ent** cur, vdkc_ent* start) {
    cmdunit_rec* r = cmdunit_get(ix);
    // The walks below stop only on meeting the head again, so a record whose ring was never set up
    // (null vnext) has to be refused here. An empty ring points at itself and passes.
    if (r == nullptr || r->vdkc.vnext == nullptr) {
        *cur = nullptr;
        return -1;
    }
    vdkc_ent* head = &r->vdkc;
    const int32_t serial = cmdunit_serial_ix(ix);
    // When *cur is the last entry its vnext is the head, so this pass ends at once and the second
    // one decides.
    for (vdkc_ent* e = (*cur != nullptr ? (*cur)->vnext : head->vnext); e != head; e = e->vnext) {
        if (e->tried == 0 && matches(e, serial, vldev, vport)) {
            *cur = e;
            return e->physunit;
        }
    }
    // In a ring head, A, B, C with start B, this pass looks at C, passes over the head, then looks
    // at A and last at B. The end test follows the match test, so start itself can be the answer.
    vdkc_ent* from = start != nullptr ? start : head;
    for (vdkc_ent* e = from->vnext;; e = e->vnext) {
        if (e != head && matches(e, serial, vldev, vport)) {
            *cur = e;
            return e->physunit;
        }
        if (e == from || (start == nullptr && e == head)) break;
    }
    *cur = nullptr;
    return -1;
}

void vdkc_mark(vdkc_ent* ent) {
    if (ent != nullptr) ent->tried = 1;
}
void vdkc_unmark(vdkc_ent* ent) {
    if (ent != nullptr) ent->tried = 0;
}
int vdkc_ismarked(const vdkc_ent* ent) {
    return ent != nullptr ? ent->tried : 0;
}

void vdkc_unmarkall(int ix) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr || r->vdkc.vnext == nullptr) return;
    for (vdkc_ent* e = r->vdkc.vnext; e != &r->vdkc; e = e->vnext) e->tried = 0;
}

vdkc_ent* vdkc_add(int physix, int32_t vserial, int32_t maxldev) {
    cmdunit_rec* r = phys(physix);
    if (r == nullptr) return nullptr;
    auto* e = static_cast<vdkc_ent*>(std::calloc(1, sizeof(vdkc_ent)));
    if (e == nullptr) return nullptr;
    e->vserial = vserial;
    e->maxldev = maxldev;
    e->physunit = physix;
    // The virtual links point at the entry itself until vdkc_linkvirt puts it on a unit's list;
    // only the physical links are set up here.
    e->vnext = e->vprev = e;
    vdkc_ent* head = &r->vdkc;
    // Insertion at the tail: the old last entry is reached through head->pprev, so it must be
    // linked to e before head->pprev is overwritten. In an empty ring the head is its own last
    // entry and the same four lines work.
    e->pnext = head;
    e->pprev = head->pprev;
    head->pprev->pnext = e;
    head->pprev = e;
    ++r->vdkccnt;
    return e;
}

// Any earlier virtual links of ent are overwritten without unlinking it from its neighbours, so an
// entry must be on no virtual list when it comes here. Physical links and vdkccnt are left alone.
void vdkc_linkvirt(int ix, vdkc_ent* ent) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr || ent == nullptr) return;
    vdkc_ent* head = &r->vdkc;
    ent->vnext = head;
    ent->vprev = head->vprev;
    head->vprev->vnext = ent;
    head->vprev = ent;
}

int vdkc_hasserial(int physix, int32_t vserial) {
    cmdunit_rec* r = phys(physix);
    if (r == nullptr) return 0;
    for (vdkc_ent* e = r->vdkc.pnext; e != &r->vdkc; e = e->pnext)
        if (e->vserial == vserial) return 1;
    return 0;
}

int vser_addnew(int32_t* list, int32_t vserial, int* count, int cap) {
    // Both duplicate tests come before the capacity test, so a full list still answers 0 for a
    // serial it knows: with cap 2 and list 5, 7, adding 7 gives 0 and adding 9 gives -1.
    if (serial_to_unitix(vserial) >= 0) return 0;
    for (int i = 0; i < *count; ++i)
        if (list[i] == vserial) return 0;
    if (*count >= cap) return -1;
    list[(*count)++] = vserial;
    return 1;
}

void cmdunit_resetvirt(int ix) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr) return;
    r->fd = -1;
    r->curdev = nullptr;
    r->vdkccnt = 0;
    // An empty ring is a head linked to itself, which the insertions and walks rely on. Only the
    // head changes: entries that were linked to it are not freed.
    r->vdkc.pnext = r->vdkc.pprev = &r->vdkc;
    r->vdkc.vnext = r->vdkc.vprev = &r->vdkc;
    r->vdkc.maxldev = 0;
}

int vunit_fromvseqnum() {
    const int n = tulvmcfg_nphysunit();
    if (n == 0) return 0;
    // Unit 0 sets the expectation, and every other physical unit must agree with it on having a
    // vseqnum or not.
    const bool first = cmdunit_vseqnum_ix(0) != CMDUNIT_NOVSEQ;
    for (int i = 1; i < n; ++i) {
        if ((cmdunit_vseqnum_ix(i) != CMDUNIT_NOVSEQ) != first) {
            dg_logf(
                "ERROR : Cmddev defined no vdkc seqnum conflicts with cmddev defined a vdkc "
                "seqnum.\n");
            return -1;
        }
    }
    if (!first) return 0;
    if (vunit_count() > 0) {
        dg_logf("ERROR: cannot define TULVM_VCMD, if VDKC seqnum is defined in CMDDEV.\n");
        return -1;
    }
    if (vunit_setmap(n) != 0) {
        dg_logf("ERROR: cannot alloc memory :%d\n", errno);
        return -1;
    }
    dg_logf("Num of VDKC seqnum from CMDDEV : %d\n", n);
    for (int i = 0; i < n; ++i) {
        const int32_t v = cmdunit_vseqnum_ix(i);
        vunit_getent(i)->serial = v;
        dg_logf("vseqnum(vid:%d) of the cmddev(uid:%d) is %d.\n", i, i, v);
        // Comparing with the earlier entries is enough, since each pair is met once, when its
        // later member is stored.
        for (int j = 0; j < i; ++j) {
            if (vunit_getent(j)->serial == v) {
                dg_logf(
                    "vseqnum of the cmddev(uid:%d) is matched with one of other unit "
                    "cmddev(uid:%d).\n",
                    i, j);
                return -1;
            }
        }
    }
    return 0;
}

int vunit_resolve() {
    const int total = tulvmcfg_nunit();
    for (int i = 0; i < vunit_count(); ++i) {
        vunit_ent* m = vunit_getent(i);
        // total is one past the last valid index and so serves as the "not found" mark tested
        // after the inner loop.
        m->index = total;
        for (int j = 0; j < total; ++j) {
            const int32_t s = cmdunit_serial_ix(j);
            // A unit with the dead serial never matches, even if the map entry holds that same
            // value. The loop goes on after a match, so with the serial at units 1 and 4 the index
            // ends as 4.
            if (s != CMDUNIT_DEADSER && s == m->serial) {
                dg_logf("Found serial#(%d) of unitid(%d) in vunitid(%d).\n", s, i, j);
                m->index = j;
            }
        }
        if (m->index == total) {
            dg_logf("Not Found Seqnum(#%d) from all defined CMDDEV(s).\n", m->serial);
            return -1;
        }
    }
    return 0;
}
