// The configured IP command devices as DTLS peers: the name comparison per
// datagram and the cache of peers that matched.
#include "transport/dtls_peers.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "model/ip_command_names.h"
#include "model/socket_address.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "transport/udp_endpoint.h"

namespace {

// Decides whether a datagram's peer is a configured IP command device, by splitting configured
// names into address and port texts and comparing both with the peer. dtls_peer_match looks in
// rows first and walks the names only on a miss; a match is added to rows, which nothing else
// fills. A row pointer it hands out lasts until the next change of rows, since adding or erasing
// can move or end the element. dtls_peers_load empties rows and tries out the names at the
// configuration read; dtls_peer_refresh drops a single row.
std::vector<dtls_peer> rows;

constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Both peers are brought to 16 bytes before comparing; one that cmr_addr16 cannot convert equals
// nothing, not even itself.
bool sameaddr(const cfg_sockaddr* a, const cfg_sockaddr* b) {
    uint8_t x[16];
    uint8_t y[16];
    if (cmr_addr16(a, x) != 0 || cmr_addr16(b, y) != 0) return false;
    return a->hdr.port == b->hdr.port && std::memcmp(x, y, sizeof x) == 0;
}

// The IPv4 address of the peer (an IPv4 peer, or an IPv4-mapped IPv6 one).
bool v4of(const cfg_sockaddr* peer, uint8_t out[4]) {
    if (peer->hdr.family == DL_AF_INET) {
        std::memcpy(out, &peer->in.sin_addr, 4);
        return true;
    }
    const auto* a = reinterpret_cast<const uint8_t*>(&peer->in6.sin6_addr);
    if (peer->hdr.family != DL_AF_INET6 || std::memcmp(a, kMapped, sizeof kMapped) != 0)
        return false;
    std::memcpy(out, a + 12, 4);
    return true;
}

void dotted(const uint8_t a[4], char out[16]) {
    std::snprintf(out, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

// Splits the name into its address and port texts (the unit number behind a
// third "-" is not part of the port). False for a name without the port's "-".
bool split(const char* name, dtls_peer* row) {
    // Works on a copy because the separators are overwritten. For example "IPCMD-hosta-31001-2"
    // gives the address "hosta" and the port "31001"; the "-2" is cut off.
    char work[64];
    std::snprintf(work, sizeof work, "%s", name);
    char* a = std::strchr(work, '-');
    if (a == nullptr) return false;
    ++a;
    char* p = std::strchr(a, '-');
    if (p == nullptr) return false;
    *p++ = '\0';
    if (char* end = std::strchr(p, '-'); end != nullptr) *end = '\0';
    std::snprintf(row->addrtext, sizeof row->addrtext, "%s", a);
    std::snprintf(row->porttext, sizeof row->porttext, "%s", p);
    std::snprintf(row->name, sizeof row->name, "%s", name);
    uint8_t v4[4];
    uint8_t v6[16];
    // Selects the certificate check later on: by IP address when true, by host name when false.
    row->literal = cfg_dotted(row->addrtext, v4) || dl_inet_pton(DL_AF_INET6, row->addrtext, v6);
    return true;
}

// ipcmdcmp, with the row of a match.
int compare(const cmddev_ent* ent, const cfg_sockaddr* peer, dtls_peer* row) {
    if (ent == nullptr || peer == nullptr) {
        dg_logf("[dtls_client][ipcmdcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    // Command devices of other kinds are a plain mismatch. This is tested before split, whose
    // failure is an error and would end the walk in dtls_peer_match.
    if (!isipcmdname(ent->name)) return 1;
    if (!split(ent->name, row)) return -1;
    // The address goes first, so the port is looked at only for a matching address. row->addr is
    // set on a full match alone.
    int rc = ipaddrcmp(row->addrtext, peer);
    if (rc == 0) rc = portcmp(row->porttext, peer);
    if (rc == 0) row->addr = *peer;
    return rc;
}

const dtls_peer* cached(const cfg_sockaddr* peer) {
    for (const dtls_peer& r : rows)
        if (sameaddr(&r.addr, peer)) return &r;
    return nullptr;
}

}  // namespace

int ipcmdcmp(const cmddev_ent* ent, const cfg_sockaddr* peer) {
    dtls_peer row{};
    return compare(ent, peer, &row);
}

int ipaddrcmp(const char* text, const cfg_sockaddr* peer) {
    if (text == nullptr || peer == nullptr) {
        dg_logf("[dtls_client][ipaddrcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    uint8_t v4[4];
    const bool isv4 = v4of(peer, v4);
    char d[16];
    // d is filled for an IPv4 peer alone; the branch below that reads it tests isv4 too.
    if (isv4) {
        dotted(v4, d);
        if (std::strcmp(d, text) == 0) return 0;
    } else if (peer->hdr.family == DL_AF_INET6) {
        uint8_t a[16];
        if (dl_inet_pton(DL_AF_INET6, text, a) == 1 &&
            std::memcmp(a, &peer->in6.sin6_addr, sizeof a) == 0)
            return 0;
    }
    const hostent* h = gethostbyname6(text);
    // A name that does not resolve is a mismatch, not an error, so the remaining names still get
    // their turn. Of several resolved addresses the first one counts.
    if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) return 1;
    if (h->h_addrtype == DL_AF_INET && h->h_length == 4 && isv4) {
        char r[16];
        dotted(reinterpret_cast<const uint8_t*>(h->h_addr_list[0]), r);
        return std::strcmp(r, d) == 0 ? 0 : 1;
    }
    if (h->h_addrtype == DL_AF_INET6 && h->h_length == 16 && peer->hdr.family == DL_AF_INET6)
        return std::memcmp(h->h_addr_list[0], &peer->in6.sin6_addr, 16) == 0 ? 0 : 1;
    return 1;
}

int portcmp(const char* text, const cfg_sockaddr* peer) {
    if (text == nullptr || peer == nullptr) {
        dg_logf("[dtls_client][portcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    char dec[8];
    std::snprintf(dec, sizeof dec, "%u", static_cast<unsigned>(ntohs(peer->hdr.port)));
    // Text against text: port 31001 becomes "31001", which "031001" does not equal.
    if (std::strcmp(dec, text) == 0) return 0;
    const servent* s = getservbyname(text, nullptr);
    // s_port and hdr.port are both in network byte order, so they compare without conversion.
    return (s != nullptr && static_cast<uint16_t>(s->s_port) == peer->hdr.port) ? 0 : 1;
}

int dtls_peer_match(const cfg_sockaddr* peer, const dtls_peer** row) {
    if (row != nullptr) *row = nullptr;
    if (peer == nullptr) return -1;
    if (const dtls_peer* c = cached(peer); c != nullptr) {
        if (row != nullptr) *row = c;
        return 1;
    }
    const int n = cmddev_count();
    int i = 0;
    for (cmddev_ent* e = cmddev_first(); e != nullptr && i < n; e = cmddev_next(e), ++i) {
        dtls_peer r{};
        const int rc = compare(e, peer, &r);
        if (rc < 0) return -1;
        if (rc == 0) {
            rows.push_back(r);
            // Taken after push_back, which may move the whole vector; row pointers handed out
            // earlier may be stale from here on.
            if (row != nullptr) *row = &rows.back();
            return 1;
        }
    }
    return 0;
}

const dtls_peer* dtls_peer_find(const cfg_sockaddr* peer) {
    const dtls_peer* r = nullptr;
    return dtls_peer_match(peer, &r) == 1 ? r : nullptr;
}

int dtls_peer_refresh(const cfg_sockaddr* peer) {
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (peer != nullptr && sameaddr(&it->addr, peer)) {
            rows.erase(it);
            return 1;
        }
    }
    return 0;
}

int dtls_peers_load() {
    // The trial comparisons below go to compare directly and add no row, so the cache is still
    // empty when this returns.
    rows.clear();
    int names = 0;
    for (cmddev_ent* e = cmddev_first(); e != nullptr; e = cmddev_next(e)) {
        if (!isipcmdname(e->name)) continue;
        ++names;
        dtls_peer r{};
        std::optional<cfg_sockaddr> sa;
        // A name without a port leaves sa empty and so gets the same warning as one that does not
        // resolve.
        if (split(e->name, &r)) sa = ipcmd_nametoaddr(r.addrtext, r.porttext);
        if (!sa) {
            dg_logf("[dtls_client] WARNING : IPCMD name (%s) does not resolve.\n", e->name);
        } else if (compare(e, &*sa, &r) != 0) {
            dg_logf(
                "[dtls_client] WARNING : IPCMD name (%s) does not name its own address and "
                "port; nothing is sent to it under CIPHER.\n",
                e->name);
        }
    }
    return names;
}

int dtls_peer_count() {
    return static_cast<int>(rows.size());
}

void dtls_peers_reset() {
    rows.clear();
    rows.shrink_to_fit();
}
