// The instance's handler of local class 5 (L_CMD): a command's request for
// an array, carried out through the command-device request path and answered
// in place, so the reply is the request with the array's answer in its data
// area, the serving unit's serial at offset 196, its unit index at 232 and the
// path's result as return code (EX_CMDRJE with the refusal record in data
// bytes 464-511).
//
// Routing is one rule for every code (reqpath_readsanswer): a code whose
// answer the array gives back in the block is written and read back
// (tulvwrrdreq); any other code is written only (tulvwrtreq), where a refusal
// still answers EX_CMDRJE.
//
// A pair-status answer (SHOWPAIR, SHOWPAIRP) also names the volume as this
// instance's configuration does (instance/showpair_peer_names.h); a relayed
// R_CMD runs through here too, so the partner learns our names.
#pragma once

#include <cstdint>

struct cm_msghdr;

// The handler (register with cm_entf(L_CMD, ...)). A request whose data
// length is not that of an L_CMD body is answered as it came with return code
// -1; a unit id outside the configuration is answered EX_ENOUNT without I/O.
cm_msghdr* tulvmd_lcmd(cm_msghdr* req, uint32_t value);
