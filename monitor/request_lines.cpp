// Rates of the monitor's lines caused from outside, per kind and unit.
#include "monitor/request_lines.h"

#include <cstring>

#include "model/config_queries.h"

namespace {

// Units past MLR_UNITS and no unit share the key MLR_UNITS: with the slots
// of a keyed set that is one rate for each of the MLR_UNITS + 1 keys.
static_assert(int{MLR_UNITS} <= int{DG_LOGRATE_KEYS});
dg_logratekeyed rates[MLR_NKINDS];

// A volume (uid, ldev) or a configured device (dev) of one kind.
struct volrate {
    bool used;
    int kind;
    int32_t uid;
    int32_t ldev;
    const void* dev;
    dg_lograte rate;
};
volrate vols[MLR_VOLS];
dg_lograte volrest[MLR_NKINDS];

int kindix(int kind) {
    return kind < 0 || kind >= MLR_NKINDS ? MLR_NKINDS - 1 : kind;
}

dg_lograte* rateof(int kind, int32_t uid, int32_t ldev, const void* dev) {
    kind = kindix(kind);
    for (volrate& v : vols) {
        if (!v.used) {
            v = volrate{true, kind, uid, ldev, dev, {}};
            return &v.rate;
        }
        if (v.kind == kind && v.uid == uid && v.ldev == ldev && v.dev == dev) return &v.rate;
    }
    return &volrest[kind];
}

}  // namespace

dg_lograte* mon_volrate(int kind, int32_t uid, int32_t ldev) {
    return rateof(kind, uid, ldev, nullptr);
}

dg_lograte* mon_devrate(int kind, const void* dev) {
    return rateof(kind, -1, -1, dev);
}

dg_lograte* mon_linerate(int kind, int32_t uid) {
    const int32_t u = uid >= 0 && uid < MLR_UNITS ? uid : MLR_UNITS;
    return dg_lograteof(&rates[kindix(kind)], static_cast<uint64_t>(u));
}

int32_t mon_grpunit(const char* grp) {
    char name[MLR_GRPNAMESZ + 1] = {};
    std::memcpy(name, grp, strnlen(grp, MLR_GRPNAMESZ));
    const cfgdev* d = tulvmcfg_nextdev(name, nullptr);
    return d != nullptr ? cfgdev_uid(d) : -1;
}

void mon_linereset() {
    for (dg_logratekeyed& k : rates) k = {};
    for (volrate& v : vols) v = {};
    for (dg_lograte& r : volrest) r = {};
}
