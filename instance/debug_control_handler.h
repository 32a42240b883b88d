// The debug-control exchange (local class 10), instance side: the handler
// and the instance's shutdown. Sub-operations that change the instance (3, 4,
// 5, 7, 9, 10, 11) are carried out only for a sender whose kernel-reported
// uid is 0 or the instance's own; any other sender gets return code -1 (the
// common reply fields are still filled). mgr_sigexit is the instance's inline
// shutdown and termination handler.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/instance_values.h"
#include "protocol/debug_message.h"

// dg_mgr, the instance side's state, is in platform/instance_values.h.

// The class-10 handler. msg holds a whole 696-byte request; value is the one
// the dispatcher received with it; senderuid is the kernel-reported uid of the
// sender. Fills the common reply fields (process id, lowest micro version,
// log directory, target-numbering mode, unit count, flags), carries out the
// sub-operation and sets the reply header's value, return code (0; -1 for a
// sub-operation outside 1..11 or a changing one refused by the uid rule) and
// data length. Returns msg, the reply to send; returns null for an accepted
// shutdown (5): the reply has then been sent and the termination signal
// raised.
dbg_msg* mgr_debugf(dbg_msg* msg, uint32_t value, uid_t senderuid);

// The dispatch-table entry of class 10 (transport/instance_endpoint.h signature): takes
// the sender's uid from the kernel-reported credentials of the request being
// dispatched (none: refused for changing sub-operations) and runs mgr_debugf.
// A request whose data length is not 568 is answered with return code -1.
struct cm_msghdr;
cm_msghdr* mgr_debugent(cm_msghdr* req, uint32_t value);
// Registers mgr_debugent for class 10 (cm_entf). 0 or -1.
int mgr_debugreg();

// 1 when a sender with this uid may change the instance (uid 0 or the
// instance's own effective uid).
int mgr_dbgallowed(uid_t senderuid);

// Signal 0: inline shutdown ("TULVM Inline Shutdown\n", endpoints, debug
// package and start-up log closed), returns 0. Another signal while shutting
// down: only "Received signal(SIG=%d) on Shutting down\n". Otherwise
// "Received signal(SIG=%d)\n", the same closing, the handlers reset and the
// signal raised again. errno is kept.
int mgr_sigexit(int sig);

// mgr_sigexit in the shape of a signal handler (setsigs / sigaction).
void mgr_sigfn(int sig);
