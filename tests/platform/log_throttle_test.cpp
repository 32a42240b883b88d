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

// Kinds kept apart by unit or device: a second key's first line stands at
// once while the first key's lines are held, and keys past the table share
// one rate rather than taking more room.
TEST(LogThrottle, KeyedKindHoldsEachKeyApart) {
    stepclock clk;
    logcap cap;
    dg_logratekeyed rate{};
    struct row {
        uint64_t key;
        bool passes;
    } rows[] = {
        {7, true}, {7, false}, {3, true}, {3, false}, {7, false}, {9, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        cap.clear();
        dg_logratefby(&rate, r.key, "dev %u\n", static_cast<unsigned>(r.key));
        EXPECT_EQ(bare(cap.log), r.passes ? "dev " + std::to_string(r.key) + "\n" : "");
    }
    // the three keys above and these take every slot; further keys share one
    for (uint64_t k = 100; k < 100 + DG_LOGRATE_KEYS - 3; ++k) EXPECT_TRUE(dg_logpassby(&rate, k));
    EXPECT_TRUE(dg_logpassby(&rate, 5000));
    EXPECT_FALSE(dg_logpassby(&rate, 5001));
    EXPECT_EQ(dg_lograteof(&rate, 5000), dg_lograteof(&rate, 5001));
    EXPECT_NE(dg_lograteof(&rate, 7), dg_lograteof(&rate, 3));
    clk.advance_ms(1000);
    cap.clear();
    dg_logratefby(&rate, 7, "dev 7\n");
    EXPECT_EQ(bare(cap.log), "2 more lines like the next were left out\ndev 7\n");
}

}  // namespace
