// The command records of the pair-event commands, the command resolution by
// program name and the init callback that resets the records for a pass.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "platform/os_files.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

ppevt_cmd ppevt_maincmd{};
ppevt_cmd ppevt_seccmd{};
int32_t ppevt_error = 0;
int32_t ppevt_execflag = 0;

void ppevt_reset() {
    ppevt_maincmd = ppevt_cmd{};
    ppevt_seccmd = ppevt_cmd{};
    ppevt_error = 0;
    ppevt_execflag = 0;
    ppevt_dspside = 0;
}

namespace {

struct cmdname {
    const char* lower;
    const char* upper;
    int32_t id;
};
constexpr cmdname cmdnames[] = {
    {"twinhold", "TWINHOLD", PPEVT_HOLD},    {"twinwatch", "TWINWATCH", PPEVT_WATCH},
    {"twinprobe", "TWINPROBE", PPEVT_PROBE}, {"twinfresh", "TWINFRESH", PPEVT_FRESH},
    {"twinseize", "TWINSEIZE", PPEVT_SEIZE}, {"twindrain", "TWINDRAIN", PPEVT_DRAIN},
    {"twinshed", "TWINSHED", PPEVT_SHED},
};

bool use_old_dopt() {
    if (std::getenv("USE_OLD_DOPT")) return true;
    const char* path = osd_rootpath("/TULVM/etc/USE_OLD_DOPT");
    return path && ::access(path, F_OK) == 0;
}

}  // namespace

int32_t ppevt_cmdid_of(const char* prog) {
    if (!prog) return PPEVT_NONE;
    for (const cmdname& c : cmdnames)
        if (std::strcmp(prog, c.lower) == 0 || std::strcmp(prog, c.upper) == 0) return c.id;
    return PPEVT_NONE;
}

void ppevt_init(const char* prog, int32_t*) {
    ppevt_cmd& m = ppevt_maincmd;
    m.flags = 0;
    m.copymode = ctl_fcopymode != 255 ? ctl_fcopymode : ctl_copymode;
    m.dcopymode = use_old_dopt() ? m.copymode : ctl_copymode;
    m.forcemu = -1;
    m.unitid = -1;
    m.msgflag = 1;
    m.statmask = 0;
    m.timeout = -1;
    m.interval = -1;
    m.cmdid = ppevt_cmdid_of(prog);
    ppevt_execflag = 0;
    ppevt_error = 0;
    ppevt_seccmd = m;
}

int ppevt_cmdchk(const char* prog) {
    const ppevt_cmd& m = ppevt_maincmd;
    if (m.cmdid == PPEVT_NONE) {
        ctl_errf("%s is unknown command\n", prog);
        return EX_UNWCMD;
    }
    if ((m.copymode & 1) && (m.cmdid == PPEVT_FRESH || m.cmdid == PPEVT_SEIZE ||
                             m.cmdid == PPEVT_DRAIN || m.cmdid == PPEVT_SHED)) {
        ctl_errf("%s command cannot be used for WEXPAN.\n", prog);
        return EX_UNWCMD;
    }
    return 0;
}
