// The simulated array's journal-group information and its two shapes of the
// resource-group list, written and read back as command blocks; and the
// refusals a test asks for, which reach every code the array serves.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "protocol/command_bodies.h"

namespace {

constexpr int kSerial = 64034;

struct answer {
    uint32_t status = 0;  // SCSI status of the write (2: refused)
    int ssb = 0;          // SSB code of a refusal
    uint8_t d[504] = {};  // the answer's data area
};

class GroupJournalAnswers : public ::testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        for (const char* l : {"array 64034", "cmddev 64034 0", "ldev 64034 1 CL1-A 0 1"}) {
            std::string why;
            ASSERT_EQ(asim_loadline(l, &why), 0) << l << ": " << why;
        }
        dev_ = asim_findcmddev(kSerial, 0);
    }
    void TearDown() override { asim_reset(); }

    // One command block: header bytes 0-7 as given, then the data area.
    answer send(std::initializer_list<uint8_t> head, const uint8_t* data = nullptr) {
        uint8_t b[512] = {};
        std::copy(head.begin(), head.end(), b);
        if (data != nullptr) std::memcpy(b + 8, data, 504);
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t sense[64] = {};
        uint32_t xfer = 0, senselen = 0;
        answer a;
        a.status = asim_scsi(dev_, cdb, 10, 0, b, 512, &xfer, sense, &senselen);
        if (a.status != 0) {
            a.ssb = (sense[20] << 8) | sense[21];
            return a;
        }
        cdb[0] = 0x28;
        a.status = asim_scsi(dev_, cdb, 10, 1, b, 512, &xfer, sense, &senselen);
        std::memcpy(a.d, b + 8, 504);
        return a;
    }
    // A setting request 0xF5 of sub-code sub with its data area.
    void set(uint8_t sub, const uint8_t* data) {
        ASSERT_EQ(send({sub, 0, 0, 0, 0, 0xF5, 0, 0}, data).status, 0u) << int{sub};
    }
    // LDEV ldev carved from parity group 1-1.
    void provision(int ldev) {
        uint8_t d[504] = {};
        d[2] = 1;
        lb_putbe(d + 16, static_cast<uint32_t>(ldev), 2);
        lb_putbe(d + 70, 1, 2);
        lb_putbe(d + 72, 1, 2);
        set(6, d);
    }
    // Resource group registered by name.
    void named_group(const char* name) {
        uint8_t d[504] = {};
        d[2] = 1;
        std::memcpy(d + 16, name, std::strlen(name));
        set(4, d);
    }
    // Page page of the resource groups: action 0 by name (one name, or all),
    // 1 in detail.
    answer groups(uint8_t action, int page, const char* name = "") {
        uint8_t d[504] = {};
        d[2] = action;
        std::memcpy(d + 16, name, std::strlen(name));
        return send({4, 0, 0, 0, static_cast<uint8_t>(page), 242, 0, 0}, d);
    }
    int dev_ = -1;
};

std::string entry_of(const uint8_t* e) {
    return std::string(reinterpret_cast<const char*>(e),
                       strnlen(reinterpret_cast<const char*>(e), 32)) +
           "#" + std::to_string(lb_getbe(e + 32, 2)) + "/" + std::to_string(lb_getbe(e + 34, 4));
}

}  // namespace

TEST_F(GroupJournalAnswers, JournalInformationByJournalId) {
    provision(0x30);
    provision(0x31);
    uint8_t d[504] = {};
    d[2] = 1;
    lb_putbe(d + 16, 4, 2);
    lb_putbe(d + 70, 2, 2);
    lb_putbe(d + 74, 0x31, 2);
    lb_putbe(d + 78, 0x30, 2);
    set(8, d);  // journal 4 on LDEVs 0x31 and 0x30

    struct {
        uint8_t jnlid;
        uint8_t byte0;
        uint8_t volumes;  // byte 48
        uint32_t first;   // 52-53
    } const cases[] = {{4, 1, 2, 0x31}, {5, 0xFF, 0, 0}, {0, 0xFF, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.jnlid});
        const answer a = send({0, 0, 0, 0, 0, 128, 0, c.jnlid});
        ASSERT_EQ(a.status, 0u);
        EXPECT_EQ(a.d[0], c.byte0);
        EXPECT_EQ(a.d[48], c.volumes);
        EXPECT_EQ(lb_getbe(a.d + 52, 2), c.first);
    }
}

TEST_F(GroupJournalAnswers, ResourceGroupsByNameOrInDetail) {
    ASSERT_EQ(asim_addvsm(0, 77001, 300, nullptr, 0), 0);  // group 1
    for (const char* n :
         {"RGA", "RGB", "RGC", "RGD", "RGE", "RGF", "RGG", "RGH", "RGI", "RGJ", "RGK", "RGL"})
        named_group(n);  // groups 2 .. 13

    // By name: 14 groups, 12 a page of 38 bytes from data 18.
    answer a = groups(0, 0);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(lb_getbe(a.d, 2), 2u) << "pages";
    EXPECT_EQ(lb_getbe(a.d + 16, 2), 14u);
    EXPECT_EQ(entry_of(a.d + 18), "rsg0#0/0");
    EXPECT_EQ(entry_of(a.d + 18 + 38), "rsg1#1/77001");
    EXPECT_EQ(entry_of(a.d + 18 + 38 * 2), "RGA#2/0");
    a = groups(0, 1);
    EXPECT_EQ(entry_of(a.d + 18 + 38), "RGL#13/0");
    EXPECT_EQ(a.d[18 + 38 * 2], 0) << "no third entry on page 1";
    a = groups(0, 0, "RGC");
    EXPECT_EQ(lb_getbe(a.d + 16, 2), 1u);
    EXPECT_EQ(entry_of(a.d + 18), "RGC#4/0");

    // In detail: group 0 and the machine's group, 64-byte entries from data 52.
    a = groups(1, 0);
    EXPECT_EQ(lb_getbe(a.d, 2), 1u);
    EXPECT_EQ(lb_getbe(a.d + 16, 2), 2u);
    EXPECT_EQ(lb_getbe(a.d + 52 + 64 + 2, 2), 1u);
    EXPECT_EQ(a.d[52 + 64 + 14], 1);
    EXPECT_EQ(lb_getbe(a.d + 52 + 64 + 18, 4), 77001u);

    // A name the array holds already is refused.
    uint8_t d[504] = {};
    d[2] = 1;
    std::memcpy(d + 16, "RGA", 3);
    EXPECT_NE(send({4, 0, 0, 0, 0, 0xF5, 0, 0}, d).ssb, 0);
}

TEST_F(GroupJournalAnswers, RefusalOnRequestReachesEveryCode) {
    struct {
        const char* what;
        int code;
        int sub;
        std::initializer_list<uint8_t> head;
    } const cases[] = {
        {"status read", 32, -1, {0, 0, 1, 0, 0x40, 32, 0, 1}},
        {"journal information", 128, -1, {0, 0, 0, 0, 0, 128, 0, 4}},
        {"resource groups", 242, 4, {4, 0, 0, 0, 0, 242, 0, 0}},
        {"LDEV list", 214, -1, {0, 0, 0, 0, 0, 214, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(asim_cfg_failat(kSerial, c.code, c.sub, 2, 0xB9A1), 0);
        EXPECT_EQ(send(c.head).status, 0u) << "the first is served";
        const answer refused = send(c.head);
        EXPECT_EQ(refused.status, 2u);
        EXPECT_EQ(refused.ssb, 0xB9A1);
        EXPECT_EQ(send(c.head).status, 0u) << "served again";
    }
    // Another sub-code of a parameter code is not refused.
    ASSERT_EQ(asim_cfg_failat(kSerial, 242, 1, 1, 0xB9A1), 0);
    EXPECT_EQ(send({2, 0, 0, 0, 0, 242, 0, 0}).status, 0u);
    EXPECT_EQ(send({1, 0, 0, 0, 0, 242, 0, 0}).ssb, 0xB9A1);
}
