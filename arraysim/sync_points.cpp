// Sync points (Q-Markers) of the simulated arrays' consistency groups:
// GETCTQMDATA (38; the lock query 17 arrives as 38 with data byte 4 = 1)
// answers the 406-byte block of the addressed volume's group, SETCTQMORDER
// (39) takes the orders 5 (commit the big-endian marker at 5-8), 6 (promote)
// and 8 (split). The latest marker advances one per read unless held; the
// control steps, holds or locks a group's markers.
#include <cstring>
#include <string>
#include <string_view>

#include "arraysim/array_state.h"
#include "arraysim/simulation_file.h"
#include "protocol/command_bodies.h"
#include "protocol/showpair_answer.h"

namespace {

// The group of the addressed volume's pair, or null when it has none.
asim_syncpoint* group(asim_cmd* cmd) {
    asim_arr& a = asim_st.arrs[cmd->arr];
    const int32_t ldev = (cmd->hdr[6] << 8) | cmd->hdr[7];
    for (const asim_pair& p : a.pairs)
        if (p.ldev == ldev && p.status != SPST_SMPL && p.hasctg && p.ctg >= 0 && p.ctg < 256)
            return &a.syncpoints[p.ctg];
    return nullptr;
}

}  // namespace

int asim_ctqmdata(asim_cmd* cmd) {
    asim_syncpoint* sp = group(cmd);
    if (sp == nullptr) return ASIM_SSB_PAIRSTATE;
    uint8_t* d = cmd->param;
    const bool lockquery = d[4] == 1;
    std::memset(d, 0, 406);
    if (!lockquery && !sp->held) ++sp->latest;
    d[1] = 1;  // NML
    lb_putbe(d + 3, sp->latest, 4);
    lb_putbe(d + 7, sp->committed, 4);
    d[11] = 1;
    d[392] = 1;
    lb_putbe(d + 394, sp->committed, 4);
    lb_putbe(d + 398, sp->committed, 4);
    d[402] = 1;
    d[405] = sp->locked ? 1 : 0;
    return 0;
}

int asim_ctqmorder(asim_cmd* cmd) {
    asim_syncpoint* sp = group(cmd);
    const uint8_t* d = cmd->param;
    if (sp == nullptr) return ASIM_SSB_PAIRSTATE;
    switch (d[1]) {
        case 5: {
            const uint32_t v = lb_getbe(d + 5, 4);
            // only a marker the group has reached can be committed
            if (v > sp->latest) return ASIM_SSB_PAIRSTATE;
            sp->committed = v;
            return 0;
        }
        case 6:
            ++sp->promoted;
            return 0;
        case 8:
            return 0;
        default:
            return ASIM_SSB_PAIRSTATE;
    }
}

bool asim_syncpointcontrol(int arr, int n, const char* const* w, std::string* why) {
    if (n < 1 || std::string_view(w[0]) != "marker") return false;
    int32_t ctg = -1;
    const std::string_view how = n == 3 ? w[2] : "";
    if (n != 3 || !asim_readnum(w[1], 0, 255, &ctg) ||
        (how != "step" && how != "hold" && how != "run" && how != "lock" && how != "unlock")) {
        *why = "usage: marker <ctg> step|hold|run|lock|unlock";
        return true;
    }
    asim_syncpoint& sp = asim_st.arrs[arr].syncpoints[ctg];
    if (how == "step")
        ++sp.latest;
    else if (how == "hold" || how == "run")
        sp.held = how == "hold";
    else
        sp.locked = how == "lock";
    return true;
}
