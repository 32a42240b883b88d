// The P-VOL search over MU numbers (see pvol_search.h).
#include "transport/pvol_search.h"

#include <algorithm>
#include <cstring>

#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"
#include "transport/request_path.h"

namespace {

// Every L_CMD that reads a local-copy S-VOL searches again: the line goes by
// the rate of its unit.
dg_logratekeyed notfound_rate;

constexpr int MAXMU = 256;  // the block carries the MU in one byte
constexpr int LOCALCOPY = 0x01;
constexpr int MICROVER = 434;

// Texts of the S-VOL's answer the P-VOL's answer does not replace: offset
// and the most characters kept (a NUL follows them).
struct keeptext {
    int off;
    int max;
};
constexpr keeptext kTexts[] = {{297, 31}, {329, 31}, {361, 63}};
// Single bytes and the run 425-435 (which ends in the micro version).
constexpr int kBytes[] = {122, 296};
constexpr int RUNFROM = 425, RUNTO = 435;

bool pvol_of(const uint8_t* d, const uint8_t* svol) {
    return d[SP_STATUS] != 0 && (d[SP_ROLE] & SP_ROLE_SVOL) == 0 &&
           std::memcmp(d + SP_SLDEV, svol + SP_SLDEV, 2) == 0;
}

// req's data area becomes the P-VOL's answer with the S-VOL's kept fields.
void take(lcmd_body* req, const lcmd_body& found) {
    uint8_t first[LCMD_DATASIZE];
    std::memcpy(first, req->lb_data, sizeof first);
    const uint8_t stat = req->lb_stat;
    *req = found;
    uint8_t* d = req->lb_data;
    for (const keeptext& t : kTexts) {
        const size_t n = strnlen(reinterpret_cast<const char*>(first + t.off), t.max);
        std::memset(d + t.off, 0, t.max + 1);
        std::memcpy(d + t.off, first + t.off, n);
    }
    for (int b : kBytes) d[b] = first[b];
    std::memcpy(d + RUNFROM, first + RUNFROM, RUNTO - RUNFROM + 1);
    req->lb_stat = stat;
}

}  // namespace

int tulvwrrdp(lcmd_body* req, int size) {
    const lcmd_body asked = *req;
    req->lb_opcode = SHOWPAIR;
    if (int rc = tulvwrrdreq(req, size); rc != 0) return rc;
    const uint8_t* mv = cmdunit_microver_uid(asked.lb_unit);
    req->lb_data[MICROVER] = mv[0];
    req->lb_data[MICROVER + 1] = mv[1];
    const uint8_t* d = req->lb_data;
    if ((req->lb_flags & LOCALCOPY) == 0 || d[SP_STATUS] == 0 || (d[SP_ROLE] & SP_ROLE_SVOL) == 0)
        return 0;

    const int from = d[SP_MUHINT] != 0 ? d[SP_MUHINT] - 1 : 0;
    const int to = std::min<int32_t>(cmdunit_maxkesp_uid(asked.lb_unit), MAXMU);
    for (int mu = from; mu < to; ++mu) {
        lcmd_body s = asked;
        s.lb_opcode = SHOWPAIRP;
        s.lb_port = d[SP_PPATH];
        s.lb_targ = d[SP_PPATH + 1];
        s.lb_lun = d[SP_PPATH + 2] | (d[SP_PPATH + 3] << 8);
        s.lb_mun = mu;
        s.lb_ldev = static_cast<uint16_t>(lb_getbe(d + SP_PLDEV, 2));
        s.lb_ftbl = 100;
        std::memset(s.lb_data, 0, sizeof s.lb_data);
        if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[TULVWRRDP] searching mu:%d.\n", mu);
        const int rc = tulvwrrdreq(&s, size);
        if (rc == EX_CMDRJE) {
            std::memcpy(req->lb_data + LB_DATA_INFO, s.lb_data + LB_DATA_INFO,
                        int{LCMD_DATASIZE} - int{LB_DATA_INFO});
            return rc;
        }
        if (rc != 0) return rc;
        if (pvol_of(s.lb_data, d)) {
            take(req, s);
            return 0;
        }
    }
    dg_logratefby(&notfound_rate, dg_logunitkey(asked.lb_unit),
                  "tulvwrrdp():Not Found P-VOL LU.:\n");
    return EX_ENODEV;
}
