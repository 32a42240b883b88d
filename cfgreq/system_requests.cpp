// System, server and bitmap requests (see system_requests.h).
#include "cfgreq/system_requests.h"

#include <cstring>

#include "cfgreq/auth_requests.h"
#include "cfgreq/request_table.h"

namespace {

// A server named by name (16-244 and 245 = 1) or by number (16-17).
void server(lcmd_writer* w, const lcmd_ctx* c, bool byname, bool zeroflag) {
    // Name and number both start at byte 16, so byte 245 tells them apart. The name field takes
    // 229 bytes, 16 to 244, and ends just before that flag. zeroflag makes the number form write
    // its 0 explicitly.
    if (byname) {
        lw_text(w, 16, c->srvname, 229);
        lw_be(w, 245, 1, 1);
    } else {
        lw_be(w, 16, static_cast<uint16_t>(c->srvid), 2);
        if (zeroflag) lw_be(w, 245, 0, 1);
    }
}

// Unlike a full reply copy, this leaves srvserial and unitecho alone; on a negative code the data
// is not copied.
int keepdata(lcmd_req* q, lcmd_res* res, const char* caller) {
    int rc = lcmd_req_send(q, res, caller);
    if (rc >= 0) memcpy(res->data, q->m.lm_body.lb_data, LCMD_DATASIZE);
    return rc;
}

}  // namespace

int lcmd_setcli_maskval(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    uint8_t k1 = 0;
    uint8_t k2 = 0;
    xorkey_gen(&k1, &k2);
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_MASKVAL, res);
    lw_be(&q.w, 4, c->sysitem, 1);
    uint8_t out[8];
    // The 8 encoded bytes go to 16-23 and their key k1 to 24, so both must stem from the one
    // xorkey_gen call above.
    xorstr_enc(out, c->maskfield, 8, k1);
    lw_bytes(&q.w, 16, out, 8);
    lw_be(&q.w, 24, k1, 1);
    usrauth_wipe(out, sizeof out);
    int rc = lcmd_req_send(&q, res, caller);
    // Wiped whatever the result, but after sending, since the request is sent from this buffer.
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}

int lcmd_setcli_set_system(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_SYSTEM, res);
    // The description, at data 24-279, is sent for item 3 alone.
    if (c->sysitem == 3) lw_text(&q.w, 24, c->sysdesc, 256);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getcli_get_system(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_SYSTEM, res);
    return keepdata(&q, res, caller);
}

int lcmd_setcli_raw(lcmd_res* res, const char* caller) {
    int32_t sub = 0;
    // The caller's res->data holds the sub-code in native order at 0-3 and the request data at
    // 8-511; bytes 4-7 are not used.
    memcpy(&sub, res->data, 4);
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_RAW, res);
    q.sp.port = sub;
    lcmd_req_page(&q, 0);
    lw_bytes(&q.w, 0, res->data + 8, 504);
    // Must follow the block copy, which would otherwise overwrite it. It replaces what the caller
    // had at res->data 28-31.
    lw_be(&q.w, 20, static_cast<uint32_t>(res->reqid), 4);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_srv_id_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SRV_ID_REG, res);
    lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
    lw_be(&q.w, 68, 1, 1);
    // The name sits at 248-476 here, not at 16 as in the deletion.
    lw_text(&q.w, 248, c->srvname, 229);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_srv_id_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SRV_ID_DEL, res);
    lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
    server(&q.w, c, (c->opt5 & 0x8000) != 0, false);
    lw_be(&q.w, 480, 1, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_srv_info(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // Operation 0x4240 takes its action from the context and adds the port and host group fields;
    // other operations send a fixed action of 1. Byte 5 differs as well, 8 against 7.
    const bool ext = c->opid == 0x4240;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SRV_INFO, res);
    lw_be(&q.w, 2, ext ? c->srvaction : 1, 1);
    lw_be(&q.w, 5, ext ? 8 : 7, 1);
    lw_be(&q.w, 12, static_cast<uint32_t>(res->reqid), 4);
    server(&q.w, c, (c->opt5 & 0x8000) != 0, true);
    if (ext) {
        lw_be(&q.w, 248, static_cast<uint8_t>(c->port), 1);
        lw_be(&q.w, 250, static_cast<uint16_t>(c->hgrp), 2);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getusr_get_server(lcmd_res* res, int32_t srvno, const char* name, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETUSR_GET_SERVER, res);
    // An empty name counts as none, so srvno is then used. Byte 4 records the choice.
    if (name != nullptr && name[0] != 0) {
        lw_be(&q.w, 4, 1, 1);
        lw_text(&q.w, 16, name, 229);
    } else {
        lw_be(&q.w, 4, 0, 1);
        lw_be(&q.w, 5, static_cast<uint16_t>(srvno), 2);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getusr_get_server2(lcmd_res* res, int32_t start, const char* caller) {
    lcmd_req q;
    // Shares the table row of the single-server request; the 2 in byte 4 sets it apart, and the
    // start number goes to 474-475.
    lcmd_req_start(&q, LR_GETUSR_GET_SERVER, res);
    lw_be(&q.w, 4, 2, 1);
    lw_be(&q.w, 474, static_cast<uint16_t>(start), 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getusr_get_bitmap(lcmd_res* res, int32_t kind, int32_t start, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETUSR_GET_BITMAP, res);
    lw_be(&q.w, 4, static_cast<uint8_t>(kind), 1);
    lw_be(&q.w, 24, static_cast<uint32_t>(start), 4);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    // The copy length is that of res->bitmap, which must not exceed the reply's data area.
    // Positive codes are returned as 0.
    memcpy(res->bitmap, q.m.lm_body.lb_data, sizeof res->bitmap);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}
