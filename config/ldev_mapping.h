// LDEV mapping of the configured devices: for a device declared by array
// serial and LDEV (TULVM_LDEV) the path through which the array maps the
// LDEV and the virtual storage machine it belongs to; for every device the
// LDEV information block (GETLDEV) that the monitor later reads from the
// device record. Requests go through the seam of completion_requests.h.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "protocol/command_bodies.h"

// Completes the devices of the main group list (which 0) or the linked list
// (1). 0, or -1 after the message of the step that failed (devices handled
// before keep their values).
int setldevdata(int which);

// The first device, over the main list and then the linked list, whose serial
// and unit id are set and whose serial and LDEV are the given ones; null.
cfgdev* tulvmcfg_findmapped(int32_t serial, int32_t ldev);

// Without a virtual unit map and once an LDEV_MAP answer named a virtual
// storage machine: replaces the request's virtual serial (196) and virtual
// LDEV (220) by the serial and LDEV of the configured device that carries
// them (linked list first) and answers 1; else 0.
int tulvmcfg_vldevtophys(lcmd_body* req);

// The process-wide virtual-LDEV mark (set by an LDEV_MAP answer that names a
// virtual storage machine); the reader clears it before its second pass.
int tulvmcfg_vldevmark();
void tulvmcfg_clrvldevmark();
