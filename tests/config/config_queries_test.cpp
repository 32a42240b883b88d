// Configuration queries over records built directly: partner-instance
// iteration and switching, instance states across groups, CTQM settings,
// linked-list groups found by their stored name, device lookups and the
// address texts of the debug-control reply.
#include "model/config_queries.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "config/config_reader.h"
#include "model/unit_table.h"
#include "tests/config/config_test_env.h"

namespace {

// Fixture whose helpers put records into the configuration by direct calls, with no text file and
// no reader involved. Each helper returns the record it handed over, so a test can change its
// fields later or compare a query's result with it by pointer.
class QueryTest : public CfgTest {
  protected:
    cfginst* addinst(const char* grp, const char* v4, int port) {
        cfginst* i = cfginst_new();
        // The records hold 2 for IPv4 and 23 for IPv6 (see the IPv6 reply test below). Linux's
        // AF_INET6 is 10, so this field cannot be compared with that macro.
        i->addr.hdr.family = 2;
        i->addr.hdr.port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, v4, &i->addr.in.sin_addr);
        int st = 0;
        EXPECT_EQ(tulvmcfg_addinst(grp, i, &st), 0);
        return i;
    }
    cfgdev* adddev(const char* grp, const char* name) {
        cfgdev* d = cfgdev_new();
        std::snprintf(d->name, sizeof d->name, "%s", name);
        int st = 0;
        EXPECT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
        return d;
    }
};

TEST_F(QueryTest, SwitchAlternatesBetweenTwoInstances) {
    cfginst* a = addinst("g", "127.0.0.1", 31001);
    cfginst* b = addinst("g", "127.0.0.2", 31002);
    EXPECT_EQ(tulvnxhst("g", nullptr), a);
    EXPECT_EQ(tulvmcfg_curinst("g"), a);

    // Switching marks the instance in use as failed and takes the next one; from b, the last, it
    // comes round to a again. An unknown group gives null.
    EXPECT_EQ(tulvmcfg_switchinst("g"), b);
    EXPECT_EQ(a->state, CFGINST_FAILED);
    EXPECT_EQ(b->state, CFGINST_INUSE);
    EXPECT_EQ(tulvmcfg_curinst("g"), b);

    EXPECT_EQ(tulvmcfg_switchinst("g"), a);
    EXPECT_EQ(a->state, CFGINST_INUSE);
    EXPECT_EQ(b->state, CFGINST_FAILED);

    EXPECT_EQ(tulvmcfg_switchinst("nogroup"), nullptr);
    EXPECT_EQ(tulvmcfg_curinst("nogroup"), nullptr);
}

TEST_F(QueryTest, IterationModes) {
    cfginst* a = addinst("g", "127.0.0.1", 31001);
    cfginst* b = addinst("g", "127.0.0.2", 31002);
    // Plain: A, B, end.
    EXPECT_EQ(tulvnxhstaddr("g", nullptr), a);
    EXPECT_EQ(tulvnxhstaddr("g", a), b);
    EXPECT_EQ(tulvnxhstaddr("g", b), nullptr);
    // Nothing free or in use after B: wrapping answers A, next answers none.
    a->state = CFGINST_FAILED;
    b->state = CFGINST_FAILED;
    // Wrapping goes by list position, so it returns a although a has failed; tulvnxhst looks at
    // the states and finds nothing it may use.
    EXPECT_EQ(tulvmcfg_nextinst_wrap("g", b), a);
    EXPECT_EQ(tulvnxhst("g", b), nullptr);
    // A free entry is preferred to one in use, searching after the given one first.
    a->state = CFGINST_INUSE;
    b->state = CFGINST_FREE;
    EXPECT_EQ(tulvnxhst("g", nullptr), b);
    EXPECT_EQ(tulvnxhst("g", b), b);
}

TEST_F(QueryTest, StatesFollowTheAddressInEveryGroup) {
    cfginst* a = addinst("g1", "127.0.0.1", 31001);
    cfginst* a2 = addinst("g2", "127.0.0.1", 31001);
    // Same host as a and a2 but another port: instances are matched on address and port together,
    // so this one must keep the in-use state it got on being added.
    cfginst* other = addinst("g2", "127.0.0.1", 31009);
    EXPECT_EQ(tulvmcfg_setinststat("g1", &a->addr, CFGINST_FAILED), 0);
    EXPECT_EQ(a->state, CFGINST_FAILED);
    EXPECT_EQ(a2->state, CFGINST_FAILED);
    EXPECT_EQ(other->state, CFGINST_INUSE);

    cfg_sockaddr unknown = other->addr;
    unknown.hdr.port = htons(1);
    EXPECT_EQ(tulvmcfg_setinststat("g1", &unknown, 0), -1);
    EXPECT_EQ(a->state, CFGINST_FAILED);
    // The address is a known one here; the group name alone makes the call fail, although a
    // successful call also reaches instances of other groups.
    EXPECT_EQ(tulvmcfg_setinststat("nogroup", &a->addr, 0), -1);
}

TEST_F(QueryTest, CtqmSettingsAndTheDisableSwitch) {
    adddev("q", "d1");
    int st = 0;
    cfggrp* q = tulvmcfg_getgrp("q", &st);
    q->ctqmmode = 1;
    q->ctqmintvl = 50;
    q->multi = 1;
    adddev("plain", "d2");
    EXPECT_EQ(tulvmcfg_ctqmmode("q"), 1);
    EXPECT_EQ(tulvmcfg_ctqmintvl("q"), 50);
    EXPECT_EQ(tulvmcfg_ctqmstate("q"), 1);
    EXPECT_EQ(tulvmcfg_ctqmstate("plain"), 0);
    EXPECT_EQ(tulvmcfg_ctqmmode("none"), -1);
    EXPECT_EQ(tulvmcfg_ctqmintvl("none"), -1);
    EXPECT_EQ(tulvmcfg_ctqmstate("none"), -1);
    // The group and its mode exist already, so the switch has to take effect at query time, not at
    // load time. Mode 1 then reads as 0, while an unknown group still gives -1 and not 0.
    setenv("TULVM_CTQM_DISABLE", "", 1);
    EXPECT_EQ(tulvmcfg_ctqmmode("q"), 0);
    EXPECT_EQ(tulvmcfg_ctqmstate("q"), 128);
    EXPECT_EQ(tulvmcfg_ctqmmode("none"), -1);
}

TEST_F(QueryTest, LinkedGroupIsFoundByItsStoredName) {
    cfgdev* m = adddev("cg", "dev");
    addinst("cg", "127.0.0.1", 31001);
    // A second group record with the same name text, put on the linked list. The two can only be
    // told apart by which stored copy of the name is passed in, so the checks below compare
    // pointers, not text.
    cfggrp* linked = cfggrp_new("cg");
    ASSERT_NE(linked, nullptr);
    ASSERT_EQ(tulvmcfg_linkgrp("cg", linked), 0);
    ASSERT_EQ(linked->lnext, cfg_grphead());
    cfgdev* l = cfgdev_new();
    std::snprintf(l->name, sizeof l->name, "dev");
    // Makes a ring of one: the device points both ways at the list head and the head both ways at
    // the device, so a walk meets l once and ends at the head again.
    l->next = l->prev = &linked->devs;
    linked->devs.next = linked->devs.prev = l;

    const char* stored = tulvmcfg_nextgrp(nullptr, 1);
    ASSERT_EQ(stored, linked->name);
    EXPECT_EQ(tulvmcfg_grpbyname(stored), linked);
    EXPECT_EQ(tulvmcfg_grpbyname("cg"), tulvmcfg_findgrp("cg", 0));
    EXPECT_EQ(tulvmcfg_nextdev(stored, nullptr), l);
    EXPECT_EQ(tulvmcfg_nextdev("cg", nullptr), m);

    // A literal "dev" finds the device of the main list; the name stored inside l finds l,
    // although the two texts are equal.
    EXPECT_EQ(tulvmcfg_finddev("dev"), m);
    EXPECT_EQ(tulvmcfg_finddev(l->name), l);
    EXPECT_EQ(tulvmcfg_finddev_linked("dev"), l);
    EXPECT_EQ(tulvmcfg_recgrpname(l), linked->name);
    EXPECT_STREQ(tulvmcfg_devgrpname("dev"), "cg");
    EXPECT_EQ(tulvmcfg_devname("nodev"), nullptr);
    EXPECT_EQ(tulvmcfg_nextdev("nogroup", nullptr), nullptr);
}

TEST_F(QueryTest, DeviceAccessorsReadTheRecord) {
    cfgdev* d = adddev("g", "d");
    d->port = 10016;
    d->targ = 2;
    d->lun = 9;
    d->mun = 3;
    d->uid = 1;
    d->jnlflag = 1;
    d->jnlno = 12;
    d->ldevinfo[64] = 0xAB;
    // The two bytes are read high byte first: 0x01 * 256 + 0x02 = 0x0102.
    d->ldevinfo[438] = 0x01;
    d->ldevinfo[439] = 0x02;
    EXPECT_EQ(cfgdev_port(d), 10016);
    EXPECT_EQ(cfgdev_targ(d), 2);
    EXPECT_EQ(cfgdev_lun(d), 9);
    EXPECT_EQ(cfgdev_mun(d), 3);
    EXPECT_EQ(cfgdev_uid(d), 1);
    EXPECT_EQ(cfgdev_jnlflag(d), 1);
    EXPECT_EQ(cfgdev_jnlno(d), 12);
    EXPECT_EQ(cfgdev_resv(d), 0);
    EXPECT_EQ(*cfgdev_ldevinfo64(d), 0xAB);
    EXPECT_EQ(cfgdev_monval(d), 0x0102);
    EXPECT_EQ(tulvmcfg_devldevinfo("d"), d->ldevinfo);
    EXPECT_EQ(cfgdev_isrep(d), 0);
    EXPECT_EQ(cfgdev_port(nullptr), 0);
}

TEST_F(QueryTest, InstanceTextsForTheDebugReply) {
    cfg_sockaddr sa{};
    sa.hdr.family = 23;
    sa.hdr.port = htons(31012);
    sa.in6.sin6_addr.s6_addr[0] = 0xfe;
    sa.in6.sin6_addr.s6_addr[1] = 0x80;
    sa.in6.sin6_addr.s6_addr[15] = 1;
    char addr[64];
    char svc[30];
    ASSERT_EQ(tulvmcfg_insttext(&sa, addr, sizeof addr, svc, sizeof svc), 0);
    EXPECT_STREQ(addr, "fe80::1");
    EXPECT_STREQ(svc, "31012");

    sa = cfg_sockaddr{};
    sa.hdr.family = 2;
    sa.hdr.port = htons(22);
    inet_pton(AF_INET, "10.0.0.1", &sa.in.sin_addr);
    ASSERT_EQ(tulvmcfg_insttext(&sa, addr, 6, svc, sizeof svc), 0);
    EXPECT_STREQ(addr, "10.0.");
    // Whether port 22 has a name depends on the machine's services database, so the expected text
    // comes from the same lookup.
    servent* se = getservbyport(htons(22), nullptr);
    EXPECT_STREQ(svc, se != nullptr ? se->s_name : "22");

    // Both buffers still hold the previous texts; a null address has to empty them as well as
    // return -1.
    EXPECT_EQ(tulvmcfg_insttext(nullptr, addr, sizeof addr, svc, sizeof svc), -1);
    EXPECT_STREQ(addr, "");
    EXPECT_STREQ(svc, "");
}

// A unit that was never identified (or is dead) has no LDEVs per SSID; the
// SSID of an LDEV is then 0 instead of a division by zero.
TEST_F(QueryTest, SsidOfAnUnidentifiedUnitIsZero) {
    ASSERT_EQ(cmdunit_create(1), 0);
    // Static because the unit table keeps a pointer to it; that pointer is taken out again at the
    // end of the test.
    static uint8_t tbl[2048];
    tbl[2] = 0x12;
    tbl[3] = 0x34;
    *cmdunit_ssidtbl_p(0) = tbl;
    *cmdunit_unitnum_p(0) = 0;
    EXPECT_EQ(cmdunit_ldevssid_uid(100, 0), 0);
    *cmdunit_unitnum_p(0) = 64;
    // 100 / 64 is entry 1 and an entry has two bytes, so bytes 2 and 3 give 0x1234. LDEV 8192
    // would be entry 128, far past the bytes filled in, and gives 0.
    EXPECT_EQ(cmdunit_ldevssid_uid(100, 0), 0x1234);
    EXPECT_EQ(cmdunit_ldevssid_uid(8192, 0), 0);
    *cmdunit_ssidtbl_p(0) = nullptr;
}

}  // namespace
