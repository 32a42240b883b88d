// Reads the TULVM_SIMARRAY list into the in-process simulated arrays.
#include "instance/simulated_arrays.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "platform/debug_log.h"
#include "platform/number_text.h"
#include "transport/scsi_passthrough.h"

namespace {

bool readnum(const std::string& s, int32_t lo, int32_t hi, int32_t* out) {
    return asim_readnum(s, lo, hi, out);
}

// "<serial>:<ldev>[:<flags>]"
int addentry(const std::string& ent) {
    std::string parts[3];
    // n is the index of the part being read, so "64034:0:0x40" leaves the loop with n at 2 and
    // "64034" alone with n at 0.
    int n = 0;
    for (size_t start = 0;; ++n) {
        size_t colon = ent.find(':', start);
        // The test comes before the store: a third colon brings n to 3, and the entry is refused
        // instead of writing past parts.
        if (n == 3) return -1;
        parts[n] = ent.substr(start, colon == std::string::npos ? colon : colon - start);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // n is the index of the last part: 1 for two parts, 2 for three.
    int32_t serial = 0, ldev = 0, flags = 0;
    // A serial without an LDEV is refused here. The tests run left to right, so no number is read
    // from a part that was not there, and with two parts flags keeps its 0.
    if (n < 1 || !readnum(parts[0], 1, INT32_MAX, &serial) ||
        !readnum(parts[1], 0, 0xFFFF, &ldev) || (n == 2 && !readnum(parts[2], 0, 0xFF, &flags)))
        return -1;
    // The first entry naming a serial creates its array with default settings; later entries with
    // that serial find it and only add a command device.
    int arr = asim_find(serial);
    if (arr < 0) {
        asim_array_cfg cfg = asim_defaults(serial);
        arr = asim_addarray(&cfg);
        if (arr < 0) return -1;
    }
    asim_cmddev_cfg dev{};
    dev.ldev = ldev;
    // Neither this cast nor the one below loses bits, since the ranges checked above end at 0xFFFF
    // and 0xFF.
    dev.lun = static_cast<uint16_t>(ldev);
    dev.devflags = static_cast<uint8_t>(flags);
    dev.vserial = -1;
    return asim_addcmddev(arr, &dev) < 0 ? -1 : 0;
}

}  // namespace

int tulvmd_simarrays_from(const char* text) {
    std::string list = text;
    int added = 0;
    size_t start = 0;
    // After a trailing comma start equals the list's size, which is still a valid position: the
    // last entry is then empty and is skipped, and the loop ends for want of a comma.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string ent =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ent.empty()) {
            // The first bad entry ends the reading. Entries before it have already been added and
            // stay so.
            if (addentry(ent) < 0) {
                dg_logf("tulvmd: TULVM_SIMARRAY entry '%s' refused\n", ent.c_str());
                return -1;
            }
            added++;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return added;
}

int tulvmd_simarrays() {
    // SIM: names reach the simulated arrays whether or not any is listed, so
    // that a name without its array fails as the array's absence.
    if (scsipt_register(&scsipt_sim_backend) < 0) return -1;
    const char* text = std::getenv("TULVM_SIMARRAY");
    // An unset variable counts as an empty list; the null must not reach tulvmd_simarrays_from,
    // which builds a string from its argument.
    int added = text == nullptr ? 0 : tulvmd_simarrays_from(text);
    // A refused list ends the start-up here, before the file is looked at.
    if (added < 0) return -1;
    if (const char* file = std::getenv("TULVM_SIMFILE")) {
        int line = 0;
        std::string why;
        if (asim_loadfile(file, &line, &why) != 0) {
            dg_logf("tulvmd: TULVM_SIMFILE %s line %d: %s\n", file, line, why.c_str());
            return -1;
        }
        ++added;
    }
    return added;
}
