// Shared pieces of the tests of the pair-event command routines that talk to
// the instance (twinwatch, twinfresh, twindrain): a fixture with a temporary
// install root, a scripted fake instance the link is open to, the front end's
// state reset, and capture of what a routine prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/status/event_watch.h"
#include "model/user_files.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "protocol/local_messages.h"
#include "protocol/pair_status.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

// What a routine printed and returned.
struct evtout {
    int rc = 0;
    std::string out;
    std::string err;
};

inline evtout evt_capture(const std::function<int()>& fn) {
    evtout r;
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.rc = fn();
    fflush(stdout);
    fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// The instance number and domain stay: the fake instance has set them.
inline void evt_resetstate() {
    tulvmc_reset();
    tulvmdc_reset();
    stulvmc_reset();
    ctlmain_reset();
    ppevt_reset();
    pairstat_reset();
    dgctl_reset();
    usrauth_reset();
    ppevt_monreset();
}

struct evtfix : ::testing::Test {
    tmproot root;
    fakeinst fi{3};
    ppevt_cmd cmd{};
    logcap logs;  // the log and trace of the routines, kept off stderr

    void SetUp() override {
        ASSERT_TRUE(root.ok());
        evt_resetstate();
        ASSERT_TRUE(fi.start());
        ASSERT_EQ(cm_open(), 0);
        cmd.flags = PPEVT_F_GROUP;
        cmd.tgtkind = PPEVT_TGT_GROUP;
        cmd.forcemu = -1;
        cmd.unitid = -1;
        cmd.msgflag = 1;
        cmd.timeout = -1;
        cmd.interval = -1;
        std::strcpy(cmd.group, "oradb");
    }
    void TearDown() override {
        cm_close();
        fi.stop();
        evt_resetstate();
        tulvinst_reset();
        unsetenv("TULVMDOM");
    }
    // The i-th request received (whole message).
    std::vector<uint8_t> req(size_t i) {
        auto all = fi.requests();
        return i < all.size() ? all[i] : std::vector<uint8_t>();
    }
};
