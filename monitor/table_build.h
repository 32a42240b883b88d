// Monitor start-up: the monitor table of each copy kind built from the
// configured groups, checked against the arrays (array type, micro version,
// MU limits, LDEV ranges, command devices used as pair volumes), the status
// poll armed and the command devices listed in the log.
#pragma once

#include <cstdint>

#include "monitor/monitor_table.h"

// Builds the monitor once, after the configuration read and before requests
// are served: protect-mode lines, the tables (kind 0; kind 1 too when some
// unit has a local-copy level byte), the poll timer of kind 0 when the
// configured poll value is not negative, the command-device listing and the
// "MON(%s):number of Mus = %d" line per kind, then the Q-Marker manager
// (monitor/qmarker_manager.h), whose failure stops the start-up.
// The entry count of the last kind built, or -1 / the build's negative result.
int mon_init();

// Builds the table of one state whose kind is set. Every configuration
// problem is logged and the walk goes on; the entry count, or -1 when any
// problem was found (or the table could not be allocated).
int mon_tableinit(mon_state* s);

// Name of a command device of the unit at port code / target / LUN (after the
// AL-PA translation of the listing), or null.
const char* mon_findcmddev(int32_t uid, int32_t port, int32_t targ, int32_t lun);
