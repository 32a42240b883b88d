// Journal and pool requests (see journal_pool_requests.h).
#include "cfgreq/journal_pool_requests.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/auth_requests.h"
#include "cfgreq/configuration_lists.h"
#include "cfgreq/group_requests.h"
#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

void put1(lcmd_req* q, int off, uint32_t v) {
    lw_be(&q->w, off, v, 1);
}

// Both ends are included, so 40 to 43 fills four bytes. It overwrites whatever is there and has to
// run before the fields in its range are written; a field whose option bit is clear then leaves as
// 0xFF, not as a zero that could pass for a real setting.
void preset(lcmd_req* q, int from, int to) {
    for (int i = from; i <= to; ++i) put1(q, i, 0xFF);
}

// The protected pool value: masked with a fresh key, the key beside it.
void maskedvalue(lcmd_req* q, const lcmd_ctx* c) {
    // Only k1 takes part: it masks the eight bytes for data 424-431 and travels at data 423. The
    // stack copy is wiped as soon as it is in the message; the message itself is left to
    // sendwiped.
    uint8_t k1 = 0, k2 = 0;
    xorkey_gen(&k1, &k2);
    uint8_t out[8];
    xorstr_enc(out, c->maskfield, 8, k1);
    lw_bytes(&q->w, 424, out, 8);
    put1(q, 423, k1);
    usrauth_wipe(out, sizeof out);
}

// Sends and wipes the message, which may hold the masked value.
int sendwiped(lcmd_req* q, lcmd_res* res, const char* caller) {
    // The code is kept first, so the wipe runs after a failed send as well as a good one.
    // Afterwards q holds no request and cannot be sent again.
    int rc = lcmd_req_send(q, res, caller);
    usrauth_wipe(&q->m, sizeof q->m);
    return rc;
}

}  // namespace

// ---- journals -----------------------------------------------------------------------

int lcmd_setcli_set_jnlinfo_reg(lcmd_res* res, const char* caller) {
    // Builds the request from the context, with the LDEV list last because it is the one step that
    // can fail; a negative code from it returns before anything is sent. Data 36 tells whether
    // jnlb1 was given: 1 with the value at data 37, or 2 without it.
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_JNL_REG, res);
    lw_be(&q.w, 16, c->idbyte, 2);
    put1(&q, 34, (c->opt2 & 0x10) ? c->ownerid : 0xFF);
    if (c->opt2 & 0x40000) {
        put1(&q, 36, 1);
        put1(&q, 37, c->jnlb1);
    } else {
        put1(&q, 36, 2);
    }
    int rc = lcmd_put_ldevlist(&q.w, c, 70, 74);
    if (rc < 0) return rc;
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_jnlinfo_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_JNL_DEL, res);
    lw_be(&q.w, 16, c->idbyte, 2);
    // With opid 0x2031 the LDEVs in the list are the subject and the item is 0; any other opid
    // sends item 1 and no list. The pool delete differs: there the form without a list is item 0.
    if (c->opid == 0x2031) {
        put1(&q, 4, 0);
        int rc = lcmd_put_ldevlist(&q.w, c, 70, 74);
        if (rc < 0) return rc;
    } else {
        put1(&q, 4, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

// One call makes one kind of change, chosen in a fixed order: the owner (item 3) first, then the
// opt1 0x2000 group (items 4 to 6), then the general settings (item 2). Option bits that belong to
// a later group are ignored once an earlier one matches.
int lcmd_setcli_set_jnlinfo_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_JNL_SET, res);
    lw_be(&q.w, 16, c->idbyte, 2);
    int item = 0;
    if (c->opt2 & 0x10) {
        item = 3;
        put1(&q, 34, c->ownerid);
    } else if (c->opt1 & 0x2000) {
        lw_be(&q.w, 18, static_cast<uint16_t>(c->mu), 2);
        // An attrbyte of 0 gives item 6. A value of 1 gives item 4 for one LDEV or item 5 without
        // one. Any other value leaves the item at 0.
        if (c->attrbyte == 0) {
            item = 6;
        } else if (c->attrbyte == 1) {
            if (c->opt1 & 0x8) {
                item = 4;
                // A list of exactly one LDEV, written by hand: the count at data 70 and ldevs[0]
                // at data 74, the offsets the register request passes to lcmd_put_ldevlist.
                lw_be(&q.w, 70, 1, 2);
                lw_be(&q.w, 74, c->ldevs[0], 2);
            } else {
                item = 5;
            }
        }
    } else {
        item = 2;
        // The settings not chosen below must go out as 0xFF. Data 49 and 51 are left out of the
        // three ranges.
        preset(&q, 37, 41);
        preset(&q, 48, 50);
        preset(&q, 52, 55);
        lw_be(&q.w, 18, static_cast<uint16_t>(c->mu), 2);
        if (c->opt2 & 0x40000) put1(&q, 37, c->jnlb1);
        if (c->opt2 & 0x200) put1(&q, 38, c->modebyte2);
        if (c->opt2 & 0x10000) {
            // Data 39 is a flag for the word behind it: jnlw1 = 300 gives 1 and then 01 2C, while
            // jnlw1 = 0 gives 0 and 00 00.
            put1(&q, 39, c->jnlw1 != 0 ? 1 : 0);
            lw_be(&q.w, 40, c->jnlw1, 2);
        }
        if (c->opt2 & 0x20000) {
            // A zero ldtov is sent as flag 0 at data 50 alone, and data 54-55 keep their 0xFF
            // filling. A nonzero one sets the flag to 1 and fills the word.
            if (c->ldtov != 0) {
                put1(&q, 50, 1);
                lw_be(&q.w, 54, c->ldtov, 2);
            } else {
                put1(&q, 50, 0);
            }
        }
        // This shares data 50 with the ldtov flag above and comes later, so jnlb2 wins when both
        // options are set.
        if (c->opt5 & 0x200) put1(&q, 50, c->jnlb2);
        if (c->opt5 & 0x400) lw_be(&q.w, 52, c->jnlw2, 2);
        if (c->opt5 & 0x800) put1(&q, 48, c->jnlb3);
    }
    put1(&q, 4, static_cast<uint32_t>(item));
    // Outside the branches on purpose of the layout: data 49 goes with whichever item was chosen.
    if (c->opt1 & 0x8000000) put1(&q, 49, c->jbyte2);
    return lcmd_req_send(&q, res, caller);
}

// ---- pools ----------------------------------------------------------------------------

namespace {

bool poolkind_ok(int32_t opid) {
    return opid == 0x1050 || opid == 0x1090 || opid == 0x1120;
}

// One parity group in the 224-byte bitmap at data 120-343 (groups 1-1 to
// 56-32); -3 for a group the bitmap has no bit for.
int pgbit(lcmd_req* q, const lcmd_ctx* c) {
    // The range test keeps the write inside the bitmap. Group 1-1 is bit 0, the 0x80 of data 120;
    // group 2-3 is bit 34, the 0x20 of data 124; group 56-32 is bit 1791, the 0x01 of data 343.
    // The bit is OR-ed in, so other bits of the byte survive.
    if (c->pgno < 1 || c->pgno > 56 || c->pgsub < 1 || c->pgsub > 32) return EX_INVARG;
    const int bit = (c->pgno - 1) * 32 + (c->pgsub - 1);
    q->m.lm_body.lb_data[120 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return 0;
}

// The form for opt2 0x2: the group numbers travel as two plain words and are not range-checked
// here, unlike in pgbit.
void pgexplicit(lcmd_req* q, const lcmd_ctx* c) {
    put1(q, 343, 1);
    lw_be(&q->w, 344, c->pgno, 2);
    lw_be(&q->w, 346, c->pgsub, 2);
}

}  // namespace

// The parity-group form is split off before the pool kind is tested, because that form makes its
// own test after reading the group. The protected value is added after the LDEV list, so the early
// return for a bad list leaves no masked bytes behind in q.
int lcmd_setcli_set_poolinfo_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->opt2 & 0x3) return lcmd_setcli_set_poolbypginfo_reg(res, caller);
    if (!poolkind_ok(c->opid)) return EX_ENOOBJ;
    lcmd_req q;
    lcmd_req_start(&q, LR_POOL_REG, res);
    preset(&q, 40, 43);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    // Kind 0x1090 sends only the 2 at data 33; the mode byte at data 34 is written for the other
    // two kinds, as 0 when opt2 0x400 is clear.
    if (c->opid == 0x1090) {
        put1(&q, 33, 2);
    } else {
        put1(&q, 33, 1);
        put1(&q, 34, (c->opt2 & 0x400) ? c->modebyte : 0);
    }
    if (c->opt2 & 0x800) {
        // A hthresh of 0xFF means that none was given, and data 38-39 are then not written.
        // Without opt2 0x800 the first threshold goes out as 0xFFFF.
        lw_be(&q.w, 36, c->wthresh, 2);
        if (c->hthresh != 0xFF) lw_be(&q.w, 38, c->hthresh, 2);
    } else {
        lw_be(&q.w, 36, 0xFFFF, 2);
    }
    int rc = lcmd_put_ldevlist(&q.w, c, 112, 118);
    if (rc < 0) return rc;
    if (c->opt3 & 0x1000) put1(&q, 416, c->poolb7 == 1 ? 2 : 3);
    if (c->opt5 & 0x80) {
        // The kind is renumbered here: 0 becomes 1, 1 becomes 2 and anything else 0. The set
        // request sends maskkind unchanged, at data 422, so the two encodings must not be merged.
        put1(&q, 434, c->maskkind == 0 ? 1 : c->maskkind == 1 ? 2 : 0);
        maskedvalue(&q, c);
    }
    if (c->opt1 & 0x40) lw_text(&q.w, 372, c->name, 32);
    return sendwiped(&q, res, caller);
}

int lcmd_setcli_set_poolinfo_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->opt2 & 0x3) return lcmd_setcli_set_poolbypginfo_del(res, caller);
    lcmd_req q;
    lcmd_req_start(&q, LR_POOL_DEL, res);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    // Only opid 0x2051 carries an LDEV list, as item 3; every other opid sends item 0 with the
    // pool number alone.
    if (c->opid == 0x2051) {
        put1(&q, 4, 3);
        int rc = lcmd_put_ldevlist(&q.w, c, 112, 118);
        if (rc < 0) return rc;
    } else {
        put1(&q, 4, 0);
    }
    if (c->opt5 & 0x40) put1(&q, 432, c->poolb9);
    return lcmd_req_send(&q, res, caller);
}

namespace {

// Handles thresholds, poolw1 and the relocation form together: each option bit adds its own fields
// to the same item 2, so one request can change several of them.
int poolset_item2(lcmd_req* q, const lcmd_ctx* c) {
    if (c->opt2 & 0x800) {
        lw_be(&q->w, 36, c->wthresh, 2);
        if (c->hthresh != 0xFF) lw_be(&q->w, 38, c->hthresh, 2);
    }
    if (c->opt2 & 0x80000) lw_be(&q->w, 40, c->poolw1, 4);
    if (c->opt2 & 0x4000000) {
        // Two bytes of the relocation form by poolb1.
        static constexpr uint8_t kPair[8][2] = {{0, 0}, {0, 0}, {1, 2}, {2, 1},
                                                {1, 1}, {2, 2}, {0, 0}, {0, 0}};
        const uint8_t b = c->poolb1;
        // Each poolb1 value fills one place only: 0 and 1 give data 44 = 1 and 2; 2 to 5 give the
        // pair at data 45-46, for example 3 gives 2, 1; 6 and 7 give data 47 = 1 and 2. Above 7
        // nothing is written, and the range tests also keep the table index in bounds.
        if (b <= 1) {
            put1(q, 44, b + 1u);
        } else if (b <= 5) {
            put1(q, 45, kPair[b][0]);
            put1(q, 46, kPair[b][1]);
        } else if (b <= 7) {
            put1(q, 47, b == 6 ? 1 : 2);
        }
    }
    return 2;
}

int poolset_item4(lcmd_req* q, const lcmd_ctx* c) {
    // The form number poolw2 decides which fields go along. Form 4 adds two four-byte values and
    // then shares the steps of form 3; under form 3 data 72-79 keep the caller's 0xFF filling.
    // Forms 2 and 5 send the number alone. Another number writes none of these fields, and the
    // item is still 4.
    switch (c->poolw2) {
        case 2:
        case 5:
            lw_be(&q->w, 32, c->poolw2, 2);
            break;
        case 4:
            lw_be(&q->w, 72, c->poolw3, 4);
            lw_be(&q->w, 76, c->poolw4, 4);
            [[fallthrough]];
        case 3:
            put1(q, 80, c->poolb3);
            put1(q, 71, c->poolb2);
            lw_be(&q->w, 32, c->poolw2, 2);
            break;
        default:
            break;
    }
    if (c->opt2 & 0x1000000) put1(q, 81, c->poolb4);
    return 4;
}

int poolset_item12(lcmd_req* q, const lcmd_ctx* c) {
    if (c->attr17[0] == 1) return 13;  // poolb6
    // The count is held to the four slots of the layout: 6 is sent as 4, and a negative number as
    // 0.
    const int n = c->number < 0 ? 0 : c->number > 4 ? 4 : c->number;
    lw_be(&q->w, 112, static_cast<uint32_t>(n), 2);
    // All four slots are written whatever the count, so that unused ones carry a defined filling:
    // 0 for an SSID, 0xFF for the byte list. With number = 2 and nssid = 1, the LDEVs stand at
    // data 118 and 122, the SSID at 404, and 406-411 are zero.
    for (int i = 0; i < 4; ++i) {
        if (i < c->number) lw_be(&q->w, 118 + 4 * i, c->ldevs[i], 2);
        const bool ssid = (c->opt3 & 0x1) && i < c->nssid;
        lw_be(&q->w, 404 + 2 * i, ssid ? c->ssids[i] : 0, 2);
        const bool blist = (c->opt3 & 0x2) && i < c->poolbcnt;
        put1(q, 412 + i, blist ? c->poolblist[i] : 0xFF);
    }
    return 12;
}

// Fills the fields of one change and returns its item number for data 4. The tests are a priority
// list: the first match wins and later option bits are ignored, so moving one changes what a
// combined request does. No match gives item 0.
int poolset_item(lcmd_req* q, const lcmd_ctx* c) {
    const uint32_t o2 = c->opt2, o3 = c->opt3, o5 = c->opt5;
    if (c->opid == 0x1051) {
        lw_text(&q->w, 372, c->name, 32);
        return 10;
    }
    if (o2 & 0x20) return c->poolb5 == 11 ? 18 : 1;
    // The relocation bit 0x4000000 counts here only without 0x100000; with both, the request goes
    // on to item 4. Either 0x800 or 0x80000 leads to item 2 regardless.
    if ((o2 & 0x800) || (o2 & 0x80000) || ((o2 & 0x4000000) && !(o2 & 0x100000)))
        return poolset_item2(q, c);
    if (o2 & 0x100000) return poolset_item4(q, c);
    if (o2 & 0x400) {
        put1(q, 48, c->modebyte == 1 ? 1 : 0);
        return 11;
    }
    if (o3 & 0x4) return poolset_item12(q, c);
    if (o2 & 0x40) return c->pmaction == 1 ? 14 : 0;
    if (o3 & 0x2000) {
        put1(q, 417, c->poolb8);
        // Both words are sent one higher than given, so poolw5 = 0 leaves as 1. For poolw6 zero is
        // kept as 0, and 5 leaves as 6.
        if (o3 & 0x4000) lw_be(&q->w, 418, c->poolw5 + 1u, 2);
        if (o3 & 0x100000) lw_be(&q->w, 420, c->poolw6 != 0 ? c->poolw6 + 1u : 0, 2);
        return 16;
    }
    if (o3 & 0x1000) {
        put1(q, 416, c->poolb7 == 1 ? 2 : 3);
        return 15;
    }
    if (o5 & 0x20) {
        put1(q, 108, c->poolb10);
        return 13;
    }
    if (o5 & 0x80) {
        put1(q, 422, c->maskkind);
        maskedvalue(q, c);
        return 17;
    }
    return 0;
}

}  // namespace

int lcmd_setcli_set_poolinfo_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_POOL_SET, res);
    // These fillings come before poolset_item, which writes its fields over them. The item number
    // is known only after that call, so data 4 is written last.
    preset(&q, 36, 37);
    preset(&q, 40, 43);
    preset(&q, 72, 80);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    put1(&q, 4, static_cast<uint32_t>(poolset_item(&q, c)));
    return sendwiped(&q, res, caller);
}

int lcmd_setcli_set_poolinfo_mon(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    // hgkind 13 asks for the monitor request, anything else for the relocation. The item then
    // follows from pmaction: 6 gives 6 or 8 and 7 gives 5 or 7, the first of each pair for the
    // monitor. Other combinations send item 0.
    lcmd_req_start(&q, c->hgkind == 13 ? LR_POOL_MON : LR_POOL_REALLOC, res);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    int item = 0;
    if (c->opt2 & 0x40) {
        if (c->hgkind == 13 && c->pmaction == 6) item = 6;
        if (c->hgkind == 13 && c->pmaction == 7) item = 5;
        if (c->hgkind == 14 && c->pmaction == 6) item = 8;
        if (c->hgkind == 14 && c->pmaction == 7) item = 7;
    }
    put1(&q, 4, static_cast<uint32_t>(item));
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_poolbypginfo_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // The group is read into a zeroed result of its own, so the caller's res stays untouched until
    // the register request. Data 24-25 of that reply name the resource group to check. The block
    // is freed before the code is tested, which covers the failing paths too.
    auto* pr = static_cast<lcmd_res*>(calloc(1, sizeof(lcmd_res)));
    if (pr == nullptr) return EX_ENOMEM;
    pr->ctx = res->ctx;
    int rc = lcmd_getcli_raidgrpprv_mapping(pr, caller);
    if (rc >= 0 && pr->count <= 0) rc = EX_ENOOBJ;
    if (rc >= 0) rc = lcmd_rsgcheck(c, static_cast<int>(lb_getbe(pr->data + 24, 2)));
    free(pr);
    if (rc < 0) return rc;
    if (!poolkind_ok(c->opid)) return EX_ENOOBJ;
    lcmd_req q;
    lcmd_req_start(&q, LR_POOLBYPG_REG, res);
    preset(&q, 22, 27);
    put1(&q, 32, 0xFF);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    put1(&q, 18, c->opid == 0x1090 ? 0 : 1);
    if (c->opt2 & 0x800) {
        // The thresholds are single bytes here, at data 28 and 29, where the plain pool register
        // sends words at data 36 and 38.
        put1(&q, 28, c->wthresh);
        if (c->hthresh != 0xFF) put1(&q, 29, c->hthresh);
    }
    if (c->opt2 & 0x1) {
        rc = pgbit(&q, c);
        if (rc < 0) return rc;
    } else if (c->opt2 & 0x2) {
        pgexplicit(&q, c);
    } else {
        // The hand-over from lcmd_setcli_set_poolinfo_reg cannot end here, since it needs one of
        // the two bits; a direct call can.
        return EX_ENOOBJ;
    }
    if (c->opt3 & 0x1000) put1(&q, 34, c->poolb7 == 1 ? 2 : 3);
    if (c->opt1 & 0x40) lw_text(&q.w, 40, c->name, 32);
    if (c->opt2 & 0x800000) {
        // A second check, for the resource group named by the caller; the first one covered the
        // group the parity group belongs to. Without the option data 22-23 stay 0xFFFF.
        rc = lcmd_rsgcheck(c, c->rsgno);
        if (rc < 0) return rc;
        lw_be(&q.w, 22, c->rsgno, 2);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_poolbypginfo_del(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_POOLBYPG_DEL, res);
    preset(&q, 22, 27);
    put1(&q, 32, 0xFF);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->poolid), 2);
    if (c->opt2 & 0x1) {
        int rc = pgbit(&q, c);
        if (rc < 0) return rc;
    }
    if (c->opt2 & 0x2) pgexplicit(&q, c);
    return lcmd_req_send(&q, res, caller);
}

namespace {

// The walk's request: the pool, page index 0 on every request; the engine
// adds the continuation key of the previous reply and counts the entries
// (8 x the last page + its count byte, within the table).
struct pgwalk {
    const lcmd_ctx* c;
};

// Serves the first exchange and is also handed to lcmd_pages, so first and later requests name the
// pool in the same way. The page number is ignored because the place in the walk comes from the
// continuation key.
void fill_pgwalk(lcmd_req* q, int /*page*/, const void* arg) {
    const auto* pw = static_cast<const pgwalk*>(arg);
    q->m.lm_body.lb_mun = 0;
    lw_be(&q->w, 16, static_cast<uint16_t>(pw->c->poolid), 2);
}

constexpr lcmd_pagedesc kPoolByPg = [] {
    // Describes the reply to the paging engine: entries of 50 bytes from data 32, eight a page, so
    // data 32-431. Five key bytes at data 11-15 are carried from each reply to the same place in
    // the next request. Pages of 8, 8 and 3 entries give a count of 8 x 2 + 3 = 19.
    lcmd_pagedesc d{};
    d.laterrow = -1;
    d.size = LPS_COUNT;
    d.countoff = 23;
    d.countwidth = 1;
    d.perpage = LCMD_PGPOOL_PERPAGE;
    d.entsize = LCMD_PGPOOL_BYTES;
    d.entoff = 32;
    d.asked = LPA_WHILEMORE;
    d.fail = LPF_FREE;
    d.keyoff = 11;
    d.keyto = 11;
    d.keylen = 5;
    d.moreoff = 24;
    d.pagedcount = true;
    return d;
}();

}  // namespace

int lcmd_getcli_poolbypg(lcmd_res* res, const char* caller) {
    pgwalk pw{res->ctx};
    lcmd_req q;
    lcmd_req_start(&q, LR_POOLBYPG_GET, res);
    fill_pgwalk(&q, 0, &pw);
    // The first exchange is made here, not by the engine, because the table size depends on its
    // reply. The engine then works on the same q, and pw has to live until it returns.
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // The first reply's n sizes a table of (n + 1) pages.
    const int64_t n = lb_getbe(q.m.lm_body.lb_data, 2);
    rc = lcmd_pages(&kPoolByPg, &q, fill_pgwalk, &pw, res, &res->pgpoollist, caller, true,
                    n * LCMD_PGPOOL_PERPAGE);
    if (rc == EX_CHGOBJ) {
        lcmd_errline(caller, "GET_CLI_PARAM/POOLBYPG", rc);
        return rc;
    }
    return rc < 0 ? rc : 0;
}
