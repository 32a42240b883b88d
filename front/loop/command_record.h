// The command record of the pair-event commands (twinhold, twinwatch,
// twinprobe, twinfresh, twinseize, twindrain, twinshed) and the process-wide
// values beside it. Two records exist: the main record, and the second record
// that holds the second group of twinshed (-gs, -ds, -dgs). The init callback
// resets them, the option parser and the executor fill them, the command
// routines read them and the volume check writes its results back.
#pragma once

#include <cstddef>
#include <cstdint>

struct usrauth_rec;  // per-unit authentication record (config/)

// Command ids, selected by the program name.
enum ppevt_cmdid : int32_t {
    PPEVT_NONE = 0,
    PPEVT_HOLD = 1,   // twinhold: event wait
    PPEVT_WATCH = 2,  // twinwatch: event monitor
    PPEVT_PROBE = 3,  // twinprobe: volume check
    PPEVT_FRESH = 4,  // twinfresh: currency check
    PPEVT_SEIZE = 5,  // twinseize: takeover
    PPEVT_DRAIN = 6,  // twindrain: sync-point wait
    PPEVT_SHED = 7,   // twinshed: takeoff
};

// Option flags of ppevt_cmd::flags.
enum : uint32_t {
    PPEVT_F_GROUP = 0x1,            // -g, -gs; the executor after resolving -d
    PPEVT_F_DEVICE = 0x2,           // -d forms: a pair volume, drive or LDEV is named
    PPEVT_F_STATUS = 0x10,          // -s/-ss with statuses: the status mask is valid
    PPEVT_F_TIMEOUT = 0x20,         // -t
    PPEVT_F_REMOTE = 0x40,          // -c: check the remote volume
    PPEVT_F_SVOLTKO = 0x80,         // -S: S-VOL takeover
    PPEVT_F_ALLSND = 0x100,         // -allsnd
    PPEVT_F_RESEVT = 0x200,         // -resevt
    PPEVT_F_NOWAIT = 0x400,         // -nowait, -nowaits
    PPEVT_F_LOCAL = 0x800,          // -l (twinhold, twinseize)
    PPEVT_F_ENCOLD = 0x1000,        // twinprobe -s alone under USE_OLD_VCHK
    PPEVT_F_ENCODE = 0x2000,        // twinprobe -ss alone: return the encoded status
    PPEVT_F_QMARKER = 0x4000,       // -m
    PPEVT_F_FQ = 0x8000,            // -fq
    PPEVT_F_DEVGRP = 0x10000,       // -dg, -dgs: the device stands for its group
    PPEVT_F_SERLDEV = 0x20000,      // -d <Seq#> <ldev#>
    PPEVT_F_JP = 0x100000,          // -jp
    PPEVT_F_JS = 0x200000,          // -js
    PPEVT_F_SVOLSTOP = 0x400000,    // -SS
    PPEVT_F_SVOLSIDE = 0x10000000,  // -ss with statuses, -nowaits
};

// Target kinds of ppevt_cmd::tgtkind.
enum : int32_t {
    PPEVT_TGT_UNKNOWN = 0,  // a device named by -d alone, not yet resolved
    PPEVT_TGT_GROUP = 1,
    PPEVT_TGT_PAIRVOL = 2,  // group and pair volume
};

enum : int {
    PPEVT_GRPSZ = 32,           // group name field, at most 31 characters
    PPEVT_VOLSZ = 64,           // pair-volume field, at most 63 characters
    PPEVT_MUBITSZ = 9,          // 72 MU bits
    PPEVT_FORCEMU_REMOTE = 64,  // force MU / MU bit of remote-copy MU 0
    PPEVT_MAXLDEV = 65279,
    PPEVT_LOCALMU_MAX = 63,
    PPEVT_REMOTEMU_MAX = 3,
};

struct ppevt_cmd {
    int32_t cmdid;      // ppevt_cmdid
    uint32_t flags;     // PPEVT_F_*
    int32_t tgtkind;    // PPEVT_TGT_*
    uint8_t copymode;   // bit 0: local-copy (KESP) mode, clear: remote copy
    uint8_t dcopymode;  // bit 0: MU numbers of -d are local-copy MUs
    uint8_t fill0[2];
    usrauth_rec* authtbl;           // per-unit authentication table; main record only
    int32_t forcemu;                // -1 none; local 0..63; remote 64 + MU
    char group[PPEVT_GRPSZ];        // NUL-terminated
    char pairvol[PPEVT_VOLSZ];      // NUL-terminated: device name or drive text
    int32_t serial;                 // Seq# of the -d forms
    int32_t ldev;                   // LDEV# of the -d forms, 0..65279
    int32_t mun;                    // last MU read by -d (0 when none)
    uint8_t mubits[PPEVT_MUBITSZ];  // bit n: byte n/8, mask 1 << (n%8); 64+n remote MU n
    uint8_t fill1[3];
    int32_t unitid;     // -u; -1 none
    int32_t msgflag;    // 1; 0 after -nomsg
    uint32_t statmask;  // OR of the status bitmaps of -s/-ss
    int32_t timeout;    // ticks of 10 ms; -1 none
    int32_t interval;   // ticks of 10 ms; -1 none
    int32_t qminc;      // Q-Marker Inc# (first two hex digits of -m)
    uint32_t qmseq;     // Q-Marker Seq# (last eight hex digits of -m)
    // Results of the volume check.
    uint32_t statbits;  // raw pair statuses found (bit n = raw status n)
    uint8_t volstat;    // 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t fence;      // 0 NEVER, 1 STATUS, 2 DATA, 4 ASYNC; 10..12 in a CTG; 14 journal
    uint8_t pace;       // 128 + copy pace
    uint8_t ctgid;
    uint8_t minap;    // active paths + 1; 0 none reported
    uint8_t blocked;  // bit 0: the LDEV is blocked
    uint8_t jid;      // journal id of the volume
    uint8_t jp_jid;   // -jp journal id
    uint8_t js_jid;   // -js journal id
    uint8_t attr;     // volume attribute bits
    uint8_t fill2[2];
};
static_assert(sizeof(ppevt_cmd) == 192);
static_assert(offsetof(ppevt_cmd, authtbl) == 16);
static_assert(offsetof(ppevt_cmd, forcemu) == 24);
static_assert(offsetof(ppevt_cmd, group) == 28);
static_assert(offsetof(ppevt_cmd, pairvol) == 60);
static_assert(offsetof(ppevt_cmd, serial) == 124);
static_assert(offsetof(ppevt_cmd, mubits) == 136);
static_assert(offsetof(ppevt_cmd, unitid) == 148);
static_assert(offsetof(ppevt_cmd, timeout) == 160);
static_assert(offsetof(ppevt_cmd, statbits) == 176);
static_assert(offsetof(ppevt_cmd, attr) == 189);

// The two records: main and second (-gs, -ds, -dgs).
extern ppevt_cmd ppevt_maincmd;
extern ppevt_cmd ppevt_seccmd;

// First error of the pass (0 none); the executor returns it before it
// contacts the instance.
extern int32_t ppevt_error;
// Set by any option other than -h, -x, an instance option and -nomsg.
extern int32_t ppevt_execflag;
// ppevt_dspside (journal-variant status names) sits with the vocabulary,
// protocol/pair_status.h.

// MU bit helpers over ppevt_cmd::mubits (n = 0..71).
inline void ppevt_setmubit(ppevt_cmd* c, int n) {
    c->mubits[n / 8] |= uint8_t(1u << (n % 8));
}
inline bool ppevt_tstmubit(const ppevt_cmd* c, int n) {
    return (c->mubits[n / 8] >> (n % 8)) & 1u;
}

// Test seam: zeroes both records and the three values above.
void ppevt_reset();
