// The simulated array's answers to the system requests of a configuration
// tool: quorum disks (0xF2 and 0xF5, sub-code 0x1C), cache partitions (0xF5
// 0x1E, listed by DKC_CACHE in provisioning_table.cpp), the system option
// information (0x1F), the VRM attribute (0xF5/0x23), remote system options
// (0x29), the SSID list (0xF2/0x2B), processor busy rates (0xE7) and the
// journal group information (0x80). Rows of configuration_table's table;
// offsets are those of the parameter area (= the request's data area),
// numbers big-endian; byte 2 is the action (1 REG, 2 DEL, 3 SET), byte 4 the
// item. Where a reply layout is ours to choose, a setting is answered at the
// offsets its request used, so that what was set reads back in place.
#include <algorithm>
#include <cstring>

#include "arraysim/answer_bytes.h"
#include "arraysim/array_state.h"

namespace {

enum : int {
    SSB_NOOBJ = 0xB910,    // no such quorum disk, partition, LDEV or journal
    SSB_BADPARM = 0xB912,  // a parameter the array does not take
    QUORUM_MAX = 31,       // quorum ids 0..31
    CLPR_MAX = 31,         // partitions 1..31 besides the array's own 0
    RSOP_PERPAGE = 50,
    RSOP_ENT = 8,
    SSID_PERPAGE = 48,
    SSID_ENT = 8,
    SSID_LDEVS = 64,  // LDEVs an SSID covers
    JNL_VOLMAX = 64,  // journal volumes listed from data 52
    SOM_BYTES = 256,  // option modes 0..2047 in the information read
};

using asim_bytes::be;
using asim_bytes::put;
using asim_bytes::text;
int pageof(const asim_cmd* c) {
    return (c->hdr[3] << 8) | c->hdr[4];
}

// An LDEV the array holds: provisioned, or mapped on a path.
bool ldevknown(const asim_cmd* c, const asim_cfgstate& s, int ldev) {
    return s.prov.ldevs.count(ldev) != 0 || asim_firstmap(asim_st.arrs[c->arr], ldev) != nullptr;
}

// A request id the array handed out (GETREQUESTID).
bool reqidknown(const asim_cfgstate& s, uint32_t id) {
    return id >= 0x100 && id < static_cast<uint32_t>(s.nextreqid);
}

}  // namespace

// ---- quorum disks ----------------------------------------------------------------

int asim_quorum(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    uint8_t* d = c->param;
    const int id = static_cast<int>(be(d + 16, 2));
    auto it = st.quorums.find(id);
    if (c->code == 0xF2) {
        std::memset(d, 0, c->paramlen);
        put(d + 16, static_cast<uint32_t>(id), 2);
        if (it == st.quorums.end()) return 0;  // status 0: no quorum disk
        const asim_quorumdisk& q = it->second;
        d[18] = 1;
        put(d + 20, static_cast<uint32_t>(q.tov), 2);
        put(d + 26, static_cast<uint32_t>(q.ldev), 2);
        d[28] = q.rdkc;
        put(d + 32, static_cast<uint32_t>(q.rserial), 4);
        return 0;
    }
    if (id > QUORUM_MAX) return SSB_BADPARM;
    switch (d[2] * 10 + d[4]) {
        case 10: {  // register, under a request id of this array
            if (!reqidknown(s, be(d + 12, 4)) || it != st.quorums.end()) return SSB_BADPARM;
            asim_quorumdisk q;
            q.ldev = static_cast<int>(be(d + 26, 2));
            if (q.ldev != 0xFFFF && !ldevknown(c, s, q.ldev)) return SSB_NOOBJ;
            q.rdkc = d[28];
            q.rserial = static_cast<int32_t>(be(d + 32, 4));
            st.quorums[id] = q;
            return 0;
        }
        case 20:
            if (!reqidknown(s, be(d + 12, 4))) return SSB_BADPARM;
            if (it == st.quorums.end()) return SSB_NOOBJ;
            st.quorums.erase(it);
            return 0;
        case 31:  // time-out
            if (it == st.quorums.end()) return SSB_NOOBJ;
            it->second.tov = static_cast<int>(be(d + 20, 2));
            return 0;
        case 32: {  // relocation to another volume
            if (it == st.quorums.end()) return SSB_NOOBJ;
            const int ldev = static_cast<int>(be(d + 24, 2));
            if (!ldevknown(c, s, ldev)) return SSB_NOOBJ;
            it->second.ldev = ldev;
            return 0;
        }
        default:
            return SSB_BADPARM;
    }
}

// ---- cache partitions ------------------------------------------------------------

int asim_clpr_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    const uint8_t* d = c->param;
    const int n = static_cast<int>(be(d + 16, 2));
    // Partition 0 is the array's own: never registered, changed or deleted.
    if (n < 1 || n > CLPR_MAX) return SSB_BADPARM;
    auto it = st.clprs.find(n);
    const bool sized = d[45] == 1;
    switch (d[2]) {
        case 1: {
            if (it != st.clprs.end() || !sized) return SSB_BADPARM;
            asim_clpr p;
            p.name = text(d + 20, 16);
            p.size = be(d + 40, 4);
            st.clprs[n] = p;
            return 0;
        }
        case 3:
            if (it == st.clprs.end()) return SSB_NOOBJ;
            if (d[20] != 0) it->second.name = text(d + 20, 16);
            if (sized) it->second.size = be(d + 40, 4);
            return 0;
        case 2:
            if (it == st.clprs.end()) return SSB_NOOBJ;
            // A partition that parity groups still use stays.
            for (const auto& [pg, attr] : s.prov.pgattr)
                if (attr.first == n) return SSB_BADPARM;
            st.clprs.erase(it);
            return 0;
        default:
            return SSB_BADPARM;
    }
}

bool asim_clpr_exists(const asim_cfgstate& s, int n) {
    return n == 0 || s.store.clprs.count(n) != 0;
}

// ---- system option information --------------------------------------------------

namespace {

// The bytes each setting item changes: [from, to) of data 16-55.
struct sopitem {
    int item;
    int from;
    int to;
};
constexpr sopitem kSopItems[] = {
    {1, 16, 17}, {2, 17, 18}, {3, 18, 19}, {4, 19, 20}, {5, 20, 22}, {7, 28, 45},
};

}  // namespace

int asim_sopinfo_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    const uint8_t* d = c->param;
    if (d[2] != 3) return SSB_BADPARM;
    const int item = d[4];
    if (item == 6) {  // destage value of one LDEV
        const int ldev = static_cast<int>(be(d + 26, 2));
        if (!ldevknown(c, s, ldev)) return SSB_NOOBJ;
        st.destage[ldev] = d[24];
        return 0;
    }
    for (const sopitem& r : kSopItems) {
        if (r.item != item) continue;
        std::memcpy(st.sopinfo.data() + r.from - 16, d + r.from, r.to - r.from);
        if (item == 7 && d[67] != 0) {
            // The protected value arrives masked; the array keeps it clear
            // and answers only that it holds one.
            for (int i = 0; i < 8; ++i)
                st.sopmask[i] = static_cast<uint8_t>((d[56 + i] ^ d[67]) & 0x7F);
            st.sopmaskset = true;
        }
        return 0;
    }
    return SSB_BADPARM;
}

int asim_sopinfo_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    uint8_t* d = c->param;
    const int item = d[4];
    const int ldev = static_cast<int>(be(d + 16, 2));
    const bool one = d[20] == 2;
    const int mode = static_cast<int>(be(d + 22, 2));
    std::memset(d, 0, c->paramlen);
    d[4] = static_cast<uint8_t>(item);
    switch (item) {
        case 0:  // basic: what the settings left
            std::memcpy(d + 16, st.sopinfo.data(), ASIM_SOPINFO);
            d[45] = st.sopmaskset ? 1 : 0;
            return 0;
        case 1: {  // destage information of one LDEV
            if (!ldevknown(c, s, ldev)) return SSB_NOOBJ;
            auto it = st.destage.find(ldev);
            put(d + 16, static_cast<uint32_t>(ldev), 2);
            d[24] = it != st.destage.end() ? it->second : 0;
            put(d + 26, static_cast<uint32_t>(ldev), 2);
            return 0;
        }
        case 2: {  // system option modes: the local options of kind 0
            auto it = st.sysops.find(0);
            d[20] = one ? 2 : 1;
            if (one) {
                if (mode >= SOM_BYTES * 8) return SSB_BADPARM;
                put(d + 22, static_cast<uint32_t>(mode), 2);
                d[24] =
                    it != st.sysops.end() && (it->second[mode / 8] & (0x80 >> (mode % 8))) ? 1 : 0;
            } else if (it != st.sysops.end()) {
                std::memcpy(d + 24, it->second.data(), SOM_BYTES);
            }
            return 0;
        }
        default:
            return SSB_BADPARM;
    }
}

// ---- VRM attribute -----------------------------------------------------------------

int asim_vrm_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    if (d[2] != 3) return SSB_BADPARM;
    int ldev = -1;
    if (d[4] == 2) {
        ldev = static_cast<int>(be(d + 52, 2));
        if (!ldevknown(c, s, ldev)) return SSB_NOOBJ;
    } else if (d[4] == 1) {  // by the LDEV's name
        const std::string name = text(d + 20, 32);
        for (const auto& [l, p] : s.prov.ldevs)
            if (!name.empty() && p.name == name) ldev = l;
        if (ldev < 0) return SSB_NOOBJ;
    } else {
        return SSB_BADPARM;
    }
    s.store.vrm[ldev] = d[16];
    return 0;
}

// ---- remote system options --------------------------------------------------------

namespace {

void rsopput(uint8_t* e, const asim_rsop& v) {
    e[2] = v.val1;
    e[3] = v.val4;
    put(e + 4, v.val2, 2);
    e[6] = v.tov;
}

}  // namespace

int asim_rsop_set(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    const uint8_t* d = c->param;
    if (d[2] != 3) return SSB_BADPARM;
    const int sel = d[16];
    const int idx = static_cast<int>(be(d + 20, 2));
    if (idx != 0xFFFF && idx >= ASIM_RSOPMAX) return SSB_BADPARM;
    if (d[4] > 4) return SSB_BADPARM;
    asim_rsop& v = idx == 0xFFFF ? st.rsopown[sel] : st.rsops[sel][idx];
    switch (d[4]) {
        case 1:
            v.val1 = d[17];
            break;
        case 2:
            v.val2 = static_cast<uint16_t>(be(d + 18, 2));
            break;
        case 3:
            v.tov = d[22];
            break;
        case 4:
            v.val4 = d[23];
            break;
        default:
            break;  // item 0: the entry exists with what it holds
    }
    return 0;
}

int asim_rsop_get(asim_cmd* c, asim_cfgstate& s) {
    asim_storestate& st = s.store;
    uint8_t* d = c->param;
    const int sel = d[16];
    const int item = d[4];
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    d[4] = static_cast<uint8_t>(item);
    if (item == 0) {  // the selector's own values, where a setting put them
        const asim_rsop v = st.rsopown.count(sel) != 0 ? st.rsopown[sel] : asim_rsop{};
        d[16] = static_cast<uint8_t>(sel);
        d[17] = v.val1;
        put(d + 18, v.val2, 2);
        d[22] = v.tov;
        d[23] = v.val4;
        return 0;
    }
    if (item > 2) return SSB_BADPARM;
    // The entries 0 .. the highest index set, fifty a page; an entry never
    // set reads as zeros with its index.
    auto it = st.rsops.find(sel);
    const int n = it == st.rsops.end() || it->second.empty() ? 0 : it->second.rbegin()->first + 1;
    put(d, static_cast<uint32_t>(n == 0 ? 1 : (n + RSOP_PERPAGE - 1) / RSOP_PERPAGE), 2);
    int k = 0;
    for (; k < RSOP_PERPAGE && page * RSOP_PERPAGE + k < n; ++k) {
        const int idx = page * RSOP_PERPAGE + k;
        uint8_t* e = d + 20 + RSOP_ENT * k;
        put(e, static_cast<uint32_t>(idx), 2);
        auto v = it->second.find(idx);
        if (v != it->second.end()) {
            rsopput(e, v->second);
            e[7] = 1;
        }
    }
    d[16] = static_cast<uint8_t>(k);
    return 0;
}

// ---- SSIDs, processor busy rates, journal groups -------------------------------------

int asim_ssid_get(asim_cmd* c, asim_cfgstate&) {
    const asim_arr& a = asim_st.arrs[c->arr];
    uint8_t* d = c->param;
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    constexpr int n = ASIM_SSID_MAX;
    put(d, (n + SSID_PERPAGE - 1) / SSID_PERPAGE, 2);
    int k = 0;
    for (; k < SSID_PERPAGE && page * SSID_PERPAGE + k < n; ++k) {
        const int i = page * SSID_PERPAGE + k;
        uint8_t* e = d + 20 + SSID_ENT * k;
        put(e, a.cfg.ssid[i], 2);
        put(e + 2, static_cast<uint32_t>(i * SSID_LDEVS), 2);
        put(e + 4, static_cast<uint32_t>(i * SSID_LDEVS + SSID_LDEVS - 1), 2);
    }
    d[17] = static_cast<uint8_t>(k);
    return 0;
}

// The group travels in the port field (header byte 0).
int asim_mpbusy(asim_cmd* c, asim_cfgstate& s) {
    const int group = c->hdr[0];
    uint8_t* d = c->param;
    if (group >= ASIM_MPGROUPS) return SSB_BADPARM;
    std::memset(d, 0, c->paramlen);
    put(d, ASIM_MPS, 2);
    d[2] = static_cast<uint8_t>(group);
    auto it = s.store.mpbusy.find(group);
    if (it != s.store.mpbusy.end()) std::memcpy(d + 16, it->second.data(), ASIM_MPS);
    return 0;
}

// Journal group by its number (header bytes 6-7): byte 0 0xFF for none, else
// 1 with the id at 2-3, the number of journal volumes at 48 and the volumes
// from 52.
int asim_jnlginfo(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int id = static_cast<int>(be(c->hdr + 6, 2));
    std::memset(d, 0, c->paramlen);
    auto it = s.prov.journals.find(id);
    if (it == s.prov.journals.end()) {
        d[0] = 0xFF;
        return 0;
    }
    d[0] = 1;
    put(d + 2, static_cast<uint32_t>(id), 2);
    const int n = std::min<int>(static_cast<int>(it->second.size()), JNL_VOLMAX);
    d[48] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) put(d + 52 + 2 * i, static_cast<uint32_t>(it->second[i]), 2);
    return 0;
}

int asim_cfg_mpbusy(int32_t serial, int group, const uint8_t* rates, int n) {
    std::lock_guard<std::recursive_mutex> g(asim_st.mu);
    const int arr = asim_find(serial);
    if (arr < 0 || group < 0 || group >= ASIM_MPGROUPS || n < 1 || n > ASIM_MPS) return -1;
    for (int i = 0; i < n; ++i)
        if (rates[i] > 100) return -1;
    auto& r = asim_st.arrs[arr].cfgs.store.mpbusy[group];
    r.fill(0);
    std::memcpy(r.data(), rates, n);
    return 0;
}
