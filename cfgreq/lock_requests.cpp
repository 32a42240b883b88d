// Resource-group lock and request-id requests (see lock_requests.h).
#include "cfgreq/lock_requests.h"

#include <cstring>

#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// Common body of lock and unlock. The action is written in both cases, the group only when
// grouped, and the lock parameter only for a lock. The context is read without a null test, here
// and in both callers, so res->ctx must be set.
int lockreq(lcmd_res* res, const char* caller, int row, bool grouped, uint8_t action, bool lock) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    lw_be(&q.w, 2, action, 1);
    if (grouped) lw_be(&q.w, 16, static_cast<uint16_t>(res->ldevrsg), 2);
    if (lock) lw_be(&q.w, 20, static_cast<uint32_t>(c->lockparam), 4);
    int rc = lcmd_req_send(&q, res, caller);
    // A negative code leaves before the copy below; zero and positive codes go on and are returned
    // unchanged.
    if (rc < 0) return rc;
    // In check-only mode the message is the request itself: serial -1 and the
    // context's unit.
    memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return rc;
}

}  // namespace

int lcmd_getusr_rsrcgrplock_lock(lcmd_res* res, const char* caller) {
    const bool nogroup = res->ctx->opid == 0x80C1;
    return lockreq(res, caller, LR_RSRCGRPLOCK_LOCK, !nogroup, nogroup ? 4 : 2, true);
}

int lcmd_getusr_rsrcgrplock_unlock(lcmd_res* res, const char* caller) {
    const bool nogroup = res->ctx->opid == 0x90C1;
    return lockreq(res, caller, LR_RSRCGRPLOCK_UNLOCK, !nogroup, nogroup ? 5 : 3, false);
}

int lcmd_getcli_rsrcgrplock_getstat(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_RSRCGRPLOCK_GETSTAT, res);
    int rc = lcmd_req_send(&q, res, caller);
    // Positive codes become 0 here, unlike in lockreq, which hands them on.
    return rc < 0 ? rc : 0;
}

int lcmd_getcli_getrequestid(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETREQUESTID, res);
    lw_be(&q.w, 17, 1, 1);
    // When the exchange is skipped, q.m still holds the request as built, and the test below reads
    // that. The 1 written at data 17 is a single byte and does not reach the tested bytes 18-19.
    if (!q.sp.checkonly) {
        int rc = lcmd_req_xchg(&q, caller);
        if (rc < 0) return rc;
        memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    }
    const uint8_t* d = q.m.lm_body.lb_data;
    // Tested before reqid is written, so a refusal leaves the earlier id in res->reqid.
    if (lb_getbe(d + 18, 2) == 0) return EX_IDEXHA;
    res->reqid = static_cast<int32_t>(lb_getbe(d + 20, 4));
    return 0;
}
