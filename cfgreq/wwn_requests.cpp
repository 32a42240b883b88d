// WWN, iSCSI name and CHAP user requests (see wwn_requests.h).
#include "cfgreq/wwn_requests.h"

#include <cstring>

#include "cfgreq/auth_requests.h"
#include "cfgreq/host_group_requests.h"
#include "cfgreq/paged_lists.h"

namespace {

// Undoes the masking of one 229-byte entry: bytes 0-3 are copied as they are, the 224 bytes from
// offset 4 are unmasked with the key in byte 228, and the key is kept (4 + 224 + 1 = 229).
void unmask_chap(uint8_t* dst, const uint8_t* src, int entsize) {
    memcpy(dst, src, 4);
    xorstr_dec(dst + 4, src + 4, 224, src[228]);
    dst[228] = src[228];
    (void)entsize;
}

// clang-format off
constexpr lcmd_pagedesc kLists[5] = {
    {-1,                  LPS_COUNT,  20, 4, 0, 0, 60, 8,   24, 0, 0,   LPA_COUNTDIV, LPF_FREE, false, nullptr},
    {LR_GET_LUN_WWN_NAME, LPS_COUNT,  20, 4, 0, 0, 6,  80,  24, 0, 0,   LPA_NEEDED,   LPF_FREE, false, nullptr},
    {-1,                  LPS_ONEPER, 20, 4, 0, 0, 1,  290, 24, 0, 0,   LPA_TABLE,    LPF_FREE, true,  nullptr},
    {-1,                  LPS_ONEPER, 20, 4, 0, 0, 1,  229, 24, 229, 290, LPA_TABLE,  LPF_FREE, true,  unmask_chap},
    {-1,                  LPS_ONEPER, 20, 4, 0, 0, 1,  229, 24, 229, 290, LPA_TABLE,  LPF_FREE, true,  unmask_chap},
};
// clang-format on
constexpr int kRows[5] = {LR_GET_LUN_WWN, LR_GET_LUN_WWN, LR_GET_LUN_WWN_ISCSINAME,
                          LR_GET_LUN_WWN_CHAP_INI, LR_GET_LUN_WWN_CHAP_TGT};

struct listarg {
    uint8_t form;
    const char* hgname;
};

// Form 0 passes a width of 16 for the name, the other forms 64. wwnlist calls this for the first
// request and also hands it to lcmd_pages, so all it needs must come through arg.
void fill(lcmd_req* q, int, const void* arg) {
    const auto* a = static_cast<const listarg*>(arg);
    lw_be(&q->w, 1, a->form, 1);
    lw_text(&q->w, 4, a->hgname, a->form == 0 ? 16 : 64);
}

// Shared body of the five list calls. The form indexes both kRows and kLists, so the two tables
// must keep the same order and form must stay within 0-4.
int wwnlist(lcmd_res* res, const char* caller, uint8_t form) {
    // The last of the 65 copied bytes is forced to zero, so the name has at most 64 characters.
    // The listarg only points to this copy, which must outlive lcmd_pages.
    char hg[65];
    memcpy(hg, res->hgname, sizeof hg);
    hg[64] = 0;
    const listarg a{form, hg};
    lcmd_req q;
    lcmd_req_start(&q, kRows[form], res);
    fill(&q, 0, &a);
    int rc = lcmd_pages(&kLists[form], &q, fill, &a, res, &res->list, caller, false);
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}

}  // namespace

int lcmd_get_lun_wwn(lcmd_res* res, const char* caller) {
    return wwnlist(res, caller, 0);
}
int lcmd_get_lun_wwn_wwnname(lcmd_res* res, const char* caller) {
    return wwnlist(res, caller, 1);
}
int lcmd_get_lun_wwn_iscsiname(lcmd_res* res, const char* caller) {
    return wwnlist(res, caller, 2);
}
int lcmd_get_lun_wwn_chapuser_initiator(lcmd_res* res, const char* caller) {
    return wwnlist(res, caller, 3);
}
int lcmd_get_lun_wwn_chapuser_target(lcmd_res* res, const char* caller) {
    return wwnlist(res, caller, 4);
}

int lcmd_set_lun_wwn(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // Base value for byte 6: WWN operations send it unchanged, iSCSI names add 3 and CHAP users
    // add 6, so a base of 1 goes out as 1, 4 or 7.
    const int code = lcmd_hgkind_code(c->hgkind);
    // The nickname, alias or secret is sent only with this bit; among the iSCSI and CHAP
    // operations only 0x4083 and 0x4085 look at it.
    const bool given = (c->opt1 & 0x40) != 0;
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_WWN, res);
    lcmd_writer* w = &q.w;
    lw_be(w, 2, static_cast<uint16_t>(c->hgrp), 2);
    switch (c->opid) {
        case 0x1080:
        case 0x2080:
        case 0x4080:
        case 0x4081:
            lw_be(w, 6, static_cast<uint8_t>(code), 1);
            lw_bytes(w, 24, c->wwn, 8);
            if (given) lw_text(w, 40, c->name, 64);
            lw_be(w, 476, lcmd_lockpass(), 1);
            break;
        case 0x1081:
        case 0x2081:
        case 0x4082:
        case 0x4083:
            lw_be(w, 6, static_cast<uint8_t>(code + 3), 1);
            lw_text(w, 26, c->iscsiname, 223);
            if (c->opid == 0x4083 && given) lw_text(w, 282, c->name, 32);
            lw_be(w, 476, lcmd_lockpass(), 1);
            break;
        case 0x1082:
        case 0x2082:
        case 0x4084:
        case 0x4085: {
            uint8_t k1 = 0;
            uint8_t k2 = 0;
            xorkey_gen(&k1, &k2);
            lw_be(w, 6, static_cast<uint8_t>(code + 6), 1);
            lw_be(w, 26, c->modebyte == 1 ? 2 : 1, 1);
            // One zeroed buffer holds the secret, then the user name: the
            // name is copied with its full width of zeros behind it, so no
            // byte of a longer secret survives into the masked name.
            uint8_t buf[224];
            // The secret has a key of its own, k2 in byte 253. strnlen stops at 32, so a secret
            // that fills its width needs no terminator.
            if (c->opid == 0x4085 && given) {
                memset(buf, 0, sizeof buf);
                memcpy(buf, c->chapsecret, strnlen(c->chapsecret, 32));
                uint8_t out[32];
                xorstr_enc(out, buf, 32, k2);
                lw_bytes(w, 284, out, 32);
                lw_be(w, 253, k2, 1);
                usrauth_wipe(out, sizeof out);
            }
            memset(buf, 0, sizeof buf);
            // At most 223 characters are taken, so buf[223] stays zero. The 224 masked bytes fill
            // 28-251, with their key right behind at 252.
            memcpy(buf, c->chapuser, strnlen(c->chapuser, 223));
            uint8_t out[224];
            xorstr_enc(out, buf, 224, k1);
            lw_bytes(w, 28, out, 224);
            lw_be(w, 252, k1, 1);
            lw_be(w, 476, lcmd_lockpass(), 1);
            usrauth_wipe(buf, sizeof buf);
            usrauth_wipe(out, sizeof out);
            break;
        }
        default:
            break;
    }
    int rc = lcmd_req_send(&q, res, caller);
    // The request holds masked text together with the keys that undo it, so it is wiped whether or
    // not the send worked.
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}
