// The configuration file reader of the instance (tulvm.conf).
//
// The file lies at TULVM_CONF, else "<windir>/tulvm.conf" where windir is /etc
// on this platform. It is read once, at start-up, in two passes:
//   pass 1: TULVM_MON (own address and monitor values), TULVM_INSTID and the
//           count of TULVM_VCMD lines;
//   pass 2: every other section (command devices, groups, devices, partner
//           instances, encryption settings).
// After the last line the reader checks the encryption settings, opens the
// command devices of every unit (identification reads), completes the
// configuration from the arrays and validates the groups. The steps that
// talk to the arrays are reached through tulvmcfg_arrayops (below), so that
// they can be supplied by their own modules and replaced in tests.
//
// Lines: at most 4095 characters (a longer data line is refused as one error
// with its line number, a longer blank or comment line is ignored as one
// line); a carriage return before the line feed is not part of
// the line; leading white space is skipped; empty lines and lines starting
// with '#' are ignored; a section starts with a line holding exactly its
// keyword followed by the line feed. Every bad line is reported with its line
// number and the line itself, and the read fails once at its end.
//
// Not thread-safe: runs once in the instance's start-up thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/config_records.h"
#include "model/config_state.h"

// Read status values (anything else is the errno of a failed read);
// CFG_ST_NOMEM (3) comes with the records (model/config_records.h).
enum : int {
    CFG_ST_OK = 0,
    CFG_ST_SEEK = 1,
    CFG_ST_SYNTAX = 2,
};

enum : int {
    CFG_LINEMAX = 4095,  // characters of one line, without its line feed
    CFG_PATHMAX = 255,   // characters of the file's path
};


// Finds the file and runs tulvmcfgrdf; clears the configuration-being-read
// mark afterwards whatever the result. 0 read, -1 failed (the log says why).
// The path: TULVM_CONF when set (at most 255 characters, a longer value is
// refused with "TULVM_CONF is too long: %s\n"), else "/etc/tulvm.conf".
int tulvmcfg_read();

// Reads, validates and completes the configuration from path: 0, or -1. The
// file is closed on every path out.
int tulvmcfgrdf(const char* path);

// The two passes over an open file; *status tells the result (CFG_ST_*, or
// an errno).
void tulvmcfgetent(FILE* fp, int* status);

// Section code 1..14 of a keyword (compared without line feed), else 0.
int tulvmcfg_keyword(const char* word);


