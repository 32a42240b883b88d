// Shared by the debug-package tests: puts the whole debug package back to its
// state at process start (closes the log and trace, drops the pending error,
// resets start-up, debug control and the manager).
#pragma once

#include "platform/dgctl.h"
#include "platform/dginit.h"
#include "platform/tulvdg.h"

inline void dgreset_package() {
    dg_exit();
    dg_pkgreset();
    dg_clrerr();
    dginit_reset();
    dgctl_reset();
    dgmgr_reset();
}
