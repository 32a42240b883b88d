// The Q-Marker manager: for every group named in TULVM_CTQM the instance
// drives the Q-Markers of the group's consistency group itself. One step
// timer per group; each step reads the Q-Marker state of every volume,
// commits the marker all volumes have received, sends the next marker (RUN:
// order 2; FRZ/RUN: order 1, then order 4) and orders a suspension once per
// error episode when the group reports an error. The timer never stops while
// the instance runs.
//
// Markers and the INC number hold MON_QM_UNKNOWN (-1) while not known, so a
// real marker of 0xFFFFFFFF reads as unknown. After a generation change, a
// status 4/8/12 or an unexpected status the markers are forgotten and the
// next good step starts again from the volumes' own markers.
//
// Every request goes through the monitor's request seam (mon.reqfn, the
// command-device request path) for reads and mon_qm.wrtfn (the write-only
// path) for orders.
#pragma once

#include <cstdint>

#include "monitor/monitor_table.h"
#include "protocol/command_bodies.h"
#include "protocol/local_messages.h"
#include "protocol/sequence_qmarker.h"

// One volume of a managed group and its state of the last read. After a
// failed read the state is zero and the status byte 0x80.
struct mon_ctqmvol {
    mon_link link;
    cm_volrec vol;
    uint8_t kind;    // data byte 404
    uint8_t rsv0;    // data byte 0
    uint8_t status;  // data byte 1
    uint8_t inc;     // data byte 2
    uint32_t sent;
    uint32_t cmmt;
    uint8_t lock;  // data byte 405
    uint8_t rsv391[3];
    uint32_t recv;
    uint32_t rsv398;  // kept, not used
};

enum : uint8_t { MON_QM_READFAIL = 0x80 };

// Starts the manager on the kind-0 state: builds the volume list of every
// group with a Q-Marker mode and arms its step timer. A group with fewer than
// two volumes or a non-positive interval is left unmanaged with a warning.
// 0, or -1 (allocation, partition, device walk, micro version below 0x0F00).
int mon_ctqminit(mon_state* s);

// One step of a group (the timer callback; argument: &group->qm). Re-arms
// itself after the group's interval.
void MON_CTQMEXE(void* arg);

// Reads the Q-Marker state of every volume (code 17 while the group status
// is still 0, else 38). A failed read zeroes the volume's state and sets its
// status 0x80; after a read that fails with EX_CMDIOE (the array did not
// answer) the remaining volumes are marked so without being read. 0 or the
// last failure.
int mon_ctqmread(mon_grpent* g);

// Sends one order to the group's volumes (orders 6, 7, 8 only to volumes in
// status 1; 106 goes out as order 6 to every volume). A failure on one volume
// is logged and the others are still served. 0 or the last failure.
int mon_ctqmwrite(mon_grpent* g, int order, int value, uint32_t marker);

// Aggregates the markers of the volumes in status bit 0x01: the largest sent,
// committed and INC, the smallest received. 0.
int mon_ctqmsum(mon_grpent* g);

// The group entry of a managed group by name (kind 0), or null (tests).
mon_grpent* mon_ctqmgrp(const char* name);

// Seam: the write-only request path.
struct mon_qmseams {
    int (*wrtfn)(lcmd_body* req, int size);
};
extern mon_qmseams mon_qm;

// Tests (and mon_reset): stops every step timer, frees the volume lists,
// restores the seam.
void mon_ctqmreset();
