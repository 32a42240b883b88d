// Recording fake of the pair-operation group routines.
#include "tests/support/fake_dispatcher.h"

#include <array>
#include <deque>

namespace {

// Everything recorded and scripted, in one object so that install and remove can clear it by
// assignment.
struct fakedisp_state {
    std::vector<fakedisp_call> calls;
    std::deque<int> results;
    std::array<std::function<void(pairop_req*)>, PAIROP_NROUTINES> actions;
};
fakedisp_state st;

// A routine is a plain function that isn't told which one it is, so each gets its own instance
// with R built in.
template <pairop_routine R>
int record(const char* cmd, pairop_req* req) {
    // The request is copied before an action can change it. With 3 and 5 pushed, successive calls
    // return 3, 5, then 0.
    st.calls.push_back({R, cmd != nullptr ? cmd : "", *req});
    if (st.actions[R]) st.actions[R](req);
    if (st.results.empty()) return 0;
    int rc = st.results.front();
    st.results.pop_front();
    return rc;
}

// Expands to one pairop_setroutine call for each number from 0 to PAIROP_NROUTINES - 1.
template <int... I>
void installall(std::integer_sequence<int, I...>) {
    (pairop_setroutine(static_cast<pairop_routine>(I), record<static_cast<pairop_routine>(I)>),
     ...);
}

}  // namespace

void fakedisp_install() {
    st = fakedisp_state{};
    installall(std::make_integer_sequence<int, PAIROP_NROUTINES>{});
}

void fakedisp_remove() {
    pairop_reset();
    st = fakedisp_state{};
}

void fakedisp_push(int rc) {
    st.results.push_back(rc);
}

void fakedisp_action(pairop_routine r, std::function<void(pairop_req*)> fn) {
    if (r >= 0 && r < PAIROP_NROUTINES) st.actions[r] = std::move(fn);
}

const std::vector<fakedisp_call>& fakedisp_calls() {
    return st.calls;
}
