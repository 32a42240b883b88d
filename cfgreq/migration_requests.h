// Migration requests of a modular array to its successor (MIG_XH2PQ,
// sub-code 0x19): the query or check of the migration's state, and the
// temporary IP addresses used while it runs.
#pragma once

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_MIGMAXADDR = 8,
};

// The query that ctx->hgkind selects: 0xB check, 3 enabled, 0xE finished (or
// restore finished with opt2 bit 0x400 and modebyte 1). The reply into data,
// srvserial, unitecho; 0, -8 (nothing sent) for another kind, or the
// request's code, logged as "[%s] L_CMD(GET_CLI_PARAM/MIG_XH2PQ/<query>) ...".
int lcmd_getcli_mig_xh2pq(lcmd_res* res, const char* caller);
// rserial and tmpaddrcnt entries of {selector, family, address}; check-only
// mode applies. -3 (nothing sent) for a count outside 0..8 or an address
// text that does not parse (logged by the parser with the label
// "temporary IP address [<i + 1>]").
int lcmd_setcli_mig_xh2pq(lcmd_res* res, const char* caller);
