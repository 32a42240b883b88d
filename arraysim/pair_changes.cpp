// The shared pair model: the arrays of this process hold the two halves of a
// pair (one asim_pair each, naming the other as partner), and a change at
// one half moves the other as the remote-copy link between two real arrays
// would: CREATEPAIR (16), SUSPPAIR (18, 26), ERASEPAIR (19). A change that
// does not fit the pair's state is refused (sense key 5 at the write).
//
// What each request carries (data bytes of the parameter area):
//  CREATEPAIR  0 = 0x62; 1 = fence x 4 + copy mode (0 nocopy, 1 copy,
//              3 resync); P-VOL serial 4-15 (EBCDIC), LDEV 2 + 40 x 256;
//              S-VOL serial 18-29, address 52-55, LDEV low byte 3; pace 32;
//              journal byte 33 (0x44: ids at 99 and 100); CTG 41 when 89 is
//              0x80; 42 bit 0x04: swap resync.
//  SUSPPAIR    0 = 0x63; 41 bit 0x40: P-VOL to PSUE; 41 bit 0x80 with 42 bit
//              0x02: S-VOL to SSWS (swap suspend); any other: both PSUS. Its
//              "served" line carries data bytes 0-151 in hexadecimal.
//  ERASEPAIR   0 = 0x64; 1 = 0: the pair; 0x40: the S-VOL alone.
// The addressed volume is the header's LDEV (bytes 6-7), MU (3) and kind
// (byte 4 bit 0x01). A split, resync or delete of a journal pair changes
// every journal pair of its consistency group in the same role.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arraysim/array_state.h"
#include "arraysim/simulation_file.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/showpair_answer.h"

namespace {

std::pair<int32_t, int32_t> linkkey(int32_t a, int32_t b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

bool linkup(int32_t a, int32_t b) {
    return asim_st.linkdown.count(linkkey(a, b)) == 0;
}

asim_pair* half(int arr, int32_t ldev, int32_t mu, int32_t kind) {
    if (arr < 0) return nullptr;
    for (asim_pair& p : asim_st.arrs[arr].pairs)
        if (p.ldev == ldev && p.mu == mu && p.kind == kind) return &p;
    return nullptr;
}

bool paired(const asim_pair* p) {
    return p != nullptr && p->status != SPST_SMPL;
}

// The other half of p, held by array arr: the partner array's half that
// names (arr, p) as its partner; null when that array is not in this process.
asim_pair* otherhalf(int arr, const asim_pair& p, int* parr) {
    *parr = asim_find(p.pserial);
    asim_pair* o = half(*parr, p.pldev, p.mu, p.kind);
    if (o == nullptr || o->pserial != asim_st.arrs[arr].cfg.serial || o->pldev != p.ldev)
        return nullptr;
    return o;
}

// A half in SMPL (added when the volume had none) for a new pair.
asim_pair* newhalf(int arr, int32_t ldev, int32_t mu, int32_t kind) {
    asim_pair* p = half(arr, ldev, mu, kind);
    if (p == nullptr) {
        asim_st.arrs[arr].pairs.push_back(asim_pair{});
        p = &asim_st.arrs[arr].pairs.back();
        p->ldev = ldev;
        p->mu = mu;
        p->kind = kind;
    }
    return p;
}

// Both halves start copying (or are in PAIR at once when the delay is 0).
void startcopy(asim_pair* a, asim_pair* b) {
    for (asim_pair* p : {a, b}) {
        p->status = asim_st.copydelay == 0 ? SPST_PAIR : SPST_COPY;
        p->copyleft = asim_st.copydelay;
        p->aftercopy = 0;
    }
}

int fencecode(int f) {
    // ERROR has no bits of its own in the status answer; DATA stands for it
    return f == 4 ? SPFENCE_ASYNC : f == 3 ? SPFENCE_DATA : f;
}

// The LDEV on array sarr behind a volume address (port, target, LUN low
// byte first) whose low byte is low; -1 when there is none.
int32_t ldevat(int sarr, const uint8_t* addr, uint8_t low) {
    const int32_t lun = addr[2] | (addr[3] << 8);
    for (const asim_ldev_cfg& l : asim_st.arrs[sarr].ldevs)
        if (l.port == addr[0] && l.targ == addr[1] && l.lun == lun && (l.ldev & 0xFF) == low)
            return l.ldev;
    return -1;
}

int create(asim_cmd* cmd, int32_t ldev, int32_t mu, int32_t kind) {
    const uint8_t* d = cmd->param;
    const asim_arr& a = asim_st.arrs[cmd->arr];
    const int32_t pser = ebcdic_atol(d + 4);
    const int32_t pldev = d[2] | (d[40] << 8);
    const int32_t sser = ebcdic_atol(d + 18);
    const int sarr = asim_find(sser);
    if (pser != a.cfg.serial || pldev != ldev || sarr < 0 || sarr == cmd->arr ||
        !linkup(pser, sser))
        return ASIM_SSB_PAIRSTATE;
    const int32_t sldev = ldevat(sarr, d + 52, d[3]);
    if (sldev < 0) return ASIM_SSB_NOLDEV;
    if (paired(half(cmd->arr, ldev, mu, kind)) || paired(half(sarr, sldev, mu, kind)))
        return ASIM_SSB_PAIRSTATE;
    asim_pair* p = newhalf(cmd->arr, ldev, mu, kind);
    asim_pair* s = newhalf(sarr, sldev, mu, kind);  // p stays valid: another array
    const bool journal = d[33] == 0x44;
    for (asim_pair* h : {p, s}) {
        const bool svol = h == s;
        h->svol = svol ? 1 : 0;
        h->pserial = svol ? pser : sser;
        h->pldev = svol ? ldev : sldev;
        h->fence = fencecode(d[1] >> 2);
        h->ctg = d[89] == 0x80 || journal ? d[41] : 0;
        h->hasctg = d[89] == 0x80 || journal;
        h->jnlid = journal ? d[svol ? 100 : 99] : -1;
        h->pace = d[32];
        h->minap = 0;
        std::memset(h->counters, 0, sizeof h->counters);
    }
    if ((d[1] & 3) == 0) {
        p->status = s->status = SPST_PAIR;
        p->copyleft = s->copyleft = 0;
    } else {
        startcopy(p, s);
    }
    return 0;
}

int resync(asim_cmd* cmd, asim_pair* h) {
    const uint8_t* d = cmd->param;
    int parr = -1;
    asim_pair* o = h != nullptr ? otherhalf(cmd->arr, *h, &parr) : nullptr;
    if (o == nullptr || !linkup(asim_st.arrs[cmd->arr].cfg.serial, h->pserial))
        return ASIM_SSB_PAIRSTATE;
    if (d[42] & 0x04) {
        // swap resync: the old S-VOL becomes the P-VOL
        const bool fits =
            (h->svol && h->status == SPST_SSWS) || (!h->svol && h->status == SPST_PSUS);
        if (!fits) return ASIM_SSB_PAIRSTATE;
        h->svol = !h->svol;
        o->svol = !o->svol;
    } else {
        if (h->svol || (h->status != SPST_PSUS && h->status != SPST_PSUE))
            return ASIM_SSB_PAIRSTATE;
        h->fence = o->fence = fencecode(d[1] >> 2);
    }
    h->pace = o->pace = d[32];
    startcopy(h, o);
    return 0;
}

int suspend(asim_cmd* cmd, asim_pair* h) {
    const uint8_t* d = cmd->param;
    if (!paired(h)) return ASIM_SSB_PAIRSTATE;
    int parr = -1;
    asim_pair* o = otherhalf(cmd->arr, *h, &parr);
    const bool up = o != nullptr && linkup(asim_st.arrs[cmd->arr].cfg.serial, h->pserial);
    const int st = h->status;
    if (d[41] & 0x40) {
        if (h->svol || (st != SPST_PAIR && st != SPST_COPY && st != SPST_PSUE))
            return ASIM_SSB_PAIRSTATE;
        h->status = SPST_PSUE;
    } else if ((d[41] & 0x80) && (d[42] & 0x02)) {
        if (!h->svol || (st != SPST_PAIR && st != SPST_COPY && st != SPST_PSUS))
            return ASIM_SSB_PAIRSTATE;
        h->status = SPST_SSWS;
        if (up) o->status = SPST_PSUS;
    } else {
        if (st != SPST_PAIR && st != SPST_COPY) return ASIM_SSB_PAIRSTATE;
        const int32_t to = h->splitfault ? SPST_PSUE : SPST_PSUS;
        h->splitfault = false;
        if (o != nullptr) o->splitfault = false;
        if (st == SPST_COPY && h->copyleft < 0) {
            // held in COPY: the split is taken and waits for the copy's end
            h->aftercopy = to;
            if (o != nullptr) o->aftercopy = to;
            return 0;
        }
        h->status = to;
        if (up) o->status = to;
    }
    return 0;
}

int erase(asim_cmd* cmd, asim_pair* h) {
    const uint8_t* d = cmd->param;
    if (!paired(h)) return ASIM_SSB_PAIRSTATE;
    int parr = -1;
    asim_pair* o = otherhalf(cmd->arr, *h, &parr);
    const bool up = o != nullptr && linkup(asim_st.arrs[cmd->arr].cfg.serial, h->pserial);
    if (d[1] == 0) {
        h->status = SPST_SMPL;
        if (up) o->status = SPST_SMPL;
    } else if (d[1] == 0x40) {
        if (!h->svol) return ASIM_SSB_PAIRSTATE;
        h->status = SPST_SMPL;
        if (up && paired(o)) o->status = SPST_PSUE;
    } else {
        return ASIM_SSB_PAIRSTATE;
    }
    return 0;
}

int32_t number(const char* w, int32_t lo, int32_t hi) {
    int32_t v = -1;
    return asim_readnum(w, lo, hi, &v) ? v : -1;
}

// The pair of words w[0..2] (LDEV, MU, kind) on arr, or null with *why set.
asim_pair* namedpair(int arr, const char* const* w, std::string* why) {
    const int32_t ldev = number(w[0], 0, 0xFFFF);
    const int32_t mu = number(w[1], 0, 63);
    const std::string_view k = w[2];
    const int32_t kind = k == "tulv" ? ASIM_TULV : k == "wexpan" ? ASIM_WEXPAN : -1;
    asim_pair* p = ldev < 0 || mu < 0 || kind < 0 ? nullptr : half(arr, ldev, mu, kind);
    if (p == nullptr) *why = "no pair declared on that volume";
    return p;
}

// A journal pair is split, resynchronised and deleted with its whole
// consistency group, as an array carries out a journal group's change at
// once: the change addressed at h, then the same change at every other
// paired journal volume of the group on this array in h's role (its own
// refusal ignored: a volume already there stays). Synchronous pairs of a
// consistency group change one by one.
int groupwide(asim_cmd* cmd, asim_pair* h, int (*change)(asim_cmd*, asim_pair*)) {
    if (h == nullptr || !h->hasctg || h->jnlid < 0 || !paired(h)) return change(cmd, h);
    const asim_pair key = *h;
    const int rc = change(cmd, h);
    if (rc != 0) return rc;
    for (asim_pair& p : asim_st.arrs[cmd->arr].pairs) {
        if (&p == h || !p.hasctg || p.jnlid < 0 || !paired(&p)) continue;
        if (p.ctg != key.ctg || p.mu != key.mu || p.kind != key.kind || p.svol != key.svol)
            continue;
        change(cmd, &p);
    }
    return 0;
}

// The array does not check the volume fields of a suspend (serials, LDEV
// bytes, addresses, identity); its served line keeps data bytes 0-151 in
// hexadecimal ("18/63020305...") for the tests that do.
void servedbytes(const asim_cmd* cmd) {
    std::vector<std::string>& served = asim_st.arrs[cmd->arr].cfgs.served;
    if (served.empty() || cmd->paramlen < 152) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string& line = served.back();
    line += '/';
    for (int i = 0; i < 152; ++i) {
        line += kHex[cmd->param[i] >> 4];
        line += kHex[cmd->param[i] & 0xF];
    }
}

}  // namespace

int asim_pairchange(asim_cmd* cmd) {
    const uint8_t* d = cmd->param;
    const int32_t ldev = (cmd->hdr[6] << 8) | cmd->hdr[7];
    const int32_t mu = cmd->hdr[3];
    const int32_t kind = (cmd->hdr[4] & 0x01) ? ASIM_WEXPAN : ASIM_TULV;
    asim_pair* h = half(cmd->arr, ldev, mu, kind);
    switch (cmd->code) {
        case 16:
            if (d[0] != 0x62) return ASIM_SSB_PAIRSTATE;
            if ((d[1] & 3) == 3) return groupwide(cmd, h, resync);
            if ((d[1] & 3) > 1) return ASIM_SSB_PAIRSTATE;
            return create(cmd, ldev, mu, kind);
        case 18:
        case 26:
            servedbytes(cmd);
            return d[0] == 0x63 ? groupwide(cmd, h, suspend) : ASIM_SSB_PAIRSTATE;
        case 19:
            return d[0] == 0x64 ? groupwide(cmd, h, erase) : ASIM_SSB_PAIRSTATE;
        default:
            return ASIM_SSB_BADCODE;
    }
}

void asim_ctgsplit(int arr, int32_t ctgid) {
    for (asim_pair& p : asim_st.arrs[arr].pairs) {
        if (!p.hasctg || p.ctg != ctgid || (p.status != SPST_PAIR && p.status != SPST_COPY))
            continue;
        int parr = -1;
        asim_pair* o = otherhalf(arr, p, &parr);
        p.status = SPST_PSUS;
        if (o != nullptr && linkup(asim_st.arrs[arr].cfg.serial, p.pserial)) o->status = SPST_PSUS;
    }
}

void asim_copyread(int arr, asim_pair* p) {
    if (p->status != SPST_COPY || p->copyleft < 0) return;
    int parr = -1;
    asim_pair* o = otherhalf(arr, *p, &parr);
    if (p->copyleft > 0) --p->copyleft;
    if (o != nullptr) o->copyleft = p->copyleft;
    if (p->copyleft > 0) return;
    p->status = SPST_PAIR;
    if (o != nullptr && o->status == SPST_COPY) o->status = SPST_PAIR;
}

namespace {

// The end of a copy: PAIR, or what a split taken during it left.
void endcopy(asim_pair* h) {
    h->status = h->aftercopy != 0 ? h->aftercopy : SPST_PAIR;
    h->aftercopy = 0;
}

}  // namespace

bool asim_pairmodelcontrol(int arr, int n, const char* const* w, std::string* why) {
    const std::string_view op = n > 0 ? w[0] : "";
    if (op == "copydelay") {
        const int32_t v = n == 2 ? number(w[1], 0, 1000000) : -1;
        if (v < 0)
            *why = "usage: copydelay <reads>";
        else
            asim_st.copydelay = v;
    } else if (op == "down" || op == "up") {
        if (n != 1)
            *why = "usage: down | up";
        else
            asim_st.arrs[arr].down = op == "down";
    } else if (op == "link") {
        const int32_t other = n == 3 ? number(w[2], 1, INT32_MAX) : -1;
        const std::string_view how = n == 3 ? w[1] : "";
        if ((how != "down" && how != "up") || other < 0) {
            *why = "usage: link down|up <serial>";
        } else {
            const auto key = linkkey(asim_st.arrs[arr].cfg.serial, other);
            if (how == "down")
                asim_st.linkdown.insert(key);
            else
                asim_st.linkdown.erase(key);
        }
    } else if (op == "hold" || op == "complete") {
        asim_pair* p = n == 4 ? namedpair(arr, w + 1, why) : nullptr;
        if (n != 4) *why = std::string("usage: ") + w[0] + " <ldev> <mu> <kind>";
        if (p == nullptr) return true;
        if (p->status != SPST_COPY) {
            *why = "the pair is not in COPY";
            return true;
        }
        int parr = -1;
        asim_pair* o = otherhalf(arr, *p, &parr);
        for (asim_pair* h : {p, o}) {
            if (h == nullptr) continue;
            if (op == "hold")
                h->copyleft = -1;
            else if (h->status == SPST_COPY)
                endcopy(h);
        }
    } else if (op == "splitfault") {
        asim_pair* p = n == 4 ? namedpair(arr, w + 1, why) : nullptr;
        if (n != 4) *why = "usage: splitfault <ldev> <mu> <kind>";
        if (p == nullptr) return true;
        int parr = -1;
        asim_pair* o = otherhalf(arr, *p, &parr);
        for (asim_pair* h : {p, o})
            if (h != nullptr) h->splitfault = true;
    } else if (op == "fault" && n >= 2 && std::string_view(w[1]) == "pair") {
        // fault pair <ldev> <mu> <kind> [half]
        const bool one = n == 6 && std::string_view(w[5]) == "half";
        asim_pair* p = (n == 5 || one) ? namedpair(arr, w + 2, why) : nullptr;
        if (n != 5 && !one) *why = "usage: fault pair <ldev> <mu> <kind> [half]";
        if (p == nullptr) return true;
        int parr = -1;
        asim_pair* o = one ? nullptr : otherhalf(arr, *p, &parr);
        for (asim_pair* h : {p, o})
            if (paired(h)) h->status = SPST_PSUE;
    } else {
        return false;
    }
    return true;
}

void asim_ctganswer(int arr, uint8_t* d) {
    const asim_arr& a = asim_st.arrs[arr];
    const int max = a.cfg.maxctg > 0 && a.cfg.maxctg < 255 ? a.cfg.maxctg : 255;
    uint8_t* bm = d + 280;
    std::memset(bm, 0, 32);
    for (const asim_pair& p : a.pairs)
        if (p.hasctg && p.status != SPST_SMPL && p.ctg >= 0 && p.ctg <= 255)
            bm[p.ctg / 8] |= static_cast<uint8_t>(0x80 >> (p.ctg % 8));
    int id = -1;
    for (int n = 0; n <= max && id < 0; ++n)
        if ((bm[n / 8] & (0x80 >> (n % 8))) == 0) id = n;
    for (int off : {259, 270}) {
        d[off] = id >= 0 ? 1 : 0;
        d[off + 1] = static_cast<uint8_t>(id >= 0 ? id : 255);
        d[off + 2] = static_cast<uint8_t>(max);
    }
    d[273] = 0x80;
    d[313] = 0;
}
