// The status check of a volume-check or wait request: reads the pair status
// of every volume the request names (one pair volume, or every volume of the
// group), checks that they agree with each other and with the partner side,
// and records in the request what it found.
//
// Volume status on input: 0 a fresh request; 1, 2, 3 the partner side's
// attribute; 255 a poll of a waiting request (it resumes at the request's
// device cursor). On output 1..3 the first volume's attribute, 4 pair
// combination error, 5 status read failed, 6 volumes disagree, 7 no volume,
// 8 a device without a usable LDEV.
#pragma once

#include "protocol/local_messages.h"

// Expected attribute of a request: 3 (S-VOL) for sub-functions 12 and 15,
// else 2 (P-VOL).
int mon_expattr(int32_t subfn);

// 0, or -20 / -40 / -42 (volumes disagree), -21 (pair combination), -9 (no
// volume), -29 (no usable LDEV), -3 (cursor names nothing) or the status
// read's code; the output fields of w are set.
int mon_waitstat(wtevt_req* w);
