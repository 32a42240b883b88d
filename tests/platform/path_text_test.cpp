// Separator searches and the device-number reader.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tests cover two searches that accept either separator and a reader that takes a device
// number out of a path. Besides the number, the reader hands back the text behind the digits and
// the last name up to and including them. Since -1 stands for no digits, missing arguments and
// numbers too large alike, the tests also fix what the two outputs hold afterwards.
TEST(TulvPath, SeparatorSearchesFindEitherSeparator) {
    const struct {
        const char* text;
        int first;  // index, -1 for none
        int last;
    } rows[] = {
        {"a\\b/c", 1, 3},        {"a/b\\c", 1, 3}, {"\\\\.\\PhysicalDrive1", 0, 3},
        {"noseparator", -1, -1}, {"", -1, -1},     {"/", 0, 0},
    };
    for (const auto& r : rows) {
        // The backslash is asked for, but a slash matches as well: in "a/b\c" the first hit is 1
        // and the last is 3.
        const char* f = strchrsep(r.text, '\\');
        const char* l = strrchrsep(r.text, '\\');
        EXPECT_EQ(f == nullptr ? -1 : static_cast<int>(f - r.text), r.first) << r.text;
        EXPECT_EQ(l == nullptr ? -1 : static_cast<int>(l - r.text), r.last) << r.text;
    }
    EXPECT_EQ(strchrsep(nullptr, '\\'), nullptr);
    EXPECT_EQ(strrchrsep(nullptr, '\\'), nullptr);
}

TEST(TulvPath, GetdevnumTable) {
    const struct {
        const char* path;
        int num;
        int rest;  // offset into path, -1 for null
        const char* base;
    } rows[] = {
        {"\\Device\\Harddisk1\\Partition2", 1, 17, "Harddisk1"},
        {"\\\\.\\PhysicalDrive12", 12, -1, "PhysicalDrive12"},
        {"3-5", 3, 1, "3"},
        {"/dev/sg7", 7, -1, "sg7"},
        {"Volume007x", 7, 9, "Volume007"},
    };
    for (const auto& r : rows) {
        // A non-null junk pointer shows that null is really stored when nothing follows the
        // digits. In the first row the digits end at index 16, so the rest starts at 17 and the
        // base stops at "Harddisk1"; "Partition2" is not read.
        const char* rest = reinterpret_cast<const char*>(1);
        const char* base = nullptr;
        EXPECT_EQ(getdevnum(r.path, &rest, &base), r.num) << r.path;
        EXPECT_EQ(rest == nullptr ? -1 : static_cast<int>(rest - r.path), r.rest) << r.path;
        ASSERT_NE(base, nullptr);
        EXPECT_STREQ(base, r.base) << r.path;
    }
}

TEST(TulvPath, GetdevnumWithoutDigits) {
    const char* rest = reinterpret_cast<const char*>(1);
    const char* base = "untouched";
    EXPECT_EQ(getdevnum("\\\\.\\PhysicalDrive", &rest, &base), -1);
    EXPECT_EQ(rest, nullptr);
    // A failed read clears the rest but leaves the base as it was, so the base means nothing after
    // -1.
    EXPECT_STREQ(base, "untouched");
    EXPECT_EQ(getdevnum("", &rest, nullptr), -1);
    EXPECT_EQ(getdevnum(nullptr, &rest, nullptr), -1);
    // The rest pointer is required even for a plain "1", while the base pointer may be null.
    EXPECT_EQ(getdevnum("1", nullptr, nullptr), -1);
}

TEST(TulvPath, GetdevnumReadsOnlyFirst100Characters) {
    // Digits at 98..99 then a letter at 100 that the copy no longer holds.
    std::string path(98, 'x');
    path += "42Q";
    const char* rest = nullptr;
    const char* base = nullptr;
    EXPECT_EQ(getdevnum(path.c_str(), &rest, &base), 42);
    EXPECT_EQ(rest, nullptr);  // the copy ends right behind the digits
    // With no separator, the base is the whole copied text: 98 letters and two digits.
    EXPECT_EQ(std::string(base).size(), 100u);

    // A letter inside the first 100 characters: rest points into the caller's text.
    std::string longer = "\\Device\\Harddisk3\\" + std::string(200, 'p');
    EXPECT_EQ(getdevnum(longer.c_str(), &rest, &base), 3);
    EXPECT_EQ(rest, longer.c_str() + 17);
    // The rest runs to the real end of the text, beyond the 100 characters examined: 218 - 17 =
    // 201.
    EXPECT_EQ(std::string(rest).size(), longer.size() - 17);
}

TEST(TulvPath, GetdevnumRefusesNumberBeyond32Bits) {
    const char* rest = nullptr;
    // A number that does not fit is refused instead of wrapping to some other device; 2147483647
    // is the largest accepted.
    EXPECT_EQ(getdevnum("disk99999999999", &rest, nullptr), -1);
    EXPECT_EQ(getdevnum("disk2147483647", &rest, nullptr), 2147483647);
}

}  // namespace
