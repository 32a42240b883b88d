// The configuration file reader: a full sample file and what it yields
// through the queries, bad lines with their messages and line numbers, line
// endings, defaults, opening of the command devices and the array side.
#include "config/config_reader.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/unit_table.h"
#include "platform/event_log.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "tests/config/config_test_env.h"

namespace {

// Whether the text at position at of the log was written without the time
// prefix (at the start of a log line) or with it ("...-<pid>- " before it).
bool noprefix(const std::string& log, size_t at) { return at == 0 || log[at - 1] == '\n'; }
// The length test has to come first: with at below 2 the subtraction would wrap to a huge size_t
// and compare would throw out_of_range.
bool prefixed(const std::string& log, size_t at) { return at >= 2 && log.compare(at - 2, 2, "- ") == 0; }

// Each line under TULVM_CMD is one unit and the names on it are alternative ways to that unit, so
// this file has two units and three names. Every group here has both a device source and an
// instance line, because the reader refuses a group lacking either. The values are tied to
// checksample and to the fake serials in SetUp; change them together.
const char* const kSample =
    "# sample configuration\n"
    "TULVM_MON\n"
    "  127.0.0.1   31010  500  2000\n"
    "\n"
    "TULVM_INSTID\n"
    "5\n"
    "TULVM_CMD\n"
    "IPCMD-127.0.0.1-31100  IPCMD-127.0.0.1-31101\n"
    "IPCMD-127.0.0.1-31200\n"
    "TULVM_DEV\n"
    "grpA  devA1  CL1-A    3  1\n"
    "grpA  devA2  CL1-A1   3  2  h1\n"
    "TULVM_LDEV\n"
    "grpB  devB1  64010    0x12F  0\n"
    "grpB  devB2  64020    01:2c\n"
    "TULVM_LDEVG\n"
    "grpC  lgC    64010:4  2\n"
    "TULVM_INST\n"
    "grpA  127.0.0.1  31011\n"
    "grpA  ::1        31012\n"
    "grpC  127.0.0.1  31014\n"
    "TULVM_INSTP\n"
    "grpB  localhost  31013  7\n"
    "TULVM_CTQM\n"
    "grpB  300  run\n"
    "TULVM_ALLOW_INST\n"
    "127.0.0.2  31015\n"
    "TULVM_ENC_MODE\n"
    "PLAIN\n"
    "TULVM_ENC_SERVER_AUTH\n"
    "DISABLE\n";

// Fixture for whole reads: a test says in arr_.devs how each command device name answers, passes a
// configuration text to readtext, then looks at the result, the queries and the captured log. A
// name without an entry in arr_.devs counts as a device that does not answer.
class ReaderTest : public CfgTest {
  protected:
    void SetUp() override {
        CfgTest::SetUp();
        // The first value is the result of the read (0 is success), the second the array's serial
        // and the third its vseqnum, with -1 for none. The first two names share a serial because
        // names on one TULVM_CMD line must reach the same array.
        arr_.devs["IPCMD-127.0.0.1-31100"] = {0, 64010, -1, 0};
        arr_.devs["IPCMD-127.0.0.1-31101"] = {0, 64010, -1, 0};
        arr_.devs["IPCMD-127.0.0.1-31200"] = {0, 64020, -1, 0};
    }

    // Everything the sample file must yield.
    void checksample() {
        // A failed ASSERT in this helper returns from the helper only; the test that called it
        // goes on with its own checks.
        EXPECT_STREQ(tulvmcfg_monip(), "127.0.0.1");
        EXPECT_STREQ(tulvmcfg_monsvc(), "31010");
        EXPECT_EQ(tulvmcfg_monpoll(), 500);
        EXPECT_EQ(tulvmcfg_montimeout(), 2000);
        EXPECT_EQ(tulvmcfg_monaddr()->hdr.family, 2);
        EXPECT_EQ(ntohs(tulvmcfg_monaddr()->hdr.port), 31010);
        EXPECT_EQ(get_tulvminstid(), 5);

        // Two lines make two units, three words make three names. The unit number is the position
        // of the line, counted from 0.
        EXPECT_EQ(cmddev_nunits(), 2);
        EXPECT_EQ(cmddev_count(), 3);
        EXPECT_EQ(tulvmcfg_nphysunit(), 2);
        EXPECT_EQ(cmdunit_serial_ix(0), 64010);
        EXPECT_EQ(cmdunit_serial_ix(1), 64020);
        ASSERT_NE(cmddev_lookup("IPCMD-127.0.0.1-31100"), nullptr);
        // The first name on the line answered, so it is the one put to use; the second name
        // belongs to the same unit 0.
        EXPECT_EQ(cmddev_lookup("IPCMD-127.0.0.1-31100")->inuse, 1);
        EXPECT_EQ(cmddev_uid(cmddev_lookup("IPCMD-127.0.0.1-31101")), 0);
        EXPECT_EQ(cmddev_uid(cmddev_lookup("IPCMD-127.0.0.1-31200")), 1);

        cfgdev* a1 = tulvmcfg_finddev("devA1");
        cfgdev* a2 = tulvmcfg_nextdev("grpA", a1);
        ASSERT_NE(a1, nullptr);
        ASSERT_NE(a2, nullptr);
        EXPECT_EQ(tulvmcfg_nextdev("grpA", nullptr), a1);
        EXPECT_EQ(tulvmcfg_nextdev("grpA", a2), nullptr);
        EXPECT_STREQ(a2->name, "devA2");
        // CL1-A without a host group is port 0. The digit behind the port letter is the unit, so
        // CL1-A1 puts devA2 on unit 1, and no digit means unit 0.
        EXPECT_EQ(cfgdev_port(a1), 0);
        EXPECT_EQ(cfgdev_targ(a1), 3);
        EXPECT_EQ(cfgdev_lun(a1), 1);
        EXPECT_EQ(cfgdev_uid(a1), 0);
        EXPECT_EQ(cfgdev_mukind(a1), CFG_MU_NONE);
        // A TULVM_DEV line names a port, target and LUN but no serial, so the serial stays at -1.
        EXPECT_EQ(a1->serial, -1);
        EXPECT_EQ(cfgdev_uid(a2), 1);
        EXPECT_EQ(cfgdev_mun(a2), 1);
        // The word h1 gives number 1 of the journal kind; a bare number gives the MU kind and a
        // missing word gives CFG_MU_NONE. Number 0 written out is thus different from no number,
        // as devB1 and devB2 show below.
        EXPECT_EQ(cfgdev_mukind(a2), CFG_MU_JNL);
        EXPECT_EQ(cfgdev_monval(a1), 0x1234);  // the LDEV mapping ran over them

        cfgdev* b1 = tulvmcfg_finddev_grp("grpB", "devB1");
        cfgdev* b2 = tulvmcfg_finddev_grp("grpB", "devB2");
        ASSERT_NE(b1, nullptr);
        ASSERT_NE(b2, nullptr);
        EXPECT_EQ(b1->serial, 64010);
        EXPECT_EQ(b1->ldev, 0x12F);
        EXPECT_EQ(cfgdev_mukind(b1), CFG_MU_MU);
        // In the CU:LDEV form both parts are hexadecimal: 01:2c is 0x01 * 256 + 0x2c = 0x12C.
        EXPECT_EQ(b2->ldev, 0x12C);
        EXPECT_EQ(cfgdev_mukind(b2), CFG_MU_NONE);
        // The LDEV line names no unit; it follows from the serial, and 64020 is the array behind
        // the second TULVM_CMD line.
        EXPECT_EQ(cfgdev_uid(b2), 1);
        EXPECT_STREQ(tulvmcfg_devgrpname("devB2"), "grpB");

        cfggrp* c = tulvmcfg_findgrp("grpC", 0);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->ldevgs.next, &c->ldevgs);
        EXPECT_STREQ(c->lgname, "lgC");
        // In 64010:4 the part behind the colon is a journal number, which also sets the journal
        // flag. The 2 after it is the mirror number.
        EXPECT_EQ(c->ldevgs.next->serial, 64010);
        EXPECT_EQ(c->ldevgs.next->jnlflag, 1);
        EXPECT_EQ(c->ldevgs.next->jnlno, 4);
        EXPECT_EQ(c->ldevgs.next->mun, 2);
        // No line of the sample names lgdev, so this device can only come from importing the
        // array's device group, a step counted by ldevgrp_calls further down.
        EXPECT_NE(tulvmcfg_finddev_grp("grpC", "lgdev"), nullptr);

        cfginst* i1 = tulvnxhstaddr("grpA", nullptr);
        cfginst* i2 = tulvnxhstaddr("grpA", i1);
        ASSERT_NE(i1, nullptr);
        ASSERT_NE(i2, nullptr);
        EXPECT_EQ(tulvnxhstaddr("grpA", i2), nullptr);
        EXPECT_EQ(i1->addr.hdr.family, 2);
        EXPECT_EQ(ntohs(i1->addr.hdr.port), 31011);
        EXPECT_EQ(i1->state, CFGINST_INUSE);
        EXPECT_EQ(i2->addr.hdr.family, 23);
        EXPECT_EQ(i2->addr.in6.sin6_addr.s6_addr[15], 1);
        EXPECT_STREQ(i2->addrtext, "::1");
        EXPECT_STREQ(i2->svctext, "31012");
        cfginst* ib = tulvmcfg_curinst("grpB");
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(ib->addr.hdr.family, 2);
        EXPECT_STREQ(ib->addrtext, "localhost");
        // Only a TULVM_INSTP line carries a path id. It is stored on the group, not on the
        // instance, and is 0 for a group without one.
        EXPECT_EQ(tulvmcfg_findgrp("grpB", 0)->pathid, 7);
        EXPECT_EQ(tulvmcfg_findgrp("grpA", 0)->pathid, 0);

        // The mode word run reads back as 1. A group with no TULVM_CTQM line has mode 0 and
        // interval -1, so -1 here does not mean that the group is unknown.
        EXPECT_EQ(tulvmcfg_ctqmmode("grpB"), 1);
        EXPECT_EQ(tulvmcfg_ctqmintvl("grpB"), 300);
        EXPECT_EQ(tulvmcfg_ctqmmode("grpA"), 0);
        EXPECT_EQ(tulvmcfg_ctqmintvl("grpA"), -1);
        // grpB spans both arrays: marked, with one representative per array.
        EXPECT_EQ(tulvmcfg_findgrp("grpB", 0)->multi, 1);
        EXPECT_EQ(tulvmcfg_nextrep("grpB", nullptr), b1);
        EXPECT_EQ(tulvmcfg_nextrep("grpB", b1), b2);
        // The mark is reported as 64, not 1, so callers should test for non-zero.
        EXPECT_EQ(cfgdev_isrep(b1), 64);
        EXPECT_EQ(cfgdev_isrep(a1), 0);

        cfginst* allow = cfg_allowhead()->next;
        ASSERT_NE(allow, cfg_allowhead());
        EXPECT_STREQ(allow->addrtext, "127.0.0.2");
        // Allowed addresses use the same record type as group instances but stay free, whereas a
        // group's instances are in use once read. The list is a ring, so next being the head
        // proves there is exactly one entry.
        EXPECT_EQ(allow->state, CFGINST_FREE);
        EXPECT_EQ(allow->next, cfg_allowhead());

        EXPECT_EQ(tulvmcfg_encmode(), 0);
        EXPECT_EQ(tulvmcfg_encmode2(), 0);
        // The value is 1 for DISABLE and 0 when the section is absent, so this query tells whether
        // server authentication has been turned off.
        EXPECT_EQ(tulvmcfg_encsrvauth(), 1);
        EXPECT_EQ(tulvmcfg_reading(), 1);  // cleared by tulvmcfg_read only
        EXPECT_EQ(arr_.ldevgrp_calls, 1);
        ASSERT_EQ(arr_.ldevdata_calls.size(), 1u);  // the linked list is empty
        EXPECT_EQ(arr_.ldevdata_calls[0], 0);
    }
};

// The reference run of the sample: checksample covers the values, and the rest covers the log
// lines and the number of reads sent to each device name.
TEST_F(ReaderTest, SampleFileYieldsItsValues) {
    ASSERT_EQ(readtext(kSample), 0) << cap_.log;
    checksample();
    EXPECT_NE(cap_.log.find("grpname:[grpA] ipaddr:[::1] port:[31012] are registered.\n"),
              std::string::npos);
    EXPECT_NE(cap_.log.find("ipaddr:[127.0.0.2],port:[31015] is allowed.\n"), std::string::npos);
    // Every name is read twice while the devices are opened, the in-use one
    // once more afterwards.
    EXPECT_EQ(arr_.devs["IPCMD-127.0.0.1-31100"].reads, 3);
    EXPECT_EQ(arr_.devs["IPCMD-127.0.0.1-31101"].reads, 2);
}

TEST_F(ReaderTest, CarriageReturnLineEndingsReadTheSame) {
    std::string crlf;
    for (const char* p = kSample; *p; ++p) {
        // A carriage return left on a line would become part of its last word, and words such as
        // PLAIN or run would no longer match. Blank and keyword lines get one too.
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    ASSERT_EQ(readtext(crlf), 0) << cap_.log;
    checksample();
}

// tulvmcfg_read finds the path itself, unlike the readtext calls elsewhere, and clears the reading
// flag when it is done. The missing file is tried after fresh(), which must therefore leave the
// environment alone: TULVM_CONF is set just before it.
TEST_F(ReaderTest, ReadFindsTheFileThroughTulvmConf) {
    std::string path = write(kSample, "other.conf");
    setenv("TULVM_CONF", path.c_str(), 1);
    ASSERT_EQ(tulvmcfg_read(), 0) << cap_.log;
    EXPECT_EQ(tulvmcfg_reading(), 0);
    setenv("TULVM_CONF", root_.path("missing.conf").c_str(), 1);
    fresh();
    EXPECT_EQ(tulvmcfg_read(), -1);
    size_t at = cap_.log.find("There is not a configuration file: " +
                              root_.path("missing.conf") + ".\n");
    ASSERT_NE(at, std::string::npos) << cap_.log;
    EXPECT_TRUE(noprefix(cap_.log, at));
    at = cap_.log.find("Make sure your env. variable TULVM_CONF points to this file\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(noprefix(cap_.log, at));
    // A path of 300 characters in the variable also makes the read fail; only the result is
    // checked here, not the log.
    setenv("TULVM_CONF", std::string(300, 'x').c_str(), 1);
    EXPECT_EQ(tulvmcfg_read(), -1);
}

// With no TULVM_INSTID section the instance number comes from the environment variable TULVMINST,
// here 2. The monitor falls back to the name NONE with port 31003 on the IPv4 any address, a poll
// value of 1000 and a timeout of 3000.
TEST_F(ReaderTest, DefaultsWhenSectionsAreAbsent) {
    setenv("TULVMINST", "2", 1);
    ASSERT_EQ(readtext("TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                       "TULVM_DEV\ng1 d1 CL1-B 0 0\n"
                       "TULVM_INST\ng1 127.0.0.1 31011\n"),
              0)
        << cap_.log;
    EXPECT_NE(cap_.log.find("Cannot find TULVM_MON config data, so that TULVM set default "
                            "values.\n"),
              std::string::npos);
    EXPECT_STREQ(tulvmcfg_monip(), "NONE");
    EXPECT_STREQ(tulvmcfg_monsvc(), "31003");
    EXPECT_EQ(ntohs(tulvmcfg_monaddr()->hdr.port), 31003);
    EXPECT_EQ(tulvmcfg_monaddr()->hdr.family, 2);
    EXPECT_EQ(tulvmcfg_monaddr()->in.sin_addr.s_addr, 0u);
    EXPECT_EQ(tulvmcfg_monpoll(), 1000);
    EXPECT_EQ(tulvmcfg_montimeout(), 3000);
    EXPECT_EQ(get_tulvminstid(), 2);
    EXPECT_EQ(tulvmcfg_encmode(), 0);
    EXPECT_EQ(tulvmcfg_encsrvauth(), 0);
    EXPECT_STREQ(tulvmcfg_enccipher(), "");
    EXPECT_EQ(tulvmcfg_ctqmmode("g1"), 0);
    EXPECT_EQ(tulvmcfg_ctqmstate("g1"), 0);
    EXPECT_EQ(tulvmcfg_findgrp("g1", 0)->pathid, 0);
    // Ports count up with the letter: CL1-A is 0, so CL1-B is 1.
    EXPECT_EQ(cfgdev_port(tulvmcfg_finddev("d1")), 1);
    // Nothing to import or map virtually: those steps are not asked for.
    EXPECT_EQ(arr_.ldevgrp_calls, 0);
}

// One bad line per row, always at line 2 (behind its keyword line); the file
// has a good command-device section after it.
struct badrow {
    const char* sect;
    std::string data;
    std::string msg;  // expected message (the %d of the line already 2)
    bool echoed;      // the line follows the message
};

// Words of their fields' lengths: w(n) any name, addr(n) 127.0.0.1 in hex,
// svc(n) port 31011, num(n, v) the decimal value v, all padded with zeros.
std::string w(int n) {
    // The argument is a length, not a value. A limit of 31 is probed with w(32), which must be
    // refused for its length, and w(31), which must be accepted or refused for what it says.
    return std::string(static_cast<size_t>(n), 'w');
}
std::string addr(int n) {
    return "0x" + std::string(static_cast<size_t>(n - 10), '0') + "7f000001";
}
// svc(63) is 58 zeros and then 31011. n must be at least 5. The value stays a valid port however
// long the word is.
std::string svc(int n) {
    return std::string(static_cast<size_t>(n - 5), '0') + "31011";
}
// num(32, "300") is 29 zeros and 300, still the serial 300 by value. v must not be longer than n,
// since the subtraction is unsigned.
std::string num(int n, const std::string& v) {
    return std::string(static_cast<size_t>(n) - v.size(), '0') + v;
}
// Builds the message for a word past its limit. The line number is fixed at 2, so it fits only
// rows whose first data line is the bad one.
std::string toolong(const char* field, int limit, const char* sect) {
    return std::string("ERROR: The ") + field + " is longer than " + std::to_string(limit) +
           " characters in " + sect + ": line 2\n";
}

// One row a line, however long its message.
// clang-format off
const badrow kBadRows[] = {
    {"TULVM_MON", "0.0.0.0 31001", "ERROR:tulvmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2\n", true},
    {"TULVM_MON", "127.0.0.1 65536", "ERROR:tulvmcfgcre[Can't set to sin_port from 65536]: line 2\n", true},
    {"TULVM_MON", "127.0.0.1 65537", "ERROR:tulvmcfgcre[Can't set to sin_port from 65537]: line 2\n", true},
    {"TULVM_MON", "127.0.0.1 -5", "ERROR:tulvmcfgcre[Can't set to sin_port from -5]: line 2\n", true},
    {"TULVM_MON", "127.0.0.1", "ERROR: No servicename exists in TULVM_MON: line 2\n", true},
    {"TULVM_MON", "NONE 31001 10x", "ERROR: A bad poll-value exists in TULVM_MON: line 2\n", true},
    {"TULVM_MON", "NONE 31001 5 7y", "ERROR: A bad timeout-value exists in TULVM_MON: line 2\n", true},
    {"TULVM_MON", "127.0.0.1 nosuchservice-h8", "ERROR: A wrong ipaddr or servicename line exists in TULVM_MON: line 2\n", true},
    {"TULVM_INSTID", "2048", "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in TULVM_INSTID: line 2\n", true},
    {"TULVM_INSTID", "12z", "ERROR: A bad interval-value exists in TULVM_INSTID: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 126 0", "ERROR: A value which is not within the limits of TID exists in TULVM_DEV:126,MAX125: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A-0 0 4095", "ERROR: A value which is not within the limits of LUN exists in TULVM_DEV:4095,MAX2047: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A-255 0 0", "ERROR: Hostgroup is invalid.: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-I 0 0", "ERROR: Wrong port number(CL1-I) exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 0 h", "ERROR: No Numeric YJ-MUN exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 0 64", "ERROR: A value which is not within the limits of MUNO exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 0 1x", "ERROR: No Number in MUN exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A x 0", "ERROR: No Number in TID exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1", "ERROR: No port number line exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "TULVM_DEV ", "ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a reserved string.: line 2\n", true},
    {"TULVM_DEV", std::string(5000, 'x'), "ERROR: A line longer than 4095 characters exists: line 2\n", false},
    {"TULVM_LDEV", "g1 d1 300:256 0", "ERROR: A value which is not within the limits of JNL# exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300: 0", "ERROR: No Numeric JNL# exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 FF:00", "ERROR: A value of CUID(FF:00) is not within a limit of CU:LDEV format in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 65280", "ERROR: A value which is not within the limits of LDEV# exists in TULVM_LDEV:65280,MAX65279: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 12a", "ERROR: Bad LDEV#(12a)  exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 abc 0", "ERROR: Wrong Serial#(abc) exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEVG", "g1 lg1", "ERROR: No Serial# line exists in TULVM_LDEVG: line 2\n", true},
    {"TULVM_CTQM", "g1 run", "ERROR: A bad interval-value exists in TULVM_CTQM: line 2\n", true},
    {"TULVM_CTQM", "g1 5 fast", "ERROR: Invalid mode value exists in TULVM_CTQM: line 2\n", true},
    {"TULVM_INST", "g1 0.0.0.0 31001", "ERROR:tulvmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2\n", true},
    {"TULVM_INST", "g1 127.0.0.1", "ERROR: No servicename line exists in TULVM_INST: line 2\n", true},
    {"TULVM_INST", "g1 1:2 31001", "ERROR:A wrong ipaddr or servicename line exists in TULVM_INST: line 2\n", true},
    {"TULVM_INSTP", "g1 127.0.0.1 31001 256", "ERROR: A value which is not within the limits of PATH ID exists in TULVM_INST: line 2\n", true},
    {"TULVM_INSTP", "g1 127.0.0.1 31001 0", "ERROR: 0 or No Numeric PATH ID exists in TULVM_INST: line 2\n", true},
    {"TULVM_ALLOW_INST", "127.0.0.1 nosuchservice-h8", "ERROR: A wrong ipaddr or servicename line exists in TULVM_ALLOW_INST: line 2\n", true},
    {"TULVM_CMD", "dev1 TULVM_DEV", "ERROR: A reserved string is used as CMDDEV name, or extra character(s) exist(s) behind a reserved string.: line 2\n", true},
    {"TULVM_VCMD", "abc", "ERROR: A bad Serial# value exists in TULVM_VCMD: line 2\n", true},
    {"TULVM_ENC_MODE", "CIPHER PLAIN", "tulvmcfgencmodef(): ERROR: Invalid encycliption mode\n", false},
    {"TULVM_ENC_MODE", "SECRET", "checkencmode(): ERROR: Invalid encycliption mode\n", false},
    {"TULVM_ENC_SERVER_AUTH", "DISABLE now", "tulvmcfgencserverauthf(): ERROR: Invalid server authentication mode\n", false},
    {"TULVM_ENC_CIPHER", "AES128 extra", "tulvmcfgencmodef(): ERROR: Invalid cipher suite\n", false},
    // Sections that take one data line only.
    {"TULVM_MON", "NONE 31001\nNONE 31002", "ERROR: Multi TULVM_MON definitions exist.: line 3\n", false},
    {"TULVM_MON", "NONE 31001\nTULVM_CMD x", "ERROR: A reserved string is used as hostname, or extra character(s) exist(s) behind a reserved string.: line 3\n", false},
    {"TULVM_ENC_MODE", "PLAIN\nPLAIN", "tulvmcfgencmodef(): ERROR: Invalid encycliption mode\n", false},
    {"TULVM_ENC_CIPHER", "AES128\nAES256", "tulvmcfgencmodef(): ERROR: Invalid cipher suite\n", false},
    {"TULVM_ENC_SERVER_AUTH", "ENABLE\nENABLE", "tulvmcfgencserverauthf(): ERROR: Invalid server authentication mode\n", false},
    {"TULVM_ENC_SERVER_AUTH", "MAYBE", "tulvmcfgencserverauthf(): ERROR: Invalid server authentication mode\n", false},
    // Field rules not covered above.
    {"TULVM_DEV", "g1 d1 CL1-A 0 0 h64", "ERROR: A value which is not within the limits of YJ-MUN exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 0 x", "ERROR: No Numeric MUNO exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 x", "ERROR: No Number in LUN exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0", "ERROR: No LUN line exists in TULVM_DEV: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-A 0 0\ng2 d1 CL1-A 0 1", "ERROR: A bad devicename or groupname exists in TULVM_DEV : d1 : g2: line 3\n", false},
    {"TULVM_LDEV", "g1 d1 300 1:100", "ERROR: A value of LDEV#(1:100) is not within a limit of CU:LDEV format in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 1:", "ERROR: A bad CUID:LDEV#(1:) exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 1:2x", "ERROR: A bad CUID:LDEV#(1:2x) exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300:3x 0", "ERROR: No Number in JNL# exists in TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300", "ERROR: No CUID:LDEV# or LDEV# exists in the line of TULVM_LDEV: line 2\n", true},
    {"TULVM_LDEV", "g1 d1 300 0\ng1 d1 300 1", "ERROR: A bad devicename or groupname exists in TULVM_LDEV : d1 : g1: line 3\n", false},
    {"TULVM_LDEVG", "g1 lg1 300:x", "ERROR: No Numeric JNL# exists in TULVM_LDEVG: line 2\n", true},
    {"TULVM_LDEVG", "g1 lg1 300 h", "ERROR: No Numeric YJ-MUN exists in TULVM_LDEVG: line 2\n", true},
    {"TULVM_LDEVG", "g1", "ERROR: No localgroupname line exists in TULVM_LDEVG: line 2\n", true},
    {"TULVM_CTQM", "TULVM_DEV x", "ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved string.: line 2\n", true},
    {"TULVM_INSTP", "g1 127.0.0.1 31001 abc", "ERROR: 0 or No Numeric PATH ID exists in TULVM_INST: line 2\n", true},
    {"TULVM_INST", "g1", "ERROR: No ipaddr line exists in TULVM_INST:line 2\n", true},
    {"TULVM_INST", "g1 127.0.0.1 65536", "ERROR:tulvmcfgcre[Can't set to sin_port from 65536]: line 2\n", true},
    {"TULVM_ALLOW_INST", "0.0.0.0 31001", "ERROR:tulvmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2 in TULVM_ALLOW_INST\n", true},
    {"TULVM_ALLOW_INST", "127.0.0.1 65536", "ERROR:tulvmcfgcre[Can't set to sin_port from 65536]: line 2 in TULVM_ALLOW_INST\n", true},
    {"TULVM_ALLOW_INST", "nosuchhost 31001", "ERROR:A wrong ipaddr or servicename line exists in TULVM_ALLOW_INST: line 2\n", true},
    {"TULVM_ALLOW_INST", "127.0.0.1", "ERROR: No servicename line exists in TULVM_ALLOW_INST: line 2\n", true},
    {"TULVM_INSTID", "-1", "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in TULVM_INSTID: line 2\n", true},
    // A word one past its field's limit refuses the line; its rest is never
    // read as the next field.
    {"TULVM_INST", w(32) + " 127.0.0.1 31011", toolong("groupname", 31, "TULVM_INST"), true},
    {"TULVM_INSTP", w(32) + " 127.0.0.1 31011 5", toolong("groupname", 31, "TULVM_INSTP"), true},
    {"TULVM_INST", "g1 " + addr(65) + " 31011", toolong("ipaddr", 64, "TULVM_INST"), true},
    {"TULVM_INSTP", "g1 127.0.0.1 " + svc(64), toolong("servicename", 63, "TULVM_INSTP"), true},
    {"TULVM_ALLOW_INST", addr(65) + " 31011", toolong("ipaddr", 64, "TULVM_ALLOW_INST"), true},
    {"TULVM_ALLOW_INST", "127.0.0.1 " + svc(64), toolong("servicename", 63, "TULVM_ALLOW_INST"), true},
    {"TULVM_MON", addr(65) + " 31011", toolong("ipaddr", 64, "TULVM_MON"), true},
    {"TULVM_MON", "127.0.0.1 " + svc(64) + " 500", toolong("servicename", 63, "TULVM_MON"), true},
    {"TULVM_DEV", w(32) + " d1 CL1-A 0 0", toolong("groupname", 31, "TULVM_DEV"), true},
    {"TULVM_DEV", "g1 " + w(32) + " CL1-A 0 0", toolong("devicename", 31, "TULVM_DEV"), true},
    {"TULVM_DEV", "g1 d1 CL1-A-" + num(26, "3") + " 0 0", toolong("port number", 31, "TULVM_DEV"), true},
    {"TULVM_LDEV", w(32) + " d1 300 5", toolong("groupname", 31, "TULVM_LDEV"), true},
    {"TULVM_LDEV", "g1 " + w(32) + " 300 5", toolong("devicename", 31, "TULVM_LDEV"), true},
    {"TULVM_LDEV", "g1 d1 " + num(32, "300") + " 5", toolong("Serial#", 31, "TULVM_LDEV"), true},
    {"TULVM_LDEV", "g1 d1 300 " + num(32, "5"), toolong("LDEV#", 31, "TULVM_LDEV"), true},
    {"TULVM_LDEVG", w(32) + " lg1 300", toolong("groupname", 31, "TULVM_LDEVG"), true},
    {"TULVM_LDEVG", "g1 " + w(32) + " 300", toolong("localgroupname", 31, "TULVM_LDEVG"), true},
    {"TULVM_LDEVG", "g1 lg1 " + num(32, "300"), toolong("Serial#", 31, "TULVM_LDEVG"), true},
    {"TULVM_CTQM", w(32) + " 5", toolong("groupname", 31, "TULVM_CTQM"), true},
    {"TULVM_CTQM", "g1 5 " + w(32), toolong("mode", 31, "TULVM_CTQM"), true},
    {"TULVM_CMD", "dev1 " + w(128), toolong("CMDDEV name", 127, "TULVM_CMD"), true},
    // At its limit a word is read whole and judged by its value.
    {"TULVM_CTQM", "g1 5 " + w(31), "ERROR: Invalid mode value exists in TULVM_CTQM: line 2\n", true},
    {"TULVM_DEV", "g1 d1 CL1-" + w(27) + " 0 0", "ERROR: Wrong port number(CL1-" + w(27) + ") exists in TULVM_DEV: line 2\n", true},
};
// clang-format on

TEST_F(ReaderTest, BadLinesAreReportedWithTheirLineNumber) {
    // A failing ASSERT_NE in this loop ends the whole test, so later rows are not tried after the
    // first missing message.
    for (const badrow& r : kBadRows) {
        // Cut to 40 characters because one row has 5000 of them.
        SCOPED_TRACE(std::string(r.sect) + ": " + r.data.substr(0, 40));
        fresh();
        // The bad section comes first and complete good sections follow, so the bad line is the
        // sole reason for the read to fail. The group and device called good do not clash with the
        // g1 and d1 of the rows.
        std::string text = std::string(r.sect) + "\n" + r.data + "\n" +
                           "TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                           "TULVM_DEV\ngood good CL1-A 0 0\n"
                           "TULVM_INST\ngood 127.0.0.1 31011\n";
        EXPECT_EQ(readtext(text), -1);
        size_t at = cap_.log.find(r.msg);
        ASSERT_NE(at, std::string::npos) << cap_.log;
        // The socket-address messages alone are written without the prefix.
        if (r.msg.compare(0, 18, "ERROR:tulvmcfgcre[") == 0)
            EXPECT_TRUE(noprefix(cap_.log, at)) << cap_.log;
        else
            EXPECT_TRUE(prefixed(cap_.log, at)) << cap_.log;
        if (r.echoed) {
            // The echo is looked for only behind the message, because the message may itself quote
            // words of the line, such as a port name or a serial.
            std::string rest = cap_.log.substr(at + r.msg.size());
            EXPECT_NE(rest.find(r.data + "\n"), std::string::npos) << rest;
        }
        // No array step runs after a bad line.
        EXPECT_EQ(arr_.devs["IPCMD-127.0.0.1-31100"].reads, 0);
    }
}

TEST_F(ReaderTest, EveryBadLineIsReportedAndTheReadFailsOnce) {
    EXPECT_EQ(readtext("TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                       "TULVM_DEV\n"
                       "g1 d1 CL1-A 0 0 64\n"
                       "g1 d2 CL1-A 0 0\n"
                       "g1 d3 CL1-Z 0 0\n"
                       "TULVM_INST\ng1 127.0.0.1 31011\n"),
              -1);
    EXPECT_NE(cap_.log.find("MUNO exists in TULVM_DEV: line 4\n"), std::string::npos);
    EXPECT_NE(cap_.log.find("Wrong port number(CL1-Z) exists in TULVM_DEV: line 6\n"),
              std::string::npos);
    // The good line between them made its device.
    EXPECT_NE(tulvmcfg_finddev("d2"), nullptr);
    EXPECT_EQ(tulvmcfg_finddev("d1"), nullptr);
    EXPECT_EQ(cap_.log.find("was missing"), std::string::npos);
}

TEST_F(ReaderTest, KeywordLinesNeedTheirLineFeed) {
    // The last line holds a keyword without a line feed: it is a data line of
    // the TULVM_INST section and refused as a reserved group name.
    EXPECT_EQ(readtext("TULVM_CMD\nIPCMD-127.0.0.1-31100\nTULVM_INST\nTULVM_DEV"), -1);
    EXPECT_NE(cap_.log.find("ERROR: Reserved string is used as groupname, or extra character(s) "
                            "exist(s) behind reserved string.: line 4\n"),
              std::string::npos);
}

TEST_F(ReaderTest, FileWithoutCommandDevicesFails) {
    // The message quotes the path of the file, so the text is written and read in two steps here,
    // where readtext would not give the path.
    std::string path = write("TULVM_DEV\ng1 d1 CL1-A 0 0\nTULVM_INST\ng1 127.0.0.1 31011\n");
    EXPECT_EQ(tulvmcfgrdf(path.c_str()), -1);
    size_t at = cap_.log.find("ERROR: can't find any command ctrl device in " + path + "\n");
    ASSERT_NE(at, std::string::npos) << cap_.log;
    EXPECT_TRUE(noprefix(cap_.log, at));
}

TEST_F(ReaderTest, EncryptionModeWordsAreCheckedAfterTheRead) {
    const std::string tail =
        "TULVM_CMD\nIPCMD-127.0.0.1-31100\nTULVM_DEV\ng1 d1 CL1-A 0 0\n"
        "TULVM_INST\ng1 127.0.0.1 31011\n";
    // Each word is valid by itself, so the line is accepted and the combination is refused only
    // after the file has been read; the message shows CIPHER as 1. One word or three can be given,
    // while two, as in the CIPHER PLAIN row of kBadRows, are refused on the line.
    EXPECT_EQ(readtext("TULVM_ENC_MODE\nCIPHER CIPHER CIPHER\n" + tail), -1);
    EXPECT_NE(cap_.log.find("[tulvmcfg][tulvmcfgrdf] ERROR : Invalid encryption mode. (1) (1) "
                            "(1)\n"),
              std::string::npos);

    fresh();
    tulvmcfg_arrayops ops = cfgtest_ops();
    // Without this operation an encrypted mode cannot be set up, so the read fails. The mode has
    // been stored by then and still reads 1, which means a stored mode does not prove that a read
    // succeeded.
    ops.sslbind = nullptr;
    tulvmcfg_setarrayops(&ops);
    EXPECT_EQ(readtext("TULVM_ENC_MODE\nCIPHER PLAIN PLAIN\n" + tail), -1);
    EXPECT_EQ(tulvmcfg_encmode(), 1);
    EXPECT_NE(cap_.log.find("no encryption library binding yet"), std::string::npos);

    // fresh() also puts the full set of operations back; with sslbind still null this read would
    // fail like the one before it. A single CIPHER word passes the combination check that three of
    // them failed.
    fresh();
    ASSERT_EQ(readtext("TULVM_ENC_MODE\nCIPHER\nTULVM_ENC_CIPHER\nAES128-SHA\n" + tail), 0)
        << cap_.log;
    EXPECT_EQ(tulvmcfg_encmode(), 1);
    EXPECT_STREQ(tulvmcfg_enccipher(), "AES128-SHA");
}

// Counts the entries of the process's descriptor directory. That includes "." and ".." and the
// descriptor opendir itself holds, so only the difference between two calls has a meaning.
int openfds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST_F(ReaderTest, FileIsClosedOnEveryPathOut) {
    // Three ways out are tried: a mode combination refused after the read, a bad device field and
    // a bad monitor address. The count is taken once before and once after all of them, so a leak
    // on one path is enough to make the numbers differ.
    int before = openfds();
    EXPECT_EQ(readtext("TULVM_ENC_MODE\nCIPHER CIPHER CIPHER\nTULVM_CMD\nx\n"), -1);
    cfgtest_resetall();
    EXPECT_EQ(readtext("TULVM_DEV\ng1 d1 CL1-A 0 0 64\nTULVM_CMD\nx\n"), -1);
    cfgtest_resetall();
    EXPECT_EQ(readtext("TULVM_MON\n0.0.0.0 1\n"), -1);
    EXPECT_EQ(openfds(), before);
}

// ---- opening the command devices -------------------------------------------------

const char* const kTwoUnits =
    "TULVM_CMD\nD1 D2\nD3\n"
    "TULVM_DEV\ng1 d1 CL1-A 0 0\n"
    "TULVM_INST\ng1 127.0.0.1 31011\n";

// In kTwoUnits D1 and D2 are two names of unit 0 and D3 is the only name of unit 1. D1 fails its
// read with -19, so the unit is served by D2 and takes D2's serial, 100.
TEST_F(ReaderTest, SecondNameServesWhenTheFirstDoesNotAnswer) {
    arr_.devs["D1"] = {-19, 0, -1, 0};
    arr_.devs["D2"] = {0, 100, -1, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    ASSERT_EQ(readtext(kTwoUnits), 0) << cap_.log;
    EXPECT_NE(cap_.log.find("[WARNING] This device(D1) is not ready for receiving a command.\n"),
              std::string::npos);
    // A name that fails is still read twice. It does not get the third read that the sample test
    // counts for a name in use.
    EXPECT_EQ(arr_.devs["D1"].reads, 2);
    EXPECT_EQ(cmddev_lookup("D2")->inuse, 1);
    EXPECT_EQ(cmddev_lookup("D1")->inuse, 0);
    EXPECT_EQ(cmdunit_serial_ix(0), 100);
}

// The sink is a plain function without a context argument, so the text has to go through a
// variable at namespace level. It keeps only the latest event, and the test clears it before the
// read.
std::string evttext;
void evtsink(int, int, const char* text) { evttext = text; }

TEST_F(ReaderTest, UnitZeroWithoutADeviceStopsTheRead) {
    // Only D3 answers, so both names of unit 0 fail. Unit 0 is indispensable: the read stops there
    // and D3 is never tried.
    arr_.devs["D3"] = {0, 200, -1, 0};
    evttext.clear();
    dg_evtsetsink(evtsink);
    EXPECT_EQ(readtext(kTwoUnits), -1);
    EXPECT_NE(cap_.log.find("No device is ready for receiving a command in 1 line from "
                            "TULV_CMD.\n"),
              std::string::npos);
    EXPECT_NE(cap_.log.find("CMDDEV for UnitID:0 has not been ready.\n"), std::string::npos);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // event text begins with these words; what follows them is left open.
    EXPECT_EQ(evttext.rfind("[TULVM_009] Could not connect to TULV through raw-IO.", 0), 0u)
        << evttext;
    EXPECT_EQ(arr_.devs["D3"].reads, 0);
}

TEST_F(ReaderTest, AnotherUnitWithoutADeviceIsMarkedDead) {
    arr_.devs["D1"] = {0, 100, -1, 0};
    ASSERT_EQ(readtext(kTwoUnits), 0) << cap_.log;
    EXPECT_NE(cap_.log.find("No device is ready for receiving a command in 2 line from "
                            "TULV_CMD.\n"),
              std::string::npos);
    EXPECT_EQ(cmdunit_serial_ix(1), 999999);
    EXPECT_EQ(cmdunit_microver_p(1)[0], 255);
}

// The serial of the first name that answers sets the measure for its line. D2 reports 101 against
// the 100 of D1 and the read fails, although each of the devices works.
TEST_F(ReaderTest, NamesOfOneUnitMustReachOneArray) {
    arr_.devs["D1"] = {0, 100, -1, 0};
    arr_.devs["D2"] = {0, 101, -1, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    EXPECT_EQ(readtext(kTwoUnits), -1);
    EXPECT_NE(cap_.log.find("Seqnum(101) of the command device(D2) differs from others(100).\n"),
              std::string::npos);
}

// Unit 0 is consistent in itself, since D1 and D2 both say 7. The conflict arises across units:
// once one device has declared a vseqnum, D3 on unit 1 may not go without.
TEST_F(ReaderTest, VseqnumMustBeDeclaredByAllOrNone) {
    arr_.devs["D1"] = {0, 100, 7, 0};
    arr_.devs["D2"] = {0, 100, 7, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    EXPECT_EQ(readtext(kTwoUnits), -1);
    EXPECT_NE(cap_.log.find(" This command device(D3) defines no vseqnum, but other command "
                            "device defines vseqnum(7).\n"),
              std::string::npos);
}

// A missing array operation must end the read with -1 and a message naming the step, not be passed
// over. With only setldevdata gone the devices are still opened first; with no operations at all
// the identification read already fails.
TEST_F(ReaderTest, MissingArraySideFailsHonestly) {
    arr_.devs["D1"] = {0, 100, -1, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    tulvmcfg_arrayops ops = cfgtest_ops();
    ops.setldevdata = nullptr;
    tulvmcfg_setarrayops(&ops);
    EXPECT_EQ(readtext(kTwoUnits), -1);
    EXPECT_NE(cap_.log.find("[tulvmcfg] setldevdata: no array path yet\n"), std::string::npos);

    cfgtest_resetall();
    tulvmcfg_setarrayops(nullptr);
    // Empties the log so that the message looked for next cannot come from the first read.
    cap_.clear();
    EXPECT_EQ(readtext(kTwoUnits), -1);
    EXPECT_NE(cap_.log.find("[tulvmcfg] identification read: no array path yet\n"),
              std::string::npos);
}

// Serials from TULVM_VCMD keep the order of their lines: 100 becomes entry 0 and 300 entry 1. 300
// belongs to neither command device, so a virtual serial needs no array of its own here.
TEST_F(ReaderTest, VirtualSerialsGoToTheMapAndTheVirtualSteps) {
    arr_.devs["D1"] = {0, 100, -1, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    ASSERT_EQ(readtext(std::string("TULVM_VCMD\n100\n300\n") + kTwoUnits), 0) << cap_.log;
    ASSERT_EQ(vunit_count(), 2);
    EXPECT_EQ(vunit_getent(0)->serial, 100);
    EXPECT_EQ(vunit_getent(1)->serial, 300);
    EXPECT_NE(cap_.log.find("Set Serial# of Unit#(1) [300].\n"), std::string::npos);
}

TEST_F(ReaderTest, GroupsNeedAnInstanceAndDevices) {
    struct row {
        const char* what;
        const char* sections;
        const char* message;
        bool prefixed;  // only the no-ipaddr message goes out without the time prefix
    };
    const row rows[] = {
        {"group without instance", "TULVM_DEV\ng1 d1 CL1-A 0 0\n",
         "ERROR: exists a group with no ipaddr entry in ", false},
        {"group without devices", "TULVM_INST\ng1 127.0.0.1 31011\n",
         "ERROR: exists a group without device and devgrp entry in ", true},
    };
    for (const auto& r : rows) {
        fresh();
        // Both units answer, so the read gets past opening the devices and can fail only on the
        // check of the groups.
        arr_.devs["D1"] = {0, 100, -1, 0};
        arr_.devs["D3"] = {0, 200, -1, 0};
        std::string path = write(std::string("TULVM_CMD\nD1\nD3\n") + r.sections);
        EXPECT_EQ(tulvmcfgrdf(path.c_str()), -1) << r.what;
        size_t at = cap_.log.find(r.message + path + "\n");
        ASSERT_NE(at, std::string::npos) << r.what << "\n" << cap_.log;
        EXPECT_TRUE(r.prefixed ? prefixed(cap_.log, at) : noprefix(cap_.log, at))
            << r.what << "\n" << cap_.log;
    }
}

// d1 has a journal number (100:1) and d2 on the same serial has none. This is refused because the
// group has a TULVM_CTQM line; the group g in LdevAndGroupSections mixes the same way without one
// and is accepted. The message names the device that departs from the first, d2.
TEST_F(ReaderTest, CtqmGroupMixingJournalsFails) {
    arr_.devs["D1"] = {0, 100, -1, 0};
    arr_.devs["D3"] = {0, 200, -1, 0};
    EXPECT_EQ(readtext("TULVM_CMD\nD1\nD3\n"
                       "TULVM_LDEV\ng1 d1 100:1 5\ng1 d2 100 6\n"
                       "TULVM_CTQM\ng1\n"
                       "TULVM_INST\ng1 127.0.0.1 31011\n"),
              -1);
    EXPECT_NE(cap_.log.find("ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the "
                            "group(g1) : devname(d2)\n"),
              std::string::npos);
}


// ---- values of good lines ------------------------------------------------------

// Reads a file made of the given sections plus a good command device and
// group, and expects it to succeed.
class ValueTest : public ReaderTest {
  protected:
    // The sections under test come first, then the good ones. fresh() at the start lets a test
    // call this several times with no values left from the call before. A failed read ends this
    // helper only, so callers check the first record they look up against null.
    void readok(const std::string& sections) {
        fresh();
        arr_.devs["IPCMD-127.0.0.1-31100"] = {0, 64010, -1, 0};
        ASSERT_EQ(readtext(sections + "TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                                      "TULVM_DEV\ngood good CL1-A 0 0\n"
                                      "TULVM_INST\ngood 127.0.0.1 31011\n"),
                  0)
            << sections << cap_.log;
    }
};

TEST_F(ValueTest, MonitorLineValues) {
    // NONE6 is the IPv6 counterpart of NONE: family 23 and an address of sixteen zero bytes. Poll
    // and timeout are defaulted separately, so giving only a poll value of 500 leaves the timeout
    // at 3000.
    readok("TULVM_MON\nNONE6 31001 500\n");
    EXPECT_EQ(tulvmcfg_monaddr()->hdr.family, 23);
    EXPECT_EQ(ntohs(tulvmcfg_monaddr()->hdr.port), 31001);
    for (uint8_t b : tulvmcfg_monaddr()->in6.sin6_addr.s6_addr) EXPECT_EQ(b, 0);
    EXPECT_EQ(tulvmcfg_monpoll(), 500);
    EXPECT_EQ(tulvmcfg_montimeout(), 3000);
    EXPECT_STREQ(tulvmcfg_monip(), "NONE6");

    readok("TULVM_MON\nNONE 31001\n");
    EXPECT_EQ(tulvmcfg_monaddr()->hdr.family, 2);
    EXPECT_EQ(tulvmcfg_monaddr()->in.sin_addr.s_addr, 0u);
    EXPECT_EQ(tulvmcfg_monpoll(), 1000);
    EXPECT_EQ(tulvmcfg_montimeout(), 3000);

    // Any value is taken, negative and 0 included; a leading 0 is decimal.
    readok("TULVM_MON\nlocalhost 31001 -1 010 trailing words\n");
    EXPECT_EQ(tulvmcfg_monaddr()->hdr.family, 2);
    EXPECT_EQ(tulvmcfg_monaddr()->in.sin_addr.s_addr, htonl(0x7f000001));
    EXPECT_EQ(tulvmcfg_monpoll(), -1);
    // The word was 010: read as octal it would be 8, read as decimal it is 10. The words after the
    // fourth field are ignored.
    EXPECT_EQ(tulvmcfg_montimeout(), 10);
    EXPECT_STREQ(tulvmcfg_monip(), "localhost");
}

TEST_F(ValueTest, InstanceIdNumbers) {
    // 0x7FF is 2047, the highest number allowed. Hexadecimal needs its 0x, and a leading 0 alone
    // does not make a number octal. The last row has two data lines, and the later one wins with
    // 16, whereas a second TULVM_MON line is an error.
    const struct {
        const char* text;
        int id;
    } rows[] = {{"0x7FF", 2047}, {"010", 10}, {"0", 0}, {"7\n0x10", 16}};
    for (const auto& r : rows) {
        readok(std::string("TULVM_INSTID\n") + r.text + "\n");
        EXPECT_EQ(get_tulvminstid(), r.id) << r.text;
    }
}

TEST_F(ValueTest, DeviceFields) {
    readok("TULVM_DEV\n"
           "g d1 CL1-A-3 0 2047\n"  // host group 3: LUN limit 2047
           "g d2 CL1-A1 125 4095 h1\n"
           "g d3 CL1-A 0 0 0\n"
           "g d4 CL1-A 0 0 63\n"
           "g d5 CL1-A4294967295 0 0\n"
           "TULVM_INST\ng 127.0.0.1 31011\n");
    cfgdev* d1 = tulvmcfg_finddev("d1");
    ASSERT_NE(d1, nullptr) << cap_.log;
    // With a host group the port field holds 40000 and not the plain 0 of CL1-A, so it cannot be
    // turned back into a port letter directly.
    EXPECT_EQ(cfgdev_port(d1), 40000);
    EXPECT_EQ(cfgdev_uid(d1), 0);
    EXPECT_EQ(cfgdev_lun(d1), 2047);
    cfgdev* d2 = tulvmcfg_finddev("d2");
    EXPECT_EQ(cfgdev_uid(d2), 1);
    // 125 and 4095 are the highest target and LUN accepted when no host group is given; with one
    // the LUN limit drops to 2047, which d1 reaches exactly. The values one step beyond 125 and
    // 2047 are covered by kBadRows or by its CL1-A-0 row.
    EXPECT_EQ(cfgdev_targ(d2), 125);
    EXPECT_EQ(cfgdev_mun(d2), 1);
    EXPECT_EQ(cfgdev_mukind(d2), CFG_MU_JNL);
    // 0 and 63 are the two ends of the mirror number range; kBadRows refuses 64.
    EXPECT_EQ(cfgdev_mun(tulvmcfg_finddev("d3")), 0);
    EXPECT_EQ(cfgdev_mukind(tulvmcfg_finddev("d3")), CFG_MU_MU);
    EXPECT_EQ(cfgdev_mun(tulvmcfg_finddev("d4")), 63);
    // Unit digits beyond an int saturate instead of wrapping to -1.
    EXPECT_EQ(cfgdev_uid(tulvmcfg_finddev("d5")), INT32_MAX);
}

// The highest target and LUN depend on dg_fctblno: modes 0 and 3 end at target 15, mode 2 at
// target 30, and mode 4 takes target 511 but only LUNs 0 to 7. Each refused row is one past the
// limit that its message quotes.
TEST_F(ValueTest, DeviceLimitsFollowTheTargetNumberingMode) {
    const struct {
        int mode;
        const char* line;
        const char* msg;  // null: accepted
    } rows[] = {
        {0, "g d CL1-A 15 0", nullptr},
        {0, "g d CL1-A 16 0", "TULVM_DEV:16,MAX15: line 2\n"},
        {2, "g d CL1-A 31 0", "TULVM_DEV:31,MAX30: line 2\n"},
        {4, "g d CL1-A 511 7", nullptr},
        {4, "g d CL1-A 0 8", "LUN exists in TULVM_DEV:8,MAX7: line 2\n"},
        {3, "g d CL1-A 16 0", "TULVM_DEV:16,MAX15: line 2\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        fresh();
        // The limits are applied while a device line is being read, so the mode has to be in place
        // before readtext runs.
        dg_fctblno = r.mode;
        arr_.devs["D1"] = {0, 100, -1, 0};
        int rc = readtext(std::string("TULVM_DEV\n") + r.line +
                          "\nTULVM_CMD\nD1\nTULVM_INST\ng 127.0.0.1 31011\n");
        if (r.msg == nullptr) {
            EXPECT_EQ(rc, 0) << cap_.log;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(cap_.log.find(r.msg), std::string::npos) << cap_.log;
        }
    }
}

// The TULVM_CTQM lines name the groups h, c and f before any device line does; a group may be
// mentioned first by whichever section comes first. They get their devices and instances
// afterwards only to satisfy the final group check.
TEST_F(ValueTest, LdevAndGroupSections) {
    readok("TULVM_LDEV\n"
           "g d1 300:3 0x12F\n"
           "g d2 300 01:2F h2\n"
           "g d3 0300 65279\n"
           "TULVM_CTQM\n"
           "h\n"
           "c 0 run\n"
           "f 5 freeze/run\n"
           "TULVM_DEV\nc dc CL1-B 0 0\nf df CL1-B 0 1\nh dh CL1-B 0 2\n"
           "TULVM_INST\ng 127.0.0.1 31011\nc 127.0.0.1 31011\nf 127.0.0.1 31011\n"
           "h 127.0.0.1 31011\n");
    cfgdev* d1 = tulvmcfg_finddev("d1");
    ASSERT_NE(d1, nullptr) << cap_.log;
    EXPECT_EQ(d1->serial, 300);
    // 0x12F and 01:2F are two spellings of one number: 1 * 256 + 47 = 303. Without a colon or 0x
    // the number is decimal, as with the 65279 of d3, the highest LDEV number allowed.
    EXPECT_EQ(d1->ldev, 303);
    EXPECT_EQ(cfgdev_jnlflag(d1), 1);
    EXPECT_EQ(cfgdev_jnlno(d1), 3);
    EXPECT_EQ(cfgdev_mukind(d1), CFG_MU_NONE);
    cfgdev* d2 = tulvmcfg_finddev("d2");
    EXPECT_EQ(d2->ldev, 303);
    EXPECT_EQ(cfgdev_jnlflag(d2), 0);
    EXPECT_EQ(cfgdev_mun(d2), 2);
    EXPECT_EQ(cfgdev_mukind(d2), CFG_MU_JNL);
    EXPECT_EQ(tulvmcfg_finddev("d3")->serial, 300);
    EXPECT_EQ(tulvmcfg_finddev("d3")->ldev, 65279);
    // g has no TULVM_CTQM line and gets mode 0. h has a line with neither interval nor mode, which
    // gives mode 2 and interval -1; run gives 1 and freeze/run gives 2. An interval of 0 is
    // accepted and is kept apart from the -1 of a missing one.
    EXPECT_EQ(tulvmcfg_ctqmmode("g"), 0);
    EXPECT_EQ(tulvmcfg_ctqmmode("h"), 2);
    EXPECT_EQ(tulvmcfg_ctqmintvl("h"), -1);
    EXPECT_EQ(tulvmcfg_ctqmmode("c"), 1);
    EXPECT_EQ(tulvmcfg_ctqmintvl("c"), 0);
    EXPECT_EQ(tulvmcfg_ctqmmode("f"), 2);
    EXPECT_EQ(tulvmcfg_ctqmintvl("f"), 5);
}

TEST_F(ValueTest, ManyDevicesKeepTheirOrderAndEveryRepeatedNameIsRefused) {
    // Two groups fed alternately from both device sections; names repeated
    // far from their first line, within a group, across groups and across
    // the sections, are each refused on their own line.
    std::string dev = "TULVM_DEV\n", ldev = "TULVM_LDEV\n";
    std::vector<std::string> want[2];
    for (int i = 0; i < 600; ++i) {
        // Even numbers go to g0 and odd ones to g1. The first 300 devices come from TULVM_DEV and
        // the rest from TULVM_LDEV, so each group's list is built from both sections.
        const int g = i % 2;
        const std::string n = "d" + std::to_string(i);
        if (i < 300)
            dev += "g" + std::to_string(g) + " " + n + " CL1-A 0 " + std::to_string(i) + "\n";
        else
            ldev += "g" + std::to_string(g) + " " + n + " 300 " + std::to_string(i) + "\n";
        want[g].push_back(n);
    }
    // File lines: 1 TULVM_DEV, 2..301 the first 300 devices, 302..304 the
    // repeats below; then TULVM_LDEV at 305, its devices from 306 and its
    // repeats at 606..607.
    dev += "g0 d0 CL1-A 0 1000\ng1 d2 CL1-A 0 1001\ng0 d299 CL1-A 0 1002\n";
    // Of the five repeats, d0 and d1 return in the group they already belong to, while d2, d299
    // and d599 turn up in the other one. A device name must therefore be unique over the whole
    // configuration, not just within its group.
    ldev += "g1 d1 300 2000\ng0 d599 300 2001\n";
    fresh();
    arr_.devs["IPCMD-127.0.0.1-31100"] = {0, 64010, -1, 0};
    EXPECT_EQ(readtext(dev + ldev +
                       "TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                       "TULVM_INST\ng0 127.0.0.1 31011\ng1 127.0.0.1 31011\n"),
              -1);
    const struct {
        const char* sect;
        const char* dev;
        const char* grp;
        int line;
    } refused[] = {{"TULVM_DEV", "d0", "g0", 302},   {"TULVM_DEV", "d2", "g1", 303},
                   {"TULVM_DEV", "d299", "g0", 304}, {"TULVM_LDEV", "d1", "g1", 606},
                   {"TULVM_LDEV", "d599", "g0", 607}};
    // Each refusal is looked for with its own line number and with the group written on the
    // repeated line, not the group that holds the first device of that name.
    for (const auto& r : refused) {
        const std::string msg = std::string("ERROR: A bad devicename or groupname exists in ") +
                                r.sect + " : " + r.dev + " : " + r.grp +
                                ": line " + std::to_string(r.line) + "\n";
        EXPECT_NE(cap_.log.find(msg), std::string::npos) << msg;
    }
    for (int g = 0; g < 2; ++g) {
        const std::string grp = "g" + std::to_string(g);
        std::vector<std::string> got;
        // Each call gets the device returned last and answers null after the final one. The order
        // must be that of the file, with nothing added for the refused repeats.
        for (cfgdev* d = tulvmcfg_nextdev(grp.c_str(), nullptr); d != nullptr;
             d = tulvmcfg_nextdev(grp.c_str(), d))
            got.push_back(d->name);
        EXPECT_EQ(got, want[g]) << grp;
    }
    // The first of each repeated name keeps its own values.
    EXPECT_EQ(cfgdev_lun(tulvmcfg_finddev("d0")), 0);
    // 599 is the value of the first line; the refused repeat asked for 2001.
    EXPECT_EQ(tulvmcfg_finddev("d599")->ldev, 599);
}

TEST_F(ValueTest, PathIdOfInstanceLines) {
    // The last instance line of a group sets its path id; a fourth field
    // beginning with '#' is no path id.
    readok("TULVM_INSTP\na 127.0.0.1 31001 7\nb 127.0.0.1 31001 #7\nc 127.0.0.1 31001 0x10 x\n"
           "TULVM_INST\na 127.0.0.2 31001\n"
           "TULVM_DEV\na da CL1-B 0 0\nb db CL1-B 0 1\nc dc CL1-B 0 2\n");
    // Group a got 7 from its TULVM_INSTP line, and the later TULVM_INST line, which has no path
    // id, set it back to 0. Group c shows that the id may be hexadecimal, 0x10 being 16, and that
    // words after it are ignored.
    EXPECT_EQ(tulvmcfg_findgrp("a", 0)->pathid, 0);
    EXPECT_EQ(tulvmcfg_findgrp("b", 0)->pathid, 0);
    EXPECT_EQ(tulvmcfg_findgrp("c", 0)->pathid, 16);
    cfginst* a1 = tulvnxhstaddr("a", nullptr);
    cfginst* a2 = tulvnxhstaddr("a", a1);
    ASSERT_NE(a2, nullptr);
    EXPECT_STREQ(a1->addrtext, "127.0.0.1");
    EXPECT_STREQ(a2->addrtext, "127.0.0.2");
    EXPECT_EQ(a1->state, CFGINST_INUSE);
    EXPECT_EQ(a2->state, CFGINST_INUSE);
}

TEST_F(ValueTest, CommandDeviceNames) {
    const std::string name127(127, 'n');
    const std::string name64(64, 'm');
    // A physical-drive name is never offered for conversion.
    auto conv = [](const char* word) -> const char* {
        // This converter would turn a physical-drive name into /dev/sg9. The test could tell if
        // the reader ever offered it one, because the name would then be gone from the table and a
        // conversion would be logged.
        if (std::strncmp(word, "\\\\.\\PhysicalDrive", 17) == 0) return "/dev/sg9";
        return std::strcmp(word, "CMD-64010-1-CL1-A") == 0 ? "/dev/sg7" : nullptr;
    };
    // The reset comes before the operations are installed, so that it cannot take the converter
    // away again.
    cfgtest_resetall();
    tulvmcfg_arrayops ops = cfgtest_ops();
    ops.cmdtophdr = conv;
    tulvmcfg_setarrayops(&ops);
    // Only the converted path answers. The other three names fail, yet they stay in the table, and
    // one name that answers is enough for the unit.
    arr_.devs["/dev/sg7"] = {0, 100, -1, 0};
    ASSERT_EQ(readtext("TULVM_CMD\nCMD-64010-1-CL1-A \\\\.\\PhysicalDrive3 " + name127 + " " +
                       name64 + "\nTULVM_DEV\ng d CL1-A 0 0\nTULVM_INST\ng 127.0.0.1 31011\n"),
              0)
        << cap_.log;
    EXPECT_NE(cap_.log.find("converted CMDDEV filename CMD-64010-1-CL1-A to /dev/sg7\n"),
              std::string::npos);
    EXPECT_EQ(cap_.log.find("converted CMDDEV filename \\\\.\\PhysicalDrive3"),
              std::string::npos);
    cmddev_ent* e = cmddev_lookup("/dev/sg7");
    ASSERT_NE(e, nullptr);
    // The entry is found by the converted path, while the word written in the file is kept beside
    // it in wname.
    EXPECT_STREQ(e->wname, "CMD-64010-1-CL1-A");
    EXPECT_EQ(e->port, 255);
    ASSERT_NE(cmddev_lookup("\\\\.\\PhysicalDrive3"), nullptr);
    // Words of 64 to 127 characters: kept whole as written, their first 63
    // characters to open them by (a longer word refuses the line).
    for (const std::string& name : {name127, name64}) {
        // Lookup goes by the shortened name, so a 127-character word is found by its first 63
        // characters and not by the whole word.
        cmddev_ent* l = cmddev_lookup(name.substr(0, 63).c_str());
        ASSERT_NE(l, nullptr) << name.size();
        EXPECT_EQ(std::string(l->wname), name);
        EXPECT_EQ(cmddev_uid(l), 0);
    }
    // All four words stand on one line, so they are four names of a single unit.
    EXPECT_EQ(cmddev_count(), 4);
    EXPECT_EQ(cmddev_nunits(), 1);
}

// The counterpart of the too-long rows in kBadRows: each word is exactly as long as its field
// allows and has to arrive without losing a character. The padding keeps numbers and addresses
// valid, so a cut would show either as a wrong value or as a different stored text.
TEST_F(ValueTest, WordsAtTheirFieldLimitAreTakenWhole) {
    const std::string g = w(31), lg = std::string(31, 'l'), d = std::string(31, 'd');
    const std::string e = std::string(31, 'e'), h = std::string(31, 'h');
    std::string f = "TULVM_MON\n" + addr(64) + " " + svc(63) + "\n";
    // CL1-A- is 6 characters and the padded host group 25, which together fill the limit of 31.
    f += "TULVM_DEV\n" + g + " " + d + " CL1-A-" + num(25, "3") + " 0 0\n";
    f += "TULVM_LDEV\n" + g + " " + e + " " + num(31, "300") + " " + num(31, "5") + "\n";
    f += "TULVM_LDEVG\n" + h + " " + lg + " " + num(31, "300") + "\n";
    f += "TULVM_CTQM\n" + g + " 5 run\n";
    f += "TULVM_INST\n" + g + " " + addr(64) + " " + svc(63) + "\n";
    f += "TULVM_INSTP\n" + h + " 127.0.0.1 " + svc(63) + " 9\n";
    f += "TULVM_ALLOW_INST\n" + addr(64) + " " + svc(63) + "\n";
    readok(f);
    EXPECT_STREQ(tulvmcfg_monip(), addr(64).c_str());
    EXPECT_STREQ(tulvmcfg_monsvc(), svc(63).c_str());
    EXPECT_EQ(ntohs(tulvmcfg_monaddr()->hdr.port), 31011);
    cfgdev* dv = tulvmcfg_finddev_grp(g.c_str(), d.c_str());
    ASSERT_NE(dv, nullptr) << cap_.log;
    EXPECT_EQ(cfgdev_port(dv), 40000);  // host group 3 of CL1-A
    cfgdev* ld = tulvmcfg_finddev_grp(g.c_str(), e.c_str());
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(ld->serial, 300);
    EXPECT_EQ(ld->ldev, 5);
    cfggrp* hg = tulvmcfg_findgrp(h.c_str(), 0);
    ASSERT_NE(hg, nullptr);
    EXPECT_STREQ(hg->lgname, lg.c_str());
    EXPECT_EQ(hg->pathid, 9);
    EXPECT_EQ(tulvmcfg_ctqmmode(g.c_str()), 1);
    cfginst* in = tulvnxhstaddr(g.c_str(), nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->addr.in.sin_addr.s_addr, htonl(0x7f000001));
    EXPECT_EQ(ntohs(in->addr.hdr.port), 31011);
    EXPECT_STREQ(in->addrtext, addr(64).c_str());
    EXPECT_STREQ(in->svctext, svc(63).c_str());
    cfginst* allow = cfg_allowhead()->next;
    ASSERT_NE(allow, cfg_allowhead());
    EXPECT_STREQ(allow->addrtext, addr(64).c_str());
}

// ---- line lengths -----------------------------------------------------------------

TEST_F(ReaderTest, LineOfTheLimitIsReadAndLongerOnesAreRefusedWhole) {
    const std::string tail = "TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
                             "TULVM_DEV\ng d CL1-A 0 0\nTULVM_INST\ng 127.0.0.1 31011\n";
    // 4095 characters, with a CR LF ending too.
    std::string limit = "#" + std::string(4094, 'c');
    ASSERT_EQ(readtext(limit + "\n" + limit + "\r\n" + tail), 0) << cap_.log.substr(0, 300);

    fresh();
    // One character more is refused, once, and the lines behind it keep
    // their numbers.
    const std::string data(CFG_LINEMAX + 1, 'x');
    // The appended section has a mirror number of 64, out of range, and serves as a marker: its
    // line number shows whether the long line was counted once.
    EXPECT_EQ(readtext(data + "\n" + tail + "TULVM_DEV\ng d2 CL1-A 0 0 64\n"), -1);
    EXPECT_NE(cap_.log.find("ERROR: A line longer than 4095 characters exists: line 1\n"),
              std::string::npos);
    // Searches again from just behind the first hit. A reader that took the long line in pieces
    // could report it more than once.
    EXPECT_EQ(cap_.log.find("longer than", cap_.log.find("longer than") + 1), std::string::npos);
    // The long line is 1, the six lines of tail are 2 to 7, the second TULVM_DEV is 8 and the bad
    // device line is 9.
    EXPECT_NE(cap_.log.find("MUNO exists in TULVM_DEV: line 9\n"), std::string::npos) << cap_.log;
}

TEST_F(ReaderTest, LongBlankAndCommentLinesArePassedOverWhole) {
    // Each row is line 2, in a device section: what lies past the limit of a
    // comment must not become a device.
    const std::string past = std::string(CFG_LINEMAX - 1, 'c') + " g d9 CL1-A 0 0";
    // The # and the padding of past fill exactly CFG_LINEMAX characters, so the text of a valid
    // device line begins just beyond the limit. A reader that cut the line there and took the rest
    // as a new line would create d9. The rows differ in what comes first: comment, blanks and
    // tabs, or data.
    const struct {
        std::string line;
        bool refused;  // a data line, refused once as too long
    } rows[] = {
        {"#" + past, false},
        {"  \t#" + past, false},
        {"#" + past + "\r", false},
        {std::string(CFG_LINEMAX + 1, ' '), false},
        {std::string(CFG_LINEMAX, ' ') + "\t\r", false},
        {std::string(6000, '\t'), false},
        {std::string(CFG_LINEMAX + 5, ' ') + "# g d9 CL1-A 0 0", false},
        {std::string(CFG_LINEMAX + 5, ' ') + "g d9 CL1-A 0 0", true},
        {"g d9 CL1-A 0 0 " + past, true},
    };
    const std::string tail =
        "TULVM_CMD\nIPCMD-127.0.0.1-31100\n"
        "TULVM_DEV\ng d CL1-A 0 0\nTULVM_INST\ng 127.0.0.1 31011\n";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line.substr(0, 8) + "... " + std::to_string(r.line.size()));
        fresh();
        const int rc = readtext("TULVM_DEV\n" + r.line + "\n" + tail);
        // Blank and comment lines of any length tried here leave the read successful; the two data
        // lines are refused. Blanks in front of the limit do not hide data that starts behind it,
        // as the next to last row shows.
        EXPECT_EQ(rc, r.refused ? -1 : 0) << cap_.log.substr(0, 300);
        EXPECT_EQ(cap_.log.find("ERROR: A line longer than 4095 characters exists: line 2\n") !=
                      std::string::npos,
                  r.refused);
        EXPECT_EQ(tulvmcfg_finddev("d9"), nullptr);
        // The long line counts as one: the bad line behind the sections is 10.
        fresh();
        EXPECT_EQ(readtext("TULVM_DEV\n" + r.line + "\n" + tail + "TULVM_DEV\ng d2 CL1-A 0 0 64\n"),
                  -1);
        EXPECT_NE(cap_.log.find("MUNO exists in TULVM_DEV: line 10\n"), std::string::npos)
            << cap_.log.substr(0, 300);
    }
}

// ---- serial and vseqnum checks while the command devices are opened ----------------

TEST_F(ReaderTest, SerialAndVseqnumConflicts) {
    struct row {
        // Each value lists the read result, serial and vseqnum, as in SetUp. Every device in the
        // rows answers, so a refusal can only come from comparing them.
        cfgtest_dev d1, d2, d3;  // D1 and D2 on unit 0, D3 on unit 1
        const char* vcmd;        // TULVM_VCMD lines, or ""
        const char* msg;
    };
    // The first three rows differ in serial within unit 0, and the wording depends on which of the
    // two devices has a vseqnum. The next three agree in serial but not in vseqnum. The seventh
    // clashes across units, and the last clashes with a TULVM_VCMD section. Row two differs in
    // both and gets the serial message, so the serial is judged first.
    const row rows[] = {
        {{0, 100, 7, 0}, {0, 101, -1, 0}, {0, 200, 7, 0}, "",
         "Physical Seqnum(100) of the command device(D1) of VDKC(vseqnum:7) differs from the "
         "Physical Seqnum(101) of the DKC(D2).\n"},
        {{0, 100, 7, 0}, {0, 101, 8, 0}, {0, 200, 7, 0}, "",
         "Physical Seqnum(101) of the command device(D2) of VDKC(vseqnum:8) differs from the "
         "Physical Seqnum(100) of the VDKC(D1)(vseqnum:7).\n"},
        {{0, 100, -1, 0}, {0, 101, 8, 0}, {0, 200, -1, 0}, "",
         "Physical Seqnum(101) of the command device(D2) of VDKC(vseqnum:8) differs from "
         "others(100).\n"},
        {{0, 100, 7, 0}, {0, 100, 8, 0}, {0, 200, 7, 0}, "",
         " This command device(D2) defines vseqnum(8:uid[0]), but other command device(uid[0]) "
         "defines different vseqnum(7).\n"},
        {{0, 100, 7, 0}, {0, 100, -1, 0}, {0, 200, 7, 0}, "",
         " This command device(D2) defines no vseqnum(uid[0]), but other command "
         "device(uid[0]) defines vseqnum(7).\n"},
        {{0, 100, -1, 0}, {0, 100, 7, 0}, {0, 200, -1, 0}, "",
         " This command device(D2) defines vseqnum(7:uid[0]), but command device(uid[0]) which "
         "defines no vseqnum exists.\n"},
        {{0, 100, -1, 0}, {0, 100, -1, 0}, {0, 200, 7, 0}, "",
         " This command device(D3) defines vseqnum(7:uid[1]), but other command device(uid[0]) "
         "defines no vseqnum.\n"},
        {{0, 100, 7, 0}, {0, 100, 7, 0}, {0, 200, 7, 0}, "TULVM_VCMD\n100\n",
         " vseqnum(7) definition by command device(D1) conflicts with vseqnum definition on "
         "TULVM_VCMD."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.msg);
        fresh();
        // Emptied so that a row depends on its own three devices alone.
        arr_.devs.clear();
        arr_.devs["D1"] = r.d1;
        arr_.devs["D2"] = r.d2;
        arr_.devs["D3"] = r.d3;
        EXPECT_EQ(readtext(std::string(r.vcmd) + kTwoUnits), -1);
        EXPECT_NE(cap_.log.find(r.msg), std::string::npos) << cap_.log;
    }
    // Different vseqnums on different units are accepted.
    fresh();
    arr_.devs["D1"] = {0, 100, 7, 0};
    arr_.devs["D2"] = {0, 100, 7, 0};
    // 9 against the 7 of unit 0: across units it matters only whether a vseqnum is declared at
    // all, while within a unit the values must be equal.
    arr_.devs["D3"] = {0, 200, 9, 0};
    EXPECT_EQ(readtext(kTwoUnits), 0) << cap_.log;
}


// The last two values of a device are whether it supports SLPR and its bitmap byte. Unlike serials
// and vseqnums, differences here are only logged and do not make the read fail.
TEST_F(ReaderTest, SlprBitmapsAreComparedWithWarningsOnly) {
    // D1 and D2 alike, each read twice: the first read reports the support
    // and dumps the bitmap, the others check it.
    arr_.devs["D1"] = {0, 100, -1, 0, 1, 0x80};
    arr_.devs["D2"] = {0, 100, -1, 0, 1, 0x80};
    arr_.devs["D3"] = {0, 200, -1, 0, 0, 0};
    ASSERT_EQ(readtext(kTwoUnits), 0) << cap_.log;
    size_t first = cap_.log.find("[TULVMCFGRDF] SLPR is supported.\n");
    ASSERT_NE(first, std::string::npos);
    // The support message may appear once only, although D1 and D2 both have SLPR and are both
    // read twice.
    EXPECT_EQ(cap_.log.find("[TULVMCFGRDF] SLPR is supported.\n", first + 1), std::string::npos);
    EXPECT_NE(cap_.log.find("SLPR bitmap", first + 30), std::string::npos);
    size_t n = 0;
    // Counts the matches by searching again from one character behind each hit. Two names read
    // twice make four reads; the first one reports and dumps, which leaves three checks.
    for (size_t at = 0; (at = cap_.log.find("[TULVMCFGRDF] SLPR bitmap is checked.\n", at)) !=
                        std::string::npos;
         ++at)
        ++n;
    EXPECT_EQ(n, 3u);
    // D3 has no SLPR but belongs to another array. That is no mixture, because the comparison is
    // made among the names of one unit.
    EXPECT_EQ(cap_.log.find("[Warning]"), std::string::npos);

    // A different bitmap and a name without SLPR: warnings, the read goes on.
    fresh();
    arr_.devs["D1"] = {0, 100, -1, 0, 1, 0x80};
    // 0x40 against the 0x80 of D1 on the same array. The warning names the device that was read
    // later, D2, and its bitmap is dumped behind the warning.
    arr_.devs["D2"] = {0, 100, -1, 0, 1, 0x40};
    ASSERT_EQ(readtext(kTwoUnits), 0) << cap_.log;
    size_t at = cap_.log.find("[Warning] SLPR BITMAP of command device(D2) differs from others "
                              "in the Ser#100.\n");
    ASSERT_NE(at, std::string::npos) << cap_.log;
    EXPECT_NE(cap_.log.find("This CMDDDV bitmap", at), std::string::npos);

    fresh();
    // Only D2 is replaced. fresh() leaves arr_.devs alone, so D1 still answers with SLPR and D2,
    // on the same array, now answers without it.
    arr_.devs["D2"] = {0, 100, -1, 0, 0, 0};
    ASSERT_EQ(readtext(kTwoUnits), 0) << cap_.log;
    EXPECT_NE(cap_.log.find("[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n"),
              std::string::npos);
}

}  // namespace
