// Processes, signals and the environment on Linux: running a shell command,
// starting a child program without waiting, the standard streams on
// /dev/null, a small table of child processes, the handlers of the five
// signals the suite cares about (15, 2: the termination pair; 4, 8, 11: the
// fatal three), the core handler that leaves "core_<host>_<pid>" behind before
// aborting, the debug wait that ends an internal assertion failure, and
// setting an environment variable.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>

using os_sighandler = void (*)(int);

// Runs text through "/bin/sh -c text" and waits (the one place a shell runs:
// the text is the operator's own command). Returns the command's exit
// status (0..255; 128+n when killed by signal n), or 1 when the shell could
// not be started or waited for (a "system()" record is reported and cleared).
int os_system(const char* text);

// Logs "_spawnvp() <argv[0]> using <path> [CWD=<dir>]" and starts path
// (searched in PATH when it has no '/') with argv without waiting; no shell.
// Returns the child's process id, or -1 with errno set (no record).
pid_t spawnchild(const char* path, char* const argv[]);

// Instance side: umask 0, cd "/" then TULVM_EXECCWD, and spawnchild with
// TULVM_EXECPATH. -1 (message and "_spawnvp" record reported) or the child.
pid_t execchild(char* const argv[]);

// Points descriptors 0, 1 and 2 at /dev/null. 0, or -1 when /dev/null
// cannot be opened (nothing changed then).
int stdionull();

int childreg(pid_t pid);     // 0 stored; -1 for 0 or a full table (5 slots)
void childunreg(pid_t pid);  // frees the slot holding pid, if any
// Waits for the child: 3 when the wait fails or it ended with status 1,
// otherwise 4.
int childwait(pid_t pid);
int childalive(pid_t pid);  // 1 while the child runs, else 0 (never reaps it)
int nocmmode();             // non-zero when TULVMGR_NOCM is set (read once)

// Sets name=value (an empty value still sets it). 0, or -1 with a pending
// record ("NULL parameter.", "Memory failure." or a "putenv" call record).
int os_setenv(const char* name, const char* value);

struct sigact_rec {
    os_sighandler handler;
};
int setsignal(int sig, os_sighandler handler, os_sighandler* prev);
void sigact_init(sigact_rec* rec, os_sighandler handler, int sig);
int sigact_set(int sig, const sigact_rec* rec, os_sighandler* prev);

// termination handler (null: default) for 15 and 2, fatal handler (null:
// default) for 4, 8 and 11; the core flag is set when fatal is sigcore (and
// left as it was otherwise). 0.
// setsigs also prepares what the handlers need (dg_sigprep, cmdlog_sigprep,
// the core directory texts); call it outside a handler.
// resetsigs only installs (sigaction): safe inside a handler.
int setsigs(os_sighandler term, os_sighandler unused, os_sighandler fatal);
int resetsigs(os_sighandler term, os_sighandler unused, os_sighandler fatal);

// Core handler (async-signal-safe): with the core flag set resets the five
// signals, enters <root>/TULVM/log/curlog (curlog<N> with an instance
// number N; made with its parents when
// missing; when it cannot be entered no directory is made), then the parent of
// the shared log directory when one is known, creates "core_<host>_<pid>"
// (0755), enters it when it is a real directory of ours, and aborts.
void sigcore(int sig);

// Never returns: "<pid>:debug\n" every 10 s.
[[noreturn]] void dbgwait(int sig);

// An internal assertion failure: "Assert (<cond>) failed at line <line> in
// file <file>\n", the error entry "[TULVM_004] ...", then dbgwait.
[[noreturn]] void os_assertfail(const char* cond, int line, const char* file);
// The assertion line names the word "condition", not the expression; line and
// file tell which assertion failed.
#define TULV_ASSERT(c) ((c) ? (void)0 : os_assertfail("condition", __LINE__, __FILE__))

// Test seam: clears the child table, the core flag and the cached values.
void stulvmp_reset();
// The core directory that sigcore creates under its chosen parent.
const char* stulvmp_corename();
