// Port requests (see port_requests.h).
#include "cfgreq/port_requests.h"

#include <cstring>

#include "cfgreq/address_texts.h"
#include "cfgreq/paged_lists.h"
#include "model/port_names.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// How an attribute of the port attribute block is given.
enum attrkind : uint8_t {
    AK_W16,     // 16-bit value of a context field
    AK_W32,     // 32-bit value of a context field
    AK_ONOFF,   // 1 when the same bit is set in portbools
    AK_IPV4,    // address text -> 4 bytes
    AK_V6AUTO,  // address text or "auto" -> family byte + 16 bytes
    AK_V6,      // address text -> 16 bytes
    AK_IPANY,   // address text, IPv4 or IPv6 -> family byte + 16 bytes
    AK_WINDOW,  // window size code
    AK_PORTW5,  // portw5 in one of its three slot forms
};

enum valsrc : uint8_t { VS_NONE, VS_PORTW1, VS_TCPPORT, VS_ISNSPORT, VS_PORTW4 };

struct portattr {
    uint32_t bit;  // portopt bit that says the attribute is given
    int16_t off;   // offset in the attribute block
    attrkind kind;
    valsrc src;
    int8_t text;     // address text index, -1 none
    int8_t presoff;  // virtual-port form: presence byte (data offset), -1 not sent there
    uint8_t presbit;
};

constexpr const char* kLabels[8] = {
    "Address for IPv4",         "Subnet Mask for IPv4",
    "Gateway Address for IPv4", "Link Local Address for IPv6",
    "Global Address for IPv6",  "Gateway Address for IPv6",
    "iSNS Server Address",      "Global Address 2 for IPv6",
};

// clang-format off
constexpr portattr kAttrs[] = {
    {0x800,      0,   AK_W16,    VS_PORTW1,   -1, 16, 0x01},
    {0x2000000,  10,  AK_ONOFF,  VS_NONE,     -1, 16, 0x10},
    {0x8000,     11,  AK_PORTW5, VS_NONE,     -1, 16, 0x60},
    {0x10000,    11,  AK_PORTW5, VS_NONE,     -1, 16, 0x60},
    {0x200000,   11,  AK_PORTW5, VS_NONE,     -1, 16, 0x60},
    {0x10,       29,  AK_IPV4,   VS_NONE,      0, 15, 0x04},
    {0x20,       33,  AK_IPV4,   VS_NONE,      1, 15, 0x08},
    {0x40,       37,  AK_IPV4,   VS_NONE,      2, 15, 0x10},
    {0x10000000, 57,  AK_ONOFF,  VS_NONE,     -1, 14, 0x02},
    {0x80,       58,  AK_V6AUTO, VS_NONE,      3, 14, 0x04},  // +0x08 of 14 when not "auto"
    {0x100,      92,  AK_V6AUTO, VS_NONE,      4, 14, 0x80},  // +0x01 of 13 when not "auto"
    {0x200,      128, AK_V6,     VS_NONE,      5, 13, 0x10},
    {0x400000,   164, AK_V6,     VS_NONE,      7, 13, 0x02},
    {0x1000,     195, AK_W16,    VS_TCPPORT,  -1, 12, 0x10},
    {0x20000000, 197, AK_ONOFF,  VS_NONE,     -1, 12, 0x20},
    {0x40000000, 198, AK_ONOFF,  VS_NONE,     -1, 12, 0x40},
    {0x80000000, 199, AK_WINDOW, VS_NONE,     -1, 12, 0x80},
    {0x4000,     216, AK_W32,    VS_PORTW4,   -1, 11, 0x10},
    {0x1000000,  236, AK_ONOFF,  VS_NONE,     -1, -1, 0},
    {0x400,      237, AK_IPANY,  VS_NONE,      6, -1, 0},
    {0x2000,     254, AK_W16,    VS_ISNSPORT, -1, -1, 0},
};
// clang-format on

constexpr uint32_t kSecondGlobal = 0x400000;
constexpr uint32_t kGlobal = 0x100;
constexpr uint32_t kVportHasVports = 0x20000;

int32_t srcval(const lcmd_ctx* c, valsrc s) {
    switch (s) {
        case VS_PORTW1:
            return c->portw1;
        case VS_TCPPORT:
            return c->tcpport;
        case VS_ISNSPORT:
            return c->isnsport;
        case VS_PORTW4:
            return c->portw4;
        case VS_NONE:
            break;
    }
    return 0;
}

const char* porttext(const lcmd_ctx* c) {
    return portcode_to_str(c->port, c->unit);
}

// Window size code j for 2^(j + 7) bytes, or -1.
int windowcode(uint64_t size) {
    for (int j = 0; j <= 4; ++j)
        if (size == (uint64_t{1} << (j + 7))) return j;
    return -1;
}

// Writes the given attributes into the block at data 64. virt: the virtual
// port form (presence bytes, no iSNS). cur: the port's current block (from
// the detail reply) or null. Returns 0 or -3.
int putattrs(lcmd_req* q, const lcmd_ctx* c, bool virt, const uint8_t* cur, const char* caller) {
    uint8_t* d = q->m.lm_body.lb_data;
    lcmd_writer* w = &q->w;
    for (const portattr& a : kAttrs) {
        if ((c->portopt & a.bit) == 0) continue;
        if (virt && a.presoff < 0) continue;
        const int off = LCMD_PORTATTR_OFF + a.off;
        const char* text = a.text >= 0 ? c->addrtext[a.text] : nullptr;
        const char* label = a.text >= 0 ? kLabels[a.text] : nullptr;
        uint8_t pres = a.presbit;
        switch (a.kind) {
            case AK_W16:
                lw_be(w, off, static_cast<uint32_t>(srcval(c, a.src)), 2);
                break;
            case AK_W32:
                lw_be(w, off, static_cast<uint32_t>(srcval(c, a.src)), 4);
                break;
            case AK_ONOFF:
                lw_be(w, off, (c->portbools & a.bit) ? 1 : 0, 1);
                break;
            case AK_IPV4: {
                uint8_t b[4];
                if (lcmd_getipv4addr(b, text, label, caller) != 0) return EX_INVARG;
                lw_bytes(w, off, b, 4);
                break;
            }
            case AK_V6AUTO: {
                uint8_t b[17];
                if (lcmd_getipv6auto(b, text, label, caller) != 0) return EX_INVARG;
                lw_bytes(w, off, b, 17);
                if (virt && b[0] == 1) {
                    // A given address (not "auto") has a presence bit of its own.
                    if (a.bit == kGlobal)
                        d[13] |= 0x01;
                    else
                        d[14] |= 0x08;
                }
                break;
            }
            case AK_V6: {
                uint8_t b[16];
                if (lcmd_getipv6addr(b, text, label, caller) != 0) return EX_INVARG;
                lw_bytes(w, off, b, 16);
                break;
            }
            case AK_IPANY: {
                uint8_t fam = 0;
                uint8_t b[16];
                if (lcmd_getipaddr(&fam, b, text, label, caller) != 0) return EX_INVARG;
                lw_be(w, off, fam, 1);
                lw_bytes(w, off + 1, b, 16);
                break;
            }
            case AK_WINDOW: {
                // Without a size (opt1 0x8000) there is no code to send.
                int j = (c->opt1 & 0x8000) ? windowcode(c->size) : -1;
                if (j < 0) {
                    dg_logf("[%s] designated size(%d) is not valid for window size.\n", caller,
                            static_cast<int>(c->size));
                    return EX_INVARG;
                }
                lw_be(w, off, static_cast<uint32_t>(j), 1);
                break;
            }
            case AK_PORTW5: {
                const uint32_t v = static_cast<uint16_t>(c->portw5);
                if (a.bit == 0x8000) {
                    lw_be(w, off, 0, 2);
                    lw_be(w, off + 2, v, 2);
                } else if (a.bit == 0x10000) {
                    lw_be(w, off, v, 2);
                    lw_be(w, off + 2, 0, 2);
                } else {
                    // The port's current first slot stays; both zero: none to keep.
                    if (cur == nullptr || (cur[11] == 0 && cur[12] == 0)) return EX_INVARG;
                    lw_bytes(w, off, cur + 11, 2);
                    lw_be(w, off + 2, v, 2);
                }
                break;
            }
        }
        if (virt) d[a.presoff] |= pres;
    }
    return w->err;
}

int detail_into(lcmd_res* res, const char* caller, uint8_t* block) {
    int rc = lcmd_get_lun_port_detail(res, caller);
    if (rc < 0) return rc;
    memcpy(block, res->data + LCMD_PORTATTR_OFF, LCMD_PORTATTR_BYTES);
    return 0;
}

}  // namespace

int lcmd_get_lun_port(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_PORT, res);
    q.sp.port = 0;
    lcmd_req_page(&q, 0);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const int pages = q.m.lm_body.lb_data[0];
    const int port = c->port;
    if (port < 0 || port / LCMD_PORTS_PER_PAGE > pages - 1) {
        dg_logf("[%s] L_CMD(GET_LUN_PORT) %s is not supported in this RAID.[maxpage = %d]\n",
                caller, porttext(c), pages - 1);
        return EX_ENOOBJ;
    }
    lcmd_req_page(&q, port / LCMD_PORTS_PER_PAGE);
    rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    memcpy(res->data, d, 504);
    const uint8_t* e = d + 24 + (port % LCMD_PORTS_PER_PAGE) * LCMD_PORTENT_BYTES;
    res->value = static_cast<int32_t>(lb_getbe(e + 8, 2));
    res->portrsg = static_cast<int32_t>(lb_getbe(e + 10, 2));
    res->porttype = e[1];
    res->portbyte = e[6];
    if (e[1] == 0) {
        dg_logf("[%s] L_CMD(GET_LUN_PORT) ERROR : %s has an invalid type.\n", caller, porttext(c));
        return EX_ENOOBJ;
    }
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

int lcmd_get_lun_port_detail(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_PORT_DETAIL, res);
    q.sp.port = 1;
    q.sp.ldev = static_cast<uint16_t>(c->port);
    lcmd_req_page(&q, 0);
    if (c->portopt & kVportHasVports) lw_be(&q.w, 0, static_cast<uint32_t>(c->vportno1 + 1), 1);
    if ((c->portopt & 0x80000) && (c->portopt & 0x200000))
        lw_be(&q.w, 0, static_cast<uint32_t>(c->vportno3 + 1), 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    if (c->portopt & kVportHasVports) {
        const int n = c->vportno1;
        // The bitmap runs to the end of the data area; a number past it is not in use.
        if (d[345] == 0 || n < 0 || 346 + n / 8 >= LCMD_DATASIZE ||
            (d[346 + n / 8] & (0x80 >> (n % 8))) == 0)
            return EX_ENOOBJ;
    }
    memcpy(res->data, d, 354);
    res->value = 0;
    res->portrsg = static_cast<int32_t>(lb_getbe(d + 34, 2));
    if (d[25] == 0) {
        dg_logf("[%s] L_CMD(GET_LUN_PORT/DETAIL) ERROR : %s has an invalid type.\n", caller,
                porttext(c));
        return EX_ENOOBJ;
    }
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

namespace {

constexpr lcmd_pagedesc kPortList = {
    -1, LPS_PAGES, 20,        4,        0,     1,       LCMD_PORTS_PER_PAGE, LCMD_PORTENT_BYTES, 24,
    0,  0,         LPA_TABLE, LPF_FREE, false, nullptr,
};

}  // namespace

int lcmd_get_lun_port_all(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_PORT, res);
    q.sp.port = 0;
    lcmd_req_page(&q, 0);
    return lcmd_pages(&kPortList, &q, nullptr, nullptr, res, &res->portlist, caller, false);
}

int lcmd_set_lun_port(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const uint32_t po = c->portopt;
    if ((c->opt1 & 0x8000) && windowcode(c->size) < 0) {
        dg_logf("[%s] designated size(%d) is not valid for window size.\n", caller,
                static_cast<int>(c->size));
        return EX_INVARG;
    }
    uint8_t cur[LCMD_PORTATTR_BYTES] = {};
    bool havecur = false;
    // The entry lcmd_get_lun_port left in data: bytes 2, 3, 4, 5, 7.
    uint8_t fcent[LCMD_PORTENT_BYTES];
    memcpy(fcent, res->data + 24 + (c->port >= 0 ? c->port % LCMD_PORTS_PER_PAGE : 0) * 16,
           sizeof fcent);

    const bool v4 = c->opid == 0x4016;
    const bool v6 = c->opid == 0x4017;
    const bool phys_iscsi = c->opid == 0x4012 || c->opid == 0x4013;
    if (v6 && ((po & 0x200000) || ((po & kSecondGlobal) && !(po & kGlobal)))) {
        int rc = detail_into(res, caller, cur);
        if (rc < 0) return rc;
        havecur = true;
    }
    if (phys_iscsi) {
        int rc = detail_into(res, caller, cur);
        if (rc < 0) return rc;
        havecur = true;
    }

    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_PORT, res);
    lcmd_writer* w = &q.w;
    if (v4 || v6) {
        lw_be(w, 1, v4 ? 1 : 2, 1);
        if (v4 && (po & 0x40000)) lw_be(w, 0, static_cast<uint32_t>(c->vportno2 + 1), 1);
        if (v6 && (po & 0x80000)) lw_be(w, 0, static_cast<uint32_t>(c->vportno3 + 1), 1);
        if (po & kSecondGlobal) {
            uint8_t b[16];
            const bool thisglobal = (po & kGlobal) && strcmp(c->addrtext[4], "auto") != 0;
            const bool curglobal = havecur && cur[92] == 1;
            if (!v6 || c->vportno3 != 0 ||
                lcmd_getipv6addr2(b, c->addrtext[7], kLabels[7], caller) != 0 ||
                !(thisglobal || curglobal))
                return EX_INVARG;
        }
        int rc = putattrs(&q, c, true, havecur ? cur : nullptr, caller);
        if (rc < 0) return rc;
    } else if (c->opid == 0x4018) {
        lw_be(w, 1, 3, 1);
        if (po & 0x100000) lw_be(w, 0, static_cast<uint32_t>(c->vportno4 + 1), 1);
    } else {
        // Fibre Channel attribute bytes; opt1 0x400 gates both bytes 2 and 3
        // as the array's tools have always sent them.
        static constexpr struct {
            int off;
            uint32_t bit;
            int fc;
            int ent;
        } kFc[] = {{26, 0x100, 0, 2},
                   {27, 0x200, 1, 3},
                   {28, 0x400, 2, 4},
                   {29, 0x400, 3, 5},
                   {31, 0x800, 4, 7}};
        for (const auto& f : kFc)
            lw_be(w, f.off, (c->opt1 & f.bit) ? c->fcattr[f.fc] : fcent[f.ent], 1);
        if (phys_iscsi) {
            if (po & kSecondGlobal) {
                uint8_t b[16];
                if (lcmd_getipv6addr2(b, c->addrtext[7], kLabels[7], caller) != 0) return EX_INVARG;
                if ((po & kGlobal) && strcmp(c->addrtext[4], "auto") == 0) return EX_INVARG;
                if (!(po & kGlobal) && cur[92] != 1) return EX_INVARG;
            }
            lw_bytes(w, LCMD_PORTATTR_OFF, cur, LCMD_PORTATTR_BYTES);
            int rc = putattrs(&q, c, false, cur, caller);
            if (rc < 0) return rc;
        }
    }
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    res->srvserial = q.sp.checkonly ? -1 : q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}
