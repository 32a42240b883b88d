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

// Compares with fixed characters, so the result does not depend on the locale.
bool cfg_isws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* cfg_skipws(const char* p) {
    while (*p && cfg_isws(*p)) ++p;
    return p;
}

namespace {

// Finds the next word of *p: its start, and its length returned.
size_t nextword(const char* p, const char** start) {
    // At the end of the line the start is the terminator and the length 0, so a caller that
    // advances by both stays there and further reads keep returning an empty word.
    const char* s = cfg_skipws(p);
    size_t n = 0;
    while (s[n] && !cfg_isws(s[n])) ++n;
    *start = s;
    return n;
}

}  // namespace

bool cfg_word(const char** p, char* out, int limit) {
    const char* s;
    size_t n = nextword(*p, &s);
    size_t k = n < static_cast<size_t>(limit) ? n : static_cast<size_t>(limit);
    std::memcpy(out, s, k);
    out[k] = '\0';
    *p = s + n;
    return n > 0;
}

int cfg_field(const cfg_dataline& l, const char** p, char* out, int limit, const char* field) {
    const char* s;
    size_t n = nextword(*p, &s);
    // A word of exactly limit characters still fits, because out has one more byte for the
    // terminator.
    if (n > static_cast<size_t>(limit)) {
        // Cutting the word would read its rest as the next field: a group
        // name's last character taken for the address, the address for the
        // service. The line is refused instead.
        out[0] = '\0';
        *p = s + n;
        cfg_badline(l.status, 2, l.line,
                    "ERROR: The %s is longer than %d characters in %s: line %d\n", field, limit,
                    l.sect, cfg_lineno());
        return CFG_FIELD_LONG;
    }
    std::memcpy(out, s, n);
    out[n] = '\0';
    *p = s + n;
    return n > 0 ? CFG_FIELD_OK : CFG_FIELD_NONE;
}

bool cfg_restempty(const char* p) { return *cfg_skipws(p) == '\0'; }

int32_t cfg_num(const char* text, const char** end, bool* digits) {
    const char* t = text;
    if (*t == '+' || *t == '-') ++t;
    // Base 0 alone would read a leading zero as octal. Forcing base 10 makes "010" ten and "-08"
    // minus eight, while "0x1F" keeps base 0 and gives 31.
    int base = (t[0] == '0' && t[1] >= '0' && t[1] <= '9') ? 10 : 0;
    char* e = nullptr;
    errno = 0;
    // Parsed in 64 bits so that the clamping below can see values beyond 32 bits; strtoll itself
    // saturates on still larger ones.
    long long v = std::strtoll(text, &e, base);
    if (end) *end = e;
    if (digits) *digits = e != text;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Writes *v even when it returns false: "12abc" stores 12 but is refused because the number does
// not end the field. Callers must test the result before using the value.
bool cfg_numfield(const char* text, int32_t* v) {
    const char* e;
    bool dig;
    *v = cfg_num(text, &e, &dig);
    return dig && cfg_fieldend(e);
}

// The finished message and the line are both passed as "%s" arguments, so a percent sign in the
// configuration text is not taken as a format. A message is cut at 1023 characters, but the line
// is logged separately.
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
    // Leaves before formatting, so a call costs little while tracing is off.
    if (!dg_tracing()) return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    dg_trace(level, DG_CAT_ALL, DG_CAT_END, "%s", msg);
}

