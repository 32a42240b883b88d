// Cursor walks over a group's devices: positions, never addresses.
#include "monitor/device_walk.h"

#include <cstring>

#include "model/config_queries.h"
#include "protocol/exit_codes.h"

namespace {

// The group at 1-based position n of list, or null.
const char* grpat(uint64_t n, int list) {
    const char* g = tulvmcfg_nextgrp(nullptr, list);
    for (uint64_t i = 1; g != nullptr && i < n; ++i) g = tulvmcfg_nextgrp(g, list);
    // For n == 0 the loop does not run and g is still the first group, so that case is turned into
    // null here. A position past the end has already run into null.
    return n == 0 ? nullptr : g;
}

// The device at 1-based position n of group g, or null.
cfgdev* devat(const char* g, uint64_t n) {
    cfgdev* d = tulvmcfg_nextdev(g, nullptr);
    for (uint64_t i = 1; d != nullptr && i < n; ++i) d = tulvmcfg_nextdev(g, d);
    return n == 0 ? nullptr : d;
}

}  // namespace

cfgdev* mon_walknext(const char* grpname, const char* devname, mon_walkpos* pos, int stay, int list,
                     int* err, lcmd_body* req) {
    const char* g = nullptr;
    cfgdev* d = nullptr;
    uint64_t gi = 0;
    uint64_t di = 0;
    // Position 0 starts a walk by name, and an empty devname takes the group's first device. Later
    // calls find the place again by counting, so a position the configuration no longer has gives
    // EX_INVARG.
    if (pos->devcur == 0) {
        for (g = tulvmcfg_nextgrp(nullptr, list), gi = 1; g != nullptr;
             g = tulvmcfg_nextgrp(g, list), ++gi)
            if (std::strcmp(g, grpname) == 0) break;
        if (g == nullptr) return nullptr;
        for (d = tulvmcfg_nextdev(g, nullptr), di = 1; d != nullptr;
             d = tulvmcfg_nextdev(g, d), ++di)
            if (devname[0] == '\0' || std::strcmp(d->name, devname) == 0) break;
        if (d == nullptr) return nullptr;
    } else {
        g = grpat(pos->grpcur, list);
        cfgdev* at = g != nullptr ? devat(g, pos->devcur) : nullptr;
        if (at == nullptr) {
            *err = EX_INVARG;
            return MON_TARG_FAILED;
        }
        gi = pos->grpcur;
        if (stay) {
            d = at;
            di = pos->devcur;
        } else if (devname[0] == '\0') {
            // With a devname and no stay, d remains null: a walk for one named device ends after
            // it.
            d = tulvmcfg_nextdev(g, at);
            di = pos->devcur + 1;
        }
        if (d == nullptr) return nullptr;
    }
    // The position moves only once a device is found, but before mon_gettarg runs, so an error
    // reported there does not hold the walk back.
    pos->devcur = di;
    pos->grpcur = gi;
    const char* gcur = g;
    return mon_gettarg(g, "", d, &gcur, 0x01, err, list, req);
}
