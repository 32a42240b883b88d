// The instance's start-up and main wait loop (one poll() over the local
// endpoint, with the next timer expiry as the time-out).
#include "instance/instance_service.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "arraysim/control_socket.h"
#include "config/config_reader.h"
#include "config/ldev_groups.h"
#include "config/ldev_mapping.h"
#include "config/virtual_storage_read.h"
#include "instance/array_command_handler.h"
#include "instance/config_stream_handler.h"
#include "instance/debug_control_handler.h"
#include "instance/remote_relay.h"
#include "instance/simulated_arrays.h"
#include "model/user_files.h"
#include "model/virtual_storage.h"
#include "monitor/request_registration.h"
#include "monitor/table_build.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/debug_startup.h"
#include "platform/identity.h"
#include "platform/install_root_trust.h"
#include "platform/instance_values.h"
#include "platform/os_files.h"
#include "platform/processes_signals.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "transport/dtls_client.h"
#include "transport/identification_read.h"
#include "transport/instance_endpoint.h"
#include "transport/ip_command_client.h"
#include "transport/ip_command_relay.h"
#include "transport/remote_messaging.h"

namespace {

// Reports the pending error records of a failed start-up step, then its line
// (also into the start-up log, which outlives the emptied log directory).
int startfail(const char* what) {
    dg_prtclrerr();
    if (what != nullptr) {
        dg_logf("tulvmd: %s\n", what);
        char line[300];
        std::snprintf(line, sizeof line, "tulvmd: %s\n", what);
        mgrlogwr(line);
    }
    return -1;
}

// Judges the install root before anything is made, emptied or written below
// it: the log directory, the arrays' control sockets and the user-file
// directory all lie there by default, and in a tree another user can
// rearrange each of them could lead anywhere (a missing root would be made).
// The log base is judged as well, on its text as given, as the instance
// empties and writes what lies below it wherever that leads: a place reached
// through the root, or below it, passes only when no other user can
// rearrange the way to it. A refusal goes to standard error, and into the
// instance log only when TULVM_LOG places that outside the root. 0, or -1
// when refused.
int judgeroot() {
    const char* root = osd_rootdir();
    char real[PATH_MAX];
    char why[2 * PATH_MAX + 160];
    rt_verdict v;
    // the log base as the start-up history and the log will take it: its
    // text as given ("" when it does not fit, which the log's start-up
    // refuses, saying so)
    const char* base = getmgrlogdir();
    const bool based = base[0] != '\0';
    if (!based) dg_discarderr();
    if (rt_judgeinst(root, real, sizeof real, &v) == 0) {
        if (!based || rt_judgeplace(root, base, &v) == 0) return 0;
        rt_describeplace(&v, base, why, sizeof why);
        std::fprintf(stderr, "tulvmd: %s\n", why);
        return -1;
    }
    rt_describe(&v, why, sizeof why);
    std::fprintf(stderr, "tulvmd: %s\n", why);
    if (based && envstr(std::getenv("TULVM_LOG")) != nullptr && rt_outside(root, base) &&
        dg_init() == 0) {
        dg_logf("tulvmd: %s\n", why);
        dg_exit();
    }
    dg_discarderr();
    return -1;
}

// The start message into the instance log, its start line into the start-up log.
void startmessage() {
    dg_prtstart();
    char line[512];
    fmtstartline(line, sizeof line);
    mgrlogwr(line);
}

}  // namespace

int tulvmd_remotestart() {
    if (cmr_repcre() < 0) return -1;
    cm_setreqfd(cmr_repfd());
    // a partner's R_CMD runs through the same handler as a local L_CMD
    relay_setlcmd(tulvmd_lcmd);
    relay_setrdcfg(tulvmd_rrdcfgbody);
    if (relay_register() < 0) return -1;
    return ipcmd_relay_register();
}

int tulvmd_start() {
    if (judgeroot() < 0) return -1;
    if (dg_init() < 0) return startfail("debug package start-up failed");
    startmessage();
    // The command devices are opened while the configuration is read, so the
    // protocol and any simulated arrays must be in place before it.
    cmddev_proto_install();
    tulvmcfg_arrayops ops = tulvmcfg_getarrayops();
    ops.vunit_fromvseqnum = vunit_fromvseqnum;
    ops.getvlundata = getvlundata;
    ops.vunit_resolve = vunit_resolve;
    ops.setldevgrpdata = setldevgrpdata;
    ops.setldevdata = setldevdata;
    ops.sslbind = dtls_cfgbind;  // only called when TULVM_ENC_MODE is CIPHER
    tulvmcfg_setarrayops(&ops);
    // IP command devices ("IPCMD-" names) are reached over UDP by the client
    scsipt_register(&ipcmd_scsipt_backend);
    const int simdevs = tulvmd_simarrays();
    if (simdevs < 0) return -1;
    if (simdevs > 0) {
        // Tests and scripts change the simulated pairs through these sockets.
        char why[256];
        if (asim_ctlstart(why, sizeof why) < 0) return startfail(why);
    }
    if (tulvmcfg_read() < 0) return startfail("configuration read failed");
    if (mon_init() < 0) return startfail("monitor start-up failed");
    // The user-file directory is shared by every user; commands never create it.
    if (usrfile_mkdir() < 0) {
        dg_prtclrerr();
        dg_logf("tulvmd: [WARNING] the User file directory couldn't be created.\n");
    }
    if (cm_lepcre() < 0) {
        // the log's dump is no place for the one cause a starter can mend
        if (const char* why = scmclnamefail()) std::fprintf(stderr, "tulvmd: %s\n", why);
        return startfail(nullptr);
    }
    if (tulvmd_remotestart() < 0) {
        cm_lepdel();  // no command may find an instance that is not coming up
        return startfail("remote endpoint start-up failed");
    }
    if (mgr_debugreg() < 0) return -1;
    cm_entf(L_CMD, tulvmd_lcmd);
    cm_entf(L_RDCFG, tulvmd_rdcfg);
    if (mon_entreq() < 0) return startfail("monitor request handlers not installed");
    setsigs(mgr_sigfn, nullptr, sigcore);
    // the start-up log first: the log's line is what a starter waits for
    mgrlogwr("tulvmd: ready\n");
    dg_logf("tulvmd: ready\n");
    return 0;
}

int tulvmd_loop() {
    tm_run run{};
    for (;;) {
        // tm_dispatch runs one due timer and rounds the wait it proposes to
        // whole ticks (two when more are due): the input wait runs to the
        // first expiry itself, so due timers follow each other with only an
        // input check between them and none fires a tick late.
        const int32_t proposed = tm_dispatch();
        if (cm_lepfd() < 0) return -1;
        int ready = cm_reqwaitms(tm_waitms(&run, proposed));
        if (ready == 1 && cm_recvstep() < 0) return -1;
        if (ready == 2 && cmr_recvstep() < 0) return -1;
    }
}
