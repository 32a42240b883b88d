// Stepped clock for tests (see stepclock.h).
#include "tests/support/stepped_clock.h"

#include "platform/clock_timers.h"

namespace {
struct stepclock_state {
    int64_t now;
    int64_t slept;
};
stepclock_state g_step;

int64_t step_now() {
    return g_step.now;
}
// Sleeping moves the clock and counts as slept; advance_ms and set_ms move only the clock.
void step_sleep(int64_t ms) {
    g_step.now += ms;
    g_step.slept += ms;
}
const tm_clockops kStepOps = {step_now, step_sleep};
}  // namespace

stepclock::stepclock(int64_t start_ms) {
    tm_reset();
    // The counter gets its start value before the hooks are installed, so timer code cannot read a
    // previous test's time through them.
    g_step = {start_ms, 0};
    tm_setclock(&kStepOps);
    tm_init();
}

stepclock::~stepclock() {
    tm_reset();
}

void stepclock::advance_ms(int64_t ms) {
    g_step.now += ms;
}
void stepclock::set_ms(int64_t ms) {
    g_step.now = ms;
}
int64_t stepclock::now_ms() const {
    return g_step.now;
}
int64_t stepclock::slept_ms() const {
    return g_step.slept;
}
