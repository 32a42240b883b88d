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
    uint32_t flags;     // 0x1 default mark, 0x2 tracing on, 0x4 not to file, 0x8 buffered
    uint8_t level;      // 0..15, a trace call is written when its level <= this
    uint8_t mask[64];   // category n on when bit (n % 8) of byte (n / 8) is set
    uint8_t fill[3];
};
static_assert(sizeof(dg_trcctl) == 72);

// Trace wrap state: bytes written since the last rewind and the size limit.
struct dg_trcwrap {
    uint32_t written;
    uint32_t limit;
};
static_assert(sizeof(dg_trcwrap) == 8);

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
inline bool dg_tracing() { return (dg_trcctl_live.flags & DG_TRC_ON) != 0; }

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
void dg_sethooks(dg_hook loghook, dg_hook trchook);
void dg_setstdhooks(dg_hook loghook, dg_hook trchook);
int dg_logflush();
int dg_exit();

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
void dg_discarderr();
const char* dg_ctime(int64_t t);  // "Thu Dec 17 02:44:31 2026\n", null when t < 0
const char* dg_curtime();
int64_t dg_time();

// Convenience for the common "record with this file's name and line" call.
#define DG_SETERR(kind, ...) dg_seterr((kind), __FILE__, __LINE__, __VA_ARGS__)
