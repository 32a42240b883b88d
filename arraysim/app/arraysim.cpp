// arraysim: the simulated storage array as a program. This build prints what
// the simulated command devices answer, so that their identification blocks
// can be inspected without an instance:
//
//   arraysim -a <serial>:<ldev>[:<flags>] [-a ...] [-id <lba>] [-type xh]
//
// Each -a adds a command device (LDEV <ldev>, device-flag byte <flags>) to
// the array <serial>; the identification block that an instance would read
// at <lba> (default 0xF000, the LBA of an instance without number) is
// printed in hexadecimal, 16 bytes a line. Exit status 0, or 1 after a usage
// line for bad arguments, or 2 when a device did not answer.
//
//   arraysim -ctl <serial> <words...>
//
// sends one control line to the simulated array <serial> that an instance
// hosts under TULVM_ROOT (arraysim/pair_state.h lists the lines), prints what
// follows its "ok" on standard output or its "error: ..." on standard error;
// exit status 0 on "ok", 1 on "error", 2 when no array answers within 2 s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arraysim/control_socket.h"
#include "arraysim/simulated_array.h"

namespace {

struct devarg {
    long serial;
    long ldev;
    long flags;
};

int usage() {
    std::fprintf(stderr,
                 "usage: arraysim -a <serial>:<ldev>[:<flags>] [-a ...] [-id <lba>] [-type xh]\n");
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
    if (argc > 1 && std::strcmp(argv[1], "-ctl") == 0) return control(argc, argv);
    std::vector<devarg> devs;
    long idlba = 0xF000;
    int dtype = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        devarg d{};
        if (a == "-a" && parse_dev(v, &d))
            devs.push_back(d);
        else if (a == "-id" && number(v, 0xF000, ASIM_IDLBA_LAST, &idlba))
            continue;
        else if (a == "-type" && (v == "xh" || v == "01"))
            dtype = v == "xh" ? 1 : 0;
        else
            return usage();
    }
    if (devs.empty()) return usage();
    for (const devarg& d : devs) {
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
