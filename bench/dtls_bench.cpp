// Round trips of the IP command device client to arraysim, plain UDP against
// DTLS (after the handshake): identification-block reads and write-then-read
// exchanges of a command block. Prints median and 99th-percentile round trip
// and exchanges per second for each. Not part of the test run:
//
//   cmake --build build --target dtls_bench && ./build/bin/dtls_bench [count]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/ipcmd_exchanges.h"
#include "platform/debug_log.h"

namespace {

// The client's log lines would mix into the table.
int quiet(const char*) {
    return 0;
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
    ipx_result pid{}, pwr{}, did{}, dwr{};
    if (!ipx_measure(pki, false, count, &pid, &pwr) || !ipx_measure(pki, true, count, &did, &dwr)) {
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
