// UDP endpoints of the remote datagrams (protocol/remote_datagram.h): create
// and bind, send with retry, receive (blocking or within a budget of ticks),
// wait for readiness, close. Remote messaging between instances
// (transport/remote_messaging.h) works through these operations only.
//
// Addresses are kept as the configuration keeps them (cfg_sockaddr: family 2
// or 23, port in network byte order) and become the platform's sockaddr only
// at the socket call. Sockets are non-blocking; a blocking wait goes through
// scmcselect (poll()).
//
// Error records carry the source name stulvmc, are reported at once and
// cleared. Not thread-safe: one thread uses an endpoint at a time.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "model/config_records.h"
#include "protocol/remote_datagram.h"

enum : uint64_t { CMR_REPVALID = 0xABFDE };  // validity mark of a ready instance endpoint

// Readiness flags of scmcselect.
enum : int16_t { CMR_SEL_READ = 1, CMR_SEL_WRITE = 4 };

// Operation codes of scmcrio. (Op 1, a receive in 2-second slices that
// re-associates the socket with the last destination, has no caller here.)
enum : int {
    CMR_IO_SND = 2,        // send; retried on interruption and while out of buffers
    CMR_IO_RCV = 5,        // receive, waiting as long as it takes
    CMR_IO_SNDONCE = 6,    // send once, result ignored
    CMR_IO_RCVBUDGET = 8,  // receive within the budget of ticks (0: only what is queued)
};

// The remote endpoint record.
struct cm_rep {
    int sock;           // UDP socket, -1 when closed
    int16_t reqflags;   // readiness asked of scmcselect: CMR_SEL_*
    int16_t resflags;   // readiness found (only ever set by scmcselect)
    uint64_t valid;     // CMR_REPVALID once the instance's endpoint is ready
    int32_t seqno;      // last sequence number used on this endpoint
    uint64_t reserved;  // 0
    cfg_sockaddr own;   // the bound address
    cfg_sockaddr peer;  // destination of the next send; source of the last datagram read
};

// Creates a UDP socket of own's family and binds it to own. Logs "TULVM set
// to IPv4 ( INET  value = 2)\n" or "TULVM set to IPv6 ( INET6 value =
// 23)\n", and a warning for the any-address; once bound "TULVM remote
// endpoint bound to 'IP addr=%s, port=%s'\n". 0, or -1: port 0 ("ERROR:
// scmcfg[Can't set to sin_port ]\n"), "@socket", or "@bind" with "Check 'IP
// addr=%s, port=%s'\n" (the socket is closed again).
int scmcrepcr(cm_rep* ep, const cfg_sockaddr* own);

// Sends (ops 2, 6: to ep->peer, size = the header's data length + 56) or
// receives (ops 5, 8: into msg, at least CMR_MAXMSG bytes; the source goes to
// ep->peer). A send writes the sender family other than 2 as 6, and adjusts
// the peer to the endpoint's family (IPv4 peer of an IPv6 endpoint:
// ::ffff:a.b.c.d; IPv4-mapped peer of an IPv4 endpoint: plain IPv4).
// Both take the route of dtls_sendroute first (transport/dtls_client.h):
// through the peer's DTLS session, or nothing at all (-1) where it bars the
// peer; op 6 ignores only the result of the send itself.
// Op 2 sends again after an interruption, and after "no buffer space" or a
// full socket once the socket is writable (200-tick slices, no limit).
// A receive converts the header of a datagram of the other byte order
// (class, return code, data length) and accepts it only when the bytes read
// are at least 56, at most CMR_MAXMSG and equal to data length + 56;
// otherwise it returns CMR_RCV_BADSIZE with the source in ep->peer and logs
// nothing: the caller judges the sender first and then logs
// "ERROR:scmcrio[invalid %s]\n" with "@recvfrom" (a stranger's junk must not
// reach the log).
// budget (op 8) counts ticks; every return charges it the milliseconds
// really spent, the rest rounded down to whole ticks; null for other ops.
// Results: 0; -1 failure, nothing read, or a failed DTLS read; -2
// (CMR_RCV_BADSIZE); -3 the socket is gone.
int scmcrio(int op, cm_rep* ep, void* msg, int32_t* budget);
enum : int { CMR_RCV_BADSIZE = -2 };

// Waits at most ticks (negative: no limit) until one of the n endpoints is
// ready as its reqflags ask; sets resflags of the ready ones. The number
// ready, 0 on time-out or interruption, negative after an "@select" record.
int scmcselect(cm_rep* eps, int n, int32_t ticks);

// Closes the socket (sock -1). Async-signal-safe.
void scmcrclose(cm_rep* ep);

// Converts between the configuration's address form and the platform's.
// cfg_to_native: the length of the native address, 0 for an unknown family.
socklen_t cmr_tonative(const cfg_sockaddr* a, sockaddr_storage* out);
// 0, or -1 for a family other than AF_INET / AF_INET6.
int cmr_fromnative(const sockaddr* sa, socklen_t len, cfg_sockaddr* out);

// Writes the IPv4-mapped or plain 16-byte form of a's address into out (IPv4
// a.b.c.d becomes ::ffff:a.b.c.d), so that both families compare as one.
// 0, or -1 for an unknown family.
int cmr_addr16(const cfg_sockaddr* a, uint8_t out[16]);

// Test seam of the module: the send call (null: sendto).
struct udp_endpoint_rec {
    ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t tolen);
};
extern udp_endpoint_rec udp_endpoint_state;
void udp_endpoint_reset();
