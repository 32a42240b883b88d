// Port-name codec: names to numbers and codes and back.
#include "model/port_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    const char* name;
    int32_t no;    // portstr_to_no
    int32_t code;  // portstr_to_code
};

TEST(PortCodec, NamesToNumbersAndCodes) {
    const name_case cases[] = {
        {"CL1-A", 0, 0},
        {"CL1-R", 15, 15},
        {"CL9-A", 128, 128},
        {"CLA-A", 144, 144},
        {"clg-r", 255, 255},
        {"cl2-c", 18, 18},
        {"CL1-J", 8, 8},
        {"CL1-N", 12, 12},
        {"CL1-P", 13, 13},
        // Unit digits are allowed and never counted.
        {"CL1-A2", 0, 0},
        {"CL2-C3", 18, 18},
        {"CL1-B15", 1, 1},
        // Host groups: only the code form accepts them.
        {"CL1-A-0", -1, 10000},
        {"CL1-B-5", -1, 60001},
        {"CL2-C3-5", -1, 60018},
        {"CL1-A-254", -1, 2550000},
        {"CL1-A-010", -1, 110000},   // leading 0 and digit: decimal, not octal
        {"CL1-A-0x10", -1, 170000},  // 0x: hexadecimal
        {"CL1-A-h7", -1, 80000},     // one optional leading h
        {"CL1-A-214747", -1, 2147480000},
        {"CLG-R-214747", -1, 2147480255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portstr_to_no(c.name), c.no);
        EXPECT_EQ(portstr_to_code(c.name), c.code);
    }
}

TEST(PortCodec, MalformedNames) {
    const char* bad[] = {
        "CL1-I",
        "CL1-O",
        "CL1-S",
        "CL1-Z",
        "CL0-A",
        "CLH-A",
        "CL1A",
        "CL1-",
        "CL1",
        "",
        "XL1-A",
        "CX1-A",
        "CL1_A",
        "CL1-A2x",
        "CL1-Ax",
        " CL1-A",
        "CL1-A-",
        "CL1-A-x",
        "CL1-A-5x",
        "CL1-A-h",
        "CL1-I-5",
        "CL1-A2x-5",
        // A host group that is negative, or whose code would overflow 32 bits.
        "CL1-A--5",
        "CL1-A-214748",
        "CL1-A-2147483647",
        "CL1-A-0xFFFFFFFF",
    };
    for (const char* n : bad) {
        SCOPED_TRACE(n);
        EXPECT_EQ(portstr_to_no(n), -1);
        EXPECT_EQ(portstr_to_code(n), -1);
    }
    EXPECT_EQ(portstr_to_no(nullptr), -1);
    EXPECT_EQ(portstr_to_code(nullptr), -1);
    // A name of 128 characters is refused before it is copied.
    std::string longname = "CL1-A-" + std::string(122, '1');
    EXPECT_EQ(portstr_to_code(longname.c_str()), -1);
}

TEST(PortCodec, NumbersToNames) {
    EXPECT_EQ(portno_to_str(256), nullptr);
    EXPECT_EQ(portno_to_str(-1), nullptr);
    EXPECT_STREQ(portno_to_str(0), "CL1-A");
    EXPECT_STREQ(portno_to_str(8), "CL1-J");
    EXPECT_STREQ(portno_to_str(13), "CL1-P");
    EXPECT_STREQ(portno_to_str(144), "CLA-A");
    EXPECT_STREQ(portno_to_str(255), "CLG-R");
    // Every number comes back from its own name.
    for (int n = 0; n <= 255; ++n) {
        std::string s = portno_to_str(n);
        EXPECT_EQ(portstr_to_no(s.c_str()), n) << s;
    }
}

TEST(PortCodec, CodesToPrintableNames) {
    int32_t code = portstr_to_code("CL1-B-5");
    EXPECT_STREQ(portcode_to_str(code, 0), "CL1-B-5");
    EXPECT_STREQ(portcode_to_str(1, 3), "CL1-B3");
    EXPECT_STREQ(portcode_to_str(0, 0), "CL1-A ");
    EXPECT_STREQ(portcode_to_str(code, 2), "CL1-B2-5");
    EXPECT_STREQ(portcode_to_str(10000, 0), "CL1-A-0");
    EXPECT_EQ(portcode_to_str(256, 0), nullptr);
    EXPECT_EQ(portcode_to_str(10256, 0), nullptr);
    EXPECT_EQ(portcode_to_str(-1, 0), nullptr);
    EXPECT_EQ(portcode_to_str(-10000, 0), nullptr);
    // Round trip through the printed form with a host group and no unit.
    for (int32_t hg : {0, 1, 254, 214747}) {
        int32_t c = (hg + 1) * 10000 + 37;
        std::string s = portcode_to_str(c, 0);
        EXPECT_EQ(portstr_to_code(s.c_str()), c) << s;
    }
}

TEST(PortCodec, StaticBuffersAreSeparate) {
    const char* a = portno_to_str(1);
    const char* b = portcode_to_str(2, 0);
    EXPECT_STREQ(a, "CL1-B");
    EXPECT_STREQ(b, "CL1-C ");
}

}  // namespace
