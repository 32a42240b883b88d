// Event-query requests against the scripted fake instance: what each request
// carries at its offsets, what each call hands back, and the resource-group
// walk of a group's volumes.
#include <vector>

#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/support/fake_instance.h"
#include "tests/transport/link_fixture.h"

namespace {

// Checks the event-query calls against a scripted fake instance. The fixture starts the fake and
// opens the link to it. A test then queues replies with answer(), whose check callback asserts on
// the request and whose edit callback fills in the reply, and asserts on what the call returns.
// Replies are queued in the order of the calls, so both must be changed together. The
// resource-group test mostly uses walk() as a handler instead; it serves volumes from the shared
// vols, while the global dg_instflags turns the permission check on or off.
struct evtfix : linkfix {
    fakeinst* fi = nullptr;
    uint32_t savedflags = 0;
    int32_t savedfctbl = 0;
    void SetUp() override {
        linkfix::SetUp();
        // Tests overwrite both globals, so they are kept here and put back in TearDown();
        // otherwise one test's settings would reach the next.
        savedflags = dg_instflags;
        savedfctbl = dg_fctblno;
        fi = new fakeinst(2);
        // The fake has to be running before cm_open() can connect to it. If either step fails, the
        // test body is skipped but TearDown() still runs.
        ASSERT_TRUE(fi->start());
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        // The link is closed while the fake at its other end still exists.
        cm_close();
        delete fi;
        dg_instflags = savedflags;
        dg_fctblno = savedfctbl;
        linkfix::TearDown();
    }
    // The callbacks are copied into the queued reply, because they run later, when a call sends
    // its request. Whatever a test captures by reference must therefore live until that call
    // returns.
    void answer(std::function<void(const rdevt_msg&)> check, std::function<void(rdevt_msg&)> edit,
                int32_t rc = 0) {
        fakeinst_ans a;
        a.check = [check](const uint8_t* m, int n) {
            // A wrong length leaves this lambda at once, so the cast below never reads fields from
            // a message of another size.
            ASSERT_EQ(n, L_RDEVT_SIZE);
            check(*reinterpret_cast<const rdevt_msg*>(m));
        };
        a.edit = [edit](uint8_t* m, int) { edit(*reinterpret_cast<rdevt_msg*>(m)); };
        a.rc = rc;
        fi->push(L_RDEVT, a);
    }
};

TEST_F(evtfix, GetUidBySerialAlone) {
    answer(
        [](const rdevt_msg& m) {
            EXPECT_EQ(m.vol.opcode, EVT_GETUID);
            EXPECT_EQ(m.vol.serial, 64015u);
            // 0xFFFF in the LDEV field stands for no LDEV, which leaves the serial to select the
            // unit.
            EXPECT_EQ(m.vol.ldev, 0xFFFF);
        },
        [](rdevt_msg& m) {
            m.vol.unitid = 3;
            m.dtype = 7;
            m.mver = 0x5001;
            m.maxldev = 0xFEFF;
            m.capword = 0xC0010000u;
        });
    answer([](const rdevt_msg&) {}, [](rdevt_msg&) {}, EX_ENOUNT);
    cm_unitinfo ui{};
    // A good reply yields the unit id from the message, here 3, and not the reply code 0.
    EXPECT_EQ(cm_evtgetuid(64015, 0xFFFF, &ui), 3);
    EXPECT_EQ(ui.dtype, 7);
    EXPECT_EQ(ui.mver, 0x5001);
    EXPECT_EQ(ui.maxldev, 0xFEFF);
    EXPECT_EQ(ui.capword, 0xC0010000u);
    // A refused request yields the reply code in place of a unit id. A null info pointer must be
    // accepted here.
    EXPECT_EQ(cm_evtgetuid(1, 0xFFFF, nullptr), EX_ENOUNT);
}

TEST_F(evtfix, StatdvSendsThePortAddressAndReturnsTheAttributeByte) {
    dg_fctblno = -1;  // not reported: counts as 1
    answer(
        [](const rdevt_msg& m) {
            EXPECT_EQ(m.vol.opcode, EVT_STATDV);
            EXPECT_EQ(m.vol.unitid, 1);
            EXPECT_EQ(m.vol.fctblno, 1u);
            EXPECT_EQ(m.vol.port, 10003);
            EXPECT_EQ(m.vol.target, 0xFFFFu);
            EXPECT_EQ(m.vol.ldev, 0xFFFF);
            EXPECT_EQ(m.vol.flags, 1);
        },
        [](rdevt_msg& m) {
            m.vol.opbyte = 0xEF;
            m.vol.serial = 64016;
            m.vkind = 2;
            m.vol.rsgid = 0x0103;
        });
    cm_unitinfo ui{};
    // The return value is the reply's opbyte; the other values come back through ui, with rsgid
    // landing in evtword.
    EXPECT_EQ(cm_evtstatdv(1, 1, 10003, &ui), 0xEF);
    EXPECT_EQ(ui.serial, 64016u);
    EXPECT_EQ(ui.vkind, 2);
    EXPECT_EQ(ui.evtword, 0x0103);
}

TEST_F(evtfix, GroupNamesAreCutToThirtyOneCharacters) {
    std::string forty(40, 'g');
    // The request carries 31 of the 40 characters plus a terminator, which matches the 32-byte
    // name buffers used by the other tests.
    answer([&](const rdevt_msg& m) {
               EXPECT_EQ(m.vol.opcode, EVT_GETGRPVER);
               EXPECT_EQ(std::string(m.grpname), forty.substr(0, 31));
           },
           [](rdevt_msg& m) {
               m.dtype = 4;
               m.mver = 0x6001;
               m.murmt = 4;
               m.mulcl = 3;
           });
    cm_grpver gv{};
    EXPECT_EQ(cm_evtgetgrpver(forty.c_str(), &gv), 0);
    EXPECT_EQ(gv.dtype, 4);
    EXPECT_EQ(gv.mver, 0x6001);
    EXPECT_EQ(gv.murmt, 4);
    EXPECT_EQ(gv.mulcl, 3);
}

TEST_F(evtfix, GroupVersionWalkOverTwoGroups) {
    const char* names[] = {"grpA", "grpB"};
    // The cursor goes back and forth: requests carry 0, 100, 101 and the replies carry 100, 101,
    // 0. The final 0 ends the walk.
    for (int i = 0; i < 3; ++i) {
        answer([i](const rdevt_msg& m) {
                   EXPECT_EQ(m.vol.opcode, EVT_GETGRPVERALL);
                   EXPECT_EQ(m.grpcur, static_cast<uint64_t>(i == 0 ? 0 : 100 + i - 1));
               },
               [i, &names](rdevt_msg& m) {
                   m.grpcur = i < 2 ? static_cast<uint64_t>(100 + i) : 0;
                   if (i < 2) strcpy(m.grpname, names[i]);
                   m.dtype = static_cast<uint8_t>(i + 1);
               });
    }
    uint64_t cur = 0;
    std::vector<std::string> seen;
    // Five rounds are more than the walk needs; the bound keeps a cursor that never returns to 0
    // from looping forever.
    for (int k = 0; k < 5; ++k) {
        char g[32] = "";
        cm_grpver gv{};
        ASSERT_EQ(cm_evtgetgrpverall(&cur, g, &gv), 0);
        // This must come before the push, since the reply that ends the walk names no group.
        if (cur == 0) break;
        seen.push_back(g);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"grpA", "grpB"}));
    // Two groups cost three requests, because the end is learned from a reply of its own.
    EXPECT_EQ(fi->count(L_RDEVT), 3);
}

TEST_F(evtfix, GetGroupOfAnLdev) {
    answer(
        [](const rdevt_msg& m) {
            EXPECT_EQ(m.vol.opcode, EVT_GETGRP);
            EXPECT_EQ(m.vol.ldev, 0x0102);
            EXPECT_EQ(m.vol.unitid, 1);
            EXPECT_EQ(m.mumask[8], 0x0F);
        },
        [](rdevt_msg& m) {
            strcpy(m.grpname, "G");
            memset(m.vol.devname, 'd', sizeof m.vol.devname);  // no terminator sent
        });
    // The error reply still carries a name, to prove that it is not handed out: both buffers must
    // come back empty, not holding "stale" or the first call's result.
    answer([](const rdevt_msg&) {}, [](rdevt_msg& m) { strcpy(m.grpname, "stale"); }, EX_ENOGRP);
    uint8_t mask[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0F};
    char g[32] = "x", d[32] = "y";
    EXPECT_EQ(cm_evtgetgrp(mask, 1, 64015, 0x0102, g, d), 0);
    EXPECT_STREQ(g, "G");
    EXPECT_EQ(std::string(d), std::string(31, 'd'));
    EXPECT_EQ(cm_evtgetgrp(mask, 1, 64015, 0x0102, g, d), EX_ENOGRP);
    EXPECT_STREQ(g, "");
    EXPECT_STREQ(d, "");
}

TEST_F(evtfix, SetGetGroupRegistration) {
    answer([](const rdevt_msg& m) {
               EXPECT_EQ(m.vol.opcode, EVT_SETGETGRP);
               EXPECT_EQ(m.vol.opbyte, 65);
               // The directory part of "/dev/sdc" is dropped before sending.
               EXPECT_STREQ(m.devfile, "sdc");
           },
           [](rdevt_msg& m) {
               strcpy(m.grpname, "G2");
               m.vol.opbyte = 1;
           },
           1);
    answer([](const rdevt_msg& m) { EXPECT_STREQ(m.devfile, ""); },
           [](rdevt_msg& m) { strcpy(m.devfile, "sdq"); }, 0);
    // EX_ENOENT is not passed on: the call returns 0 and a null record. The -1 queued next does
    // reach the caller.
    answer([](const rdevt_msg&) {}, [](rdevt_msg&) {}, EX_ENOENT);
    answer([](const rdevt_msg&) {}, [](rdevt_msg&) {}, -1);
    char path[64] = "/dev/sdc";
    char g[32];
    cm_volrec* rec = nullptr;
    uint8_t* mask = nullptr;
    EXPECT_EQ(cm_evtsetgetgrp(65, path, sizeof path, 1, 64015, 5, g, &rec, &mask), 1);
    EXPECT_STREQ(g, "G2");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->opbyte, 1);
    EXPECT_NE(mask, nullptr);
    char empty[8] = "";
    EXPECT_EQ(cm_evtsetgetgrp(0, empty, sizeof empty, 1, 64015, 5, g, &rec, &mask), 0);
    // With an empty path the device file is an output, so the name from the reply is written into
    // the caller's buffer.
    EXPECT_STREQ(empty, "sdq");
    EXPECT_EQ(cm_evtsetgetgrp(0, path, sizeof path, 1, 64015, 5, g, &rec, &mask), 0);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(cm_evtsetgetgrp(0, path, sizeof path, 1, 64015, 5, g, &rec, &mask), -1);
}

// The resource-group walk: the fake serves a list of volumes, one per
// request, each with its reply code, unit and resource-group id.
struct vol {
    int32_t rc;
    int32_t unit;
    uint16_t rsg;
    bool cursor = true;  // a -29 reply says where the walk goes on
};
// Shared by the test and walk(): the test replaces the list before a call, and walk() keeps no
// position of its own, because that travels in the message cursor.
std::vector<vol> vols;

cm_msghdr* walk(cm_msghdr* req, uint32_t, const cm_sender&) {
    auto m = reinterpret_cast<rdevt_msg*>(req);
    EXPECT_EQ(m->vol.opcode, EVT_TARGET);
    size_t i = static_cast<size_t>(m->volcur);
    // A cursor past the last volume gets code 0 and cursor 0, which ends the walk.
    if (i >= vols.size()) {
        m->volcur = 0;
        req->rc = 0;
        return req;
    }
    m->vol.unitid = vols[i].unit;
    m->vol.rsgid = vols[i].rsg;
    // The cursor names the next volume, even after the last one, so a fully permitted list costs
    // one extra request: three volumes, four requests. A volume without LDEV and without cursor
    // gives 0, leaving nowhere to go on.
    m->volcur = vols[i].rc == EX_ENLDEV && !vols[i].cursor ? 0 : i + 1;
    req->rc = vols[i].rc;
    return req;
}

struct walkrow {
    const char* what;
    std::vector<vol> vols;
    int expect;
    int requests;
};

TEST_F(evtfix, ResourceGroupWalk) {
    // unit 0: in use, groups 0 and 5 permitted; unit 1: not in use
    std::vector<usrauth_rec> tbl(2);
    memset(tbl.data(), 0, tbl.size() * sizeof(usrauth_rec));
    tbl[0].serial = 64015;
    // Bits count from the top of the byte: 0x80 is group 0 and 0x80 >> 5 = 0x04 is group 5,
    // together 0x84. Group 6 would be 0x02, which stays clear.
    tbl[0].rsgmap[0] = 0x80 | (0x80 >> 5);
    const walkrow rows[] = {
        {"three permitted volumes", {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}}, 0, 4},
        {"group 5 on a unit without record", {{0, 1, 5}}, EX_EGPERM, 1},
        {"group 0 on a unit without record", {{0, 1, 0}}, 0, 2},
        {"group not in the map", {{0, 0, 6}}, EX_EGPERM, 1},
        {"group beyond the 1024-bit map", {{0, 0, 2000}}, EX_EGPERM, 1},
        {"unit without a row in the table", {{0, 9, 5}}, EX_EGPERM, 1},
        {"volume without LDEV is skipped, the next still checked",
         {{0, 0, 5}, {EX_ENLDEV, 0, 0}, {0, 1, 5}}, EX_EGPERM, 3},
        {"volume without LDEV, then permitted volumes", {{EX_ENLDEV, 0, 0}, {0, 0, 5}}, 0, 3},
        {"volume without LDEV and no way on", {{0, 0, 5}, {EX_ENLDEV, 0, 0, false}, {0, 1, 5}}, EX_ENLDEV, 2},
        {"instance error passes through", {{EX_ENOENT, 0, 0}}, EX_ENOENT, 1},
    };
    dg_instflags = 0x80000000u;
    fi->on(L_RDEVT, walk);
    int before = 0;
    for (const auto& r : rows) {
        vols = r.vols;
        EXPECT_EQ(cm_evttarget(tbl.data(), 2, 1, "G", "ignored"), r.expect) << r.what;
        // The fake's count runs on across rows, so the difference to the previous row is compared.
        EXPECT_EQ(fi->count(L_RDEVT) - before, r.requests) << r.what;
        before = fi->count(L_RDEVT);
    }
    // without the table nothing is refused
    vols = {{0, 1, 5}};
    // The same volume is refused with EX_EGPERM in the second row, where the table is given.
    EXPECT_EQ(cm_evttarget(nullptr, 0, 1, "G", ""), 0);
    // with the check switched off nothing is sent
    before = fi->count(L_RDEVT);
    dg_instflags = 0;
    EXPECT_EQ(cm_evttarget(tbl.data(), 2, 1, "G", ""), 0);
    EXPECT_EQ(fi->count(L_RDEVT), before);
    // one named volume: the device name goes out
    dg_instflags = 0xFFFFFFFFu;  // not yet known: every bit counts as set
    // The handler is removed so that the queued answer serves the next request.
    fi->on(L_RDEVT, nullptr);
    answer([](const rdevt_msg& m) {
               EXPECT_STREQ(m.vol.devname, "dev7");
               EXPECT_STREQ(m.grpname, "G");
               EXPECT_EQ(m.volcur, 0u);
           },
           [](rdevt_msg& m) { m.volcur = 0; });
    // With 0 as third argument the device name is sent; the rows above pass 1 and walk the whole
    // group.
    EXPECT_EQ(cm_evttarget(tbl.data(), 2, 0, "G", "dev7"), 0);
}

}  // namespace
