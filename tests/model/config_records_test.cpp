// Configuration records: find-or-create of groups, the record lists, linking
// of imported groups and the two group checks.
#include "model/config_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/unit_table.h"
#include "platform/number_text.h"
#include "tests/support/log_capture.h"

namespace {

// The group lists and the unit table are global, so both are emptied before and after each test; a
// group left behind would change the list order and the neighbours that the tests compare.
class CfgRec : public testing::Test {
   protected:
    void SetUp() override {
        cfgrec_reset();
        cmdunit_reset();
    }
    void TearDown() override {
        cfgrec_reset();
        cmdunit_reset();
    }

    // Units 0..n-1 with the given array serials.
    static void units(std::vector<int32_t> serials) {
        ASSERT_EQ(cmdunit_create(static_cast<int>(serials.size())), 0);
        // A unit's serial is kept as 12 bytes of text, not as a number, so units given the same
        // serial here hold the same bytes and count as paths to one array.
        for (size_t i = 0; i < serials.size(); ++i)
            std::memcpy(cmdunit_serial_p(static_cast<int>(i)), ebcdic_ltoa(serials[i]), 12);
    }

    // The list links this very record and does not copy it, so the returned pointer can be
    // compared with list links, and fields set through it later are seen by the registry.
    static cfgdev* dev(const char* grp, const char* name, int uid, int jnlflag = 0, int jnlno = 0) {
        cfgdev* d = cfgdev_new();
        EXPECT_NE(d, nullptr);
        std::snprintf(d->name, sizeof d->name, "%s", name);
        d->uid = uid;
        d->jnlflag = jnlflag;
        d->jnlno = jnlno;
        int st = 0;
        EXPECT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
        return d;
    }

    // Follows cnext from the group's head until it comes back to the head, so an unbuilt chain
    // gives an empty result. An unknown group name would be created by the lookup and also come
    // out empty.
    static std::vector<std::string> chain(const char* grp) {
        std::vector<std::string> out;
        cfggrp* g = tulvmcfg_getgrp(grp, nullptr);
        for (cfgdev* d = g->devs.cnext; d != &g->devs; d = d->cnext) out.push_back(d->name);
        return out;
    }
};

TEST_F(CfgRec, GetGroupFindsOrCreatesInFileOrder) {
    int st = 0;
    cfggrp* a = tulvmcfg_getgrp("oradb", &st);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(a->name, "oradb");
    // An empty list is a head that points at itself, not a null link, so walks end on the head's
    // address.
    EXPECT_EQ(a->devs.next, &a->devs);
    EXPECT_EQ(a->devs.cnext, &a->devs);
    EXPECT_EQ(a->devs.resv1, 999999);
    EXPECT_EQ(a->devs.name[0], '\0');
    EXPECT_EQ(a->insts.next, &a->insts);
    EXPECT_EQ(a->insts.state, 1);
    EXPECT_EQ(a->ldevgs.next, &a->ldevgs);
    // A group outside the linked list has a null lnext, while the head of that list, when empty,
    // points at itself.
    EXPECT_EQ(a->lnext, nullptr);
    EXPECT_EQ(a->multi, 0);
    cfggrp* b = tulvmcfg_getgrp("sapdb", &st);
    EXPECT_EQ(tulvmcfg_getgrp("oradb", &st), a);
    EXPECT_EQ(cfg_grphead()->next, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, cfg_grphead());
    EXPECT_EQ(cfg_grphead()->prev, b);
    // The linked list stays empty.
    EXPECT_EQ(cfg_grphead()->lnext, cfg_grphead());

    // 31 characters fit; 32 cannot be stored.
    std::string n31(31, 'g'), n32(32, 'g');
    EXPECT_NE(tulvmcfg_getgrp(n31.c_str(), &st), nullptr);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(tulvmcfg_getgrp(n32.c_str(), &st), nullptr);
    EXPECT_EQ(st, CFG_ST_BADNAME);
    // Cleared first, since the call before left CFG_ST_BADNAME there and the check for the null
    // name would pass even if nothing were stored.
    st = 0;
    EXPECT_EQ(tulvmcfg_getgrp(nullptr, &st), nullptr);
    EXPECT_EQ(st, CFG_ST_BADNAME);
}

TEST_F(CfgRec, DevicesInstancesPathIdAndLdevGroups) {
    int st = 0;
    cfgdev* d1 = dev("g1", "d1", 0);
    cfgdev* d2 = dev("g1", "d2", 0);
    cfggrp* g = tulvmcfg_getgrp("g1", &st);
    EXPECT_EQ(g->devs.next, d1);
    EXPECT_EQ(d1->next, d2);
    EXPECT_EQ(d2->next, &g->devs);
    // Adding a device sets only next and prev; cnext stays null until setuidchain picks the device
    // for the chain.
    EXPECT_EQ(d1->cnext, nullptr);

    cfginst* i1 = cfginst_new();
    ASSERT_NE(i1, nullptr);
    EXPECT_EQ(i1->state, CFGINST_FREE);
    ASSERT_EQ(tulvmcfg_addinst("g2", i1, &st), 0);  // creates g2
    EXPECT_EQ(i1->state, CFGINST_INUSE);
    EXPECT_EQ(tulvmcfg_getgrp("g2", &st)->insts.next, i1);

    // Like the instance call, this creates the group it names, which is why g3 turns up in the
    // name walk at the end.
    ASSERT_EQ(tulvmcfg_setpathid("g3", 7, &st), 0);
    EXPECT_EQ(tulvmcfg_getgrp("g3", &st)->pathid, 7);

    cfgldevg* l1 = cfgldevg_new();
    cfgldevg* l2 = cfgldevg_new();
    std::strcpy(l1->lgname, "first");
    std::strcpy(l2->lgname, "second");
    ASSERT_EQ(tulvmcfg_addldevg("g1", l1, &st), 0);
    ASSERT_EQ(tulvmcfg_addldevg("g1", l2, &st), 0);
    // The group takes its lgname from the first LDEV group added; the second joins the list
    // without replacing it.
    EXPECT_STREQ(g->lgname, "first");
    EXPECT_EQ(g->ldevgs.next, l1);
    EXPECT_EQ(l1->next, l2);

    // A bad group name leaves the record with the caller.
    cfgdev* orphan = cfgdev_new();
    EXPECT_EQ(tulvmcfg_adddev(std::string(40, 'x').c_str(), orphan, &st), -1);
    EXPECT_EQ(st, CFG_ST_BADNAME);
    // A refused add takes no ownership, so the caller must free the record itself.
    cfgdev_free(orphan);

    // The allowed-instance list.
    cfginst* a = cfginst_new();
    cfg_addallow(a);
    EXPECT_EQ(cfg_allowhead()->next, a);
    EXPECT_EQ(a->next, cfg_allowhead());

    // A null name asks for the first group, and null comes back after the last one or for an
    // unknown name. The second argument picks the list: 0 is the main list and 1 the linked list,
    // empty here.
    EXPECT_STREQ(tulvmcfg_nextgrp(nullptr, 0), "g1");
    EXPECT_STREQ(tulvmcfg_nextgrp("g1", 0), "g2");
    EXPECT_STREQ(tulvmcfg_nextgrp("g2", 0), "g3");
    EXPECT_EQ(tulvmcfg_nextgrp("g3", 0), nullptr);
    EXPECT_EQ(tulvmcfg_nextgrp("nosuch", 0), nullptr);
    EXPECT_EQ(tulvmcfg_nextgrp(nullptr, 1), nullptr);
    EXPECT_EQ(tulvmcfg_nextgrp(nullptr, 2), nullptr);
}

TEST_F(CfgRec, LinkingImportedGroups) {
    int st = 0;
    tulvmcfg_getgrp("cg1", &st);
    cfggrp* fresh = cfggrp_new("cg2");
    ASSERT_EQ(tulvmcfg_linkgrp("cg2", fresh), 0);
    EXPECT_EQ(cfg_grphead()->prev, fresh);  // new name: main list

    cfggrp* second = cfggrp_new("cg1");
    ASSERT_EQ(tulvmcfg_linkgrp("cg1", second), 0);
    EXPECT_EQ(cfg_grphead()->lnext, second);  // same name: linked list
    EXPECT_EQ(second->lnext, cfg_grphead());
    EXPECT_NE(cfg_grphead()->prev, second);

    cfggrp* third = cfggrp_new("cg1");
    ASSERT_EQ(tulvmcfg_linkgrp("cg1", third), 0);  // linked list has one: no change
    EXPECT_EQ(second->lnext, cfg_grphead());
    // linkgrp returns 0 even when it leaves the lists alone, so its result does not tell who owns
    // the group. This one was not linked and has to be freed here.
    cfggrp_free(third);

    cfggrp* withinst = cfggrp_new("cg2");
    cfginst* i = cfginst_new();
    // A ring of one is tied by hand, in both directions, because the group is not registered yet
    // and tulvmcfg_addinst finds its group by name.
    i->next = i->prev = &withinst->insts;
    withinst->insts.next = withinst->insts.prev = i;
    ASSERT_EQ(tulvmcfg_linkgrp("cg2", withinst), 0);  // has an instance: no change
    EXPECT_EQ(cfg_grphead()->lprev, second);
    cfggrp_free(withinst);

    EXPECT_STREQ(tulvmcfg_nextgrp(nullptr, 1), "cg1");
    EXPECT_EQ(tulvmcfg_nextgrp("cg1", 1), nullptr);
    EXPECT_STREQ(tulvmcfg_nextgrp("cg1", 0), "cg2");
}

TEST_F(CfgRec, MultiArrayMark) {
    // Units 0 and 1 are two paths to array 100; unit 2 is array 200.
    units({100, 100, 200});
    dev("same", "s1", 0);
    dev("same", "s2", 1);
    dev("span1", "a1", 0);
    dev("span1", "a2", 2);
    dev("span2", "b1", 2);
    dev("span2", "b2", 1);
    dev("jnl", "j1", 0, 1, 1);
    dev("jnl", "j2", 0, 1, 1);
    dev("jnl", "j3", 0, 1, 2);
    tulvmcfg_getgrp("empty", nullptr);
    // The mark compares arrays, not unit numbers: "same" uses units 0 and 1, both array 100, and
    // stays 0, while "span1" uses arrays 100 and 200 and gets 1. Journals count too: "jnl" sits on
    // unit 0 alone but uses journals 1 and 2, so it gets 1.
    ASSERT_EQ(seldevdata(cfg_grphead(), tulvmcfg_nuid(), 0), 0);
    EXPECT_EQ(tulvmcfg_getgrp("same", nullptr)->multi, 0);
    EXPECT_EQ(tulvmcfg_getgrp("span1", nullptr)->multi, 1);
    EXPECT_EQ(tulvmcfg_getgrp("span2", nullptr)->multi, 1);
    EXPECT_EQ(tulvmcfg_getgrp("jnl", nullptr)->multi, 1);
    EXPECT_EQ(tulvmcfg_getgrp("empty", nullptr)->multi, 0);
    EXPECT_EQ(seldevdata(cfg_grphead(), 3, 2), -1);
}

TEST_F(CfgRec, UnitChains) {
    units({100, 100, 200});
    dev("jnl", "j1", 0, 1, 1);
    dev("jnl", "j2", 1, 1, 1);
    dev("jnl", "j3", 0, 1, 2);
    dev("jnl", "j4", 2, 1, 1);
    // Mode 1 keeps the first device of each array and journal pair: j1 is (100, 1), j2 repeats it
    // over another path and is left out, j3 is (100, 2) and j4 is (200, 1). The mode must be set
    // before setuidchain runs, as the chain is built there.
    tulvmcfg_getgrp("jnl", nullptr)->ctqmmode = 1;
    dev("arr", "a1", 0);
    dev("arr", "a2", 1);
    dev("arr", "a3", 2);
    dev("arr", "a4", 2);
    // Mode 2 looks at the array alone: a1 stands for array 100 and a3 for array 200, so a2 and a4
    // are left out.
    tulvmcfg_getgrp("arr", nullptr)->ctqmmode = 2;
    // Without a CTQM mode a group may mix journal and plain devices.
    dev("plain", "p1", 0, 1, 1);
    dev("plain", "p2", 0);
    {
        logcap cap;
        ASSERT_EQ(setuidchain(cfg_grphead(), 0), 0);
        EXPECT_EQ(cap.log.find("ERROR"), std::string::npos);
    }
    EXPECT_EQ(chain("jnl"), (std::vector<std::string>{"j1", "j3", "j4"}));
    EXPECT_EQ(chain("arr"), (std::vector<std::string>{"a1", "a3"}));
    EXPECT_TRUE(chain("plain").empty());
    cfggrp* arr = tulvmcfg_getgrp("arr", nullptr);
    EXPECT_EQ(arr->devs.next->next->cnext, nullptr);  // a2 is not a member
    // Built again, the chain comes out the same.
    ASSERT_EQ(setuidchain(cfg_grphead(), 0), 0);
    EXPECT_EQ(chain("arr"), (std::vector<std::string>{"a1", "a3"}));

    dev("mixed", "m1", 0, 1, 1);
    dev("mixed", "m2", 0, 0, 0);
    tulvmcfg_getgrp("mixed", nullptr)->ctqmmode = 1;
    logcap cap;
    // One mixed group makes the whole call fail, although the other groups are in order. The
    // message names m2, the first device that differs from the one before it.
    EXPECT_EQ(setuidchain(cfg_grphead(), 0), -1);
    EXPECT_NE(cap.log.find("ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the "
                           "group(mixed) : devname(m2)\n"),
              std::string::npos)
        << cap.log;
}

TEST_F(CfgRec, DeviceAccessors) {
    cfgdev* d = dev("g", "d", 0);
    d->mukind = CFG_MU_JNL;
    // The number is stored high byte first: 0x01 and 0x02 give 0x0102, which is 258; the other
    // order would give 513.
    d->ldevinfo[382] = 0x01;
    d->ldevinfo[383] = 0x02;
    EXPECT_EQ(cfgdev_mukind(d), 2);
    EXPECT_EQ(cfgdev_slprno(d), 0x0102);
    EXPECT_EQ(cfgdev_mukind(nullptr), 0);
    EXPECT_EQ(cfgdev_slprno(nullptr), 0);
    // The helper sets no serial, so this is the value a new record starts with, distinct from a
    // serial of 0.
    EXPECT_EQ(d->serial, -1);
}

}  // namespace
