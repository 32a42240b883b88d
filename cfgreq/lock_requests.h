// Resource-group lock and request-id requests (0xF4 GET_USR_AUTH, sub-code
// 0x02 RSRCGRPLOCK and 0x10 GETREQUESTID). A configuration command obtains a
// request id and locks the resource groups it will touch before changing the
// array, and unlocks them afterwards.
#pragma once

struct lcmd_res;

// Lock: action 4 for opid 0x80C1 (no group), else action 2 with res->ldevrsg
// at data 16-17; ctx->lockparam at 20-23. Unlock: action 5 for opid 0x90C1,
// else 3 with res->ldevrsg. Both keep the reply in data, srvserial, unitecho
// and return the reply's code; in check-only mode nothing is sent, the
// request's own data area stands in for the reply, srvserial is -1, unitecho
// the context's unit, and the result is 0.
int lcmd_getusr_rsrcgrplock_lock(lcmd_res* res, const char* caller);
int lcmd_getusr_rsrcgrplock_unlock(lcmd_res* res, const char* caller);
// Lock status: always sent; reply in data, srvserial, unitecho; 0.
int lcmd_getcli_rsrcgrplock_getstat(lcmd_res* res, const char* caller);
// A request id into res->reqid: 0, or -62 when the reply grants none (data
// 18-19 zero). In check-only mode nothing is sent and the request's own data
// area is examined, so the result there is -62.
int lcmd_getcli_getrequestid(lcmd_res* res, const char* caller);
