// The pair-status vocabulary: names of status bitmaps, keyword and raw-code
// lookups.
#include "protocol/pair_status.h"

#include <gtest/gtest.h>

#include <cstring>

#include "front/loop/command_record.h"

namespace {

// stattostr and ppevt_statname read the global ppevt_dspside at each call, so it is zeroed before
// and after a test: a last row that leaves it at 1 must not change names in a later test.
struct pairstat_fix : ::testing::Test {
    void SetUp() override {
        pairstat_reset();
        ppevt_dspside = 0;
    }
    void TearDown() override { ppevt_dspside = 0; }
};

// Bit n stands for raw code n, and names come out in ascending bit order with repeats kept. 0x1004
// has bits 2 and 12, so it gives PAIR twice, or PAIR,PFUL when dspside is 1. Only codes 12 to 14
// change their name with dspside.
TEST_F(pairstat_fix, NamesOfBitmaps) {
    struct row {
        uint32_t bits;
        int dspside;
        const char* text;
    } rows[] = {
        {0, 0, "UNDEF"},
        {0x8000, 0, "UNDEF"},  // only bits above 14
        {0x10, 0, "PSUS"},     // raw 4 finds the psus row first
        {0x4000, 0, "SSUS"},
        {0x4000, 1, "SSWS"},
        {0x1004, 0, "PAIR,PAIR"},
        {0x1004, 1, "PAIR,PFUL"},
        {0x800, 0, "RCPY"},
        {0x800, 1, "RCPY"},
        {0x1, 0, "SMPL"},
        {0x400, 0, "PDUB"},
        {0x7FFF, 0, "SMPL,COPY,PAIR,PSUS,PSUS,SSUS,PSUE,PSUS,PSUE,PSUE,PDUB,RCPY,PAIR,PSUS,SSUS"},
        {0x7FFF, 1, "SMPL,COPY,PAIR,PSUS,PSUS,SSUS,PSUE,PSUS,PSUE,PSUE,PDUB,RCPY,PFUL,PFUS,SSWS"},
    };
    for (const row& r : rows) {
        ppevt_dspside = r.dspside;
        EXPECT_STREQ(stattostr(r.bits), r.text) << std::hex << r.bits << " dspside " << r.dspside;
    }
}

// One raw code's name, as the event and currency lines print it.
TEST_F(pairstat_fix, NameOfOneCode) {
    struct row {
        int code;
        int dspside;
        const char* name;
    } rows[] = {
        {0, 0, "SMPL"},   {4, 0, "PSUS"},   {11, 0, "RCPY"},   {12, 0, "PAIR"},
        {12, 1, "PFUL"},  {13, 1, "PFUS"},  {14, 1, "SSWS"},   {14, 0, "SSUS"},
        {15, 0, "UNDEF"}, {-1, 0, "UNDEF"}, {255, 1, "UNDEF"},
    };
    for (const row& r : rows) {
        ppevt_dspside = r.dspside;
        EXPECT_STREQ(ppevt_statname(r.code), r.name) << r.code << " dspside " << r.dspside;
    }
}

// The result is the row's index in the table, not a status code. A keyword must match whole and in
// the same case.
TEST_F(pairstat_fix, KeywordLookup) {
    EXPECT_EQ(strtostat(pairstat_tbl, "smpl"), 0);
    EXPECT_EQ(strtostat(pairstat_tbl, "psuse"), 4);
    EXPECT_EQ(strtostat(pairstat_tbl, "psue"), 5);
    EXPECT_EQ(strtostat(pairstat_tbl, "ssus"), 7);
    EXPECT_EQ(strtostat(pairstat_tbl, "PAIR"), -1);
    EXPECT_EQ(strtostat(pairstat_tbl, "pai"), -1);
    EXPECT_EQ(strtostat(pairstat_tbl, ""), -1);
    EXPECT_EQ(strtostat(pairstat_tbl, nullptr), -1);
}

// One buffer reused for different keywords must give each keyword's row.
TEST_F(pairstat_fix, ReusedKeywordBufferIsComparedAgain) {
    // The three keywords share one address, so a lookup that remembered the pointer instead of the
    // text would answer 2 for smpl as well.
    char buf[16];
    std::strcpy(buf, "pair");
    EXPECT_EQ(strtostat(pairstat_tbl, buf), 2);
    std::strcpy(buf, "smpl");
    EXPECT_EQ(strtostat(pairstat_tbl, buf), 0);
    std::strcpy(buf, "junk");
    EXPECT_EQ(strtostat(pairstat_tbl, buf), -1);
}

TEST_F(pairstat_fix, RawCodeLookup) {
    // Row expected for each raw code. Codes can share a row: 3, 4, 7 and 13 all give row 3.
    int want[PAIRSTAT_NRAW] = {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 7};
    for (int code = 0; code < PAIRSTAT_NRAW; code++)
        EXPECT_EQ(bittostat(pairstat_tbl, code), want[code]) << code;
    EXPECT_EQ(bittostat(pairstat_tbl, 15), -1);
    EXPECT_EQ(bittostat(pairstat_tbl, 0x104), 3);  // only the low byte counts
    EXPECT_EQ(bittostat(pairstat_tbl, 0x10F), -1);
    // A repeated code with another table is looked up in that table.
    const pairstat_ent other[PAIRSTAT_NROWS] = {{"x", "X", "X", 0x10, 9}};
    // Bit 0x10 is code 4, so both tables know this code, in different rows. The built-in table is
    // asked first, so an answer kept from it would show as 3 in the next call.
    EXPECT_EQ(bittostat(pairstat_tbl, 4), 3);
    EXPECT_EQ(bittostat(other, 4), 0);
}

TEST_F(pairstat_fix, EveryRawCodeHasARowAndCodes) {
    uint32_t all = 0;
    for (const pairstat_ent& e : pairstat_tbl) all |= e.bitmap;
    EXPECT_EQ(all, 0x7FFFu);
    EXPECT_EQ(pairstat_tbl[7].code, 8);
    EXPECT_EQ(pairstat_tbl[3].code, 4);
}

}  // namespace
