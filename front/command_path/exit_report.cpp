// Exit codes and the exit reporter: the message and the cause and action
// text of every EX_ code, and the exit callback that writes them to the
// command log and standard error.
#include "front/command_path/exit_report.h"

#include <cstdio>
#include <cstring>

#include "front/loop/command_loop.h"
#include "front/loop/pair_event_commands.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/number_text.h"

namespace {

// Row 0 and the rows without a code of their own point to this text, so a lookup by an unknown
// code still gives a printable message and not a null pointer.
constexpr const char* UW = "[EX_UNWERR] Unknown Error code";
// This is the cause text for the same rows. It names the log variable without a %s, so these rows
// must stay out of logdir_rows.
constexpr const char* UC =
    "[Cause ]:This error is a wrongness error code.\n"
    "[Action]:Please collect the TULVM error logs(TULVM_LOG) and trace data,and send them to the "
    "service "
    "personnel.\n";

// Rows whose cause text takes the log directory.
constexpr int logdir_rows[] = {8, 13, 15, 16, 18, 19, 22, 30, 35};

}  // namespace

// The macros fill the unused rows at the end of the message table. They expand to plain
// comma-separated entries, so they only make sense inside an initializer, and they are undefined
// again after the tables.
#define UW4 UW, UW, UW, UW
// Three blocks of 16, three of 4 and two single entries make 62 rows, which is exactly 66 to 127.
// When a new code takes row 66, the filler has to shrink by one entry.
#define UW16 UW4, UW4, UW4, UW4
// The cause table has its own filler of the same sizes, so that both tables end at the same row. A
// change to one filler needs the same change in the other.
#define UC4 UC, UC, UC, UC
#define UC16 UC4, UC4, UC4, UC4

// The row number is the negated exit code: -9 finds row 9, which is EX_ENOENT. Position is the
// only link between code and text, so a row inserted in the middle shifts the meaning of all codes
// behind it. Neighbouring string literals without a comma form a single row, as in row 14, which
// is written in three pieces. More than EX_NROWS entries do not compile, while missing ones would
// be null pointers at the end.
const char* const ex_msgtbl[EX_NROWS] = {
    UW,
    "[EX_COMERR] Can't be communicated with TULV manager",
    "[EX_REQARG] Required Arg list",
    "[EX_INVARG] Invalid argument",
    "[EX_UNWOPT] Unknown option",
    "[EX_ATTTUL] Can't be attached to TULV manager",
    "[EX_ATTDBG] Can't be attached to a Debug layer",
    "[EX_INVNAM] Invalid name of option",
    "[EX_OPTINV] A specified option is invalid",
    "[EX_ENOENT] No such device or group",
    "[EX_ENODEV] No such device",
    "[EX_ENOMEM] Not enough core",
    "[EX_ERANGE] Result too large",
    "[EX_ENAMLG] File name too long",
    "[EX_ENORMT] No remote host alive for remote commands or Remote Zentrava might be blocked "
    "(sleeping) on an "
    "existing I/O.",
    "[EX_INVMOD] Invalid RAID command mode",
    "[EX_INVCMD] Invalid RAID command",
    "[EX_ENOGRP] No such group",
    "[EX_UNWCOD] Unknown function code",
    "[EX_CMDIOE] Control command I/O error",
    "[EX_ENQVOL] Unmatched volume status within the group",
    "[EX_EVOLCE] Pair Volume combination error",
    "[EX_EWSUSE] Pair suspended at WAIT state",
    "[EX_EWSTOT] Timeout waiting for specified status",
    "[EX_EWSLTO] Timeout waiting for specified status on the local host",
    "[EX_ESTMON] TULVM Monitor stopped",
    "[EX_UNWCMD] Unknown command",
    "[EX_INCSTG] Inconsistent status in group",
    "[EX_INVSTP] Invalid pair status",
    "[EX_ENLDEV] No such LDEV within the RAID",
    "[EX_INVRCD] Invalid return code",
    "[EX_VOLCUR] S-Vol currency error",
    "[EX_VOLCUE] Local Volume currency error",
    "[EX_VOLCRE] Local and Remote Volumecurrency error",
    "[EX_INVVOL] Invalid Volume status",
    "[EX_CMDRJE] An order to the control/command device was rejected",
    "[EX_INVMUN] Invalid mu# with TULV/YJ or WEXPAN",
    "[EX_ENOUNT] No such RAID unit",
    "[EX_ENQSER] Unmatched Serial# vs RAID unitID",
    "[EX_ENOCTG] Not enough CTgroups in RAID",
    "[EX_EXTCTG] Extended CT group across RAIDs ",
    "[EX_ENXCTG] No CTgroups left for OPEN Vol use",
    "[EX_ENQCTG] Unmatched CTGID within the group",
    "[EX_ENPERM] Permission denied with the LDEV",
    "[EX_ENQSIZ] Unmatched volume size for pairing",
    "[EX_ERPERM] Permission denied with the RAID",
    "[EX_ENOSUP] Micro code not supported",
    "[EX_ESVOLD] SVOL denied due to be disabling",
    "[EX_EPRORT] Mode changes denied due to retention time",
    "[EX_ESPERM] Permission denied with the SLPR",
    "[EX_ENOPOL] Not enough Pool in RAID",
    "[EX_ENOOBJ] No such Object in the RAID",
    "[EX_ENQCLP] Unmatched CLPR with JNL and Volume",
    "[EX_EPPERM] Permission denied with the privilege",
    "[EX_ENAUTH] Authentication failed with User",
    "[EX_EGPERM] Permission denied with the Resource Group",
    "[EX_EACCES] Access denied with Lock/Unlock",
    "[EX_CTXCHK] Context Check error",
    "[EX_CHGOBJ] Objects was changed while referring",
    "[EX_CONCHK] Connection check error",
    "[EX_ESNRDY] This command cannot be executed in this session. Check if storage system is ready "
    "and login "
    "again.",
    "[EX_ESSINV] The session information is invalid. Login again.",
    "[EX_IDEXHA] There is no available request ID.",
    "[EX_INVSUM] The check sum of the specified paramter is invalid. Check if the specified "
    "parameter is "
    "correct.",
    "[EX_RSIDEX] There is no available ID.",
    "[EX_EXMULT] The number of operations executed in the storage system has reached the upper "
    "limit. Try "
    "again later.",
    // 66..127
    UW16,
    UW16,
    UW16,
    UW4,
    UW4,
    UW4,
    UW,
    UW,
};

// The rows follow the message table, so a code finds its message and its cause under the same
// number. Rows listed in logdir_rows serve as format strings and contain exactly one %s, for the
// log directory; a literal percent sign in them would have to be doubled. The other rows are
// printed as plain text. A row that gains or loses its %s must therefore be added to or removed
// from logdir_rows in the same change.
const char* const ex_causetbl[EX_NROWS] = {
    UC,
    // -1 EX_COMERR
    "[Cause ]:The command could not communicate with TULV manager.\n"
    "[Action]:Please confirm if TULV manager is running, and if the instance number(TULVMINST) is "
    "correct.\n",
    // -2 EX_REQARG
    "[Cause ]:An option or arguments of an option are not sufficient.\n"
    "[Action]:Please designate the correct option using the -h option.\n",
    // -3 EX_INVARG
    "[Cause ]:An option or arguments of an option are incorrect.\n"
    "[Action]:Please designate the correct option using the -h option.\n",
    // -4 EX_UNWOPT
    "[Cause ]:A designated option is not supported by this command.\n"
    "[Action]:Please designate the correct option using the -h option.\n",
    // -5 EX_ATTTUL
    "[Cause ]:The command could not be attached to TULV manager.\n"
    "[Action]:Please confirm if TULV manager is running, and if the instance number(TULVMINST) is "
    "correct.\n",
    // -6 EX_ATTDBG
    "[Cause ]:The command could not start the debug layer with the log directory of TULV manager.\n"
    "[Action]:Please confirm if TULV manager is running, and if the log directory(TULVM_LOG) and "
    "the trace "
    "variables(TULVC_TRCSZ,TULVC_TRCLVL) are correct.\n",
    // -7 EX_INVNAM
    "[Cause ]:The name of an option or of its argument is incorrect.\n"
    "[Action]:Please designate the correct name using the -h option.\n",
    // -8 EX_OPTINV
    "[Cause ]:Detected contradiction in information which RAID reported.\n"
    "[Action]:Please collect TULVM error logs(TULVM_LOG=%s) and trace data,and send them to "
    "service "
    "personnel.\n",
    // -9 EX_ENOENT
    "[Cause ]:The designated device or group is not described in the configuration file.\n"
    "[Action]:Please confirm the device or group name with the configuration file of TULV "
    "manager.\n",
    // -10 EX_ENODEV
    "[Cause ]:The designated device is not described in the configuration file.\n"
    "[Action]:Please confirm the device name with the configuration file of TULV manager.\n",
    // -11 EX_ENOMEM
    "[Cause ]:Memory could not be allocated for the command.\n"
    "[Action]:Please confirm the memory in use on the system, and retry the command.\n",
    // -12 EX_ERANGE
    "[Cause ]:A designated value is out of its range.\n"
    "[Action]:Please designate a value within its range using the -h option.\n",
    // -13 EX_ENAMLG
    "[Cause ]:An error which doesn't exist.\n"
    "[Action]:Please collect TULVM error logs(TULVM_LOG=%s) and trace data,and send them to "
    "service "
    "personnel.\n",
    // -14 EX_ENORMT
    "[Cause ]:No remote host answered for the remote command, or the remote TULV manager is busy "
    "on an I/O.\n"
    "[Action]:Please confirm if TULV manager on the remote host is running, and the network "
    "between the "
    "hosts.\n",
    // -15 EX_INVMOD
    "[Cause ]:Detected a contradiction for a command.\n"
    "[Action]:Please collect TULVM error logs(TULVM_LOG=%s) and trace data,and send them to "
    "service "
    "personnel.\n",
    // -16 EX_INVCMD
    "[Cause ]:Detected a contradiction for a command.\n"
    "[Action]:Please confirm if AL-PA on the specified port is set, if so, please collect TULVM "
    "error "
    "logs(TULVM_LOG=%s) and trace data,and send them to the service personnel.\n",
    // -17 EX_ENOGRP
    "[Cause ]:The designated group is not described in the configuration file.\n"
    "[Action]:Please confirm the group name with the configuration file of TULV manager.\n",
    // -18 EX_UNWCOD
    "[Cause ]:Detected contradiction for a command.\n"
    "[Action]:Please collect the TULVM error logs(TULVM_LOG=%s) and trace data,and send them to "
    "the service "
    "personnel.\n",
    // -19 EX_CMDIOE
    "[Cause ]:A Read/Write to the command device failed with an I/O error on In-band/Out-of-band.\n"
    "[Action]:Please refer to the syslog file for In-band, and/or check if the remote "
    "TULVM(\\\\.\\IPCMD-IPaddr-Port) on Out-of-band is performing.If this trouble doesn't resolve, "
    "then "
    "collect TULVM error logs(TULVM_LOG=%s) and trace data,and send them to service personnel.\n",
    // -20 EX_ENQVOL
    "[Cause ]:The status of the volumes within the group is not the same.\n"
    "[Action]:Please confirm the pair status of every volume in the group with the twinprobe "
    "command.\n",
    // -21 EX_EVOLCE
    "[Cause ]:The combination of the volumes of the pair is not correct.\n"
    "[Action]:Please confirm the P-VOL and S-VOL of the pair in the configuration files of both "
    "hosts.\n",
    // -22 EX_EWSUSE
    "[Cause ]: Detected a suspended status (PSUE) for the paired volume, before it made it to the "
    "designated "
    "status.\n"
    "[Action]:Please Issue the twinrejoin command manually to the identified failed paired volume "
    "to try to "
    "recover it.If this trouble doesn't resolve,and then collect the TULVM error "
    "logs(TULVM_LOG=%s) and "
    "trace data,and send them to the service personnel.\n",
    // -23 EX_EWSTOT
    "[Cause ]:Detected a time out, before it made it to the designated status.\n"
    "[Action]: Please increase the value of the timeout using the -t option.\n",
    // -24 EX_EWSLTO
    "[Cause ]:Timeout error because the remote didn't notify about expected status in time.\n"
    "[Action]:Please confirm if TULV manager on the remote host is running.\n",
    // -25 EX_ESTMON
    "[Cause ]:The monitor of TULV manager stopped while the command waited.\n"
    "[Action]:Please confirm if TULV manager is running, and retry the command.\n",
    // -26 EX_UNWCMD
    "[Cause ]:An unknown command was attempted.\n"
    "[Action]:Please confirm the command name.\n",
    // -27 EX_INCSTG
    "[Cause ]:The status of the pairs within the group is inconsistent.\n"
    "[Action]:Please confirm the pair status of every volume in the group with the twinprobe "
    "command.\n",
    // -28 EX_INVSTP
    "[Cause ]:The pair status of the target volume does not allow this operation.\n"
    "[Action]:Please confirm the pair status of the target volume with the twinprobe command.\n",
    // -29 EX_ENLDEV
    "[Cause ]:The designated LDEV is not defined in the RAID, or is not mapped to a port.\n"
    "[Action]:Please confirm the Seq#, LDEV# and port of the volume in the RAID and in the "
    "configuration "
    "file.\n",
    // -30 EX_INVRCD
    "[Cause ]:Wrong return code.\n"
    "[Action]:Please collect the TULVM error logs(TULVM_LOG=%s) and trace data,and send them to "
    "the service "
    "personnel.\n",
    // -31 EX_VOLCUR
    "[Cause ]:The data of the S-VOL is not current.\n"
    "[Action]:Please confirm the pair status of the S-VOL, and make the pair current before using "
    "the "
    "S-VOL.\n",
    // -32 EX_VOLCUE
    "[Cause ]:The data of the local volume is not current.\n"
    "[Action]:Please confirm the pair status of the local volume with the twinprobe command.\n",
    // -33 EX_VOLCRE
    "[Cause ]:The data of the local and the remote volume is not current.\n"
    "[Action]:Please confirm the pair status of both volumes with the twinprobe command.\n",
    // -34 EX_INVVOL
    "[Cause ]:The status of the volume does not allow this operation.\n"
    "[Action]:Please confirm the status of the volume with the twinprobe command.\n",
    // -35 EX_CMDRJE
    "[Cause ]: An order to the command(control) device failed,or was rejected.\n"
    "[Action]:Please confirm the following items.If this trouble doesn't resolve,then collect "
    "TULVM error "
    "logs(TULVM_LOG=%s) and Remote TULVM logs,and send them to service personnel.\n"
    "(1) Check if the 'TULV or WEXPAN function' is installed in the RAID.\n"
    "(2) Check if the RCP and LCP are installed in the RAID.\n"
    "(3) Check if the path between the RAID CUs is established by using the SVP.\n"
    "(4) Check if the pair target volume is an appropriate status.\n",
    // -36 EX_INVMUN
    "[Cause ]:The MU# of the volume is out of the range that the RAID supports.\n"
    "[Action]:Please confirm the MU# of the volume in the configuration file and the function of "
    "the RAID.\n",
    // -37 EX_ENOUNT
    "[Cause ]:The designated RAID unit is not described in the configuration file.\n"
    "[Action]:Please confirm the unit ID and the command device in the configuration file.\n",
    // -38 EX_ENQSER
    "[Cause ]:The Serial# of the RAID does not match the unit ID of the configuration file.\n"
    "[Action]:Please confirm the Serial# of the volumes and the unit ID in the configuration "
    "file.\n",
    // -39 EX_ENOCTG
    "[Cause ]:No more CT groups can be allocated in the RAID.\n"
    "[Action]:Please delete unused CT groups, or confirm the number of CT groups that the RAID "
    "supports.\n",
    // -40 EX_EXTCTG
    "[Cause ]:The CT group of the group extends across RAIDs.\n"
    "[Action]:Please confirm that the volumes of the group are in one RAID.\n",
    // -41 EX_ENXCTG
    "[Cause ]:No CT group is left for OPEN volumes in the RAID.\n"
    "[Action]:Please delete unused CT groups, or confirm the CT groups used by other volumes.\n",
    // -42 EX_ENQCTG
    "[Cause ]:The CTGID of the volumes within the group is not the same.\n"
    "[Action]:Please confirm the CTGID of every volume in the group with the twinprobe command.\n",
    // -43 EX_ENPERM
    "[Cause ]:The LDEV is not permitted for this operation.\n"
    "[Action]:Please confirm the attribute and the protection of the LDEV in the RAID.\n",
    // -44 EX_ENQSIZ
    "[Cause ]:The size of the P-VOL and the S-VOL does not match.\n"
    "[Action]:Please confirm the size of the volumes of the pair.\n",
    // -45 EX_ERPERM
    "[Cause ]:The RAID is not permitted for this operation.\n"
    "[Action]:Please confirm the type and the settings of the RAID.\n",
    // -46 EX_ENOSUP
    "[Cause ]:The micro code of the RAID does not support this function.\n"
    "[Action]:Please confirm the micro code version of the RAID.\n",
    // -47 EX_ESVOLD
    "[Cause ]:The S-VOL is denied because it is disabled.\n"
    "[Action]:Please confirm the S-VOL settings of the volume in the RAID.\n",
    // -48 EX_EPRORT
    "[Cause ]:The mode change is denied because of the retention time of the volume.\n"
    "[Action]:Please confirm the retention time of the volume in the RAID.\n",
    // -49 EX_ESPERM
    "[Cause ]:The SLPR of the volume is not permitted for this operation.\n"
    "[Action]:Please confirm the SLPR settings of the volume and the command device in the RAID.\n",
    // -50 EX_ENOPOL
    "[Cause ]:No pool with enough capacity is available in the RAID.\n"
    "[Action]:Please confirm the pool settings and the pool capacity in the RAID.\n",
    // -51 EX_ENOOBJ
    "[Cause ]:The designated object does not exist in the RAID.\n"
    "[Action]:Please confirm the designated object in the RAID.\n",
    // -52 EX_ENQCLP
    "[Cause ]:The CLPR of the journal and the volume does not match.\n"
    "[Action]:Please confirm the CLPR of the journal and the volume in the RAID.\n",
    // -53 EX_EPPERM
    "[Cause ]:The user does not have the privilege for this operation.\n"
    "[Action]:Please confirm the role of the user account in the RAID.\n",
    // -54 EX_ENAUTH
    "[Cause ]:The authentication of the user failed on the RAID.\n"
    "[Action]:Please confirm the user name and the password, and login again.\n",
    // -55 EX_EGPERM
    "[Cause ]:The resource group of the volume is not permitted to the user.\n"
    "[Action]:Please confirm the resource groups that are assigned to the user account in the "
    "RAID.\n",
    // -56 EX_EACCES
    "[Cause ]:The access is denied because the resource is locked.\n"
    "[Action]:Please confirm the lock of the resource group, and retry the command.\n",
    // -57 EX_CTXCHK
    "[Cause ]:A context check error was detected by the RAID.\n"
    "[Action]:Please confirm the designated parameters, and retry the command.\n",
    // -58 EX_CHGOBJ
    "[Cause ]:The objects were changed while they were referred.\n"
    "[Action]:Please retry the command after the configuration change has ended.\n",
    // -59 EX_CONCHK
    "[Cause ]:A connection check error was detected.\n"
    "[Action]:Please confirm the connection to the RAID, and retry the command.\n",
    // -60 EX_ESNRDY
    "[Cause ]:The session is not ready for this command.\n"
    "[Action]:Please confirm if the storage system is ready, and login again.\n",
    // -61 EX_ESSINV
    "[Cause ]:The session information is invalid.\n"
    "[Action]:Please login again.\n",
    // -62 EX_IDEXHA
    "[Cause ]:No request ID is left in the RAID.\n"
    "[Action]:Please wait for the running requests to end, and retry the command.\n",
    // -63 EX_INVSUM
    "[Cause ]:The check sum of the designated parameter is invalid.\n"
    "[Action]:Please confirm the designated parameter, and retry the command.\n",
    // -64 EX_RSIDEX
    "[Cause ]:No ID is left in the RAID.\n"
    "[Action]:Please delete unused objects, and retry the command.\n",
    // -65 EX_EXMULT
    "[Cause ]:The number of operations executed in the storage system has reached the upper "
    "limit.\n"
    "[Action]:Please try again later.\n",
    // 66..127
    UC16,
    UC16,
    UC16,
    UC4,
    UC4,
    UC4,
    UC,
    UC,
};

#undef UW4
#undef UW16
#undef UC4
#undef UC16

static_assert(sizeof ex_msgtbl / sizeof ex_msgtbl[0] == EX_NROWS);

namespace {

// Both tables and the log directory test go through this mapping, so they agree on the row for any
// code.
int exrow(int code) {
    // Codes from -1 down to -(EX_NROWS - 1) give their own row; zero, positive and lower codes
    // give row 0. With 128 rows, -9 gives 9 and -127 gives 127, while -128 and 3 give 0. The range
    // is tested before the sign is changed, so even the lowest int, which has no positive
    // counterpart, is never negated.
    return (code < 0 && code >= -(EX_NROWS - 1)) ? -code : 0;
}

}  // namespace

// The result points to a constant text that lives as long as the process, so the caller neither
// frees nor changes it. A code outside the table gets the EX_UNWERR text.
const char* ex_msg(int code) {
    return ex_msgtbl[exrow(code)];
}

// The answer tells ex_cause whether a row may be used as a format string. For example, -19 gives 1
// because row 19 is listed, and -20 gives 0.
int ex_cause_haslogdir(int code) {
    // The code is mapped first, so an unknown one is tested as row 0. That row is not listed, and
    // its text is taken as it stands.
    int row = exrow(code);
    for (int r : logdir_rows)
        if (r == row) return 1;
    return 0;
}

// The text is built in the caller's buffer, since some rows need the log directory put in. The
// result is either that buffer or a constant empty string, so it can go straight into a print
// call, but it is valid only as long as the buffer and must not be freed.
const char* ex_cause(int code, const char* logdir, char* buf, int size) {
    // Without a buffer, or with a size of zero or less, nothing is written. The test also has to
    // come before the casts below, where a negative size would turn into a huge one.
    if (!buf || size <= 0) return "";
    const char* text = ex_causetbl[exrow(code)];
    // Only a listed row is passed as the format itself, with the directory as its one argument and
    // an empty text in place of a null directory. Any other row goes through "%s", so a percent
    // sign in it is printed as it is. In both cases snprintf cuts a text that is too long and
    // still ends it with a zero byte.
    if (ex_cause_haslogdir(code))
        std::snprintf(buf, static_cast<size_t>(size), text, logdir ? logdir : "");
    else
        std::snprintf(buf, static_cast<size_t>(size), "%s", text);
    return buf;
}

// The sign of the result decides the report. Zero and above leave at most one line in the log and
// nothing on standard error. A negative result is an EX_ code: the log gets the status, the
// message and the cause with its action, and standard error gets the short message. The third
// parameter is not used.
void ppevt_exit(const char* prog, int result, int32_t*) {
    // A process hands only the low eight bits of its result to the system, and ppevt_main applies
    // the same mask. The log therefore shows the number that a shell sees: -1 becomes 255, -23
    // becomes 256 - 23 = 233, and a result of 0 to 127 stays as it is.
    unsigned status = static_cast<unsigned>(result) & 0xFFu;
    // A positive result counts as an outcome and not as an error, so no text is looked up for it.
    if (result >= 0) {
        // With a command log size of zero, a run without error leaves no trace at all. The error
        // path below does not make this test.
        if (getcmdlogsz() == 0) return;
        dg_setcmdhdr(nullptr, 0, nullptr);
        // The line is written only if chkcmdconf agrees for this program and result, so a run
        // without error may also stay out of the log for that reason.
        if (chkcmdconf(prog, result)) dg_logf("[%s][exit(%u)]\n", prog, status);
        return;
    }
    // From here the result is negative. A code below the table still gets a message through row 0,
    // so the report is complete for any negative number.
    const char* msg = ex_msg(result);
    // The log line carries the masked status as well as the message. The name in brackets, such as
    // EX_EWSTOT, tells which code stands behind the number 233.
    dg_logf("[%s][exit(%u)]\n%s\n", prog, status, msg);
    // The cause texts are a few hundred characters long, which leaves ample room for the directory
    // put into them. A very long directory would cut the end of the text but not overrun the
    // buffer.
    char cause[2048];
    // The finished text is passed as an argument and not as the format, because the directory in
    // it comes from outside and may contain percent signs. The cause goes to the log alone, which
    // is why the user is pointed there below.
    dg_msgf("%s", ex_cause(result, getlogdir(), cause, sizeof cause));
    // Standard error gets the program name and the one-line message, without the status and the
    // cause.
    ctl_errf("%s: %s\n", prog, msg);
    // If the command log already goes to standard error, the user has the details in view, and a
    // pointer to the log file is left out.
    if (!cmdlog_tostderr())
        ctl_errf("Refer to the command log(%s) for details.\n", getcmdlogf());
}
