// Host resolution and address texts of both families (IPv4 and IPv6).
//
// The three resolver functions getaddrinfo, inet_pton and inet_ntop are bound
// at run time (dlopen/dlsym) from the C library, or from the library named by
// IPV6_DLLPATH. Until they are bound the wrappers below fall back: host names
// resolve through gethostbyname only, IPv6 texts are parsed and formatted by
// small routines of our own, IPv4 texts are not converted (callers parse
// dotted IPv4 with inet_addr themselves).
//
// Address families inside the suite's records are the design's values: 2 for
// IPv4 and 23 (DL_AF_INET6) for IPv6. They become the platform's AF_INET6
// only at a socket or resolver call; dl_af_native/dl_af_record convert.
//
// Not thread-safe: the static host entry and the flags word are shared; the
// callers run on one thread at a time.
#pragma once

#include <netdb.h>

#include <cstdint>

enum : int {
    DL_AF_INET = 2,    // IPv4 inside records
    DL_AF_INET6 = 23,  // IPv6 inside records
};

// Record family (2/23) to the platform's (AF_INET/AF_INET6); others unchanged.
int dl_af_native(int family);
// Platform family to the record value (AF_INET6 -> 23, AF_INET -> 2).
int dl_af_record(int family);

// Binds getaddrinfo, inet_pton and inet_ntop (in this order) from IPV6_DLLPATH
// or the C library, with the report lines in the log:
//   "******** starts Loading library for IPv6 *******\n", the plain line
//   "[ AF_INET6 = 23, AI_PASSIVE = <flags> ]\n", one "<fn>() : Linked|Unlinked
//   on <lib>\n" line per function, "******** finished Loading library
//   **************\n". Every call binds again. Sets the flags word from
//   IPV6_GET_ADDR (decimal), else 1.
void dl_ipv6init();

// The same binding without any report, once per process (later calls do
// nothing).
void dl_ipv6load();

// Runs dl_ipv6load, then 1 when inet_pton and inet_ntop are both bound, else 0.
int dl_ipv6ok();

// dlopen(lib) and dlsym(symbol). Returns the symbol, or null after reporting
// (and clearing) an error record: call "dlopen" with "Lib = '<lib>'\n", or
// "dlsym" with "Symbl = '<symbol>'\n" (the library is closed again then).
// The library stays loaded when the symbol is found.
void* dl_loadsym(const char* lib, const char* symbol);

// Resolves name: through gethostbyname first (the type becomes 23 for an IPv6
// answer, 2 otherwise), then, when that fails, through the bound getaddrinfo
// with family IPv6 and the flags word. Returns a static entry (valid until the
// next call) holding the type (2 or 23), length (4 or 16) and one address, or
// null after logging "getaddrinfo(EAIerr = %d) : Unable to resolve '%s'\n"
// (-1 as the result when getaddrinfo is not bound). The address is copied:
// no result list stays allocated.
hostent* gethostbyname6(const char* name);

// getaddrinfo when bound (hints' family may be 2 or 23 and is converted);
// -1 when not bound.
int dl_getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                   addrinfo** result);

// 1 when text is a valid address of family (2 or 23) and addr (4 or 16 bytes)
// holds it, else 0. Unbound: family 2 always 0; family 23 by the fallback
// parser (addr may be partly written on failure).
int dl_inet_pton(int family, const char* text, void* addr);

// Writes the address text into buf and returns buf, or null. Unbound: family 2
// and buffers smaller than 40 bytes give null; family 23 by the fallback
// formatter (lower-case hex, one "::" at most, at the first zero run).
const char* dl_inet_ntop(int family, const void* addr, char* buf, int size);

// The fallbacks themselves (also used by the unbound wrappers).
int dl_pton6_fallback(const char* text, uint8_t addr[16]);
const char* dl_ntop6_fallback(const uint8_t addr[16], char* buf, int size);

// Process-wide state of this module.
struct dl_ip6state {
    using gai_fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    using pton_fn = int (*)(int, const char*, void*);
    using ntop_fn = const char* (*)(int, const void*, char*, socklen_t);
    using ghbn_fn = hostent* (*)(const char*);
    gai_fn getaddrinfo;   // null until bound
    pton_fn inet_pton;
    ntop_fn inet_ntop;
    int aiflags;          // 0 before any binding, then IPV6_GET_ADDR or 1
    bool loaded;          // once-flag of dl_ipv6load
    ghbn_fn hostlookup;   // gethostbyname; a test may replace it
    hostent entry;        // the static answer of gethostbyname6
    char* addrlist[2];
    uint8_t addr[16];
};
extern dl_ip6state dl_ip6;

// Test seam: unbinds everything, forgets the once-flag and restores the
// C library's gethostbyname as the look-up.
void dl_ipv6reset();
