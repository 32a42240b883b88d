// User authentication of the commands on the arrays: the per-unit
// authentication table, the user file that keeps a session between commands,
// the walk over the units (cmddev_auth), the logout of all units
// (cmddev_userdel) and the resource-group range of a unit.
//
// User files live in <root>/TULVM/usr/var, one per host, user, optional
// TULVC_AUTH_UID and array serial: "<dir>/<host>_<user>[_<uid>]_<serial>".
// The directory is shared by every user of the host (mode 1777, sticky, as
// the system's temporary directory); the instance creates it at start-up
// when it is missing, a command never does (without it a login only warns).
// Files are 0600, owned by the user running the command, written to a
// temporary file and renamed into place, and opened without following
// symbolic links and without blocking; anything at the name but a regular
// file of the caller's (a FIFO, a link, another user's file) is not used, and
// the warning names its owner, who or root alone can remove it.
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

// Reads and certifies the user file of serial (size a multiple of 4 between
// len and 4096 bytes, all words XOR to 0, stored path equal to the expected
// one, a regular file owned by this user; a FIFO is never waited on).
// Returns len with the first len bytes in rec, or 0 (with a warning naming the
// owner when the name holds anything else).
int usrfile_read(int serial, usrauth_rec* rec, int len);

// Sets rec->path and rec->chkword and writes the first len bytes of rec as
// the user file of serial (temporary file in the same directory, renamed
// into place; a missing directory is not created). Returns len, or 0 with an
// error record (and a warning naming the owner when another user's entry at
// the name cannot be replaced).
int usrfile_write(int serial, usrauth_rec* rec, int len);

// Instance start-up: creates <root>/TULVM/usr/var when it is missing, mode
// 1777 (its parents 0755); an existing directory is left as it is. 0, or -1
// with an error record (also when the name exists as something else).
int usrfile_mkdir();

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
struct usrauth_retired;  // a smaller table given up for a larger one
struct usrauth_state {
    usrauth_rec* table;        // the authentication table, null before the first call
    int capacity;              // records allocated
    usrauth_retired* retired;  // earlier tables, kept for the pointers still held to them
};
extern usrauth_state usrauth_st;
// The authentication table of one walk over count units (and unit ix),
// cleared: the table, or nullptr after "cmddev_auth() : malloc for Units
// failed.\n". The table is never freed while the process runs (commands and
// request contexts keep pointers to it); a larger walk gets a new one, and the
// old one stays allocated and listed in usrauth_st.retired until
// usrauth_reset.
usrauth_rec* usrauth_walktable(int count, int ix);

// The row of authtbl for unit, or null when the table is absent, the unit is
// negative or (for the process's authentication table) beyond its size.
const usrauth_rec* lcmd_authrow(const usrauth_rec* authtbl, int unit);

// Test seam: frees the table and forgets it.
void usrauth_reset();
