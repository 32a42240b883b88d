// Instance number, instance id and domain number of this process.
//
// Several instances may run on one host; each is selected by its instance
// number, read from TULVMINST (the commands' instance option overrides it). It
// names the local endpoints, the log directories and the default ports. The
// configuration file may give the instance another number for its network
// port and command-device addresses (TULVM_INSTID), and TULVMDOM gives the
// domain number. Values are read on first use and cached; no locking (read
// and set during start-up, before a second thread runs).
#pragma once

#include <cstdint>

// The instance number: on the first call reads TULVMINST; its leading decimal
// digits give the number (an empty value gives 0) and the number counts as
// set; without the variable the number is -1 and counts as not set. Later
// calls return the cached number.
int32_t get_tulvminst(int unused = 0);

// True when an instance number is set (reads the environment first when
// nothing is cached yet).
bool chk_tulvminst();

// Replaces the cached instance number; -1 marks it not set, any other value
// set. The environment is not read again afterwards.
void set_tulvminst(int32_t n);

// The number used in addresses and logical block addresses: the TULVM_INSTID
// value of the configuration when it gave one, else get_tulvminst() taken as
// a signed 16-bit number (-1 stays -1; 65537 gives 1).
int32_t get_tulvminstid();

// Written by the configuration reader: the TULVM_INSTID value, -1 for none.
void set_tulvminstid(int32_t id);

// The domain number: on the first call reads TULVMDOM (its decimal value; 0
// when absent). A negative value is returned but not kept, so the variable is
// read again at the next call.
int32_t get_tulvmdom();

// Test seam: forgets every cached value (next calls read the environment).
void tulvinst_reset();
