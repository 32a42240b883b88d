// The command log: one file per host that keeps every command line run there
// (who ran it, the line with passwords masked, what it reported), its size
// limit and rotation to the old-log name, the per-host settings file with its
// key lookup, and two per-process settings kept beside them (the user-file
// prefix and the SCSI inquiry time-out).
//
// Paths: the directory is TULVC_LOG, else <root>/TULVM/log[<instance>]; the
// value "STDERROUT" sends every text to standard error and never makes a file.
// The log, the old log and the settings file are tulvc_<host>_log.txt,
// tulvc_<host>_oldlog.txt and tulvc_<host>.conf in that directory.
#pragma once

#include <cstdint>

// Rebuilds the header lines in dg_dbgctl. With text: line 1 becomes
// "COMMAND ERROR  : EUserId for <text> : <user>  <time>\n". Without text: the
// first 17 characters of line 1 become "COMMAND NORMAL : ". With argc > 0 line
// 2 becomes "CMDLINE : " + the words separated by blanks + "\n", the password
// word masked as "*****" and words past 800 characters left out, and the six
// once-flags are cleared so the lines precede the next log text once per route.
void dg_setcmdhdr(const char* text, int argc, const char* const* argv);

// Log hook of the command side. text: appends it to the command log (opened
// on demand, O_NOFOLLOW, 0600, directory made 0755) and returns 1; -1 when
// the log cannot be opened (the text then went to standard error). A log
// below the install root is opened only once the root is judged trusted
// (rt_judge) and the way to its directory the same way (rt_judgeplace, on
// the text as given, also for a relative one through the root): before,
// nothing is made there and the text goes to standard error, after one line
// naming what was refused when the root itself was trusted. nullptr:
// closes the log and moves it to the old-log name when it has grown past
// getcmdlogsz(); returns 0. Once cmdlog_sigprep has run, the close path and
// the write path of an open log are async-signal-safe.
int cmdlogwr(const char* text);

const char* getcmdlogdir();   // cached directory text (256 bytes)
const char* getcmdlogf();     // cached command log path
const char* getcmdoldlogf();  // cached old command log path
const char* getcmdconf();     // cached settings file path

// Whether the command log's text goes to standard error: "STDERROUT", a log
// below an install root that is not trusted or on a way to it that is not,
// or a log whose last open failed (until an open succeeds).
bool cmdlog_tostderr();

// Settings-file lookup. mode 0: the text after "<key>=" of the first word
// that begins so; mode 1: the first word equal to key. Lines whose first word
// begins with '#' are comments. Null when nothing matches or the file cannot
// be opened. The result lives in static line storage until the next call.
const char* slkdgfget(int mode, const char* path, const char* key);

// Non-zero when the token "<cmd>=<code>" does not stand in the settings file
// (the exit line of the command log is then written).
int chkcmdconf(const char* cmd, int code);

// Command log size limit in bytes (0 = none): TULVC_LOGSZ from the environment,
// else from the settings file, in KB; read once.
int64_t getcmdlogsz();

// Prefix of the user-file names: <root>/TULVM/usr/var/<host>_<user>[_<uid>]
// with <uid> from TULVC_AUTH_UID. Null when TULVC_AUTH_UID holds a path
// separator or ".." (refused; a log line says so) or the path would not fit
// 255 characters.
const char* getauthpath();

// SCSI inquiry time-out in milliseconds: TULVCM_INQ_TOV (atol), default 2000.
int32_t getinqtov();

// Prepares the signal-safe close: computes and caches the paths and the size
// limit outside a handler. The link opener calls it before installing its
// signal handler; calling it again is harmless.
void cmdlog_sigprep();
// Async-signal-safe close (and rotation when prepared) of the command log,
// for a signal handler. Returns 0.
int cmdlog_sigclose();

// Test seam: closes the log and forgets every cached text and value.
void cmdlog_reset();
