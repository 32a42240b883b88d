// The per-kind rate limit of peer-caused log lines, on a stepped clock.
#include "platform/log_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

// The log without the line prefixes ("hh:mm:ss-pid-seq- ", whose first
// blank ends them).
std::string bare(const std::string& log) {
    std::string out;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size() - 1;
        const size_t p = log.find("- ", at);
        out += log.substr(p < end ? p + 2 : at, end + 1 - (p < end ? p + 2 : at));
        at = end + 1;
    }
    return out;
}

TEST(LogThrottle, OneLineOfAKindPerSecondWithTheCountOfThoseLeftOut) {
    struct step {
        int64_t advance_ms;  // before the line
        int n;               // line number written
        const char* log;     // what reaches the log
    } steps[] = {
        {0, 1, "junk 1\n"},
        {0, 2, ""},
        {500, 3, ""},
        {499, 4, ""},
        {1, 5, "3 more lines like the next were left out\njunk 5\n"},
        {1000, 6, "junk 6\n"},  // nothing was left out in between
        {999, 7, ""},
        {5000, 8, "1 more lines like the next were left out\njunk 8\n"},
    };
    stepclock clk;
    logcap cap;
    dg_lograte rate{};
    dg_lograte other{};
    for (const step& s : steps) {
        SCOPED_TRACE(s.n);
        clk.advance_ms(s.advance_ms);
        cap.clear();
        dg_logratef(&rate, "junk %d\n", s.n);
        EXPECT_EQ(bare(cap.log), s.log);
        // another kind is not held back by this one
        cap.clear();
        if (s.n == 2) {
            EXPECT_TRUE(dg_logpass(&other));
            EXPECT_FALSE(dg_logpass(&other));
        }
    }
}

}  // namespace
