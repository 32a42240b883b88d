/*
 * Runs the instance's configuration-read handler against records built in memory and checks what
 * the command side makes of its answers. The fixture registers tulvmd_rdcfg for L_RDCFG on a fake
 * instance, so pairgrp_open sends real requests and builds its device table from the replies.
 * Handler and command share one process and therefore its global records, which is why set-up and
 * tear-down reset both sides. One test needs no sockets and calls cfgent_rrdcfg directly on a
 * message.
 */
#include "instance/config_stream_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/config_entries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "pairops/group_context.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "tests/support/fake_instance.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

namespace {

// A negative jnl means no journal: jnlflag and jnlno both become 0. With jnl 7 the flag is 1 and
// the number 7. The LDEV follows from the mirror unit, so mun 1 gives 0x101.
cfgdev* adddev(const char* grp, const char* name, int32_t serial, int32_t port, int32_t mun,
               int32_t jnl) {
    cfgdev* d = cfgdev_new();
    strcpy(d->name, name);
    d->serial = serial;
    d->port = port;
    d->targ = 3;
    d->lun = 4;
    d->mun = mun;
    d->ldev = 0x100 + mun;
    d->uid = 1;
    d->jnlflag = jnl >= 0 ? 1 : 0;
    d->jnlno = jnl >= 0 ? jnl : 0;
    int st = 0;
    EXPECT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
    return d;
}

// The real handler behind a fake instance's endpoint, read by the command
// side's group open.
struct rdcfg_handler : ::testing::Test {
    tmproot root;
    fakeinst fi{0};
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        unsetenv("TULVMDOM");
        cfgrec_reset();
        stulvmc_reset();
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_state.rdslice_ms = 30;
        fakeinst_guard(FAKEINST_GUARD_S);
        dg_fctblno = 2;
        adddev("G1", "d1", 64015, 0x11, 0, -1);
        adddev("G1", "d2", 64015, 0x12, 1, -1);
        // The only device on the second array and the only one with a journal, so the tests can
        // tell per-array and per-journal fields apart.
        adddev("G1", "d3", 64016, 0x13, 0, 7);
        int st = 0;
        cfggrp* g = tulvmcfg_getgrp("G1", &st);
        g->multi = 1;
        g->ctqmmode = 2;
        strcpy(g->lgname, "LG1");
        // Asking for a group by name is enough to create it. EMPTY thus exists without devices and
        // is answered with EX_ENOENT, not the EX_ENOGRP of an unknown group.
        tulvmcfg_getgrp("EMPTY", &st);
        fi.on(L_RDCFG,
              [](cm_msghdr* r, uint32_t v, const cm_sender&) { return tulvmd_rdcfg(r, v); });
        ASSERT_TRUE(fi.start());
        // The link is opened only after the handler is registered and the fake runs, so no request
        // can arrive before something answers it.
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        cm_close();
        fi.stop();
        tulvmc_reset();
        tulvmdc_reset();
        stulvmc_reset();
        cfgrec_reset();
        tulvinst_reset();
        dg_fctblno = -1;
    }
    // Opens the whole group when dev is null, otherwise the one named volume. On success the
    // caller owns the group and ends it with pairgrp_free.
    int open(const char* grp, const char* dev, pairgrp** g) {
        pairop_req req{};
        req.rq_kind = dev != nullptr ? RQK_VOLUME : RQK_GROUP;
        req.rq_mu = -1;
        strcpy(req.rq_group, grp);
        if (dev != nullptr) strcpy(req.rq_pairvol, dev);
        // The request is kept in the fixture because pairgrp_open takes its address, and a local
        // would be gone once this helper returns.
        req_ = req;
        return pairgrp_open(g, &req_, "twinseize");
    }
    pairop_req req_{};
};

}  // namespace

TEST_F(rdcfg_handler, StreamsEveryDeviceAndAgainForTheSecondPass) {
    pairgrp* g = nullptr;
    ASSERT_EQ(open("G1", nullptr, &g), 0);
    ASSERT_EQ(g->pg_devcnt, 3);
    EXPECT_STREQ(g->pg_side[PS_L].ident, "LG1");
    const char* names[] = {"d1", "d2", "d3"};
    for (int i = 0; i < 3; ++i) {
        const pairside& p = g->pg_devs[i].pd_side[PS_L];
        EXPECT_STREQ(g->pg_devs[i].pd_name, names[i]);
        // The ports were given as 0x11, 0x12 and 0x13 in order of adding, so this also proves that
        // the stream keeps the order.
        EXPECT_EQ(p.port, 0x11 + i);
        EXPECT_EQ(p.targ, 3);
        EXPECT_EQ(p.lun, 4);
        EXPECT_EQ(p.unit, 1);
        EXPECT_EQ(p.cfgv3, 2);
        EXPECT_EQ(p.multidkc, 0x80);
        EXPECT_EQ(p.cfgmu, 2);
    }
    EXPECT_EQ(g->pg_devs[1].pd_side[PS_L].mun, 1);
    EXPECT_EQ(g->pg_devs[1].pd_side[PS_L].cfgval, 0x101);
    EXPECT_EQ(g->pg_devs[2].pd_side[PS_L].serial, 64016);
    EXPECT_EQ(g->pg_devs[2].pd_side[PS_L].jgiven, 1);
    EXPECT_EQ(g->pg_devs[2].pd_side[PS_L].jnlid, 7);
    EXPECT_EQ(g->pg_devs[2].pd_side[PS_L].jnl, 1);
    // two arrays: d1 and d3 opened nodes
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_L].cfgattr, 0x40);
    // d2 sits on serial 64015 like d1 before it, so it opens no node of its own.
    EXPECT_EQ(g->pg_devs[1].pd_side[PS_L].cfgattr, 0);
    EXPECT_EQ(g->pg_devs[2].pd_side[PS_L].cfgattr, 0x40);
    pairgrp_free(g);
    // One open reads the configuration twice, once for each pass.
    EXPECT_EQ(fi.count(L_RDCFG), 2);
}

TEST_F(rdcfg_handler, OneNamedDevice) {
    pairgrp* g = nullptr;
    ASSERT_EQ(open("G1", "d2", &g), 0);
    ASSERT_EQ(g->pg_devcnt, 1);
    EXPECT_STREQ(g->pg_devs[0].pd_name, "d2");
    pairgrp_free(g);
}

TEST_F(rdcfg_handler, UnknownGroupDeviceOrEmptyGroupAnswerOnce) {
    struct row {
        const char* grp;
        const char* dev;
        int rc;
    } rows[] = {
        {"NOSUCH", nullptr, EX_ENOGRP}, {"G1", "d9", EX_ENOENT}, {"EMPTY", nullptr, EX_ENOENT}};
    for (const row& r : rows) {
        pairgrp* g = nullptr;
        EXPECT_EQ(open(r.grp, r.dev, &g), r.rc) << r.grp;
        EXPECT_EQ(g, nullptr);
    }
    // the link is still in step: a following open succeeds
    pairgrp* g = nullptr;
    EXPECT_EQ(open("G1", nullptr, &g), 0);
    pairgrp_free(g);
}

TEST(cfgent_rrdcfg, PartnersAnswerOfOneDevice) {
    cfgrec_reset();
    adddev("G1", "d1", 64015, 0x11, 0, -1);
    adddev("G1", "d2", 64016, 30012, 2, 3);
    int st = 0;
    strcpy(tulvmcfg_getgrp("G1", &st)->lgname, "LG1");
    rrdcfg_msg m{};
    rdcfg_putname(m.grpname, "G1");
    rdcfg_putname(m.grpname2, "G1");
    rdcfg_putname(m.devname, "d2");
    ASSERT_EQ(cfgent_rrdcfg(&m), 0);
    EXPECT_EQ(m.serial, 64016);
    EXPECT_EQ(m.port, 30012);
    EXPECT_EQ(m.mun, 2);
    EXPECT_EQ(m.jgiven, 1);
    EXPECT_EQ(m.jnlid, 3);
    EXPECT_STREQ(m.ident, "LG1");
    rdcfg_putname(m.devname, "d9");
    EXPECT_EQ(cfgent_rrdcfg(&m), EX_ENOENT);
    // The 32 bytes fill the name field to its end, so a read that relied on a terminator would run
    // on into the next field.
    memset(m.grpname, 'x', 32);  // no terminator: read bounded, no such group
    EXPECT_EQ(cfgent_rrdcfg(&m), EX_ENOGRP);
    cfgrec_reset();
}

// A stream longer than a datagram socket's queue (10 on this kernel by
// default) still reaches the command whole: the sends wait while it reads.
TEST_F(rdcfg_handler, LongStreamArrivesWhole) {
    // Device i is named v plus i and has port i, so the last entry shows both that nothing was
    // lost and that the order held.
    for (int i = 0; i < 40; ++i) adddev("BIG", ("v" + std::to_string(i)).c_str(), 64015, i, 0, -1);
    pairgrp* g = nullptr;
    ASSERT_EQ(open("BIG", nullptr, &g), 0);
    ASSERT_EQ(g->pg_devcnt, 40);
    EXPECT_STREQ(g->pg_devs[39].pd_name, "v39");
    EXPECT_EQ(g->pg_devs[39].pd_side[PS_L].port, 39);
    pairgrp_free(g);
}
