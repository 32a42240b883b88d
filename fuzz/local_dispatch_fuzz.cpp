// The instance's receive-and-dispatch step over any local datagram a client
// socket can send: the length and class checks, the sender check and the
// reply path. Every class is served by a handler that answers the request
// as it came, so whatever the step lets through travels back out.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "protocol/local_messages.h"
#include "tests/support/temp_root.h"
#include "transport/instance_endpoint.h"
#include "transport/local_endpoint.h"

namespace {

int quiet(const char*) {
    return 0;
}

cm_msghdr* asitcame(cm_msghdr* req, uint32_t) {
    req->rc = 0;
    return req;
}

struct setup {
    tmproot root;
    int cli = -1;
    bool ok = false;
    setup() {
        dg_sethooks(quiet, quiet);
        set_tulvminst(8);
        cm_addr prefix{};
        if (cm_lepcre() != 0 || cm_cliprefix(0, 8, &prefix) != 0) return;
        for (int cls = 0; cls < CM_NCLASS; ++cls) cm_entf(cls, asitcame);
        cli = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string path = std::string(prefix.path) + "1a_" + std::to_string(getpid());
        if (path.size() >= sizeof sa.sun_path) return;
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        unlink(sa.sun_path);
        ok = cli >= 0 && bind(cli, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    if (!s.ok) fuzz_setupfailed("no instance endpoint or client socket");
    if (size > 2 * CM_MAXMSG) return 0;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    static_assert(sizeof to.sun_path >= sizeof cm_lepaddr()->path);
    std::memcpy(to.sun_path, cm_lepaddr()->path, sizeof cm_lepaddr()->path);
    if (sendto(s.cli, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return 0;
    cm_recvstep();
    uint8_t back[2 * CM_MAXMSG];
    while (recv(s.cli, back, sizeof back, 0) > 0) {
    }
    return 0;
}
