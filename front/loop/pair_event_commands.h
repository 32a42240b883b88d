// The four callbacks of the pair-event commands' command table (init, option,
// execute, exit), the command resolution by program name and the usage text.
// The records they fill are in front/loop/command_record.h.
#pragma once

#include <cstdint>

#include "front/loop/command_record.h"

// Command id of a cut program name: one of the seven names, all lower case or
// all upper case ("twinhold", "TWINHOLD"); anything else PPEVT_NONE.
int32_t ppevt_cmdid_of(const char* prog);

// Init callback: resets the main record (copy mode from ctl_fcopymode or
// ctl_copymode, device copy mode, force MU, unit id, message flag, status
// mask, time-out, interval, command id), ppevt_execflag and ppevt_error, and
// copies the main record into the second (ppevt_seccmd).
void ppevt_init(const char* prog, int32_t* mode = nullptr);

// Command check made before the first option group: 0, or -26 after printing
// "<prog> is unknown command" (no command) or "<prog> command cannot be used
// for WEXPAN." (local-copy mode and twinfresh/twinseize/twindrain/twinshed).
int ppevt_cmdchk(const char* prog);

// Option callback: reads one option group (argv[0] program name, argv[1] the
// option word without its dash, then its arguments) into the main or the
// second record. Errors are printed and only the first is stored in
// ppevt_error; the result is 0, except -26 from the command check and the
// result of xcmd_exec for -x. Words may be changed in place (-m).
int ppevt_getopt(int argc, char** argv, int32_t* mode = nullptr);

// Execute callback: ppevt_prepare, then ppevt_run when it asks for the run.
int ppevt_exec(const char* prog, int32_t* mode = nullptr);

// The executor's steps that need no instance: sets ppevt_dspside and the
// second record's target kind 0; returns the parser's first error; 1 when
// only -h, -x, instance or -nomsg groups were given (nothing to run, the
// command's result is 0); -2 when a record names neither group nor device or
// twinhold/twindrain lack -s/-t; otherwise sets the target kinds and applies
// the time-out rules of the command and returns 0 (run the command).
int ppevt_prepare(const char* prog);

// The part of the executor that needs the instance: link (-5), log start
// (-6), authentication, the privilege check of twinseize/twinshed (-53),
// resolution of a -d device to its group, the resource-group walk and the
// micro-version gates of the group (-18, -36), then the command routine of
// the command id (twinhold retries a local time-out -24 once). Returns the
// first failure or the routine's result, which is also left in ppevt_error.
int ppevt_run(const char* prog);

// Exit callback: writes the exit record to the command log and, for a
// negative result, the exit message on standard error with the command-log
// hint.
void ppevt_exit(const char* prog, int result, int32_t* mode = nullptr);

// Usage text of the current command (standard output, while cmd_msgout).
void ppevt_usage(const char* prog);

// Starts the command-side log package (hooks to the command log, dg_cinit).
// On failure reports the pending records, records "Could not initialize
// debug package." for srcfile/srcline, reports it and returns -6 (EX_ATTDBG);
// on success sets ctl_dgopen and returns 0. It lives with the command loop
// (front/loop/command_loop.cpp), whose watch mode starts the package too.
int ppevt_dgstart(const char* srcfile, int srcline);
