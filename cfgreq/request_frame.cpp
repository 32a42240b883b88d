// The request frame: one way to build, send and read back every L_CMD of the
// array configuration requests and of the user authentication.
#include "cfgreq/request_frame.h"

#include <cstring>

#include "model/user_files.h"
#include "platform/debug_log.h"
#include "transport/client_link.h"

void lcmd_spec_init(lcmd_spec* sp, const lcmd_ctx* ctx, uint8_t opcode, const char* path) {
    *sp = lcmd_spec{};
    sp->path = path;
    sp->opcode = opcode;
    sp->serial = -1;
    sp->flags = LB_FLAG_REQ;
    sp->ftbl = -1;
    sp->mu = 0xFF;
    sp->ext = -1;
    sp->sessform = LCMD_SESS_DATA;
    sp->copylen = LCMD_DATASIZE;
    sp->reading = true;
    if (ctx != nullptr) {
        sp->unit = ctx->unit;
        sp->ext = ctx->ext;
        sp->checkonly = (ctx->flags & LCMD_CHECKONLY) != 0;
        sp->sessrec = lcmd_authrow(ctx->authtbl, ctx->unit);
    }
}

void lcmd_spec_ldev(lcmd_spec* sp) {
    sp->flags = 0;
    sp->ftbl = 100;
}

void lcmd_spec_setting(lcmd_spec* sp) {
    sp->setting = true;
    sp->reading = false;
    sp->copylen = 0;
}

void lcmd_continue(lcmd_spec* sp, lcmd_res* res) {
    if (res->context == 0) return;
    sp->ext = res->context;  // -1 sends the serial without an extension
    sp->serial = res->srvserial;
    res->context = 0;
}

namespace {

// The body as both message forms carry it; the caller cleared it.
void fillbody(lcmd_body& b, const lcmd_spec* sp) {
    b.lb_opcode = sp->opcode;
    b.lb_serial = sp->serial;
    b.lb_port = sp->port;
    b.lb_targ = sp->targ;
    b.lb_lun = sp->lun;
    b.lb_mun = sp->page;
    b.lb_ldev = sp->ldev;
    b.lb_flags = sp->flags;
    b.lb_aux = sp->aux;
    b.lb_ftbl = sp->ftbl;
    b.lb_unit = sp->unit;
    b.lb_mu = sp->mu;

    if (const usrauth_rec* r = sp->sessrec) {
        switch (sp->sessform) {
            case LCMD_SESS_PARAM:
                b.lb_lun = r->inc;
                b.lb_ldev = r->hdl;
                break;
            case LCMD_SESS_DATA:
            case LCMD_SESS_AT: {
                int off = sp->sessform == LCMD_SESS_DATA ? LB_DATA_SESS : sp->sessoff;
                if (off >= 0 && off <= LCMD_DATASIZE - 4) {
                    lb_putbe(b.lb_data + off, static_cast<uint32_t>(r->inc) & 0xFFFF, 2);
                    lb_putbe(b.lb_data + off + 2, r->hdl, 2);
                }
                break;
            }
            case LCMD_SESS_NONE:
                break;
        }
    }
    if (sp->ext != -1) {
        b.lb_flags |= LB_FLAG_EXT;
        lb_putbe(b.lb_data + LB_DATA_EXT, static_cast<uint32_t>(sp->ext), 4);
    }
}

// A reply's copies into res (see lcmd_finish).
void keepreply(const lcmd_body& b, const lcmd_spec* sp, lcmd_res* res) {
    if (res == nullptr) return;
    int n = sp->copylen;
    if (n > LCMD_DATASIZE) n = LCMD_DATASIZE;
    if (n > 0) memcpy(res->data, b.lb_data, n);
    if (sp->reading) {
        res->srvserial = b.lb_serial;
        res->unitecho = b.lb_unit;
    }
}

}  // namespace

void lcmd_build(lcmd_msg* m, const lcmd_spec* sp) {
    memset(m, 0, sizeof *m);
    fillbody(m->lm_body, sp);
}

void rcmd_build(rcmd_msg* m, const char* group, const lcmd_spec* sp) {
    memset(m, 0, sizeof *m);
    if (group != nullptr)
        memcpy(m->rm_body.rb_group, group, strnlen(group, sizeof m->rm_body.rb_group - 1));
    fillbody(m->rm_body.rb_lcmd, sp);
}

void rcmd_errline(const char* caller, const char* path, int rc) {
    dg_logf("[%s] R_CMD(%s) ERROR :rc = %d\n", caller, path, rc);
}

int rcmd_finish(rcmd_msg* m, const lcmd_spec* sp, const char* caller, lcmd_res* res) {
    if (sp->setting && sp->checkonly) return 0;
    int rc = cm_sndrcv(m, 0, RCMD_CLASS, RCMD_MSGSIZE, m);
    if (rc < 0) {
        rcmd_errline(caller, sp->path, rc);
        return rc;
    }
    keepreply(m->rm_body.rb_lcmd, sp, res);
    return rc;
}

void lcmd_errline(const char* caller, const char* path, int rc) {
    dg_logf("[%s] L_CMD(%s) ERROR :rc = %d\n", caller, path, rc);
}

int lcmd_finish(lcmd_msg* m, const lcmd_spec* sp, const char* caller, lcmd_res* res) {
    if (sp->setting && sp->checkonly) return 0;
    int rc = cm_sndrcv(m, 0, LCMD_CLASS, LCMD_MSGSIZE, m);
    if (rc < 0) {
        lcmd_errline(caller, sp->path, rc);
        return rc;
    }
    keepreply(m->lm_body, sp, res);
    return rc;
}
