// Pair states of the simulated array: the SHOWPAIR answer of declared and
// undeclared volumes, the declaration and control lines, and the control
// socket with its client (in process and as `arraysim -ctl`).
#include "arraysim/pair_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arraysim/control_socket.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "protocol/command_bodies.h"
#include "protocol/showpair_answer.h"
#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

namespace {

class PairState : public ::testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        asim_array_cfg c = asim_defaults(64034);
        arr = asim_addarray(&c);
        ASSERT_EQ(arr, 0);
        asim_cmddev_cfg d{};
        d.ldev = 0;
        d.vserial = -1;
        ASSERT_EQ(asim_addcmddev(arr, &d), 0);
        dev = asim_findcmddev(64034, 0);
        for (int32_t l : {1, 2, 0x120, 0x121}) {
            asim_ldev_cfg m{l, 0, -1, 0, l};
            ASSERT_EQ(asim_addldev(arr, &m), 0);
        }
    }
    void TearDown() override { asim_reset(); }

    int decl(const std::string& line) {
        std::string copy = line;
        std::vector<const char*> w;
        for (char* t = strtok(copy.data(), " "); t != nullptr; t = strtok(nullptr, " "))
            w.push_back(t);
        char why[256] = "";
        const int rc = asim_declpair(static_cast<int>(w.size()), w.data(), why, sizeof why);
        last_why = why;
        return rc;
    }
    std::string ctl(const std::string& line) {
        char reply[4096];
        asim_control(arr, line.c_str(), reply, sizeof reply);
        return reply;
    }
    // SHOWPAIR of (LDEV, MU, kind) in the path form: status and data area.
    uint32_t showpair(int ldev, int mu, int lcopy, uint8_t* data) {
        uint8_t b[512] = {0,
                          0,
                          static_cast<uint8_t>(ldev),
                          static_cast<uint8_t>(mu),
                          static_cast<uint8_t>(0x40 | lcopy),
                          32,
                          static_cast<uint8_t>(ldev >> 8),
                          static_cast<uint8_t>(ldev)};
        lb_putbe(b + 8 + 12, 64034, 4);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        const uint32_t st = asim_scsi(dev, cdb, 10, 0, b, 512, &xfer, sense, &senselen);
        lastkey = senselen > 2 ? sense[2] & 0x0F : 0;
        if (st != 0) return st;
        cdb[0] = 0x28;
        const uint32_t r = asim_scsi(dev, cdb, 10, 1, b, 512, &xfer, sense, &senselen);
        std::memcpy(data, b + 8, 504);
        return r;
    }
    // GETLDEV of (port, target, LUN) in the path form: status and data area.
    uint32_t getldev(int port, int targ, int lun, uint8_t* data) {
        uint8_t b[512] = {static_cast<uint8_t>(port),
                          static_cast<uint8_t>(targ),
                          static_cast<uint8_t>(lun),
                          0,
                          0x40,
                          160};
        lb_putbe(b + 8, 64034, 4);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        const uint32_t st = asim_scsi(dev, cdb, 10, 0, b, 512, &xfer, sense, &senselen);
        if (st != 0) return st;
        cdb[0] = 0x28;
        const uint32_t r = asim_scsi(dev, cdb, 10, 1, b, 512, &xfer, sense, &senselen);
        std::memcpy(data, b + 8, 504);
        return r;
    }
    int arr = -1;
    int dev = -1;
    int lastkey = 0;
    std::string last_why;
};

}  // namespace

TEST_F(PairState, RemoteCopyPairAnswersItsDeclaration) {
    ASSERT_EQ(decl("pair 64034 1 0 tulv P PAIR 64035 1 fence data ctg 5 minap 2"), 0) << last_why;
    ASSERT_EQ(decl("pair 64034 2 1 tulv S PSUS 64035 9 fence async"), 0) << last_why;
    uint8_t d[504];
    ASSERT_EQ(showpair(1, 0, 0, d), 0u);
    EXPECT_EQ(sp_status(d), SPST_PAIR);
    EXPECT_EQ(sp_attr(sp_status(d), d), SPATTR_PVOL);
    EXPECT_EQ(sp_fence(d), SPFENCE_DATA);
    EXPECT_EQ(d[SP_LDEVLOW], 1);
    EXPECT_EQ(d[SP_CTGID], 5);
    EXPECT_EQ(d[SP_MINAP], 2);
    EXPECT_EQ(lb_getbe(d + SP_PLDEV, 2), 1u);
    EXPECT_EQ(lb_getbe(d + SP_SLDEV, 2), 1u);

    ASSERT_EQ(showpair(2, 1, 0, d), 0u);
    EXPECT_EQ(sp_attr(sp_status(d), d), SPATTR_SVOL);
    EXPECT_EQ(sp_fence(d), SPFENCE_ASYNC);
    EXPECT_EQ(d[SP_LDEVLOW], 9);  // the P-VOL's low byte at 2; an S-VOL's own at 3
    EXPECT_EQ(d[SP_LDEVLOW + 1], 2);
    EXPECT_EQ(lb_getbe(d + SP_PLDEV, 2), 9u);

    // Held without a pair: SMPL; another MU or kind of a paired LDEV too.
    for (auto [ldev, mu, lc] : {std::tuple{0x120, 0, 0}, {1, 1, 0}, {1, 0, 1}}) {
        ASSERT_EQ(showpair(ldev, mu, lc, d), 0u);
        EXPECT_EQ(d[SP_STATUS], 0);
        EXPECT_EQ(d[SP_LDEVLOW], ldev & 0xFF);
    }
    // An LDEV the array does not hold is refused.
    EXPECT_EQ(showpair(0x300, 0, 0, d), 2u);
    EXPECT_EQ(lastkey, 5);
}

// What the pair operations read of a pair: both serials, both LDEV low
// bytes, the own volume's address, the journal id and the two identities.
TEST_F(PairState, RemoteCopyAnswerCarriesSerialsAddressJournalAndIdentities) {
    ASSERT_EQ(decl("pair 64034 2 0 tulv S PAIR 64035 9 jnl 4"), 0) << last_why;
    uint8_t d[504];
    ASSERT_EQ(showpair(2, 0, 0, d), 0u);
    const uint8_t ser64035[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                  0xF0, 0xF6, 0xF4, 0xF0, 0xF3, 0xF5};
    EXPECT_EQ(0, memcmp(d + SP_PSERIAL, ser64035, 12));  // the P-VOL's array first
    EXPECT_EQ(d[SP_SSERIAL + 9], 0xF0);
    EXPECT_EQ(d[SP_SSERIAL + 10], 0xF3);
    EXPECT_EQ(d[SP_SSERIAL + 11], 0xF4);
    EXPECT_EQ(d[SP_LDEVLOW], 9);
    EXPECT_EQ(d[SP_LDEVLOW + 1], 2);
    EXPECT_EQ(d[SP_SPATH + 2], 2);  // the S-VOL's own LUN; the partner's path is not known
    EXPECT_EQ(d[SP_PPATH + 2], 0);
    EXPECT_EQ(d[SP_JNLID], 4);
    EXPECT_EQ(d[SP_ASYNC] & SP_ASYNC_FENCE, SP_ASYNC_FENCE);  // a journal volume
    EXPECT_EQ(d[SP_PIDENT], 0x60);
    EXPECT_EQ(lb_getbe(d + SP_PIDENT + 4, 4), 64035u);
    EXPECT_EQ(lb_getbe(d + SP_PIDENT + 10, 2), 9u);
    EXPECT_EQ(lb_getbe(d + SP_SIDENT + 4, 4), 64034u);
    EXPECT_EQ(lb_getbe(d + SP_SIDENT + 10, 2), 2u);
    EXPECT_NE(decl("pair 64034 1 0 tulv P PAIR 64035 1 jnl 300"), 0);
}

TEST_F(PairState, GetLdevCarriesCapacityPartitionAndIdentifier) {
    uint8_t d[504];
    ASSERT_EQ(getldev(0, 0, 1, d), 0u);
    EXPECT_EQ(lb_getbe(d, 2), 1u);
    EXPECT_EQ(lb_getbe(d + 2, 2), 1u);
    EXPECT_EQ(lb_getbe(d + 276, 4), 0x200000u);  // capacity bytes of the size check
    EXPECT_EQ(lb_getbe(d + 352, 4), 0x200000u);
    EXPECT_EQ(lb_getbe(d + 356, 4), 0x200000u);
    EXPECT_EQ(lb_getbe(d + 402, 2), 0u);
    EXPECT_EQ(lb_getbe(d + 382, 2), 0u);
    EXPECT_EQ(d[452], 0x60);
    EXPECT_EQ(lb_getbe(d + 456, 4), 64034u);
    EXPECT_EQ(lb_getbe(d + 462, 2), 1u);
    EXPECT_EQ(lb_getbe(d + 268, 2), 0u);  // no host group: no host-group LUN
}

TEST_F(PairState, LocalCopyAnswersCarryPathsAndTheMuHint) {
    ASSERT_EQ(decl("pair 64034 0x121 3 wexpan S RCPY 64034 288"), 0) << last_why;
    uint8_t d[504];
    ASSERT_EQ(showpair(289, 3, 1, d), 0u);
    EXPECT_EQ(d[SP_STATUS], SPST_COPY);
    EXPECT_EQ(sp_status(d), SPST_RCPY);
    EXPECT_EQ(d[SP_MUHINT], 4);
    EXPECT_EQ(d[SP_PPATH + 2], 0x20);  // LUN of LDEV 0x120, low byte first
    EXPECT_EQ(d[SP_PPATH + 3], 0x01);
    EXPECT_EQ(d[SP_SPATH + 2], 0x21);

    EXPECT_EQ(ctl("pair 289 3 wexpan PDUB"), "ok");
    ASSERT_EQ(showpair(289, 3, 1, d), 0u);
    EXPECT_EQ(sp_status(d), SPST_PDUB);
    EXPECT_EQ(sp_pollstatus(d), SPST_PDUB);
}

TEST_F(PairState, ControlLinesChangeDeclaredPairsOnly) {
    ASSERT_EQ(decl("pair 64034 1 0 tulv P PAIR 64035 1"), 0);
    struct row {
        const char* line;
        const char* reply;  // prefix
    } rows[] = {
        {"pair 1 0 tulv PSUE", "ok"},
        {"pair 1 0 tulv 13", "ok"},
        {"fence 1 0 tulv status", "ok"},
        {"counters 1 0 tulv 1 2 3 4", "ok"},
        {"fail 3", "ok"},
        {"fail 0", "ok"},
        {"show", "ok\n1 0 tulv P PFUS(13) 64035 1 fence status ctg 0 minap 0 counters 1 2 3 4\n"},
        {"pair 2 0 tulv PSUE", "error: no pair declared on that volume"},
        {"pair 1 0 tulv BROKEN", "error: bad status 'BROKEN'"},
        {"pair 1 0 tulv 15", "error: bad status '15'"},
        {"pair 1 0 mirror PSUE", "error: bad kind 'mirror'"},
        {"pair 1 x tulv PSUE", "error: bad MU 'x'"},
        {"fence 1 0 tulv sometimes", "error: bad fence 'sometimes'"},
        {"counters 1 0 tulv 1 2 3", "error: counters: wrong number of words"},
        {"fail -1", "error: bad count '-1'"},
        {"resync 1 0 tulv", "error: unknown word 'resync'"},
        {"", "error: empty line"},
    };
    for (const row& r : rows)
        EXPECT_EQ(ctl(r.line).rfind(r.reply, 0), 0u) << r.line << ": " << ctl("show");
    uint8_t d[504];
    ASSERT_EQ(showpair(1, 0, 0, d), 0u);
    EXPECT_EQ(d[SP_STATUS], SPST_PFUS);
    EXPECT_EQ(sp_fence(d), SPFENCE_STATUS);
    EXPECT_EQ(lb_getbe(d + SP_CFEC, 4), 1u);
    EXPECT_EQ(lb_getbe(d + SP_MNEC, 4), 2u);
    EXPECT_EQ(lb_getbe(d + SP_SCEC, 4), 3u);
    EXPECT_EQ(lb_getbe(d + SP_BNEC, 4), 4u);

    EXPECT_EQ(decl("pair 64034 1 0 tulv P PAIR 64035 1"), -1);
    EXPECT_EQ(last_why, "pair already declared on that volume");
    EXPECT_EQ(decl("pair 99 1 0 tulv P PAIR 64035 1"), -1);
    EXPECT_EQ(decl("pair 64034 1 4 tulv P PAIR 64035 1"), -1);
    EXPECT_EQ(decl("pair 64034 1 0 tulv X PAIR 64035 1"), -1);
    EXPECT_EQ(decl("pair 64034 1 0 tulv P PAIR 64035 1 fence"), -1);
}

TEST_F(PairState, FailedCommandsEndAsIoErrorsThenServeAgain) {
    EXPECT_EQ(ctl("fail 2"), "ok");
    uint8_t d[504];
    EXPECT_EQ(showpair(1, 0, 0, d), 2u);
    EXPECT_EQ(lastkey, 0x0B);
    EXPECT_EQ(showpair(1, 0, 0, d), 2u);
    EXPECT_EQ(showpair(1, 0, 0, d), 0u);
}

TEST_F(PairState, ControlSocketAnswersTheArraysClient) {
    tmproot root;
    char why[256] = "";
    ASSERT_EQ(asim_ctlstart(why, sizeof why), 0) << why;
    ASSERT_EQ(decl("pair 64034 1 0 tulv P PAIR 64035 1"), 0);
    char reply[4096];
    EXPECT_EQ(asim_ctlsend(64034, "pair 1 0 tulv PSUE", reply, sizeof reply, 2000), 0) << reply;
    EXPECT_EQ(asim_ctlsend(64034, "pair 1 0 tulv NOPE", reply, sizeof reply, 2000), 1);
    EXPECT_STREQ(reply, "error: bad status 'NOPE'");
    EXPECT_EQ(asim_ctlsend(64035, "show", reply, sizeof reply, 2000), 2);

    runres ok =
        ppevt_runas(ppevt_bin("arraysim"), "arraysim", {"-ctl", "64034", "show"}, root.dir());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "1 0 tulv P PSUE(6) 64035 1 fence never ctg 0 minap 0 counters 0 0 0 0\n");
    runres bad =
        ppevt_runas(ppevt_bin("arraysim"), "arraysim", {"-ctl", "64034", "pair", "1"}, root.dir());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "arraysim: error: pair: wrong number of words\n");
    runres none =
        ppevt_runas(ppevt_bin("arraysim"), "arraysim", {"-ctl", "64099", "show"}, root.dir());
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no array 64099 answered within 2 s"), std::string::npos) << none.err;
    asim_ctlstop();
}

TEST_F(PairState, SimulationFileDeclaresPairs) {
    std::string why;
    EXPECT_EQ(asim_loadline("pair 64034 1 0 tulv P PAIR 64035 1 fence status  # d1", &why), 0)
        << why;
    EXPECT_EQ(ctl("show").rfind("ok\n1 0 tulv P PAIR(2) 64035 1 fence status", 0), 0u);
    EXPECT_EQ(asim_loadline("pair 64034 2 0 tulv P PAIR 64035 1 fence sometimes", &why), -1);
    EXPECT_EQ(why, "bad option 'fence sometimes'");
    EXPECT_EQ(asim_loadline("pair 64034 2 0 tulv P", &why), -1);
}
