// Exchanges of the IP command device client with arraysim, timed one by one.
#include "bench/ipcmd_exchanges.h"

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

// The vector is taken by value, so sorting reorders only this copy. Both percentiles are plain
// indexes into the sorted samples: 200 samples give index 100 for the median and 198 for p99. At
// least one sample is required, as index 0 is read even for an empty vector.
ipx_result summarize(std::vector<double> us, double total_s) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100],
            static_cast<double>(us.size()) / total_s};
}

// Runs count exchanges of one kind on handle h: identification-block reads
// (wtrd false) or write-then-read pairs of a command block.
bool run(int h, int count, bool wtrd, ipx_result* out) {
    std::vector<double> us;
    // Reserving here keeps reallocation out of the loop, whose total time gives the rate.
    us.reserve(static_cast<size_t>(count));
    uint8_t buf[512];
    auto start = clk::now();
    for (int i = 0; i < count; ++i) {
        auto t0 = clk::now();
        if (wtrd) {
            // The read of the previous round left its reply in buf, so the command block is built
            // anew each time.
            std::memset(buf, 0, sizeof buf);
            buf[4] = 0x40;
            buf[5] = 37;  // a write-then-read code the array knows
            // Write and read each seek to block 0x8001 themselves, so neither depends on where the
            // last transfer left the position.
            ipsc_lseek(h, 0x8001LL * 512, 0);
            if (ip_sctl_wtrd(1, h, buf, 512, 0) != 512) return false;
            ipsc_lseek(h, 0x8001LL * 512, 0);
            if (ip_sctl_wtrd(0, h, buf, 512, 0) != 512) return false;
        } else {
            ipsc_lseek(h, 0xF000LL * 512, 0);
            if (ip_sctl_wtrd(0, h, buf, 512, 0) != 512) return false;
        }
        // For wtrd one sample spans both transfers, so the rate counts pairs.
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    *out = summarize(us, std::chrono::duration<double>(clk::now() - start).count());
    return true;
}

}  // namespace

bool ipx_measure(const test_pki& pki, bool dtls, int count, ipx_result* id, ipx_result* wr) {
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
    // A usable handle is below -1. The first read is untimed, which keeps connection setup out of
    // the samples, and the && chain leaves *wr unset when the identification reads fail.
    bool ok = h < -1 && ip_sctl_wtrd(0, h, warm, 512, 0) == 512 &&  // the handshake
              run(h, count, false, id) && run(h, count, true, wr);
    // Reached on success and failure alike, because the steps above collect their result in ok.
    ipsc_reset();
    return ok;
}
