// The simulated array's answers to the storage requests of a configuration
// tool: pool information (0x81, formats 0 to 3), snapshot lists and changes
// (0xF2 and 0xF5, sub-code 5) and the last error (0xF4 and 0xF7, sub-code 3,
// with the message texts of the sense codes). Rows of configuration_table's
// table; offsets are those of the parameter area (= the request's data
// area), numbers big-endian.
//
// Pool information travels in the operand form: header byte 0 is the format
// with 2 taken off when byte 1 is set, byte 3 the page, bytes 6-7 the pool id.
#include <algorithm>
#include <cstring>

#include "arraysim/array_state.h"

namespace {

enum : int {
    SSB_NOOBJ = 0xB910,    // no such pool, snapshot set or snapshot
    SSB_BADPARM = 0xB912,  // a parameter the array does not take
    SNAP_ENT = 60,
    SNAP_PERPAGE = 8,
    SNAP_FIRST = 18,
    SNAP_MAXENT = 49,
    ST_PAIR = 2,  // status code of a snapshot that follows its volume
    ST_PSUS = 6,  // status code of a split snapshot
};

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
void put(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
std::string text(const uint8_t* p, int width) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), width));
}

// Three pools: 0 a tiered pool whose record leaves the tier kind to format 1,
// 1 a snapshot pool, 2 a plain pool with its extended values.
asim_storestate& store(asim_cfgstate& s) {
    asim_storestate& st = s.store;
    if (st.init) return st;
    st.init = true;
    auto fill = [&](int id, uint8_t status, uint8_t kind, uint8_t tiered, const char* name) {
        asim_pool& p = st.pools[id];
        uint8_t* b = p.info.data();
        b[0] = status;
        b[1] = kind;
        b[2] = tiered;
        b[7] = static_cast<uint8_t>(10 + id);
        put(b + 14, 3000000 + id, 6);
        put(b + 20, 4 + id, 4);
        put(b + 26, 900000 + id, 6);
        put(b + 42, 1000000 + id, 6);
        put(b + 50, 1 + id, 2);
        put(b + 52, 0x100 + id, 2);
        memcpy(b + 472, name, strlen(name));
        return b;
    };
    uint8_t* b0 = fill(0, 1, 1, 1, "tier_pool");
    b0[4] = 70;
    b0[6] = 80;
    b0[48] = b0[49] = 1;
    st.pools[0].realtime = true;
    st.pools[0].tiers = 6;
    uint8_t* b1 = fill(1, 2, 0, 0, "snap_pool");
    b1[33] = 1;
    b1[32] = 1;
    uint8_t* b2 = fill(2, 1, 1, 0, "");
    b2[36] = 1;
    b2[198] = 1;
    b2[199] = 1;
    put(b2 + 200, 3, 4);
    put(b2 + 206, 512, 6);
    put(b2 + 80, 2048, 6);
    put(b2 + 86, 7, 2);
    b2[8] = 0x80;
    put(b2 + 10, 0xFFFF, 2);
    return st;
}

// ---- pools -------------------------------------------------------------------------

}  // namespace

int asim_poolinfo(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const int fmt = c->hdr[0] + (c->hdr[1] != 0 ? 2 : 0);
    const int page = c->hdr[3];
    auto it = st.pools.find(static_cast<int>(be(c->hdr + 6, 2)));
    if (it == st.pools.end()) return SSB_NOOBJ;
    const asim_pool& p = it->second;
    uint8_t* d = c->param;
    std::memset(d, 0, c->paramlen);
    switch (fmt) {
        case 0:  // configuration: status, pool id, name
            d[0] = p.info[0];
            put(d + 2, static_cast<uint32_t>(it->first), 2);
            memcpy(d + 16, p.info.data() + 472, 32);
            return 0;
        case 1:
            d[0] = p.info[0];
            d[37] = p.realtime ? 1 : 0;
            return 0;
        case 2:
            memcpy(d, p.info.data(), std::min<int>(ASIM_POOLINFO, c->paramlen));
            return 0;
        case 3: {
            const int pages = (p.tiers + 3) / 4;
            d[38] = static_cast<uint8_t>(pages);
            for (int i = 0; i < 4; ++i) {
                const int t = page * 4 + i;
                if (t >= p.tiers) break;
                uint8_t* e = d + 184 + i * ASIM_POOLTIER;
                e[0] = static_cast<uint8_t>(t + 1);
                put(e + 2, 100000u * static_cast<uint32_t>(t + 1), 6);
            }
            return 0;
        }
        default:
            return SSB_BADPARM;
    }
}

// ---- snapshots -----------------------------------------------------------------

namespace {

asim_snapset* setnamed(asim_storestate& st, const std::string& name) {
    for (asim_snapset& ss : st.snapsets)
        if (ss.name == name) return &ss;
    return nullptr;
}

// The snapshot {pvol, mu} in any set.
asim_snap* snapof(asim_storestate& st, uint16_t pvol, uint16_t mu, asim_snapset** in = nullptr) {
    for (asim_snapset& ss : st.snapsets)
        for (asim_snap& sn : ss.snaps)
            if (sn.pvol == pvol && sn.mu == mu) {
                if (in != nullptr) *in = &ss;
                return &sn;
            }
    return nullptr;
}

void dropempty(asim_storestate& st) {
    st.snapsets.erase(std::remove_if(st.snapsets.begin(), st.snapsets.end(),
                                     [](const asim_snapset& ss) { return ss.snaps.empty(); }),
                      st.snapsets.end());
}

}  // namespace

int asim_snapshot_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const std::string name = text(d + 16, 32);
    const uint32_t ldev = be(d + 4, 2);
    const uint32_t start = be(d + 12, 4);
    std::vector<std::array<uint8_t, SNAP_ENT>> ents;
    for (const asim_snapset& ss : st.snapsets) {
        if (!name.empty() && ss.name.substr(0, 32) != name) continue;
        for (const asim_snap& sn : ss.snaps) {
            if (ldev != 0xFFFF && sn.pvol != ldev) continue;
            std::array<uint8_t, SNAP_ENT> e{};
            memcpy(e.data(), ss.name.data(), std::min<size_t>(ss.name.size(), 32));
            e[32] = sn.status;
            put(e.data() + 48, sn.mu, 2);
            put(e.data() + 50, sn.svol, 2);
            ents.push_back(e);
        }
    }
    std::memset(d, 0, c->paramlen);
    const size_t n = ents.size();
    put(d, (n + SNAP_PERPAGE - 1) / SNAP_PERPAGE, 2);
    put(d + 16, n, 2);
    put(d + 498, n, 2);
    size_t i = start;
    for (int k = 0; k < SNAP_PERPAGE && i < n; ++k, ++i)
        memcpy(d + SNAP_FIRST + k * SNAP_ENT, ents[i].data(), SNAP_ENT);
    put(d + 12, i, 4);
    return 0;
}

int asim_snapshot_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const uint8_t* d = c->param;
    const int action = d[2];
    const int n = static_cast<int>(be(d + 114, 2));
    if (n > SNAP_MAXENT) return SSB_BADPARM;
    auto ent = [&](int i, int f) { return static_cast<uint16_t>(be(d + 116 + 8 * i + 2 * f, 2)); };
    switch (action) {
        case 1: {  // register: one snapshot of the primary LDEV at its next MU
            const std::string name = text(d + 16, 63);
            if (name.empty() || n != 1 || ent(0, 0) == 0xFFFF) return SSB_BADPARM;
            asim_snapset* ss = setnamed(st, name);
            if (ss == nullptr) {
                st.snapsets.push_back(asim_snapset{name, {}});
                ss = &st.snapsets.back();
            }
            uint16_t mu = 0;
            while (snapof(st, ent(0, 0), mu) != nullptr) ++mu;
            ss->snaps.push_back(asim_snap{ent(0, 0), mu, ent(0, 2), ST_PAIR});
            return 0;
        }
        case 2:  // delete: the entries, or every snapshot of the LDEV (tree)
            if (d[84] == 1) {
                bool any = false;
                for (asim_snapset& ss : st.snapsets) {
                    const size_t before = ss.snaps.size();
                    std::erase_if(ss.snaps,
                                  [&](const asim_snap& sn) { return sn.pvol == ent(0, 0); });
                    any = any || ss.snaps.size() != before;
                }
                dropempty(st);
                return any ? 0 : SSB_NOOBJ;
            }
            for (int i = 0; i < n; ++i)
                if (snapof(st, ent(i, 0), ent(i, 1)) == nullptr) return SSB_NOOBJ;
            for (int i = 0; i < n; ++i) {
                asim_snapset* ss = nullptr;
                asim_snap* sn = snapof(st, ent(i, 0), ent(i, 1), &ss);
                ss->snaps.erase(ss->snaps.begin() + (sn - ss->snaps.data()));
            }
            dropempty(st);
            return 0;
        case 3:    // map
        case 4: {  // unmap: by primary and MU, or by the mapped LDEV
            for (asim_snapset& ss : st.snapsets)
                for (asim_snap& sn : ss.snaps) {
                    const bool hit = ent(0, 0) != 0xFFFF
                                         ? sn.pvol == ent(0, 0) && sn.mu == ent(0, 1)
                                         : sn.svol == ent(0, 2);
                    if (!hit) continue;
                    sn.svol = action == 3 ? ent(0, 2) : 0xFFFF;
                    return 0;
                }
            return SSB_NOOBJ;
        }
        case 5:  // exchange: nothing the simulation shows
            return setnamed(st, text(d + 16, 64)) != nullptr ? 0 : SSB_NOOBJ;
        case 6:  // resynchronise or restore
        case 7:  // split
            for (int i = 0; i < n; ++i)
                if (snapof(st, ent(i, 0), ent(i, 1)) == nullptr) return SSB_NOOBJ;
            for (int i = 0; i < n; ++i)
                snapof(st, ent(i, 0), ent(i, 1))->status = action == 7 ? ST_PSUS : ST_PAIR;
            return 0;
        case 8: {  // rename the set (no entries: new name at 378)
            asim_snapset* ss = setnamed(st, text(d + 16, 64));
            if (ss == nullptr) return SSB_NOOBJ;
            if (n == 0) {
                const std::string to = text(d + 378, 64);
                if (to.empty()) return SSB_BADPARM;
                ss->name = to;
            }
            return 0;
        }
        default:
            return SSB_BADPARM;
    }
}

// ---- last error --------------------------------------------------------------

namespace {

struct ssbtext {
    int ssb;
    const char* text;
};
constexpr ssbtext kTexts[] = {
    {0xB910, "The specified object does not exist on the storage system."},
    {0xB911, "The resource is locked by another user."},
    {0xB912, "The storage system does not accept a parameter of the request."},
};

}  // namespace

void asim_lasterr_keep(const asim_cmd* c, asim_cfgstate& s, int ssb) {
    // Reading or clearing the last error does not replace it.
    const int sub = c->hdr[0];
    if ((c->code == 0xF4 || c->code == 0xF7) && sub == 3) return;
    asim_storestate& st = store(s);
    st.lastcode = c->code;
    st.lastsub =
        (c->code == 0xF2 || c->code == 0xF4 || c->code == 0xF5 || c->code == 0xF7) ? sub : 0;
    st.lastssb = ssb;
}

int asim_lasterr_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const int item = d[4];
    if (item == 1) {  // the text of a pair of sense words
        const int ssb = static_cast<int>(be(d + 12, 2));
        std::memset(d, 0, c->paramlen);
        for (const ssbtext& t : kTexts)
            if (t.ssb == ssb) {
                d[55] = 1;
                memcpy(d + 56, t.text, std::min<size_t>(strlen(t.text), 128));
            }
        return 0;
    }
    const uint32_t reqid = item == 3 ? be(d + 16, 4) : 0;
    std::memset(d, 0, c->paramlen);
    d[8] = static_cast<uint8_t>(st.lastcode);
    d[9] = static_cast<uint8_t>(st.lastsub);
    put(d + 12, static_cast<uint32_t>(st.lastssb), 2);
    put(d + 16, reqid, 4);
    return 0;
}

int asim_lasterr_clr(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    if (c->param[4] > 3) return SSB_BADPARM;
    st.lastcode = st.lastsub = st.lastssb = 0;
    return 0;
}
