// Reading the virtual storage machines from the arrays while the
// configuration is read: the resource groups of each array that are virtual
// storage machines, the virtual LUNs of each, and a unit-table record for
// every virtual serial that no configured unit carries (the table searches
// are model/virtual_storage.h). Requests go through the seam of
// completion_requests.h.
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"

enum : int32_t {
    VLUN_MAXITEMS = 65536,  // virtual LUNs kept of one machine (the LDEV number range)
    VLUN_REPEATSECS = 60,   // repeats of one page the array may ask for, in seconds
    VLUN_REPEATPACE = 100,  // ticks between two repeats
};

// Reads every unit's virtual storage machines and adds the virtual units.
// 0, or -1 after the message of a failed request or allocation, or of an
// array that keeps asking to repeat a page past VLUN_REPEATSECS.
int getvlundata();
// One page of the resource groups of unit ix (GETRSRCGRP) into req. 0, or -1.
int getvdkcdata(lcmd_body* req, int ix, int32_t page);
// One page of the virtual LUNs of vserial on unit ix (GETVDKCINFO) into req;
// req's data bytes 10-13 carry the continuation value in and out. 0, or -1.
int getvluninfo(lcmd_body* req, int ix, int32_t vserial, int32_t page);
