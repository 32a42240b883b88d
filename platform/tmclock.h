// Clock, sleep and the process's one timer queue. Time is counted in ticks of
// 10 ms. Elapsed time and timers come from a monotonic clock (a step of the
// wall clock moves no timer); tests swap in a stepped clock (tm_setclock).
#pragma once

#include <cstdint>

struct tm_timeval {
    int32_t sec;   // seconds
    int32_t usec;  // microseconds, a whole number of milliseconds when fresh
};

using tm_callback = void (*)(void* arg);

enum : uint32_t { TM_NODE_ALLOC = 1, TM_NODE_CALLER = 2 };

struct tm_node {
    tm_node* next;
    tm_node* prev;
    uint32_t kind;  // TM_NODE_ALLOC: freed here; TM_NODE_CALLER: owned by the caller
    tm_callback callback;
    void* arg;      // passed to the callback; the key of tm_untimeout
    uint64_t expiry;  // ticks since the queue's base (64 bits: no wrap in an instance's life)
};

int tm_gettime(tm_timeval* tv, void* unused = nullptr);
int tm_setbase(tm_timeval* tv);
int32_t tm_elapsed(const tm_timeval* base);
int32_t tm_lap(tm_timeval* base);
int32_t tm_uptime();
int tm_sleep(int32_t ticks, void* unused = nullptr);
int tm_init();
tm_node* tm_timeout(void* arg, tm_callback cb, uint32_t delay, tm_node* node);
int32_t tm_untimeout(void* arg);
int32_t tm_dispatch();

// Clock seam for tests: a stepped clock replaces the monotonic clock and the
// sleep. now_ms returns milliseconds; sleep_ms advances or waits.
struct tm_clockops {
    int64_t (*now_ms)();
    void (*sleep_ms)(int64_t ms);
};
void tm_setclock(const tm_clockops* ops);  // null restores the real clock
