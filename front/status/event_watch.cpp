// twinwatch: reads the pair-status change events that the local instance's
// monitor has collected (one class-9 event read, answered by a stream of
// replies with one event each) and prints one line per event.
#include "front/status/event_watch.h"

#include <cstring>

#include "front/loop/command_loop.h"
#include "front/status/command_routines.h"
#include "model/port_names.h"
#include "model/user_files.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/debug_message.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "transport/client_link.h"

namespace {

enum : int32_t {
    EVK_NONE = 0,    // no event queued
    EVK_STATUS = 1,  // status change
    EVK_IOERR = 2,   // I/O error on the volume
};

constexpr int HDR_EVERY = 20;
constexpr uint32_t RSG_BITS = 1024;

// The -s filter: codes above the vocabulary's never match, and the mask is
// never shifted past its width.
bool statmatch(const ppevt_cmd* cmd, int code) {
    if (!(cmd->flags & PPEVT_F_STATUS)) return true;
    if (code >= PAIRSTAT_NRAW) return false;
    return (cmd->statmask & (1u << code)) != 0;
}

void evtline(const ppevt_cmd* cmd, const rdevt_msg* m, int* lines) {
    if (*lines % HDR_EVERY == 0)
        ctl_outf(
            "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n");
    ppevt_name32 grp(m->grpname), vol(m->vol.devname);
    const char* port = ppevt_porttext(m->vol.port, m->vol.unitid);
    int tgt = static_cast<int>(m->vol.target);
    int lun = static_cast<int>(m->vol.lun);
    int mu = static_cast<int>(m->vol.mu);
    int ldev = m->vol.ldev;
    int oldc = m->stat[0], newc = m->stat[1];
    const char* oldn = ppevt_statname(oldc);
    bool local = (cmd->copymode & 1) != 0;
    if (m->evtkind == EVK_IOERR) {
        if (local)
            ctl_outf("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s\n", grp.s, vol.s, port,
                     tgt, lun, mu, ldev, oldn, oldc, "I/O error");
        else
            ctl_outf("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s\n", grp.s, vol.s, port,
                     tgt, lun, ldev, oldn, oldc, "I/O error");
    } else {
        const char* newn = ppevt_statname(newc);
        if (local)
            ctl_outf("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s 0x%02x\n", grp.s,
                     vol.s, port, tgt, lun, mu, ldev, oldn, oldc, newn, newc);
        else
            ctl_outf("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s 0x%02x\n", grp.s, vol.s,
                     port, tgt, lun, ldev, oldn, oldc, newn, newc);
    }
    ++*lines;
}

}  // namespace

ppevt_monstate ppevt_mon_st{PPEVT_REPLYMAX};

void ppevt_monreset() {
    ppevt_mon_st = ppevt_monstate{PPEVT_REPLYMAX};
}

const char* ppevt_porttext(int32_t code, int32_t unit) {
    const char* p = portcode_to_str(code, unit);
    return p ? p : "-";
}

int ppevt_rsgshow(const ppevt_cmd* cmd, int32_t unitid, uint32_t rsgid) {
    if (!(dg_instflags & DBG_IF_CFGQRY) || cmd->authtbl == nullptr) return 1;
    // The instance's unit id and resource-group id index the user's table and
    // its bitmap: anything beyond them is not the user's to see.
    int count = cmd->authtbl == usrauth_st.table ? usrauth_st.capacity : 0;
    if (unitid < 0 || unitid >= count || rsgid >= RSG_BITS) return 0;
    const usrauth_rec* r = &cmd->authtbl[unitid];
    bool inuse = r->serial != 0;
    if ((rsgid < 1 || rsgid > 1023) && !inuse) return 1;
    return inuse && (r->rsgmap[rsgid / 8] & (0x80u >> (rsgid % 8))) != 0;
}

int ppevt_monitor(const char* prog, ppevt_cmd* cmd) {
    rdevt_msg m{};
    uint32_t sel = 0;
    if (cmd->flags & PPEVT_F_ALLSND) sel |= EVT_READ_ALL;
    if (cmd->flags & PPEVT_F_RESEVT) sel |= EVT_READ_RESET;
    if (cmd->flags & PPEVT_F_NOWAIT) sel |= EVT_READ_NOWAIT;
    m.vol.opcode = sel;
    m.vol.flags = cmd->copymode;

    int lines = 0;
    int32_t lastkind = EVK_NONE;
    int rc = cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SIZE, &m);
    for (int i = 1;; i++) {
        if (rc > 0) {
            ctl_errf("%s[%02d] : Return code error(rc = %d).\n", prog, i, rc);
            return EX_INVRCD;
        }
        if (rc < 0) {
            ctl_errf("%s[%02d] : execution error.\n", prog, i);
            return rc;
        }
        lastkind = m.evtkind;
        switch (m.evtkind) {
            case EVK_NONE:
                ctl_outf("No event. \n");
                break;
            case EVK_STATUS:
                if (statmatch(cmd, m.stat[1]) && ppevt_rsgshow(cmd, m.vol.unitid, m.vol.rsgid))
                    evtline(cmd, &m, &lines);
                break;
            case EVK_IOERR:
                if (ppevt_rsgshow(cmd, m.vol.unitid, m.vol.rsgid)) evtline(cmd, &m, &lines);
                break;
            default:
                ctl_errf("%s[%02d] : Return event error(event = %d).\n", prog, i, m.evtkind);
                return EX_INVRCD;
        }
        if (m.vol.opcode == EVT_STATUS) break;
        // The instance keeps at most one event per volume: a stream longer
        // than the bound would never have ended.
        if (i >= ppevt_mon_st.replymax) {
            ctl_logerrf("%s[%02d] : Reply stream without end(replies = %d).\n", prog, i, i);
            return EX_INVRCD;
        }
        rc = cm_rcv(L_RDEVT, &m);
    }
    if (lastkind == EVK_NONE) return 0;
    if (lines == 0) ctl_errf("No such specified status. \n");
    return lines;
}
