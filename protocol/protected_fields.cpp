// Where the requests that carry credentials keep them in a command block.
#include "protocol/protected_fields.h"

#include <cstring>

namespace {

constexpr int kAnySub = -1;

struct protrow {
    uint8_t code;
    int16_t sub;  // header byte 0 of the parameter requests; kAnySub: every block of the code
    bool xform;   // the block may take the extended-port form (parameters 4 bytes on)
    const protfield* fields;
    int nfields;
};

// Login (GET_USR_AUTH): user name, password, the sum key and the difference key.
constexpr protfield kLogin[] = {{16, 143}, {144, 144}, {146, 146}};
// SET_LUN_WWN, CHAP user forms: the user name, its key, the secret's key, the secret.
constexpr protfield kSetChap[] = {{28, 253}, {284, 315}};
// GET_LUN_WWN, CHAP user lists: the entry's user name and its key byte.
constexpr protfield kGetChap[] = {{28, 252}};
// SET_CLI_PARAM: the protected value and its key, per sub-code.
constexpr protfield kMaskVal[] = {{16, 24}};
constexpr protfield kLdevProv[] = {{220, 228}};
constexpr protfield kPool[] = {{423, 431}};
constexpr protfield kSysop[] = {{56, 63}, {67, 67}};
// iSCSI targets: the CHAP user name, the secret and their two key bytes.
constexpr protfield kTargChap[] = {{56, 313}};
// GET_CLI_PARAM of iSCSI targets: the registered CHAP information and the
// initiator CHAP list (user name at 248-471, its key at 472).
constexpr protfield kTargChapInfo[] = {{56, 472}};

template <size_t N>
constexpr protrow row(uint8_t code, int16_t sub, bool xform, const protfield (&f)[N]) {
    return protrow{code, sub, xform, f, static_cast<int>(N)};
}

constexpr protrow kRows[] = {
    row(0xF4, kAnySub, true, kLogin),      row(0xE4, kAnySub, true, kSetChap),
    row(0xC9, kAnySub, true, kGetChap),    row(0xF5, 0x2D, false, kMaskVal),
    row(0xF5, 0x06, false, kLdevProv),     row(0xF5, 0x07, false, kPool),
    row(0xF5, 0x1F, false, kSysop),        row(0xF5, 0x17, false, kTargChap),
    row(0xF2, 0x17, false, kTargChapInfo),
};

constexpr bool inside(const protrow& r) {
    for (int i = 0; i < r.nfields; ++i) {
        const protfield& f = r.fields[i];
        const int end = f.last + (r.xform ? CMDBLK_XPARAMOFF : CMDBLK_HDRSIZE);
        if (f.first < 0 || f.first > f.last || end >= CMDBLK_SIZE) return false;
    }
    return true;
}
constexpr bool allinside() {
    for (const protrow& r : kRows)
        if (!inside(r)) return false;
    return true;
}
static_assert(allinside(), "a protected field lies outside the command block");

const protrow* find(uint8_t code, uint8_t sub) {
    for (const protrow& r : kRows)
        if (r.code == code && (r.sub == kAnySub || r.sub == sub)) return &r;
    return nullptr;
}

}  // namespace

int cmdblk_protfields(uint8_t code, uint8_t sub, const protfield** fields) {
    const protrow* r = find(code, sub);
    if (fields != nullptr) *fields = r != nullptr ? r->fields : nullptr;
    return r != nullptr ? r->nfields : 0;
}

namespace {

// Copies and blanks: the fields' first bytes lie lo bytes into out, their
// last bytes hi bytes (lo < hi where the field may sit at either place).
int blank(uint8_t code, uint8_t sub, const void* src, int n, uint8_t* out, int outsz, int lo,
          int hi, bool xshift) {
    if (src == nullptr || out == nullptr || n < 0 || outsz < 0) return 0;
    const int len = n < outsz ? n : outsz;
    if (out != src) std::memmove(out, src, static_cast<size_t>(len));
    const protrow* r = find(code, sub);
    if (r == nullptr) return len;
    for (int i = 0; i < r->nfields; ++i) {
        const int first = lo + r->fields[i].first;
        int last = (r->xform && xshift ? hi : lo) + r->fields[i].last;
        if (last >= len) last = len - 1;
        if (first <= last) std::memset(out + first, 0, static_cast<size_t>(last - first + 1));
    }
    return len;
}

}  // namespace

int cmdblk_blankcopy(const void* src, int n, uint8_t* out, int outsz) {
    if (src == nullptr || n < CMDBLK_HDRSIZE) return cmdblk_blankas(0, 0, src, n, out, outsz);
    const auto* h = static_cast<const uint8_t*>(src);
    // Only an extended-port header has both flag bits in byte 4; any other
    // block has its parameters at byte 8.
    const bool mayx =
        (h[4] & (CMDBLK_HFLAG_CMD | CMDBLK_HFLAG_XPORT)) == (CMDBLK_HFLAG_CMD | CMDBLK_HFLAG_XPORT);
    return blank(h[5], h[0], src, n, out, outsz, CMDBLK_HDRSIZE, CMDBLK_XPARAMOFF, mayx);
}

int cmdblk_blankas(uint8_t code, uint8_t sub, const void* src, int n, uint8_t* out, int outsz) {
    return blank(code, sub, src, n, out, outsz, CMDBLK_HDRSIZE, CMDBLK_XPARAMOFF, true);
}

int lcmd_blankdata(uint8_t code, uint8_t sub, const void* src, int n, uint8_t* out, int outsz) {
    return blank(code, sub, src, n, out, outsz, 0, 0, false);
}

cmdblk_dumpcopy cmdblk_blanked(const cmddev_blk& blk) {
    cmdblk_dumpcopy c;
    cmdblk_blankcopy(&blk, static_cast<int>(sizeof blk), c.b, static_cast<int>(sizeof c.b));
    return c;
}
