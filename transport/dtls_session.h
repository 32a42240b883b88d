// DTLS sessions toward IP command devices: one client context per process
// (cipher suites and certificate authority of the configuration) and a list
// of sessions, one per peer address, each with its SSL object and datagram
// BIO over the IP command device client's UDP socket. OpenSSL is reached only
// through g_fp (transport/openssl_binding.h), which must be bound.
//
// Server authentication (TULVM_ENC_SERVER_AUTH ENABLE, the default): a new
// session is kept only when the peer's chain verifies against the CA file and
// its certificate names the peer: the IP address (subject alternative name)
// when the IP command device name gives an address, the DNS name when it
// gives a host name (transport/dtls_peers.h). DISABLE accepts any
// certificate; every new session then traces a warning.
//
// Session time (lastuse) is counted in seconds of the suite's clock
// (platform/clock_timers.h), so a stepped clock drives the refresh rule.
//
// Releasing: a deleted session's SSL object (and the BIO it owns) is always
// freed, also after a failed set-up or handshake.
//
// Log and trace lines carry "[session]" (handshake and shutdown:
// "[dtls_client]"). No locks: one thread at a time.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "transport/openssl_binding.h"

struct dtls_session {
    dtls_session* next;
    dtls_session* prev;
    cfg_sockaddr peer;  // the peer as the caller gave it (family 2 or 23)
    uint32_t addrlen;   // bytes of peer that identify it (at most 32)
    ssl_st* ssl;        // null once shut down
    bio_st* bio;        // owned by ssl once attached
    int64_t lastuse;    // seconds of the suite's clock at the last read or write
    int sock;           // the UDP socket the session runs on
};

inline constexpr char DTLS_DEFAULT_CIPHERS[] =
    "DHE+AESGCM:RSA+AESGCM:DHE+CAMELLIA:DHE+AES:RSA+CAMELLIA:RSA+AES:!DSS:!PSK:!SRP:@STRENGTH";
inline constexpr char DTLS_DEFAULT_CAFILE[] =
    "/TULVM/usr/auth/tulvm.pem";  // below the install root
inline constexpr int DTLS_CONNECT_TRIES = 50;
inline constexpr int DTLS_SHUTDOWN_TRIES = 30;
inline constexpr int DTLS_WAIT_MS = 100;

// Creates the context when there is none: the configured cipher list (or
// DTLS_DEFAULT_CIPHERS), verify depth 0, read-ahead, and under server
// authentication the CA file (TULVM_ENC_CA_ROOT, else <root>
// DTLS_DEFAULT_CAFILE). 0; -1 no context, -2 invalid cipher list, -3 CA path
// longer than 4096, -4 CA file not loadable. A failure frees the context
// (ssl_close).
int ssl_init();

// Fills rec for the peer: SSL object, socket non-blocking, datagram BIO (not
// closing the socket) with a 100 ms receive time-out and the peer as its
// connected address. 0; -1 bad argument (null, addrlen above 32), -2 SSL_new,
// -3 non-blocking mode, -4 BIO_new_dgram; on failure nothing stays allocated.
int session_setdata(int sock, const cfg_sockaddr* peer, uint32_t addrlen, dtls_session* rec);

// A new, connected and (under server authentication) verified session, not
// yet in the list; null on any failure.
dtls_session* session_create(int sock, const cfg_sockaddr* peer, uint32_t addrlen);

// Appends rec at the tail of the list. 0.
int session_append(dtls_session* rec);

// Shuts rec down (close-notify), frees its SSL object, unlinks and frees it.
// release is kept for the callers' intent (1 from session_delete_all); the
// SSL object is freed either way. 0, or -1 when the list is empty or rec null.
int session_delete(dtls_session* rec, int release);

// Deletes the head session until the list is empty. 0.
int session_delete_all();

// The session whose peer has addrlen and the same bytes, or null.
dtls_session* session_search(const cfg_sockaddr* peer, uint32_t addrlen);

// 0 same length and bytes, 1 not, -1 null argument (logged).
int session_addr_cmp(const dtls_session* rec, const cfg_sockaddr* peer, uint32_t addrlen);

// Traces protocol, cipher and certificate of a connected session, logs the
// negotiated protocol and cipher, and reports a certificate outside its
// validity period (log and event-log warning; the session is not refused for
// it here).
void certinfo_log(dtls_session* rec);

// The handshake: at most DTLS_CONNECT_TRIES tries with 100 ms waits. 0, or -1.
int dtls_connect(int sock, dtls_session* rec);

// Close-notify: up to DTLS_SHUTDOWN_TRIES tries with 100 ms waits; 0 whether
// or not the peer answered; -1 for a null record or a failed connect.
int dtls_shutdown(dtls_session* rec);

// Frees the context and cleans up the library state. 0.
int ssl_close();

// The list's head (null when empty) and the context's presence, for tests
// and the client.
dtls_session* session_head();
int ssl_hasctx();

// Seconds of the suite's clock.
int64_t dtls_now();

// Test seam: drops every session (freeing them without close-notify) and the
// context.
void dtls_session_reset();
