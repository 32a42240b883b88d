// The pair-operation dispatcher: type table, routine table, dispatch.
#include "front/groups/pair_dispatch.h"

#include <array>

#include "front/groups/cascaded_operations.h"
#include "front/groups/group_delete.h"
#include "front/groups/group_split.h"
#include "front/groups/local_copy_split.h"
#include "front/groups/pair_create.h"
#include "front/groups/split_without_wait.h"
#include "pairops/pair_request.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Maps the type number of a pair request to one of ten group routines and calls it. pairop_exec
// looks the number up in a fixed table, takes the function from a replaceable routine array and
// passes on its result. That array starts as a copy of the built-in set; pairop_setroutine swaps
// single entries and pairop_reset restores them all.
struct type_row {
    uint32_t type;
    pairop_routine routine;
};

// The lookup compares each type in turn, so the rows may stand in any order, but a type listed
// twice would get its first row.
constexpr type_row type_tbl[] = {
    {1, PAIROP_CREATE},    {2, PAIROP_CREATE},       {3, PAIROP_CREATE},    {14, PAIROP_CREATE},
    {15, PAIROP_CREATE},   {24, PAIROP_CREATE},      {5, PAIROP_SPLIT},     {6, PAIROP_SPLIT},
    {7, PAIROP_SPLIT},     {13, PAIROP_SPLIT},       {16, PAIROP_SPLIT},    {17, PAIROP_SPLIT},
    {23, PAIROP_SPLIT},    {25, PAIROP_SPLIT},       {8, PAIROP_DELETE},    {9, PAIROP_DELETE},
    {11, PAIROP_LSPLIT},   {12, PAIROP_CREATESPLIT}, {101, PAIROP_CCREATE}, {102, PAIROP_CCREATE},
    {124, PAIROP_CCREATE}, {103, PAIROP_CRESYNC},    {115, PAIROP_CRESYNC}, {105, PAIROP_CSPLIT},
    {106, PAIROP_CSPLIT},  {107, PAIROP_CSPLIT},     {117, PAIROP_CSPLIT},  {123, PAIROP_CSPLIT},
    {125, PAIROP_CSPLIT},  {108, PAIROP_CDELETE},    {109, PAIROP_CDELETE}, {112, PAIROP_RSPLIT},
};

// Indexed by pairop_routine, so the order must follow that enumeration.
constexpr const char* routine_names[PAIROP_NROUTINES] = {
    "pairop_create",  "pairop_split",   "pairop_delete", "pairop_lsplit",  "pairop_createsplit",
    "pairop_ccreate", "pairop_cresync", "pairop_csplit", "pairop_cdelete", "pairop_rsplit",
};

// The group routines this program has; a null entry is not available yet.
constexpr std::array<pairop_fn, PAIROP_NROUTINES> builtin_routines = [] {
    // The braces set each entry to null, so a routine not assigned below ends in EX_ENOSUP.
    std::array<pairop_fn, PAIROP_NROUTINES> r{};
    r[PAIROP_CREATE] = pairop_create;
    r[PAIROP_SPLIT] = pairop_split;
    r[PAIROP_DELETE] = pairop_delete;
    r[PAIROP_LSPLIT] = pairop_lsplit;
    r[PAIROP_CREATESPLIT] = pairop_createsplit;
    r[PAIROP_CCREATE] = pairop_ccreate;
    r[PAIROP_CRESYNC] = pairop_cresync;
    r[PAIROP_CSPLIT] = pairop_csplit;
    r[PAIROP_CDELETE] = pairop_cdelete;
    r[PAIROP_RSPLIT] = pairop_rsplit;
    return r;
}();

std::array<pairop_fn, PAIROP_NROUTINES> routines = builtin_routines;

}  // namespace

pairop_routine pairop_routineof(uint32_t type) {
    for (const type_row& r : type_tbl)
        if (r.type == type) return r.routine;
    return PAIROP_NONE;
}

// Gives an empty string, not null, for a value out of range, so the result can be printed
// directly.
const char* pairop_routinename(pairop_routine r) {
    return r >= 0 && r < PAIROP_NROUTINES ? routine_names[r] : "";
}

int pairop_exec(const char* cmd, pairop_req* req) {
    pairop_routine r = pairop_routineof(req->rq_type);
    // Must come before the array access, as PAIROP_NONE has no entry there.
    if (r == PAIROP_NONE) return EX_UNWCMD;
    pairop_fn fn = routines[r];
    if (fn == nullptr) {
        dg_logf("[%s] pair operation type %u (%s) is not available\n", cmd, req->rq_type,
                routine_names[r]);
        return EX_ENOSUP;
    }
    return fn(cmd, req);
}

// Returns the replaced function so that a caller can put it back later. Null means either a bad
// index, with nothing changed, or an entry that was empty. Passing null makes the routine
// unavailable.
pairop_fn pairop_setroutine(pairop_routine r, pairop_fn fn) {
    if (r < 0 || r >= PAIROP_NROUTINES) return nullptr;
    pairop_fn prev = routines[r];
    routines[r] = fn;
    return prev;
}

void pairop_reset() {
    routines = builtin_routines;
}
