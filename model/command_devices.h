// Command-device registry: one name entry (cmddev_ent) per name on a
// TULVM_CMD line, all units' entries in one list in configuration order (a
// unit's alternates in the order of their names). The registry picks the
// device a unit uses, walks its alternates when one fails, reselects and
// reopens a unit's device, and answers the flags the arrays report.
//
// Entry handle: the cmddev_ent pointer; entries live for the process.
//
// Device operations (identification read, release of the own floating LBA,
// close of a handle) belong to the command-device protocol; the registry
// calls them through cmddev_ops, which the instance's start-up installs with
// cmddev_setops before the configuration is read and tests replace with
// fakes. Without installed operations every identification read fails (-19)
// and release/close do nothing.
//
// Process-wide state: the list head, the count of all names and the number of
// units (TULVM_CMD lines); cmddev_reset (tests) frees every entry, clears the
// counts and restores the default operations.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int CMDDEV_NAMESZ = 64;    // name used for opening: 63 + NUL
inline constexpr int CMDDEV_WNAMESZ = 128;  // name as written: 127 + NUL
inline constexpr int CMDDEV_READY = 255;
inline constexpr int CMDDEV_UNSET =
    255;  // port/target/port attribute of no entry or before the first read

struct cmddev_ent {
    cmddev_ent* next;
    cmddev_ent* prev;
    int32_t inuse;     // 1: the unit's device in use
    int32_t uid;       // number of the TULVM_CMD line, from 0 (= physical unit index)
    int32_t protect;   // identification flag 0x80
    int32_t userauth;  // 0x40
    int32_t noallgrp;  // 0x20
    int32_t cfgqry;    // 0x10
    uint8_t port;      // as the array reports it; 255 until the first read
    uint8_t targ;
    uint16_t lun;  // host order (the block carries it low byte first)
    char name[CMDDEV_NAMESZ];
    uint8_t portattr;  // identification block byte 116
    uint8_t ready;     // 255 after a successful identification read
    char wname[CMDDEV_WNAMESZ];
};
static_assert(sizeof(cmddev_ent) == 240);
static_assert(offsetof(cmddev_ent, inuse) == 16);
static_assert(offsetof(cmddev_ent, port) == 40);
static_assert(offsetof(cmddev_ent, lun) == 42);
static_assert(offsetof(cmddev_ent, name) == 44);
static_assert(offsetof(cmddev_ent, portattr) == 108);
static_assert(offsetof(cmddev_ent, ready) == 109);
static_assert(offsetof(cmddev_ent, wname) == 110);

// Device operations of the command-device protocol.
struct cmddev_ops {
    // Identification read of the entry (tulvread): 0 leaves the device open
    // as the unit's, with the entry in use and ready; negative on failure with
    // the unit's handle closed.
    int (*idread)(cmddev_ent* ent);
    // Releases the unit's own floating LBA through its open handle
    // (tulvrelownlba): 0 or a negative code.
    int (*relownlba)(int unit_ix, cmddev_ent* ent);
    // Closes a handle of the unit (tulvcmddevclose).
    void (*devclose)(intptr_t handle, int unit_ix);
};

// Installs ops (copied); null restores the defaults.
void cmddev_setops(const cmddev_ops* ops);

// ---- building the registry (command-device section) ------------------------

// Empties the registry (the monitor section or the reader's defaults do this
// before TULVM_CMD lines are read). Entries are freed.
void cmddev_clear();
// Counts one more TULVM_CMD line and returns its unit id.
int cmddev_addunit();
// Appends a new entry of unit uid: name (cut to 63 characters) is the name
// used for opening, wname (cut to 127; null = name) the name as written; in-use
// mark 0, port 255, other fields 0. Null when out of memory.
cmddev_ent* cmddev_add(int uid, const char* name, const char* wname);
int cmddev_count();   // entries of all units
int cmddev_nunits();  // TULVM_CMD lines counted
// Plain iteration over all entries: first (null when empty), next (null at the end).
cmddev_ent* cmddev_first();
cmddev_ent* cmddev_next(const cmddev_ent* ent);

// ---- selection and opening -------------------------------------------------

// Next alternate of a unit. With ent: clears its in-use mark; the unit is
// ent's and unit_ix is not read. Without: the unit is unit_ix. From the entry
// after ent (or the list's start) the first in-use entry of the unit answers
// (clearing the wrap counter when ent was given), else the first entry of the
// unit; at the list's end: a set wrap counter is cleared and null answers,
// otherwise the counter becomes 1 and the unit's first entry answers. A unit
// without entries, or an index outside the physical units, answers null.
cmddev_ent* cmddev_nextalt(cmddev_ent* ent, int unit_ix);
// The same search by unit id without the wrap counter: null at the list's end.
cmddev_ent* cmddev_nextalt_uid(cmddev_ent* ent, int uid);
// Without ent: the unit's in-use entry, else its first. With ent: the next
// entry of the same unit after it, continuing from the list's start, stopping
// before ent. Clears the unit's wrap counter when it answers an entry.
cmddev_ent* cmddev_nextent(cmddev_ent* ent, int uid);
cmddev_ent* cmddev_selent_ix(cmddev_ent* ent, int unit_ix);
// Without ent: the unit's open entry. With ent: the next ready entry of the
// unit after it (around the list), null when the walk reaches the open entry;
// after walking every entry: "tulvcmddev: not found a previous open
// cmddev(ID:%d,%s).\n" and null.
cmddev_ent* tulvcmddev(cmddev_ent* ent, int uid);
// Moves the unit to its next device that passes the first or the second of
// two identification reads, then releases the own LBA, closes that device and
// marks the unit's handle closed (the next request reopens it). The entry,
// now in use and ready, or null after "No device is ready for receiving
// command.\n" (also null for a unit without entries).
cmddev_ent* cmddev_reselect(int uid);
// Opens the unit's in-use (or first) device by one identification read, else
// the alternates in turn; the entry that opened, or null after "No device is
// ready for receiving command.\n".
cmddev_ent* cmddev_openfirst(int unit_ix);
// Closes the unit's handle when open and marks it closed.
void cmddev_close(int uid);
// Sets (1) or clears (0) the in-use mark.
void cmddev_setsel(cmddev_ent* ent, int on);

// For the debug-control request: name of the unit's current command device
// (its open entry), or null; and the name of the device that cmddev_reselect
// moved the unit to, or null. The text is the entry's stored name.
const char* cmddev_curname(int uid);
const char* cmddev_reselect_name(int uid);

// ---- queries ----------------------------------------------------------------

cmddev_ent* cmddev_lookup(const char* name);  // exact comparison with the name; null
int cmddev_port(const char* name);            // the byte; 255 for an unknown name
int cmddev_targ(const char* name);            // the byte; 255 for an unknown name
int cmddev_portattr(const char* name);        // the byte; 255 for an unknown name
// The 16-bit LUN; 255 for an unknown name, like the three bytes above (a
// real LUN can be 255 too: callers pass names of entries).
int32_t cmddev_lun(const char* name);
uint8_t* cmddev_path_p(cmddev_ent* ent);  // port, target, LUN: 4 bytes
int cmddev_uid(const cmddev_ent* ent);    // -1 for null
uint8_t* cmddev_portattr_p(cmddev_ent* ent);
uint8_t* cmddev_ready_p(cmddev_ent* ent);
int32_t* cmddev_protect_p(cmddev_ent* ent);
int32_t* cmddev_userauth_p(cmddev_ent* ent);
int32_t* cmddev_noallgrp_p(cmddev_ent* ent);
int32_t* cmddev_cfgqry_p(cmddev_ent* ent);
int cmddev_protect(const cmddev_ent* ent);  // 0 for null
int cmddev_ready(const cmddev_ent* ent);    // 0 for null

// Flag of the unit's in-use (or first) entry: 0 for unit id -1, for a unit
// without entries or outside the table; a virtual unit answers for the
// physical unit behind its first virtual storage entry. Clears the unit's
// wrap counter.
int cmdunit_protect_uid(int uid);
int cmdunit_userauth_uid(int uid);
int cmdunit_noallgrp_uid(int uid);
int cmdunit_cfgqry_uid(int uid);
// The same by index; -1 when the unit has no entry.
int cmdunit_cfgqry_ix(int unit_ix);

// Whether a configured name is refused as not for sending commands: always 0.
int cmddev_isnotcmd(const char* name);

// Tests only: frees every entry, clears the counts, restores default ops.
void cmddev_reset();
