// The debug-control exchange (local class 10) on both sides, and the
// instance's shutdown.
//
// Command side: cmc_debugf sends one sub-operation to the instance and copies
// the answer out; the first successful answer of the process fills the five
// cached instance values below. dg_settrcctl combines several sub-operations
// for a maintenance command.
//
// Instance side: mgr_debugf is the class-10 handler. Sub-operations that
// change the instance (3, 4, 5, 7, 9, 10, 11) are carried out only for a
// sender whose kernel-reported uid is 0 or the instance's own; any other
// sender gets return code -1 (the common reply fields are still filled).
// mgr_sigexit is the instance's inline shutdown and termination handler.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "include/dbgmsg.h"

// ---- command side: values cached from the instance's first class-10 reply ----
// Each is -1 until known. A flag word of -1 tests as every bit set, so
// (dg_instflags & DBG_IF_CFGQRY) is true until the instance has answered.
extern uint32_t dg_instflags;  // instance flags (DBG_IF_*); 0xFFFFFFFF unknown
extern int32_t dg_fctblno;     // target-numbering mode 0..4 (the instance's own
                               // on the instance side, set by dg_init)
extern int32_t dg_instnuid;    // number of unit ids of the instance
extern int32_t dg_instpid;     // process id of the instance
extern int32_t dg_instmver;    // lowest micro version over the units (16 bits)

// The target-numbering mode as the transport and configuration code read it:
// -1 (not known) counts as 1.
inline int dg_fctbl() { return dg_fctblno < 0 ? 1 : dg_fctblno; }

// Sizes of the out fields of dg_trcreq and of the areas cmc_debugf fills.
enum : int {
    DG_REQ_LOGDIRSZ = 100,
    DG_REQ_DEVNAMESZ = 100,
    DG_REQ_GRPNAMESZ = 32,
    DG_REQ_ADDRSZ = 64,
    DG_REQ_SERVSZ = 30,
};

// Request bits of dg_trcreq.
enum : uint32_t {
    DG_TRQ_CTRCON = 0x1,         // set command tracing switch and level
    DG_TRQ_CTRCBUF = 0x2,        // set command buffering
    DG_TRQ_CTRCMASK = 0x4,       // set command category mask
    DG_TRQ_CTRCSZ = 0x8,         // set command trace size
    DG_TRQ_MTRCON = 0x100,       // the same three for the instance
    DG_TRQ_MTRCBUF = 0x200,
    DG_TRQ_MTRCMASK = 0x400,
    DG_TRQ_SETEIO = 0x200000,    // make command-device I/O fail
    DG_TRQ_DETACH = 0x400000,    // detach from the command devices
    DG_TRQ_GETDEV = 0x1000000,   // read a unit's command-device name
    DG_TRQ_RESELDEV = 0x2000000, // reselect it (reads the name first)
    DG_TRQ_GETRMT = 0x4000000,   // read a group's remote instance
    DG_TRQ_SWITCHRMT = 0x8000000,// switch it (reads it first)
    DG_TRQ_CTRC = 0x10000000,    // read (and write) the command-side control
    DG_TRQ_MTRC = 0x20000000,    // read (and write) the instance control
    DG_TRQ_SHUTDOWN = 0x40000000,// shut the instance down
};

// Trace-control change request of a maintenance command (in memory only).
// Every text field is NUL-terminated within its size on return.
struct dg_trcreq {
    uint32_t reqbits;                     // DG_TRQ_*
    char logdir[DG_REQ_LOGDIRSZ];         // out (cut to 99 characters)
    int32_t ctrcon;                       // command tracing on: in and out
    int32_t ctrcbuf;                      // command trace buffered: in and out
    int32_t ctrclvl;                      // command trace level: in (low byte), out
    uint8_t ctrcmask[64];                 // command category mask: in and out
    uint32_t ctrcsz;                      // command trace size, KB: in and out
    int32_t mtrcon;                       // instance tracing on: in and out
    int32_t mtrcbuf;                      // instance trace buffered: in and out
    int32_t mtrclvl;                      // instance trace level: in and out
    uint8_t mtrcmask[64];                 // instance category mask: in and out
    uint32_t mtrcsz;                      // instance trace size, KB: out
    int32_t unitid;                       // in
    char devname[DG_REQ_DEVNAMESZ];       // out: command device in use
    char nxdevname[DG_REQ_DEVNAMESZ];     // out: command device after reselection
    int32_t attinst;                      // out
    int32_t usedinst;                     // out
    int32_t sameinst;                     // out
    char grpname[DG_REQ_GRPNAMESZ];       // in
    char rmtaddr[DG_REQ_ADDRSZ];          // out
    char rmtserv[DG_REQ_SERVSZ];          // out
    char nxrmtaddr[DG_REQ_ADDRSZ];        // out
    char nxrmtserv[DG_REQ_SERVSZ];        // out
};

// Sends sub-operation subop to the instance (cm_sndrcv, value 0, class 10,
// 696 bytes) and copies the answer out. Areas by sub-operation:
//  1, 2: text <- log directory; area2 <- dg_trcctl (72 bytes); area3 <-
//        dg_trcwrap (8 bytes).
//  3:    area2 = dg_trcctl to send, area3 = dg_trcwrap to send; text <- log dir.
//  4:    area2 = dg_trcctl to send; text <- log directory.
//  5, 10, 11: text <- log directory (all areas may be null).
//  6, 7: area3 = dg_trcreq (its unitid is sent, its three counts filled);
//        text <- device name.
//  8, 9: area3 = group name (NUL-terminated; cut to 31 characters); text <-
//        address; area2 <- service (at most DG_REQ_SERVSZ bytes written).
// textsz is the size of text (null text receives nothing). Every text copied
// out is cut to fit and always terminated: reply fields are never trusted to
// be terminated. The first successful answer of the process fills the five
// cached values. Returns 0, or -1 after "cmc_debugf error\n" when the
// exchange failed or the instance answered with a negative code (nothing is
// copied then).
int cmc_debugf(int subop, char* text, size_t textsz, void* area2, void* area3);

// Runs the exchanges that req->reqbits ask for, in the order command control,
// instance control, device, remote instance, shutdown, EIO, detach. Every
// step is tried; returns 0, or -1 when any exchange failed.
int dg_settrcctl(dg_trcreq* req);

// Test seam: every cached value back to -1 (unknown).
void dgctl_reset();

// ---- instance side --------------------------------------------------------
// Process-wide state of the instance side.
struct dg_mgrstate {
    int promod;            // 1 when TULVMPROMOD was set at start-up (dg_init)
    uint32_t instflags;    // DBG_IF_CAPLUNM from the start-up; the handler adds
                           // DBG_IF_CFGQRY|DBG_IF_CAPLUNM once a unit shows it
    bool shutting;         // an inline shutdown has run
    int (*raisefn)(int);   // raises a signal in the instance (test seam)
};
extern dg_mgrstate dg_mgr;

// The class-10 handler. msg holds a whole 696-byte request; value is the one
// the dispatcher received with it; senderuid is the kernel-reported uid of the
// sender. Fills the common reply fields (process id, lowest micro version,
// log directory, target-numbering mode, unit count, flags), carries out the
// sub-operation and sets the reply header's value, return code (0; -1 for a
// sub-operation outside 1..11 or a changing one refused by the uid rule) and
// data length. Returns msg, the reply to send; returns null for an accepted
// shutdown (5): the reply has then been sent and the termination signal
// raised.
dbg_msg* mgr_debugf(dbg_msg* msg, uint32_t value, uid_t senderuid);

// The dispatch-table entry of class 10 (transport/tulvmdc.h signature): takes
// the sender's uid from the kernel-reported credentials of the request being
// dispatched (none: refused for changing sub-operations) and runs mgr_debugf.
// A request whose data length is not 568 is answered with return code -1.
struct cm_msghdr;
cm_msghdr* mgr_debugent(cm_msghdr* req, uint32_t value);
// Registers mgr_debugent for class 10 (cm_entf). 0 or -1.
int mgr_debugreg();

// 1 when a sender with this uid may change the instance (uid 0 or the
// instance's own effective uid).
int mgr_dbgallowed(uid_t senderuid);

// Signal 0: inline shutdown ("TULVM Inline Shutdown\n", endpoints, debug
// package and start-up log closed), returns 0. Another signal while shutting
// down: only "Received signal(SIG=%d) on Shutting down\n". Otherwise
// "Received signal(SIG=%d)\n", the same closing, the handlers reset and the
// signal raised again. errno is kept.
int mgr_sigexit(int sig);

// mgr_sigexit in the shape of a signal handler (setsigs / sigaction).
void mgr_sigfn(int sig);

// Test seam: clears the instance-side state (promod 0, flags 0, not shutting
// down, raise = ::raise).
void dgmgr_reset();
