// IP command device names: address and port texts to socket addresses, the
// name and unit tests, and the walk over the allowed-instance list.
#include "model/ip_command_names.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "model/command_devices.h"
#include "model/config_records.h"
#include "model/unit_table.h"

namespace {

// Checks that address and port texts become the right socket addresses, that IP command device
// names are told from local ones, that a unit answers by the device it uses, and that the allow
// list can be walked. Conversion tests are tables of input and expected result and need no set-up.
// The unit tests work on process-wide device and unit tables, so their fixture clears both before
// and after a test and adds the devices before it creates the unit records. The allow-list test
// clears the configuration records itself.
struct addrcase {
    const char* addr;
    const char* port;
    bool ok;
    int family;
    uint16_t port_host;
    const char* text;  // address as text; null: all zero
};

TEST(IpCmdNames, AddressAndPortTexts) {
    const addrcase cases[] = {
        {"10.1.2.3", "31001", true, 2, 31001, "10.1.2.3"},
        {"127.0.0.1", "1", true, 2, 1, "127.0.0.1"},
        {"NONE", "34000", true, 2, 34000, nullptr},
        {"NONE6", "34001", true, 23, 34001, nullptr},
        {"::1", "31002", true, 23, 31002, "::1"},
        {"localhost", "31003", true, 2, 31003, "127.0.0.1"},
        // Port 0 is no service: the any-address form fails, and so do the
        // host-name and IPv6 readings of "NONE".
        {"NONE", "0", false, 0, 0, nullptr},
        {"10.1.2.3", "0", false, 0, 0, nullptr},
        {"10.1.2.3", "nosuchservice-tulv", false, 0, 0, nullptr},
        // A value beyond 16 bits would address another port.
        {"10.1.2.3", "65537", false, 0, 0, nullptr},
        {"no-such-host.invalid", "31001", false, 0, 0, nullptr},
        {"1:2:3", "31001", false, 0, 0, nullptr},
    };
    for (const addrcase& c : cases) {
        SCOPED_TRACE(std::string(c.addr) + " " + c.port);
        std::optional<cfg_sockaddr> sa = ipcmd_nametoaddr(c.addr, c.port);
        ASSERT_EQ(sa.has_value(), c.ok);
        // A refused text leaves the optional empty, so the family and port checks below must not
        // run; the zeros in those rows are fillers.
        if (!c.ok) continue;
        EXPECT_EQ(sa->hdr.family, c.family);
        EXPECT_EQ(ntohs(sa->hdr.port), c.port_host);
        // Zeroed so that a row with null text expects the any-address: four zero bytes for NONE,
        // sixteen for NONE6.
        uint8_t want[16] = {};
        if (c.text != nullptr) {
            // The record's family numbers are 2 and 23, and 23 need not be the host's AF_INET6, so
            // the system constant is chosen here instead of passing c.family on.
            ASSERT_EQ(inet_pton(c.family == 2 ? AF_INET : AF_INET6, c.text, want), 1);
        }
        if (c.family == 2)
            EXPECT_EQ(std::memcmp(&sa->in.sin_addr, want, 4), 0);
        else
            EXPECT_EQ(std::memcmp(&sa->in6.sin6_addr, want, 16), 0);
    }
}

TEST(IpCmdNames, PortBytesInNetworkOrder) {
    std::optional<cfg_sockaddr> sa = ipcmd_nametoaddr("10.1.2.3", "31001");
    ASSERT_TRUE(sa.has_value());
    // 31001 is 0x7919, so the high byte 0x79 comes first, right after the two family bytes.
    EXPECT_EQ(sa->raw[2], 0x79);
    EXPECT_EQ(sa->raw[3], 0x19);
}

TEST(IpCmdNames, ServiceNameGivesItsPort) {
    servent* s = getservbyname("ssh", nullptr);
    if (s == nullptr) GTEST_SKIP() << "no services database entry for ssh";
    std::optional<cfg_sockaddr> sa = ipcmd_nametoaddr("10.1.2.3", "ssh");
    ASSERT_TRUE(sa.has_value());
    // s_port is already in network order, as is the header's port, so the two are compared without
    // ntohs.
    EXPECT_EQ(sa->hdr.port, static_cast<uint16_t>(s->s_port));
}

TEST(IpCmdNames, NamePrefixes) {
    const struct {
        const char* name;
        int want;
    } cases[] = {
        {"IPCMD-10.1.2.3-31001", 1},
        {"\\\\.\\IPCMD-10.1.2.3-31001-2", 1},
        {"ipcmd-10.1.2.3-31001", 0},
        {"\\\\.\\ipcmd-10.1.2.3-31001", 0},
        {"/dev/sdb", 0},
        {"IPCMD", 0},
        {"\\\\.\\PhysicalDrive1", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(isipcmdname(c.name), c.want) << c.name;
    EXPECT_EQ(isipcmdname(nullptr), 0);
}

class IpCmdUnits : public testing::Test {
   protected:
    void SetUp() override {
        cmddev_reset();
        cmdunit_reset();
        // Unit 0 local, unit 1 an IP command device, unit 2 local first with
        // an IP command device as its alternate.
        const char* lines[3][2] = {{"/dev/sdb", nullptr},
                                   {"IPCMD-127.0.0.1-31001-1", nullptr},
                                   {"/dev/sdc", "IPCMD-127.0.0.1-31001-2"}};
        for (auto& l : lines) {
            // The tests count on ids being given in order from 0, so row n of the table is unit n.
            int uid = cmddev_addunit();
            for (const char* n : l) {
                if (n != nullptr) {
                    ASSERT_NE(cmddev_add(uid, n, nullptr), nullptr);
                }
            }
        }
        // The count has to match the three rows above, or a device's unit would have no record.
        ASSERT_EQ(cmdunit_create(3), 0);
    }
    void TearDown() override {
        cmddev_reset();
        cmdunit_reset();
    }
};

TEST_F(IpCmdUnits, ByIndexAndId) {
    EXPECT_EQ(cmdunit_isipcmd_ix(0), 0);
    EXPECT_EQ(cmdunit_isipcmd_ix(1), 1);
    EXPECT_EQ(cmdunit_isipcmd_ix(2), 0);  // its first device is local
    for (int bad : {-1, 3, 4, 1000}) {
        EXPECT_EQ(cmdunit_isipcmd_ix(bad), 0) << bad;
        EXPECT_EQ(cmdunit_isipcmd_uid(bad), 0) << bad;
    }
    EXPECT_EQ(cmdunit_isipcmd_uid(1), 1);
    // The device the unit has open counts before its first one.
    *cmdunit_curdev_p(2) = cmddev_lookup("IPCMD-127.0.0.1-31001-2");
    EXPECT_EQ(cmdunit_isipcmd_ix(2), 1);
    EXPECT_EQ(cmdunit_isipcmd_uid(2), 1);
}

TEST_F(IpCmdUnits, VirtualUnitAnswersForItsPhysicalUnit) {
    const int v = cmdunit_grow(1);
    ASSERT_EQ(v, 3);
    vdkc_ent e{};
    e.physunit = 1;
    vdkc_ent* h = cmdunit_vdkc_p(v);
    e.vnext = e.vprev = h;
    // Builds a ring of one entry: head and entry point at each other both ways, which makes unit 3
    // stand for physical unit 1.
    h->vnext = h->vprev = &e;
    EXPECT_EQ(cmdunit_isipcmd_uid(v), 1);
    EXPECT_EQ(cmdunit_isipcmd_ix(v), 0);  // not a physical index
    e.physunit = 0;
    EXPECT_EQ(cmdunit_isipcmd_uid(v), 0);
    // A head that points at itself is an empty ring. It also drops the address of e, a local that
    // is gone by the time TearDown resets the table.
    h->vnext = h->vprev = h;
    EXPECT_EQ(cmdunit_isipcmd_uid(v), 0);  // no virtual storage entry
}

TEST(IpCmdAllow, WalkInFileOrder) {
    cfgrec_reset();
    EXPECT_EQ(tulvmcfg_nextallow(nullptr), nullptr);
    cfginst* a = cfginst_new();
    cfginst* b = cfginst_new();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->addr.hdr.port = htons(1);
    b->addr.hdr.port = htons(2);
    cfg_addallow(a);
    cfg_addallow(b);
    // Null starts the walk, and the address just returned is the cursor for the next step.
    // Comparing pointers shows that the walk gives the address inside the record, not a copy.
    const cfg_sockaddr* p = tulvmcfg_nextallow(nullptr);
    ASSERT_EQ(p, &a->addr);
    p = tulvmcfg_nextallow(p);
    ASSERT_EQ(p, &b->addr);
    EXPECT_EQ(tulvmcfg_nextallow(p), nullptr);
    cfgrec_reset();
}

}  // namespace
