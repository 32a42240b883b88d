// Parsers of the maker's inquiry data (see inquiry_data.h). Numbers are read
// as a string-to-long conversion reads a NUL-terminated copy of the field:
// leading digits of the base count, the rest is ignored.
#include "platform/inquiry_data.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/debug_log.h"
#include "platform/number_text.h"

namespace {

// Turns the raw inquiry answer of a device into the fields of an inqinfo: serial, LDEV number,
// port name and some flags. inq_fromraw and inq_fromvpd83 first copy an answer into a zeroed area
// of INQ_DATASIZE bytes, and inq_parse_std and inq_parse_p83 then read that area at fixed offsets.
// The model text decides which bytes hold a number and in which base. Both parsers check the LDEV
// range last, so a rejected device still leaves its values in the record. inq_cmddevname builds a
// device name from a filled record.
constexpr char CLUSTERS[] = "123456789ABCDEFG";
constexpr char PORTS[] = "ABCDEFGHJKLMNPQR";
constexpr char FORM2_DIGIT = '5';
constexpr char FORM3_DIGITS[] = "123";

// The port table: entry n is "CL" + cluster n / 16 + "-" + port n % 16.
struct porttbl {
    char name[256][6];
    constexpr porttbl() : name{} {
        for (int n = 0; n < 256; ++n) {
            name[n][0] = 'C';
            name[n][1] = 'L';
            name[n][2] = CLUSTERS[n / 16];
            name[n][3] = '-';
            name[n][4] = PORTS[n % 16];
            name[n][5] = '\0';
        }
    }
};
// Built at compile time. Entry 0 is "CL1-A", entry 17 is "CL2-B" (17 / 16 = 1, 17 % 16 = 1) and
// entry 255 is "CLG-R".
constexpr porttbl PORTTBL;

// Compares bytes without looking for a NUL; the caller makes sure that pos plus the text length
// stays inside the data area.
bool at(const uint8_t* d, int pos, std::string_view text) {
    return std::memcmp(d + pos, text.data(), text.size()) == 0;
}

// Value of the characters from..to (inclusive) read in base.
int32_t num(const uint8_t* d, int from, int to, int base) {
    // Holds at most 15 characters and the NUL; the widest field read here has 8.
    char buf[16];
    const int n = to - from + 1;
    std::memcpy(buf, d + from, static_cast<size_t>(n));
    buf[n] = '\0';
    // A field without digits gives 0. strtol also takes a minus sign, which is why the callers
    // test the LDEV number for being negative.
    return static_cast<int32_t>(std::strtol(buf, nullptr, base));
}

// dst needs room for n + 1 bytes.
void text(char* dst, const uint8_t* d, int from, int n) {
    std::memcpy(dst, d + from, static_cast<size_t>(n));
    dst[n] = '\0';
}

void clport(inqinfo* r, int c, int p) {
    std::snprintf(r->port, sizeof r->port, "CL%c-%c", c,
                  std::toupper(static_cast<unsigned char>(p)));
}

// "-CM" right in front of the first blank of the text from byte 16 (up to the
// first NUL of the data area).
bool cmdev_text(const uint8_t* d) {
    const uint8_t* s = d + 16;
    const uint8_t* end = d + INQ_DATASIZE;
    for (const uint8_t* p = s; p < end && *p != '\0'; ++p)
        if (*p == ' ') return p - d >= 3 && std::memcmp(p - 3, "-CM", 3) == 0;
    return false;
}

bool not_st(const uint8_t* d) {
    return !(d[16] == 'S' && d[17] == 't');
}

bool xh22(const uint8_t* d) {
    // Byte 4 counts the bytes after byte 4, so the last valid index is d[4] + 4. A value of 139
    // reaches byte 143, well past the four bytes compared here.
    return d[4] >= 139 && at(d, 128, "XH22");
}

bool test_a(const uint8_t* d) {
    return d[4] >= 43 && not_st(d) &&
           (at(d, 36, "W3C") || at(d, 36, "W4C") || xh22(d) || inq_pattern_a(d + 36));
}

bool test_b(const uint8_t* d) {
    // "ZB" is accepted here but not by in_models, so such a device gets serial, LDEV and port but
    // no attribute, group or suffix.
    return d[4] >= 43 && not_st(d) &&
           (at(d, 36, "T5R0") || at(d, 36, "T6Q") || at(d, 36, "T6S") || inq_pattern_b(d + 36) ||
            at(d, 36, "ZB"));
}

// The model list of the attribute, group and suffix steps.
bool in_models(const uint8_t* d) {
    return d[4] >= 43 && not_st(d) &&
           (at(d, 36, "T5R0") || at(d, 36, "T6Q") || at(d, 36, "T6S") || inq_pattern_b(d + 36) ||
            at(d, 36, "W3C") || at(d, 36, "W4C") || xh22(d) || inq_pattern_a(d + 36));
}

int badldev(inqinfo* r, int report) {
    if (report) dg_logf("This device is reported Invalid LDEV number(%d).\n", r->ldev);
    return INQ_BADLDEV;
}

int norraid(int report) {
    if (report) dg_logf("This device is NOT supported RAID.\n");
    return INQ_NONE;
}

}  // namespace

bool inq_pattern_a(const uint8_t* d) {
    return d[0] == '7' && (d[1] == '1' || d[1] == '3' || d[1] == '5' || d[1] == '7');
}

bool inq_pattern_b(const uint8_t* d) {
    return d[0] == FORM2_DIGIT && (d[1] == '0' || d[1] == '1');
}

int inq_parse_std(const uint8_t* d, inqinfo* r, int report) {
    text(r->vendor, d, 8, 8);
    text(r->product, d, 16, 16);
    const bool cmdev = cmdev_text(d);
    // Only ever set, not cleared, so the record must come in with cmddev at 0. It is kept even
    // when the function returns INQ_AGAIN just below.
    if (cmdev) r->cmddev = 1;
    if (!test_a(d) && !test_b(d)) return INQ_AGAIN;
    if (d[4] < 51) return INQ_AGAIN;
    int result = INQ_AGAIN;
    // Without a cluster character no identity is read and the result stays INQ_AGAIN, yet the
    // steps for the model list still run.
    if (d[49] != 0) {
        if (xh22(d) || inq_pattern_a(d + 36)) {
            r->serial = num(d, 36, 43, 10);
        } else if (inq_pattern_b(d + 36)) {
            r->serial = num(d, 39, 43, 16);
            // The last two digits of the leading number extend the serial. With "512" in bytes 36
            // to 38 and "0000A" in 39 to 43, (512 - 500) * 100000 + 10 gives 1200010.
            if (d[38] != ' ') r->serial += (num(d, 36, 38, 10) - 100 * (d[36] - '0')) * 100000;
        } else {
            r->serial = num(d, 40, 43, 16);
        }
        r->ldev = num(d, 44, 47, 16);
        clport(r, d[49], d[50]);
        result = INQ_IDENT;
    }
    if (in_models(d)) {
        // Each length test covers just the field it guards: 51 reaches byte 55, 99 reaches byte
        // 103 and 119 reaches byte 123.
        if (d[4] >= 51 && !cmdev) std::memcpy(r->attr, d + 52, 4);
        if (d[4] >= 99 && !cmdev) {
            r->extflag = 1;
            std::memcpy(r->ext, d + 96, 7);
        }
        if (d[4] >= 119) {
            r->sfxflag = 1;
            // The suffix is stored high byte first: 0x01 and 0x02 give 258.
            r->sfx = static_cast<uint16_t>((d[122] << 8) | d[123]);
        }
    }
    if (result == INQ_IDENT && (r->ldev < 0 || r->ldev > INQ_MAXLDEV)) return badldev(r, report);
    return result;
}

int inq_parse_p83(const uint8_t* d, inqinfo* r, int report) {
    // Byte 3 counts the bytes after byte 3, so 30 makes byte 33, the last one read below, valid.
    // Byte 7 does the same for the text from byte 8, where 20 reaches byte 27.
    if (d[3] < 30 || d[7] < 20) return norraid(report);
    constexpr std::string_view FORM1[] = {"K9M2", "K7T", "K7W", "ZB", "K8F", "K8G"};
    for (std::string_view t : FORM1) {
        if (!at(d, 8, t)) continue;
        // The LDEV text ends at byte 27, or at 26 when that is a blank.
        r->serial = num(d, 13, 20, 10);
        r->ldev = num(d, 22, d[26] == ' ' ? 25 : 26, 10);
        clport(r, d[32], d[33]);
        return r->ldev < 0 || r->ldev > INQ_MAXLDEV ? badldev(r, report) : INQ_IDENT;
    }
    if (at(d, 8, "KELBRIN ")) {
        constexpr std::string_view FORM2[] = {"K9M2", "K7T", "K7W", "ZB", "K8F", "K8G"};
        int form = 0;
        bool from19 = false;
        bool digit = false;
        for (std::string_view t : FORM2)
            if (at(d, 16, t)) {
                form = 2;
                // For these two models the serial starts one byte earlier, at 19 instead of 20.
                from19 = t == "K8F" || t == "K8G";
            }
        if (form == 0 && d[16] == FORM2_DIGIT) {
            form = 2;
            from19 = digit = true;
        }
        // The NUL test is needed because strchr also finds the end of its string and would take an
        // empty model for a match.
        if (form == 0 && (at(d, 16, "W3C") || at(d, 16, "W4C") ||
                          (d[16] != '\0' && std::strchr(FORM3_DIGITS, d[16]) != nullptr)))
            form = 3;
        if (form == 2) {
            // Combines two bytes into an index of the port table: 4 and 1 give 17, "CL2-B". The
            // limit of 256 keeps the index inside the table.
            const int portno = d[32] * 4 + d[33];
            if (portno >= 256) {
                if (report) dg_logf("This device is reported Invalid port number(%d).\n", portno);
                return INQ_NONE;
            }
            r->ldev = num(d, 24, 27, 16);
            r->serial = num(d, from19 ? 19 : 20, 23, 16);
            // Same extension as in inq_parse_std: "512" in bytes 16 to 18 adds 12 * 100000 to the
            // hexadecimal part.
            if (digit) r->serial += (num(d, 16, 18, 10) - 100 * (FORM2_DIGIT - '0')) * 100000;
            std::snprintf(r->port, sizeof r->port, "%s", PORTTBL.name[portno]);
        } else if (form == 3) {
            r->ldev = num(d, 24, 27, 10);
            r->serial = num(d, d[16] == 'D' ? 20 : 16, 23, 10);
            // The bytes are shifted into the port characters: '0' + 1 is '1' and '0' + 17 is 'A',
            // so two '0' characters give "CL1-A".
            std::snprintf(r->port, sizeof r->port, "CL%c-%c", d[32] + 1, d[33] + 17);
        } else {
            return norraid(report);
        }
        return r->ldev < 0 || r->ldev > INQ_MAXLDEV ? badldev(r, report) : INQ_IDENT;
    }
    return norraid(report);
}

int inq_fromraw(const uint8_t* raw, size_t rawlen, uint8_t* data) {
    std::memset(data, 0, INQ_DATASIZE);
    if (rawlen < 36) return 0;
    const size_t n = rawlen < size_t{INQ_DATASIZE} ? rawlen : size_t{INQ_DATASIZE};
    std::memcpy(data, raw, n);
    // Replaces the device's own length byte with one worked out from rawlen, so the length tests
    // of inq_parse_std go by what arrived: 36 bytes give 31, and 300 are capped at 255.
    data[4] = static_cast<uint8_t>(rawlen - 5 > 255 ? 255 : rawlen - 5);
    return 1;
}

int inq_fromvpd83(const uint8_t* raw, size_t rawlen, uint8_t* data) {
    std::memset(data, 0, INQ_DATASIZE);
    // At least the 8 header bytes and the page code 0x83 are required; otherwise data is left all
    // zero, which inq_parse_p83 turns down by its length test.
    if (rawlen < 8 || raw[1] != 0x83) return 0;
    std::memcpy(data, raw, rawlen < size_t{INQ_DATASIZE} ? rawlen : size_t{INQ_DATASIZE});
    return 1;
}

const char* inq_portname(int port) {
    return port >= 0 && port < 256 ? PORTTBL.name[port] : nullptr;
}

// The numbers are written in decimal even where they were read as hexadecimal. Serial 30053, LDEV
// 12 and port CL1-A give "\\.\CMD-30053-12-CL1-A", and a suffix of 7 adds "-7".
void inq_cmddevname(const inqinfo* r, char* buf, size_t size) {
    if (r->sfxflag)
        std::snprintf(buf, size, "%s-%d-%d-%s-%d", "\\\\.\\CMD", r->serial, r->ldev, r->port,
                      r->sfx);
    else
        std::snprintf(buf, size, "%s-%d-%d-%s", "\\\\.\\CMD", r->serial, r->ldev, r->port);
}
