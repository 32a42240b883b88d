// Takeover and takeoff of the pair-operation layer are not part of this build
// yet. Until they are, twinseize and twinshed end with EX_ENOSUP and a log
// line: they never report a takeover that did not happen.
#include "front/ppevtcmds.h"
#include "include/tulvex.h"
#include "platform/tulvdg.h"

int ppevt_takeover(const char* prog, ppevt_cmd*) {
    dg_logf("[%s] ERROR: takeover is not supported in this build\n", prog);
    return EX_ENOSUP;
}

int ppevt_takeoff(const char* prog, ppevt_cmd*) {
    dg_logf("[%s] ERROR: takeoff is not supported in this build\n", prog);
    return EX_ENOSUP;
}
