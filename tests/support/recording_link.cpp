// The in-process scripted link of the configuration request tests.
#include "tests/support/recording_link.h"

#include <unistd.h>

#include <cstring>

#include "transport/client_link.h"

namespace {

// The link operations are plain function pointers without an object argument, so the live link and
// its single pending reply sit in globals; only one link can be active at a time.
recording_link* g_link = nullptr;
std::vector<uint8_t> g_reply;
cm_addr g_inst{1, "/tmp/recording_link_instance"};

int rl_open() {
    return 0;
}
void rl_close() {}
int rl_send(const void* msg, int size) {
    if (size != LCMD_MSGSIZE) return -1;
    lcmd_msg m;
    memcpy(&m, msg, sizeof m);
    // Kept before any edit, so sent shows the request and not the reply.
    g_link->sent.push_back(m);
    int32_t rc = 0;
    if (!g_link->script.empty()) {
        link_answer a = g_link->script.front();
        g_link->script.pop_front();
        if (a.edit) a.edit(m);
        rc = a.rc;
    } else if (g_link->serve) {
        g_link->serve(m, rc);
    }
    // Set after the edit, so the answer's rc decides and whatever an edit wrote to these two
    // fields is replaced.
    m.lm_hdr.rc = rc;
    m.lm_hdr.sender = g_inst;
    g_reply.assign(reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + sizeof m);
    return 0;
}
int rl_recv(void* buf, int* len, cm_sender* from) {
    // The send has already recorded the request and used up its script entry, if there was one.
    if (g_link->failread) return -1;
    memcpy(buf, g_reply.data(), g_reply.size());
    *len = static_cast<int>(g_reply.size());
    *from = cm_sender{};
    from->addr = g_inst;
    from->uid = geteuid();
    from->pid = getpid();
    from->hascred = 1;
    return 0;
}
const cm_addr* rl_instaddr() {
    return &g_inst;
}
const cm_linkops kOps{rl_open, rl_close, rl_send, rl_recv, rl_instaddr};

}  // namespace

recording_link::recording_link() {
    g_link = this;
    cm_setlinkops(&kOps);
}

recording_link::~recording_link() {
    cm_setlinkops(nullptr);
    g_link = nullptr;
}

std::vector<int> recording_link::pages() const {
    std::vector<int> p;
    for (const lcmd_msg& m : sent) p.push_back(m.lm_body.lb_mun);
    return p;
}
