// Clock, sleep and the process's one timer queue. Time is counted in ticks of
// 10 ms. Elapsed time and timers come from a monotonic clock (a step of the
// wall clock moves no timer); tests swap in a stepped clock (tm_setclock).
// Wall time of day (log line prefixes, error record times) comes from
// tm_walltime only.
//
// The queue has no lock: arming, cancelling and dispatching happen on one
// thread at a time; callbacks run on the thread calling tm_dispatch and may
// arm and cancel timers (also with their own argument).
#pragma once

#include <cstdint>

struct tm_timeval {
    int32_t sec;   // seconds
    int32_t usec;  // microseconds, a whole number of milliseconds when fresh;
                   // 1000000..1999999 with one second less is the same instant
};

using tm_callback = void (*)(void* arg);

enum : uint32_t { TM_NODE_ALLOC = 1, TM_NODE_CALLER = 2 };

struct tm_node {
    tm_node* next;
    tm_node* prev;
    uint32_t kind;  // TM_NODE_ALLOC: freed here; TM_NODE_CALLER: owned by the caller
    tm_callback callback;
    void* arg;        // passed to the callback; the key of tm_untimeout
    uint64_t expiry;  // ticks since the queue's base (64 bits: no wrap in an instance's life)
};
static_assert(sizeof(tm_node) == 48);

// Fills tv with the monotonic clock: seconds and milliseconds x 1000. 0.
int tm_gettime(tm_timeval* tv, void* unused = nullptr);
// Sets tv to now. 0.
int tm_setbase(tm_timeval* tv);
// The same clock in milliseconds, for deadlines that must not lose the part
// of a tick every short wait would drop.
int64_t tm_nowms();
// Ticks elapsed since base: (sec diff) x 100 + (usec diff) / 10000, borrowing
// one second when the microseconds are smaller. Computed in 64 bits; a result
// beyond the 32-bit range is held at INT32_MAX / INT32_MIN.
int32_t tm_elapsed(const tm_timeval* base);
// Ticks elapsed since base; base is then set to the time just read.
int32_t tm_lap(tm_timeval* base);
// 0 at the first call (which notes the time), later the ticks since then.
int32_t tm_uptime();
// Sleeps ticks x 10 ms (0 or a negative count sleeps one tick). 0.
int tm_sleep(int32_t ticks, void* unused = nullptr);

// Empties the queue (nodes dropped, neither freed nor called) and sets its base
// to now. 0.
int tm_init();
// Arms a timer: callback(arg) runs from tm_dispatch once delay ticks have
// passed. node: a caller-owned node (kind 2, must stay valid until it fires or
// is cancelled) or null (a node is allocated, kind 1). Equal expiries fire in
// arming order. Returns the armed node, or null after logging
// "tm_timeout():malloc() failed\n".
tm_node* tm_timeout(void* arg, tm_callback cb, uint32_t delay, tm_node* node);
// Cancels the first armed timer (in queue order) whose argument is arg.
// Returns its remaining ticks: 1 when exactly due, the positive remainder, or
// the negative overrun (logged "tm_untimeout():over time = %dms \n"); 0 when
// none was armed with arg (logged "tm_untimeout():Can't find on the
// timer_queue \n").
int32_t tm_untimeout(void* arg);
// Runs at most one due timer (the first), then returns the ticks to wait
// before the next call: 200 for an empty queue, 2 when the first timer is
// already due, else its remaining ticks.
int32_t tm_dispatch();
// Milliseconds until the first armed timer is due: 0 when one is due now, -1
// for an empty queue. Unlike tm_dispatch's answer it is not rounded to whole
// ticks: a wait of that length ends at the first timer's tick boundary, and
// timers already due are run back to back rather than one per two ticks.
int32_t tm_nextdue_ms();

// The main wait between two tm_dispatch calls, in milliseconds, given what
// tm_dispatch proposed. A run is the set of timers due when it starts: they
// are dispatched back to back (wait 0); with none due the wait ends at the
// first expiry (tm_nextdue_ms). A timer armed for "now" during a run that
// ended within the tick it started in (a callback re-arming itself with no
// delay) waits the ticks tm_dispatch proposed instead, so it cannot spin the
// loop. run: the caller's record, zeroed before the first call.
struct tm_run {
    int32_t left;  // timers of the current run not yet dispatched
    int64_t tick;  // clock tick at which the run started
};
int32_t tm_waitms(tm_run* run, int32_t proposed);

// Wall-clock time (CLOCK_REALTIME): calendar seconds (64 bits, no 2038 wrap)
// and microseconds (a whole number of milliseconds, like tm_gettime), for the
// time of day in log line prefixes (localtime_r of *sec). Either pointer may be
// null. 0.
int tm_walltime(int64_t* sec, int32_t* usec);

// Clock seam for tests: a stepped clock replaces the monotonic clock and the
// sleep. now_ms returns milliseconds; sleep_ms advances or waits.
struct tm_clockops {
    int64_t (*now_ms)();
    void (*sleep_ms)(int64_t ms);
};
void tm_setclock(const tm_clockops* ops);  // null restores the real clock

// Test reset: real clock, empty queue (allocated nodes freed, none called),
// uptime origin forgotten.
void tm_reset();
