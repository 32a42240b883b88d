// The instance's remote datagram receive: any UDP datagram, from the
// configured partner's address, through the byte-order, length, class and
// partner checks to the handlers (which answer as the datagram came) and the
// answers' way back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "fuzz/fuzz_target.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "platform/debug_log.h"
#include "protocol/remote_datagram.h"
#include "tests/transport/udp_fixture.h"
#include "transport/remote_messaging.h"
#include "transport/udp_endpoint.h"

namespace {

int quiet(const char*) {
    return 0;
}

cmr_msghdr* asitcame(cmr_msghdr* m, uint64_t, int) {
    m->rc = 0;
    return m;
}

struct setup {
    udpsock partner;
    uint16_t port = udp_freeport();
    bool ok = false;
    setup() {
        dg_sethooks(quiet, quiet);
        *tulvmcfg_monaddr() = udp_cfgaddr("127.0.0.1", port);
        cfginst* inst = cfginst_new();
        inst->addr = udp_cfgaddr("127.0.0.1", partner.port);
        int status = 0;
        if (!partner.ok() || tulvmcfg_addinst("G1", inst, &status) != 0 || cmr_repcre() != 0)
            return;
        for (int cls = 0; cls < CMR_NREQCLASS; ++cls) cmr_entf(cls, asitcame, asitcame);
        ok = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    if (!s.ok) fuzz_setupfailed("no remote endpoint or partner socket");
    if (size > 4096) return 0;
    if (s.partner.sendto(s.port, data, size) < 0) return 0;
    pollfd p{cmr_repfd(), POLLIN, 0};
    if (poll(&p, 1, 100) == 1) cmr_recvstep();
    uint8_t back[4096];
    while (s.partner.recv(back, sizeof back, 0) > 0) {
    }
    return 0;
}
