// Paged list requests handed over as item tables (see paged_list_requests.h).
#include "cfgreq/paged_list_requests.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "model/user_files.h"
#include "protocol/exit_codes.h"

namespace {

// A group entry (32-byte name, 6 bytes) as a list item.
void groupitem(uint8_t* dst, const uint8_t* src, int) {
    auto* it = reinterpret_cast<lcmd_listitem*>(dst);
    memcpy(it->itemname, src, 32);
    it->itemend = 0;
    // Bytes 36-37 are the last two of the 38-byte entry and are also kept as the end of itemdata.
    // lcmd_getcli_getrsrcgrp_list later replaces the tag chosen here with its caller's.
    it->itemtag = (src[36] == 0xFF && src[37] == 0xFE) ? LCMD_ITEM_LDEVGRP_FFFE : LCMD_ITEM_GROUP;
    memcpy(it->itemdata, src + 32, 6);
}

// An LDEV number of an LDEV_LIST page as a list item.
void ldevitem(uint8_t* dst, const uint8_t* src, int) {
    auto* it = reinterpret_cast<lcmd_listitem*>(dst);
    memset(it, 0, sizeof *it);
    it->itemtag = LCMD_ITEM_LDEV;
    it->itemdata[0] = src[0];
    it->itemdata[1] = src[1];
}

// Both group lists: 12 entries of 38 bytes a page from data 18.
constexpr lcmd_pagedesc kGroupList = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_COUNT;
    d.countoff = 16;
    d.countwidth = 2;
    d.perpage = 12;
    // entsize is the step through the reply and slot the step through the table; they differ
    // because groupitem turns each entry into a list item. A full page ends at 18 + 12 * 38 = 474.
    d.entsize = 38;
    d.entoff = 18;
    d.slot = sizeof(lcmd_listitem);
    d.asked = LPA_NEEDED;
    d.fail = LPF_FREE;
    d.entry = groupitem;
    return d;
}();

constexpr lcmd_pagedesc kLdevList = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_COUNT;
    d.countoff = 20;
    // Four bytes wide, since a list of all 65536 LDEV numbers has a count that 16 bits cannot
    // hold.
    d.countwidth = 4;
    d.perpage = LCMD_LDEVLIST_PERPAGE;
    d.entsize = 2;
    d.entoff = 24;
    d.slot = sizeof(lcmd_listitem);
    d.asked = LPA_NEEDED;
    d.fail = LPF_FREE;
    d.entry = ldevitem;
    return d;
}();

constexpr lcmd_pagedesc kLdevExPages = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_PAGES;
    // This reply states no entry count, so the table is sized by the fixed number of pages. Each
    // page counts as one entry and, with no entry function set, is stored as raw bytes.
    d.countoff = -1;
    d.pgoff = 0;
    d.pgwidth = 2;
    d.perpage = 1;
    d.entsize = LCMD_LDEVEX_PAGEBYTES;
    d.entoff = 24;
    d.asked = LPA_TABLE;
    d.fail = LPF_FREE;
    d.fixpages = LCMD_LDEVEX_PAGES;
    return d;
}();

constexpr lcmd_pagedesc kCache = [] {
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_PAGES;
    d.countoff = 23;
    d.countwidth = 1;
    d.pgoff = 4;
    d.pgwidth = 2;
    d.perpage = LCMD_CACHE_PERPAGE;
    d.entsize = LCMD_CACHE_BYTES;
    d.entoff = 24;
    d.asked = LPA_TABLE;
    d.fail = LPF_FREE;
    d.minpages = 1;  // a reply that states no pages still gets the room of one
    return d;
}();

// Callers get a table without a length, so this tag is what tells them where to stop. Each list
// builder must leave one slot for it behind the last real item.
void enditem(lcmd_listitem* it) {
    memset(it, 0, sizeof *it);
    it->itemtag = LCMD_ITEM_END;
}

struct grpfill {
    const char* name;
};

// Used directly for the first request and as the callback of lcmd_pages for later ones, so that
// every page is asked with the same name. A null name is sent as an empty text.
void fill_group(lcmd_req* q, int, const void* arg) {
    const char* name = static_cast<const grpfill*>(arg)->name;
    lw_text(&q->w, 16, name != nullptr ? name : "", 32);
}

// The head of a group list: the caller's unit at 232, the session of the
// context's unit, partition byte 0.
void grouphead(lcmd_req* q, int row, lcmd_res* r, int unit) {
    lcmd_req_start(q, row, r);
    q->sp.unit = unit;
    lcmd_req_page(q, 0);
}

lcmd_listitem* failed(lcmd_ctx* ctx, int rc) {
    ctx->listrc = rc;
    return nullptr;
}

// The return code of the list's last reply (a page may come back with 5).
int replyrc(const lcmd_req& q) {
    // A negative header code counts as 0, so after a list has been returned listrc is never
    // negative; negative values come from failed() along with a null list.
    return q.m.lm_hdr.rc < 0 ? 0 : q.m.lm_hdr.rc;
}

}  // namespace

lcmd_listitem* lcmd_getcli_getldevgrp_list(const char* caller, int unit, const char* grpname,
                                           lcmd_ctx* ctx) {
    // A local record serves lcmd_pages, as the caller receives only the table; r.count then gives
    // the place of the end item.
    lcmd_res r{};
    r.ctx = ctx;
    lcmd_req q;
    grouphead(&q, LR_GETLDEVGRP_LIST, &r, unit);
    grpfill f{grpname};
    fill_group(&q, 0, &f);
    void* tbl = nullptr;
    int rc = lcmd_pages(&kGroupList, &q, fill_group, &f, &r, &tbl, caller, false);
    if (rc < 0) return failed(ctx, rc);
    auto* items = static_cast<lcmd_listitem*>(tbl);
    enditem(&items[r.count]);
    ctx->listrc = replyrc(q);
    return items;
}

lcmd_listitem* lcmd_getcli_getrsrcgrp_list(const char* caller, int unit, uint8_t tag,
                                           const char* grpname, lcmd_ctx* ctx) {
    lcmd_res r{};
    r.ctx = ctx;
    lcmd_req q;
    grouphead(&q, LR_GETRSRCGRP_LIST, &r, unit);
    grpfill f{grpname};
    // An empty name is treated like a null one and writes nothing, here and for the later pages.
    if (grpname != nullptr && grpname[0] != 0) fill_group(&q, 0, &f);
    // Page 0 is fetched here rather than by lcmd_pages, so that its page and entry counts can be
    // compared before a table is allocated.
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return failed(ctx, rc);
    const int64_t pages = lb_getbe(q.m.lm_body.lb_data, 2);
    const int64_t count = lb_getbe(q.m.lm_body.lb_data + 16, 2);
    // The end item goes at index count: a count the pages leave no room for
    // is a list that changed under the reader.
    if (count > 12 * (pages + 1) - 1) {
        lcmd_errline(caller, "GET_CLI_PARAM/GETRSRCGRP", EX_CHGOBJ);
        return failed(ctx, EX_CHGOBJ);
    }
    void* tbl = nullptr;
    // The size comes from the page count and not from the entry count, which matches the limit
    // checked above.
    rc = lcmd_pages(&kGroupList, &q, grpname != nullptr && grpname[0] != 0 ? fill_group : nullptr,
                    &f, &r, &tbl, caller, true, pages * 12);
    if (rc < 0) return failed(ctx, rc);
    auto* items = static_cast<lcmd_listitem*>(tbl);
    // Only the stated count is tagged; anything a page held beyond it is cut off by the end item.
    for (int64_t i = 0; i < count; ++i) items[i].itemtag = tag;
    enditem(&items[count]);
    ctx->listrc = replyrc(q);
    return items;
}

namespace {

// LDEV_LIST_EX / LDEV_LIST head: nothing at 204-220 but the page, flag 0
// (0x40 with an extension), 100 at 228, the given unit. The serial is -1
// (any array): the instance refuses any other serial than -1 or its unit's
// own, so a serial of 0 would never reach an array.
void ldevhead(lcmd_req* q, int row, lcmd_res* r, int unit) {
    lcmd_req_start(q, row, r);
    q->sp.ldev = 0;
    q->sp.unit = unit;
    lcmd_req_page(q, 0);
}

struct exfill {
    const lcmd_ctx* c;
    const lcmd_res* r;
    int kind;
    bool table;  // the table variant (else the fixed pages)
    // Zero when the record is set up; expages fills them in before the first request is written.
    uint16_t first, last;
};

// Writes the selector that belongs to the kind, for the first request and again for each later
// page. Kinds without a case of their own send only the kind and the range.
void fill_ex(lcmd_req* q, int, const void* arg) {
    const auto* f = static_cast<const exfill*>(arg);
    const lcmd_ctx* c = f->c;
    lw_be(&q->w, 3, static_cast<uint32_t>(f->kind), 1);
    switch (f->kind) {
        case 0:
        case 1:
        case 7:
            // Sent as poolid + 1, so pool 0 goes out as 1 and differs from a request in which the
            // option is off and nothing is written. Kind 8 below sends the number unshifted.
            if (c->opt1 & 0x2) lw_be(&q->w, 4, static_cast<uint16_t>(c->poolid + 1), 2);
            break;
        case 2:
            if (f->table) lw_be(&q->w, 4, c->clpr, 1);
            break;
        case 6:
            lw_be(&q->w, 4, c->pgno & 0xFF, 1);
            lw_be(&q->w, 5, c->pgsub & 0xFF, 1);
            break;
        case 8:
            lw_be(&q->w, 4, static_cast<uint16_t>(c->poolid), 2);
            break;
        case 11:
            lw_be(&q->w, 4, c->idbyte, 2);
            break;
        case 12:
            lw_be(&q->w, 4, c->ownerid, 1);
            break;
        case 16:
            if (!f->table) {
                const uint8_t k = f->r->wwnkind;
                // wwnkind 0 is sent as 1, 1 as 2, and everything else as 0; only the first two are
                // followed by a WWN.
                lw_be(&q->w, 4, k == 0 ? 1 : k == 1 ? 2 : 0, 1);
                if (k <= 1) lw_bytes(&q->w, 12, c->wwn, 8);
            }
            break;
        case 17:
            if (!f->table) {
                lw_be(&q->w, 4, f->r->rsgkind, 1);
                lw_text(&q->w, 20, c->name, 32);
                // The name fills data 20-51 and the map follows at 52-179. When the context's unit
                // has no authentication row, the map is left out.
                const usrauth_rec* e = lcmd_authrow(c->authtbl, c->unit);
                if (e != nullptr) lw_bytes(&q->w, 52, e->rsgmap, 128);
                return;  // no range for this kind
            }
            break;
        default:
            break;
    }
    lw_be(&q->w, 6, f->first, 2);
    lw_be(&q->w, 8, f->last, 2);
}

// The raw bitmap pages of LDEV_LIST_EX: 18 pages of 480 bytes in *tbl.
int expages(lcmd_res* r, int unit, exfill* f, void** tbl, const char* caller, int* lastrc) {
    // Must run before fill_ex, which copies first and last into the request; the later pages use
    // the same values through f.
    usrauth_rsgrange(f->c->authtbl, f->c->unit, &f->first, &f->last);
    lcmd_req q;
    ldevhead(&q, LR_LDEV_LIST_EX, r, unit);
    fill_ex(&q, 0, f);
    int rc = lcmd_pages(&kLdevExPages, &q, fill_ex, f, r, tbl, caller, false);
    *lastrc = q.m.lm_hdr.rc < 0 ? 0 : q.m.lm_hdr.rc;
    return rc;
}

}  // namespace

lcmd_listitem* lcmd_ldev_list_ex(const char* caller, int unit, int kind, lcmd_ctx* ctx) {
    // Kind 15 is served by the other request, which returns numbers instead of a bitmap; the
    // caller gets the same kind of table either way.
    if (kind == 15) return lcmd_ldev_list(caller, unit, kind, ctx);
    lcmd_res r{};
    r.ctx = ctx;
    exfill f{ctx, &r, kind, true, 0, 0};
    void* raw = nullptr;
    int lastrc = 0;
    int rc = expages(&r, unit, &f, &raw, caller, &lastrc);
    if (rc < 0) return failed(ctx, rc);
    // Sized for the extreme case of every bit being set, plus one slot for the end item, so the
    // loop below needs no bounds test for k.
    const size_t n = size_t{LCMD_LDEVEX_PAGES} * LCMD_LDEVEX_PERPAGE + 1;
    auto* items = static_cast<lcmd_listitem*>(calloc(n, sizeof(lcmd_listitem)));
    if (items == nullptr) {
        free(raw);
        return failed(ctx, EX_ENOMEM);
    }
    const auto* bits = static_cast<const uint8_t*>(raw);
    size_t k = 0;
    for (int p = 0; p < LCMD_LDEVEX_PAGES; ++p) {
        for (int j = 0; j < LCMD_LDEVEX_PERPAGE; ++j) {
            const uint8_t b = bits[p * LCMD_LDEVEX_PAGEBYTES + j / 8];
            // Bits run from the high end of each byte: j = 10 is byte 1 with mask 0x20.
            if ((b & (0x80 >> (j % 8))) == 0) continue;
            const int ldev = p * LCMD_LDEVEX_PERPAGE + j;
            // The 18 pages of 480 bytes hold 69120 bits, more than there are LDEV numbers, and a
            // larger number would not fit the two bytes stored. The break leaves only this page; a
            // later page stops the same way at its first set bit.
            if (ldev >= 65536) break;
            items[k].itemtag = LCMD_ITEM_LDEV;
            lb_putbe(items[k].itemdata, static_cast<uint32_t>(ldev), 2);
            ++k;
        }
    }
    free(raw);
    enditem(&items[k]);
    ctx->listrc = lastrc;
    return items;
}

lcmd_listitem* lcmd_ldev_list(const char* caller, int unit, int kind, lcmd_ctx* ctx) {
    lcmd_res r{};
    r.ctx = ctx;
    lcmd_req q;
    ldevhead(&q, LR_LDEV_LIST, &r, unit);
    lw_be(&q.w, 3, static_cast<uint32_t>(kind), 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return failed(ctx, rc);
    const int64_t pages = lb_getbe(q.m.lm_body.lb_data, 2);
    // The cast makes a count with the top bit set negative, so the test below catches it.
    const int64_t count = static_cast<int32_t>(lb_getbe(q.m.lm_body.lb_data + 20, 4));
    // The table gets pages + 1 pages, and the end item needs the slot at index count, so a count
    // equal to the whole room is refused too.
    if (count < 0 || count >= (pages + 1) * LCMD_LDEVLIST_PERPAGE) {
        lcmd_errline(caller, "LDEV_LIST", EX_CHGOBJ);
        return failed(ctx, EX_CHGOBJ);
    }
    // Repeats the kind in each later page request. It is read through a pointer to this function's
    // own parameter, which outlives the lcmd_pages call.
    auto fill = [](lcmd_req* rq, int, const void* a) {
        lw_be(&rq->w, 3, static_cast<uint32_t>(*static_cast<const int*>(a)), 1);
    };
    void* tbl = nullptr;
    rc = lcmd_pages(&kLdevList, &q, fill, &kind, &r, &tbl, caller, true,
                    pages * LCMD_LDEVLIST_PERPAGE);
    if (rc < 0) return failed(ctx, rc);
    auto* items = static_cast<lcmd_listitem*>(tbl);
    enditem(&items[count]);
    ctx->listrc = replyrc(q);
    return items;
}

int lcmd_ldev_list_ex_pages(lcmd_res* res, int kind, const char* caller) {
    // Frees the table of an earlier call, so res->list must be null or a pointer from the heap on
    // entry, and copies of the old pointer become invalid.
    free(res->list);
    res->list = nullptr;
    exfill f{res->ctx, res, kind, false, 0, 0};
    int lastrc = 0;
    int rc = expages(res, res->ctx->unit, &f, &res->list, caller, &lastrc);
    // A positive code of the last reply is passed on to the caller, since this variant does not
    // set listrc.
    return rc < 0 ? rc : lastrc;
}

int lcmd_dkc_cache(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_DKC_CACHE, res);
    q.sp.ldev = 0;
    lcmd_req_page(&q, 0);
    // The false argument leaves page 0 to lcmd_pages; no callback is needed because nothing but
    // the page number changes between requests.
    return lcmd_pages(&kCache, &q, nullptr, nullptr, res, &res->cachelist, caller, false);
}
