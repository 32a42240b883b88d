// Pair states of the simulated arrays: declarations, the SHOWPAIR answer and
// the control lines.
#include "arraysim/pair_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arraysim/array_state.h"
#include "arraysim/simulation_file.h"
#include "arraysim/udp_service.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/showpair_answer.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;

struct word {
    const char* text;
    int value;
};

// This table is read both ways: lookup turns a word into its code, statusname a code into its
// word. Both stop at the first matching row.
constexpr word kStatus[] = {
    {"SMPL", SPST_SMPL}, {"COPY", SPST_COPY}, {"PAIR", SPST_PAIR}, {"PSUS", SPST_PSUS},
    {"SSUS", SPST_SSUS}, {"PSUE", SPST_PSUE}, {"PDUB", SPST_PDUB}, {"RCPY", SPST_RCPY},
    {"PFUL", SPST_PFUL}, {"PFUS", SPST_PFUS}, {"SSWS", SPST_SSWS},
};
// The first three rows must keep this order: table uses the fence codes 0, 1 and 2 as positions
// here and sends the async code, 4, to position 3. A row put in between would make the show output
// print the wrong word.
constexpr word kFence[] = {
    {"never", SPFENCE_NEVER},
    {"status", SPFENCE_STATUS},
    {"data", SPFENCE_DATA},
    {"async", SPFENCE_ASYNC},
};
constexpr word kKind[] = {{"tulv", ASIM_TULV}, {"wexpan", ASIM_WEXPAN}};

// The match is exact, upper and lower case apart. -1 is free to mean no match because no code in
// these tables is negative.
template <size_t N>
int lookup(const word (&tbl)[N], const char* w) {
    for (const word& e : tbl)
        if (std::strcmp(e.text, w) == 0) return e.value;
    return -1;
}

// A whole number (decimal or 0x hex) in lo..hi, else -1 (lo is never negative).
int32_t number(const char* w, int32_t lo, int32_t hi) {
    int32_t v = -1;
    return asim_readnum(w, lo, hi, &v) ? v : -1;
}

const char* statusname(int raw) {
    for (const word& e : kStatus)
        if (e.value == raw) return e.text;
    return nullptr;
}

// asim_declpair relies on this search to refuse a second pair with the same LDEV, MU and kind. The
// pointer leads into a.pairs itself, and control changes the stored pair through it, so do not
// keep it once the list can grow.
asim_pair* findpair(asim_arr& a, int32_t ldev, int32_t mu, int32_t kind) {
    for (asim_pair& p : a.pairs)
        if (p.ldev == ldev && p.mu == mu && p.kind == kind) return &p;
    return nullptr;
}

// A mapping, a declared pair or a used device is enough, so SHOWPAIR also answers for a paired
// volume that has no mapping.
bool holds(const asim_arr& a, int32_t ldev) {
    for (const asim_ldev_cfg& l : a.ldevs)
        if (l.ldev == ldev) return true;
    for (const asim_pair& p : a.pairs)
        if (p.ldev == ldev) return true;
    for (const asim_dev& d : a.devs)
        if (d.used && d.cfg.ldev == ldev) return true;
    return false;
}

// Port, target and LUN (low byte first) of the LDEV's first mapping.
void putpath(const asim_arr& a, int32_t ldev, uint8_t* out) {
    // Without a mapping nothing is written. asim_showpair has cleared the answer beforehand, so
    // such a path reads as zeros.
    for (const asim_ldev_cfg& l : a.ldevs) {
        if (l.ldev != ldev) continue;
        out[0] = static_cast<uint8_t>(l.port);
        out[1] = static_cast<uint8_t>(l.targ);
        out[2] = static_cast<uint8_t>(l.lun);
        // LUN 0x0123 goes out as 0x23, 0x01.
        out[3] = static_cast<uint8_t>(l.lun >> 8);
        return;
    }
}

// A volume identity: 0x60, the array serial at 4-7, the LDEV at 10-11.
void putident(uint8_t* out, int32_t serial, int32_t ldev) {
    std::memset(out, 0, SP_IDENTSZ);
    out[0] = 0x60;
    lb_putbe(out + 4, static_cast<uint32_t>(serial), 4);
    lb_putbe(out + 10, static_cast<uint32_t>(ldev), 2);
}

// Splits a line into at most 16 words; their count, -1 for more.
int split(std::string& line, const char** words) {
    // strtok_r writes terminators into line and the words point into it, so the string must
    // outlive them. Runs of blanks give no empty words. The seventeenth word returns -1 before it
    // could be stored past the caller's array of 16.
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(line.data(), " \t\r\n", &save); t != nullptr;
         t = strtok_r(nullptr, " \t\r\n", &save)) {
        if (n == 16) return -1;
        words[n++] = t;
    }
    return n;
}

// (LDEV, MU, kind) of words[1..3]; false with the reason in why.
bool volume(const char* const* w, int32_t* ldev, int32_t* mu, int32_t* kind, std::string* why) {
    // All three words are converted before a result is stored, so a failure leaves the outputs
    // untouched. The first bad word in line order is the one reported.
    const int32_t l = number(w[0], 0, 0xFFFF);
    const int32_t m = number(w[1], 0, 63);
    const int k = lookup(kKind, w[2]);
    if (l < 0)
        *why = std::string("bad LDEV '") + w[0] + "'";
    else if (m < 0)
        *why = std::string("bad MU '") + w[1] + "'";
    else if (k < 0)
        *why = std::string("bad kind '") + w[2] + "' (tulv or wexpan)";
    else {
        *ldev = l;
        *mu = m;
        *kind = k;
        return true;
    }
    return false;
}

void table(const asim_arr& a, std::string* out) {
    for (const asim_pair& p : a.pairs) {
        char line[160];
        // statusname gives null for a number without a word, and %s must not receive null, so such
        // a status prints as raw followed by its number.
        const char* sn = statusname(p.status);
        std::snprintf(line, sizeof line,
                      "%d %d %s %s %s(%d) %d %d fence %s ctg %d minap %d "
                      "counters %u %u %u %u\n",
                      p.ldev, p.mu, p.kind == ASIM_WEXPAN ? "wexpan" : "tulv", p.svol ? "S" : "P",
                      sn != nullptr ? sn : "raw", p.status, p.pserial, p.pldev,
                      kFence[p.fence == SPFENCE_ASYNC ? 3 : p.fence].text, p.ctg, p.minap,
                      p.counters[0], p.counters[1], p.counters[2], p.counters[3]);
        *out += line;
    }
}

// The control line's effect; "" when accepted, else the reason.
std::string control(asim_arr& a, int n, const char* const* w, std::string* out) {
    std::string why;
    int32_t ldev = 0, mu = 0, kind = 0;
    const std::string_view op = n > 0 ? w[0] : "";
    // The forms that name no volume come first and need their exact word count. A line such as
    // "show 5" passes them by, gets want = -1 below and is reported as an unknown word.
    if (op == "show" && n == 1) {
        table(a, out);
        return "";
    }
    if (op == "served" && n == 1) {
        // The requests served so far, one a line; the log starts again.
        for (const std::string& s : a.cfgs.served) *out += s + "\n";
        a.cfgs.served.clear();
        return "";
    }
    if (op == "fail" && n == 2) {
        const int32_t c = number(w[1], 0, 1000000);
        if (c < 0) return std::string("bad count '") + w[1] + "'";
        a.failnext = c;
        return "";
    }
    // The count includes the operation word: three volume words and one value make 5, three and
    // four counters make 8.
    const int want = op == "pair" || op == "fence" ? 5 : op == "counters" ? 8 : -1;
    if (want < 0) return n > 0 ? std::string("unknown word '") + w[0] + "'" : "empty line";
    if (n != want) return std::string(w[0]) + ": wrong number of words";
    if (!volume(w + 1, &ldev, &mu, &kind, &why)) return why;
    asim_pair* p = findpair(a, ldev, mu, kind);
    if (p == nullptr) return "no pair declared on that volume";
    if (op == "pair") {
        const int s = asim_statusword(w[4]);
        if (s < 0) return std::string("bad status '") + w[4] + "'";
        p->status = s;
    } else if (op == "fence") {
        const int f = asim_fenceword(w[4]);
        if (f < 0) return std::string("bad fence '") + w[4] + "'";
        p->fence = f;
    } else {
        // The four values are gathered here first, so a bad word among them leaves the pair's
        // counters as they were.
        uint32_t c[4];
        for (int i = 0; i < 4; ++i) {
            const int32_t v = number(w[4 + i], 0, INT32_MAX);
            if (v < 0) return std::string("bad counter '") + w[4 + i] + "'";
            c[i] = static_cast<uint32_t>(v);
        }
        std::memcpy(p->counters, c, sizeof c);
    }
    return "";
}

}  // namespace

// Words are tried before numbers. A number up to SPST_MAX is taken even when kStatus has no word
// for it.
int asim_statusword(const char* w) {
    const int s = lookup(kStatus, w);
    return s >= 0 ? s : number(w, 0, SPST_MAX);
}

int asim_fenceword(const char* w) {
    return lookup(kFence, w);
}

int asim_declpair(int n, const char* const* w, char* why, size_t whysz) {
    // The pair is built in a local and joins the array's list only after the checks have passed,
    // so a refused line changes nothing. The mutex is recursive, so a function called from here
    // may lock it again.
    lock g(asim_st.mu);
    std::string err;
    asim_pair p{};
    // Journal 0 is a valid id, so the zeroed struct needs -1 here to mean no journal.
    p.jnlid = -1;
    const int32_t serial = n > 1 ? number(w[1], 1, INT32_MAX) : -1;
    const int arr = serial > 0 ? asim_find(serial) : -1;
    // Nine words are fixed and options come in twos: 11 words carry one option, 10 are refused.
    // The test has to come first because the branches after it read up to w[8].
    if (n < 9 || (n - 9) % 2 != 0) {
        err =
            "pair <serial> <ldev> <mu> <tulv|wexpan> <P|S> <status> <partner serial> <partner "
            "ldev> [fence f] [ctg n] [minap n] [jnl n]";
    } else if (arr < 0) {
        err = std::string("no array with serial '") + w[1] + "'";
    } else if (volume(w + 2, &p.ldev, &p.mu, &p.kind, &err)) {
        p.status = asim_statusword(w[6]);
        p.svol = std::strcmp(w[5], "S") == 0 ? 1 : 0;
        p.pserial = number(w[7], 1, INT32_MAX);
        p.pldev = number(w[8], 0, 0xFFFF);
        if (std::strcmp(w[5], "P") != 0 && std::strcmp(w[5], "S") != 0)
            err = std::string("bad role '") + w[5] + "' (P or S)";
        else if (p.status < 0)
            err = std::string("bad status '") + w[6] + "'";
        else if (p.pserial < 0 || p.pldev < 0)
            err = "bad partner serial or LDEV";
        else if (p.kind == ASIM_TULV && p.mu > 3)
            err = "remote-copy MU above 3";
        // The value is stored inside the condition, so a bad one fails the >= 0 test, matches no
        // later name and reaches the error line. An option given twice keeps its last value.
        for (int i = 9; err.empty() && i < n; i += 2) {
            const std::string_view k = w[i];
            if (k == "fence" && (p.fence = asim_fenceword(w[i + 1])) >= 0) continue;
            if (k == "ctg" && (p.ctg = number(w[i + 1], 0, 255)) >= 0) {
                p.hasctg = true;
                continue;
            }
            if (k == "minap" && (p.minap = number(w[i + 1], 0, 255)) >= 0) continue;
            if (k == "jnl" && (p.jnlid = number(w[i + 1], 0, 255)) >= 0) continue;
            err = std::string("bad option '") + w[i] + " " + w[i + 1] + "'";
        }
        if (err.empty() && findpair(asim_st.arrs[arr], p.ldev, p.mu, p.kind) != nullptr)
            err = "pair already declared on that volume";
    }
    if (!err.empty()) {
        std::snprintf(why, whysz, "%s", err.c_str());
        return -1;
    }
    asim_st.arrs[arr].pairs.push_back(p);
    return 0;
}

int asim_control(int arr, const char* line, char* reply, size_t replysz) {
    lock g(asim_st.mu);
    // A null line counts as an empty one. split cuts up this copy, not the caller's line, and text
    // must live as long as w is used.
    std::string text = line != nullptr ? line : "";
    const char* w[16];
    const int n = split(text, w);
    std::string out;
    std::string why;
    // The range test guards the read of the array slot. The other handlers are asked in turn and
    // the first that returns true ends the search; control gets the lines none of them took.
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used)
        why = "no such array";
    else if (n < 0)
        why = "too many words";
    else if (!asim_pairmodelcontrol(arr, n, w, &why) && !asim_udpcontrol(arr, n, w, &out, &why) &&
             !asim_ctgcontrol(arr, n, w, &out, &why) && !asim_authcontrol(arr, n, w, &out, &why))
        why = control(asim_st.arrs[arr], n, w, &out);
    // "ok" alone, or with the table on the lines after it.
    std::snprintf(reply, replysz, "%s%s%s",
                  why.empty() ? "ok" : "error: ", why.empty() && !out.empty() ? "\n" : "",
                  why.empty() ? out.c_str() : why.c_str());
    return why.empty() ? 0 : -1;
}

// arr is used as an index directly, so it must be a valid slot. With a count of 2, two calls
// return true and the third false.
bool asim_failnext(int arr) {
    asim_arr& a = asim_st.arrs[arr];
    if (a.failnext <= 0) return false;
    --a.failnext;
    return true;
}

int asim_showpair(asim_cmd* cmd) {
    asim_arr& a = asim_st.arrs[cmd->arr];
    const int32_t ldev = (cmd->hdr[6] << 8) | cmd->hdr[7];
    const int32_t mu = cmd->hdr[3];
    const int32_t kind = (cmd->hdr[4] & 0x01) ? ASIM_WEXPAN : ASIM_TULV;
    if (cmd->form == 2 || !holds(a, ldev)) return ASIM_SSB_NOLDEV;
    uint8_t* d = cmd->param;
    // Many fields below are set with |= or only in some cases, so they need zeros to start from.
    // The request's values were taken from the header, so clearing loses none of them.
    std::memset(d, 0, cmd->paramlen);
    asim_pair* p = findpair(a, ldev, mu, kind);
    // A declared pair in SMPL gets the same answer as no pair; its partner, fence and counters are
    // not shown.
    if (p == nullptr || p->status == SPST_SMPL) {
        d[SP_LDEVLOW] = static_cast<uint8_t>(ldev);
        // a simplex volume names its own array: a create sent from the
        // partner's side takes the future S-VOL's serial from here
        ebcdic_ltobuf(reinterpret_cast<char*>(d + SP_PSERIAL), a.cfg.serial);
        return 0;
    }
    // RCPY travels as COPY with its flag bit, PDUB with its bits in byte 104
    // too, so that each reader's rule finds them.
    d[SP_STATUS] = static_cast<uint8_t>(p->status == SPST_RCPY ? SPST_COPY : p->status);
    if (p->status == SPST_RCPY) d[SP_RCPY] |= SP_RCPY_BIT;
    if (p->status == SPST_PDUB) d[SP_PDUB] |= SP_PDUB_BITS;
    if (p->svol) d[SP_ROLE] |= SP_ROLE_SVOL;
    d[p->svol ? SP_LDEVLOW + 1 : SP_LDEVLOW] = static_cast<uint8_t>(ldev);
    // This is a starting value; the pair's own pace, when not 0, replaces it near the end.
    d[SP_PACE] = 128 + 3;
    if (p->fence == SPFENCE_ASYNC) d[SP_ASYNC] |= SP_ASYNC_FENCE;
    // The readers make bit 0x40 fence code 2, DATA, whatever its name.
    if (p->fence == SPFENCE_DATA) d[SP_FENCE] |= SP_FENCE_DATA;
    if (p->fence == SPFENCE_STATUS) d[SP_FENCE] |= SP_FENCE_STATUS;
    d[SP_CTGID] = static_cast<uint8_t>(p->ctg);
    // The role decides whose numbers are the P-VOL's. For S-VOL 0x20 on array 1000 with partner
    // 0x10 on array 2000, pvol is 0x10, svol 0x20, pser 2000 and sser 1000.
    const int32_t pvol = p->svol ? p->pldev : ldev;
    const int32_t svol = p->svol ? ldev : p->pldev;
    lb_putbe(d + SP_PLDEV, static_cast<uint32_t>(pvol), 2);
    lb_putbe(d + SP_SLDEV, static_cast<uint32_t>(svol), 2);
    d[SP_LDEVLOW] = static_cast<uint8_t>(pvol);
    d[SP_LDEVLOW + 1] = static_cast<uint8_t>(svol);
    const int32_t pser = p->svol ? p->pserial : a.cfg.serial;
    const int32_t sser = p->svol ? a.cfg.serial : p->pserial;
    ebcdic_ltobuf(reinterpret_cast<char*>(d + SP_PSERIAL), pser);
    ebcdic_ltobuf(reinterpret_cast<char*>(d + SP_SSERIAL), sser);
    // Both volumes of a wexpan pair are looked up in this array's mappings. An S-VOL also reports
    // its MU plus one, so MU 0 gives 1 and differs from the cleared byte.
    if (kind == ASIM_WEXPAN) {
        putpath(a, pvol, d + SP_PPATH);
        putpath(a, svol, d + SP_SPATH);
        if (p->svol) d[SP_MUHINT] = static_cast<uint8_t>(mu + 1);
    } else {
        // a remote-copy array knows the path of its own volume only
        putpath(a, ldev, d + (p->svol ? SP_SPATH : SP_PPATH));
    }
    // The test is >= 0 because 0 is a journal id. The async bit is set here whatever fence was
    // declared.
    if (p->jnlid >= 0) {
        d[SP_JNLID] = static_cast<uint8_t>(p->jnlid);
        d[SP_ASYNC] |= SP_ASYNC_FENCE;
        if (kind == ASIM_TULV) d[SP_FLAGS] |= SP_FL_TYPE1;  // a journal copy (YJ)
    }
    putident(d + SP_PIDENT, pser, pvol);
    putident(d + SP_SIDENT, sser, svol);
    lb_putbe(d + SP_CFEC, p->counters[0], 4);
    lb_putbe(d + SP_MNEC, p->counters[1], 4);
    lb_putbe(d + SP_SCEC, p->counters[2], 4);
    lb_putbe(d + SP_BNEC, p->counters[3], 4);
    d[SP_MINAP] = static_cast<uint8_t>(p->minap);
    if (p->pace != 0) d[SP_PACE] = static_cast<uint8_t>(p->pace);
    // This call comes after the status has been written, so what it changes in the pair shows from
    // the next read on.
    asim_copyread(cmd->arr, p);
    return 0;
}
