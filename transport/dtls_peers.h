// The configured IP command devices as DTLS peers: each "IPCMD-<address>-
// <port>[-<unit>]" name of the configuration resolved once to its socket
// address, with the address text that the peer's certificate must carry.
//
// Why a table: the transport asks for every datagram whether its peer is
// such a device, and must not resolve host names each time; the certificate
// check needs the name as written (an address for an IP address match, a
// host name for a DNS name match). Names are resolved when the table is
// loaded (at the configuration read); a session that is refreshed re-resolves
// its own row (dtls_peer_refresh).
//
// Not thread-safe: the instance's main thread only.
#pragma once

#include <cstdint>

#include "model/config_records.h"

struct dtls_peer {
    cfg_sockaddr addr;  // family 0 while the name does not resolve
    char addrtext[64];  // the address text of the name
    char porttext[32];  // the port text of the name (a number or a service)
    bool literal;       // the address text is an IPv4 or IPv6 address, not a host name
    char name[64];      // the command-device name as configured
};

// Rebuilds the table from the command-device names of the configuration
// (model/command_devices.h). Names that are not IP command device names are
// skipped; a name whose address or port does not resolve stays in the table
// unresolved (it matches no peer) and is logged once:
// "[dtls_client] WARNING : IPCMD name (%s) does not resolve.\n".
// Returns the number of rows.
int dtls_peers_load();

// The row whose resolved address and port are the peer's (IPv4 and
// IPv4-mapped IPv6 compare as one address), or null.
const dtls_peer* dtls_peer_find(const cfg_sockaddr* peer);

// Resolves the row of the peer again (the name may now name another
// address). Returns the row as it was found before the refresh (its address
// may have changed), or null when no row has this peer.
const dtls_peer* dtls_peer_refresh(const cfg_sockaddr* peer);

int dtls_peer_count();

// Test seam: empties the table.
void dtls_peers_reset();
