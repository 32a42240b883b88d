// Per-kind rate limit of log lines caused by peers.
#include "platform/log_throttle.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock_timers.h"

bool dg_logpass(dg_lograte* rate) {
    const int64_t now = tm_nowms();
    if (rate->started && now - rate->lastms < DG_LOGRATE_MS) {
        if (rate->leftout < UINT32_MAX) ++rate->leftout;
        return false;
    }
    if (rate->leftout != 0) dg_logf("%u more lines like the next were left out\n", rate->leftout);
    rate->started = true;
    rate->lastms = now;
    rate->leftout = 0;
    return true;
}

int dg_logratef(dg_lograte* rate, const char* fmt, ...) {
    if (!dg_logpass(rate)) return 0;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return dg_logf("%s", text);
}
