// Lines that a peer can cause at will (a malformed or unexpected datagram)
// written at most once a second per kind, whoever sends them, so that a flood
// cannot fill the log. The first line of a kind is written as it is; while a
// kind is held back its lines are counted, and the next line let through is
// preceded by "%u more lines like the next were left out\n".
//
//   dg_lograte rate{};                       // one per kind, zeroed
//   if (dg_logpass(&rate)) dg_logf("ERROR:...\n", ...);
//   dg_logratef(&rate, "ERROR:...\n", ...);  // the same in one call
//
// Time comes from tm_nowms (platform/clock_timers.h), so a stepped clock
// moves the second on in tests. Not thread-safe: one thread per kind.
#pragma once

#include <cstdint>

#include "platform/debug_log.h"

struct dg_lograte {
    int64_t lastms;    // when a line of the kind was last let through
    uint32_t leftout;  // lines held back since then
    bool started;      // a line of the kind was let through once
};

enum : int64_t { DG_LOGRATE_MS = 1000 };  // at most one line of a kind per this

// True when a line of the kind may be written now: the first one, or one a
// second or more after the last let through (the count of those held back
// is written first and starts again at 0). False counts the line as left
// out.
bool dg_logpass(dg_lograte* rate);

// dg_logf through dg_logpass: the sink's result, or 0 when held back.
int dg_logratef(dg_lograte* rate, const char* fmt, ...) DG_PRINTF(2, 3);

// One kind kept apart per unit or device of the configuration, so that one
// array's or device's lines held back never hold back another's first line.
// The key must come from the configuration (a unit index, a device's
// address), never from a value a sender chooses: a sender could cycle it.
// Keys past the table's size share one rate.
//
//   dg_logratekeyed rate{};                  // one per kind, zeroed
//   if (dg_logpassby(&rate, ix)) { ...several lines as one record... }
enum : int { DG_LOGRATE_KEYS = 64 };
struct dg_logratekeyed {
    struct {
        uint64_t key;
        bool used;
        dg_lograte rate;
    } slot[DG_LOGRATE_KEYS];
    dg_lograte shared;  // every key once the slots are taken
};

// The rate of key within set (a slot is taken at a key's first line).
dg_lograte* dg_lograteof(dg_logratekeyed* set, uint64_t key);
// dg_logpass and dg_logratef on key's rate.
bool dg_logpassby(dg_logratekeyed* set, uint64_t key);
int dg_logratefby(dg_logratekeyed* set, uint64_t key, const char* fmt, ...) DG_PRINTF(3, 4);

// The key of a unit index of the configuration, and dg_logpassby on it.
inline uint64_t dg_logunitkey(int ix) {
    return static_cast<uint64_t>(static_cast<uint32_t>(ix));
}
inline bool dg_logpassunit(dg_logratekeyed* set, int ix) {
    return dg_logpassby(set, dg_logunitkey(ix));
}
