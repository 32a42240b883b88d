// Local messages between a command and its instance on the same host: the
// 128-byte header every message carries, the endpoint address inside it, the
// message classes with their sizes, and the bodies of the monitor's classes
// (1 L_QRY1, 9 L_RDEVT, 11 L_WTEVT, 12 L_WTSYN).
//
// The bodies of L_CMD and R_CMD (classes 5, 6) are in protocol/command_bodies.h, the
// body of L_DEBUG (class 10) in protocol/debug_message.h.
//
// Rules every side relies on:
//  - All integers are in the host's byte order (little-endian); local messages
//    never leave the host.
//  - A message is at most CM_MAXMSG (1024) bytes; data length = total - 128.
//  - A request carries return code -1 and value 0; the reply carries the
//    request's class and value, the return code (0 or more: success; negative:
//    an EX_ code) and its own data length.
//  - Every request of a class has exactly the size cm_clssize() gives; a reply
//    of another size is refused by the client.
//  - The sender field is informative only: receivers take the sender from the
//    kernel (recvfrom address and SCM_CREDENTIALS), never from the header.
//
// The structs below describe whole messages (header included), so that
// offsetof() of a field is its message offset as documented.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    CM_HDRSIZE = 128,   // cm_msghdr
    CM_MAXMSG = 1024,   // largest local message, header included
    CM_ADDRPATH = 108,  // path bytes of cm_addr (at most 107 characters + NUL)
    CM_NCLASS = 16,     // the instance's dispatch table: classes 0..15
};

// Local message classes.
enum : int32_t {
    L_QRY1 = 1,    // query answered by the local instance itself (384)
    L_RQRY1 = 2,   // the forwarded form of L_QRY1 (same 384-byte body)
    L_CMD = 5,     // command passed to an array through its command device (756)
    R_CMD = 6,     // command relayed to the remote instance (848)
    L_RDCFG = 7,   // read a group's configuration, streamed replies (272)
    R_RDCFG = 8,   // read a group's configuration from the remote instance (368)
    L_RDEVT = 9,   // instance query selected by an EVT_ opcode, or event read (376)
    L_DEBUG = 10,  // debug control (696), body in protocol/debug_message.h
    L_DEBUG_CLS = L_DEBUG,
    L_WTEVT = 11,  // volume check, or wait for a pair status event (248)
    L_WTSYN = 12,  // wait for an asynchronous sync point (228)
    L_NOREPLY = 15,  // accepted by the instance, neither dispatched nor answered
};

// Total message sizes (header included) per class.
enum : int {
    L_QRY1_SIZE = 384,
    L_CMD_SIZE = 756,
    R_CMD_SIZE = 848,
    L_RDCFG_SIZE = 272,
    R_RDCFG_SIZE = 368,
    L_RDEVT_SIZE = 376,
    L_DEBUG_SIZE = 696,
    L_WTEVT_SIZE = 248,
    L_WTSYN_SIZE = 228,
};

// Total size of every message of class cls (request and each reply), or 0 for
// a class without a fixed size (0, 3, 4, 13, 14, 15, outside 0..15).
constexpr int cm_clssize(int32_t cls) {
    switch (cls) {
    case L_QRY1: return L_QRY1_SIZE;
    case L_RQRY1: return L_QRY1_SIZE;
    case L_CMD: return L_CMD_SIZE;
    case R_CMD: return R_CMD_SIZE;
    case L_RDCFG: return L_RDCFG_SIZE;
    case R_RDCFG: return R_RDCFG_SIZE;
    case L_RDEVT: return L_RDEVT_SIZE;
    case L_DEBUG: return L_DEBUG_SIZE;
    case L_WTEVT: return L_WTEVT_SIZE;
    case L_WTSYN: return L_WTSYN_SIZE;
    default: return 0;
    }
}

// Address of a local endpoint: kind 1 and the full path of its socket file
// (<root>/TULVM/instslot/NAME for the instance, <root>/TULVM/mailslot/NAME
// for a command), NUL-terminated.
struct cm_addr {
    uint16_t kind;  // always 1
    char path[CM_ADDRPATH];
};
static_assert(sizeof(cm_addr) == 110);
static_assert(offsetof(cm_addr, path) == 2);

struct cm_msghdr {
    cm_addr sender;    // 0   endpoint that wrote the message (not trusted)
    uint8_t fill[2];   // 110 not used
    int32_t cls;       // 112 class
    uint32_t value;    // 116 0 in requests; copied into the reply
    int32_t rc;        // 120 -1 in a request; the result in a reply
    int32_t datalen;   // 124 total - 128
};
static_assert(sizeof(cm_msghdr) == CM_HDRSIZE);
static_assert(offsetof(cm_msghdr, sender) == 0);
static_assert(offsetof(cm_msghdr, cls) == 112);
static_assert(offsetof(cm_msghdr, value) == 116);
static_assert(offsetof(cm_msghdr, rc) == 120);
static_assert(offsetof(cm_msghdr, datalen) == 124);

// ---- class 9, L_RDEVT --------------------------------------------------------

// Opcodes (u32 at message offset 196).
enum : uint32_t {
    EVT_READ_ALL = 0x01,     // event read option: all queued events (else one)
    EVT_READ_RESET = 0x02,   // event read option: drop the delivered events
    EVT_READ_NOWAIT = 0x04,  // event read option: answer at once when none queued
    EVT_GETUID = 0x40,
    EVT_GETGRP = 0x80,
    EVT_STATUS = 0x100,      // also: last reply of an event-read stream
    EVT_MORE = 0x101,        // event-read reply: more replies follow
    EVT_TARGET = 0x110,
    EVT_STATDV = 0x200,
    EVT_SETGETGRP = 0x400,   // EVT_SETGETGRP_SET (name given) / _GET (name empty)
    EVT_GETGRPVER = 0x800,
    EVT_GETGRPVERALL = 0x1000,
};

// The 80-byte volume record: message offsets 196..275 of L_RDEVT, and 160..239
// of an L_CMD request (the monitor's own requests). Offsets here are relative
// to the record.
struct cm_volrec {
    uint32_t opcode;    // 0
    char devname[32];   // 4   pair volume name, NUL-terminated
    uint32_t serial;    // 36  array serial
    uint32_t ssid;      // 40
    int32_t port;       // 44  port code, -1 none
    uint32_t target;    // 48
    uint32_t lun;       // 52
    uint32_t mu;        // 56
    uint16_t ldev;      // 60  0xFFFF none given
    uint8_t fill1[2];   // 62
    uint8_t flags;      // 64  0x01 local copy, 0x20 resolved from configuration
    uint8_t opbyte;     // 65  MU index / attribute byte / registration status
    uint8_t ctqm;       // 66  1 when the group has a CTQM mode
    uint8_t slpr;       // 67
    uint32_t fctblno;   // 68  target-numbering mode
    int32_t unitid;     // 72
    uint8_t fill2[2];   // 76
    uint16_t rsgid;     // 78  resource-group id (EVT_TARGET) / event word (EVT_STATDV)
};
static_assert(sizeof(cm_volrec) == 80);
static_assert(offsetof(cm_volrec, devname) == 4);
static_assert(offsetof(cm_volrec, serial) == 36);
static_assert(offsetof(cm_volrec, ssid) == 40);
static_assert(offsetof(cm_volrec, port) == 44);
static_assert(offsetof(cm_volrec, target) == 48);
static_assert(offsetof(cm_volrec, lun) == 52);
static_assert(offsetof(cm_volrec, mu) == 56);
static_assert(offsetof(cm_volrec, ldev) == 60);
static_assert(offsetof(cm_volrec, flags) == 64);
static_assert(offsetof(cm_volrec, opbyte) == 65);
static_assert(offsetof(cm_volrec, ctqm) == 66);
static_assert(offsetof(cm_volrec, slpr) == 67);
static_assert(offsetof(cm_volrec, fctblno) == 68);
static_assert(offsetof(cm_volrec, unitid) == 72);
static_assert(offsetof(cm_volrec, rsgid) == 78);

enum : uint8_t {
    VOLREC_LCOPY = 0x01,
    VOLREC_RESOLVED = 0x20,
};

// The whole L_RDEVT message (376 bytes). Q = request field, A = reply field.
struct rdevt_msg {
    cm_msghdr hdr;        // 0
    char grpname[32];     // 128 Q/A group name, NUL-terminated
    uint64_t grpcur;      // 160 group cursor (EVT_GETGRPVERALL), opaque
    uint64_t volcur;      // 168 volume cursor (EVT_STATUS, EVT_TARGET), opaque
    int32_t evtkind;      // 176 A: empty/refused event read: 0, 3, 4, 5; event: bytes 176..195
    uint8_t stat[4];      // 180 A: four status bytes of the volume
    uint32_t stat1;       // 184 A
    uint32_t stat2;       // 188 A
    uint32_t stat3;       // 192 A
    cm_volrec vol;        // 196 volume record; begins with the opcode
    char devfile[64];     // 276 device file base name (EVT_SETGETGRP)
    uint8_t murmt;        // 340 A remote-copy MU limit
    uint8_t mulcl;        // 341 A local-copy MU limit
    uint8_t dtype;        // 342 A data type (array kind)
    uint8_t fill1;        // 343
    uint16_t mver;        // 344 A micro version
    uint16_t maxlun;      // 346 A largest LUN
    uint8_t mumask[9];    // 348 MU selection mask, bit n = bit (n % 8) of byte n / 8
    uint8_t fill2;        // 357
    uint16_t uinfo;       // 358 A unit information value
    uint16_t maxldev;     // 360 A largest LDEV
    uint8_t fill3[2];     // 362
    uint32_t capword;     // 364 A unit capability word
    uint8_t idbyte;       // 368 A identification byte
    uint8_t vkind;        // 369 A virtual kind
    uint8_t fill4[6];     // 370
};
static_assert(sizeof(rdevt_msg) == L_RDEVT_SIZE);
static_assert(offsetof(rdevt_msg, grpname) == 128);
static_assert(offsetof(rdevt_msg, grpcur) == 160);
static_assert(offsetof(rdevt_msg, volcur) == 168);
static_assert(offsetof(rdevt_msg, evtkind) == 176);
static_assert(offsetof(rdevt_msg, stat) == 180);
static_assert(offsetof(rdevt_msg, stat1) == 184);
static_assert(offsetof(rdevt_msg, stat2) == 188);
static_assert(offsetof(rdevt_msg, stat3) == 192);
static_assert(offsetof(rdevt_msg, vol) == 196);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, devname) == 200);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, serial) == 232);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, port) == 240);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, ldev) == 256);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, flags) == 260);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, opbyte) == 261);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, fctblno) == 264);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, unitid) == 268);
static_assert(offsetof(rdevt_msg, vol) + offsetof(cm_volrec, rsgid) == 274);
static_assert(offsetof(rdevt_msg, devfile) == 276);
static_assert(offsetof(rdevt_msg, murmt) == 340);
static_assert(offsetof(rdevt_msg, mulcl) == 341);
static_assert(offsetof(rdevt_msg, dtype) == 342);
static_assert(offsetof(rdevt_msg, mver) == 344);
static_assert(offsetof(rdevt_msg, maxlun) == 346);
static_assert(offsetof(rdevt_msg, mumask) == 348);
static_assert(offsetof(rdevt_msg, uinfo) == 358);
static_assert(offsetof(rdevt_msg, maxldev) == 360);
static_assert(offsetof(rdevt_msg, capword) == 364);
static_assert(offsetof(rdevt_msg, idbyte) == 368);
static_assert(offsetof(rdevt_msg, vkind) == 369);

// ---- class 11, L_WTEVT --------------------------------------------------------

// Sub-functions of wtevt_req.subfn.
enum : int32_t {
    WTEVT_VCHK = 1,      // volume check
    WTEVT_WAITRMT = 2,   // wait for a status through the partner instance
    WTEVT_VCHKRMT = 4,   // volume check including the remote side
    WTEVT_WAITLCL = 5,   // wait for a status on the local host
    WTEVT_WAITRMT_S = 12,  // as 2, S-VOL the expected side
    WTEVT_WAITLCL_S = 15,  // as 5, S-VOL the expected side
};

// The whole L_WTEVT message (248 bytes), read and written in place by the
// instance.
struct wtevt_req {
    cm_msghdr hdr;        // 0
    int32_t subfn;        // 128 sub-function (WTEVT_*)
    uint8_t copyflags;    // 132 0x01 local copy
    char grpname[32];     // 133
    char devname[32];     // 165 empty = the whole group
    uint8_t minap;        // 197 out
    uint8_t blocked;      // 198 out, 0x01
    uint8_t ans160;       // 199 out: answer byte 160 of the first volume
    uint32_t statmask;    // 200 bit s = awaited status s, bit 31 codes above 14
    int32_t timeout;      // 204 ticks; -1 = check only
    int32_t interval;     // 208 poll interval in ticks; -1 = 300
    uint8_t volstat;      // 212 in 0; out 1..13
    uint8_t fence;        // 213 out
    uint8_t ans40;        // 214 out: answer byte 40 of the first volume
    uint8_t ctgid;        // 215 out
    uint32_t statbmp;     // 216 out status bitmap
    uint32_t changed;     // 220 out: 1 when a status outside the mask was seen
    uint64_t devcur;      // 224 the instance's own cursor; 0 from the command
    uint64_t grpcur;      // 232 the instance's own cursor; 0 from the command
    int32_t musel;        // 240 0..63 local MU, 64..67 remote MU 0..3, else configured
    uint8_t qmgrp;        // 244 out: Q-Marker group flag
    uint8_t grplist;      // 245 set by the instance
    uint8_t fill[2];      // 246
};
static_assert(sizeof(wtevt_req) == L_WTEVT_SIZE);
static_assert(offsetof(wtevt_req, subfn) == 128);
static_assert(offsetof(wtevt_req, copyflags) == 132);
static_assert(offsetof(wtevt_req, grpname) == 133);
static_assert(offsetof(wtevt_req, devname) == 165);
static_assert(offsetof(wtevt_req, minap) == 197);
static_assert(offsetof(wtevt_req, blocked) == 198);
static_assert(offsetof(wtevt_req, ans160) == 199);
static_assert(offsetof(wtevt_req, statmask) == 200);
static_assert(offsetof(wtevt_req, timeout) == 204);
static_assert(offsetof(wtevt_req, interval) == 208);
static_assert(offsetof(wtevt_req, volstat) == 212);
static_assert(offsetof(wtevt_req, fence) == 213);
static_assert(offsetof(wtevt_req, ans40) == 214);
static_assert(offsetof(wtevt_req, ctgid) == 215);
static_assert(offsetof(wtevt_req, statbmp) == 216);
static_assert(offsetof(wtevt_req, changed) == 220);
static_assert(offsetof(wtevt_req, devcur) == 224);
static_assert(offsetof(wtevt_req, grpcur) == 232);
static_assert(offsetof(wtevt_req, musel) == 240);
static_assert(offsetof(wtevt_req, qmgrp) == 244);
static_assert(offsetof(wtevt_req, grplist) == 245);

// ---- class 12, L_WTSYN --------------------------------------------------------

enum : int32_t {
    WTSYN_AUTO = 0,  // any other mode value is WTSYN_SSEQ
    WTSYN_SSEQ = 1,
};
// Results (wtsyn_req.result).
enum : uint8_t {
    WTSYN_BROKEN = 0,
    WTSYN_DONE = 1,
    WTSYN_TIMEOUT = 2,
    WTSYN_CHANGED = 3,
};

// The whole L_WTSYN message (228 bytes).
struct wtsyn_req {
    cm_msghdr hdr;        // 0
    int32_t mode;         // 128 WTSYN_AUTO, else WTSYN_SSEQ
    uint8_t copyflags;    // 132
    char grpname[32];     // 133
    char devname[32];     // 165
    uint8_t incno;        // 197 given INC number (WTSYN_SSEQ)
    uint8_t fill1[2];     // 198
    uint32_t seqno;       // 200 given sequence number (WTSYN_SSEQ)
    int32_t timeout;      // 204 ticks; -1 = answer at once
    uint8_t ctgid;        // 208 out
    uint8_t result;       // 209 out WTSYN_BROKEN..WTSYN_CHANGED
    uint8_t syncinc;      // 210 out INC number of the sync point
    uint8_t fill2;        // 211
    uint32_t awaitseq;    // 212 out awaited sequence number
    int32_t unitid;       // 216 out
    int32_t nwait;        // 220 out requests waiting on that consistency group
    uint32_t curseq;      // 224 out current sequence number
};
static_assert(sizeof(wtsyn_req) == L_WTSYN_SIZE);
static_assert(offsetof(wtsyn_req, mode) == 128);
static_assert(offsetof(wtsyn_req, copyflags) == 132);
static_assert(offsetof(wtsyn_req, grpname) == 133);
static_assert(offsetof(wtsyn_req, devname) == 165);
static_assert(offsetof(wtsyn_req, incno) == 197);
static_assert(offsetof(wtsyn_req, seqno) == 200);
static_assert(offsetof(wtsyn_req, timeout) == 204);
static_assert(offsetof(wtsyn_req, ctgid) == 208);
static_assert(offsetof(wtsyn_req, result) == 209);
static_assert(offsetof(wtsyn_req, syncinc) == 210);
static_assert(offsetof(wtsyn_req, awaitseq) == 212);
static_assert(offsetof(wtsyn_req, unitid) == 216);
static_assert(offsetof(wtsyn_req, nwait) == 220);
static_assert(offsetof(wtsyn_req, curseq) == 224);

// ---- class 1, L_QRY1 (and its forwarded form L_RQRY1) ----------------------------

// The whole L_QRY1 message (384 bytes), updated in place by the instance.
struct qry1_msg {
    cm_msghdr hdr;        // 0
    char grpname[32];     // 128 group name (forwarded form)
    uint8_t fill1[8];     // 160
    uint64_t rmtcur;      // 168 remote-instance cursor, opaque; 0 = start
    char host[64];        // 176 A host name (at most 63 characters)
    uint32_t serial;      // 240 A array serial of the unit
    uint8_t idbytes[4];   // 244 A identification bytes of the unit
    uint32_t idval;       // 248 A identification value of the unit
    char version[50];     // 252 A program version text
    char monaddr[64];     // 302 A monitor address text (at most 63 characters)
    uint8_t fill2[2];     // 366
    int32_t unitid;       // 368 in: the unit asked about; out -1 when none
    char idtext[12];      // 372 A identification text of the unit
};
static_assert(sizeof(qry1_msg) == L_QRY1_SIZE);
static_assert(offsetof(qry1_msg, grpname) == 128);
static_assert(offsetof(qry1_msg, rmtcur) == 168);
static_assert(offsetof(qry1_msg, host) == 176);
static_assert(offsetof(qry1_msg, serial) == 240);
static_assert(offsetof(qry1_msg, idbytes) == 244);
static_assert(offsetof(qry1_msg, idval) == 248);
static_assert(offsetof(qry1_msg, version) == 252);
static_assert(offsetof(qry1_msg, monaddr) == 302);
static_assert(offsetof(qry1_msg, unitid) == 368);
static_assert(offsetof(qry1_msg, idtext) == 372);
