// Port-name codec (see port_names.h).
#include "model/port_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/number_text.h"

namespace {

constexpr size_t kMaxName = 127;

int cluster_value(char c) {
    if (c >= '1' && c <= '9') return c - '1';
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'G') return u - 'A' + 9;
    return -1;
}

int port_value(char c) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'H') return u - 'A';
    if (u >= 'J' && u <= 'N') return u - 'J' + 8;
    if (u >= 'P' && u <= 'R') return u - 'P' + 13;
    return -1;
}

// Base of a host-group text: a leading 0 and digit (also after a sign) is
// decimal, never octal; 0x is hexadecimal; anything else decimal.
int hg_base(const char* t) {
    const char* p = t;
    if (*p == 'h' && p[1] != '\0') ++p;
    if (*p == '+' || *p == '-') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
    return 10;
}

}  // namespace

int32_t portstr_to_no(const char* name) {
    if (name == nullptr) return -1;
    size_t len = std::strlen(name);
    if (len < 5) return -1;
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(name[5 + digits]))) ++digits;
    if (len != 5 + digits) return -1;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'L' || name[3] != '-')
        return -1;
    int c = cluster_value(name[2]);
    int p = port_value(name[4]);
    if (c < 0 || p < 0) return -1;
    return c * 16 + p;
}

int32_t portstr_to_code(const char* name) {
    if (name == nullptr) return -1;
    size_t len = std::strlen(name);
    if (len > kMaxName) return -1;
    char buf[kMaxName + 1];
    std::memcpy(buf, name, len + 1);
    char* h1 = std::strchr(buf, '-');
    if (h1 == nullptr) return -1;
    char* h2 = std::strchr(h1 + 1, '-');
    if (h2 == nullptr) return portstr_to_no(buf);
    *h2 = '\0';
    int32_t no = portstr_to_no(buf);
    if (no < 0) return -1;
    const char* hgtext = h2 + 1;
    // strtol_h reads the empty text as 0; a name ending in '-' is malformed.
    if (*hgtext == '\0') return -1;
    int32_t hg = strtol_h(hgtext, hg_base(hgtext));
    // Negative groups and groups whose code would overflow cannot be coded.
    if (hg < 0 || hg > PORT_HGMAX) return -1;
    return (hg + 1) * PORT_CODE_HGSTEP + no;
}

namespace {
// Writes the port text of 0..255 into out; false outside that range.
bool port_text(int32_t portno, char (&out)[8]) {
    if (portno < 0 || portno > PORT_MAXNO) return false;
    int c = portno / 16;
    int p = portno % 16;
    char cc = static_cast<char>(c < 9 ? '1' + c : 'A' + (c - 9));
    char pc = static_cast<char>(p < 8 ? 'A' + p : p <= 12 ? 'J' + (p - 8) : 'P' + (p - 13));
    std::snprintf(out, sizeof out, "CL%c-%c", cc, pc);
    return true;
}
}  // namespace

const char* portno_to_str(int32_t portno) {
    static char buf[8];
    return port_text(portno, buf) ? buf : nullptr;
}

const char* portcode_to_str(int32_t code, int32_t unit) {
    static char buf[48];
    if (code < 0) return nullptr;
    // Its own port text, so that portno_to_str's buffer stays untouched.
    char port[8];
    if (!port_text(code % PORT_CODE_HGSTEP, port)) return nullptr;
    int32_t h = code / PORT_CODE_HGSTEP;
    if (unit != 0 && h != 0)
        std::snprintf(buf, sizeof buf, "%s%d-%d", port, unit, h - 1);
    else if (unit != 0)
        std::snprintf(buf, sizeof buf, "%s%d", port, unit);
    else if (h != 0)
        std::snprintf(buf, sizeof buf, "%s-%d", port, h - 1);
    else
        std::snprintf(buf, sizeof buf, "%s ", port);
    return buf;
}
