// Usage text of the pair-event commands (-h, and after an unknown option).
#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "platform/identity.h"
#include "platform/number_text.h"

namespace {

// Shared by PPEVT_HOLD and PPEVT_PROBE, the two commands for which opt_force accepts a force
// option.
void force_lines() {
    ctl_outf(" -F%s [mun#]   Specify the force operation for cascading %s/YJ_VOL\n", "TULV",
             "TULV");
    ctl_outf(" -F%s [mun#]   Specify the force operation for cascading %s_VOL\n", "KESP", "KESP");
}

}  // namespace

// Prints the lines common to all commands, then the group and device options, then those of the
// current command, chosen by the cmdid in ppevt_maincmd. Nothing is printed once cmd_msgout is 0,
// so a -nomsg ahead of -h silences the help as well.
void ppevt_usage(const char* prog) {
    if (!cmd_msgout) return;
    int id = ppevt_maincmd.cmdid;
    ctl_outf("Model  : %s\n", getmodel());
    ctl_outf("Ver&Rev: %s\n", getverstr());
    // Shows the mode as it stands at this moment, so a -F option accepted earlier on the line
    // changes the name printed here.
    ctl_outf("Usage  : %s [options] for %s\n", prog, getmodename(ppevt_maincmd.copymode));
    ctl_outf(" -h     Help/Usage\n");
    ctl_outf(" %s[#]  Set to TULVMINST#\n", "-I");
    ctl_outf(" %s[#] or %s[#] Set to TULV mode [and TULVMINST#]\n", "-IT", "-IBW");
    ctl_outf(" %s[#] or %s[#] Set to KESP mode [and TULVMINST#]\n", "-IK", "-IXR");
    ctl_outf(" -z     Set to the interactive mode\n");
    ctl_outf(" -zx    Set to the interactive mode and TULVM monitoring\n");
    ctl_outf(" -q     Quit(Return to main())\n");
    ctl_outf(" -xh    Help/Usage for SUB commands\n");
    ctl_outf(" -x <command> <arg> ... Specify the SUB command\n");

    // PPEVT_SHED is left out because it prints its own variants below, with the s suffix for the
    // second record.
    if (id == PPEVT_HOLD || id == PPEVT_PROBE || id == PPEVT_FRESH || id == PPEVT_SEIZE ||
        id == PPEVT_DRAIN) {
        ctl_outf(" -g <group>    Specify the group_name\n");
        ctl_outf(" -d <pair Vol> Specify the pair_volume_name\n");
        ctl_outf(" -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n");
        ctl_outf(
            " -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n");
        ctl_outf(" -nomsg        Not display message of %s\n", prog);
    }
    switch (id) {
        case PPEVT_HOLD:
            ctl_outf(" -nowait[s]    Set to the No_wait_mode\n");
            ctl_outf(
                " -s <status>...  Specify the status_name(smpl/copy/pair/psus/psuse(psue)) for "
                "waiting on PVOL\n");
            // The names differ from the -s line in one place, ssus for psus, matching the message
            // opt_status prints for each side.
            ctl_outf(
                " -ss <status>... Specify the status_name(smpl/copy/pair/ssus/psuse(psue)) for "
                "waiting on SVOL\n");
            ctl_outf(" -t <timeout> [interval] Specify the Wait_time\n");
            ctl_outf(" -l            Specify the local only\n");
            force_lines();
            break;
        case PPEVT_DRAIN:
            ctl_outf(" -nowait       Set to the No_wait_mode\n");
            // The unit differs from the other commands: opt_timeout multiplies the value by 10
            // here and by 100 elsewhere.
            ctl_outf(" -t <timeout>  Specify the Wait_time at 100ms\n");
            ctl_outf(" -m <Q-Marker> Specify the Q-Marker in hexadecimal\n");
            ctl_outf(" -fq           Displays the number of remaining Q-Marker in CTG.\n");
            break;
        case PPEVT_WATCH:
            ctl_outf(" -D          Set to the Default_mode\n");
            ctl_outf(" -allsnd     Set to the All_send_mode\n");
            ctl_outf(" -resevt     Set to the Reset_mode \n");
            ctl_outf(" -nowait     Set to the No_wait_mode\n");
            ctl_outf(
                " -s <status> ...  Specify the status_name(smpl/copy/pair/psus/psuse(psue))\n");
            break;
        case PPEVT_PROBE:
            ctl_outf(" -c            Specify the Remote_volume_check\n");
            // Takes no status names here: for this command opt_status reads a bare -ss as the
            // request for encoding, while -ss with names sets a wait list.
            ctl_outf(" -ss           Specify the Encode of pair_status\n");
            force_lines();
            break;
        case PPEVT_SEIZE:
            ctl_outf(" -S            Specify the SVOL-Takeover\n");
            ctl_outf(" -l            Specify the takeover by the PVOL host only\n");
            ctl_outf(" -t <timeout>  Specify the Wait_time\n");
            break;
        case PPEVT_SHED:
            // The optional s makes opt_group and opt_device fill ppevt_seccmd instead of
            // ppevt_maincmd, so one line can name two volumes or groups.
            ctl_outf(" -g[s] <group>    Specify the group_name\n");
            ctl_outf(" -d[s] <pair Vol> Specify the pair_volume_name\n");
            ctl_outf(
                " -d[g][s] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n");
            ctl_outf(
                " -d[g][s] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' "
                "option\n");
            // Repeated because this command skips the common block that carries the line for the
            // others.
            ctl_outf(" -nomsg        Not display message of %s\n", prog);
            ctl_outf(" -t <timeout>  Specify the Wait_time for twinrejoin\n");
            // opt_journal takes a jid from 0 to 255 and refuses both options while the copy mode
            // is local.
            ctl_outf(" -jp <jid> -js <jid> Specify the journal group ID for YJ\n");
            break;
        // A command id without a case gets only the common lines, which keeps the help usable for
        // it.
        default:
            break;
    }
}
