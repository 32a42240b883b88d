// The configuration as the reader holds it while and after it reads: its
// current section, the monitor settings of TULVM_MON, the once-only counters
// and the array side of the read (tulvmcfg_arrayops). The reader
// (config/config_reader.h) fills it; the queries, the identification read and
// the instance read it. Lives for the process.
#pragma once

#include <cstdint>

#include "model/config_records.h"

struct cmddev_ent;  // model/command_devices.h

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
    int cursect;  // current section; CFG_SECT_INST at start
    int lineno;   // lines read in the current pass
    tulvmcfg_mon mon;
    bool ciphererr;   // bad TULVM_ENC_CIPHER data (reported after pass 2)
    bool srvautherr;  // bad TULVM_ENC_SERVER_AUTH data
    int reading;      // configuration-being-read mark
    int moncount;     // once-only counters
    int encmodecount;
    int enccipercount;
    int encsrvcount;
    bool monfound;  // pass 1 saw a TULVM_MON data line
    int vcmdlines;  // TULVM_VCMD data lines counted in pass 1
    int vcmdnext;   // next virtual unit map entry to fill
    tulvmcfg_arrayops ops;
};
extern tulvmcfg_state tulvmcfg_st;

// Test seam: the state as at process start (section INST, counters 0,
// defaults of the settings, array side all null). The encryption settings
// live with the unit table (model/unit_table.h, tulvmcfg_encmode...). The
// records of the lists, the unit table and the registry are reset by their
// own modules.
void tulvmcfg_reset();
