/*
 * Opens group contexts from an instance's L_RDCFG replies and checks the devices, the array nodes
 * and the errors that result. An open reads the stream twice, once to count the devices and once
 * to fill them in, so both passes must deliver the same number. Some tests script the replies one
 * by one, others let the fake answer from its device table. Contexts are released with
 * pairgrp_free, which must also cope with null and with partly built ones.
 */
#include "pairops/group_context.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// One reply of a scripted L_RDCFG stream.
struct rep {
    const char* dev;
    // 0x100 marks the last reply of a stream. 0x102 instead restarts the count at this device, and
    // more replies follow.
    int32_t code;
    int32_t rc = 0;
    const char* grp = "G1";
};

std::function<void(uint8_t*, int)> fill(const rep& r) {
    // The reply is captured by value because the edit runs later, when the fake answers, and by
    // then the caller's object may be gone.
    return [r](uint8_t* m, int) {
        auto* q = reinterpret_cast<lrdcfg_msg*>(m);
        rdcfg_putname(q->grpname, r.grp);
        rdcfg_putname(q->devname, r.dev);
        q->code = r.code;
        // The same serial for every reply, so the scripted devices all belong to one array.
        q->serial = 64015;
        rdcfg_putname(q->ident, "LG1");
    };
}

// Scripts one stream (an answer and its follow-ups) for the next L_RDCFG.
void stream(fakeinst& fi, const std::vector<rep>& reps) {
    // An empty second pass stands for an open that already fails while counting and sends no
    // second request.
    if (reps.empty()) return;
    fakeinst_ans a;
    a.edit = fill(reps[0]);
    a.rc = reps[0].rc;
    // Only the first reply answers a request; the others follow it on the link without being asked
    // for.
    for (size_t k = 1; k < reps.size(); ++k) a.more.push_back({fill(reps[k]), reps[k].rc});
    fi.push(L_RDCFG, a);
}

// Gives an empty text for a null context, so failed rows can be compared in the same way as
// successful ones.
std::string names(const pairgrp* g) {
    std::string s;
    for (int i = 0; g != nullptr && i < g->pg_devcnt; ++i)
        s += std::string(g->pg_devs[i].pd_name) + ",";
    return s;
}

}  // namespace

using pairgrp_open_stream = linkcase;

TEST_F(pairgrp_open_stream, StreamsGiveTheCountedDevicesOrTheirFailure) {
    // A restart while counting only drops what came before: X is forgotten, and A and B are
    // counted. In the second pass the array is already sized, so a restart or an early end is
    // EX_INVRCD. A reply for another group gives EX_ENOENT without the error line.
    struct row {
        const char* what;
        std::vector<rep> pass1, pass2;
        int rc;
        const char* devs;  // names when the open succeeds
        bool errline;
    } rows[] = {
        {"single last", {{"A", 0x100}}, {{"A", 0x100}}, 0, "A,", false},
        {"restart in the count pass",
         {{"X", 0}, {"A", 0x102}, {"B", 0x100}},
         {{"A", 0}, {"B", 0x100}},
         0,
         "A,B,",
         false},
        {"three in order",
         {{"A", 5}, {"B", 0}, {"C", 0x100}},
         {{"A", 5}, {"B", 0}, {"C", 0x100}},
         0,
         "A,B,C,",
         false},
        {"name mismatch", {{"A", 0}, {"B", 0x100, 0, "G2"}}, {}, EX_ENOENT, "", false},
        {"first request fails", {{"A", 0x100, -1}}, {}, -1, "", true},
        {"count pass fails", {{"A", 0}, {"B", 0x100, -19}}, {}, -19, "", true},
        {"second request fails", {{"A", 0x100}}, {{"A", 0x100, -5}}, -5, "", true},
        {"second pass fails",
         {{"A", 0}, {"B", 0x100}},
         {{"A", 0}, {"B", 0x100, -19}},
         -19,
         "",
         true},
        {"restart in the second pass",
         {{"A", 0}, {"B", 0x100}},
         {{"A", 0}, {"B", 0x102}},
         EX_INVRCD,
         "",
         true},
        {"early end in the second pass",
         {{"A", 0}, {"B", 0x100}},
         {{"A", 0x100}},
         EX_INVRCD,
         "",
         true},
    };
    connect();
    // The device table would otherwise answer the requests and the scripted streams would stay
    // unused.
    fp.fi.on(L_RDCFG, nullptr);  // scripted streams instead of the device table
    for (const row& r : rows) {
        // The order matters: the first stream serves the count pass and the second the filling
        // pass.
        stream(fp.fi, r.pass1);
        stream(fp.fi, r.pass2);
        pairop_req req{};
        req.rq_kind = RQK_GROUP;
        req.rq_mu = -1;
        strcpy(req.rq_group, "G1");
        logcap cap;
        pairgrp* g = reinterpret_cast<pairgrp*>(&req);  // must be overwritten
        int rc = pairgrp_open(&g, &req, "twinseize");
        EXPECT_EQ(rc, r.rc) << r.what;
        EXPECT_EQ(names(g), r.devs) << r.what;
        if (rc != 0) {
            EXPECT_EQ(g, nullptr) << r.what;
        }
        std::string line = "[twinseize] L_RDCFG ERROR :rc = " + std::to_string(r.rc) + "\n";
        // Compares presence with the expectation, so a row without an error line also fails if one
        // is logged.
        EXPECT_EQ(cap.log.find(line) != std::string::npos, r.errline) << r.what << ": " << cap.log;
        if (g != nullptr) {
            // Compared with the second pass, because after a restart the first stream is longer
            // than the device list.
            EXPECT_EQ(g->pg_devcnt, static_cast<int>(r.pass2.size())) << r.what;
            EXPECT_STREQ(g->pg_side[PS_L].ident, "LG1");
            EXPECT_EQ(g->pg_req, &req);
            EXPECT_STREQ(g->pg_cmd, "twinseize");
        }
        pairgrp_free(g);
    }
    EXPECT_EQ(fp.fi.unexpected(), 0);
}

TEST_F(pairgrp_open_stream, RequestNamesTheGroupAndTheOneVolume) {
    fp.group = "G1";
    fp.devs.push_back(fakepair_mkdev("dev1", 1, 1, 2, 2));
    fp.devs.push_back(fakepair_mkdev("dev2", 1, 2, 2, 3));
    connect();
    // With the volume kind the open asks for a single device, and the group's other device, dev1,
    // must not appear.
    pairop_req req{};
    req.rq_kind = RQK_VOLUME;
    req.rq_mu = -1;
    strcpy(req.rq_group, "G1");
    strcpy(req.rq_pairvol, "dev2");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0);
    EXPECT_EQ(names(g), "dev2,");
    pairgrp_free(g);
    auto reqs = fp.fi.requests();
    ASSERT_EQ(reqs.size(), 2u);  // count pass and second pass
    // Both passes must carry the same names, or the count could cover other devices than the
    // second pass delivers.
    for (auto& m : reqs) {
        ASSERT_EQ(m.size(), 272u);
        EXPECT_STREQ(reinterpret_cast<const char*>(&m[128]), "G1");
        EXPECT_STREQ(reinterpret_cast<const char*>(&m[164]), "dev2");
    }
}

TEST_F(pairgrp_open_stream, NamesThatDoNotFitAreRefusedBeforeSending) {
    connect();
    pairop_req req{};
    req.rq_kind = RQK_VOLUME;
    strcpy(req.rq_group, "G1");
    // The rest of the field is zero from the initialiser, so this name is terminated and merely
    // too long.
    memset(req.rq_pairvol, 'v', 40);  // 40 characters: the stream's field holds 31
    logcap cap;
    pairgrp* g = nullptr;
    EXPECT_EQ(pairgrp_open(&g, &req, "twinseize"), EX_INVARG);
    EXPECT_EQ(g, nullptr);
    // The opposite case: the field is filled to its last byte, and a plain string read would run
    // on past it.
    memset(req.rq_group, 'g', sizeof req.rq_group);  // 32 bytes, no terminator
    // With the volume name emptied, the group name is the only thing left to refuse.
    req.rq_pairvol[0] = '\0';
    req.rq_kind = RQK_GROUP;
    EXPECT_EQ(pairgrp_open(&g, &req, "twinseize"), EX_INVARG);
    EXPECT_EQ(fp.fi.requests().size(), 0u);
    EXPECT_NE(cap.log.find("[twinseize] L_RDCFG: name does not fit"), std::string::npos);
}

// Nodes: one per (serial, journal-given, journal id when given), created by
// the first device that names it, in creation order from the head.
TEST_F(pairgrp_open_stream, DevicesShareNodesPerArrayAndJournal) {
    fp.group = "G1";
    // Six devices give four nodes. d2 joins the node of d1, because without the journal bit its id
    // 7 does not count, and d5 joins d3 on serial 100 with journal 5. d6 has another journal and
    // gets its own node.
    struct d {
        const char* name;
        int32_t serial;
        uint8_t jgiven, jnlid;
    } ds[] = {
        {"d1", 100, 0, 0}, {"d2", 100, 0, 7},  // journal id ignored without the bit
        {"d3", 100, 1, 5}, {"d4", 200, 0, 0}, {"d5", 100, 1, 5}, {"d6", 100, 1, 6},
    };
    for (const d& x : ds) {
        fakepair_dev dv = fakepair_mkdev(x.name, x.serial, 1, 9, 1);
        dv.cfg[PS_L].jgiven = x.jgiven;
        dv.cfg[PS_L].jnlid = x.jnlid;
        fp.devs.push_back(dv);
    }
    connect();
    pairop_req req{};
    req.rq_kind = RQK_GROUP;
    req.rq_mu = -1;
    strcpy(req.rq_group, "G1");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0);
    ASSERT_EQ(g->pg_devcnt, 6);
    // 0x40 marks the devices that created a node: d1, d3, d4 and d6.
    const uint8_t wantattr[] = {0x40, 0, 0x40, 0x40, 0, 0x40};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g->pg_devs[i].pd_side[PS_L].cfgattr, wantattr[i]) << i;
    std::vector<int> order;
    dkcnode* head = &g->pg_side[PS_L].nodes;
    // Following dn_prev from the head visits the nodes from oldest to newest. The head belongs to
    // the context and is no node itself, so the walk ends there.
    for (dkcnode* n = head->dn_prev; n != head; n = n->dn_prev) order.push_back(n->dn_devix);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 5}));
    // Journal id 99 is ignored because the journal-given argument is 0.
    EXPECT_EQ(dkcnode_lfind(g, 100, 0, 99)->dn_devix, 0);
    EXPECT_EQ(dkcnode_lfind(g, 100, 1, 5)->dn_devix, 2);
    EXPECT_EQ(dkcnode_lfind(g, 200, 1, 0), nullptr);  // a node without the bit never matches it
    // Serial 100 exists on the local side only; the remote array is 9.
    EXPECT_EQ(dkcnode_rfind(g, 100, 0, 0), nullptr);
    pairgrp_free(g);
}

TEST_F(pairgrp_open_stream, CascadeOpenTakesTheSecondRequestsNames) {
    fp.group = "G2";
    fp.devs.push_back(fakepair_mkdev("c1", 1, 1, 2, 2));
    fp.devs.push_back(fakepair_mkdev("c2", 1, 2, 2, 3));
    fp.ident[PS_L] = "LG2";
    connect();
    // The cascade open takes an array of two requests. Kind, MU and mode come from the first and
    // the group name from the second, while the context points back to the first.
    pairop_req req[2]{};
    req[0].rq_kind = RQK_GROUP;
    req[0].rq_mu = -1;
    req[0].rq_mode = 1;
    strcpy(req[0].rq_group, "G1");
    strcpy(req[1].rq_group, "G2");
    pairgrp* g = nullptr;
    ASSERT_EQ(pairgrp_open_cas(&g, req, "twinshed"), 0);
    EXPECT_STREQ(g->pg_name, "G2");
    EXPECT_EQ(g->pg_req, &req[0]);
    EXPECT_STREQ(g->pg_side[PS_L].ident, "");  // not kept by the cascade open
    EXPECT_EQ(g->pg_side[PS_L].maxctg, 0);
    EXPECT_EQ(g->pg_side[PS_R].maxctg, 0);
    EXPECT_EQ(g->pg_devs[0].pd_side[PS_L].cfgattr, 0x40);
    // The copy mode of the request is carried into the devices.
    EXPECT_EQ(g->pg_devs[1].pd_mode, 1);
    pairgrp_free(g);
}

TEST(pairgrp_free, NullAndPartialContexts) {
    pairgrp_free(nullptr);
    // a context whose device array was never made, with nodes on both sides
    auto* g = static_cast<pairgrp*>(calloc(1, sizeof(pairgrp)));
    // The node lists are rings whose empty state is a head that points to itself. calloc leaves
    // null pointers, and dkcnode_add needs a valid ring to link into.
    for (pairgrp_side& s : g->pg_side) s.nodes.dn_next = s.nodes.dn_prev = &s.nodes;
    ASSERT_NE(dkcnode_add(g, PS_L, 1, 0, 0, 0), nullptr);
    ASSERT_NE(dkcnode_add(g, PS_L, 2, 0, 0, 1), nullptr);
    ASSERT_NE(dkcnode_add(g, PS_R, 3, 1, 4, 0), nullptr);
    pairgrp_free(g);  // the sanitizer build reports a leak or a bad free here
}

TEST(pairgrp_accessors, FenceOfAJournalVolumeAndLdevCount) {
    handgrp h(2);
    h.l(0).fence = FENCE_DATA;
    h.l(0).attr = 0x80;
    h.devs[0].pd_mode = 0;
    EXPECT_EQ(pairgrp_lfence(&h.g, 0), FENCE_ASYNC);
    // The accessor does not only report the fence of a journal volume but also writes it back, so
    // later direct reads see ASYNC instead of DATA.
    EXPECT_EQ(h.l(0).fence, FENCE_ASYNC);
    h.r(1).fence = FENCE_STATUS;
    h.r(1).attr = 0x80;
    h.devs[1].pd_mode = 1;  // local copy: the stored fence stands
    EXPECT_EQ(pairgrp_rfence(&h.g, 1), FENCE_STATUS);
    EXPECT_EQ(pairgrp_lldevcnt(&h.g, 0), 0);
    h.r(0).ldev[0] = 0x01;
    h.r(0).ldev[1] = 0x02;
    // The count is a big-endian number in the first two bytes: 0x01 and 0x02 give 0x102.
    EXPECT_EQ(pairgrp_rldevcnt(&h.g, 0), 0x102);
    h.l(1).port = 30017;
    h.l(1).unit = 0;
    EXPECT_STREQ(pairgrp_lportname(&h.devs[1]), "CL2-B-2");
}

namespace {
int g_allocs = 0;
int g_failat = -1;  // the allocation (counted from 1) that fails
void* failing_alloc(size_t n, size_t sz) {
    // Exactly one call fails and the later ones succeed again; with -1 none fails. It uses calloc
    // so that the memory is zeroed and can be released with free.
    return ++g_allocs == g_failat ? nullptr : calloc(n, sz);
}
}  // namespace

// Out of memory at each allocation of an open of three devices on three
// arrays (context, device array, three nodes): -11; only a failed node
// leaves the partly built context, and no reply of the stream is left
// behind for the next open.
TEST_F(pairgrp_open_stream, OutOfMemoryAtEachAllocation) {
    fp.group = "G1";
    // Three different local serials, so each device needs a node of its own and the allocations 3
    // to 5 are those nodes.
    fp.devs.push_back(fakepair_mkdev("d1", 101, 1, 9, 1));
    fp.devs.push_back(fakepair_mkdev("d2", 102, 2, 9, 2));
    fp.devs.push_back(fakepair_mkdev("d3", 103, 3, 9, 3));
    connect();
    pairop_req req{};
    req.rq_kind = RQK_GROUP;
    req.rq_mu = -1;
    strcpy(req.rq_group, "G1");
    struct row {
        // The device whose node could not be made is already counted: allocation 3 is the node of
        // d1 and leaves a count of 1, allocation 5 that of d3 and leaves 3.
        int failat;
        bool partial;
        int devcnt;
    } rows[] = {{1, false, 0}, {2, false, 0}, {3, true, 1}, {4, true, 2}, {5, true, 3}};
    for (const row& r : rows) {
        // Counting starts anew for each row, because failat is relative to a single open.
        g_allocs = 0;
        g_failat = r.failat;
        pairgrp_st.alloc = failing_alloc;
        pairgrp* g = nullptr;
        EXPECT_EQ(pairgrp_open(&g, &req, "twinseize"), EX_ENOMEM) << r.failat;
        // Takes the failing allocator out again before the context is examined and the second open
        // runs.
        pairgrp_reset();
        EXPECT_EQ(g != nullptr, r.partial) << r.failat;
        if (g != nullptr) {
            EXPECT_EQ(g->pg_devcnt, r.devcnt) << r.failat;
        }
        // For rows 1 and 2 this is a null pointer; for the others it must release the nodes made
        // so far.
        pairgrp_free(g);
        // the link is in step: the next open reads a whole fresh stream
        g = nullptr;
        // Replies left unread by the failed open would be taken for the answer to this one, and
        // the names below would be wrong.
        ASSERT_EQ(pairgrp_open(&g, &req, "twinseize"), 0) << r.failat;
        EXPECT_EQ(names(g), "d1,d2,d3,") << r.failat;
        pairgrp_free(g);
    }
    EXPECT_EQ(fp.fi.unexpected(), 0);
}
