// Address texts of the configuration requests turned into the byte forms the
// array expects. Each parser logs its own line on failure and returns -1;
// the request that called it then returns -3 without sending.
#pragma once

#include <cstdint>

// Dotted IPv4 text into 4 bytes in network order. The text that means "no
// address" (255.255.255.255) is refused like one that does not parse:
// "[%s] Need a valid %s. (parameter:%s)\n" (caller, label, text).
int lcmd_getipv4addr(uint8_t* out4, const char* text, const char* label, const char* caller);
// "auto" gives family byte 0 and 16 zero bytes; any other text must be IPv6:
// family byte 1 and the address. Failure:
// "[%s] inet_pton: Unable to resolve '%s' as %s\n" (caller, text, label).
int lcmd_getipv6auto(uint8_t* out17, const char* text, const char* label, const char* caller);
// IPv6 text into 16 bytes (no "auto"); failure as above.
int lcmd_getipv6addr(uint8_t* out16, const char* text, const char* label, const char* caller);
int lcmd_getipv6addr2(uint8_t* out16, const char* text, const char* label, const char* caller);
// IPv4 first (family 0, 4 bytes and 12 zero bytes), else IPv6 (family 1).
int lcmd_getipaddr(uint8_t* family, uint8_t* out16, const char* text, const char* label,
                   const char* caller);
