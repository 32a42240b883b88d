// A recording fake of the pair-operation group routines: installed with
// fakedisp_install, every routine of front/pair_dispatch records the call
// (which routine, the command name, a copy of the request) and answers the
// next scripted result (0 when none is left). A routine can also be given an
// action that changes the caller's request, as the real routine would.
// fakedisp_remove puts the built-in routines back. One per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "front/groups/pair_dispatch.h"
#include "pairops/pair_request.h"

struct fakedisp_call {
    pairop_routine routine;
    std::string cmd;
    pairop_req req;  // as the routine received it
};

void fakedisp_install();
void fakedisp_remove();
// Results answered in order by the next calls.
void fakedisp_push(int rc);
// Runs on the caller's request inside routine r, after the call is recorded.
void fakedisp_action(pairop_routine r, std::function<void(pairop_req*)> fn);
const std::vector<fakedisp_call>& fakedisp_calls();
