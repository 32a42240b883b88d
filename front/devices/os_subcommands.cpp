// The -x operating-system subcommands: the dispatcher, their usage text, and
// the environment and sleep subcommands, which work without the instance.
#include "front/devices/os_subcommands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "front/devices/device_subcommands.h"
#include "front/loop/command_loop.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "platform/number_text.h"
#include "platform/processes_signals.h"
#include "protocol/exit_codes.h"

extern char** environ;

namespace {

using xcmd_handler = int (*)(const char* prog, int argc, char** argv);

struct xcmd_ent {
    const char* word;
    xcmd_handler handler;
};

constexpr xcmd_ent xcmd_tbl[] = {
    {"setenv", xcmd_setenv},
    {"usetenv", xcmd_usetenv},
    {"env", xcmd_env},
    {"sleep", xcmd_sleep},
    {"findcmddev", xcmd_findcmddev},
    {"drivescan", xcmd_drivescan},
    {"portscan", xcmd_portscan},
    {"sync", xcmd_sync},
    {"syncd", xcmd_syncd},
    {"mount", xcmd_mount},
    {"umount", xcmd_umount},
    {"umountd", xcmd_umountd},
};

// Once the instance is attached, an environment change would not reach it.
int attached(const char* prog) {
    if (!ctl_linkopen && !ctl_dgopen) return 0;
    if (chk_tulvminst())
        ctl_logerrf("ERROR: %s is already attached in TULVM_%d.\n", prog, get_tulvminst());
    else
        ctl_logerrf("ERROR: %s is already attached in TULVM.\n", prog);
    return EX_INVNAM;
}

// A failed environment change: the pending records are reported and cleared.
int envfail() {
    dg_prtclrerr();
    return EX_INVNAM;
}

// usetenv takes the variable out of the environment: the front end tests
// variables for being set, so an empty one must not stay behind. 0, or -7
// after reporting the failure.
int delvar(const char* name) {
    if (name[0] == '\0' || std::strchr(name, '=') || ::unsetenv(name) != 0) {
        errno = EINVAL;
        DG_SETERR(DG_ERR_SYSCALL, "unsetenv", "Could not remove environment variable '%s'.", name);
        return envfail();
    }
    return 0;
}

// The front end's copy mode and instance number follow the environment.
void rereadenv() {
    ctl_copymode = std::getenv("TULVC_KESP") ? 1 : 0;
    const char* inst = std::getenv("TULVMINST");
    set_tulvminst(inst ? strtol_h(inst, 10) : -1);
}

}  // namespace

void xcmd_usage(const char* prog) {
    if (!cmd_msgout) return;
    const char* v[4] = {"\\Vol", "\\Dms", "\\Dmt", "\\Dmr"};
    ctl_outf("Usage  :%s -x [command] arg ...\n", prog);
    ctl_outf(" -x %s  vaname value    Specify the variable Environment\n", "setenv");
    ctl_outf(" -x %s vaname          Specify the variable Environment\n", "usetenv");
    ctl_outf(" -x %s   time            Specify the time(sec)\n", "sleep");
    ctl_outf(" -x %s drive#(0-N)  Specify the Physical drive#\n", "findcmddev");
    ctl_outf(" -x %s  drive#(0-N)  Specify the Physical drive#\n", "drivescan");
    ctl_outf(" -x %s   port#(0-N)   Specify the Port# of the system\n", "portscan");
    ctl_outf(" -x %s[d]  A: C:\\DIR ...  Specify the Logical drives or the mounted directory\n",
             "sync");
    ctl_outf(" -x %s[d]  drive#         Specify the Physical drive#\n", "sync");
    ctl_outf(" -x %s[d]  all            Specify the ALL Logical drives\n", "sync");
    ctl_outf(
        " -x %s[d]  Volume#        Specify '%s# or %s# or %s# or %s# or Volume{}' as LDM Volume "
        "for "
        "Windows2000/2003/2008/2012\n",
        "sync", v[0], v[1], v[2], v[3]);
    ctl_outf(" -x %s  ......           waits the delayed IO for dismount after issued 'sync'\n",
             "syncd");
    ctl_outf(" -x %s                   Show mounted devices of the system\n", "mount");
    ctl_outf(" -x %s                     Show Variable Environment of the system\n", "env");
    ctl_outf(" -x %s[d] A:            Specify the Logical drive\n", "umount");
    ctl_outf(" -x %s[d] A:\\DIR        Specify the mounted directory\n", "umount");
    ctl_outf(" -x %s   ......        issues 'umount' after waited the delayed IO for dismount\n",
             "umountd");
    ctl_outf(
        " -x %s  A: hdisk# partition#   Specify the Logical drive and partition# of Physical "
        "drive#\n",
        "mount");
    ctl_outf(
        " -x %s  A: Volume#             Specify the Logical drive and '%s# or %s# or %s# or %s# or "
        "Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n",
        "mount", v[0], v[1], v[2], v[3]);
    ctl_outf(
        " -x %s  A:\\DIR  Volume#        Specify the directory and '%s# or %s# or %s# or %s# or "
        "Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n",
        "mount", v[0], v[1], v[2], v[3]);
}

int xcmd_exec(int argc, char** argv) {
    const char* prog = argv[0];
    if (argc < 3) {
        xcmd_usage(prog);
        return argv[1][0] && argv[1][1] == 'h' ? 0 : EX_REQARG;
    }
    for (const xcmd_ent& e : xcmd_tbl)
        if (std::strcmp(argv[2], e.word) == 0) return e.handler(prog, argc - 2, argv + 2);
    ctl_errf("-x %s is unknown command.\n", argv[2]);
    return EX_UNWCMD;
}

int xcmd_setenv(const char* prog, int argc, char** argv) {
    if (argc < 3) {
        ctl_errf("%s: requires 'vaname' 'value' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    int rc = attached(prog);
    if (rc != 0) return rc;
    // An empty value sets an empty variable, as os_setenv does; usetenv is
    // the way to take a variable out.
    rc = os_setenv(argv[1], argv[2]) == 0 ? 0 : envfail();
    rereadenv();
    return rc;
}

int xcmd_usetenv(const char* prog, int argc, char** argv) {
    if (argc < 2) {
        ctl_errf("%s: requires 'vaname' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    int rc = attached(prog);
    if (rc != 0) return rc;
    rc = delvar(argv[1]);
    rereadenv();
    return rc;
}

int xcmd_env(const char*, int, char**) {
    for (char** e = environ; e && *e; e++) ctl_outf("%s\n", *e);
    return 0;
}

// Seconds to ticks in 64 bits: a product beyond the 32-bit range is refused.
int xcmd_sleep(const char*, int argc, char** argv) {
    if (argc < 2) {
        ctl_errf("%s: requires 'time(sec)' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    int64_t ticks = int64_t{strtol_h(argv[1], 10)} * 100;
    if (ticks < 0 || ticks > INT32_MAX) return EX_ERANGE;
    tm_sleep(static_cast<int32_t>(ticks));
    return 0;
}
