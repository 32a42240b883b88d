// The IP command device client's handling of a device's answer: a scripted
// device on loopback answers every command datagram with the input's bytes
// (sequence number and handle taken over from the request when the input is
// long enough to hold them, so that the checks after the match are reached
// too). The first input byte picks the exchange the rest answers: an
// identification read, a block write, a write-then-read exchange or an
// inquiry.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "model/command_devices.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "protocol/scsi_command_datagram.h"
#include "tests/transport/udp_fixture.h"
#include "transport/ip_command_client.h"
#include "transport/scsi_passthrough.h"

namespace {

int quiet(const char*) {
    return 0;
}

struct device {
    udpsock sock;
    std::mutex mu;
    std::vector<uint8_t> answer;
    std::thread server;
    device() {
        server = std::thread([this] {
            uint8_t req[CMR_MAXMSG];
            for (;;) {
                uint16_t from = 0;
                const int n = sock.recv(req, sizeof req, 1000000, &from);
                if (n <= 0) continue;
                std::vector<uint8_t> a;
                {
                    std::lock_guard<std::mutex> g(mu);
                    a = answer;
                }
                if (a.size() >= CMR_HDRSIZE && n >= static_cast<int>(CMR_HDRSIZE)) {
                    // handle (36..43) and sequence number (52..55) as asked
                    std::memcpy(a.data() + 36, req + 36, 8);
                    std::memcpy(a.data() + 52, req + 52, 4);
                }
                sock.sendto(from, a.data(), a.size());
            }
        });
        server.detach();
    }
};

struct setup {
    device dev;
    int h = -1;
    setup() {
        dg_sethooks(quiet, quiet);
        setenv("TULVM_IPSCPORT", std::to_string(udp_freeport()).c_str(), 1);
        const std::string name = "IPCMD-127.0.0.1-" + std::to_string(dev.sock.port) + "-0";
        cmddev_add(cmddev_addunit(), name.c_str(), nullptr);
        // a lost or refused answer costs one tick, not the default seconds
        tulvmcfg_st.mon.timeout = 2;
        h = ip_sctl_open(name.c_str(), 2);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    if (s.h >= -1) fuzz_setupfailed("the IP command device did not open");
    if (size < 1 || size - 1 > CMR_MAXMSG) return 0;
    {
        std::lock_guard<std::mutex> g(s.dev.mu);
        s.dev.answer.assign(data + 1, data + size);
    }
    uint8_t buf[1024] = {};
    switch (data[0] % 4) {
        case 0:
            ipsc_lseek(s.h, 0xF000LL * 512, 0);
            ip_sctl_wtrd(0, s.h, buf, 512, 0);
            break;
        case 1:
            ipsc_lseek(s.h, 0x8001LL * 512, 0);
            ip_sctl_wtrd(1, s.h, buf, 512, 1);
            break;
        case 2:
            ipsc_lseek(s.h, 0x8001LL * 512, 0);
            ip_sctl_wtrd(0, s.h, buf, 1024, 0);
            break;
        default: {
            scsi_req r{};
            r.cdblen = 6;
            r.cdb[0] = SCSC_INQUIRY;
            r.cdb[4] = 96;
            r.flags = SCSI_REQ_IN;
            r.data = buf;
            r.len = 96;
            r.timeout = 10;
            ipsc_ioctl(s.h, SC_PASSTHRU, &r);
            break;
        }
    }
    return 0;
}
