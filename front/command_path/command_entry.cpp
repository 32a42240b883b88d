// Entry of the command executable: prepares the process and runs the command
// loop with the four callbacks of the pair-event commands.
#include "front/loop/command_loop.h"
#include "front/loop/pair_event_commands.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "transport/client_link.h"
#include "transport/ip_command_client.h"
#include "transport/local_endpoint.h"

int ppevt_main(int argc, char** argv) {
    dg_setstdhooks(cmdlogwr, cmdlogwr);
    scmcwsinit();  // its failure is logged there; start-up goes on
    // A disk may be reached through an IP command device ("IPCMD-" names):
    // the drive scans and the drive form inquire it through the pass-through.
    scsipt_register(&ipcmd_scsipt_backend);
    ctl_ops ops{ppevt_init, ppevt_getopt, ppevt_exec, ppevt_exit};
    int result = ctl_main(argc, argv, &ops);
    if (ctl_dgopen) dg_exit();
    if (ctl_linkopen) cm_close();
    cmdlogwr(nullptr);
    return static_cast<int>(static_cast<unsigned>(result) & 0xFFu);
}
