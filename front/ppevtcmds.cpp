// Pieces shared by the command routines of the pair-event commands.
#include "front/ppevtcmds.h"

#include "front/ctlmain.h"
#include "include/tulvex.h"
#include "transport/tulvmc.h"

int ppevt_sndrcv(const char* prog, void* msg, int32_t cls, int size, int silent) {
    int rc = cm_sndrcv(msg, 0, cls, size, msg);
    if (rc > 0) {
        ctl_errf("%s : Return code error(rc = %d).\n", prog, rc);
        return EX_INVRCD;
    }
    if (rc < 0) {
        if (rc != silent) ctl_errf("%s : execution error.\n", prog);
        return rc;
    }
    return 0;
}
