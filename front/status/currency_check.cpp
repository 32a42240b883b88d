// twinfresh, and a step of the takeover: walks the volumes of a group (or one
// pair volume) with class-9 status queries and lists every volume whose S-VOL
// data cannot be trusted as current.
#include <cstddef>
#include <cstring>

#include "front/loop/command_loop.h"
#include "front/status/command_routines.h"
#include "front/status/event_watch.h"
#include "front/status/volume_check.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"

// The reply's attribute byte travels in the volume record's byte 66.
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, ctqm) == 262);

namespace {

enum : int { ROW_COPY = 1, ROW_PAIR = 2, ROW_PSUSE = 4, ROW_UDEF = 6 };

constexpr int HDR_EVERY = 20;

struct verdict_text {
    const char* side;
    const char* word;
};
constexpr verdict_text VERDICTS[] = {
    {"", ""},
    {"SMPL", "confirmed"},
    {"P-VOL", "confirmed"},
    {"S-VOL", "Inconsistent"},
    {"S-VOL", "Analyzed"},
    {"S-VOL", "Suspected"},
};

bool asyncfence(int f) {
    return f == 4 || f == 14;
}

// Fills the status query; -3 when a name does not fit its field, because a
// cut name could name another volume.
int fillquery(const char* prog, const ppevt_cmd* cmd, uint64_t cursor, rdevt_msg* m) {
    std::memset(m, 0, sizeof *m);
    size_t glen, vlen;
    int rc = ppevt_namefit(prog, cmd, sizeof m->grpname, sizeof m->vol.devname, &glen, &vlen);
    if (rc != 0) return rc;
    std::memcpy(m->grpname, cmd->group, glen);
    m->volcur = cursor;
    m->vol.opcode = EVT_STATUS;
    std::memcpy(m->vol.devname, cmd->pairvol, vlen);
    m->vol.flags = cmd->copymode;
    return 0;
}

void listline(const char* prog, const rdevt_msg* m, int verdict, int* n) {
    if (*n == 0) {
        ctl_errf("%s : Volume currency error.\n", prog);
        dg_logf("%s : Volume currency error.\n", prog);
    }
    if (*n % HDR_EVERY == 0) {
        const char* hdr =
            "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";
        ctl_outf("%s", hdr);
        dg_msgf("%s", hdr);
    }
    ppevt_name32 grp(m->grpname), vol(m->vol.devname);
    const char* port = ppevt_porttext(m->vol.port, m->vol.unitid);
    int tgt = static_cast<int>(m->vol.target);
    int lun = static_cast<int>(m->vol.lun);
    int ldev = m->vol.ldev;
    const char* stat = "...";
    const char* fence = "...";
    if (verdict != CUR_SMPL) {
        stat = ppevt_statname(m->stat[1]);
        fence = ppevt_fencename(m->stat[0]);
    }
    const verdict_text& v = VERDICTS[verdict];
    const char* fmt = "%-8s %-14s %-8s %2d  %3d %5d...%-5s %-6s %-6s %-10s\n";
    ctl_outf(fmt, grp.s, vol.s, port, tgt, lun, ldev, v.side, stat, fence, v.word);
    dg_msgf(fmt, grp.s, vol.s, port, tgt, lun, ldev, v.side, stat, fence, v.word);
    ++*n;
}

}  // namespace

int ppevt_curverdict(int volkind, int raw, int fence, int tko) {
    if (volkind == 1) return CUR_SMPL;
    if (volkind == 2) return CUR_PVOL;
    int row = bittostat(pairstat_tbl, raw);
    if (row == ROW_COPY) return CUR_INCONSISTENT;
    if (row == ROW_PAIR) {
        if (fence == 0 || fence == 10 || (asyncfence(fence) && !tko)) return CUR_ANALYZED;
        return CUR_NONE;
    }
    if (row == ROW_PSUSE || row == ROW_UDEF) {
        if (asyncfence(fence) && tko) return CUR_NONE;
        if (fence == 2 || fence == 12) return CUR_NONE;
    }
    return CUR_SUSPECTED;
}

int ppevt_volcur(const char* prog, ppevt_cmd* cmd, int tkoflag) {
    rdevt_msg m;
    uint64_t cursor = 0;
    int n = 0;
    int result = 0;
    int nquery = 0;  // replies that carried a volume
    for (;;) {
        int rc = fillquery(prog, cmd, cursor, &m);
        if (rc != 0) return rc;
        rc = ppevt_sndrcv(prog, &m, L_RDEVT, L_RDEVT_SIZE);
        if (rc != 0) return rc;
        if (m.volcur == 0) break;
        // A cursor that does not move, or a walk longer than any group, is an
        // instance that would keep answering the same question for ever.
        if (m.volcur == cursor) {
            ctl_logerrf("%s : Cursor did not move(cursor = 0x%llx).\n", prog,
                        static_cast<unsigned long long>(cursor));
            return EX_INVRCD;
        }
        if (++nquery > ppevt_mon_st.replymax) {
            ctl_logerrf("%s : Walk without end(replies = %d).\n", prog, nquery);
            return EX_INVRCD;
        }
        cmd->attr = m.vol.ctqm;
        int v = ppevt_curverdict(m.stat[2], m.stat[1], m.stat[0], tkoflag);
        if (v != CUR_NONE) {
            result = EX_VOLCUR;
            listline(prog, &m, v, &n);
        }
        cursor = m.volcur;
    }
    if (result == 0) ctl_outf("%s : Currency check done.\n", prog);
    return result;
}
