// The names a pair-status answer carries for the answered volume.
#include "instance/showpair_peer_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/config_records.h"
#include "model/unit_table.h"
#include "protocol/command_bodies.h"

namespace {

// Builds one device record and hands it to tulvmcfg_adddev, which makes the group on its first
// use. With infoldev left at -1 the ldevinfo bytes stay as cfgdev_new set them, so only ldev names
// the volume.
void adddev(const char* grp, const char* name, int32_t serial, int32_t ldev, int32_t mun,
            int32_t mukind, int32_t infoldev = -1) {
    cfgdev* d = cfgdev_new();
    strcpy(d->name, name);
    d->serial = serial;
    d->ldev = ldev;
    d->mun = mun;
    d->mukind = mukind;
    d->uid = 0;
    if (infoldev >= 0) {
        // the array's own answer at start-up: one LDEV
        d->ldevinfo[1] = 1;
        lb_putbe(d->ldevinfo + 2, static_cast<uint32_t>(infoldev), 2);
    }
    int st = 0;
    ASSERT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
}

// Looks at 32 bytes at most, so a name field without its terminator shows up as a wrong string,
// not as a read running on through the body.
std::string text(const lcmd_body& b, int off) {
    return std::string(reinterpret_cast<const char*>(b.lb_data + off),
                       strnlen(reinterpret_cast<const char*>(b.lb_data + off), 32));
}

}  // namespace

TEST(showpair_peernames, NamesOfTheVolumeUnderTheAskedMu) {
    cfgrec_reset();
    adddev("G1", "b1", 64035, 0x201, 0, CFG_MU_NONE);
    adddev("G1", "b2", 64035, 0x202, 0, CFG_MU_NONE);
    adddev("L1", "local-of-b1", 64035, 0x201, 2, CFG_MU_MU);
    adddev("G2", "c-of-b1", 64035, 0x201, 2, CFG_MU_JNL);
    // a device whose array named another LDEV at its path counts by that
    adddev("G3", "moved", 64035, 0x0, 3, CFG_MU_JNL, 0x203);
    adddev("LONG_GROUP_NAME_OF_31_CHARACTE", "d", 64099, 7, 0, CFG_MU_NONE);
    // LDEV 0x201 has two devices under MU 2, one of kind CFG_MU_MU in L1 and one of kind
    // CFG_MU_JNL in G2; lc chooses between them, true giving L1 and false G2.
    struct row {
        const char* name;
        int32_t serial, ldev, mun;
        bool lc;
        const char *grp, *dev;
    } rows[] = {
        {"first group under MU 0", 64035, 0x201, 0, false, "G1", "b1"},
        {"cascade group under journal MU 2", 64035, 0x201, 2, false, "G2", "c-of-b1"},
        {"local-copy MU 2", 64035, 0x201, 2, true, "L1", "local-of-b1"},
        {"no device under that MU", 64035, 0x202, 2, false, "", ""},
        {"another array", 64036, 0x201, 0, false, "", ""},
        {"LDEV from the array's answer", 64035, 0x203, 3, false, "G3", "moved"},
        {"31-character group name", 64099, 7, 0, false, "LONG_GROUP_NAME_OF_31_CHARACTE", "d"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lcmd_body b{};
        memset(b.lb_data + 290, 0xAA, 140);  // the array's bytes there are overwritten
        showpair_peernames(&b, r.serial, r.ldev, r.mun, r.lc);
        EXPECT_EQ(text(b, SPNAME_GROUP), r.grp);
        EXPECT_EQ(text(b, SPNAME_DEVICE), r.dev);
        // Zeros must follow the name to the end of its field. For "G1" the check starts two bytes
        // in; for a row without a match it starts at the first byte, so a miss has to clear both
        // fields.
        for (int k = SPNAME_GROUP + static_cast<int>(strlen(r.grp)); k < SPNAME_DEVICE; ++k)
            ASSERT_EQ(b.lb_data[k], 0) << k;
        for (int k = SPNAME_DEVICE + static_cast<int>(strlen(r.dev)); k < SPNAME_END; ++k)
            ASSERT_EQ(b.lb_data[k], 0) << k;
        // Byte 296 and the first byte past the device field must keep the fill, which shows that
        // nothing is written there.
        EXPECT_EQ(b.lb_data[296], 0xAA);
        EXPECT_EQ(b.lb_data[SPNAME_END], 0xAA);
    }
    cfgrec_reset();
}
