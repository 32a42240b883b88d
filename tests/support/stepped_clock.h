// A stepped clock for tests: while installed, tm_gettime reads a counter that
// only moves when the test advances it, and tm_sleep advances it at once, so
// time-outs of minutes run in microseconds.
//
//   stepclock clk;           // installs, starts at start_ms, empties the queue
//   clk.advance_ticks(30);   // 300 ms pass
//   tm_sleep(100);           // returns at once, clock 1 s later
//   // destructor restores the real clock and resets the timer queue
#pragma once

#include <cstdint>

struct stepclock {
    explicit stepclock(int64_t start_ms = 1000000);
    ~stepclock();
    stepclock(const stepclock&) = delete;
    stepclock& operator=(const stepclock&) = delete;

    void advance_ms(int64_t ms);
    void advance_ticks(int64_t ticks) { advance_ms(ticks * 10); }
    void set_ms(int64_t ms);
    int64_t now_ms() const;
    int64_t slept_ms() const;  // total requested through tm_sleep while installed
};
