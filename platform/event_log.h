// The system event log: failures an administrator must see even when no log
// file can be written (log or trace file cannot be opened, an internal
// assertion, memory exhaustion, a command device out of reach). Entries go to
// syslog under ident "TULVM", facility daemon; each text begins with its tag
// "[TULVM_nnn]", whose three digits are the entry's event id.
#pragma once

#include <cstdarg>

#include "platform/debug_log.h"

// Kinds of dg_evtlog.
enum : int {
    DG_EVT_WARNING = 0,
    DG_EVT_INFO = 1,
    DG_EVT_ERROR = 2,  // 3 and 4 are errors as well
};

// Writes one entry: kind 0 warning, 1 information, 2..4 error. Any other
// kind logs "Fatal Internal TULVM error: Wrong argument\n" (dg_logf) and
// writes the error entry "[TULVM_004] Fatal Internal TULVM error: Wrong
// argument\n". The text is cut at 2047 characters. Nothing is returned to
// act on: a failed registration or report is silently ignored.
void dg_evtlog(int kind, const char* fmt, ...) DG_PRINTF(2, 3);
void dg_vevtlog(int kind, const char* fmt, va_list ap);

// Register the event source (openlog) when that has not been tried yet; the
// two entry points have the same effect.
void dg_evtopen();
void dg_evtinit();

// The event id of an entry text: characters 8 to 10 (the digits of the tag)
// read as a decimal number; 0 when no digit stands there.
int dg_evtid(const char* text);

// Where entries go: by default syslog (priority by type, the text as is).
// Test seam: a sink that receives the syslog priority (LOG_WARNING, LOG_INFO,
// LOG_ERR), the event id and the text. Null restores syslog.
using dg_evtsink = void (*)(int priority, int id, const char* text);
void dg_evtsetsink(dg_evtsink sink);

// Test seam: forgets the registration (closelog when it was opened) and the
// sink.
void dgevt_reset();
