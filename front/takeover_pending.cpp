// Takeover and takeoff of the pair-operation layer are not part of this build
// yet. Until they are, twinseize and twinshed end with EX_ENOSUP and a log
// line: they never report a takeover that did not happen.
#include "front/command_routines.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

int ppevt_takeover(const char* prog, ppevt_cmd*) {
    dg_logf("[%s] ERROR: takeover is not supported in this build\n", prog);
    return EX_ENOSUP;
}

int ppevt_takeoff(const char* prog, ppevt_cmd*) {
    dg_logf("[%s] ERROR: takeoff is not supported in this build\n", prog);
    return EX_ENOSUP;
}
