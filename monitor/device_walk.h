// Walks over the devices of a configured group with cursors that may travel
// in messages and come back: a group cursor is the 1-based position of the
// group in its list, a device cursor the 1-based position of the device in
// its group; 0 means "start". A cursor is only ever an index, checked against
// the configuration before use, so a client or partner that sends one back
// changed can only name another configured device or get an error.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "monitor/volume_access.h"
#include "protocol/command_bodies.h"

struct mon_walkpos {
    uint64_t devcur;  // 1-based device position in the group; 0 = start
    uint64_t grpcur;  // 1-based group position in the list
};

// The next device of a walk, its volume record filled into req (as
// mon_gettarg). With devcur 0: the group named grpname in list (0 main,
// 1 linked), and in it the device named devname, or its first device when
// devname is empty. With a device cursor: stay 1 takes the cursor's device
// again; else a named device ends the walk (it is returned only once), and
// otherwise the device after the cursor is taken. On a device (found or
// failed) *pos names it.
// Returns the device; null at the end or when nothing matches; MON_TARG_FAILED
// with *err = -29 for a device without a usable LDEV, or with *err = -3
// (EX_INVARG) for cursors that name no configured group or device.
cfgdev* mon_walknext(const char* grpname, const char* devname, mon_walkpos* pos, int stay, int list,
                     int* err, lcmd_body* req);
