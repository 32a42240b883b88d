// Shared pieces of the local messaging tests: a fixture with a temporary
// install root and every module of the link reset, a raw AF_UNIX datagram
// socket to play a rogue peer, and raw little-endian field access by message
// offset.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/instance_number.h"
#include "tests/support/fake_instance.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

inline uint32_t rd32(const uint8_t* m, int off) {
    uint32_t v;
    memcpy(&v, m + off, 4);
    return v;
}
inline void wr32(uint8_t* m, int off, uint32_t v) { memcpy(m + off, &v, 4); }
inline uint16_t rd16(const uint8_t* m, int off) {
    uint16_t v;
    memcpy(&v, m + off, 2);
    return v;
}
// How often needle stands in hay (a log line logged once, or not twice).
inline int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

struct linkfix : ::testing::Test {
    tmproot root;
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        unsetenv("TULVMDOM");
        unsetenv("TULVM_EVERYCLI");
        tulvinst_reset();
        stulvmc_reset();
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_state.rdslice_ms = 30;  // death is noticed within one slice
        // a test whose peer never answers fails instead of hanging
        fakeinst_guard(FAKEINST_GUARD_S);
    }
    void TearDown() override {
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_reset();
        tulvinst_reset();
        unsetenv("TULVMDOM");
    }
};

// A datagram socket bound at a path of our choice, for rogue peers.
struct rawsock {
    int fd = -1;
    std::string path;
    explicit rawsock(const std::string& p) : path(p) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, p.c_str(), sizeof sa.sun_path - 1);
        unlink(p.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~rawsock() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    bool ok() const { return fd >= 0; }
    // One datagram within ms; its length (MSG_TRUNC), 0 on time-out.
    int recv(uint8_t* buf, int max, std::string* from = nullptr, int ms = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        sockaddr_un sa{};
        socklen_t sl = sizeof sa;
        ssize_t n = recvfrom(fd, buf, static_cast<size_t>(max), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &sl);
        if (from) *from = sl > sizeof(sa_family_t) ? std::string(sa.sun_path) : std::string();
        return static_cast<int>(n);
    }
    int sendto(const std::string& to, const void* data, size_t n) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, to.c_str(), sizeof sa.sun_path - 1);
        return static_cast<int>(::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    }
};
