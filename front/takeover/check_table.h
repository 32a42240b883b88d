// The volume check and the currency check as the takeover and the takeoff
// reach them: through one table of two entries, so that a test can put
// scripted checks in their place and run the step machines without an
// instance. Everything else calls ppevt_volchk and ppevt_volcur directly.
#pragma once

#include "front/loop/command_record.h"

struct ppevt_checks {
    int (*volchk)(const char* prog, ppevt_cmd* cmd);
    int (*volcur)(const char* prog, ppevt_cmd* cmd, int tkoflag);
};

// The volume check of cmd (ppevt_volchk, or what a test installed).
int ppevt_chkvol(const char* prog, ppevt_cmd* cmd);
// The currency check of cmd (ppevt_volcur, or what a test installed).
int ppevt_chkcur(const char* prog, ppevt_cmd* cmd, int tkoflag);

// Installs fns; a null entry stands for the built-in check. Returns the table
// in force before.
ppevt_checks ppevt_setchecks(const ppevt_checks& fns);
// Test seam: both entries back to the built-in checks.
void ppevt_checks_reset();
