// The usage text of every command, byte for byte, as "-h" prints it, and the
// header-only text of a name that selects no command.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "platform/instance_number.h"
#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

namespace {

// Builds the expected usage text from shared pieces and compares it with what the commands really
// print. golden() starts from header() and appends the option lines of the named command, taking
// target() and force where commands share wording. One test runs each command with "-h" and checks
// status, standard error and standard output; the other calls the usage routine directly and
// catches its output by pointing descriptor 1 at a temporary file. Comparison is exact, so a
// changed space or line order in either place fails.
std::string header(const std::string& prog) {
    return "Model  : Zentrava/WindowsNT/x64\n"
           "Ver&Rev: 01-49-03/01\n"
           "Usage  : " +
           prog +
           " [options] for TULV\n"
           " -h     Help/Usage\n"
           " -I[#]  Set to TULVMINST#\n"
           " -IT[#] or -IBW[#] Set to TULV mode [and TULVMINST#]\n"
           " -IK[#] or -IXR[#] Set to KESP mode [and TULVMINST#]\n"
           " -z     Set to the interactive mode\n"
           " -zx    Set to the interactive mode and TULVM monitoring\n"
           " -q     Quit(Return to main())\n"
           " -xh    Help/Usage for SUB commands\n"
           " -x <command> <arg> ... Specify the SUB command\n";
}

// Volume selection lines shared by five commands. prog goes into the -nomsg line, so the text
// differs per command even though the options do not.
std::string target(const std::string& prog) {
    return " -g <group>    Specify the group_name\n"
           " -d <pair Vol> Specify the pair_volume_name\n"
           " -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n"
           " -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n"
           " -nomsg        Not display message of " +
           prog + "\n";
}

const char* const force =
    " -FTULV [mun#]   Specify the force operation for cascading TULV/YJ_VOL\n"
    " -FKESP [mun#]   Specify the force operation for cascading KESP_VOL\n";

// Picks the text by exact name. Each branch returns, so the order of the tests does not matter,
// but the order of the pieces inside a branch is the printed order.
std::string golden(const std::string& c) {
    std::string h = header(c);
    if (c == "twinhold")
        return h + target(c) +
               " -nowait[s]    Set to the No_wait_mode\n"
               " -s <status>...  Specify the status_name(smpl/copy/pair/psus/psuse(psue)) for "
               "waiting on PVOL\n"
               " -ss <status>... Specify the status_name(smpl/copy/pair/ssus/psuse(psue)) for "
               "waiting on SVOL\n"
               " -t <timeout> [interval] Specify the Wait_time\n"
               " -l            Specify the local only\n" +
               force;
    // No target() here: this command's text has no group or volume selection lines.
    if (c == "twinwatch")
        return h +
               " -D          Set to the Default_mode\n"
               " -allsnd     Set to the All_send_mode\n"
               " -resevt     Set to the Reset_mode \n"
               " -nowait     Set to the No_wait_mode\n"
               " -s <status> ...  Specify the status_name(smpl/copy/pair/psus/psuse(psue))\n";
    if (c == "twinprobe")
        return h + target(c) +
               " -c            Specify the Remote_volume_check\n"
               " -ss           Specify the Encode of pair_status\n" +
               force;
    if (c == "twinfresh") return h + target(c);
    if (c == "twinseize")
        return h + target(c) +
               " -S            Specify the SVOL-Takeover\n"
               " -l            Specify the takeover by the PVOL host only\n"
               " -t <timeout>  Specify the Wait_time\n";
    if (c == "twindrain")
        return h + target(c) +
               " -nowait       Set to the No_wait_mode\n"
               " -t <timeout>  Specify the Wait_time at 100ms\n"
               " -m <Q-Marker> Specify the Q-Marker in hexadecimal\n"
               " -fq           Displays the number of remaining Q-Marker in CTG.\n";
    // The selection lines are spelled out because they carry an extra [s] form that target()
    // lacks.
    if (c == "twinshed")
        return h +
               " -g[s] <group>    Specify the group_name\n"
               " -d[s] <pair Vol> Specify the pair_volume_name\n"
               " -d[g][s] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n"
               " -d[g][s] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n"
               " -nomsg        Not display message of twinshed\n"
               " -t <timeout>  Specify the Wait_time for twinrejoin\n"
               " -jp <jid> -js <jid> Specify the journal group ID for YJ\n";
    // A name matched by no branch gets the header alone; "twinctl" in the second test relies on
    // this.
    return h;
}

TEST(ppevt_usage, GoldenTextOfEveryCommand) {
    tmproot root;
    // The checks in the loop are non-fatal and print the name, so one wrong text does not hide the
    // results of later commands.
    for (const char* c : {"twinhold", "twinwatch", "twinprobe", "twinfresh", "twinseize",
                          "twindrain", "twinshed"}) {
        runres r = ppevt_run_cmd(c, {"-h"}, root.dir());
        EXPECT_EQ(r.status, 0) << c;
        EXPECT_EQ(r.err, "") << c;
        EXPECT_EQ(r.out, golden(c)) << c;
    }
}

// A name without a command never reaches -h on the command line (the command
// check refuses it first); the usage routine itself prints the header only.
TEST(ppevt_usage, NoCommandPrintsHeaderOnly) {
    ppevt_reset();
    ctlmain_reset();
    tulvinst_reset();  // the header names the instance a previous test may have set
    // Set after the resets so that none of them can overwrite the selection.
    ppevt_maincmd.cmdid = PPEVT_NONE;
    char path[] = "/tmp/tulvusageXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Empties the stdio buffer first; otherwise earlier test output still held there would land in
    // the file.
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    ppevt_usage("twinctl");
    // The text must leave the buffer while descriptor 1 still points at the file, before the next
    // line restores it.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out(4096, '\0');
    // Reads from offset 0 explicitly, since writing through the duplicated descriptor moved the
    // shared offset to the end.
    ssize_t n = pread(fd, out.data(), out.size(), 0);
    close(fd);
    unlink(path);
    // A failed read gives an empty string, which then fails the comparison.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(out, golden("twinctl"));
}

}  // namespace
