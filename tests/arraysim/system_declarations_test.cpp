// Declaration lines of the simulated array's system status: the SSID of a
// range of LDEVs and the busy rates of a processor group, with the lines
// that must be refused rather than half-loaded.
#include <gtest/gtest.h>

#include <string>

#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"

namespace {

class SystemDecl : public ::testing::Test {
   protected:
    void SetUp() override { asim_reset(); }
    void TearDown() override { asim_reset(); }
};

TEST_F(SystemDecl, SsidLineSetsTheRangeItNames) {
    std::string why;
    ASSERT_EQ(asim_loadline("ssid 64090 127 0xFFFF", &why), 0) << why;
    const asim_array_cfg* a = asim_array(asim_find(64090));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ssid[127], 0xFFFF);
    EXPECT_EQ(a->ssid[126], asim_defaults(64090).ssid[126]);  // the others keep theirs
}

TEST_F(SystemDecl, LinesOutsideTheirRangesAreRefused) {
    struct row {
        const char* line;
        int want;
    };
    const row rows[] = {
        {"ssid 64090 128 1", -1},                  // past the last range
        {"ssid 64090 0 0x10000", -1},              // an SSID has 16 bits
        {"ssid 64090 0", -1},                      // no SSID
        {"mpbusy 64090 15 0 100", 0},              // the last group, both ends of a rate
        {"mpbusy 64090 16 5", -1},                 // no such group
        {"mpbusy 64090 1 101", -1},                // more than busy
        {"mpbusy 64090 1 1 2 3 4 5 6 7 8 9", -1},  // more rates than processors
        {"mpbusy 64090 1", -1},                    // no rate
    };
    for (const row& r : rows) {
        std::string why;
        EXPECT_EQ(asim_loadline(r.line, &why), r.want) << r.line << ": " << why;
    }
}

}  // namespace
