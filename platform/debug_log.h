// The debug package: log and trace output (tulvdg), the process's pending
// error records and their report (dgerr). Every module of the suite writes
// through these calls; the command side routes the log to its command log,
// the instance side to its log and trace files.
//
// Contract in short:
//  - dg_logf writes one prefixed line ("%2.2d:%2.2d:%2.2d-%05x-%08d- ") to the
//    log sink, dg_msgf writes text without prefix; both return the sink's result.
//  - dg_trace(code, cat..., 511, payload) filters by level and category; callers
//    test dg_tracing() first (flag 0x2 of the live trace control).
//  - dg_seterr records a failure; dg_prterr reports the pending records under the
//    once-per-process banner; callers clear with dg_clrerr afterwards.
#pragma once

#include <cstdarg>
#include <cstdint>

#define DG_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Trace control: travels inside the debug-control message, fixed layout.
struct dg_trcctl {
    uint32_t flags;    // 0x1 default mark, 0x2 tracing on, 0x4 not to file, 0x8 buffered
    uint8_t level;     // 0..15, a trace call is written when its level <= this
    uint8_t mask[64];  // category n on when bit (n % 8) of byte (n / 8) is set
    uint8_t fill[3];
};
static_assert(sizeof(dg_trcctl) == 72);

// Trace wrap state: bytes written since the last rewind and the size limit.
struct dg_trcwrap {
    uint32_t written;
    uint32_t limit;
};
static_assert(sizeof(dg_trcwrap) == 8);

// Largest trace or log size in KB whose byte count fits a signed 32-bit limit.
constexpr int32_t DG_WRAP_MAXKB = INT32_MAX / 1024;

enum : uint32_t {
    DG_TRC_DEFAULT = 0x1,
    DG_TRC_ON = 0x2,
    DG_TRC_NOFILE = 0x4,
    DG_TRC_BUFFERED = 0x8,
};

enum : int {
    DG_CAT_END = 511,  // ends the category list of dg_trace
    DG_CAT_ALL = 510,  // the category named by almost every call
};

// The live trace control of this process.
extern dg_trcctl dg_trcctl_live;
inline bool dg_tracing() {
    return (dg_trcctl_live.flags & DG_TRC_ON) != 0;
}

// ---- log and trace output -------------------------------------------------
using dg_hook = int (*)(const char* text);

int dg_logf(const char* fmt, ...) DG_PRINTF(1, 2);
int dg_msgf(const char* fmt, ...) DG_PRINTF(1, 2);
int dg_vmsgf(const char* fmt, va_list ap);
void dg_trace(int code, ...);
int dg_trcf(const char* fmt, ...) DG_PRINTF(1, 2);
int dg_trcmsgf(const char* fmt, ...) DG_PRINTF(1, 2);
int dg_vtrcf(const char* fmt, va_list ap);
int dg_vtrcmsgf(const char* fmt, va_list ap);
void dg_dump(int tolog, const char* title, const void* data, int len);
int dg_logout(const char* text);
int dg_trcout(const char* text);
// Writes text to standard error (descriptor 2), retrying short and
// interrupted writes: its length, or -1. Async-signal-safe.
int dg_errout(const char* text);
void dg_sethooks(dg_hook loghook, dg_hook trchook);
void dg_setstdhooks(dg_hook loghook, dg_hook trchook);
int dg_logflush();
int dg_exit();

// ---- log and trace output: the rest of the package -------------------------
// A formatted line (prefix included) longer than 2047 characters is cut there
// and its last character becomes a newline.
struct tulvfl_file;  // buffered file object (platform/buffered_file.h)

// Write callback of wrapping files (tulvfl callback record {dg_wrapwrite,
// &wrap}): keeps the file within wrap->limit bytes by blanking up to and
// including offset limit and rewinding to 0 before a piece that would pass
// it. Returns the bytes written, or a negative value with a pending record
// "Could not recycle trace file." when the blanking or rewind failed.
int dg_wrapwrite(void* wrapstate, tulvfl_file* file, const void* data, int size);
// Switches the trace file's buffering to flag DG_TRC_BUFFERED of the live
// trace control (no-op without an open trace file). 0, or -1 with a record.
int dg_trcsetbuf();
// Flushes the trace file; with defer != 0 while a trace write is in progress
// only notes the flush for dg_leave.
void dg_trcflush(int defer);
void dg_enter();   // nesting count of trace writes +1
void dg_leave();   // performs a noted flush once, then count -1
bool dg_inside();  // a trace write is in progress

struct dg_tod {
    int hour;
    int min;
    int sec;
    int usec;
};
// Local time of day for the line prefix: the wall clock (tm_walltime; the
// timers' monotonic clock has no time of day) turned into local time, with
// the microseconds of that reading (a whole number of milliseconds).
dg_tod dg_gettod();

// Shared debug area: filled by the debug start-up and the debug-control
// handler (log directory, trace control and wrap state served to commands)
// and by dg_setcmdhdr (the two command-log header lines).
struct dg_dbgarea {
    char logdir[256];
    dg_trcctl trcctl;    // trace control for commands
    dg_trcwrap trcwrap;  // trace wrap state for commands
    char hdr1[120];      // command-log header line 1 ("COMMAND ... \n")
    char hdr2[800];      // command-log header line 2 ("CMDLINE : ...\n")
};
extern dg_dbgarea dg_dbgctl;

// Routes of the two streams; each has a once-flag telling that the header
// lines went out there. dg_setcmdhdr clears all six (dg_clronce).
enum : int {
    DG_ONCE_LOGHOOK = 0,
    DG_ONCE_LOGFILE = 1,
    DG_ONCE_LOGSTD = 2,
    DG_ONCE_TRCHOOK = 3,
    DG_ONCE_TRCFILE = 4,
    DG_ONCE_TRCSTD = 5,
    DG_ONCE_COUNT = 6,
};

// Process-wide state of the output side. The start-ups (dg_init, dg_cinit)
// create the file objects and set the trace path; everything else is owned
// by debug_log.cpp.
struct dg_pkgstate {
    tulvfl_file* logfile;  // null: no log file object
    tulvfl_file* trcfile;  // may exist without a descriptor: opened on first text
    char trcpath[256];
    dg_hook loghook;  // override hooks (take precedence over the files)
    dg_hook trchook;
    dg_hook logstdhook;  // fallback hooks (used when no file is open)
    dg_hook trcstdhook;
    bool once[DG_ONCE_COUNT];
    uint16_t nest;    // trace write nesting count
    bool deferflush;  // a flush was asked for during a trace write
    bool applied;     // lastflags/lasthook hold what dg_trace last applied
    uint32_t lastflags;
    dg_hook lasthook;
};
extern dg_pkgstate dg_pkg;
extern dg_trcwrap dg_trcwrap_live;  // live trace wrap state (the trace file's)

void dg_clronce();  // clears the six once-flags
// Test seam: forgets every file object (without closing), hooks, flags,
// header lines and the shared area; the live trace control becomes zero.
void dg_pkgreset();

// ---- signal-handler side ---------------------------------------------------
// Captures what dg_siglog needs (the local-time offset) outside a handler.
// setsigs calls it; calling it again is harmless.
void dg_sigprep();
// Async-signal-safe form of dg_logf for a text without format arguments:
// builds the prefix without locale or stdio and sends prefix+text through the
// log sink (hooks must themselves be safe; cmdlogwr is once prepared).
int dg_siglog(const char* text);
// Async-signal-safe form of "Received signal(SIG=%d)%s\n" (sig, tail) through
// dg_siglog; the instance's shutdown passes the tail " on Shutting down".
int dg_siglogsig(int sig, const char* tail = "");
// Async-signal-safe end of both streams for a handler that is about to end the
// process: writes out what the trace file buffer holds and closes both
// descriptors without freeing; the objects are forgotten. Returns 0.
int dg_sigexit();

// ---- error records ----------------------------------------------------------
// Kinds of dg_seterr: 0 system call (first vararg is the call name, then a
// format), 1 system record, 2/3 generic record; +4 means text "Internal Error"
// and no format argument.
enum : int {
    DG_ERR_SYSCALL = 0,
    DG_ERR_SYSTEM = 1,
    DG_ERR_GENERIC = 2,
    DG_ERR_INTERNAL = 4,
};

struct dg_errrec {
    int64_t time;
    char srcfile[256];
    int32_t srcline;
    char text[300];
};

struct dg_syscallrec {
    char callname[100];
    int32_t errnum;
};

struct dg_errstate {
    uint32_t flags;  // 0x1 generic, 0x2 system, 0x4 system call pending
    dg_errrec generic;
    dg_errrec system;
    dg_syscallrec syscall;
};

extern dg_errstate dg_errstate_cur;

int dg_seterr(int kind, const char* srcfile, int srcline, ...);
// Records the call name and takes the error number from the source its first
// character names ('#' and '@' map to errno on this platform).
void dg_setsyscall(dg_syscallrec* rec, const char* callname);
void dg_prterr();
void dg_prterrrec(const dg_errrec* rec);
void dg_prtsyscall(const dg_syscallrec* rec);
void dg_clrerr();
// dg_prterr then dg_clrerr: reports the pending records and drops them, for a
// caller that records a failure of its own on top of a lower one.
void dg_prtclrerr();
void dg_discarderr();
const char* dg_ctime(int64_t t);  // "Thu Dec 17 02:44:31 2026\n", null when t < 0
const char* dg_curtime();
int64_t dg_time();

// Convenience for the common "record with this file's name and line" call.
#define DG_SETERR(kind, ...) dg_seterr((kind), __FILE__, __LINE__, __VA_ARGS__)
