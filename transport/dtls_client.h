// The DTLS client: with TULVM_ENC_MODE CIPHER, the datagrams that the IP
// command device client exchanges with configured IP command devices travel
// through DTLS sessions (transport/dtls_session.h); every other datagram (to
// and from partner instances) stays plain UDP. The UDP transport
// (transport/udp_endpoint.h, scmcrio ops 2, 5 and 8) asks is_ipcmd_intulvmcmd
// for each datagram and sends or reads through dtls_send / dtls_recv; a send
// on the client's socket to any other peer fails (dtls_sendroute).
//
// Only the IP command device client's socket carries DTLS (its endpoint,
// transport/ip_command_client.h; closing it ends the sessions). Any other
// socket serves the partner instances and stays plain UDP (the relay passes
// commands on through the client's socket under CIPHER).
//
// Session lifetime: a session idle for more than DTLS_SESSION_IDLE seconds of
// the suite's clock is replaced before its next use; a read failure or
// DTLS_RECV_TRIES want-reads in a row drop it.
//
// Log and trace lines carry "[dtls_client]". One thread at a time.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "transport/dtls_session.h"

inline constexpr int64_t DTLS_SESSION_IDLE = 3600;  // seconds
inline constexpr int DTLS_RECV_TRIES = 51;

// Binding installed as the configuration reader's sslbind hook (tulvmd):
// openssl_dll, then the table of configured IP command devices
// (transport/dtls_peers.h), and under TULVM_ENC_SERVER_AUTH DISABLE the
// warning "[dtls_client] WARNING : Server authentication is disabled; the
// certificates of IP command devices are not checked.\n" to the log and the
// event log. 0, or openssl_dll's code.
int dtls_cfgbind();

// The IP command device client's socket (-1: none). Test seam: a socket set
// here stands in for the client's (-1 restores the client's own).
void dtls_setclientsock(int sock);
int dtls_clientsock();

// The bytes of a peer address that identify it: 16 (IPv4), 28 (IPv6), else 0.
uint32_t dtls_addrlen(const cfg_sockaddr* peer);

// 1 when peer is one of the configured IP command devices (ipcmdcmp over the
// names, transport/dtls_peers.h), 0 when not (also with no names or family
// 0), -1 for a null peer (logged) or a failed comparison.
int is_ipcmd_intulvmcmd(const cfg_sockaddr* peer);

// How a datagram of the socket to peer travels: plain UDP (any socket but
// the client's, or TULVM_ENC_MODE not CIPHER), through DTLS (the client's
// socket and a configured IP command device), or not at all: under CIPHER
// nothing leaves the client's socket in clear, so a peer that no configured
// device matches is barred (logged: "[dtls_client][dtls_sendroute] ERROR :
// (addr = %s, port = %d) is not a configured IP command device; nothing is
// sent in clear. (cipher mode)\n"), and a failed comparison is an error.
enum : int {
    DTLS_ROUTE_PLAIN = 0,
    DTLS_ROUTE_DTLS = 1,
    DTLS_ROUTE_ERROR = -1,
    DTLS_ROUTE_BARRED = -2,
};
int dtls_sendroute(int sock, const cfg_sockaddr* peer);

// The peer's usable session: found and fresh (re-connecting the socket to the
// peer when more than one command device is configured), or refreshed after
// an idle hour (the peer's name is resolved again), or created. Null on
// failure (logged).
dtls_session* prepare_session(int sock, const cfg_sockaddr* peer, uint32_t addrlen);

// Writes one datagram through the peer's session: the bytes written (at least
// 1), or 0 / a negative value on failure (a write failure keeps the session).
int dtls_send(int sock, const void* data, int len, const cfg_sockaddr* peer, uint32_t addrlen);

// Reads one datagram through the peer's session: the bytes read (at least 1),
// or 0 / a negative value on failure (the session is then deleted).
int dtls_recv(int sock, void* buf, int size, const cfg_sockaddr* peer, uint32_t addrlen);

// Called before the transport closes a UDP socket: for the client's socket
// under CIPHER, deletes every session (close-notify), frees the context and
// unloads the libraries. 0.
int dtls_close(int sock);

// Test seam: counters of what the client did, and a reset of the client
// state (the sessions and the context are reset by dtls_session_reset).
struct dtls_client_counts {
    int reconnects;  // connects of a fresh session's socket to its peer
    int created;     // sessions created
    int refreshed;   // sessions replaced after an idle hour
};
const dtls_client_counts& dtls_client_counters();
void dtls_client_reset();
