// Consistency groups of the simulated arrays: the sequence numbers a
// sync-point wait reads and the Q-Marker state and orders of the groups an
// instance manages (protocol/sequence_qmarker.h).
//
// State per array and CTGID: state (1 active), INC, head sequence, applied
// sequence, drain step, Q-Marker status, kind and lock bytes, and the sent,
// committed and received markers. A volume belongs to the CTG named by
// `ctg n` on one of its remote-copy pair lines, when that CTG is declared.
//
//  - GETSEQDATA (codes 34..37, page p = code - 34): data 0 the volume's
//    CTGID, 1 non-zero in a CTG, 3-6 the head sequence of its CTG; entries at
//    7 + 6e for CTGIDs 64p + e with state, INC and applied sequence. Every
//    page-0 read first moves the applied sequence of each CTG of the array
//    toward its head by its drain step, never past it.
//  - GETCTQMDATA (code 38; data byte 4 = 1 when sent as code 17): every read
//    first moves the received marker to the sent one, then answers status,
//    INC, sent, committed, received, kind and lock of the volume's CTG.
//  - SETCTQMORDER (code 39, written only): refused unless data 468-471 are
//    0xFF; kept per volume (the last ASIM_MAXORDERS); order 2 or 4 sets the
//    sent marker, 5 the committed one, 6 the Q-Marker status to 4.
//  - A CTG in commit mode (commit 1) answers as an asynchronous group whose
//    split waits for a common sync point: every read moves the received
//    marker one step toward the sent one (not at once), the received marker
//    reads 0xFFFFFFFF once it is committed (nothing pending), both PROMOSTAT
//    bytes are 1, the S-VOL side's BITMAPSTAT is the status and its
//    written-out marker the committed one; order 5 with 0xFFFFFFFF commits
//    what was received; order 6 splits the group's pairs (PSUS, both
//    halves) as one request.
//
// Declaration (simulation file):
//   ctg <serial> <ctgid> [state s] [inc n] [head n] [applied n] [drain k]
//       [qmstatus b] [kind b] [lock b] [commit b]
// Defaults: state 1, inc 1, head and applied 0, drain 0, qmstatus 1, kind,
// lock and commit 0, markers 0.
// Control lines (asim_control):
//   ctg <ctgid> <field> <value>   a field above, or sent/committed/received
//   show orders <ldev>            the orders the volume received, oldest first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : int { ASIM_MAXORDERS = 256 };

struct asim_ctg {
    int32_t ctgid;
    uint8_t state;
    uint8_t inc;
    uint32_t head;
    uint32_t applied;
    uint32_t drain;
    uint8_t qmstatus;
    uint8_t kind;
    uint8_t lock;
    uint8_t commit;  // commit mode
    uint32_t sent;
    uint32_t cmmt;
    uint32_t recv;
};

struct asim_order {
    uint8_t order;
    uint8_t value;
    uint32_t marker;
};

// Declares a CTG from the words of a "ctg" line (w[0] = "ctg"). 0, or -1
// with the reason in why.
int asim_declctg(int n, const char* const* w, std::string* why);

// A control line for array arr: true when it is a "ctg" or "show orders"
// line, with the answer text in out (empty for plain "ok") or the reason in
// why.
bool asim_ctgcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why);

struct asim_cmd;
// The answers of codes 34..37, 38 and 39: 0, or an SSB code.
int asim_seqdata(asim_cmd* cmd);
int asim_ctqmdata(asim_cmd* cmd);
int asim_ctqmorder(asim_cmd* cmd);
