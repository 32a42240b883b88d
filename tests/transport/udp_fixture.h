// Shared pieces of the remote messaging tests: raw UDP sockets on loopback
// to play partners and strangers, free ports (found by binding port 0 first,
// since an endpoint refuses port 0), and configuration addresses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/config_records.h"

// A port of 127.0.0.1 that was free a moment ago.
inline uint16_t udp_freeport() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// The configuration's form of an IPv4 address and port.
inline cfg_sockaddr udp_cfgaddr(const char* ip, uint16_t port) {
    cfg_sockaddr a{};
    a.in.sin_family = 2;
    a.in.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.in.sin_addr);
    return a;
}

// A UDP socket bound to ip and a free port of its own.
struct udpsock {
    int fd = -1;
    uint16_t port = 0;
    explicit udpsock(const char* ip = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sa.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~udpsock() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    int sendto(uint16_t toport, const void* data, size_t n, const char* ip = "127.0.0.1") {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(toport);
        inet_pton(AF_INET, ip, &sa.sin_addr);
        return static_cast<int>(
            ::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    }
    // One datagram within ms: its length, 0 on time-out.
    int recv(uint8_t* buf, int max, int ms = 2000, uint16_t* fromport = nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd, buf, static_cast<size_t>(max), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sa), &len);
        if (fromport) *fromport = ntohs(sa.sin_port);
        return static_cast<int>(n);
    }
};

// Big-endian writers for datagrams crafted as a host of the other order
// would write them.
inline void be32(uint8_t* m, int off, uint32_t v) {
    m[off] = static_cast<uint8_t>(v >> 24);
    m[off + 1] = static_cast<uint8_t>(v >> 16);
    m[off + 2] = static_cast<uint8_t>(v >> 8);
    m[off + 3] = static_cast<uint8_t>(v);
}
inline uint32_t le32(const uint8_t* m, int off) {
    uint32_t v;
    memcpy(&v, m + off, 4);
    return v;
}
inline void put32(uint8_t* m, int off, uint32_t v) {
    memcpy(m + off, &v, 4);
}
