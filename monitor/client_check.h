// Whether the command behind a stored request still runs: its socket (the
// kernel-reported sender kept in the request's header) must still accept a
// connection. Deferred answers (event readers, wait handles) check it so that
// a command stopped with Ctrl-C does not keep the arrays polled for it.
#pragma once

#include "protocol/local_messages.h"

// The process id in the sender's socket name: the decimal number after its
// last "_"; 0 when there is none.
int mon_clientpid(const cm_msghdr* req);

// 1 when the sender of req can no longer be reached, else 0.
int mon_clientgone(const cm_msghdr* req);
