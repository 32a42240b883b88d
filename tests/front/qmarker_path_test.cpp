// The Q-Marker path of the split and delete routines over the fake pair
// instance: a group of two CTG volumes on two arrays in Q-Marker mode, the
// marker state scripted per read; the order in which the routine reads,
// orders, changes and commits, and what it returns.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "front/groups/pair_dispatch.h"
#include "front/groups/syncpoint_commit.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/front/group_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

// Receive counter that the hook gives to the first read of a device, and that the scripts use
// where a poll finds no marker.
constexpr uint32_t NONE = 0xFFFFFFFFu;

// One scenario: the state both devices start in, what the marker reads answer, and the result,
// commands and log text expected from pairop_exec.
struct qmrow {
    const char* what;
    uint32_t type;
    uint32_t flags;
    sidestate l, r;
    int qside;                  // side in Q-Marker mode (its volumes are the journal volumes)
    uint8_t bitmap;             // BITMAPSTAT of every read
    uint8_t promo;              // PROMOSTAT of every read
    std::vector<uint32_t> rcv;  // SVOLRCVCTQM of the commit's polls; the last repeats
    uint32_t dfw2;              // SVOLDFWCTQM of the second node (the first has 0x40)
    uint8_t after;              // raw status both devices move to once changed or promoted
    int rc;
    // Compared as a whole, so order and number both count. Each word starts with the side, L or R;
    // with two nodes, a step done per node shows as two equal words.
    const char* trace;
    const char* line;
};

// Turns a qmrow into two devices and a hook that answers marker reads and moves statuses as
// commands arrive. The hook reads the row through a pointer, so the row must outlive each command
// sent.
struct qmcase : groupcase {
    // Held by the hook while it counts reads and changes both devices. setup writes the same data
    // without it, so it must run while no command is under way.
    std::mutex mu;
    const qmrow* row = nullptr;
    int polls[2] = {};  // GETCTQMDATA reads per device

    void setup(const qmrow& r) {
        row = &r;
        fp.devs.clear();
        // The counts decide which scripted value a read gets, so each row has to start from zero.
        polls[0] = polls[1] = 0;
        for (int k = 0; k < 2; ++k) {
            // The reference is used up before the next add, which puts another device into the
            // same container.
            fakepair_dev& d = add(r.l, r.r);
            d.showpair[r.qside][42] |= 0x80;  // journal volume: ASYNC, collected
            d.cfg[r.qside].attr = 1;          // Q-Marker mode
            // two arrays on the Q-Marker side: two nodes
            d.cfg[r.qside].serial += 2 * k;
        }
        fp.after = [this](int side, fakepair_dev* d, lcmd_body* b) {
            std::lock_guard<std::mutex> g(mu);
            // The index comes from the device's position in fp.devs, so the container must not
            // grow or be reordered while a routine runs.
            const int i = static_cast<int>(d - fp.devs.data());
            // Commands that count as changing the pair: opcodes 0x12 and 0x13, and 0x27 when its
            // second data byte is 6. Other 0x27 orders leave the status as it is.
            const bool change = b->lb_opcode == 0x12 || b->lb_opcode == 0x13 ||
                                (b->lb_opcode == 0x27 && b->lb_data[1] == 6);
            if (change) {
                // The first such command moves both devices on both sides at once, so a wait that
                // follows finds the whole group in the new status.
                for (fakepair_dev& x : fp.devs)
                    for (int s = 0; s < PS_NSIDES; ++s) x.showpair[s][0] = row->after;
            }
            // Only opcode 0x26 gets marker data; the answers to other commands stay untouched.
            if (b->lb_opcode != 0x26) return;
            (void)side;
            uint8_t* q = b->lb_data;
            // Fields that the row does not script read as zero instead of what the buffer held
            // before.
            memset(q, 0, 406);
            q[QM_STATUS] = q[QM_SBITMAP] = row->bitmap;
            q[QM_PPROMO] = q[QM_SPROMO] = row->promo;
            // the status read is the first read; the commit's polls follow
            const int poll = polls[i]++ - 1;
            // With rcv {0x10, NONE}, a device's first read has poll -1 and gets NONE, the second
            // gets 0x10, and the third and later ones get NONE. rcv must hold at least one value,
            // since size() - 1 would wrap on an empty one.
            const uint32_t rcv =
                poll < 0 ? NONE : row->rcv[std::min<size_t>(poll, row->rcv.size() - 1)];
            lb_putbe(q + QM_RECV, rcv, 4);
            // The first device keeps 0x40, so dfw2 alone decides whether the nodes agree: 0x40 is
            // equal, 0x41 gives the currency error of the swap suspend row.
            lb_putbe(q + QM_SDFW, i == 0 ? 0x40 : row->dfw2, 4);
        };
    }
};

}  // namespace

// The reads decide the path. Bitmap 2 with promo 1 commits and promotes without a split command,
// bitmap 1 with promo 1 orders and splits first and still ends in EX_VOLCUR, and promo 0 leaves
// out the commit. The swap suspend rows send the same commands and differ only in the counters of
// their last two reads.
TEST_F(qmcase, CallOrderAndResult) {
    // The built-in routines have to be in place, because pairop_exec is meant to run the real ones
    // here.
    pairop_reset();
    const qmrow rows[] = {
        {"NSUS: the commit and the promotion split the group",
         RQT_SPLIT,
         0,
         P(RAW_PAIR),
         S(RAW_PAIR),
         PS_L,
         2,
         1,
         {0x10, NONE},
         0x40,
         RAW_PSUS,
         0,
         "LQ LQ LK LQ LQ LO5 LO5 LQ LQ LO6 LO6",
         ""},
        {"NML: orders and splits per node, nothing committed: -31",
         RQT_SPLIT,
         0,
         P(RAW_PAIR),
         S(RAW_PAIR),
         PS_L,
         1,
         1,
         {NONE},
         0x40,
         RAW_PSUS,
         EX_VOLCUR,
         "LQ LQ LK LO8 LO8 LS LS LQ LQ LO6 LO6",
         "local:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x01]"},
        {"not committable: the state's line and -31",
         RQT_SPLIT,
         0,
         P(RAW_PAIR),
         S(RAW_PAIR),
         PS_L,
         1,
         0,
         {NONE},
         0x40,
         RAW_PSUS,
         EX_VOLCUR,
         "LQ LQ LO8 LO8 LS LS",
         "No-commission happens because CTG/JNLG could not be committed in the beginning, and "
         "EX_VOLCUR occurs from no-commission.\n"},
        {"build only: no commit, no wait",
         RQT_SPLIT,
         RQF_BUILDONLY,
         P(RAW_PAIR),
         S(RAW_PAIR),
         PS_L,
         2,
         1,
         {0x10},
         0x40,
         RAW_PSUS,
         0,
         "",
         ""},
        {"remote P-VOLs: the remote list",
         RQT_SPLIT,
         0,
         S(RAW_PAIR),
         P(RAW_PAIR),
         PS_R,
         2,
         1,
         {0x20, NONE},
         0x40,
         RAW_PSUS,
         0,
         "RQ RQ RK RQ RQ RO5 RO5 RQ RQ RO6 RO6",
         ""},
        {"swap suspend: written-out markers equal",
         RQT_SWAP_SUSPEND,
         0,
         S(RAW_PAIR),
         P(RAW_PAIR),
         PS_L,
         1,
         0,
         {NONE},
         0x40,
         RAW_SSWS,
         0,
         "LQ LQ LO8 LO8 LS LS LQ LQ",
         ""},
        {"swap suspend: written-out markers differ",
         RQT_SWAP_SUSPEND,
         0,
         S(RAW_PAIR),
         P(RAW_PAIR),
         PS_L,
         1,
         0,
         {NONE},
         0x41,
         RAW_SSWS,
         EX_VOLCUR,
         "LQ LQ LO8 LO8 LS LS LQ LQ",
         "local:Currency Error about CTQM occurs among the following RAIDs.\n"},
        {"delete, NSUS in PSUS: ordered and deleted, no currency step",
         RQT_DELETE_S,
         0,
         P(RAW_PSUS),
         S(RAW_PSUS),
         PS_L,
         2,
         0,
         {NONE},
         0x40,
         RAW_SMPL,
         0,
         "LQ LQ LO8 LO8 LD LD",
         ""},
        {"delete, NSUS in PSUE: neither ordered nor deleted, the wait for SMPL times out",
         RQT_DELETE_S,
         0,
         P(RAW_PSUE),
         S(RAW_PSUE),
         PS_L,
         2,
         0,
         {NONE},
         0x40,
         RAW_SMPL,
         EX_EWSTOT,
         "LQ LQ",
         ""},
    };
    for (const qmrow& r : rows) {
        SCOPED_TRACE(r.what);
        setup(r);
        req.rq_type = r.type;
        // Assigned afresh for each row because a routine works on this same record and may leave
        // flags set in it.
        req.rq_flags = r.flags;
        // 100 ticks are one second on the stepped clock, enough to let the PSUE delete run into
        // EX_EWSTOT.
        req.rq_waitticks = 100;
        // The fake instance keeps the commands of earlier rows, so the trace starts at this count.
        const size_t before = sent();
        logcap cap;
        stepclock clk;
        EXPECT_EQ(pairop_exec("twinseize", &req), r.rc);
        EXPECT_EQ(trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
    // The hook points at a row of the local array, so it is dropped before the array goes away.
    fp.after = nullptr;
}

// The cascaded split and delete on the remote side: the split orders every
// qualifying node, the delete only the first.
TEST_F(qmcase, CascadedCallOrder) {
    // Types 106 and 108 are the split and delete types 6 and 8 plus 100. The local side is SMPL in
    // each row, so the traces hold remote commands only. The cascaded delete sends RO8 once, where
    // the plain delete sends LO8 to both nodes.
    pairop_reset();
    const qmrow rows[] = {
        {"cascaded split, NML: an order per node, then the splits",
         106,
         0,
         SMPL,
         P(RAW_PAIR),
         PS_R,
         1,
         1,
         {NONE},
         0x40,
         RAW_PSUS,
         EX_VOLCUR,
         "RQ RQ RK RO8 RO8 RS RS RQ RQ RO6 RO6",
         ""},
        {"cascaded split, build only: no Q-Marker path, no currency report",
         106,
         RQF_BUILDONLY,
         SMPL,
         P(RAW_PAIR),
         PS_R,
         1,
         1,
         {NONE},
         0x40,
         RAW_PSUS,
         0,
         "",
         ""},
        {"cascaded delete, NSUS in PSUS: one order, both deleted",
         108,
         0,
         SMPL,
         P(RAW_PSUS),
         PS_R,
         2,
         0,
         {NONE},
         0x40,
         RAW_SMPL,
         0,
         "RQ RQ RO8 RD RD",
         ""},
        {"cascaded delete, build only: nothing",
         108,
         RQF_BUILDONLY,
         SMPL,
         P(RAW_PSUS),
         PS_R,
         2,
         0,
         {NONE},
         0x40,
         RAW_SMPL,
         0,
         "",
         ""},
    };
    for (const qmrow& r : rows) {
        SCOPED_TRACE(r.what);
        setup(r);
        req.rq_type = r.type;
        req.rq_flags = r.flags;
        req.rq_waitticks = 100;
        const size_t before = sent();
        logcap cap;
        stepclock clk;
        EXPECT_EQ(pairop_exec("twinseize", &req), r.rc) << cap.log;
        EXPECT_EQ(trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
    fp.after = nullptr;
}
