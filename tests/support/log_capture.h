// Captures what the debug package writes to the log and the trace: installs
// override hooks (dg_sethooks) for the object's life and restores the previous
// ones afterwards.
//
//   logcap cap;
//   dg_msgf("x=%d\n", 1);
//   EXPECT_EQ(cap.log, "x=1\n");
#pragma once

#include <string>

#include "platform/debug_log.h"

struct logcap {
    logcap();
    ~logcap();
    logcap(const logcap&) = delete;
    logcap& operator=(const logcap&) = delete;

    void clear() { log.clear(), trc.clear(); }

    std::string log;
    std::string trc;

   private:
    dg_hook oldlog_;
    dg_hook oldtrc_;
    logcap* outer_;
};

// How often what stands in text (overlapping places counted apart).
inline int logcount(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
