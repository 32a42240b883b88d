// The configured IP command devices as DTLS peers: whether a datagram's peer
// is one of the "IPCMD-<address>-<port>[-<unit>]" names of the configuration
// (ipcmdcmp over the names, in list order), and the address text that the
// peer's certificate must carry.
//
// The names are compared per datagram, as written: the address text as the
// peer's address (dotted IPv4, an IPv6 text, or a host name resolved at that
// moment), the port text as the peer's port in decimal or as a service name.
// A name whose port is written otherwise (leading zeros, say) names no peer.
//
// Cache: a peer once matched keeps its row (the name's address text for the
// certificate check) until the configuration is read again or its session is
// refreshed after an idle hour; so a host name is not resolved for every
// datagram. Peers that match no name are never cached: a device whose name
// resolves later is found then.
//
// Not thread-safe: the instance's main thread only.
#pragma once

#include <cstdint>

#include "model/command_devices.h"
#include "model/config_records.h"

struct dtls_peer {
    cfg_sockaddr addr;  // the peer that matched
    char addrtext[64];  // the address text of the name
    char porttext[64];  // the port text of the name (a number or a service)
    bool literal;       // the address text is an IPv4 or IPv6 address, not a host name
    char name[64];      // the command-device name as configured
};

// 0 when the entry names an IP command device at the peer's address and
// port, 1 when not (also for a name that is no IP command device name), -1 on
// an error: a null argument ("[dtls_client][ipcmdcmp] ERROR : Internal error
// occurred.\n") or an IP command device name without a port.
int ipcmdcmp(const cmddev_ent* ent, const cfg_sockaddr* peer);

// 0 when text denotes the peer's address (an IPv4 peer: its dotted form;
// an IPv6 peer: the 16 bytes of the IPv6 text; else the text resolved, an
// IPv4 answer matching an IPv4 peer and an IPv6 answer an IPv6 peer), 1 when
// not, -1 for a null argument ("[dtls_client][ipaddrcmp] ERROR : Internal
// error occurred.\n"). An IPv4-mapped IPv6 peer compares as its IPv4 address.
int ipaddrcmp(const char* text, const cfg_sockaddr* peer);

// 0 when text is the peer's port written in decimal, or a service name
// (any protocol) with that port; 1 when not; -1 for a null argument
// ("[dtls_client][portcmp] ERROR : Internal error occurred.\n").
int portcmp(const char* text, const cfg_sockaddr* peer);

// 1 when a configured name matches the peer (*row, when given, is its row),
// 0 when none does, -1 when a comparison failed. Names are walked in list
// order, bounded by their number.
int dtls_peer_match(const cfg_sockaddr* peer, const dtls_peer** row);

// The row of the peer (dtls_peer_match), or null.
const dtls_peer* dtls_peer_find(const cfg_sockaddr* peer);

// Forgets the cached row of the peer, so that its name is compared (and
// resolved) again at the next datagram. 1 when a row was cached, else 0.
int dtls_peer_refresh(const cfg_sockaddr* peer);

// At the configuration read: forgets every cached row and logs each IP
// command device name that cannot be served under CIPHER: "[dtls_client]
// WARNING : IPCMD name (%s) does not resolve.\n" when its address or port
// does not resolve now, "[dtls_client] WARNING : IPCMD name (%s) does not
// name its own address and port; nothing is sent to it under CIPHER.\n" when
// it resolves to a peer that the comparison does not accept (a port written
// with leading zeros, say). Returns the number of IP command device names.
int dtls_peers_load();

// The number of cached rows.
int dtls_peer_count();

// Test seam: empties the cache.
void dtls_peers_reset();
