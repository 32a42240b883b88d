// Pair status, LDEV information and remote configuration of one device of
// an open group context, read from the instances into the device record:
//   lcmd_showpair / lcmd_showpairp / rcmd_showpair / rcmd_showpairp
//       pair status of the local / remote volume (SHOWPAIR 0x20, SHOWPAIRP
//       0x21 for an MU-qualified query)
//   lcmd_getldev / rcmd_getldev    LDEV information (GETLDEV 0xA0)
//   rrdcfg_getdev                  the partner instance's configuration entry
//                                  of the device (R_RDCFG), remote node list
// Each is one exchange (cm_sndrcv), not retried. A failure is logged with
// the request's name ("[%s] L_CMD(SHOWPAIRP) ERROR :rc = %d\n" ...) and
// returned, the record left as it was. A reply that passes is decoded as it
// stands; the consistency checks judge the values. Decoding never reads or
// writes outside the reply's data area or the record's fields: a raw status
// outside 0..14 gets status group -1, an LDEV count above 232 is kept as
// sent but names no more than the block's 232 LDEV numbers.
#pragma once

#include <cstdint>

#include "pairops/group_context.h"
#include "protocol/command_bodies.h"

enum : int {
    PAIRQ_MAXLDEVS = 232,  // LDEV numbers a GETLDEV block holds
};

int lcmd_showpair(pairgrp* g, int i);
int lcmd_showpairp(pairgrp* g, int i);
int rcmd_showpair(pairgrp* g, int i);
int rcmd_showpairp(pairgrp* g, int i);
int lcmd_getldev(pairgrp* g, int i);
int rcmd_getldev(pairgrp* g, int i);
int rrdcfg_getdev(pairgrp* g, int i);

// Devices 0, 1, ... in turn; the first non-zero result, or 0.
int lcmd_showpair_all(pairgrp* g);
int rcmd_showpair_all(pairgrp* g);
int lcmd_getldev_all(pairgrp* g);
int rrdcfg_getdev_all(pairgrp* g);
int rcmd_getldev_all(pairgrp* g);

// The first LDEV number of side s's LDEV information (big-endian bytes 2-3),
// or 0 when the block names none.
uint16_t pairside_firstldev(const pairside& p);

// The k-th LDEV number of side s's LDEV information, or -1 when k lies
// beyond the block's count or its 232 numbers.
int32_t pairside_ldevno(const pairside& p, int k);

// Decoders of a reply body into side s of device i (exposed for tests).
enum : int {
    PAIRQ_ADDRROWS = 1,  // decode data bytes 18-19 and 96-99
    PAIRQ_MUECHO = 2,    // the P forms' MU echo
};
void pairq_decode_showpair(pairgrp* g, int i, int s, const lcmd_body& b, int form);
void pairq_decode_getldev(pairgrp* g, int i, int s, const lcmd_body& b);
