// Rates of the monitor's lines caused from outside, per kind and unit.
#include "monitor/request_lines.h"

namespace {

// Units past MLR_UNITS and no unit share the key MLR_UNITS: with the slots
// of a keyed set that is one rate for each of the MLR_UNITS + 1 keys.
static_assert(int{MLR_UNITS} <= int{DG_LOGRATE_KEYS});
dg_logratekeyed rates[MLR_NKINDS];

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
    const int32_t u = uid >= 0 && uid < MLR_UNITS ? uid : MLR_UNITS;
    return dg_lograteof(&rates[kindix(kind)], static_cast<uint64_t>(u));
}

void mon_linereset() {
    for (dg_logratekeyed& k : rates) k = {};
    for (volrate& v : vols) v = {};
    for (dg_lograte& r : volrest) r = {};
}
