// The pair-status answer: the data area an array returns for SHOWPAIR (code
// 32; codes 33 and 34 travel as 32). The array (arraysim) writes it, the
// monitor reads it; both use these offsets and the readers' derived values.
// Multi-byte values are big-endian (lb_getbe / lb_putbe).
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"

enum : uint8_t {
    SHOWPAIR = 32,   // code of a status read
    SHOWPAIRP = 33,  // the P-VOL of a local-copy S-VOL (sent as 32)
    SHOWPAIRS = 34,  // the S-VOL of a local-copy P-VOL (sent as 32)
};

// Request length the monitor hands the request path with a status read.
inline constexpr int SHOWPAIR_REQLEN = 436;

// Data-area offsets of the answer.
enum : int {
    SP_STATUS = 0,    // raw pair status 0..14
    SP_ROLE = 1,      // bit SP_ROLE_SVOL: the volume is the S-VOL
    SP_LDEVLOW = 2,   // LDEV low byte (at 3 for an S-VOL with a status other than 0)
    SP_PSERIAL = 6,   // 12 EBCDIC digits: serial of the P-VOL's array
    SP_SSERIAL = 20,  // 12 EBCDIC digits: serial of the S-VOL's array
    SP_PACE = 40,     // 128 + copy pace
    SP_ASYNC = 42,    // SP_ASYNC_FENCE, SP_ASYNC_JNL
    SP_CTGID = 43,
    SP_FENCE = 46,   // SP_FENCE_DATA, SP_FENCE_STATUS
    SP_MUHINT = 51,  // n > 0: the P-VOL's MU is n - 1
    SP_PLDEV = 92,   // 2 bytes: LDEV of the P-VOL
    SP_SLDEV = 94,   // 2 bytes: LDEV of the S-VOL
    SP_PPATH = 96,   // port, target, LUN (2 bytes, low byte first) of the P-VOL
    SP_SPATH = 100,  // the same of the S-VOL
    SP_PDUB = 104,   // bits SP_PDUB_BITS: status 10
    SP_FLAGS = 105,  // SP_FL_*
    SP_MNEC = 108,   // validation counters, 4 bytes each
    SP_SCEC = 112,
    SP_BNEC = 116,
    SP_RCPY = 120,  // bit SP_RCPY_BIT: status 1 reads as 11
    SP_CFEC = 124,
    SP_STATDV = 128,  // three 4-byte values
    SP_JNLID = 160,
    SP_MINAP = 161,   // paths + 1; 0 none
    SP_PIDENT = 216,  // 14 bytes: identity of the P-VOL (220-223 non-zero)
    SP_SIDENT = 232,  // 14 bytes: identity of the S-VOL
    SP_IDENTSZ = 14,
};

enum : uint8_t {
    SP_ROLE_SVOL = 0x80,
    SP_ASYNC_FENCE = 0x80,
    SP_ASYNC_JNL = 0x01,
    SP_FENCE_DATA = 0x40,
    SP_FENCE_STATUS = 0x04,
    SP_PDUB_BITS = 0xC0,
    SP_RCPY_BIT = 0x01,
    SP_FL_BLOCKED = 0x01,
    SP_FL_SIDEFILE = 0x02,
    SP_FL_TYPE1 = 0x10,  // copy type: YJ (remote copy) / WZ (local copy)
    SP_FL_TYPE2 = 0x20,  // copy type: OV (local copy)
};

// Raw statuses with a name of their own in the answer.
enum : int {
    SPST_SMPL = 0,
    SPST_COPY = 1,
    SPST_PAIR = 2,
    SPST_PSUS = 3,
    SPST_SSUS = 5,
    SPST_PSUE = 6,
    SPST_PDUB = 10,
    SPST_RCPY = 11,
    SPST_PFUL = 12,
    SPST_PFUS = 13,
    SPST_SSWS = 14,
    SPST_MAX = 14,
};

// Attributes of a volume.
enum : int { SPATTR_SMPL = 1, SPATTR_PVOL = 2, SPATTR_SVOL = 3 };

// Fence codes.
enum : int { SPFENCE_NEVER = 0, SPFENCE_STATUS = 1, SPFENCE_DATA = 2, SPFENCE_ASYNC = 4 };

// Status as every reader but the poll derives it: 10 when SP_PDUB has a bit
// of 0xC0, else 11 for a raw 1 with the RCPY bit, else the raw status.
inline int sp_status(const uint8_t* d) {
    if (d[SP_PDUB] & SP_PDUB_BITS) return SPST_PDUB;
    if (d[SP_STATUS] == SPST_COPY && (d[SP_RCPY] & SP_RCPY_BIT)) return SPST_RCPY;
    return d[SP_STATUS];
}
// Status as the poll derives it: the same without the PDUB bits.
inline int sp_pollstatus(const uint8_t* d) {
    if (d[SP_STATUS] == SPST_COPY && (d[SP_RCPY] & SP_RCPY_BIT)) return SPST_RCPY;
    return d[SP_STATUS];
}
// Attribute of a derived status: SMPL for 0, else S-VOL or P-VOL by the role bit.
inline int sp_attr(int status, const uint8_t* d) {
    if (status == SPST_SMPL) return SPATTR_SMPL;
    return (d[SP_ROLE] & SP_ROLE_SVOL) ? SPATTR_SVOL : SPATTR_PVOL;
}
// Fence code: 4 async, 2 data, 1 status, 0 never; + 10 for a journal fence.
inline int sp_fence(const uint8_t* d) {
    int f = SPFENCE_NEVER;
    if (d[SP_ASYNC] & SP_ASYNC_FENCE)
        f = SPFENCE_ASYNC;
    else if (d[SP_FENCE] & SP_FENCE_DATA)
        f = SPFENCE_DATA;
    else if (d[SP_FENCE] & SP_FENCE_STATUS)
        f = SPFENCE_STATUS;
    return (d[SP_ASYNC] & SP_ASYNC_JNL) ? f + 10 : f;
}
