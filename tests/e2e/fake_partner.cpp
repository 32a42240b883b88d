/*
 * Binds a loopback UDP socket, stamps the datagram header on each send, and converts wait requests
 * to and from a datagram body; peer() has to be called before send(), which takes its destination
 * port from there.
 */
#include "tests/e2e/fake_partner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Keeps the pointer ip, not a copy, and send() reads it again, so the text must outlive the
// socket.
udpsock::udpsock(const char* ip) : ip_(ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port and getsockname tells which.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

udpsock::~udpsock() {
    if (fd_ >= 0) close(fd_);
}

// A datagram of the wrong size is consumed all the same, and the result is false.
bool udpsock::recv(void* buf, size_t size, int ms, size_t want) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    const ssize_t n = ::recv(fd_, buf, size, 0);
    return want > 0 ? n == static_cast<ssize_t>(want) : n > 0;
}

// Overwrites the header inside the caller's buffer; total counts that header, so CMR_HDRSIZE + 8
// gives a datalen of 8.
void udpsock::send(void* dg, int total, int32_t cls, uint64_t hdl, int32_t rc) {
    auto* h = static_cast<cmr_msghdr*>(dg);
    h->sender = {};
    h->sender.in.family = CMR_FAM_INET;
    h->sender.in.port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, ip_, h->sender.in.addr);
    h->cls = cls;
    h->rc = rc;
    cmr_sethdl(h, hdl);
    h->datalen = static_cast<uint32_t>(total - CMR_HDRSIZE);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(peer_));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd_, dg, static_cast<size_t>(total), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The datagram carries the request without its first CM_HDRSIZE bytes, which stay zero in the
// result.
wtevt_req bodyof(const cmr_wtevt& dg) {
    wtevt_req w{};
    std::memcpy(reinterpret_cast<uint8_t*>(&w) + CM_HDRSIZE, dg.body, WTEVT_BODYSZ);
    return w;
}

void setbody(cmr_wtevt* dg, const wtevt_req& w) {
    std::memcpy(dg->body, reinterpret_cast<const uint8_t*>(&w) + CM_HDRSIZE, WTEVT_BODYSZ);
}
