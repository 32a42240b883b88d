// The instance's answers to class 9 (L_RDEVT): questions about monitored
// volumes, units and groups, device-file registration, and event reads. An
// event read waits on the reader queue of its copy kind until a poll of that
// kind delivers (mon_sendevt): one reply per event, sent to the reader's
// socket as the kernel reported it.
//
// Cursors in the messages are positions (monitor/device_walk.h): the volume
// cursor (168) of EVT_STATUS / EVT_TARGET holds the 1-based position of the
// group in its high 32 bits and of the device in the group in its low 32
// bits; the group cursor (160) of EVT_GETGRPVERALL is the 1-based position
// of the next group entry.
#pragma once

#include <cstdint>

#include "monitor/monitor_table.h"
#include "protocol/local_messages.h"

enum : int {
    MON_MAXREADERS = 1024,  // queued event reads per kind; more answer -11
};

// The L_RDEVT handler: the request itself as the reply, or null when it was
// queued as an event reader.
cm_msghdr* mon_rdevt(cm_msghdr* req, uint32_t value);

// Delivers the kind's events to its queued readers (after each poll of the
// kind). Readers whose command is gone are dropped. 0.
int mon_sendevt(mon_state* s);

// Queued readers of a kind (tests, and the poll's check).
int mon_nreaders(int kind);

// Tests only: frees every queued reader.
void mon_evtreset();
