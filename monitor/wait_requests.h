// Wait requests: class 11 (L_WTEVT) from a command, and the remote wait that
// one instance forwards to its partner (R_WTEVT, answered by R_WTEVT_ACK).
// A volume check is answered at once; a wait is served by the instance whose
// volumes are the expected side (P-VOL, or S-VOL for sub-functions 12 and
// 15): it polls them itself (local state 3, or state 2 for a partner's
// request); the other instance forwards the request and waits for the
// partner's answer (states 1 and 4).
//
// Handles: every wait handle sits on one queue with a handle number of its
// own; the number, never an address, is what travels in a datagram and is
// looked up when the answer comes back. A handle has at most one armed
// timer. Handles of states 1, 3 and 4 check at each timer that their command
// still runs, and are released when it does not.
//
// Every deferred reply goes to the command's socket as the kernel reported it
// (the copy of the request), every remote answer to the UDP source of the
// partner's request.
#pragma once

#include <cstdint>

#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"

enum : int {
    MON_MAXLWAIT = 1024,    // local wait handles (states 1, 3, 4)
    MON_MAXRWAIT = 1024,    // partners' wait handles (state 2)
    MON_DEFINTERVAL = 300,  // ticks between polls for an interval of -1
    MON_CMDIOE_RETRY = 20,  // ticks before the next host after EX_CMDIOE
};

// Wait-handle states.
enum : int { W_LRESPW = 1, W_RWAIT = 2, W_LPOLL = 3, W_LRWAIT = 4 };

// The L_WTEVT handler: the request as the reply, or null when a wait handle
// took it.
cm_msghdr* mon_lwtevt(cm_msghdr* req, uint32_t value);
// The R_WTEVT handler (partner side): the datagram as the answer, or null for
// a duplicate.
cmr_msghdr* mon_rwtevt(cmr_msghdr* msg, uint64_t hdl, int fromhere);
// The R_WTEVT_ACK handler (asking side): null (the reply goes to the command).
// Only a handle that asked a partner, with the version of its last send, takes
// an answer; any other is refused with a log line and left as it was.
cmr_msghdr* mon_rwtevtack(cmr_msghdr* msg, uint64_t hdl, int fromhere);

// Wait handles on the queue, by state (0: all) (tests).
int mon_nwaits(int state);
// Tests only: releases every handle and cancels its timer.
void mon_waitreset();
