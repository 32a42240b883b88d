// The pair-operation dispatcher: hands a pair-operation request
// (pairops/pair_request.h) to the group routine of its operation type.
//
// The type table is data: each operation type names one group routine; the
// routines themselves stand in a second table that tests replace
// (pairop_setroutine). A type outside the type table is refused with -26
// (EX_UNWCMD), without a message and without contacting the instance. A
// type whose routine has been taken out (pairop_setroutine with null, as a
// test does) answers -46 (EX_ENOSUP) with the log line "[<cmd>] pair operation type <n> (<routine>)
// is not available\n"; it never reports success.
//
// The routine gets the caller's request itself, not a copy: what it changes
// (flag 0x200 after a type-13 split, a rewritten side ...) stays for the
// caller's next request.
#pragma once

#include <cstdint>

struct pairop_req;

// A group routine: (command name, request) -> 0 or a negative EX_ code. A
// cascaded routine is given the first of two requests lying one behind the
// other.
using pairop_fn = int (*)(const char* cmd, pairop_req* req);

// The group routines.
enum pairop_routine : int {
    PAIROP_NONE = -1,
    PAIROP_CREATE = 0,   // pairop_create: create and resync
    PAIROP_SPLIT,        // pairop_split
    PAIROP_DELETE,       // pairop_delete
    PAIROP_LSPLIT,       // pairop_lsplit: split without wait
    PAIROP_CREATESPLIT,  // pairop_createsplit
    PAIROP_CCREATE,      // pairop_ccreate: cascaded create
    PAIROP_CRESYNC,      // pairop_cresync
    PAIROP_CSPLIT,       // pairop_csplit
    PAIROP_CDELETE,      // pairop_cdelete
    PAIROP_RSPLIT,       // pairop_rsplit
    PAIROP_NROUTINES,
};

// The routine that serves an operation type, PAIROP_NONE for a type the
// table does not hold.
pairop_routine pairop_routineof(uint32_t type);
// The routine's name as the log names it ("pairop_create" ...), or "".
const char* pairop_routinename(pairop_routine r);

// Runs the routine of req->rq_type with (cmd, req) and returns its result
// unchanged; -26 for a type outside the table; -46 (logged) when the routine
// is not available.
int pairop_exec(const char* cmd, pairop_req* req);

// Installs fn as routine r (null: not available). Returns the previous one.
// Out-of-range r: nothing, null.
pairop_fn pairop_setroutine(pairop_routine r, pairop_fn fn);
// Test seam: every routine back to what the program has built in.
void pairop_reset();
