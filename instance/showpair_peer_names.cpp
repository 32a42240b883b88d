// Group and device names of an answered volume, from the configuration.
#include "instance/showpair_peer_names.h"

#include <cstring>

#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "protocol/command_bodies.h"

namespace {

// The volume's array serial: the device line's own, else its unit's.
int32_t devserial(const cfgdev* d) {
    return d->serial != -1 ? d->serial : cmdunit_serial_uid(d->uid);
}

// The first LDEV the array named for the device at start-up; a device
// without that answer counts by its configured LDEV.
int32_t devldev(const cfgdev* d) {
    if (lb_getbe(d->ldevinfo, 2) != 0) return static_cast<int32_t>(lb_getbe(d->ldevinfo + 2, 2));
    return d->serial != -1 ? d->ldev : -1;
}

void putname(uint8_t* to, const char* name) {
    memcpy(to, name, strnlen(name, CFG_NAMESZ - 1));
}

}  // namespace

void showpair_peernames(lcmd_body* answer, int32_t serial, int32_t ldev, int32_t mun,
                        bool localcopy) {
    uint8_t* d = answer->lb_data;
    memset(d + SPNAME_GROUP, 0, SPNAME_END - SPNAME_GROUP);
    for (const char* g = tulvmcfg_nextgrp(nullptr, 0); g != nullptr; g = tulvmcfg_nextgrp(g, 0)) {
        for (cfgdev* v = tulvmcfg_nextdev(g, nullptr); v != nullptr; v = tulvmcfg_nextdev(g, v)) {
            // a local-copy MU is a plain number in the configuration, a
            // remote-copy MU none (0) or a journal MU (h<n>)
            if (v->mun != mun || (v->mukind == CFG_MU_MU) != localcopy) continue;
            if (devserial(v) != serial || devldev(v) != ldev) continue;
            putname(d + SPNAME_GROUP, g);
            putname(d + SPNAME_DEVICE, v->name);
            return;
        }
    }
}
