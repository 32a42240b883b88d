// The messages a command prints for its user (platform/command_messages.h).
#include "platform/command_messages.h"

#include <cstdio>
#include <string>

#include "platform/debug_log.h"

int32_t cmd_msgout = 1;

int ctl_outf(const char* fmt, ...) {
    if (!cmd_msgout) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int ctl_verrf(const char* fmt, va_list ap) {
    if (!cmd_msgout) return 0;
    // Results already printed should precede the error on a shared terminal.
    std::fflush(stdout);
    return std::vfprintf(stderr, fmt, ap);
}

int ctl_errf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = ctl_verrf(fmt, ap);
    va_end(ap);
    return n;
}

void ctl_logerrf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list sizing;
    va_copy(sizing, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    // Formatted whole, so the log cuts a long line where it always has.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    va_end(ap);
    dg_logf("%s", text.c_str());
    ctl_errf("%s", text.c_str());
}
