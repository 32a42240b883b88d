// What the simulated array answers to the configuration requests of the
// instance: where an LDEV is mapped (LDEV_MAP 212, LDEV_MAP_ALL 213,
// LDEV_MAP_ALL_LN 219) and the parameter requests of GET_CLI_PARAM (242):
// copy groups, LDEV groups, resource groups (by name, or in detail with
// their virtual storage machines) and the virtual LUNs of a virtual storage
// machine. Offsets are those of the parameter area (block
// byte 8 + offset); numbers big-endian.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arraysim/array_state.h"
#include "protocol/command_device_blocks.h"

namespace {

void be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void be32(uint8_t* p, uint32_t v) {
    be16(p, v >> 16);
    be16(p + 2, v);
}
uint32_t get16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

enum : int {
    SUB_GETCPYGRP = 1,
    SUB_GETLDEVGRP = 2,
    SUB_GETVDKCINFO = 3,
    SUB_GETRSRCGRP = 4,
    CG_PERPAGE = 4,
    CG_ENTRY = 104,
    LG_PERPAGE = 12,
    LG_ENTRY = 38,
    RG_PERPAGE = 7,
    RG_ENTRY = 64,
    RG_FIRST = 52,
    RG_ACTION = 2,  // data byte 2: 0 the groups by name, 1 in detail
    RN_PERPAGE = 12,
    RN_ENTRY = 38,
    VL_PERPAGE = 40,
    VL_ITEM = 12,
    VL_FIRST = 24,
    DATA_NAME = 16,
    DATA_LIST = 18,
};

int pages(size_t count, int perpage) {
    return count == 0 ? 1 : static_cast<int>((count + perpage - 1) / perpage);
}

// The name of a request at data 16-47 (empty when the first byte is 0).
std::string reqname(const uint8_t* p) {
    char n[ASIM_NAMESZ + 1] = {};
    std::memcpy(n, p + DATA_NAME, ASIM_NAMESZ);
    return n;
}

void putname(uint8_t* p, const std::string& name) {
    std::memcpy(p, name.data(), std::min(name.size(), size_t{ASIM_NAMESZ}));
}

// A copy-group entry: name, then two slots of LDEV-group name, MU and
// journal id (0xFF first bytes: none).
void cgentry(uint8_t* p, const asim_copygrp& cg) {
    putname(p, cg.name);
    for (int s = 0; s < 2; ++s) {
        uint8_t* slot = p + 32 + 36 * s;
        slot[32] = slot[34] = 0xFF;
        if (s >= static_cast<int>(cg.slots.size())) continue;
        const asim_cgslot& sl = cg.slots[s];
        putname(slot, sl.ldevgrp);
        if (sl.mu >= ASIM_MU_JNL) {
            slot[32] = 0xFE;
            slot[33] = static_cast<uint8_t>(sl.mu - ASIM_MU_JNL);
        } else if (sl.mu >= 0) {
            be16(slot + 32, static_cast<uint32_t>(sl.mu));
        }
    }
}

void getcpygrp(const asim_arr& a, uint8_t* p, int page) {
    const std::string name = reqname(p);
    std::memset(p, 0, CMDBLK_PARAMSZ);
    if (!name.empty()) {
        for (const asim_copygrp& cg : a.copygrps)
            if (cg.name == name) cgentry(p + DATA_LIST, cg);
        return;
    }
    const size_t n = a.copygrps.size();
    be16(p, static_cast<uint32_t>(pages(n, CG_PERPAGE)));
    be16(p + 16, static_cast<uint32_t>(n));
    for (int i = 0; i < CG_PERPAGE; ++i) {
        const size_t k = static_cast<size_t>(page) * CG_PERPAGE + i;
        if (k < n) cgentry(p + DATA_LIST + CG_ENTRY * i, a.copygrps[k]);
    }
}

void getldevgrp(const asim_arr& a, uint8_t* p, int page) {
    const std::string name = reqname(p);
    std::memset(p, 0, CMDBLK_PARAMSZ);
    for (const asim_ldevgrp& lg : a.ldevgrps) {
        if (lg.name != name) continue;
        const size_t n = lg.devs.size();
        be16(p, static_cast<uint32_t>(pages(n, LG_PERPAGE)));
        be16(p + 16, static_cast<uint32_t>(n));
        for (int i = 0; i < LG_PERPAGE; ++i) {
            const size_t k = static_cast<size_t>(page) * LG_PERPAGE + i;
            if (k >= n) break;
            uint8_t* e = p + DATA_LIST + LG_ENTRY * i;
            putname(e, lg.devs[k].name);
            be16(e + 32, static_cast<uint32_t>(lg.devs[k].ldev));
            const asim_ldev_cfg* m = asim_firstmap(a, lg.devs[k].ldev);
            if (m == nullptr) {
                e[34] = e[35] = 0xFF;
                be16(e + 36, 0xFFFF);
            } else {
                e[34] = static_cast<uint8_t>(m->port);
                e[35] = static_cast<uint8_t>(m->hgrp < 0 ? 0 : m->hgrp);
                be16(e + 36, static_cast<uint32_t>(m->lun));
            }
        }
        return;
    }
}

// The resource groups of an array in id order: group 0 (the array's own),
// one group per virtual storage machine (its order + 1) and the groups a
// configuration tool registered by name.
struct rsgent {
    int id;
    std::string name;
    uint32_t vserial;  // 0: no virtual storage machine
};
std::vector<rsgent> rsgroups(const asim_arr& a) {
    std::map<int, rsgent> all;
    all[0] = {0, "", 0};
    for (size_t k = 0; k < a.vsms.size(); ++k) {
        const int id = static_cast<int>(k) + 1;
        all[id] = {id, "", static_cast<uint32_t>(a.vsms[k].vserial)};
    }
    for (const auto& [id, name] : a.cfgs.prov.rsgnames) all[id] = {id, name, 0};
    std::vector<rsgent> v;
    for (auto& [id, e] : all) {
        // every group answers with a name, so that no entry of a list reads
        // as its end
        if (e.name.empty()) e.name = "rsg" + std::to_string(id);
        v.push_back(e);
    }
    return v;
}

// Resource groups in detail (what the configuration completion reads):
// group 0, then the virtual storage machines, 7 entries of 64 bytes a page
// from data 52.
void getrsrcgrp(const asim_arr& a, uint8_t* p, int page) {
    std::memset(p, 0, CMDBLK_PARAMSZ);
    const size_t n = a.vsms.size() + 1;
    be16(p, static_cast<uint32_t>(pages(n, RG_PERPAGE)));
    be16(p + 16, static_cast<uint32_t>(n));
    for (int i = 0; i < RG_PERPAGE; ++i) {
        const size_t k = static_cast<size_t>(page) * RG_PERPAGE + i;
        if (k >= n) break;
        uint8_t* e = p + RG_FIRST + RG_ENTRY * i;
        be16(e + 2, static_cast<uint32_t>(k));
        if (k == 0) continue;
        const asim_vsm& v = a.vsms[k - 1];
        e[14] = 1;
        be16(e + 16, static_cast<uint32_t>(v.maxldev));
        be32(e + 18, static_cast<uint32_t>(v.vserial));
    }
}

// Resource groups by name (a configuration tool's list): every group, or the
// one named at data 16-47; 12 entries of 38 bytes a page from data 18 (the
// 32-byte name, the id at 32-33, the virtual serial at 34-37), the page
// count at 0-1 and the number of groups at 16-17.
void getrsrcgrp_names(const asim_arr& a, uint8_t* p, int page) {
    const std::string want = reqname(p);
    std::vector<rsgent> v = rsgroups(a);
    if (!want.empty()) std::erase_if(v, [&](const rsgent& e) { return e.name != want; });
    std::memset(p, 0, CMDBLK_PARAMSZ);
    be16(p, static_cast<uint32_t>(pages(v.size(), RN_PERPAGE)));
    be16(p + 16, static_cast<uint32_t>(v.size()));
    for (int i = 0; i < RN_PERPAGE; ++i) {
        const size_t k = static_cast<size_t>(page) * RN_PERPAGE + i;
        if (k >= v.size()) break;
        uint8_t* e = p + DATA_LIST + RN_ENTRY * i;
        putname(e, v[k].name);
        be16(e + 32, static_cast<uint32_t>(v[k].id));
        be32(e + 34, v[k].vserial);
    }
}

// Virtual LUNs of one machine, forty a page; the continuation value is the
// next page's number.
void getvdkcinfo(const asim_arr& a, uint8_t* p, int page) {
    const uint32_t vserial = (uint32_t{p[16]} << 24) | (uint32_t{p[17]} << 16) | get16(p + 18);
    std::memset(p, 0, CMDBLK_PARAMSZ);
    const asim_vsm* vsm = nullptr;
    for (const asim_vsm& v : a.vsms)
        if (static_cast<uint32_t>(v.vserial) == vserial) vsm = &v;
    const size_t n = vsm != nullptr ? vsm->ldevs.size() : 0;
    const bool last = (static_cast<size_t>(page) + 1) * VL_PERPAGE >= n;
    be16(p, last ? 0xFFFE : 0);
    be32(p + 10, static_cast<uint32_t>(page + 1));
    be16(p + 14, static_cast<uint32_t>(n));
    p[20] = static_cast<uint8_t>(page);
    for (int i = 0; i < VL_PERPAGE; ++i) {
        const size_t k = static_cast<size_t>(page) * VL_PERPAGE + i;
        if (k >= n) break;
        const asim_vldev& vl = vsm->ldevs[k];
        uint8_t* it = p + VL_FIRST + VL_ITEM * i;
        be16(it, static_cast<uint32_t>(vl.vldev));
        const asim_ldev_cfg* m = asim_firstmap(a, vl.ldev);
        if (m == nullptr) {
            it[2] = it[3] = 0xFF;
        } else {
            it[2] = static_cast<uint8_t>(m->port);
            it[3] = static_cast<uint8_t>(m->hgrp < 0 ? 0 : m->hgrp);
            be16(it + 4, static_cast<uint32_t>(m->lun));
        }
        be16(it + 6, a.cfg.ssid[(vl.ldev / 64) % ASIM_SSID_MAX]);
    }
}

}  // namespace

const asim_ldev_cfg* asim_firstmap(const asim_arr& a, int32_t ldev) {
    for (const asim_ldev_cfg& l : a.ldevs)
        if (l.ldev == ldev) return &l;
    return nullptr;
}

int asim_ldevmap(asim_cmd* cmd) {
    const asim_arr& a = asim_st.arrs[cmd->arr];
    uint8_t* p = cmd->param;
    const int32_t ldev = static_cast<int32_t>(get16(cmd->hdr + 6));
    if (cmd->code == 212) {
        // The serial the instance placed at 500-503 is answered by the
        // machine's virtual serial, or 0 when the LDEV belongs to none.
        std::memset(p, 0, CMDBLK_PARAMSZ);
        // The resource group of a provisioned LDEV.
        const int rsg = asim_provldevrsg(cmd->arr, ldev);
        if (rsg >= 0) be16(p + 456, static_cast<uint32_t>(rsg));
        for (const asim_vsm& v : a.vsms) {
            for (const asim_vldev& vl : v.ldevs) {
                if (vl.ldev != ldev) continue;
                p[492] = 1;
                be16(p + 496, static_cast<uint32_t>(vl.vldev));
                be32(p + 500, static_cast<uint32_t>(v.vserial));
                return 0;
            }
        }
        return 0;
    }
    std::memset(p, 0, CMDBLK_PARAMSZ);
    int paths = 0;
    for (const asim_ldev_cfg& l : a.ldevs)
        if (l.ldev == ldev) ++paths;
    be16(p + 6, static_cast<uint32_t>(paths));
    if (const asim_ldev_cfg* m = asim_firstmap(a, ldev)) {
        p[8] = static_cast<uint8_t>(m->port);
        p[9] = a.cfg.alpa[m->port & 0xFF];
        p[10] = static_cast<uint8_t>(m->hgrp < 0 ? 0 : m->hgrp);
        if (cmd->code == 213)
            p[11] = static_cast<uint8_t>(m->lun);
        else
            be16(p + 28, static_cast<uint32_t>(m->lun));
    }
    return 0;
}

int asim_cliparam(asim_cmd* cmd) {
    const asim_arr& a = asim_st.arrs[cmd->arr];
    const int sub = cmd->hdr[0];
    const int page = static_cast<int>(get16(cmd->hdr + 3));
    switch (sub) {
        case SUB_GETCPYGRP:
            getcpygrp(a, cmd->param, page);
            break;
        case SUB_GETLDEVGRP:
            getldevgrp(a, cmd->param, page);
            break;
        case SUB_GETVDKCINFO:
            getvdkcinfo(a, cmd->param, page);
            break;
        case SUB_GETRSRCGRP:
            // The action byte tells the two shapes apart: both readers of
            // the detail send 1, the lists by name leave it 0.
            if (cmd->param[RG_ACTION] == 0)
                getrsrcgrp_names(a, cmd->param, page);
            else
                getrsrcgrp(a, cmd->param, page);
            break;
        default:
            break;  // other sub-codes: the parameters come back as they went
    }
    return 0;
}

int asim_checkslpr(asim_cmd* cmd, asim_cfgstate&) {
    enum : int { SSB_NOPORT = 0xB910, SSB_SLPR = 0xB913 };
    const asim_arr& a = asim_st.arrs[cmd->arr];
    const int32_t port = cmd->portcode % 10000;
    if (cmd->form == 2 || port < 0 || port >= ASIM_PORTS) return SSB_NOPORT;
    // The port lies in the caller's partitions (those the command devices
    // report, partition 0 standing for the whole array) when every volume
    // mapped on it does.
    const uint8_t* map = a.cfg.slprmap;
    if (a.cfg.slprflag != 0 && (map[0] & 0x80) == 0) {
        for (const asim_ldev_cfg& l : a.ldevs) {
            if (l.port != port) continue;
            const int p = l.slpr & 0xFF;
            if ((map[p / 8] & (0x80 >> (p % 8))) == 0) return SSB_SLPR;
        }
    }
    std::memset(cmd->param, 0, cmd->paramlen);
    return 0;
}
