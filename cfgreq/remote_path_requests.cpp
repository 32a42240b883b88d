// Remote-copy path requests (see remote_path_requests.h).
#include "cfgreq/remote_path_requests.h"

#include "cfgreq/address_texts.h"
#include "cfgreq/configuration_lists.h"
#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"

namespace {

// The data blocks a member is made of.
enum : unsigned {
    B_SERIAL = 0x01,   // 16-27 rserial in EBCDIC digits
    B_ARRAYID = 0x02,  // by rdkckind (-8 for another kind)
    B_SSID = 0x04,     // 32-43 rcu1, rcu2, SSIDs
    B_PORTS = 0x08,    // 52-55 lport, rport
    B_RDKC29 = 0x10,   // 29 rdkcbyte
};

// Presets of the option fields 44-51.
enum optpreset { OP_NONE, OP_REG, OP_SET };

struct member {
    int row;
    uint8_t sub;  // data 5
    unsigned blocks;
    optpreset preset;
};

// clang-format off
constexpr member kMembers[] = {
    {LR_RCU_REG_REMOTEDKC,  0, B_SERIAL | B_ARRAYID | B_PORTS, OP_REG},
    {LR_RCU_DEL_REMOTEDKC,  0, B_SERIAL | B_ARRAYID,           OP_NONE},
    {LR_RCU_SET_REMOTEDKC,  0, B_SERIAL | B_ARRAYID,           OP_SET},
    {LR_RCU_REG_SSID,       1, B_SERIAL | B_SSID | B_RDKC29,   OP_NONE},
    {LR_RCU_DEL_SSID,       1, B_SERIAL | B_SSID,              OP_NONE},
    {LR_RCU_REG_REMOTEPATH, 0, B_SERIAL | B_ARRAYID | B_PORTS, OP_NONE},
    {LR_RCU_DEL_REMOTEPATH, 0, B_SERIAL | B_ARRAYID | B_PORTS, OP_NONE},
};
// clang-format on

void ssidblock(lcmd_req* q, const lcmd_ctx* c) {
    lw_be(&q->w, 32, c->rcu1, 2);
    lw_be(&q->w, 34, c->rcu2, 2);
    const int n = c->nssid < 0 ? 0 : c->nssid > 4 ? 4 : c->nssid;
    for (int i = 0; i < 4; ++i) lw_be(&q->w, 36 + 2 * i, i < n ? c->ssids[i] : 0, 2);
}

void serial(lcmd_req* q, const lcmd_ctx* c) {
    if (const char* s = ebcdic_ltoa(c->rserial)) lw_bytes(&q->w, 16, s, 12);
}

void options(lcmd_req* q, uint8_t o1, uint8_t o2, uint8_t o3, uint16_t o4, uint16_t o5) {
    lw_be(&q->w, 44, o1, 1);
    lw_be(&q->w, 45, o2, 1);
    lw_be(&q->w, 46, o3, 1);
    lw_be(&q->w, 48, o4, 2);
    lw_be(&q->w, 50, o5, 2);
}

int send(const member& mb, lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if ((mb.blocks & B_ARRAYID) && c->rdkckind != 1 && c->rdkckind != 2) return EX_OPTINV;
    lcmd_req q;
    lcmd_req_start(&q, mb.row, res);
    lw_be(&q.w, 5, mb.sub, 1);
    if (mb.preset == OP_REG) options(&q, 1, 1, 0, 1, 15);
    if (mb.preset == OP_SET) options(&q, 0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFF);
    if (mb.blocks & B_SERIAL) serial(&q, c);
    if (mb.blocks & B_ARRAYID) {
        if (c->rdkckind == 1) {
            lw_be(&q.w, 28, 1, 1);
            lw_be(&q.w, 29, c->rdkcbyte, 1);
            lw_be(&q.w, 30, c->rpathgrp, 2);
        } else {
            lw_be(&q.w, 28, 0, 1);
            ssidblock(&q, c);
            if (mb.row == LR_RCU_REG_REMOTEDKC) lw_be(&q.w, 29, c->rdkcbyte, 1);
        }
    }
    if (mb.blocks & B_SSID) ssidblock(&q, c);
    if (mb.blocks & B_RDKC29) lw_be(&q.w, 29, c->rdkcbyte, 1);
    if (mb.blocks & B_PORTS) {
        lw_be(&q.w, 52, static_cast<uint16_t>(c->lport), 2);
        lw_be(&q.w, 54, static_cast<uint16_t>(c->rport), 2);
    }
    if (mb.preset == OP_SET && (c->opt2 & 0x8000))
        options(&q, c->rdkcopt1, c->rdkcopt2, c->rdkcopt3, c->rdkcopt4, c->rdkcopt5);
    return lcmd_req_send(&q, res, caller);
}

int portreq(lcmd_res* res, const char* caller, int row) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    serial(&q, c);
    lw_be(&q.w, 29, c->rdkcbyte, 1);
    lw_be(&q.w, 52, static_cast<uint16_t>(c->port), 2);
    lw_be(&q.w, 54, static_cast<uint16_t>(c->rport), 2);
    if (row == LR_RCU_REG_REMOTEPORT) {
        uint8_t kind = 0;
        uint8_t addr[16] = {};
        if (lcmd_getipaddr(&kind, addr, c->addrtext[0], "ELUN target address", caller) < 0)
            return EX_INVARG;
        lw_be(&q.w, 59, kind, 1);
        lw_bytes(&q.w, 60, addr, 16);
        if (c->portopt & 0x1000) {
            lw_be(&q.w, 58, 0, 1);
            lw_be(&q.w, 56, static_cast<uint16_t>(c->tcpport), 2);
        } else {
            lw_be(&q.w, 58, 1, 1);
            lw_be(&q.w, 56, 0xFFFF, 2);
        }
        if (c->opt2 & 0x8) lw_be(&q.w, 76, 1, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

// Every page's own count is capped at the 12 entries a page holds, so the
// count never exceeds the table.
constexpr lcmd_pagedesc kRemotePorts = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_PAGES;
    d.countoff = 16;
    d.countwidth = 2;
    d.pgoff = 0;
    d.pgwidth = 2;
    d.perpage = LCMD_RCU_PERPAGE;
    d.entsize = LCMD_RCU_BYTES;
    d.entoff = 20;
    d.asked = LPA_TABLE;
    d.fail = LPF_FREE;
    d.sumcount = true;
    return d;
}();

}  // namespace

int lcmd_setcli_rcupath_reg_remotedkc(lcmd_res* res, const char* caller) {
    return send(kMembers[0], res, caller);
}
int lcmd_setcli_rcupath_del_remotedkc(lcmd_res* res, const char* caller) {
    return send(kMembers[1], res, caller);
}
int lcmd_setcli_rcupath_set_remotedkc(lcmd_res* res, const char* caller) {
    return send(kMembers[2], res, caller);
}
int lcmd_setcli_rcupath_reg_ssid(lcmd_res* res, const char* caller) {
    return send(kMembers[3], res, caller);
}
int lcmd_setcli_rcupath_del_ssid(lcmd_res* res, const char* caller) {
    return send(kMembers[4], res, caller);
}
int lcmd_setcli_rcupath_reg_remotepath(lcmd_res* res, const char* caller) {
    return send(kMembers[5], res, caller);
}
int lcmd_setcli_rcupath_del_remotepath(lcmd_res* res, const char* caller) {
    return send(kMembers[6], res, caller);
}
int lcmd_setcli_rcupath_reg_remoteport(lcmd_res* res, const char* caller) {
    return portreq(res, caller, LR_RCU_REG_REMOTEPORT);
}
int lcmd_setcli_rcupath_del_remoteport(lcmd_res* res, const char* caller) {
    return portreq(res, caller, LR_RCU_DEL_REMOTEPORT);
}

int lcmd_getcli_rcupath_remoteport(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_RCU_GET_REMOTEPORT, res);
    return lcmd_pages(&kRemotePorts, &q, nullptr, nullptr, res, &res->list, caller, false);
}
