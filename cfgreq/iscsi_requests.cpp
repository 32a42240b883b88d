// iSCSI ping, target and CHAP requests (see iscsi_requests.h).
#include "cfgreq/iscsi_requests.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/address_texts.h"
#include "cfgreq/auth_requests.h"
#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// Values of reply byte 56. A state that a call does not test for, such as 2, still returns 0, so
// the caller has to look at res->data to tell it from a finished one.
enum : int {
    ST_DONE = 0,
    ST_START_FAILED = 1,
    ST_READ_FAILED = 3,
};

void portbyte(lcmd_writer* w, const lcmd_ctx* c) {
    // Only the low byte of the port is sent: 0x1A3 would go out as 0xA3.
    lw_be(w, 16, static_cast<uint8_t>(c->port), 1);
}
void portorall(lcmd_writer* w, const lcmd_ctx* c) {
    // 0xFF stands for all ports when the context names none.
    lw_be(w, 16, (c->opt1 & 0x1) ? static_cast<uint8_t>(c->port) : 0xFF, 1);
}
void vport(lcmd_writer* w, const lcmd_ctx* c, int off) {
    // Without a virtual port both bytes stay as lcmd_req_start left them. The ping and query
    // requests use offset 40, the target requests 314.
    if (c->portopt & 0x20000) {
        lw_be(w, off, 1, 1);
        lw_be(w, off + 1, static_cast<uint8_t>(c->vportno1), 1);
    }
}
// TCP port at off (high, low) and its flag byte: 0 given, 1 none.
void tcpport(lcmd_writer* w, const lcmd_ctx* c, int off, int flagoff) {
    // The flag byte is needed because 0xFFFF is also the valid port 65535. Port 3260 goes out as
    // 0C BC with flag 0; no port as FF FF with flag 1.
    const bool given = (c->portopt & 0x1000) != 0;
    lw_be(w, off, given ? static_cast<uint16_t>(c->tcpport) : 0xFFFF, 2);
    lw_be(w, flagoff, given ? 0 : 1, 1);
}
// addrtext[0] into family at famoff and 16 bytes after it; -3 after the
// parser's line.
int address(lcmd_writer* w, const lcmd_ctx* c, int famoff, const char* label, const char* caller) {
    uint8_t family = 0;
    uint8_t addr[16] = {};
    // Every parser failure becomes EX_INVARG before anything is written, and the callers then
    // return without sending.
    if (lcmd_getipaddr(&family, addr, c->addrtext[0], label, caller) < 0) return EX_INVARG;
    lw_be(w, famoff, family, 1);
    lw_bytes(w, famoff + 1, addr, 16);
    return 0;
}

uint8_t state(const lcmd_req* q) {
    // The message holds the reply only after a successful send, so callers check the return code
    // first.
    return q->m.lm_body.lb_data[56];
}

// Unmasks the user-name field at off (224 bytes) with the key byte at keyoff;
// the first 223 bytes take the clear text.
void unmaskuser(uint8_t* d, int off, int keyoff) {
    uint8_t clear[224] = {};
    // The key byte lies outside the 224-byte field, so writing the clear text back leaves it in
    // place.
    xorstr_dec(clear, d + off, 224, d[keyoff]);
    memcpy(d + off, clear, 223);
    usrauth_wipe(clear, sizeof clear);
}

// CHAP fields of a setting: the user name and secret masked with a fresh
// key pair (user at 56 with its key at 312, secret at 280 with its key at
// 313). send: whether the given values go in (else two masked zero fields).
void chapfields(lcmd_writer* w, const lcmd_ctx* c, bool send) {
    // Each call draws new keys and sends them beside the masked fields, which lets the receiver
    // undo the masking.
    uint8_t k1 = 0;
    uint8_t k2 = 0;
    xorkey_gen(&k1, &k2);
    uint8_t user[224] = {};
    uint8_t secret[32] = {};
    if (send) {
        const bool u = (c->portopt & 0x4) != 0;
        const bool s = (c->opt1 & 0x40) != 0;
        // The user name stops at 223 bytes, leaving a zero at the end of its field; the secret may
        // fill all 32.
        if (u) memcpy(user, c->chapuser, strnlen(c->chapuser, 223));
        if (s) memcpy(secret, c->chapsecret, strnlen(c->chapsecret, 32));
        // Flags for user and secret: only a user gives 1 and 0, only a secret 0 and 1, and both or
        // neither give 1 and 1.
        lw_be(w, 54, u || !s ? 1 : 0, 1);
        lw_be(w, 55, s || !u ? 1 : 0, 1);
    }
    uint8_t out[224];
    xorstr_enc(out, user, 224, k1);
    lw_bytes(w, 56, out, 224);
    lw_be(w, 312, k1, 1);
    // The secret reuses the start of out, whose user text is already in the request.
    xorstr_enc(out, secret, 32, k2);
    lw_bytes(w, 280, out, 32);
    lw_be(w, 313, k2, 1);
    usrauth_wipe(user, sizeof user);
    usrauth_wipe(secret, sizeof secret);
    usrauth_wipe(out, sizeof out);
}

// A setting that carried CHAP fields: the message is wiped after the send.
int sendwiped(lcmd_req* q, lcmd_res* res, const char* caller) {
    int rc = lcmd_req_send(q, res, caller);
    // The code is kept in rc so that the wipe runs after a failed send as well.
    usrauth_wipe(&q->m, sizeof q->m);
    return rc;
}

void freelist(lcmd_res* res, void* tbl, size_t size) {
    // The wipe has to come before free and needs the table's true size: too small leaves clear
    // user names in memory, too large writes past the end.
    if (tbl != nullptr) usrauth_wipe(tbl, size);
    free(tbl);
    res->list = nullptr;
}

}  // namespace

void lcmd_iscsi_list_free(lcmd_res* res, int32_t rows, int rowsize) {
    // The cast comes before the multiplication so that a large table does not overflow int. With
    // no rows, nothing is wiped but the pointer is still freed. The row size must be the one the
    // list was built with.
    const size_t n = rows > 0 && rowsize > 0 ? static_cast<size_t>(rows) * rowsize : 0;
    freelist(res, res->list, n);
}

// Starts a ping while pinghdl is zero and asks about the running one afterwards, with the same
// request. The caller zeroes pinghdl before a new ping.
int lcmd_getcli_iscsi_ping(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_PING, res);
    if (address(&q.w, c, 23, "ping address", caller) < 0) return EX_INVARG;
    portbyte(&q.w, c);
    lw_bytes(&q.w, 12, res->pinghdl, 4);
    vport(&q.w, c, 40);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    static constexpr uint8_t kZero[4] = {};
    // Only the starting call takes the handle from the reply; later calls keep the one they sent.
    if (memcmp(res->pinghdl, kZero, 4) == 0 && state(&q) == ST_DONE)
        memcpy(res->pinghdl, res->data + 12, 4);
    return 0;
}

int lcmd_getcli_iscsi_qry_target(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_QRY_TARGET, res);
    if (address(&q.w, c, 23, "iSCSI target address", caller) < 0) return EX_INVARG;
    portbyte(&q.w, c);
    tcpport(&q.w, c, 18, 17);
    vport(&q.w, c, 40);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    if (state(&q) == ST_START_FAILED) return LCMD_ISCSI_FAILED;
    // The handle is the fixed value 1 in four bytes, not one from the reply. The list request
    // sends it at byte 12, so this call has to succeed before lcmd_getcli_iscsi_qry_target_all.
    if (state(&q) == ST_DONE) lb_putbe(res->qryhdl, 1, 4);
    return 0;
}

namespace {

// The target query list: one target a request (page i), its row data
// 59-327; the parsed address goes into every request.
struct qrywalk {
    const lcmd_ctx* c;
    const lcmd_res* res;
    uint8_t family;
    uint8_t addr[16];
};

// The body is the same for every target, so the page number is not used here.
void qryfill(lcmd_req* q, int, const void* arg) {
    const auto* a = static_cast<const qrywalk*>(arg);
    lw_be(&q->w, 23, a->family, 1);
    lw_bytes(&q->w, 24, a->addr, 16);
    portbyte(&q->w, a->c);
    tcpport(&q->w, a->c, 18, 17);
    vport(&q->w, a->c, 40);
    lw_bytes(&q->w, 12, a->res->qryhdl, 4);
}

int qrycheck(const uint8_t* data) {
    // Only the read-failed state counts as an error; any other state lets the list go on.
    return data[56] == ST_READ_FAILED ? LCMD_ISCSI_FAILED : 0;
}

// The lambda starts from a zeroed descriptor, so fields not named here are zero. The row count is
// in data bytes 0-1.
constexpr lcmd_pagedesc kQryList = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_ONEPER;
    d.countoff = 0;
    d.countwidth = 2;
    d.perpage = 1;
    d.entsize = LCMD_QRYROW;
    d.entoff = 59;
    d.asked = LPA_TABLE;
    d.fail = LPF_FREE;
    d.emptyzero = true;
    d.keepdata = true;
    d.check = qrycheck;
    return d;
}();

// The initiator CHAP list: one entry a request, row data 16-493 with the
// user name (data 248, key at 472) unmasked in the row only.
void inichaprow(uint8_t* dst, const uint8_t* src, int entsize) {
    memcpy(dst, src, static_cast<size_t>(entsize));
    // Offsets shift by 16 because the row starts at data byte 16: the user name is at 232 of the
    // row and its key at 456.
    unmaskuser(dst, 248 - 16, 472 - 16);
}

void inichapfill(lcmd_req* q, int, const void* arg) {
    const auto* c = static_cast<const lcmd_ctx*>(arg);
    portorall(&q->w, c);
    vport(&q->w, c, 314);
}

constexpr lcmd_pagedesc kIniChapList = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_ONEPER;
    d.countoff = 0;
    d.countwidth = 2;
    d.perpage = 1;
    d.entsize = LCMD_INICHAPROW;
    d.entoff = 16;
    d.asked = LPA_TABLE;
    d.fail = LPF_FREE;
    d.emptyzero = true;
    // This hook replaces the plain row copy, so names are unmasked as they are stored.
    d.entry = inichaprow;
    return d;
}();

}  // namespace

int lcmd_getcli_iscsi_qry_target_all(lcmd_res* res, const char* caller) {
    // Cleared first, so the caller finds no stale list after a bad address.
    res->list = nullptr;
    qrywalk a{res->ctx, res, 0, {}};
    if (lcmd_getipaddr(&a.family, a.addr, res->ctx->addrtext[0], "iSCSI target address", caller) <
        0)
        return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_QRY_TARGET, res);
    qryfill(&q, 0, &a);
    // The last argument is false because no page has been read yet; the request prepared above is
    // still to be sent.
    return lcmd_pages(&kQryList, &q, qryfill, &a, res, &res->list, caller, false);
}

namespace {

// All values come from res, not from the context, so the caller fills the address, qport, name and
// tgtvport first. The two tgtvport bytes sit where vport() puts its flag and number.
void conntarget(lcmd_writer* w, const lcmd_res* res) {
    lw_be(w, 23, res->tgtfamily, 1);
    lw_bytes(w, 24, res->tgtaddr, 16);
    lw_be(w, 16, static_cast<uint8_t>(res->qport), 1);
    lw_text(w, 104, res->tgtname, 223);
    lw_bytes(w, 40, res->tgtvport, 2);
}

}  // namespace

int lcmd_getcli_iscsi_conn_target(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_CONN_TARGET, res);
    conntarget(&q.w, res);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    if (state(&q) == ST_START_FAILED) return LCMD_ISCSI_FAILED;
    // The handle is what lcmd_getcli_iscsi_conn_target_poll sends; in any other state connhdl
    // keeps its old value.
    if (state(&q) == ST_DONE) memcpy(res->connhdl, res->data + 12, 4);
    return 0;
}

// Uses the same request as the connect, but with the handle in place of address and name. It can
// run only after a connect has filled connhdl.
int lcmd_getcli_iscsi_conn_target_poll(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_CONN_TARGET, res);
    lw_bytes(&q.w, 12, res->connhdl, 4);
    lw_bytes(&q.w, 40, res->tgtvport, 2);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    // Zero means only that the read has not failed; the state itself is in byte 56 of res->data.
    return state(&q) == ST_READ_FAILED ? LCMD_ISCSI_FAILED : 0;
}

int lcmd_getcli_iscsi_targ_get_hdl(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_GET_HDL, res);
    if (address(&q.w, c, 27, "target address", caller) < 0) return EX_INVARG;
    portbyte(&q.w, c);
    // The flag byte is at 22 here, not at 17 as in the target query.
    tcpport(&q.w, c, 18, 22);
    lw_text(&q.w, 56, c->iscsiname, 224);
    vport(&q.w, c, 314);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    // The handle is taken whatever the state byte says. The registered-name, CHAP and target CHAP
    // setting requests send it on.
    memcpy(res->tgthdl, res->data + 12, 4);
    return 0;
}

int lcmd_getcli_iscsi_targ_get_registered_iscsiname(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_REG_ISCSINAME, res);
    lcmd_req_page(&q, res->pageno);
    // Byte 17 selects what the page returns: 0 the names, 1 the CHAP information.
    lw_be(&q.w, 17, 0, 1);
    portorall(&q.w, c);
    lw_bytes(&q.w, 12, res->tgthdl, 4);
    vport(&q.w, c, 314);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    // Each reply renews the handle for the next request, so these reads must follow one another.
    memcpy(res->tgthdl, res->data + 12, 4);
    return 0;
}

int lcmd_getcli_iscsi_targ_get_registered_chapinfo(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_REG_CHAPINFO, res);
    lcmd_req_page(&q, res->pageno);
    lw_be(&q.w, 17, 1, 1);
    lw_bytes(&q.w, 12, res->tgthdl, 4);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    uint8_t* d = q.m.lm_body.lb_data;
    memcpy(res->tgthdl, d + 12, 4);
    unmaskuser(d, 56, 312);
    // res->data now holds the user name in clear at 56; whoever calls this has to wipe it, as
    // lcmd_iscsi_targlist does. Serial and unit are read below before the message is wiped.
    memcpy(res->data, d, LCMD_DATASIZE);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    usrauth_wipe(&q.m, sizeof q.m);
    return 0;
}

// Two reads a row (the names, then the CHAP information of the same page),
// so this list pages in a loop of its own; like the engine's lists it
// counts no row it has not kept.
int lcmd_iscsi_targlist(lcmd_res* res, const char* caller) {
    res->list = nullptr;
    uint8_t* tbl = nullptr;
    // One pass is assumed until the first reply gives the real count.
    int64_t n = 1;
    auto failed = [&](int rc) {
        // n is captured by reference: whenever a table exists it is the real row count, so the
        // whole table gets wiped. Without a table the size is 0.
        freelist(res, tbl, tbl != nullptr ? static_cast<size_t>(n) * LCMD_TARGROW : 0);
        usrauth_wipe(res->data + 56, 224);
        res->count = 0;
        return rc;
    };
    for (int64_t i = 0; i < n; ++i) {
        res->pageno = static_cast<int32_t>(i);
        int rc = lcmd_getcli_iscsi_targ_get_registered_iscsiname(res, caller);
        // Nothing is allocated and no user name has been unmasked yet, so there is nothing to
        // clean up.
        if (rc < 0 && i == 0) return rc;
        if (rc < 0) return failed(rc);
        if (i == 0) {
            n = lb_getbe(res->data, 2);
            res->count = static_cast<int32_t>(n);
            // No targets is a success with a null list.
            if (n == 0) return 0;
            tbl = static_cast<uint8_t*>(calloc(static_cast<size_t>(n), LCMD_TARGROW));
            if (tbl == nullptr) return failed(EX_ENOMEM);
        }
        uint8_t* row = tbl + i * LCMD_TARGROW;
        // The names must be copied before the next read, which overwrites res->data.
        memcpy(row, res->data + 16, 478);
        rc = lcmd_getcli_iscsi_targ_get_registered_chapinfo(res, caller);
        if (rc < 0) return failed(rc);
        // Data 52-312 lands at row 478-738: the clear user name from data 56 starts at row 482,
        // and its key byte is the last of the row.
        memcpy(row + 478, res->data + 52, 261);
    }
    // The clear user names stay only in the table.
    usrauth_wipe(res->data + 56, 224);
    res->list = tbl;
    return 0;
}

int lcmd_getcli_iscsi_targ_ini_chap(lcmd_res* res, const char* caller) {
    res->list = nullptr;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_INI_CHAP, res);
    inichapfill(&q, 0, res->ctx);
    int rc = lcmd_pages(&kIniChapList, &q, inichapfill, res->ctx, res, &res->list, caller, false);
    // The last reply still holds a masked name with its key, so it is wiped on success and on
    // failure.
    usrauth_wipe(&q.m, sizeof q.m);
    return rc;
}

int lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_WWN_FROM_NAME, res);
    if (address(&q.w, c, 27, "target address", caller) < 0) return EX_INVARG;
    portorall(&q.w, c);
    lw_text(&q.w, 56, c->iscsiname, 224);
    vport(&q.w, c, 314);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    // Kept in res because the reverse lookup, lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn, sends
    // it from there.
    memcpy(res->tgtwwn, res->data + 44, 8);
    return 0;
}

int lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_NAME_FROM_WWN, res);
    lw_bytes(&q.w, 44, res->tgtwwn, 8);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    memcpy(res->tgtname, res->data + 56, 224);
    // The name may fill all 224 bytes, so the terminator needs a byte of its own behind them.
    res->tgtname[224] = 0;
    return 0;
}

int lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_VRLWWN_FROM_NAME, res);
    if (c->hgkind == 4) lw_be(&q.w, 20, 1, 1);
    lw_text(&q.w, 56, c->iscsiname, 224);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    memcpy(res->tgtwwn, q.m.lm_body.lb_data + 44, 8);
    return 0;
}

int lcmd_getcli_iscsi_targ_get_iscsiname_from_vrlwwn(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_ISCSI_TARG_NAME_FROM_VRLWWN, res);
    lw_bytes(&q.w, 44, res->tgtwwn, 8);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    memcpy(res->tgtname, q.m.lm_body.lb_data + 56, 224);
    res->tgtname[224] = 0;
    return 0;
}

int lcmd_setcli_iscsi_targ_reg_targ_chap(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_ISCSI_TARG_REG_TARG_CHAP, res);
    // Needs the handle that lcmd_getcli_iscsi_targ_get_hdl stored.
    lw_bytes(&q.w, 12, res->tgthdl, 4);
    // For hgkind 4 the request carries the user name and secret. Any other kind changes only the
    // modes, and its CHAP fields go out as masked zeros with bytes 54 and 55 unset.
    if (c->hgkind == 4) {
        chapfields(&q.w, c, true);
    } else {
        chapfields(&q.w, c, false);
        // The codes are swapped on the way out: authmode 1 is sent as 2, 2 as 1 and anything else
        // as 0. Byte 53 likewise sends 2 for modebyte 1 and 1 for the rest, but only when a mode
        // was given.
        lw_be(&q.w, 52, c->authmode == 1 ? 2 : c->authmode == 2 ? 1 : 0, 1);
        if (c->opt2 & 0x400) lw_be(&q.w, 53, c->modebyte == 1 ? 2 : 1, 1);
    }
    vport(&q.w, c, 314);
    return sendwiped(&q, res, caller);
}

int lcmd_setcli_iscsi_targ_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_ISCSI_TARG_DEL, res);
    if (address(&q.w, c, 27, "iSCSI target address", caller) < 0) return EX_INVARG;
    portbyte(&q.w, c);
    lw_text(&q.w, 56, c->iscsiname, 224);
    vport(&q.w, c, 314);
    // No CHAP fields are carried, so the plain send without a wipe is enough.
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_iscsi_targ_reg_ini_chap(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_ISCSI_TARG_REG_INI_CHAP, res);
    portbyte(&q.w, c);
    // The initiator entry always sends the given values, and bytes 54 and 55 tell which of the two
    // were given.
    chapfields(&q.w, c, true);
    return sendwiped(&q, res, caller);
}
