// I/O priority control requests (see io_priority_requests.h).
#include "cfgreq/io_priority_requests.h"

#include <cstdio>
#include <cstring>

#include "cfgreq/paged_lists.h"

namespace {

// Room for sixteen digits and the terminating zero.
char g_wwntext[17];

// A name of 15 characters still counts as short, one of 16 or more as long. The scan stops after
// 16 bytes, so no terminator is needed before that.
bool longname(const char* s) {
    return strnlen(s, 16) > 15;
}

// Shared end of the single-value requests. A failed send returns before vrlstat is touched, so the
// old status stays in res.
int single(lcmd_req* q, lcmd_res* res, const char* caller) {
    int rc = lcmd_req_send(q, res, caller);
    if (rc < 0) return rc;
    res->vrlstat = res->data[1];
    return 0;
}

// A host named by WWN text, by the host group name or by its own name.
void hostname(lcmd_writer* w, const lcmd_res* res, bool bywwn) {
    const lcmd_ctx* c = res->ctx;
    // The WWN wins over vrltype. What sets bywwn differs by caller: the priority query passes bit
    // 0x20 of opt1, the removal passes vrltype 1.
    if (bywwn)
        lw_text(w, 4, lcmd_wwn2str(c->wwn), 16);
    else
        lw_text(w, 4, c->vrltype == 4 ? res->hgname : c->name, 64);
}

// clang-format off
constexpr lcmd_pagedesc kShort  = {-1, LPS_COUNT,  20, 4, 0, 0, 10, 48,  24, 0, 0, LPA_NEEDED, LPF_FREE, false, nullptr};
// Both list forms must fit the 512-byte data area: ten short entries of 48 bytes take 480, three
// long ones of 144 take 432.
constexpr lcmd_pagedesc kLong   = {-1, LPS_COUNT,  20, 4, 0, 0, 3,  144, 24, 0, 0, LPA_NEEDED, LPF_FREE, false, nullptr};
constexpr lcmd_pagedesc kIscsi  = {-1, LPS_ONEPER, 20, 4, 0, 0, 1,  288, 24, 0, 0, LPA_TABLE,  LPF_FREE, true,  nullptr};
// clang-format on

void fill_short(lcmd_req* q, int page, const void*) {
    // Byte 2 is 1 on page 0 alone, the page whose reply shortform() tests for the long form; later
    // pages send 0.
    lw_be(&q->w, 2, page == 0 ? 1 : 0, 1);
}
// Unlike the short form, byte 2 stays 1 on every page.
void fill_long(lcmd_req* q, int, const void*) {
    lw_be(&q->w, 2, 1, 1);
}
void fill_iscsi(lcmd_req* q, int, const void*) {
    lw_be(&q->w, 2, 2, 1);
}

int longform(lcmd_res* res, const char* caller, const lcmd_msg* first, int row, bool conf) {
    // Set before paging, so it reads 1 even if a later page fails; shortform() sets its 0 only
    // after the whole list is read.
    res->vrlform = 1;
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    // The first reply was read by the caller. Copying it here lets lcmd_pages start from it, as
    // the final true argument says, instead of asking for page 0 again.
    q.m = *first;
    if (conf) res->vrlstat = first->lm_body.lb_data[1];
    return lcmd_pages(&kLong, &q, fill_long, nullptr, res, &res->list, caller, true);
}

// Reads page 0 itself, because only the reply tells which entry size the list has, then pages on
// in that form. row serves the short form and longrow the long one.
int shortform(lcmd_res* res, const char* caller, int row, int longrow, bool conf) {
    lcmd_req q;
    lcmd_req_start(&q, row, res);
    fill_short(&q, 0, nullptr);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    if (conf) res->vrlstat = q.m.lm_body.lb_data[1];
    // Data byte 3 set to 1 marks 144-byte entries. The switch must come before kShort is used,
    // which would cut them into 48-byte pieces.
    if (q.m.lm_body.lb_data[3] == 1) return longform(res, caller, &q.m, longrow, conf);
    rc = lcmd_pages(&kShort, &q, fill_short, nullptr, res, &res->list, caller, true);
    if (rc == 0) res->vrlform = 0;
    return rc;
}

}  // namespace

const char* lcmd_wwn2str(const uint8_t* w) {
    // Each byte gives two digits with its leading zero, so 01 02 03 04 05 06 07 08 becomes
    // "0102030405060708".
    snprintf(g_wwntext, sizeof g_wwntext, "%02x%02x%02x%02x%02x%02x%02x%02x", w[0], w[1], w[2],
             w[3], w[4], w[5], w[6], w[7]);
    return g_wwntext;
}

int lcmd_get_vrl_priority(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_VRL_PRIORITY, res);
    lw_be(&q.w, 3, c->vrltype, 1);
    hostname(&q.w, res, (c->opt1 & 0x20) != 0);
    return single(&q, res, caller);
}

int lcmd_get_vrl_io_export(lcmd_res* res, int32_t port, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_VRL_IO_EXPORT, res);
    // The port is the argument, not ctx->port, so one context can serve several ports.
    q.sp.port = port;
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 3, c->vrltype, 1);
    // hostname() is not used here: this request sends c->name for vrltype 4 too, never hgname.
    if (c->opt1 & 0x20)
        lw_text(&q.w, 4, lcmd_wwn2str(c->wwn), 16);
    else
        lw_text(&q.w, 4, c->name, 64);
    return single(&q, res, caller);
}

int lcmd_get_ldev_vrl_priority(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LDEV_VRL_PRIORITY, res);
    return single(&q, res, caller);
}

int lcmd_get_ldev_vrl_io(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_LDEV_VRL_IO, res);
    lw_be(&q.w, 0, res->wwnkind, 1);
    lw_text(&q.w, 4, lcmd_wwn2str(res->ctx->wwn), 16);
    return single(&q, res, caller);
}

int lcmd_vrl_register(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_VRL_REGISTER, res);
    lcmd_writer* w = &q.w;
    // One long name moves both to the wide layout. With names of 5 and 20 characters, both travel
    // in 64-byte fields at 40 and 104; with two short ones, in 15-byte fields at 4 and 24.
    const bool lng = longname(c->name) || longname(c->name2);
    // For hgkind 2 the type goes out unchanged. Otherwise vrltype 1 is sent as 2 and any other
    // value as 3.
    lw_be(w, 3, c->hgkind == 2 ? c->vrltype : c->vrltype == 1 ? 2 : 3, 1);
    if (lng)
        lw_text(w, 40, c->name, 64);
    else
        lw_text(w, 4, c->name, 15);
    if (c->name2[0] != 0 && c->hgkind != 2) {
        // Byte 23 tells what the second field holds: 2 for a name, 1 for a WWN or nothing, and 3
        // in lcmd_vrl_register_byname.
        lw_be(w, 23, 2, 1);
        if (lng)
            lw_text(w, 104, c->name2, 64);
        else
            lw_text(w, 24, c->name2, 15);
    } else {
        lw_be(w, 23, 1, 1);
        // The WWN takes the place of the second name, so its offset follows the layout chosen
        // above.
        if (c->opt1 & 0x20) lw_text(w, lng ? 104 : 24, lcmd_wwn2str(c->wwn), 16);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_vrl_register_byname(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_VRL_REGISTER, res);
    lw_be(&q.w, 3, c->vrltype, 1);
    // This form uses the wide layout whatever the name lengths.
    lw_text(&q.w, 40, res->hgname, 64);
    lw_be(&q.w, 23, 3, 1);
    lw_text(&q.w, 104, c->name, 64);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_vrl_remove(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_VRL_REMOVE, res);
    lw_be(&q.w, 3, c->vrltype, 1);
    // Here vrltype 1 selects the WWN, not bit 0x20 of opt1 as in the other host requests.
    hostname(&q.w, res, c->vrltype == 1);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_vrl_prioritize(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_VRL_PRIORITIZE, res);
    lcmd_writer* w = &q.w;
    lw_be(w, 3, c->vrltype, 1);
    // The field at 4 must end before byte 20, which carries the mode. Sixteen WWN digits fill 4-19
    // and a short name fits too; a 64-byte name goes to 30, behind the value and unit at 24-28.
    if (c->opt1 & 0x20)
        lw_text(w, 4, lcmd_wwn2str(c->wwn), 16);
    else if (c->vrltype == 4)
        lw_text(w, 30, res->hgname, 64);
    else if (!longname(c->name))
        lw_text(w, 4, c->name, 15);
    else
        lw_text(w, 30, c->name, 64);
    lw_be(w, 20, (c->opt2 & 0x400) ? c->modebyte : 0, 1);
    // Without this bit, bytes 24-28 keep what lcmd_req_start left there.
    if (c->opt1 & 0x100) {
        lw_be(w, 24, static_cast<uint32_t>(c->vrlvalue), 4);
        lw_be(w, 28, c->vrlunit, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_ldev_vrl_register(lcmd_res* res, const char* caller) {
    const lcmd_ctx* c = res->ctx;
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEV_VRL_REGISTER, res);
    lcmd_writer* w = &q.w;
    lw_be(w, 19, res->wwnkind, 1);
    lw_be(w, 23, 1, 1);
    // The LDEV settings carry the WWN as eight raw bytes, where the host requests send sixteen
    // digits.
    lw_bytes(w, 24, c->wwn, 8);
    lw_be(w, 32, (c->opt2 & 0x400) ? c->modebyte : 0, 1);
    if (c->opt1 & 0x100) {
        // With a unit set, the value is divided by 1024 and the rest dropped: 2048 gives 2, 1500
        // gives 1 and 1000 gives 0. lcmd_vrl_prioritize sends the value undivided.
        const int32_t v = c->vrlunit != 0 ? c->vrlvalue / 1024 : c->vrlvalue;
        lw_be(w, 33, static_cast<uint32_t>(v), 4);
        lw_be(w, 37, c->vrlunit, 1);
    }
    return lcmd_req_send(&q, res, caller);
}

int lcmd_ldev_vrl_remove(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_LDEV_VRL_REMOVE, res);
    lw_be(&q.w, 19, res->wwnkind, 1);
    lw_be(&q.w, 23, 1, 1);
    lw_bytes(&q.w, 24, res->ctx->wwn, 8);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_get_vrl_login_ln(lcmd_res* res, const char* caller) {
    return shortform(res, caller, LR_GET_VRL_LOGIN_LN, LR_GET_VRL_LOGIN_LN64, false);
}
int lcmd_get_vrl_login_ln64(lcmd_res* res, const char* caller, const lcmd_msg* first) {
    return longform(res, caller, first, LR_GET_VRL_LOGIN_LN64, false);
}
int lcmd_get_vrl_conf_ln(lcmd_res* res, const char* caller) {
    return shortform(res, caller, LR_GET_VRL_CONF_LN, LR_GET_VRL_CONF_LN64, true);
}
int lcmd_get_vrl_conf_ln64(lcmd_res* res, const char* caller, const lcmd_msg* first) {
    return longform(res, caller, first, LR_GET_VRL_CONF_LN64, true);
}

int lcmd_get_vrl_login_ln_iscsiname(lcmd_res* res, const char* caller) {
    lcmd_req q;
    lcmd_req_start(&q, LR_GET_VRL_LOGIN_LN_ISCSI, res);
    fill_iscsi(&q, 0, nullptr);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // There is no second form to test for here, so the form is fixed once the first page has
    // arrived.
    res->vrlform = 2;
    return lcmd_pages(&kIscsi, &q, fill_iscsi, nullptr, res, &res->list, caller, true);
}
