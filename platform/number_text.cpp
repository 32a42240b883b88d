// Number and text helpers shared by the whole suite.
#include "platform/number_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "platform/path_text.h"

namespace {

// Converts between text and numbers and builds a few short texts. Two local 32-bit converters,
// which refuse left-over characters and values out of range, serve the signed, unsigned, dash-cut
// and hexadecimal readers. Failures come back as -1 or all ones, not as error records. The
// routines that return static text use the record declared here, each with its own buffer, so a
// call of one leaves the result of another intact.
struct ctlnum_state {
    char ebcdic[13];
    char modename[32];
    char logdir[256];
};
ctlnum_state g_num;

// Signed conversion whose result must fit 32 bits; false when text is left over
// or the value is out of range (the suite reads 32-bit longs everywhere).
bool conv32(const char* text, int base, int32_t* out) {
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE would make a good value look out of
    // range.
    errno = 0;
    long long v = std::strtoll(text, &end, base);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// The sign is taken off first so that the magnitude can be checked against 32 bits: "-1" is read
// as 1 and becomes 0xFFFFFFFF, while "-4294967296" is refused.
bool convu32(const char* text, int base, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    // Skips the white space strtoull would skip, so that a minus behind blanks is still seen.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = *p == '-';
    unsigned long long v = std::strtoull(neg ? p + 1 : p, &end, base);
    if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) return false;
    // An unsigned 32-bit conversion negates a leading minus in 32 bits.
    if (neg && (end == p + 1 || p[1] == '+' || p[1] == '-')) return false;
    *out = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    return true;
}

const char* skip_h(const char* text) {
    return (text[0] == 'h' && text[1] != '\0') ? text + 1 : text;
}

}  // namespace

int32_t strtol_h(const char* text, int base) {
    if (text == nullptr) return -1;
    int32_t v = 0;
    return conv32(skip_h(text), base, &v) ? v : -1;
}

uint32_t strtoul_h(const char* text, int base) {
    if (text == nullptr) return UINT32_MAX;
    uint32_t v = 0;
    return convu32(skip_h(text), base, &v) ? v : UINT32_MAX;
}

int64_t strtoval64(const char* text, int base) {
    if (text == nullptr) return -1;
    bool hex = base == 16;
    if (base == 0 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        // With the prefix gone, the length measured below counts digits only.
        text += 2;
    }
    if (!hex) return std::strtoll(text, nullptr, 10);

    size_t len = std::strlen(text);
    if (len <= 8) {
        uint32_t v = 0;
        if (!convu32(text, 16, &v)) return -1;
        return static_cast<int64_t>(v);
    }
    // Longer texts are split before the last eight digits: "100000002" gives high "1" and low
    // "00000002", together 0x100000002.
    char high[64];
    if (len - 8 >= sizeof(high)) return -1;
    std::memcpy(high, text, len - 8);
    high[len - 8] = '\0';
    uint32_t low = 0;
    int32_t hi = 0;
    if (!convu32(text + len - 8, 16, &low) || !conv32(high, 16, &hi)) return -1;
    // The halves are joined as unsigned bit patterns, so a high half of -1 with a low half of 0
    // gives 0xFFFFFFFF00000000.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | low);
}

int32_t strtol_dash(const char* text, int base) {
    if (text == nullptr) return -1;
    if (text[0] == '\0') return 0;
    const char* dash = std::strchr(text, '-');
    char part[64];
    size_t n = dash != nullptr ? static_cast<size_t>(dash - text) : std::strlen(text);
    if (n >= sizeof(part)) return -1;
    // conv32 needs the text to end where the number ends, so the part is copied: "12-15" is
    // converted as "12".
    std::memcpy(part, text, n);
    part[n] = '\0';
    int32_t v = 0;
    return conv32(part, base, &v) ? v : -1;
}

int32_t ebcdic_atol(const uint8_t* field) {
    if (field == nullptr) return -1;
    int64_t v = 0;
    // Twelve digits reach at most 999999999999, which int64_t holds, so one range test after the
    // loop is enough.
    for (int i = 0; i < 12 && field[i] != 0; ++i) {
        if (field[i] < 0xF0 || field[i] > 0xF9) return -1;
        v = v * 10 + (field[i] & 0x0F);
    }
    return v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

const char* ebcdic_ltoa(int32_t value) {
    if (ebcdic_ltobuf(g_num.ebcdic, value) != 12) return nullptr;
    g_num.ebcdic[12] = '\0';
    return g_num.ebcdic;
}

int ebcdic_ltobuf(char* buf, int32_t value) {
    if (buf == nullptr) return 0;
    char text[16];
    int n = std::snprintf(text, sizeof(text), "%012d", value);
    if (n != 12) return 0;
    for (int i = 0; i < 12; ++i) buf[i] = static_cast<char>(text[i] | 0xC0);
    return 12;
}

const char* getmodename(int copymode) {
    const char* word = (copymode & 1) != 0 ? "WEXPAN" : "TULV";
    if (chk_tulvminst()) {
        std::snprintf(g_num.modename, sizeof(g_num.modename), "%s[%d]", word, get_tulvminst());
    } else {
        std::snprintf(g_num.modename, sizeof(g_num.modename), "%s", word);
    }
    return g_num.modename;
}

const char* getlogdir() {
    // The cut is made on a copy, so the shared debug area keeps its full path.
    std::memcpy(g_num.logdir, dg_dbgctl.logdir, sizeof(g_num.logdir));
    g_num.logdir[sizeof(g_num.logdir) - 1] = '\0';
    char* sep = strrchrsep(g_num.logdir, '\\');
    if (sep != nullptr) *sep = '\0';
    return g_num.logdir;
}

int strncmp_ne(const char* a, const char* b, int len) {
    // Also keeps a negative len from turning into a huge size_t.
    if (len <= 0) return 0;
    return std::strncmp(a, b, static_cast<size_t>(len)) == 0 ? 0 : 1;
}

int strcmp_ne(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 ? 0 : 1;
}

int strindex(const char* const* tbl, int count, const char* text) {
    if (tbl == nullptr || text == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        if (tbl[i] != nullptr && std::strcmp(tbl[i], text) == 0) return i;
    }
    return -1;
}
