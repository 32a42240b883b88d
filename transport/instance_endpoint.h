// Instance side of the local messages: the instance's endpoint, the 16-entry
// handler table, one receive-and-dispatch step for the instance's poll() loop,
// and the reply path (immediate and deferred).
//
// The instance's main loop waits with cm_reqwaitms (the endpoint's sockets
// and the remote endpoint) up to the next timer expiry and calls cm_recvstep()
// when a local request waits; each step reads at most one request, from the
// instance's own socket when one waits there, else from its socket for every
// user (TULVM_EVERYCLI), checks it and dispatches it:
//  - the sender is the one the kernel reports (recvfrom address and
//    SCM_CREDENTIALS); its path must be a client name directly in the
//    mailslot directory: the client prefix ("<slotdir>/lcmcl<D><I>_"), then
//    "<hex>_<pid>", else the request is logged ("ERROR:cm_recv[Invalid_reqmsg]\n"),
//    its header dumped ("cm_msgbuf"), and nothing is answered;
//  - the sender's uid and the device and inode of its socket file are taken on
//    arrival (cm_reqfromcur); every answer, at once or deferred, goes only to
//    that same socket, opened without following links, owned by that uid, and
//    is sent through the opened descriptor; anything else is dropped with
//    "ERROR:cm_rspsnd[Client(PID=%d) socket is not the one that asked; answer dropped]\n";
//  - every line a client can cause goes through the rate rule of
//    platform/log_throttle.h;
//  - before the handler runs, the request's header sender field is replaced by
//    the kernel-reported address, so a deferred answer built from a copy of the
//    request goes to the socket that really sent it;
//  - a class outside 0..15 is sent back as it came with return code -1
//    ("ERROR:cm_recv[Invalid_msg type=%d]\n");
//  - class 15 is neither dispatched nor answered;
//  - a class without a handler is not dispatched: cm_noentf logs the
//    assertion lines and answers return code -1 (the instance keeps serving);
//  - otherwise the handler's reply (if any) goes back with the request's class
//    and the instance's own address.
// Handlers run on the loop's thread; a handler must not keep a pointer into
// the request buffer beyond its call (a deferred answer copies the request).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "protocol/local_messages.h"
#include "transport/local_endpoint.h"

// Replies to users other than root and the instance's user that find no room
// (their client's socket stays full, or the replies queued on the instance's
// socket leave only the share of its send buffer kept for those two) are
// kept and sent when room comes back, as a command waits for its reply until
// it comes or the instance dies. Bounds of what is kept:
enum : int {
    CM_KEPTPERUSER = 64,  // replies kept for one user: past it, that user's oldest is dropped
    CM_KEPTMAX = 1024,    // replies kept in all: past it, the oldest of the user who
                          // holds the most is dropped (the one keeping's own when
                          // nobody holds more than that user)
    CM_KEPTWAITMS = 100,  // the longest request wait while replies are kept
};

// A handler takes the request and its value and returns the reply (the
// request itself when it answers in place), or null when it answers later or
// not at all. It sets the reply's value, return code and data length.
using cm_lrcvfn = cm_msghdr* (*)(cm_msghdr* req, uint32_t value);

// The default entry of every class.
cm_msghdr* cm_noentf(cm_msghdr* req, uint32_t value);

// Creates the instance's endpoint for the current domain and instance number
// (platform/instance_number.h), resets the 16 entries to cm_noentf and marks the
// endpoint valid. 0, or -1 after "ERROR:cm_lepcre[scmclepcr() fail]\n".
int cm_lepcre();
// Closes the instance's endpoint (its socket files are removed) and every
// cached client entry, and frees the kept replies.
void cm_lepdel();
// The descriptor of the endpoint's own socket, -1 when there is none (the
// socket for every user beside it is polled by cm_reqwaitms).
int cm_lepfd();
// The instance's own address (valid after cm_lepcre).
const cm_addr* cm_lepaddr();

// Registers fn for class cls (null restores cm_noentf). 0, or -1 after
// "ERROR:cm_entf[Invalid type=%d]\n" for a class outside 0..15.
int cm_entf(int cls, cm_lrcvfn fn);

// One processing step: reads one waiting request (returns at once when none
// is waiting; the own socket first, as scmcrdreq does), checks and dispatches
// it and sends the reply. Returns 1 when a request was read (answered or
// not), 0 when none was read (none waiting, or a read that failed: see
// scmcrdreq), -1 when the endpoint is not valid.
int cm_recvstep();
// Compatibility form: mode 1 runs steps until the endpoint is closed (the body
// of a receive thread); any other mode performs one step. Returns 0.
int cm_recv(int* mode);

// The kernel-reported sender of the request being dispatched (valid during a
// handler call, and until the next step): uid and pid from SCM_CREDENTIALS.
const cm_sender* cm_reqsender();

// Who sent a request, as it was when the request arrived: kept with every
// request held for a later answer and handed to cm_rspsnd, so that the answer
// reaches that same socket of that same user or nobody (also not a later
// command that bound the same client name).
struct cm_reqfrom {
    uid_t uid;     // SCM_CREDENTIALS uid; (uid_t)-1 when none arrived
    dev_t dev;     // the sender's socket file on arrival; ino 0 when its name
    ino_t ino;     // was no socket owned by uid then, and nothing can be answered
    int64_t ctns;  // its status-change time (ns): a name bound anew gets a new
                   // one also where the file system hands out the same inode
};
// The requester of the request being dispatched (valid as cm_reqsender).
const cm_reqfrom* cm_reqfromcur();
// Test seam: the requester handlers see as cm_reqfromcur() until the next
// request is read.
void cm_setreqfromcur(const cm_reqfrom* from);

// Waits at most ticks x 10 ms for a request: 1 when either socket of the
// local endpoint is readable, 2 when the second descriptor (cm_setreqfd) is,
// 0 on time-out or failure. The endpoint's own socket wins whenever it is
// ready; the socket for every user and the second descriptor, both ready,
// take turns. Each wait first sends the kept replies that have room, oldest
// first, each client's in order, each to the socket that asked (checked again
// as for every later answer; a reply whose client is gone is dropped with a
// line); while some stay kept it waits at most CM_KEPTWAITMS.
int cm_reqwait(int32_t ticks);
// The same wait counted in milliseconds (a negative count waits none).
int cm_reqwaitms(int32_t ms);
// The replies kept for uid ((uid_t)-1: in all).
int cm_keptreplies(uid_t uid);
// Slot 2 of the request wait: the remote endpoint's descriptor (-1: none).
void cm_setreqfd(int fd);

// Answers the client that sent req: reply value, return code and data length
// (total - 128) are set, the sender is the instance and the class is req's.
// req must be the dispatched request or a copy of it (its sender field holds
// the kernel-reported address), from what cm_reqfromcur() gave while it was
// dispatched. The send result: 0 (also when the reply is kept: for another
// user when it found no room, and for any client with replies kept, behind
// them), or -1 (also when the socket at the client's name is not the one
// that sent req).
int cm_rspsnd(cm_msghdr* reply, uint32_t value, int32_t rc, int total, const cm_msghdr* req,
              const cm_reqfrom* from);

// Test seam: closes the endpoint, empties the table and the request wait.
void tulvmdc_reset();
