// IP command devices end to end: tulvmd reaching its array in an arraysim
// process over UDP, and an instance serving its command device to other
// hosts (the relay): who is served, what runs on the device, and commands
// passed on to an IP command device, in both modes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cfgreq/auth_requests.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A client of the relay: a UDP socket on 127.0.0.1 with a port of its own.
struct client {
    int fd = -1;
    int port = 0;
    uint32_t seq = 0;
    client() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~client() { close(fd); }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Sends a command to port (CDB cdb, data of datalen - 16 bytes when
    // datalen > 16) and waits up to ms for the answer: true with it in *ans.
    bool ask(int to, const uint8_t* cdb, int cdblen, uint32_t datalen, cmr_sccmd* ans,
             int ms = 5000, const uint8_t* data = nullptr) {
        cmr_sccmd m{};
        m.hdr.sender.in.family = CMR_FAM_INET;
        m.hdr.sender.in.port = htons(static_cast<uint16_t>(port));
        m.hdr.cls = R_SC_COMMAND;
        m.hdr.hdllo = 0x1234;
        m.hdr.seqno = ++seq;
        m.hdr.datalen = datalen;
        std::memcpy(m.cdb, cdb, static_cast<size_t>(cdblen));
        if (data != nullptr && datalen > SCSC_CDBSZ) std::memcpy(m.data, data, datalen - 16);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(to));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, &m, CMR_HDRSIZE + datalen, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            const ssize_t n = recv(fd, ans, sizeof *ans, 0);
            if (n >= CMR_HDRSIZE && ans->hdr.seqno == seq) return true;
        }
        return false;
    }
};

// READ(10) of one block at lba, unit u.
void read10(uint8_t cdb[10], int u, uint32_t lba, uint32_t nblk = 1) {
    std::memset(cdb, 0, 10);
    cdb[0] = SCSC_READ10;
    cdb[1] = static_cast<uint8_t>(u);
    scsc_setlba(cdb, lba);
    scsc_setnblk(cdb, nblk);
}

const uint8_t REJECT[16] = {0x70, 0, 5, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFE, 0, 0, 0};
const uint8_t CHKCOND[16] = {0x70, 0, 5, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFF, 0, 0, 0};

// An instance's configuration: own port, command device, monitor time-out,
// and the allowed instances ("<ip> <port>" lines).
std::string conf(int own, const std::string& cmddev, int timeout,
                 const std::vector<std::string>& allow = {}) {
    std::string c = "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 1000 " +
                    std::to_string(timeout) + "\nTULVM_CMD\n" + cmddev +
                    "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nTULVM_INST\nG1 127.0.0.1 " +
                    std::to_string(e2e_freeport()) + "\n";
    if (!allow.empty()) {
        c += "TULVM_ALLOW_INST\n";
        for (const std::string& a : allow) c += a + "\n";
    }
    return c;
}

TEST(e2e_ipcmd, InstanceReadsItsArrayOverUdp) {
    e2e_instance in;  // outlives the environment, which stops it
    e2e_env env;
    asimproc sim(env.root(), {"-a", "64034:0"});
    ASSERT_TRUE(sim.ok());
    in = e2e_instance{0, conf(e2e_freeport(), sim.dev(64034, 0)->name, 3000), ""};
    in.env.push_back("TULVM_IPSCPORT=" + std::string(std::to_string(e2e_freeport())));
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    const std::string log = env.instlog(in);
    EXPECT_TRUE(contains(log, "[TULVREAD] execute-test read is done.:" + sim.dev(64034, 0)->name))
        << log;
    std::string counts;
    ASSERT_EQ(sim.ctl(64034, "counts", &counts), 0);
    EXPECT_FALSE(contains(counts, "datagrams 0 ")) << counts;
}

class RelayLocal : public testing::Test {
   protected:
    void SetUp() override {
        port = e2e_freeport();
        a = e2e_instance{0,
                         conf(port, "SIM:64034:0", 3000,
                              {"127.0.0.1 " + std::to_string(listed.port),
                               "127.0.0.1 " + std::to_string(bport)}),
                         "64034:0"};
        a.env.push_back("TULVM_IPCMDSEC=" + std::string("3"));
        a.env.push_back("TULVM_IPSCPORT=" + std::string(std::to_string(e2e_freeport())));
        ASSERT_TRUE(env.start(&a)) << env.instlog();
    }
    // the instances outlive the environment, which stops them
    e2e_instance a;
    e2e_instance b;
    e2e_env env;
    client listed;
    client stranger;
    int bport = e2e_freeport();
    int port = 0;
};

TEST_F(RelayLocal, AttachReadsTheIdentificationBlockAtTheOwnLba) {
    uint8_t cdb[10];
    read10(cdb, 0, 0xF002);
    cmr_sccmd ans{};
    ASSERT_TRUE(listed.ask(port, cdb, 10, 10, &ans)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.cls, R_SC_COMMAND_ACK);
    EXPECT_EQ(ans.hdr.rc, SCSC_GOOD);
    EXPECT_EQ(ans.hdr.hdllo, 0x1234u);
    ASSERT_EQ(ans.hdr.datalen, 512u + 16u);
    EXPECT_EQ(std::memcmp(ans.data, "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01", 44), 0);
    EXPECT_EQ(ans.data[117], 0x70) << env.instlog(a);  // TULVM_IPCMDSEC 3
}

TEST_F(RelayLocal, StrangersAreRefused) {
    uint8_t cdb[10];
    read10(cdb, 0, 0xF002);
    cmr_sccmd ans{};
    ASSERT_TRUE(stranger.ask(port, cdb, 10, 10, &ans));
    EXPECT_EQ(ans.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(ans.hdr.datalen, 32u);
    EXPECT_EQ(std::memcmp(ans.data, REJECT, 16), 0);
    // a command-block write is refused too, with the generic check condition
    uint8_t blk[512] = {};
    cdb[0] = SCSC_WRITE10;
    scsc_setlba(cdb, 0x8001);
    ASSERT_TRUE(stranger.ask(port, cdb, 10, 512 + 16, &ans, 5000, blk));
    EXPECT_EQ(ans.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(std::memcmp(ans.data, CHKCOND, 16), 0);
    EXPECT_TRUE(contains(env.instlog(a), "Rejected to attach from SENDER_IP = [127.0.0.1]"));
}

TEST_F(RelayLocal, DetachAndBadUnits) {
    uint8_t cdb[10];
    cmr_sccmd ans{};
    read10(cdb, 0, 0xF001);
    cdb[0] = SCSC_WRITE10;
    uint8_t blk[512] = {};
    ASSERT_TRUE(listed.ask(port, cdb, 10, 512 + 16, &ans, 5000, blk));
    EXPECT_EQ(ans.hdr.rc, SCSC_GOOD);
    EXPECT_EQ(ans.hdr.datalen, 0u);
    read10(cdb, 200, 0xF001);
    ASSERT_TRUE(listed.ask(port, cdb, 10, 10, &ans));
    EXPECT_EQ(ans.hdr.rc, SCSC_NOUNIT);
    EXPECT_EQ(ans.hdr.datalen, 0u);
    // more than a datagram answers: refused, not read past the buffer
    read10(cdb, 0, 0x8001, 64);
    ASSERT_TRUE(listed.ask(port, cdb, 10, 10, &ans));
    EXPECT_EQ(ans.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(std::memcmp(ans.data, CHKCOND, 16), 0);
    // a command as large as a datagram carries (1976 bytes of data, not whole
    // blocks): the device's own refusal comes back
    uint8_t big[SCSC_MAXDATA];
    std::memset(big, 0x5A, sizeof big);
    read10(cdb, 0, 0x8001, 3);
    cdb[0] = SCSC_WRITE10;
    ASSERT_TRUE(listed.ask(port, cdb, 10, SCSC_MAXLEN, &ans, 5000, big));
    EXPECT_EQ(ans.hdr.rc, SCSC_CHKCOND);
    EXPECT_EQ(ans.data[2] & 0x0F, 5);
}

// The bytes of the log's dump titled title (the last one), read back from
// its hex columns.
std::vector<uint8_t> dumped(const std::string& log, const std::string& title) {
    std::vector<uint8_t> bytes;
    const size_t at = log.rfind("*****  " + title + "  *****");
    if (at == std::string::npos) return bytes;
    std::istringstream in(log.substr(at));
    std::string line;
    std::getline(in, line);  // the title
    const std::regex row(R"(\[0x[0-9a-f]{8}\][0-9a-f]{4}:(.*))");
    while (std::getline(in, line)) {
        if (line.find("---ADDR---") != std::string::npos) continue;
        std::smatch m;
        if (!std::regex_search(line, m, row)) break;
        const std::string cols = m[1].str().substr(0, 38);  // the hex columns
        std::string hex;
        for (char c : cols)
            if (c != ' ') hex += c;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

bool holds(const std::vector<uint8_t>& hay, const uint8_t* needle, size_t n) {
    return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

// A login block passed through the relay and refused by the device with
// CHECK CONDITION: the relay's dump of the client's command shows the block
// without the user name, the password or their keys, masked or not.
TEST_F(RelayLocal, DumpOfARefusedLoginHoldsNoCredentials) {
    const char user[] = "opsuser";
    const char passwd[] = "Tr0ub4dor&3";
    const char host[] = "relayhost";
    uint8_t blk[1500] = {};  // not whole blocks: the device refuses the write
    blk[0] = 1;              // sub-code
    blk[5] = 0xF4;           // GET_USR_AUTH
    uint8_t* d = blk + 8;
    uint8_t diffkey = 0, sumkey = 0;
    xorkey_gen(&diffkey, &sumkey);
    xorstr_maskfield(d + 16, user, 64, sumkey);
    xorstr_maskfield(d + 80, passwd, 64, diffkey);
    d[144] = sumkey;
    d[146] = diffkey;
    std::memcpy(d + 148, host, sizeof host);
    uint8_t masked[64];
    std::memcpy(masked, d + 80, sizeof masked);

    uint8_t cdb[10];
    read10(cdb, 0, 0x8001, 3);
    cdb[0] = SCSC_WRITE10;
    cmr_sccmd ans{};
    ASSERT_TRUE(listed.ask(port, cdb, 10, sizeof blk + 16, &ans, 5000, blk)) << env.instlog(a);
    ASSERT_EQ(ans.hdr.rc, SCSC_CHKCOND);

    const std::string log = env.instlog(a);
    ASSERT_TRUE(contains(log, "Check Condition Sense bytes")) << log;
    const std::vector<uint8_t> bytes = dumped(log, "Sender CDB and DATA");
    ASSERT_GE(bytes.size(), 16u + sizeof blk) << log;
    // the dump is the command as it came: its CDB and the clear host name
    EXPECT_EQ(bytes[0], SCSC_WRITE10);
    EXPECT_TRUE(holds(bytes, reinterpret_cast<const uint8_t*>(host), sizeof host - 1));
    // and nothing of the credentials
    EXPECT_FALSE(holds(bytes, masked, sizeof masked));
    EXPECT_FALSE(holds(bytes, reinterpret_cast<const uint8_t*>(passwd), sizeof passwd - 1));
    for (int i = 16; i <= 146; ++i) EXPECT_EQ(bytes[16 + 8 + i], 0) << "data byte " << i;
    EXPECT_FALSE(contains(log, passwd));
}

TEST_F(RelayLocal, SecondInstanceAttachesThroughTheRelay) {
    b = e2e_instance{
        1, conf(e2e_freeport(), "IPCMD-127.0.0.1-" + std::to_string(port) + "-0", 3000), ""};
    b.env.push_back("TULVM_IPSCPORT=" + std::string(std::to_string(bport)));
    ASSERT_TRUE(env.start(&b)) << env.instlog(b);
    EXPECT_TRUE(contains(env.instlog(b), "[TULVREAD] execute-test read is done.:IPCMD-127.0.0.1-"))
        << env.instlog(b);
}

// A's unit 0 is unit 1 of an arraysim array: commands are passed on.
class RelayPass : public testing::TestWithParam<bool> {
   protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok());
        port = e2e_freeport();
        a = e2e_instance{0,
                         conf(port, sim.dev(64034, 1)->name, montimeout,
                              {"127.0.0.1 " + std::to_string(c.port)}),
                         ""};
        a.env.push_back("TULVM_IPSCPORT=" + std::string(std::to_string(ipscport)));
        if (GetParam()) a.env.push_back("TULVM_IPSCPAIO=" + std::string("1"));
        ASSERT_TRUE(env.start(&a)) << env.instlog();
    }
    e2e_instance a;  // outlives the environment, which stops it
    e2e_env env;
    asimproc sim{env.root(), {"-a", "64034:0", "-a", "64034:5"}};
    client c;
    int port = 0;
    int ipscport = e2e_freeport();  // the port A's IP command device client reads
    int montimeout = 100;
};

TEST_P(RelayPass, CommandsArePassedOnAndAnswered) {
    uint8_t cdb[10];
    read10(cdb, 0, 0xF003);
    cmr_sccmd ans{};
    ASSERT_TRUE(c.ask(port, cdb, 10, 10, &ans)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.rc, SCSC_GOOD);
    EXPECT_EQ(ans.hdr.hdllo, 0x1234u);
    ASSERT_EQ(ans.hdr.datalen, 512u + 16u);
    EXPECT_EQ(std::memcmp(ans.data, "KELBRIN", 7), 0);
    std::string counts;
    ASSERT_EQ(sim.ctl(64034, "counts", &counts), 0);
    EXPECT_TRUE(contains(counts, "unit 1 datagrams")) << counts;

    // the device stays silent: the client is answered 1024 and A closes its
    // own unit 0, not the far unit 1 the command carried
    ASSERT_EQ(sim.ctl(64034, "drop 1"), 0);
    ASSERT_TRUE(c.ask(port, cdb, 10, 10, &ans)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.rc, SCSC_TIMEOUT);
    EXPECT_EQ(ans.hdr.datalen, 0u);
    const std::string log = env.instlog(a);
    EXPECT_TRUE(contains(log, GetParam() ? "changed CMDDEV on unitID# 0 because of Timeout on "
                                           "IP_SC_PASSING state"
                                         : "changed CMDDEV on unitID# 0 because of "
                                           "IPSC_Timeout_Error"))
        << log;
    // and the next command reopens it
    ASSERT_TRUE(c.ask(port, cdb, 10, 10, &ans)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.rc, SCSC_GOOD);
}

// The pass record with its sequence number exists in the asynchronous mode.
class RelayPassAsync : public RelayPass {};

TEST_P(RelayPassAsync, AnswerWithAnotherSequenceIsDropped) {
    uint8_t cdb[10];
    read10(cdb, 0, 0xF003);
    cmr_sccmd ans{};
    ASSERT_EQ(sim.ctl(64034, "badseq"), 0);
    ASSERT_TRUE(c.ask(port, cdb, 10, 10, &ans)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.rc, SCSC_TIMEOUT);  // answered by the timer
    EXPECT_TRUE(contains(env.instlog(a),
                         "R_SC_COMMAND_ACK(Sender IP = 127.0.0.1) : Invalid "
                         "Handle (Can't find rscmsg_queue)"))
        << env.instlog(a);
}

// The relay's pass-on under a flood from an allowed address, and the client
// port of the relaying instance met with junk.
class RelayFlood : public RelayPass {
   protected:
    // A timer of 3 s, so that in the asynchronous mode records of a flood
    // pile up before the first of them ends.
    void SetUp() override {
        montimeout = 600;
        RelayPass::SetUp();
    }
    // kB of the instance's resident set: now, or the most it has held.
    long memkb(const char* field) const {
        std::ifstream f("/proc/" + std::to_string(a.pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(field, 0) == 0)
                return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        return -1;
    }
    long lines() const {
        const std::string log = env.instlog(a);
        return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    }
    // A READ(10) of the identification block passed on and answered GOOD,
    // asked until it is: after a flood the pending records end only by
    // their timers, and a command past the bound is answered 0x30000.
    bool servedagain() {
        uint8_t cdb[10];
        read10(cdb, 0, 0xF003);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            cmr_sccmd ans{};
            if (c.ask(port, cdb, 10, 10, &ans) && ans.hdr.rc == SCSC_GOOD) return true;
            usleep(50000);
        }
        return false;
    }
};

// Commands as fast as a sender can send them, for 8 seconds: the pending
// records are bounded (the commands past the bound are answered 0x30000 at
// once), the memory of the instance stays within 10 MB of where it was, its
// log grows by a few hundred lines at most (time-outs, closes and the
// reopens' identification reads included), and it serves the next command.
TEST_P(RelayFlood, FloodOfPassedCommandsIsBounded) {
    ASSERT_TRUE(servedagain()) << env.instlog(a);
    const long rss0 = memkb("VmRSS:");
    const long lines0 = lines();
    ASSERT_GT(rss0, 0);
    cmr_sccmd m{};
    m.hdr.sender.in.family = CMR_FAM_INET;
    m.hdr.sender.in.port = htons(static_cast<uint16_t>(c.port));
    m.hdr.cls = R_SC_COMMAND;
    m.hdr.datalen = 10;
    read10(m.cdb, 0, 0xF003);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    long sent = 0, refused = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i, ++sent) {
            m.hdr.seqno = 0x80000000u | static_cast<uint32_t>(sent);  // never one c asks with
            sendto(c.fd, &m, CMR_HDRSIZE + 10, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
        cmr_sccmd ans{};
        while (recv(c.fd, &ans, sizeof ans, MSG_DONTWAIT) >= CMR_HDRSIZE)
            if (ans.hdr.rc == SCSC_NOUNIT) ++refused;
    }
    ASSERT_TRUE(servedagain()) << env.instlog(a).substr(0, 4000);
    const long grown = memkb("VmHWM:") - rss0;
    const long added = lines() - lines0;
    EXPECT_LT(grown, 10 * 1024) << sent << " sent";
    EXPECT_LE(added, 300) << sent << " sent\n" << env.instlog(a).substr(0, 4000);
    RecordProperty("lines", std::to_string(added));
    RecordProperty("grownkb", std::to_string(grown));
    RecordProperty("sent", std::to_string(sent));
    RecordProperty("refused", std::to_string(refused));
}

// Junk at the client port of the relaying instance before a command is
// passed on synchronously: read away before the send, so the answer finds
// room and the command is answered as it would be without it.
TEST_P(RelayFlood, JunkAtTheClientPortIsReadAwayBeforeAPassOn) {
    ASSERT_TRUE(servedagain()) << env.instlog(a);
    client junk;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(ipscport));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t four[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4000; ++i)
        sendto(junk.fd, four, sizeof four, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    uint8_t cdb[10];
    read10(cdb, 0, 0xF003);
    cmr_sccmd ans{};
    ASSERT_TRUE(c.ask(port, cdb, 10, 10, &ans, 10000)) << env.instlog(a);
    EXPECT_EQ(ans.hdr.rc, SCSC_GOOD) << env.instlog(a);
    EXPECT_EQ(std::memcmp(ans.data, "KELBRIN", 7), 0);
    EXPECT_FALSE(contains(env.instlog(a), "changed CMDDEV")) << env.instlog(a);
}

INSTANTIATE_TEST_SUITE_P(Async, RelayPassAsync, testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Modes, RelayFlood, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "async" : "sync";
                         });
INSTANTIATE_TEST_SUITE_P(Modes, RelayPass, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "async" : "sync";
                         });

}  // namespace
