// System option, quorum, cache partition and status requests (see
// system_option_requests.h).
#include "cfgreq/system_option_requests.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/auth_requests.h"
#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// The reply into data with the serving serial; the reply's return code.
int readreply(lcmd_req* q, lcmd_res* res, const char* caller) {
    int rc = lcmd_req_send(q, res, caller);
    if (rc < 0) return rc;
    memcpy(res->data, q->m.lm_body.lb_data, LCMD_DATASIZE);
    res->srvserial = q->m.lm_body.lb_serial;
    res->unitecho = q->m.lm_body.lb_unit;
    return rc;
}

// Callers run this before building their request, so a request that fails leaves no earlier list
// behind. free accepts null, and clearing the pointer keeps a second call from freeing the same
// block; on entry res->list must be null or a heap block.
void emptylist(lcmd_res* res) {
    free(res->list);
    res->list = nullptr;
}

void idbyte(lcmd_writer* w, const lcmd_ctx* c) {
    lw_be(w, 16, c->idbyte, 2);
}

// Both lists: 8-byte entries from data 20, page count at data 0-1 of the
// first reply; every page's count byte (countoff) gives the entries on it.
constexpr lcmd_pagedesc listdesc(int perpage, int countoff, lcmd_failpolicy fail) {
    // The empty braces zero the fields that are not set below. Both int arguments are narrowed to
    // int16_t, so they must stay within that range.
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_PAGES;
    d.countoff = static_cast<int16_t>(countoff);
    d.countwidth = 1;
    d.pgoff = 0;
    d.pgwidth = 2;
    d.perpage = static_cast<int16_t>(perpage);
    d.entsize = LCMD_SOPENT;
    d.entoff = 20;
    d.asked = LPA_TABLE;
    d.fail = fail;
    d.pagedcount = true;
    return d;
}
// 50 entries of 8 bytes from data 20 end at data 419. The count byte at 16 lies before the
// entries, as does the SSID list's at 17.
constexpr lcmd_pagedesc kRsopList = listdesc(LCMD_RSOPPERPAGE, 16, LPF_KEEP);
constexpr lcmd_pagedesc kSsidList = listdesc(LCMD_SSIDPERPAGE, 17, LPF_FREE);

// Has the signature lcmd_pages takes for its fill argument. The unnamed int is ignored, so the
// byte is the same whatever is passed there; arg must point to the context.
void rsopfill(lcmd_req* q, int, const void* arg) {
    lw_be(&q->w, 16, static_cast<const lcmd_ctx*>(arg)->rsopsel, 1);
}

}  // namespace

int lcmd_getcli_get_l_sysop(lcmd_res* res, const char* caller) {
    emptylist(res);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_L_SYSOP, res);
    lw_be(&q.w, 16, res->ctx->sysopkind, 1);
    return readreply(&q, res, caller);
}

// With the bitmap ending at data 507 the largest byte index is 487, so the highest number accepted
// is 487 * 8 + 7 = 3903. The test comes before the request is started, and a negative number is
// refused as well.
int lcmd_setcli_set_l_sysop(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // The bitmap ends where the extension begins.
    if (c->sysopno < 0 || c->sysopno / 8 > LW_LIMIT - 1 - 20) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_L_SYSOP, res);
    lw_be(&q.w, 16, c->sysopkind, 1);
    lw_be(&q.w, 17, c->modebyte != 0 ? 1 : 0, 1);
    // Number 13 goes to byte 20 + 13 / 8 = 21 with mask 0x80 >> 5 = 0x04.
    lw_be(&q.w, 20 + c->sysopno / 8, 0x80u >> (c->sysopno % 8), 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_r_sysop(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_R_SYSOP, res);
    lw_be(&q.w, 16, c->rsopsel, 1);
    // One option is sent per request: the first flag found in this order wins, and byte 4 tells
    // which value field was filled. With none of the four flags set, byte 4 and the value fields
    // stay as lcmd_req_start left them.
    if (c->opt4 & 0x100000) {
        lw_be(&q.w, 4, 1, 1);
        lw_be(&q.w, 17, c->rsopval1, 1);
    } else if (c->opt4 & 0x200000) {
        lw_be(&q.w, 4, 2, 1);
        lw_be(&q.w, 18, c->rsopval2, 2);
    } else if (c->opt2 & 0x20000) {
        // This flag is in opt2; the same bit in opt4 has another use below, where it decides
        // whether selno is sent. Only the low byte of ldtov is kept.
        lw_be(&q.w, 4, 3, 1);
        lw_be(&q.w, 22, static_cast<uint8_t>(c->ldtov), 1);
    } else if (c->opt4 & 0x400000) {
        lw_be(&q.w, 4, 4, 1);
        lw_be(&q.w, 23, c->rsopval4, 1);
    }
    // Written for every choice above; 0xFFFF stands in when selno was not given.
    lw_be(&q.w, 20, (c->opt4 & 0x20000) ? static_cast<uint16_t>(c->selno) : 0xFFFF, 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getcli_get_r_sysop(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const bool paged = c->objkind == 0x17;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_R_SYSOP, res);
    // With 50 entries a page, selno 120 asks for page 2 and res->count becomes 20, the position
    // within that page.
    if (paged) lcmd_req_page(&q, c->selno / LCMD_RSOPPERPAGE);
    lw_be(&q.w, 4, !(c->opt4 & 0x80000) ? 0 : paged ? 2 : 1, 1);
    lw_be(&q.w, 16, c->rsopsel, 1);
    // Here count is a position, not a number of entries. It is set before sending and also when
    // the request is not paged.
    res->count = c->selno % LCMD_RSOPPERPAGE;
    return readreply(&q, res, caller);
}

int lcmd_getcli_get_r_sysop_pages(lcmd_res* res, const char* caller) {
    emptylist(res);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_R_SYSOP_PAGES, res);
    // Fills the request before it is handed over; lcmd_pages gets the same function and context,
    // so the selector has one source.
    rsopfill(&q, 0, res->ctx);
    return lcmd_pages(&kRsopList, &q, rsopfill, res->ctx, res, &res->list, caller, false);
}

int lcmd_getcli_get_quorum(lcmd_res* res, const char* caller) {
    emptylist(res);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_QUORUM, res);
    idbyte(&q.w, res->ctx);
    return readreply(&q, res, caller);
}

int lcmd_setcli_set_quorum_set(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_QUORUM_SET, res);
    idbyte(&q.w, res->ctx);
    // Integer division drops the remainder: 1250 is sent as 12, and values from 0 to 99 as 0. The
    // cast then keeps the low 16 bits.
    lw_be(&q.w, 20, static_cast<uint16_t>(res->ctx->iotov / 100), 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_quorum_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_QUORUM_REG, res);
    lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
    idbyte(&q.w, c);
    // 0xFFFF marks an LDEV that was not given. Without the flag ldevs[0] is not read.
    lw_be(&q.w, 26, (c->opt1 & 0x8) ? c->ldevs[0] : 0xFFFF, 2);
    lw_be(&q.w, 28, c->rdkcbyte, 1);
    lw_be(&q.w, 32, static_cast<uint32_t>(c->rserial), 4);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_quorum_del(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_QUORUM_DEL, res);
    lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
    idbyte(&q.w, res->ctx);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_reloc_quorum(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_RELOC_QUORUM, res);
    idbyte(&q.w, res->ctx);
    // No flag is tested here, unlike in the registration, so ldevs[0] must be set by the caller.
    // It also goes to data 24, not 26.
    lw_be(&q.w, 24, res->ctx->ldevs[0], 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_mp_busy(lcmd_res* res, int32_t a, int32_t b, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_MP_BUSY, res);
    q.sp.port = a + b;
    lcmd_req_page(&q, 0);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_vrm_attr(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_VRM_ATTR, res);
    lw_be(&q.w, 16, c->vrmattr, 1);
    // Byte 4 says how the target is named: 1 for the name at data 20-51, 2 for the LDEV at 52-53.
    // Without the name flag the LDEV is sent unchecked.
    if (c->opt1 & 0x40) {
        lw_be(&q.w, 4, 1, 1);
        lw_text(&q.w, 20, c->name, 32);
    } else {
        lw_be(&q.w, 4, 2, 1);
        lw_be(&q.w, 52, c->ldevs[0], 2);
    }
    return lcmd_req_send(&q, res, caller);
}

namespace {

// The size and the 1 at byte 45 are written together. Registration sends both unconditionally,
// while the change request sends them under flag 0x4000000, so a change of name alone leaves both
// fields unwritten.
void clprsize(lcmd_writer* w, const lcmd_ctx* c) {
    lw_be(w, 40, static_cast<uint32_t>(c->clprsize), 4);
    lw_be(w, 45, 1, 1);
}

}  // namespace

int lcmd_setcli_set_clpr_info_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_CLPR_INFO_REG, res);
    lw_be(&q.w, 16, c->clpr, 2);
    clprsize(&q.w, c);
    if (c->opt1 & 0x40) lw_text(&q.w, 20, c->name, 16);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_clpr_info_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_CLPR_INFO_SET, res);
    lw_be(&q.w, 16, c->clpr, 2);
    if (c->opt1 & 0x40) lw_text(&q.w, 20, c->name, 16);
    if (c->opt4 & 0x4000000) clprsize(&q.w, c);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_clpr_info_del(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_CLPR_INFO_DEL, res);
    lw_be(&q.w, 16, res->ctx->clpr, 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_sysop_info(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const uint32_t o = c->opt4;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_SYSOP_INFO, res);
    lcmd_writer* w = &q.w;
    // The lowest flag tested first wins and the rest of this chain is skipped, so one item goes
    // out per call. Byte 4 carries its number, 1 to 7, and each item has its own value field.
    if (o & 0x1) {
        lw_be(w, 4, 1, 1);
        lw_be(w, 16, c->sopb1, 1);
    } else if (o & 0x2) {
        lw_be(w, 4, 2, 1);
        lw_be(w, 17, c->sopb2, 1);
    } else if (o & 0x4) {
        lw_be(w, 4, 3, 1);
        lw_be(w, 18, c->sopb3, 1);
    } else if (o & 0x8) {
        lw_be(w, 4, 4, 1);
        lw_be(w, 19, c->sopb4, 1);
    } else if (o & 0x10) {
        lw_be(w, 4, 5, 1);
        lw_be(w, 20, static_cast<uint16_t>(c->sopw1), 2);
    } else if (o & 0x20) {
        lw_be(w, 4, 6, 1);
        lw_be(w, 24, c->sopb5, 1);
        lw_be(w, 26, c->ldevs[0], 2);
    } else if (o & 0x800) {
        lw_be(w, 4, 7, 1);
        lw_be(w, 28, c->sopb8, 1);
        lw_be(w, 30, static_cast<uint16_t>(c->sopw2), 2);
        lw_be(w, 32, c->sopb7, 1);
        // Within item 7 these parts are independent: several may be sent together, each under its
        // own flag. This one also sets byte 33 beside its value.
        if (o & 0x2000) {
            lw_be(w, 33, 1, 1);
            lw_be(w, 36, static_cast<uint32_t>(c->sopw5), 4);
        }
        if (o & 0x8000) lw_be(w, 44, c->sopb6, 1);
        if (o & 0x4000) lw_be(w, 40, static_cast<uint32_t>(c->sopw4), 4);
        if (o & 0x10000) {
            uint8_t k1 = 0;
            uint8_t k2 = 0;
            // The bytes at 56-63 are encoded with k1, and k1 itself goes to byte 67. Both must
            // come from the same xorkey_gen call, or the field would not match its key.
            xorkey_gen(&k1, &k2);
            uint8_t out[8];
            xorstr_enc(out, c->maskfield, 8, k1);
            lw_bytes(w, 56, out, 8);
            lw_be(w, 67, k1, 1);
            usrauth_wipe(out, sizeof out);
        }
    }
    int rc = lcmd_req_send(&q, res, caller);
    // The message buffer held the encoded field and its key. It is wiped after sending, on failure
    // too, so rc is saved first and nothing may read q.m afterwards.
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}

int lcmd_getcli_get_sysop_info(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    emptylist(res);
    const int row = c->opid == 0x31E1   ? LR_GETCLI_GET_SYSOP_INFO_DESTAGE
                    : c->opid == 0x31E2 ? LR_GETCLI_GET_SYSOP_INFO_SOM
                                        : LR_GETCLI_GET_SYSOP_INFO_BASIC;
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    if (row == LR_GETCLI_GET_SYSOP_INFO_DESTAGE)
        lw_be(&q.w, 16, static_cast<uint16_t>(c->selno), 2);
    // -1 in sopw3 means no number was given. A value of 5 makes byte 20 equal 2 and puts 5 into
    // 22-23; the number itself is sent for all three rows.
    if (row == LR_GETCLI_GET_SYSOP_INFO_SOM) lw_be(&q.w, 20, c->sopw3 == -1 ? 1 : 2, 1);
    if (c->sopw3 != -1) lw_be(&q.w, 22, static_cast<uint16_t>(c->sopw3), 2);
    return readreply(&q, res, caller);
}

int lcmd_getcli_getssid(lcmd_res* res, const char* caller) {
    emptylist(res);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GETSSID, res);
    int rc = lcmd_pages(&kSsidList, &q, nullptr, nullptr, res, &res->list, caller, false);
    // Any nonzero code leaves before the copy, so res->data is not overwritten here by a partial
    // read.
    if (rc != 0) return rc;
    memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    return 0;
}

int lcmd_getjnlginfo_cfg(lcmd_res* res, const char* caller) {
    // Here res->list is both input and output, so it must not be emptied first as the list
    // requests do.
    auto* rec = static_cast<uint8_t*>(res->list);
    if (rec == nullptr) return EX_INVARG;
    uint16_t group = 0;
    memcpy(&group, rec, 2);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETJNLGINFO_CFG, res);
    q.sp.flags = 0;
    q.sp.port = 0;
    q.sp.ldev = group;
    // The group and the page come from the caller's record, so both must be filled in before the
    // call.
    lcmd_req_page(&q, rec[4]);
    lw_be(&q.w, 1, 1, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const auto* raw = reinterpret_cast<const uint8_t*>(&q.m);
    memcpy(rec + 8, &q.m.lm_body.lb_serial, 4);
    // Index 240 counts from the start of the whole message, not from its data area.
    rec[12] = raw[240];
    // 13 + 506 = 519, exactly the record's length; a longer copy would run past its end.
    memcpy(rec + 13, q.m.lm_body.lb_data, 506);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

int lcmd_getcli_get_l_sys(lcmd_res* res, const char* caller, int page) {
    emptylist(res);
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_L_SYS, res);
    lcmd_req_page(&q, page);
    // The test follows lcmd_req_start and lcmd_req_page because the copied data is that of the
    // prepared request.
    if (res->ctx->flags & LCMD_CHECKONLY) {
        res->count = 0;
        memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
        return 0;
    }
    int rc = readreply(&q, res, caller);
    // The count is the big-endian number in the first two data bytes: 0x01 0x02 gives 258. It is
    // not updated here on failure.
    if (rc >= 0) res->count = static_cast<int32_t>(lb_getbe(res->data, 2));
    return rc;
}
