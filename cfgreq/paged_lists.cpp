// The paging engine of the configuration lists (see paged_lists.h).
#include "cfgreq/paged_lists.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
        case LPS_PAGES:
            return (d->fixpages > 0 ? d->fixpages : pages) * d->perpage * slot;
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

// A later page failed or broke a rule: the table goes or stays by policy.
int endlist(const lcmd_pagedesc* d, uint8_t* tbl, void** listp, int rc) {
    if (d->fail == LPF_FREE) {
        free(tbl);
        *listp = nullptr;
    } else {
        *listp = tbl;
    }
    return rc;
}

// A page's own entry count, no more than a page holds.
int32_t pagecount(const lcmd_pagedesc* d, int64_t n) {
    return static_cast<int32_t>(n < 0 ? 0 : n > d->perpage ? d->perpage : n);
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
    if (tblsize == 0 || (d->emptyzero && count == 0)) return 0;
    if (tblsize > kMaxTable) return EX_ENOMEM;
    auto* tbl = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(tblsize)));
    if (tbl == nullptr) return EX_ENOMEM;
    if (d->capcount) {
        const int64_t room = tblsize / slotof(d);
        if (res->count > room) res->count = static_cast<int32_t>(room);
    }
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
            if (d->asked == LPA_WHILEMORE) return endlist(d, tbl, listp, EX_CHGOBJ);
            break;
        }
        lcmd_req_page(q, static_cast<int>(page));
        if (fill != nullptr) fill(q, static_cast<int>(page), arg);
        if (keyok(d)) lw_bytes(&q->w, d->keyto, key, d->keylen);
        int rc = lcmd_req_xchg(q, caller);
        if (rc < 0) return endlist(d, tbl, listp, rc);
        if (d->growcheck && d->countoff >= 0 &&
            int64_t{lb_getbe(data + d->countoff, d->countwidth)} > first)
            return endlist(d, tbl, listp, EX_CHGOBJ);
        copypage(d, tbl, tblsize, static_cast<int>(page), data);
        if (d->sumcount) res->count += pagecount(d, lb_getbe(data + d->countoff, d->countwidth));
        if (keyok(d)) memcpy(key, data + d->keyoff, static_cast<size_t>(d->keylen));
        more = d->moreoff >= 0 && data[d->moreoff] != 0;
        res->srvserial = q->m.lm_body.lb_serial;
        res->unitecho = q->m.lm_body.lb_unit;
    }
    *listp = tbl;
    return 0;
}
