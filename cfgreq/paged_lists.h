// The paging engine: one way to read a list that comes back in pages.
//
// The first reply states the size of the list in one of three ways (the size
// rule of the descriptor): an item count, a page count, or an item count with
// one item a page. The engine allocates one zeroed table for the whole list,
// copies page 0 into it, asks for the further pages (page index at 216) and
// copies each page at its place. A page is copied only where it fits inside
// the table, so an array that reports more than the first reply announced
// can never make the engine write past the table. For the same reason the
// count handed back never exceeds the entries the table holds: a list
// without a table (none announced, or freed by a failed page) counts 0.
//
// A list builder is a descriptor plus the fill of its request:
//     lcmd_req q;
//     lcmd_req_start(&q, LR_GET_LUN_WWN, res);
//     fill(&q, 0, arg);
//     return lcmd_pages(&kWwnList, &q, fill, arg, res, &res->list, caller, false);
#pragma once

#include <cstdint>

#include "cfgreq/request_table.h"

enum lcmd_sizerule : uint8_t {
    LPS_COUNT,   // item count at countoff; table of (count / perpage + 1) pages
    LPS_PAGES,   // page count at pgoff; table of that many pages
    LPS_ONEPER,  // item count at countoff; table of count entries, one a page
};

enum lcmd_pagesasked : uint8_t {
    LPA_TABLE,      // every page of the table
    LPA_NEEDED,     // pages 0 .. (count - 1) / perpage
    LPA_COUNTDIV,   // pages 0 .. count / perpage
    LPA_WHILEMORE,  // the next page while the last reply's byte at moreoff is not 0
};

enum lcmd_failpolicy : uint8_t {
    LPF_FREE,  // a failing later page frees the table and empties the pointer
    LPF_KEEP,  // the table stays with the pages copied so far
};

// Changes one entry on its way into the table (dst: slot bytes, src: entsize
// bytes of the reply).
using lcmd_entryfn = void (*)(uint8_t* dst, const uint8_t* src, int entsize);
// Fills the data area of page `page` after lcmd_req_page cleared it.
using lcmd_pagefill = void (*)(lcmd_req* q, int page, const void* arg);
// 0 for a reply that may be used, or the negative code it stands for.
using lcmd_replycheck = int (*)(const uint8_t* data);

struct lcmd_pagedesc {
    int laterrow;  // row of pages 1.. (its error line); -1 = the first page's row
    lcmd_sizerule size;
    int16_t countoff;  // big-endian item count (into res->count); -1 none
    int8_t countwidth;
    int16_t pgoff;  // LPS_PAGES: page count
    int8_t pgwidth;
    int16_t perpage;  // entries a page
    int16_t entsize;  // bytes of an entry in the reply
    int16_t entoff;   // data offset of the first entry
    int16_t slot;     // bytes an entry takes in the table; 0 = entsize
    int16_t tblent;   // LPS_ONEPER: bytes counted per entry for the table size; 0 = slot
    lcmd_pagesasked asked;
    lcmd_failpolicy fail;
    bool emptyzero;      // count 0: no table, list empty, 0
    lcmd_entryfn entry;  // null: copied as received
    // Continuation key: reply bytes keyoff .. keyoff + keylen - 1 go into the
    // next page's request at keyto (after its fill). keylen 0: none.
    int16_t keyoff = -1;
    int16_t keyto = -1;
    int8_t keylen = 0;
    int16_t moreoff = -1;    // LPA_WHILEMORE: reply byte saying more pages follow
    bool growcheck = false;  // a later page counting more items than the first: -58
    // res->count is the sum over the pages of each page's count at countoff,
    // each capped at perpage (0 when the first reply states no pages).
    bool sumcount = false;
    // LPS_PAGES: a table of exactly this many pages, and no page asked past
    // it whatever the first reply announces; 0 = the reply's page count.
    int16_t fixpages = 0;
    // res->count = perpage * p + page p's count at countoff, after each page
    // p copied: the entries of the full pages before it and its own.
    bool pagedcount = false;
    // LPS_PAGES: room for at least this many pages, also when the first
    // reply announces fewer (the pages asked stay the announced ones).
    int16_t minpages = 0;
    // Every reply the engine receives goes into res->data.
    bool keepdata = false;
    // A reply that reports a failure of its own (a state byte): a negative
    // code ends the list as a failing page does; page 0's code is returned
    // with nothing allocated. Null: none.
    lcmd_replycheck check = nullptr;
};

// Runs the list. q holds the built request of page 0 (or, with havefirst,
// its reply already received). res->count is set from the first reply (count
// rule), never more than the entries of the table behind *listp and 0 when
// there is none; srvserial and unitecho from the last reply received. *listp
// receives the table (calloc; the caller frees it), or null for an empty
// list; a table freed on a failing page is wiped first.
// Returns 0; -11 when the table cannot be allocated (nothing logged); the
// failing page's code (logged with its row's line) per the failure policy;
// the reply check's code;
// -3 when the writer refused a field; -58 (EX_CHGOBJ, per the failure
// policy) when a later page counts more items than the first (growcheck) or
// a walk announces more pages than the table holds (LPA_WHILEMORE). sizecount >= 0 sizes the table
// (and the pages asked) on that count instead of the reply's (res->count still takes the reply's).
int lcmd_pages(const lcmd_pagedesc* d, lcmd_req* q, lcmd_pagefill fill, const void* arg,
               lcmd_res* res, void** listp, const char* caller, bool havefirst,
               int64_t sizecount = -1);

// Table size in bytes and last page asked for, by the descriptor's rules,
// for a first reply stating count items and pages pages (-1: nothing beyond
// page 0). Exposed for the tests of the descriptors.
int64_t lcmd_pages_tablesize(const lcmd_pagedesc* d, int64_t count, int64_t pages);
int64_t lcmd_pages_lastpage(const lcmd_pagedesc* d, int64_t count, int64_t pages);
