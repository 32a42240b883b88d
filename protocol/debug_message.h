// The debug-control message, local class 10 (L_DEBUG): 696 bytes, request and
// reply in one layout, the reply written over the request. A command sends it
// to learn the instance's log directory, trace control, target-numbering mode,
// unit count and flags (sub-operation 1), and a maintenance command uses the
// other sub-operations to steer the instance's diagnostics and devices.
// Integers are in host byte order (local messages never leave the host).
//
// Offsets below are those of the whole message; the body starts at 128,
// behind the local message header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/local_messages.h"

enum : int {
    DBG_MSGSZ = L_DEBUG_SIZE,  // total size, header included
    DBG_HDRSZ = CM_HDRSIZE,    // local message header
    DBG_BODYSZ = 568,       // data length of request and reply
    DBG_DEVNAMESZ = 64,     // command-device name field
    DBG_GRPNAMESZ = 32,     // group name field
    DBG_RMTADDRSZ = 64,     // remote instance address text field
    DBG_RMTSERVSZ = 32,     // remote instance service text field
    DBG_LOGDIRSZ = 256,     // log directory field
};

// Sub-operations.
enum : int32_t {
    DBG_GETCTRC = 1,   // read trace control and wrap state for commands
    DBG_GETMTRC = 2,   // read the instance's live trace control and wrap state
    DBG_SETCTRC = 3,   // replace the copies for commands (changes the instance)
    DBG_SETMTRC = 4,   // replace the instance's live trace control (changes)
    DBG_SHUTDOWN = 5,  // shut the instance down (changes)
    DBG_GETDEV = 6,    // name and instance counts of a unit's device in use
    DBG_RESELDEV = 7,  // reselect a unit's command device (changes)
    DBG_GETRMT = 8,    // a group's current remote instance
    DBG_SWITCHRMT = 9, // switch a group's remote instance (changes)
    DBG_SETEIO = 10,   // make every later command-device I/O fail (changes)
    DBG_DETACH = 11,   // release every unit's own LBA (changes)
};

// The instance flags of the reply (DBG_IF_*) are in platform/instance_values.h.

// Body of the message (message offset = body offset + 128).
struct dbg_body {
    int32_t subop;                    // 128 request: 1..11
    int32_t pid;                      // 132 reply: process id of the instance
    uint32_t mver;                    // 136 reply: lowest micro version (16 bits)
    char devname[DBG_DEVNAMESZ];      // 140 reply of 6, 7
    char grpname[DBG_GRPNAMESZ];      // 204 request of 8, 9
    char rmtaddr[DBG_RMTADDRSZ];      // 236 reply of 8, 9
    char rmtserv[DBG_RMTSERVSZ];      // 300 reply of 8, 9
    char logdir[DBG_LOGDIRSZ];        // 332 reply: log directory of the instance
    dg_trcctl trcctl;                 // 588 reply of 1, 2; request of 3, 4
    dg_trcwrap trcwrap;               // 660 reply of 1, 2; request of 3
    int32_t fctblno;                  // 668 reply: target-numbering mode 0..4
    int32_t nuid;                     // 672 reply: number of unit ids
    int32_t unitid;                   // 676 request of 6, 7
    uint32_t flags;                   // 680 reply: instance flags
    int32_t attinst;                  // 684 reply of 6, 7
    int32_t usedinst;                 // 688 reply of 6, 7
    int32_t sameinst;                 // 692 reply of 6, 7
};

// The whole message: the local message header, then the body.
struct dbg_msg {
    cm_msghdr hdr;
    dbg_body body;
};

#define DBG_OFF(f) (DBG_HDRSZ + offsetof(dbg_body, f))
static_assert(sizeof(dbg_body) == DBG_BODYSZ);
static_assert(sizeof(dbg_msg) == DBG_MSGSZ);
static_assert(offsetof(dbg_msg, body) == 128);
static_assert(DBG_OFF(subop) == 128);
static_assert(DBG_OFF(pid) == 132);
static_assert(DBG_OFF(mver) == 136);
static_assert(DBG_OFF(devname) == 140);
static_assert(DBG_OFF(grpname) == 204);
static_assert(DBG_OFF(rmtaddr) == 236);
static_assert(DBG_OFF(rmtserv) == 300);
static_assert(DBG_OFF(logdir) == 332);
static_assert(DBG_OFF(trcctl) == 588);
static_assert(DBG_OFF(trcwrap) == 660);
static_assert(DBG_OFF(fctblno) == 668);
static_assert(DBG_OFF(nuid) == 672);
static_assert(DBG_OFF(unitid) == 676);
static_assert(DBG_OFF(flags) == 680);
static_assert(DBG_OFF(attinst) == 684);
static_assert(DBG_OFF(usedinst) == 688);
static_assert(DBG_OFF(sameinst) == 692);
static_assert(offsetof(dg_trcctl, level) == 4 && offsetof(dg_trcctl, mask) == 5);
static_assert(offsetof(dg_trcwrap, limit) == 4);
#undef DBG_OFF

// Copies a text field that may lack its terminator: at most srcsz bytes are
// read and dst always ends in a NUL within dstsz.
inline void dbg_copytext(char* dst, size_t dstsz, const char* src, size_t srcsz) {
    if (!dst || dstsz == 0) return;
    size_t n = strnlen(src, srcsz);
    n = std::min(n, dstsz - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}
