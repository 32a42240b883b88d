// LDEV mapping and LDEV requests (LDEV_MAP, LDEV_MAP_ALL_LN, GETLDEV,
// CHECK_SLPR) on the request frame.
#include "cfgreq/ldev_requests.h"

#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_frame.h"
#include "cfgreq/request_table.h"
#include "model/user_files.h"
#include "protocol/exit_codes.h"

namespace {

constexpr int kRsgOff = 456;    // LDEV_MAP reply: resource-group id
constexpr int kCountOff = 374;  // LDEV_MAP reply: a further 16-bit value
constexpr int kMapEntOff = 8;   // LDEV_MAP_ALL_LN reply: path entries

uint16_t be16(const uint8_t* d, int off) {
    return static_cast<uint16_t>(lb_getbe(d + off, 2));
}

// Narrows ldev to 16 bits, so -1 would become 65535, a valid-looking number. lcmd_ldev_map_pair
// and lcmd_ldev_map therefore deal with -1 before they come here.
void ldevmap_spec(lcmd_spec* sp, const lcmd_ctx* ctx, int ldev, int ix) {
    lcmd_spec_init(sp, ctx, LB_OP_LDEV_MAP, "LDEV_MAP");
    lcmd_spec_ldev(sp);
    sp->ldev = static_cast<uint16_t>(ldev);
    sp->unit = ix;
}

}  // namespace

int lcmd_ldev_map_pair(lcmd_pairmap* pm, int ldev, int ix, const char* caller) {
    if (ldev == -1) {
        pm->rsgid = 0;
        pm->rsgid2 = 0;
        return 0;
    }
    lcmd_spec sp;
    ldevmap_spec(&sp, nullptr, ldev, ix);
    if (pm->ownctx != nullptr) sp.sessrec = lcmd_authrow(pm->ownctx->authtbl, pm->ownctx->unit);
    // The second assignment overwrites the first, which is how the owner's session wins. An owner
    // without an authentication table leaves the session found through ownctx in place.
    if (pm->owner != nullptr && pm->owner->authtbl != nullptr)
        sp.sessrec = lcmd_authrow(pm->owner->authtbl, pm->owner->unit);
    sp.ext = pm->ext;
    // srvserial still holds the serial of the previous reply here; it is replaced only after this
    // request has succeeded.
    if (pm->ext == -2) sp.serial = pm->srvserial;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    // sp already holds the extension, so clearing it cannot change this request. It is cleared
    // before the outcome is known: after a failure ext is 0 too, and a caller that repeats the
    // request must set it again.
    pm->ext = 0;
    int rc = lcmd_finish(&m, &sp, caller, nullptr);
    if (rc < 0) return rc;
    uint16_t rsg = be16(m.lm_body.lb_data, kRsgOff);
    pm->rsgid = rsg;
    pm->rsgid2 = rsg;
    pm->srvserial = m.lm_body.lb_serial;
    pm->unitecho = m.lm_body.lb_unit;
    return 0;
}

int lcmd_ldev_map(lcmd_res* res, int ldev, int ix, const char* caller) {
    if (ldev == -1) {
        res->ldevrsg = 0;
        return 0;
    }
    lcmd_spec sp;
    ldevmap_spec(&sp, res->ctx, ldev, ix);
    sp.copylen = 0;
    // Has to come before lcmd_build, because it works on the spec from which the message is made.
    lcmd_continue(&sp, res);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    int rc = lcmd_finish(&m, &sp, caller, res);
    if (rc < 0) return rc;
    res->ldevrsg = be16(m.lm_body.lb_data, kRsgOff);
    res->count = be16(m.lm_body.lb_data, kCountOff);
    return 0;
}

int lcmd_ldev_map_ctx(lcmd_res* res, const char* caller) {
    const lcmd_ctx* ctx = res->ctx;
    lcmd_spec sp;
    // Without a context the request falls back to LDEV 0 on unit 0 instead of reading through a
    // null pointer.
    ldevmap_spec(&sp, ctx, ctx != nullptr ? ctx->ldevs[0] : 0, ctx != nullptr ? ctx->unit : 0);
    sp.copylen = 504;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    int rc = lcmd_finish(&m, &sp, caller, res);
    return rc < 0 ? rc : 0;
}

namespace {

// Path entries: 15 of 32 bytes a page from data 8. The count (data 6-7)
// does not size the table: the builder sizes it on the page count P, with
// one page of room more than the P pages asked.
constexpr lcmd_pagedesc kMapAllLn = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_COUNT;
    d.countoff = 6;
    d.countwidth = 2;
    d.perpage = LCMD_MAPENT_PERPAGE;
    // 480 / 15 = 32 bytes an entry, taken from the constants callers also see, so the table layout
    // and the header agree.
    d.entsize = LCMD_MAPENT_BYTES / LCMD_MAPENT_PERPAGE;
    d.entoff = kMapEntOff;
    d.asked = LPA_NEEDED;
    d.fail = LPF_FREE;
    return d;
}();

// Fetches page 0 itself, because the page count in that reply decides the size of the table, then
// hands the received page to lcmd_pages, whose true argument marks it as already there. With
// allpages false the page count is taken as 0, which leaves room for one page and asks no more.
int map_all_ln(lcmd_res* res, const char* caller, bool allpages) {
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEV_MAP_ALL_LN, res);
    // This request carries the session at data 8-11, not at 472-475.
    q.sp.sessform = LCMD_SESS_AT;
    q.sp.sessoff = 8;
    lcmd_req_page(&q, 0);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // Sized on P full pages: a table of P + 1 pages, pages 1 .. P - 1 asked.
    const int64_t pages = allpages ? be16(q.m.lm_body.lb_data, 0) : 0;
    // With P = 3 the count passed is 45: the table gets 4 pages, 60 entries or 1920 bytes, and
    // pages 1 and 2 are still asked.
    return lcmd_pages(&kMapAllLn, &q, nullptr, nullptr, res, &res->maplist, caller, true,
                      pages * LCMD_MAPENT_PERPAGE);
}

}  // namespace

int lcmd_ldev_map_all_ln(lcmd_res* res, const char* caller) {
    return map_all_ln(res, caller, true);
}

int lcmd_ldev_map_all_ln_one(lcmd_res* res, const char* caller) {
    return map_all_ln(res, caller, false);
}

int lcmd_getldev_cfg(lcmd_res* res, const char* caller) {
    lcmd_spec sp;
    lcmd_spec_init(&sp, res->ctx, LB_OP_GETLDEV, "GETLDEV");
    lcmd_spec_ldev(&sp);
    sp.flags = LB_FLAG_REQ;
    // Packs host group and port into one number: group 2 and port 5 give 30005. The remainder
    // drops a group part that qport may already carry, so 20005 gives the same result.
    sp.port = (res->qhgrp + 1) * 10000 + res->qport % 10000;
    sp.lun = res->qlun;
    sp.sessform = LCMD_SESS_AT;
    sp.sessoff = 4;
    sp.copylen = 0;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    int rc = lcmd_finish(&m, &sp, caller, res);
    if (rc < 0) return rc;
    const uint8_t* d = m.lm_body.lb_data;
    res->count = be16(d, 0);
    // count keeps the number the reply states, while at most 64 entries are copied. With a count
    // of 70, 128 bytes are taken and count stays 70, so a reader of ldevlist must stop at 64
    // itself. The entries are copied byte for byte, without the conversion be16 does for the
    // single values.
    int n = res->count < 64 ? res->count : 64;
    memcpy(res->ldevlist, d + 2, static_cast<size_t>(n) * 2);
    res->ldevw1 = be16(d, 384);
    memcpy(res->ldevbytes, d + 408, 8);
    res->portrsg = be16(d, 434);
    res->ldevw2 = be16(d, 436);
    res->ldevrsg = be16(d, 438);
    res->ldevflags[0] = d[448];
    res->ldevflags[1] = d[449];
    return 0;
}

// Works by changing the caller's context for the length of one request. The old extension is put
// back whether the request succeeds or fails, and the context must not serve another request
// meanwhile.
int lcmd_getldev_cfg_ext3(lcmd_res* res, const char* caller) {
    if (res->ctx == nullptr) return EX_INVARG;
    int32_t saved = res->ctx->ext;
    res->ctx->ext = -3;
    int rc = lcmd_getldev_cfg(res, caller);
    res->ctx->ext = saved;
    return rc;
}

int lcmd_check_slpr(lcmd_res* res, const char* caller) {
    lcmd_spec sp;
    lcmd_spec_init(&sp, res->ctx, LB_OP_CHECK_SLPR, "CHECK_SLPR");
    sp.port = res->ctx != nullptr ? res->ctx->port : 0;
    // Only the low byte goes out: 0x101 is sent as 1.
    sp.aux = static_cast<uint8_t>(res->slprbyte);
    sp.sessform = LCMD_SESS_NONE;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    // No result record is passed, as the return code alone is the answer; a positive code is
    // reported as 0.
    int rc = lcmd_finish(&m, &sp, caller, nullptr);
    return rc < 0 ? rc : 0;
}
