// Authentication of the command's user on the arrays: the walk over the
// units that logs in where a unit requires it (keeping the session in the
// user files of model/user_files.h), and the logout walk.
#pragma once

#include "model/user_files.h"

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
// ones when none requires it). A TULVC_AUTH_UID that gives no user file name
// (usrfile_path refuses it) leaves every unit without a user file: one
// warning, "[WARNING] User file isn't used: TULVC_AUTH_UID is no file name.",
// and nothing read or written.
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
