// The inquiry identity decoder on canned identities of every model class,
// and the small text routines beside it.
#include "front/devices/inquiry_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// 36 bytes of inquiry identity from text, padded with blanks (or zeros).
struct ident {
    uint8_t b[INQ_IDLEN];
    // The pad fills all INQ_IDLEN bytes before the text is copied over it, so short text keeps the
    // pad behind it and longer text is cut. No terminating zero is added, so the decoder has to go
    // by position and length.
    explicit ident(const std::string& t, char pad = ' ') {
        std::memset(b, pad, sizeof b);
        std::memcpy(b, t.data(), std::min(t.size(), sizeof b));
    }
};

// A serial or ldev of -1 stands for a field the decoder could not read as a number, and a text of
// "-" for a name it did not find.
struct inqrow {
    std::string data;
    int32_t serial, ldev;
    const char* text1;
    const char* text2;
    const char* what;
};

TEST(InqDecode, CannedIdentities) {
    // The vendor takes offsets 0..7, so in "KELBRIN K9M20F011A2B" the model starts at 8. The '2'
    // at offset 11 closes the model and is also the first serial digit: 11..15 hold 20F01, 16..19
    // hold 1A2B. For model 512 the serial is (512 - 500) * 100000 + 1 = 1200001. In class 6 a '$'
    // comes before a hexadecimal number and a '#' before a name.
    const inqrow rows[] = {
        // class 1: hexadecimal 11..15 and 16..19
        {"KELBRIN K9M20F011A2B", 0x20F01, 0x1A2B, "-", "-", "class 1 K9M2"},
        {"KELBRIN K7T1234500FF", 0x12345, 0xFF, "-", "-", "class 1 K7T"},
        {"KELBRIN K7Wabcde0010", 0xABCDE, 0x10, "-", "-", "class 1 lower-case hex"},
        {"KELBRIN ZB 0FA0F0200", 0xFA0F, 0x200, "-", "-", "class 1 ZB"},
        {"KELBRIN K7T12G4500FF", -1, 0xFF, "-", "-", "class 1 bad serial digit"},
        // class 2: hexadecimal 12..15 and 16..19
        {"KELBRIN K8F FA000010", 0xFA00, 0x10, "-", "-", "class 2 K8F"},
        {"KELBRIN K8GxFFFFFFFF", 0xFFFF, 0xFFFF, "-", "-", "class 2 K8G"},
        // class 2 by the model character: model number 8..10 counts from 500
        {"KELBRIN 512 0001000A", 1200001, 0xA, "-", "-", "class 2 model 512"},
        {"KELBRIN 500 FFFF0001", 0xFFFF, 1, "-", "-", "class 2 model 500"},
        {"KELBRIN 5x2 00010001", -1, 1, "-", "-", "class 2 unreadable model"},
        // class 3: the model token first, decimal 5..12 and 14..18
        {"K9M2 00064015 01234", 64015, 1234, "-", "-", "class 3 K9M2"},
        {"ZB   12345678 0100 ", 12345678, 100, "-", "-", "class 3 blank at 18"},
        {"K8G  00000001 65279", 1, 65279, "-", "-", "class 3 K8G"},
        {"K7T  0006401X 00001", -1, 1, "-", "-", "class 3 bad serial"},
        // class 4: decimal 12..15 and 16..19
        {"KELBRIN W3C 12340567", 1234, 567, "-", "-", "class 4 W3C"},
        {"KELBRIN W4C 0042abcd", 42, -1, "-", "-", "class 4 bad LDEV"},
        // class 5: decimal 8..15 and 16..19
        {"KELBRIN 20064015004200", 20064015, 42, "-", "-", "class 5 '2'"},
        {"KELBRIN 100000019999", 10000001, 9999, "-", "-", "class 5 '1'"},
        {"KELBRIN 300000019999", 30000001, 9999, "-", "-", "class 5 '3'"},
        // class 6: command-device names
        {"$-CMx$0000FA0Fx$01FF", 64015, 0x1FF, "-", "-", "class 6 both numbers"},
        {"$-CMx$0000FA0Fx#ABCDEFGHIJKLMNOP", 64015, -1, "-", "ABCDEFGHIJKLMNOP",
         "class 6 serial, named LDEV"},
        {"$-CMx#NAMEOFARRAY1x$0400", -1, 0x400, "NAMEOFARRAY1", "-", "class 6 named array"},
        {"$-CMx#NAMEOFARRAY1x#0123456789abcdef", -1, -1, "NAMEOFARRAY1", "0123456789abcdef",
         "class 6 both named"},
        // no class
        {"ACME    DISK", -1, -1, "-", "-", "another maker"},
        {"KELBRIN 7", -1, -1, "-", "-", "model character of no table"},
        {"KELBRIN ", -1, -1, "-", "-", "vendor alone"},
    };
    for (const inqrow& r : rows) {
        ident id(r.data);
        // Both numbers start at 7, a value no row expects, so a decoder that left an output
        // untouched would fail the -1 rows as well.
        int32_t ser = 7, ldev = 7;
        const char *t1 = nullptr, *t2 = nullptr;
        // The result is 0 even for another maker or an unknown model; only the outputs tell that
        // nothing was decoded.
        EXPECT_EQ(inqtoserldev(id.b, &ser, &ldev, &t1, &t2), 0) << r.what;
        EXPECT_EQ(ser, r.serial) << r.what;
        EXPECT_EQ(ldev, r.ldev) << r.what;
        EXPECT_STREQ(t1, r.text1) << r.what;
        EXPECT_STREQ(t2, r.text2) << r.what;
    }
}

TEST(InqDecode, ZeroDataAndZeroPadding) {
    // A class-6 decode fills the texts; the next call sets them back to "-".
    ident named("$-CMx#NAMEOFARRAY1x#0123456789abcdef");
    int32_t ser = 0, ldev = 0;
    const char *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(inqtoserldev(named.b, &ser, &ldev, &t1, &t2), 0);
    EXPECT_STREQ(t1, "NAMEOFARRAY1");

    ident zero("", '\0');
    // Marker values: all-zero data must return -1 and leave both numbers alone, while the two
    // texts are still set.
    ser = 11, ldev = 22;
    EXPECT_EQ(inqtoserldev(zero.b, &ser, &ldev, &t1, &t2), -1);
    EXPECT_EQ(ser, 11);
    EXPECT_EQ(ldev, 22);
    EXPECT_STREQ(t1, "-");
    EXPECT_STREQ(t2, "-");

    // Zero bytes end a field: the number before them is read.
    ident z("KELBRIN K7T00FF", '\0');
    // The text covers offsets 0..14, so the zero at 15 ends the serial after 00FF, giving 0xFF and
    // not 0xFF0. The two digits written here are followed by a zero at 18, so the LDEV reads as
    // 0x12.
    z.b[16] = '1';
    z.b[17] = '2';
    EXPECT_EQ(inqtoserldev(z.b, &ser, &ldev, nullptr, nullptr), 0);
    EXPECT_EQ(ser, 0xFF);
    EXPECT_EQ(ldev, 0x12);
    // Null outputs are allowed.
    EXPECT_EQ(inqtoserldev(named.b, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SmallRoutines, Qrytest) {
    const char* const names[] = {"oradb", "sapdb"};
    // The last member picks the sense of the list: 1 passes text that holds one of the names, 0
    // passes text that holds none.
    qrylist inc{names, 2, 1};
    qrylist exc{names, 2, 0};
    // A name has to match a whole word in the same case, so "oradb2" and "ORADB" do not count.
    // Null text counts as no match, which the excluding list passes.
    struct row {
        const char* text;
        int inc, exc;
    } rows[] = {
        {"x sapdb y", 1, 0}, {"oradb", 1, 0}, {"\toradb\t", 1, 0}, {"oradb2 x", 0, 1},
        {"", 0, 1},          {"ORADB", 0, 1}, {nullptr, 0, 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(qrytest(&inc, r.text), r.inc) << (r.text ? r.text : "(null)");
        EXPECT_EQ(qrytest(&exc, r.text), r.exc) << (r.text ? r.text : "(null)");
    }
    // The count rules, not the pointer: with a count of 0 the two names are not looked at and an
    // including list passes nothing.
    qrylist none{names, 0, 1};
    EXPECT_EQ(qrytest(&none, "oradb"), 0);
}

TEST(SmallRoutines, Strtosize) {
    // The unit is what one K is worth in the result: "3K" with 512 gives 1536, and "2M" with 1
    // gives 2048. A number without a suffix ignores the unit, so "123" with 512 stays 123. A
    // leading 0 does not mean octal, but 0x means hexadecimal.
    struct row {
        const char* text;
        int64_t unit;
        int64_t value;
    } rows[] = {
        {"2M", 1, 2048},
        {"2m", 1, 2048},
        {"3K", 512, 1536},
        {"1G", 1, int64_t{1} << 20},
        {"1t", 1, int64_t{1} << 30},
        {"5T", 1024, int64_t{5} << 40},
        {"123", 512, 123},
        {"010", 1, 10},
        {"0x10", 1, 16},
        {"0X10k", 2, 32},
        {"12a", 1, -1},
        {"1.5G", 1, -1},
        {"-5", 1, -1},
        {"8589934592T", 1, -1},  // 2^63 does not fit
        {"9223372036854775807K", 2, -1},
        {nullptr, 1, -1},
    };
    for (const row& r : rows) {
        int64_t v = 99;
        // Bad text and overflow also return 0; a caller has to look for -1 in the value.
        EXPECT_EQ(strtosize(r.text, &v, r.unit), 0);
        EXPECT_EQ(v, r.value) << (r.text ? r.text : "(null)");
    }
}

TEST(SmallRoutines, MutostrAndPassword) {
    // 0..63 print as numbers, 64 as "-", 65..67 as h1..h3, and larger ones as "?". A negative
    // number is printed as it is.
    struct row {
        int mu;
        const char* text;
    } rows[] = {{0, "0"},   {7, "7"},   {63, "63"}, {64, "-"},   {65, "h1"},
                {66, "h2"}, {67, "h3"}, {68, "?"},  {1000, "?"}, {-1, "-1"}};
    for (const row& r : rows) EXPECT_STREQ(mutostr(r.mu), r.text) << r.mu;
    EXPECT_EQ(qet_password(), 0);
    EXPECT_EQ(qet_password("user", 1), 0);
}

}  // namespace
