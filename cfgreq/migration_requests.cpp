// Migration requests (see migration_requests.h).
#include "cfgreq/migration_requests.h"

#include <cstdio>

#include "cfgreq/address_texts.h"
#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// Both conditions must hold. The query uses this only for kind 0xE, to choose the row, while the
// setter sends it as the byte at data 4, so the two requests agree on the form.
bool restoreform(const lcmd_ctx* c) {
    return (c->opt2 & 0x400) && c->modebyte == 1;
}

}  // namespace

int lcmd_getcli_mig_xh2pq(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    int row;
    switch (c->hgkind) {
        case 0xB:
            row = LR_GETCLI_MIG_QRY_CHK;
            break;
        case 3:
            row = LR_GETCLI_MIG_GET_ENABLE;
            break;
        case 0xE:
            row = restoreform(c) ? LR_GETCLI_MIG_CHK_RESTORE_FINISH : LR_GETCLI_MIG_CHK_FINISH;
            break;
        default:
            return EX_OPTINV;
    }
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    lw_be(&q.w, 16, static_cast<uint32_t>(c->rserial), 4);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_mig_xh2pq(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // The context holds eight texts and selectors.
    if (c->tmpaddrcnt < 0 || c->tmpaddrcnt > LCMD_MIGMAXADDR) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_MIG_XH2PQ, res);
    lw_be(&q.w, 4, restoreform(c) ? 1 : 0, 1);
    lw_be(&q.w, 16, static_cast<uint32_t>(c->rserial), 4);
    lw_be(&q.w, 20, static_cast<uint8_t>(c->tmpaddrcnt), 1);
    // The addresses are parsed while the request is being filled, so a bad text in a late entry
    // still stops the call before anything is sent.
    for (int i = 0; i < c->tmpaddrcnt; ++i) {
        char label[40];
        // The label counts from 1, the arrays from 0: tmpaddr[0] is reported as address [1].
        snprintf(label, sizeof label, "temporary IP address [%d]", i + 1);
        uint8_t family = 0;
        // Cleared for each entry, so bytes the parser does not write go out as zero and not as
        // remains of the previous address.
        uint8_t addr[16] = {};
        if (lcmd_getipaddr(&family, addr, c->tmpaddr[i], label, caller) < 0) return EX_INVARG;
        // Entries are 32 bytes apart from data 24. Entry 1 starts at 56, with its family at 59 and
        // its address at 60-75; the last possible entry, 7, starts at 248 and its address ends at
        // 267.
        const int e = 24 + 32 * i;
        lw_be(&q.w, e, static_cast<uint8_t>(c->tmpaddrsel[i]), 1);
        lw_be(&q.w, e + 3, family, 1);
        lw_bytes(&q.w, e + 4, addr, 16);
    }
    return lcmd_req_send(&q, res, caller);
}
