// Last-error requests and sense-code texts (see last_error.h).
#include "cfgreq/last_error.h"

#include <cstring>

#include "cfgreq/request_table.h"

namespace {

// One byte longer than the text, so a text that fills all 128 characters still gets its
// terminator.
char ssbtext[LCMD_SSBTEXT + 1];

}  // namespace

int lcmd_getusr_getlasterr(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETUSR_GETLASTERR, res);
    if (c->opt5 & 0x4) {
        lw_be(&q.w, 4, 3, 1);
        lw_be(&q.w, 16, static_cast<uint32_t>(c->errreqid), 4);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setusr_clrlasterr(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETUSR_CLRLASTERR, res);
    if (c->opt5 & 0x4) {
        // With errclr set no request id is sent, and clrmode picks between items 3 and 2. Only
        // item 1 names a single request.
        if (c->errclr != 0) {
            lw_be(&q.w, 4, c->clrmode != 0 ? 3 : 2, 1);
        } else {
            lw_be(&q.w, 4, 1, 1);
            lw_be(&q.w, 12, static_cast<uint32_t>(c->errreqid), 4);
        }
    }
    return lcmd_req_send(&q, res, caller);
}

const char* lcmd_getusr_getlasterr_ssbmsg(int32_t unit, uint16_t ssb1, uint16_t ssb2) {
    lcmd_req q;
    // There is no result record to take the session values from, so unit, lun and ldev are filled
    // in by hand before lcmd_req_page.
    lcmd_req_start(&q, LR_GETUSR_GETLASTERR_SSBMSG, nullptr);
    // No session of ours: the array takes 0xFFFF as "none" here.
    q.sp.unit = unit;
    q.sp.lun = 0xFFFF;
    q.sp.ldev = 0xFFFF;
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 12, ssb1, 2);
    lw_be(&q.w, 14, ssb2, 2);
    // The caller's name is not known here: the error line carries "[]".
    if (lcmd_req_xchg(&q, "") < 0) return nullptr;
    const uint8_t* d = q.m.lm_body.lb_data;
    // This returns before the copy, so an earlier text survives a reply that has none. An empty
    // text does overwrite the buffer before null is returned.
    if (d[55] == 0) return nullptr;
    memcpy(ssbtext, d + 56, LCMD_SSBTEXT);
    ssbtext[LCMD_SSBTEXT] = 0;
    return ssbtext[0] != 0 ? ssbtext : nullptr;
}
