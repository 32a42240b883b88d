// Number and text helpers: tables of cases.
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/instance_number.h"

namespace {

// Tables of text and expected values pin down the number parsers, the EBCDIC conversions and the
// small name, directory and comparison helpers. The parsers report a refusal in the result itself,
// as -1 or UINT32_MAX, so a caller cannot tell a refused text from one that really holds that
// value. The tests that touch shared state, the instance number and the log directory, set it back
// themselves because there is no fixture to do it.
TEST(CtlNum, StrtolH) {
    const struct {
        const char* text;
        int base;
        int32_t value;
    } rows[] = {
        {"h", 10, -1},
        {"h12", 10, 12},
        {"12x", 10, -1},
        {"0x1F", 0, 31},
        {"", 10, 0},
        {"-1", 10, -1},
        {"017", 0, 15},
        {"h0", 10, 0},
        {"hh1", 10, -1},
        {"2147483647", 10, 2147483647},
        {"2147483648", 10, -1},  // beyond 32 bits: refused, never wrapped to 0 or a small value
        {"4294967296", 10, -1},  // would become 0 in 32 bits
        {"-2147483648", 10, INT32_MIN},
        {"-2147483649", 10, -1},
        {"99999999999999999999", 10, -1},
        {"ff", 16, 255},
        {"h7", 8, 7},
        {"8", 8, -1},
    };
    // One leading h is skipped, so "h12" gives 12 while "hh1" is refused. A lone "h" is refused
    // too, although empty text reads as 0. Base 0 goes by the prefix: "0x1F" is 31 and "017" is
    // octal 15.
    for (const auto& r : rows) EXPECT_EQ(strtol_h(r.text, r.base), r.value) << r.text;
    EXPECT_EQ(strtol_h(nullptr, 10), -1);
}

TEST(CtlNum, StrtoulH) {
    const struct {
        const char* text;
        uint32_t value;
    } rows[] = {
        {"4294967295", 4294967295u}, {"4294967296", UINT32_MAX}, {"h5", 5u}, {"5z", UINT32_MAX},
        {"-1", UINT32_MAX},          {"-2", 4294967294u},        {"", 0u},   {"-", UINT32_MAX},
    };
    // Negative text wraps as unsigned: "-2" gives 4294967296 - 2 = 4294967294. "-1" therefore
    // gives UINT32_MAX, the same value that refuses "5z" and "4294967296".
    for (const auto& r : rows) EXPECT_EQ(strtoul_h(r.text, 10), r.value) << r.text;
}

TEST(CtlNum, Strtoval64) {
    const struct {
        const char* text;
        int base;
        int64_t value;
    } rows[] = {
        {"0x123456789", 0, 0x123456789LL},  // first digit is the high half
        {"0xFFFFFFFF", 0, 0xFFFFFFFFLL},
        {"123456789abc", 16, 0x123456789abcLL},
        {"0x12345678g", 0, -1},
        {"0xg12345678", 0, -1},
        {"12345678901", 0, 12345678901LL},
        {"77abc", 10, 77},  // decimal ignores what follows
        {"0x7FFFFFFFFFFFFFFF", 0, INT64_MAX},
        {"0x1FFFFFFFFFFFFFFFF", 0, -1},  // high half beyond 32 bits
    };
    // Long hexadecimal text is taken as two 32-bit halves, the low one being the last eight
    // digits: "123456789abc" splits into 1234 and 56789abc. A bad digit in either half refuses the
    // whole text.
    for (const auto& r : rows) EXPECT_EQ(strtoval64(r.text, r.base), r.value) << r.text;
}

TEST(CtlNum, StrtolDash) {
    EXPECT_EQ(strtol_dash("", 10), 0);
    EXPECT_EQ(strtol_dash("12-34", 10), 12);
    EXPECT_EQ(strtol_dash("12", 10), 12);
    EXPECT_EQ(strtol_dash("1x-3", 10), -1);
    // The dash ends the number, but the parser may not cut the caller's text there: it is const
    // and must read the same afterwards.
    const char text[] = "5-7";
    strtol_dash(text, 10);
    EXPECT_STREQ(text, "5-7");
}

TEST(CtlNum, EbcdicToNumber) {
    const uint8_t serial[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    EXPECT_EQ(ebcdic_atol(serial), 12345);
    uint8_t blank[12];
    std::memcpy(blank, serial, 12);
    blank[3] = 0x40;
    // 0x40 is the EBCDIC blank, and one among the digits refuses the field. A zero byte instead
    // ends it early, so F4 F2 00 F1 below reads as 42 and the last digit is ignored.
    EXPECT_EQ(ebcdic_atol(blank), -1);
    const uint8_t empty[12] = {0};
    EXPECT_EQ(ebcdic_atol(empty), 0);
    const uint8_t shortf[13] = {0xF4, 0xF2, 0x00, 0xF1};
    EXPECT_EQ(ebcdic_atol(shortf), 42);
    uint8_t big[12];
    std::memset(big, 0xF9, 12);  // 999999999999 does not fit 32 bits
    EXPECT_EQ(ebcdic_atol(big), -1);
    // Only 12 bytes are read: a 13th digit does not count.
    const uint8_t thirteen[13] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                  0xF0, 0xF0, 0xF0, 0xF0, 0xF7, 0xF1};
    EXPECT_EQ(ebcdic_atol(thirteen), 7);
}

TEST(CtlNum, NumberToEbcdic) {
    const char* t = ebcdic_ltoa(12345);
    ASSERT_NE(t, nullptr);
    const uint8_t want[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                              0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    EXPECT_EQ(std::memcmp(t, want, 12), 0);
    EXPECT_EQ(t[12], '\0');

    t = ebcdic_ltoa(0);
    // Zero is padded like other numbers: all twelve places hold 0xF0, the EBCDIC digit 0.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t>(t[i]), 0xF0);

    t = ebcdic_ltoa(-5);
    // The sign takes the first of the twelve bytes. 0xED is the ASCII minus 0x2D plus 0xC0, the
    // same distance that takes '5', 0x35, to 0xF5.
    EXPECT_EQ(static_cast<uint8_t>(t[0]), 0xED);
    EXPECT_EQ(static_cast<uint8_t>(t[11]), 0xF5);
    EXPECT_EQ(std::strlen(t), 12u);

    char buf[13];
    // The marker in all 13 bytes makes a write behind the twelve digits visible.
    std::memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(ebcdic_ltobuf(buf, 12345), 12);
    EXPECT_EQ(std::memcmp(buf, want, 12), 0);
    EXPECT_EQ(buf[12], 'z');  // no terminator written

    // Round trip over the serial range.
    for (int32_t v : {1, 99999, 2147483647}) EXPECT_EQ(ebcdic_atol(ebcdic_ltoa(v)), v);
}

TEST(CtlNum, Modename) {
    // Number -1 means no instance, so the name stays bare; 3 adds "[3]". The argument acts as a
    // flag: both 1 and 3 select the second name.
    set_tulvminst(-1);
    EXPECT_STREQ(getmodename(0), "TULV");
    EXPECT_STREQ(getmodename(1), "WEXPAN");
    set_tulvminst(3);
    EXPECT_STREQ(getmodename(0), "TULV[3]");
    EXPECT_STREQ(getmodename(3), "WEXPAN[3]");
    // The number outlives the test, so leaving 3 here would put "[3]" on names asked for later in
    // the process.
    set_tulvminst(-1);
}

TEST(CtlNum, Logdir) {
    char saved[sizeof(dg_dbgctl.logdir)];
    // The whole array is saved, not just the string, so the bytes behind the terminator come back
    // as well.
    std::memcpy(saved, dg_dbgctl.logdir, sizeof(saved));
    const struct {
        const char* dir;
        const char* want;
    } rows[] = {
        {"", ""},
        {"/TULVM/log0/tulvmlog_host", "/TULVM/log0"},
        {"\\TULVM\\log\\tulvmlog_host", "\\TULVM\\log"},
        {"plain", "plain"},
    };
    // The result is the text before the last separator of either kind, without that separator.
    // Text with no separator comes back whole, as "plain" does.
    for (const auto& r : rows) {
        std::snprintf(dg_dbgctl.logdir, sizeof(dg_dbgctl.logdir), "%s", r.dir);
        EXPECT_STREQ(getlogdir(), r.want) << r.dir;
    }
    std::memcpy(dg_dbgctl.logdir, saved, sizeof(saved));
}

TEST(CtlNum, Comparisons) {
    EXPECT_EQ(strcmp_ne("abc", "abc"), 0);
    EXPECT_EQ(strcmp_ne("abc", "abd"), 1);
    EXPECT_EQ(strcmp_ne("b", "a"), 1);  // reduced to 1 whatever the order
    EXPECT_EQ(strncmp_ne("abcX", "abcY", 3), 0);
    EXPECT_EQ(strncmp_ne("abcX", "abcY", 4), 1);
    const char* const tbl[] = {"smpl", "copy", "pair"};
    EXPECT_EQ(strindex(tbl, 3, "pair"), 2);
    // The count bounds the search: "pair" stands at index 2, so a count of 2 looks at 0 and 1 and
    // misses it.
    EXPECT_EQ(strindex(tbl, 2, "pair"), -1);
    EXPECT_EQ(strindex(tbl, 3, "psus"), -1);
}

}  // namespace
