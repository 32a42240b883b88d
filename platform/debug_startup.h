// Start-up of the debug package: dg_init for the instance (settings from the
// TULVM_* environment, a fresh log directory, log and trace files opened at
// once) and dg_cinit for a command (log directory and trace control asked
// from the instance through the class-10 exchange, TULVC_* overrides, a trace
// file that the first trace text creates).
//
// Paths (install root <root> = TULVM_ROOT or /):
//   instance log directory  <base>/tulvmlog_<host>, the base being TULVM_LOG or
//                           <root>/TULVM/log/curlog (curlog<N> with an instance
//                           number N), made and then taken as its real path
//   instance log            <log directory>/tulvm_log.txt
//   instance trace          <log directory>/tulvm_<pid>_trc.txt
//   command trace           <instance log directory>/tulvc_<pid>_trc.txt
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/debug_log.h"

// Instance start-up. Returns 0, or -1 with a log line (environment errors) or
// a pending error record (file errors; some also write an event-log entry).
// Every instance start empties its log directory; the removal never follows
// a symbolic link. A base whose real path does not fit 255 characters is
// refused with a pending error record.
int dg_init();

// Command start-up; call after the link to the instance is open and
// the question is installed (dg_setaskinst). Returns 0, or -1 (the question failed: without
// a question, or "cmc_debugf error\n" logged by it; or a pending error record). The log
// directory that the instance reports is used only when it is absolute and
// holds no ".." component.
int dg_cinit();

// Reads a size in KB from the environment variable name (strtol_h base 10)
// into bytes. 0 when unset (bytes untouched), 1 when set and valid, -1 after
// logging the refusal: "[ERROR]: requires 'size > 0' as environment
// variable(%s)\n" for a product of 0 or less, "[ERROR]: requires 'size <= %d'
// as environment variable(%s)\n" (KB) for one beyond the 32-bit range.
int dg_envsize(const char* name, uint32_t* bytes);

// The instance log path "<log directory>/tulvm_log.txt" (empty before a
// start-up composed it); event-log texts name it as the place to look.
const char* dg_instlogf();

// The static device-scan text (TULVCM_SET_SCANDEV, first 255 characters).
const char* dg_scandev();

// How a command's start-up asks its instance for the log directory, the trace
// control and the trace wrap state (debug-control sub-operation 1). The link
// to the instance lies above this layer, so the command side installs the
// question (transport/debug_control.h, cmc_askctl) before dg_cinit. 0, or -1.
// The question stays installed for the process (dginit_reset keeps it).
using dg_askinstfn = int (*)(char* logdir, size_t logdirsz, dg_trcctl* trcctl,
                             dg_trcwrap* trcwrap);
void dg_setaskinst(dg_askinstfn fn);

// Process-wide state of the start-ups.
struct dg_initstate {
    char scandev[256];     // TULVCM_SET_SCANDEV
    char logpath[256];     // instance log path (composed by both start-ups)
    dg_trcwrap logwrap;    // instance log wrap state (TULVM_LOGSZ)
    int maintvars;         // a maintenance variable was given
};
extern dg_initstate dg_ini;

// Test seam: clears the start-up state.
void dginit_reset();
