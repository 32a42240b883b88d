// The replaceable table of the volume and currency checks.
#include "front/takeover/check_table.h"

#include "front/status/command_routines.h"

namespace {

constexpr ppevt_checks builtin_checks{ppevt_volchk, ppevt_volcur};

// Neither entry is ever null, so ppevt_chkvol and ppevt_chkcur call through it without a test.
ppevt_checks checks = builtin_checks;

}  // namespace

int ppevt_chkvol(const char* prog, ppevt_cmd* cmd) {
    return checks.volchk(prog, cmd);
}

int ppevt_chkcur(const char* prog, ppevt_cmd* cmd, int tkoflag) {
    return checks.volcur(prog, cmd, tkoflag);
}

ppevt_checks ppevt_setchecks(const ppevt_checks& fns) {
    // Copied before the entries change, so that passing the result back in restores them.
    ppevt_checks prev = checks;
    checks.volchk = fns.volchk != nullptr ? fns.volchk : builtin_checks.volchk;
    // A null volcur replaces a currency check installed earlier; it does not keep it.
    checks.volcur = fns.volcur != nullptr ? fns.volcur : builtin_checks.volcur;
    return prev;
}

void ppevt_checks_reset() {
    checks = builtin_checks;
}
