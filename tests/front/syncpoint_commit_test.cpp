// The sync-point commit over the fake pair instance: each node's marker
// state is scripted per read, the stepped clock runs the polls.
#include "front/groups/syncpoint_commit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pairops/syncpoint_requests.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

// Runs the commit, status, lock, order and currency routines of a two-device pair group against a
// fake pair instance, and checks return codes, group state, log text and the commands sent. A test
// links nodes for one side into the group, scripts what the device reads will report, and calls a
// routine. The fake's hook answers reads from the script and logs the commands it sees. Script,
// read counters, log and group state outlive a call, so tests that loop over rows reset what the
// previous row could have changed. NONE in a read means that no marker is pending.
constexpr uint32_t NONE = 0xFFFFFFFFu;

// One read of a node's block: the bytes this system reads.
struct qmread {
    uint8_t bitmap = 2;  // NSUS
    uint8_t promo = 1;
    uint32_t rcv = NONE;
    uint32_t dfw = 0;
};

// One command as the hook saw it. order and value are taken from fixed places in the body whatever
// the opcode, so they carry meaning only for the commands that use those bytes, such as opcode
// 0x27.
struct sent {
    int side;
    int dev;
    uint8_t opcode;
    uint8_t order;
    uint32_t value;
};

// Fixture with N devices, one node per device on the side under test. A fresh instance is built
// for each test, so counters start at zero there, but not for each row of a table inside a test.
struct commitcase : linkcase {
    static constexpr int N = 2;
    handgrp h{N};
    // per side and device: the reads in turn; the last one repeats
    std::vector<qmread> script[PS_NSIDES][N];
    // Reads answered so far per side and device, used as the index into script. With three
    // entries, successive reads take entries 0, 1, 2, 2 and so on.
    int reads[PS_NSIDES][N] = {};
    uint8_t lock = 0;
    // Guards log and the read counters inside the hook. The tests read them without the lock, once
    // the routine has returned.
    std::mutex mu;
    std::vector<sent> log;

    void SetUp() override {
        linkcase::SetUp();
        fp.group = "G1";
        for (int i = 0; i < N; ++i) {
            fp.devs.push_back(
                fakepair_mkdev(h.devs[i].pd_name, 64034 + i, 0x100 + i, 64134 + i, 0x200 + i));
            for (int s = 0; s < PS_NSIDES; ++s) {
                pairside& p = h.devs[i].pd_side[s];
                p.serial = s == PS_L ? 64034 + i : 64134 + i;
                p.ldev[1] = 1, p.ldev[2] = s == PS_L ? 1 : 2, p.ldev[3] = static_cast<uint8_t>(i);
                p.cfgv3 = 100;
                // CTG, journal and serial numbers differ per device, so a report line shows which
                // device it came from: device 1 prints CTG 11 and JNLG 21.
                p.ctg = static_cast<uint8_t>(10 + i);
                p.jnlgid = static_cast<uint8_t>(20 + i);
                // A script must hold at least one entry, because the hook computes size() - 1,
                // which would wrap on an empty one.
                script[s][i] = {qmread{}};
            }
        }
        fp.after = [this](int side, fakepair_dev* d, lcmd_body* b) {
            // The device index is the distance from the start of fp.devs, so that vector must not
            // be changed once commands are running.
            const int i = static_cast<int>(d - fp.devs.data());
            std::lock_guard<std::mutex> g(mu);
            // Logged before the answer is built, since the answer overwrites the same body bytes
            // that hold the order and the value.
            log.push_back({side, i, b->lb_opcode, b->lb_data[1], lb_getbe(b->lb_data + 5, 4)});
            // Only these two opcodes get a scripted block. Other commands are logged and left as
            // they are, and use up no script entry.
            if (b->lb_opcode != 0x26 && b->lb_opcode != 0x11) return;
            std::vector<qmread>& sc = script[side][i];
            const qmread& r = sc[std::min<size_t>(reads[side][i]++, sc.size() - 1)];
            uint8_t* q = b->lb_data;
            memset(q, 0, 406);
            // Status and bitmap bytes get the same value, as do both promotion bytes below, so a
            // script entry fits either side of the pair.
            q[QM_STATUS] = q[QM_SBITMAP] = r.bitmap;
            q[QM_PPROMO] = q[QM_SPROMO] = r.promo;
            lb_putbe(q + QM_RECV, r.rcv, 4);
            lb_putbe(q + QM_SDFW, r.dfw, 4);
            // Fixed values that no script changes. They come back in the time-out report as
            // LATESTCTQM = 00000077 and COMMITTEDCTQM = 00000066.
            lb_putbe(q + QM_SENT, 0x77, 4);
            lb_putbe(q + QM_CMMT, 0x66, 4);
            // Last of the 406 bytes cleared above; the lock check's result depends on it.
            q[405] = lock;
        };
        connect();
        h.req.rq_type = RQT_SPLIT;
        // Starts at 1, so a 0 found later was written by the routine under test.
        h.g.pg_opval = 1;
    }
    // Drops every node of both lists.
    void clearnodes() {
        for (pairgrp_side& sd : h.g.pg_side) {
            dkcnode* n = sd.nodes.dn_next;
            while (n != &sd.nodes) {
                // The successor is saved before the node is freed. The list is circular and ends
                // at the head embedded in the group, which is not freed but linked back to itself.
                dkcnode* x = n->dn_next;
                free(n);
                n = x;
            }
            sd.nodes.dn_next = sd.nodes.dn_prev = &sd.nodes;
        }
    }
    // Nodes for every device on side s, oldest first, marked unless unmarked.
    void nodes(int s, bool marked = true) {
        // Empties both sides first, so only side s has nodes afterwards and repeated calls do not
        // pile up duplicates.
        clearnodes();
        for (int i = 0; i < N; ++i) {
            dkcnode* n = dkcnode_add(&h.g, s, h.devs[i].pd_side[s].serial, 0, 0, i);
            // A failed assertion here leaves only this helper; the calling test goes on.
            ASSERT_NE(n, nullptr);
            n->dn_mark = marked ? 1 : 0;
        }
    }
    // Replaces the scripts but not the read counters. With one-entry scripts this does not matter,
    // as the index is held at 0; longer scripts need the counters at zero.
    void both(int s, std::vector<qmread> a, std::vector<qmread> b) {
        script[s][0] = std::move(a);
        script[s][1] = std::move(b);
    }
    // (device, marker) of every order 5 sent, in order.
    std::vector<std::pair<int, uint32_t>> commits() {
        std::vector<std::pair<int, uint32_t>> v;
        for (const sent& x : log)
            if (x.opcode == 0x27 && x.order == 5) v.push_back({x.dev, x.value});
        return v;
    }
    int count(uint8_t opcode) {
        int n = 0;
        for (const sent& x : log) n += x.opcode == opcode;
        return n;
    }
};

qmread rcv(uint32_t r) {
    qmread q;
    q.rcv = r;
    return q;
}

}  // namespace

// The designated marker follows the smallest received one while it grows.
TEST_F(commitcase, DesignatesTheSmallestReceivedMarkerAsItGrows) {
    stepclock clk;
    nodes(PS_L);
    // Poll 1 has the minimum of 0x10 and 0x20, so 0x10 goes to both nodes. Poll 2 has 0x18 and
    // 0x20, which raises it to 0x18. Poll 3 finds nothing pending and ends the commit, after two
    // pauses of 100 ms.
    both(PS_L, {rcv(0x10), rcv(0x18), rcv(NONE)}, {rcv(0x20), rcv(0x20), rcv(NONE)});
    h.g.pg_opstate = 1;
    h.req.rq_waitticks = 1000;
    EXPECT_EQ(ctqm_lcommit(&h.g), 0);
    using P = std::pair<int, uint32_t>;
    EXPECT_EQ(commits(), (std::vector<P>{{0, 0x10}, {1, 0x10}, {0, 0x18}, {1, 0x18}}));
    EXPECT_EQ(h.g.pg_opval, 1);      // a designation was made
    EXPECT_EQ(clk.slept_ms(), 200);  // 100 ms pauses for a wait of 300 ticks or more
}

// The first poll's outcomes, by state, type, side and what the nodes report.
TEST_F(commitcase, FirstPollOutcomes) {
    struct row {
        const char* what;
        uint32_t type;
        int side;
        int32_t opstate;
        qmread n0, n1;
        std::vector<uint32_t> designated;  // marker of each order 5, per node
        int32_t opval, endstate;
        const char* line;  // a log line expected ("" none of the three)
    };
    qmread promo0 = rcv(0x10);
    promo0.promo = 0;
    qmread nml = rcv(NONE);
    nml.bitmap = 1;
    // With nothing pending, the incoming state decides: state 1 sends no order and clears
    // pg_opval, while state 0 designates FFFFFFFF on both nodes and keeps it at 1. Types 6 and 8
    // differ here only in the log line. A promotion byte of 0 ends in state 6, and a bitmap of 1
    // on type 6 ends in state 5.
    const row rows[] = {
        {"nothing pending, suspending, plain split",
         6,
         PS_L,
         1,
         rcv(NONE),
         rcv(NONE),
         {},
         0,
         1,
         "local:no commissions. EX_VOLCUR will occur.: purgeflag = 1\n"},
        {"nothing pending, suspending, delete: no line",
         8,
         PS_R,
         1,
         rcv(NONE),
         rcv(NONE),
         {},
         0,
         1,
         ""},
        {"nothing pending, state unknown: FFFFFFFF designated",
         6,
         PS_L,
         0,
         rcv(NONE),
         rcv(NONE),
         {NONE, NONE},
         1,
         0,
         ""},
        {"state 2: a node without a pending marker stops before designating",
         6,
         PS_R,
         2,
         rcv(0x10),
         rcv(NONE),
         {},
         0,
         2,
         "remote:no commissions. EX_VOLCUR will occur.: purgeflag = 2\n"},
        {"-P on a suspending group: nothing to designate",
         5,
         PS_L,
         1,
         rcv(0x10),
         rcv(0x10),
         {},
         0,
         1,
         "local:no commissions. EX_VOLCUR will occur.: purgeflag = 1\n"},
        {"cannot commit",
         6,
         PS_L,
         1,
         promo0,
         promo0,
         {},
         0,
         6,
         "local: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=0\n"},
        {"cannot commit, type 9: no line", 9, PS_R, 1, promo0, promo0, {}, 0, 6, ""},
        {"NML on a P-VOL-side type",
         6,
         PS_L,
         0,
         nml,
         rcv(NONE),
         {},
         0,
         5,
         "local:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x01] on SEQ#:64034 "
         "CTG#:10 JNLG#:20\n"},
        {"NML on the S-VOL-side type 16 is fine",
         16,
         PS_L,
         0,
         nml,
         rcv(NONE),
         {NONE, NONE},
         1,
         0,
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        nodes(r.side);
        both(r.side, {r.n0}, {r.n1});
        log.clear();
        h.req.rq_type = r.type;
        h.req.rq_waitticks = 100;
        // Both fields are results as well as inputs, so the values the previous row left must be
        // overwritten.
        h.g.pg_opval = 1;
        h.g.pg_opstate = r.opstate;
        logcap cap;
        stepclock clk;
        const int rc = r.side == PS_L ? ctqm_lcommit(&h.g) : ctqm_rcommit(&h.g);
        EXPECT_EQ(rc, 0);
        std::vector<uint32_t> got;
        for (auto& c : commits()) got.push_back(c.second);
        EXPECT_EQ(got, r.designated);
        EXPECT_EQ(h.g.pg_opval, r.opval);
        EXPECT_EQ(h.g.pg_opstate, r.endstate);
        // Two nodes were read once each, so the routine decided without a second poll.
        EXPECT_EQ(count(0x26), 2);  // one poll
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        } else {
            // The fragment "commi" occurs in both the "no commissions" and the "cannot commit"
            // lines, so one search rules out both.
            EXPECT_EQ(cap.log.find("commi"), std::string::npos) << cap.log;
        }
    }
}

// Poll interval and time-out by the wait ticks; the report of a time-out.
TEST_F(commitcase, PollIntervalAndTimeOut) {
    // A tick is 10 ms. Waits under 300 ticks, including 0 and -1, pause 10 ms: 400 pending polls
    // sleep 4000 ms. A wait of 720000 pauses 100 ms, so 4 pending polls sleep 400 ms.
    struct row {
        int side;
        int32_t wait;
        int pending;  // polls with a pending marker; -1 always
        int rc;
        int64_t slept;
    } rows[] = {
        {PS_L, 150, -1, EX_EWSTOT, 1500},  // 10 ms polls, ends at 150 ticks
        {PS_R, 150, -1, EX_EWSTOT, 1500},  // the remote report
        {PS_L, 720000, 4, 0, 400},         // 100 ms polls
        {PS_L, 0, 400, 0, 4000},           // never times out
        {PS_R, -1, 400, 0, 4000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.wait);
        nodes(r.side);
        std::vector<qmread> a, b;
        if (r.pending < 0) {
            a = {rcv(0x10)};
            b = {rcv(0x30)};
        } else {
            // The marker stays pending for the given number of polls, then one NONE entry ends the
            // commit. As the last entry repeats, later reads would also find nothing pending.
            a.assign(static_cast<size_t>(r.pending), rcv(0x10));
            b.assign(static_cast<size_t>(r.pending), rcv(0x30));
            a.push_back(rcv(NONE));
            b.push_back(rcv(NONE));
        }
        both(r.side, a, b);
        // Needed because these scripts have several entries. After the first row's roughly 150
        // local reads, the third row would otherwise start at its final NONE entry and finish
        // without sleeping.
        reads[r.side][0] = reads[r.side][1] = 0;
        log.clear();
        h.req.rq_waitticks = r.wait;
        h.g.pg_opval = 1;
        h.g.pg_opstate = 1;
        logcap cap;
        stepclock clk;
        EXPECT_EQ(r.side == PS_L ? ctqm_lcommit(&h.g) : ctqm_rcommit(&h.g), r.rc);
        EXPECT_EQ(clk.slept_ms(), r.slept);
        // The checks below concern the time-out report, which the rows that end normally do not
        // expect.
        if (r.rc != EX_EWSTOT) continue;
        EXPECT_NE(cap.log.find("smallestrcvctqm = 00000010, designatedctqm = 00000010\n"),
                  std::string::npos);
        // The remote report has two spaces after the slash, the local one has one.
        const std::string sep = r.side == PS_L ? " / COMMITTEDCTQM" : " /  COMMITTEDCTQM";
        const int32_t ser = r.side == PS_L ? 64035 : 64135;
        EXPECT_NE(cap.log.find("[Ser#:" + std::to_string(ser) +
                               "/CTG#:11/JNLG#:21] SVOLRCVCTQM = 00000030, SVOLDFWCTQM = 00000000" +
                               sep + " = 00000066, LATESTCTQM = 00000077\n"),
                  std::string::npos)
            << cap.log;
        // One order for each of the two nodes. The smallest received marker stays at 0x10 through
        // all polls, so nothing is sent again.
        EXPECT_EQ(commits().size(), 2u);  // 0x10 once: the designation only grows
    }
}

// The status read sets the state from the combined bytes.
TEST_F(commitcase, StatusReadSetsTheState) {
    // Bitmaps 2 and 2 give state 1, a mix of 2 and 4 gives state 2, and promotion bytes that are
    // not all 1 give state 3 with pg_opval 0. Bitmaps of 1 give state 0, unless attribute 0x80 is
    // set for type 5 on the local side or type 105 on the remote side, which gives state 1.
    struct row {
        uint32_t type;
        int side;
        uint8_t b0, b1, p0, p1;
        uint8_t attr;  // attribute byte of the first node's device
        // Without marked nodes the state is still set from the bytes read, but pg_opval drops to
        // 0.
        bool unmarked;
        int32_t state, opval;
    } rows[] = {
        {6, PS_L, 2, 2, 1, 1, 0, false, 1, 1},      {6, PS_R, 2, 4, 1, 1, 0, false, 2, 1},
        {6, PS_L, 2, 2, 1, 2, 0, false, 3, 0},      {6, PS_L, 1, 1, 1, 1, 0, false, 0, 1},
        {5, PS_L, 1, 1, 1, 1, 0x80, false, 1, 1},   {5, PS_L, 1, 1, 1, 1, 0, false, 0, 1},
        {105, PS_R, 1, 1, 1, 1, 0x80, false, 1, 1}, {105, PS_L, 1, 1, 1, 1, 0x80, false, 0, 1},
        {6, PS_L, 0, 0, 1, 1, 0, false, 1, 1},      {6, PS_L, 2, 2, 1, 1, 0, true, 1, 0},
        {6, PS_L, 2, 2, 0, 0, 0, true, 3, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " side " << r.side << " b " << int{r.b0}
                                        << int{r.b1} << " p " << int{r.p0} << int{r.p1});
        nodes(r.side, !r.unmarked);
        qmread a, b;
        a.bitmap = r.b0, a.promo = r.p0, b.bitmap = r.b1, b.promo = r.p1;
        both(r.side, {a}, {b});
        h.devs[0].pd_side[r.side].attr = r.attr;
        h.req.rq_type = r.type;
        // ctqm_chkstat takes no side argument; it reads the side from here, 1 for local and 0 for
        // remote, the reverse of the PS_L and PS_R indexes.
        h.g.pg_qside = r.side == PS_L ? 1 : 0;
        h.g.pg_opval = 1;
        h.g.pg_opstate = 0;
        logcap cap;
        EXPECT_EQ(ctqm_chkstat(&h.g), 0);
        EXPECT_EQ(h.g.pg_opstate, r.state);
        EXPECT_EQ(h.g.pg_opval, r.opval);
        // New nodes go in behind the list head, so dn_prev of the head is the node added first,
        // that of device 0.
        const dkcnode* first = h.g.pg_side[r.side].nodes.dn_prev;
        EXPECT_EQ(first->dn_devix, 0);
        // dn_cstat holds the bitmap bytes at index side and the promotion bytes at index 2 + side.
        // The entry of the side not queried must stay 0.
        EXPECT_EQ(first->dn_cstat[r.side], r.b0);
        EXPECT_EQ(first->dn_cstat[2 + r.side], r.p0);
        EXPECT_EQ(first->dn_cstat[1 - r.side], 0);
        if (r.p0 == 0) {
            const char* want = r.side == PS_L ? "local:PROMOSTAT[Ser#:64034/CTG#:10/JNLG#:20] = "
                                                "00000000\n"
                                              : "remote:PROMOSTAT[Ser#:64134/CTG#:10:JNLG#:20] = "
                                                "00000000\n";
            EXPECT_NE(cap.log.find(want), std::string::npos) << cap.log;
        }
        // The row with zero bitmaps is a local one, so only the local wording is expected.
        if (r.b0 == 0) {
            EXPECT_NE(cap.log.find("local:BITMAPSTAT[Ser#:64034/CTG#:10/JNLG#:20] = 00000000\n"),
                      std::string::npos);
        }
    }
}

// A failed read ends the walk; the state is judged from what was read.
TEST_F(commitcase, StatusReadFailureEndsTheWalk) {
    nodes(PS_L);
    // Makes the 0x26 read fail with -19. The code comes back unchanged, and the count of 1 below
    // shows that the second node was not tried.
    fp.fail[{5, 0x26}] = -19;
    logcap cap;
    h.g.pg_qside = 1;
    EXPECT_EQ(ctqm_chkstat(&h.g), -19);
    EXPECT_EQ(h.g.pg_opstate, 3);  // nothing read: no committable node
    EXPECT_EQ(h.g.pg_opval, 0);
    EXPECT_EQ(fp.fi.count(5), 1);
}

// The lock check asks device 0 only, and only for the split and delete types.
TEST_F(commitcase, LockCheckAsksDeviceZero) {
    // nodes only for device 1 on the remote side
    clearnodes();
    // The list holds device 1 alone, yet the log must show device 0, which proves that the lock
    // check does not pick its device from the nodes.
    dkcnode* n = dkcnode_add(&h.g, PS_R, 64135, 0, 0, 1);
    n->dn_mark = 1;
    h.g.pg_qside = 0;
    struct row {
        uint32_t type;
        uint8_t lock;
        int rc;
        bool asked;
    } rows[] = {{6, 1, EX_INVVOL, true}, {13, 0, 0, true},  {108, 1, EX_INVVOL, true},
                {9, 1, 0, false},        {16, 1, 0, false}, {17, 1, 0, false}};
    for (const row& r : rows) {
        log.clear();
        lock = r.lock;
        h.req.rq_type = r.type;
        EXPECT_EQ(ctqm_chklock(&h.g), r.rc) << r.type;
        // Asserted rather than expected, because log[0] is indexed next. A size of 1 also shows
        // that the lock query is the only command sent.
        ASSERT_EQ(log.size(), r.asked ? 1u : 0u) << r.type;
        if (r.asked) {
            EXPECT_EQ(log[0].dev, 0);
            EXPECT_EQ(log[0].side, PS_R);
            EXPECT_EQ(log[0].opcode, 0x11);
        }
    }
}

// Order 6 only to marked nodes whose PROMOSTAT was 1; order 8 to every
// marked node.
TEST_F(commitcase, PromotionAndSplitOrders) {
    nodes(PS_L);
    dkcnode* head = &h.g.pg_side[PS_L].nodes;
    // Walking dn_prev from the head visits the nodes in device order, so n0 is device 0 and n1 is
    // device 1.
    dkcnode* n0 = head->dn_prev;
    dkcnode* n1 = n0->dn_prev;
    n0->dn_cstat[2] = 1;
    n1->dn_cstat[2] = 0;
    n1->dn_cstat[3] = 1;  // the remote byte does not count
    h.g.pg_qside = 1;
    ASSERT_EQ(ctqm_setorder_promo(&h.g), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dev, 0);
    EXPECT_EQ(log[0].order, 6);
    log.clear();
    // With n0 unmarked, order 8 must reach device 1 alone, although its local promotion byte is 0:
    // this order goes by the mark and not by the promotion state.
    n0->dn_mark = 0;
    ASSERT_EQ(ctqm_setorder(&h.g), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dev, 1);
    EXPECT_EQ(log[0].order, 8);
}

// Written-out markers: equal pass, unequal give -31 and the report.
TEST_F(commitcase, CurrencyOfTheWrittenOutMarkers) {
    nodes(PS_R);
    h.g.pg_qside = 0;
    qmread a, b;
    a.dfw = b.dfw = 0x40;
    both(PS_R, {a}, {b});
    EXPECT_EQ(ctqm_chkcur(&h.g), 0);
    b.dfw = 0x41;
    // Scripts hold copies of the reads, so changing b has no effect until they are set again.
    both(PS_R, {a}, {b});
    logcap cap;
    EXPECT_EQ(ctqm_chkcur(&h.g), EX_VOLCUR);
    for (const char* line : {"remote:Currency Error about CTQM occurs among the following RAIDs.\n",
                             "SVOLDFWCTQM[Ser#:64134/CTG#:10/JNLG#:20] = 00000040\n",
                             "SVOLDFWCTQM[Ser#:64135/CTG#:11/JNLG#:21] = 00000041\n"})
        EXPECT_NE(cap.log.find(line), std::string::npos) << cap.log;
}
