// Rates of the monitor's lines caused from outside, per kind and unit.
#include "monitor/request_lines.h"

namespace {

dg_lograte rates[MLR_NKINDS][MLR_UNITS + 1];

}  // namespace

dg_lograte* mon_linerate(int kind, int32_t uid) {
    if (kind < 0 || kind >= MLR_NKINDS) kind = MLR_NKINDS - 1;
    const int32_t u = uid >= 0 && uid < MLR_UNITS ? uid : MLR_UNITS;
    return &rates[kind][u];
}

void mon_linereset() {
    for (auto& k : rates)
        for (dg_lograte& r : k) r = {};
}
