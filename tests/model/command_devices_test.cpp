// Command-device registry: selection of a unit's device, the alternate walk
// with its wrap counter, reselection and first opening over a fake
// identification read, and the queries.
#include "model/command_devices.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "model/unit_table.h"
#include "tests/support/log_capture.h"

namespace {

// A fake identification read: names in `good` answer (the device opens as
// the unit's, in use and ready, handle 100 + call number); names in `once`
// fail their first read and answer the second; any other name fails.
struct fake_array {
    std::set<std::string> good;
    std::set<std::string> once;
    std::map<std::string, int> reads;
    std::vector<std::pair<intptr_t, int>> closed;
    std::vector<std::string> released;
    int calls = 0;
};
fake_array* fa = nullptr;

int fake_idread(cmddev_ent* e) {
    ++fa->calls;
    int n = ++fa->reads[e->name];
    bool ok = fa->good.count(e->name) != 0 || (fa->once.count(e->name) != 0 && n >= 2);
    *cmdunit_curdev_p(e->uid) = e;
    if (!ok) {
        cmdunit_setfd_ix(e->uid, -1);
        return -19;
    }
    e->inuse = 1;
    e->ready = CMDDEV_READY;
    cmdunit_setfd_ix(e->uid, 100 + fa->calls);
    return 0;
}
int fake_release(int ix, cmddev_ent* e) {
    fa->released.push_back(std::to_string(ix) + ":" + e->name);
    return 0;
}
void fake_close(intptr_t h, int ix) {
    fa->closed.push_back({h, ix});
}

// One entry naming physical unit phys in the list of virtual unit ix, for
// the object's life; the list is left empty again at its end.
struct vlink {
    vdkc_ent e{};
    vdkc_ent* h;
    vlink(int ix, int phys) : h(cmdunit_vdkc_p(ix)) {
        e.physunit = phys;
        e.vnext = e.vprev = h;
        h->vnext = h->vprev = &e;
    }
    ~vlink() { h->vnext = h->vprev = h; }
    vlink(const vlink&) = delete;
    vlink& operator=(const vlink&) = delete;
};

class CmdDev : public testing::Test {
   protected:
    void SetUp() override {
        cmddev_reset();
        cmdunit_reset();
        fa = &arr;
        cmddev_ops ops = {fake_idread, fake_release, fake_close};
        cmddev_setops(&ops);
    }
    void TearDown() override {
        cmddev_reset();
        cmdunit_reset();
        fa = nullptr;
    }

    // Units in line order, each a list of names; unit ids are line numbers.
    void lines(std::initializer_list<std::initializer_list<const char*>> ls) {
        for (auto& l : ls) {
            int uid = cmddev_addunit();
            for (const char* n : l) ASSERT_NE(cmddev_add(uid, n, nullptr), nullptr);
        }
        ASSERT_EQ(cmdunit_create(cmddev_nunits()), 0);
    }
    static cmddev_ent* E(const char* n) { return cmddev_lookup(n); }
    static int wrap(int ix) { return *cmdunit_wrap_p(ix); }

    fake_array arr;
};

TEST_F(CmdDev, EntriesAsTheCommandDeviceSectionMakesThem) {
    lines({{"/dev/sdb", "/dev/sdc"}, {"IPCMD-127.0.0.1-31001"}});
    EXPECT_EQ(cmddev_count(), 3);
    EXPECT_EQ(cmddev_nunits(), 2);
    cmddev_ent* e = cmddev_first();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "/dev/sdb");
    EXPECT_STREQ(e->wname, "/dev/sdb");
    EXPECT_EQ(e->uid, 0);
    EXPECT_EQ(e->port, 255);
    EXPECT_EQ(e->inuse, 0);
    EXPECT_EQ(e->ready, 0);
    EXPECT_EQ(cmddev_next(cmddev_next(e))->uid, 1);
    EXPECT_EQ(cmddev_next(cmddev_next(cmddev_next(e))), nullptr);

    // The opening name keeps 63 characters, the written one 127.
    std::string longname(130, 'n');
    cmddev_ent* l = cmddev_add(1, longname.c_str(), longname.c_str());
    EXPECT_EQ(std::string(l->name).size(), 63u);
    EXPECT_EQ(std::string(l->wname).size(), 127u);

    cmddev_clear();
    EXPECT_EQ(cmddev_count(), 0);
    EXPECT_EQ(cmddev_nunits(), 0);
    EXPECT_EQ(cmddev_first(), nullptr);
}

TEST_F(CmdDev, NextAlternateWrapsOnceThenStops) {
    lines({{"D1", "D2"}, {"X1"}});
    cmddev_ent* d1 = E("D1");
    cmddev_ent* d2 = E("D2");
    d1->inuse = 1;
    EXPECT_EQ(cmddev_nextalt(nullptr, 0), d1);  // the in-use entry
    EXPECT_EQ(cmddev_nextalt(d1, 0), d2);
    EXPECT_EQ(d1->inuse, 0);
    EXPECT_EQ(wrap(0), 0);
    EXPECT_EQ(cmddev_nextalt(d2, 0), d1);  // wrapped
    EXPECT_EQ(wrap(0), 1);
    EXPECT_EQ(cmddev_nextalt(d1, 0), d2);
    EXPECT_EQ(wrap(0), 1);
    EXPECT_EQ(cmddev_nextalt(d2, 0), nullptr);  // second end: stop
    EXPECT_EQ(wrap(0), 0);
    // The other unit's entries never answer for unit 0.
    EXPECT_EQ(cmddev_nextalt(nullptr, 1), E("X1"));
    EXPECT_EQ(cmddev_nextalt(nullptr, 2), nullptr);  // no such physical unit
    EXPECT_EQ(cmddev_nextalt(nullptr, -1), nullptr);
}

TEST_F(CmdDev, NextAlternateOfASingleDevice) {
    lines({{"S1"}});
    cmddev_ent* s = E("S1");
    EXPECT_EQ(cmddev_nextalt(s, 0), s);
    EXPECT_EQ(wrap(0), 1);
    EXPECT_EQ(cmddev_nextalt(s, 0), nullptr);
    EXPECT_EQ(wrap(0), 0);
}

TEST_F(CmdDev, InUseEntryAfterTheFailedOneClearsTheWrap) {
    lines({{"D1", "D2", "D3"}});
    *cmdunit_wrap_p(0) = 1;
    E("D3")->inuse = 1;
    EXPECT_EQ(cmddev_nextalt(E("D1"), 0), E("D3"));
    EXPECT_EQ(wrap(0), 0);
    // Without a given entry the counter is left alone.
    *cmdunit_wrap_p(0) = 1;
    EXPECT_EQ(cmddev_nextalt(nullptr, 0), E("D3"));
    EXPECT_EQ(wrap(0), 1);
    // The search by id does not count wraps.
    E("D3")->inuse = 0;
    EXPECT_EQ(cmddev_nextalt_uid(E("D3"), 0), nullptr);
    EXPECT_EQ(cmddev_nextalt_uid(nullptr, 0), E("D1"));
}

// At the list's end the walk starts again at the unit's first entry, even
// when an entry before the given one is in use; an entry after it that is
// not in use does not touch the wrap counter.
TEST_F(CmdDev, WrapGoesToTheFirstEntryNotTheOneInUse) {
    lines({{"D1", "D2", "D3"}});
    E("D2")->inuse = 1;
    EXPECT_EQ(cmddev_nextalt(E("D3"), 0), E("D1"));
    EXPECT_EQ(wrap(0), 1);
    EXPECT_EQ(cmddev_nextalt(E("D1"), 0), E("D2"));  // in use: the counter starts afresh
    EXPECT_EQ(wrap(0), 0);
    E("D2")->inuse = 0;
    *cmdunit_wrap_p(0) = 1;
    EXPECT_EQ(cmddev_nextalt(E("D1"), 0), E("D2"));
    EXPECT_EQ(wrap(0), 1);
}

TEST_F(CmdDev, NextEntryGoesAroundTheUnit) {
    lines({{"A1", "A2"}, {"B1"}, {"A3"}});
    // Unit 2's single entry lies after unit 1's.
    EXPECT_EQ(cmddev_nextent(nullptr, 0), E("A1"));
    E("A2")->inuse = 1;
    *cmdunit_wrap_p(0) = 1;
    EXPECT_EQ(cmddev_nextent(nullptr, 0), E("A2"));
    EXPECT_EQ(wrap(0), 0);
    EXPECT_EQ(cmddev_nextent(E("A2"), 0), E("A1"));  // around the list's start
    EXPECT_EQ(cmddev_selent_ix(E("A1"), 0), E("A2"));
    EXPECT_EQ(cmddev_nextent(E("A3"), 2), nullptr);  // stops before the given entry
    EXPECT_EQ(cmddev_nextent(nullptr, 5), nullptr);
}

TEST_F(CmdDev, CurrentDeviceAndReadyWalk) {
    lines({{"D1", "D2", "D3"}});
    EXPECT_EQ(tulvcmddev(nullptr, 0), nullptr);
    EXPECT_EQ(cmddev_curname(0), nullptr);
    *cmdunit_curdev_p(0) = E("D1");
    E("D1")->ready = E("D3")->ready = CMDDEV_READY;
    EXPECT_EQ(tulvcmddev(nullptr, 0), E("D1"));
    EXPECT_STREQ(cmddev_curname(0), "D1");
    logcap cap;
    EXPECT_EQ(tulvcmddev(E("D1"), 0), E("D3"));  // D2 is not ready
    EXPECT_EQ(tulvcmddev(E("D3"), 0), nullptr);  // back at the open entry
    E("D3")->ready = 0;
    EXPECT_EQ(tulvcmddev(E("D1"), 0), nullptr);
    EXPECT_EQ(cap.log, "");
    // An open entry that the walk never meets: the full walk ends it.
    *cmdunit_curdev_p(0) = nullptr;
    EXPECT_EQ(tulvcmddev(E("D2"), 0), E("D1"));
    E("D1")->ready = 0;
    EXPECT_EQ(tulvcmddev(E("D2"), 0), nullptr);
    EXPECT_NE(cap.log.find("tulvcmddev: not found a previous open cmddev(ID:0,).\n"),
              std::string::npos)
        << cap.log;
}

TEST_F(CmdDev, ReselectTakesTheNextReadyAlternateAndLeavesItClosed) {
    lines({{"D1", "D2"}, {"X1"}});
    arr.good = {"D1", "D2"};
    ASSERT_EQ(cmddev_openfirst(0), E("D1"));
    intptr_t h1 = cmdunit_fd_ix(0);
    EXPECT_NE(h1, -1);
    cmddev_ent* e = cmddev_reselect(0);
    ASSERT_EQ(e, E("D2"));
    EXPECT_EQ(E("D2")->inuse, 1);
    EXPECT_EQ(E("D2")->ready, CMDDEV_READY);
    EXPECT_EQ(E("D1")->inuse, 0);
    EXPECT_EQ(cmdunit_fd_ix(0), -1);
    ASSERT_EQ(arr.released.size(), 1u);
    EXPECT_EQ(arr.released[0], "0:D2");
    ASSERT_EQ(arr.closed.size(), 1u);
    EXPECT_EQ(arr.closed[0].second, 0);
    EXPECT_EQ(tulvcmddev(nullptr, 0), E("D2"));
    // And back again.
    EXPECT_STREQ(cmddev_reselect_name(0), "D1");
}

TEST_F(CmdDev, ReselectAcceptsOneOfTwoReads) {
    lines({{"D1", "D2"}});
    arr.good = {"D1"};
    arr.once = {"D2"};  // fails its first read, answers the second
    E("D1")->inuse = 1;
    EXPECT_EQ(cmddev_reselect(0), E("D2"));
    EXPECT_EQ(arr.reads["D2"], 2);
    EXPECT_EQ(arr.reads["D1"], 0);
}

TEST_F(CmdDev, ReselectRoundRobinsToTheFirstReadyAlternate) {
    lines({{"D1", "D2", "D3"}, {"X1"}});
    arr.good = {"D1", "X1"};
    E("D2")->inuse = 1;  // the device in use fails; D3 is dead too
    cmddev_ent* e = cmddev_reselect(0);
    EXPECT_EQ(e, E("D1"));
    EXPECT_EQ(arr.reads["D3"], 2);
    EXPECT_EQ(arr.reads["D1"], 1);
    EXPECT_EQ(arr.reads["D2"], 0);  // D1 answered before the walk came back to D2
    EXPECT_EQ(arr.reads["X1"], 0);
    EXPECT_EQ(wrap(0), 1);
}

TEST_F(CmdDev, ReselectWithNoReadyDevice) {
    lines({{"D1", "D2"}});
    E("D1")->inuse = 1;
    logcap cap;
    EXPECT_EQ(cmddev_reselect(0), nullptr);
    EXPECT_NE(cap.log.find("No device is ready for receiving command.\n"), std::string::npos);
    // Every alternate was tried twice, on both passes of the walk, and the walk ended.
    EXPECT_EQ(arr.reads["D1"], 2);
    EXPECT_EQ(arr.reads["D2"], 4);
    EXPECT_EQ(wrap(0), 0);
    EXPECT_EQ(cmddev_reselect_name(0), nullptr);
    EXPECT_EQ(cmddev_reselect(7), nullptr);
    EXPECT_EQ(cmddev_reselect(-1), nullptr);
}

TEST_F(CmdDev, OpenFirstAndTheHandleAccessor) {
    lines({{"D1", "D2"}, {"X1"}});
    arr.good = {"D2"};
    EXPECT_EQ(cmdunit_fd_uid(0), 100 + 2);  // D1 failed, D2 opened
    EXPECT_EQ(E("D2")->inuse, 1);
    EXPECT_EQ(arr.calls, 2);
    EXPECT_EQ(cmdunit_fd_uid(0), 102);  // open already: no further read
    EXPECT_EQ(arr.calls, 2);
    cmddev_close(0);
    EXPECT_EQ(cmdunit_fd_ix(0), -1);
    ASSERT_EQ(arr.closed.size(), 1u);
    EXPECT_EQ(arr.closed[0].first, 102);
    cmddev_close(0);  // closed: nothing more
    EXPECT_EQ(arr.closed.size(), 1u);
    // The in-use entry is tried first next time.
    EXPECT_EQ(cmdunit_fd_uid(0), 103);
    EXPECT_EQ(arr.reads["D1"], 1);

    logcap cap;
    EXPECT_EQ(cmdunit_fd_uid(1), -1);  // X1 never answers
    EXPECT_NE(cap.log.find("No device is ready for receiving command.\n"), std::string::npos);
    EXPECT_EQ(cmdunit_fd_uid(9), -1);
}

TEST_F(CmdDev, HandleOfAVirtualUnitIsItsPhysicalUnits) {
    lines({{"D1"}, {"E1"}});
    ASSERT_EQ(cmdunit_grow(1), 2);
    vlink v(2, 1);
    arr.good = {"E1"};
    EXPECT_EQ(cmdunit_fd_uid(2), 101);
    EXPECT_EQ(arr.reads["E1"], 1);
    EXPECT_EQ(arr.reads["D1"], 0);
}

TEST_F(CmdDev, Queries) {
    lines({{"D1", "D2"}, {"X1"}});
    cmddev_ent* d2 = E("D2");
    d2->port = 3;
    d2->targ = 4;
    d2->lun = 255;
    d2->portattr = 9;
    EXPECT_EQ(cmddev_lookup("D"), nullptr);
    EXPECT_EQ(cmddev_lookup(nullptr), nullptr);
    EXPECT_EQ(cmddev_port("D2"), 3);
    EXPECT_EQ(cmddev_targ("D2"), 4);
    EXPECT_EQ(cmddev_lun("D2"), 255);  // a real LUN 255
    EXPECT_EQ(cmddev_portattr("D2"), 9);
    // Every query of a name no entry has answers 255.
    struct unknown {
        const char* what;
        int32_t (*query)(const char*);
    } unknowns[] = {
        {"port", [](const char* n) -> int32_t { return cmddev_port(n); }},
        {"target", [](const char* n) -> int32_t { return cmddev_targ(n); }},
        {"port attribute", [](const char* n) -> int32_t { return cmddev_portattr(n); }},
        {"LUN", cmddev_lun},
    };
    for (const unknown& u : unknowns) EXPECT_EQ(u.query("nosuch"), 255) << u.what;
    EXPECT_EQ(cmddev_path_p(d2), &d2->port);
    EXPECT_EQ(cmddev_uid(E("X1")), 1);
    EXPECT_EQ(cmddev_uid(nullptr), -1);
    *cmddev_protect_p(d2) = 1;
    EXPECT_EQ(cmddev_protect(d2), 1);
    *cmddev_ready_p(d2) = CMDDEV_READY;
    EXPECT_EQ(cmddev_ready(d2), 255);
    EXPECT_EQ(cmddev_isnotcmd("D1"), 0);

    // Unit flags come from the in-use entry, else the first one.
    *cmddev_cfgqry_p(E("D1")) = 1;
    *cmddev_userauth_p(d2) = 1;
    *cmddev_noallgrp_p(d2) = 1;
    EXPECT_EQ(cmdunit_protect_uid(0), 0);
    EXPECT_EQ(cmdunit_cfgqry_uid(0), 1);
    *cmdunit_wrap_p(0) = 1;
    cmddev_setsel(d2, 1);
    EXPECT_EQ(cmdunit_protect_uid(0), 1);
    EXPECT_EQ(wrap(0), 0);  // the lookup clears the counter
    EXPECT_EQ(cmdunit_userauth_uid(0), 1);
    EXPECT_EQ(cmdunit_noallgrp_uid(0), 1);
    EXPECT_EQ(cmdunit_cfgqry_uid(0), 0);
    EXPECT_EQ(cmdunit_cfgqry_ix(0), 0);
    EXPECT_EQ(cmdunit_protect_uid(-1), 0);
    EXPECT_EQ(cmdunit_protect_uid(5), 0);
    EXPECT_EQ(cmdunit_cfgqry_ix(5), -1);
    cmddev_setsel(d2, 0);
    EXPECT_EQ(d2->inuse, 0);
}

TEST_F(CmdDev, FlagsOfAVirtualUnit) {
    lines({{"D1"}, {"E1"}});
    ASSERT_EQ(cmdunit_grow(1), 2);
    *cmddev_cfgqry_p(E("E1")) = 1;
    *cmddev_protect_p(E("E1")) = 1;
    EXPECT_EQ(cmdunit_cfgqry_ix(2), -1);  // nothing behind it yet
    EXPECT_EQ(cmdunit_protect_uid(2), 0);
    vlink v(2, 1);
    EXPECT_EQ(cmdunit_cfgqry_ix(2), 1);
    EXPECT_EQ(cmdunit_protect_uid(2), 1);
    // A virtual unit that points at another virtual unit gets no answer.
    v.e.physunit = 2;
    EXPECT_EQ(cmdunit_cfgqry_ix(2), -1);
}

TEST_F(CmdDev, DefaultOperationsFailEveryRead) {
    lines({{"D1"}});
    cmddev_setops(nullptr);
    logcap cap;
    EXPECT_EQ(cmddev_openfirst(0), nullptr);
    EXPECT_EQ(arr.calls, 0);
}

}  // namespace
