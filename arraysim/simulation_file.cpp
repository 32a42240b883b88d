// The TULVM_SIMFILE reader: one function per declaration word, chosen from
// one table (see simulation_file.h).
#include "arraysim/simulation_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "arraysim/consistency_groups.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/user_sessions.h"
#include "platform/number_text.h"

namespace {

using words = std::vector<std::string>;

// Stores the reason and yields false, so a reader can refuse its line in a single return
// statement.
bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// The array of a serial, created with the defaults when it is new.
int array_of(const std::string& word, std::string* why) {
    // Gives the array's index, or -1 with *why set. A serial starts at 1, so 0 is refused as a bad
    // number.
    int32_t serial = 0;
    if (!asim_readnum(word, 1, INT32_MAX, &serial)) {
        *why = "bad serial '" + word + "'";
        return -1;
    }
    int arr = asim_find(serial);
    // Creating the array is a lasting side effect: if a later word of the same line is refused,
    // the new array stays with its default values.
    if (arr < 0) {
        asim_array_cfg cfg = asim_defaults(serial);
        arr = asim_addarray(&cfg);
        if (arr < 0) *why = "too many arrays";
    }
    return arr;
}

// Reads word i within [lo, hi]. Option loops pass ++i, so an option at the end of a line arrives
// here with i == w.size() and is reported as missing words instead of being read past the end.
bool num(const words& w, size_t i, int32_t lo, int32_t hi, int32_t* out, std::string* why) {
    if (i >= w.size()) return fail(why, "'" + w[0] + "' needs more words");
    if (!asim_readnum(w[i], lo, hi, out)) return fail(why, "bad number '" + w[i] + "'");
    return true;
}

// <a>=<b>, both numbers 0..0xFFFF, or a name (at most 32 characters) and a
// number when name is given.
bool pairword(const std::string& s, std::string* name, int32_t* a, int32_t* b, std::string* why) {
    // The split is at the first '='. An empty left side is refused here, and an empty right side
    // fails later in asim_readnum. A second '=' stays in the right part, so "a=b=3" fails because
    // "b=3" is no number.
    const size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return fail(why, "'" + s + "' is not <x>=<ldev>");
    const std::string left = s.substr(0, eq);
    // A non-null name selects the text form and leaves a untouched, so a may then be null. With a
    // null name, a must point to a number.
    if (name != nullptr) {
        if (left.size() > ASIM_NAMESZ) return fail(why, "name too long '" + left + "'");
        *name = left;
    } else if (!asim_readnum(left, 0, 0xFFFF, a)) {
        return fail(why, "bad number '" + left + "'");
    }
    if (!asim_readnum(s.substr(eq + 1), 0, 0xFFFF, b)) return fail(why, "bad LDEV in '" + s + "'");
    return true;
}

bool decl_array(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    if (arr < 0) return false;
    // The options change a copy that is stored back only after the whole line has been read, so a
    // bad option leaves the array's earlier values as they were.
    asim_array_cfg c = *asim_array(arr);
    for (size_t i = 2; i < w.size(); ++i) {
        const std::string& k = w[i];
        int32_t v = 0;
        int32_t v2 = 0;
        if (k == "type") {
            if (!num(w, ++i, 0, 1, &v, why)) return false;
            c.datatype = v;
        } else if (k == "raidtype") {
            if (!num(w, ++i, 0, 255, &v, why)) return false;
            c.raidtype = v;
        } else if (k == "mver") {
            if (!num(w, ++i, 0, 255, &v, why) || !num(w, ++i, 0, 255, &v2, why)) return false;
            c.microver[0] = static_cast<uint8_t>(v);
            c.microver[1] = static_cast<uint8_t>(v2);
        } else if (k == "maxmu") {
            // MU numbers of remote copy (journal MUs too) and of local copy
            if (!num(w, ++i, 0, 255, &v, why) || !num(w, ++i, 0, 255, &v2, why)) return false;
            c.maxtulv = v;
            c.maxkesp = v2;
        } else if (k == "maxctg") {
            if (!num(w, ++i, 0, 256, &v, why)) return false;
            c.maxctg = v;
        } else if (k == "mixport") {
            if (!num(w, ++i, 0, 1, &v, why)) return false;
            c.mixport = v;
        } else if (k == "maxldev") {
            // LDEV numbers the array reports, and LDEVs per SSID: together
            // they may ask for at most the block's SSID entries
            if (!num(w, ++i, 1, 0xFFFF, &v, why) || !num(w, ++i, 1, 0xFFFF, &v2, why)) return false;
            // Division rounded up: 130 LDEVs at 64 per SSID give (130 + 63) / 64 = 3 SSIDs. The
            // lower limit of 1 on both numbers rules out a division by zero.
            if ((v + v2 - 1) / v2 > ASIM_SSID_MAX)
                return fail(why, "more SSIDs than a block holds");
            c.maxldev = v;
            c.unitnum = v2;
        } else if (k == "floatlba") {
            if (!num(w, ++i, 0, 0xEFFF, &v, why)) return false;
            c.floatlba = v;
        } else if (k == "alpa") {
            int32_t hg = 0;
            // The port word is not read through num, so the end of the line has to be tested here.
            // A host group in the port name is accepted but dropped, since the value is kept per
            // port.
            if (++i >= w.size() || !asim_readport(w[i], &v, &hg)) return fail(why, "bad port");
            if (!num(w, ++i, 0, 255, &v2, why)) return false;
            c.alpa[v] = static_cast<uint8_t>(v2);
        } else {
            return fail(why, "unknown array option '" + k + "'");
        }
    }
    *asim_array(arr) = c;
    return true;
}

bool decl_cmddev(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    int32_t ldev = 0;
    // array_of is tested before num runs, so its reason is not overwritten and no further words
    // are read for a bad serial.
    if (arr < 0 || !num(w, 2, 0, 0xFFFF, &ldev, why)) return false;
    asim_cmddev_cfg d{};
    d.ldev = ldev;
    d.lun = static_cast<uint16_t>(ldev);
    // -1 stands for no virtual serial. The vserial option accepts only 1 and up, so it cannot
    // produce this value.
    d.vserial = -1;
    for (size_t i = 3; i < w.size(); ++i) {
        int32_t v = 0;
        if (w[i] == "flags") {
            if (!num(w, ++i, 0, 255, &v, why)) return false;
            d.devflags = static_cast<uint8_t>(v);
        } else if (w[i] == "vserial") {
            if (!num(w, ++i, 1, 999999999, &v, why)) return false;
            d.vserial = v;
        } else {
            return fail(why, "unknown cmddev option '" + w[i] + "'");
        }
    }
    // The duplicate test uses the serial and LDEV, the two values that name a command device. It
    // comes after the options, so a bad option is reported ahead of a duplicate.
    if (asim_findcmddev(asim_array(arr)->serial, ldev) >= 0)
        return fail(why, "command device declared twice");
    if (asim_addcmddev(arr, &d) < 0) return fail(why, "too many command devices");
    return true;
}

bool decl_ldev(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    asim_ldev_cfg l{};
    if (arr < 0 || !num(w, 2, 0, 0xFFFF, &l.ldev, why)) return false;
    // hgrp becomes -1 when the port word names no host group, as with CL1-A or a plain port
    // number.
    if (w.size() < 6 || !asim_readport(w[3], &l.port, &l.hgrp)) return fail(why, "bad port");
    if (!num(w, 4, 0, 255, &l.targ, why) || !num(w, 5, 0, 0xFFFF, &l.lun, why)) return false;
    for (size_t i = 6; i < w.size(); ++i) {
        if (w[i] == "slpr") {
            if (!num(w, ++i, 0, 255, &l.slpr, why)) return false;
        } else if (w[i] == "rsg") {
            if (!num(w, ++i, 0, 0xFFFF, &l.rsg, why)) return false;
        } else {
            return fail(why, "unknown ldev option '" + w[i] + "'");
        }
    }
    if (asim_addldev(arr, &l) < 0) return fail(why, "too many LDEV mappings");
    return true;
}

bool decl_copygrp(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    if (arr < 0) return false;
    // This limit also protects slots[i - 3] below: with at most five words, i - 3 is 0 or 1.
    if (w.size() < 4 || w.size() > 5)
        return fail(why, "copygrp needs a name and one or two LDEV groups");
    asim_cgslot slots[2] = {};
    for (size_t i = 3; i < w.size(); ++i) {
        asim_cgslot& s = slots[i - 3];
        const size_t colon = w[i].find(':');
        // Without a colon, find gives npos and substr takes the whole word, so the name needs no
        // separate case.
        const std::string name = w[i].substr(0, colon);
        if (name.empty() || name.size() > ASIM_NAMESZ) return fail(why, "bad LDEV group name");
        std::snprintf(s.ldevgrp, sizeof s.ldevgrp, "%s", name.c_str());
        s.mu = ASIM_MU_NONE;
        if (colon == std::string::npos) continue;
        std::string mu = w[i].substr(colon + 1);
        int32_t v = 0;
        const bool jnl = !mu.empty() && mu[0] == 'j';
        // A leading j is cut off before the number is read, and the range narrows to 0..0xFD.
        // "g1:j3" thus gives ASIM_MU_JNL + 3 and "g1:3" gives 3. A bare "j" or nothing after the
        // colon leaves an empty text, which asim_readnum refuses.
        if (!asim_readnum(jnl ? mu.substr(1) : mu, 0, jnl ? 0xFD : 0xFDFF, &v))
            return fail(why, "bad MU '" + mu + "'");
        s.mu = jnl ? ASIM_MU_JNL + v : v;
    }
    if (w[2].size() > ASIM_NAMESZ ||
        asim_addcopygrp(arr, w[2].c_str(), slots, static_cast<int>(w.size() - 3)) < 0)
        return fail(why, "copy group refused");
    return true;
}

bool decl_ldevgrp(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    if (arr < 0) return false;
    if (w.size() < 3) return fail(why, "ldevgrp needs a name");
    // A line with only a name is allowed: the list stays empty and the group is handed on with a
    // count of 0.
    std::vector<asim_lgdev> devs;
    for (size_t i = 3; i < w.size(); ++i) {
        asim_lgdev d{};
        std::string name;
        if (!pairword(w[i], &name, nullptr, &d.ldev, why)) return false;
        std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
        devs.push_back(d);
    }
    if (w[2].size() > ASIM_NAMESZ ||
        asim_addldevgrp(arr, w[2].c_str(), devs.data(), static_cast<int>(devs.size())) < 0)
        return fail(why, "LDEV group refused");
    return true;
}

bool decl_vsm(const words& w, std::string* why) {
    const int arr = array_of(w[1], why);
    int32_t vserial = 0;
    int32_t maxldev = 0;
    if (arr < 0 || !num(w, 2, 1, 999999999, &vserial, why) || !num(w, 3, 0, 0xFFFF, &maxldev, why))
        return false;
    std::vector<asim_vldev> ldevs;
    for (size_t i = 4; i < w.size(); ++i) {
        asim_vldev v{};
        // The null name makes pairword read the left side as a number, the virtual LDEV; the right
        // side is the real one.
        if (!pairword(w[i], nullptr, &v.vldev, &v.ldev, why)) return false;
        ldevs.push_back(v);
    }
    if (asim_addvsm(arr, vserial, maxldev, ldevs.data(), static_cast<int>(ldevs.size())) < 0)
        return fail(why, "virtual storage machine refused");
    return true;
}

bool decl_pair(const words& w, std::string* why) {
    // The pointers refer to the strings inside w and are not copies, so they hold only while w is
    // alive and unchanged.
    std::vector<const char*> v;
    for (const std::string& t : w) v.push_back(t.c_str());
    char text[256];
    if (asim_declpair(static_cast<int>(v.size()), v.data(), text, sizeof text) == 0) return true;
    return fail(why, text);
}

bool decl_ctg(const words& w, std::string* why) {
    std::vector<const char*> v;
    for (const std::string& t : w) v.push_back(t.c_str());
    return asim_declctg(static_cast<int>(v.size()), v.data(), why) == 0;
}

// failat <serial> <code> <sub-code|any> <n> <ssb>: the n-th next request of
// that code (and sub-code, for the parameter codes) is refused with that SSB
// code.
bool decl_failat(const words& w, std::string* why) {
    int32_t code = 0;
    int32_t sub = -1;
    int32_t nth = 0;
    int32_t ssb = 0;
    const int arr = array_of(w[1], why);
    if (arr < 0 || !num(w, 2, 0, 255, &code, why)) return false;
    // "any" leaves sub at -1, which no number read here can give because the range starts at 0.
    if (w[3] != "any" && !num(w, 3, 0, 255, &sub, why)) return false;
    if (!num(w, 4, 1, 1000000, &nth, why) || !num(w, 5, 1, 0xFFFF, &ssb, why)) return false;
    // array_of gives an index, while this call takes the serial, so the serial is fetched back
    // from the array.
    if (asim_cfg_failat(asim_array(arr)->serial, code, sub, nth, ssb) != 0)
        return fail(why, "fault refused");
    return true;
}

// grow <serial> <items>: the next host-group or WWN list gains items after
// its first page.
bool decl_grow(const words& w, std::string* why) {
    int32_t items = 0;
    const int arr = array_of(w[1], why);
    if (arr < 0 || !num(w, 2, 0, 1000, &items, why)) return false;
    if (asim_cfg_grow(asim_array(arr)->serial, items) != 0) return fail(why, "growth refused");
    return true;
}

// ssid <serial> <index> <ssid>: the SSID of the index-th range of LDEVs.
bool decl_ssid(const words& w, std::string* why) {
    int32_t index = 0;
    int32_t ssid = 0;
    const int arr = array_of(w[1], why);
    if (arr < 0 || !num(w, 2, 0, ASIM_SSID_MAX - 1, &index, why) ||
        !num(w, 3, 0, 0xFFFF, &ssid, why))
        return false;
    // Written straight into the array. The index was limited to ASIM_SSID_MAX - 1 above, and that
    // check must stay ahead of this store.
    asim_array(arr)->ssid[index] = static_cast<uint16_t>(ssid);
    return true;
}

// mpbusy <serial> <group> <percent>...: busy rates of a processor group's
// first processors (asim_cfg_mpbusy).
bool decl_mpbusy(const words& w, std::string* why) {
    int32_t group = 0;
    const int arr = array_of(w[1], why);
    if (arr < 0 || !num(w, 2, 0, 255, &group, why)) return false;
    uint8_t rates[8] = {};
    // The subtraction is unsigned and would wrap for a line under three words. The table's minimum
    // of 4 prevents that and also guarantees at least one rate.
    const size_t n = w.size() - 3;
    if (n > sizeof rates) return fail(why, "more rates than processors");
    for (size_t i = 0; i < n; ++i) {
        int32_t r = 0;
        if (!num(w, 3 + i, 0, 100, &r, why)) return false;
        rates[i] = static_cast<uint8_t>(r);
    }
    if (asim_cfg_mpbusy(asim_array(arr)->serial, group, rates, static_cast<int>(n)) != 0)
        return fail(why, "busy rates refused");
    return true;
}

// The declaration words: the word, the fewest words of its line, its reader.
struct declword {
    const char* word;
    // Counts the declaration word itself. Readers use w[1], and decl_failat also w[3], without
    // testing the size, so a reader that needs more fixed words needs a higher minimum here.
    size_t minwords;
    // Returns true when the line was taken, or false with the reason in the string.
    bool (*fn)(const words&, std::string*);
};
constexpr declword kDecls[] = {
    {"array", 2, decl_array},     {"cmddev", 3, decl_cmddev},   {"ldev", 6, decl_ldev},
    {"copygrp", 4, decl_copygrp}, {"ldevgrp", 3, decl_ldevgrp}, {"vsm", 4, decl_vsm},
    {"pair", 9, decl_pair},       {"ctg", 3, decl_ctg},         {"failat", 6, decl_failat},
    {"grow", 3, decl_grow},       {"ssid", 4, decl_ssid},       {"mpbusy", 4, decl_mpbusy},
    {"user", 4, asim_userdecl},
};

}  // namespace

bool asim_readnum(const std::string& s, int32_t lo, int32_t hi, int32_t* out) {
    // Signs are refused up front, so what remains is digits alone, with an optional 0x prefix.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    // More than two characters are required, so a bare "0x" is treated as decimal and fails on its
    // x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    for (size_t i = hex ? 2 : 0; i < s.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(s[i]))
                  : std::isdigit(static_cast<unsigned char>(s[i]))))
            return false;
    // The base is passed explicitly, so a leading zero does not mean octal: "010" is 10.
    const int32_t v = strtol_h(s.c_str(), hex ? 16 : 10);
    // A refused number leaves *out unchanged, so a default set by the caller survives.
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool asim_readport(const std::string& s, int32_t* port, int32_t* hgrp) {
    *hgrp = -1;
    // The number form is tried first. It cannot swallow a port name, because a name begins with C
    // and no accepted number does.
    if (asim_readnum(s, 0, 255, port)) return true;
    // CL<cluster>-<letter>[-<host group>]
    if (s.size() < 5 || std::toupper(static_cast<unsigned char>(s[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(s[1])) != 'L' || s[3] != '-')
        return false;
    // Clusters 1 to 9 become 0..8 and A to G become 9..15.
    const int c = std::toupper(static_cast<unsigned char>(s[2]));
    int cluster;
    if (c >= '1' && c <= '9')
        cluster = c - '1';
    else if (c >= 'A' && c <= 'G')
        cluster = 9 + (c - 'A');
    else
        return false;
    const int l = std::toupper(static_cast<unsigned char>(s[4]));
    int letter;
    if (l >= 'A' && l <= 'H')
        letter = l - 'A';
    else if (l >= 'J' && l <= 'N')
        letter = 8 + (l - 'J');
    else if (l >= 'P' && l <= 'R')
        letter = 13 + (l - 'P');
    else
        return false;
    *port = cluster * 16 + letter;
    if (s.size() == 5) return true;
    if (s[5] != '-') return false;
    // A trailing dash with nothing after it is refused as an empty number. By now *port is already
    // set, so callers must go by the return value.
    return asim_readnum(s.substr(6), 0, 254, hgrp);
}

int asim_loadline(const std::string& text, std::string* why) {
    // The cut is made at the first '#', even inside a word, so no name can contain one. Without a
    // '#', find gives npos and the whole text is kept.
    std::istringstream in(text.substr(0, text.find('#')));
    words w;
    for (std::string t; in >> t;) w.push_back(t);
    // Blank lines and lines holding only a comment count as loaded.
    if (w.empty()) return 0;
    for (const declword& d : kDecls) {
        // The match is exact and case-sensitive, so "Array" ends up as an unknown declaration.
        if (w[0] != d.word) continue;
        if (w.size() < d.minwords) {
            *why = "'" + w[0] + "' needs more words";
            return -1;
        }
        return d.fn(w, why) ? 0 : -1;
    }
    *why = "unknown declaration '" + w[0] + "'";
    return -1;
}

int asim_loadfile(const char* path, int* line, std::string* why) {
    *line = 0;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        *why = std::string("cannot read ") + path;
        return -1;
    }
    char buf[4096];
    int n = 0;
    int rc = 0;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        ++n;
        std::string text(buf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Loading stops at the first refused line, and n, counted from 1 with blank and comment
        // lines included, becomes the reported line number.
        if (asim_loadline(text, why) != 0) {
            *line = n;
            rc = -1;
            // Leaves the loop instead of returning, so the file is closed on this path too.
            break;
        }
    }
    std::fclose(f);
    return rc;
}
