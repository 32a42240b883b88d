// The simulated array's answers to the provisioning requests of a
// configuration tool: LDEV provisioning (0xF5/6), copy, LDEV and resource
// groups (0xF5/1, 2, 4), pools and journals (0xF5/7, 8, 37; 0xF2/37), external
// volumes and their paths (0xF5/10, 16, 24; 0xF2/0x0A), remote arrays, paths
// and ports (0xF5/12; 0xF2/0x0C), parity groups and their attributes (0xF2
// and 0xF5/0x11), LDEV lists (0xD6, 0xDE), cache partitions (0xDC) and pool
// information (0x81). One table of rows {code, sub-code, answer}; the
// offsets are those of the parameter area (= the request's data area),
// numbers big-endian. Parity groups 1-1 to 2-4 exist, in resource group 0
// until a request moves them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arraysim/answer_bytes.h"
#include "arraysim/array_state.h"

namespace {

// The refusal codes are positive because asim_provtable keeps a result above 0 as the last error,
// while 0 means done. The PG_ bounds feed both pgexists and the list in raidgrpprv, so a change
// here alters what requests may name and what the list shows.
enum : int {
    SSB_NOOBJ = 0xB920,    // no such LDEV, pool, journal, group or path
    SSB_EXISTS = 0xB921,   // the object is there already
    SSB_BADPARM = 0xB922,  // a parameter the array does not take
    PG_FIRST = 1,
    PG_LAST = 2,
    PG_SUBS = 4,
};

// For these four codes (0xF2, 0xF4, 0xF5 and 0xF7) header byte 0 is the sub-code that picks the
// row. Other codes match rows whose sub is -1.
bool paramcode(int code) {
    return code == 242 || code == 244 || code == 245 || code == 247;
}
// The page of a list: parameter codes at header 3-4; the LDEV lists and the
// cache list in the operand form carry it as the 16-bit MU at header 0-1.
int pageof(const asim_cmd* c) {
    // This test comes first because the parameter codes keep their page in the same bytes whatever
    // the form. Bytes 0x01, 0x02 give page 258.
    if (paramcode(c->code)) return (c->hdr[3] << 8) | c->hdr[4];
    if (c->form == 2) return (c->hdr[0] << 8) | c->hdr[1];
    return c->hdr[3];
}
using asim_bytes::be;
using asim_bytes::put;
using asim_bytes::puttext;
using asim_bytes::text;
// The LDEV list of a request: count (16 bits) at countoff, LDEVs at first +
// 4 x i; at most 64 are read.
std::vector<int> ldevlist(const uint8_t* d, int countoff, int first) {
    std::vector<int> v;
    // The count comes from the request, so the cap bounds how far the loop reads: the last
    // possible entry starts at first + 252. The leading two bytes of each four-byte entry are
    // used, and a count of 0 gives an empty list.
    const int n = std::min<int>(static_cast<int>(be(d + countoff, 2)), 64);
    for (int i = 0; i < n; ++i) v.push_back(static_cast<int>(be(d + first + 4 * i, 2)));
    return v;
}
bool pgexists(int pgno, int pgsub) {
    return pgno >= PG_FIRST && pgno <= PG_LAST && pgsub >= 1 && pgsub <= PG_SUBS;
}
// The map holds entries just for groups that were moved, so a missing entry means resource group 0
// and is not an error.
int pgrsg(const asim_provstate& p, int pgno, int pgsub) {
    auto it = p.pgrsg.find({pgno, pgsub});
    return it == p.pgrsg.end() ? 0 : it->second;
}

// ---- LDEVs ----------------------------------------------------------------------

int ldevprov(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    const int ldev = static_cast<int>(be(d + 16, 2));
    switch (d[2]) {
        case 1: {
            if (p.ldevs.count(ldev) != 0) return SSB_EXISTS;
            asim_provldev l;
            // Byte 64 picks the LDEV's home. Bit 0x40 means a pool, where 0xFFFF is accepted
            // without a lookup and kept as -1. With neither 0x40 nor 0x08 it is a parity group,
            // which must exist. With 0x08 alone neither is recorded. The checks all come before
            // the LDEV is stored, so a refusal leaves the table as it was.
            if (d[64] & 0x40) {
                const int pool = static_cast<int>(be(d + 176, 2));
                if (pool != 0xFFFF && p.pools.count(pool) == 0) return SSB_NOOBJ;
                l.pool = pool == 0xFFFF ? -1 : pool;
            } else if ((d[64] & 0x08) == 0) {
                l.pgno = static_cast<int>(be(d + 70, 2));
                l.pgsub = static_cast<int>(be(d + 72, 2));
                if (!pgexists(l.pgno, l.pgsub)) return SSB_NOOBJ;
                // The LDEV gets a copy of its parity group's resource group; moving the parity
                // group later does not move LDEVs made before.
                l.rsg = pgrsg(p, l.pgno, l.pgsub);
            }
            // An explicit resource group is applied last so that it wins over the one taken from
            // the parity group.
            if (d[24] == 1) l.rsg = static_cast<int>(be(d + 26, 2));
            // The size is 48 bits wide, high part first. Bytes 58-59 = 0x0001 with 60-63 = 0 give
            // 4294967296. The high part must be widened to 64 bits before it is shifted by 32.
            l.size = (uint64_t{be(d + 58, 2)} << 32) | be(d + 60, 4);
            l.name = text(d + 34, 18);
            p.ldevs[ldev] = l;
            return 0;
        }
        case 2:
            return p.ldevs.erase(ldev) != 0 ? 0 : SSB_NOOBJ;
        case 3: {
            auto it = p.ldevs.find(ldev);
            if (it == p.ldevs.end()) return SSB_NOOBJ;
            // Item 6 renames the LDEV. Other items succeed without a change once the LDEV has been
            // found.
            if (d[4] == 6) it->second.name = text(d + 132, 32);
            return 0;
        }
        default:
            return 0;  // no action named: nothing changes
    }
}

// Pool information: the pool's LDEV at data 52-53.
int poolinfo(asim_cmd* c, asim_cfgstate& s) {
    const int pool = static_cast<int>(be(c->hdr + 6, 2));
    // The pool number was taken from the header, so the area can be cleared. This happens ahead of
    // the fallback too, so asim_poolinfo is handed zeros.
    std::memset(c->param, 0, c->paramlen);
    auto it = s.prov.pools.find(pool);
    // A pool this table did not create may be one the storage answers hold
    // (declared with its pool information); they also answer "no such pool".
    if (it == s.prov.pools.end()) return asim_poolinfo(c, s);
    put(c->param + 16, static_cast<uint32_t>(pool), 2);
    // Just the first LDEV is reported. A pool without any, such as one made from parity groups,
    // leaves bytes 52-53 at 0.
    if (!it->second.ldevs.empty())
        put(c->param + 52, static_cast<uint32_t>(it->second.ldevs[0]), 2);
    return 0;
}

// Which LDEVs a list kind selects.
bool selected(const asim_provstate& p, int ldev, const asim_provldev& l, int kind,
              const uint8_t* d) {
    // The pool or journal number is in bytes 4-5 of d, which must therefore be the request as it
    // came, not the area being filled with the answer. A journal that does not exist selects no
    // LDEV; kinds without a case select every one.
    switch (kind) {
        case 8:
            return l.pool == static_cast<int>(be(d + 4, 2));
        case 11: {
            auto it = p.journals.find(static_cast<int>(be(d + 4, 2)));
            return it != p.journals.end() &&
                   std::find(it->second.begin(), it->second.end(), ldev) != it->second.end();
        }
        default:
            return true;
    }
}

// LDEV_LIST_EX: bitmap pages of 3840 LDEVs.
int ldevlistex(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int page = pageof(c);
    // The answer overwrites the request in place, yet selected needs the request's kind and number
    // for each LDEV, hence this copy. Bytes past the end of a short request read as 0.
    uint8_t req[512] = {};
    memcpy(req, d, std::min<int>(c->paramlen, 512));
    std::memset(d, 0, c->paramlen);
    put(d, 18, 2);
    for (const auto& [ldev, l] : s.prov.ldevs) {
        if (ldev / 3840 != page || !selected(s.prov, ldev, l, req[3], req)) continue;
        // LDEV 3850 is on page 1 with j = 10, so byte 25 gets 0x80 >> 2 = 0x20. A page's 480 bytes
        // of bits fill bytes 24-503.
        const int j = ldev % 3840;
        d[24 + j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
    }
    return 0;
}

// LDEV_LIST: 240 LDEV numbers a page.
int ldevlist_pages(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int page = pageof(c);
    std::vector<int> all;
    for (const auto& [ldev, l] : s.prov.ldevs) all.push_back(ldev);
    std::memset(d, 0, c->paramlen);
    const int n = static_cast<int>(all.size());
    // An empty table still reports one page; 500 LDEVs make (500 + 239) / 240 = 3.
    put(d, static_cast<uint32_t>(n == 0 ? 1 : (n + 239) / 240), 2);
    put(d + 20, static_cast<uint32_t>(n), 4);
    for (int i = 0; i < 240; ++i) {
        // Page 2 starts at index 480. Slots past the last LDEV stay 0, so a reader needs the total
        // at 20-23 to tell them from LDEV 0.
        const int k = page * 240 + i;
        if (k < n) put(d + 24 + 2 * i, static_cast<uint32_t>(all[k]), 2);
    }
    return 0;
}

// The cache partitions, seven 64-byte entries a page: byte 0 = 1 (in use),
// 2-3 the number, 4-19 the name, 20-23 the size. Partition 0, the array's
// own, comes first.
int dkccache(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    // Partition 0 has no entry in clprs, so it carries a null pointer and the loop below writes
    // just its in-use byte and number. The other pointers lead into clprs and hold only while it
    // is left unchanged.
    std::vector<std::pair<int, const asim_clpr*>> all{{0, nullptr}};
    for (const auto& [n, p] : s.store.clprs) all.push_back({n, &p});
    const int n = static_cast<int>(all.size());
    // The page count rounds up and includes partition 0: seven others make n = 8 and (8 + 6) / 7 =
    // 2 pages.
    put(d + 4, static_cast<uint32_t>((n + 6) / 7), 2);
    d[23] = static_cast<uint8_t>(n);
    for (int i = 0; i < 7 && page * 7 + i < n; ++i) {
        const auto& [no, p] = all[page * 7 + i];
        uint8_t* e = d + 24 + 64 * i;
        e[0] = 1;
        put(e + 2, static_cast<uint32_t>(no), 2);
        if (p == nullptr) continue;
        puttext(e + 4, p->name, 16);
        put(e + 20, p->size, 4);
    }
    return 0;
}

// ---- groups -------------------------------------------------------------------------

int cpygrp(asim_cmd* c, asim_cfgstate&) {
    // Copy groups and LDEV groups are kept in the array itself, not in the configuration state, so
    // the second parameter goes unused here and in ldevgrp.
    asim_arr& a = asim_st.arrs[c->arr];
    const uint8_t* d = c->param;
    const std::string name = text(d + 16, 32);
    auto it = std::find_if(a.copygrps.begin(), a.copygrps.end(),
                           [&](const asim_copygrp& g) { return g.name == name; });
    if (d[2] == 2) {
        if (it == a.copygrps.end()) return SSB_NOOBJ;
        a.copygrps.erase(it);
        return 0;
    }
    if (d[2] != 1) return 0;
    if (name.empty()) return SSB_BADPARM;
    if (it != a.copygrps.end()) return SSB_EXISTS;
    asim_copygrp g;
    g.name = name;
    asim_cgslot sl{};
    std::snprintf(sl.ldevgrp, sizeof sl.ldevgrp, "%s", text(d + 48, 32).c_str());
    // The marks 0xFF and 0xFE must be tested before the two bytes are read as one number. 0xFE,
    // 0x01 gives ASIM_MU_JNL + 1, while 0x00, 0x02 gives MU 2.
    sl.mu = d[80] == 0xFF   ? ASIM_MU_NONE
            : d[80] == 0xFE ? ASIM_MU_JNL + d[81]
                            : static_cast<int>(be(d + 80, 2));
    g.slots.push_back(sl);
    a.copygrps.push_back(g);
    return 0;
}

int ldevgrp(asim_cmd* c, asim_cfgstate&) {
    asim_arr& a = asim_st.arrs[c->arr];
    const uint8_t* d = c->param;
    const std::string name = text(d + 16, 32);
    auto it = std::find_if(a.ldevgrps.begin(), a.ldevgrps.end(),
                           [&](const asim_ldevgrp& g) { return g.name == name; });
    const std::vector<int> ldevs = ldevlist(d, 114, 118);
    switch (d[2]) {
        case 1: {
            if (name.empty()) return SSB_BADPARM;
            // Action 1 both creates and extends: a missing group is added empty and then filled
            // like an existing one. push_back can invalidate the iterator, so it is set again to
            // the new last element.
            if (it == a.ldevgrps.end()) {
                a.ldevgrps.push_back(asim_ldevgrp{name, {}});
                it = a.ldevgrps.end() - 1;
            }
            const std::string dev = text(d + 48, 32);
            for (int l : ldevs) {
                asim_lgdev e{};
                // The LDEV number is appended to the name given, or to "dev" when there is none:
                // LDEV 5 becomes dev5. snprintf cuts a long result to the size of the field.
                std::snprintf(e.name, sizeof e.name, "%s%d", dev.empty() ? "dev" : dev.c_str(), l);
                e.ldev = l;
                it->devs.push_back(e);
            }
            return 0;
        }
        case 2:
            if (it == a.ldevgrps.end()) return SSB_NOOBJ;
            // A request without LDEVs deletes the whole group. Otherwise each listed LDEV loses
            // all its entries, and the group stays even when it ends up empty.
            if (ldevs.empty()) {
                a.ldevgrps.erase(it);
                return 0;
            }
            for (int l : ldevs)
                std::erase_if(it->devs, [l](const asim_lgdev& e) { return e.ldev == l; });
            return 0;
        case 3:
            return 0;
        default:
            return 0;  // no action named: nothing changes
    }
}

int rsrcgrp(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    const int group = static_cast<int>(be(d + 48, 2));
    if (d[2] == 1 && d[4] == 0) {
        // The array numbers a group registered by name: the lowest id that
        // neither a virtual storage machine (ids 1 .. machines) nor another
        // named group holds.
        const std::string name = text(d + 16, 32);
        if (name.empty()) return SSB_BADPARM;
        for (const auto& [id, n] : p.rsgnames)
            if (n == name) return SSB_EXISTS;
        // With two machines and names on ids 3 and 4, the search starts at 3 and ends at 5. When
        // no id up to 1023 is free the request is refused.
        int id = static_cast<int>(asim_st.arrs[c->arr].vsms.size()) + 1;
        while (p.rsgnames.count(id) != 0) ++id;
        if (id > 1023) return SSB_BADPARM;
        p.rsgnames[id] = name;
        return 0;
    }
    if (d[2] == 2 && d[4] == 0) return p.rsgnames.erase(group) != 0 ? 0 : SSB_NOOBJ;
    if (d[2] == 3 && d[4] == 1) {
        const int a = static_cast<int>(be(d + 58, 2));
        const int b = static_cast<int>(be(d + 60, 2));
        // Byte 56 is the kind of resource moved: 1 is the LDEV numbered a, 2 and 3 the parity
        // group a-b. The new group id is stored without a lookup in rsgnames, so an id that has no
        // name there, such as a virtual storage machine's, is taken too.
        switch (d[56]) {
            case 1: {
                auto it = p.ldevs.find(a);
                if (it == p.ldevs.end()) return SSB_NOOBJ;
                it->second.rsg = group;
                return 0;
            }
            case 2:
            case 3:
                if (!pgexists(a, b)) return SSB_NOOBJ;
                p.pgrsg[{a, b}] = group;
                return 0;
            default:
                return 0;  // ports and host groups keep no group here
        }
    }
    return 0;
}

// The group of an LDEV for LDEV_MAP (data 456-457).
int ldevrsg(const asim_provstate& p, int ldev) {
    // -1 keeps an LDEV that is not in this table apart from one in resource group 0.
    auto it = p.ldevs.find(ldev);
    return it == p.ldevs.end() ? -1 : it->second.rsg;
}

// ---- pools and journals ---------------------------------------------------------------

int pool(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    const int id = static_cast<int>(be(d + 16, 2));
    switch (d[2]) {
        case 1: {
            if (p.pools.count(id) != 0) return SSB_EXISTS;
            asim_pool pl;
            pl.kind = d[33];
            pl.ldevs = ldevlist(d, 112, 118);
            pl.name = text(d + 372, 32);
            // The pool is stored only once each listed LDEV has been found, so a refused create
            // leaves no half-made pool.
            for (int l : pl.ldevs)
                if (p.ldevs.count(l) == 0) return SSB_NOOBJ;
            p.pools[id] = pl;
            return 0;
        }
        case 2:
            return p.pools.erase(id) != 0 ? 0 : SSB_NOOBJ;
        case 3:
            // This test has to come first, because p.pools[id] below would create a missing pool.
            // Item 10 changes the name; other items succeed without a change.
            if (p.pools.count(id) == 0) return SSB_NOOBJ;
            if (d[4] == 10) p.pools[id].name = text(d + 372, 32);
            return 0;
        default:
            return 0;  // no action named: nothing changes
    }
}

int poolbypg(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    uint8_t* d = c->param;
    const int id = static_cast<int>(be(d + 16, 2));
    // Two rows share this function: code 245 (0xF5) changes a pool's parity groups, and 0xF2 lists
    // them in the walk further down.
    if (c->code == 245) {
        // The explicit form (343 = 1 with a group at 344-347) shares byte 343
        // with the bitmap's last byte; a named group decides which form it is.
        std::vector<std::pair<int, int>> pgs;
        const int xno = static_cast<int>(be(d + 344, 2)), xsub = static_cast<int>(be(d + 346, 2));
        if (d[343] == 1 && xno != 0) {
            pgs.push_back({xno, xsub});
        } else {
            // The bitmap is 224 bytes from 120 on, with 32 bits for each group number. Bit 33 is
            // byte 124, mask 0x40, and means group 33 / 32 + 1 = 2, sub-group 33 % 32 + 1 = 2.
            for (int bit = 0; bit < 224 * 8; ++bit)
                if (d[120 + bit / 8] & (0x80 >> (bit % 8)))
                    pgs.push_back({bit / 32 + 1, bit % 32 + 1});
        }
        // The whole list is checked before a change is made, so one unknown group refuses the
        // request and leaves the pool untouched.
        for (const auto& g : pgs)
            if (!pgexists(g.first, g.second)) return SSB_NOOBJ;
        if (d[2] == 1) {
            // The index operator makes a missing pool, so action 1 both creates and extends. An
            // existing pool has its kind and name replaced and keeps the groups it had.
            asim_pool& pl = p.pools[id];
            pl.kind = d[18];
            pl.name = text(d + 40, 32);
            pl.pgs.insert(pl.pgs.end(), pgs.begin(), pgs.end());
            return 0;
        }
        auto it = p.pools.find(id);
        if (it == p.pools.end()) return SSB_NOOBJ;
        // Groups that the pool does not have are passed over without an error.
        for (const auto& g : pgs) std::erase(it->second.pgs, g);
        return 0;
    }
    // The walk: eight 50-byte entries, continued from the position at 12-15.
    const int from = static_cast<int>(be(d + 12, 4));
    std::memset(d, 0, c->paramlen);
    auto it = p.pools.find(id);
    if (it == p.pools.end()) return 0;  // an empty walk
    std::vector<std::pair<int, int>> pgs = it->second.pgs;
    const int first = static_cast<int>(pgs.size());
    // A list that grows while it is read: the first reply still sizes the
    // list as it was, the walk goes on over what is there now.
    for (int i = 0; i < s.grow; ++i) pgs.push_back({PG_FIRST, 1});
    const int n = static_cast<int>(pgs.size());
    put(d, static_cast<uint32_t>(first / 8), 2);
    int k = 0;
    for (; k < 8 && from + k < n; ++k) {
        uint8_t* e = d + 32 + 50 * k;
        put(e, static_cast<uint32_t>(pgs[from + k].first), 2);
        put(e + 2, static_cast<uint32_t>(pgs[from + k].second), 2);
        put(e + 4, static_cast<uint32_t>(pgrsg(p, pgs[from + k].first, pgs[from + k].second)), 2);
    }
    // Bytes 12-15 return the position to continue from and byte 24 says whether more entries
    // follow. Ten groups give 8 entries, flag 1 and position 8, then 2 entries, flag 0 and
    // position 10.
    d[23] = static_cast<uint8_t>(k);
    d[24] = from + k < n ? 1 : 0;
    put(d + 12, static_cast<uint32_t>(from + k), 4);
    return 0;
}

int journal(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    const int id = static_cast<int>(be(d + 16, 2));
    switch (d[2]) {
        case 1: {
            // The index operator makes the journal when it is missing, so the same action
            // registers a journal and adds LDEVs to one.
            std::vector<int>& j = p.journals[id];
            for (int l : ldevlist(d, 70, 74)) {
                if (p.ldevs.count(l) == 0) return SSB_NOOBJ;
                j.push_back(l);
            }
            return 0;
        }
        case 2:
            if (p.journals.count(id) == 0) return SSB_NOOBJ;
            // Item 1 drops the journal with its LDEVs. Any other item removes the listed LDEVs,
            // and the journal stays even when it becomes empty.
            if (d[4] == 1) {
                p.journals.erase(id);
            } else {
                for (int l : ldevlist(d, 70, 74)) std::erase(p.journals[id], l);
            }
            return 0;
        case 3:
            return p.journals.count(id) != 0 ? 0 : SSB_NOOBJ;
        default:
            return 0;  // no action named: nothing changes
    }
}

// ---- parity groups -------------------------------------------------------------------

int raidgrpprv(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int pgno = static_cast<int>(be(d + 16, 2));
    const int pgsub = static_cast<int>(be(d + 18, 2));
    const bool one = d[4] == 1;
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    std::vector<std::pair<int, int>> all;
    // When one is set, the fixed groups are filtered down to the one asked for. If that group does
    // not exist, the request still succeeds, with a count of 0 and no entries.
    for (int a = PG_FIRST; a <= PG_LAST; ++a)
        for (int b = 1; b <= PG_SUBS; ++b)
            if (!one || (a == pgno && b == pgsub)) all.push_back({a, b});
    // A single group uses 24-byte entries, 19 to a page; the full list uses 48-byte entries, 9 to
    // a page. The eight groups therefore fit on page 0.
    const int perpage = one ? 19 : 9;
    const int entry = one ? 24 : 48;
    put(d + 22, static_cast<uint32_t>(all.size()), 2);
    if (!all.empty())
        put(d + 24, static_cast<uint32_t>(pgrsg(s.prov, all[0].first, all[0].second)), 2);
    for (int i = 0; i < perpage; ++i) {
        const size_t k = static_cast<size_t>(page) * perpage + i;
        if (k >= all.size()) break;
        uint8_t* e = d + 32 + entry * i;
        put(e, static_cast<uint32_t>(all[k].first), 2);
        put(e + 2, static_cast<uint32_t>(all[k].second), 2);
        put(e + 4, static_cast<uint32_t>(pgrsg(s.prov, all[k].first, all[k].second)), 2);
        // A group without stored attributes keeps the zeros from the clearing in both bytes.
        auto at = s.prov.pgattr.find(all[k]);
        if (at != s.prov.pgattr.end()) {
            e[6] = static_cast<uint8_t>(at->second.first);
            e[7] = static_cast<uint8_t>(at->second.second);
        }
    }
    return 0;
}

// Attributes of a parity group (action 3): item 1 its cache partition (byte
// 22, one the array has), item 2 its mode (byte 21), item 3 nothing this
// array keeps. The list above shows them at entry bytes 6 and 7.
int raidgrpprv_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    const int pgno = static_cast<int>(be(d + 16, 2));
    const int pgsub = static_cast<int>(be(d + 18, 2));
    if (d[2] != 3 || d[4] < 1 || d[4] > 3) return SSB_BADPARM;
    if (!pgexists(pgno, pgsub)) return SSB_NOOBJ;
    // The entry is made before the partition is checked. If that check refuses, a new entry holds
    // 0, 0, which the list shows just like a group without an entry.
    auto& attr = s.prov.pgattr[{pgno, pgsub}];
    if (d[4] == 1) {
        if (!asim_clpr_exists(s, d[22])) return SSB_NOOBJ;
        attr.first = d[22];
    } else if (d[4] == 2) {
        attr.second = d[21];
    }
    return 0;
}

// ---- external volumes ----------------------------------------------------------------

int eldevprov_set(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    const int pgno = static_cast<int>(be(d + 16, 2));
    const int pgsub = static_cast<int>(be(d + 18, 2));
    const int port = static_cast<int>(be(d + 32, 2));
    std::array<uint8_t, 8> wwn{};
    memcpy(wwn.data(), d + 34, 8);
    const int pathgrp = static_cast<int>(be(d + 78, 2));
    auto vol = std::find_if(p.extvols.begin(), p.extvols.end(), [&](const asim_extvol& v) {
        return v.pgno == pgno && v.pgsub == pgsub;
    });
    if (d[2] == 0) return 0;
    if (d[2] == 1) {
        if (vol != p.extvols.end()) return SSB_EXISTS;
        asim_extvol v;
        v.pgno = pgno;
        v.pgsub = pgsub;
        v.port = port;
        v.wwn = wwn;
        v.lun = static_cast<int>(be(d + 80, 2));
        v.pathgrp = pathgrp;
        // The first path is stored twice: port and wwn keep it as the volume's own, while paths is
        // the list the path items below change. Taking it out of paths leaves port and wwn as they
        // are.
        v.paths.push_back({port, wwn});
        p.extvols.push_back(v);
        return 0;
    }
    if (d[2] == 2) {
        if (vol == p.extvols.end()) return SSB_NOOBJ;
        p.extvols.erase(vol);
        return 0;
    }
    // Path items name the path group, not the volume.
    if (d[4] == 9 || d[4] == 8) {
        bool found = false;
        // Several volumes can share a path group, so the loop goes on after a match and changes
        // each of them. found records whether the group has a volume; removing a path that none of
        // them has still succeeds.
        for (asim_extvol& v : p.extvols) {
            if (v.pathgrp != pathgrp) continue;
            found = true;
            if (d[4] == 9)
                v.paths.push_back({port, wwn});
            else
                std::erase_if(v.paths,
                              [&](const auto& e) { return e.first == port && e.second == wwn; });
        }
        return found ? 0 : SSB_NOOBJ;
    }
    return 0;
}

int eldevprov_get(asim_cmd* c, asim_cfgstate& s) {
    const asim_provstate& p = s.prov;
    uint8_t* d = c->param;
    const int item = d[4];
    const int pathgrp = static_cast<int>(be(d + 28, 2));
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    // The pointers lead into p.extvols and are used within this call alone. 0xFFFF selects the
    // volumes of every path group.
    std::vector<const asim_extvol*> vols;
    for (const asim_extvol& v : p.extvols)
        if (pathgrp == 0xFFFF || v.pathgrp == pathgrp) vols.push_back(&v);
    auto entry = [](uint8_t* e, const asim_extvol& v) {
        put(e, static_cast<uint32_t>(v.pgno), 2);
        put(e + 2, static_cast<uint32_t>(v.pgsub), 2);
        put(e + 4, static_cast<uint32_t>(v.port), 2);
        memcpy(e + 6, v.wwn.data(), 8);
        put(e + 14, static_cast<uint32_t>(v.lun), 2);
        put(e + 16, static_cast<uint32_t>(v.paths.size()), 2);
        put(e + 18, static_cast<uint32_t>(v.pathgrp), 2);
    };
    if (item == 2 && pathgrp == 0xFFFF) {
        put(d + 38, static_cast<uint32_t>(vols.size()), 2);
        for (int i = 0; i < 4; ++i) {
            // Page 1 with i = 0 is index 4, the fifth volume. Slots past the last volume stay
            // zero.
            const size_t k = static_cast<size_t>(page) * 4 + i;
            if (k < vols.size()) entry(d + 40 + 112 * i, *vols[k]);
        }
        return 0;
    }
    if (item == 2) {
        // One member of the path group a request, with its path records.
        put(d, static_cast<uint32_t>(vols.size()), 2);
        // Here the page number is the index of one member. Past the last member the answer holds
        // just the count.
        if (static_cast<size_t>(page) >= vols.size()) return 0;
        const asim_extvol& v = *vols[page];
        entry(d + 40, v);
        d[203] = static_cast<uint8_t>(v.paths.size());
        // Five records of 56 bytes end at byte 483. The count in byte 203 is not held to five, so
        // it can be larger than the number of records shown.
        for (size_t i = 0; i < v.paths.size() && i < 5; ++i) {
            put(d + 204 + 56 * i, static_cast<uint32_t>(v.paths[i].first), 2);
            memcpy(d + 206 + 56 * i, v.paths[i].second.data(), 8);
        }
        return 0;
    }
    return 0;
}

// ---- remote arrays, paths and ports -----------------------------------------------

int rcupath_set(asim_cmd* c, asim_cfgstate& s) {
    asim_provstate& p = s.prov;
    const uint8_t* d = c->param;
    // The serial is stored and compared as 12 raw bytes, with no conversion to a number, so the
    // same serial padded differently would be another array.
    std::array<uint8_t, 12> serial{};
    memcpy(serial.data(), d + 16, 12);
    auto dkc = std::find_if(p.remotes.begin(), p.remotes.end(),
                            [&](const asim_remotedkc& r) { return r.serial == serial; });
    const int lport = static_cast<int>(be(d + 52, 2));
    const int rport = static_cast<int>(be(d + 54, 2));
    // Item and action form one key: item 1 (paths) with action 2 (remove) is 12, item 2 (remote
    // ports) with action 1 (add) is 21.
    switch (d[4] * 10 + d[2]) {
        case 1:  // register a remote array (with its first path)
            // With byte 5 = 1 the request just asks whether the array is registered and adds
            // nothing. Action 2 likewise looks the array up without erasing it.
            if (d[5] == 1) return dkc != p.remotes.end() ? 0 : SSB_NOOBJ;
            if (dkc != p.remotes.end()) return SSB_EXISTS;
            p.remotes.push_back(asim_remotedkc{serial, d[28], d[29], {{lport, rport}}});
            return 0;
        case 2:
            if (dkc == p.remotes.end()) return SSB_NOOBJ;
            if (d[5] != 1) p.remotes.erase(dkc);
            return 0;
        case 3:
            return dkc != p.remotes.end() ? 0 : SSB_NOOBJ;
        case 11:
            if (dkc == p.remotes.end()) return SSB_NOOBJ;
            dkc->paths.push_back({lport, rport});
            return 0;
        case 12:
            if (dkc == p.remotes.end()) return SSB_NOOBJ;
            // Each path with this pair of ports goes. A pair that is not in the list still counts
            // as success, unlike the removal of a remote port below.
            std::erase(dkc->paths, std::pair<int, int>{lport, rport});
            return 0;
        case 21: {
            asim_remoteport rp;
            rp.serial = serial;
            rp.port = lport;
            rp.rport = rport;
            rp.kind = d[59];
            memcpy(rp.addr.data(), d + 60, 16);
            // -1 marks an entry whose bytes 56-57 were not taken as a port because byte 58 was
            // set; rcupath_get lists it as 0xFFFF.
            rp.tcpport = d[58] == 0 ? static_cast<int>(be(d + 56, 2)) : -1;
            p.remoteports.push_back(rp);
            return 0;
        }
        case 22: {
            // An unchanged size after the removal means that no entry matched serial and both
            // ports.
            const size_t before = p.remoteports.size();
            std::erase_if(p.remoteports, [&](const asim_remoteport& r) {
                return r.serial == serial && r.port == lport && r.rport == rport;
            });
            return p.remoteports.size() != before ? 0 : SSB_NOOBJ;
        }
        default:
            return 0;  // no action named: nothing changes
    }
}

int rcupath_get(asim_cmd* c, asim_cfgstate& s) {
    const asim_provstate& p = s.prov;
    uint8_t* d = c->param;
    const int action = d[2], item = d[4];
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    // The page count rounds up at twelve entries a page: 13 entries make 2 pages, and an empty
    // list makes 0.
    auto pages = [](size_t n) { return static_cast<uint32_t>((n + 11) / 12); };
    if (action == 0 && item == 2) {
        const size_t n = p.remoteports.size();
        put(d, pages(n), 2);
        int k = 0;
        // k ends as the number of entries on this page, which goes to bytes 16-17. Twelve entries
        // of 40 bytes from byte 20 on end at byte 499.
        for (; k < 12 && static_cast<size_t>(page) * 12 + k < n; ++k) {
            const asim_remoteport& r = p.remoteports[page * 12 + k];
            uint8_t* e = d + 20 + 40 * k;
            memcpy(e, r.serial.data(), 12);
            put(e + 12, static_cast<uint32_t>(r.port), 2);
            put(e + 14, static_cast<uint32_t>(r.rport), 2);
            e[16] = r.kind;
            memcpy(e + 17, r.addr.data(), 16);
            put(e + 33, static_cast<uint32_t>(r.tcpport < 0 ? 0xFFFF : r.tcpport), 2);
        }
        put(d + 16, static_cast<uint32_t>(k), 2);
        return 0;
    }
    if (action == 1 && item == 0) {
        const size_t n = p.remotes.size();
        put(d, pages(n), 2);
        int k = 0;
        for (; k < 12 && static_cast<size_t>(page) * 12 + k < n; ++k) {
            const asim_remotedkc& r = p.remotes[page * 12 + k];
            uint8_t* e = d + 20 + 40 * k;
            memcpy(e, r.serial.data(), 12);
            e[12] = r.idkind;
            e[13] = r.rdkcbyte;
            put(e + 14, static_cast<uint32_t>(r.paths.size()), 2);
        }
        put(d + 16, static_cast<uint32_t>(k), 2);
        return 0;
    }
    return 0;
}

int accepted(asim_cmd*, asim_cfgstate&) {
    return 0;  // port options: taken, nothing the lists show
}

// A row ties a request to its answer function. sub is -1 for codes without a sub-code. The
// function works in place on the parameter area and returns 0 or a refusal code.
struct row {
    int code;
    int sub;
    int (*answer)(asim_cmd*, asim_cfgstate&);
};

// clang-format off
constexpr row kRows[] = {
    {0xF5, 6,    ldevprov},     {0x81, -1,   poolinfo},
    {0xDE, -1,   ldevlistex},   {0xD6, -1,   ldevlist_pages},
    {0xDC, -1,   dkccache},
    {0xF5, 1,    cpygrp},       {0xF5, 2,    ldevgrp},
    {0xF5, 4,    rsrcgrp},      {0xF5, 7,    pool},
    {0xF5, 8,    journal},      {0xF5, 37,   poolbypg},
    {0xF2, 37,   poolbypg},     {0xF2, 0x11, raidgrpprv},
    {0xF5, 0x11, raidgrpprv_set},
    {0xF5, 10,   eldevprov_set},{0xF2, 0x0A, eldevprov_get},
    {0xF5, 16,   accepted},     {0xF5, 24,   accepted},
    {0xF5, 12,   rcupath_set},  {0xF2, 0x0C, rcupath_get},
};
// clang-format on

const row* rowfor(int code, int sub) {
    // Code and sub-code must both match, so a known code with an unlisted sub-code finds no row.
    for (const row& r : kRows)
        if (r.code == code && r.sub == sub) return &r;
    return nullptr;
}

}  // namespace

bool asim_provtable_has(int code, const uint8_t* hdr) {
    // The sub-code is chosen by the same rule as in asim_provtable, so true here means a row is
    // found there. The two must be changed together. hdr is read just for the parameter codes.
    return rowfor(code, paramcode(code) ? hdr[0] : -1) != nullptr;
}

int asim_provtable(asim_cmd* cmd) {
    const row* r = rowfor(cmd->code, paramcode(cmd->code) ? cmd->hdr[0] : -1);
    // A request without a row returns here and is not kept as the last error. A caller that asks
    // asim_provtable_has first does not get this far.
    if (r == nullptr) return SSB_BADPARM;
    asim_cfgstate& s = asim_st.arrs[cmd->arr].cfgs;
    const int rc = r->answer(cmd, s);
    // A refused provisioning request is the array's last error like any other.
    if (rc > 0) asim_lasterr_keep(cmd, s, rc);
    return rc;
}

// arr must be a valid slot. The result is -1 when the LDEV was not made through this table.
int asim_provldevrsg(int arr, int32_t ldev) {
    return ldevrsg(asim_st.arrs[arr].cfgs.prov, ldev);
}
