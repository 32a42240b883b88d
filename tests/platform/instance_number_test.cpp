// Instance number, instance id and domain number from the environment.
#include "platform/instance_number.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The tests drive the readers through the process environment, so the fixture unsets both
// variables and resets the kept values before and after each test. The first test walks a table of
// variable text and configured id, the second shows the number first read winning over later
// changes to the environment, and the third covers the domain number, where a negative reading is
// not kept.
struct envrow {
    const char* inst;   // TULVMINST, null = unset
    int32_t instid;     // TULVM_INSTID from the configuration, -1 none
    int32_t want_inst;
    bool want_set;
    int32_t want_id;
};

struct tulvinstfix : ::testing::Test {
    void SetUp() override {
        unsetenv("TULVMINST");
        unsetenv("TULVMDOM");
        tulvinst_reset();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(tulvinstfix, InstanceNumberAndId) {
    const envrow rows[] = {
        {nullptr, -1, -1, false, -1},
        {"", -1, 0, true, 0},
        {"3", 100, 3, true, 100},
        {"65537", -1, 65537, true, 1},
        {"12abc", -1, 12, true, 12},
        {"-1", -1, -1, true, -1},
    };
    for (const auto& r : rows) {
        tulvinst_reset();
        // Unset and empty are different cases: unset gives -1 and "not set", while an empty string
        // counts as set with number 0.
        if (r.inst)
            setenv("TULVMINST", r.inst, 1);
        else
            unsetenv("TULVMINST");
        // With -1 configured the id follows the number: 12 gives 12, but 65537 gives 1, which is
        // 65537 less 65536. A configured 100 wins over number 3.
        set_tulvminstid(r.instid);
        EXPECT_EQ(get_tulvminst(), r.want_inst) << (r.inst ? r.inst : "(unset)");
        EXPECT_EQ(chk_tulvminst(), r.want_set) << (r.inst ? r.inst : "(unset)");
        EXPECT_EQ(get_tulvminstid(), r.want_id) << (r.inst ? r.inst : "(unset)");
    }
}

TEST_F(tulvinstfix, SetOverridesAndUnsetSticks) {
    setenv("TULVMINST", "4", 1);
    EXPECT_EQ(get_tulvminst(), 4);
    setenv("TULVMINST", "9", 1);
    EXPECT_EQ(get_tulvminst(), 4);  // cached
    set_tulvminst(-1);
    EXPECT_FALSE(chk_tulvminst());
    EXPECT_EQ(get_tulvminst(), -1);  // the environment is not read again
    set_tulvminst(2);
    EXPECT_TRUE(chk_tulvminst());
    EXPECT_EQ(get_tulvminst(), 2);
}

TEST_F(tulvinstfix, DomainNumber) {
    EXPECT_EQ(get_tulvmdom(), 0);
    tulvinst_reset();
    setenv("TULVMDOM", "-2", 1);
    EXPECT_EQ(get_tulvmdom(), -2);
    setenv("TULVMDOM", "5", 1);
    EXPECT_EQ(get_tulvmdom(), 5);  // a negative value was not kept
    setenv("TULVMDOM", "6", 1);
    EXPECT_EQ(get_tulvmdom(), 5);
}

}  // namespace
