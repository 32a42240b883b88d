// Host group, host and reserve requests (see host_group_requests.h).
#include "cfgreq/host_group_requests.h"

#include <cstring>

#include "cfgreq/ldev_requests.h"
#include "cfgreq/paged_lists.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"

namespace {

// Indexed by hgkind: 1 gives 2, 2 gives 1, 4 gives 3, while 3 and 5 to 7 give 0. Kind 0 has no
// code and gives -1.
constexpr int8_t kHgkindTbl[8] = {-1, 2, 1, 0, 3, 0, 0, 0};

uint32_t be(const uint8_t* p, int n) {
    return lb_getbe(p, n);
}

// Ties together what differs between the short and the long name form, so that one_group and
// all_groups serve both.
struct grpform {
    int row;
    uint8_t form;  // data 1
    int perpage;
    int width;
};
constexpr grpform kShort = {LR_GET_LUN_GRP_LN, 0, LCMD_HGRPS_PER_PAGE, 16};
constexpr grpform kLong = {LR_GET_LUN_GRP_LN_EX, 1, LCMD_HGRPS_EX_PER_PAGE, 64};

// Has the shape of the paging engine's fill callback, hence the unused page argument. arg must
// point to a single byte, the form number.
void fill_form(lcmd_req* q, int, const void* arg) {
    lw_be(&q->w, 1, *static_cast<const uint8_t*>(arg), 1);
}

// One host group by number. exok: the long form, which falls back when the
// array's reply byte 2 says it has none.
int one_group(lcmd_res* res, const char* caller, const grpform& f) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, f.row, res);
    fill_form(&q, 0, &f.form);
    // The first exchange only learns the group count and whether the array has the form; the
    // second fetches the page that holds the group.
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    // The recursion ends after one step, because the short form has form 0 and can't get here
    // again.
    if (f.form == 1 && d[2] == 0) return one_group(res, caller, kShort);
    // The count is taken as signed, so a reply with the top bit set becomes negative and the next
    // test refuses every group number.
    const int64_t count = static_cast<int32_t>(be(d + 20, 4));
    if (c->hgrp < 0 || c->hgrp >= count) return EX_ENOOBJ;
    // The quotient selects the page and the remainder, used below, the entry on it. The form byte
    // is written again once the page is set.
    lcmd_req_page(&q, c->hgrp / f.perpage);
    fill_form(&q, 0, &f.form);
    rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // d points into the request's message, so it now shows the second reply. The sizes are the
    // 24-byte head plus whole names: 24 + 7 x 64 = 472 and 24 + 30 x 16 = 504.
    memcpy(res->data, d, f.form == 1 ? 472 : 504);
    // Cleared first, so that a 16-byte short name is not followed by the rest of an older, longer
    // one.
    memset(res->hgname, 0, sizeof res->hgname);
    memcpy(res->hgname, d + 24 + (c->hgrp % f.perpage) * f.width, static_cast<size_t>(f.width));
    res->srvserial = q.m.lm_body.lb_serial;
    res->unitecho = q.m.lm_body.lb_unit;
    // Set only for the long form. After a fallback the width stays at the 16 that
    // lcmd_get_lun_grp_ln_ex stored beforehand.
    if (f.form == 1) res->namewidth = 64;
    return 0;
}

// The initializers are positional. The count is 4 bytes at data 20 and the 16-byte names start at
// data 24, the same layout one_group reads by hand.
constexpr lcmd_pagedesc kGrpList = {-1, LPS_COUNT,           20,       4,     0,
                                    0,  LCMD_HGRPS_PER_PAGE, 16,       24,    0,
                                    0,  LPA_TABLE,           LPF_FREE, false, nullptr};
constexpr lcmd_pagedesc kGrpExList = {
    -1, LPS_COUNT, 20,        4,        0,     0,      LCMD_HGRPS_EX_PER_PAGE, 64, 24,
    0,  0,         LPA_TABLE, LPF_FREE, false, nullptr};
// Six 80-byte entries from data 24 end at 504, like a full page of short names.
constexpr lcmd_pagedesc kAllHgrpList = {-1, LPS_COUNT, 20, 4,         0,        0,     6,      80,
                                        24, 0,         0,  LPA_TABLE, LPF_FREE, false, nullptr};
// A 290-byte entry takes a page of its own.
constexpr lcmd_pagedesc kIscsiList = {-1, LPS_ONEPER, 20, 4,         0,        0,    1,      290,
                                      24, 0,          0,  LPA_TABLE, LPF_FREE, true, nullptr};
constexpr lcmd_pagedesc kHostList = {-1, LPS_COUNT,           20,       4,     0,
                                     0,  LCMD_HOSTS_PER_PAGE, 8,        24,    0,
                                     0,  LPA_TABLE,           LPF_FREE, false, nullptr};

int all_groups(lcmd_res* res, const char* caller, const grpform& f) {
    lcmd_req q;
    lcmd_req_start(&q, f.row, res);
    fill_form(&q, 0, &f.form);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // The form is probed before any table exists, so falling back leaves nothing to free.
    if (f.form == 1 && q.m.lm_body.lb_data[2] == 0) return all_groups(res, caller, kShort);
    // The last argument tells the engine that q already holds the first reply, so the probe also
    // serves as the first page.
    rc = lcmd_pages(f.form == 1 ? &kGrpExList : &kGrpList, &q, fill_form, &f.form, res, &res->list,
                    caller, true);
    if (rc == 0 && f.form == 1) res->namewidth = 64;
    return rc;
}

// arg points to a 32-bit host group number; its low 16 bits go to data 2 on each page.
void fill_hgrp(lcmd_req* q, int, const void* arg) {
    lw_be(&q->w, 2, static_cast<uint16_t>(*static_cast<const int32_t*>(arg)), 2);
}

// Keeps what the first reply says about the whole group: the count at 20-23, the flag at 19 and
// the 12 option bytes at 6-17.
void keep_hst(lcmd_res* res, const uint8_t* d) {
    res->count = static_cast<int32_t>(be(d + 20, 4));
    res->hmoflag = d[19];
    memcpy(res->hmo, d + 6, 12);
}

}  // namespace

int lcmd_hgkind_code(int32_t hgkind) {
    // Numbers outside 0 to 7 give -1 as kind 0 does; the builders cast that to a byte and send
    // 0xFF.
    return hgkind >= 0 && hgkind < 8 ? kHgkindTbl[hgkind] : -1;
}

int lcmd_get_lun_grp_ln(lcmd_res* res, const char* caller) {
    return one_group(res, caller, kShort);
}

int lcmd_get_lun_grp_ln_ex(lcmd_res* res, const char* caller) {
    res->namewidth = 16;
    return one_group(res, caller, kLong);
}

int lcmd_get_lun_grp_ln_all(lcmd_res* res, const char* caller) {
    return all_groups(res, caller, kShort);
}

int lcmd_get_lun_grp_ln_ex_all(lcmd_res* res, const char* caller) {
    return all_groups(res, caller, kLong);
}

int lcmd_get_lun_grp_ln_allhgrp(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    // Cleared up front, because the returns before the paging step leave no table.
    res->list = nullptr;
    uint16_t first = 0;
    uint16_t last = 0;
    // Without a context the range stays 0 to 0.
    if (c != nullptr) usrauth_rsgrange(c->authtbl, c->unit, &first, &last);
    struct rng {
        uint16_t first, last;
    } r{first, last};
    // The lambda captures nothing, so it converts to the plain function pointer the engine takes.
    // The range travels through arg, and r lives until the last page is done.
    auto fill = [](lcmd_req* q, int, const void* arg) {
        const auto* g = static_cast<const rng*>(arg);
        lw_be(&q->w, 1, 3, 1);
        lw_be(&q->w, 6, g->first, 2);
        lw_be(&q->w, 8, g->last, 2);
    };
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_GRP_LN_ALLHGRP, res);
    q.sp.port = res->qport;
    lcmd_req_page(&q, 0);
    fill(&q, 0, &r);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    // The reply has to echo form 3; an array that answers otherwise doesn't have this list.
    if (d[2] != 3) return EX_ENOSUP;
    const int64_t count = static_cast<int32_t>(be(d + 20, 4));
    const int64_t count2 = static_cast<int32_t>(be(d + 16, 4));
    res->count2 = static_cast<int32_t>(count2);
    // Both counts have to be 0 for an empty result. If only one is 0, the pages are still read.
    if (count == 0 && count2 == 0) {
        res->count = 0;
        return 0;
    }
    if (count2 < 0) return EX_ENOMEM;
    // The larger of the two counts goes along: 4 and 10 pass 10.
    return lcmd_pages(&kAllHgrpList, &q, fill, &r, res, &res->list, caller, true,
                      count > count2 ? count : count2);
}

int lcmd_get_lun_grp_ln_iscsiname(lcmd_res* res, const char* caller) {
    static constexpr uint8_t kForm = 2;
    res->namewidth = 16;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_GRP_LN_ISCSINAME, res);
    fill_form(&q, 0, &kForm);
    // No exchange has been made yet, hence false: the engine fetches the first page itself.
    int rc = lcmd_pages(&kIscsiList, &q, fill_form, &kForm, res, &res->list, caller, false);
    // The wide name width is set only once the whole list is there; after a failure the 16 from
    // above stays.
    if (rc == 0) res->namewidth = 223;
    return rc;
}

int lcmd_get_lun_grp(lcmd_pairmap* pm, int32_t port, int32_t ix, const char* caller) {
    lcmd_req q;
    // There is no result record to take the target from, so port and unit are set by hand. pm is
    // written only after a successful exchange.
    lcmd_req_start(&q, LR_GET_LUN_GRP, nullptr);
    q.sp.port = port;
    q.sp.unit = ix;
    lcmd_req_page(&q, 0);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    pm->lungrp = static_cast<uint16_t>(be(q.m.lm_body.lb_data + 6, 2));
    pm->srvserial = q.m.lm_body.lb_serial;
    pm->unitecho = q.m.lm_body.lb_unit;
    return 0;
}

int lcmd_get_lun_hst(lcmd_res* res, const char* caller) {
    const int32_t hgrp = res->ctx->hgrp;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_HST, res);
    // A continuation applies to every page of this call and to no later call.
    lcmd_continue(&q.sp, res);
    lcmd_req_page(&q, 0);
    fill_hgrp(&q, 0, &hgrp);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // Taken before the paging step, which reuses q for the later pages and so overwrites the first
    // reply.
    keep_hst(res, q.m.lm_body.lb_data);
    return lcmd_pages(&kHostList, &q, fill_hgrp, &hgrp, res, &res->hostlist, caller, true);
}

int lcmd_get_lun_hst_one(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_HST, res);
    q.sp.port = res->qport;
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 2, static_cast<uint16_t>(res->qhgrp), 2);
    // Only page 0 is asked for and no host table is built. The reply stays in q.m for keep_hst,
    // and the resource lookup in group_requests.cpp reads its group number from res->data.
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    keep_hst(res, q.m.lm_body.lb_data);
    return 0;
}

int lcmd_get_lun_hst_hmo(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LUN_HST_HMO, res);
    q.sp.port = res->qport;
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 2, static_cast<uint16_t>(res->qhgrp), 2);
    // Asks for the 32-byte option field. The reply says in byte 18 whether it has it: 1 means 32
    // bytes from data 20, anything else the 12 bytes at data 6.
    lw_be(&q.w, 19, 1, 1);
    int rc = lcmd_req_send(&q, res, caller);
    if (rc < 0) return rc;
    const uint8_t* d = q.m.lm_body.lb_data;
    res->hmoflag = d[19];
    if (d[18] == 1)
        memcpy(res->hmo, d + 20, 32);
    else
        memcpy(res->hmo, d + 6, 12);
    return 0;
}

int lcmd_set_lun_grp(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    const int code = lcmd_hgkind_code(c->hgkind);
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_GRP, res);
    lw_be(&q.w, 2, static_cast<uint16_t>(c->hgrp), 2);
    lw_be(&q.w, 22, static_cast<uint8_t>(code), 1);
    lw_be(&q.w, 476, lcmd_lockpass(), 1);
    // Code 2 belongs to hgkind 1 alone, so only that kind carries a name.
    if (code == 2) {
        lw_text(&q.w, 24, c->name, 64);
        if (res->porttype == 4) {
            lw_text(&q.w, 88, c->iscsiname, 223);
            // The fields adjoin: the name fills 24-87, the iSCSI name 88-310, and these three
            // bytes after it are set to 0.
            lw_be(&q.w, 311, 0, 3);
        }
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_set_lun_hst(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_HST, res);
    lw_be(&q.w, 2, static_cast<uint16_t>(c->hgrp), 2);
    lw_be(&q.w, 6, 8, 1);
    // Turns the byte into three states: 1 stays 1, 0 becomes 2, and any other value is sent as 0.
    lw_be(&q.w, 18, c->fcattr[4] == 1 ? 1 : c->fcattr[4] == 0 ? 2 : 0, 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_set_lun_hst_lun(lcmd_res* res, const char* caller) {
    // Not const, because the parameter form stores a LUN into the context further down.
    lcmd_ctx* c = res->ctx;
    const bool param = c->hostsetform != 0;
    lcmd_req q;
    lcmd_req_start(&q, param ? LR_SET_LUN_HST_PARAM : LR_SET_LUN_HST_LUN, res);
    lcmd_writer* w = &q.w;
    // The two forms place the host group differently, at 20 or at 2, and the parameter form sends
    // hgkind itself rather than its code.
    if (param) {
        lw_be(w, 16, static_cast<uint8_t>(c->port), 1);
        lw_be(w, 2, static_cast<uint8_t>(c->hgkind), 1);
        lw_be(w, 20, static_cast<uint16_t>(c->hgrp), 2);
    } else {
        lw_be(w, 2, static_cast<uint16_t>(c->hgrp), 2);
        lw_be(w, 6, static_cast<uint8_t>(lcmd_hgkind_code(c->hgkind)), 1);
        lw_be(w, 19, c->hostmode, 1);
        lw_be(w, 476, lcmd_lockpass(), 1);
    }
    // Kind 4 changes the settings of the host group; the other kinds work on LDEV mappings and use
    // the same offsets for other fields.
    if (c->hgkind == 4) {
        lw_be(w, 102, c->authmode, 1);
        if (c->opt2 & 0x400) lw_be(w, 106, c->modebyte == 1 ? 2 : 1, 1);
        if (c->opt1 & 0x100000) {
            // Overrides the code written to data 6 above, so it has to come later. Form 's' sends
            // 32 option bytes, 'r' none and any other form 12.
            lw_be(w, 6, 6, 1);
            if (c->hmoform == 's')
                lw_bytes(w, 20, c->hmobits, 32);
            else if (c->hmoform != 'r')
                lw_bytes(w, 20, c->hmobits, 12);
        } else if (c->opid == 0x4022) {
            lw_be(w, 6, 7, 1);
            lw_be(w, 24, c->lun, 2);
            // The 32-byte name overlays authmode (102) and the mode byte (106):
            // the array reads this form that way.
            lw_text(w, 102, c->name, 32);
        }
    } else {
        if (param) {
            lw_be(w, 12, static_cast<uint32_t>(res->reqid), 4);
            lw_be(w, 24, 0xFFFF, 2);
            // Stored in the context as well, because the address entries below take their LUN from
            // there.
            c->lun = 0xFFFF;
        } else {
            lw_be(w, 24, c->lun, 2);
        }
        lw_be(w, 26, c->attrbyte, 1);
        // Clamped to 0 to LCMD_MAPLDEV_MAX, and the clamped number is both sent and used for the
        // copy, so count and list agree. The list starts at 30 with 2 bytes each, so more than 42
        // entries would run into the address count at 114.
        int n = res->count < 0 ? 0 : res->count > LCMD_MAPLDEV_MAX ? LCMD_MAPLDEV_MAX : res->count;
        lw_be(w, 29, static_cast<uint32_t>(n), 1);
        lw_bytes(w, 30, res->ldevlist, n * 2);
        int np = c->tmpaddrcnt < 0 ? 0 : c->tmpaddrcnt > 8 ? 8 : c->tmpaddrcnt;
        lw_be(w, 114, static_cast<uint32_t>(np), 1);
        for (int i = 0; i < np; ++i) {
            // Each address takes 8 bytes: for i = 2 the selector is at 131, the host group at
            // 133-134 and the LUN at 135-136.
            lw_be(w, 115 + 8 * i, static_cast<uint8_t>(c->tmpaddrsel[i]), 1);
            lw_be(w, 117 + 8 * i, static_cast<uint16_t>(c->hgrp), 2);
            lw_be(w, 119 + 8 * i, c->lun, 2);
        }
    }
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // This uses the plain exchange, so the reply is copied here by hand and success is reported as
    // 0.
    memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    return 0;
}

int lcmd_set_lun_hst_size(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_HST, res);
    lcmd_writer* w = &q.w;
    lw_be(w, 6, c->hgkind == 6 ? 5 : 4, 1);
    lw_be(w, 7, c->sizeflag, 1);
    // The size field has 6 bytes, so only the low 48 bits are sent.
    lw_be(w, 8, c->size & 0xFFFFFFFFFFFFull, 6);
    lw_be(w, 29, 1, 1);
    lw_bytes(w, 30, res->ldevlist[0], 2);
    // These six bytes come from an earlier reply that must still be in res->data: 368-369 go to
    // 108 and 24-27 to 110. They have to be read before the send.
    lw_bytes(w, 108, res->data + 368, 2);
    lw_bytes(w, 110, res->data + 24, 4);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_setcli_scsi_reserve_release(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_SCSI_RESERVE_RELEASE, res);
    // LUN 0xFFFF stands for no single LUN: item 2 goes out without a LUN field, any other value as
    // item 1 with the LUN at 20.
    if (c->lun == 0xFFFF) {
        lw_be(&q.w, 4, 2, 1);
    } else {
        lw_be(&q.w, 4, 1, 1);
        lw_be(&q.w, 20, c->lun, 2);
    }
    lw_be(&q.w, 16, static_cast<uint16_t>(c->port), 2);
    lw_be(&q.w, 18, static_cast<uint16_t>(c->hgrp), 2);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_set_lun_hst_pair(const lcmd_hstpair* dev, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_SET_LUN_HST, nullptr);
    // Only the last four decimal digits are the port, so 20005 gives port 5.
    q.sp.port = dev->portcode % 10000;
    q.sp.unit = dev->unit;
    q.sp.aux = dev->slpr;
    // Added to the flags lcmd_req_start has set instead of replacing them.
    q.sp.flags |= dev->reqflags;
    // The session goes only while the resource-group checks are on.
    q.sp.sessrec = (dg_instflags & 0x80000000u) ? lcmd_authrow(dev->authtbl, dev->unit) : nullptr;
    lcmd_req_page(&q, 0);
    lcmd_writer* w = &q.w;
    // Builds the same body as lcmd_set_lun_hst_size, but from the device record, where the size
    // and the six bytes for 108-113 are ready to copy.
    lw_be(w, 6, dev->kind == 2 ? 5 : 4, 1);
    lw_bytes(w, 8, dev->size, 6);
    lw_be(w, 29, 1, 1);
    lw_be(w, 30, dev->ldev, 2);
    lw_bytes(w, 108, dev->getldev, 6);
    int rc = lcmd_req_xchg(&q, caller);
    // Callers see 0 or a negative code; a positive result of the exchange is dropped.
    return rc < 0 ? rc : 0;
}
