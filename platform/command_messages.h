// The messages a command prints for its user: on standard output and
// standard error only while cmd_msgout is set (-nomsg clears it), and a text
// both to the log and to standard error.
#pragma once

#include <cstdarg>
#include <cstdint>

extern int32_t cmd_msgout;  // 1 at load; messages print only while set

// Prints on standard output / standard error only while cmd_msgout is set.
int ctl_outf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int ctl_errf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int ctl_verrf(const char* fmt, va_list ap);
// One text both to the log (dg_logf, whatever cmd_msgout) and then to
// standard error (as ctl_errf).
void ctl_logerrf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
