// What the process knows of its instance (platform/instance_values.h).
#include "platform/instance_values.h"

#include <csignal>

// Holds the instance values as plain process-wide globals; the two resets repeat these initial
// values, so change both together.
uint32_t dg_instflags = 0xFFFFFFFFu;
int32_t dg_fctblno = -1;
int32_t dg_instnuid = -1;
int32_t dg_instpid = -1;
int32_t dg_instmver = -1;

dg_mgrstate dg_mgr{0, 0, false, ::raise};

void dgctl_reset() {
    dg_instflags = 0xFFFFFFFFu;
    dg_fctblno = -1;
    dg_instnuid = -1;
    dg_instpid = -1;
    dg_instmver = -1;
}

void dgmgr_reset() {
    // Replacing the whole record also drops a substituted raisefn, so later calls raise real
    // signals.
    dg_mgr = dg_mgrstate{0, 0, false, ::raise};
}
