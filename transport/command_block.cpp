// Command blocks: header forms, parameter area, serial placement and the
// answer checks. Every per-code decision is one row of a table below.
#include "transport/command_block.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "model/alpa_tables.h"
#include "protocol/exit_codes.h"

namespace {

// Both ends are inclusive, so a single code is written {c, c}.
struct coderange {
    int lo;
    int hi;
};

// A 256-entry table with value v at every code of the ranges.
template <typename T>
constexpr void mark(std::array<T, 256>& t, std::initializer_list<coderange> rs, T v) {
    // A later call of mark overwrites what an earlier one set, so a table's default goes in first.
    // The tables are built at compile time, and a bound outside 0..255 stops the build there
    // instead of writing past the array.
    for (const coderange& r : rs)
        for (int c = r.lo; c <= r.hi; ++c) t[c] = v;
}

// Codes sent in the operand form unless the unit's datatype is 1. The gaps matter: 221, 223 and
// 230 stay 0 and get a path header.
constexpr std::array<uint8_t, 256> make_operand() {
    std::array<uint8_t, 256> t{};
    mark<uint8_t>(t,
                  {{128, 129},
                   {192, 194},
                   {197, 197},
                   {201, 201},
                   {208, 220},
                   {222, 222},
                   {224, 229},
                   {231, 231},
                   {242, 242},
                   {244, 245},
                   {247, 247}},
                  1);
    return t;
}
// The part of the operand codes that keeps the operand form on units of datatype 1 as well. 213 is
// here, 214 is not.
constexpr std::array<uint8_t, 256> make_short() {
    std::array<uint8_t, 256> t{};
    mark<uint8_t>(t, {{212, 213}, {219, 219}, {225, 225}, {229, 229}, {242, 242}, {245, 245}}, 1);
    return t;
}

// Operand-form header layouts.
enum oplayout : uint8_t {
    // Must stay the zero value: make_wrrd_layout marks only the exceptions and leaves every other
    // code at zero.
    OP_PORT_MU4 = 0,      // 0 port low byte, 4 MU low byte, 6-7 LDEV
    OP_PORT_LUN_MU,       // 0 port, 1-2 LUN, 3-4 MU (16 bits), 6-7 LDEV
    OP_MU16,              // 0-1 MU (16 bits), 6-7 LDEV
    OP_MU16_NOLDEV,       // 0-1 MU (16 bits)
    OP_JNL,               // 0 port, 3 MU low, 4 MU low, 6-7 LDEV
    OP_POOL,              // 0 mapped data byte 1, 1 mapped mark, 3 MU low, 4 LUN low, 6-7 LDEV
    OP_PORT_FLAG,         // 0 port, 4 flag | 0x40, 6-7 LDEV
    OP_PORT_FLAG_NOLDEV,  // 0 port, 4 flag | 0x40
};

constexpr std::array<uint8_t, 256> make_wrrd_layout() {
    std::array<uint8_t, 256> t{};
    mark<uint8_t>(t, {{242, 242}, {244, 244}}, OP_PORT_LUN_MU);
    mark<uint8_t>(t, {{213, 213}, {219, 219}}, OP_MU16);
    mark<uint8_t>(t, {{214, 214}, {220, 220}, {222, 222}}, OP_MU16_NOLDEV);
    mark<uint8_t>(t, {{128, 128}}, OP_JNL);
    mark<uint8_t>(t, {{129, 129}}, OP_POOL);
    return t;
}
constexpr std::array<uint8_t, 256> make_wrt_layout() {
    std::array<uint8_t, 256> t{};
    // The default here is not the zero layout, so it is filled in before the exceptions are
    // marked.
    for (auto& v : t) v = OP_PORT_FLAG_NOLDEV;
    mark<uint8_t>(t, {{245, 245}, {247, 247}}, OP_PORT_LUN_MU);
    mark<uint8_t>(t, {{210, 211}}, OP_PORT_FLAG);
    return t;
}

// Serial placement: parameter offset, -1 none, SER_PORT5 = 500 when the port
// field is 5.
constexpr int16_t SER_PORT5 = -2;
constexpr std::array<int16_t, 256> make_serialoff() {
    std::array<int16_t, 256> t{};
    for (auto& v : t) v = -1;
    // Later rows first so that the first match of the table wins.
    mark<int16_t>(t,
                  {{128, 129},
                   {175, 175},
                   {178, 178},
                   {180, 180},
                   {200, 201},
                   {212, 215},
                   {222, 222},
                   {224, 229},
                   {244, 244},
                   {247, 247}},
                  500);
    // Depends on the request's port, so only a marker is stored and cmdblk_serialoff resolves it
    // per request.
    mark<int16_t>(t, {{242, 242}, {245, 245}}, SER_PORT5);
    mark<int16_t>(t, {{16, 16}, {18, 19}, {203, 204}}, 496);
    mark<int16_t>(t, {{32, 32}, {39, 39}}, 12);
    mark<int16_t>(t, {{219, 219}}, 4);
    mark<int16_t>(t, {{160, 160}, {34, 38}}, 0);
    return t;
}

// Content check of the answer.
enum content : uint8_t { CC_OTHER = 0, CC_ACCEPT, CC_SHOWPAIR, CC_LDEVCNT };
// A code without a row stays CC_OTHER, and content_check then refuses its answer even when the
// header matches.
constexpr std::array<uint8_t, 256> make_content() {
    std::array<uint8_t, 256> t{};
    mark<uint8_t>(t,
                  {{34, 38},
                   {128, 129},
                   {197, 197},
                   {201, 201},
                   {204, 204},
                   {208, 209},
                   {212, 220},
                   {222, 222},
                   {224, 225},
                   {231, 231},
                   {242, 242},
                   {244, 244}},
                  CC_ACCEPT);
    mark<uint8_t>(t, {{32, 32}}, CC_SHOWPAIR);
    mark<uint8_t>(t, {{160, 160}}, CC_LDEVCNT);
    return t;
}

constexpr auto operand_set = make_operand();
constexpr auto short_set = make_short();
constexpr auto wrrd_layout = make_wrrd_layout();
constexpr auto wrt_layout = make_wrt_layout();
constexpr auto serial_off = make_serialoff();
constexpr auto content_rule = make_content();

// Spot checks at compile time, mostly at range edges, where a mistyped row would shift a code into
// the wrong form or put the serial elsewhere.
static_assert(operand_set[247] && operand_set[208] && !operand_set[221] && !operand_set[230]);
static_assert(serial_off[160] == 0 && serial_off[16] == 496 && serial_off[129] == 500);

// In lb_targ this means the request has no target. It suppresses the LUN folding in cmdblk_targlun
// and the upper LUN bits of the standard header, and it narrows the LUN comparison in header_echo.
constexpr int32_t NOTARGET = 0xFFFF;

uint8_t lo8(uint32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

void put16(uint8_t* p, uint32_t v) {
    lb_putbe(p, v & 0xFFFF, 2);
}

// Sets only the bytes its layout names, so h must be zeroed beforehand. header_echo later compares
// the unset bytes with the answer too.
void build_operand(const lcmd_body* req, int path, int mapped, uint8_t* h) {
    const uint32_t port = static_cast<uint32_t>(req->lb_port);
    const uint32_t mu = static_cast<uint32_t>(req->lb_mun);
    const uint32_t lun = static_cast<uint32_t>(req->lb_lun);
    // The same opcode can have a different layout on each path: 213 carries a 16-bit MU on the
    // write-read path, but port and flags on the write-only one.
    const int layout =
        (path == CMDBLK_WRT) ? wrt_layout[req->lb_opcode] : wrrd_layout[req->lb_opcode];
    bool ldev = true;
    switch (layout) {
        case OP_PORT_LUN_MU:
            h[0] = lo8(port);
            put16(h + 1, lun);
            put16(h + 3, mu);
            break;
        case OP_MU16:
            put16(h, mu);
            break;
        case OP_MU16_NOLDEV:
            put16(h, mu);
            ldev = false;
            break;
        case OP_JNL:
            h[0] = lo8(port);
            h[3] = lo8(mu);
            h[4] = lo8(mu);
            break;
        case OP_POOL:
            // cmdblk_encode has already reduced this byte: a request value of 3 arrives as 1 with
            // mapped set, giving h[0] = 1 and h[1] = 1.
            h[0] = req->lb_data[1];
            h[1] = mapped ? 1 : 0;
            h[3] = lo8(mu);
            h[4] = lo8(lun);
            break;
        case OP_PORT_FLAG:
            h[0] = lo8(port);
            h[4] = req->lb_flags | CMDBLK_HFLAG_CMD;
            break;
        case OP_PORT_FLAG_NOLDEV:
            h[0] = lo8(port);
            h[4] = req->lb_flags | CMDBLK_HFLAG_CMD;
            ldev = false;
            break;
        default:  // OP_PORT_MU4
            h[0] = lo8(port);
            h[4] = lo8(mu);
            break;
    }
    h[5] = req->lb_opcode;
    // Layouts without an LDEV leave bytes 6-7 zero.
    if (ldev) put16(h + 6, req->lb_ldev);
}

}  // namespace

// The short set is tested first because it holds for both datatypes. A code outside 0..255 is
// answered 0 before it can index a table.
int cmdblk_isoperand(int code, int datatype) {
    if (code < 0 || code > 255) return 0;
    if (short_set[code]) return 1;
    return (operand_set[code] && datatype != 1) ? 1 : 0;
}

// Returns an offset into the parameter area, or -1 when the command carries no serial there. Code
// 242 gives 500 on port 5 and -1 on any other port.
int cmdblk_serialoff(int code, int32_t port) {
    if (code < 0 || code > 255) return -1;
    int off = serial_off[code];
    if (off == SER_PORT5) return port == 5 ? 500 : -1;
    return off;
}

void cmdblk_targlun(const lcmd_body* req, const cmdblk_unit& u, int32_t* target, int32_t* lunv,
                    int* translated) {
    // A negative address becomes 0xFF, which, like 0, switches the translation off below.
    const int32_t a = (u.alpa < 0) ? 0xFF : (u.alpa & 0xFF);
    const int32_t mode = (u.mode == -1) ? 1 : u.mode;
    // Only the five numbering modes have a table; mode 100 and any other
    // value leave the request's own target and LUN standing.
    const bool tr = mode >= 0 && mode < ALPA_NMODES && a != 0 && a != 0xFF;
    // The table's second value is either a target number or the loop-id marker. With a number, it
    // replaces the target and the LUN stays. With the marker, the target stays and is folded into
    // the LUN at 8 LUNs per target: target 2, LUN 3 gives LUN 19.
    const int32_t second = tr ? alpa_entry(mode, a).second : 0;
    const bool loopid = tr && second == ALPA_LOOPID_TARG;
    *target = (tr && !loopid) ? (second & 0xFF) : req->lb_targ;
    // Target and LUN are the client's numbers, unchecked here: the sum wraps
    // in 32 bits rather than overflow.
    *lunv = (loopid && req->lb_targ != NOTARGET)
                ? static_cast<int32_t>(static_cast<uint32_t>(req->lb_lun) +
                                       static_cast<uint32_t>(req->lb_targ) * 8u)
                : req->lb_lun;
    if (translated != nullptr) *translated = tr ? 1 : 0;
}

uint8_t* cmdblk_params(cmddev_blk* blk, int form) {
    return reinterpret_cast<uint8_t*>(blk) + (form == CMDBLK_FORM_XPATH ? CMDBLK_XPARAMOFF : 8);
}
const uint8_t* cmdblk_params(const cmddev_blk* blk, int form) {
    return reinterpret_cast<const uint8_t*>(blk) +
           (form == CMDBLK_FORM_XPATH ? CMDBLK_XPARAMOFF : 8);
}

// Builds the block and records in enc what the answer checks need later, so enc must be kept with
// the request until cmdblk_check has run. It may also change req->lb_data, so the caller's request
// is not left as it was passed in.
int cmdblk_encode(lcmd_body* req, const cmdblk_unit& u, int path, uint32_t serial, cmddev_blk* blk,
                  cmdblk_enc* enc) {
    const int code = (path == CMDBLK_PORTFLAG) ? int{CMDCODE_GETLDEV} : int{req->lb_opcode};
    const int dtype = (u.datatype == 1) ? 1 : 0;
    // The operand form wins over the extended one: a unit with mixport still gets an operand
    // header for an operand code. The port-flag path never uses the operand form.
    int form = CMDBLK_FORM_PATH;
    if (path != CMDBLK_PORTFLAG && cmdblk_isoperand(code, dtype))
        form = CMDBLK_FORM_OPER;
    else if (u.mixport)
        form = CMDBLK_FORM_XPATH;
    const uint32_t port = static_cast<uint32_t>(req->lb_port);
    // The standard header has no room for such ports. The refusal comes before blk and enc are
    // touched, so their old contents remain.
    if (form == CMDBLK_FORM_PATH && (req->lb_port >= 10000 || req->lb_port < 0)) return EX_ENOSUP;

    std::memset(blk, 0, sizeof *blk);
    std::memset(enc, 0, sizeof *enc);
    uint8_t* h = blk->hdr;
    int mapped = 0;
    if (code == CMDCODE_GETPOOLINFO && path != CMDBLK_PORTFLAG) {
        // 2 and 3 are the mapped variants of 0 and 1. The reduced value is stored back in the
        // request because the parameter copy below takes it from there; encoding the same request
        // again would therefore see it as unmapped.
        if (req->lb_data[1] == 2 || req->lb_data[1] == 3) {
            req->lb_data[1] = static_cast<uint8_t>(req->lb_data[1] - 2);
            mapped = 1;
        }
    }
    // Has to come before the parameter copy, or the block would carry the old bytes.
    if (path == CMDBLK_WRT && code == CMDCODE_SETCTQMORDER)
        std::memset(req->lb_data + 468, 0xFF, 4);

    int32_t t = 0;
    int32_t v = 0;
    if (form == CMDBLK_FORM_OPER) {
        build_operand(req, path, mapped, h);
    } else {
        if (path == CMDBLK_PORTFLAG) {
            // This path uses a fixed target and LUN 0, so the unit's address mode plays no part.
            t = 0xFF;
            v = 0;
        } else {
            cmdblk_targlun(req, u, &t, &v, nullptr);
        }
        const uint32_t uv = static_cast<uint32_t>(v);
        if (form == CMDBLK_FORM_XPATH) {
            // The port travels in front of the parameters in this form, which leaves the whole
            // byte for the upper LUN bits.
            h[0] = lo8(uv >> 8);
        } else {
            // Six bits of port, with LUN bits 8-9 above them. Port 5 with LUN 291 (0x123) and a
            // target gives 0x45 here and 0x23 in byte 2.
            h[0] = lo8(port % 64);
            if (req->lb_targ != NOTARGET && path != CMDBLK_PORTFLAG)
                h[0] |= static_cast<uint8_t>(((uv >> 8) % 4) << 6);
        }
        h[1] = lo8(static_cast<uint32_t>(t));
        h[2] = lo8(uv);
        h[3] = (path == CMDBLK_PORTFLAG) ? 0 : lo8(static_cast<uint32_t>(req->lb_mun));
        h[4] = req->lb_flags | CMDBLK_HFLAG_CMD;
        if (form == CMDBLK_FORM_XPATH) h[4] |= CMDBLK_HFLAG_XPORT;
        h[5] = static_cast<uint8_t>(code);
        put16(h + 6, req->lb_ldev);
        if (form == CMDBLK_FORM_XPATH) {
            // Port 10005 is stored as 1 and 5; cmdblk_ansport multiplies them back together.
            put16(blk->param + 0, port / 10000);
            put16(blk->param + 2, port % 10000);
        }
    }

    // The parameter area: 500 bytes in the extended form; the write-only and
    // port-flag roads also send 500 on any unit with mixport.
    const int cap = (form == CMDBLK_FORM_XPATH) ? CMDBLK_XPARAMSZ : CMDBLK_PARAMSZ;
    int copy = cap;
    if (path != CMDBLK_WRRD && u.mixport) copy = CMDBLK_XPARAMSZ;
    uint8_t* params = cmdblk_params(blk, form);
    // The copy precedes the serial, which overwrites four of the copied bytes. Anything beyond the
    // copied length stays zero from the memset.
    std::memcpy(params, req->lb_data, copy);
    if (path != CMDBLK_PORTFLAG) {
        int off = cmdblk_serialoff(code, req->lb_port);
        // Offset 500 of the extended area would be block bytes 512-515: the
        // serial goes to block bytes 508-511 instead, where the standard form
        // puts it too.
        if (off >= 0 && off + 4 > cap) off = cap - 4;
        if (off >= 0) lb_putbe(params + off, serial, 4);
    }

    enc->form = form;
    enc->path = path;
    enc->code = code;
    enc->target = t;
    enc->lunv = v;
    enc->paramlen = cap;
    // Only a write-read on a unit of datatype 1 sends two blocks.
    enc->wrsize = (path == CMDBLK_WRRD && dtype == 1) ? 2 * CMDBLK_SIZE : CMDBLK_SIZE;
    // Kept as sent, so the answer can be compared even if it is read into the same block.
    std::memcpy(enc->hdr, blk, sizeof enc->hdr);
    return 0;
}

int32_t cmdblk_ansport(const cmdblk_enc& enc, const cmddev_blk* ans) {
    if (enc.form == CMDBLK_FORM_XPATH)
        return static_cast<int32_t>(lb_getbe(ans->param, 2) * 10000 + lb_getbe(ans->param + 2, 2));
    return ans->hdr[0] % 64;
}

// Reverses the packing of cmdblk_encode: 0x45 and 0x23 in the standard form give 1 * 256 + 35 =
// 291.
int32_t cmdblk_anslunv(const cmdblk_enc& enc, const cmddev_blk* ans) {
    if (enc.form == CMDBLK_FORM_XPATH) return ans->hdr[0] * 256 + ans->hdr[2];
    return ((ans->hdr[0] / 64) * 256 + ans->hdr[2]) % 1024;
}

int32_t cmdblk_ldevcount(const cmdblk_enc& enc, const cmddev_blk* ans) {
    return static_cast<int32_t>(lb_getbe(cmdblk_params(ans, enc.form), 2));
}

namespace {

// Tells whether the answer belongs to this request. Each field is compared at the width its header
// form can carry, since wider values were cut when sent.
bool header_echo(const lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans) {
    const uint8_t* a = ans->hdr;
    if (enc.form == CMDBLK_FORM_OPER) {
        if (std::memcmp(a, enc.hdr, 5) != 0 || a[6] != enc.hdr[6] || a[7] != enc.hdr[7])
            return false;
        // Byte 5 is the one header byte expected to change. Codes 176 to 202, such as 197 and 201,
        // come back with their own code, the others with the answered mark.
        const uint8_t want =
            (enc.code >= 176 && enc.code <= 202) ? static_cast<uint8_t>(enc.code) : CMDBLK_ANSWERED;
        return a[5] == want;
    }
    const bool ext = enc.form == CMDBLK_FORM_XPATH;
    if (cmdblk_ansport(enc, ans) != req->lb_port) return false;
    if (a[1] != lo8(static_cast<uint32_t>(enc.target))) return false;
    const uint32_t v = static_cast<uint32_t>(enc.lunv);
    if (ext) {
        if (static_cast<uint32_t>(cmdblk_anslunv(enc, ans)) != v % 65536) return false;
    } else if (enc.path == CMDBLK_PORTFLAG) {
        if (cmdblk_anslunv(enc, ans) != 0) return false;
    } else if (req->lb_targ == NOTARGET) {
        // Without a target the upper LUN bits were never sent, so only the low byte can be
        // compared.
        if (a[2] != v % 256) return false;
    } else if (static_cast<uint32_t>(cmdblk_anslunv(enc, ans)) != v % 1024) {
        return false;
    }
    if (a[5] != CMDBLK_ANSWERED) return false;
    // The MU byte was sent as 0 on this path, not as lb_mun, so the comparison below would not
    // fit.
    if (enc.path == CMDBLK_PORTFLAG) return true;
    if (a[3] != lo8(static_cast<uint32_t>(req->lb_mun))) return false;
    uint8_t flag = req->lb_flags | CMDBLK_HFLAG_CMD;
    // The standard form expects the extended-port bit clear, even if the request's own flags had
    // it set.
    flag = ext ? (flag | CMDBLK_HFLAG_XPORT) : (flag & ~CMDBLK_HFLAG_XPORT);
    return a[4] == flag;
}

int content_check(const cmdblk_enc& enc, const cmddev_blk* ans) {
    const uint8_t* p = cmdblk_params(ans, enc.form);
    // The port-flag road sends GETLDEV, so its row is the LDEV count's.
    switch (content_rule[enc.code & 0xFF]) {
        case CC_ACCEPT:
            return 0;
        case CC_SHOWPAIR: {
            if (enc.form == CMDBLK_FORM_XPATH) return 0;
            // The low LDEV byte sits at index 3 when byte 0 is non-zero and byte 1 has its top bit
            // set, else at index 2. For LDEV 0x0123 that byte must be 0x23.
            const int k = (p[0] != 0 && (p[1] & 0x80) != 0) ? 3 : 2;
            return p[k] == enc.hdr[7] ? 0 : CMDBLK_CONFLICT_SHOWPAIR;
        }
        case CC_LDEVCNT:
            // A count equal to the limit still passes.
            return cmdblk_ldevcount(enc, ans) > CMDBLK_MAXLDEVCNT ? CMDBLK_CONFLICT_LDEVCNT : 0;
        default:
            return CMDBLK_CONFLICT_CODE;
    }
}

}  // namespace

int cmdblk_hasanswer(int code) {
    return code >= 0 && code <= 255 && content_rule[code] != CC_OTHER ? 1 : 0;
}

// Checks the header first, and the content only if it matches. Both failures return EX_OPTINV;
// *conflict tells them apart, being 0 for a header mismatch and the CMDBLK_CONFLICT_ value for
// refused content. conflict must not be null.
int cmdblk_check(const lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans,
                 int* conflict) {
    *conflict = 0;
    if (!header_echo(req, enc, ans)) return EX_OPTINV;
    *conflict = content_check(enc, ans);
    return *conflict != 0 ? EX_OPTINV : 0;
}

void cmdblk_copyback(lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans) {
    // The length is the area of the form that was sent, so lb_data bytes beyond it keep the
    // request's values.
    std::memcpy(req->lb_data, cmdblk_params(ans, enc.form), enc.paramlen);
}
