// Shared fixture of the configuration request tests: a request context and
// result record, an authentication table whose unit 2 has a session, the
// recording link, and golden-byte checks by message offset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfgreq/request_frame.h"
#include "model/user_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_link.h"

// Message offset of data byte n.
constexpr int D(int n) {
    return 244 + n;
}

// One expected byte of the message: offset and value.
struct at {
    int off;
    int val;
};

inline void expect_bytes(const lcmd_msg& m, const std::vector<at>& want, const std::string& what) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&m);
    for (const at& a : want)
        EXPECT_EQ(raw[a.off], a.val)
            << what << ": message byte " << a.off << " (data " << a.off - 244 << ")";
}

// Big-endian value at data offset off of a reply being edited.
inline void put(lcmd_msg& m, int off, uint32_t v, int n) {
    lb_putbe(m.lm_body.lb_data + off, v, n);
}

class CfgReq : public ::testing::Test {
   public:
    // A reply from array serial 64015, unit 2, with further edits.
    static link_answer served(std::function<void(lcmd_msg&)> more = {}, int32_t rc = 0) {
        return link_answer{rc, [=](lcmd_msg& m) {
                               m.lm_body.lb_serial = 64015;
                               m.lm_body.lb_unit = 2;
                               if (more) more(m);
                           }};
    }

   protected:
    void SetUp() override {
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        ctx.ext = -1;
        ctx.unit = 2;
        ctx.lun = 0xFFFF;
        res.ctx = &ctx;
        memset(auth, 0, sizeof auth);
        auth[2].serial = 64015;
        auth[2].inc = 0x1234;
        auth[2].hdl = 0xBEEF;
        ctx.authtbl = auth;
        unsetenv("TULVM_LOCKPASSMOD");
    }
    void TearDown() override {
        free(res.portlist);
        free(res.hostlist);
        free(res.list);
        unsetenv("TULVM_LOCKPASSMOD");
    }
    recording_link link;
    lcmd_ctx ctx;
    lcmd_res res;
    usrauth_rec auth[4];
};
