// The simulated array's answers to the configuration requests of a
// configuration tool: ports (0xE0, 0xE2), host groups and hosts (0xD7, 0xE1,
// 0xE3, 0xE5, 0xF5/0x2A), reserves (0xF5/0x31), WWNs, iSCSI names and CHAP
// users (0xC9, 0xE4), I/O priority (0xC0-0xC2, 0xC5, 0xD0-0xD3, 0xD8-0xDA),
// the system description and local system information, protected value and
// servers (0xF5/0x2D, 0x21, 0x60, 0x61; 0xF2/0x21; 0xF4/0x08, 0x0F),
// resource-group locks and request ids (0xF4/0x02, 0x10). One table of rows
// {code, sub-code, answer}; the offsets are those of the parameter area (=
// the request's data area), numbers big-endian. The parameter codes (242,
// 244, 245, 247) carry their sub-code in header byte 0, their page in bytes
// 3-4 and the session handle in bytes 6-7; the others carry the port in byte
// 0, the page in byte 4 and the session at parameter bytes 472-475.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arraysim/answer_bytes.h"
#include "arraysim/array_state.h"

namespace {

// An answer returns 0 or one of these values. asim_cfgtable keeps a result above 0 as the last
// error, so a new refusal code has to be positive.
enum : int {
    SSB_NOOBJ = 0xB910,    // no such port, host group, host or server
    SSB_LOCKED = 0xB911,   // the resource is locked by another holder
    SSB_BADPARM = 0xB912,  // a parameter the array does not take
};

// ---- reading the request ----------------------------------------------------

bool paramcode(int code) {
    // These are the codes the table below writes in hex: 242 is 0xF2, 244 is 0xF4, 245 is 0xF5 and
    // 247 is 0xF7. The helpers that follow use this test to choose where a request field is read.
    return code == 242 || code == 244 || code == 245 || code == 247;
}
// The -1 matches the sub column of kRows for codes without a sub-code, so rowfor can compare both
// columns without a special case.
int subof(const asim_cmd* c) {
    return paramcode(c->code) ? c->hdr[0] : -1;
}
// A data-type-1 array takes most of these codes in the path form, whose
// header carries the port code and the MU field's low byte.
int pageof(const asim_cmd* c) {
    // Both bytes count here: header bytes 01 02 give page 258. The other codes have a single byte
    // for the page, so they stop at 255.
    if (paramcode(c->code)) return (c->hdr[3] << 8) | c->hdr[4];
    return c->form == 2 ? c->hdr[4] : c->hdr[3];
}
int portof(const asim_cmd* c) {
    // Only the last four decimal digits of the port code name the port: 10005 gives port 5. The
    // result is not checked against the port table; portat does that.
    return c->form == 2 ? c->hdr[0] : c->portcode % 10000;
}
using asim_bytes::be;
using asim_bytes::put;
using asim_bytes::puttext;
using asim_bytes::text;
// Two requests come from the same holder when LBA and handle are both equal. Only the low two of
// the four session bytes are used for the non-parameter codes, so that the handle compares equal
// with the 16-bit one of a parameter code. For those codes it has to be read before an answer
// clears the parameter area.
asim_lockholder holderof(const asim_cmd* c) {
    asim_lockholder h;
    h.lba = c->lba;
    h.handle =
        static_cast<uint16_t>(paramcode(c->code) ? be(c->hdr + 6, 2) : be(c->param + 474, 2));
    return h;
}

// ---- the array's configuration -------------------------------------------------

asim_cfgstate& state(int arr) {
    // The configuration is built at the first use and kept from then on. Code that needs the ports
    // has to come through here, because before that the port list is empty.
    asim_cfgstate& s = asim_st.arrs[arr].cfgs;
    if (s.init) return s;
    s.init = true;
    s.ports.resize(ASIM_PORTS);
    for (int p = 0; p < ASIM_PORTS; ++p) {
        asim_port& pt = s.ports[p];
        const bool iscsi = p >= ASIM_ISCSI_FIRST && p <= ASIM_ISCSI_LAST;
        // Byte 1 of the entry is the port's type. group_set tests it for 4 before it stores an
        // iSCSI name.
        pt.entry[1] = iscsi ? 4 : 1;
        // Each of these bytes gets a value of its own, 0x12 for byte 2 up to 0x17 for byte 7, so a
        // mixed-up offset shows. They are the same five bytes port_set may change.
        for (int b : {2, 3, 4, 5, 7}) pt.entry[b] = static_cast<uint8_t>(0x10 + b);
        pt.entry[6] = static_cast<uint8_t>(p);
        put(pt.entry.data() + 8, static_cast<uint32_t>(p * 2), 2);
        // The port's own block has to exist even when it is all zeros: port_read looks it up with
        // find, and the lines below fill it for iSCSI ports.
        pt.attr[0] = {};
        if (iscsi) {
            put(pt.attr[0].data() + 195, 3260, 2);
            pt.attr[0][199] = 2;
            pt.vportmap[0] = 0xF0;  // virtual ports 0..3
        }
        // Each port starts with host group 0 in use, so a request for group 0 finds its target
        // without a group_set before it.
        pt.groups.resize(1);
        pt.groups[0].used = true;
        pt.groups[0].name = "G00";
    }
    return s;
}

// Any port number may be passed in, negative ones too. The null result can go straight into
// groupat or groupnamed, which both accept it, so callers chain them and test once.
asim_port* portat(asim_cfgstate& s, int p) {
    return p >= 0 && p < static_cast<int>(s.ports.size()) ? &s.ports[p] : nullptr;
}
// A number inside the vector is not enough: slots left by a deletion, or skipped when a higher
// number was created, are unused and count as absent. The pointer holds only until the port's
// group vector grows.
asim_hostgrp* groupat(asim_port* pt, int g) {
    if (pt == nullptr || g < 0 || g >= static_cast<int>(pt->groups.size())) return nullptr;
    return pt->groups[g].used ? &pt->groups[g] : nullptr;
}
// Stored names are cut to the width of the request field before the comparison. With width 16, a
// group with a 20-character name is found by its first 16 characters; when several groups match,
// the lowest number wins.
asim_hostgrp* groupnamed(asim_port* pt, const std::string& name, size_t width) {
    if (pt == nullptr) return nullptr;
    for (asim_hostgrp& g : pt->groups)
        if (g.used && g.name.substr(0, width) == name) return &g;
    return nullptr;
}

// A setting on a port's resources passes when no other holder locks them,
// or when the request says the lock may be passed (data 476 = 1).
bool lockpass(const asim_cfgstate& s, const asim_cmd* c, bool lockbyte) {
    // Only callers that pass lockbyte look at data 476; port_set passes false, so there the byte
    // has no effect and the locks decide.
    if (lockbyte && c->param[476] == 1) return true;
    const asim_lockholder me = holderof(c);
    // Two locks can stand in the way, the one on the whole array and the one on group 0. Either
    // held by someone else refuses the setting; a lock on group 3, say, does not matter here.
    if (s.lockall && !(s.allholder == me)) return false;
    auto it = s.locks.find(0);  // ports belong to resource group 0 here
    return it == s.locks.end() || it->second == me;
}

// ---- ports -----------------------------------------------------------------------

int port_read(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    if (subof(c) == -1 && c->hdr[0] == 1) {
        // Detail: the port in the LDEV field, the virtual port + 1 at data 0.
        asim_port* pt = portat(s, static_cast<int>(be(c->hdr + 6, 2)));
        // The parameter area holds the request and then the answer, so whatever is needed from it
        // has to be read before the memset. The answers below that clear it follow the same order.
        const int vp = d[0];
        std::memset(d, 0, c->paramlen);
        if (pt == nullptr) return 0;  // an entry of type 0: no such port
        memcpy(d + 24, pt->entry.data(), 16);
        // The lookup uses find, not the index operator, so that reading an unknown virtual port
        // does not create a block for it. The block's bytes then stay zero while the port entry at
        // 24 is still answered.
        auto it = pt->attr.find(vp);
        if (it != pt->attr.end()) memcpy(d + 64, it->second.data(), ASIM_PORTATTR);
        // The flag looks at the first byte of the map, which covers virtual ports 0 to 7; the
        // whole 20-byte map follows at 346.
        d[345] = pt->vportmap[0] != 0;
        memcpy(d + 346, pt->vportmap, sizeof pt->vportmap);
        return 0;
    }
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    const int n = static_cast<int>(s.ports.size());
    // Page count, rounded up: 48 ports give (48 + 29) / 30 = 2. Page 1 then holds ports 30 to 47,
    // and a page past the end has no entries but still the counts.
    d[0] = static_cast<uint8_t>((n + 29) / 30);
    put(d + 20, static_cast<uint32_t>(n), 4);
    for (int i = 0; i < 30 && page * 30 + i < n; ++i)
        memcpy(d + 24 + i * 16, s.ports[page * 30 + i].entry.data(), 16);
    return 0;
}

// Virtual-port form: the presence bits say which block fields are set.
struct presence {
    int byte;
    uint8_t bit;
    int off;
    int len;
};
// Each row names the request byte and bit that announce a field, then the field's offset and
// length in the attribute block. The block lies at data 64, so bit 0x10 of byte 12 copies data
// 259-260 to block bytes 195-196. Offset plus length has to stay within ASIM_PORTATTR.
constexpr presence kPresence[] = {
    {11, 0x10, 216, 4}, {12, 0x10, 195, 2}, {12, 0x20, 197, 1},  {12, 0x40, 198, 1},
    {12, 0x80, 199, 1}, {14, 0x80, 92, 17}, {13, 0x02, 164, 16}, {13, 0x10, 128, 16},
    {14, 0x02, 57, 1},  {14, 0x04, 58, 17}, {15, 0x04, 29, 4},   {15, 0x08, 33, 4},
    {15, 0x10, 37, 4},  {16, 0x01, 0, 2},   {16, 0x10, 10, 1},   {16, 0x20, 11, 4},
};

int port_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    asim_port* pt = portat(s, portof(c));
    if (pt == nullptr) return SSB_NOOBJ;
    if (!lockpass(s, c, false)) return SSB_LOCKED;
    if (d[1] == 1 || d[1] == 2) {
        // Indexing the map creates a zeroed block for a virtual port seen for the first time.
        // Fields whose presence bit is clear keep their earlier value, so a request can change one
        // field alone.
        auto& blk = pt->attr[d[0]];
        for (const presence& p : kPresence)
            if (d[p.byte] & p.bit) memcpy(blk.data() + p.off, d + 64 + p.off, p.len);
        return 0;
    }
    // Action 3 is accepted without a change, but only after the port and lock checks above have
    // passed.
    if (d[1] == 3) return 0;
    const int ent[] = {2, 3, 4, 5, 7};
    // Each offset is 24 plus the entry byte, the place where the detail form of port_read answers
    // it: entry byte 7 comes from data 31. The type in byte 1 and the port number in byte 6 cannot
    // be changed this way.
    const int off[] = {26, 27, 28, 29, 31};
    for (int i = 0; i < 5; ++i) pt->entry[ent[i]] = d[off[i]];
    // An attribute block of zeros means the request carries none, and the stored block is kept.
    // With one byte set, all 274 bytes are replaced.
    if (std::any_of(d + 64, d + 64 + ASIM_PORTATTR, [](uint8_t b) { return b != 0; }))
        memcpy(pt->attr[0].data(), d + 64, ASIM_PORTATTR);
    return 0;
}

// ---- host groups and hosts ------------------------------------------------------

void grow_groups(asim_cfgstate& s, asim_port* pt) {
    // Counting s.grow down to 0 makes the growth happen once. The current vector size is the new
    // group's number, so a port with only group 0 gains GROWN1 first.
    for (; s.grow > 0; --s.grow) {
        asim_hostgrp g;
        g.used = true;
        char n[16];
        snprintf(n, sizeof n, "GROWN%zu", pt->groups.size());
        g.name = n;
        pt->groups.push_back(g);
    }
}

int group_read(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    asim_port* pt = portat(s, portof(c));
    // The form is taken before the clear and selects the layout: 16-byte names, 64-byte names, one
    // iSCSI name a page, or entries for the used groups only.
    const int form = d[1];
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    if (pt == nullptr) return 0;  // no host group on a port the array lacks
    // This counts slots, unused ones included. The name lists depend on it, since a group's number
    // there is its position in the list.
    const int n = static_cast<int>(pt->groups.size());
    put(d + 20, static_cast<uint32_t>(n), 4);
    // An unused slot gives an empty name instead of being left out, which would shift the number
    // of every group behind it.
    auto name = [&](int g) { return pt->groups[g].used ? pt->groups[g].name : std::string(); };
    switch (form) {
        case 0:
            for (int i = 0; i < 30 && page * 30 + i < n; ++i)
                puttext(d + 24 + i * 16, name(page * 30 + i), 16);
            break;
        case 1:
            d[2] = 1;
            for (int i = 0; i < 7 && page * 7 + i < n; ++i)
                puttext(d + 24 + i * 64, name(page * 7 + i), 64);
            break;
        case 2:
            // In this form the page is the group number itself, one iSCSI name to an answer.
            if (page < n) puttext(d + 24, pt->groups[page].iscsiname, 223);
            break;
        case 3: {
            d[2] = 3;
            // This form leaves out the unused slots, so position and number differ and each entry
            // carries its group number at bytes 2-3. With groups 0 and 5 in use the count is 2 and
            // the second entry says 5.
            std::vector<int> used;
            for (int g = 0; g < n; ++g)
                if (pt->groups[g].used) used.push_back(g);
            put(d + 16, static_cast<uint32_t>(used.size()), 4);
            put(d + 20, static_cast<uint32_t>(used.size()), 4);
            for (int i = 0; i < 6 && page * 6 + i < static_cast<int>(used.size()); ++i) {
                uint8_t* e = d + 24 + i * 80;
                const int g = used[page * 6 + i];
                put(e, static_cast<uint32_t>(portof(c)), 2);
                put(e + 2, static_cast<uint32_t>(g), 2);
                puttext(e + 16, pt->groups[g].name, 64);
            }
            break;
        }
        default:
            return SSB_BADPARM;
    }
    // The list grows after the answer is filled, so page 0 still reports the old count and the
    // next page the new one. Growing earlier would hide the change from the reader.
    if (page == 0) grow_groups(s, pt);
    return 0;
}

int group_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    asim_port* pt = portat(s, portof(c));
    // Creation is limited to group numbers 0 to 254, which also bounds the resize below. The
    // existence check for the other actions comes later, inside the switch.
    const int g = static_cast<int>(be(d + 2, 2));
    if (pt == nullptr || g > 254) return SSB_NOOBJ;
    if (!lockpass(s, c, true)) return SSB_LOCKED;
    switch (d[22]) {
        case 2:
            // Creating group 5 on a port that has only group 0 adds slots 1 to 5, of which 1 to 4
            // stay unused. A group that exists already is renamed and keeps its LUNs, WWNs and
            // users.
            if (g >= static_cast<int>(pt->groups.size())) pt->groups.resize(g + 1);
            pt->groups[g].used = true;
            pt->groups[g].name = text(d + 24, 64);
            if (pt->entry[1] == 4) pt->groups[g].iscsiname = text(d + 88, 223);
            return 0;
        case 1:
            if (groupat(pt, g) == nullptr) return SSB_NOOBJ;
            // The slot is emptied, not erased, so the groups behind it keep their numbers. LUNs,
            // names and users of the group go with it.
            pt->groups[g] = asim_hostgrp{};
            return 0;
        default:
            return groupat(pt, g) != nullptr ? 0 : SSB_NOOBJ;
    }
}

int host_read(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    asim_hostgrp* g = groupat(portat(s, portof(c)), static_cast<int>(be(d + 2, 2)));
    const bool hmo = d[19] == 1;
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    if (g == nullptr) return 0;  // no hosts
    // Both forms answer the first 12 option bytes here, and byte 19 tells whether any of the 32 is
    // set. The full set is sent only when the request had 1 in byte 19.
    memcpy(d + 6, g->hmo.data(), 12);
    d[19] = std::any_of(g->hmo.begin(), g->hmo.end(), [](uint8_t b) { return b != 0; }) ? 1 : 0;
    if (hmo) {
        d[18] = 1;
        memcpy(d + 20, g->hmo.data(), 32);
        return 0;
    }
    put(d + 20, static_cast<uint32_t>(g->luns.size()), 4);
    // The LUN map has no index, so the entries are counted while walking it in LUN order. Page 1
    // takes items 60 to 119; sixty entries of 8 bytes from data 24 end at 504.
    int i = 0;
    for (const auto& [lun, ldevs] : g->luns) {
        if (i >= page * 60 && i < page * 60 + 60) {
            uint8_t* e = d + 24 + (i - page * 60) * 8;
            put(e, static_cast<uint32_t>(lun), 2);
            // Only the first LDEV behind a LUN is answered, with the number of LDEVs in byte 4. A
            // LUN stored with an empty list reads as 0xFFFF and a count of 0.
            put(e + 2, ldevs.empty() ? 0xFFFFu : ldevs[0], 2);
            e[4] = static_cast<uint8_t>(ldevs.size());
        }
        ++i;
    }
    return 0;
}

void maplun(asim_hostgrp* g, int lun, const uint8_t* d) {
    // The cap of 36 keeps the LDEV list within data 30-101, ahead of the further paths that
    // host_set reads from 114.
    const int n = std::min<int>(d[29], 36);
    std::vector<uint16_t> ldevs;
    for (int i = 0; i < n; ++i) ldevs.push_back(static_cast<uint16_t>(be(d + 30 + 2 * i, 2)));
    // The new list replaces whatever the LUN had; nothing is merged. A count of 0 still creates
    // the LUN, with no LDEV behind it.
    g->luns[lun] = ldevs;
}

int host_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    asim_port* pt = portat(s, portof(c));
    const int code = d[6];
    // These codes have to leave before the group lookup, which would refuse them for a group they
    // do not name.
    if (code == 4 || code == 5) return 0;  // size form: no host group
    asim_hostgrp* g = groupat(pt, static_cast<int>(be(d + 2, 2)));
    if (g == nullptr) return SSB_NOOBJ;
    if (!lockpass(s, c, true)) return SSB_LOCKED;
    switch (code) {
        case 8:
        case 7:
            return 0;
        case 6:
            memcpy(g->hmo.data(), d + 20, 32);
            return 0;
        case 1:
            // Removing a LUN that is not mapped changes nothing and still answers 0.
            g->luns.erase(static_cast<int>(be(d + 24, 2)));
            return 0;
        default:
            // Every code not listed above maps a LUN and sets the host mode of the group named at
            // data 2-3; the further paths get the mapping only.
            g->hostmode = d[19];
            maplun(g, static_cast<int>(be(d + 24, 2)), d);
            // Up to eight more paths receive the same LDEV list, 8 bytes apart: port at +0, group
            // at +2, LUN at +4. The second path thus has its port at 123, group at 125-126 and LUN
            // at 127-128. A path whose group does not exist is skipped and the answer stays 0.
            for (int i = 0; i < std::min<int>(d[114], 8); ++i)
                if (asim_hostgrp* o = groupat(portat(s, d[115 + 8 * i]),
                                              static_cast<int>(be(d + 117 + 8 * i, 2))))
                    maplun(o, static_cast<int>(be(d + 119 + 8 * i, 2)), d);
            return 0;
    }
}

int host_set_param(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    // The header byte that holds the port in other codes holds the sub-code here, so port and
    // group come from the data.
    asim_hostgrp* g = groupat(portat(s, d[16]), static_cast<int>(be(d + 20, 2)));
    if (g == nullptr) return SSB_NOOBJ;
    int lun = static_cast<int>(be(d + 24, 2));
    // LUN 0xFFFF asks the array to choose: the search takes the lowest free number, so with LUNs
    // 0, 1 and 3 mapped it stops at 2.
    if (lun == 0xFFFF)
        for (lun = 0; g->luns.count(lun) != 0; ++lun) {
        }
    maplun(g, lun, d);
    return 0;
}

int reserve_release(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    if (groupat(portat(s, static_cast<int>(be(d + 16, 2))), static_cast<int>(be(d + 18, 2))) ==
        nullptr)
        return SSB_NOOBJ;
    // No reservation is kept per LUN; a release for an existing host group only raises this
    // counter.
    ++s.releases;
    return 0;
}

// ---- WWNs, iSCSI names, CHAP users ------------------------------------------------

int wwn_read(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int form = d[1];
    // The width limits both the name read from the request and the stored names it is compared
    // with, so the two have to use the same value.
    const int width = form == 0 ? 16 : 64;
    asim_port* pt = portat(s, portof(c));
    asim_hostgrp* g = groupnamed(pt, text(d + 4, width), width);
    const int page = pageof(c);
    std::memset(d, 0, c->paramlen);
    if (g == nullptr) return 0;  // a host group of that name admits nobody
    switch (form) {
        case 0:
        case 1: {
            // Both layouts fill the same 480 bytes from data 24: sixty entries of 8 bytes, or six
            // of 80 with the nickname behind the WWN.
            const int per = form == 0 ? 60 : 6;
            const int esz = form == 0 ? 8 : 80;
            const int n = static_cast<int>(g->wwns.size());
            put(d + 20, static_cast<uint32_t>(n), 4);
            for (int i = 0; i < per && page * per + i < n; ++i) {
                const asim_wwnent& w = g->wwns[page * per + i];
                memcpy(d + 24 + i * esz, w.wwn.data(), 8);
                if (form == 1) puttext(d + 24 + i * esz + 8, w.nick, 64);
            }
            if (page == 0)
                for (; s.grow > 0; --s.grow) {
                    asim_wwnent w;
                    // The list length goes into the last byte, so the added WWNs differ from each
                    // other: with three entries present the next one ends in 03. As in group_read,
                    // they show from the following page on.
                    w.wwn[7] = static_cast<uint8_t>(g->wwns.size());
                    g->wwns.push_back(w);
                }
            return 0;
        }
        case 2:
            put(d + 20, static_cast<uint32_t>(g->iscsinames.size()), 4);
            if (page < static_cast<int>(g->iscsinames.size()))
                puttext(d + 24, g->iscsinames[page], 223);
            return 0;
        case 3:
        case 4: {
            // Form 3 reads the list wwn_set fills by default, form 4 the one it fills when data 26
            // is 2. One user is answered per page, and the page is the index.
            const auto& v = form == 3 ? g->chapini : g->chaptgt;
            put(d + 20, static_cast<uint32_t>(v.size()), 4);
            if (page < static_cast<int>(v.size())) {
                uint8_t* e = d + 24;
                put(e, static_cast<uint32_t>(page), 4);
                // The array masks what it answers, with a key of its own.
                const uint8_t key = static_cast<uint8_t>(0x35 + page);
                // The masked user lands at data 28-251 and its key at 252, the places where
                // wwn_set expects them. The secret is left out of the answer.
                asim_mask(e + 4, v[page].user, 224, key);
                e[228] = key;
            }
            return 0;
        }
        default:
            return SSB_BADPARM;
    }
}

int wwn_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    asim_hostgrp* g = groupat(portat(s, portof(c)), static_cast<int>(be(d + 2, 2)));
    if (g == nullptr) return SSB_NOOBJ;
    if (!lockpass(s, c, true)) return SSB_LOCKED;
    // The form is told by the layout: a CHAP user carries its key at 252,
    // an iSCSI name starts at 26 behind two zero bytes, a WWN fills 24-31.
    const bool chap = d[252] != 0;
    const bool iscsi = !chap && d[24] == 0 && d[25] == 0 && d[26] != 0;
    // The action byte has a different base for each kind, and base + 1 deletes: 1 for a WWN, 4 for
    // an iSCSI name, 7 for a CHAP user. Other values add.
    const int base = chap ? 6 : iscsi ? 3 : 0;
    const bool del = static_cast<int8_t>(d[6] - base) == 1;
    if (chap) {
        asim_chapent e;
        e.user = asim_unmask(d + 28, 224, d[252]);
        // The secret has a key of its own at 253; a zero there means none was sent. As the old
        // entry is replaced below, the user then ends up without a secret.
        if (d[253] != 0) e.secret = asim_unmask(d + 284, 32, d[253]);
        auto& v = d[26] == 2 ? g->chaptgt : g->chapini;
        // Erasing first serves both actions: a delete is finished, and an add cannot leave a
        // duplicate. Adding a known user again replaces it and moves it to the end of the list;
        // deleting an unknown one still answers 0.
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const asim_chapent& x) { return x.user == e.user; }),
                v.end());
        if (!del) v.push_back(e);
    } else if (iscsi) {
        const std::string name = text(d + 26, 223);
        auto& v = g->iscsinames;
        v.erase(std::remove(v.begin(), v.end(), name), v.end());
        if (!del) v.push_back(name);
    } else {
        asim_wwnent w;
        memcpy(w.wwn.data(), d + 24, 8);
        // The nickname is not part of the comparison below, so registering the same WWN again is
        // the way to rename it.
        w.nick = text(d + 40, 64);
        auto& v = g->wwns;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const asim_wwnent& x) { return x.wwn == w.wwn; }),
                v.end());
        if (!del) v.push_back(w);
    }
    return 0;
}

// ---- I/O priority -------------------------------------------------------------------

std::string vrlname(const uint8_t* d, int shortoff, int longoff) {
    // The long field wins when its first byte is set; otherwise up to 15 characters of the short
    // one are taken. Both may be empty, which vrl_register refuses.
    return d[longoff] != 0 ? text(d + longoff, 64) : text(d + shortoff, 15);
}

// Port and name together are the key, so the same name may stand on two ports with different
// values.
asim_vrlent* vrlfind(asim_cfgstate& s, int port, const std::string& name) {
    for (asim_vrlent& e : s.vrl)
        if (e.port == port && e.name == name) return &e;
    return nullptr;
}

int vrl_register(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    const std::string name = vrlname(d, 4, 40);
    if (name.empty()) return SSB_BADPARM;
    // Registering an existing entry answers 0 and leaves its type, value and unit as they are, so
    // a repeated request does not reset a priority.
    if (vrlfind(s, portof(c), name) == nullptr) {
        asim_vrlent e;
        e.port = portof(c);
        e.name = name;
        e.type = d[3];
        s.vrl.push_back(e);
    }
    return 0;
}

int vrl_remove(asim_cmd* c, asim_cfgstate& s) {
    const std::string name = text(c->param + 4, 64);
    const auto n = s.vrl.size();
    s.vrl.erase(
        std::remove_if(s.vrl.begin(), s.vrl.end(),
                       [&](const asim_vrlent& e) { return e.port == portof(c) && e.name == name; }),
        s.vrl.end());
    // The smaller size is the sign that an entry was removed; with no match the request is
    // refused.
    return s.vrl.size() < n ? 0 : SSB_NOOBJ;
}

int vrl_prioritize(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    // This request has its long name at 30 rather than 40, since value and unit occupy 24-28. The
    // entry must have been registered before, as none is created here.
    asim_vrlent* e = vrlfind(s, portof(c), d[30] != 0 ? text(d + 30, 64) : text(d + 4, 16));
    if (e == nullptr) return SSB_NOOBJ;
    e->value = static_cast<int32_t>(be(d + 24, 4));
    e->unit = d[28];
    return 0;
}

int vrl_get(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    asim_vrlent* e = vrlfind(s, portof(c), text(d + 4, 64));
    std::memset(d, 0, c->paramlen);
    if (e == nullptr) return 0;  // status 0: not registered
    // Byte 1 tells a registered entry with value 0 from a missing one. Value and unit go back to
    // the offsets vrl_prioritize took them from.
    d[1] = 1;
    put(d + 24, static_cast<uint32_t>(e->value), 4);
    d[28] = e->unit;
    return 0;
}

int vrl_list(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    // The two codes differ in their source: 0xD9 collects the names held by the port's host
    // groups, 0xD8 the priority entries registered for the port.
    const bool login = c->code == 0xD9;
    const int form = d[2];
    const int page = pageof(c);
    std::vector<std::string> names;
    asim_port* pt = portat(s, portof(c));
    if (pt == nullptr) {
        std::memset(d, 0, c->paramlen);
        return 0;
    }
    if (login) {
        for (const asim_hostgrp& g : pt->groups)
            for (const asim_wwnent& w : g.wwns) {
                // Eight bytes in hex are 16 digits, and the seventeenth place is for the
                // terminating zero.
                char t[17];
                snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x%02x%02x", w.wwn[0], w.wwn[1],
                         w.wwn[2], w.wwn[3], w.wwn[4], w.wwn[5], w.wwn[6], w.wwn[7]);
                names.emplace_back(form == 2 ? std::string() : t);
            }
        if (form == 2) {
            names.clear();
            for (const asim_hostgrp& g : pt->groups)
                for (const std::string& n : g.iscsinames) names.push_back(n);
        }
    } else {
        for (const asim_vrlent& e : s.vrl)
            if (e.port == portof(c)) names.push_back(e.name);
    }
    std::memset(d, 0, c->paramlen);
    const int n = static_cast<int>(names.size());
    put(d + 20, static_cast<uint32_t>(n), 4);
    if (!login) d[1] = 1;
    if (form == 2) {
        if (page < n) puttext(d + 24, names[page], 223);
        return 0;
    }
    // The whole list decides the layout, not the page, so the entry size is the same on every
    // page. A WWN text has 16 characters, more than 15, so a list of WWNs uses the long form:
    // seven of them take pages 0 to 2 with 3, 3 and 1 entries.
    const bool lng =
        std::any_of(names.begin(), names.end(), [](const std::string& x) { return x.size() > 15; });
    d[3] = lng ? 1 : 0;
    const int per = lng ? 3 : 10;
    const int esz = lng ? 144 : 48;
    for (int i = 0; i < per && page * per + i < n; ++i)
        puttext(d + 24 + i * esz, names[page * per + i], lng ? 64 : 16);
    return 0;
}

uint16_t ldevof(const asim_cmd* c) {
    return static_cast<uint16_t>(be(c->hdr + 6, 2));
}

int ldev_vrl_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    asim_ldevvrl e;
    e.ldev = ldevof(c);
    memcpy(e.wwn.data(), d + 24, 8);
    auto& v = s.ldevvrl;
    // The old entry for this LDEV and WWN goes first for both codes. 0xD2 then adds the new value,
    // while 0xD3 is finished and answers 0 even when there was nothing to remove.
    v.erase(
        std::remove_if(v.begin(), v.end(),
                       [&](const asim_ldevvrl& x) { return x.ldev == e.ldev && x.wwn == e.wwn; }),
        v.end());
    if (c->code == 0xD2) {
        e.value = static_cast<int32_t>(be(d + 33, 4));
        e.unit = d[37];
        v.push_back(e);
    }
    return 0;
}

int ldev_vrl_get(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const std::string wwntext = text(d + 4, 16);
    const uint16_t ldev = ldevof(c);
    std::memset(d, 0, c->paramlen);
    int n = 0;
    for (const asim_ldevvrl& e : s.ldevvrl) {
        if (e.ldev != ldev) continue;
        char t[17];
        snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x%02x%02x", e.wwn[0], e.wwn[1], e.wwn[2],
                 e.wwn[3], e.wwn[4], e.wwn[5], e.wwn[6], e.wwn[7]);
        // 0xD0 asks for one WWN, 0xD1 for all of the LDEV. The comparison is by text, and the text
        // formed here has lower-case digits.
        if (c->code == 0xD0 && wwntext != t) continue;
        // Only the first 20 entries are written, but n goes on counting, so data 20-23 tells the
        // full number even when it is larger.
        if (n < 20) {
            memcpy(d + 24 + n * 16, e.wwn.data(), 8);
            put(d + 32 + n * 16, static_cast<uint32_t>(e.value), 4);
            d[36 + n * 16] = e.unit;
        }
        ++n;
    }
    d[1] = n > 0 ? 1 : 0;
    put(d + 20, static_cast<uint32_t>(n), 4);
    return 0;
}

// ---- system, servers, bitmaps -----------------------------------------------------------

int system_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    if (d[4] != 1) return SSB_BADPARM;
    // A description that begins with a zero byte is accepted and leaves the stored one unchanged.
    if (d[24] != 0) s.sysdesc = text(d + 24, 256);
    return 0;
}

// Item 1: the description. Item 0: the local system information, one record
// on page 0 (its count at 0-1): serial at 16-19, data type 20, RAID type 21,
// micro version 22-23, the description from 24.
int system_get(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int item = d[4];
    std::memset(d, 0, c->paramlen);
    // The clear has wiped the item, so it is put back for the reader.
    d[4] = static_cast<uint8_t>(item);
    if (item == 0) {
        // A later page stays without a record count, which is how the list ends after page 0.
        if (pageof(c) != 0) return 0;
        const asim_array_cfg& a = asim_st.arrs[c->arr].cfg;
        put(d, 1, 2);
        put(d + 16, static_cast<uint32_t>(a.serial), 4);
        d[20] = static_cast<uint8_t>(a.datatype);
        d[21] = static_cast<uint8_t>(a.raidtype);
        d[22] = a.microver[0];
        d[23] = a.microver[1];
    } else if (item != 1) {
        return SSB_BADPARM;
    }
    puttext(d + 24, s.sysdesc, 256);
    return 0;
}

int maskval_set(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    if (d[24] == 0) return SSB_BADPARM;
    // The same masking as in asim_unmask, but without stopping at a zero: all eight bytes are
    // stored. With key 0x35 the byte 0xF4 becomes 0xC1 and, without its high bit, 0x41.
    for (int i = 0; i < 8; ++i) s.maskval[i] = static_cast<uint8_t>((d[16 + i] ^ d[24]) & 0x7F);
    s.maskitem = d[4];
    return 0;
}

int serverof(const asim_cfgstate& s, const uint8_t* d) {
    // Byte 245 chooses between the name at 16-244 and the number at 16-17. Names are not kept
    // unique, so a name held twice gives the lowest number; -1 means no such server.
    if (d[245] == 1) {
        const std::string name = text(d + 16, 229);
        for (const auto& [id, n] : s.servers)
            if (n == name) return id;
        return -1;
    }
    const int id = static_cast<int>(be(d + 16, 2));
    return s.servers.count(id) != 0 ? id : -1;
}

int server_id(asim_cmd* c, asim_cfgstate& s) {
    const uint8_t* d = c->param;
    if (d[2] == 1) {
        const std::string name = text(d + 248, 229);
        if (name.empty()) return SSB_BADPARM;
        // The lowest free number from 1 is given out, so a deleted server's number is used again:
        // with 1 and 3 present the new server becomes 2.
        int id = 1;
        while (s.servers.count(id) != 0) ++id;
        s.servers[id] = name;
        return 0;
    }
    if (d[2] == 2) {
        const int id = serverof(s, d);
        if (id < 0) return SSB_NOOBJ;
        s.servers.erase(id);
        return 0;
    }
    return SSB_BADPARM;
}

int server_info(asim_cmd* c, asim_cfgstate& s) {
    return serverof(s, c->param) >= 0 ? 0 : SSB_NOOBJ;
}

int server_get(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int item = d[4];
    int from = 0;
    std::string name;
    // Each item keeps its search key in another place, and all of them have to be read before the
    // clear: a number at 5-6, a name at 16, or the first number wanted at 474-475.
    if (item == 0) from = static_cast<int>(be(d + 5, 2));
    if (item == 1) name = text(d + 16, 229);
    if (item == 2) from = static_cast<int>(be(d + 474, 2));
    std::memset(d, 0, c->paramlen);
    put(d, static_cast<uint32_t>(s.servers.size()), 2);
    int n = 0;
    for (const auto& [id, nm] : s.servers) {
        const bool match = item == 1 ? nm == name : item == 0 ? id == from : id >= from;
        // Two entries of 231 bytes from data 24 end at 486, so an answer holds at most two. Item 2
        // takes servers from a number upwards: with servers 1, 2 and 5, a start of 2 returns 2 and
        // 5.
        if (!match || n >= 2) continue;
        put(d + 24 + n * 231, static_cast<uint32_t>(id), 2);
        puttext(d + 26 + n * 231, nm, 229);
        ++n;
    }
    d[2] = static_cast<uint8_t>(n);
    return item <= 2 ? 0 : SSB_BADPARM;
}

int bitmap_get(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const int kind = d[4];
    // The 64-bit type lets the difference below go negative for servers ahead of the start, and
    // the range test then drops them.
    const int64_t start = be(d + 24, 4);
    std::memset(d, 0, c->paramlen);
    if (kind == 1)
        for (const auto& [id, nm] : s.servers) {
            // Bit 0 is the highest bit of the first byte. Server 10 with start 0 sets bit 2 of
            // byte 1, which is 0x20; the map ends after 496 bytes, or 3968 numbers.
            const int64_t bit = id - start;
            if (bit >= 0 && bit < 8 * 496) d[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    return 0;
}

// ---- locks and request ids --------------------------------------------------------------

int lock(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    const asim_lockholder me = holderof(c);
    const int rsg = static_cast<int>(be(d + 16, 2));
    // Locking the whole array needs this wider test: one group held by someone else is enough to
    // refuse it, while the caller's own group locks do not count.
    auto othersheld = [&]() {
        if (s.lockall && !(s.allholder == me)) return true;
        for (const auto& [g, h] : s.locks)
            if (!(h == me)) return true;
        return false;
    };
    switch (d[2]) {
        case 0:
            std::memset(d, 0, c->paramlen);
            d[0] = s.lockall ? 1 : 0;
            d[1] = static_cast<uint8_t>(s.locks.size());
            // Only the lowest locked group is named; byte 1 tells how many there are.
            if (!s.locks.empty()) put(d + 16, static_cast<uint32_t>(s.locks.begin()->first), 2);
            return 0;
        case 2: {
            // A lock on the whole array held by another covers each group, so it is tested before
            // the group's own entry. Locking a group the caller already holds succeeds again.
            if (s.lockall && !(s.allholder == me)) return SSB_LOCKED;
            auto it = s.locks.find(rsg);
            if (it != s.locks.end() && !(it->second == me)) return SSB_LOCKED;
            s.locks[rsg] = me;
            return 0;
        }
        case 4:
            if (othersheld()) return SSB_LOCKED;
            s.lockall = true;
            s.allholder = me;
            return 0;
        case 3: {
            auto it = s.locks.find(rsg);
            // Only the holder may release a group, and releasing one that is not locked is refused
            // as well.
            if (it == s.locks.end() || !(it->second == me)) return SSB_LOCKED;
            s.locks.erase(it);
            return 0;
        }
        case 5:
            // This releases all the caller holds, the array lock and its groups, and leaves group
            // locks of other holders in place. It succeeds even when the caller held nothing.
            if (s.lockall && !(s.allholder == me)) return SSB_LOCKED;
            s.lockall = false;
            for (auto it = s.locks.begin(); it != s.locks.end();)
                it = it->second == me ? s.locks.erase(it) : std::next(it);
            return 0;
        default:
            return SSB_BADPARM;
    }
}

int requestid(asim_cmd* c, asim_cfgstate& s) {
    uint8_t* d = c->param;
    std::memset(d, 0, c->paramlen);
    put(d + 18, 1, 2);
    // Each call uses up a number, so two requests get different ids, starting with 0x100.
    put(d + 20, static_cast<uint32_t>(s.nextreqid++), 4);
    return 0;
}

// ---- the table --------------------------------------------------------------------------

struct row {
    int code;
    int sub;  // parameter codes: sub-code in header byte 0; -1 for the others
    // An answer finds the request in cmd->param and overwrites it with its reply. It returns 0 or
    // a positive refusal code.
    int (*answer)(asim_cmd*, asim_cfgstate&);
};

// clang-format off
constexpr row kRows[] = {
    {0xE0, -1,   port_read},     {0xE2, -1,   port_set},
    {0xD7, -1,   group_read},    {0xE3, -1,   group_set},
    {0xE1, -1,   host_read},     {0xE5, -1,   host_set},
    {0xF5, 0x2A, host_set_param},{0xF5, 0x31, reserve_release},
    {0xC9, -1,   wwn_read},      {0xE4, -1,   wwn_set},
    {0xC2, -1,   vrl_register},  {0xC1, -1,   vrl_remove},
    {0xC0, -1,   vrl_prioritize},{0xC5, -1,   vrl_get},
    {0xDA, -1,   vrl_get},       {0xD8, -1,   vrl_list},
    {0xD9, -1,   vrl_list},      {0xD0, -1,   ldev_vrl_get},
    {0xD1, -1,   ldev_vrl_get},  {0xD2, -1,   ldev_vrl_set},
    {0xD3, -1,   ldev_vrl_set},
    {0xF5, 0x21, system_set},    {0xF2, 0x21, system_get},
    {0xF5, 0x2D, maskval_set},   {0xF5, 0x60, server_id},
    {0xF5, 0x61, server_info},   {0xF4, 0x08, server_get},
    {0xF4, 0x0F, bitmap_get},    {0xF4, 0x02, lock},
    {0xF4, 0x10, requestid},
    // user authentication (user_sessions.cpp), the partition check of a port
    {0xF4, 0x01, asim_auth_get},    {0xF7, 0x01, asim_auth_set},
    {0x0F, -1,   asim_checkslpr},
    // pools, snapshots, last error, system options, parity groups, drives
    // (storage_answers.cpp)
    {0x81, -1,   asim_poolinfo},
    {0xF2, 0x05, asim_snapshot_get},{0xF5, 0x05, asim_snapshot_set},
    {0xF4, 0x03, asim_lasterr_get}, {0xF7, 0x03, asim_lasterr_clr},
    {0xF2, 0x1A, asim_sysop_get},   {0xF5, 0x1A, asim_sysop_set},
    {0xF5, 0x14, asim_pgrp_set},    {0xF5, 0x15, asim_sprdrive_set},
    {0xF2, 0x1D, asim_drive_get},   {0xF2, 0x22, asim_drivebox},
    {0xF5, 0x22, asim_drivebox},
    {0xF2, 0x16, asim_iscsi_ping},  {0xF2, 0x17, asim_iscsi_targ_get},
    {0xF5, 0x17, asim_iscsi_targ_set},
    {0xF2, 0x19, asim_migration},   {0xF5, 0x19, asim_migration},
    // quorum disks, cache partitions, system option information, VRM, remote
    // options, SSIDs, processor busy rates, journal groups (system_answers.cpp)
    {0xF2, 0x1C, asim_quorum},      {0xF5, 0x1C, asim_quorum},
    {0xF5, 0x1E, asim_clpr_set},
    {0xF2, 0x1F, asim_sopinfo_get}, {0xF5, 0x1F, asim_sopinfo_set},
    {0xF5, 0x23, asim_vrm_set},
    {0xF2, 0x29, asim_rsop_get},    {0xF5, 0x29, asim_rsop_set},
    {0xF2, 0x2B, asim_ssid_get},
    {0xE7, -1,   asim_mpbusy},      {0x80, -1,   asim_jnlginfo},
};
// clang-format on

const row* rowfor(int code, int sub) {
    // Code and sub-code both have to match. Null means the table does not serve the request, which
    // asim_cfgtable turns into a refusal.
    for (const row& r : kRows)
        if (r.code == code && r.sub == sub) return &r;
    return nullptr;
}

}  // namespace

std::string asim_unmask(const uint8_t* p, int n, uint8_t key) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const char ch = static_cast<char>((p[i] ^ key) & 0x7F);
        // Padding masked by asim_mask turns into zero here, since a zero byte is sent as the key
        // with its high bit set. That ends the text without a length being sent.
        if (ch == 0) break;
        out += ch;
    }
    return out;
}

void asim_mask(uint8_t* p, const std::string& clear, int n, uint8_t key) {
    for (int i = 0; i < n; ++i) {
        // The last byte is kept for a zero even when the text is too long, so a masked field has
        // an end. With key 0x35 the letter b, 0x62, is sent as 0xD7, and asim_unmask gives 0x62
        // again.
        const uint8_t ch =
            i < n - 1 && i < static_cast<int>(clear.size()) ? static_cast<uint8_t>(clear[i]) : 0;
        p[i] = static_cast<uint8_t>((ch ^ key) | 0x80);
    }
}

bool asim_cfgtable_has(int code, const uint8_t* hdr) {
    // The sub-code is chosen as in subof, but from the bare header, so the question can be asked
    // without a command. The two have to agree, or a request found here would have no row in
    // asim_cfgtable.
    return rowfor(code, paramcode(code) ? hdr[0] : -1) != nullptr;
}

int asim_cfgtable(asim_cmd* cmd) {
    const int sub = subof(cmd);
    const row* r = rowfor(cmd->code, sub);
    // An unknown request leaves before the configuration is built and before a last error is kept.
    if (r == nullptr) return SSB_BADPARM;
    asim_cfgstate& s = state(cmd->arr);
    const int rc = r->answer(cmd, s);
    if (rc > 0) asim_lasterr_keep(cmd, s, rc);
    return rc;
}

int asim_cfgfault_take(const asim_cmd* cmd) {
    asim_cfgstate& s = asim_st.arrs[cmd->arr].cfgs;
    const int sub = subof(cmd);
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->opcode != cmd->code || (it->subcode != -1 && it->subcode != sub)) continue;
        // A fault set for the third call goes 3, 2, 1 and refuses when it reaches 0. The call that
        // is refused returns at once, so faults further down the list do not count it.
        if (--it->calls > 0) continue;
        // The code is copied first because the erase ends the life of the entry. Each fault
        // therefore refuses one call and is gone.
        const int ssb = it->ssb;
        s.faults.erase(it);
        asim_lasterr_keep(cmd, state(cmd->arr), ssb);
        return ssb;
    }
    return 0;
}

int asim_cfg_failat(int32_t serial, int opcode, int subcode, int32_t nth, int ssb) {
    std::lock_guard<std::recursive_mutex> g(asim_st.mu);
    const int arr = asim_find(serial);
    // A fault needs a known array, a call number from 1 and a code of 1 to 0xFFFF. Zero is ruled
    // out because asim_cfgfault_take returns it for no fault.
    if (arr < 0 || nth < 1 || ssb <= 0 || ssb > 0xFFFF) return -1;
    state(arr).faults.push_back(asim_cfgfault{opcode, subcode, nth, ssb});
    return 0;
}

int asim_cfg_grow(int32_t serial, int32_t items) {
    std::lock_guard<std::recursive_mutex> g(asim_st.mu);
    const int arr = asim_find(serial);
    if (arr < 0 || items < 0 || items > 1000) return -1;
    // The value replaces an earlier one instead of adding to it, and 0 cancels a growth still
    // waiting. The next page 0 read of a host group or WWN list on this array uses it up,
    // whichever comes first.
    state(arr).grow = items;
    return 0;
}
