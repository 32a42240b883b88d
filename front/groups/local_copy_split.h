// The split of a local-copy group and the create with split (operation
// type 12). Without request flag 0x10 it splits the pairs of the group from
// the P-VOL side; with it ("twinform -split") it also makes new pairs of the
// simplex volumes named as P-VOL and splits them in the same request. Devices
// of consistency groups on local-copy instances are collected and sent after
// the loop without a Q-Marker commit; then the routine waits until the
// devices are PSUS or COPY.
//
// The first create "-split" sets request flag 0x40 (the split carries the
// request's copy pace), and the LDEV group check may rewrite rq_side and
// clears rq_ldevgrp: all three stay in the caller's request. The first
// failing device ends the loop; a collected batch is sent only when none
// failed.
#pragma once

struct pairop_req;

int pairop_createsplit(const char* cmd, pairop_req* req);
