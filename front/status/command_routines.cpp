// Pieces shared by the command routines of the pair-event commands.
#include "front/status/command_routines.h"

#include <cstring>

#include "front/loop/command_loop.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

// Filled by the executor, read by the takeover (a room above this one).
ppevt_grpver_rec ppevt_grpver{};

void ppevt_grpver_reset() {
    ppevt_grpver = ppevt_grpver_rec{};
}

int ppevt_sndrcv(const char* prog, void* msg, int32_t cls, int size, int silent) {
    // The reply lands in the same buffer as the request, so the request fields are gone afterwards
    // and a caller that sends again must fill msg afresh.
    int rc = cm_sndrcv(msg, 0, cls, size, msg);
    if (rc > 0) {
        ctl_errf("%s : Return code error(rc = %d).\n", prog, rc);
        return EX_INVRCD;
    }
    if (rc < 0) {
        // rc is negative here, so the default silent of 0 never matches and each failure prints
        // its message.
        if (rc != silent) ctl_errf("%s : execution error.\n", prog);
        return rc;
    }
    return 0;
}

int ppevt_namefit(const char* prog, const ppevt_cmd* cmd, size_t gsize, size_t vsize, size_t* glen,
                  size_t* vlen) {
    *glen = strnlen(cmd->group, sizeof cmd->group);
    *vlen = cmd->tgtkind == PPEVT_TGT_GROUP ? 0 : strnlen(cmd->pairvol, sizeof cmd->pairvol);
    // Strictly less, so a zero byte still fits behind each name: with a 32-byte field, 31
    // characters pass and 32 are refused, and the message gives 31 as the limit.
    if (*glen < gsize && *vlen < vsize) return 0;
    int gl = static_cast<int>(*glen), vl = static_cast<int>(*vlen);
    int gmax = static_cast<int>(gsize) - 1;
    int vmax = static_cast<int>(vsize) - 1;
    ctl_logerrf("%s : Group[%.*s] Pairvol[%.*s] is longer than the request holds(%d/%d).\n", prog,
                gl, cmd->group, vl, cmd->pairvol, gmax, vmax);
    return EX_INVARG;
}
