// The configuration reader over any file text: both passes, the checks after
// the last line and the validation of the groups. The array side answers
// "not ready" for every command device, so the completion steps run without
// arrays. Host names resolve only when numeric or "localhost": a fuzz run
// never asks a name server.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "config/config_reader.h"
#include "fuzz/fuzz_target.h"
#include "model/command_devices.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "platform/instance_number.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_root.h"

namespace {

int quiet(const char*) {
    return 0;
}
int notready(cmddev_ent*) {
    return -19;
}
int done() {
    return 0;
}
int donewhich(int) {
    return 0;
}
int refused() {
    return -1;
}

hostent* localonly(const char* name) {
    return fakehost_v4(name, "localhost", "127.0.0.1");
}

// getaddrinfo for numeric addresses only (and localhost, answered above)
int numericonly(const char* name, const char* service, const addrinfo* hints, addrinfo** res) {
    addrinfo h = hints != nullptr ? *hints : addrinfo{};
    h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return getaddrinfo(name, service, &h, res);
}

struct setup {
    tmproot root;
    std::string path = root.path("tulvm.conf");
    setup() {
        dg_sethooks(quiet, quiet);
        dl_ipv6load();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    FILE* f = std::fopen(s.path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    tulvmcfg_reset();
    cfgrec_reset();
    cmddev_reset();
    cmdunit_reset();
    tulvinst_reset();
    dl_ip6.hostlookup = localonly;
    dl_ip6.getaddrinfo = numericonly;
    tulvmcfg_arrayops ops{};
    ops.idread = notready;
    ops.vunit_fromvseqnum = done;
    ops.getvlundata = done;
    ops.vunit_resolve = done;
    ops.setldevgrpdata = done;
    ops.setldevdata = donewhich;
    ops.sslbind = refused;
    tulvmcfg_setarrayops(&ops);
    tulvmcfgrdf(s.path.c_str());
    return 0;
}
