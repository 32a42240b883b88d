// The command's checks of an instance's reply: any bytes handed to the
// client link as the instance's answer to a request of each class, from the
// instance's own address or from another one.
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "platform/debug_log.h"
#include "protocol/local_messages.h"
#include "transport/client_link.h"

namespace {

int quiet(const char*) {
    return 0;
}

cm_addr inst{1, "/tmp/fuzz/TULVM/instslot/lcmep08"};
const uint8_t* cur = nullptr;
size_t curlen = 0;
bool fromother = false;
bool ownheader = false;  // keep the input's header sender as it is
int handed = 0;

int opened() {
    return 0;
}
void closed() {}
int sent(const void*, int) {
    return 0;
}
// One reply per request; a second read finds the instance gone.
int received(void* buf, int* len, cm_sender* from) {
    if (handed++ > 0) return -1;
    if (curlen > CM_MAXMSG) return -2;
    std::memcpy(buf, cur, curlen);
    // the header names the instance unless the input asks to keep its own,
    // so that the checks after the sender's are reached too
    if (!ownheader && curlen >= CM_HDRSIZE) static_cast<cm_msghdr*>(buf)->sender = inst;
    *len = static_cast<int>(curlen);
    *from = cm_sender{};
    from->addr = inst;
    from->uid = 0;
    from->pid = 1;
    from->hascred = 1;
    if (fromother) from->addr.path[0] = 'X';
    return 0;
}
const cm_addr* instaddr() {
    return &inst;
}
const cm_linkops ops{opened, closed, sent, received, instaddr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        dg_sethooks(quiet, quiet);
        cm_setlinkops(&ops);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    // the first byte picks the request's class (low bits), the header's
    // sender (0x40: the input's own) and the kernel-reported one (0x80)
    static const int32_t classes[] = {L_QRY1,  L_RQRY1, L_CMD,   R_CMD,   L_RDCFG,
                                      R_RDCFG, L_RDEVT, L_DEBUG, L_WTEVT, L_WTSYN};
    const int32_t cls = classes[(data[0] & 0x3F) % (sizeof classes / sizeof classes[0])];
    ownheader = (data[0] & 0x40) != 0;
    fromother = (data[0] & 0x80) != 0;
    cur = data + 1;
    curlen = size - 1;
    handed = 0;
    alignas(8) uint8_t req[CM_MAXMSG] = {};
    alignas(8) uint8_t rep[CM_MAXMSG] = {};
    if (cm_reopen() == 0) {
        cm_sndrcv(req, 0, cls, cm_clssize(cls), rep);
        cm_close();
    }
    return 0;
}
