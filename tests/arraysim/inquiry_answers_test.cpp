// The simulated array's inquiry answers, read back with the host's parsers:
// each serial form gives the same identity through standard data or, where
// standard data cannot carry it, through page 0x83 in the identifier form
// that fits the serial.
#include <gtest/gtest.h>

#include <cstring>

#include "arraysim/array_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "platform/inquiry_data.h"
#include "protocol/scsi_command_datagram.h"

namespace {

// Inquiry of volume unit vol of array arr as a datagram would carry it.
int inquire(int arr, int vol, bool p83, uint8_t* out) {
    cmr_sccmd m{};
    m.cdb[0] = SCSC_INQUIRY;
    m.cdb[1] = static_cast<uint8_t>(ASIM_MAXCMDDEV + vol);
    m.cdb[2] = p83 ? 0x83 : 0;
    m.cdb[4] = 0xFF;
    const int n = asim_volserve(arr, vol, &m);
    std::memset(out, 0, INQ_DATASIZE);
    if (m.hdr.rc != SCSC_GOOD) return -1;
    std::memcpy(out, m.data, m.hdr.datalen - SCSC_CDBSZ);
    return n;
}

struct inqcase {
    const char* name;
    int32_t serial;
    int32_t datatype;
    int32_t ldev;
    const char* port;  // as declared and as reported
    bool viastd;       // standard data carries the identity
};

class VolumeInquiry : public testing::TestWithParam<inqcase> {
   protected:
    void SetUp() override { asim_reset(); }
    void TearDown() override { asim_reset(); }
};

TEST_P(VolumeInquiry, HostReadsTheIdentity) {
    const inqcase& c = GetParam();
    std::string why;
    const std::string s = std::to_string(c.serial);
    ASSERT_EQ(asim_loadline("array " + s + (c.datatype ? " type 1" : ""), &why), 0) << why;
    ASSERT_EQ(
        asim_loadline("ldev " + s + " " + std::to_string(c.ldev) + " " + c.port + " 0 0", &why), 0)
        << why;
    const int arr = asim_find(c.serial);
    uint8_t d[INQ_DATASIZE];
    ASSERT_GT(inquire(arr, 0, false, d), 0);
    inqinfo r{};
    const int got = inq_parse_std(d, &r, 0);
    EXPECT_STREQ(r.vendor, "KELBRIN ");
    EXPECT_EQ(r.cmddev, 0);
    if (c.viastd) {
        EXPECT_EQ(got, INQ_IDENT);
        EXPECT_EQ(r.attr[0], 1);  // simplex: no pair declared
    } else {
        ASSERT_EQ(got, INQ_AGAIN);
        ASSERT_GT(inquire(arr, 0, true, d), 0);
        ASSERT_EQ(inq_parse_p83(d, &r, 0), INQ_IDENT);
    }
    EXPECT_EQ(r.serial, c.serial);
    EXPECT_EQ(r.ldev, c.ldev);
    EXPECT_STREQ(r.port, c.port);
    // Page 0x83 alone gives the same identity as well.
    inqinfo p{};
    ASSERT_GT(inquire(arr, 0, true, d), 0);
    ASSERT_EQ(inq_parse_p83(d, &p, 0), INQ_IDENT);
    EXPECT_EQ(p.serial, c.serial);
    EXPECT_EQ(p.ldev, c.ldev);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, VolumeInquiry,
    testing::Values(inqcase{"patternB_form2", 64034, 0, 0x123, "CL1-A", true},
                    inqcase{"patternB_form2_highport", 1999999, 0, 65279, "CL3-R", true},
                    inqcase{"patternA_form1", 71064015, 0, 0x2000, "CL2-B", true},
                    inqcase{"xh22_form1", 64015000, 1, 5, "CL1-C", true},
                    inqcase{"form3", 31234567, 0, 9999, "CL1-B", false},
                    inqcase{"form1_only", 64015000, 0, 4, "CL4-D", false}),
    [](const testing::TestParamInfo<inqcase>& i) { return std::string(i.param.name); });

TEST(VolumeInquiryMore, PairAttributesUnitsAndOtherCommands) {
    asim_reset();
    std::string why;
    for (const char* l : {"array 64034", "ldev 64034 0x10 CL1-A 0 0",
                          "pair 64034 0x10 0 tulv S PAIR 64035 0x10 ctg 7",
                          "pair 64034 0x10 1 wexpan P PSUS 64034 0x11"})
        ASSERT_EQ(asim_loadline(l, &why), 0) << l << ": " << why;
    const int arr = asim_find(64034);
    uint8_t d[INQ_DATASIZE];
    ASSERT_GT(inquire(arr, 0, false, d), 0);
    inqinfo r{};
    ASSERT_EQ(inq_parse_std(d, &r, 0), INQ_IDENT);
    const uint8_t want[4] = {3, 1, 2, 1};
    EXPECT_EQ(std::memcmp(r.attr, want, 4), 0);
    EXPECT_EQ(r.extflag, 1u);
    EXPECT_EQ(r.ext[6], 7);
    EXPECT_STREQ(r.product, "TWIN            ");

    // A unit past the mappings is no unit; a READ is refused with sense.
    cmr_sccmd m{};
    m.cdb[0] = SCSC_INQUIRY;
    m.cdb[4] = 0xFF;
    asim_volserve(arr, 1, &m);
    EXPECT_EQ(m.hdr.rc, static_cast<int32_t>(SCSC_NOUNIT));
    m = cmr_sccmd{};
    m.cdb[0] = SCSC_READ10;
    asim_volserve(arr, 0, &m);
    EXPECT_EQ(m.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(m.data[2] & 0x0F, 5);
    asim_reset();
}

}  // namespace
