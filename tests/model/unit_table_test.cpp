// Unit table: defaults, dead units, accessors by id and by index with and
// without a virtual unit map, range checks and record stability.
#include "model/unit_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/number_text.h"

namespace {

// Exercises the unit table: creation, growth, dead units, bad indexes, default limits and lookups
// by id or by index. The table belongs to the process, so the fixture resets it around each test.
// Functions ending in _ix take a row, those ending in _uid take a unit id; the two agree until
// vunit_setmap installs a map, after which an id is translated to a row first. Tests plant values
// through the addresses that the _p functions return and read them back through the other
// accessors. One spare row after the last unit reads as a dead unit.
class CmdUnit : public testing::Test {
   protected:
    void SetUp() override { cmdunit_reset(); }
    void TearDown() override { cmdunit_reset(); }

    // Stores the number as the twelve bytes of text that ebcdic_ltoa makes, the form the serial
    // readers convert back. The row must exist: an out-of-range address is the scratch record, and
    // the serial would be lost.
    static void setserial(int ix, int32_t serial) {
        std::memcpy(cmdunit_serial_p(ix), ebcdic_ltoa(serial), 12);
    }
    // Links a virtual storage entry reported by physical unit phys onto the
    // virtual list of unit ix.
    static void linkvirt(int ix, vdkc_ent* e, int phys) {
        // Callers may pass an uninitialised local, so clear the fields that are not set below.
        std::memset(e, 0, sizeof *e);
        e->physunit = phys;
        vdkc_ent* h = cmdunit_vdkc_p(ix);
        // Appends at the tail of a circular list. The entry takes its links first, while h->vprev
        // still names the old tail; on an empty list that is h itself, so both links of h end at
        // e. The caller must unlink e before it goes out of scope.
        e->vprev = h->vprev;
        e->vnext = h;
        h->vprev->vnext = e;
        h->vprev = e;
    }
};

TEST_F(CmdUnit, NewTableHasDefaultsAndADeadSpare) {
    ASSERT_EQ(cmdunit_create(3), 0);
    EXPECT_EQ(tulvmcfg_nphysunit(), 3);
    EXPECT_EQ(tulvmcfg_nunit(), 3);
    EXPECT_EQ(tulvmcfg_nuid(), 3);
    for (int ix = 0; ix < 3; ++ix) {
        EXPECT_EQ(cmdunit_fd_ix(ix), -1);
        EXPECT_EQ(cmdunit_datatype_ix(ix), 255);
        EXPECT_EQ(cmdunit_vseqnum_ix(ix), -1);
        EXPECT_EQ(cmdunit_ssidtbl_ix(ix), nullptr);
        // Ports 0 and 255 are the two ends of the port row, so a default fill that stops short
        // shows up here.
        EXPECT_EQ(cmdunit_alpa_ix(ix, 0), -1);
        EXPECT_EQ(cmdunit_alpa_ix(ix, 255), -1);
        EXPECT_EQ(cmdunit_serial_ix(ix), 0);
        EXPECT_EQ(vdkc_physunit(ix), -1);
    }
    // Three units take rows 0 to 2, which makes row 3 the spare.
    EXPECT_EQ(cmdunit_serial_ix(3), 999999);
    EXPECT_EQ(cmdunit_microver_p(3)[0], 255);
    EXPECT_EQ(cmdunit_microver_p(3)[1], 255);
    // Created once: a second table is refused.
    EXPECT_EQ(cmdunit_create(2), -1);
    EXPECT_EQ(tulvmcfg_nunit(), 3);
}

TEST_F(CmdUnit, SetDeadMarksSerialAndMicroVersion) {
    ASSERT_EQ(cmdunit_create(2), 0);
    setserial(1, 64015);
    EXPECT_EQ(cmdunit_serial_uid(1), 64015);
    cmdunit_setdead(1);
    EXPECT_EQ(cmdunit_serial_ix(1), 999999);
    // The serial text fills bytes 0 to 11; these two follow it and must be zero in a dead unit.
    EXPECT_EQ(cmdunit_serial_p(1)[12], 0);
    EXPECT_EQ(cmdunit_serial_p(1)[13], 0);
    EXPECT_EQ(cmdunit_mver_uid(1)[0], 255);
    EXPECT_EQ(cmdunit_mver_uid(1)[1], 255);
    // The neighbouring unit keeps its serial.
    EXPECT_EQ(cmdunit_serial_ix(0), 0);
}

TEST_F(CmdUnit, OutOfRangeReadsAsDeadUnitAndNeverTouchesTheTable) {
    ASSERT_EQ(cmdunit_create(2), 0);
    *cmdunit_maxlun_p(0) = 77;
    *cmdunit_maxlun_p(1) = 88;
    // Rows 0..2 exist (2 is the spare).
    for (int bad : {-1, 3, 4, 1000, -1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cmdunit_serial_ix(bad), 999999);
        EXPECT_EQ(cmdunit_serial_uid(bad), 999999);
        // Dead values differ by field: limits read 0, descriptors and port values -1, the data
        // type 255 and pointers null.
        EXPECT_EQ(cmdunit_maxlun_ix(bad), 0);
        EXPECT_EQ(cmdunit_maxlun_uid(bad), 0);
        EXPECT_EQ(cmdunit_fd_ix(bad), -1);
        EXPECT_EQ(cmdunit_datatype_uid(bad), 255);
        EXPECT_EQ(cmdunit_mver_uid(bad)[0], 255);
        EXPECT_EQ(cmdunit_curdev_uid(bad), nullptr);
        EXPECT_EQ(cmdunit_alpa_ix(bad, 0), -1);
        // A write through an out-of-range address lands in the scratch record.
        *cmdunit_maxlun_p(bad) = 5;
        std::memset(cmdunit_testblk_p(bad), 0xAB, CMDUNIT_TESTBLKSZ);
        // The 5 just stored must not show up in the next read, or one bad index would change what
        // later callers see.
        EXPECT_EQ(cmdunit_maxlun_ix(bad), 0);
        // Unlike the address functions, cmdunit_get reports a bad index with null and gives no
        // scratch record.
        EXPECT_EQ(cmdunit_get(bad), nullptr);
    }
    EXPECT_EQ(cmdunit_maxlun_ix(0), 77);
    EXPECT_EQ(cmdunit_maxlun_ix(1), 88);
    EXPECT_EQ(cmdunit_testblk_p(0)[0], 0);
    // Port numbers outside 0..255 are refused too.
    cmdunit_setalpa_ix(0, 256, 0xEF);
    cmdunit_setalpa_ix(0, -1, 0xEF);
    // The two writes before this lie one step outside either end of the range; port 7 shows that a
    // valid write still lands.
    cmdunit_setalpa_ix(0, 7, 0xE8);
    EXPECT_EQ(cmdunit_alpa_ix(0, 7), 0xE8);
    EXPECT_EQ(cmdunit_alpa_ix(0, 256), -1);
    // Reading a dead unit leaves a caller's converted serial alone.
    const char* held = ebcdic_ltoa(64015);
    EXPECT_EQ(cmdunit_serial_ix(-1), 999999);
    EXPECT_EQ(ebcdic_atol(held), 64015);
    // Without a table everything reads dead.
    cmdunit_reset();
    EXPECT_EQ(cmdunit_serial_ix(0), 999999);
    EXPECT_EQ(cmdunit_get(0), nullptr);
}

TEST_F(CmdUnit, GeometryAndLimitDefaults) {
    ASSERT_EQ(cmdunit_create(1), 0);
    // Zero asks for the default, here 1024 LDEVs and 64 per entry.
    cmdunit_setgeom(0, 0, 0);
    EXPECT_EQ(cmdunit_maxldev_ix(0), 1024);
    EXPECT_EQ(cmdunit_unitnum_ix(0), 64);
    cmdunit_setgeom(0, 2048, 32);
    EXPECT_EQ(cmdunit_maxldev_ix(0), 2048);
    EXPECT_EQ(cmdunit_unitnum_ix(0), 32);

    struct limit_case {
        int32_t datatype, raidtype;
        int32_t maxtulv, maxkesp, maxlun, maxctg;
    };
    const limit_case cases[] = {
        {1, 0, 1, 1, 64, 0},  // "TYPE XH": raidtype does not matter
        {1, 5, 1, 1, 64, 0},
        {0, 0, 1, 3, 120, 16},  // "TYPE 01" of the oldest generation
        {0, 3, 1, 3, 256, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.datatype << "/" << c.raidtype);
        *cmdunit_datatype_p(0) = c.datatype;
        *cmdunit_raidtype_p(0) = c.raidtype;
        // Zeros take the defaults for the row's types. They must also replace the explicit limits
        // that the previous row left in the same unit.
        cmdunit_setlimits(0, 0, 0, 0, 0);
        EXPECT_EQ(cmdunit_maxtulv_ix(0), c.maxtulv);
        EXPECT_EQ(cmdunit_maxkesp_ix(0), c.maxkesp);
        EXPECT_EQ(cmdunit_maxlun_ix(0), c.maxlun);
        EXPECT_EQ(cmdunit_maxctg_ix(0), c.maxctg);
        // Four different values, so that two swapped arguments would be noticed.
        cmdunit_setlimits(0, 4, 5, 6, 7);
        EXPECT_EQ(cmdunit_maxtulv_ix(0), 4);
        EXPECT_EQ(cmdunit_maxkesp_ix(0), 5);
        EXPECT_EQ(cmdunit_maxlun_ix(0), 6);
        EXPECT_EQ(cmdunit_maxctg_ix(0), 7);
    }
}

TEST_F(CmdUnit, PartitionPermission) {
    ASSERT_EQ(cmdunit_create(1), 0);
    for (int p : {0, 9, 10, 255}) EXPECT_EQ(tulvslprok(p, 0), 1) << p;
    *cmdunit_slprflag_p(0) = 1;
    // The top bit of byte 0 belongs to partition 0, and holding it permits the others as well: 9,
    // 10 and 255 pass although their own bits are clear.
    cmdunit_slprmap_p(0)[0] = 0x80;
    for (int p : {0, 9, 10, 255}) EXPECT_EQ(tulvslprok_ix(p, 0), 1) << p;
    cmdunit_slprmap_p(0)[0] = 0x00;
    // Partition p is byte p / 8, mask 0x80 >> (p % 8). For 9 that is byte 1, mask 0x40, so 8 and
    // 10 stay refused.
    cmdunit_slprmap_p(0)[1] = 0x40;
    EXPECT_EQ(tulvslprok(9, 0), 1);
    EXPECT_EQ(tulvslprok(10, 0), 0);
    EXPECT_EQ(tulvslprok(8, 0), 0);
    EXPECT_EQ(tulvslprok(256, 0), 0);
    EXPECT_EQ(tulvslprok(-1, 0), 0);
}

TEST_F(CmdUnit, IdAndIndexAgreeWithoutAMap) {
    ASSERT_EQ(cmdunit_create(4), 0);
    for (int ix = 0; ix < 4; ++ix) *cmdunit_maxtulv_p(ix) = 10 + ix;
    EXPECT_EQ(cmdunit_maxtulv_uid(3), 13);
    EXPECT_EQ(cmdunit_maxtulv_ix(3), 13);
    EXPECT_EQ(vunit_toix(3), 3);
    EXPECT_EQ(vunit_fromix(3), 3);
    EXPECT_EQ(vunit_kind(3), 0);
}

TEST_F(CmdUnit, AccessorsByIdFollowTheVirtualUnitMap) {
    ASSERT_EQ(cmdunit_create(2), 0);
    ASSERT_EQ(cmdunit_grow(1), 2);  // unit 2: a virtual storage machine
    EXPECT_EQ(tulvmcfg_nunit(), 3);
    EXPECT_EQ(tulvmcfg_nphysunit(), 2);
    EXPECT_EQ(cmdunit_serial_ix(3), 999999);  // the new spare
    setserial(0, 100);
    setserial(1, 200);
    setserial(2, 300);
    ASSERT_EQ(vunit_setmap(3), 0);
    EXPECT_EQ(vunit_setmap(3), -1);
    vunit_getent(0)->index = 2;  // id 0: the virtual unit
    vunit_getent(1)->index = 0;
    // Ids 0, 1, 2 now lead to rows 2, 0, 1. No id equals its row, so code that mixes them up
    // returns a wrong serial.
    vunit_getent(2)->index = 1;
    EXPECT_EQ(tulvmcfg_nuid(), 3);
    EXPECT_EQ(cmdunit_serial_uid(0), 300);
    EXPECT_EQ(cmdunit_serial_uid(1), 100);
    EXPECT_EQ(cmdunit_serial_uid(2), 200);
    EXPECT_EQ(cmdunit_serial_ix(0), 100);
    // The kind is 1 for an id mapped to a virtual row and 2 for one mapped to a physical row;
    // without a map it was 0.
    EXPECT_EQ(vunit_kind(0), 1);
    EXPECT_EQ(vunit_kind(1), 2);
    EXPECT_EQ(vunit_fromix(2), 0);
    EXPECT_EQ(vunit_fromix(0), 1);
    EXPECT_EQ(vunit_fromix(3), -1);
    // Ids outside the map read as dead units.
    EXPECT_EQ(vunit_toix(3), -1);
    EXPECT_EQ(cmdunit_serial_uid(3), 999999);
    EXPECT_EQ(cmdunit_serial_uid(-1), 999999);

    // The virtual unit answers vseqnum for the physical unit behind it.
    vdkc_ent e;
    linkvirt(2, &e, 1);
    EXPECT_EQ(vdkc_physunit(2), 1);
    *cmdunit_vseqnum_p(1) = 300;
    *cmdunit_vseqnum_p(2) = 999;
    // Id 0 goes to row 2, whose entry names physical unit 1, so the answer is 300 and not the
    // row's own 999. Id 2 reaches row 1 directly.
    EXPECT_EQ(cmdunit_vseqnum_uid(0), 300);
    EXPECT_EQ(cmdunit_vseqnum_uid(2), 300);

    // The virtual LDEV limit is the mapped unit's own, not row "uid"'s.
    *cmdunit_maxldev_p(0) = 1024;
    *cmdunit_maxldev_p(1) = 2048;
    *cmdunit_maxldev_p(2) = 1024;
    cmdunit_vdkc_p(2)->maxldev = 4096;
    cmdunit_vdkc_p(0)->maxldev = 8;
    // A virtual limit wins over the row's own: id 0 reads 4096 from row 2 and id 1 reads 8 from
    // row 0. Row 1 has none set, so id 2 falls back to 2048.
    EXPECT_EQ(cmdunit_maxldev_uid(0), 4096);
    EXPECT_EQ(cmdunit_maxldev_uid(2), 2048);
    EXPECT_EQ(cmdunit_maxldev_uid(1), 8);
    // The entry is a local, so empty the list before the table is reset without it.
    e.vnext = e.vprev = nullptr;
    vdkc_ent* h = cmdunit_vdkc_p(2);
    h->vnext = h->vprev = h;
}

TEST_F(CmdUnit, RecordsStayPutWhenTheTableGrows) {
    ASSERT_EQ(cmdunit_create(2), 0);
    cmdunit_rec* r0 = cmdunit_get(0);
    int32_t* lun1 = cmdunit_maxlun_p(1);
    *lun1 = 42;
    // Growth returns the old unit count, the first new row. Addresses taken before it must stay
    // valid, since callers may hold them.
    ASSERT_EQ(cmdunit_grow(5), 2);
    EXPECT_EQ(cmdunit_get(0), r0);
    EXPECT_EQ(cmdunit_maxlun_p(1), lun1);
    EXPECT_EQ(cmdunit_maxlun_ix(1), 42);
    EXPECT_EQ(tulvmcfg_nunit(), 7);
    // The old spare became a normal record; the new spare is dead.
    EXPECT_EQ(cmdunit_serial_ix(2), 0);
    EXPECT_EQ(cmdunit_serial_ix(7), 999999);
    EXPECT_EQ(cmdunit_get(8), nullptr);
    EXPECT_EQ(cmdunit_grow(0), -1);
}

TEST_F(CmdUnit, SsidOfAnLdev) {
    ASSERT_EQ(cmdunit_create(1), 0);
    static uint8_t tbl[CMDUNIT_SSIDTBLSZ];
    std::memset(tbl, 0, sizeof tbl);
    // An SSID is two bytes, high byte first, at entry LDEV / 64. LDEV 100 is entry 1, bytes 2 and
    // 3, giving 0x1234; LDEV 127 * 64 is entry 127, bytes 254 and 255.
    tbl[2] = 0x12;
    tbl[3] = 0x34;
    tbl[254] = 0x00;
    tbl[255] = 0x7F;
    cmdunit_setgeom(0, 8192, 64);
    EXPECT_EQ(cmdunit_ldevssid_uid(100, 0), 0);  // no table yet
    *cmdunit_ssidtbl_p(0) = tbl;
    EXPECT_EQ(cmdunit_ldevssid_uid(100, 0), 0x1234);
    EXPECT_EQ(cmdunit_ldevssid_uid(127 * 64, 0), 0x7F);
    // 8192 equals the LDEV limit set above, so it is the first number refused.
    EXPECT_EQ(cmdunit_ldevssid_uid(8192, 0), 0);
    EXPECT_EQ(cmdunit_ldevssid_uid(-64, 0), 0);
    EXPECT_EQ(cmdunit_ldevssid_uid(100, 5), 0);
    *cmdunit_ssidtbl_p(0) = nullptr;  // static storage: not freed by the reset
}

TEST_F(CmdUnit, QuadMaxAndWwnText) {
    ASSERT_EQ(cmdunit_create(1), 0);
    const uint8_t quad[8] = {0, 5, 0x12, 0x34, 0, 0, 0x01, 0x00};
    std::memcpy(cmdunit_quad_p(0), quad, 8);
    // As big-endian pairs the bytes are 5, 0x1234, 0 and 0x100; the largest is expected.
    EXPECT_EQ(cmdunit_quadmax_uid(0), 0x1234);

    const uint8_t w[16] = {0x50, 0x06, 0x0e, 0x80, 0x03, 0x01, 0x2c, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    // Forms 0 and 1 print eight bytes, 2 and 3 sixteen; the odd forms put colons between them.
    EXPECT_STREQ(wwn_tostr(w, 0), "50060e8003012c00");
    EXPECT_STREQ(wwn_tostr(w, 1), "50:06:0e:80:03:01:2c:00");
    EXPECT_STREQ(wwn_tostr(w, 2), "50060e8003012c000102030405060708");
    EXPECT_STREQ(wwn_tostr(w, 3), "50:06:0e:80:03:01:2c:00:01:02:03:04:05:06:07:08");
    // A leading 0xFF marks a name that is not known; the eight-byte forms pad the word with
    // blanks.
    const uint8_t u[16] = {0xFF};
    EXPECT_STREQ(wwn_tostr(u, 0), "Unknown           ");
    EXPECT_STREQ(wwn_tostr(u, 1), "Unknown                   ");
    EXPECT_STREQ(wwn_tostr(u, 3), "Unknown");
    EXPECT_EQ(wwn_tostr(u, 4), nullptr);
}

TEST_F(CmdUnit, EncryptionSettings) {
    EXPECT_EQ(tulvmcfg_encmode(), 0);
    EXPECT_STREQ(tulvmcfg_enccipher(), "");
    tulvmcfg_setencmode(1, 0, 0);
    tulvmcfg_setenccipher("AES128-SHA");
    tulvmcfg_setencsrvauth(1);
    EXPECT_EQ(tulvmcfg_encmode(), 1);
    EXPECT_EQ(tulvmcfg_encmode2(), 0);
    EXPECT_STREQ(tulvmcfg_enccipher(), "AES128-SHA");
    EXPECT_EQ(tulvmcfg_encsrvauth(), 1);
    // An overlong cipher text is cut, not refused: of 5000 characters 4096 remain, with the
    // terminator after them.
    std::string big(5000, 'c');
    tulvmcfg_setenccipher(big.c_str());
    EXPECT_EQ(std::strlen(tulvmcfg_enccipher()), 4096u);
}

}  // namespace
