// Reads the TULVM_SIMARRAY list into the in-process simulated arrays.
#include "instance/tulvmdsim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arraysim/arraysim.h"
#include "platform/tulvdg.h"

namespace {

// One decimal or 0x-hex number filling the whole text, within [lo, hi].
bool readnum(const std::string& s, long lo, long hi, long* out) {
    // Needed because strtol on an empty text gives 0 and stops at the terminator, which the tests
    // below would accept.
    if (s.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    // Only a leading "0x" selects hex: "0x40" gives 64, while "010" is read as decimal ten, not as
    // octal.
    long v = std::strtol(s.c_str(), &end, s.rfind("0x", 0) == 0 ? 16 : 10);
    // The end test refuses trailing text such as "12a". On any refusal *out keeps its former
    // value.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int addentry(const std::string& ent) {
    std::string parts[3];
    // n counts the parts stored, so "64034:0" ends with 2 and "64034:0:0x40" with 3.
    int n = 0;
    size_t start = 0;
    for (;;) {
        size_t colon = ent.find(':', start);
        // A fourth part is refused before it could be stored beyond the array.
        if (n == 3) return -1;
        parts[n++] = ent.substr(start, colon == std::string::npos ? colon : colon - start);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    long serial = 0, ldev = 0, flags = 0;
    if (n < 2 || !readnum(parts[0], 1, 0x7FFFFFFF, &serial) ||
        !readnum(parts[1], 0, 0xFFFF, &ldev) || (n == 3 && !readnum(parts[2], 0, 0xFF, &flags)))
        return -1;
    int arr = asim_find(static_cast<int32_t>(serial));
    // An unknown serial gets an array with default settings; further entries for the same serial
    // share it.
    if (arr < 0) {
        asim_array_cfg cfg = asim_defaults(static_cast<int32_t>(serial));
        arr = asim_addarray(&cfg);
        if (arr < 0) return -1;
    }
    asim_cmddev_cfg dev{};
    dev.ldev = static_cast<int32_t>(ldev);
    dev.port = 0;
    dev.targ = 0;
    // The LDEV number doubles as the LUN, and the 0xFFFF limit above makes it fit.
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
    // The equal case lets a list ending in a comma finish normally: substr at the very end gives
    // an empty entry, which is not counted.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string ent =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ent.empty()) {
            // Reading stops at the first refused entry, and the entries added before it remain.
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
    const char* text = std::getenv("TULVM_SIMARRAY");
    // The null test keeps an unset variable away from the string construction, where a null
    // pointer is undefined behaviour.
    return text == nullptr ? 0 : tulvmd_simarrays_from(text);
}
