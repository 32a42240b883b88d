// Rates of the monitor's lines caused from outside, per kind and unit.
#include "monitor/request_lines.h"

namespace {

dg_lograte rates[MLR_NKINDS][MLR_UNITS + 1];

struct volrate {
    bool used;
    int kind;
    int32_t uid;
    int32_t ldev;
    dg_lograte rate;
};
volrate vols[MLR_VOLS];
dg_lograte volrest[MLR_NKINDS];

int kindix(int kind) {
    return kind < 0 || kind >= MLR_NKINDS ? MLR_NKINDS - 1 : kind;
}

}  // namespace

dg_lograte* mon_volrate(int kind, int32_t uid, int32_t ldev) {
    kind = kindix(kind);
    for (volrate& v : vols) {
        if (!v.used) {
            v = volrate{true, kind, uid, ldev, {}};
            return &v.rate;
        }
        if (v.kind == kind && v.uid == uid && v.ldev == ldev) return &v.rate;
    }
    return &volrest[kind];
}

dg_lograte* mon_linerate(int kind, int32_t uid) {
    kind = kindix(kind);
    const int32_t u = uid >= 0 && uid < MLR_UNITS ? uid : MLR_UNITS;
    return &rates[kind][u];
}

void mon_linereset() {
    for (auto& k : rates)
        for (dg_lograte& r : k) r = {};
    for (volrate& v : vols) v = {};
    for (dg_lograte& r : volrest) r = {};
}
