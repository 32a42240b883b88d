// The inquiry identity decoder and the small text routines (see inquiry_identity.h).
#include "front/devices/inquiry_identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line_tokenizer.h"
#include "platform/number_text.h"

namespace {

struct tulvinq_state {
    char text1[INQ_TEXT1LEN + 1];
    char text2[INQ_TEXT2LEN + 1];
    char mutext[16];
};
tulvinq_state inq_st{};

constexpr std::string_view VENDOR = "KELBRIN ";
constexpr int VENDORLEN = 8;

// The 36 bytes as a text view: fixed length, zero bytes included.
using idtext = std::string_view;

bool begins(idtext d, std::string_view prefix) {
    return d.substr(0, prefix.size()) == prefix;
}

template <size_t N>
bool begins_any(idtext d, const std::string_view (&prefixes)[N]) {
    for (std::string_view p : prefixes)
        if (begins(d, p)) return true;
    return false;
}

// The product character right behind the vendor id is one of chars.
bool vendor_then(idtext d, std::string_view chars) {
    if (!begins(d, VENDOR)) return false;
    char c = d[VENDORLEN];
    return c != '\0' && chars.find(c) != std::string_view::npos;
}

// The number in positions from..to (inclusive), with a terminator placed
// behind the field, read with the suite's strict conversion: -1 when a
// character is not a digit of the base.
int32_t field(idtext d, int from, int to, int base) {
    char buf[INQ_IDLEN + 1];
    size_t n = static_cast<size_t>(to - from + 1);
    d.copy(buf, n, static_cast<size_t>(from));
    buf[n] = '\0';
    return strtol_h(buf, base);
}

void settext(char* dst, size_t len, idtext d, int from) {
    d.copy(dst, len, static_cast<size_t>(from));
    dst[len] = '\0';
}

constexpr std::string_view CLASS1[] = {"KELBRIN K9M2", "KELBRIN K7T", "KELBRIN K7W", "KELBRIN ZB"};
constexpr std::string_view CLASS2[] = {"KELBRIN K8F", "KELBRIN K8G"};
constexpr std::string_view CLASS3[] = {"K9M2", "K7T", "K7W", "ZB", "K8F", "K8G"};
constexpr std::string_view CLASS4[] = {"KELBRIN W3C", "KELBRIN W4C"};
constexpr std::string_view CLASS6 = "$-CM";

// A command-device name "$-CM": the numbers given as "$"-marked hexadecimal
// fields, the other parts as texts.
void cmdevname(idtext d, int32_t* ser, int32_t* ldev) {
    if (d[5] == '$') {
        *ser = field(d, 6, 13, 16);
        if (d[15] == '$') {
            *ldev = field(d, 16, 19, 16);
        } else {
            *ldev = -1;
            settext(inq_st.text2, INQ_TEXT2LEN, d, 16);
        }
        return;
    }
    *ser = -1;
    settext(inq_st.text1, INQ_TEXT1LEN, d, 6);
    if (d[19] == '$') {
        *ldev = field(d, 20, 23, 16);
    } else {
        *ldev = -1;
        settext(inq_st.text2, INQ_TEXT2LEN, d, 20);
    }
}

}  // namespace

int inqtoserldev(const uint8_t* data, int32_t* serial, int32_t* ldev, const char** text1,
                 const char** text2) {
    std::strcpy(inq_st.text1, "-");
    std::strcpy(inq_st.text2, "-");
    if (text1) *text1 = inq_st.text1;
    if (text2) *text2 = inq_st.text2;

    char copy[INQ_IDLEN];
    std::memcpy(copy, data, INQ_IDLEN);
    bool allzero = true;
    for (char c : copy) allzero = allzero && c == '\0';
    if (allzero) return -1;
    idtext d(copy, INQ_IDLEN);

    int32_t ser = -1;
    int32_t dev = -1;
    if (begins_any(d, CLASS1)) {
        ser = field(d, 11, 15, 16);
        dev = field(d, 16, 19, 16);
    } else if (begins_any(d, CLASS2)) {
        ser = field(d, 12, 15, 16);
        dev = field(d, 16, 19, 16);
    } else if (vendor_then(d, INQ_CLASS2_CHARS)) {
        // The model number in front of the serial digits counts in 100000s
        // from model 500; either part unreadable leaves no serial at all.
        int32_t low = field(d, 12, 15, 16);
        int32_t model = field(d, 8, 10, 10);
        ser = (low < 0 || model < 0) ? -1 : low + (model - 500) * 100000;
        dev = field(d, 16, 19, 16);
    } else if (begins_any(d, CLASS3)) {
        ser = field(d, 5, 12, 10);
        dev = field(d, 14, d[18] == ' ' ? 17 : 18, 10);
    } else if (begins_any(d, CLASS4)) {
        ser = field(d, 12, 15, 10);
        dev = field(d, 16, 19, 10);
    } else if (vendor_then(d, INQ_CLASS5_CHARS)) {
        ser = field(d, 8, 15, 10);
        dev = field(d, 16, 19, 10);
    } else if (begins(d, CLASS6)) {
        cmdevname(d, &ser, &dev);
    }
    if (serial) *serial = ser;
    if (ldev) *ldev = dev;
    return 0;
}

int qrytest(const qrylist* list, const char* text) {
    bool found = false;
    if (text != nullptr) {
        // The record is large; keep it off the stack of deep callers.
        auto rec = std::make_unique<ctl_cmdline>();
        ctl_setline(rec.get(), text);
        strtoargs("qrytest", rec.get(), 0);
        for (int i = 1; i < rec->argc && !found; i++)
            for (int j = 0; j < list->count && !found; j++)
                found = list->names[j] != nullptr && std::strcmp(rec->argv[i], list->names[j]) == 0;
    }
    if (list->include) return found ? 1 : 0;
    return found ? 0 : 1;
}

int strtosize(const char* text, int64_t* value, int64_t unit) {
    *value = -1;
    if (text == nullptr) return 0;
    std::string_view t(text);
    int shift = -1;  // no suffix
    if (!t.empty()) {
        switch (std::toupper(static_cast<unsigned char>(t.back()))) {
            case 'K':
                shift = 0;
                break;
            case 'M':
                shift = 10;
                break;
            case 'G':
                shift = 20;
                break;
            case 'T':
                shift = 30;
                break;
            default:
                break;
        }
        if (shift >= 0) t.remove_suffix(1);
    }
    bool hex = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (!hex)
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    std::string num(t);
    int base =
        (t.size() >= 2 && t[0] == '0' && std::isdigit(static_cast<unsigned char>(t[1]))) ? 10 : 0;
    int64_t v = strtoval64(num.c_str(), base);
    if (v == -1 || shift < 0) {
        *value = v;
        return 0;
    }
    int64_t r;
    // A product beyond 64 bits would come back as a small or negative size.
    if (__builtin_mul_overflow(v, unit, &r) || __builtin_mul_overflow(r, int64_t{1} << shift, &r))
        r = -1;
    *value = r;
    return 0;
}

int qet_password(...) {
    return 0;
}

const char* mutostr(int mu) {
    if (mu > 67)
        std::strcpy(inq_st.mutext, "?");
    else if (mu < 64)
        std::snprintf(inq_st.mutext, sizeof inq_st.mutext, "%d", mu);
    else if (mu == 64)
        std::strcpy(inq_st.mutext, "-");
    else
        std::snprintf(inq_st.mutext, sizeof inq_st.mutext, "h%d", mu - 64);
    return inq_st.mutext;
}

void tulvinq_reset() {
    inq_st = tulvinq_state{};
}
