// Parity group and drive requests (see parity_group_requests.h).
#include "cfgreq/parity_group_requests.h"

#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// clang-format off
constexpr lcmd_raidlayout kLayouts[] = {
    {"2D2D",   2,   4,   0,   4,  false},
    {"3D1P",   3,   3,   3,   4,  true},
    {"6D2P",   6,   6,   6,   8,  true},
    {"7D1P",   7,   14,  28,  8,  false},
    {"14D2P",  15,  15,  15,  16, true},
    {"2D1P",   80,  80,  80,  3,  true},
    {"4D1P",   81,  81,  81,  5,  true},
    {"5D1P",   82,  82,  82,  6,  true},
    {"6D1P",   83,  83,  83,  7,  true},
    {"8D1P",   84,  84,  84,  9,  true},
    {"4D2P",   144, 144, 144, 6,  true},
    {"8D2P",   145, 145, 145, 10, true},
    {"10D2P",  146, 146, 146, 12, true},
    {"12D2P",  147, 147, 147, 14, true},
};

// Looked up by position, so the order is fixed. The positions are not the request codes of
// kLayouts: 14D+2P sits at 11 here but goes out as code 15. The UNKN rows hold 0 units.
constexpr lcmd_raidname kNames[] = {
    {"UNKN", 0},      {"1D+1D", 1},     {"2D+2D", 1},     {"3D+1P", 1},     {"(2D+2D)x2", 2},
    {"UNKN", 0},      {"6D+2P", 1},     {"7D+1P", 1},     {"UNKN", 0},      {"(7D+1P)x2", 2},
    {"(7D+1P)x4", 4}, {"14D+2P", 1},    {"2D+1P", 1},     {"4D+1P", 1},     {"5D+1P", 1},
    {"6D+1P", 1},     {"8D+1P", 1},     {"4D+2P", 1},     {"8D+2P", 1},     {"10D+2P", 1},
    {"12D+2P", 1},
};
// clang-format on
static_assert(sizeof kNames / sizeof kNames[0] == 21);

// Code of layout l for n units, 0 when the layout does not take n.
int layoutcode(const lcmd_raidlayout* l, int n) {
    // Such a layout has one code whatever n is, so three units of 3D1P still give 3. The others
    // need an exact match: 7D1P gives 7, 14 or 28 for 1, 2 or 4 units, and 0 for 3.
    if (l->anyconcat) return l->code1;
    switch (n) {
        case 1:
            return l->code1;
        case 2:
            return l->code2;
        case 4:
            return l->code4;
        default:
            return 0;
    }
}

// An on/off byte: 1 -> on, 0 -> off; -1 for any other value.
int onoff(uint8_t v, int on, int off) {
    return v == 1 ? on : v == 0 ? off : -1;
}

// The two halves of a group number, 16 bits each. In a creation request the same place is the
// start of the first unit block.
void pgid(lcmd_writer* w, const lcmd_ctx* c) {
    lw_be(w, 16, c->pgno, 2);
    lw_be(w, 18, c->pgsub, 2);
}

// The page count alone sizes the table: 3 pages give 3 * 8 * 48 = 1152 bytes and requests for
// pages 1 and 2. The item count at 22 only becomes res->count, cut to the 24 entries that fit.
constexpr lcmd_pagedesc kBoxList = {
    -1,         // laterrow
    LPS_PAGES,  // pages at data 0-1
    22,         // countoff
    2,          // countwidth
    0,          // pgoff
    2,          // pgwidth
    LCMD_BOXPERPAGE,
    LCMD_BOXENT,
    32,  // entoff
    0,   // slot
    0,   // tblent
    LPA_TABLE,
    LPF_FREE,
    false,    // emptyzero
    nullptr,  // entry
};

// Runs for page 0 from lcmd_get_drivebox and for later pages from the engine. The data area is
// cleared between pages, so the box selection has to be written again each time.
void boxfill(lcmd_req* q, int, const void* arg) {
    const lcmd_ctx* c = static_cast<const lcmd_ctx*>(arg);
    if (c->opid != 0x3211 && (c->opt3 & 0x40000)) {
        lw_be(&q->w, 4, 1, 1);
        lw_be(&q->w, 16, c->boxno, 2);
    }
}

}  // namespace

// Six bytes cover the longest name, five characters, plus its terminator. That makes the match
// exact: 3D1PX does not pass as 3D1P.
const lcmd_raidlayout* lcmd_raidlayout_find(const char* text) {
    for (const lcmd_raidlayout& l : kLayouts)
        if (strncmp(text, l.text, 6) == 0) return &l;
    return nullptr;
}

const lcmd_raidname* lcmd_raidname_at(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return nullptr;
    return &kNames[index];
}

int lcmd_setcli_set_pgrp(lcmd_res* res, const char* caller) {
    lcmd_ctx* c = res->ctx;
    // Must come before the code is chosen, because it overrides the unit count that layoutcode and
    // the block loop use.
    if (c->opt2 & 0x1) c->pgconcat = 1;
    const lcmd_raidlayout* l = lcmd_raidlayout_find(c->raidlayout);
    // Four unit blocks exist; a larger count would run past them.
    if (l == nullptr || c->pgconcat > LCMD_PGMAXCONCAT) return EX_INVARG;
    const int code = layoutcode(l, c->pgconcat);
    if (code == 0) return EX_INVARG;
    // Defaults are stored in the context before the checks, so they stay there even when the call
    // is refused below.
    if (!(c->opt3 & 0x100)) c->pgflag1 = 0;
    if (!(c->opt3 & 0x200)) c->pgflag2 = 1;
    if (!(c->opt2 & 0x400)) c->modebyte = 0;
    // The two flags travel as 1 for on and 2 for off, while the mode byte travels as 1 and 0. A -1
    // has to be caught before the casts below, which would turn it into 255.
    const int f1 = onoff(c->pgflag1, 1, 2);
    const int f2 = onoff(c->pgflag2, 1, 2);
    const int mb = onoff(c->modebyte, 1, 0);
    if (f1 < 0 || f2 < 0 || mb < 0) return EX_INVARG;

    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_PGRP, res);
    lw_be(&q.w, 14, static_cast<uint8_t>(code), 1);
    if (c->opt2 & 0x2000000) lw_be(&q.w, 336, c->clpr, 1);
    lw_be(&q.w, 15, c->pgconcat, 1);
    lw_be(&q.w, 337, static_cast<uint8_t>(f1), 1);
    lw_be(&q.w, 338, static_cast<uint8_t>(f2), 1);
    lw_be(&q.w, 339, static_cast<uint8_t>(mb), 1);
    for (int u = 0; u < c->pgconcat; ++u) {
        // Blocks start at 16, 96, 176 and 256. The fourth ends at 335, just before the single
        // bytes from 336 on. The largest layout, 16 drives, uses 8 + 4 * 16 = 72 of the 80 bytes.
        const int blk = 16 + 80 * u;
        // With the bit set each unit has its own group number in pglocs[0] to pglocs[3]; otherwise
        // all units carry the same pgno and pgsub.
        if (c->opt3 & 0x40) {
            lw_be(&q.w, blk, c->pglocs[u][0], 2);
            lw_be(&q.w, blk + 2, c->pglocs[u][1], 2);
        } else {
            lw_be(&q.w, blk, c->pgno, 2);
            lw_be(&q.w, blk + 2, c->pgsub, 2);
        }
        for (int j = 0; j < l->drives; ++j) {
            // Drive locations start after the four unit entries and are packed by the layout's
            // drive count. For 7D1P, drive 0 of unit 1 is pglocs[4 + 8] and goes to byte 96 + 8 =
            // 104.
            const uint16_t* loc = c->pglocs[4 + u * l->drives + j];
            lw_be(&q.w, blk + 8 + 4 * j, loc[0], 2);
            lw_be(&q.w, blk + 10 + 4 * j, loc[1], 2);
        }
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_del_pgrp(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_DEL_PGRP, res);
    // Byte 15 is where creation puts its unit count, and pgid fills the place of the first unit's
    // number.
    lw_be(&q.w, 15, 1, 1);
    pgid(&q.w, res->ctx);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_raidgrpprv_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_RAIDGRPPRV_SET, res);
    pgid(&q.w, c);
    lw_be(&q.w, 20, (c->opt2 & 0x1) ? 1 : 2, 1);
    // Byte 4 tells which attribute follows: 1 the partition at 22, 2 the mode byte at 21, 3
    // neither.
    if (c->opid != 0x40D0) {
        lw_be(&q.w, 4, 1, 1);
        lw_be(&q.w, 22, c->clpr, 1);
    } else if (c->opt2 & 0x400) {
        lw_be(&q.w, 4, 2, 1);
        // A value other than 1 is sent as 0 here, whereas creation refuses values outside 0 and 1.
        lw_be(&q.w, 21, c->modebyte == 1 ? 1 : 0, 1);
    } else {
        lw_be(&q.w, 4, 3, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_set_sprdrive(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_SPRDRIVE, res);
    // Only spareop 1 registers; any other value deletes. The drive is taken from pglocs[4], the
    // slot where creation finds its first drive.
    lw_be(&q.w, 2, c->spareop == 1 ? 1 : 2, 1);
    lw_be(&q.w, 16, c->pglocs[4][0], 2);
    lw_be(&q.w, 18, c->pglocs[4][1], 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getcli_get_drive(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    auto* buf = static_cast<uint8_t*>(res->list);
    if (buf == nullptr) return EX_INVARG;
    lcmd_req q;
    lcmd_req_start(&q, LR_GETCLI_GET_DRIVE, res);
    // Clears the data area, so it has to precede the field writes below.
    lcmd_req_page(&q, res->pageno);
    lw_be(&q.w, 4, (c->opt1 & 0x4000) ? 2 : 1, 1);
    lw_bytes(&q.w, 12, buf + 12, 4);
    if (c->opt2 & 0x1) {
        pgid(&q.w, c);
        lw_be(&q.w, 20, 1, 1);
    }
    if (c->opt3 & 0x800) lw_be(&q.w, 21, c->drivesel, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // Reached only after a good exchange, so a failed one leaves the caller's buffer as it was.
    // Reusing the buffer for another call sends bytes 12-15 of this reply.
    memcpy(buf, q.m.lm_body.lb_data, 504);
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    return rc;
}

int lcmd_setcli_set_drivebox(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SETCLI_SET_DRIVEBOX, res);
    // Opids other than these two send 0.
    lw_be(&q.w, 4, c->opid == 0x4210 ? 1 : c->opid == 0xB210 ? 2 : 0, 1);
    lw_be(&q.w, 16, c->boxno, 2);
    if (c->opt3 & 0x2000) lw_be(&q.w, 18, c->boxflag == 1 ? 1 : 0, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_get_drivebox(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    if (c->flags & LCMD_CHECKONLY) return 0;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_DRIVEBOX, res);
    // The engine calls the fill only from page 1 on, so page 0 is filled here.
    boxfill(&q, 0, c);
    return lcmd_pages(&kBoxList, &q, boxfill, c, res, &res->boxlist, caller, false);
}
