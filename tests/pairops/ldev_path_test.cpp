// LDEV-to-path discovery against a scripted instance that answers the
// by-address GETLDEV of each (port, target, LUN) from a small LDEV table.
#include "pairops/ldev_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"
#include "tests/support/fake_instance.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/local_endpoint.h"

namespace {

using pos = std::tuple<int, int, int>;  // port, target, LUN

struct ldevfx : ::testing::Test {
    tmproot root;
    fakeinst fi{4};
    logcap logs;
    std::mutex mu;
    std::map<pos, std::pair<uint16_t, uint16_t>> table;  // -> LDEV, second value
    std::vector<pos> asked;
    std::vector<int32_t> exts;
    uint8_t alpa = 0;
    uint16_t luncnt = 0;  // 0: the caller's bounds stand
    uint16_t rsg = 0;
    int32_t failat = -1;  // answer this request (0-based) with -5

    void SetUp() override {
        ASSERT_TRUE(root.ok());
        ldevpath_reset();
        dgctl_reset();
        ASSERT_TRUE(fi.start());
        fi.on(L_CMD, [this](cm_msghdr* req, uint32_t v, const cm_sender&) {
            auto* m = reinterpret_cast<lcmd_msg*>(req);
            lcmd_body& b = m->lm_body;
            std::lock_guard<std::mutex> g(mu);
            EXPECT_EQ(b.lb_opcode, 0xA0);
            EXPECT_EQ(b.lb_flags & 0x20, 0x20);
            EXPECT_EQ(b.lb_serial, -1);
            exts.push_back((b.lb_flags & 0x40) ? static_cast<int32_t>(lb_getbe(b.lb_data + 508, 4))
                                               : -1);
            pos p{b.lb_port, b.lb_targ, b.lb_lun};
            const int n = static_cast<int>(asked.size());
            asked.push_back(p);
            req->value = v;
            if (n == failat) {
                req->rc = -5;
                return req;
            }
            std::memset(b.lb_data, 0, sizeof b.lb_data);
            if (auto it = table.find(p); it != table.end()) {
                lb_putbe(b.lb_data, 1, 2);
                lb_putbe(b.lb_data + 2, it->second.first, 2);
                lb_putbe(b.lb_data + 266, it->second.second, 2);
            }
            b.lb_data[258] = alpa;
            lb_putbe(b.lb_data + 360, luncnt, 2);
            lb_putbe(b.lb_data + 434, rsg, 2);
            lb_putbe(b.lb_data + 438, rsg, 2);
            req->rc = 0;
            return req;
        });
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        cm_close();
        fi.stop();
        tulvmc_reset();
        stulvmc_reset();
        dgctl_reset();
    }
    devtarget_rec rec(int port, int ldev) {
        devtarget_rec r{};
        r.unit = 0;
        r.portcode = port;
        r.ldev = ldev;
        r.maxtarg = 3;
        r.maxlun = 3;
        r.ext = -1;
        return r;
    }
    size_t nasked() {
        std::lock_guard<std::mutex> g(mu);
        return asked.size();
    }
};

TEST_F(ldevfx, FindsCachesAndResumes) {
    table[{1, 0, 2}] = {0x10, 0};
    table[{1, 1, 1}] = {0x20, 0};
    devtarget_rec r = rec(1, 0x20);
    ASSERT_EQ(ldevtopath("twinprobe", &r), 0);
    ASSERT_NE(r.answer, nullptr);
    EXPECT_EQ(r.answer->targ, 1);
    EXPECT_EQ(r.answer->lun, 1);
    EXPECT_EQ(nasked(), 4u + 2u);  // target 0, then target 1 up to LUN 1

    // LDEV 0x10 was seen on the way: no request.
    devtarget_rec r2 = rec(1, 0x10);
    ASSERT_EQ(ldevtopath("twinprobe", &r2), 0);
    ASSERT_NE(r2.answer, nullptr);
    EXPECT_EQ(r2.answer->lun, 2);
    EXPECT_EQ(nasked(), 6u);

    // Not there: the scan resumes at target 1 (from LUN 0, as kept) and runs
    // to the end; a second lookup of the port asks nothing.
    devtarget_rec r3 = rec(1, 0x99);
    ASSERT_EQ(ldevtopath("twinprobe", &r3), 0);
    EXPECT_EQ(r3.answer, nullptr);
    EXPECT_EQ(nasked(), 6u + 4u * 3u);
    EXPECT_EQ(std::get<1>(asked[6]), 1);
    EXPECT_EQ(std::get<2>(asked[6]), 0);
    ASSERT_EQ(ldevtopath("twinprobe", &r3), 0);
    EXPECT_EQ(nasked(), 18u);
}

TEST_F(ldevfx, BadPortCodesFindNothing) {
    for (int port : {-1, 256, 9999}) {
        devtarget_rec r = rec(port, 0x10);
        r.answer = reinterpret_cast<const ldevpath_ent*>(&r);  // must be cleared
        EXPECT_EQ(ldevtopath("twinprobe", &r), 0) << port;
        EXPECT_EQ(r.answer, nullptr) << port;
    }
    EXPECT_EQ(nasked(), 0u);
}

TEST_F(ldevfx, FailureKeepsThePositionAndReportsIt) {
    table[{2, 0, 3}] = {0x30, 0};
    failat = 2;
    devtarget_rec r = rec(2, 0x30);
    EXPECT_EQ(ldevtopath("twinprobe", &r), -5);
    EXPECT_NE(logs.log.find("[twinprobe] L_CMD(GETLDEV) ERROR :rc = -5\n"), std::string::npos)
        << logs.log;
    failat = -1;
    ASSERT_EQ(ldevtopath("twinprobe", &r), 0);
    ASSERT_NE(r.answer, nullptr);
    // The failed target is asked again from its first LUN.
    EXPECT_EQ(std::get<1>(asked[3]), 0);
    EXPECT_EQ(std::get<2>(asked[3]), 0);
}

// Memory running out is -11 for the caller, not the end of the command; the
// next lookup goes on from the target the scan stopped in.
TEST_F(ldevfx, AllocationFailureIsEnomemAndKeepsThePosition) {
    table[{2, 0, 1}] = {0x30, 0};
    table[{2, 0, 3}] = {0x31, 0};
    struct ac {
        const char* what;
        int after;       // successful allocations before the failing one
        size_t asked;    // requests made by the failing lookup
        size_t resumed;  // requests made by the next lookup
    } rows[] = {
        {"the unit's node", 0, 0, 4},
        {"the first entry", 1, 2, 4},
        {"the second entry", 2, 4, 4},
    };
    for (const ac& r : rows) {
        SCOPED_TRACE(r.what);
        ldevpath_reset();
        const size_t before = nasked();
        ldevpath_failalloc(r.after);
        devtarget_rec d = rec(2, 0x31);
        d.answer = reinterpret_cast<const ldevpath_ent*>(&d);  // must be cleared
        EXPECT_EQ(ldevtopath("twinprobe", &d), EX_ENOMEM);
        EXPECT_EQ(d.answer, nullptr);
        EXPECT_EQ(nasked() - before, r.asked);
        ASSERT_EQ(ldevtopath("twinprobe", &d), 0);
        ASSERT_NE(d.answer, nullptr);
        EXPECT_EQ(d.answer->lun, 3);
        EXPECT_EQ(nasked() - before, r.asked + r.resumed);
    }
}

TEST_F(ldevfx, ScanBoundsFromTheFirstLunOfMode4) {
    dg_fctblno = 4;
    alpa = 0xEF;  // loop id 0 in mode 4: the LUN counts 8 per target
    luncnt = 16;
    devtarget_rec r = rec(3, 0x77);
    r.maxtarg = 10;
    r.maxlun = 10;
    ASSERT_EQ(ldevtopath("twinprobe", &r), 0);
    EXPECT_EQ(r.maxtarg, 1);
    EXPECT_EQ(r.maxlun, 7);
    EXPECT_EQ(nasked(), 16u);
    luncnt = 17;
    devtarget_rec r2 = rec(4, 0x77);
    r2.maxtarg = 10;
    r2.maxlun = 10;
    ASSERT_EQ(ldevtopath("twinprobe", &r2), 0);
    EXPECT_EQ(r2.maxtarg, 2);
}

TEST_F(ldevfx, SecondValueExtensionAndResourceGroups) {
    table[{5, 0, 0}] = {0x40, 1};
    table[{5, 0, 1}] = {0x40, 2};
    devtarget_rec r = rec(5, 0x40);
    r.flags = DEVT_SECOND;
    r.second = 2;
    r.ext = 0x1234;
    ASSERT_EQ(ldevtopath("twinprobe", &r), 0);
    ASSERT_NE(r.answer, nullptr);
    EXPECT_EQ(r.answer->lun, 1);
    ASSERT_GE(exts.size(), 2u);
    EXPECT_EQ(exts[0], 0x1234);
    EXPECT_EQ(exts[1], 0x1234);

    // Resource groups: only ids in the caller's bitmap count; an id beyond
    // the bitmap never does.
    dg_instflags = 0x80000000u;
    usrauth_rec auth[1] = {};
    auth[0].serial = 64015;
    auth[0].rsgmap[0] = 0x40;  // id 1
    table[{6, 0, 0}] = {0x50, 0};
    for (uint16_t id : {uint16_t{2}, uint16_t{1024}, uint16_t{1}}) {
        rsg = id;
        devtarget_rec q = rec(6 + id % 7, 0x50);
        table[{6 + id % 7, 0, 0}] = {0x50, 0};
        q.authtbl = auth;
        ASSERT_EQ(ldevtopath("twinprobe", &q), 0);
        EXPECT_EQ(q.answer != nullptr, id == 1) << id;
    }
}

}  // namespace
