// The command routines of the pair-event commands, called by the executor
// (ppevt_run) once the link, the log package, authentication and the array
// checks are done. Each takes the program name (the first "%s" of every
// message) and the command record filled by the option parser and the
// executor, and returns the command's result: 0 or a positive status, or a
// negative EX_ code. Messages go to standard output/error only while
// cmd_msgout is set; log lines are written whatever the switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/loop/command_record.h"

// The group version record of the main record's group, filled by the
// executor's group-version query before the command routine runs (the
// takeover reads it).
struct ppevt_grpver_rec {
    int32_t dtype;  // array type of the group's unit
    int32_t mver;   // low byte: local-copy level; high byte: remote-copy level
    int32_t murmt;  // remote-copy MUs the array supports for the group (0 none)
    int32_t mulcl;  // local-copy MUs (0 none)
};
extern ppevt_grpver_rec ppevt_grpver;
// Test seam: clears ppevt_grpver.
void ppevt_grpver_reset();

// The executor's privilege check: twinseize and twinshed need capability
// bits 111, 112 and 114 in the first record of cmd's authentication table;
// other commands pass. A missing table fails. 0, or -53 (EX_EPPERM) after the
// log line "<prog> : requires 'CAP_BIT_111/112/114' for executing.".
int ppevt_privchk(const char* prog, const ppevt_cmd* cmd);

// twinhold and twinprobe: one class-11 event-wait / volume-check request to
// the local instance. twinhold waits for a status of the mask (0 when the
// wait is done) or, without a time-out, reports the status at once (1 SMPL,
// 2 COPY, 3 PAIR, 4 PSUS/SSUS, 5 PSUE, -27 inconsistent); twinprobe reports
// the volume's attribute and status and returns the volume status 1..3, or
// the encoded status with -ss / USE_OLD_VCHK. Writes the reply's results
// into the record. -24 (EX_EWSLTO) is returned silently; -3 when the pair
// volume does not fit the request; -30 for an unexpected reply.
int ppevt_volchk(const char* prog, ppevt_cmd* cmd);

// twinwatch: the event monitor. Returns the number of event lines printed,
// or a negative exit code.
int ppevt_monitor(const char* prog, ppevt_cmd* cmd);

// twinfresh: the currency check; tkoflag is 1 when called by the takeover
// (the takeover prints its own lines). Returns 0 or -31, or a failure code.
int ppevt_volcur(const char* prog, ppevt_cmd* cmd, int tkoflag);

// twindrain: the sync-point wait. Returns 0..3 or a negative exit code.
int ppevt_qmwait(const char* prog, ppevt_cmd* cmd);

// twinseize: the takeover. Returns the takeover result 0..5 or a negative
// exit code; never success unless the takeover was carried out.
int ppevt_takeover(const char* prog, ppevt_cmd* cmd);

// twinshed: the takeoff of two groups; cmd is the main record, the second
// record (ppevt_seccmd) holds the other group. Returns 0 or a negative exit
// code; never success unless the takeoff was carried out.
int ppevt_takeoff(const char* prog, ppevt_cmd* cmd);

// One request/reply exchange of a command routine with the local instance
// (cm_sndrcv of msg, class cls, size bytes, the reply into msg). Returns 0;
// -30 (EX_INVRCD) after "<prog> : Return code error(rc = N)." for a positive
// return code; or the negative code after "<prog> : execution error.",
// except for the code silent (0: none), which the caller handles quietly.
int ppevt_sndrcv(const char* prog, void* msg, int32_t cls, int size, int silent = 0);

// The names of cmd for a request whose group and volume fields are gsize and
// vsize bytes (the volume name counts unless the target is the group):
// 0 with their lengths in *glen and *vlen, or -3 (EX_INVARG) after the log
// line and message "<prog> : Group[..] Pairvol[..] is longer than the request
// holds(G/V).", because a cut name could name another volume.
int ppevt_namefit(const char* prog, const ppevt_cmd* cmd, size_t gsize, size_t vsize, size_t* glen,
                  size_t* vlen);
