// Pieces of twinwatch (ppevt_monitor) and twinfresh (ppevt_volcur) that need
// no instance: a reply's name field and port name, the resource-group filter
// of an event line and the currency verdict of a volume. The command routines
// themselves are declared in front/status/command_routines.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "front/loop/command_record.h"

// Bound of the reply loops of twinwatch (replies of one event read) and
// twinfresh (status queries of one walk): an instance that never marks the
// last reply, or never ends a walk, must not keep a command running for ever.
// One event and one status reply per configured volume stay far below it.
// Reaching it, or a status reply whose cursor is the one just sent, ends the
// command routine with -30 (EX_INVRCD), a log line and a message; the lines
// printed before stay.
enum : int { PPEVT_REPLYMAX = 1 << 22 };

// Process-wide state of the event monitor and the currency check.
struct ppevt_monstate {
    int replymax;  // PPEVT_REPLYMAX; tests lower it
};
extern ppevt_monstate ppevt_mon_st;
// Test seam: restores the bound.
void ppevt_monreset();

// A 32-byte name field of an event or status reply, terminated within its
// width whatever the instance wrote: the text in s.
struct ppevt_name32 {
    char s[33];
    explicit ppevt_name32(const char* f) {
        size_t n = strnlen(f, 32);
        std::memcpy(s, f, n);
        s[n] = '\0';
    }
};

// Port name of a reply's port code and unit id for the event and currency
// lines (portcode_to_str), "-" for a code without a name.
const char* ppevt_porttext(int32_t code, int32_t unit);

// 1 when an event line of unit unitid and resource group rsgid may be shown
// to the user of cmd, else 0. Always 1 when bit 0x80000000 of dg_instflags is
// clear or cmd has no authentication table. Otherwise the unit's record is
// looked up in the table (its size: usrauth_st.capacity when cmd->authtbl is
// the process's table, else no record is known): a unit id outside the table
// or a resource group of 1024 or more is never shown; a group outside 1..1023
// of a unit whose record is not in use is shown; any other line needs the
// record in use and bit rsgid of its resource-group bitmap set.
int ppevt_rsgshow(const ppevt_cmd* cmd, int32_t unitid, uint32_t rsgid);

// Currency verdicts of ppevt_volcur.
enum : int {
    CUR_NONE = 0,          // not listed
    CUR_SMPL = 1,          // simplex volume: "confirmed"
    CUR_PVOL = 2,          // P-VOL: "confirmed"
    CUR_INCONSISTENT = 3,  // S-VOL in COPY
    CUR_ANALYZED = 4,      // S-VOL in PAIR without a fence that guarantees it
    CUR_SUSPECTED = 5,     // any other S-VOL state
};

// Verdict of one volume: volkind 1 simplex, 2 P-VOL, other S-VOL; raw the raw
// pair status; fence the fence code; tko non-zero when the takeover asks
// (PAIR and suspended states with an asynchronous fence are then trusted).
int ppevt_curverdict(int volkind, int raw, int fence, int tko);
