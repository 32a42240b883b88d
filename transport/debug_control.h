// The debug-control exchange (local class 10), command side: cmc_debugf
// sends one sub-operation to the instance and copies the answer out; the first
// successful answer of the process fills the five cached instance values
// (platform/instance_values.h). dg_settrcctl combines several sub-operations
// for a maintenance command. The handler is instance/debug_control_handler.h.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/debug_message.h"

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
    DG_TRQ_CTRCON = 0x1,    // set command tracing switch and level
    DG_TRQ_CTRCBUF = 0x2,   // set command buffering
    DG_TRQ_CTRCMASK = 0x4,  // set command category mask
    DG_TRQ_CTRCSZ = 0x8,    // set command trace size
    DG_TRQ_MTRCON = 0x100,  // the same three for the instance
    DG_TRQ_MTRCBUF = 0x200,
    DG_TRQ_MTRCMASK = 0x400,
    DG_TRQ_SETEIO = 0x200000,      // make command-device I/O fail
    DG_TRQ_DETACH = 0x400000,      // detach from the command devices
    DG_TRQ_GETDEV = 0x1000000,     // read a unit's command-device name
    DG_TRQ_RESELDEV = 0x2000000,   // reselect it (reads the name first)
    DG_TRQ_GETRMT = 0x4000000,     // read a group's remote instance
    DG_TRQ_SWITCHRMT = 0x8000000,  // switch it (reads it first)
    DG_TRQ_CTRC = 0x10000000,      // read (and write) the command-side control
    DG_TRQ_MTRC = 0x20000000,      // read (and write) the instance control
    DG_TRQ_SHUTDOWN = 0x40000000,  // shut the instance down
};

// Trace-control change request of a maintenance command (in memory only).
// Every text field is NUL-terminated within its size on return.
struct dg_trcreq {
    uint32_t reqbits;                  // DG_TRQ_*
    char logdir[DG_REQ_LOGDIRSZ];      // out (cut to 99 characters)
    int32_t ctrcon;                    // command tracing on: in and out
    int32_t ctrcbuf;                   // command trace buffered: in and out
    int32_t ctrclvl;                   // command trace level: in (low byte), out
    uint8_t ctrcmask[64];              // command category mask: in and out
    uint32_t ctrcsz;                   // command trace size, KB: in and out
    int32_t mtrcon;                    // instance tracing on: in and out
    int32_t mtrcbuf;                   // instance trace buffered: in and out
    int32_t mtrclvl;                   // instance trace level: in and out
    uint8_t mtrcmask[64];              // instance category mask: in and out
    uint32_t mtrcsz;                   // instance trace size, KB: out
    int32_t unitid;                    // in
    char devname[DG_REQ_DEVNAMESZ];    // out: command device in use
    char nxdevname[DG_REQ_DEVNAMESZ];  // out: command device after reselection
    int32_t attinst;                   // out
    int32_t usedinst;                  // out
    int32_t sameinst;                  // out
    char grpname[DG_REQ_GRPNAMESZ];    // in
    char rmtaddr[DG_REQ_ADDRSZ];       // out
    char rmtserv[DG_REQ_SERVSZ];       // out
    char nxrmtaddr[DG_REQ_ADDRSZ];     // out
    char nxrmtserv[DG_REQ_SERVSZ];     // out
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

// Sub-operation 1 in the shape of the command start-up's question
// (platform/debug_startup.h, dg_setaskinst): the log directory, the command
// trace control and its wrap state. 0, or -1 as cmc_debugf.
int cmc_askctl(char* logdir, size_t logdirsz, dg_trcctl* trcctl, dg_trcwrap* trcwrap);

// Runs the exchanges that req->reqbits ask for, in the order command control,
// instance control, device, remote instance, shutdown, EIO, detach. Every
// step is tried; returns 0, or -1 when any exchange failed.
int dg_settrcctl(dg_trcreq* req);
