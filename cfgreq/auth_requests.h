// Authentication requests on an array (log in, status of a login, verify a
// session, log out), the login that waits until the array has decided, and
// the masking of credentials and other protected request fields.
//
// The requests are L_CMD messages built through the request frame
// (cfgreq/request_frame.h): opcode 0xF4 GET_USR_AUTH (login, status, verify) or
// 0xF7 SET_USR_AUTH (logout), sub-code 1 at 204, the record's session at
// 212/220, flag 0x20, -1 at 196 and 228, the unit index at 232, 0xFF at 242.
// The masked credential bytes and the password never reach a log line, trace
// or dump; the record's password and the message buffer are wiped as soon as
// the login request has been answered (or has failed).
#pragma once

#include <cstddef>
#include <cstdint>

struct usrauth_rec;

// Each request returns 0 after a reply with return code 0 or more, or the
// negative code of cm_sndrcv after logging its error line:
//   login   "[%s] L_CMD(GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH) ERROR :rc = %d\n"
//   status, verify "[%s] L_CMD(GET_USR_AUTH/GETAUTHSTAT) ERROR :rc = %d\n"
//   logout  "[%s] L_CMD(SET_USR_AUTH/LOGOUTAUTH) ERROR :rc = %d\n"
// On failure the record keeps its previous values (the password is wiped
// all the same).

// Log in with rec->user, rec->passwd (both masked on the wire) and rec->host.
// Sets hdl, inc, stat, capmap, rsgmap and authattr from the reply. A status
// other than 0 and 1 is logged as "usr auth: hdl:%x inc:%x result:%d".
int usrauth_login(const char* cmd, int ix, usrauth_rec* rec);
// Status of the record's session or pending login: sets stat, capmap, rsgmap
// and authattr (hdl and inc stay). Logs a refusal like usrauth_login.
int usrauth_getstat(const char* cmd, int ix, usrauth_rec* rec);
// Is the record's session still valid: sets stat, then clears it to 0 when it
// is not 0 but the reply's handle and incarnation equal the record's; copies
// authattr when the resulting status is 0. capmap and rsgmap stay.
int usrauth_verify(const char* cmd, int ix, usrauth_rec* rec);
// Ends the session. The record is not changed.
int usrauth_logout(const char* cmd, int ix, usrauth_rec* rec);

// tulvauth_start with the wait raised to at least 18000 ticks (180 s).
int tulvauth_login(const char* cmd, int ix, usrauth_rec* rec, int wait);
// tulvauth_start with wait 0 (the argument is not used).
int tulvauth_verify(const char* cmd, int ix, usrauth_rec* rec, int wait);
// usrauth_verify when rec->hdl is not 0, else usrauth_login; then, when that
// returned 0, the wait is not 0 and stat is 1, the result of tulvauth_wait.
int tulvauth_start(const char* cmd, int ix, usrauth_rec* rec, int wait);
// Polls usrauth_getstat (at once, then every 300 ms) until stat is no longer
// 1. 0; a request's negative code; or -23 (EX_EWSTOT) after logging
// "authentication is timeout.\n" when the wait has passed with stat still 1.
int tulvauth_wait(const char* cmd, int ix, usrauth_rec* rec, int wait);
// usrauth_logout.
int tulvauth_logout(const char* cmd, int ix, usrauth_rec* rec);

// A fresh key pair from the tick clock: sum key (q + r) mod 256 and
// difference key (q - r) mod 256 of q = t / 256, r = t % 256; a key of 0 or
// 0x80 is raised by one. Neither key is ever 0 or 0x80.
void xorkey_gen(uint8_t* diffkey, uint8_t* sumkey);
// The key pair of tick count t (the rule of xorkey_gen).
void xorkey_fromticks(int32_t t, uint8_t* diffkey, uint8_t* sumkey);
// out[i] = (in[i] ^ key) | 0x80 for len bytes. Returns 0.
int xorstr_enc(uint8_t* out, const uint8_t* in, int len, uint8_t key);
// out[i] = (in[i] ^ key) & 0x7F for len bytes. Returns 0.
int xorstr_dec(uint8_t* out, const uint8_t* in, int len, uint8_t key);
// Copies text (at most width bytes) into a zeroed field of width bytes and
// masks the whole width with key.
void xorstr_maskfield(uint8_t* field, const char* text, int width, uint8_t key);

// Wipes len bytes so that the compiler cannot drop the stores.
void usrauth_wipe(void* p, std::size_t len);
