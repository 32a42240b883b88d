// Paged list requests handed to the caller as tables of list items: the
// LDEV groups and resource groups of an array, the LDEVs of one kind
// (LDEV_LIST_EX bitmap pages, LDEV_LIST number pages); and the raw LDEV_LIST_EX
// pages and the cache entries behind pointers of the result record. All
// read only and always send (check-only mode does not stop them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cfgreq/request_frame.h"

// One entry of a returned list table. A table ends with an item whose name
// starts with 0 and whose tag is LCMD_ITEM_END.
struct lcmd_listitem {
    char itemname[32];  // as the array sent it (not terminated when full)
    uint8_t itemend;    // always 0
    uint8_t itemtag;
    uint8_t itemdata[6];  // group entries: the 6 bytes after the name; LDEVs: number, big-endian
};
static_assert(sizeof(lcmd_listitem) == 40);
static_assert(offsetof(lcmd_listitem, itemend) == 32);
static_assert(offsetof(lcmd_listitem, itemtag) == 33);
static_assert(offsetof(lcmd_listitem, itemdata) == 34);

enum : uint8_t {
    LCMD_ITEM_GROUP = 1,
    LCMD_ITEM_LDEV = 4,
    LCMD_ITEM_LDEVGRP_FFFE = 254,  // LDEV-group entry ending in 0xFF 0xFE
    LCMD_ITEM_END = 255,
};

enum : int {
    LCMD_LDEVEX_PAGES = 18,  // pages of 3840 LDEVs cover LDEVs 0..65535
    LCMD_LDEVEX_PAGEBYTES = 480,
    LCMD_LDEVEX_PERPAGE = 3840,
    LCMD_LDEVLIST_PERPAGE = 240,
    LCMD_CACHE_PERPAGE = 7,
    LCMD_CACHE_BYTES = 64,
};

// The result code of the four table builders goes to ctx->listrc; the table
// is malloc'ed (the caller frees it) or null on failure.
lcmd_listitem* lcmd_getcli_getldevgrp_list(const char* caller, int unit, const char* grpname,
                                           lcmd_ctx* ctx);
// -58 (table freed, one line logged) when the group count exceeds the room
// the page count sized.
lcmd_listitem* lcmd_getcli_getrsrcgrp_list(const char* caller, int unit, uint8_t tag,
                                           const char* grpname, lcmd_ctx* ctx);
// Kind 15 is read with lcmd_ldev_list.
lcmd_listitem* lcmd_ldev_list_ex(const char* caller, int unit, int kind, lcmd_ctx* ctx);
// -58 (table freed, one line logged) when the LDEV count exceeds the room
// the page count sized.
lcmd_listitem* lcmd_ldev_list(const char* caller, int unit, int kind, lcmd_ctx* ctx);
// 18 raw pages of 480 bytes behind res->list (pages not received cleared);
// returns the last reply's return code or a negative code (list freed).
int lcmd_ldev_list_ex_pages(lcmd_res* res, int kind, const char* caller);
// Cache entries (7 a page, 64 bytes) behind res->cachelist; count = data 23.
int lcmd_dkc_cache(lcmd_res* res, const char* caller);
