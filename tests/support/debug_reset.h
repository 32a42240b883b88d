// Shared by the debug-package tests: puts the whole debug package back to its
// state at process start (closes the log and trace, drops the pending error,
// resets start-up, debug control and the manager).
#pragma once

#include "instance/debug_control_handler.h"
#include "platform/debug_log.h"
#include "platform/debug_startup.h"
#include "transport/debug_control.h"

inline void dgreset_package() {
    dg_exit();
    dg_pkgreset();
    dg_clrerr();
    dginit_reset();
    dg_setaskinst(cmc_askctl);  // as a command installs it before dg_cinit
    dgctl_reset();
    dgmgr_reset();
}
