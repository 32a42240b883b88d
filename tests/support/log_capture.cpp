// Log and trace capture for tests (see logcap.h).
#include "tests/support/log_capture.h"

#include <cstring>

namespace {
logcap* g_cap = nullptr;

// The hook of one stream: appends to that member of the innermost capture.
template <std::string logcap::*stream>
int cap_hook(const char* text) {
    if (g_cap != nullptr && text != nullptr) g_cap->*stream += text;
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}
}  // namespace

logcap::logcap() : oldlog_(dg_pkg.loghook), oldtrc_(dg_pkg.trchook), outer_(g_cap) {
    g_cap = this;
    dg_sethooks(cap_hook<&logcap::log>, cap_hook<&logcap::trc>);
}

logcap::~logcap() {
    g_cap = outer_;
    dg_sethooks(oldlog_, oldtrc_);
}
