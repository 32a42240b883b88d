// Instance queries (class 1 L_QRY1, answered by this instance; class 2
// L_RQRY1, the same body passed on to the next remote instance of a group as
// R_QRY1 and its answer handed back). The remote-instance cursor (168) is
// the 1-based position of the remote instance last asked in the group's
// list; a forwarded query waits on a query handle whose number, never an
// address, identifies it in the datagram.
#pragma once

#include <cstdint>

#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"

enum : int {
    MON_MAXQUERIES = 1024,  // forwarded queries waiting at one time
};

// The L_QRY1 / L_RQRY1 handler: the request as the reply, or null while
// forwarded.
cm_msghdr* mon_lqry1(cm_msghdr* req, uint32_t value);
// The R_QRY1 handler (remote side): the datagram as the answer.
cmr_msghdr* mon_rqry1(cmr_msghdr* msg, uint64_t hdl, int fromhere);
// The R_RQRY1A handler (asking side): null.
cmr_msghdr* mon_rqry1a(cmr_msghdr* msg, uint64_t hdl, int fromhere);

// Forwarded queries waiting (tests).
int mon_nqueries();
// Tests only: releases every query handle and cancels its timer.
void mon_qryreset();
