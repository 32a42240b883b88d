// The shared pair model of the simulated arrays: two arrays of one process
// hold the halves of a pair, and a CREATEPAIR / SUSPPAIR / ERASEPAIR block
// written to one of them moves both (or is refused with sense key 5 and
// changes nothing); the copy delay counted in status reads; the control
// words of the model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arraysim/array_state.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/showpair_answer.h"

namespace {

constexpr int32_t PSER = 64034, SSER = 64035;

class PairModel : public ::testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        for (int32_t serial : {PSER, SSER}) {
            asim_array_cfg c = asim_defaults(serial);
            const int arr = asim_addarray(&c);
            ASSERT_GE(arr, 0);
            asim_cmddev_cfg d{};
            d.vserial = -1;
            ASSERT_EQ(asim_addcmddev(arr, &d), 0);
            for (int32_t l : {1, 2}) {
                asim_ldev_cfg m{l, 0, -1, 0, l};
                ASSERT_EQ(asim_addldev(arr, &m), 0);
            }
        }
    }
    void TearDown() override { asim_reset(); }

    void decl(int32_t serial, const char* role, const char* status, int32_t partner) {
        const std::string s = std::to_string(serial), p = std::to_string(partner);
        const char* w[] = {"pair", s.c_str(), "1", "0", "tulv", role, status, p.c_str(), "1"};
        char why[256] = "";
        ASSERT_EQ(asim_declpair(9, w, why, sizeof why), 0) << why;
    }
    // Writes a command block (code, addressed LDEV 1, MU 0) to the array of
    // serial: the SCSI status; the sense key in lastkey.
    uint32_t write(int32_t serial, int code, const uint8_t* params) {
        uint8_t b[512] = {0, 0, 1, 0, 0x40, static_cast<uint8_t>(code), 0, 1};
        std::memcpy(b + 8, params, 504);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        const uint32_t st =
            asim_scsi(asim_findcmddev(serial, 0), cdb, 10, 0, b, 512, &xfer, sense, &senselen);
        lastkey = senselen > 2 ? sense[2] & 0x0F : 0;
        return st;
    }
    // SHOWPAIR of LDEV 1 on the array of serial: the raw status it reports.
    int show(int32_t serial) {
        uint8_t b[512] = {0, 0, 1, 0, 0x40, 32, 0, 1};
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        const int dev = asim_findcmddev(serial, 0);
        if (asim_scsi(dev, cdb, 10, 0, b, 512, &xfer, sense, &senselen) != 0) return -1;
        cdb[0] = 0x28;
        if (asim_scsi(dev, cdb, 10, 1, b, 512, &xfer, sense, &senselen) != 0) return -1;
        return b[8 + SP_STATUS];
    }
    // Status and role of the half of LDEV 1 that array serial holds ("SMPL"
    // when none), read from the model without a status read.
    std::string state(int32_t serial) {
        for (const asim_pair& p : asim_st.arrs[asim_find(serial)].pairs)
            if (p.ldev == 1 && p.status != SPST_SMPL)
                return std::to_string(p.status) + (p.svol ? "S" : "P");
        return "SMPL";
    }
    std::string ctl(int32_t serial, const std::string& line) {
        char reply[1024];
        asim_control(asim_find(serial), line.c_str(), reply, sizeof reply);
        return reply;
    }
    int lastkey = 0;
};

// Parameter blocks as the engine writes them (data bytes).
std::vector<uint8_t> block(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    std::vector<uint8_t> d(504, 0);
    for (auto [off, v] : bytes) d[off] = v;
    return d;
}
std::vector<uint8_t> createblock(uint8_t byte1) {
    std::vector<uint8_t> d = block({{0, 0x62}, {1, byte1}, {2, 1}, {3, 1}, {32, 131}});
    ebcdic_ltobuf(reinterpret_cast<char*>(&d[4]), PSER);
    ebcdic_ltobuf(reinterpret_cast<char*>(&d[18]), SSER);
    d[52] = 0, d[53] = 0, d[54] = 1, d[55] = 0;  // CL1-A, target 0, LUN 1
    return d;
}

struct row {
    const char* name;
    const char* pbefore;  // status of the P-VOL half (64034), null: no pair
    const char* sbefore;  // of the S-VOL half (64035)
    int32_t to;           // array addressed
    int code;
    std::vector<uint8_t> params;
    const char* pafter;  // expected state of 64034's half ("2P" ...)
    const char* safter;  // of 64035's half
    bool refused;
};

}  // namespace

TEST_F(PairModel, TableOfChanges) {
    const std::vector<row> rows = {
        {"create nocopy", nullptr, nullptr, PSER, 16, createblock(0x08), "2P", "2S", false},
        {"create copy", nullptr, nullptr, PSER, 16, createblock(0x09), "1P", "1S", false},
        {"create over a pair", "PAIR", "PAIR", PSER, 16, createblock(0), "2P", "2S", true},
        {"create at the S-VOL's array", nullptr, nullptr, SSER, 16, createblock(0), "SMPL", "SMPL",
         true},
        {"resync of PSUS", "PSUS", "PSUS", PSER, 16, block({{0, 0x62}, {1, 3}}), "1P", "1S", false},
        {"resync of PSUE", "PSUE", "PSUS", PSER, 16, block({{0, 0x62}, {1, 3}}), "1P", "1S", false},
        {"resync of PAIR", "PAIR", "PAIR", PSER, 16, block({{0, 0x62}, {1, 3}}), "2P", "2S", true},
        {"resync at the S-VOL", "PSUS", "PSUS", SSER, 16, block({{0, 0x62}, {1, 3}}), "3P", "3S",
         true},
        {"swap resync of SSWS", "PSUS", "SSWS", SSER, 16, block({{0, 0x62}, {1, 3}, {42, 4}}), "1S",
         "1P", false},
        {"swap resync at the P-VOL", "PSUS", "SSWS", PSER, 16, block({{0, 0x62}, {1, 3}, {42, 4}}),
         "1S", "1P", false},
        {"swap resync of PAIR", "PAIR", "PAIR", SSER, 16, block({{0, 0x62}, {1, 3}, {42, 4}}), "2P",
         "2S", true},
        {"split", "PAIR", "PAIR", PSER, 18, block({{0, 0x63}, {1, 2}}), "3P", "3S", false},
        {"split of COPY", "COPY", "COPY", SSER, 18, block({{0, 0x63}, {1, 2}}), "3P", "3S", false},
        {"split of PSUS", "PSUS", "PSUS", PSER, 18, block({{0, 0x63}, {1, 2}}), "3P", "3S", true},
        {"P-VOL to PSUE", "PAIR", "PAIR", PSER, 18, block({{0, 0x63}, {1, 2}, {41, 0x40}}), "6P",
         "2S", false},
        {"PSUE at the S-VOL", "PAIR", "PAIR", SSER, 18, block({{0, 0x63}, {41, 0x40}}), "2P", "2S",
         true},
        {"swap suspend", "PAIR", "PAIR", SSER, 18, block({{0, 0x63}, {1, 2}, {41, 0x80}, {42, 2}}),
         "3P", "14S", false},
        {"swap suspend at the P-VOL", "PAIR", "PAIR", PSER, 18,
         block({{0, 0x63}, {41, 0x80}, {42, 2}}), "2P", "2S", true},
        {"split, second form", "PAIR", "PAIR", PSER, 26, block({{0, 0x63}, {1, 2}}), "3P", "3S",
         false},
        {"delete -S", "PSUS", "PSUS", PSER, 19, block({{0, 0x64}}), "SMPL", "SMPL", false},
        {"delete -R", "PAIR", "PAIR", SSER, 19, block({{0, 0x64}, {1, 0x40}}), "6P", "SMPL", false},
        {"delete -R at the P-VOL", "PAIR", "PAIR", PSER, 19, block({{0, 0x64}, {1, 0x40}}), "2P",
         "2S", true},
        {"delete of no pair", nullptr, nullptr, PSER, 19, block({{0, 0x64}}), "SMPL", "SMPL", true},
        {"wrong sub-operation", "PAIR", "PAIR", PSER, 18, block({{0, 0x64}}), "2P", "2S", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        if (r.pbefore != nullptr) decl(PSER, "P", r.pbefore, SSER);
        if (r.sbefore != nullptr) decl(SSER, "S", r.sbefore, PSER);
        const uint32_t st = write(r.to, r.code, r.params.data());
        EXPECT_EQ(st, r.refused ? 2u : 0u);
        if (r.refused) {
            EXPECT_EQ(lastkey, 5);
        }
        EXPECT_EQ(state(PSER), r.pafter);
        EXPECT_EQ(state(SSER), r.safter);
    }
}

TEST_F(PairModel, CopyDelayCountsStatusReadsAndControlHoldsOrCompletes) {
    ASSERT_EQ(ctl(PSER, "copydelay 2"), "ok");
    ASSERT_EQ(write(PSER, 16, createblock(0x09).data()), 0u);
    EXPECT_EQ(show(PSER), SPST_COPY);
    EXPECT_EQ(show(SSER), SPST_COPY);  // the second read ends the copy
    EXPECT_EQ(show(SSER), SPST_PAIR);
    EXPECT_EQ(show(PSER), SPST_PAIR);

    ASSERT_EQ(write(PSER, 18, block({{0, 0x63}, {1, 2}}).data()), 0u);
    ASSERT_EQ(write(PSER, 16, block({{0, 0x62}, {1, 3}}).data()), 0u);
    EXPECT_EQ(ctl(PSER, "hold 1 0 tulv"), "ok");
    for (int k = 0; k < 4; ++k) EXPECT_EQ(show(PSER), SPST_COPY);
    EXPECT_EQ(ctl(SSER, "complete 1 0 tulv"), "ok");
    EXPECT_EQ(state(PSER), "2P");
    EXPECT_EQ(state(SSER), "2S");
    EXPECT_EQ(ctl(PSER, "complete 1 0 tulv"), "error: the pair is not in COPY");

    ASSERT_EQ(ctl(PSER, "copydelay 0"), "ok");
    ASSERT_EQ(write(PSER, 18, block({{0, 0x63}, {1, 2}}).data()), 0u);
    ASSERT_EQ(write(PSER, 16, block({{0, 0x62}, {1, 3}}).data()), 0u);
    EXPECT_EQ(state(PSER), "2P");
}

// A split of a pair held in COPY is taken and shows only when the copy ends;
// a split fault turns the next split into PSUE.
TEST_F(PairModel, SplitDuringAHeldCopyAndSplitFault) {
    ASSERT_EQ(ctl(PSER, "copydelay 1"), "ok");
    ASSERT_EQ(write(PSER, 16, createblock(0x09).data()), 0u);
    ASSERT_EQ(ctl(PSER, "hold 1 0 tulv"), "ok");
    ASSERT_EQ(write(PSER, 18, block({{0, 0x63}, {1, 2}}).data()), 0u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(show(PSER), SPST_COPY);
    EXPECT_EQ(ctl(SSER, "complete 1 0 tulv"), "ok");
    EXPECT_EQ(state(PSER), "3P");
    EXPECT_EQ(state(SSER), "3S");

    // a copy that is not held ends by itself
    ASSERT_EQ(ctl(PSER, "copydelay 0"), "ok");
    ASSERT_EQ(write(PSER, 16, block({{0, 0x62}, {1, 3}}).data()), 0u);
    EXPECT_EQ(show(PSER), SPST_PAIR);

    EXPECT_EQ(ctl(SSER, "splitfault 1 0 tulv"), "ok");
    ASSERT_EQ(write(PSER, 18, block({{0, 0x63}, {1, 2}}).data()), 0u);
    EXPECT_EQ(state(PSER), "6P");
    EXPECT_EQ(state(SSER), "6S");
    // once only
    ASSERT_EQ(write(PSER, 16, block({{0, 0x62}, {1, 3}}).data()), 0u);
    EXPECT_EQ(show(PSER), SPST_PAIR);
    ASSERT_EQ(write(PSER, 18, block({{0, 0x63}, {1, 2}}).data()), 0u);
    EXPECT_EQ(state(PSER), "3P");
    EXPECT_EQ(ctl(PSER, "splitfault 1 0"), "error: usage: splitfault <ldev> <mu> <kind>");
}

TEST_F(PairModel, LinkDownKeepsThePartnerAndRefusesWhatNeedsIt) {
    decl(PSER, "P", "PAIR", SSER);
    decl(SSER, "S", "PAIR", PSER);
    ASSERT_EQ(ctl(PSER, "link down 64035"), "ok");
    // a split reaches only the addressed half
    ASSERT_EQ(write(SSER, 18, block({{0, 0x63}, {41, 0x80}, {42, 2}}).data()), 0u);
    EXPECT_EQ(state(PSER), "2P");
    EXPECT_EQ(state(SSER), "14S");
    // a swap resync needs the link
    EXPECT_EQ(write(SSER, 16, block({{0, 0x62}, {1, 3}, {42, 4}}).data()), 2u);
    ASSERT_EQ(ctl(SSER, "link up 64034"), "ok");
    ASSERT_EQ(ctl(PSER, "fault pair 1 0 tulv half"), "ok");
    EXPECT_EQ(state(PSER), "6P");
    EXPECT_EQ(state(SSER), "14S");
    ASSERT_EQ(ctl(PSER, "link down 64035"), "ok");
    ASSERT_EQ(write(PSER, 19, block({{0, 0x64}}).data()), 0u);
    EXPECT_EQ(state(PSER), "SMPL");
    EXPECT_EQ(state(SSER), "14S");
}

TEST_F(PairModel, ControlWordsOfTheModel) {
    decl(PSER, "P", "PAIR", SSER);
    decl(SSER, "S", "PAIR", PSER);
    EXPECT_EQ(ctl(PSER, "fault pair 1 0 tulv"), "ok");
    EXPECT_EQ(state(PSER), "6P");
    EXPECT_EQ(state(SSER), "6S");
    EXPECT_EQ(ctl(PSER, "fault pair 2 0 tulv"), "error: no pair declared on that volume");
    EXPECT_EQ(ctl(PSER, "copydelay x"), "error: usage: copydelay <reads>");
    EXPECT_EQ(ctl(PSER, "link sideways 64035"), "error: usage: link down|up <serial>");
    EXPECT_EQ(ctl(PSER, "hold 1 0 tulv"), "error: the pair is not in COPY");
    EXPECT_EQ(ctl(PSER, "down"), "ok");
    EXPECT_TRUE(asim_st.arrs[asim_find(PSER)].down);
    EXPECT_EQ(ctl(PSER, "up"), "ok");
    EXPECT_FALSE(asim_st.arrs[asim_find(PSER)].down);
    // the IP command device's fault word keeps its own form
    EXPECT_EQ(ctl(PSER, "fault 0 2 5 0x20"), "ok");
}

TEST_F(PairModel, ConsistencyGroupAnswerFromThePairsGroups) {
    std::vector<uint8_t> c = createblock(0x08);
    c[89] = 0x80;
    c[41] = 0;
    ASSERT_EQ(write(PSER, 16, c.data()), 0u);
    asim_array(asim_find(PSER))->maxctg = 40;
    // GETLDEV of CL1-A target 0 LUN 1 with the consistency-group flag
    uint8_t b[512] = {0, 0, 1, 0, 0x42, 160, 0, 0};
    uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
    uint8_t sense[64];
    uint32_t xfer = 0, senselen = 0;
    const int dev = asim_findcmddev(PSER, 0);
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 0, b, 512, &xfer, sense, &senselen), 0u)
        << std::hex << int{sense[20]} << int{sense[21]};
    cdb[0] = 0x28;
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 1, b, 512, &xfer, sense, &senselen), 0u);
    const uint8_t* d = b + 8;
    EXPECT_EQ(d[1], 1);  // still the LDEV count
    EXPECT_EQ(d[273] & 0x80, 0x80);
    EXPECT_EQ(d[280], 0x80);  // id 0 in use
    EXPECT_EQ(d[259], 1);
    EXPECT_EQ(d[260], 1);
    EXPECT_EQ(d[261], 40);
    EXPECT_EQ(d[271], 1);
    // the S-VOL's array uses the id too
    EXPECT_EQ(state(SSER), "2S");
    EXPECT_TRUE(asim_st.arrs[asim_find(SSER)].pairs[0].hasctg);
}

// A journal pair changes with every journal pair of its consistency group on
// the addressed array (in the same role); a synchronous pair of a CTG alone.
TEST_F(PairModel, JournalPairsChangeWithTheirGroup) {
    struct row {
        const char* name;
        const char* extra;  // declaration words of both pairs
        int code;
        uint8_t b0, b1;     // parameter bytes 0 and 1
        const char* want2;  // state of the pair of LDEV 2 afterwards
    } rows[] = {
        {"journal split", "jnl", 18, 0x63, 0, "3P"},
        {"journal delete", "jnl", 19, 0x64, 0, "SMPL"},
        {"synchronous CTG split", "", 18, 0x63, 0, "2P"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        for (const char* ldev : {"1", "2"}) {
            for (bool p : {true, false}) {
                const std::string s = std::to_string(p ? PSER : SSER);
                const std::string o = std::to_string(p ? SSER : PSER);
                std::vector<const char*> w = {"pair", s.c_str(), ldev, "1",   "tulv", p ? "P" : "S",
                                              "PAIR", o.c_str(), ldev, "ctg", "4"};
                if (r.extra[0] != '\0') {
                    w.push_back(r.extra);
                    w.push_back(p ? "5" : "6");
                }
                char why[256] = "";
                ASSERT_EQ(asim_declpair(static_cast<int>(w.size()), w.data(), why, sizeof why), 0)
                    << why;
            }
        }
        uint8_t d[504] = {r.b0, r.b1};
        // LDEV 1, MU 1
        uint8_t b[512] = {0, 0, 1, 1, 0x40, static_cast<uint8_t>(r.code), 0, 1};
        std::memcpy(b + 8, d, 504);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64];
        uint32_t xfer = 0, senselen = 0;
        ASSERT_EQ(asim_scsi(asim_findcmddev(PSER, 0), cdb, 10, 0, b, 512, &xfer, sense, &senselen),
                  0u);
        std::string got = "SMPL";
        for (const asim_pair& p : asim_st.arrs[asim_find(PSER)].pairs)
            if (p.ldev == 2 && p.status != SPST_SMPL)
                got = std::to_string(p.status) + (p.svol ? "S" : "P");
        EXPECT_EQ(got, r.want2);
    }
}

// A simplex volume's status answer names its own array; a journal pair's
// carries the journal-copy bit.
TEST_F(PairModel, SimplexNamesItsArrayJournalPairsTheirKind) {
    uint8_t b[512] = {0, 0, 1, 0, 0x40, 32, 0, 1};
    uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
    uint8_t sense[64];
    uint32_t xfer = 0, senselen = 0;
    const int dev = asim_findcmddev(SSER, 0);
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 0, b, 512, &xfer, sense, &senselen), 0u);
    cdb[0] = 0x28;
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 1, b, 512, &xfer, sense, &senselen), 0u);
    EXPECT_EQ(b[8 + SP_STATUS], SPST_SMPL);
    EXPECT_EQ(ebcdic_atol(b + 8 + SP_PSERIAL), SSER);
    EXPECT_EQ(b[8 + SP_FLAGS] & SP_FL_TYPE1, 0);

    const char* w[] = {"pair", "64035", "1", "0", "tulv", "S", "PAIR", "64034", "1", "jnl", "2"};
    char why[256] = "";
    ASSERT_EQ(asim_declpair(11, w, why, sizeof why), 0) << why;
    uint8_t b2[512] = {0, 0, 1, 0, 0x40, 32, 0, 1};
    cdb[0] = 0x2A;
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 0, b2, 512, &xfer, sense, &senselen), 0u);
    cdb[0] = 0x28;
    ASSERT_EQ(asim_scsi(dev, cdb, 10, 1, b2, 512, &xfer, sense, &senselen), 0u);
    EXPECT_EQ(b2[8 + SP_FLAGS] & SP_FL_TYPE1, SP_FL_TYPE1);
}
