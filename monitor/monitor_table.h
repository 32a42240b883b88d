// The pair-status monitor's records: one state per copy kind (0 remote copy
// "TULV", 1 local copy "WEXPAN"), the three-level table of every monitored
// volume, the per-LDEV device entries with their device-file registration,
// and the group entries. The table is built once at start-up
// (monitor/table_build.h) and never shrinks; polling, the event and wait
// services read it.
//
// Table: first level nuid x 64 pointers (entry unit x 64 + LDEV / 1024), a
// second-level block of 1024 pointers (LDEV % 1024), then an LDEV block of
// 68 volume slots and the device entry. Slot of a volume: MU m for local copy
// (0..63), 64 + m for remote copy (0..3). LDEVs 0..65279.
//
// Every record is zero-filled when allocated, so a byte the monitor never
// writes carries nothing into a reply.
//
// Process-wide state: the record mon (both states, the table, the counters,
// the last status read and the seams); mon_reset (tests) frees everything.
// All access happens on the instance's main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock_timers.h"
#include "protocol/command_bodies.h"
#include "protocol/local_messages.h"

enum : int {
    MON_TULV = 0,    // remote copy
    MON_WEXPAN = 1,  // local copy
    MON_NKINDS = 2,
    MON_L1PERUNIT = 64,
    MON_L2SIZE = 1024,
    MON_NVOLSLOT = 68,
    MON_DEVSLOT = 68,
    MON_LDEVLIMIT = 65280,  // LDEVs 0..65279
    MON_LCMUS = 64,         // local-copy MU 0..63
    MON_RCMUS = 4,          // remote-copy MU 0..3, slots 64..67
    MON_MUMAPSZ = 9,        // bytes of a 68-bit MU bitmap
    MON_DEVFILESZ = 64,
    MON_SHUTDOWN_FAILS = 1000,
};

// Link-state bits of a volume entry.
enum : uint32_t {
    MON_LS_NOMU = 2,  // filled from a device line without MU number
    MON_LS_MU = 3,    // with an MU number
    MON_LS_FILL = 3,
    MON_LS_LINKED = 0x04,  // a second device line names the volume
    MON_LS_POLLED = 0x08,
    MON_LS_CNTOK = 0x10,  // validation counters valid
};

// Results of a status read.
enum : int32_t { MON_READ_OK = 1, MON_READ_FAILED = 2 };

// Intrusive list links; a head is a sentinel, an unlinked entry points at itself.
struct mon_link {
    mon_link* next;
    mon_link* prev;
};
void mon_linit(mon_link* l);
bool mon_lempty(const mon_link* head);
void mon_lappend(mon_link* head, mon_link* e);
void mon_lremove(mon_link* e);

// The event record: message offsets 176..195 of an L_RDEVT event reply.
struct mon_evtrec {
    int32_t result;  // 1 status changed, 2 status read failed after a success
    uint8_t oldstat;
    uint8_t newstat;
    uint8_t rsv182;
    uint8_t flags;  // answer byte 105
    uint8_t rsv184[12];
};
static_assert(sizeof(mon_evtrec) == 20);
static_assert(offsetof(mon_evtrec, oldstat) == 180 - 176);
static_assert(offsetof(mon_evtrec, newstat) == 181 - 176);
static_assert(offsetof(mon_evtrec, flags) == 183 - 176);

// One monitored volume (unit, LDEV, MU, kind).
struct mon_volent {
    uint32_t linkstate;  // MON_LS_*
    mon_link vlink;      // on the state's volume list
    char grpname[32];
    cm_volrec vol;     // the volume's command target
    int32_t lastres;   // MON_READ_*, 0 before the first read
    uint8_t laststat;  // of the last successful read
    uint8_t lastattr;  // 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t lastflags;
    uint32_t counters[4];  // CfEC, MNEC, SCEC, BNEC
    mon_link elink;        // on the state's event list; self while not queued
    mon_evtrec evt;
};

// One monitored LDEV, shared by both kinds.
struct mon_devent {
    uint32_t serial;
    uint16_t ldev;
    uint32_t registered;  // 1 once a device file was registered on it
    char devfile[MON_DEVFILESZ];
    uint8_t mumap[MON_MUMAPSZ];  // bit n: slot n monitored
};

struct mon_ldevblk {
    mon_volent* vol[MON_NVOLSLOT];
    mon_devent* dev;
};
static_assert(sizeof(mon_ldevblk) == 69 * sizeof(void*));

struct mon_l2blk {
    mon_ldevblk* ldev[MON_L2SIZE];
};

struct mon_table {
    int32_t nuid;    // unit ids covered
    mon_l2blk** l1;  // nuid x 64
};

// The Q-Marker fields of a group entry (monitor/qmarker_manager.h). Markers
// and INC hold MON_QM_UNKNOWN while they are not known.
enum : uint32_t { MON_QM_UNKNOWN = 0xFFFFFFFF };
struct mon_qmgrp {
    tm_node timer;     // the group's step timer
    int32_t interval;  // ticks between steps
    int32_t mode;      // 1 RUN, other non-zero FRZ/RUN, 0 not managed
    mon_link vols;     // mon_ctqmvol, in device order
    int32_t nvol;
    uint8_t kind;       // data byte 404 of the first volume read
    uint8_t lock;       // data byte 405 of the first volume read
    uint8_t ctgstat;    // OR of the volumes' status bytes of the last read
    uint8_t suspended;  // 1 once a suspension was ordered or seen
    uint32_t sent;
    uint32_t cmmt;
    uint32_t recv;  // smallest received marker of the last aggregation
    int32_t inc;    // generation of the consistency group; -1 unknown
};

// One group of the main list, per kind.
struct mon_grpent {
    mon_link link;
    char name[32];
    uint16_t mver;  // high: smallest remote-copy level byte; low: smallest local-copy
    uint8_t dtype;  // data type of the first device's unit
    uint8_t maxtulv;
    uint8_t maxkesp;
    mon_qmgrp qm;  // kind 0 only
};

// The sequence state of one consistency group on one unit, as the last table
// read showed it, and the sync-point waiters on it.
struct mon_ctgslot {
    int32_t nwait;
    uint8_t state;  // 1 active
    uint8_t inc;
    uint32_t seq;
};
enum : int { MON_NCTG = 256 };
// One per unit id: the volume the table is read through, and the slots.
struct mon_unitseq {
    int32_t nwait;
    char grpname[32];
    cm_volrec vol;
    mon_ctgslot slot[MON_NCTG];
};

// One copy kind. The event readers, the wait, query and sync-point queues and
// the unit sequence records join this record with the services that use them.
struct mon_state {
    uint32_t kind;
    uint32_t hdlcnt;     // last version number given to a wait handle
    mon_link vols;       // mon_volent.vlink, creation order
    mon_table* table;    // the kind-1 state shares the kind-0 table; null when not built
    mon_volent* cursor;  // next to poll
    uint32_t nvol;
    mon_link events;   // mon_volent.elink with an undelivered change
    int32_t interval;  // ticks between polls; -1 not polled
    tm_node polltimer;
    mon_link groups;  // mon_grpent
    int32_t nunit;    // unit ids when the table was built
    // Sync-point waits (kind 0, monitor/sync_point_wait.h).
    mon_link syncwaits;    // mon_syncwait
    mon_unitseq* unitseq;  // nunit records; null when not built
    tm_node synctimer;     // links point to itself while not armed
};

// Result of one status read (one record, overwritten by every read).
struct mon_volstat {
    int32_t result;  // MON_READ_*
    uint8_t status;
    uint8_t attr;
    uint8_t flags;
    uint32_t counters[4];  // CfEC, MNEC, SCEC, BNEC
};

// Sends one request to the array: the command-device request path, or a
// test's script. 0 or a negative EX_ code; the answer in req->lb_data.
using mon_reqfn = int (*)(lcmd_body* req, int size);

struct mon_rec {
    mon_state st[MON_NKINDS];
    mon_table tbl;
    uint32_t devcreated;     // device entries made for a device's first LDEV
    uint32_t devregistered;  // device entries registered
    int32_t failcnt;         // consecutive failed reads of polled volumes
    mon_volstat volstat;
    // Seams: the request to the array and the release of every own LBA at
    // the failure limit. (Protect mode by environment and the raise of the
    // termination signal are the instance's: dg_mgr.)
    mon_reqfn reqfn;
    int (*relallfn)();
};
extern mon_rec mon;

// The volume entry of its volume-list link / event-list link.
mon_volent* mon_volof(mon_link* vlink);
mon_volent* mon_evtvolof(mon_link* elink);

// A state with empty lists, no table, no cursor, not polled (interval -1)
// and its poll timer not armed.
void mon_stateinit(mon_state* s, uint32_t kind);

// "TULV" / "WEXPAN" by kind, and by a flag byte (bit 0x01 = local copy).
const char* mon_kindword(int kind);
const char* mon_flagword(uint8_t flags);
// Copy-type word of a volume: "YJ"/"TULV" (kind 0), "OV"/"WZ"/"WEXPAN" (kind 1)
// from the flags byte of its answer.
const char* mon_typeword(int kind, uint8_t flags);

// Slot of (MU, kind); -1 outside the table.
int mon_slot(int32_t mu, int kind);
// Volume entry / device entry of (unit, LDEV, slot); null when any level is
// missing, the unit or LDEV lies outside the table, or there is no table.
mon_volent* mon_findvol(const mon_table* t, int32_t uid, int32_t ldev, int slot);
mon_devent* mon_finddev(const mon_table* t, int32_t uid, int32_t ldev);

// Looks a volume up (mode 0) or registers a device file on its LDEV (mode 1).
// rec supplies unitid, serial, ldev, mu and flags (0x01 = kind 1); on success
// it receives device name, unit id, target-numbering mode, port, target, LUN,
// SSID and the status byte (opbyte: 0, or 1 for a volume named by two device
// lines or found twice). grpname (32 bytes) receives the group; devfile (64
// bytes) is the name to register (mode 1) or receives the registered one
// (mode 0; may be null); *registered = 1 when the volume's slot is monitored
// and registered; mumap (9 bytes, may be null) receives the LDEV's bitmap.
// 0, or -10 (EX_ENODEV) for an LDEV or MU out of range or no match.
int mon_grplookup(int mode, char* grpname, cm_volrec* rec, char* devfile, int* registered,
                  uint8_t* mumap);

// Device entries created minus registered.
int mon_unregcnt();

// Tests only: frees the table and every record, restores the seams.
void mon_reset();
