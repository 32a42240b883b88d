// Pair states of the simulated arrays and the control input that changes
// them while an instance runs.
//
// State per (LDEV, MU, kind) of an array: status, role (P-VOL or S-VOL),
// partner serial and LDEV, fence, CTGID, MINAP and the four validation
// counters. An array reports only its own volume. The halves of one pair on
// two arrays of this process name each other as partners; the pair changes
// (pair_changes.cpp) move both while the link between them is up, and the
// control lines above may change one half alone.
//
// Declaration (one line of the simulation file):
//   pair <serial> <ldev> <mu> <tulv|wexpan> <P|S> <status> <partner serial>
//        <partner ldev> [fence never|status|data|async] [ctg n] [minap n] [jnl n]
// Control lines (asim_control):
//   pair <ldev> <mu> <kind> <status>        status of a declared pair
//   fence <ldev> <mu> <kind> <fence word>
//   counters <ldev> <mu> <kind> c1 c2 c3 c4 CfEC, MNEC, SCEC, BNEC
//   fail <n>                                the next n command blocks fail as
//                                           I/O errors (0 ends it)
//   show                                    the pair table
//   copydelay <n>                           status reads a new copy stays in
//                                           COPY (all arrays; default 1)
//   hold <ldev> <mu> <kind>                 keep a pair in COPY (both halves); a
//                                           split of it is taken and waits for
//                                           the copy's end
//   complete <ldev> <mu> <kind>             end a pair's copy now: PAIR, or
//                                           PSUS when a split came during it
//   splitfault <ldev> <mu> <kind>           the pair's next split ends in PSUE
//                                           (both halves)
//   fault pair <ldev> <mu> <kind> [half]    the pair (or this half) to PSUE
//   link down|up <serial>                   cut / mend the remote-copy link
//                                           between this array and serial
//   down | up                               the array stops / starts
//                                           answering its command devices
//   drop, delay, badseq, spoof, fault, counts  the IP command device side
//                                           (udp_service.h)
//   ctg ..., show orders <ldev>             consistency groups
//                                           (consistency_groups.h)
//   session ..., sessions                   users and sessions
//                                           (user_sessions.h)
// Numbers are decimal or 0x hexadecimal. Status words: SMPL COPY PAIR PSUS
// SSUS PSUE PDUB RCPY PFUL PFUS SSWS, or a raw number 0..14. Counters are
// taken up to 2147483647. Fence words name the code the readers derive: data
// answers bit 0x40 of byte 46 (code 2, printed DATA), status bit 0x04 (code
// 1), async bit 0x80 of byte 42 (code 4), never no bit (code 0).
//
// SHOWPAIR (code 32, path form) answers the volume of header bytes 6-7
// (LDEV), 3 (MU) and 4 bit 0x01 (local copy): an LDEV the array does not
// hold is refused (sense key 5); a held LDEV without a declared pair answers
// SMPL with its own array's serial at 6. A pair's answer also carries both arrays' serials (12
// EBCDIC digits at 6 and 20, P-VOL's first), the low bytes of both LDEV numbers at 2 and 3, this
// volume's address (96 for a P-VOL, 100 for an S-VOL; both of a local-copy pair), the journal id at
// 160 (a journal volume also sets bit 7 of byte 42 and, for remote copy, the journal-copy bit 0x10
// of byte 105) and the two volume identities at 216 and 232 (0x60, the array serial at 220-223, the
// LDEV at 226-227).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int { ASIM_TULV = 0, ASIM_WEXPAN = 1 };

struct asim_pair {
    int32_t ldev;
    int32_t mu;
    int32_t kind;     // ASIM_TULV, ASIM_WEXPAN
    int32_t status;   // raw status 0..14
    int32_t svol;     // 1 S-VOL, 0 P-VOL
    int32_t pserial;  // partner
    int32_t pldev;
    int32_t fence;  // SPFENCE_*
    int32_t ctg;
    int32_t minap;         // byte 161 as declared; 0 none
    int32_t jnlid;         // journal id (byte 160); -1 none
    uint32_t counters[4];  // CfEC, MNEC, SCEC, BNEC
    int32_t copyleft;      // status reads still shown as COPY; -1 held in COPY
    int32_t pace;          // copy pace of the last create or resync
    bool hasctg;           // the pair belongs to consistency group ctg
    int32_t aftercopy;     // status a held copy ends in (a split came during it); 0 PAIR
    bool splitfault;       // the next split ends in PSUE
};

// Raw status of a status word or number 0..14; -1 for anything else.
int asim_statusword(const char* word);
// Fence code of a fence word; -1 for anything else.
int asim_fenceword(const char* word);

// Declares a pair from the words of a "pair" line (words[0] = "pair"). 0, or
// -1 with the reason in why (no such array, bad word, pair already declared).
int asim_declpair(int nwords, const char* const* words, char* why, size_t whysz);

// One control line for array arr: 0 with "ok" (for show followed by a line
// end and the table) in reply, or -1 with "error: <why>". reply is always terminated.
int asim_control(int arr, const char* line, char* reply, size_t replysz);

// A command block the array is told to fail: consumes one of the "fail"
// count; true when this block must fail.
bool asim_failnext(int arr);
