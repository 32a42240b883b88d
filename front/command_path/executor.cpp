// The executor's first steps: everything that needs no instance (the
// parser's first error, the options each command requires, the time-out
// rules), then ppevt_run for the part that talks to the instance.
#include <cstdlib>

#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

namespace {

// Target kinds of the records; -2 when a record names neither group nor device.
int settargets(const char* prog) {
    ppevt_cmd* recs[2] = {&ppevt_maincmd, &ppevt_seccmd};
    for (int i = 0; i < 2; i++) {
        ppevt_cmd& r = *recs[i];
        // A second record without group and device was not given. It keeps the PPEVT_TGT_UNKNOWN
        // that ppevt_prepare set, which dispatch later relies on.
        if (i == 1 && !(r.flags & (PPEVT_F_GROUP | PPEVT_F_DEVICE))) break;
        if (r.flags & PPEVT_F_GROUP) {
            // A group with a device means one pair volume, a group alone the whole group. A device
            // alone passes without a kind here, and resolve sets it once the group is known.
            r.tgtkind = (r.flags & PPEVT_F_DEVICE) ? PPEVT_TGT_PAIRVOL : PPEVT_TGT_GROUP;
        } else if (!(r.flags & PPEVT_F_DEVICE)) {
            ctl_errf("%s: requires '-g <group>' as argument\n", prog);
            return EX_REQARG;
        }
    }
    return 0;
}

// A case that returns keeps the user's time-out. A case that breaks ends below, where time-out and
// interval both become -1, as happens for a hold or drain without waiting.
int timeoutrules(const char* prog) {
    ppevt_cmd& m = ppevt_maincmd;
    bool nowait = (m.flags & PPEVT_F_NOWAIT) != 0;
    switch (m.cmdid) {
        case PPEVT_HOLD:
            if (nowait) break;
            if (!(m.flags & PPEVT_F_STATUS)) {
                ctl_errf("%s: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", prog);
                return EX_REQARG;
            }
            if (!(m.flags & PPEVT_F_TIMEOUT)) {
                ctl_errf("%s: requires '-t <timeout>' as argument\n", prog);
                return EX_REQARG;
            }
            return 0;
        case PPEVT_SEIZE:
            // A takeover must not run with a zero time-out, so 0 is raised to 1.
            if (m.timeout == 0) m.timeout = 1;
            m.interval = -1;
            return 0;
        case PPEVT_DRAIN:
            if (nowait) break;
            if (!(m.flags & PPEVT_F_TIMEOUT)) {
                ctl_errf("%s: requires '-t <timeout>' as argument\n", prog);
                return EX_REQARG;
            }
            return 0;
        case PPEVT_SHED:
            m.interval = -1;
            return 0;
        default:
            break;
    }
    m.timeout = -1;
    m.interval = -1;
    return 0;
}

}  // namespace

int ppevt_prepare(const char* prog) {
    // Both values are set before the first return, so they hold even when the parser has failed.
    ppevt_dspside = std::getenv("TULVMDSPSIDE") ? 1 : 0;
    ppevt_seccmd.tgtkind = PPEVT_TGT_UNKNOWN;
    if (ppevt_error != 0) return ppevt_error;
    // The 1 means that there is nothing to execute. ppevt_exec turns it into a successful 0, so it
    // must stay distinct from the error codes.
    if (!ppevt_execflag) return 1;
    if (ppevt_maincmd.cmdid != PPEVT_WATCH) {
        int rc = settargets(prog);
        if (rc != 0) return rc;
    }
    return timeoutrules(prog);
}

int ppevt_exec(const char* prog, int32_t*) {
    int rc = ppevt_prepare(prog);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    return ppevt_run(prog);
}
