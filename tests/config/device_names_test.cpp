// The device-name index of the section pass: while open it must answer
// exactly as the walk over the main list does, for names linked before it
// opened, names added while open (past the table's growth) and names that
// sit only on the linked list of imported groups; closed, it leaves the
// answers to the lists.
#include "config/device_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/config_queries.h"
#include "model/config_records.h"

namespace {

class DevNames : public testing::Test {
   protected:
    void SetUp() override { cfgrec_reset(); }
    void TearDown() override {
        devnames_close();
        cfgrec_reset();
    }

    // A device linked to a group of the main list, as the section parsers do.
    static cfgdev* link(const char* grp, const std::string& name) {
        cfgdev* d = cfgdev_new();
        EXPECT_NE(d, nullptr);
        std::snprintf(d->name, sizeof d->name, "%s", name.c_str());
        int st = 0;
        EXPECT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
        return d;
    }

    // Every name asked, answered by the index and by the lists alike.
    static void sameanswers(const std::vector<std::string>& names) {
        for (const std::string& n : names)
            EXPECT_EQ(devnames_taken(n.c_str()), tulvmcfg_finddev_main(n.c_str()) != nullptr) << n;
    }
};

TEST_F(DevNames, OpenIndexAnswersAsTheMainList) {
    link("g1", "before1");
    link("g2", "before2");
    // An imported group that shares g1's name sits on the linked list only:
    // its device is not on the main list.
    cfggrp* imp = cfggrp_new("g1");
    ASSERT_NE(imp, nullptr);
    cfgdev* hidden = cfgdev_new();
    ASSERT_NE(hidden, nullptr);
    std::snprintf(hidden->name, sizeof hidden->name, "hidden");
    hidden->next = &imp->devs;
    hidden->prev = &imp->devs;
    imp->devs.next = imp->devs.prev = hidden;
    tulvmcfg_linkgrp("g1", imp);
    ASSERT_NE(tulvmcfg_finddev_linked("hidden"), nullptr);

    ASSERT_EQ(devnames_open(), 0);
    // Enough names to grow the table several times over, in two groups.
    std::vector<std::string> asked{"before1", "before2", "hidden", "", "g1", "before"};
    for (int i = 0; i < 1000; ++i) {
        std::string n = "dev" + std::to_string(i);
        devnames_add(link(i % 2 ? "g1" : "g2", n)->name);
        asked.push_back(n);
    }
    asked.push_back("dev1000");
    asked.push_back("dev01");
    sameanswers(asked);
    EXPECT_TRUE(devnames_taken("before2"));
    EXPECT_TRUE(devnames_taken("dev999"));
    EXPECT_FALSE(devnames_taken("hidden"));
    EXPECT_FALSE(devnames_taken("dev1000"));
    EXPECT_FALSE(devnames_taken(nullptr));

    // Closed, a device linked without the index is still seen (the lists
    // answer).
    devnames_close();
    link("g3", "after");
    EXPECT_TRUE(devnames_taken("after"));
    EXPECT_TRUE(devnames_taken("dev500"));
    EXPECT_FALSE(devnames_taken("hidden"));
}

}  // namespace
