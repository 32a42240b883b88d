// The pair-status vocabulary: keywords of the command line ("-s pair"), the
// names printed for raw pair statuses (0..14), their status bitmaps (bit n =
// raw status n) and the small codes twinhold returns with -nowait.
#pragma once

#include <cstdint>

struct pairstat_ent {
    const char* keyword;  // command-line word: "smpl", "copy", ...
    const char* name;     // status name: "SMPL", "COPY", ...
    const char* jname;    // journal-variant name: "RCPY", "PFUL", ...
    uint32_t bitmap;      // raw status codes of the row
    int32_t code;         // twinhold -nowait result
};

enum : int {
    PAIRSTAT_NROWS = 8,
    PAIRSTAT_NRAW = 15,  // raw status codes 0..14
};

// Rows in order: smpl, copy, pair, psus, psuse, psue, udef, ssus.
extern const pairstat_ent pairstat_tbl[PAIRSTAT_NROWS];

// 1 when TULVMDSPSIDE was set when the command's executor ran: the names of
// raw statuses 12..14 are then their journal variants (set and reset by the
// command side).
extern int32_t ppevt_dspside;

// Name of one raw pair status: "UNDEF" for a code without a row (also 15 and
// more, and negative codes); the journal-variant name for code 11, and for
// 12..14 while ppevt_dspside is set; else the status name. Static text.
const char* ppevt_statname(int code);

// Comma-separated names (ppevt_statname) of the raw statuses in bitmap, in
// increasing code order; "UNDEF" for an empty bitmap. One static buffer,
// valid until the next call.
const char* stattostr(uint32_t bitmap);

// Row index of keyword (exact, case-sensitive; first equal row wins), or -1
// (also for a null keyword).
int strtostat(const pairstat_ent* tbl, const char* keyword);

// First row whose bitmap holds the raw code (only its low byte counts), or -1
// when none or when the code is 15 or more.
int bittostat(const pairstat_ent* tbl, int code);

// Test seam: forgets the one-entry memory of bittostat.
void pairstat_reset();
