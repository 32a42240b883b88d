// AL-PA tables: 126 valid bytes in each of the five modes, known pairs.
#include "model/alpa_tables.h"

#include <gtest/gtest.h>

namespace {

// An entry is invalid only when both halves are -1; a single -1 would still count as valid here.
bool valid(alpa_pair p) {
    return !(p.first == -1 && p.second == -1);
}

TEST(AlpaTbl, EveryModeHas126ValidBytesAndTheSameOnes) {
    for (int m = 0; m < ALPA_NMODES; ++m) {
        int n = 0;
        for (int a = 0; a < ALPA_NBYTES; ++a) {
            bool v = valid(alpa_tbl[m][a]);
            n += v;
            // Mode 0 is the yardstick for the other modes, and the next check ties the same set of
            // bytes to alpa_loopid, so a byte has a loop id exactly when it has a table entry.
            EXPECT_EQ(v, valid(alpa_tbl[0][a])) << "mode " << m << " byte " << a;
            EXPECT_EQ(v, alpa_loopid(a) >= 0) << a;
        }
        EXPECT_EQ(n, 126) << "mode " << m;
    }
}

TEST(AlpaTbl, InvalidBytesAreMinusOne) {
    for (int m = 0; m < ALPA_NMODES; ++m) {
        for (int a : {0x00, 0xFF, 0x03, 0xF0, 0xEE, 0x05}) {
            EXPECT_EQ(alpa_tbl[m][a].first, -1) << m << " " << a;
            EXPECT_EQ(alpa_tbl[m][a].second, -1) << m << " " << a;
        }
    }
}

TEST(AlpaTbl, LoopIdsRunDownFromEF) {
    EXPECT_EQ(alpa_loopid(0xEF), 0);
    EXPECT_EQ(alpa_loopid(0xE8), 1);
    EXPECT_EQ(alpa_loopid(0xE4), 2);
    EXPECT_EQ(alpa_loopid(0x02), 124);
    EXPECT_EQ(alpa_loopid(0x01), 125);
    EXPECT_EQ(alpa_loopid(0x00), -1);
    EXPECT_EQ(alpa_loopid(-1), -1);
    EXPECT_EQ(alpa_loopid(256), -1);
    // The loop ids follow falling AL-PA values.
    int prev = 256;
    for (int l = 0; l < 126; ++l) {
        int found = -1;
        for (int a = 0; a < 256; ++a)
            if (alpa_loopid(a) == l) found = a;
        // Has to stop the test: with no byte for this id, found stays -1 and would pass the
        // falling-order check below.
        ASSERT_GE(found, 0) << l;
        EXPECT_LT(found, prev);
        prev = found;
    }
}

struct pair_case {
    int mode, alpa, first, second;
};

TEST(AlpaTbl, KnownPairs) {
    // The mode 0 pairs split the loop id by 16: 0xCE has id 15 and gives (0, 15), 0xCD has id 16
    // and gives (1, 0), and 0x01 has id 125 = 7 * 16 + 13. Mode 1 has the same first half for
    // these bytes but keeps the whole id in the second, as in (1, 16) for 0xCD.
    const pair_case cases[] = {
        {0, 0xEF, 0, 0}, {0, 0x01, 7, 13},  {0, 0xD1, 0, 14},    {0, 0xCE, 0, 15},  {0, 0xCD, 1, 0},
        {1, 0xEF, 0, 0}, {1, 0x01, 7, 125}, {1, 0xCD, 1, 16},    {2, 0xEF, 5, 1},   {2, 0x02, 1, 1},
        {2, 0x01, 1, 1}, {2, 0xE8, 5, 0},   {2, 0xE4, 4, 30},    {3, 0xEF, 0, 0},   {3, 0x01, 7, 0},
        {3, 0xCD, 1, 0}, {4, 0xEF, 0, 256}, {4, 0x01, 125, 256}, {4, 0xE8, 1, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpa " << c.alpa);
        EXPECT_EQ(alpa_tbl[c.mode][c.alpa].first, c.first);
        EXPECT_EQ(alpa_tbl[c.mode][c.alpa].second, c.second);
        alpa_pair e = alpa_entry(c.mode, c.alpa);
        EXPECT_EQ(e.first, c.first);
        EXPECT_EQ(e.second, c.second);
    }
}

TEST(AlpaTbl, RangesPerMode) {
    for (int a = 0; a < 256; ++a) {
        int l = alpa_loopid(a);
        // Invalid bytes hold -1 in both halves, which would pass the upper bounds but fail the
        // lower bound and the exact values.
        if (l < 0) continue;
        EXPECT_LE(alpa_tbl[0][a].second, 15);
        EXPECT_LE(alpa_tbl[1][a].second, 125);
        EXPECT_GE(alpa_tbl[2][a].first, 1);
        EXPECT_LE(alpa_tbl[2][a].first, 5);
        EXPECT_LE(alpa_tbl[2][a].second, 30);
        EXPECT_EQ(alpa_tbl[3][a].second, 0);
        EXPECT_EQ(alpa_tbl[4][a].first, l);
        EXPECT_EQ(alpa_tbl[4][a].second, 256);
    }
}

TEST(AlpaTbl, ModesOutsideTheTablesNeverIndexThem) {
    // The tables have modes 0 to 4, so 5 is the first index past them. The two calls after the
    // loop do the same for the byte, just outside 0 to 255 on either side.
    for (int m : {-1, 5, 6, 100, 1 << 20}) {
        alpa_pair e = alpa_entry(m, 0xEF);
        EXPECT_EQ(e.first, -1) << m;
        EXPECT_EQ(e.second, -1) << m;
    }
    EXPECT_EQ(alpa_entry(0, -1).first, -1);
    EXPECT_EQ(alpa_entry(0, 256).first, -1);
}

}  // namespace
