// LDEV-to-path discovery over by-address GETLDEV requests (see ldev_path.h).
#include "pairops/ldev_path.h"

#include <list>

#include "cfgreq/request_frame.h"
#include "model/alpa_tables.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"

namespace {

constexpr int NPORTS = 256;
constexpr uint8_t OP_GETLDEV = 0xA0;

struct ldevpath_unit {
    int32_t unit;
    int32_t resumetarg[NPORTS];
    int32_t resumelun[NPORTS];
    std::list<ldevpath_ent> ents;
};

struct ldevpath_state {
    std::list<ldevpath_unit> units;
};
ldevpath_state lp;

ldevpath_unit& unitnode(int32_t unit) {
    for (ldevpath_unit& u : lp.units)
        if (u.unit == unit) return u;
    lp.units.emplace_back();
    ldevpath_unit& u = lp.units.back();
    u.unit = unit;
    for (int i = 0; i < NPORTS; ++i) u.resumetarg[i] = u.resumelun[i] = 0;
    return u;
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
void bounds(devtarget_rec* r, const ldevaddr_rep& rep, int t) {
    const int cnt = rep.luncnt;
    r->maxlun = (rep.alpa == 0 || t == 4) ? 7 : cnt - 1;
    if (rep.alpa == 0) {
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
    ldevpath_unit& u = unitnode(r->unit);
    for (const ldevpath_ent& e : u.ents)
        if (match(e, r, p)) {
            r->answer = &e;
            return 0;
        }
    r->answer = nullptr;
    const int slot = resume ? p : -1;
    int32_t j = (r->flags & DEVT_FIRSTTARG) ? r->firsttarg : slot >= 0 ? u.resumetarg[slot] : 0;
    const int t = dg_fctbl();
    auto save = [&](int32_t tj, int32_t tk) {
        if (slot < 0) return;
        u.resumetarg[slot] = tj;
        u.resumelun[slot] = tk;
    };
    for (; j <= r->maxtarg; ++j) {
        for (int32_t k = 0; k <= r->maxlun; ++k) {
            ldevaddr_rep rep{};
            int32_t ext = r->ext;
            int rc = lcmd_getldev_addr(&rep, p, j, k, 0, 0, r->unit, &ext, prog);
            if (rc < 0) {
                save(j, k);
                return rc;
            }
            int32_t a = k;
            if (t != ALPA_MODE_OWN && rep.alpa != 255 && rep.alpa != 0 &&
                alpa_entry(t, rep.alpa).second == ALPA_LOOPID_TARG)
                a = k + 8 * j;
            if ((a & 0xFFFF) == 0 && rep.luncnt != 0) bounds(r, rep, t);
            if ((dg_instflags & 0x80000000u) && r->authtbl != nullptr && r->unit >= 0) {
                const usrauth_rec* ar = &r->authtbl[r->unit];
                if (!rsgpass(ar, rep.rsg1) || !rsgpass(ar, rep.rsg2)) continue;
            }
            if (rep.count >= 1 && rep.count <= INQ_MAXLDEV) {
                u.ents.push_back(ldevpath_ent{p, j, k, rep.ldev, rep.second});
                if (match(u.ents.back(), r, p)) {
                    r->answer = &u.ents.back();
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

int lcmd_getldev_addr(ldevaddr_rep* rep, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                      uint8_t flags, int32_t unit, int32_t* ext, const char* prog) {
    lcmd_spec sp;
    lcmd_spec_init(&sp, nullptr, OP_GETLDEV, "GETLDEV");
    sp.port = port;
    sp.targ = targ;
    sp.lun = lun;
    sp.page = mun;
    sp.flags = static_cast<uint8_t>(flags | LB_FLAG_REQ);
    sp.unit = unit;
    sp.ext = ext != nullptr ? *ext : -1;
    sp.sessform = LCMD_SESS_NONE;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    int rc = lcmd_finish(&m, &sp, prog, nullptr);
    if (ext != nullptr) *ext = 0;
    if (rc < 0) return rc;
    const uint8_t* d = m.lm_body.lb_data;
    rep->count = static_cast<uint16_t>(lb_getbe(d, 2));
    rep->ldev = static_cast<uint16_t>(lb_getbe(d + 2, 2));
    rep->alpa = d[258];
    rep->second = static_cast<uint16_t>(lb_getbe(d + 266, 2));
    rep->luncnt = static_cast<uint16_t>(lb_getbe(d + 360, 2));
    rep->rsg1 = static_cast<uint16_t>(lb_getbe(d + 434, 2));
    rep->rsg2 = static_cast<uint16_t>(lb_getbe(d + 438, 2));
    return 0;
}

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
    lp.units.clear();
}
