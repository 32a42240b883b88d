// tulvmd: the replication manager instance. Started with no arguments; the
// instance number comes from TULVMINST, the configuration from TULVM_CONF.
#include <signal.h>

#include "instance/instance_service.h"
#include "platform/instance_values.h"

#if defined(__SANITIZE_ADDRESS__)
#define TULVMD_RETURNS_FROM_MAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULVMD_RETURNS_FROM_MAIN 1
#endif
#endif

#ifdef TULVMD_RETURNS_FROM_MAIN
namespace {

volatile sig_atomic_t stopsig = 0;

// The instance ends on SIGTERM or SIGINT by raising the signal again once its
// handler has closed everything and put the default action back. Leak
// detection runs only when the process returns from main, so a sanitized
// build keeps that last raise to itself: the closed endpoints end the loop and
// main returns. Every other raise (the shutdown request's first SIGTERM, the
// core signals) is a real one.
int raise_unless_closed(int sig) {
    struct sigaction cur {};
    if ((sig == SIGTERM || sig == SIGINT) && sigaction(sig, nullptr, &cur) == 0 &&
        cur.sa_handler == SIG_DFL) {
        stopsig = sig;
        return 0;
    }
    return raise(sig);
}

}  // namespace
#endif

int main() {
#ifdef TULVMD_RETURNS_FROM_MAIN
    dg_mgr.raisefn = raise_unless_closed;
#endif
    if (tulvmd_start() < 0) return 1;
    const int rc = tulvmd_loop();
#ifdef TULVMD_RETURNS_FROM_MAIN
    if (stopsig != 0) return 0;
#endif
    return rc < 0 ? 1 : 0;
}
