// The pair-operation request: what a takeover or takeoff step asks of the
// pair-operation engine (one group, or one pair volume of it), handed to the
// dispatcher (front/groups/pair_dispatch.h) and kept by the group context (pg_req)
// while the group routine runs. The caller owns the record, zeroes it once
// and changes it field by field from step to step; the routines change some
// fields too, and the caller's next request sees those changes.
//
// A cascaded operation (types 101 and above) is given an array of two
// requests: the second describes the cascaded group.
#pragma once

#include <cstdint>

struct usrauth_rec;

// rq_flags bits.
enum : uint32_t {
    RQF_TARGETS = 0x7,        // the command's target bits, not read here
    RQF_BUILDONLY = 0x8,      // state changes and orders built, not sent
    RQF_PRIMARY = 0x10,       // create with a designated primary side
    RQF_FENCE = 0x20,         // rq_fence given
    RQF_PACE = 0x40,          // rq_pace given
    RQF_LOCALONLY = 0x200,    // local side only; status queries in the MU form
    RQF_LCRESYNC = 0x400,     // local-copy resync
    RQF_P97 = 0x800,          // rq_p97 sent in the create request
    RQF_CTGID = 0x1000,       // rq_ctgid holds a designated consistency-group id
    RQF_P98 = 0x2000,         // rq_p98 sent
    RQF_CTGOP = 0x4000,       // consistency-group operation
    RQF_SPLITMODE = 0x40000,  // rq_smode, rq_smu, rq_sname in force
    RQF_OTIME = 0x80000,      // rq_otime, rq_ot1, rq_ot2 sent
    RQF_JP = 0x100000,        // rq_jp given
    RQF_JS = 0x200000,        // rq_js given
    RQF_PID = 0x400000,       // rq_pid sent
};

// rq_kind.
enum : int32_t {
    RQK_GROUP = 1,   // the whole group
    RQK_VOLUME = 2,  // the one pair volume in rq_pairvol
};

// rq_fence: fence levels.
enum : int32_t {
    FENCE_NEVER = 0,
    FENCE_STATUS = 1,
    FENCE_DATA = 2,
    FENCE_ERROR = 3,
    FENCE_ASYNC = 4,
};

// rq_side.
enum : int32_t {
    RQS_NONE = 0,
    RQS_LOCAL = 1,   // the local volume is (or becomes) the P-VOL
    RQS_REMOTE = 2,  // the remote volume is
};

// rq_type: operation types, and the routine of each (front/pair_dispatch).
enum : uint32_t {
    RQT_CREATE = 1,
    RQT_CREATE_NOCOPY = 2,
    RQT_RESYNC = 3,
    RQT_SPLIT_P = 5,
    RQT_SPLIT = 6,
    RQT_SPLIT_RW = 7,
    RQT_DELETE_S = 8,
    RQT_DELETE_R = 9,
    RQT_LSPLIT = 11,
    RQT_CREATESPLIT = 12,
    RQT_PVOL_PSUE = 13,
    RQT_SWAP_P = 14,
    RQT_SWAP_S = 15,
    RQT_SPLIT_SSWS = 16,
    RQT_SWAP_SUSPEND = 17,
    RQT_SPLIT_RB = 23,
    RQT_CREATE3 = 24,
    RQT_SPLIT_P2 = 25,
    RQT_CASCADE = 100,  // a cascaded type is the plain type plus this
    RQT_MAX = 125,
};

struct pairop_hard {
    uint8_t hd_bytes[6];  // replace the device's values under flags 0x1000000,
                          // 0x2000000, 0x4000000, 0x8000000, 0x40000000, 0x10000000
    uint8_t hd_grp1[6];
    uint8_t hd_grp2[6];
    uint8_t hd_mask;
    uint32_t hd_value;
};

struct pairop_req {
    int32_t rq_family;            // 1 create, 2 split, 3 resync; read by nobody here
    uint32_t rq_flags;            // RQF_*
    uint32_t rq_type;             // RQT_*
    int32_t rq_kind;              // RQK_*
    uint8_t rq_mode;              // bit 0: local-copy operation
    const usrauth_rec* rq_units;  // unit authentication table, or null
    int32_t rq_mu;                // -1 none; 0..63 local-copy MU; 64 + n remote-copy MU n
    char rq_group[32];
    char rq_pairvol[64];  // empty for the whole group
    char rq_ldevgrp[60];  // designated LDEV group name, empty for none
    int32_t rq_msgflag;
    int32_t rq_side;   // RQS_*
    int32_t rq_fence;  // FENCE_*
    uint8_t rq_pace;   // 128 + pace
    uint16_t rq_posbase;
    uint8_t rq_p97;
    int32_t rq_waitticks;  // -1 none
    int32_t rq_ctgid;      // with RQF_CTGID
    uint8_t rq_p98;
    pairop_hard rq_hard;
    uint8_t rq_mmode;  // 3 "ov"
    uint8_t rq_jp;     // with RQF_JP
    uint8_t rq_js;     // with RQF_JS
    uint8_t rq_pid;    // with RQF_PID
    int16_t rq_otime;  // with RQF_OTIME
    uint8_t rq_ot1, rq_ot2;
    uint8_t rq_smode;  // with RQF_SPLITMODE: 1, or 2 ("-mscas")
    uint8_t rq_smu;
    char rq_sname[32];
    uint8_t rq_p121;
    uint8_t rq_p74;
};
