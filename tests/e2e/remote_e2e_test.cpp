// Two real instances on 127.0.0.1, each the other's partner: the remote
// endpoint comes up on TULVM_MON, a command's R_CMD travels command ->
// instance 0 -> UDP -> instance 1 -> back, strangers are not heard, and a
// partner that is down ends the command's wait with EX_ENORMT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/instance_number.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/remote_datagram.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/log_capture.h"
#include "transport/client_link.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An instance's configuration: its own port, its partner's, its array, and
// the monitor time-out in ticks.
std::string conf(int own, int partner, int serial, int timeout = 3000) {
    return "TULVM_MON\n"
           "127.0.0.1 " +
           std::to_string(own) + " 1000 " + std::to_string(timeout) +
           "\n"
           "TULVM_CMD\n"
           "SIM:" +
           std::to_string(serial) +
           ":0\n"
           "TULVM_DEV\n"
           "G1 d1 CL1-A 0 1\n"
           "TULVM_INST\n"
           "G1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

// Sends an R_CMD for group G1 to instance inst as a command does: a
// SHOWPAIR of LDEV 1 on the partner's unit 0. The reply's return code; the
// reply itself in *out.
int rcmd(int inst, rcmd_msg* out = nullptr) {
    logcap quiet;  // the client link's own lines about a negative reply
    set_tulvminst(inst);
    rcmd_msg m{};
    strncpy(m.rm_body.rb_group, "G1", sizeof m.rm_body.rb_group - 1);
    m.rm_body.rb_lcmd.lb_opcode = 0x20;
    m.rm_body.rb_lcmd.lb_serial = -1;
    m.rm_body.rb_lcmd.lb_unit = 0;
    m.rm_body.rb_lcmd.lb_ldev = 1;
    m.rm_body.rb_lcmd.lb_ftbl = -1;
    int rc = cm_reopen() < 0 ? -1000 : cm_sndrcv(&m, 0, R_CMD, R_CMD_SIZE, &m);
    tulvmc_reset();
    tulvinst_reset();
    if (out) *out = m;
    return rc;
}

// A UDP socket on ip that sends one datagram of class cls to port and
// waits for an answer: its class, or 0 when none came within ms.
int32_t datagram(const char* ip, int port, int32_t cls, int ms) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    uint8_t m[R_WTEVT_SIZE] = {};
    auto* h = reinterpret_cast<cmr_msghdr*>(m);
    h->sender.hdr.family = CMR_FAM_INET;
    h->cls = cls;
    h->datalen = sizeof m - CMR_HDRSIZE;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    sendto(fd, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    pollfd p{fd, POLLIN, 0};
    int32_t got = 0;
    if (poll(&p, 1, ms) > 0 && recv(fd, m, sizeof m, 0) >= CMR_HDRSIZE) got = h->cls;
    close(fd);
    return got;
}

}  // namespace

TEST(e2e_remote, PartnersServeEachOthersRelayedCommands) {
    e2e_env env;
    int p0 = e2e_freeport(), p1 = e2e_freeport();
    e2e_instance i0{0, conf(p0, p1, 64034), "64034:0"};
    e2e_instance i1{1, conf(p1, p0, 64035), "64035:0"};
    ASSERT_TRUE(env.start(&i0)) << env.instlog();
    ASSERT_TRUE(env.start(&i1)) << env.instlog();
    for (const e2e_instance* in : {&i0, &i1})
        EXPECT_TRUE(contains(env.instlog(*in), "TULVM set to IPv4 ( INET  value = 2)\n"))
            << env.instlog(*in);

    // each request is served by the partner's array: the reply names the
    // serial of the array that served it
    rcmd_msg m{};
    EXPECT_EQ(rcmd(0, &m), 0) << env.instlog();
    EXPECT_EQ(m.rm_body.rb_lcmd.lb_serial, 64035);
    EXPECT_STREQ(m.rm_body.rb_group, "G1");
    EXPECT_EQ(rcmd(1, &m), 0) << env.instlog();
    EXPECT_EQ(m.rm_body.rb_lcmd.lb_serial, 64034);
    EXPECT_FALSE(contains(env.instlog(), "no partner instance")) << env.instlog();
}

TEST(e2e_remote, StrangersAreNotHeardAndThePartnerIs) {
    e2e_env env;
    int p0 = e2e_freeport();
    e2e_instance i0{2, conf(p0, e2e_freeport(), 64034), "64034:0"};
    ASSERT_TRUE(env.start(&i0)) << env.instlog();
    EXPECT_EQ(datagram("127.0.0.2", p0, 7, 300), 0);
    EXPECT_TRUE(contains(env.instlog(i0), "Datagram from '127.0.0.2'")) << env.instlog(i0);
    EXPECT_EQ(datagram("127.0.0.1", p0, 7, 2000), R_ERROR);
}

TEST(e2e_remote, PartnerThatIsDownEndsTheCommandsWaitWithNoRemoteHost) {
    e2e_env env;
    e2e_instance i0{3, conf(e2e_freeport(), e2e_freeport(), 64034, 50), "64034:0"};
    ASSERT_TRUE(env.start(&i0)) << env.instlog();
    EXPECT_EQ(rcmd(3), EX_ENORMT);
    EXPECT_TRUE(
        contains(env.instlog(i0), "R_CMD relay: no partner instance of group 'G1' answered"))
        << env.instlog(i0);
}

TEST(e2e_remote, TakenMonitorPortStopsTheStartUp) {
    e2e_env env;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    int taken = ntohs(sa.sin_port);
    e2e_instance i0{4, conf(taken, e2e_freeport(), 64034), "64034:0"};
    // the local endpoint may show for a moment before the remote one fails
    env.start(&i0);
    std::string log;
    for (int i = 0; i < 500 && !contains(log, "remote endpoint start-up failed"); ++i) {
        usleep(20000);
        log = env.instlog(i0);
    }
    close(fd);
    EXPECT_TRUE(contains(log, "tulvmd: remote endpoint start-up failed")) << log;
    EXPECT_FALSE(contains(log, "tulvmd: ready")) << log;
    EXPECT_TRUE(contains(log, "SysCall: bind\n")) << log;
    EXPECT_TRUE(contains(log, "Check 'IP addr=127.0.0.1, port=" + std::to_string(taken) + "'"))
        << log;
}
