// External-volume provisioning requests (see external_volume_requests.h).
#include "cfgreq/external_volume_requests.h"

#include <cstddef>

#include "cfgreq/request_table.h"
#include "protocol/exit_codes.h"

namespace {

// The frame of an ELDEVPROV member: data 82 = 1 and 102 = 0xFE before
// anything else, so that a member that does not set them sends these.
void start(lcmd_req* q, int row, lcmd_res* res) {
    lcmd_req_start(q, row, res);
    lw_be(&q->w, 82, 1, 1);
    lw_be(&q->w, 102, 0xFE, 1);
}

// The volume key is two 16-bit fields at data 16-19. The volume requests carry it, while the
// requests that deal only with paths use pathid instead.
void pgid(lcmd_req* q, const lcmd_ctx* c) {
    lw_be(&q->w, 16, c->pgno, 2);
    lw_be(&q->w, 18, c->pgsub, 2);
}

// The path key is the port at 32-33, the WWN at 34-41 and the path group at 78-79. The cast keeps
// the low 16 bits of the port, so -1 goes out as 0xFFFF.
void pathid(lcmd_req* q, const lcmd_ctx* c) {
    lw_be(&q->w, 32, static_cast<uint16_t>(c->port), 2);
    lw_bytes(&q->w, 34, c->wwn, 8);
    lw_be(&q->w, 78, c->pathgrp, 2);
}

// Serves the volume requests that need nothing beyond the key. Data 82 and 102 go out with the
// values start() gave them.
int volreq(lcmd_res* res, const char* caller, int row) {
    lcmd_req q;
    start(&q, row, res);
    pgid(&q, res->ctx);
    return lcmd_req_send(&q, res, caller);
}

// The add, delete, check and disconnect path requests have the same body and differ only in the
// row passed here.
int pathreq(lcmd_res* res, const char* caller, int row) {
    lcmd_req q;
    start(&q, row, res);
    pathid(&q, res->ctx);
    return lcmd_req_send(&q, res, caller);
}

// Attributes of the volume setting, in the order they are tested: every one
// given fills its field; the item is that of the last one given.
struct attrrule {
    int opt;  // 1 or 2: opt1 / opt2
    uint32_t bit;
    // Ends up in data 4, so the request names one item even when several fields are filled.
    uint8_t item;
    int16_t off;
    size_t field;  // offset of the byte in lcmd_ctx
};
// The order matters because the last match sets the item: with opt2 0x200 and 0x10 both given,
// data 82 and 102 are filled and item 10 is sent. Each entry is read as a single byte, so a wider
// field would need its own handling.
constexpr attrrule kAttrs[] = {
    {2, 0x200, 3, 82, offsetof(lcmd_ctx, modebyte2)},
    {2, 0x400, 4, 83, offsetof(lcmd_ctx, modebyte)},
    {2, 0x10, 10, 102, offsetof(lcmd_ctx, ownerid)},
    {2, 0x8000000, 11, 106, offsetof(lcmd_ctx, extattr1)},
    {1, 0x800, 12, 107, offsetof(lcmd_ctx, fcattr) + 4},
};

// Value fields of the path setting, the first given wins; each has its own
// error line (its row).
enum pathval { PV_QDEPTH, PV_LDTOV, PV_IOTOV, PV_NONE };
struct pathrule {
    int opt;  // 1, 2 or 4
    uint32_t bit;
    pathval val;
    int row;
};
// The order is the precedence: if opt4 0x2000000 and opt1 0x20000 are both given, only the queue
// depth is sent.
constexpr pathrule kPathRules[] = {
    {4, 0x2000000, PV_QDEPTH, LR_ELDEV_SETQDEPTH},
    {2, 0x20000, PV_LDTOV, LR_ELDEV_SETLINKDOWNTOV},
    {1, 0x20000, PV_IOTOV, LR_ELDEV_IOTIMEOUT},
};

// An option number other than 1, 2 or 4 yields 0, so a rule that carries one can't match.
uint32_t optset(const lcmd_ctx* c, int n) {
    return n == 1 ? c->opt1 : n == 2 ? c->opt2 : n == 4 ? c->opt4 : 0;
}

}  // namespace

// Carries both keys, the volume at 16 and the path at 32, because registration ties a LUN behind a
// path to a volume number.
int lcmd_setcli_eldevprov_regvol(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    start(&q, LR_ELDEV_REGVOL, res);
    pgid(&q, c);
    pathid(&q, c);
    lw_be(&q.w, 80, c->lun, 2);
    if (c->opt2 & 0x200) {
        lw_be(&q.w, 82, c->modebyte2, 1);
        // Data 103 is derived from the same byte as 82: modebyte2 2 sends 2 and 1, any other value
        // sends itself and 0.
        lw_be(&q.w, 103, c->modebyte2 == 2 ? 1 : 0, 1);
    }
    if (c->opt2 & 0x400) lw_be(&q.w, 108, c->modebyte == 1 ? 1 : 0, 1);
    if (c->opt1 & 0x40) lw_text(&q.w, 84, c->name, 18);
    // Without this option the 0xFE from start() stays in the field.
    if (c->opt2 & 0x10) lw_be(&q.w, 102, c->ownerid, 1);
    if (c->opt2 & 0x2000000) lw_be(&q.w, 104, c->clpr, 2);
    if (c->opt1 & 0x2000) {
        lw_be(&q.w, 110, 1, 1);
        lw_be(&q.w, 112, c->ldevs[0], 2);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_eldevprov_delvol(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // Tested before the frame is built, and only when the option makes clrmode count; otherwise
    // its value is ignored.
    if ((c->opt3 & 0x400) && c->clrmode > 1) return EX_INVARG;
    lcmd_req q;
    start(&q, LR_ELDEV_DELVOL, res);
    pgid(&q, c);
    if (c->opt3 & 0x400) lw_be(&q.w, 109, c->clrmode, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_eldevprov_set(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    start(&q, LR_ELDEV_SET, res);
    pgid(&q, c);
    uint8_t item = 0;
    // The rules hold byte offsets into the context, so it is read as raw bytes.
    const auto* raw = reinterpret_cast<const uint8_t*>(c);
    for (const attrrule& r : kAttrs) {
        if ((optset(c, r.opt) & r.bit) == 0) continue;
        lw_be(&q.w, r.off, raw[r.field], 1);
        item = r.item;
    }
    // Written after the loop because only then is the last match known; with no attribute given,
    // item 0 goes out.
    lw_be(&q.w, 4, item, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_eldevprov_rstrvol(lcmd_res* res, const char* caller) {
    return volreq(res, caller, LR_ELDEV_RSTRVOL);
}
int lcmd_setcli_eldevprov_disconnvol(lcmd_res* res, const char* caller) {
    return volreq(res, caller, LR_ELDEV_DISCONNVOL);
}
int lcmd_setcli_eldevprov_addpath(lcmd_res* res, const char* caller) {
    return pathreq(res, caller, LR_ELDEV_ADDPATH);
}
int lcmd_setcli_eldevprov_delpath(lcmd_res* res, const char* caller) {
    return pathreq(res, caller, LR_ELDEV_DELPATH);
}
int lcmd_setcli_eldevprov_chkpath(lcmd_res* res, const char* caller) {
    return pathreq(res, caller, LR_ELDEV_CHKPATH);
}
int lcmd_setcli_eldevprov_disconnpath(lcmd_res* res, const char* caller) {
    return pathreq(res, caller, LR_ELDEV_DISCONNPATH);
}

int lcmd_setcli_eldevprov_setpath(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    pathval val = PV_NONE;
    int row = LR_ELDEV_SETPATH;
    // The row has to be settled before start(), which takes it, so the value itself is written
    // only after the frame exists.
    for (const pathrule& r : kPathRules) {
        if (optset(c, r.opt) & r.bit) {
            val = r.val;
            row = r.row;
            break;
        }
    }
    lcmd_req q;
    start(&q, row, res);
    // Only the WWN is sent; port and path group, which pathid would add, stay unset.
    lw_bytes(&q.w, 34, c->wwn, 8);
    switch (val) {
        case PV_QDEPTH:
            lw_be(&q.w, 114, c->qdepth, 2);
            break;
        case PV_LDTOV:
            lw_be(&q.w, 118, c->ldtov, 2);
            break;
        case PV_IOTOV:
            lw_be(&q.w, 116, static_cast<uint16_t>(c->iotov / 100), 2);
            // The division drops the remainder: 3050 goes out as 30, and anything from 0 to 99 as
            // 0.
            break;
        case PV_NONE:
            break;
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_portattr(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    // Uses the plain frame, since start() would put its presets into data 82 and 102.
    lcmd_req_start(&q, LR_PORTATTR, res);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->port), 2);
    lw_be(&q.w, 32, c->portattr, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_portopt_t10pi(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_PORTOPT_T10PI, res);
    lw_be(&q.w, 16, static_cast<uint16_t>(c->port), 2);
    // The operation picks which option is set: item 2 with its value at 33, or item 1 with its
    // value at 32. Both encode the choice as 1 or 2, so the field that belongs to the item is not
    // 0.
    if (c->opid == 0x4015) {
        lw_be(&q.w, 4, 2, 1);
        lw_be(&q.w, 33, (c->portbools & 0x4000000) ? 1 : 2, 1);
    } else {
        lw_be(&q.w, 4, 1, 1);
        lw_be(&q.w, 32, c->modebyte == 1 ? 1 : 2, 1);
    }
    return lcmd_req_send(&q, res, caller);
}
