// Round trips of the IP command device client to arraysim, plain UDP against
// DTLS (after the handshake): identification-block reads and write-then-read
// exchanges of a command block. Prints median and 99th-percentile round trip
// and exchanges per second for each. Not part of the test run:
//
//   cmake --build build --target dtls_bench && ./build/bin/dtls_bench [count]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/command_devices.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_certificates.h"
#include "tests/transport/udp_fixture.h"
#include "transport/dtls_client.h"
#include "transport/dtls_peers.h"
#include "transport/ip_command_client.h"
#include "transport/openssl_binding.h"

namespace {

using clk = std::chrono::steady_clock;

// The client's log lines would mix into the table.
int quiet(const char*) {
    return 0;
}

struct result {
    double median_us;
    double p99_us;
    double per_s;
};

result summarize(std::vector<double> us, double total_s) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100],
            static_cast<double>(us.size()) / total_s};
}

// Runs count exchanges of one kind on handle h: identification-block reads
// (wtrd false) or write-then-read pairs of a command block.
bool run(int h, int count, bool wtrd, result* out) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    uint8_t buf[512];
    auto start = clk::now();
    for (int i = 0; i < count; ++i) {
        auto t0 = clk::now();
        if (wtrd) {
            std::memset(buf, 0, sizeof buf);
            buf[4] = 0x40;
            buf[5] = 37;  // a write-then-read code the array knows
            ipsc_lseek(h, 0x8001LL * 512, 0);
            if (ip_sctl_wtrd(1, h, buf, 512, 0) != 512) return false;
            ipsc_lseek(h, 0x8001LL * 512, 0);
            if (ip_sctl_wtrd(0, h, buf, 512, 0) != 512) return false;
        } else {
            ipsc_lseek(h, 0xF000LL * 512, 0);
            if (ip_sctl_wtrd(0, h, buf, 512, 0) != 512) return false;
        }
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    *out = summarize(us, std::chrono::duration<double>(clk::now() - start).count());
    return true;
}

// One arraysim (plain or DTLS), one client handle; both kinds measured.
bool measure(const test_pki& pki, bool dtls, int count, result* id, result* wr) {
    tmproot root;
    std::vector<std::string> args = {"-a", "64034:0"};
    if (dtls) args.insert(args.end(), {"-dtls", pki.path("good.pem"), pki.path("leaf.key")});
    asimproc sim(root.dir(), args);
    if (!sim.ok()) return false;
    const std::string name = sim.dev(64034, 0)->name;
    setenv("TULVM_IPSCPORT", std::to_string(udp_freeport()).c_str(), 1);
    cmddev_reset();
    cmdunit_reset();
    ipsc_reset();
    cmddev_add(cmddev_addunit(), name.c_str(), nullptr);
    tulvmcfg_st.mon.timeout = 200;
    tulvmcfg_setencmode(dtls ? 1 : 0, 0, 0);
    if (dtls) {
        setenv("TULVM_ENC_CA_ROOT", pki.path("ca.pem").c_str(), 1);
        if (dtls_cfgbind() != 0) return false;
    }
    int h = ip_sctl_open(name.c_str(), 2);
    uint8_t warm[512];
    ipsc_lseek(h, 0xF000LL * 512, 0);
    bool ok = h < -1 && ip_sctl_wtrd(0, h, warm, 512, 0) == 512 &&  // the handshake
              run(h, count, false, id) && run(h, count, true, wr);
    ipsc_reset();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count < 10) count = 10;
    dg_sethooks(quiet, quiet);
    test_pki pki;
    if (!pki.ok()) {
        std::fprintf(stderr, "dtls_bench: certificates could not be made\n");
        return 2;
    }
    result pid{}, pwr{}, did{}, dwr{};
    if (!measure(pki, false, count, &pid, &pwr) || !measure(pki, true, count, &did, &dwr)) {
        std::fprintf(stderr, "dtls_bench: an exchange failed\n");
        return 1;
    }
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::printf(
        "IP command device client to arraysim on loopback, %d exchanges each (%s, %ld "
        "CPUs)\n",
        count, host, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-22s %14s %14s %14s %14s\n", "", "plain median", "plain p99", "DTLS median",
                "DTLS p99");
    std::printf("%-22s %11.1f us %11.1f us %11.1f us %11.1f us\n", "identification read",
                pid.median_us, pid.p99_us, did.median_us, did.p99_us);
    std::printf("%-22s %11.1f us %11.1f us %11.1f us %11.1f us\n", "write-then-read", pwr.median_us,
                pwr.p99_us, dwr.median_us, dwr.p99_us);
    std::printf("%-22s %14.0f %14s %14.0f\n", "exchanges/s (id read)", pid.per_s, "", did.per_s);
    std::printf("%-22s %14.0f %14s %14.0f\n", "exchanges/s (wt-rd)", pwr.per_s, "", dwr.per_s);
    std::printf("DTLS/plain median: identification read %.2f, write-then-read %.2f\n",
                did.median_us / pid.median_us, dwr.median_us / pwr.median_us);
    return 0;
}
