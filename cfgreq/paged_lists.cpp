// The paging engine of the configuration lists (see paged_lists.h).
#include "cfgreq/paged_lists.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfgreq/auth_requests.h"
#include "protocol/exit_codes.h"

namespace {

// Largest table the engine allocates; a count that asks for more is a
// broken or hostile reply, refused like an allocation that fails.
constexpr int64_t kMaxTable = int64_t{1} << 28;

int64_t slotof(const lcmd_pagedesc* d) {
    return d->slot > 0 ? d->slot : d->entsize;
}

void copypage(const lcmd_pagedesc* d, uint8_t* tbl, int64_t tblsize, int page,
              const uint8_t* data) {
    const int64_t slot = slotof(d);
    for (int i = 0; i < d->perpage; ++i) {
        const int64_t src = d->entoff + static_cast<int64_t>(i) * d->entsize;
        if (src + d->entsize > LCMD_DATASIZE) break;
        const int64_t dst = (static_cast<int64_t>(page) * d->perpage + i) * slot;
        if (dst + slot > tblsize) break;
        if (d->entry != nullptr) {
            d->entry(tbl + dst, data + src, d->entsize);
        } else {
            const int64_t n = d->entsize < slot ? d->entsize : slot;
            memcpy(tbl + dst, data + src, static_cast<size_t>(n));
        }
    }
}

}  // namespace

int64_t lcmd_pages_tablesize(const lcmd_pagedesc* d, int64_t count, int64_t pages) {
    const int64_t slot = slotof(d);
    switch (d->size) {
        case LPS_COUNT:
            return (count / d->perpage + 1) * d->perpage * slot;
        case LPS_PAGES: {
            int64_t n = d->fixpages > 0 ? d->fixpages : pages;
            if (n < d->minpages) n = d->minpages;
            return n * d->perpage * slot;
        }
        case LPS_ONEPER:
            return count * (d->tblent > 0 ? d->tblent : slot);
    }
    return 0;
}

int64_t lcmd_pages_lastpage(const lcmd_pagedesc* d, int64_t count, int64_t pages) {
    switch (d->asked) {
        case LPA_TABLE:
            if (d->size == LPS_PAGES)
                return (d->fixpages > 0 && pages > d->fixpages ? d->fixpages : pages) - 1;
            if (d->size == LPS_COUNT) return count / d->perpage;
            return count - 1;
        case LPA_NEEDED:
            return count > 0 ? (count - 1) / d->perpage : 0;
        case LPA_COUNTDIV:
            return count / d->perpage;
        case LPA_WHILEMORE:
            return INT32_MAX;  // bounded by the reply's more byte and the table
    }
    return 0;
}

namespace {

// The count handed back: never more entries than the table holds, none
// without a table, so a caller that walks count entries stays inside it.
void boundcount(const lcmd_pagedesc* d, lcmd_res* res, const void* tbl, int64_t tblsize) {
    const int64_t room = tbl != nullptr ? tblsize / slotof(d) : 0;
    if (res->count > room) res->count = static_cast<int32_t>(room);
    if (res->count < 0) res->count = 0;
}

// A later page failed or broke a rule: the table goes or stays by policy.
// Some lists hold CHAP names in the clear: a table freed here is wiped.
int endlist(const lcmd_pagedesc* d, lcmd_res* res, uint8_t* tbl, int64_t tblsize, void** listp,
            int rc) {
    if (d->fail == LPF_FREE && tbl != nullptr) {
        usrauth_wipe(tbl, static_cast<size_t>(tblsize));
        free(tbl);
        tbl = nullptr;
    }
    *listp = tbl;
    boundcount(d, res, tbl, tblsize);
    return rc;
}

// A page's own entry count, no more than a page holds.
int32_t pagecount(const lcmd_pagedesc* d, int64_t n) {
    return static_cast<int32_t>(n < 0 ? 0 : n > d->perpage ? d->perpage : n);
}

int64_t countat(const lcmd_pagedesc* d, const uint8_t* data) {
    return lb_getbe(data + d->countoff, d->countwidth);
}

// A reply received: kept in res->data where the list asks, then checked.
int received(const lcmd_pagedesc* d, const lcmd_req* q, lcmd_res* res) {
    if (d->keepdata) memcpy(res->data, q->m.lm_body.lb_data, LCMD_DATASIZE);
    return d->check != nullptr ? d->check(q->m.lm_body.lb_data) : 0;
}

bool keyok(const lcmd_pagedesc* d) {
    return d->keylen > 0 && d->keyoff >= 0 && d->keyoff + d->keylen <= LCMD_DATASIZE &&
           d->keyto >= 0;
}

}  // namespace

int lcmd_pages(const lcmd_pagedesc* d, lcmd_req* q, lcmd_pagefill fill, const void* arg,
               lcmd_res* res, void** listp, const char* caller, bool havefirst, int64_t sizecount) {
    if (!havefirst) {
        int rc = lcmd_req_xchg(q, caller);
        if (rc < 0) return rc;
        rc = received(d, q, res);
        if (rc < 0) return rc;
    }
    const uint8_t* data = q->m.lm_body.lb_data;
    int64_t count = 0;
    int64_t pages = 0;
    if (d->countoff >= 0) {
        // A 32-bit count is signed on the array's side: a negative one is refused.
        const uint32_t v = lb_getbe(data + d->countoff, d->countwidth);
        count = d->countwidth == 4 ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    }
    if (d->size == LPS_PAGES) pages = lb_getbe(data + d->pgoff, d->pgwidth);
    if (count < 0) return EX_ENOMEM;
    res->count = static_cast<int32_t>(count);
    if (d->sumcount) res->count = d->size == LPS_PAGES && pages == 0 ? 0 : pagecount(d, count);
    const int64_t first = count;
    if (sizecount >= 0) count = sizecount;
    res->srvserial = q->m.lm_body.lb_serial;
    res->unitecho = q->m.lm_body.lb_unit;

    *listp = nullptr;
    const int64_t tblsize = lcmd_pages_tablesize(d, count, pages);
    uint8_t* tbl = nullptr;
    if (tblsize == 0 || (d->emptyzero && count == 0)) return endlist(d, res, tbl, 0, listp, 0);
    if (tblsize > kMaxTable) return endlist(d, res, tbl, 0, listp, EX_ENOMEM);
    tbl = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(tblsize)));
    if (tbl == nullptr) return endlist(d, res, tbl, 0, listp, EX_ENOMEM);
    copypage(d, tbl, tblsize, 0, data);

    const int64_t last = lcmd_pages_lastpage(d, count, pages);
    uint8_t key[LCMD_DATASIZE];
    if (keyok(d)) memcpy(key, data + d->keyoff, static_cast<size_t>(d->keylen));
    bool more = d->moreoff >= 0 && data[d->moreoff] != 0;
    if (last >= 1 && d->laterrow >= 0) {
        q->row = lcmd_rowat(d->laterrow);
        q->sp.path = q->row->path;
    }
    for (int64_t page = 1; page <= last; ++page) {
        if (d->asked == LPA_WHILEMORE && !more) break;
        // Pages the table has no room for are not asked for; a walk that
        // still announces one has outgrown the table.
        if (page * d->perpage * slotof(d) >= tblsize) {
            if (d->asked == LPA_WHILEMORE) return endlist(d, res, tbl, tblsize, listp, EX_CHGOBJ);
            break;
        }
        lcmd_req_page(q, static_cast<int>(page));
        if (fill != nullptr) fill(q, static_cast<int>(page), arg);
        if (keyok(d)) lw_bytes(&q->w, d->keyto, key, d->keylen);
        int rc = lcmd_req_xchg(q, caller);
        if (rc >= 0) rc = received(d, q, res);
        if (rc < 0) return endlist(d, res, tbl, tblsize, listp, rc);
        if (d->growcheck && d->countoff >= 0 && countat(d, data) > first)
            return endlist(d, res, tbl, tblsize, listp, EX_CHGOBJ);
        copypage(d, tbl, tblsize, static_cast<int>(page), data);
        if (d->sumcount) res->count += pagecount(d, countat(d, data));
        if (d->pagedcount) {
            const int64_t n = page * d->perpage + countat(d, data);
            res->count = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
        }
        if (keyok(d)) memcpy(key, data + d->keyoff, static_cast<size_t>(d->keylen));
        more = d->moreoff >= 0 && data[d->moreoff] != 0;
        res->srvserial = q->m.lm_body.lb_serial;
        res->unitecho = q->m.lm_body.lb_unit;
    }
    *listp = tbl;
    boundcount(d, res, tbl, tblsize);
    return 0;
}
