// Sync-point waits: class 12 (L_WTSYN) asks when an asynchronous consistency
// group has passed a sync point, the P-VOL's current sequence number
// (WTSYN_AUTO) or one the command gives (WTSYN_SSEQ, the Q-Marker of -m).
//
// The instance reads the sequence table of the volume's array (one entry per
// CTGID: state, INC, sequence) into the volume's unit sequence record and
// answers at once when the sync point is passed, the group is broken or its
// generation changed, or the command asked not to wait (time-out -1).
// Otherwise the request waits on the kind-0 state's sync waiter list; the
// sync timer, armed by the first waiter, refreshes the table of every unit
// with waiters every 10 ticks and answers the waiters whose condition holds,
// counting 10 ticks off each one's time-out. It is not re-armed once the
// list is empty.
//
// A waiter is a deferred reply like a wait handle: it holds a copy of the
// request and is answered on the command's socket as the kernel reported it.
// A waiter whose command is gone is dropped at the next poll with its counts
// taken back. At most MON_MAXSYNCWAIT waiters; beyond that EX_ENOMEM.
//
// Waiter counts in the unit records and their CTGID slots always equal the
// number of waiters on the list for that unit and CTGID.
#pragma once

#include <cstdint>

#include "monitor/monitor_table.h"
#include "protocol/command_bodies.h"
#include "protocol/local_messages.h"
#include "protocol/sequence_qmarker.h"
#include "transport/instance_endpoint.h"

enum : int {
    MON_MAXSYNCWAIT = 1024,
    MON_SYNCPOLL = 10,  // ticks between polls, and off each time-out per poll
};

// A whole sequence table: data bytes 0..6 of page 0 and the 256 entries.
struct mon_seqtbl {
    uint8_t head[SEQ_ENTRIES];
    uint8_t ent[SEQ_NCTG * SEQ_ENTSZ];
};
static_assert(sizeof(mon_seqtbl) == SEQ_ENTRIES + SEQ_NCTG * SEQ_ENTSZ);

// The L_WTSYN handler: the request as the reply, or null while it waits.
cm_msghdr* mon_lwtsyn(cm_msghdr* req, uint32_t value);

// Reads the sequence table through req (a GETSEQDATA request, code 34, of
// len bytes; the request path rewrites it): page 0 is req's answer, pages
// 1..3 are read with copies of req's volume record only while 64 x page lies
// below the unit's maxctg, else their entries are zero. 0 or the first
// failure (the pages after it are not read; tbl is then incomplete).
int mon_getseqtbl(lcmd_body* req, int len, mon_seqtbl* tbl);

// Refreshes the slots of a unit record from its volume; on failure logs and
// keeps the old slots. 0 or the failure.
int mon_wtsynupd(mon_unitseq* u);

// Resolves the request's volume, checks it and reads its unit's table into
// recs[unit] (recs holds nrec records), filling unit id, CTGID, result, INC
// and awaited sequence. 0, EX_INVVOL (WTSYN_AUTO on a volume outside a
// consistency group; the record is still updated) or a failure.
int mon_wtsynget(wtsyn_req* w, mon_unitseq* recs, int32_t nrec);

// Answers the waiters of unit uid (-1: every waiter, a poll) whose sync point
// is passed, broken or changed; a poll also counts time-outs down.
void mon_wtsyndone(mon_state* s, int32_t uid);

// The sync timer's callback (argument: the state's sync timer node).
void mon_wtsynpoll(void* arg);

// Waiters on the list (tests).
int mon_nsyncwait();

// Seams: the deferred reply and the check that the command still runs.
struct mon_syncseams {
    int (*rspfn)(cm_msghdr* reply, uint32_t value, int32_t rc, int total, const cm_msghdr* req,
                 const cm_reqfrom* from);
    int (*gonefn)(const cm_msghdr* req);
};
extern mon_syncseams mon_sync;

// Tests (and mon_reset): frees every waiter without a reply, stops the sync
// timer, restores the seams.
void mon_wtsynreset();
