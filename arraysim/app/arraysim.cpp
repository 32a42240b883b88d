// arraysim: the simulated storage array as a program.
//
//   arraysim [-f <file>] [-a <serial>:<ldev>[:<flags>] ...] [-type xh] [-p <port>] [-6]
//       Serves each array's command devices as IP command devices over UDP
//       on 127.0.0.1 (::1 with -6), one endpoint per array: the first array
//       on <port> (0, the default: a free port), the next ones on the ports
//       after it. Unit n of an array is its n-th command device. Once bound
//       it prints one line per device, "IPCMD-<address>-<port>-<n> <serial>
//       <ldev>", and serves until SIGTERM or SIGINT. The arrays' control
//       sockets live under TULVM_ROOT.
//   arraysim -a ... -id <lba>
//       Prints the identification block that an instance would read at <lba>
//       of each device in hexadecimal, 16 bytes a line, and exits.
//   arraysim -ctl <serial> <words...>
//       Sends one control line to the array of that serial (a running
//       arraysim) and prints its answer: exit 0 on "ok", 1 on "error", 2
//       when no array answers within 2 s.
//
// -f loads arrays, command devices, LDEVs, pairs and groups from a
// declaration file in the TULVM_SIMFILE form (arraysim/simulation_file.h).
// Each -a adds a command device (LDEV <ldev>, device-flag byte <flags>) to
// the array <serial>. Exit status 1 after a usage line for bad arguments, 2
// when a device did not answer or an endpoint could not be set up.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arraysim/control_socket.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "arraysim/udp_service.h"

namespace {

struct devarg {
    long serial;
    long ldev;
    long flags;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: arraysim [-f <file>] [-a <serial>:<ldev>[:<flags>] ...] [-type xh] [-p <port>] "
        "[-6] [-id <lba>]\n"
        "       arraysim -ctl <serial> <words...>\n");
    return 1;
}

// A whole number in [lo, hi] (base 0: decimal, 0x hexadecimal), else false.
bool number(const std::string& text, long lo, long hi, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_dev(const std::string& text, devarg* d) {
    const size_t c1 = text.find(':');
    if (c1 == std::string::npos) return false;
    const size_t c2 = text.find(':', c1 + 1);
    d->flags = 0;
    if (!number(text.substr(0, c1), 1, 0x7FFFFFFF, &d->serial)) return false;
    if (!number(text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 0,
                0xFFFF, &d->ldev))
        return false;
    return c2 == std::string::npos || number(text.substr(c2 + 1), 0, 0xFF, &d->flags);
}

void hexdump(const uint8_t* p, int n) {
    for (int i = 0; i < n; i += 16) {
        std::printf("%04x:", i);
        for (int j = 0; j < 16 && i + j < n; ++j) std::printf(" %02x", p[i + j]);
        std::printf("\n");
    }
}

// Prints the identification block of each device at idlba.
int printblocks(const std::vector<devarg>& devs, long idlba) {
    for (const devarg& d : devs) {
        const int id =
            asim_findcmddev(static_cast<int32_t>(d.serial), static_cast<int32_t>(d.ldev));
        const uint8_t cdb[10] = {
            0x28, 0, 0, 0, static_cast<uint8_t>(idlba >> 8), static_cast<uint8_t>(idlba),
            0,    0, 1, 0};
        uint8_t blk[512];
        uint8_t sense[64];
        uint32_t xfer = 0;
        uint32_t senselen = 0;
        if (asim_scsi(id, cdb, 10, 1, blk, sizeof blk, &xfer, sense, &senselen) != 0 ||
            xfer != sizeof blk) {
            std::fprintf(stderr, "arraysim: SIM:%ld:%ld did not answer\n", d.serial, d.ldev);
            return 2;
        }
        std::printf("SIM:%ld:%ld identification block at LBA 0x%lx\n", d.serial, d.ldev, idlba);
        hexdump(blk, sizeof blk);
    }
    return 0;
}

// Binds every array, prints the device lines and serves until SIGTERM/SIGINT.
int serve(long port, int ipv6) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return 2;
    const int sfd = signalfd(-1, &stop, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("arraysim: signalfd");
        return 2;
    }
    char why[256] = "";
    if (asim_ctlstart(why, sizeof why) != 0) {
        std::fprintf(stderr, "arraysim: control sockets: %s\n", why);
        return 2;
    }
    long k = 0;
    for (int arr = 0; arr < ASIM_MAXARRAYS; ++arr) {
        const asim_array_cfg* cfg = asim_array(arr);
        if (cfg == nullptr) continue;
        std::string err;
        const long p = port == 0 ? 0 : port + k++;
        if (p > 65535 || asim_udpbind(arr, ipv6, static_cast<int>(p), &err) < 0) {
            std::fprintf(stderr, "arraysim: array %d: %s\n", cfg->serial,
                         p > 65535 ? "port beyond 65535" : err.c_str());
            asim_ctlstop();
            return 2;
        }
    }
    for (int arr = 0; arr < ASIM_MAXARRAYS; ++arr) {
        const asim_array_cfg* cfg = asim_array(arr);
        if (cfg == nullptr) continue;
        for (int unit = 0; unit < ASIM_MAXCMDDEV; ++unit) {
            const int32_t ldev = asim_cmddevldev(arr, unit);
            if (ldev < 0) continue;
            std::printf("IPCMD-%s-%d-%d %d %d\n", ipv6 ? "::1" : "127.0.0.1", asim_udpport(arr),
                        unit, cfg->serial, ldev);
        }
    }
    std::fflush(stdout);
    const int rc = asim_udpserve(sfd);
    asim_ctlstop();
    asim_udpreset();
    close(sfd);
    return rc == 0 ? 0 : 2;
}

int control(int argc, char** argv) {
    long serial = 0;
    if (argc < 4 || !number(argv[2], 1, 0x7FFFFFFF, &serial)) {
        std::fprintf(stderr, "usage: arraysim -ctl <serial> <words...>\n");
        return 1;
    }
    std::string line;
    for (int i = 3; i < argc; ++i) line += std::string(i > 3 ? " " : "") + argv[i];
    char reply[16384];
    const int rc =
        asim_ctlsend(static_cast<int32_t>(serial), line.c_str(), reply, sizeof reply, 2000);
    if (rc == 0) {
        const char* rest = std::strchr(reply, '\n');
        std::fputs(rest != nullptr ? rest + 1 : "", stdout);
    } else if (rc == 1) {
        std::fprintf(stderr, "arraysim: %s\n", reply);
    } else {
        std::fprintf(stderr, "arraysim: no array %ld answered within 2 s (%s)\n", serial,
                     asim_ctlpath(static_cast<int32_t>(serial)));
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-ctl") == 0) return control(argc, argv);
    std::vector<devarg> devs;
    std::vector<std::string> files;
    long idlba = -1;
    long port = 0;
    int ipv6 = 0;
    int dtype = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-6") {
            ipv6 = 1;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        devarg d{};
        if (a == "-a" && parse_dev(v, &d))
            devs.push_back(d);
        else if (a == "-id" && number(v, 0xF000, ASIM_IDLBA_LAST, &idlba))
            continue;
        else if (a == "-p" && number(v, 0, 65535, &port))
            continue;
        else if (a == "-f")
            files.push_back(v);
        else if (a == "-type" && (v == "xh" || v == "01"))
            dtype = v == "xh" ? 1 : 0;
        else
            return usage();
    }
    if (devs.empty() && files.empty()) return usage();
    for (const std::string& f : files) {
        int line = 0;
        std::string why;
        if (asim_loadfile(f.c_str(), &line, &why) != 0) {
            std::fprintf(stderr, "arraysim: %s line %d: %s\n", f.c_str(), line, why.c_str());
            return 1;
        }
    }
    for (devarg& d : devs) {
        int arr = asim_find(static_cast<int32_t>(d.serial));
        if (arr < 0) {
            asim_array_cfg cfg = asim_defaults(static_cast<int32_t>(d.serial));
            cfg.datatype = dtype;
            arr = asim_addarray(&cfg);
        }
        asim_cmddev_cfg c{};
        c.ldev = static_cast<int32_t>(d.ldev);
        c.lun = static_cast<uint16_t>(d.ldev);
        c.devflags = static_cast<uint8_t>(d.flags);
        c.vserial = -1;
        if (arr < 0 || asim_addcmddev(arr, &c) < 0) {
            std::fprintf(stderr, "arraysim: cannot add SIM:%ld:%ld\n", d.serial, d.ldev);
            return 1;
        }
    }
    return idlba >= 0 ? printblocks(devs, idlba) : serve(port, ipv6);
}
