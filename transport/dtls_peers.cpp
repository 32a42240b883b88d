// The configured IP command devices, resolved once, as DTLS peers.
#include "transport/dtls_peers.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "model/command_devices.h"
#include "model/ip_command_names.h"
#include "model/socket_address.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "transport/udp_endpoint.h"

namespace {

std::vector<dtls_peer> rows;

bool sameaddr(const cfg_sockaddr* a, const cfg_sockaddr* b) {
    uint8_t x[16];
    uint8_t y[16];
    if (cmr_addr16(a, x) != 0 || cmr_addr16(b, y) != 0) return false;
    return a->hdr.port == b->hdr.port && std::memcmp(x, y, sizeof x) == 0;
}

// Splits "IPCMD-addr-port[-unit]" (with or without the namespace prefix).
bool splitname(const char* name, dtls_peer* row) {
    if (!isipcmdname(name)) return false;
    const char* a = std::strchr(name, '-');
    if (a == nullptr) return false;
    ++a;
    const char* p = std::strchr(a, '-');
    if (p == nullptr) return false;
    size_t alen = static_cast<size_t>(p - a);
    ++p;
    const char* end = std::strchr(p, '-');
    size_t plen = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (alen == 0 || alen >= sizeof row->addrtext || plen == 0 || plen >= sizeof row->porttext)
        return false;
    std::memcpy(row->addrtext, a, alen);
    row->addrtext[alen] = '\0';
    std::memcpy(row->porttext, p, plen);
    row->porttext[plen] = '\0';
    std::snprintf(row->name, sizeof row->name, "%s", name);
    uint8_t v4[4];
    uint8_t v6[16];
    row->literal = cfg_dotted(row->addrtext, v4) || dl_inet_pton(DL_AF_INET6, row->addrtext, v6);
    return true;
}

void resolve(dtls_peer* row) {
    std::memset(&row->addr, 0, sizeof row->addr);
    if (auto sa = ipcmd_nametoaddr(row->addrtext, row->porttext)) {
        row->addr = *sa;
        return;
    }
    dg_logf("[dtls_client] WARNING : IPCMD name (%s) does not resolve.\n", row->name);
}

}  // namespace

int dtls_peers_load() {
    rows.clear();
    for (cmddev_ent* e = cmddev_first(); e != nullptr; e = cmddev_next(e)) {
        dtls_peer row{};
        if (!splitname(e->name, &row)) continue;
        resolve(&row);
        rows.push_back(row);
    }
    return static_cast<int>(rows.size());
}

const dtls_peer* dtls_peer_find(const cfg_sockaddr* peer) {
    if (peer == nullptr) return nullptr;
    for (const dtls_peer& r : rows)
        if (r.addr.hdr.family != 0 && sameaddr(&r.addr, peer)) return &r;
    return nullptr;
}

const dtls_peer* dtls_peer_refresh(const cfg_sockaddr* peer) {
    for (dtls_peer& r : rows) {
        if (r.addr.hdr.family != 0 && sameaddr(&r.addr, peer)) {
            resolve(&r);
            return &r;
        }
    }
    return nullptr;
}

int dtls_peer_count() {
    return static_cast<int>(rows.size());
}

void dtls_peers_reset() {
    rows.clear();
    rows.shrink_to_fit();
}
