// Identity of this process for reports, banners, log names and prefixes: the
// version record and its text, the product banner, host, user, process id,
// and the instance's start-up log. Values are computed on first use and cached
// for the life of the process (tulvid_reset clears the caches for tests),
// except the user name, which is read again on every getusrname call.
#pragma once

#include <cstddef>
#include <cstdint>

// Version record: major, minor, release type (0 Alpha, 1 Beta, 2 Sample,
// 3 Production(GA)), revision. Compared byte for byte over its 8 bytes.
struct verrec {
    uint16_t major;
    uint16_t minor;
    uint16_t reltype;
    uint16_t revision;
};
static_assert(sizeof(verrec) == 8);

// The program's own record {1, 49, 3, 1}.
const verrec* getverrec();
// 1 when the 8 bytes at rec equal the program's own record, else 0 (null: 0).
int chkverrec(const void* rec);
// Copies the program's own record to dst; returns dst.
verrec* cpverrec(verrec* dst);
// Writes "%02d-%02d-%02d/%02d" of rec into dst (at least 24 bytes); returns dst.
char* fmtverrec(char* dst, const verrec* rec);
// The cached text of the program's own record ("01-49-03/01").
const char* getverstr();
// "Zentrava/WindowsNT/x64".
const char* getmodel();
// Name of a release type ("Alpha", "Beta", "Sample", "Production(GA)"), "" for
// another value.
const char* getreltype(int reltype);

// Product banner through dg_msgf, no prefix:
//   "P.P.   : Zentrava for WindowsNT/x64\n" "Model  : Zentrava/WindowsNT/x64\n"
//   "Ver&Rev: 01-49-03/01\n" "Release: Production(GA)\n\n"
void dg_prtver(const verrec* rec);
// Identity lines through dg_msgf: "   Host: %s\n" "EUserId: %s\n" "Process: %d\n\n".
void dg_prtid();
// Instance start message through dg_msgf: "\n", the banner of the own record,
// "TULVM(%s %d) started by %s on %s\n" (host, pid, user text, dg_curtime(),
// which ends in its own newline: the message ends in an empty line).
void dg_prtstart();
// The start line of that message into dst (size bytes, cut to fit); the
// length snprintf reports.
int fmtstartline(char* dst, int size);

// Host name (gethostname, at most 199 characters) cut at its first '.';
// "Unknown" when empty. Cached.
const char* gethostnm();
// The host text of a raw host name: cut at its first '.', "Unknown" when
// empty; written into dst (size bytes, cut to fit).
void fmthostnm(char* dst, int size, const char* raw);
// User text "%s (%d)" of the user name and 0 (at most 39 characters, cut).
// Cached.
const char* geteuser();
// Process id, cached.
int32_t getmypid();
// |getpid()| as a signed 32-bit number.
int32_t getprocid();
// Reads the effective user's name (getpwuid(geteuid())) into a 100-byte static
// buffer, "" when unknown, and returns the address of the pointer to it.
char** getusrname(int unused);

// Pass-through points of every environment value (envstr) and every exit
// message text (msgstr): return the text unchanged.
const char* envstr(const char* text);
const char* msgstr(const char* text);

// The instance's default base log directory, below the install root and not
// yet rooted: "/TULVM/log/curlog", followed by the instance number when one is
// set (as the command log's "/TULVM/log<N>"), so that two instances of one
// host never empty each other's logs. Written into out (cut to size).
void getcurlogdir(char* out, size_t size);

// Start-up log directory: TULVM_LOG, or the default of getcurlogdir, through
// osd_rootpath. Cached (256 bytes).
const char* getmgrlogdir();
// Start-up log path "%s/tulvm_%s_log.txt" (directory, host), without the
// slash when the directory ends in one. Cached; "" when the path would not
// fit 255 characters (mgrlogwr then opens nothing).
const char* getmgrlogf();
// Appends text to the start-up log, opening it first when needed (directory
// created with parents, mode 0755; file read-write, append, create, 0600,
// never through a symbolic link; never on descriptor 0, 1 or 2). Returns 1;
// -1 when the log cannot be opened (text dropped). Null closes the log: 0.
int mgrlogwr(const char* text);

// Clears every cache and closes the start-up log (tests).
void tulvid_reset();
