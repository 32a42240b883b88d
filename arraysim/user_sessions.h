// Users and sessions of a simulated array: the login, status, verification
// and logout requests of user authentication (0xF4 and 0xF7 with sub-code 1),
// answered from the users declared in the simulation file.
//
// Requests as the array reads them (parameter area = the request's data
// area; the operand-form header carries the sub-code in byte 0, the
// session's incarnation in bytes 1-2 and its handle in bytes 6-7):
//  - 0xF4 with data bytes 144 (sum key) and 146 (difference key) set: a
//    login. Data 16-79 hold the user name masked with the sum key, data
//    80-143 the password masked with the difference key (each byte:
//    (clear XOR key) OR 0x80; unmasked: (byte XOR key) AND 0x7F up to the
//    first 0), data 148-211 the host name in the clear. A key of 0 or 0x80,
//    or a masked byte without its top bit, is refused (SSB 0xB912).
//  - 0xF4 without keys: the status of the header's session (status and
//    verification ask the same).
//  - 0xF7 with data byte 2 = 4: the header's session ends.
// Answers of 0xF4 (the area is cleared first, so no credential comes back):
// data 16-17 handle, 18-19 incarnation (big-endian), 20 status, 22-85 the
// user's capability bitmap, 86-213 the resource-group bitmap, 342-357 the
// session's attribute bytes (0). Status: 0 authenticated, 1 login in
// progress (the session's handle and incarnation), 2 login refused (no such
// user, wrong password; no session), 3 no such session (never logged in,
// expired or logged out; handle and incarnation 0), or the status a "fail"
// control line gave (handle and incarnation 0, so that a client cannot take
// it for its own session in progress).
//
// Declaration (one line of the simulation file):
//   user <serial> <name> <password> [cap <bits>] [rsg <groups>] [pending <n>]
// name and password: 1..63 printable 7-bit characters. <bits>/<groups>: a
// comma-separated list of numbers and ranges a-b (cap 0..511, rsg 0..1023),
// "all" or "none"; the default is all. pending: the status reads each login
// of the user stays in progress (default 0).
// Control lines (asim_control):
//   session <user> expire            the user's sessions end
//   session <user> fail [<status>]   the user's sessions report this status
//                                    (2..255, default 4)
//   session <user> pending <n>       the user's next logins stay in progress
//                                    for n status reads
//   sessions                         the table: "<handle> <inc> <user>
//                                    <status> <host>" a line, then
//                                    "logins <n> refused <n> status <n>
//                                    logouts <n>"
// Numbers are decimal or 0x hexadecimal. Passwords are never shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct asim_cmd;

struct asim_user {
    std::string name;
    std::string passwd;
    std::array<uint8_t, 64> cap{};
    std::array<uint8_t, 128> rsg{};
    int32_t pending = 0;  // status reads each login stays in progress
};

struct asim_session {
    uint16_t hdl = 0;
    uint16_t inc = 0;
    size_t user = 0;      // index into asim_auth::users
    uint8_t stat = 0;     // 0 valid; else what a "fail" line set
    int32_t pending = 0;  // status reads still answered "in progress"
    std::string host;
};

struct asim_auth {
    std::vector<asim_user> users;
    std::vector<asim_session> sessions;
    uint16_t nexthdl = 0x0100;
    uint16_t nextinc = 1;
    int32_t logins = 0;
    int32_t refused = 0;
    int32_t statreads = 0;
    int32_t logouts = 0;
};

// The answer rows of the configuration table (configuration_table.cpp
// holds the rows): 0, or an SSB code.
struct asim_cfgstate;
int asim_auth_get(asim_cmd* c, asim_cfgstate& s);
int asim_auth_set(asim_cmd* c, asim_cfgstate& s);

// A "user" declaration (words of the line, w[0] == "user"). true, or false
// with *why.
bool asim_userdecl(const std::vector<std::string>& w, std::string* why);
// The control lines above: true when the line is one of them (*why empty
// when it was accepted, *out the table of "sessions").
bool asim_authcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why);
