// Paged configuration lists and the resource-group check (see
// configuration_lists.h).
#include "cfgreq/configuration_lists.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"

// ---- the resource-group check -------------------------------------------------

int lcmd_rsgallowed(const lcmd_ctx* ctx, int id) {
    // Without a context or a table there is nothing to check against, so the id is allowed.
    if (ctx == nullptr || ctx->authtbl == nullptr) return 0;
    const usrauth_rec* e = lcmd_authrow(ctx->authtbl, ctx->unit);
    const bool inuse = e != nullptr && e->serial != 0;
    // No bit of the map stands for such an id: refused, never read past it.
    if (id < 0 || id >= 1024) return EX_EGPERM;
    // Group 0 is open to a unit without a session, while other groups are refused there. Once the
    // row is in use, group 0 needs its bit like the rest.
    if (id == 0 && !inuse) return 0;
    if (!inuse) return EX_EGPERM;
    // Bits count from the top of each byte: id 10 is byte 1, mask 0x80 >> 2 = 0x20.
    return (e->rsgmap[id / 8] & (0x80 >> (id % 8))) != 0 ? 0 : EX_EGPERM;
}

bool lcmd_rsgactive(const lcmd_ctx* ctx) {
    // The same switch as in lcmd_rsgcheck, so the check counts as active only where it would be
    // applied and the unit's row is in use.
    if ((dg_instflags & 0x80000000u) == 0 || ctx == nullptr || ctx->authtbl == nullptr)
        return false;
    const usrauth_rec* e = lcmd_authrow(ctx->authtbl, ctx->unit);
    return e != nullptr && e->serial != 0;
}

int lcmd_rsgcheck(const lcmd_ctx* ctx, int id) {
    // With the top flag bit clear, every id passes, even one that lcmd_rsgallowed would refuse as
    // out of range.
    if ((dg_instflags & 0x80000000u) == 0 || ctx == nullptr || ctx->authtbl == nullptr) return 0;
    return lcmd_rsgallowed(ctx, id);
}

namespace {

// ---- descriptors --------------------------------------------------------------------

// Count-sized lists: pages = (count - 1) / perpage + 1, one page for 0; the
// builder sizes the engine on max(count - 1, 0) so that a whole page of
// items asks no spare page.
constexpr lcmd_pagedesc desc_count(int later, int countoff, int perpage, int entsize, int entoff) {
    // Value initialization zeroes the members not set below. Offsets and sizes are narrowed to 16
    // bits, so the arguments have to fit.
    lcmd_pagedesc d{};
    d.laterrow = later;
    d.size = LPS_COUNT;
    d.countoff = static_cast<int16_t>(countoff);
    d.countwidth = 2;
    d.perpage = static_cast<int16_t>(perpage);
    d.entsize = static_cast<int16_t>(entsize);
    d.entoff = static_cast<int16_t>(entoff);
    d.asked = LPA_TABLE;
    d.fail = LPF_KEEP;
    return d;
}

// The one list here that names a row for its later pages; the others pass -1.
constexpr lcmd_pagedesc kCpyGrp =
    desc_count(LR_GETCPYGRP_LATER, 16, LCMD_CPYGRP_PERPAGE, LCMD_CPYGRP_BYTES, 18);
constexpr lcmd_pagedesc kLdevGrp = desc_count(-1, 16, LCMD_GRP_PERPAGE, LCMD_GRP_BYTES, 18);
constexpr lcmd_pagedesc kRsrcGrp = desc_count(-1, 16, LCMD_GRP_PERPAGE, LCMD_GRP_BYTES, 18);
// The parity-group lists count at data 22 and start entries at 32; countlist reads data 24 from
// the same header.
constexpr lcmd_pagedesc kPgAll = desc_count(-1, 22, LCMD_PG_PERPAGE, LCMD_PG_BYTES, 32);
constexpr lcmd_pagedesc kPgOne = desc_count(-1, 22, LCMD_PG1_PERPAGE, LCMD_PG1_BYTES, 32);
constexpr lcmd_pagedesc kPgOpt = desc_count(-1, 22, LCMD_PGOPT_PERPAGE, LCMD_PGOPT_BYTES, 32);
constexpr lcmd_pagedesc kEldev = desc_count(-1, 38, LCMD_ELDEV_PERPAGE, LCMD_ELDEV_BYTES, 40);

constexpr lcmd_pagedesc desc_pages(int countoff, int perpage, int entsize, int entoff,
                                   lcmd_failpolicy fail, bool sum) {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    // These lists take their size from a page count at data 0 instead of deriving it from the item
    // count.
    d.size = LPS_PAGES;
    d.countoff = static_cast<int16_t>(countoff);
    d.countwidth = 2;
    d.pgoff = 0;
    d.pgwidth = 2;
    d.perpage = static_cast<int16_t>(perpage);
    d.entsize = static_cast<int16_t>(entsize);
    d.entoff = static_cast<int16_t>(entoff);
    d.asked = LPA_TABLE;
    d.fail = fail;
    d.sumcount = sum;
    return d;
}

// Of the three lists sized by pages, this one uses LPF_FREE and no summed count, so its result on
// a failed page differs from the two below.
constexpr lcmd_pagedesc kRsgDetail =
    desc_pages(16, LCMD_RSGDET_PERPAGE, LCMD_RSGDET_BYTES, 52, LPF_FREE, false);
constexpr lcmd_pagedesc kRcuAll =
    desc_pages(16, LCMD_RCU_PERPAGE, LCMD_RCU_BYTES, 20, LPF_KEEP, true);
constexpr lcmd_pagedesc kRcuPath =
    desc_pages(16, LCMD_RCUPATH_PERPAGE, LCMD_RCUPATH_BYTES, 52, LPF_KEEP, true);

// One external-volume group member a request: 160 bytes from data 40, the
// path count (data 203, at most the five records a row holds), the five
// path records from data 204.
void eldevrow(uint8_t* dst, const uint8_t* src, int) {
    // src starts at data 40, the descriptor's entoff, so src[163] is data 203 and src + 164 is
    // data 204. Three source bytes are dropped, and the row uses 160 + 1 + 280 = 441 bytes, which
    // LCMD_ELDEVGRP_ROW has to hold.
    memcpy(dst, src, 160);
    // A reported count of 7 is stored as 5, so a reader that loops over the count stays within the
    // copied records.
    dst[160] = src[163] > 5 ? 5 : src[163];
    memcpy(dst + 161, src + 164, 280);
}

constexpr lcmd_pagedesc kEldevGroup = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_ONEPER;
    d.countoff = 0;
    d.countwidth = 2;
    d.perpage = 1;
    d.entsize = 444;
    d.entoff = 40;
    d.slot = LCMD_ELDEVGRP_ROW;
    d.asked = LPA_TABLE;
    d.fail = LPF_KEEP;
    d.entry = eldevrow;
    return d;
}();

// ---- request fills ----------------------------------------------------------------------

void fill_ldevgrp(lcmd_req* q, int, const void* arg) {
    const auto* c = static_cast<const lcmd_ctx*>(arg);
    // Without the 0x40 option the name field is not written. The same fill serves the first
    // request and is handed to the page engine.
    if (c->opt1 & 0x40) lw_text(&q->w, 16, c->name, 32);
}

uint8_t pgform(const lcmd_ctx* c) {
    // The answer goes into both data 5 and data 20, which therefore agree.
    return c->opid == 0x30D0 ? 1 : 2;
}

void fill_raidgrpprv(lcmd_req* q, int, const void* arg) {
    const auto* c = static_cast<const lcmd_ctx*>(arg);
    lw_be(&q->w, 2, 1, 1);
    lw_be(&q->w, 4, (c->opt2 & 0x1) ? 1 : 0, 1);
    lw_be(&q->w, 5, pgform(c), 1);
    lw_be(&q->w, 16, c->pgno, 2);
    lw_be(&q->w, 18, c->pgsub, 2);
    lw_be(&q->w, 20, pgform(c), 1);
    // For other selections byte 21 keeps what lcmd_req_start left there.
    if (c->pgsel == 1) lw_be(&q->w, 21, 1, 1);
}

void fill_allopt(lcmd_req* q, int page, const void* arg) {
    // This must come first: it writes 0 or 1 to data 4, which the next line replaces with 2.
    fill_raidgrpprv(q, page, arg);
    lw_be(&q->w, 4, 2, 1);
}

void fill_eldev(lcmd_req* q, int, const void*) {
    lw_be(&q->w, 4, 2, 1);
    // 0xFFFF stands where fill_eldevgroup puts a group number, which is why
    // lcmd_getcli_eldevprov_group must not send that value.
    lw_be(&q->w, 28, 0xFFFF, 2);
}

void fill_eldevgroup(lcmd_req* q, int, const void* arg) {
    lw_be(&q->w, 4, 2, 1);
    lw_be(&q->w, 28, static_cast<const lcmd_ctx*>(arg)->pathgrp, 2);
}

void fill_rcupath(lcmd_req* q, int, const void* arg) {
    const auto* c = static_cast<const lcmd_ctx*>(arg);
    lw_be(&q->w, 4, 1, 1);
    lw_be(&q->w, 5, 1, 1);
    // When no text comes back for the serial, data 20 to 31 is left unwritten and the request
    // still goes out.
    if (const char* s = ebcdic_ltoa(c->rserial)) lw_bytes(&q->w, 20, s, 12);
    lw_be(&q->w, 32, c->rdkckind != 2 ? 1 : 0, 1);
    lw_be(&q->w, 33, c->rdkcbyte, 1);
    lw_be(&q->w, 34, c->rpathgrp, 2);
    lw_be(&q->w, 36, c->rcu1, 2);
    lw_be(&q->w, 38, c->rcu2, 2);
}

// Sends page 0 of a count-sized list, then lets the engine read the rest.
// keep: the first reply is also kept in res->data (parity groups).
int countlist(const lcmd_pagedesc* d, int row, lcmd_pagefill fill, lcmd_res* res,
              const char* caller, bool keep) {
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    if (fill != nullptr) fill(&q, 0, res->ctx);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* data = q.m.lm_body.lb_data;
    const int64_t count = lb_getbe(data + d->countoff, 2);
    if (keep) {
        // The copy has to precede lcmd_pages, which is handed the same q for the remaining pages.
        memcpy(res->data, data, LCMD_DATASIZE);
        res->pgrsg = static_cast<int32_t>(lb_getbe(data + 24, 2));
    }
    // The true says that page 0 is already in q. With 10 items a page, a count of 20 is passed as
    // 19 and gives 19 / 10 + 1 = 2 pages, where 20 would give 3. A count of 0 stays 0 and gives
    // one page.
    return lcmd_pages(d, &q, fill, res->ctx, res, &res->list, caller, true,
                      count > 0 ? count - 1 : 0);
}

}  // namespace

int lcmd_getcli_getcpygrp(lcmd_res* res, const char* caller) {
    return countlist(&kCpyGrp, LR_GETCPYGRP, nullptr, res, caller, false);
}

int lcmd_getcli_getcpygrp_one(lcmd_res* res, const char* cgname, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCPYGRP, res);
    lw_text(&q.w, 16, cgname, 32);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* data = q.m.lm_body.lb_data;
    // A single group needs no paging: the raw reply goes to res->data and res->list is not
    // touched.
    memcpy(res->data, data, LCMD_DATASIZE);
    res->count = static_cast<int32_t>(lb_getbe(data + 16, 2));
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

int lcmd_getcli_getldevgrp(lcmd_res* res, const char* caller) {
    // Cleared before the request, so a failed first exchange leaves a count of 0 and not an
    // earlier result.
    res->count = 0;
    return countlist(&kLdevGrp, LR_GETLDEVGRP, fill_ldevgrp, res, caller, false);
}

int lcmd_getcli_getrsrcgrp(lcmd_res* res, const char* caller) {
    return countlist(&kRsrcGrp, LR_GETRSRCGRP, nullptr, res, caller, false);
}

int lcmd_getcli_getrsrcgrp_detail(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GETRSRCGRP_DETAIL, res);
    // No exchange was made yet, hence the false: page 0 is left to the engine. The table lands in
    // rsgdetlist, not in list.
    return lcmd_pages(&kRsgDetail, &q, nullptr, nullptr, res, &res->rsgdetlist, caller, false);
}

int lcmd_getusr_rsrcgrplock_stat(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_RSRCGRPLOCK_STAT, res);
    // The cast sends a negative hgrp as its low 16 bits, so -1 goes out as 0xFFFF.
    lw_be(&q.w, 16, static_cast<uint16_t>(res->ctx->hgrp), 2);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // Allocated only after the reply is in, so a failed request leaves res->list as it was. The
    // table passes to the holder of res.
    auto* tbl = static_cast<uint8_t*>(calloc(1, 288));
    if (tbl == nullptr) return EX_ENOMEM;
    memcpy(tbl, q.m.lm_body.lb_data, 288);
    res->list = tbl;
    res->count = 1;
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return rc;
}

int lcmd_getcli_raidgrpprv(lcmd_res* res, const char* caller) {
    // fill_raidgrpprv puts the same option bit into data 4. The two must agree, since each
    // descriptor has its own entry size and page capacity.
    const bool one = (res->ctx->opt2 & 0x1) != 0;
    return countlist(one ? &kPgOne : &kPgAll, LR_RAIDGRPPRV, fill_raidgrpprv, res, caller, true);
}

int lcmd_getcli_raidgrpprv_allopt(lcmd_res* res, const char* caller) {
    return countlist(&kPgOpt, LR_RAIDGRPPRV_ALLOPT, fill_allopt, res, caller, true);
}

int lcmd_getcli_raidgrpprv_mapping(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_RAIDGRPPRV_MAPPING, res);
    lw_be(&q.w, 16, c->pgno, 2);
    lw_be(&q.w, 18, c->pgsub, 2);
    // Differs from pgform: here the option bit alone also selects 1, whatever the opid.
    lw_be(&q.w, 20, ((c->opt2 & 0x1) || c->opid == 0x30D0) ? 1 : 2, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    res->count = static_cast<int32_t>(lb_getbe(res->data + 22, 2));
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

int lcmd_getcli_eldevprov(lcmd_res* res, const char* caller) {
    return countlist(&kEldev, LR_GET_ELDEVPROV, fill_eldev, res, caller, false);
}

int lcmd_getcli_eldevprov_group(lcmd_res* res, const char* caller) {
    // With 0xFFFF the fill would produce the same bytes as fill_eldev, the request without a
    // group, so an empty result is returned without sending.
    if (res->ctx->pathgrp == 0xFFFF) {
        res->count = 0;
        return 0;
    }
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_ELDEVPROV, res);
    fill_eldevgroup(&q, 0, res->ctx);
    return lcmd_pages(&kEldevGroup, &q, fill_eldevgroup, res->ctx, res, &res->list, caller, false);
}

namespace {

// One page of the port (and WWN) walk into the caller's buffer.
int eldevpage(lcmd_res* res, const char* caller, bool withwwn) {
    const lcmd_ctx* c = res->ctx;
    auto* buf = static_cast<uint8_t*>(res->list);
    // res->list is input and output here: the caller provides the buffer, and what it holds from
    // the previous reply says where to go on. It has to be initialized before the first call.
    if (buf == nullptr) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_ELDEVPROV, res);
    lw_be(&q.w, 4, withwwn ? 1 : 0, 1);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->port), 2);
    if (withwwn) {
        lw_bytes(&q.w, 20, c->wwn, 8);
        // Two bytes at 36 of the previous reply are sent back as the position of the WWN walk.
        lw_bytes(&q.w, 34, buf + 36, 2);
    } else {
        // The port walk takes its page number from the first two bytes of the buffer.
        lcmd_req_page(&q, static_cast<int>(lb_getbe(buf, 2)));
        // Written again after lcmd_req_page, so data 16 holds the port whatever that call put
        // there.
        lw_be(&q.w, 16, static_cast<uint16_t>(c->port), 2);
    }
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* data = q.m.lm_body.lb_data;
    res->count = data[39] > 3 ? 3 : data[39];
    // The buffer needs at least 448 bytes for the WWN walk and 400 for the port walk. It is left
    // unchanged when the exchange fails.
    memcpy(buf, data, withwwn ? 448 : 400);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    // EX_EXMULT is returned with the buffer, count and serial already filled in, so the caller can
    // use this page. It takes both the 0x8 option and a nonzero data 38.
    return ((c->opt2 & 0x8) && data[38] != 0) ? EX_EXMULT : 0;
}

}  // namespace

int lcmd_getcli_eldevprov_portwwn(lcmd_res* res, const char* caller) {
    return eldevpage(res, caller, true);
}

int lcmd_getcli_eldevprov_port(lcmd_res* res, const char* caller) {
    return eldevpage(res, caller, false);
}

int lcmd_getcli_rcupath_all(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_RCUPATH, res);
    return lcmd_pages(&kRcuAll, &q, nullptr, nullptr, res, &res->list, caller, false);
}

int lcmd_getcli_rcupath(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_RCUPATH, res);
    fill_rcupath(&q, 0, res->ctx);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    uint8_t first[LCMD_DATASIZE];
    // The header is read after the paging below, which works on q, so the first reply is saved
    // here.
    memcpy(first, q.m.lm_body.lb_data, LCMD_DATASIZE);
    const int64_t pages = lb_getbe(first, 2);
    void* entries = nullptr;
    // A negative rc does not end the call: the table is still built from the entries obtained, and
    // rc is returned with it at the end.
    rc = lcmd_pages(&kRcuPath, &q, fill_rcupath, res->ctx, res, &entries, caller, true);
    // Computed from the descriptor that the engine used, so the copy below matches the layout of
    // entries.
    const int64_t size = lcmd_pages_tablesize(&kRcuPath, 0, pages);
    auto* tbl = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(LCMD_RCUPATH_HEAD + size)));
    if (tbl == nullptr) {
        free(entries);
        return EX_ENOMEM;
    }
    // The head gathers scattered reply bytes: data 33 to byte 0, data 40 to 47 to bytes 1 to 8,
    // data 48 to byte 9.
    tbl[0] = first[33];
    memcpy(tbl + 1, first + 40, 8);
    tbl[9] = first[48];
    // Bytes 16 to 23 hold the address of the entries within this same block. One free releases
    // head and entries together, but a copy or realloc of the block would leave the address
    // pointing at the old place.
    const uint64_t self = reinterpret_cast<uintptr_t>(tbl + LCMD_RCUPATH_HEAD);
    memcpy(tbl + 16, &self, 8);
    // Without entries, the area behind the head stays zero from calloc.
    if (entries != nullptr) memcpy(tbl + LCMD_RCUPATH_HEAD, entries, static_cast<size_t>(size));
    free(entries);
    res->list = tbl;
    return rc;
}
