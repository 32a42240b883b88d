// arraysim's datagram input: the command datagrams its IP command devices
// answer and the control lines of its control socket, over a small array
// (two command devices, two volumes in a pair, a consistency group). The
// first input byte picks the kind; the state is declared afresh for every
// input, so each run stands alone.
#include <cstring>
#include <string>

#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "arraysim/udp_service.h"
#include "fuzz/fuzz_target.h"
#include "protocol/remote_datagram.h"

namespace {

const char* const kArray[] = {
    "array 64034",
    "cmddev 64034 0",
    "cmddev 64034 1 flags 0x40",
    "ldev 64034 1 CL1-A 0 1",
    "ldev 64034 2 CL1-A 0 2",
    "pair 64034 1 0 tulv P PAIR 64035 1 fence data ctg 5",
    "pair 64034 2 0 tulv P COPY 64035 2 fence async ctg 5",
    "ctg 64034 5 head 1000 applied 990",
    "ldevgrp 64034 LG1 d1=1 d2=2",
    "copygrp 64034 CG1 LG1:0",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    asim_reset();
    asim_udpreset();
    std::string why;
    for (const char* l : kArray)
        if (asim_loadline(l, &why) != 0) __builtin_trap();  // the harness's own declarations
    if (data[0] & 1) {
        std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
        line = line.substr(0, line.find('\0'));
        char reply[8192];
        asim_control(0, line.c_str(), reply, sizeof reply);
    } else if (size - 1 <= CMR_MAXMSG) {
        alignas(8) uint8_t buf[CMR_MAXMSG] = {};
        std::memcpy(buf, data + 1, size - 1);
        asim_udpanswer(0, buf, static_cast<int>(size - 1));
    }
    return 0;
}
