// The names this instance's configuration gives a volume whose pair status a
// command asked for: a partner reading the status of a volume of our array
// (a relayed R_CMD) learns under which group and device we know it, so that
// two groups describing one cascade can be matched by name.
#pragma once

#include <cstdint>

struct lcmd_body;

enum : int {
    SPNAME_GROUP = 297,   // 32 bytes: group name, NUL-filled
    SPNAME_DEVICE = 329,  // 32 bytes: device name, NUL-filled
    SPNAME_END = 425,     // through 424 the area is ours: the rest stays empty
};

// Fills data bytes 297..424 of a status answer: the group and device name of
// the first configured device on array serial with that first LDEV and MU
// number mun of that copy kind (main group list, in configuration order),
// zeros when none.
void showpair_peernames(lcmd_body* answer, int32_t serial, int32_t ldev, int32_t mun,
                        bool localcopy);
