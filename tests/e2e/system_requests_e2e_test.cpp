// System requests of a configuration tool against a real tulvmd over its
// simulated array: quorum disks, cache partitions with the parity groups
// that use them, the system option information, remote system options, the
// SSID list, the local system information, processor busy rates, journal
// groups, the initiator CHAP settings of iSCSI ports and the translations
// between iSCSI names and WWNs; and the refusals of requests about things
// the array lacks, each leaving its last error. Every request travels
// builder -> local socket -> tulvmd -> command-device request path ->
// simulated array -> back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "arraysim/simulated_array.h"
#include "cfgreq/configuration_lists.h"
#include "cfgreq/iscsi_requests.h"
#include "cfgreq/journal_pool_requests.h"
#include "cfgreq/last_error.h"
#include "cfgreq/ldev_provisioning.h"
#include "cfgreq/lock_requests.h"
#include "cfgreq/paged_list_requests.h"
#include "cfgreq/parity_group_requests.h"
#include "cfgreq/request_frame.h"
#include "cfgreq/system_option_requests.h"
#include "cfgreq/system_requests.h"
#include "cfgreq/wwn_requests.h"
#include "platform/instance_number.h"
#include "protocol/exit_codes.h"
#include "tests/e2e/e2e_env.h"
#include "transport/client_link.h"

namespace {

// Serial number of the simulated array. It goes into the configuration and the array's
// specification, and the replies are compared with it. The simulation file text of the SSID test
// spells out 64071 by hand, so the two have to change together.
constexpr int kSerial = 64071;

// Gives a test its own array and tulvmd. ctx holds the request's inputs and res its results, with
// res.ctx pointing back at ctx. Both outlive a request, so the tests set only what changes from
// one request to the next. A field left from an earlier step is still sent unless it is
// overwritten or fresh() clears it.
class SystemE2E : public ::testing::Test {
   protected:
    // An ASSERT that fails in here returns from start() alone, not from the test that called it.
    // simfile has to be given now, because it is read into the instance description before the
    // environment starts.
    void start(const std::string& simfile = "") {
        in_.inst = 29;
        // The two e2e_freeport() calls give one port for this instance's monitor and one for G1's
        // partner. The fixture starts no partner instance.
        in_.conf = "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
                   " 1000 3000\nTULVM_CMD\nSIM:" + std::to_string(kSerial) +
                   ":0\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 localhost " +
                   std::to_string(e2e_freeport()) + "\n";
        in_.simarray = std::to_string(kSerial) + ":0";
        in_.simfile = simfile;
        ASSERT_TRUE(env_.start(&in_)) << env_.instlog();
        // The client takes the same instance number as the daemon just started, 29, before it
        // opens the link.
        set_tulvminst(in_.inst);
        ASSERT_EQ(cm_open(), 0);
        // Reached only when cm_open() returned 0, so TearDown() never closes a link that was not
        // opened.
        opened_ = true;
        fresh();
    }
    void TearDown() override {
        // The client's link is closed while the daemon still runs; stopping the instance comes
        // last, and is done even when start() gave up early.
        if (opened_) cm_close();
        dropTables();
        env_.stop(&in_);
    }
    // Frees the two tables that list requests leave in res. Setting the pointers to null makes a
    // second call harmless, since free() ignores null, and lets fresh() and TearDown() both use
    // it.
    void dropTables() {
        free(res.list);
        free(res.cachelist);
        res.list = nullptr;
        res.cachelist = nullptr;
    }
    // Puts ctx and res back to a known start. The tables go first, because the memset would wipe
    // their pointers and leak them. Three fields then get values other than zero, and res.ctx is
    // linked again after being cleared. A request id or WWN held in res is lost too, so it has to
    // be fetched after the last fresh().
    void fresh() {
        dropTables();
        memset(&ctx, 0, sizeof ctx);
        memset(&res, 0, sizeof res);
        ctx.ext = -1;
        ctx.lun = 0xFFFF;
        ctx.sopw3 = -1;
        res.ctx = &ctx;
    }
    // LDEV ldev carved from parity group 1-1, named when a name is given.
    void provision(int ldev, const char* name = nullptr) {
        // Clears before the request, so that nothing left by the test is sent with it, and again
        // afterwards, so that the LDEV number, parity group and name do not slip into the test's
        // next request. Callers therefore fill ctx after provisioning, not before.
        fresh();
        ctx.ldevs[0] = static_cast<uint16_t>(ldev);
        ctx.pgno = 1;
        ctx.pgsub = 1;
        if (name != nullptr) {
            // The bit goes with the name: it is set only when ctx.name is filled.
            ctx.opt1 = 0x40;
            strcpy(ctx.name, name);
        }
        ASSERT_EQ(lcmd_setcli_ldevprov_reg(&res, "e2e"), 0) << env_.instlog();
        fresh();
    }
    // Reads n bytes of the reply at offset off, most significant byte first. The bytes 00 01 3D 52
    // at offset 32 give be(32, 4) = 81234. The result has 32 bits, so n is at most 4.
    uint32_t be(int off, int n) const { return static_cast<uint32_t>(lb_getbe(res.data + off, n)); }

    e2e_env env_;
    e2e_instance in_;
    bool opened_ = false;
    lcmd_ctx ctx;
    lcmd_res res;
};

TEST_F(SystemE2E, QuorumDiskRegisteredTimedRelocatedAndDeleted) {
    start();
    provision(0x30);
    provision(0x31);
    // Fetched after both provision() calls, because their fresh() would wipe the id from res. The
    // registration below depends on it.
    ASSERT_EQ(lcmd_getcli_getrequestid(&res, "e2e"), 0);
    ctx.idbyte = 5;
    ctx.opt1 = 0x8;
    ctx.ldevs[0] = 0x30;
    ctx.rdkcbyte = 0x12;
    ctx.rserial = 81234;
    ASSERT_EQ(lcmd_setcli_set_quorum_reg(&res, "e2e"), 0) << env_.instlog();
    EXPECT_EQ(lcmd_setcli_set_quorum_reg(&res, "e2e"), EX_CMDRJE);  // the id is taken
    ASSERT_EQ(lcmd_getcli_get_quorum(&res, "e2e"), 0);
    EXPECT_EQ(res.data[18], 1);
    EXPECT_EQ(be(26, 2), 0x30u);
    EXPECT_EQ(res.data[28], 0x12);
    EXPECT_EQ(be(32, 4), 81234u);

    // Read back below as 15: the array's answer counts whole hundreds, so 1550 / 100 loses the
    // remaining 50.
    ctx.iotov = 1550;
    ASSERT_EQ(lcmd_setcli_set_quorum_set(&res, "e2e"), 0);
    // Only the LDEV changes; idbyte still selects quorum disk 5. The read afterwards checks the
    // time-out as well, so a relocation that reset it would be noticed.
    ctx.ldevs[0] = 0x31;
    ASSERT_EQ(lcmd_setcli_set_reloc_quorum(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_get_quorum(&res, "e2e"), 0);
    EXPECT_EQ(be(20, 2), 15u);
    EXPECT_EQ(be(26, 2), 0x31u);

    ASSERT_EQ(lcmd_setcli_set_quorum_del(&res, "e2e"), 0);
    // Asking about an id that is not registered succeeds and answers 0 in byte 18. Setting the
    // time-out of such an id is refused, as the table of refusals shows.
    ASSERT_EQ(lcmd_getcli_get_quorum(&res, "e2e"), 0);
    EXPECT_EQ(res.data[18], 0);
    // A request id the array never handed out registers nothing.
    res.reqid = 0x7FFF0000;
    // Id 5 was deleted just above, so a taken id cannot be the reason for this refusal; the
    // request id is what differs.
    EXPECT_EQ(lcmd_setcli_set_quorum_reg(&res, "e2e"), EX_CMDRJE);
}

TEST_F(SystemE2E, CachePartitionListedAndHeldWhileAParityGroupUsesIt) {
    start();
    ctx.clpr = 3;
    ctx.clprsize = 4096;
    ctx.opt1 = 0x40;
    strcpy(ctx.name, "CLPR-DB");
    ASSERT_EQ(lcmd_setcli_set_clpr_info_reg(&res, "e2e"), 0) << env_.instlog();
    // Without 0x40 the resize does not offer the name again, although ctx.name still holds it.
    ctx.opt1 = 0;
    ctx.opt4 = 0x4000000;
    ctx.clprsize = 8192;
    ASSERT_EQ(lcmd_setcli_set_clpr_info_set(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_dkc_cache(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 2);  // the array's own partition 0, then 3
    // Skips the row of partition 0. In a row the partition number is at byte 2, the name at 4 and
    // the size at 20, the numbers with their high byte first.
    const auto* e = static_cast<const uint8_t*>(res.cachelist) + LCMD_CACHE_BYTES;
    EXPECT_EQ(lb_getbe(e + 2, 2), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 4), "CLPR-DB");  // kept by the resize
    EXPECT_EQ(lb_getbe(e + 20, 4), 8192u);

    // Parity group 1-2 into partition 3, its mode on; the list shows both.
    fresh();
    ctx.pgno = 1;
    ctx.pgsub = 2;
    ctx.clpr = 3;
    ASSERT_EQ(lcmd_setcli_raidgrpprv_set(&res, "e2e"), 0);
    // The same call now sets the mode instead of moving the group. The listing below checks
    // partition and mode together, so a mode change that lost the partition would show.
    ctx.opid = 0x40D0;
    ctx.opt2 = 0x400;
    ctx.modebyte = 1;
    ASSERT_EQ(lcmd_setcli_raidgrpprv_set(&res, "e2e"), 0);
    // The context is shared, so the operation of the mode request has to be taken out before the
    // listing.
    ctx.opid = 0;
    ctx.opt2 = 0x1;  // the one group
    ASSERT_EQ(lcmd_getcli_raidgrpprv(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 1);
    const auto* pg = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(lb_getbe(pg + 2, 2), 2u);
    EXPECT_EQ(pg[6], 3);
    EXPECT_EQ(pg[7], 1);

    // Held while the group uses it; gone once the group moves back to 0.
    EXPECT_EQ(lcmd_setcli_set_clpr_info_del(&res, "e2e"), EX_CMDRJE);
    // ctx.clpr has two roles here: the partition a group moves to, and the partition to delete. It
    // goes to 0 for the move and back to 3 for the deletion.
    ctx.clpr = 0;
    ASSERT_EQ(lcmd_setcli_raidgrpprv_set(&res, "e2e"), 0);
    ctx.clpr = 3;
    ASSERT_EQ(lcmd_setcli_set_clpr_info_del(&res, "e2e"), 0);
    // Frees the parity group table of the listing above but keeps the context, which fresh() would
    // clear.
    dropTables();
    ASSERT_EQ(lcmd_dkc_cache(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 1);
}

TEST_F(SystemE2E, SystemOptionInformationSetThenReadInEachForm) {
    start();
    // The destage value belongs to an LDEV, and reading it for one the array lacks is refused, so
    // 0x30 has to exist first.
    provision(0x30);
    ctx.opt4 = 0x1;
    ctx.sopb1 = 7;
    ASSERT_EQ(lcmd_setcli_set_sysop_info(&res, "e2e"), 0) << env_.instlog();
    ctx.opt4 = 0x10;
    ctx.sopw1 = 0x1234;
    ASSERT_EQ(lcmd_setcli_set_sysop_info(&res, "e2e"), 0);
    // Several items go in one request, their bits joined. The values of the two earlier requests
    // are read back along with these.
    ctx.opt4 = 0x800 | 0x2000 | 0x10000;
    ctx.sopb8 = 8;
    ctx.sopw2 = 0x0222;
    ctx.sopb7 = 0x77;
    ctx.sopw5 = 0x55667788;
    memcpy(ctx.maskfield, "Pw0rd!xy", 8);
    ASSERT_EQ(lcmd_setcli_set_sysop_info(&res, "e2e"), 0);
    ctx.opt4 = 0x20;  // destage value of LDEV 0x30
    ctx.sopb5 = 2;
    ctx.ldevs[0] = 0x30;
    ASSERT_EQ(lcmd_setcli_set_sysop_info(&res, "e2e"), 0);

    ASSERT_EQ(lcmd_getcli_get_sysop_info(&res, "e2e"), 0);
    EXPECT_EQ(res.data[16], 7);
    EXPECT_EQ(be(20, 2), 0x1234u);
    EXPECT_EQ(res.data[28], 8);
    EXPECT_EQ(be(30, 2), 0x0222u);
    EXPECT_EQ(res.data[32], 0x77);
    EXPECT_EQ(res.data[33], 1);
    EXPECT_EQ(be(36, 4), 0x55667788u);
    EXPECT_EQ(res.data[45], 1);  // a protected value is held ...
    // The length is given because the reply is binary: built from the pointer alone, the string
    // would end at the first zero byte and the search would miss whatever follows.
    const std::string reply(reinterpret_cast<const char*>(res.data), LCMD_DATASIZE);
    EXPECT_EQ(reply.find("Pw0rd"), std::string::npos);  // ... and never answered
    EXPECT_EQ(env_.instlog().find("Pw0rd"), std::string::npos);

    // opid chooses the form of the answer. Left at 0 it gave the general values above, 0x31E1
    // gives the destage value of the LDEV in selno, and 0x31E2 below gives the option modes.
    ctx.opid = 0x31E1;
    ctx.selno = 0x30;
    ASSERT_EQ(lcmd_getcli_get_sysop_info(&res, "e2e"), 0);
    EXPECT_EQ(res.data[24], 2);

    // The option modes are the local options of kind 0.
    ctx.sysopkind = 0;
    ctx.sysopno = 42;
    ctx.modebyte = 1;
    ASSERT_EQ(lcmd_setcli_set_l_sysop(&res, "e2e"), 0);
    ctx.opid = 0x31E2;
    struct som {
        int32_t mode;
        int off;
        uint8_t want;
    };
    // Mode 42 was switched on and 43 was not. Mode -1 asks for the bit map, high bit first: 42 / 8
    // = 5 puts the byte at 24 + 5 = 29, and 42 % 8 = 2 makes the bit 0x80 >> 2 = 0x20. Comparing
    // the whole byte also shows that the other modes from 40 to 47 are off.
    for (const som& s : {som{42, 24, 1}, som{43, 24, 0}, som{-1, 24 + 42 / 8, 0x80 >> (42 % 8)}}) {
        SCOPED_TRACE(s.mode);
        ctx.sopw3 = s.mode;
        ASSERT_EQ(lcmd_getcli_get_sysop_info(&res, "e2e"), 0);
        EXPECT_EQ(res.data[s.off], s.want);
    }
}

TEST_F(SystemE2E, RemoteSystemOptionsOfASelectorAndItsEntriesOverTwoPages) {
    start();
    ctx.rsopsel = 2;
    ctx.opt4 = 0x100000;
    ctx.rsopval1 = 9;
    ASSERT_EQ(lcmd_setcli_set_r_sysop(&res, "e2e"), 0) << env_.instlog();
    // Cleared so that the next request carries only the item chosen in opt2.
    ctx.opt4 = 0;
    ctx.opt2 = 0x20000;
    // The check below looks at the low byte only, 0x34.
    ctx.ldtov = 0x0134;
    ASSERT_EQ(lcmd_setcli_set_r_sysop(&res, "e2e"), 0);
    ctx.opt2 = 0;
    ASSERT_EQ(lcmd_getcli_get_r_sysop(&res, "e2e"), 0);
    EXPECT_EQ(res.data[17], 9);
    EXPECT_EQ(res.data[22], 0x34);

    // 0x20000 stands in both entry requests, with selno as the entry; the second bit goes with the
    // value, 0x200000 with rsopval2 and 0x400000 with rsopval4.
    ctx.opt4 = 0x20000 | 0x200000;
    ctx.selno = 3;
    ctx.rsopval2 = 0x0BCD;
    ASSERT_EQ(lcmd_setcli_set_r_sysop(&res, "e2e"), 0);
    ctx.opt4 = 0x20000 | 0x400000;
    ctx.selno = 57;
    ctx.rsopval4 = 6;
    ASSERT_EQ(lcmd_setcli_set_r_sysop(&res, "e2e"), 0);
    // Another selector's entries stay apart.
    ctx.rsopsel = 3;
    // opt4 and rsopval4 are still those of entry 57. If this entry landed under selector 2, the
    // list below would reach entry 70 and count 71 rows instead of 58.
    ctx.selno = 70;
    ASSERT_EQ(lcmd_setcli_set_r_sysop(&res, "e2e"), 0);
    ctx.rsopsel = 2;

    ASSERT_EQ(lcmd_getcli_get_r_sysop_pages(&res, "e2e"), 0);
    // The list runs from entry 0 to the highest one set, so 57 gives 58 rows, and a row's index is
    // its entry number. Entries never set in between are present as rows, as the check of entry 10
    // shows.
    ASSERT_EQ(res.count, 58);
    const auto* t = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(lb_getbe(t + 3 * LCMD_SOPENT + 4, 2), 0x0BCDu);
    EXPECT_EQ(lb_getbe(t + 57 * LCMD_SOPENT, 2), 57u);
    EXPECT_EQ(t[57 * LCMD_SOPENT + 3], 6);
    EXPECT_EQ(t[10 * LCMD_SOPENT + 7], 0);  // never set

    // One entry through the paged form: page 1, the place on it beforehand.
    ctx.selno = 57;
    ctx.objkind = 0x17;
    ctx.opt4 = 0x80000;
    ASSERT_EQ(lcmd_getcli_get_r_sysop(&res, "e2e"), 0);
    // For a single entry count is its place on the page, not a number of rows: 57 on page 1 is
    // place 7, so a page holds 50 entries. The rows of the raw reply start at byte 20.
    ASSERT_EQ(res.count, 7);
    EXPECT_EQ(res.data[20 + 7 * LCMD_SOPENT + 3], 6);
}

TEST_F(SystemE2E, SsidsOverThreePagesLocalSystemBusyRatesAndJournalGroup) {
    start("ssid 64071 0 0x0100\nssid 64071 100 0x7777\nmpbusy 64071 7 10 20 30\n");
    ASSERT_EQ(lcmd_getcli_getssid(&res, "e2e"), 0) << env_.instlog();
    ASSERT_EQ(res.count, ASIM_SSID_MAX);
    const auto* t = static_cast<const uint8_t*>(res.list);
    EXPECT_EQ(lb_getbe(t, 2), 0x0100u);
    EXPECT_EQ(lb_getbe(t + 100 * LCMD_SOPENT, 2), 0x7777u);
    // res.list holds the entries of all pages, while res.data keeps the reply of the last page
    // read. Two full pages come before it, so its count is what remains.
    EXPECT_EQ(res.data[17], ASIM_SSID_MAX - 2 * LCMD_SSIDPERPAGE);  // the last page

    strcpy(ctx.sysdesc, "lab array");
    ctx.sysitem = 3;
    ASSERT_EQ(lcmd_setcli_set_system(&res, "e2e"), 0);
    ASSERT_EQ(lcmd_getcli_get_l_sys(&res, "e2e", 0), 0);
    EXPECT_EQ(res.count, 1);
    EXPECT_EQ(be(16, 4), static_cast<uint32_t>(kSerial));
    EXPECT_STREQ(reinterpret_cast<const char*>(res.data + 24), "lab array");
    // Asking for a system beyond the local one is no error: the request succeeds with a count of
    // 0.
    ASSERT_EQ(lcmd_getcli_get_l_sys(&res, "e2e", 1), 0);
    EXPECT_EQ(res.count, 0);

    // Group 3 + 4 travels as one selector.
    ASSERT_EQ(lcmd_mp_busy(&res, 3, 4, "e2e"), 0);
    EXPECT_EQ(be(0, 2), 8u);
    EXPECT_EQ(res.data[2], 7);
    EXPECT_EQ(res.data[16], 10);
    EXPECT_EQ(res.data[17], 20);
    EXPECT_EQ(res.data[18], 30);
    // The simulation file gives three rates for group 7, so the byte after them stays 0.
    EXPECT_EQ(res.data[19], 0);

    // provision() calls fresh(), which frees the SSID table; t must not be used from here on.
    provision(0x30);
    provision(0x31);
    ctx.idbyte = 4;
    ctx.number = 2;
    // The journal LDEVs are given as 0x31, then 0x30, and are expected back in that order, so
    // sorting them would fail the test. number has to match how many places of ldevs are filled.
    ctx.ldevs[0] = 0x31;
    ctx.ldevs[1] = 0x30;
    ASSERT_EQ(lcmd_setcli_set_jnlinfo_reg(&res, "e2e"), 0);
    uint8_t rec[LCMD_JNLGREC];
    for (uint16_t group : {4, 9}) {
        SCOPED_TRACE(group);
        memset(rec, 0, sizeof rec);
        // The group number and the serial in this record are in the host's byte order, hence
        // memcpy; the LDEV numbers further on have their high byte first and are read with
        // lb_getbe.
        memcpy(rec, &group, 2);
        res.list = rec;
        // The result is kept and checked only after res.list is cleared. An ASSERT that returned
        // while res.list still pointed at rec would have TearDown() free memory on the stack.
        const int rc = lcmd_getjnlginfo_cfg(&res, "e2e");
        res.list = nullptr;  // the record is ours, not a table to free
        ASSERT_EQ(rc, 0);
        int32_t serial = 0;
        memcpy(&serial, rec + 8, 4);
        EXPECT_EQ(serial, kSerial);
        if (group == 9) {
            EXPECT_EQ(rec[13], 0xFF);  // no such journal group
            continue;
        }
        EXPECT_EQ(rec[13], 1);
        // The group's information starts at byte 13 of the record. Within it the LDEV count is at
        // 48 and the numbers follow from 52, two bytes each, so they lie at bytes 65 and 67.
        EXPECT_EQ(rec[13 + 48], 2);
        EXPECT_EQ(lb_getbe(rec + 13 + 52, 2), 0x31u);
        EXPECT_EQ(lb_getbe(rec + 13 + 54, 2), 0x30u);
    }
}

TEST_F(SystemE2E, InitiatorChapPerIscsiPortAndNameWwnTranslations) {
    start();
    struct chap {
        int port;
        const char* user;
        const char* secret;
    };
    for (const chap& c : {chap{33, "ini-user-33", "ini-secret-33"}, chap{34, "ini-user-34", ""}}) {
        ctx.port = c.port;
        ctx.portopt = 0x4;
        // Worked out again for each port, because ctx is shared and would otherwise keep the bit
        // of the port before.
        ctx.opt1 = c.secret[0] != 0 ? 0x40 : 0;
        strcpy(ctx.chapuser, c.user);
        strcpy(ctx.chapsecret, c.secret);
        ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_ini_chap(&res, "e2e"), 0) << env_.instlog();
    }
    ctx.port = 5;  // a Fibre Channel port has none
    // Nothing but the port differs from the request just accepted for port 34, so the port is what
    // causes the refusal.
    EXPECT_EQ(lcmd_setcli_iscsi_targ_reg_ini_chap(&res, "e2e"), EX_CMDRJE);

    ctx.opt1 = 0;  // every port
    ASSERT_EQ(lcmd_getcli_iscsi_targ_ini_chap(&res, "e2e"), 0);
    ASSERT_EQ(res.count, 2);
    const auto* row = static_cast<const uint8_t*>(res.list);
    const int user = 248 - 16;
    EXPECT_EQ(row[0], 33);
    EXPECT_EQ(row[1], 1);  // with a secret
    EXPECT_STREQ(reinterpret_cast<const char*>(row + user), "ini-user-33");
    EXPECT_EQ(row[LCMD_INICHAPROW], 34);
    EXPECT_EQ(row[LCMD_INICHAPROW + 1], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(row + LCMD_INICHAPROW + user), "ini-user-34");
    // Given back with the count and row size it was listed with, before the next listing sets a
    // new count; row is not used after this.
    lcmd_iscsi_list_free(&res, res.count, LCMD_INICHAPROW);

    // Neither field: port 33's setting goes; port 34 alone is left.
    ctx.port = 33;
    ctx.portopt = 0;
    ASSERT_EQ(lcmd_setcli_iscsi_targ_reg_ini_chap(&res, "e2e"), 0);
    // With 0x1 the listing is limited to ctx.port, where 0 above listed the ports together. A port
    // without a setting then answers success and no rows, as port 33 does.
    ctx.opt1 = 0x1;
    ctx.port = 34;
    ASSERT_EQ(lcmd_getcli_iscsi_targ_ini_chap(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 1);
    lcmd_iscsi_list_free(&res, res.count, LCMD_INICHAPROW);
    ctx.port = 33;
    ASSERT_EQ(lcmd_getcli_iscsi_targ_ini_chap(&res, "e2e"), 0);
    EXPECT_EQ(res.count, 0);
    // The prefix alone is searched for, so a secret logged only in part is found too.
    EXPECT_EQ(env_.instlog().find("ini-secret"), std::string::npos);

    // A registered target: its WWN by name, its name by WWN.
    fresh();
    ctx.port = 33;
    strcpy(ctx.addrtext[0], "192.0.2.9");
    strcpy(ctx.iscsiname, "iqn.2026-01.sim:t9");
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_hdl(&res, "e2e"), 0);
    ctx.opt1 = 0x1;
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname(&res, "e2e"), 0);
    const uint8_t none[8] = {};
    // fresh() set tgtwwn to zeros, so a value other than zero came from the requests since then.
    EXPECT_NE(memcmp(res.tgtwwn, none, 8), 0);
    // Takes its input from res, not ctx: the WWN the previous call left in tgtwwn is translated
    // back.
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn(&res, "e2e"), 0);
    EXPECT_STREQ(res.tgtname, "iqn.2026-01.sim:t9");

    // A host's iSCSI name in host group 0 of port 33: its virtual WWN and back.
    ctx.hgrp = 0;
    ctx.hgkind = 1;
    ctx.opid = 0x4082;
    strcpy(ctx.iscsiname, "iqn.2026-01.host:h1");
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "e2e"), 0);
    // Freed and set to null here, so that dropTables() does not free it a second time.
    free(res.list);
    res.list = nullptr;
    ctx.hgkind = 0;
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname(&res, "e2e"), 0);
    uint8_t vwwn[8];
    // Copied because the later translations use res.tgtwwn again, and the last check compares a
    // new answer with this one.
    memcpy(vwwn, res.tgtwwn, 8);
    EXPECT_NE(memcmp(vwwn, none, 8), 0);
    // Removes the target's name left by the earlier translation, so the name compared below has to
    // come from this call.
    memset(res.tgtname, 0, sizeof res.tgtname);
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_iscsiname_from_vrlwwn(&res, "e2e"), 0);
    EXPECT_STREQ(res.tgtname, "iqn.2026-01.host:h1");
    // Asked again, the same name keeps its WWN.
    ASSERT_EQ(lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname(&res, "e2e"), 0);
    EXPECT_EQ(memcmp(res.tgtwwn, vwwn, 8), 0);
}

// Requests about something the array lacks: each is refused, and the last
// error names its code, sub-code and the array's "no such object".
TEST_F(SystemE2E, RequestsAboutWhatTheArrayLacksAreRefusedAndLeaveTheLastError) {
    start();
    provision(0x30, "vrm-vol");
    // VRM attributes of an LDEV the array holds, by number and by name.
    ctx.vrmattr = 1;
    ctx.ldevs[0] = 0x30;
    // This and the request by name below succeed with the same call that the table later expects
    // to be refused. The refusals of LDEV 0x99 and of the name "nobody" are thus due to the
    // missing LDEV.
    ASSERT_EQ(lcmd_setcli_set_vrm_attr(&res, "e2e"), 0);
    ctx.opt1 = 0x40;
    strcpy(ctx.name, "vrm-vol");
    ASSERT_EQ(lcmd_setcli_set_vrm_attr(&res, "e2e"), 0);

    // setup fills a freshly cleared context, send issues the request, and the last three fields
    // are what the last error must hold. In the table the requests that change something are
    // recorded under 0xF5 and the reads under 0xF2, apart from the busy rates under 0xE7.
    struct refusal {
        const char* what;
        std::function<void(lcmd_ctx&, lcmd_res&)> setup;
        std::function<int(lcmd_res&)> send;
        int code;
        int sub;
        uint16_t ssb;
    };
    const refusal rows[] = {
        {"quorum time-out of an unregistered id", [](lcmd_ctx& c, lcmd_res&) { c.idbyte = 6; },
         [](lcmd_res& r) { return lcmd_setcli_set_quorum_set(&r, "e2e"); }, 0xF5, 0x1C, 0xB910},
        {"cache partition never registered", [](lcmd_ctx& c, lcmd_res&) { c.clpr = 9; },
         [](lcmd_res& r) { return lcmd_setcli_set_clpr_info_set(&r, "e2e"); }, 0xF5, 0x1E, 0xB910},
        {"VRM of an LDEV the array lacks", [](lcmd_ctx& c, lcmd_res&) { c.ldevs[0] = 0x99; },
         [](lcmd_res& r) { return lcmd_setcli_set_vrm_attr(&r, "e2e"); }, 0xF5, 0x23, 0xB910},
        {"VRM by a name no LDEV has",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opt1 = 0x40;
             strcpy(c.name, "nobody");
         },
         [](lcmd_res& r) { return lcmd_setcli_set_vrm_attr(&r, "e2e"); }, 0xF5, 0x23, 0xB910},
        {"destage information of an LDEV the array lacks",
         [](lcmd_ctx& c, lcmd_res&) {
             c.opid = 0x31E1;
             c.selno = 0x99;
         },
         [](lcmd_res& r) { return lcmd_getcli_get_sysop_info(&r, "e2e"); }, 0xF2, 0x1F, 0xB910},
        {"parity group 7-7 attributes",
         [](lcmd_ctx& c, lcmd_res&) {
             c.pgno = 7;
             c.pgsub = 7;
         },
         [](lcmd_res& r) { return lcmd_setcli_raidgrpprv_set(&r, "e2e"); }, 0xF5, 0x11, 0xB920},
        {"parity group into a partition the array lacks",
         [](lcmd_ctx& c, lcmd_res&) {
             // Group 1-1 exists, as provision() carved an LDEV from it, so partition 9 is the
             // missing part. The last error is the same as for the missing group 7-7 and does not
             // tell the two apart.
             c.pgno = 1;
             c.pgsub = 1;
             c.clpr = 9;
         },
         [](lcmd_res& r) { return lcmd_setcli_raidgrpprv_set(&r, "e2e"); }, 0xF5, 0x11, 0xB920},
        {"processor group 20", [](lcmd_ctx&, lcmd_res&) {},
         [](lcmd_res& r) { return lcmd_mp_busy(&r, 10, 10, "e2e"); }, 0xE7, 0, 0xB912},
        {"WWN of an iSCSI name never registered",
         [](lcmd_ctx& c, lcmd_res&) {
             strcpy(c.addrtext[0], "192.0.2.1");
             strcpy(c.iscsiname, "iqn.2026-01.sim:none");
         },
         [](lcmd_res& r) { return lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname(&r, "e2e"); }, 0xF2,
         0x17, 0xB910},
        {"name of a WWN never given", [](lcmd_ctx&, lcmd_res& r) { r.tgtwwn[7] = 1; },
         [](lcmd_res& r) { return lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn(&r, "e2e"); }, 0xF2,
         0x17, 0xB910},
        {"virtual WWN of a name no host group holds",
         [](lcmd_ctx& c, lcmd_res&) { strcpy(c.iscsiname, "iqn.2026-01.host:none"); },
         [](lcmd_res& r) { return lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname(&r, "e2e"); },
         0xF2, 0x17, 0xB910},
    };
    for (const refusal& row : rows) {
        SCOPED_TRACE(row.what);
        fresh();
        row.setup(ctx, res);
        // EXPECT lets the loop go on to the last error, so a row that fails here still shows what
        // was recorded.
        EXPECT_EQ(row.send(res), EX_CMDRJE);
        // Clears the refused request's reply, so the bytes checked below come from the last-error
        // request. The error itself survives, since it is not kept in ctx or res.
        fresh();
        ASSERT_EQ(lcmd_getusr_getlasterr(&res, "e2e"), 0);
        EXPECT_EQ(res.data[8], row.code);
        EXPECT_EQ(res.data[9], row.sub);
        EXPECT_EQ(be(12, 2), row.ssb);
    }
}

}  // namespace

// Server registration on an array without extended port numbering (the
// default array: raidtype 3): the sub-codes 0x60 and 0x61 travel in the port
// field, where no port of such an array could be echoed. Each request is
// served, and the command device stays the one in use.
TEST_F(SystemE2E, ServersRegisteredOnAnArrayWithoutExtendedPorts) {
    start();
    struct step {
        const char* what;
        std::function<void(lcmd_ctx&)> setup;
        std::function<int(lcmd_res&)> send;
    };
    const step steps[] = {
        {"register srv-a (0x60)", [](lcmd_ctx& c) { strcpy(c.srvname, "srv-a"); },
         [](lcmd_res& r) { return lcmd_setcli_set_srv_id_reg(&r, "e2e"); }},
        {"register srv-b (0x60)", [](lcmd_ctx& c) { strcpy(c.srvname, "srv-b"); },
         [](lcmd_res& r) { return lcmd_setcli_set_srv_id_reg(&r, "e2e"); }},
        {"information of srv-b by name (0x61)",
         [](lcmd_ctx& c) {
             // With this bit the server is found by srvname; the last step leaves it out and gives
             // srvid instead.
             c.opt5 = 0x8000;
             strcpy(c.srvname, "srv-b");
         },
         [](lcmd_res& r) { return lcmd_setcli_set_srv_info(&r, "e2e"); }},
        {"information of server 1 (0x61)", [](lcmd_ctx& c) { c.srvid = 1; },
         [](lcmd_res& r) { return lcmd_setcli_set_srv_info(&r, "e2e"); }},
    };
    for (const step& s : steps) {
        // Without this the name of one step would still be in the context of the next, and the
        // last step would carry both a name and a number.
        fresh();
        s.setup(ctx);
        EXPECT_EQ(s.send(res), 0) << s.what << "\n" << env_.instlog();
    }
    fresh();
    ASSERT_EQ(lcmd_getusr_get_server(&res, 0, "srv-b", "e2e"), 0);
    EXPECT_EQ(res.data[2], 1);
    // The registrations sent only names, so the array numbered the servers itself: srv-b came
    // second and has id 2.
    EXPECT_EQ(be(24, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(res.data + 26)), "srv-b");
    const std::string log = env_.instlog();
    EXPECT_EQ(log.find("not a pair control device"), std::string::npos) << log;
    // 245 is 0xF5 in decimal, the code under which the setting requests above appear in the last
    // error.
    EXPECT_EQ(log.find("L_CMD(code 245)"), std::string::npos) << log;
}
