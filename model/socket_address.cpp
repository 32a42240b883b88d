// Address and service resolution shared by the configuration reader and the
// IP command device names.
#include "model/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "platform/host_address.h"

// Turns an address text and a service text into one socket address by trying the readings in a
// fixed order and stopping at the first that fits. The service is resolved once up front and its
// result gates each branch, so an address alone never gives CFG_RES_OK. A port out of range does
// not fail the call: it is reported through the separate badport flag, which has to be looked at
// besides the return code.
bool cfg_service(const char* svc, int32_t* port) {
    // The decimal value counts first, as in "31001abc"; a value that does
    // not fit a port is refused by the caller instead of wrapping around.
    long long v = std::strtoll(svc, nullptr, 10);
    if (v != 0) {
        *port = (v < 0 || v > 65535) ? -1 : static_cast<int32_t>(v);
        return true;
    }
    if (servent* s = getservbyname(svc, nullptr); s != nullptr) {
        *port = ntohs(static_cast<uint16_t>(s->s_port));
        return true;
    }
    *port = 0;
    return false;
}

bool cfg_dotted(const char* text, uint8_t addr[4]) {
    in_addr a{};
    if (inet_aton(text, &a) == 0) return false;
    std::memcpy(addr, &a, 4);
    return true;
}

int cfg_resolve(const char* addr, const char* svc, bool monitor, cfg_sockaddr* out, bool* badport) {
    std::memset(out, 0, sizeof *out);
    *badport = false;
    int32_t port = 0;
    bool svcok = cfg_service(svc, &port);
    // The sign test has to come before the cast: the service text "70000" arrives here as -1,
    // which as a uint16_t would become port 65535.
    auto setport = [&] {
        if (port < 0) {
            *badport = true;
            port = 0;
        }
        out->hdr.port = htons(static_cast<uint16_t>(port));
    };
    uint8_t v4[4];
    // The address bytes stay zero from the memset above, which is the any-address, so only family
    // and port are stored.
    if (monitor && std::strcmp(addr, "NONE6") == 0 && svcok) {
        out->hdr.family = CFG_AF_INET6;
        setport();
        return CFG_RES_OK;
    }
    if (cfg_dotted(addr, v4)) {
        // Dotted text ends here either way; it is not tried as a host name afterwards.
        if (!svcok) return CFG_RES_BADDOT;
        out->hdr.family = DL_AF_INET;
        std::memcpy(&out->in.sin_addr, v4, 4);
        setport();
        return CFG_RES_OK;
    }
    if (monitor && std::strcmp(addr, "NONE") == 0 && svcok) {
        out->hdr.family = DL_AF_INET;
        setport();
        return CFG_RES_OK;
    }
    if (hostent* h = gethostbyname6(addr); h != nullptr && svcok) {
        if (h->h_addrtype == DL_AF_INET) {
            out->hdr.family = DL_AF_INET;
            std::memcpy(&out->in.sin_addr, h->h_addr_list[0], 4);
        } else {
            out->hdr.family = CFG_AF_INET6;
            std::memcpy(&out->in6.sin6_addr, h->h_addr_list[0], 16);
        }
        setport();
        return CFG_RES_OK;
    }
    uint8_t v6[16];
    if (dl_inet_pton(DL_AF_INET6, addr, v6) == 1 && svcok) {
        out->hdr.family = CFG_AF_INET6;
        std::memcpy(&out->in6.sin6_addr, v6, 16);
        setport();
        return CFG_RES_OK;
    }
    std::memset(out, 0, sizeof *out);
    return CFG_RES_BADNAME;
}

// A family other than DL_AF_INET is read as IPv6, so 16 bytes are checked.
bool cfg_zeroaddr(const cfg_sockaddr* sa) {
    const uint8_t* a;
    int n;
    if (sa->hdr.family == DL_AF_INET) {
        a = reinterpret_cast<const uint8_t*>(&sa->in.sin_addr);
        n = 4;
    } else {
        a = reinterpret_cast<const uint8_t*>(&sa->in6.sin6_addr);
        n = 16;
    }
    for (int i = 0; i < n; ++i)
        if (a[i] != 0) return false;
    return true;
}
