// UDP endpoints of the remote datagrams: create and bind, send with retry,
// receive with the size and byte-order checks every receiver relies on, wait
// for readiness, close.
#include "transport/udp_endpoint.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/config_queries.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "platform/log_throttle.h"
#include "transport/dtls_client.h"

udp_endpoint_rec udp_endpoint_state;

namespace {
// Lines a peer can cause at will, each kind at most once a second.
struct udp_limits_rec {
    dg_lograte readfail;  // a failed DTLS read
    dg_lograte sendfail;  // a failed DTLS send
};
udp_limits_rec udp_limits;
}  // namespace

namespace {

const char SRC[] = "stulvmc";
#define SETERR(kind, ...) dg_seterr((kind), SRC, __LINE__, __VA_ARGS__)

const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

ssize_t dosend(int fd, const void* buf, size_t len, const sockaddr* to, socklen_t tolen) {
    if (udp_endpoint_state.sendto) return udp_endpoint_state.sendto(fd, buf, len, 0, to, tolen);
    return ::sendto(fd, buf, len, 0, to, tolen);
}

// The address and port texts of an error record or a log line.
struct addrtext {
    char addr[65];
    char port[31];
    explicit addrtext(const cfg_sockaddr* a) {
        tulvmcfg_insttext(a, addr, sizeof addr, port, sizeof port);
    }
};

bool isany(const cfg_sockaddr* a) {
    static const uint8_t zero[16] = {};
    if (a->hdr.family == DL_AF_INET) return a->in.sin_addr.s_addr == 0;
    return memcmp(&a->in6.sin6_addr, zero, sizeof zero) == 0;
}

// The peer in the endpoint's own family: IPv4 peers of an IPv6 endpoint in
// the mapped form, mapped peers of an IPv4 endpoint as plain IPv4.
void matchfamily(const cm_rep* ep, cfg_sockaddr* peer) {
    if (ep->own.hdr.family == DL_AF_INET6 && peer->hdr.family == DL_AF_INET) {
        uint16_t port = peer->hdr.port;
        uint8_t v4[4];
        memcpy(v4, &peer->in.sin_addr, 4);
        memset(peer, 0, sizeof *peer);
        peer->hdr.family = DL_AF_INET6;
        peer->hdr.port = port;
        uint8_t* a = reinterpret_cast<uint8_t*>(&peer->in6.sin6_addr);
        memcpy(a, kMapped, 12);
        memcpy(a + 12, v4, 4);
    } else if (ep->own.hdr.family == DL_AF_INET && peer->hdr.family == DL_AF_INET6) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer->in6.sin6_addr);
        if (memcmp(a, kMapped, 12) != 0) return;
        uint16_t port = peer->hdr.port;
        uint8_t v4[4];
        memcpy(v4, a + 12, 4);
        memset(peer, 0, sizeof *peer);
        peer->hdr.family = DL_AF_INET;
        peer->hdr.port = port;
        memcpy(&peer->in.sin_addr, v4, 4);
    }
}

// Waits until the socket takes a datagram again, in slices of 200 ticks.
void waitwritable(cm_rep* ep) {
    for (;;) {
        ep->resflags = 0;
        ep->reqflags = CMR_SEL_WRITE;
        if (scmcselect(ep, 1, 200) > 0 && (ep->resflags & CMR_SEL_WRITE)) return;
    }
}

// Under TULVM_ENC_MODE CIPHER: 1 when the datagram goes through DTLS (the
// IP command device client's socket and a configured IP command device as
// the peer), 0 when it travels plain, -1 when that cannot be decided (the
// datagram then fails rather than going out in the clear). Any other socket
// serves the partner instances, whose traffic stays plain UDP.
int ciphered(const cm_rep* ep) {
    if (tulvmcfg_encmode() != 1 || ep->sock != dtls_clientsock()) return 0;
    return is_ipcmd_intulvmcmd(&ep->peer);
}

// One datagram through the peer's DTLS session; 0 or -1.
int ciphersend(cm_rep* ep, cmr_msghdr* h, int size) {
    int n = dtls_send(ep->sock, h, size, &ep->peer, dtls_addrlen(&ep->peer));
    if (n < 1) {
        addrtext t(&ep->peer);
        // an answer to each datagram from a partner's address, which can be spoofed
        dg_logratef(&udp_limits.sendfail,
                    "[stulvmc][scmcrio] ERROR : SEND to (addr = %s, port = %s, ret = %d) failed. "
                    "(cipher mode)\n",
                    t.addr, t.port, n);
        return -1;
    }
    return 0;
}

int sendop(int op, cm_rep* ep, cmr_msghdr* h) {
    if (h->datalen > CMR_MAXMSG - CMR_HDRSIZE) {
        dg_logf("ERROR:scmcrio[invalid send size=%u]\n", h->datalen);
        return -1;
    }
    if (h->sender.hdr.family != CMR_FAM_INET) h->sender.hdr.family = CMR_FAM_INET6;
    matchfamily(ep, &ep->peer);
    sockaddr_storage to;
    socklen_t tolen = cmr_tonative(&ep->peer, &to);
    size_t size = h->datalen + CMR_HDRSIZE;
    // The route is settled before anything leaves, whatever the operation:
    // under CIPHER the client's socket sends nothing in clear.
    if (int k = dtls_sendroute(ep->sock, &ep->peer); k != DTLS_ROUTE_PLAIN) {
        if (k != DTLS_ROUTE_DTLS) return -1;
        const int rc = ciphersend(ep, h, static_cast<int>(size));
        return op == CMR_IO_SNDONCE ? 0 : rc;
    }
    if (op == CMR_IO_SNDONCE) {
        dosend(ep->sock, h, size, reinterpret_cast<sockaddr*>(&to), tolen);
        return 0;
    }
    for (;;) {
        if (dosend(ep->sock, h, size, reinterpret_cast<sockaddr*>(&to), tolen) >= 0) return 0;
        if (errno == EINTR) continue;
        if (errno == ENOBUFS || errno == EAGAIN || errno == EWOULDBLOCK) {
            waitwritable(ep);
            continue;
        }
        addrtext t(&ep->peer);
        SETERR(DG_ERR_SYSCALL, "@sendto", "remote send to TULVM 'addr=%s,port=%s'\n", t.addr,
               t.port);
        dg_prtclrerr();
        return -1;
    }
}

// What is left of a budget of ticks once the milliseconds since startms
// are spent: rounded down, so that repeated short receives are charged their
// real time and never wait past the budget.
void charge(int32_t* budget, int64_t startms) {
    if (budget == nullptr) return;
    const int64_t left = int64_t{*budget} * 10 - (tm_nowms() - startms);
    *budget = left <= 0 ? 0 : static_cast<int32_t>(left / 10);
}

int rcvop(int op, cm_rep* ep, uint8_t* buf, int32_t* budget) {
    const int64_t startms = tm_nowms();
    if (op == CMR_IO_RCVBUDGET) {
        ep->resflags = static_cast<int16_t>(ep->resflags & ~CMR_SEL_READ);
        ep->reqflags = CMR_SEL_READ;
        int32_t wait = budget ? *budget : 0;
        if (scmcselect(ep, 1, wait < 0 ? 0 : wait) <= 0 || !(ep->resflags & CMR_SEL_READ)) {
            if (budget) *budget = 0;
            return -1;
        }
    }
    ssize_t n = -1;
    int k = ciphered(ep);
    if (k < 0) {
        charge(budget, startms);
        return -1;
    }
    if (k == 1) {
        n = dtls_recv(ep->sock, buf, CMR_MAXMSG, &ep->peer, dtls_addrlen(&ep->peer));
        if (n < 1) {
            // one failed read may take seconds: it is charged like any other
            charge(budget, startms);
            if (dg_logpass(&udp_limits.readfail)) {
                addrtext t(&ep->peer);
                dg_logf(
                    "[stulvmc][scmcrio] ERROR : READ from (addr = %s, port = %s, ret = %d) "
                    "failed. (cipher mode)\n",
                    t.addr, t.port, static_cast<int>(n));
            }
            return -1;
        }
    }
    for (; k == 0;) {
        if (op == CMR_IO_RCV) {
            ep->resflags = 0;
            ep->reqflags = CMR_SEL_READ;
            if (scmcselect(ep, 1, -1) < 0) return -1;
        }
        sockaddr_storage from;
        socklen_t fromlen = sizeof from;
        // MSG_TRUNC: the length of the whole datagram even when it is longer
        // than the buffer, so an oversize one is seen and refused
        n = recvfrom(ep->sock, buf, CMR_MAXMSG, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                     &fromlen);
        if (n >= 0) {
            cmr_fromnative(reinterpret_cast<sockaddr*>(&from), fromlen, &ep->peer);
            break;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && op == CMR_IO_RCV) continue;
        charge(budget, startms);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        if (errno == EBADF || errno == ENOTSOCK) return -3;
        // a partner's port unreachable, reported on a later read: nothing to read
        if (errno == ECONNREFUSED) return -1;
        SETERR(DG_ERR_SYSCALL, "@recvfrom", "remote receive\n");
        dg_prtclrerr();
        return -1;
    }
    auto* h = reinterpret_cast<cmr_msghdr*>(buf);
    bool sane = n >= CMR_HDRSIZE && n <= CMR_MAXMSG;
    if (sane && cmr_otherorder(h)) cmr_hdrswap(h);
    charge(budget, startms);
    if (!sane || static_cast<int64_t>(h->datalen) + CMR_HDRSIZE != n) return CMR_RCV_BADSIZE;
    return 0;
}

}  // namespace

socklen_t cmr_tonative(const cfg_sockaddr* a, sockaddr_storage* out) {
    memset(out, 0, sizeof *out);
    if (a->hdr.family == DL_AF_INET) {
        auto* s = reinterpret_cast<sockaddr_in*>(out);
        s->sin_family = AF_INET;
        s->sin_port = a->in.sin_port;
        s->sin_addr = a->in.sin_addr;
        return sizeof(sockaddr_in);
    }
    if (a->hdr.family == DL_AF_INET6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(out);
        s->sin6_family = AF_INET6;
        s->sin6_port = a->in6.sin6_port;
        s->sin6_flowinfo = a->in6.sin6_flowinfo;
        s->sin6_addr = a->in6.sin6_addr;
        s->sin6_scope_id = a->in6.sin6_scope_id;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

int cmr_fromnative(const sockaddr* sa, socklen_t len, cfg_sockaddr* out) {
    memset(out, 0, sizeof *out);
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        memcpy(&out->in, sa, sizeof(sockaddr_in));
        out->hdr.family = DL_AF_INET;
        return 0;
    }
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        memcpy(&out->in6, sa, sizeof(sockaddr_in6));
        out->hdr.family = DL_AF_INET6;
        return 0;
    }
    return -1;
}

int cmr_addr16(const cfg_sockaddr* a, uint8_t out[16]) {
    if (a->hdr.family == DL_AF_INET) {
        memcpy(out, kMapped, 12);
        memcpy(out + 12, &a->in.sin_addr, 4);
        return 0;
    }
    if (a->hdr.family == DL_AF_INET6) {
        memcpy(out, &a->in6.sin6_addr, 16);
        return 0;
    }
    return -1;
}

int scmcrepcr(cm_rep* ep, const cfg_sockaddr* own) {
    memset(&ep->own, 0, sizeof ep->own);
    ep->own = *own;
    ep->sock = -1;
    if (own->hdr.port == 0) {
        dg_logf("ERROR:scmcfg[Can't set to sin_port ]\n");
        return -1;
    }
    if (own->hdr.family == DL_AF_INET)
        dg_logf("TULVM set to IPv4 ( INET  value = %d)\n", DL_AF_INET);
    else
        dg_logf("TULVM set to IPv6 ( INET6 value = %d)\n", DL_AF_INET6);
    if (isany(own)) dg_logf("WARNING: TULVM had to set in_addr == '0' for my Remote endpoint.\n");
    ep->reserved = 0;
    addrtext t(own);
    sockaddr_storage sa;
    socklen_t salen = cmr_tonative(own, &sa);
    int fd = salen ? socket(sa.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        if (salen == 0) errno = EAFNOSUPPORT;
        SETERR(DG_ERR_SYSCALL, "@socket", "remote endpoint 'addr=%s,port=%s'\n", t.addr, t.port);
        dg_prtclrerr();
        return -1;
    }
    if (sa.ss_family == AF_INET6) {
        // IPv4 partners reach an IPv6 endpoint through mapped addresses
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), salen) < 0) {
        SETERR(DG_ERR_SYSCALL, "@bind", "Check 'IP addr=%s, port=%s'\n", t.addr, t.port);
        dg_prtclrerr();
        close(fd);
        return -1;
    }
    dg_logf("TULVM remote endpoint bound to 'IP addr=%s, port=%s'\n", t.addr, t.port);
    ep->sock = fd;
    ep->seqno = 0;
    ep->reqflags = ep->resflags = 0;
    return 0;
}

int scmcrio(int op, cm_rep* ep, void* msg, int32_t* budget) {
    if (ep->sock < 0) return -3;
    switch (op) {
        case CMR_IO_SND:
        case CMR_IO_SNDONCE:
            return sendop(op, ep, static_cast<cmr_msghdr*>(msg));
        case CMR_IO_RCV:
        case CMR_IO_RCVBUDGET:
            return rcvop(op, ep, static_cast<uint8_t*>(msg), budget);
        default:
            return -1;
    }
}

int scmcselect(cm_rep* eps, int n, int32_t ticks) {
    enum { kMax = 64 };
    pollfd p[kMax];
    int idx[kMax];
    int np = 0;
    for (int i = 0; i < n && np < kMax; ++i) {
        short ev = 0;
        if (eps[i].reqflags & CMR_SEL_READ) ev |= POLLIN;
        if (eps[i].reqflags & CMR_SEL_WRITE) ev |= POLLOUT;
        if (eps[i].sock < 0 || ev == 0) continue;
        p[np] = {eps[i].sock, ev, 0};
        idx[np++] = i;
    }
    int ms = -1;
    if (ticks >= 0) {
        int64_t v = static_cast<int64_t>(ticks) * 10;
        ms = v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    int r = poll(p, static_cast<nfds_t>(np), ms);
    if (r < 0) {
        if (errno == EINTR) return 0;
        dg_clrerr();
        SETERR(DG_ERR_SYSCALL, "@select", "remote endpoint wait\n");
        dg_prtclrerr();
        return r;
    }
    int ready = 0;
    for (int k = 0; k < np && ready < r; ++k) {
        cm_rep& e = eps[idx[k]];
        bool any = false;
        if (p[k].revents & (POLLIN | POLLERR)) {
            e.resflags |= CMR_SEL_READ;
            any = true;
        }
        if (p[k].revents & POLLOUT) {
            e.resflags |= CMR_SEL_WRITE;
            any = true;
        }
        if (any) ++ready;
    }
    return ready;
}

void scmcrclose(cm_rep* ep) {
    if (ep->sock >= 0) close(ep->sock);
    ep->sock = -1;
}

void udp_endpoint_reset() {
    udp_endpoint_state = udp_endpoint_rec{};
    udp_limits = udp_limits_rec{};
}
