/*
 * Feeds array lists as text to tulvmd_simarrays_from and checks its result, and for a good list
 * also what the asim lookups then find; the simulator's state outlives a call, so asim_reset comes
 * before each list.
 */
#include "instance/simulated_arrays.h"

#include <gtest/gtest.h>

#include "arraysim/simulated_array.h"

TEST(simarrays, ListAddsArraysAndCommandDevices) {
    asim_reset();
    // Three entries name two arrays and the empty entry is skipped, so 3 counts entries, not
    // arrays.
    EXPECT_EQ(tulvmd_simarrays_from("64034:0,64034:7:0x40,,64035:1"), 3);
    EXPECT_GE(asim_find(64034), 0);
    EXPECT_GE(asim_find(64035), 0);
    EXPECT_GE(asim_findcmddev(64034, 0), 0);
    EXPECT_GE(asim_findcmddev(64034, 7), 0);
    EXPECT_GE(asim_findcmddev(64035, 1), 0);
    EXPECT_LT(asim_findcmddev(64035, 0), 0);
    asim_reset();
}

TEST(simarrays, BadEntriesAreRefused) {
    const char* bad[] = {"64034",       "x:0",         "64034:-1", "64034:70000",
                         "64034:0:256", "64034:0:1:2", "0:0",      "64034:0x"};
    for (const char* text : bad) {
        asim_reset();
        EXPECT_EQ(tulvmd_simarrays_from(text), -1) << text;
    }
    asim_reset();
    EXPECT_EQ(tulvmd_simarrays_from(""), 0);
}
