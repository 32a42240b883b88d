// Address texts of the port, remote-path and migration requests.
#include "cfgreq/address_texts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/debug_log.h"
#include "platform/host_address.h"

namespace {

// Parses into a local array first, so out16 is unchanged on failure. A null text skips the parser
// and is logged as an empty string.
int v6(uint8_t* out16, const char* text, const char* label, const char* caller) {
    uint8_t a[16];
    if (text == nullptr || dl_inet_pton(23, text, a) != 1) {
        dg_logf("[%s] inet_pton: Unable to resolve '%s' as %s\n", caller, text ? text : "", label);
        return -1;
    }
    memcpy(out16, a, 16);
    return 0;
}

}  // namespace

int lcmd_getipv4addr(uint8_t* out4, const char* text, const char* label, const char* caller) {
    // inet_addr's answer for a text that does not parse is also that of
    // 255.255.255.255, which is therefore never an address here.
    in_addr_t a = text != nullptr ? inet_addr(text) : INADDR_NONE;
    if (a == INADDR_NONE) {
        dg_logf("[%s] Need a valid %s. (parameter:%s)\n", caller, label, text ? text : "");
        return -1;
    }
    memcpy(out4, &a, 4);
    return 0;
}

int lcmd_getipv6auto(uint8_t* out17, const char* text, const char* label, const char* caller) {
    if (text != nullptr && strcmp(text, "auto") == 0) {
        memset(out17, 0, 17);
        return 0;
    }
    // The address goes behind the family byte, which is set only after the parse succeeded; a
    // failure leaves all 17 bytes alone.
    if (v6(out17 + 1, text, label, caller) != 0) return -1;
    out17[0] = 1;
    return 0;
}

int lcmd_getipv6addr(uint8_t* out16, const char* text, const char* label, const char* caller) {
    return v6(out16, text, label, caller);
}

int lcmd_getipv6addr2(uint8_t* out16, const char* text, const char* label, const char* caller) {
    return v6(out16, text, label, caller);
}

int lcmd_getipaddr(uint8_t* family, uint8_t* out16, const char* text, const char* label,
                   const char* caller) {
    uint8_t a[16] = {};
    // Unlike inet_addr, inet_pton takes only the full four-part form, and it accepts
    // 255.255.255.255.
    if (text != nullptr && inet_pton(AF_INET, text, a) == 1) {
        *family = 0;
        memcpy(out16, a, 16);
        return 0;
    }
    // Text that is neither form is logged once, with the IPv6 line, and *family keeps its value.
    if (v6(out16, text, label, caller) != 0) return -1;
    *family = 1;
    return 0;
}
