// Snapshot requests (see snapshot_requests.h).
#include "cfgreq/snapshot_requests.h"

#include <cstdlib>
#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Fills a request field that has no LDEV, MU or pool to give, and in a list entry's bytes 50-51 it
// means the entry is not mapped.
constexpr uint16_t kNone = 0xFFFF;

// Row: form bit; column: status code.
constexpr uint8_t kStatus[2][15] = {
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15},
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 7, 15},
};

// Selects the row of kStatus and, in the find loop, the entries that are matched by other rules
// than plain ones.
bool formbit(const uint8_t* e) {
    return (e[33] & 0x80) != 0;
}
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Fill callback: it sets up the first request directly and is handed to lcmd_pages for later
// pages, because lcmd_req_page clears the data area each time. Mode 3 leaves the name out and
// lists by LDEV, so its caller must compare names itself; modes 1 and 2 send no LDEV.
void snapfill(lcmd_req* q, int, const void* arg) {
    const lcmd_ctx* c = static_cast<const lcmd_ctx*>(arg);
    if (c->snapmode != 3) lw_text(&q->w, 16, c->name, 32);
    lw_be(&q->w, 4, c->snapmode == 1 || c->snapmode == 2 ? kNone : c->ldevs[0], 2);
}

// Pages as this family sizes them (written over the reply's data 0-1 for
// the engine): mode 1 trusts neither the count nor the total alone.
constexpr lcmd_pagedesc kSnapList = {
    -1,         // laterrow
    LPS_PAGES,  // page count at data 0-1
    16,         // countoff: the item count
    2,          // countwidth
    0,          // pgoff
    2,          // pgwidth
    LCMD_SNAPPERPAGE,
    LCMD_SNAPENT,
    LCMD_SNAPSEL,  // entoff
    0,             // slot
    0,             // tblent
    LPA_TABLE,
    LPF_FREE,
    false,    // emptyzero
    nullptr,  // entry
    12,       // keyoff: continuation key
    12,       // keyto
    4,        // keylen
};

// Resets the pointer as well, so a second call or a later free of the same list does nothing.
void freelist(lcmd_res* res) {
    free(res->snaplist);
    res->snaplist = nullptr;
}

// Outside mode 1 the reply's page count stands, with 0 raised to 1. Mode 1 adds 16 pages but stops
// at one eighth of the value at data 498, or at 64 when that is 0. With n = 3 and 400 at 498 the
// cap is 50 and the result 19; with 100 there the cap is 12 and the result 12. The cap cannot
// exceed 65535 / 8 = 8191, so the mode 1 result fits the two bytes it is written back to.
int64_t snappages(const lcmd_ctx* c, const uint8_t* d) {
    const int64_t n = be16(d);
    if (c->snapmode != 1) return n > 0 ? n : 1;
    const int64_t e = be16(d + 498);
    const int64_t cap = e != 0 ? e / 8 : 64;
    return n + 16 < cap ? n + 16 : cap;
}

// Setting-request helpers.
void entry(lcmd_writer* w, int i, uint16_t a, uint16_t b, uint16_t c) {
    // Entries are 8 bytes apart and only the first 6 are written: entry 0 fills 116-121, entry 1
    // starts at 124. Entry 48 (500-505) is the last one the writer's 508-byte limit lets through.
    lw_be(w, 116 + 8 * i, a, 2);
    lw_be(w, 118 + 8 * i, b, 2);
    lw_be(w, 120 + 8 * i, c, 2);
}

// A name of exactly max characters passes. The scan stops after 257 bytes, so a longer or
// unterminated name is not read further.
bool nameok(const char* name, size_t max) {
    return strnlen(name, 257) <= max;
}

// Entries 0 .. n-1 from the GETLDEV list and the caller's MU list.
int listentries(lcmd_req* q, const lcmd_res* res, int n) {
    // Rejected before anything is written; n = 0 is accepted and sends a count of 0.
    if (n < 0 || n > LCMD_SNAPMAXENT) return EX_INVARG;
    for (int i = 0; i < n; ++i) {
        // Copied raw, unlike the lw_be fields, so ldevlist and mulist must already hold their
        // values in the byte order that is sent.
        lw_bytes(&q->w, 116 + 8 * i, res->ldevlist[i], 2);
        lw_bytes(&q->w, 118 + 8 * i, res->mulist[i], 2);
        lw_be(&q->w, 120 + 8 * i, kNone, 2);
    }
    lw_be(&q->w, 114, static_cast<uint16_t>(n), 2);
    return 0;
}

// Mode 2 passes byte 36 bit 7 of the list's first entry on as option 1.
void treebyte(lcmd_req* q, const lcmd_res* res) {
    // Depends on the list a preceding lcmd_getcli_getsnapshot left in the same res; once that list
    // is freed, the option is not set.
    if (res->ctx->snapmode != 2 || res->snaplist == nullptr) return;
    if (static_cast<const uint8_t*>(res->snaplist)[36] & 0x80) lw_be(&q->w, 80, 1, 1);
}

// Mode 2 sends as many entries as res->count says; the other modes use the number given in the
// context.
int nsent(const lcmd_res* res) {
    return res->ctx->snapmode == 2 ? res->count : res->ctx->number;
}

// Outside mode 4 the MU comes from bytes 48-49 of the entry that lcmd_getcli_getsnapshot_find
// copied to LCMD_SNAPSEL, so that call must have succeeded on this same res first.
uint16_t selmu(const lcmd_res* res) {
    const lcmd_ctx* c = res->ctx;
    return c->snapmode == 4 ? static_cast<uint16_t>(c->mu) : be16(res->data + LCMD_SNAPSEL + 48);
}

}  // namespace

// Codes above 14 give 0, which keeps the index inside the 15 columns; callers treat 0 as no
// snapshot. Code 13 is the one the form bit changes: 3 without it, 7 with it.
int lcmd_snapstatus(const uint8_t* e) {
    const int code = e[32];
    return code > 14 ? 0 : kStatus[formbit(e) ? 1 : 0][code];
}

int lcmd_getcli_getsnapshot_byname(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // These modes need no set id, so they succeed without sending anything and leave snapsetid as
    // it was.
    if (c->snapmode == 1 || c->snapmode == 4 || c->snapmode == 5) return 0;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GETSNAPSHOT, res);
    lw_be(&q.w, 4, kNone, 2);
    lw_text(&q.w, 16, c->name, 32);
    // Uses the exchange that leaves res alone, since the count and the id are decoded here from
    // the reply.
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    if (be16(d + 16) == 0) {
        dg_logf("Snapshotset-name '%s' is not found.\n", c->name);
        return EX_ENOOBJ;
    }
    res->snapsetid = be16(d + 18);
    return 0;
}

int lcmd_getcli_getsnapshot(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    res->snapstat = 0;
    int rc = lcmd_getcli_getsnapshot_byname(res, caller);
    if (rc != 0) return rc;
    // Drops the list of an earlier call, which the pointer would otherwise lose when the new table
    // is stored.
    freelist(res);

    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GETSNAPSHOT, res);
    snapfill(&q, 0, c);
    rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    uint8_t* d = q.m.lm_body.lb_data;
    const int64_t pages = snappages(c, d);
    // The engine takes its page count from data 0-1, so the adjusted count must be in place before
    // lcmd_pages runs.
    lb_putbe(d, static_cast<uint32_t>(pages), 2);
    lcmd_pagedesc desc = kSnapList;
    // Set per call on a copy of the constant descriptor; off in mode 1, where the page count is
    // padded rather than the reply's own.
    desc.growcheck = c->snapmode != 1;
    rc = lcmd_pages(&desc, &q, snapfill, c, res, &res->snaplist, caller, true);
    if (rc < 0) return rc;

    // The count of the last page, never more than the table holds.
    const int32_t room = static_cast<int32_t>(pages * LCMD_SNAPPERPAGE);
    res->count = be16(d + 16);
    if (res->count > room) res->count = room;
    const auto* tbl = static_cast<const uint8_t*>(res->snaplist);
    // Goes over every slot of the table, not just count entries, and the last non-zero status
    // wins.
    for (int32_t i = 0; tbl != nullptr && i < room; ++i) {
        const int st = lcmd_snapstatus(tbl + i * LCMD_SNAPENT);
        if (st != 0) res->snapstat = st;
    }
    // No slot had a status, so the count is reset. Modes 2, 6 and 18 then fail and lose the list;
    // the others return 0 with a count of 0 and the list still allocated. Mode 1 and opid 0x3151
    // keep the reply's count.
    if (c->snapmode != 1 && res->snapstat == 0 && c->opid != 0x3151) {
        res->count = 0;
        if (c->snapmode == 2 || c->snapmode == 6 || c->snapmode == 18) {
            freelist(res);
            dg_logf("Snapshotset-name '%s' has no snapshots.\n", c->name);
            return EX_ENOOBJ;
        }
    }
    return 0;
}

// Fetches the list, copies one chosen entry to LCMD_SNAPSEL in res->data and frees the list again.
// Callers get the entry only, and selmu later reads the MU from it.
int lcmd_getcli_getsnapshot_find(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->snapmode == 2) return EX_ENOOBJ;
    int rc = lcmd_getcli_getsnapshot(res, caller);
    if (rc != 0) return rc;
    // Zero-padded to the full field width, because the memcmp below compares all 32 bytes of an
    // entry's name.
    uint8_t name[32] = {};
    memcpy(name, c->name, strnlen(c->name, sizeof name));
    uint8_t* sel = res->data + LCMD_SNAPSEL;
    const auto* tbl = static_cast<const uint8_t*>(res->snaplist);
    bool found = false;
    for (int32_t i = 0; tbl != nullptr && i < res->count; ++i) {
        const uint8_t* e = tbl + i * LCMD_SNAPENT;
        const int st = lcmd_snapstatus(e);
        if (st == 0) continue;
        bool take = false;
        if (c->snapmode == 3) {
            if (memcmp(e, name, sizeof name) != 0 || formbit(e)) continue;
            if (!found) {
                // The first name match is kept as a fallback, returned when no later test takes an
                // entry. For 0xF150 and 0x10150 found stays false, so without an entry in the
                // wanted mapping state the result is EX_ENOOBJ.
                memcpy(sel, e, LCMD_SNAPENT);
                if (c->opid != 0xF150 && c->opid != 0x10150) found = true;
            }
            const bool mapped = be16(e + 50) != kNone;
            const bool b45 = (e[45] & 0x40) != 0;
            switch (c->opid) {
                case 0x2150:
                    take = true;
                    break;
                case 0xF150:
                    take = !mapped;
                    break;
                case 0x10150:
                    take = mapped;
                    break;
                case 0x4150:
                    // Prefers an entry whose state suits the sub-operation. With status 3 and bit
                    // 0x40 of byte 45 set, snapsub 1 takes the entry while snapsub 5 passes it
                    // over; if none suits, the first match stays selected.
                    take = ((c->snapsub == 2 || c->snapsub == 3) && st != 1 && st != 2) ||
                           (c->snapsub == 1 && (st != 3 || b45)) ||
                           (c->snapsub == 5 && (st != 3 || !b45));
                    break;
                default:
                    break;
            }
        } else if (c->snapmode == 5) {
            take = formbit(e);
        } else {
            // Plain entries match on the MU in bytes 48-49, compared as 16 bits; an entry with the
            // form bit matches only MU 0.
            take = (!formbit(e) && be16(e + 48) == static_cast<uint16_t>(c->mu)) ||
                   (formbit(e) && c->mu == 0);
        }
        if (take) {
            memcpy(sel, e, LCMD_SNAPENT);
            freelist(res);
            return 0;
        }
    }
    freelist(res);
    return found ? 0 : EX_ENOOBJ;
}

// Runs the find on a private result and a copied context, so the caller's list, status and
// selected entry stay untouched and only the return code comes back.
int lcmd_getcli_getsnapshot_check(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->snapmode == 1 || c->snapmode == 2) return 0;
    auto* copy = static_cast<lcmd_ctx*>(malloc(sizeof(lcmd_ctx)));
    auto* priv = static_cast<lcmd_res*>(calloc(1, sizeof(lcmd_res)));
    if (copy == nullptr || priv == nullptr) {
        free(copy);
        free(priv);
        return EX_ENOMEM;
    }
    memcpy(copy, c, sizeof *copy);
    // Widens the question: mode 3 becomes a search for any entry with the form bit, and mode 6 a
    // search by MU.
    if (copy->snapmode == 3) copy->snapmode = 5;
    if (copy->snapmode == 6) copy->snapmode = 4;
    priv->ctx = copy;
    int rc = lcmd_getcli_getsnapshot_find(priv, caller);
    free(priv->snaplist);
    free(priv);
    free(copy);
    return rc;
}

int lcmd_setcli_setsnapshot_reg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // A 64-character name goes out with the value byte laid over its last
    // byte (79): the array reads the REG layout that way.
    if (!nameok(c->name, LCMD_SNAPNAMEMAX)) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_REG, res);
    lw_text(&q.w, 16, c->name, LCMD_SNAPNAMEMAX);
    // Must follow the name, whose zero padding runs through byte 79 and would wipe this value.
    lw_be(&q.w, 79, c->jbyte2, 1);
    lw_be(&q.w, 114, 1, 2);
    entry(&q.w, 0, c->ldevs[0], kNone, c->number > 1 ? c->ldevs[1] : kNone);
    lw_be(&q.w, 108, (c->opt1 & 0x2) ? static_cast<uint16_t>(c->poolid) : kNone, 2);
    lw_be(&q.w, 110, kNone, 2);
    // snapopt counts only with this option bit set. For byte 83, 0x4 wins over 0x8 when both are
    // set.
    if (c->opt1 & 0x4000000) {
        if (c->snapopt & 0x1) lw_be(&q.w, 80, 1, 1);
        if (c->snapopt & 0x2) lw_be(&q.w, 82, 2, 1);
        if (c->snapopt & 0x4)
            lw_be(&q.w, 83, 2, 1);
        else if (c->snapopt & 0x8)
            lw_be(&q.w, 83, 1, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_del(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_DEL, res);
    // Takes res->count in every mode, unlike resync and split, which go through nsent.
    int rc = listentries(&q, res, res->count);
    if (rc != 0) return rc;
    treebyte(&q, res);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_del_tree(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_DEL_TREE, res);
    lw_be(&q.w, 84, 1, 1);
    lw_be(&q.w, 114, 1, 2);
    entry(&q.w, 0, res->ctx->ldevs[0], kNone, kNone);
    return lcmd_req_send(&q, res, caller);
}

// Only snapsub 2 picks the resync row; any other value uses the restore row, and bytes 79 and 81
// are added for 3 alone.
int lcmd_setcli_setsnapshot_resync(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(
        &q, c->snapsub == 2 ? LR_SETCLI_SETSNAPSHOT_RESYNC : LR_SETCLI_SETSNAPSHOT_RESTORE, res);
    int rc = listentries(&q, res, nsent(res));
    if (rc != 0) return rc;
    treebyte(&q, res);
    if (c->snapsub == 3) {
        lw_be(&q.w, 79, c->jbyte2, 1);
        lw_be(&q.w, 81, 1, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_split(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_SPLIT, res);
    int rc = listentries(&q, res, nsent(res));
    if (rc != 0) return rc;
    treebyte(&q, res);
    if (c->snapsub == 5) {
        lw_be(&q.w, 83, 1, 1);
        if (c->opt1 & 0x8000000)
            lw_be(&q.w, 79, c->jbyte2 != 0 ? static_cast<uint8_t>(c->jbyte2 - 128) : 0, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

// Reads both ldevs[0] and ldevs[1], so the context must hold two LDEVs, and outside mode 4 a find
// must come first for the MU.
int lcmd_setcli_setsnapshot_map(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_MAP, res);
    lw_be(&q.w, 114, 1, 2);
    entry(&q.w, 0, c->ldevs[0], selmu(res), c->ldevs[1]);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_unmap(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_UNMAP, res);
    lw_be(&q.w, 114, 1, 2);
    // Modes 3 and 4 name the snapshot by LDEV and MU; otherwise ldevs[0] goes in the third field,
    // where the map request puts ldevs[1].
    if (c->snapmode == 3 || c->snapmode == 4)
        entry(&q.w, 0, c->ldevs[0], selmu(res), kNone);
    else
        entry(&q.w, 0, kNone, kNone, c->ldevs[0]);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_exchg(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (!nameok(c->name, LCMD_SNAPNAMEMAX)) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_EXCHG, res);
    lw_text(&q.w, 16, c->name, LCMD_SNAPNAMEMAX);
    lw_be(&q.w, 114, 1, 2);
    // The LDEV travels in the third field here, and the MU is filled only in mode 4.
    entry(&q.w, 0, kNone, c->snapmode == 4 ? static_cast<uint16_t>(c->mu) : kNone, c->ldevs[0]);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_setsnapshot_rename(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (!nameok(c->name, LCMD_SNAPNAMEMAX) || !nameok(c->name2, LCMD_SNAPNAMEMAX)) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SETSNAPSHOT_RENAME, res);
    lw_text(&q.w, 16, c->name, LCMD_SNAPNAMEMAX);
    // Mode 18 sends no entries and puts the second name at 378-441. The other modes send one entry
    // and leave name2 out, though its length is checked for them too.
    if (c->snapmode == 18) {
        lw_be(&q.w, 114, 0, 2);
        lw_text(&q.w, 378, c->name2, LCMD_SNAPNAMEMAX);
    } else {
        lw_be(&q.w, 114, 1, 2);
        if (c->snapmode == 6)
            entry(&q.w, 0, c->ldevs[0], static_cast<uint16_t>(c->mu), kNone);
        else
            entry(&q.w, 0, kNone, kNone, c->ldevs[0]);
    }
    return lcmd_req_send(&q, res, caller);
}
