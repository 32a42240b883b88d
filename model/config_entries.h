// Entries of the configuration streams (protocol/config_stream.h) built from
// the configuration records: what the instance tells a command about a
// configured device, and what the partner instance answers to R_RDCFG.
//
// An entry carries the device's name, the serial of its array (the serial
// the device line names, else that of its unit), its port code, target, LUN
// and MU number, the instance's target-numbering mode, its unit id, its
// journal flag and number, the group's multi-array mark and Q-Marker mode,
// and the group's local group name as name text. The second value is the
// configured LDEV number (carried, not read by the commands); the two 16-bit
// values are 0.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "protocol/config_stream.h"

// Fills e from device dev of group grp (both non-null).
void cfgent_fill(rdcfg_entry* e, const cfggrp* grp, const cfgdev* dev);

// The partner's answer to an R_RDCFG request, written into m in place: the
// entry of the device that m names in the group that m names (the group name
// of the routing prefix; both names read bounded). Returns 0, -17
// (EX_ENOGRP) for a group this configuration does not hold, or -9
// (EX_ENOENT) for a device the group does not hold; m's answer fields stay
// zero then.
int cfgent_rrdcfg(rrdcfg_msg* m);
