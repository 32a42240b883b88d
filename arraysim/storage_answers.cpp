// The simulated array's answers to the storage requests of a configuration
// tool: pool information (0x81, formats 0 to 3), snapshot lists and changes
// (0xF2 and 0xF5, sub-code 5) and the last error (0xF4 and 0xF7, sub-code 3,
// with the message texts of the sense codes), parity groups and drives, and
// iSCSI ping, targets, CHAP and name translations (0xF2 and 0xF5, sub-codes
// 0x16 and 0x17). Rows of configuration_table's table; offsets are those of
// the parameter area (= the request's data area), numbers big-endian.
//
// Pool information travels in the operand form: header byte 0 is the format
// with 2 taken off when byte 1 is set, byte 3 the page, bytes 6-7 the pool id.
#include <algorithm>
#include <cstring>

#include "arraysim/answer_bytes.h"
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

using asim_bytes::be;
using asim_bytes::put;
using asim_bytes::puttext;
using asim_bytes::text;

// Three pools: 0 a tiered pool whose record leaves the tier kind to format 1,
// 1 a snapshot pool, 2 a plain pool with its extended values.
asim_storestate& store(asim_cfgstate& s) {
    asim_storestate& st = s.store;
    if (st.init) return st;
    st.init = true;
    auto fill = [&](int id, uint8_t status, uint8_t kind, uint8_t tiered, const char* name) {
        asim_poolanswer& p = st.pools[id];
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
    for (int i = 0; i < ASIM_DRIVES; ++i)
        st.drives.push_back(asim_drive{static_cast<uint32_t>((i / 8) << 16 | (i % 8)), -1, false});
    return st;
}

// ---- pools -------------------------------------------------------------------------

}  // namespace

int asim_poolinfo(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const int fmt = c->hdr[0] + (c->hdr[1] != 0 ? 2 : 0);
    const int page = c->hdr[3];
    auto it = st.pools.find(static_cast<int>(be(c->hdr + 6, 2)));
    uint8_t* d = c->param;
    std::memset(d, 0, c->paramlen);
    // A pool id without a pool reads as a pool in status 0: no pool.
    if (it == st.pools.end()) return fmt <= 3 ? 0 : SSB_BADPARM;
    const asim_poolanswer& p = it->second;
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
            puttext(e.data(), ss.name, 32);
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
        default:  // actions the simulation does not keep change nothing
            return 0;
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

// ---- system options ------------------------------------------------------------

namespace {
// How many of a kind's option bytes (kept bytes of them) fit the parameter
// area from byte 20 on.
size_t sysop_span(const asim_cmd* c, size_t kept) {
    if (c->paramlen <= 20) return 0;
    return std::min(kept, static_cast<size_t>(c->paramlen - 20));
}
}  // namespace

int asim_sysop_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const int kind = d[16];
    std::memset(d, 0, c->paramlen);
    d[16] = static_cast<uint8_t>(kind);
    auto it = st.sysops.find(kind);
    if (it != st.sysops.end()) memcpy(d + 20, it->second.data(), sysop_span(c, it->second.size()));
    return 0;
}

int asim_sysop_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const uint8_t* d = c->param;
    if (d[2] != 3 || d[4] != 1) return SSB_BADPARM;
    // One option a request: its bit set, cleared with byte 17 = 0.
    std::array<uint8_t, 488>& bits = st.sysops[d[16]];
    // The option bits run to the end of the parameter area, which may be
    // shorter than the table kept per kind.
    const size_t n = sysop_span(c, bits.size());
    for (size_t i = 0; i < n; ++i) {
        if (d[20 + i] == 0) continue;
        if (d[17] != 0)
            bits[i] |= d[20 + i];
        else
            bits[i] &= static_cast<uint8_t>(~d[20 + i]);
    }
    return 0;
}

// ---- parity groups and drives ------------------------------------------------

namespace {

constexpr int DRV_ENT = 12;
constexpr int DRV_PERREPLY = 40;
constexpr int DRV_FIRST = 24;
constexpr int BOX_ENT = 48;
constexpr int BOX_PERPAGE = 8;

asim_drive* drivenamed(asim_storestate& st, uint32_t loc) {
    for (asim_drive& dr : st.drives)
        if (dr.loc == loc) return &dr;
    return nullptr;
}

// Drive locations a unit block carries, by layout code; 0 for no layout.
int drives_a_unit(int code) {
    struct layout {
        int code, drives;
    };
    static constexpr layout kLayouts[] = {
        {2, 4},  {4, 4},  {3, 4},  {6, 8},  {7, 8},   {14, 8},   {28, 8},   {15, 16}, {80, 3},
        {81, 5}, {82, 6}, {83, 7}, {84, 9}, {144, 6}, {145, 10}, {146, 12}, {147, 14}};
    for (const layout& l : kLayouts)
        if (l.code == code) return l.drives;
    return 0;
}

}  // namespace

int asim_pgrp_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const uint8_t* d = c->param;
    if (d[2] == 2) {
        const int id = static_cast<int>(be(d + 16, 4));
        auto it = st.pgrps.find(id);
        if (it == st.pgrps.end()) return SSB_NOOBJ;
        for (asim_drive& dr : st.drives)
            if (dr.pg == id) dr.pg = -1;
        st.pgrps.erase(it);
        return 0;
    }
    if (d[2] != 1) return SSB_BADPARM;
    const int concat = d[15];
    if (concat < 1 || concat > 4) return SSB_BADPARM;
    // Every drive the layout names must be free.
    const int per = drives_a_unit(d[14]);
    if (per == 0) return SSB_BADPARM;
    asim_paritygrp pg;
    pg.code = d[14];
    pg.concat = concat;
    const int id = static_cast<int>(be(d + 16, 4));
    if (st.pgrps.count(id) != 0) return SSB_BADPARM;
    for (int u = 0; u < concat; ++u)
        for (int j = 0; j < per; ++j) {
            const uint32_t loc = be(d + 16 + 80 * u + 8 + 4 * j, 4);
            asim_drive* dr = drivenamed(st, loc);
            if (dr == nullptr || dr->pg != -1 || dr->spare) return SSB_BADPARM;
            for (uint32_t other : pg.drives)
                if (other == loc) return SSB_BADPARM;
            pg.drives.push_back(loc);
        }
    if (pg.drives.empty()) return SSB_BADPARM;
    for (uint32_t loc : pg.drives) drivenamed(st, loc)->pg = id;
    st.pgrps[id] = pg;
    return 0;
}

int asim_sprdrive_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const uint8_t* d = c->param;
    asim_drive* dr = drivenamed(st, be(d + 16, 4));
    if (dr == nullptr || dr->pg != -1) return SSB_NOOBJ;
    dr->spare = d[2] == 1;
    return 0;
}

int asim_drive_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const bool bypg = d[20] == 1;
    const int id = static_cast<int>(be(d + 16, 4));
    const uint32_t start = be(d + 12, 4);
    std::memset(d, 0, c->paramlen);
    std::vector<const asim_drive*> sel;
    for (const asim_drive& dr : st.drives)
        if (!bypg || dr.pg == id) sel.push_back(&dr);
    uint32_t i = start;
    int k = 0;
    for (; k < DRV_PERREPLY && i < sel.size(); ++k, ++i) {
        uint8_t* e = d + DRV_FIRST + k * DRV_ENT;
        put(e, sel[i]->loc, 4);
        put(e + 4, static_cast<uint32_t>(sel[i]->pg), 4);
        e[8] = sel[i]->spare ? 1 : 0;
    }
    put(d, static_cast<uint32_t>(k), 2);
    put(d + 12, i < sel.size() ? i : 0, 4);  // 0: no more
    return 0;
}

int asim_drivebox(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    if (c->code == 0xF5) {
        const int box = static_cast<int>(be(d + 16, 2));
        if (box >= ASIM_BOXES) return SSB_NOOBJ;
        st.boxflags[box] = d[18];
        return 0;
    }
    const int page = (c->hdr[3] << 8) | c->hdr[4];
    std::memset(d, 0, c->paramlen);
    put(d, (ASIM_BOXES + BOX_PERPAGE - 1) / BOX_PERPAGE, 2);
    put(d + 22, ASIM_BOXES, 2);
    for (int k = 0; k < BOX_PERPAGE; ++k) {
        const int box = page * BOX_PERPAGE + k;
        if (box >= ASIM_BOXES) break;
        uint8_t* e = d + 32 + k * BOX_ENT;
        put(e, static_cast<uint32_t>(box), 2);
        e[2] = st.boxflags[box];
    }
    return 0;
}

// ---- iSCSI ------------------------------------------------------------------------

namespace {

constexpr int ST_OK = 0;
constexpr int ST_BUSY = 1;
constexpr const char* kFound[] = {"iqn.2026-01.sim:target0", "iqn.2026-01.sim:target1"};
constexpr int CHAP_KEY = 0x5A;  // the key the array masks its answers with
constexpr uint8_t VWWN_MARK = 0x5F;

bool iscsiport(int port) {
    return port >= ASIM_ISCSI_FIRST && port <= ASIM_ISCSI_LAST;
}

int targname(asim_cmd* c, asim_storestate& st) {
    uint8_t* d = c->param;
    const bool byname = d[4] == 2;
    const std::string name = text(d + 56, 224);
    const int port = d[16];
    std::array<uint8_t, 8> wwn{};
    memcpy(wwn.data(), d + 44, 8);
    for (const asim_iscsitarg& t : st.targets) {
        const bool hit = byname ? t.name == name && (port == 0xFF || t.port == port) : t.wwn == wwn;
        if (!hit) continue;
        std::memset(d, 0, c->paramlen);
        d[4] = byname ? 2 : 3;
        d[16] = static_cast<uint8_t>(t.port);
        memcpy(d + 44, t.wwn.data(), 8);
        puttext(d + 56, t.name, 224);
        return 0;
    }
    return SSB_NOOBJ;
}

// Initiator CHAP of the ports (byte 16, 0xFF every port), one a page: the
// count at 0-1; the port at 16, 17 = 1 with a secret, the user name at
// 248-471 masked with the key at 472. The secret is never answered.
int inichap_list(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    uint8_t* d = c->param;
    const int port = d[16];
    const int page = (c->hdr[3] << 8) | c->hdr[4];
    std::vector<const asim_inichap*> sel;
    for (const asim_inichap& e : st.inichap)
        if (port == 0xFF || e.port == port) sel.push_back(&e);
    std::memset(d, 0, c->paramlen);
    put(d, sel.size(), 2);
    if (page >= static_cast<int>(sel.size())) return 0;
    const asim_inichap& e = *sel[page];
    d[16] = static_cast<uint8_t>(e.port);
    d[17] = e.secret.empty() ? 0 : 1;
    asim_mask(d + 248, e.user, 224, CHAP_KEY);
    d[472] = CHAP_KEY;
    return 0;
}

// Initiator CHAP of one iSCSI port: the fields marked present (54 user, 55
// secret) replace the port's; both present and empty remove it.
int inichap_set(asim_cmd* c, asim_storestate& st) {
    const uint8_t* d = c->param;
    const int port = d[16];
    if (!iscsiport(port)) return SSB_BADPARM;
    const std::string user = d[54] ? asim_unmask(d + 56, 224, d[312]) : "";
    const std::string secret = d[55] ? asim_unmask(d + 280, 32, d[313]) : "";
    auto it = std::find_if(st.inichap.begin(), st.inichap.end(),
                           [&](const asim_inichap& e) { return e.port == port; });
    if (d[54] && d[55] && user.empty() && secret.empty()) {
        if (it == st.inichap.end()) return SSB_NOOBJ;
        st.inichap.erase(it);
        return 0;
    }
    if (it == st.inichap.end()) {
        st.inichap.push_back(asim_inichap{port, "", ""});
        it = st.inichap.end() - 1;
    }
    if (d[54]) it->user = user;
    if (d[55]) it->secret = secret;
    return 0;
}

// Virtual WWNs of iSCSI names: 0x5F, 0, the name's number at 2-5, numbered
// in the order the array was first asked. Item 5 takes a host group's own
// name when byte 20 is 1, else a host's name registered in a host group.
int vrlwwn(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    uint8_t* d = c->param;
    if (d[4] == 6) {
        const uint32_t no = be(d + 46, 4);
        if (d[44] != VWWN_MARK || d[45] != 0 || no >= st.vwwns.size()) return SSB_NOOBJ;
        const std::string& name = st.vwwns[no];
        std::memset(d + 56, 0, 224);
        puttext(d + 56, name, 224);
        return 0;
    }
    const std::string name = text(d + 56, 224);
    const bool own = d[20] == 1;
    bool found = false;
    for (const asim_port& pt : s.ports)
        for (const asim_hostgrp& g : pt.groups) {
            if (!g.used || name.empty()) continue;
            if (own ? g.iscsiname == name
                    : std::find(g.iscsinames.begin(), g.iscsinames.end(), name) !=
                          g.iscsinames.end())
                found = true;
        }
    if (!found) return SSB_NOOBJ;
    auto it = std::find(st.vwwns.begin(), st.vwwns.end(), name);
    if (it == st.vwwns.end()) it = st.vwwns.insert(st.vwwns.end(), name);
    std::memset(d + 44, 0, 8);
    d[44] = VWWN_MARK;
    put(d + 46, static_cast<uint64_t>(it - st.vwwns.begin()), 4);
    return 0;
}

}  // namespace

int asim_iscsi_ping(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const int item = d[4];
    const uint32_t handle = be(d + 12, 4);
    const int page = (c->hdr[3] << 8) | c->hdr[4];
    switch (item) {
        case 0:  // ping: a handle, then the outcome
        case 2:  // connection test: the same
            if (handle == 0) put(d + 12, st.nexthandle++, 4);
            d[56] = ST_OK;
            d[57] = handle != 0 ? 1 : 0;  // outcome: reached
            return 0;
        case 1:
            if (handle == 0) {
                d[56] = st.qrybusy ? ST_BUSY : ST_OK;
                st.qrybusy = false;
                return 0;
            }
            d[56] = ST_OK;
            put(d, 2, 2);
            std::memset(d + 59, 0, 269);
            if (page < 2) memcpy(d + 59, kFound[page], strlen(kFound[page]));
            return 0;
        default:
            return SSB_BADPARM;
    }
}

int asim_iscsi_targ_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    const int item = d[4];
    const int page = (c->hdr[3] << 8) | c->hdr[4];
    switch (item) {
        case 0: {  // handle of the target at the address with the name
            const std::string name = text(d + 56, 224);
            for (const asim_iscsitarg& t : st.targets)
                if (t.name == name && t.port == d[16]) {
                    put(d + 12, t.handle, 4);
                    return 0;
                }
            asim_iscsitarg t;
            t.handle = st.nexthandle++;
            t.wwn = {0x5A, 0, 0, 0};
            put(t.wwn.data() + 4, t.handle, 4);
            t.port = d[16];
            memcpy(t.addr.data(), d + 27, 17);
            t.name = name;
            st.targets.push_back(t);
            put(d + 12, t.handle, 4);
            return 0;
        }
        case 1: {  // registered targets, one a page
            const bool chap = d[17] == 1;
            std::memset(d, 0, c->paramlen);
            put(d, st.targets.size(), 2);
            if (page >= static_cast<int>(st.targets.size())) return 0;
            const asim_iscsitarg& t = st.targets[page];
            put(d + 12, t.handle, 4);
            if (!chap) {
                d[16] = static_cast<uint8_t>(t.port);
                puttext(d + 56, t.name, 224);
                return 0;
            }
            d[52] = t.authmode;
            d[54] = !t.chapuser.empty();
            d[55] = !t.chapsecret.empty();
            asim_mask(d + 56, t.chapuser, 224, CHAP_KEY);
            d[312] = CHAP_KEY;
            return 0;
        }
        case 2:  // the WWN of a registered target, by name (and port unless 0xFF)
        case 3:  // the name of a registered target, by WWN
            return targname(c, st);
        case 4:
            return inichap_list(c, s);
        case 5:  // the virtual WWN of an iSCSI name of a host group
        case 6:  // the name of a virtual WWN
            return vrlwwn(c, s);
        default:
            return SSB_BADPARM;
    }
}

int asim_iscsi_targ_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    const uint8_t* d = c->param;
    if (d[2] == 1 && d[4] == 0) {
        const uint32_t handle = be(d + 12, 4);
        for (asim_iscsitarg& t : st.targets)
            if (t.handle == handle) {
                t.chapuser = d[54] ? asim_unmask(d + 56, 224, d[312]) : "";
                t.chapsecret = d[55] ? asim_unmask(d + 280, 32, d[313]) : "";
                t.authmode = d[52];
                return 0;
            }
        return SSB_NOOBJ;
    }
    if (d[2] == 2 && d[4] == 1) {
        const std::string name = text(d + 56, 224);
        const size_t before = st.targets.size();
        std::erase_if(st.targets,
                      [&](const asim_iscsitarg& t) { return t.name == name && t.port == d[16]; });
        return st.targets.size() != before ? 0 : SSB_NOOBJ;
    }
    if (d[2] == 3 && d[4] == 2) return inichap_set(c, st);
    return SSB_BADPARM;
}

// ---- migration -------------------------------------------------------------------

int asim_migration(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = store(s);
    uint8_t* d = c->param;
    if (c->code == 0xF5) {
        const int n = d[20];
        if (n > 8) return SSB_BADPARM;
        st.migserial = static_cast<int32_t>(be(d + 16, 4));
        st.migaddrs.clear();
        for (int i = 0; i < n; ++i) {
            std::array<uint8_t, 32> e{};
            memcpy(e.data(), d + 24 + 32 * i, 32);
            st.migaddrs.push_back(e);
        }
        return 0;
    }
    // Queries: the addresses given so far and, for the serial they were
    // given with, migration enabled.
    const int32_t serial = static_cast<int32_t>(be(d + 16, 4));
    const int item = d[4];
    std::memset(d, 0, c->paramlen);
    d[4] = static_cast<uint8_t>(item);
    d[24] = st.migserial != 0 && st.migserial == serial ? 1 : 0;
    d[25] = static_cast<uint8_t>(st.migaddrs.size());
    for (size_t i = 0; i < st.migaddrs.size(); ++i)
        memcpy(d + 32 + 32 * i, st.migaddrs[i].data(), 32);
    return 0;
}
