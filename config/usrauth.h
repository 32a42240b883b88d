// User authentication of the commands on the arrays: the per-unit
// authentication table, the user file that keeps a session between commands,
// the walk over the units (cmddev_auth), the logout of all units
// (cmddev_userdel) and the resource-group range of a unit.
//
// User files live in <root>/TULVM/usr/var (directory mode 0700, files 0600,
// owned by the user running the command), one per host, user, optional
// TULVC_AUTH_UID and array serial: "<dir>/<host>_<user>[_<uid>]_<serial>".
// They are written to a temporary file and renamed into place, and opened
// without following symbolic links; a file owned by anyone else is not used.
// The user name and password are never written to a file, log or trace.
//
// The capability and resource-group bitmaps in the table come from the array
// (or from the user file); the client-side checks made with them are
// advisory, the array enforces its own.
#pragma once

#include <cstddef>
#include <cstdint>

// The unit authentication record: one per unit. The first USRAUTH_FILESIZE
// bytes are exactly the user file (native byte order). The pair requests read
// microver as the unit information word (its bits 8-15: the program version)
// and unitkind as the unit information byte.
struct usrauth_rec {
    int32_t serial;  // array serial of the unit; 0 = record not in use
    int32_t inc;     // session incarnation (0..65535)
    uint16_t hdl;    // session handle; 0 = no session
    uint8_t stat;    // 0 authenticated, 1 login in progress, else refused
    uint8_t rsv11;
    uint32_t chkword;     // chosen so that all 32-bit words of the file XOR to 0
    char path[256];       // the file's own path, NUL-padded
    uint8_t capmap[64];   // capability bitmap (bit n: byte n/8, mask 0x80 >> n%8)
    uint8_t rsgmap[128];  // resource-group bitmap, 1024 bits, same order
    // ---- memory only ----
    char user[64];     // user name sent with the login (<= 63 characters)
    char passwd[64];   // password sent with the login; wiped after the login
    char host[64];     // host name sent with the login
    int32_t datatype;  // unit information: data type
    int32_t microver;  // unit information: micro version
    uint8_t unitkind;  // 0 no virtual unit map, 1 virtual unit, 2 physical unit
    uint8_t rsv665;
    uint16_t evtword;      // unit information: the unit's event word
    uint8_t authattr[16];  // session attribute bytes of the last login/status reply
};
static_assert(offsetof(usrauth_rec, serial) == 0);
static_assert(offsetof(usrauth_rec, inc) == 4);
static_assert(offsetof(usrauth_rec, hdl) == 8);
static_assert(offsetof(usrauth_rec, stat) == 10);
static_assert(offsetof(usrauth_rec, chkword) == 12);
static_assert(offsetof(usrauth_rec, path) == 16);
static_assert(offsetof(usrauth_rec, capmap) == 272);
static_assert(offsetof(usrauth_rec, rsgmap) == 336);
static_assert(offsetof(usrauth_rec, user) == 464);
static_assert(offsetof(usrauth_rec, passwd) == 528);
static_assert(offsetof(usrauth_rec, host) == 592);
static_assert(offsetof(usrauth_rec, datatype) == 656);
static_assert(offsetof(usrauth_rec, microver) == 660);
static_assert(offsetof(usrauth_rec, unitkind) == 664);
static_assert(offsetof(usrauth_rec, evtword) == 666);
static_assert(offsetof(usrauth_rec, authattr) == 668);
static_assert(sizeof(usrauth_rec) == 684);

enum : int {
    USRAUTH_FILESIZE = 464,  // bytes of the record that form the user file
    USRAUTH_FILEMAX = 4096,  // a longer file is refused
    USRAUTH_PATHLEN = 256,
};

// Flags of cmddev_auth.
enum : int {
    USRAUTH_NOFILE = 0x1,   // do not use the user files (always log in)
    USRAUTH_ALLSER = 0x2,   // ask the credential source once (serial 0)
    USRAUTH_NOLOGIN = 0x4,  // no user name: report "Authentication is needed", return 1
};

// Capability word bit of the unit information: the unit requires user
// authentication.
constexpr uint32_t USRAUTH_CAP_REQUIRED = 0x40000000u;

// Authenticates the user on every unit that requires it: unit index ix, or
// all units 0..count-1 when ix is -1. At entry and again at the normal end
// *table receives the process's authentication table (allocated at the first
// call; it is sized for the largest unit count ever given and cleared over
// that size at every call). Afterwards every record of a unit that requires
// authentication holds a verified session (or refusal), and the first
// record's capmap holds the AND of the capability maps of those units (all
// ones when none requires it).
// user/passwd: given together or both null. wait: ticks for the login wait
// (at least 18000 are waited). The password is wiped from the table once the
// login request has gone out.
// Returns 0; -54 (EX_ENAUTH) when at least one unit failed; 1 under
// USRAUTH_NOLOGIN when no credentials were given; -11 when the table cannot
// be allocated; the negative code of the unit query, or the non-zero code of
// a login (both end the walk at once).
int cmddev_auth(const char* cmd, usrauth_rec** table, int flags, int count, const char* user,
                const char* passwd, int ix, int wait);

// Logs the user out of every unit that requires authentication and has a
// valid user file, and removes those files ("%s : User on Serial#(%d) was
// removed.\n" on standard output). 0, -11, the query's negative code, or the
// logout's non-zero code (which ends the walk).
int cmddev_userdel(const char* cmd, usrauth_rec** table, int count, int ix);

// Reads and certifies the user file of serial (size a multiple of 4 between
// len and 4096 bytes, all words XOR to 0, stored path equal to the expected
// one, owned by this user, not a symbolic link). Returns len with the first
// len bytes in rec, or 0.
int usrfile_read(int serial, usrauth_rec* rec, int len);

// Sets rec->path and rec->chkword and writes the first len bytes of rec as
// the user file of serial (temporary file in the same directory, renamed
// into place; directory created 0700). Returns len, or 0.
int usrfile_write(int serial, usrauth_rec* rec, int len);

// Removes the user file of serial; a missing file is no error. Returns 1.
int usrfile_remove(int serial);

// Builds the user file path of serial, getauthpath's prefix and "_<serial>",
// into buf (USRAUTH_PATHLEN bytes, zero-filled first). Returns 0, or -1 when
// getauthpath refuses TULVC_AUTH_UID ("/", "\\" or "..") or the path does not
// fit. The prefix is read once per process (cmdlog_reset forgets it).
int usrfile_path(int serial, char* buf);

// The credential source of a login for which the caller gave none. Supplies
// none on this system: returns 0.
int qry_usr_password(int serial, char* user, char* passwd);

// Numbers + 1 (1..1024) of the lowest and highest set bit of the unit's
// rsgmap; both 0 when ix is no row of the table (lcmd_authrow), the record's
// serial is 0 or no bit is set.
void usrauth_rsgrange(const usrauth_rec* table, int ix, uint16_t* first, uint16_t* last);

// Process-wide state of this module.
struct usrauth_state {
    usrauth_rec* table;  // the authentication table, null before the first call
    int capacity;        // records allocated
};
extern usrauth_state usrauth_st;
// Test seam: frees the table and forgets it.
void usrauth_reset();
