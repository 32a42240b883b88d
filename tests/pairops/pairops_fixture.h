// Shared pieces of the pair-operation engine tests: a fixture with a
// temporary install root, the link reset and a fake pair instance, and a
// context built by hand (no instance) for the checks and decoders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pairops/group_context.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "tests/support/fake_pair_instance.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

// A context of n devices made without an instance; freed with the object.
struct handgrp {
    pairop_req req{};
    pairgrp g{};
    std::vector<pairdev> devs;
    explicit handgrp(int n) : devs(static_cast<size_t>(n)) {
        req.rq_mu = -1;
        req.rq_kind = RQK_GROUP;
        g.pg_devcnt = n;
        strcpy(g.pg_name, "G1");
        g.pg_req = &req;
        g.pg_cmd = "twinseize";
        for (pairgrp_side& s : g.pg_side) {
            s.nodes.dn_next = s.nodes.dn_prev = &s.nodes;
            s.nodes.dn_serial = -1;
            s.nodes.dn_devix = -1;
        }
        g.pg_devs = devs.data();
        for (int i = 0; i < n; ++i) {
            snprintf(devs[i].pd_name, sizeof devs[i].pd_name, "dev%d", i + 1);
            for (pairside& p : devs[i].pd_side) p.savedmu = -1;
        }
    }
    ~handgrp() {
        for (pairgrp_side& s : g.pg_side) {
            dkcnode* n = s.nodes.dn_next;
            while (n != &s.nodes) {
                dkcnode* x = n->dn_next;
                free(n);
                n = x;
            }
        }
    }
    pairside& l(int i) { return devs[i].pd_side[PS_L]; }
    pairside& r(int i) { return devs[i].pd_side[PS_R]; }
};

struct linkcase : ::testing::Test {
    tmproot root;
    fakepair fp{0};
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        unsetenv("TULVMDOM");
        tulvinst_reset();
        stulvmc_reset();
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_state.rdslice_ms = 30;
        fakeinst_guard(FAKEINST_GUARD_S);
        dg_instflags = 0xFFFFFFFFu;
    }
    void TearDown() override {
        cm_close();
        fp.stop();
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_reset();
        tulvinst_reset();
        dgctl_reset();
    }
    // Starts the fake instance and connects.
    void connect() {
        ASSERT_TRUE(fp.start());
        ASSERT_EQ(cm_open(), 0);
    }
};

inline int32_t rdi32(const uint8_t* m, int off) {
    int32_t v;
    memcpy(&v, m + off, 4);
    return v;
}
inline void put32(std::vector<uint8_t>& m, int off, int32_t v) {
    memcpy(&m[off], &v, 4);
}
inline void put16(std::vector<uint8_t>& m, int off, uint16_t v) {
    memcpy(&m[off], &v, 2);
}
