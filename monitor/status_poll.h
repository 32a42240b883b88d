// Status polling: one volume per timer tick, the two copy kinds interleaved.
// Each reading is compared with the volume's previous one; a change is queued
// on the kind's event list, a suspension seen at a P-VOL goes to the event
// log ([TULVM_102]), so do validation-counter increases ([TULVM_103]) and
// every failed read of a volume polled before ([TULVM_101]). After 1000
// failed reads in a row (any success resets the count) the own LBAs are
// released and the instance is ended by its termination signal.
#pragma once

#include "monitor/monitor_table.h"

// Reads the volume's pair status into mon.volstat (result 2 and a log line
// by cause on failure) and returns it.
const mon_volstat* mon_getvolstat(mon_volent* v);

// Reads every volume of the kind once and records the readings (no events).
int mon_getallstat(mon_state* s);

// Polls the volume at the state's cursor and moves the cursor on.
int mon_pollvol(mon_state* s);

// The poll timer's callback (argument: a mon_state): polls, then re-arms for
// the other kind when kind 1 has a table (half the interval, at least one
// tick), else for the same kind after its interval.
void mon_polltmo(void* state);
