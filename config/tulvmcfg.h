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
// Lines: at most 4095 characters (a longer line is refused as one error with
// its line number); a carriage return before the line feed is not part of
// the line; leading white space is skipped; empty lines and lines starting
// with '#' are ignored; a section starts with a line holding exactly its
// keyword followed by the line feed. Every bad line is reported with its line
// number and the line itself, and the read fails once at its end.
//
// Not thread-safe: runs once in the instance's start-up thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config/cfgrec.h"

struct cmddev_ent;  // config/cmddev.h

// Section codes (the reader's current-section state).
enum tulvmcfg_sect : int {
    CFG_SECT_NONE = 0,
    CFG_SECT_MON = 1,
    CFG_SECT_DEV = 2,
    CFG_SECT_INST = 3,
    CFG_SECT_CMD = 4,
    CFG_SECT_LDEV = 5,
    CFG_SECT_INSTP = 6,
    CFG_SECT_CTQM = 7,
    CFG_SECT_ALLOW = 8,
    CFG_SECT_LDEVG = 9,
    CFG_SECT_INSTID = 10,
    CFG_SECT_VCMD = 11,
    CFG_SECT_ENCMODE = 12,
    CFG_SECT_ENCCIPHER = 13,
    CFG_SECT_ENCSRVAUTH = 14,
};

// Read status values (anything else is the errno of a failed read);
// CFG_ST_NOMEM (3) comes with the records (config/cfgrec.h).
enum : int {
    CFG_ST_OK = 0,
    CFG_ST_SEEK = 1,
    CFG_ST_SYNTAX = 2,
};

enum : int {
    CFG_LINEMAX = 4095,  // characters of one line, without its line feed
    CFG_PATHMAX = 255,   // characters of the file's path
};

// The array side of the read. Each member returns 0 on success and a
// negative value on failure; a null member counts as "no array path yet":
// the reader then logs "[tulvmcfg] <step>: no array path yet\n" and treats
// the step as failed, exactly as the step's own failure would be treated.
struct tulvmcfg_arrayops {
    // Identification read of one command device (tulvread): 0 ready, -11 out
    // of memory (stops the read), any other negative value not ready.
    int (*idread)(cmddev_ent* ent);
    // Virtual storage machines: map from the units' vseqnums, the virtual
    // units of every array (only called when the map has entries), the
    // assignment of the map's serials to units. All three are skipped
    // without a call when no unit declares a vseqnum and TULVM_VCMD gave no
    // serial, since there is nothing to map then.
    int (*vunit_fromvseqnum)();
    int (*getvlundata)();
    int (*vunit_resolve)();
    // LDEV groups and copy groups from the arrays (setldevgrpdata). Skipped
    // without a call when there are groups, none has an LDEV-group entry and
    // every one has a device (nothing to import then).
    int (*setldevgrpdata)();
    // LDEV mapping and LDEV information of the devices of list which (0 main,
    // 1 linked; setldevdata). Skipped without a call for an empty list.
    int (*setldevdata)(int which);
    // Binding of the encryption library (only when TULVM_ENC_MODE is CIPHER).
    // Null member: the reader logs "[tulvmcfg] sslbind: no encryption library
    // binding yet\n" instead of the array-path line, and fails.
    int (*sslbind)();
    // Name conversion of a TULVM_CMD word to the drive behind it (cmdtophdr):
    // the drive path, or null to keep the word. Null member: no conversion.
    const char* (*cmdtophdr)(const char* word);
};

// Installs the array side (copied). Null restores the defaults (all null).
void tulvmcfg_setarrayops(const tulvmcfg_arrayops* ops);
const tulvmcfg_arrayops& tulvmcfg_getarrayops();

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

// 1 while the reader opens the command devices (the identification read
// consults it), else 0.
int tulvmcfg_reading();

// The monitor settings of TULVM_MON (defaults when the section is absent:
// "NONE", port 31001 + instance id, poll 1000, timeout 3000).
struct tulvmcfg_mon {
    cfg_sockaddr addr;  // family 2 or 23, port in network byte order
    int32_t poll;       // ticks; negative switches the polling off
    int32_t timeout;    // ticks
    char ipaddr[65];    // address text as written, or "NONE"
    char service[64];   // service text as written, or the default port
};

// Process-wide state of the reader.
struct tulvmcfg_state {
    int cursect;          // current section; CFG_SECT_INST at start
    int lineno;           // lines read in the current pass
    tulvmcfg_mon mon;
    bool ciphererr;       // bad TULVM_ENC_CIPHER data (reported after pass 2)
    bool srvautherr;      // bad TULVM_ENC_SERVER_AUTH data
    int reading;          // configuration-being-read mark
    int moncount;         // once-only counters
    int encmodecount;
    int enccipercount;
    int encsrvcount;
    bool monfound;        // pass 1 saw a TULVM_MON data line
    int vcmdlines;        // TULVM_VCMD data lines counted in pass 1
    int vcmdnext;         // next virtual unit map entry to fill
    tulvmcfg_arrayops ops;
};
extern tulvmcfg_state tulvmcfg_st;

// Test seam: the state as at process start (section INST, counters 0,
// defaults of the settings, array side all null). The encryption settings
// live with the unit table (config/cmdunit.h, tulvmcfg_encmode...). The
// records of the lists, the unit table and the registry are reset by their
// own modules.
void tulvmcfg_reset();
