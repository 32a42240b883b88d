// The monitor's trace lines: written at the given level, category 510, and
// only while tracing is on (the arguments are not even formatted otherwise).
#pragma once

#include "platform/debug_log.h"

template <typename... A>
void mon_trc(int level, const char* fmt, A... args) {
    if (dg_tracing()) dg_trace(level, DG_CAT_ALL, DG_CAT_END, fmt, args...);
}
