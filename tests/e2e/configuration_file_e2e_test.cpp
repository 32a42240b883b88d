// The configuration file as the instance program reads it at start-up: lines
// whose words do not fit their fields, against the real tulvmd.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_env.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A group of the given name with device d1 over SIM:64034:0; its partner line
// names the group as partnergrp, at 127.0.0.1 on a free port.
std::string groupconf(const std::string& group, const std::string& partnergrp) {
    return "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
           " 1000 3000\nTULVM_CMD\nSIM:64034:0\nTULVM_DEV\n" + group +
           " d1 CL1-A 0 1\nTULVM_INST\n" + partnergrp + " 127.0.0.1 " +
           std::to_string(e2e_freeport()) + "\n";
}

}  // namespace

// A group name one character past its 31 once gave its last character as
// the partner's address (0.0.0.5) and the address as its service (127), and
// the instance started with that partner. The line is refused and the
// instance does not start; at 31 characters the group starts with the
// partner as written.
TEST(e2e, PartnerLineWithATooLongGroupNameIsRefused) {
    const std::string g31(31, 'G');
    const struct {
        int inst;
        std::string partnergrp;
        bool starts;
    } rows[] = {
        {21, g31 + "5", false},
        {22, g31, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.partnergrp.size());
        e2e_env env;
        e2e_instance in{r.inst, groupconf(g31, r.partnergrp), "64034:0"};
        const bool started = env.start(&in);
        const std::string log = env.instlog();
        EXPECT_EQ(started, r.starts) << log;
        EXPECT_FALSE(contains(log, "ipaddr:[0.0.0.5]")) << log;
        if (r.starts) {
            EXPECT_TRUE(contains(log, "grpname:[" + g31 + "] ipaddr:[127.0.0.1] port:[")) << log;
            env.stop(&in);
        } else {
            EXPECT_NE(in.exitstatus, 0);
            EXPECT_TRUE(contains(
                log, "ERROR: The groupname is longer than 31 characters in TULVM_INST: line 8\n"))
                << log;
            EXPECT_TRUE(contains(log, r.partnergrp + " 127.0.0.1 ")) << log;  // the line follows
            EXPECT_FALSE(contains(log, "tulvmd: ready")) << log;
        }
    }
}
