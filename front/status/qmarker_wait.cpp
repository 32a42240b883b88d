// twindrain: one class-12 request asks the local instance to wait until the
// S-VOLs of an asynchronous consistency group have received a Q-Marker (the
// given one, or the newest), or to report the current one at once.
#include <cstring>

#include "front/loop/command_loop.h"
#include "front/status/command_routines.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"

namespace {

// Fills the request; -3 when a name does not fit its field, because a cut
// name could name another volume.
int fillwait(const char* prog, const ppevt_cmd* cmd, wtsyn_req* q) {
    std::memset(q, 0, sizeof *q);
    size_t glen, vlen;
    int rc = ppevt_namefit(prog, cmd, sizeof q->grpname, sizeof q->devname, &glen, &vlen);
    if (rc != 0) return rc;
    q->mode = (cmd->flags & PPEVT_F_QMARKER) ? WTSYN_SSEQ : WTSYN_AUTO;
    q->copyflags = cmd->copymode;
    std::memcpy(q->grpname, cmd->group, glen);
    std::memcpy(q->devname, cmd->pairvol, vlen);
    q->incno = static_cast<uint8_t>(cmd->qminc);
    q->seqno = cmd->qmseq;
    q->timeout = cmd->timeout;
    return 0;
}

struct qmstat {
    const char* text;
    int result;
};

qmstat statof(const ppevt_cmd* cmd, uint8_t status) {
    if (cmd->timeout == -1) return {"NOWAIT", 0};
    switch (status) {
        case WTSYN_TIMEOUT:
            return {"TIMEOUT", 1};
        case WTSYN_BROKEN:
            return {"BROKEN", 2};
        case WTSYN_CHANGED:
            return {"CHANGED", 3};
        default:
            return {"DONE", 0};
    }
}

}  // namespace

int ppevt_qmwait(const char* prog, ppevt_cmd* cmd) {
    wtsyn_req q;
    int rc = fillwait(prog, cmd, &q);
    if (rc != 0) return rc;
    rc = ppevt_sndrcv(prog, &q, L_WTSYN, L_WTSYN_SIZE);
    if (rc != 0) return rc;
    qmstat st = statof(cmd, q.result);
    if (!(cmd->flags & PPEVT_F_FQ)) {
        ctl_outf("UnitID  CTGID    Q-Marker  Status    Q-Num\n");
        ctl_outf("   %3d    %3d  %02x%08x  %-8s  %5d\n", q.unitid, q.ctgid, q.syncinc, q.awaitseq,
                 st.text, q.nwait);
        return st.result;
    }
    ctl_outf("UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n");
    if (q.result == WTSYN_DONE || q.result == WTSYN_TIMEOUT) {
        // Sequence numbers wrap: the distance is taken modulo 2^32.
        int32_t qmcnt = static_cast<int32_t>(q.awaitseq - q.curseq);
        if (qmcnt < 0) qmcnt = 0;
        ctl_outf("   %3d    %3d  %02x%08x  %-8s  %5d %8d\n", q.unitid, q.ctgid, q.syncinc,
                 q.awaitseq, st.text, q.nwait, qmcnt);
    } else {
        ctl_outf("   %3d    %3d  %02x%08x  %-8s  %5d %8s\n", q.unitid, q.ctgid, q.syncinc,
                 q.awaitseq, st.text, q.nwait, "-");
    }
    return st.result;
}
