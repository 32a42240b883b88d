// The P-VOL behind a local-copy S-VOL: a pair-status read that, when the
// volume turns out to be an S-VOL, asks the same array for the pair status of
// its P-VOL at each MU number until the pair whose S-VOL is this volume
// answers.
#pragma once

#include "protocol/command_bodies.h"

// req: a pair-status request (its code is set to SHOWPAIR) as for tulvwrrdreq
// (transport/request_path.h). The status read runs first; its answer is the
// result unless the request's flag byte has bit 0 (local copy) and the answer
// names a paired S-VOL. Then the P-VOL (the answer's LDEV at data bytes 92-93,
// path at 96-99) is read at MU (byte 51 - 1, or 0) .. the unit's maxkesp - 1,
// each read traced as "[TULVWRRDP] searching mu:%d.\n" at level 4; the first
// P-VOL answer naming the same S-VOL LDEV (bytes 94-95) replaces the request's
// data area, keeping the S-VOL's texts (297, 329, 361), its bytes 122, 296,
// 425-435 and lb_stat. Data bytes 434-435 hold the unit's micro version bytes
// after every answered status read.
// Results: 0; the status read's result; EX_CMDRJE with the refused search's
// record at data bytes 464-511; another search failure as it came;
// EX_ENODEV with "tulvwrrdp():Not Found P-VOL LU.:\n" logged when no MU
// holds the P-VOL.
int tulvwrrdp(lcmd_body* req, int size);
