// A relayed SCSI command run on a local command device (the in-process
// simulated array): reads answer the bytes really read, a READ(10) with data
// writes first, what a datagram cannot carry is refused, sense comes back.
#include "transport/relayed_scsi_io.h"

#include <gtest/gtest.h>

#include <cstring>

#include "arraysim/simulated_array.h"
#include "instance/simulated_arrays.h"
#include "model/config_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "transport/scsi_passthrough.h"

namespace {

class RelayedIo : public testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        tulvmcfg_reset();
        asim_array_cfg c = asim_defaults(64015);
        const int arr = asim_addarray(&c);
        asim_cmddev_cfg d{};
        d.ldev = 256;
        d.vserial = -1;
        ASSERT_GE(asim_addcmddev(arr, &d), 0);
        dev = asim_findcmddev(64015, 256);
        h = scsipt_open("SIM:64015:256");
        ASSERT_GE(h, 0);
    }
    void TearDown() override {
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        asim_reset();
    }
    // A command datagram: CDB, and n data bytes (filled with fill).
    void command(uint8_t op, uint32_t lba, uint32_t nblk, uint32_t n, uint8_t fill = 0) {
        std::memset(&m, 0, sizeof m);
        m.cdb[0] = op;
        scsc_setlba(m.cdb, lba);
        scsc_setnblk(m.cdb, nblk);
        std::memset(m.data, fill, n);
        m.hdr.datalen = n > 0 ? n + SCSC_CDBSZ : 10;
    }
    logcap quiet;
    int dev = -1;
    intptr_t h = -1;
    cmr_sccmd m{};
};

TEST_F(RelayedIo, ReadAnswersTheBytesRead) {
    command(SCSC_READ10, 0xF001, 1, 0);
    ASSERT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_GOOD);
    EXPECT_EQ(m.hdr.datalen, 512u + 16u);
    EXPECT_EQ(std::memcmp(m.data, "KELBRIN", 7), 0);
    command(SCSC_INQUIRY, 0, 0, 0);
    m.cdb[4] = 0xFF;
    m.hdr.datalen = 6;
    ASSERT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_GOOD);
    EXPECT_EQ(m.hdr.datalen, 96u + 16u);  // the inquiry the array has, not 256
}

TEST_F(RelayedIo, ReadWithDataWritesFirst) {
    // a command block of a code the array knows, then its answer
    command(SCSC_READ10, 0x8001, 1, 512);
    m.data[4] = 0x40;
    m.data[5] = 37;
    ASSERT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_GOOD);
    EXPECT_EQ(m.hdr.datalen, 512u + 16u);
    const asim_stats s = asim_getstats(dev);
    EXPECT_EQ(s.cmdwrites, 1);
    EXPECT_EQ(s.answers, 1);
}

TEST_F(RelayedIo, WhatADatagramCannotCarryIsRefused) {
    struct {
        const char* what;
        uint8_t op;
        uint32_t nblk;
        uint32_t n;
    } const cases[] = {
        {"64-block read", SCSC_READ10, 64, 0},
        {"1976 bytes, then a 4-block read", SCSC_READ10, 4, 1976},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        command(c.op, 0x8001, c.nblk, c.n, 0xAB);
        ASSERT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_CHKCOND);
        EXPECT_EQ(m.hdr.datalen, 32u);
        EXPECT_EQ(m.data[2], 5);
        EXPECT_EQ(m.data[12], 0xFF);
    }
    // 1976 bytes of a write the array refuses (not whole blocks): its sense
    command(SCSC_WRITE10, 0x8001, 3, 1976, 0xAB);
    ASSERT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_CHKCOND);
    EXPECT_EQ(m.hdr.datalen, 96u + 16u);
    EXPECT_EQ(m.data[2] & 0x0F, 5);
}

TEST_F(RelayedIo, StatusesOfTheDevice) {
    ASSERT_EQ(asim_pushfault(dev, asim_fault{8, 0, 0, -1}), 0);
    command(SCSC_READ10, 0xF001, 1, 0);
    EXPECT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_TIMEOUT);
    EXPECT_EQ(m.hdr.datalen, 0u);
    // the client's retry mark is cleared before the command runs
    command(SCSC_READ10, 0xF001, 1, 0);
    m.cdb[6] = 3;
    m.cdb[9] = 7;
    EXPECT_EQ(ip_sctl_io(h, &m, "10.0.0.9"), SCSC_GOOD);
    EXPECT_EQ(m.cdb[6], 0);
    EXPECT_EQ(m.cdb[9], 0);
}

}  // namespace
