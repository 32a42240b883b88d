// Consistency groups of the simulated array, through its command device: the
// sequence table with its drain per page-0 read and the pages by CTGID, the
// Q-Marker state and orders with their trailer check, the declarations and
// the control lines.
#include "arraysim/consistency_groups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "arraysim/array_state.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "protocol/command_bodies.h"
#include "protocol/sequence_qmarker.h"
#include "protocol/showpair_answer.h"

namespace {

class CtgState : public ::testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        for (const char* l :
             {"array 64034", "cmddev 64034 0", "ldev 64034 3 CL1-A 0 3", "ldev 64034 1 CL1-A 0 1",
              "pair 64034 3 0 tulv P PAIR 64035 3 fence async ctg 5",
              "pair 64034 1 0 tulv P PAIR 64035 1", "ctg 64034 5 head 1000 applied 990 drain 4",
              "ctg 64034 70 state 1 inc 3 head 7 applied 7"}) {
            std::string why;
            ASSERT_EQ(asim_loadline(l, &why), 0) << l << ": " << why;
        }
        dev_ = asim_findcmddev(64034, 0);
    }
    void TearDown() override { asim_reset(); }

    // One command of code on LDEV ldev in the path form, with the data area
    // given (serial placed by code); the SCSI status of the write, and the
    // answer's data area in data unless write-only.
    uint32_t cmd(int code, int ldev, uint8_t* data, bool readback = true) {
        uint8_t b[512] = {0,
                          0,
                          static_cast<uint8_t>(ldev),
                          0,
                          0x40,
                          static_cast<uint8_t>(code),
                          static_cast<uint8_t>(ldev >> 8),
                          static_cast<uint8_t>(ldev)};
        std::memcpy(b + 8, data, 504);
        lb_putbe(b + 8 + (code == QMO_CODE ? 12 : 0), 64034, 4);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        const uint32_t st = asim_scsi(dev_, cdb, 10, 0, b, 512, &xfer, sense, &senselen);
        if (st != 0 || !readback) return st;
        cdb[0] = 0x28;
        const uint32_t r = asim_scsi(dev_, cdb, 10, 1, b, 512, &xfer, sense, &senselen);
        std::memcpy(data, b + 8, 504);
        return r;
    }
    std::string ctl(const std::string& line) {
        char reply[4096];
        asim_control(0, line.c_str(), reply, sizeof reply);
        return reply;
    }
    int dev_ = -1;
};

const uint8_t* entry(const uint8_t* d, int e) {
    return d + SEQ_ENTRIES + e * SEQ_ENTSZ;
}

}  // namespace

TEST_F(CtgState, SequenceTableDrainsOnPageZeroOnly) {
    uint8_t d[504] = {};
    ASSERT_EQ(cmd(SEQ_CODE, 3, d), 0u);
    EXPECT_EQ(d[SEQ_CTGID], 5);
    EXPECT_NE(d[SEQ_INCTG], 0);
    EXPECT_EQ(lb_getbe(d + SEQ_CURSEQ, 4), 1000u);
    EXPECT_EQ(entry(d, 5)[SEQ_ENT_STATE], 1);
    EXPECT_EQ(entry(d, 5)[SEQ_ENT_INC], 1);
    EXPECT_EQ(lb_getbe(entry(d, 5) + SEQ_ENT_SEQ, 4), 994u);
    // Page 1 holds CTGID 70 at entry 6 and moves nothing.
    std::memset(d, 0, sizeof d);
    ASSERT_EQ(cmd(SEQ_CODE + 1, 3, d), 0u);
    EXPECT_EQ(entry(d, 6)[SEQ_ENT_INC], 3);
    EXPECT_EQ(lb_getbe(entry(d, 6) + SEQ_ENT_SEQ, 4), 7u);
    EXPECT_EQ(entry(d, 5)[SEQ_ENT_STATE], 0);
    // Never past the head: 998, then 1000, then 1000.
    for (uint32_t want : {998u, 1000u, 1000u}) {
        std::memset(d, 0, sizeof d);
        ASSERT_EQ(cmd(SEQ_CODE, 3, d), 0u);
        EXPECT_EQ(lb_getbe(entry(d, 5) + SEQ_ENT_SEQ, 4), want);
    }
    // A volume outside any declared CTG.
    std::memset(d, 0, sizeof d);
    ASSERT_EQ(cmd(SEQ_CODE, 1, d), 0u);
    EXPECT_EQ(d[SEQ_INCTG], 0);
}

TEST_F(CtgState, OrdersMoveTheMarkersAndAreKeptPerVolume) {
    uint8_t d[504] = {};
    d[QMO_ORDER] = QMO_RUN;
    lb_putbe(d + QMO_MARKER, 9, 4);
    // Without the 0xFF trailer the array refuses the order.
    EXPECT_EQ(cmd(QMO_CODE, 3, d, false), 2u);
    std::memset(d + QMO_TRAILER, 0xFF, 4);
    EXPECT_EQ(cmd(QMO_CODE, 3, d, false), 0u);
    d[QMO_ORDER] = QMO_COMMIT;
    lb_putbe(d + QMO_MARKER, 8, 4);
    EXPECT_EQ(cmd(QMO_CODE, 3, d, false), 0u);
    EXPECT_EQ(ctl("show orders 3"),
              "ok\norder 2 value 0 marker 0x00000009\norder 5 value 0 marker 0x00000008\n");

    uint8_t s[504] = {};
    ASSERT_EQ(cmd(QM_CODE, 3, s), 0u);
    EXPECT_EQ(s[QM_STATUS], 1);
    EXPECT_EQ(lb_getbe(s + QM_SENT, 4), 9u);
    EXPECT_EQ(lb_getbe(s + QM_CMMT, 4), 8u);
    EXPECT_EQ(lb_getbe(s + QM_RECV, 4), 9u);  // a read moves received to sent

    std::memset(d, 0, sizeof d);
    std::memset(d + QMO_TRAILER, 0xFF, 4);
    d[QMO_ORDER] = QMO_SUSPEND;
    d[QMO_VALUE] = 8;
    EXPECT_EQ(cmd(QMO_CODE, 3, d, false), 0u);
    ASSERT_EQ(cmd(QM_CODE, 3, s), 0u);
    EXPECT_EQ(s[QM_STATUS], 4);
}

// Commit mode: the received marker moves one step per read and is pending
// until an order 5 commits it; then it reads 0xFFFFFFFF.
TEST_F(CtgState, CommitModeMarkersAdvancePerReadUntilCommitted) {
    ASSERT_EQ(ctl("ctg 5 sent 3"), "ok");
    ASSERT_EQ(ctl("ctg 5 commit 1"), "ok");
    auto read = [&] {
        uint8_t s[504] = {};
        EXPECT_EQ(cmd(QM_CODE, 3, s), 0u);
        EXPECT_EQ(s[QM_PPROMO], 1);
        EXPECT_EQ(s[QM_SPROMO], 1);
        EXPECT_EQ(s[QM_SBITMAP], s[QM_STATUS]);
        return std::make_pair(lb_getbe(s + QM_RECV, 4), lb_getbe(s + QM_SDFW, 4));
    };
    auto commit = [&](uint32_t m) {
        uint8_t d[504] = {};
        std::memset(d + QMO_TRAILER, 0xFF, 4);
        d[QMO_ORDER] = QMO_COMMIT;
        lb_putbe(d + QMO_MARKER, m, 4);
        ASSERT_EQ(cmd(QMO_CODE, 3, d, false), 0u);
    };
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(read(), P(1, 0));
    EXPECT_EQ(read(), P(2, 0));  // still pending: not committed
    commit(2);
    EXPECT_EQ(read(), P(3, 2));
    EXPECT_EQ(read(), P(3, 2));  // the sent marker is reached
    commit(0xFFFFFFFFu);         // what was received
    EXPECT_EQ(read(), P(0xFFFFFFFFu, 3));
    // the promotion splits the group's pairs, the others stay
    uint8_t d[504] = {};
    std::memset(d + QMO_TRAILER, 0xFF, 4);
    d[QMO_ORDER] = QMO_SUSPEND;
    ASSERT_EQ(cmd(QMO_CODE, 3, d, false), 0u);
    for (const asim_pair& p : asim_st.arrs[asim_find(64034)].pairs)
        EXPECT_EQ(p.status, p.ldev == 3 ? SPST_PSUS : SPST_PAIR) << p.ldev;
    // out of commit mode a read moves received to sent at once, as before
    ASSERT_EQ(ctl("ctg 5 commit 0"), "ok");
    ASSERT_EQ(ctl("ctg 5 sent 7"), "ok");
    uint8_t s[504] = {};
    ASSERT_EQ(cmd(QM_CODE, 3, s), 0u);
    EXPECT_EQ(lb_getbe(s + QM_RECV, 4), 7u);
    EXPECT_EQ(s[QM_PPROMO], 0);
}

TEST_F(CtgState, DeclarationsAndControlLines) {
    std::string why;
    EXPECT_EQ(asim_loadline("ctg 64099 5", &why), -1);
    EXPECT_EQ(asim_loadline("ctg 64034 5", &why), -1);  // twice
    EXPECT_EQ(asim_loadline("ctg 64034 6 colour 1", &why), -1);
    EXPECT_EQ(asim_loadline("array 64034 maxctg 256", &why), 0);
    EXPECT_EQ(asim_array(0)->maxctg, 256);
    // the array line's MU limits (a three-site cascade needs journal MU 2)
    EXPECT_EQ(asim_loadline("array 64034 maxmu 4 3", &why), 0);
    EXPECT_EQ(asim_array(0)->maxtulv, 4);
    EXPECT_EQ(asim_array(0)->maxkesp, 3);
    EXPECT_EQ(asim_loadline("array 64034 maxmu 4", &why), -1);
    EXPECT_EQ(ctl("ctg 5 head 2000"), "ok");
    EXPECT_EQ(ctl("ctg 5 lock 1"), "ok");
    EXPECT_EQ(ctl("ctg 6 head 1"), "error: no CTG '6'");
    EXPECT_EQ(ctl("ctg 5 inc 256"), "error: bad field 'inc 256'");
    uint8_t s[504] = {};
    ASSERT_EQ(cmd(QM_CODE, 3, s), 0u);
    EXPECT_EQ(s[QM_LOCK], 1);
    uint8_t d[504] = {};
    ASSERT_EQ(cmd(SEQ_CODE, 3, d), 0u);
    EXPECT_EQ(lb_getbe(d + SEQ_CURSEQ, 4), 2000u);
}
