// The requests by which the configuration reader completes the configuration
// from the arrays (virtual storage machines, LDEV groups and copy groups, the
// LDEV mapping of the devices): one builder of the request body, the rule
// that turns an array's AL-PA byte and LUN into a target id and LUN, and the
// one seam through which every such request is sent, so that tests can
// answer them from a script.
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"

// Size of a request counted from its command code (the whole body).
enum : int { CFGREQ_SIZE = 596 };

// The request functions. Each takes a whole request body and the size counted
// from its command code; 0 or a negative EX_ code, the answer in the data area.
struct cfg_arrayreq {
    int (*wrrdreq)(lcmd_body* req, int size);      // unit id in lb_unit (tulvwrrdreq)
    int (*wrrdsel)(lcmd_body* req, int size);      // unit index in lb_unit (tulvwrrdsel)
    int (*getportflag)(lcmd_body* req, int size);  // port probe (tulvgetportflag)
};
// Installs fns (copied); null restores the request path.
void cfg_setarrayreq(const cfg_arrayreq* fns);
const cfg_arrayreq& cfg_getarrayreq();

// A cleared request: code, serial (196), port (204), target (208), MU field
// (216), LDEV field (220), mode (228) and unit (232); every other field 0.
void cfgreq_init(lcmd_body* b, uint8_t code, int32_t serial, int32_t port, int32_t targ,
                 int32_t mun, uint16_t ldev, int32_t mode, int32_t unit);

// Target id and LUN of a LUN value lunval that the array reports behind a
// port whose AL-PA byte is alpa (-1 counts as 0xFF), by the table of the
// instance's target-numbering mode: with a real AL-PA of the loop-id table,
// target lunval / 8 and LUN lunval % 8; otherwise the table's target (-1 for
// a byte the table does not hold) and lunval.
void cfg_alpatarg(int32_t alpa, int32_t lunval, int32_t* targ, int32_t* lun);

// The array generation of a unit id: 1 newer (data type 0 or 2 with raidtype
// 3 or more, data type 1 or 3 with raidtype 7 or more), 0 older (data type 0
// or 2 with raidtype below 3), -1 neither.
int cfg_unitkind(int uid);
