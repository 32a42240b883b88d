// Per-kind rate limit of log lines caused by peers.
#include "platform/log_throttle.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock_timers.h"

// Lets a line of a kind through when it is the first or when the last one is at least
// DG_LOGRATE_MS old, and otherwise only counts it. The keyed calls first pick a rate from a fixed
// table and then run the same check. Text is formatted only after the check has passed, so a
// held-back line costs little.
bool dg_logpass(dg_lograte* rate) {
    const int64_t now = tm_nowms();
    if (rate->started && now - rate->lastms < DG_LOGRATE_MS) {
        // The count stops at UINT32_MAX, since a wrap to 0 would suppress the notice.
        if (rate->leftout < UINT32_MAX) ++rate->leftout;
        return false;
    }
    if (rate->leftout != 0) dg_logf("%u more lines like the next were left out\n", rate->leftout);
    rate->started = true;
    rate->lastms = now;
    rate->leftout = 0;
    return true;
}

namespace {

int writeva(const char* fmt, va_list ap) {
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    return dg_logf("%s", text);
}

}  // namespace

int dg_logratef(dg_lograte* rate, const char* fmt, ...) {
    if (!dg_logpass(rate)) return 0;
    va_list ap;
    va_start(ap, fmt);
    const int rc = writeva(fmt, ap);
    va_end(ap);
    return rc;
}

dg_lograte* dg_lograteof(dg_logratekeyed* set, uint64_t key) {
    for (auto& s : set->slot) {
        // Slots fill from the front and are not released, so the first unused one proves that key
        // is not stored further on.
        if (!s.used) {
            s.used = true;
            s.key = key;
            return &s.rate;
        }
        if (s.key == key) return &s.rate;
    }
    return &set->shared;
}

bool dg_logpassby(dg_logratekeyed* set, uint64_t key) {
    return dg_logpass(dg_lograteof(set, key));
}

int dg_logratefby(dg_logratekeyed* set, uint64_t key, const char* fmt, ...) {
    if (!dg_logpassby(set, key)) return 0;
    va_list ap;
    va_start(ap, fmt);
    const int rc = writeva(fmt, ap);
    va_end(ap);
    return rc;
}
