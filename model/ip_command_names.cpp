// IP command device names: resolution, the name tests and the
// allowed-instance walk.
#include "model/ip_command_names.h"

#include <cstddef>
#include <cstring>

#include "model/command_devices.h"
#include "model/socket_address.h"
#include "model/unit_table.h"

std::optional<cfg_sockaddr> ipcmd_nametoaddr(const char* addr, const char* port) {
    if (addr == nullptr || port == nullptr) return std::nullopt;
    cfg_sockaddr sa{};
    bool badport = false;
    if (cfg_resolve(addr, port, true, &sa, &badport) != CFG_RES_OK) return std::nullopt;
    // A port that does not fit 16 bits would address another service.
    if (badport || sa.hdr.port == 0) return std::nullopt;
    return sa;
}

int isipcmdname(const char* name) {
    if (name == nullptr) return 0;
    return (std::strncmp(name, IPCMD_NSPREFIX, sizeof IPCMD_NSPREFIX - 1) == 0 ||
            std::strncmp(name, IPCMD_PREFIX, sizeof IPCMD_PREFIX - 1) == 0)
               ? 1
               : 0;
}

namespace {

int isipcmd_phys(int ix) {
    cmddev_ent* ent = cmdunit_curdev_ix(ix);
    if (ent == nullptr) ent = cmddev_nextalt(nullptr, ix);
    return ent != nullptr ? isipcmdname(ent->name) : 0;
}

}  // namespace

int cmdunit_isipcmd_ix(int ix) {
    if (ix < 0 || ix >= tulvmcfg_nphysunit()) return 0;
    return isipcmd_phys(ix);
}

int cmdunit_isipcmd_uid(int uid) {
    if (uid < 0 || uid >= tulvmcfg_nuid()) return 0;
    int ix = vunit_toix(uid);
    if (ix >= tulvmcfg_nphysunit()) ix = vdkc_physunit(ix);
    if (ix < 0 || ix >= tulvmcfg_nphysunit()) return 0;
    return isipcmd_phys(ix);
}

const cfg_sockaddr* tulvmcfg_nextallow(const cfg_sockaddr* prev) {
    cfginst* head = cfg_allowhead();
    cfginst* at = head;
    if (prev != nullptr) {
        // The entry that holds prev: its address lies at a fixed offset.
        at =
            reinterpret_cast<cfginst*>(reinterpret_cast<uintptr_t>(prev) - offsetof(cfginst, addr));
    }
    cfginst* next = at->next;
    return next == head ? nullptr : &next->addr;
}
