// The debug-control exchange: message layout, the instance-side handler (common
// fields, lowest micro version, flags, the uid rule of changing sub-operations),
// the command-side request over the real sockets with the fake instance, the
// combined trace-control request, and the command start-up that follows it.
#include "transport/debug_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "instance/debug_control_handler.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "monitor/monitor_table.h"
#include "monitor/table_build.h"
#include "platform/debug_log.h"
#include "platform/debug_startup.h"
#include "platform/identity.h"
#include "platform/log_throttle.h"
#include "protocol/debug_message.h"
#include "tests/support/debug_reset.h"
#include "tests/support/fake_instance.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "transport/client_link.h"
#include "transport/instance_endpoint.h"
#include "transport/scsi_passthrough.h"

namespace {

// Start-up reads these variables, so resetall clears them; a value left by the shell or an earlier
// test would change the outcome.
const char* const kVars[] = {"TULVC_TRCSZ", "TULVC_TRCLVL", "TULVC_TRCBUF", "TULVCM_SET_SCANDEV"};

std::vector<int> g_raised;
// Stands in for raise and records the signal instead of delivering it, so the shutdown paths can
// run inside the test process without ending it.
int fake_raise(int sig) {
    g_raised.push_back(sig);
    return 0;
}

// Gives a uid that is neither root nor the one the test runs under: 4242, or 4243 when the test
// itself runs as 4242. The handler must refuse changes from it.
uid_t stranger() {
    return geteuid() == 4242 ? 4243 : 4242;
}

// Brings the global state of both sides back to its start, as they share one process. The fake
// raise is installed after the resets, so none of them can undo it.
void resetall() {
    dgreset_package();
    cmddev_reset();
    cmdunit_reset();
    tulvmcfg_reset();
    cfgrec_reset();
    scsipt_reset();
    mon_reset();
    for (const char* v : kVars) unsetenv(v);
    g_raised.clear();
    dg_mgr.raisefn = fake_raise;
}

// Builds a request with a valid length. The result code starts at -1, so a 0 in the reply can only
// come from the handler.
dbg_msg request(int32_t subop) {
    dbg_msg m{};
    m.hdr.cls = L_DEBUG;
    m.hdr.rc = -1;
    m.hdr.datalen = DBG_BODYSZ;
    m.body.subop = subop;
    return m;
}

// Pins the layout that both ends of the socket rely on. The body starts at 128 and is 568 bytes
// long, which makes 696 in all; the last field, at 692, ends exactly there.
TEST(DbgMsgLayout, FieldsSitAtTheirMessageOffsets) {
    // Raw bytes written at the documented offsets read back through the record.
    std::vector<uint8_t> raw(DBG_MSGSZ, 0);
    // Copies the value in host byte order, as the record itself holds it. Using memcpy avoids any
    // demand on the alignment of the byte buffer.
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&raw[off], &v, 4); };
    put32(112, 10);
    put32(120, 0xFFFFFFFF);
    put32(124, 568);
    put32(128, 6);
    put32(132, 4711);
    put32(136, 0x0310);
    // The lengths of these copies include the terminator, so the fields can be compared as
    // strings.
    std::memcpy(&raw[140], "dev", 4);
    std::memcpy(&raw[204], "grp", 4);
    std::memcpy(&raw[236], "10.0.0.1", 9);
    std::memcpy(&raw[300], "31001", 6);
    std::memcpy(&raw[332], "/log", 5);
    put32(588, 0x0B);
    // The level is a single byte and the mask starts right behind it, at 593, with no padding
    // between them.
    raw[592] = 4;
    raw[593] = 0x5A;
    put32(660, 12);
    put32(664, 1048576);
    put32(668, 2);
    put32(672, 3);
    put32(676, 1);
    put32(680, 0x80010003);
    put32(684, 5);
    put32(688, 6);
    put32(692, 7);
    dbg_msg m;
    std::memcpy(&m, raw.data(), sizeof m);
    EXPECT_EQ(m.hdr.cls, 10);
    EXPECT_EQ(m.hdr.rc, -1);
    EXPECT_EQ(m.hdr.datalen, 568);
    EXPECT_EQ(m.body.subop, 6);
    EXPECT_EQ(m.body.pid, 4711);
    EXPECT_EQ(m.body.mver, 0x0310u);
    EXPECT_STREQ(m.body.devname, "dev");
    EXPECT_STREQ(m.body.grpname, "grp");
    EXPECT_STREQ(m.body.rmtaddr, "10.0.0.1");
    EXPECT_STREQ(m.body.rmtserv, "31001");
    EXPECT_STREQ(m.body.logdir, "/log");
    EXPECT_EQ(m.body.trcctl.flags, 0x0Bu);
    EXPECT_EQ(m.body.trcctl.level, 4);
    EXPECT_EQ(m.body.trcctl.mask[0], 0x5A);
    EXPECT_EQ(m.body.trcwrap.written, 12u);
    EXPECT_EQ(m.body.trcwrap.limit, 1048576u);
    EXPECT_EQ(m.body.fctblno, 2);
    EXPECT_EQ(m.body.nuid, 3);
    EXPECT_EQ(m.body.unitid, 1);
    EXPECT_EQ(m.body.flags, 0x80010003u);
    EXPECT_EQ(m.body.attinst, 5);
    EXPECT_EQ(m.body.usedinst, 6);
    EXPECT_EQ(m.body.sameinst, 7);
}

// ---- instance side -------------------------------------------------------------

class DgMgr : public ::testing::Test {
   protected:
    // The shutdown paths write the start-up log under the install root.
    tmproot root;
    // Fills the configured trace control, which is separate from the live one in dg_trcctl_live.
    // Several tests use these values, level 4 and limit 1048576 among them, to prove that a
    // refused request changed nothing.
    void SetUp() override {
        resetall();
        std::snprintf(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, "/r/TULVM/log/curlog/tulvmlog_h");
        dg_fctblno = 2;
        dg_dbgctl.trcctl.flags = 0x0B;
        dg_dbgctl.trcctl.level = 4;
        dg_dbgctl.trcwrap.limit = 1048576;
    }
    void TearDown() override { resetall(); }
};

TEST_F(DgMgr, CommonFieldsAndLowestMicroVersionByteByByte) {
    dbg_msg m = request(DBG_GETCTRC);
    ASSERT_EQ(mgr_debugf(&m, 77, geteuid()), &m);
    // The value handed to the handler comes back in the reply header.
    EXPECT_EQ(m.hdr.value, 77u);
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_EQ(m.hdr.datalen, DBG_BODYSZ);
    EXPECT_EQ(m.body.nuid, 0);
    EXPECT_EQ(m.body.mver, 0u);  // no units
    EXPECT_EQ(m.body.pid, getprocid());
    EXPECT_STREQ(m.body.logdir, "/r/TULVM/log/curlog/tulvmlog_h");
    EXPECT_EQ(m.body.fctblno, 2);
    EXPECT_EQ(m.body.trcctl.flags, 0x0Bu);
    EXPECT_EQ(m.body.trcwrap.limit, 1048576u);

    // The smallest first byte and the smallest second byte, each on its own:
    // no unit has 03/10, yet that is the answer.
    ASSERT_EQ(cmdunit_create(3), 0);
    const uint8_t mv[3][2] = {{0x05, 0x20}, {0x03, 0x40}, {0x07, 0x10}};
    // The first bytes 05, 03 and 07 have the minimum 03, the second bytes 20, 40 and 10 have the
    // minimum 10. The first byte goes into the high half, which gives 0x0310.
    for (int ix = 0; ix < 3; ++ix) std::memcpy(cmdunit_microver_p(ix), mv[ix], 2);
    m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.body.nuid, 3);
    EXPECT_EQ(m.body.mver, 0x0310u);
}

TEST_F(DgMgr, InstanceFlags) {
    dbg_msg m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.body.flags, 0x2u);  // nothing waits for registration

    // Protect mode adds bit 0x1 and the stored capability adds 0x10000. Together with the
    // registration bit 0x2 that makes 0x10003.
    dg_mgr.promod = 1;
    dg_mgr.instflags = DBG_IF_CAPLUNM;
    m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.body.flags, 0x10003u);

    // A unit whose device has the configuration-query flag switches on
    // 0x80000000 with 0x10000, and the bits stay once set.
    dgmgr_reset();
    // The reset clears the mode and flags set above, so the bits seen next come from the device
    // alone. The fake raise is set again because the reset covers the structure that holds it.
    dg_mgr.raisefn = fake_raise;
    ASSERT_EQ(cmdunit_create(1), 0);
    // The command device table needs its own entry for the unit before a device can be added to
    // it; the call returns the index of that entry.
    ASSERT_EQ(cmddev_addunit(), 0);
    cmddev_ent* e = cmddev_add(0, "/dev/sdq", nullptr);
    ASSERT_NE(e, nullptr);
    e->inuse = 1;
    e->cfgqry = 1;
    e->protect = 1;
    m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    // The sum is 0x80000000 and 0x10000 from the query flag, 0x2 for registration and 0x1 from the
    // protected device.
    EXPECT_EQ(m.body.flags, 0x80010003u);
    e->cfgqry = 0;
    e->protect = 0;
    m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    // Bit 0x1 follows the device's protect flag at each request and is gone again, while the two
    // query bits outlive the flag that set them.
    EXPECT_EQ(m.body.flags, 0x80010002u);
}

// Tries each changing sub-operation from a foreign uid and compares the trace state before and
// after, then shows that reads are open to that uid and that the instance's own uid and root may
// change settings.
TEST_F(DgMgr, ChangingSubOperationsNeedRootOrOwnUid) {
    const int32_t changing[] = {DBG_SETCTRC,   DBG_SETMTRC, DBG_SHUTDOWN, DBG_RESELDEV,
                                DBG_SWITCHRMT, DBG_SETEIO,  DBG_DETACH};
    for (int32_t op : changing) {
        dbg_msg m = request(op);
        // These values differ from the stored ones, so a change that slipped through would show in
        // the comparisons below.
        m.body.trcctl.flags = 0x2;
        m.body.trcctl.level = 15;
        m.body.trcwrap.limit = 99;
        // Whole copies are taken so that memcmp covers the category mask as well as flags and
        // level.
        dg_trcctl before_c = dg_dbgctl.trcctl;
        dg_trcctl before_l = dg_trcctl_live;
        g_raised.clear();
        ASSERT_EQ(mgr_debugf(&m, 5, stranger()), &m) << op;
        EXPECT_EQ(m.hdr.rc, -1) << op;
        EXPECT_EQ(m.hdr.value, 5u);
        EXPECT_STREQ(m.body.logdir, dg_dbgctl.logdir);  // common fields still filled
        EXPECT_EQ(std::memcmp(&before_c, &dg_dbgctl.trcctl, sizeof before_c), 0) << op;
        EXPECT_EQ(std::memcmp(&before_l, &dg_trcctl_live, sizeof before_l), 0) << op;
        EXPECT_EQ(dg_dbgctl.trcwrap.limit, 1048576u) << op;
        // This matters for the shutdown request, whose effect is a signal and not a changed field.
        EXPECT_TRUE(g_raised.empty()) << op;
    }
    // Reading needs no rights.
    for (int32_t op : {DBG_GETCTRC, DBG_GETMTRC, DBG_GETDEV, DBG_GETRMT}) {
        dbg_msg m = request(op);
        mgr_debugf(&m, 0, stranger());
        EXPECT_EQ(m.hdr.rc, 0) << op;
    }
    // The instance's own uid and root may change it.
    for (uid_t uid : {geteuid(), uid_t{0}}) {
        dbg_msg m = request(DBG_SETCTRC);
        m.body.trcctl.level = 9;
        m.body.trcwrap.limit = 2048;
        mgr_debugf(&m, 0, uid);
        EXPECT_EQ(m.hdr.rc, 0);
        EXPECT_EQ(dg_dbgctl.trcctl.level, 9);
        EXPECT_EQ(dg_dbgctl.trcwrap.limit, 2048u);
        // The level goes back to 4 so that the second uid has to change it again to pass the
        // check.
        dg_dbgctl.trcctl.level = 4;
    }
}

// A user without the right may ask again and again: its refusals, and
// messages of a wrong length, write their first line and then one a second.
TEST_F(DgMgr, RepeatedRefusalsAreHeldToOneLineASecond) {
    // far past any time an earlier test let a line of these kinds through
    stepclock clk{int64_t{1} << 50};
    logcap cap;
    // Both kinds of message are sent in turn, which shows that each kind has its own limit: the
    // first line of each gets through and the other 999 are held back.
    for (int i = 0; i < 1000; ++i) {
        dbg_msg m = request(DBG_SETCTRC);
        mgr_debugf(&m, 0, stranger());
        dbg_msg bad = request(DBG_GETCTRC);
        bad.hdr.datalen = 12;
        mgr_debugent(&bad.hdr, 0);
    }
    // Counts the occurrences of a text in the captured log by searching again from one past each
    // hit.
    const auto count = [&](const char* what) {
        size_t n = 0;
        for (size_t at = cap.log.find(what); at != std::string::npos;
             at = cap.log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("[L_DEBUG] : opcode 3 refused for uid"), 1u) << cap.log;
    EXPECT_EQ(count("[L_DEBUG] : invalid message length(12)"), 1u) << cap.log;
    // Once the interval has passed, the next refusal is written, preceded by the number left out:
    // 1000 attempts less the one written make 999. The wrong length is not sent again, so its
    // count is not reported and the text appears once.
    clk.advance_ms(DG_LOGRATE_MS);
    dbg_msg m = request(DBG_SETCTRC);
    mgr_debugf(&m, 0, stranger());
    EXPECT_EQ(count("[L_DEBUG] : opcode 3 refused for uid"), 2u) << cap.log;
    EXPECT_EQ(count("999 more lines like the next were left out"), 1u) << cap.log;
}

// The GETMTRC and SETMTRC pair works on the live trace control, not on the configured one that
// SetUp fills. A set takes over flags and level only.
TEST_F(DgMgr, TraceControlSubOperations) {
    dg_trcctl_live.flags = 0x0B;
    dg_trcctl_live.level = 6;
    dg_trcwrap_live.limit = 5000;

    dbg_msg m = request(DBG_GETMTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.body.trcctl.level, 6);
    EXPECT_EQ(m.body.trcwrap.limit, 5000u);

    m = request(DBG_SETMTRC);
    m.body.trcctl.flags = 0x9;
    m.body.trcctl.level = 2;
    // A limit that differs from the live 5000, sent to show that it is ignored.
    m.body.trcwrap.limit = 1;
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_EQ(dg_trcctl_live.flags, 0x9u);
    EXPECT_EQ(dg_trcctl_live.level, 2);
    EXPECT_EQ(dg_trcwrap_live.limit, 5000u);  // the wrap state is not changed by 4
}

// An unknown number is answered, not dropped: the common fields are filled in as usual and only
// the result code tells of the failure. The values lie below, between and far above the known
// ones.
TEST_F(DgMgr, UnknownSubOperationGivesMinusOne) {
    for (int32_t op : {0, 12, -3, 1000}) {
        dbg_msg m = request(op);
        mgr_debugf(&m, 0, geteuid());
        EXPECT_EQ(m.hdr.rc, -1) << op;
        EXPECT_EQ(m.body.pid, getprocid());
        EXPECT_STREQ(m.body.logdir, dg_dbgctl.logdir);
    }
}

// The null return leaves the dispatcher no reply to send, since the handler deals with the answer
// itself before it raises the signal. The result code in the message is still set to 0.
TEST_F(DgMgr, ShutdownRepliesAndRaisesTermination) {
    dbg_msg m = request(DBG_SHUTDOWN);
    EXPECT_EQ(mgr_debugf(&m, 0, geteuid()), nullptr);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], SIGTERM);
    EXPECT_EQ(m.hdr.rc, 0);
}

TEST_F(DgMgr, DeviceNameCutAndMarkedInProtectMode) {
    ASSERT_EQ(cmdunit_create(2), 0);
    ASSERT_EQ(cmddev_addunit(), 0);
    ASSERT_EQ(cmddev_addunit(), 1);
    // With its terminator the name fills the 64 bytes of the reply field, so there is no room to
    // append the mark. The last character gives way to it: 62 letters and the asterisk.
    std::string longname(63, 'n');
    cmddev_ent* e = cmddev_add(1, longname.c_str(), nullptr);
    ASSERT_NE(e, nullptr);
    e->inuse = 1;
    e->protect = 1;
    *cmdunit_curdev_p(1) = e;
    *cmdunit_attinst_p(1) = 3;
    *cmdunit_usedinst_p(1) = 2;
    *cmdunit_sameinst_p(1) = 1;

    dbg_msg m = request(DBG_GETDEV);
    m.body.unitid = 1;
    // Asked as a foreign uid, because reading a device needs no rights even when the device is
    // protected.
    mgr_debugf(&m, 0, stranger());
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_EQ(std::string(m.body.devname), std::string(62, 'n') + "*");
    EXPECT_EQ(m.body.attinst, 3);
    EXPECT_EQ(m.body.usedinst, 2);
    EXPECT_EQ(m.body.sameinst, 1);

    // A unit without a device, and unit ids outside the table, give an empty
    // name and no error.
    for (int32_t uid : {0, -1, 2, 100000}) {
        m = request(DBG_GETDEV);
        // The field is filled first, so an empty name proves that the handler cleared it. With two
        // units, id 0 has no current device and id 2 is the first one past the table.
        std::memset(m.body.devname, 'x', sizeof m.body.devname);
        m.body.unitid = uid;
        mgr_debugf(&m, 0, geteuid());
        EXPECT_EQ(m.hdr.rc, 0) << uid;
        EXPECT_STREQ(m.body.devname, "") << uid;
    }
}

TEST_F(DgMgr, GroupWithoutRemoteInstanceGivesEmptyTexts) {
    dbg_msg m = request(DBG_GETRMT);
    // All 32 bytes are set, so the handler has to bound its read of the group name by the field
    // and not by a terminator.
    std::memset(m.body.grpname, 'g', sizeof m.body.grpname);  // not terminated
    std::memset(m.body.rmtaddr, 'x', sizeof m.body.rmtaddr);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_STREQ(m.body.rmtaddr, "");
    EXPECT_STREQ(m.body.rmtserv, "");
}

// A remote instance of group grp at the address text and port.
cfginst* addrmt(const char* grp, int family, const char* addr, int port) {
    cfginst* i = cfginst_new();
    // The record marks IPv6 with its own constant CFG_AF_INET6 and not with the platform's
    // AF_INET6, so the family has to be translated here.
    i->addr.hdr.family = static_cast<uint16_t>(family == AF_INET ? AF_INET : CFG_AF_INET6);
    // The port is stored in network byte order, as in a socket address; the handler has to turn it
    // back before it prints it.
    i->addr.hdr.port = htons(static_cast<uint16_t>(port));
    if (family == AF_INET)
        EXPECT_EQ(inet_pton(AF_INET, addr, &i->addr.in.sin_addr), 1);
    else
        EXPECT_EQ(inet_pton(AF_INET6, addr, &i->addr.in6.sin6_addr), 1);
    int st = 0;
    // The group holds this very record, not a copy, so a test can compare the returned pointer
    // with tulvmcfg_curinst and watch its state change.
    EXPECT_EQ(tulvmcfg_addinst(grp, i, &st), 0);
    return i;
}

// The instance added first is the current one. A read reports it, a refused switch leaves it in
// place, and an allowed switch marks it failed and moves on to the second.
TEST_F(DgMgr, RemoteInstanceOfAGroupAndItsSwitch) {
    cfginst* a = addrmt("G1", AF_INET, "127.0.0.1", 31001);
    cfginst* b = addrmt("G1", AF_INET6, "fe80::1:2", 31002);

    dbg_msg m = request(DBG_GETRMT);
    std::snprintf(m.body.grpname, sizeof m.body.grpname, "G1");
    mgr_debugf(&m, 0, stranger());  // reading needs no rights
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_STREQ(m.body.rmtaddr, "127.0.0.1");
    EXPECT_STREQ(m.body.rmtserv, "31001");  // no service name: the port in decimal

    // A stranger cannot switch; the group keeps its instance.
    m = request(DBG_SWITCHRMT);
    std::snprintf(m.body.grpname, sizeof m.body.grpname, "G1");
    mgr_debugf(&m, 0, stranger());
    EXPECT_EQ(m.hdr.rc, -1);
    EXPECT_EQ(tulvmcfg_curinst("G1"), a);

    m = request(DBG_SWITCHRMT);
    std::snprintf(m.body.grpname, sizeof m.body.grpname, "G1");
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.hdr.rc, 0);
    // The reply to a switch already carries the address of the new instance, so the command needs
    // no second request to learn it.
    EXPECT_STREQ(m.body.rmtaddr, "fe80::1:2");
    EXPECT_STREQ(m.body.rmtserv, "31002");
    EXPECT_EQ(a->state, CFGINST_FAILED);
    EXPECT_EQ(b->state, CFGINST_INUSE);
    EXPECT_EQ(tulvmcfg_curinst("G1"), b);

    // A port that the service database names gives the name.
    addrmt("G2", AF_INET, "10.1.2.3", 22);
    m = request(DBG_GETRMT);
    std::snprintf(m.body.grpname, sizeof m.body.grpname, "G2");
    mgr_debugf(&m, 0, geteuid());
    EXPECT_STREQ(m.body.rmtaddr, "10.1.2.3");
    // The expected text is looked up in the same service database, so the check holds on hosts
    // that name port 22 and on hosts that do not.
    servent* se = getservbyport(htons(22), nullptr);
    EXPECT_STREQ(m.body.rmtserv, se ? se->s_name : "22");
}

TEST_F(DgMgr, EioSubOperationMakesDeviceIoFail) {
    dbg_msg m = request(DBG_SETEIO);
    // The foreign uid goes first, while the switch is still off, so that the check below it can
    // show that a refusal leaves it off.
    mgr_debugf(&m, 0, stranger());
    EXPECT_EQ(m.hdr.rc, -1);
    EXPECT_EQ(sctl_geteio(), 0);
    logcap cap;
    // The highest level and a full mask let the line through whatever its level and category are.
    dg_trcctl_live.flags = DG_TRC_ON;
    dg_trcctl_live.level = 15;
    std::memset(dg_trcctl_live.mask, 0xFF, sizeof dg_trcctl_live.mask);
    m = request(DBG_SETEIO);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_EQ(sctl_geteio(), 1);
    EXPECT_NE(cap.trc.find("[L_DEBUG] : TULVM has been set to EIO for command device!!!\n"),
              std::string::npos)
        << cap.trc;
}

TEST_F(DgMgr, TraceLineWhenTracing) {
    dg_trcctl_live.flags = 0x2;
    dg_trcctl_live.level = 4;
    // Enables category 17 alone: 17 / 8 selects byte 2 and 17 % 8 selects bit 1, so that byte
    // becomes 0x02. The line therefore has to be written under this category and at level 4 or
    // below.
    dg_trcctl_live.mask[17 / 8] = 1 << (17 % 8);
    logcap cap;
    dbg_msg m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_NE(cap.trc.find("[Command attached] : opcode = 1,Num_rest = 0 : "), std::string::npos)
        << cap.trc;
    // With the flags at 0 the same request must leave no trace, although level and mask still
    // allow it.
    cap.clear();
    dg_trcctl_live.flags = 0;
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(cap.trc, "");
}

// The length check sits in mgr_debugent, in front of mgr_debugf. The message itself comes back
// with -1, and the pid, still 0 from the initialisation, shows that not even the common fields
// were filled.
TEST_F(DgMgr, DispatchEntryRefusesWrongLength) {
    dbg_msg m = request(DBG_GETCTRC);
    m.hdr.datalen = 100;
    cm_msghdr* r = mgr_debugent(&m.hdr, 3);
    ASSERT_EQ(r, &m.hdr);
    EXPECT_EQ(m.hdr.rc, -1);
    EXPECT_EQ(m.body.pid, 0);  // not served
}

TEST_F(DgMgr, InlineShutdownAndLaterSignal) {
    logcap cap;
    // Signal number 0 stands for a shutdown from within the program: it is logged and noted in the
    // manager state, but no signal is raised.
    EXPECT_EQ(mgr_sigexit(0), 0);
    EXPECT_TRUE(dg_mgr.shutting);
    EXPECT_NE(cap.log.find("TULVM Inline Shutdown\n"), std::string::npos);
    cap.clear();
    // A signal can interrupt code that is about to read errno, so the handler has to leave it as
    // it found it. A signal during a shutdown is only logged and not raised a second time.
    errno = 1234;
    EXPECT_EQ(mgr_sigexit(SIGTERM), 0);
    EXPECT_EQ(errno, 1234);
    EXPECT_TRUE(g_raised.empty());
    EXPECT_NE(cap.log.find("Received signal(SIG=15) on Shutting down\n"), std::string::npos)
        << cap.log;
}

// Needs a child process, because the real signal ends the process that handles it. The parent
// collects the child's standard error through a pipe and then checks how it died.
TEST_F(DgMgr, SignalClosesAndEndsTheProcessWithThatSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The log line goes to standard error before any start-up.
        dup2(fds[1], 2);
        dg_mgr.raisefn = ::raise;
        mgr_sigexit(SIGTERM);
        // An ordinary exit here makes the WIFSIGNALED check in the parent fail.
        _exit(0);  // not reached: the signal ends the child
    }
    // The parent has to give up its own write end, or the read loop would never see the end of the
    // pipe.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The pipe is drained before the wait, so a child with much to write could not block on a full
    // pipe while the parent waits for it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(out.find("Received signal(SIG=15)\n"), std::string::npos) << out;
}

// ---- command side over the sockets ------------------------------------------------

class DgCmd : public ::testing::Test {
   protected:
    void SetUp() override {
        resetall();
        ASSERT_TRUE(root.ok());
        ASSERT_TRUE(fi.start());
        // The fake has to be running before the link is opened to it. TearDown goes the other way:
        // the link is closed, then the fake stopped, and the shared state is reset only when its
        // thread no longer uses it.
        ASSERT_EQ(cm_reopen(), 0);
    }
    void TearDown() override {
        cm_close();
        fi.stop();
        tulvmc_reset();
        resetall();
    }

    // The real handler behind the fake instance's dispatch.
    void serve_real() {
        // The handler runs on the fake's own thread but in this process, so it reads the globals
        // the test has just set and its changes can be checked directly.
        fi.on(L_DEBUG, [](cm_msghdr* req, uint32_t value, const cm_sender&) {
            return mgr_debugent(req, value);
        });
    }
    // One scripted answer whose reply body is set by fn.
    void answer(std::function<void(dbg_body&)> fn, int32_t rc = 0) {
        // Scripted answers are queued and used up in order, one for each request. The edit
        // function gets the raw reply bytes, which are viewed as a debug message so that fn sees
        // only the body.
        fakeinst_ans a;
        a.edit = [fn](uint8_t* msg, int) { fn(reinterpret_cast<dbg_msg*>(msg)->body); };
        a.rc = rc;
        fi.push(L_DEBUG, a);
    }

    tmproot root;
    fakeinst fi{3};
};

// Sends one read through the real sockets and the real handler, then checks three things: the
// values copied to the caller, the facts cached about the instance, and the request as it arrived
// at the fake.
TEST_F(DgCmd, SubOperationOneRoundTrip) {
    serve_real();
    std::snprintf(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, "/var/tulvm/tulvmlog_h");
    dg_dbgctl.trcctl.flags = 0x0B;
    dg_dbgctl.trcctl.level = 9;
    std::memset(dg_dbgctl.trcctl.mask, 0xA5, sizeof dg_dbgctl.trcctl.mask);
    dg_dbgctl.trcwrap.limit = 4096;
    dg_mgr.instflags = DBG_IF_CAPLUNM;
    ASSERT_EQ(cmdunit_create(2), 0);
    // The two units report 02 09 and 01 30. The bytewise minimum is 01 and 09, so the command
    // should cache 0x0109, which neither unit has.
    std::memcpy(cmdunit_microver_p(0), "\x02\x09", 2);
    std::memcpy(cmdunit_microver_p(1), "\x01\x30", 2);
    dg_fctblno = 2;  // shared with the command side's cache in one process

    char dir[256];
    dg_trcctl c{};
    dg_trcwrap w{};
    ASSERT_EQ(cmc_debugf(DBG_GETCTRC, dir, sizeof dir, &c, &w), 0);
    EXPECT_STREQ(dir, "/var/tulvm/tulvmlog_h");
    EXPECT_EQ(c.level, 9);
    EXPECT_EQ(c.mask[63], 0xA5);
    EXPECT_EQ(w.limit, 4096u);
    // The capability 0x10000 and the registration bit 0x2.
    EXPECT_EQ(dg_instflags, 0x10002u);
    EXPECT_EQ(dg_instnuid, 2);
    EXPECT_EQ(dg_instpid, getprocid());
    EXPECT_EQ(dg_instmver, 0x0109);
    ASSERT_GE(fi.requests().size(), 1u);
    // Taken from what the fake received, so the checks below cover the command's own message and
    // not the reply that overwrote it.
    const std::vector<uint8_t> req = fi.requests().back();
    ASSERT_EQ(req.size(), size_t{DBG_MSGSZ});
    dbg_msg sent;
    std::memcpy(&sent, req.data(), sizeof sent);
    EXPECT_EQ(sent.hdr.cls, L_DEBUG);
    EXPECT_EQ(sent.hdr.value, 0u);
    EXPECT_EQ(sent.hdr.datalen, DBG_BODYSZ);
    EXPECT_EQ(sent.body.subop, DBG_GETCTRC);
}

TEST_F(DgCmd, ShutdownIsAnsweredBeforeTheInstanceStops) {
    serve_real();
    dg_fctblno = 2;
    std::snprintf(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, "/var/tulvm/tulvmlog_s");
    char dir[64] = "";
    ASSERT_EQ(cmc_debugf(DBG_SHUTDOWN, dir, sizeof dir, nullptr, nullptr), 0);
    EXPECT_STREQ(dir, "/var/tulvm/tulvmlog_s");
    // The command has its answer before the handler raises the signal. Stopping the fake first
    // makes sure that the handler is done and that g_raised is no longer being written.
    fi.stop();  // the handler ran on the fake's thread
    EXPECT_EQ(g_raised, std::vector<int>{SIGTERM});
}

// The second reply differs from the first in each cached field, so a value that was overwritten
// would show.
TEST_F(DgCmd, CachedValuesKeepTheFirstReply) {
    answer([](dbg_body& b) {
        b.flags = 0x2;
        b.nuid = 4;
        b.fctblno = 1;
        b.pid = 777;
        b.mver = 0x0102;
    });
    answer([](dbg_body& b) {
        b.flags = 0x80010003;
        b.nuid = 9;
        b.fctblno = 3;
        b.pid = 888;
        b.mver = 0x0505;
    });
    EXPECT_EQ(dg_instflags, 0xFFFFFFFFu);  // unknown: every bit tests as set
    EXPECT_TRUE(dg_instflags & DBG_IF_CFGQRY);
    // While the number is still unknown, dg_fctbl falls back to 1 and does not hand out the unset
    // value.
    EXPECT_EQ(dg_fctbl(), 1);
    ASSERT_EQ(cmc_debugf(DBG_GETCTRC, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(cmc_debugf(DBG_GETCTRC, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dg_instflags, 0x2u);
    EXPECT_EQ(dg_instnuid, 4);
    EXPECT_EQ(dg_fctblno, 1);
    EXPECT_EQ(dg_instpid, 777);
    EXPECT_EQ(dg_instmver, 0x0102);
}

// An exchange fails on a negative result code, and also on a result of 0 whose body is out of
// range: the table numbers 5 and -2 and the unit count -4 are all refused. The caller gets -1 in
// each case, also for -24.
TEST_F(DgCmd, FailedExchangesCopyNothing) {
    struct row {
        int32_t rc;
        int32_t fctblno;
        int32_t nuid;
    } rows[] = {{-1, 2, 1}, {-24, 2, 1}, {0, 5, 1}, {0, -2, 1}, {0, 2, -4}};
    for (const row& r : rows) {
        answer(
            [r](dbg_body& b) {
                b.fctblno = r.fctblno;
                b.nuid = r.nuid;
                std::snprintf(b.logdir, sizeof b.logdir, "/x");
            },
            r.rc);
        logcap cap;
        // The reply carries a log directory too, so this text survives only if the body is checked
        // before anything is copied.
        char dir[32] = "untouched";
        EXPECT_EQ(cmc_debugf(DBG_GETCTRC, dir, sizeof dir, nullptr, nullptr), -1);
        EXPECT_STREQ(dir, "untouched");
        EXPECT_NE(cap.log.find("cmc_debugf error\n"), std::string::npos);
        // The cache must stay unset as well, since it keeps the first values it is given.
        EXPECT_EQ(dg_instnuid, -1);
        EXPECT_EQ(dg_fctblno, -1);
    }
}

// Replies whose text fields have no terminator must not make the command read past them or write
// past the caller's buffer. Each text is cut to what fits and then terminated.
TEST_F(DgCmd, UnterminatedReplyTextsAreCutAndTerminated) {
    answer([](dbg_body& b) { std::memset(b.logdir, 'A', sizeof b.logdir); });
    answer([](dbg_body& b) { std::memset(b.devname, 'D', sizeof b.devname); });
    answer([](dbg_body& b) {
        std::memset(b.rmtaddr, 'B', sizeof b.rmtaddr);
        std::memset(b.rmtserv, 'S', sizeof b.rmtserv);
    });
    char dir[100];
    ASSERT_EQ(cmc_debugf(DBG_GETCTRC, dir, sizeof dir, nullptr, nullptr), 0);
    // The buffer holds 100 bytes, which leaves 99 characters and the terminator.
    EXPECT_EQ(std::string(dir), std::string(99, 'A'));

    dg_trcreq req{};
    req.unitid = 0;
    // The fifth argument depends on the sub-operation. Here it is the request record that supplies
    // the unit id; for DBG_GETRMT below it is the group name, and the fourth takes the service
    // text.
    ASSERT_EQ(cmc_debugf(DBG_GETDEV, req.devname, sizeof req.devname, nullptr, &req), 0);
    // All 64 bytes of the reply field arrive, because the caller's buffer has room for a
    // terminator behind them.
    EXPECT_EQ(std::string(req.devname), std::string(64, 'D'));

    char grp[] = "grp";
    ASSERT_EQ(cmc_debugf(DBG_GETRMT, req.rmtaddr, sizeof req.rmtaddr, req.rmtserv, grp), 0);
    EXPECT_EQ(std::string(req.rmtaddr), std::string(63, 'B'));
    // The service field is 32 bytes wide in the message, but 29 characters and a terminator are
    // all that is kept.
    EXPECT_EQ(std::string(req.rmtserv), std::string(29, 'S'));
}

// Runs several sub-operations from one request record: the bits choose the steps, the fields carry
// the new values in, and the same fields carry the resulting state out.
TEST_F(DgCmd, CombinedTraceControlRequest) {
    serve_real();
    dg_fctblno = 2;
    std::string longdir = "/" + std::string(200, 'd');
    std::snprintf(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, "%s", longdir.c_str());
    dg_dbgctl.trcctl.flags = 0x0B;
    dg_dbgctl.trcctl.level = 4;
    dg_dbgctl.trcwrap.limit = 1048576;
    dg_trcctl_live.flags = 0x0B;
    dg_trcctl_live.level = 4;
    dg_trcwrap_live.limit = 3 * 1024;

    dg_trcreq req{};
    req.reqbits = DG_TRQ_CTRC | DG_TRQ_CTRCON | DG_TRQ_CTRCSZ | DG_TRQ_MTRC | DG_TRQ_MTRCON;
    // The new level 0x107 keeps only its low byte and becomes 7, and the size of 2 KB becomes a
    // limit of 2048 bytes.
    req.ctrcon = 1;
    req.ctrclvl = 0x107;  // only the low byte counts
    req.ctrcsz = 2;
    req.mtrcon = 0;
    ASSERT_EQ(dg_settrcctl(&req), 0);
    EXPECT_EQ(dg_dbgctl.trcctl.level, 7);
    EXPECT_EQ(dg_dbgctl.trcwrap.limit, 2048u);
    // Switching the live trace off clears bit 0x2 alone, so 0x0B becomes 0x09 and the other flags
    // stay.
    EXPECT_EQ(dg_trcctl_live.flags, 0x09u);
    EXPECT_EQ(req.ctrcon, 1);
    EXPECT_EQ(req.ctrclvl, 7);
    EXPECT_EQ(req.ctrcbuf, 1);
    EXPECT_EQ(req.ctrcsz, 2u);
    EXPECT_EQ(req.mtrcon, 0);
    // Sizes are reported in kilobytes: the live limit of 3 * 1024 bytes comes back as 3.
    EXPECT_EQ(req.mtrcsz, 3u);
    // The directory is 201 characters long, and the request record keeps the first 99.
    EXPECT_EQ(std::string(req.logdir), longdir.substr(0, 99));

    // A size whose bytes do not fit 32 bits is refused and nothing is written.
    for (uint32_t kb : {2097152u, 4194304u, 0u}) {
        dg_trcreq big{};
        big.reqbits = DG_TRQ_CTRC | DG_TRQ_CTRCSZ;
        big.ctrcsz = kb;
        // 2097152 KB are 2^31 bytes, and 4194304 KB are 2^32, which would wrap to 0 in 32 bits. A
        // size of 0 is refused too, and the limit of 2048 set above stays.
        EXPECT_EQ(dg_settrcctl(&big), -1) << kb;
        EXPECT_EQ(dg_dbgctl.trcwrap.limit, 2048u) << kb;
    }

    // Device and remote-instance reads; failures of single steps make -1 but
    // every step is tried.
    dg_trcreq dev{};
    dev.reqbits = DG_TRQ_GETDEV | DG_TRQ_GETRMT;
    std::snprintf(dev.grpname, sizeof dev.grpname, "G1");
    // Neither a unit nor a remote instance is configured, which counts as an empty answer and not
    // as a failure.
    EXPECT_EQ(dg_settrcctl(&dev), 0);
    EXPECT_STREQ(dev.devname, "");
    EXPECT_STREQ(dev.rmtaddr, "");
}

// Follows a command's start-up: dg_cinit asks the instance for its settings, takes them over as
// its own live trace control and names its trace file inside the instance's log directory.
TEST_F(DgCmd, CommandStartUpPutsTraceFileInInstanceLogDirectory) {
    std::string dir = root.path("TULVM/log/curlog/tulvmlog_h");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    answer([dir](dbg_body& b) {
        std::snprintf(b.logdir, sizeof b.logdir, "%s", dir.c_str());
        b.trcctl.flags = 0x0B;
        b.trcctl.level = 4;
        std::memset(b.trcctl.mask, 0xFF, sizeof b.trcctl.mask);
        b.trcwrap.limit = 1048576;
        b.fctblno = 2;
        b.nuid = 1;
    });
    logcap cap;
    ASSERT_EQ(dg_cinit(), 0);
    EXPECT_EQ(cap.log.find("WARNING"), std::string::npos);
    EXPECT_STREQ(dg_dbgctl.logdir, dir.c_str());
    EXPECT_EQ(dg_trcctl_live.level, 4);
    EXPECT_EQ(dg_trcwrap_live.limit, 1048576u);

    // The process id in the name keeps commands that run at the same time from sharing a trace
    // file.
    std::string trc = dir + "/tulvc_" + std::to_string(getmypid()) + "_trc.txt";
    struct stat st;
    EXPECT_NE(stat(trc.c_str(), &st), 0);  // created by the first trace text
    // With the capture hooks removed, the trace text goes to the file.
    dg_sethooks(nullptr, nullptr);
    if (dg_tracing()) dg_trace(1, DG_CAT_ALL, DG_CAT_END, "hello %d\n", 5);
    // The file is read only after dg_exit, so text still held in a buffer has been written out by
    // then.
    ASSERT_EQ(dg_exit(), 0);
    EXPECT_NE(files_slurp(trc).find("hello 5\n"), std::string::npos);
}

// The directory comes from the reply, so start-up checks it before use. A relative or empty path
// is refused, and so is a path with a parent step, whether it is written with slashes or
// backslashes.
TEST_F(DgCmd, CommandStartUpRefusesUnsafeLogDirectory) {
    for (const char* bad : {"relative/dir", "/a/../b", "/a/..", "", "\\..\\x", "/ok/..\\x"}) {
        std::string d = bad;
        answer([d](dbg_body& b) {
            std::snprintf(b.logdir, sizeof b.logdir, "%s", d.c_str());
            b.fctblno = 2;
        });
        EXPECT_EQ(dg_cinit(), -1) << bad;
        EXPECT_STREQ(dg_dbgctl.logdir, "") << bad;
        // Clears the error that the refused start-up left, so that each row begins without one.
        dg_clrerr();
    }
}

TEST_F(DgCmd, CommandStartUpFailsWithoutAnswer) {
    answer([](dbg_body&) {}, -1);
    logcap cap;
    EXPECT_EQ(dg_cinit(), -1);
    EXPECT_NE(cap.log.find("cmc_debugf error\n"), std::string::npos);
}

// Runs start-up once for each row with one variable set. A row expects either a refusal with its
// error text, or success with a notice or warning in the log.
TEST_F(DgCmd, CommandEnvironmentVariables) {
    std::string dir = root.path("TULVM/log/curlog/tulvmlog_h");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    struct row {
        const char* var;
        const char* value;
        int rc;
        const char* logtext;
    } rows[] = {
        {"TULVC_TRCSZ", "0", -1,
         "[ERROR]: requires 'size > 0' as environment variable(TULVC_TRCSZ)\n"},
        {"TULVC_TRCSZ", "abc", -1,
         "[ERROR]: requires 'size > 0' as environment variable(TULVC_TRCSZ)\n"},
        {"TULVC_TRCSZ", "2097152", -1,
         "[ERROR]: requires 'size <= 2097151' as environment variable(TULVC_TRCSZ)\n"},
        {"TULVC_TRCSZ", "2", 0,
         "/*  The internal trace control parameters of the TULV commands are changed. */\n"},
        {"TULVC_TRCLVL", "-1", 0, "WARNING"},
        {"TULVC_TRCLVL", "16", -1,
         "[ERROR]: requires '0 <= level <= 15' as environment variable(TULVC_TRCLVL)\n"},
        {"TULVC_TRCBUF", "", 0, "WARNING"},
    };
    for (const row& r : rows) {
        // Each row has to look like a new command: the previous start-up is closed, the package
        // and start-up state are reset and the variables are removed. The row's own variable is
        // set only after that.
        dg_exit();
        dg_pkgreset();
        dginit_reset();
        for (const char* v : kVars) unsetenv(v);
        // Start-up uses up one scripted answer, so each row needs its own. The settings in it are
        // valid, which leaves the variable as the only cause of a different result.
        answer([dir](dbg_body& b) {
            std::snprintf(b.logdir, sizeof b.logdir, "%s", dir.c_str());
            b.trcctl.flags = 0x0B;
            b.trcctl.level = 4;
            b.trcwrap.limit = 1048576;
            b.fctblno = 2;
        });
        setenv(r.var, r.value, 1);
        logcap cap;
        EXPECT_EQ(dg_cinit(), r.rc) << r.var << "=" << r.value;
        EXPECT_NE(cap.log.find(r.logtext), std::string::npos) << r.var << "=" << r.value << "\n"
                                                              << cap.log;
        if (std::string(r.var) == "TULVC_TRCSZ" && r.rc == 0) {
            // The variable counts in kilobytes and replaces the 1048576 bytes from the reply; 2
            // gives 2048. The wrap count starts again at 0.
            EXPECT_EQ(dg_trcwrap_live.limit, 2048u);
            EXPECT_EQ(dg_trcwrap_live.written, 0u);
        }
        if (std::string(r.var) == "TULVC_TRCLVL" && r.rc == 0) {
            // A level of -1 is accepted and turns tracing off, while 16 in the next row lies above
            // the range and is refused.
            EXPECT_FALSE(dg_tracing());
        }
        if (std::string(r.var) == "TULVC_TRCBUF") {
            // The reply has bit 0x8 set in 0x0B, so a cleared bit must come from the variable,
            // even with an empty value.
            EXPECT_EQ(dg_trcctl_live.flags & 0x8, 0u);
        }
        unsetenv(r.var);
    }
}

}  // namespace

// Flag 0x2 says that every monitored LDEV has its device file registered.
TEST_F(DgMgr, RegistrationFlagFollowsTheMonitor) {
    ASSERT_EQ(cmdunit_create(1), 0);
    *cmdunit_datatype_p(0) = 0;
    cmdunit_setgeom(0, 0, 0);  // the defaults an identification read leaves
    cmdunit_setlimits(0, 0, 0, 0, 0);
    cfgdev* d = cfgdev_new();
    std::snprintf(d->name, sizeof d->name, "d1");
    d->uid = 0;
    d->ldevinfo[1] = 1;  // one LDEV: 5
    d->ldevinfo[3] = 5;
    int st = 0;
    ASSERT_EQ(tulvmcfg_adddev("G1", d, &st), 0);
    // The monitor table is built from the configuration, so unit, geometry and device have to be
    // in place before this call.
    ASSERT_GE(mon_init(), 1);
    dbg_msg m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    // LDEV 5 is monitored but has no device file yet, so the bit is off. With nothing monitored at
    // all, as in InstanceFlags, it is on.
    EXPECT_EQ(m.body.flags & 0x2u, 0u);

    cm_volrec rec{};
    rec.unitid = 0;
    // The record must name the same unit, serial and LDEV as the table entry, or the lookup would
    // not find the entry.
    rec.serial = static_cast<uint32_t>(cmdunit_serial_uid(0));
    rec.ldev = 5;
    char grp[32], devfile[MON_DEVFILESZ] = "sdb";
    int registered = 0;
    // The lookup also registers the device file it is given, sdb, for the LDEV it finds. That was
    // the last one waiting, so the next reply has the bit set.
    ASSERT_EQ(mon_grplookup(1, grp, &rec, devfile, &registered, nullptr), 0);
    m = request(DBG_GETCTRC);
    mgr_debugf(&m, 0, geteuid());
    EXPECT_EQ(m.body.flags & 0x2u, 0x2u);
    mon_reset();
}
