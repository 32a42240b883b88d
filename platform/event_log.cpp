// The system event log on Linux: syslog, ident "TULVM", facility daemon.
#include "platform/event_log.h"

#include <syslog.h>

#include <cstdio>

namespace {

// Formats event texts and passes them to syslog or to a sink set in its place. dg_evtlog wraps
// dg_vevtlog, which picks the priority, builds the text, registers on first use and then reports.
// The state here is shared by all of them, and dgevt_reset returns it to its initial values.
struct evtstate {
    bool tried;      // registration has been tried
    bool opened;     // openlog has run (closelog on reset)
    dg_evtsink sink; // null: syslog
};
evtstate evt{};

constexpr const char kWrongArg[] = "Fatal Internal TULVM error: Wrong argument\n";

void evtregister() {
    if (evt.tried) return;
    // Set before the work, so registration runs once until a reset.
    evt.tried = true;
    if (evt.sink) return;
    openlog("TULVM", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    evt.opened = true;
}

void evtreport(int priority, int id, const char* text) {
    if (evt.sink) {
        evt.sink(priority, id, text);
        return;
    }
    // The text is passed as an argument, not as the format, so a percent sign in it is printed
    // literally.
    if (evt.opened) syslog(LOG_DAEMON | priority, "%s", text);
}

}  // namespace

int dg_evtid(const char* text) {
    if (!text) return 0;
    // Makes sure seven characters exist before the digits are read: "[TULVM_004] x" gives 4, and a
    // shorter text gives 0.
    for (int i = 0; i < 7; ++i)
        if (!text[i]) return 0;
    int id = 0;
    for (int i = 7; i < 10; ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        id = id * 10 + (text[i] - '0');
    }
    return id;
}

void dg_vevtlog(int kind, const char* fmt, va_list ap) {
    char text[2048];
    int priority;
    switch (kind) {
        case DG_EVT_WARNING:
            priority = LOG_WARNING;
            break;
        case DG_EVT_INFO:
            priority = LOG_INFO;
            break;
        default:
            priority = LOG_ERR;
            break;
    }
    // The format and its arguments are not touched for a bad kind; the default case above has
    // already chosen error priority.
    if (kind < 0 || kind > 4) {
        dg_logf("%s", kWrongArg);
        std::snprintf(text, sizeof text, "[TULVM_004] %s", kWrongArg);
    } else if (fmt) {
        std::vsnprintf(text, sizeof text, fmt, ap);
    } else {
        text[0] = '\0';
    }
    evtregister();
    evtreport(priority, dg_evtid(text), text);
}

void dg_evtlog(int kind, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    dg_vevtlog(kind, fmt, ap);
    va_end(ap);
}

void dg_evtopen() { evtregister(); }
void dg_evtinit() { evtregister(); }

void dg_evtsetsink(dg_evtsink sink) { evt.sink = sink; }

void dgevt_reset() {
    // closelog must come first, because the next line forgets that the log was opened.
    if (evt.opened) closelog();
    evt = evtstate{};
}
