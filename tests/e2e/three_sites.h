// The three-site configuration, for the scenarios that take a cascade off
// and rebuild it: arrays A (64034), B (64035) and C (64036) in one arraysim
// process, instance 0 over A, 1 over B, 2 over C.
//
//   G1  A-B, synchronous (fence never), MU 0; in PAIR, A the P-VOL
//   G2  A-C, journal pairs (fence async, CTG 0, journals A 1 / C 2 in the
//       arrays' pairs), A's volumes under journal MU 1; in PAIR, A the P-VOL
//   instance 1 defines G2 on B's volumes under journal MU 2: the cascade B-C
//   the takeoff builds; instance 2 defines G2 on C's volumes under journal
//   MU 2 as well (the pair it keeps after the takeoff), with instance 1 as
//   its partner
//
// Both groups hold devices 1 and 2 of each array (CL1-A, target 0, LUN 1 and
// 2); G1 names them d1 d2, G2 e1 e2 on every instance, so that the names the
// instances give a volume agree. Every process is stopped when the fixture
// ends, also when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

enum : long {
    SITE_A = 64034,
    SITE_B = 64035,
    SITE_C = 64036,
};

// The text of the simulation file and of each instance's configuration, for
// a scenario that wants to change one line before the start.
struct three_sites_text {
    std::string arrays;  // arraysim's simulation file
    // MU word of G2 on instance 2 ("h2"; "h1" describes the A-C pair)
    std::string g2mu_c = "h2";
};
three_sites_text three_sites_default();

class ThreeSites : public ::testing::Test {
   protected:
    void SetUp() override;
    // Starts arraysim with t.arrays and the three instances; called by SetUp
    // with the default text unless a subclass sets custom_ before.
    void startall(const three_sites_text& t);

    // A command as the user runs it, bound to instance n.
    runres run(const std::string& name, const std::vector<std::string>& args, int n,
               int timeout_ms = 60000);
    // The pair table of one array (arraysim's "show").
    std::string table(long serial);

    e2e_env env;
    std::unique_ptr<asimproc> sim;
    e2e_instance inst[3];
    bool custom_ = false;  // SetUp leaves the start to the subclass
};
