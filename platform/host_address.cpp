// Host resolution and address texts of both families, with the resolver
// functions bound at run time and small fallbacks for IPv6 texts.
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"

namespace {

// The C library carries the three functions on this platform.
constexpr const char* kDefaultLib = "libc.so.6";

// Wraps the C function so that dl_ip6.hostlookup has a plain pointer of this program's own to
// hold, both at start and after dl_ipv6reset.
hostent* libc_gethostbyname(const char* name) { return ::gethostbyname(name); }

// The returned text belongs to the environment or is a literal, so callers must not free or change
// it.
const char* ipv6_libname() {
    const char* lib = std::getenv("IPV6_DLLPATH");
    return lib != nullptr ? lib : kDefaultLib;
}

// A value that does not start with a number gives 0 through atoi; only an unset variable gives 1.
int ipv6_flagsword() {
    const char* v = std::getenv("IPV6_GET_ADDR");
    return v != nullptr ? std::atoi(v) : 1;
}

// dlopen(lib) and dlsym(symbol); with report, a failure is recorded, reported
// and cleared (source stulvdl).
void* loadsym(const char* lib, const char* symbol, bool report) {
    void* h = dlopen(lib, RTLD_NOW);
    // dlsym runs only with an open library, so a null h together with a null s tells the report
    // below that dlopen was the step that failed.
    void* s = h != nullptr ? dlsym(h, symbol) : nullptr;
    if (s == nullptr && report) {
        if (h == nullptr)
            dg_seterr(DG_ERR_SYSCALL, "stulvdl", __LINE__, "dlopen", "Lib = '%s'\n", lib);
        else
            dg_seterr(DG_ERR_SYSCALL, "stulvdl", __LINE__, "dlsym", "Symbl = '%s'\n", symbol);
        dg_prtclrerr();
    }
    // Closes only after a failed look-up. A found symbol points into the library, so its handle
    // stays open on purpose; closing it could unmap the code behind the pointer.
    if (s == nullptr && h != nullptr) dlclose(h);
    return s;
}

// One symbol of lib; with report, the line fmt ("<fn>() : %s on %s\n") says
// whether it was linked.
void* bindone(const char* lib, const char* symbol, const char* fmt, bool report) {
    void* s = loadsym(lib, symbol, report);
    if (report) dg_msgf(fmt, s ? "Linked" : "Unlinked", lib);
    return s;
}

// Each bindone call opens the library separately, so one missing function leaves its own pointer
// null without affecting the other two.
void bindall(bool report) {
    const char* lib = ipv6_libname();
    dl_ip6.aiflags = ipv6_flagsword();
    dl_ip6.getaddrinfo = reinterpret_cast<dl_ip6state::gai_fn>(
        bindone(lib, "getaddrinfo", "getaddrinfo() : %s on %s\n", report));
    dl_ip6.inet_pton = reinterpret_cast<dl_ip6state::pton_fn>(
        bindone(lib, "inet_pton", "inet_pton()   : %s on %s\n", report));
    dl_ip6.inet_ntop = reinterpret_cast<dl_ip6state::ntop_fn>(
        bindone(lib, "inet_ntop", "inet_ntop()   : %s on %s\n", report));
}

// The -1 for any other character, the closing NUL included, is what ends the loop in readgroup.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one group: hexadecimal digits up to the first other character; the
// low 16 bits count (the value is accumulated in 64 bits so that a long
// run of digits cannot overflow).
uint16_t readgroup(const char* p) {
    uint64_t v = 0;
    for (int d; (d = hexval(*p)) >= 0; ++p) v = ((v << 4) | static_cast<uint64_t>(d)) & 0xFFFFu;
    return static_cast<uint16_t>(v);
}

// Tells a text whose last group was left out, such as "1:2:3:4:5:6:7::", from one that merely has
// too many separators.
bool endsindcolon(const char* text) {
    size_t n = std::strlen(text);
    return n >= 2 && text[n - 1] == ':' && text[n - 2] == ':';
}

// Rebuilds the one shared entry from raw address bytes in network order. The name and alias
// pointers stay null, so a caller may use only type, length and address list. The bytes are
// copied, which lets gethostbyname6 free its source afterwards.
hostent* fillentry(int type, const void* addr) {
    dl_ip6state& s = dl_ip6;
    s.entry.h_name = nullptr;
    s.entry.h_aliases = nullptr;
    s.entry.h_addrtype = type;
    s.entry.h_length = type == DL_AF_INET6 ? 16 : 4;
    // Clears all 16 bytes first, so a 4-byte IPv4 answer does not keep the tail of an earlier IPv6
    // one.
    std::memset(s.addr, 0, sizeof s.addr);
    std::memcpy(s.addr, addr, static_cast<size_t>(s.entry.h_length));
    s.addrlist[0] = reinterpret_cast<char*>(s.addr);
    s.addrlist[1] = nullptr;
    s.entry.h_addr_list = s.addrlist;
    return &s.entry;
}

}  // namespace

// hostlookup is set from the start, so gethostbyname6 can resolve names before any binding has
// run.
dl_ip6state dl_ip6 = {nullptr, nullptr, nullptr, 0, false, libc_gethostbyname, {}, {}, {}};

// On Linux AF_INET6 is 10, so 23 becomes 10 here, while IPv4 is 2 on both sides.
int dl_af_native(int family) {
    if (family == DL_AF_INET6) return AF_INET6;
    if (family == DL_AF_INET) return AF_INET;
    return family;
}

int dl_af_record(int family) {
    if (family == AF_INET6) return DL_AF_INET6;
    if (family == AF_INET) return DL_AF_INET;
    return family;
}

// Drops the pointers without closing the libraries behind them. The last host entry is left as it
// was.
void dl_ipv6reset() {
    dl_ip6.getaddrinfo = nullptr;
    dl_ip6.inet_pton = nullptr;
    dl_ip6.inet_ntop = nullptr;
    dl_ip6.aiflags = 0;
    dl_ip6.loaded = false;
    dl_ip6.hostlookup = libc_gethostbyname;
}

void* dl_loadsym(const char* lib, const char* symbol) { return loadsym(lib, symbol, true); }

// Does not set the loaded flag, so the first dl_ipv6load afterwards binds once more, silently.
void dl_ipv6init() {
    dg_logf("******** starts Loading library for IPv6 *******\n");
    dg_msgf("[ AF_INET6 = %d, AI_PASSIVE = %d ]\n", DL_AF_INET6, ipv6_flagsword());
    bindall(true);
    dg_logf("******** finished Loading library **************\n");
}

void dl_ipv6load() {
    if (dl_ip6.loaded) return;
    // Set before binding and whatever its outcome: a library that could not be opened is not tried
    // again by this function until dl_ipv6reset.
    dl_ip6.loaded = true;
    bindall(false);
}

int dl_ipv6ok() {
    dl_ipv6load();
    // getaddrinfo is left out of the test, so 1 promises address text conversion, not name
    // resolution through it.
    return dl_ip6.inet_pton != nullptr && dl_ip6.inet_ntop != nullptr ? 1 : 0;
}

int dl_getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                   addrinfo** result) {
    // Does not bind by itself and leaves *result untouched here, so callers have to initialise
    // their pointer.
    if (dl_ip6.getaddrinfo == nullptr) return -1;
    addrinfo h{};
    if (hints != nullptr) {
        // Works on a copy, because the family has to be converted and the caller's hints are
        // const.
        h = *hints;
        h.ai_family = dl_af_native(h.ai_family);
    }
    return dl_ip6.getaddrinfo(name, service, hints != nullptr ? &h : nullptr, result);
}

hostent* gethostbyname6(const char* name) {
    if (name == nullptr) return nullptr;
    if (hostent* h = dl_ip6.hostlookup(name); h != nullptr && h->h_addr_list != nullptr &&
                                              h->h_addr_list[0] != nullptr) {
        // Accepts both numberings, as a replaced hostlookup may answer with the record value 23
        // instead of the platform's.
        bool v6 = h->h_addrtype == AF_INET6 || h->h_addrtype == DL_AF_INET6;
        // An IPv6 answer carries 16 bytes; anything else is taken as IPv4.
        if (v6 && h->h_length != 16) v6 = false;
        // Fewer than 4 bytes cannot fill an IPv4 address; copying them would read past the answer.
        if (!v6 && h->h_length < 4) return nullptr;
        return fillentry(v6 ? DL_AF_INET6 : DL_AF_INET, h->h_addr_list[0]);
    }
    addrinfo hints{};
    hints.ai_flags = dl_ip6.aiflags;
    // The record value is right here, since dl_getaddrinfo converts it before the call.
    hints.ai_family = DL_AF_INET6;
    addrinfo* res = nullptr;
    int rc = dl_getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr || res->ai_addr == nullptr) {
        dg_logf("getaddrinfo(EAIerr = %d) : Unable to resolve '%s'\n", rc != 0 ? rc : -1, name);
        // The list is freed only after a successful call; after an error res is not known to hold
        // one.
        if (rc == 0 && res != nullptr) freeaddrinfo(res);
        return nullptr;
    }
    hostent* e;
    // The length is checked before the cast, so sin6_addr is read only from a structure large
    // enough to contain it.
    if (res->ai_family == AF_INET6 && res->ai_addrlen >= sizeof(sockaddr_in6)) {
        e = fillentry(DL_AF_INET6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr);
    } else if (res->ai_addrlen >= sizeof(sockaddr_in)) {
        e = fillentry(DL_AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr);
    } else {
        dg_logf("getaddrinfo(EAIerr = %d) : Unable to resolve '%s'\n", -1, name);
        freeaddrinfo(res);
        return nullptr;
    }
    dg_logf("ai_family = %08x\n", static_cast<unsigned>(dl_af_record(res->ai_family)));
    dg_logf("ai_addr->sin_family = %08x\n",
            static_cast<unsigned>(dl_af_record(res->ai_addr->sa_family)));
    dg_logf("getaddrinfo() : resolved '%s'\n", name);
    // The address already sits in the static entry, and the log lines above were the last to read
    // res.
    freeaddrinfo(res);
    return e;
}

int dl_pton6_fallback(const char* text, uint8_t addr[16]) {
    if (text == nullptr) return 0;
    int colons = 0;
    // The number of colons tells how many groups the text spells out, and so how many zero groups
    // a "::" stands for.
    for (const char* p = text; *p; ++p) colons += *p == ':';
    int n = 0;
    bool expanded = false;
    const char* p = text;
    // Stores a group high byte first, as network order wants: 0xfe80 becomes the bytes fe, 80.
    auto put = [&](uint16_t v) {
        addr[2 * n] = static_cast<uint8_t>(v >> 8);
        addr[2 * n + 1] = static_cast<uint8_t>(v);
        ++n;
    };
    for (;;) {
        if (n == 7) {
            // The eighth group is what is left, when no further ':' follows.
            if (std::strchr(p, ':') == nullptr) {
                put(readgroup(p));
                return 1;
            }
            if (endsindcolon(text)) {
                put(0);
                return 1;
            }
            return 0;
        }
        if (n == 8) return endsindcolon(text) ? 1 : 0;
        const char* sep = std::strchr(p, ':');
        // An empty group means p stands on a colon, which is how "::" shows up.
        if (sep == p) {
            put(0);
            if (!expanded) {
                expanded = true;
                // Fills up so that the last group lands in place. For "1::2" there are 2 colons:
                // group 1, the empty group and 7 - 2 = 5 more zeros make seven, and "2" becomes
                // the eighth.
                for (int k = 7 - colons; k > 0 && n < 8; --k) put(0);
            }
        } else {
            put(readgroup(p));
        }
        if (sep == nullptr) return 0;  // the text ended before seven groups
        p = sep + 1;
    }
}

const char* dl_ntop6_fallback(const uint8_t addr[16], char* out, int size) {
    // The longest text is 39 characters plus its NUL, hence the limit of 40 whatever the address.
    if (addr == nullptr || out == nullptr || size < 40) return nullptr;
    auto group = [&](int i) { return static_cast<unsigned>(addr[2 * i] << 8 | addr[2 * i + 1]); };
    // Eight full groups take 40 characters before the last ':' is dropped, one
    // more than a 40-byte buffer holds with its NUL: the text is built aside.
    char buf[48];
    int len = 0;
    bool dcolon = false;
    auto add = [&](const char* s) {
        size_t k = std::strlen(s);
        std::memcpy(buf + len, s, k);
        len += static_cast<int>(k);
    };
    int i = 0;
    while (i < 8) {
        unsigned g = group(i);
        if (g != 0) {
            char t[8];
            std::snprintf(t, sizeof t, "%x:", g);
            add(t);
            ++i;
            continue;
        }
        // "::" may stand only once in an address, so zeros after the first shortened run are
        // written out singly.
        if (dcolon) {
            add("0:");
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < 8 && group(i + run) == 0) ++run;
        // A lone zero in the first group stays "0:" and leaves the "::" available for a later run.
        if (i == 0 && run == 1) {
            add("0:");
        } else {
            // After a group the text already ends in ':', so one more completes the "::". For
            // fe80, six zeros and 1 this gives "fe80:", "fe80::", then "fe80::1:".
            add(i == 0 ? "::" : ":");
            dcolon = true;
        }
        i += run;
    }
    buf[len] = '\0';
    // Drops the separator after the last group, "fe80::1:" becoming "fe80::1", but keeps a closing
    // "::" since it stands for zeros.
    if (!(len >= 2 && buf[len - 1] == ':' && buf[len - 2] == ':')) buf[len - 1] = '\0';
    std::memcpy(out, buf, std::strlen(buf) + 1);
    return out;
}

int dl_inet_pton(int family, const char* text, void* addr) {
    if (text == nullptr || addr == nullptr) return 0;
    // The comparison folds the -1 of an unsupported family into the 0 of an invalid text.
    if (dl_ip6.inet_pton != nullptr) return dl_ip6.inet_pton(dl_af_native(family), text, addr) == 1;
    if (family == DL_AF_INET6) return dl_pton6_fallback(text, static_cast<uint8_t*>(addr));
    return 0;
}

const char* dl_inet_ntop(int family, const void* addr, char* buf, int size) {
    // Besides an empty buffer this stops negative sizes, which the cast to the unsigned socklen_t
    // would turn into huge ones.
    if (addr == nullptr || buf == nullptr || size <= 0) return nullptr;
    if (dl_ip6.inet_ntop != nullptr)
        return dl_ip6.inet_ntop(dl_af_native(family), addr, buf, static_cast<socklen_t>(size));
    if (family == DL_AF_INET6)
        return dl_ntop6_fallback(static_cast<const uint8_t*>(addr), buf, size);
    return nullptr;
}
