// Journal-group information by journal id.
#include "pairops/journal_queries.h"

#include <cstring>

#include "cfgreq/request_frame.h"
#include "protocol/command_bodies.h"

int lcmd_getjnlginfo(pairdev* rec, int jnlid, int mu, int unit, const char* cmd) {
    lcmd_spec sp{};
    sp.path = "GETJNLGINFO";
    sp.opcode = 0x80;
    sp.serial = -1;
    sp.page = mu;
    sp.ldev = static_cast<uint16_t>(jnlid);
    sp.flags = 0;
    sp.ftbl = -1;
    sp.unit = unit;
    sp.mu = 0xFF;
    sp.ext = rec->pd_map.ext;
    lcmd_msg m;
    lcmd_build(&m, &sp);
    rec->pd_map.ext = 0;
    const int rc = lcmd_finish(&m, &sp, cmd, nullptr);
    if (rc < 0) return rc;
    const lcmd_body& b = m.lm_body;
    pairside& p = rec->pd_side[PS_L];
    p.serial = b.lb_serial;
    p.repser = b.lb_serial;
    rec->pd_map.srvserial = b.lb_serial;
    p.jnlword = static_cast<int32_t>(lb_getbe(b.lb_data + 504, 2));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&b);
    p.maxmu_rc = raw[112];
    p.maxmu_lc = raw[113];
    p.mudata = b.lb_mu;
    memcpy(p.jnlinfo, b.lb_data, sizeof p.jnlinfo);
    p.repunit = unit;
    return 0;
}
