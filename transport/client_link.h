// Client link to the local instance (the command side of the local messages)
// and the event-query requests of class 9 (L_RDEVT).
//
// The link is used by the command's main thread only. cm_open connects, each
// cm_sndrcv is one complete request/reply exchange, cm_rcv reads one further
// streamed reply (L_RDCFG, event reads of L_RDEVT), cm_close ends the link.
//
// A datagram is the instance's only when the kernel reports the instance's
// socket as its sender (recvfrom address) and uid 0 or the command's own
// effective uid (SCM_CREDENTIALS; none counts as another user's). Anything
// else is passed over with a line under the rate rule
// ("WARNING:cm_sndrcv[datagram not from TULVM ignored (PID=%d, UID=%ld)]\n",
// or cm_rcv) and the wait goes on: every account can write into a command's
// socket. A datagram of the instance counts as the reply only when all hold:
//  - it is at most 1024 bytes and its length is data length + 128;
//  - the sender path written in its header names the instance's socket too;
//  - its class equals the request's class;
//  - its total size is exactly the size expected: the request's size for
//    cm_sndrcv, cm_clssize(class) for cm_rcv.
// A reply is read into a 1024-byte area of the link first and copied into the
// caller's buffer only after these checks, so a reply never writes past the
// caller's message. A refused reply of the instance gives -1
// ("ERROR:cm_sndrcv[Invalid_resp]\n" or "ERROR:cm_rcv[Invalid_resp]\n"); no
// second read is made.
//
// Requests go only to an instance socket that belongs to root or to the
// command's own user (checked at connect and before every send); another
// user's socket at the instance's name ends cm_open at once, without the
// usual attempts.
//
// Seam: the transport under the link is a table of operations (cm_linkops):
// the real AF_UNIX endpoints of transport/local_endpoint.h, or a test's scripted fake
// installed with cm_setlinkops. The checks above and the logs are the same for
// both.
#pragma once

#include <cstdint>

#include "protocol/local_messages.h"
#include "transport/local_endpoint.h"

// ---- seam -------------------------------------------------------------------------
struct cm_linkops {
    // One connection attempt: create the own endpoint and find the instance.
    // 0; -1 (another attempt may succeed); -2 (no attempt can: the
    // instance's name belongs to another user).
    int (*open)();
    // Closes the own endpoint (harmless when not open).
    void (*close)();
    // Sends size bytes (the header already filled) to the instance. 0 or -1.
    int (*send)(const void* msg, int size);
    // Waits for one message; stores it in buf (CM_MAXMSG bytes), its length
    // in *len and its kernel-reported sender in *from. 0; -1 when the
    // instance is gone or the read failed; -2 for a message of a bad length
    // (*from filled: the link judges the sender first).
    int (*recv)(void* buf, int* len, cm_sender* from);
    // The address whose sender is accepted as the instance.
    const cm_addr* (*instaddr)();
};
// Installs ops (null: the real transport). The table must outlive its use.
void cm_setlinkops(const cm_linkops* ops);

// ---- the last rejected command ----------------------------------------------------
struct cm_rjerec {
    int32_t valid;   // 1 when info is non-zero
    uint32_t info;   // big-endian from data 464..467
    uint16_t code1;  // big-endian from data 488..489 (or 500..501)
    uint16_t code2;  // big-endian from data 490..491 (or 502..503)
    uint8_t skey;    // data 482
    uint8_t asc;     // data 492
    uint8_t ascq;    // data 493
};
extern cm_rjerec cm_rjeinfo;

// Fills rec from a -35 reply's 512-byte data area d (fixed-format sense at
// 480): valid 0 unless d[480] == 0x70 and d[482] == 5; codes 1 and 2 from
// 488..491, or from 500..503 when both are 0; info from 464..467.
void cm_setrje(cm_rjerec* rec, const uint8_t* d);

// ---- link ----------------------------------------------------------------------
// Up to 15 connection attempts (domain and instance from platform/instance_number.h),
// 20 ticks apart; one only when the instance's name belongs to another user. On success installs
// cm_sigexit for signals 15, 2, 4, 8, 11, clears cm_rjeinfo.valid and returns 0; else logs
// "ERROR:cm_open[scmclcon() timeout_err]\n" and returns -1 (the caller turns
// it into EX_ATTTUL).
int cm_open();
// The same connection loop without touching the signal handlers.
int cm_reopen();
// Closes the own endpoint and the cached instance entry; harmless when the
// link is not open. Returns 0.
int cm_close();
// Sends the request in msg (body from offset 128, size bytes in total,
// 128..1024) and waits for its reply, which is copied to reply (size bytes;
// callers pass msg itself). Returns the reply's return code (0 or more), the
// instance's negative code (logged "ERROR:cm_sndrcv[rc < 0 from TULVM]\n"), or
// -1 ("[sndrcv send fail]", "[sndrcv resp fail]", "[Invalid_resp]"). A -35
// reply of class 5 or 6 fills cm_rjeinfo from its data area (message offset
// 244 or 336). There is no overall time-out: the wait ends when the instance
// is gone.
int cm_sndrcv(void* msg, uint32_t value, int32_t cls, int size, void* reply);
// Reads one further reply of class cls (cm_clssize(cls) bytes) into reply.
// The reply's return code, or -1 ("ERROR:cm_rcv[rcv resp fail]\n",
// "ERROR:cm_rcv[Invalid_resp]\n"); a negative code is logged
// "ERROR:cm_rcv[rc < 0 from TULVM]\n". cm_rjeinfo is not touched.
int cm_rcv(int32_t cls, void* reply);

// The command's fatal-signal handler: logs "Received signal(SIG=%d)\n", closes
// the link, the log and trace and the command log, resets the handlers
// (default for 15 and 2, sigcore for 4, 8, 11) and raises the signal again.
void cm_sigexit(int sig);

// Reads one console line on a thread of its own while watching the instance.
// 0 when the line is in the line buffer; -1 when the instance is gone ("ERROR:
// cm_fdwait[WAIT resp fail, fd=%d]\n") or the thread could not start.
int cm_fdwait(int fd);
// Console reader. *mode 0: next character of standard input; 1: next
// character of the line buffer (EOF at its end); other: reads a line (at most
// 512 characters, then "\n" appended) into the line buffer and returns 0.
int cm_ttyread(int* mode);

// Test seam: closes the link, restores the real transport, clears cm_rjeinfo
// and the console line buffer.
void tulvmc_reset();

// ---- event-query requests (class 9) ------------------------------------------------
// Every call below is one cm_sndrcv of class 9, 376 bytes, value 0; "rc" is
// its result.

// Unit information of EVT_GETUID / EVT_STATDV replies.
struct cm_unitinfo {
    uint8_t dtype;     // 342
    uint16_t mver;     // 344
    uint8_t murmt;     // 340
    uint8_t mulcl;     // 341
    uint16_t maxlun;   // 346
    uint16_t maxldev;  // 360
    uint16_t uinfo;    // 358
    uint32_t serial;   // 232 (EVT_STATDV only)
    uint32_t capword;  // 364
    uint8_t idbyte;    // 368
    uint8_t vkind;     // 369 (EVT_STATDV only)
    uint16_t evtword;  // 274 (EVT_STATDV only)
};

// Array kind, micro version and MU limits of a group's unit.
struct cm_grpver {
    uint8_t dtype;   // 342
    uint16_t mver;   // 344
    uint8_t murmt;   // 340
    uint8_t mulcl;   // 341
};

// EVT_GETGRP: group and pair volume of an LDEV over the MU selection mumask.
// Both outputs (32 bytes each, may be null) are emptied first and filled when
// rc is 0. Returns rc.
int cm_evtgetgrp(const uint8_t mumask[9], int32_t unitid, uint32_t serial, uint16_t ldev,
                 char* grpname, char* devname);

// EVT_SETGETGRP: registers the base name of devpath (after its last '/', cut
// to 63 characters) on the volume with MU index muix, or queries the
// registration when devpath is empty. One request buffer lives for the
// process; *rec and *mask point into it until the next call. grpname (32
// bytes, may be null) is emptied, and filled when rc is 0 or 1; an empty
// devpath (devpathsz bytes) receives the registered name then. For rc other
// than 0 and 1, *rec is null and the result is 0 unless rc is -1.
int cm_evtsetgetgrp(int muix, char* devpath, int devpathsz, int32_t unitid, uint32_t serial,
                    uint16_t ldev, char* grpname, cm_volrec** rec, uint8_t** mask);

// EVT_STATDV: status and unit information of a port on a unit. Returns the
// attribute byte (261) when rc is 0 (and fills out, may be null), else rc.
int cm_evtstatdv(uint8_t flags, int32_t unitid, int32_t port, cm_unitinfo* out);

// EVT_GETUID: the unit id of an array serial (ldev 0xFFFF: by serial only).
// Returns the unit id (268) when rc is 0 (and fills out, may be null), else rc.
int cm_evtgetuid(uint32_t serial, uint16_t ldev, cm_unitinfo* out);

// EVT_GETGRPVER: group name cut to 31 characters. Fills out (may be null)
// when rc is 0. Returns rc.
int cm_evtgetgrpver(const char* grpname, cm_grpver* out);

// EVT_GETGRPVERALL: one group per call; *cursor 0 starts, the reply's cursor
// is stored back (0 ends the walk). When rc is 0 and the reply's cursor is
// non-zero, grpname (32 bytes) and out are filled. Returns rc.
int cm_evtgetgrpverall(uint64_t* cursor, char* grpname, cm_grpver* out);

// Where cm_evttarget finds the user's permissions of a unit: the unit
// authentication table and the number of its records (records are indexed by
// unit id; a unit id outside 0..count-1 has no record).
struct usrauth_rec;

// EVT_TARGET walk: the resource-group check of a group's volumes (whole == 1)
// or of one pair volume. Returns 0 at once unless bit 0x80000000 of the
// instance flags is set (all bits count as set while they are unknown).
// For each volume returned, with tbl given: resource-group id G and unit U;
// the record of U is in use when its serial is non-zero; G in 1..1023 needs
// the record in use and bit G of its rsgmap set; G 0 needs bit 0 only when
// the record is in use; a G of 1024 or more is never permitted. Returns 0,
// -55 (EX_EGPERM), or the transport or instance code.
// A volume without an LDEV: the instance answers -29 (EX_ENLDEV) and, so that
// the walk goes on past it, the volume cursor of that volume (non-zero, not
// the one sent); the volume is skipped and the walk continues. A -29 without
// such a cursor ends the walk with -29, because the volumes behind it would
// go unchecked. A walk past 65536 volumes is taken as looping and ends with
// -1 (EX_COMERR).
int cm_evttarget(const usrauth_rec* tbl, int count, int whole, const char* grpname,
                 const char* devname);
