// Whether the command behind a stored request still runs: its socket (the
// kernel-reported sender kept in the request's header) must still accept a
// connection. Deferred answers (event readers, wait handles) check it so that
// a command stopped with Ctrl-C does not keep the arrays polled for it.
#pragma once

#include <sys/types.h>

#include "protocol/local_messages.h"

// The process id in the sender's socket name: the decimal number after its
// last "_"; 0 when there is none.
int mon_clientpid(const cm_msghdr* req);

// 1 when the sender of req can no longer be reached, else 0.
int mon_clientgone(const cm_msghdr* req);

// Under TULVM_EVERYCLI every user of the host is a client, but root and the
// instance's own user must always find room in the tables the commands fill:
// users other than those two together hold at most a table's size less
// 1/MON_SHARERESERVE of it.
enum : int { MON_SHARERESERVE = 8 };
struct mon_share {
    int others;  // entries held by users other than root and the instance's user
};
// Takes an entry of a table of size entries for a request of uid: 1 when it
// counts as another user's, 0 for root or the instance's (effective) user, -1
// when the other users' share is used up (nothing counted).
int mon_sharetake(mon_share* s, int size, uid_t uid);
// Gives back an entry; taken is what mon_sharetake returned for it.
void mon_sharegive(mon_share* s, int taken);
