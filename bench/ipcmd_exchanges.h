// Round trips of the IP command device client to an arraysim process, plain
// UDP or DTLS (after the handshake): identification-block reads and
// write-then-read exchanges of a command block. Shared by the DTLS benchmark
// and bench/run's figures.
#pragma once

#include "tests/support/test_certificates.h"

struct ipx_result {
    double median_us;
    double p99_us;
    double per_s;
};

// One arraysim (plain, or DTLS with the pki's certificate), one client
// handle; count exchanges of each kind measured into *id and *wr. False when
// arraysim did not come up or an exchange failed.
bool ipx_measure(const test_pki& pki, bool dtls, int count, ipx_result* id, ipx_result* wr);
