// Remote messaging between instances: the instance's UDP endpoint on the
// TULVM_MON address and service, one receive-and-dispatch step for the
// instance's poll() loop, the 16-entry handler table (request classes 0..7,
// their answers 8..15), sends of requests with optional traffic control, and
// sends of answers.
//
// Who is heard: a datagram is processed only when its UDP source address is
// the address of a partner instance (a TULVM_INST entry of any group; IPv4
// and IPv4-mapped IPv6 count as one address, the port may differ), or when
// its class is open (cmr_setopen) and its handler judges the sender. Anything
// else is logged once per source address and dropped unanswered.
//
// Where answers go: to the UDP source of the request, never to the address
// written in its header. Before a handler runs, the request's header address
// is replaced by its UDP source, so an answer built later from a copy of the
// request (cmr_rspsnd) goes there too. The from-this-host flag handed to a
// handler is likewise computed from the UDP source: the endpoint's own port
// and the loopback or the endpoint's own address.
//
// The processing step, per datagram:
//  - the receive refuses a datagram whose size does not match its header;
//    a class of fixed size (protocol/remote_datagram.h cmr_clssize) must
//    arrive at that size ("ERROR:scmcrio[invalid %s]\n");
//  - the header of a sender of the other byte order is converted, and the
//    body fields of its class after the class checks;
//  - a source family other than the endpoint's, or a header family neither
//    IPv4 nor IPv6: "ERROR:cmr_recv[Invalid conmsg], rcv_sin_family =
//    0x%04X\n", dropped;
//  - class -1: "ERROR:cmr_recv[Invalid_msg sender node]\n", dropped; classes
//    other than 1..6 and 9..14: "ERROR:cmr_recv[Invalid_msg type=%d]\n",
//    answered with class -1 and return code -1;
//  - a class without a handler: cmr_noentf logs and answers nothing;
//  - otherwise the handler's answer, if any, goes back with class + 8.
//
// Traffic control (TULVMTRFCTL, a decimal limit; unset, 0 or negative: off): at most
// that many requests are outstanding (sent, and neither answered nor timed
// out as reported through cmr_sndwq); further ones wait in a queue of at most
// CMR_SNDQMAX entries, in arrival order.
//
// Sends go through a copy of the endpoint record taken at creation, so the
// receive never changes a send's destination. All of it runs on the
// instance's main thread; nothing here is thread-safe.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "protocol/remote_datagram.h"
#include "transport/udp_endpoint.h"

enum : int {
    CMR_SNDQMAX = 256,    // queued sends under traffic control
    CMR_NLOGGEDSRC = 64,  // refused sources remembered for the once-per-source log
};

// A handler takes the datagram, its 64-bit handle and the from-this-host
// flag, and returns the answer (the datagram itself when it answers in
// place), or null when it answers later or not at all. It sets the answer's
// return code and data length; the handle of an answer in place stays the
// request's.
using cmr_rcvfn = cmr_msghdr* (*)(cmr_msghdr* msg, uint64_t hdl, int fromhere);

// The default entry: logs the assertion lines, "NO ENTRY (* cm_rrcvf[])()
// function\n" and the event-log entry, and answers nothing (the instance
// keeps serving).
cmr_msghdr* cmr_noentf(cmr_msghdr* msg, uint64_t hdl, int fromhere);

// Creates the remote endpoint on the TULVM_MON address (tulvmcfg_monaddr),
// resets the 16 entries to cmr_noentf, marks the endpoint valid and takes the
// send copy; reads TULVMTRFCTL ("[RCOM] : TULVM MAX traffic has been set to
// '%d'\n" for a non-zero limit). 0, or -1 after "ERROR:cmr_repcre[scmcrepcr
// fail]\n". The caller hands cmr_repfd() to its request wait.
int cmr_repcre();
// Closes the remote endpoint (both records) and empties the send queue
// without freeing its entries. Async-signal-safe: it only closes.
void cmr_repdel();
// The master record (the one the receive reads into).
cm_rep* cmr_repget();
// The endpoint's descriptor for poll(), -1 when there is none.
int cmr_repfd();

// Registers req for class cls and ans for class cls + 8 (null: cmr_noentf).
// 0, or -1 after "ERROR:cmr_entf[Invalid type=%d]\n" for cls outside 0..7.
int cmr_entf(int cls, cmr_rcvfn req, cmr_rcvfn ans);

// Lets datagrams of class cls (0..15) from any source reach its handler,
// which then judges the sender itself (on 1; 0 restores the partner-only
// rule). The IP command device relay opens class 6 (its allowed-instance
// list) and class 14 (answers of the devices it passes commands on to).
// 0, or -1 for a class out of range.
int cmr_setopen(int cls, int on);
// 1 when a is the address of a partner instance (the rule above), else 0.
int cmr_ispartner(const cfg_sockaddr* a);

// One processing step: reads one waiting datagram (returns at once when none
// waits), checks it and dispatches it. 1 when a datagram was read (served or
// not), 0 when none waited, -1 when the endpoint is not valid or is gone.
int cmr_recvstep();

// Sends request msg (class cls 0..7, total bytes) with handle hdl to dest,
// or queues it when traffic control holds the limit (msg must then stay valid
// until it is sent or dropped; dest is copied). The own address, class,
// handle and data length are written into msg. 0 sent or queued; -1 after
// "ERROR:cmr_snd[Invalid type=%d]\n", "ERROR:cmr_snd[malloc fail]\n" (queue
// full or out of memory) or "ERROR:cmr_snd[send fail]\n".
int cmr_snd(cmr_msghdr* msg, uint64_t hdl, int32_t cls, int total, const cfg_sockaddr* dest);

// Reports that the answer to request hdl arrived (timedout 0) or that its
// wait ended (1): a time-out first drops every queued send of hdl (and then
// stops); otherwise one outstanding send is released and the first queued one
// goes out. Does nothing while traffic control is off.
void cmr_sndwq(uint64_t hdl, int timedout);

// Sends answer (class = req's class + 8, handle hdl, return code rc, total
// bytes) to the UDP source of req, which must be a dispatched request or a
// copy of one. answer and req may be the same buffer. Not counted by traffic
// control. 0, or -1 after "ERROR:cmr_rspsnd[respsend fail]\n".
int cmr_rspsnd(cmr_msghdr* answer, uint64_t hdl, int32_t rc, int total, const cmr_msghdr* req);

// Process-wide state, readable by tests.
struct cmr_trfstate {
    int32_t limit;   // 0: traffic control off
    int32_t sndcnt;  // outstanding sends
    int32_t qcnt;    // queued sends
};
const cmr_trfstate& cmr_traffic();

// Test seam: closes the endpoint, frees the queue, forgets the logged
// sources, restores every entry.
void remote_messaging_reset();
