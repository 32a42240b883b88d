// Identification read and unit set-up: before the instance sends commands
// through a command device it opens the device and reads the identification
// block; the block proves that the disk is a command device of the array and
// fills the unit record (model/unit_table.h) and the command-device entry
// (model/command_devices.h).
//
// The configuration reader (tulvmcfg_arrayops.idread) and the registry
// (cmddev_ops) reach these through cmddev_proto_install.
#pragma once

#include <cstdint>

struct cmddev_ent;  // model/command_devices.h

// Identification read of a command-device entry. Releases and closes the
// unit's open handle first, opens the entry's device, reads the block at the
// identification LBA and stores its values. 0: the device is open as the
// unit's, the entry in use and ready. Failures leave the unit's handle closed:
// EX_OPTINV (-8) not a command device, or a block whose values are out of
// range; EX_ENOMEM (-11) no memory for the SSID table; EX_CMDIOE (-19) open,
// seek or read failed; EX_ENOUNT (-37) an entry whose unit is not in the table.
int tulvread(cmddev_ent* ent);

// Re-reads a block through the unit's open handle (or a newly opened one):
// at the own floating LBA when the handle was open, at the identification LBA
// when it had to be opened. Keeps the block as the unit's test block and
// takes the own floating LBA from its bytes 118-119. 0 or EX_CMDIOE (-19).
int tulvtestread(cmddev_ent* ent);

// The unit's test block once one of its command devices passes the test
// read (tried in turn from the first, a line logged for each that fails),
// or null (id out of range, no device passes).
uint8_t* tulvreaddata(int uid);

// Local time of secs as "Www Mmm dd hh:mm:ss yyyy\n" (24 characters and a
// line end) in a static buffer, or null for a negative value.
const char* clock_text(int64_t secs);

// Installs the protocol's device operations: tulvread, tulvrelownlba and
// tulvcmddevclose into the registry (cmddev_setops), and tulvread as the
// configuration reader's identification read (the other array operations
// of tulvmcfg_arrayops are kept as they are).
void cmddev_proto_install();

// Forgets the rate of the identification read's failure lines (tests).
void tulvread_ratereset();
