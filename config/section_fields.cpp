// Field, number and address rules shared by the configuration section
// parsers.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_reader.h"
#include "config/section_rules.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"

bool cfg_isws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* cfg_skipws(const char* p) {
    while (*p && cfg_isws(*p)) ++p;
    return p;
}

bool cfg_word(const char** p, char* out, int limit) {
    const char* s = cfg_skipws(*p);
    int n = 0;
    while (s[n] && !cfg_isws(s[n]) && n < limit) {
        out[n] = s[n];
        ++n;
    }
    out[n] = '\0';
    *p = s + n;
    return n > 0;
}

bool cfg_restempty(const char* p) { return *cfg_skipws(p) == '\0'; }

int32_t cfg_num(const char* text, const char** end, bool* digits) {
    const char* t = text;
    if (*t == '+' || *t == '-') ++t;
    int base = (t[0] == '0' && t[1] >= '0' && t[1] <= '9') ? 10 : 0;
    char* e = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &e, base);
    if (end) *end = e;
    if (digits) *digits = e != text;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool cfg_numfield(const char* text, int32_t* v) {
    const char* e;
    bool dig;
    *v = cfg_num(text, &e, &dig);
    return dig && cfg_fieldend(e);
}

static void vbadline(bool prefix, int* status, int st, const char* line, const char* fmt,
                     va_list ap) {
    char msg[1024];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    if (prefix)
        dg_logf("%s", msg);
    else
        dg_msgf("%s", msg);
    dg_logf("%s", line);
    if (status) *status = st;
}

void cfg_badline(int* status, int st, const char* line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vbadline(true, status, st, line, fmt, ap);
    va_end(ap);
}

void cfg_badline_np(int* status, int st, const char* line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vbadline(false, status, st, line, fmt, ap);
    va_end(ap);
}

int cfg_lineno() { return tulvmcfg_st.lineno; }

void cfg_trace(int level, const char* fmt, ...) {
    if (!dg_tracing()) return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    dg_trace(level, DG_CAT_ALL, DG_CAT_END, "%s", msg);
}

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

int cfg_resolve(const char* addr, const char* svc, bool monitor, cfg_sockaddr* out,
                bool* badport) {
    std::memset(out, 0, sizeof *out);
    *badport = false;
    int32_t port = 0;
    bool svcok = cfg_service(svc, &port);
    auto setport = [&] {
        if (port < 0) {
            *badport = true;
            port = 0;
        }
        out->hdr.port = htons(static_cast<uint16_t>(port));
    };
    uint8_t v4[4];
    if (monitor && std::strcmp(addr, "NONE6") == 0 && svcok) {
        out->hdr.family = CFG_AF_INET6;
        setport();
        return CFG_RES_OK;
    }
    if (cfg_dotted(addr, v4)) {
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
