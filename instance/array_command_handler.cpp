// L_CMD: a command's request for an array (see array_command_handler.h).
#include "instance/array_command_handler.h"

#include "instance/showpair_peer_names.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/showpair_answer.h"
#include "transport/request_path.h"

namespace {

// Any local user (and a partner, by its relay) can send L_CMD at will: its
// lines go through the rate rule, a request's result per unit of the
// configuration so that another unit's first failure stands at once.
dg_lograte lcmdrefused_rate{};
dg_logratekeyed lcmdfailed_rate{};

}  // namespace

cm_msghdr* tulvmd_lcmd(cm_msghdr* req, uint32_t value) {
    req->value = value;
    if (req->datalen != cm_clssize(L_CMD) - CM_HDRSIZE) {
        dg_logratef(&lcmdrefused_rate, "tulvmd: L_CMD of %d data bytes refused\n", req->datalen);
        req->rc = -1;
        return req;
    }
    lcmd_body* body = &reinterpret_cast<lcmd_msg*>(req)->lm_body;
    const int32_t uid = body->lb_unit;
    if (uid < 0 || uid >= tulvmcfg_nuid()) {
        dg_logratef(&lcmdrefused_rate, "tulvmd: L_CMD(code %d) for unit %d refused: no such unit\n",
                    body->lb_opcode, uid);
        req->rc = EX_ENOUNT;
        return req;
    }
    const int code = body->lb_opcode;
    const int32_t mun = body->lb_mun;
    const bool localcopy = (body->lb_flags & 1) != 0;
    const int rc = reqpath_readsanswer(code) ? tulvwrrdreq(body, REQPATH_BODYSZ)
                                             : tulvwrtreq(body, REQPATH_BODYSZ);
    if (rc != 0)
        dg_logratefby(&lcmdfailed_rate, static_cast<uint64_t>(uid),
                      "tulvmd: L_CMD(code %d) on unit %d: rc = %d\n", code, uid, rc);
    if (rc == 0 && code == LB_OP_GETLDEV) {
        // The array's MU counts and kind go back with the LDEV information;
        // the path has mapped the unit id to the serving unit's index.
        const int ix = body->lb_unit;
        if (body->lb_rcmus == 0 && body->lb_lcmus == 0) {
            body->lb_rcmus = static_cast<uint8_t>(cmdunit_maxtulv_ix(ix));
            body->lb_lcmus = static_cast<uint8_t>(cmdunit_maxkesp_ix(ix));
        }
        body->lb_mu = static_cast<uint8_t>(cmdunit_datatype_ix(ix));
    }
    if (rc == 0 && (code == SHOWPAIR || code == SHOWPAIRP))
        showpair_peernames(body, body->lb_serial, body->lb_ldev, mun, localcopy);
    req->rc = rc;
    return req;
}
