// Command-device sections: TULVM_CMD (one line per unit, its alternative
// command devices) and TULVM_VCMD (virtual serial numbers of the units).
#include <cstdlib>
#include <cstring>

#include "config/config_reader.h"
#include "config/section_rules.h"
#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"

namespace {
constexpr int kWordMax = CMDDEV_WNAMESZ - 1;  // 127
constexpr const char kPhysDrive[] = "\\\\.\\PhysicalDrive";
}  // namespace

void tulvmcfgcmdf(const char* line, int* status) {
    // The unit id is taken at once: a line that fails keeps its unit.
    int uid = cmddev_addunit();
    const char* p = line;
    char word[kWordMax + 1];
    const cfg_dataline dl{line, status, "TULVM_CMD"};
    // A long word stops the line like any failing word: the names before it
    // stay registered.
    while (cfg_field(dl, &p, word, kWordMax, "CMDDEV name") == CFG_FIELD_OK) {
        if (tulvmcfg_keyword(word) != 0) {
            cfg_badline(status, 2, line,
                        "ERROR: A reserved string is used as CMDDEV name, or extra character(s) "
                        "exist(s) behind a reserved string.: line %d\n",
                        cfg_lineno());
            return;
        }
        const char* name = word;
        if (std::strncmp(word, kPhysDrive, sizeof kPhysDrive - 1) != 0 &&
            tulvmcfg_st.ops.cmdtophdr != nullptr) {
            if (const char* drive = tulvmcfg_st.ops.cmdtophdr(word); drive != nullptr) {
                name = drive;
                dg_logf("converted CMDDEV filename %s to %s\n", word, drive);
            }
        }
        if (cmddev_add(uid, name, word) == nullptr) {
            cfg_badline(status, 3, line,
                        "ERROR: Not enough memory to read config data: line %d\n", cfg_lineno());
            return;
        }
    }
}

void tulvmcfgvcmdf(const char* line, int* status) {
    tulvmcfg_state& st = tulvmcfg_st;
    char* e = nullptr;
    long long v = std::strtoll(line, &e, 10);
    if (v == 0 && e == line) {
        cfg_badline(status, 2, line, "ERROR: A bad Serial# value exists in TULVM_VCMD: line %d\n",
                    cfg_lineno());
        return;
    }
    // Pass 1 sized the map by the same lines, so an entry is always there;
    // a file changed between the passes must not write past it.
    vunit_ent* ent = vunit_getent(st.vcmdnext);
    if (ent == nullptr || v < INT32_MIN || v > INT32_MAX) {
        cfg_badline(status, 2, line, "ERROR: A bad Serial# value exists in TULVM_VCMD: line %d\n",
                    cfg_lineno());
        return;
    }
    ent->serial = static_cast<int32_t>(v);
    dg_logf("Set Serial# of Unit#(%d) [%d].\n", st.vcmdnext, ent->serial);
    ++st.vcmdnext;
}
