// Collect mode of the group routines: pairs of a consistency group or a
// journal change as a whole on the array, so a routine that meets one stops
// sending per device and lets the state-change requests only mark the
// device's array node (or record the first device); after its device loop
// it sends one request per marked node, or one for the recorded device.
#pragma once

#include <cstdint>

struct pairgrp;

// Operation bits of a side's SHOWPAIR byte 41: set where the array does not
// take the operation group-wide.
enum : uint8_t {
    COLLECT_RESYNC = 1,
    COLLECT_SPLIT = 2,
    COLLECT_DELETE = 4,
    COLLECT_SWAPRESYNC = 8,
    COLLECT_SWAPSPLIT = 16,
};

// The collect test of side s of device i for operation bit op: a device on a
// remote-copy instance whose side is a journal volume (attribute bit 7) or
// in a CTG of a synchronous pair (bit 0), for which the array does take the
// operation group-wide, switches collect mode on.
void pairop_collect(pairgrp* g, int i, int s, uint8_t op);

// The request of every marked node of side s's list, in creation order, for
// the node's first device: send(g, dn_devix). Stops at the first failure and
// returns its code; 0 when all went.
int pairop_sendmarked(pairgrp* g, int s, int (*send)(pairgrp* g, int i));
