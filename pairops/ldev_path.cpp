// LDEV-to-path discovery over by-address GETLDEV requests (see ldev_path.h).
#include "pairops/ldev_path.h"

#include <new>

#include "model/alpa_tables.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

constexpr int NPORTS = 256;

// Entries and units live in singly linked nodes: an answer points into the
// cache, so a node never moves, and a node that cannot be had is -11 rather
// than the end of the command.
struct ldevpath_node {
    ldevpath_ent e;
    ldevpath_node* next;
};

struct ldevpath_unit {
    int32_t unit;
    int32_t resumetarg[NPORTS];
    int32_t resumelun[NPORTS];
    ldevpath_node* first;
    ldevpath_node* last;
    ldevpath_unit* next;
};

struct ldevpath_state {
    ldevpath_unit* first = nullptr;
    ldevpath_unit* last = nullptr;
    int failafter = -1;  // tests: allocations left before one fails; -1 never
    ~ldevpath_state() { ldevpath_reset(); }
};
ldevpath_state lp;

// A zeroed T, or null when memory (or the test's budget) has run out.
template <typename T>
T* take() {
    if (lp.failafter == 0) {
        lp.failafter = -1;
        return nullptr;
    }
    if (lp.failafter > 0) --lp.failafter;
    return new (std::nothrow) T{};
}

// The unit's node, appended zeroed (resume positions 0) when it has none;
// null when it cannot be allocated.
ldevpath_unit* unitnode(int32_t unit) {
    for (ldevpath_unit* u = lp.first; u != nullptr; u = u->next)
        if (u->unit == unit) return u;
    ldevpath_unit* u = take<ldevpath_unit>();
    if (u == nullptr) return nullptr;
    u->unit = unit;
    (lp.last != nullptr ? lp.last->next : lp.first) = u;
    lp.last = u;
    return u;
}

// Appends an entry to u; null when it cannot be allocated.
const ldevpath_ent* addent(ldevpath_unit* u, const ldevpath_ent& e) {
    ldevpath_node* n = take<ldevpath_node>();
    if (n == nullptr) return nullptr;
    n->e = e;
    (u->last != nullptr ? u->last->next : u->first) = n;
    u->last = n;
    return &n->e;
}

bool match(const ldevpath_ent& e, const devtarget_rec* r, int32_t port) {
    return e.ldev == r->ldev && e.port == port &&
           (!(r->flags & DEVT_SECOND) || e.second == r->second);
}

// A resource-group id of the reply passes the caller's bitmap. The bitmap
// holds ids 0..1023; a larger id is never looked up there.
bool rsgpass(const usrauth_rec* a, uint16_t g) {
    const bool inforce = a->serial != 0;
    if (g >= 1 && g <= 1023 && !inforce) return false;
    if ((g < 1 || g > 1023) && !inforce) return true;
    if (g > 1023) return false;
    return (a->rsgmap[g / 8] & (0x80 >> (g % 8))) != 0;
}

// Lowers the scan bounds from the first LUN's answer of a port.
void bounds(devtarget_rec* r, int32_t alpa, int cnt, int t) {
    r->maxlun = (alpa == 0 || t == 4) ? 7 : cnt - 1;
    if (alpa == 0) {
        r->maxtarg = 15;
        return;
    }
    switch (t) {
        case 1:
            r->maxtarg = 125;
            break;
        case 2:
            r->maxtarg = 30;
            break;
        case 3:
            r->maxtarg = 0;
            break;
        case 4:
            r->maxtarg = (cnt + 7) / 8 - 1;
            break;
        default:
            r->maxtarg = 15;
            break;
    }
}

int scan(const char* prog, devtarget_rec* r, int32_t p, bool resume) {
    r->answer = nullptr;
    ldevpath_unit* u = unitnode(r->unit);
    if (u == nullptr) return EX_ENOMEM;
    for (const ldevpath_node* n = u->first; n != nullptr; n = n->next)
        if (match(n->e, r, p)) {
            r->answer = &n->e;
            return 0;
        }
    const int slot = resume ? p : -1;
    int32_t j = (r->flags & DEVT_FIRSTTARG) ? r->firsttarg : slot >= 0 ? u->resumetarg[slot] : 0;
    const int t = dg_fctbl();
    auto save = [&](int32_t tj, int32_t tk) {
        if (slot < 0) return;
        u->resumetarg[slot] = tj;
        u->resumelun[slot] = tk;
    };
    for (; j <= r->maxtarg; ++j) {
        for (int32_t k = 0; k <= r->maxlun; ++k) {
            // only the local LDEV information of the scratch record is read
            pairdev rec{};
            rec.pd_map.ext = r->ext;
            int rc = lcmd_getldev_addr(&rec, p, j, k, 0, 0, r->unit, prog);
            if (rc < 0) {
                save(j, k);
                return rc;
            }
            const pairside& ls = rec.pd_side[PS_L];
            const uint32_t count = lb_getbe(ls.ldev, 2);
            const int luncnt = static_cast<int>(lb_getbe(ls.ldev + 360, 2));
            int32_t a = k;
            if (t != ALPA_MODE_OWN && ls.glval != 255 && ls.glval != 0 &&
                alpa_entry(t, ls.glval).second == ALPA_LOOPID_TARG)
                a = k + 8 * j;
            if ((a & 0xFFFF) == 0 && luncnt != 0) bounds(r, ls.glval, luncnt, t);
            const usrauth_rec* ar = lcmd_authrow(r->authtbl, r->unit);
            if ((dg_instflags & 0x80000000u) && ar != nullptr) {
                if (!rsgpass(ar, static_cast<uint16_t>(ls.gl434)) ||
                    !rsgpass(ar, static_cast<uint16_t>(ls.gl438)))
                    continue;
            }
            if (count >= 1 && count <= INQ_MAXLDEV) {
                const ldevpath_ent* e =
                    addent(u, ldevpath_ent{p, j, k, static_cast<uint16_t>(lb_getbe(ls.ldev + 2, 2)),
                                           static_cast<uint16_t>(lb_getbe(ls.ldev + 266, 2))});
                if (e == nullptr) {
                    save(j, k);
                    return EX_ENOMEM;
                }
                if (match(*e, r, p)) {
                    r->answer = e;
                    save(j, k + 1);
                    return 0;
                }
            }
        }
    }
    save(j, 0);
    return 0;
}

}  // namespace

int ldevtopath(const char* prog, devtarget_rec* r) {
    if (r->portcode >= 10000) return ldevtopath_ex(prog, r);
    r->answer = nullptr;
    // Only port codes 0..255 have resume slots and can be asked for.
    if (r->portcode < 0 || r->portcode >= NPORTS) return 0;
    return scan(prog, r, r->portcode, true);
}

int ldevtopath_ex(const char* prog, devtarget_rec* r) {
    return scan(prog, r, r->portcode, false);
}

void ldevpath_reset() {
    for (ldevpath_unit* u = lp.first; u != nullptr;) {
        for (ldevpath_node* n = u->first; n != nullptr;) {
            ldevpath_node* next = n->next;
            delete n;
            n = next;
        }
        ldevpath_unit* next = u->next;
        delete u;
        u = next;
    }
    lp.first = lp.last = nullptr;
    lp.failafter = -1;
}

void ldevpath_failalloc(int after) {
    lp.failafter = after;
}
