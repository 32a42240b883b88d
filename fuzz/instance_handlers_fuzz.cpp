// The instance's real handlers with state: one tulvmd started in this process
// (tulvmd_start: configuration, monitor, local and remote endpoints and every
// handler the instance registers) over a simulated array, on the stepped
// clock. Each input is a sequence of steps, so a request can leave a wait,
// query or relay handle behind that a later datagram answers:
//
//   <step> [SEP <step>]...      SEP = the 4 bytes "\n~#\n"
//   'L' <bytes>   a local datagram from a command's socket, dispatched once
//   'R' <bytes>   a UDP datagram from the partner instance's address
//   'T' <u16 LE>  that many ticks pass (at most 1000), due timers run
//
// Anything else is skipped; at most 16 steps are taken. After the sequence the
// instance must still answer a local query and a partner's query, or the run
// stops. Between inputs the request handles are dropped and the handle
// counters start over, so handle numbers and versions count from 1 in every
// input, as in a freshly started instance.
//
// Seeds (fuzz/corpus/instance_handlers): the valid request of each local and
// remote class, and for every request that waits for a partner the request
// followed by the partner's valid answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "instance/array_command_handler.h"
#include "instance/config_stream_handler.h"
#include "instance/instance_service.h"
#include "instance/remote_relay.h"
#include "monitor/monitor_table.h"
#include "monitor/query_requests.h"
#include "monitor/sync_point_wait.h"
#include "monitor/wait_requests.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "tests/transport/udp_fixture.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"
#include "transport/remote_messaging.h"

namespace {

constexpr uint8_t kSep[4] = {'\n', '~', '#', '\n'};
enum : int { MAXSTEPS = 16, MAXTICKS = 1000, INSTNO = 9 };

int quiet(const char*) {
    return 0;
}
int noraise(int) {
    return 0;
}

std::string conf(uint16_t own, uint16_t partner) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) +
           " 100 3000\n"
           "TULVM_CMD\nSIM:64035:0\n"
           "TULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nG2 d3 CL1-A 0 3\n"
           "TULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\nG2 127.0.0.1 " + std::to_string(partner) + "\n";
}

// G1 holds P-VOLs, G2 an S-VOL: local waits of both sides are possible.
const char kSim[] =
    "array 64035\n"
    "ldev 64035 1 CL1-A 0 1\nldev 64035 2 CL1-A 0 2\nldev 64035 3 CL1-A 0 3\n"
    "pair 64035 1 0 tulv P PAIR 64034 1 fence data\n"
    "pair 64035 2 0 tulv P PAIR 64034 2 fence data\n"
    "pair 64035 3 0 tulv S PAIR 64034 3 fence data\n";

struct setup {
    stepclock clk;  // before the start-up: the monitor arms its timers on it
    tmproot root;
    udpsock partner;
    uint16_t port = udp_freeport();
    int cli = -1;
    sockaddr_un lep{};
    bool ok = false;

    setup() {
        if (!root.ok() || !partner.ok()) return;
        const std::string cf = root.path("tulvm.conf");
        const std::string sf = root.path("sim.txt");
        std::ofstream(cf) << conf(port, partner.port);
        std::ofstream(sf) << kSim;
        setenv("TULVM_CONF", cf.c_str(), 1);
        setenv("TULVM_SIMARRAY", "64035:0", 1);
        setenv("TULVM_SIMFILE", sf.c_str(), 1);
        setenv("TULVMINST", std::to_string(INSTNO).c_str(), 1);
        set_tulvminst(INSTNO);
        // The instance's signal handlers would stand in for the sanitizers'
        // and libFuzzer's: the ones in place come back after the start-up.
        struct sigaction saved[NSIG];
        for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &saved[s]);
        const int started = tulvmd_start();
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &saved[s], nullptr);
        if (started < 0) return;
        // A shutdown request (class 10) answers and raises SIGTERM: not here.
        dg_mgr.raisefn = noraise;
        dg_sethooks(quiet, quiet);
        cm_addr prefix{};
        if (cm_cliprefix(0, INSTNO, &prefix) != 0) return;
        cli = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string path = std::string(prefix.path) + "1a_" + std::to_string(getpid());
        if (cli < 0 || path.size() >= sizeof sa.sun_path) return;
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        unlink(sa.sun_path);
        if (bind(cli, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
        lep.sun_family = AF_UNIX;
        static_assert(sizeof lep.sun_path >= sizeof cm_lepaddr()->path);
        std::memcpy(lep.sun_path, cm_lepaddr()->path, sizeof cm_lepaddr()->path);
        ok = true;
    }
};

void drain(setup& s) {
    uint8_t back[4096];
    while (recv(s.cli, back, sizeof back, MSG_DONTWAIT) > 0) {
    }
    while (recv(s.partner.fd, back, sizeof back, MSG_DONTWAIT) > 0) {
    }
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

void local(setup& s, const uint8_t* d, size_t n) {
    if (n > 2 * CM_MAXMSG) return;
    if (sendto(s.cli, d, n, 0, reinterpret_cast<sockaddr*>(&s.lep), sizeof s.lep) < 0) return;
    if (readable(cm_lepfd(), 100)) cm_recvstep();
}

void remote(setup& s, const uint8_t* d, size_t n) {
    if (n > 4096) return;
    if (s.partner.sendto(s.port, d, n) < 0) return;
    if (readable(cmr_repfd(), 100)) cmr_recvstep();
}

void ticks(setup& s, const uint8_t* d, size_t n) {
    int t = n >= 2 ? d[0] | (d[1] << 8) : n == 1 ? d[0] : 0;
    if (t > MAXTICKS) t = MAXTICKS;
    for (int i = 0; i < t; ++i) {
        s.clk.advance_ticks(1);
        // every timer due by now, as the loop would run them
        for (int k = 0; k < 64 && tm_dispatch() == 2; ++k) {
        }
    }
}

void step(setup& s, const uint8_t* d, size_t n) {
    if (n == 0) return;
    switch (d[0]) {
        case 'L':
            local(s, d + 1, n - 1);
            break;
        case 'R':
            remote(s, d + 1, n - 1);
            break;
        case 'T':
            ticks(s, d + 1, n - 1);
            break;
        default:
            break;
    }
    drain(s);
}

// The instance answers a command's query and a partner's query.
void mustanswer(setup& s) {
    qry1_msg q{};
    q.hdr.cls = L_QRY1;
    q.hdr.rc = -1;
    q.hdr.value = 0x5151;
    q.hdr.datalen = int{L_QRY1_SIZE} - int{CM_HDRSIZE};
    q.unitid = 0;
    if (sendto(s.cli, &q, sizeof q, 0, reinterpret_cast<sockaddr*>(&s.lep), sizeof s.lep) < 0)
        fuzz_setupfailed("query not sent");
    if (!readable(cm_lepfd(), 1000) || cm_recvstep() < 0) {
        std::fprintf(stderr, "the instance no longer reads its local endpoint\n");
        std::abort();
    }
    qry1_msg a{};
    if (!readable(s.cli, 1000) || recv(s.cli, &a, sizeof a, 0) != sizeof a || a.hdr.rc != 0 ||
        a.hdr.value != 0x5151) {
        std::fprintf(stderr, "the instance no longer answers a local query\n");
        std::abort();
    }
    cmr_qry1 r{};
    r.hdr.sender.in.family = CMR_FAM_INET;
    r.hdr.sender.in.port = htons(s.partner.port);
    inet_pton(AF_INET, "127.0.0.1", r.hdr.sender.in.addr);
    r.hdr.cls = R_QRY1;
    cmr_sethdl(&r.hdr, 0x7777);
    r.hdr.datalen = int{R_QRY1_SIZE} - int{CMR_HDRSIZE};
    if (s.partner.sendto(s.port, &r, sizeof r) < 0) fuzz_setupfailed("partner query not sent");
    if (!readable(cmr_repfd(), 1000) || cmr_recvstep() < 0) {
        std::fprintf(stderr, "the instance no longer reads its remote endpoint\n");
        std::abort();
    }
    cmr_qry1 b{};
    if (s.partner.recv(reinterpret_cast<uint8_t*>(&b), sizeof b, 1000) != sizeof b ||
        b.hdr.cls != R_RQRY1A || cmr_gethdl(&b.hdr) != 0x7777) {
        std::fprintf(stderr, "the instance no longer answers a partner's query\n");
        std::abort();
    }
}

// Every request handle goes, without an answer; the counters start over.
void forget() {
    mon_waitreset();
    mon_qryreset();
    mon_wtsynreset();
    remote_relay_reset();
    relay_setlcmd(tulvmd_lcmd);
    relay_setrdcfg(tulvmd_rrdcfgbody);
    mon.st[MON_TULV].hdlcnt = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    if (!s.ok) fuzz_setupfailed("the instance did not start");
    forget();
    size_t at = 0;
    for (int n = 0; n < MAXSTEPS && at <= size; ++n) {
        const uint8_t* end =
            size - at >= sizeof kSep
                ? static_cast<const uint8_t*>(memmem(data + at, size - at, kSep, sizeof kSep))
                : nullptr;
        const size_t len = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
        step(s, data + at, len);
        at += len + sizeof kSep;
    }
    mustanswer(s);
    return 0;
}
