// Log and trace capture for tests (see logcap.h).
#include "tests/support/logcap.h"

#include <cstring>

namespace {
// The innermost live capture; the plain hook functions reach their object through it.
logcap* g_cap = nullptr;

int cap_log(const char* text) {
    if (g_cap != nullptr && text != nullptr) g_cap->log += text;
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}
int cap_trc(const char* text) {
    if (g_cap != nullptr && text != nullptr) g_cap->trc += text;
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}
}  // namespace

logcap::logcap() : oldlog_(dg_pkg.loghook), oldtrc_(dg_pkg.trchook), outer_(g_cap) {
    g_cap = this;
    dg_sethooks(cap_log, cap_trc);
}

// Captures must end in reverse order of creation, since each puts back the pointer and hooks it
// found.
logcap::~logcap() {
    g_cap = outer_;
    dg_sethooks(oldlog_, oldtrc_);
}
