// Requests of the configuration completion (see completion_requests.h).
#include "config/completion_requests.h"

#include <cstring>

#include "model/alpa_tables.h"
#include "model/unit_table.h"
#include "platform/instance_values.h"
#include "transport/request_path.h"

namespace {

constexpr cfg_arrayreq kPath = {tulvwrrdreq, tulvwrrdsel, tulvgetportflag};
cfg_arrayreq fns = kPath;

}  // namespace

// The table is taken whole: a null member is not filled in from kPath.
void cfg_setarrayreq(const cfg_arrayreq* f) {
    fns = f != nullptr ? *f : kPath;
}

// Refers to the live table, so a caller that wants to put the old functions back must copy it
// before calling cfg_setarrayreq.
const cfg_arrayreq& cfg_getarrayreq() {
    return fns;
}

void cfgreq_init(lcmd_body* b, uint8_t code, int32_t serial, int32_t port, int32_t targ,
                 int32_t mun, uint16_t ldev, int32_t mode, int32_t unit) {
    std::memset(b, 0, sizeof *b);
    b->lb_opcode = code;
    b->lb_serial = serial;
    b->lb_port = port;
    b->lb_targ = targ;
    b->lb_mun = mun;
    b->lb_ldev = ldev;
    b->lb_ftbl = mode;
    b->lb_unit = unit;
}

void cfg_alpatarg(int32_t alpa, int32_t lunval, int32_t* targ, int32_t* lun) {
    const int32_t a = alpa < 0 ? 0xFF : (alpa & 0xFF);
    const alpa_pair p = alpa_entry(dg_fctbl(), a);
    // Bytes 0 and 0xFF never split the value, whatever the table holds. For a loop-id entry, 19
    // becomes target 2 and LUN 3.
    if (a != 0 && a != 0xFF && p.second == ALPA_LOOPID_TARG) {
        *targ = lunval / 8;
        *lun = lunval % 8;
    } else {
        *targ = p.second;
        *lun = lunval;
    }
}

int cfg_unitkind(int uid) {
    const int dt = cmdunit_datatype_uid(uid);
    const int rt = cmdunit_raidtype_uid(uid);
    if (dt == 0 || dt == 2) return rt >= 3 ? 1 : 0;
    // Data type 1 or 3 has no answer 0: raidtype 5 gives -1 here, but 1 with data type 0.
    if ((dt == 1 || dt == 3) && rt >= 7) return 1;
    return -1;
}
