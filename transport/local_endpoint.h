// Local endpoints: the transport under the local messages of protocol/local_messages.h.
//
// Each endpoint is an AF_UNIX datagram socket bound to a socket file (<root>
// is / unless TULVM_ROOT names a directory). The instance owns one endpoint
// with a well-known name, each command one whose name carries its process id:
//
//   instance  <root>/TULVM/instslot/lcmep<D><I>      (no instance number: lcmep)
//             <root>/TULVM/instslot/lcmep<D><I>.every
//                                         (under TULVM_EVERYCLI only: see below)
//   command   <root>/TULVM/mailslot/lcmcl<D><I>_<time %x>_<pid>
//                                         (no instance number: lcmcl_<time %x>_<pid>)
//             when that name is taken, up to 8 hex digits nobody can guess
//             stand in place of the time
//
// The mailslot directory is shared by every user (sticky, like /tmp). The
// instance's directory is 0755 and belongs to root or to the instance's user,
// so no other user can create or replace the instance's name: the instance
// refuses to start on another user's directory, and a command sends only to
// an instance socket of root or of its own user. Both hold only on a trusted
// install root (platform/install_root_trust.h): the instance judges it at
// start, a command at connect, and each refuses one that another user could
// rearrange. <root> in the socket names is the root's real path, taken at
// the same moment, so that an instance and a command that spell one root
// differently (a "..", a symbolic link, a relative path) name the same
// sockets in the same text, which is what the kernel reports as the sender.
//
// <D><I> is domain and instance number: "%d%d" for domain 0 (lcmep03), and
// "%d.%d" for any other domain, so that domain 1/instance 11 (lcmep1.11) and
// domain 11/instance 1 (lcmep11.1) are different endpoints. The ".every"
// suffix has letters where a number part has only digits, '.' and '-', so it
// never reads as another instance's name; client names lie in the other
// directory. A cm_addr holds the socket file's full path.
//
// The instance's socket lcmep<D><I> is 0600: only root and the instance's
// user reach it. Under TULVM_EVERYCLI the instance binds the ".every" socket
// beside it, 0666, for every other user of the host. One kernel queue cannot
// be shared fairly: a sender woken when a slot frees loses it to one already
// running, so however a command waits, others that keep the queue full can
// take turn after turn from it. With a queue of their own, root and the
// instance's user are read first, whatever the others send. Every reply
// leaves by lcmep<D><I>, so a command takes that name as the instance's
// sender whichever socket it sent to. A command sends to lcmep<D><I> and,
// when it may not write it (EACCES), to the ".every" socket.
//
// One message per datagram, at most CM_MAXMSG bytes (checked on send; an
// oversize datagram is detected with MSG_TRUNC and refused). Receivers take
// the sender from the kernel: the address recvfrom reports and the
// SCM_CREDENTIALS (uid, pid) of the sending process. A full peer queue is the
// busy case: the instance retries a reply every 10 ms for at most
// CM_BUSYTRIES times and never blocks (then gives a reply to root or to its
// own user up, and keeps one to another user: transport/instance_endpoint.h);
// a command waits in the kernel for room in the instance's queue, as long in
// all. The instance's socket files are
// as above, a command's 0666, each born with that mode whatever the umask
// (the mode is set on the socket before bind, and again on the file after
// it for what the umask took). A stale socket file is removed before bind; a
// peer counts as gone when connect() to its file fails.
//
// Error records carry the source name stulvmc. Process-wide state lives in
// stulvmc_state (stulvmc_reset for tests). Not thread-safe except where noted:
// the instance uses its endpoint from its one main loop.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>

#include "platform/log_throttle.h"
#include "protocol/local_messages.h"

enum : int {
    CM_NPEER = 20,          // peer cache entries
    CM_LEPVALID = 0xABFDE,  // validity mark of a ready instance endpoint
    CM_RDSLICE_MS = 2000,   // read time-out of an endpoint
    CM_BUSYTRIES = 100,     // busy retries of send op 2 (10 ms apart)
    CM_NSTALLED = 32,       // users whose full queue made the instance give up or keep a reply
    CM_CLITAILMAX = 19,     // a client name after its prefix: 8 hex digits, '_', 10 digits
    CM_NAMETRIES = 8,       // names a command tries for its socket before it gives up
    CM_STALLMS = 10000,     // another user's full sockets get no wait this long after a reply
                            // found no room
    CM_OUTQRESERVE = 4,     // 1/4 of the instance's send buffer is kept for root and its user
};

// Operation codes of scmclio.
enum : int {
    CM_IO_RCVCLI = 1,   // command: wait for a message, probing the instance between slices
    CM_IO_SND = 2,      // send: two attempts, the second retries when busy
    CM_IO_RCVINST = 5,  // instance: one read of at most one slice (-1 on time-out)
    CM_IO_SNDNB = 6,    // send: two attempts, no busy retry
    CM_IO_RCVBUDGET = 8,  // receive within the caller's budget of ticks, no probe
    CM_IO_RCVCLI3 = 16,   // like 1, but a descriptor error ends with -3
};

// A cached peer (the instance on a command; clients on the instance).
struct cm_peer {
    int opened;    // 1 while the peer's socket file was found connectable
    cm_addr addr;  // whose endpoint it is
};

struct cm_peercache {
    int count;  // open entries
    cm_peer ent[CM_NPEER];
};

// The sender of the last message read, as the kernel reported it.
struct cm_sender {
    cm_addr addr;    // recvfrom address (path empty for an unbound sender)
    uid_t uid;       // SCM_CREDENTIALS; (uid_t)-1 when none arrived
    pid_t pid;       // SCM_CREDENTIALS; 0 when none arrived
    int hascred;     // 1 when credentials arrived
};

// The local endpoint record, one per process.
struct cm_lep {
    int fd;              // own socket, -1 when closed
    int everyfd;         // instance: the socket for every user, -1 when none
    cm_addr every;       // and its address
    cm_addr peer;        // destination of the next send
    int opened;          // own socket open (0 after a close)
    cm_addr own;         // own address; written as sender into every message
    int role;            // 1 instance, 0 command
    cm_peercache* cache; // the process's peer cache
    int evict;           // next entry to evict, 0..19
    int scan;            // where scmcnextpeer starts, 0..19
    int valid;           // CM_LEPVALID once the instance endpoint is ready
    uint64_t reserved;
    cm_addr cliprefix;   // instance: client prefix path (up to and including '_')
    cm_sender from;      // kernel-reported sender of the last message read
};

// Process-wide values of this module.
struct stulvmc_rec {
    cm_addr instaddr;      // command: the instance's address, its replies' sender
    cm_addr sendaddr;      // command: where its requests go, instaddr or, when that
                           // may not be written, the socket for every user
    cm_peercache cache;    // command's peer cache (the instance's endpoint brings its own)
    int deathreported;     // command: the instance's death was logged
    int createreported;    // command: a failure to create the own socket was reported
    int rdslice_ms;        // read slice (CM_RDSLICE_MS; tests shorten it)
    // the install root as given and its real path, which names the sockets
    // while the root's text stays the same (cm_takeroot)
    char roottext[PATH_MAX];
    char rootreal[PATH_MAX];
    int roottaken;
    int (*probe)(const char* path);  // liveness probe override for tests (null: connect)
    uint32_t (*namevalue)();  // the value of a command's later socket names for tests
                              // (null: getrandom)
    void (*bound)(const char* path);  // for tests: called right after each bind of an
                                      // own socket, before its mode is set again
    // instance: the users a reply was given up to (or, for another user, kept
    // for) because their socket stayed full; a later reply to a full socket of
    // theirs is tried once, not waited for: until one gets through for root
    // and the instance's user, for CM_STALLMS after the last such reply for
    // anyone else
    struct {
        uid_t uid;
        int used;
        int64_t ms;  // when a reply to them last found no room (the instance's clock)
    } stalled[CM_NSTALLED];
    int stallnext;  // the entry a new user takes when every entry is used
    // instance: lines a client can cause with what it sends or leaves unread
    struct {
        dg_lograte rbyte;     // a datagram of a bad length
        dg_lograte writef;    // "#WriteFile": a reply given up
        dg_lograte dead;      // a client taken as dead after a failed write
        dg_lograte openpipe;  // "#CreateFile": a client's socket accepts no connection
        dg_lograte connfail;  // the line that follows it
    } rate;
};
extern stulvmc_rec stulvmc_state;
// Test seam: closes nothing, forgets everything, restores the defaults.
void stulvmc_reset();

// ---- names --------------------------------------------------------------------
// Judges the install root and takes its real path for the socket names below
// (the instance at start, a command at connect). 0; -1 with the refusal
// recorded ("#CreateMailslot", EACCES or why the root cannot be reached: the
// directory or link, its owner and its mode) and reported.
int cm_takeroot();
// The mailslot directory "<root>/TULVM/mailslot" of the commands' sockets
// (static buffer). <root> is the real path cm_takeroot took for the current
// install root; before that, the install root's text.
const char* cm_slotdir();
// The instance's socket directory "<root>/TULVM/instslot" (static buffer).
const char* cm_instdir();
// Builds the instance's address for domain dom and instance inst (inst < 0:
// no instance number). 0, or -1 when the path would not fit.
int cm_instaddr(int32_t dom, int32_t inst, cm_addr* out);
// Builds the address of the instance's socket for every user (the
// instance's address with ".every" appended). 0, or -1 when it would not fit.
int cm_everyaddr(int32_t dom, int32_t inst, cm_addr* out);
// Builds the client prefix ("<dir>/lcmcl<D><I>_" or "<dir>/lcmcl_"). 0 or -1.
int cm_cliprefix(int32_t dom, int32_t inst, cm_addr* out);
// The process id written after the last '_' of a client path, or -1.
int cm_pathpid(const char* path);
// The liveness probe itself: 0 when a socket is bound at path (a connect
// succeeds), else -1 with errno. Every probe of this module goes through
// stulvmc_state.probe when a test set one, else through this.
int cm_sockprobe(const char* path);

// ---- endpoints -------------------------------------------------------------------
// Creates the instance's endpoint (own socket bound, 0600, SO_PASSCRED on,
// non-blocking; under TULVM_EVERYCLI the socket for every user beside it,
// 0666, in ep->everyfd) with cache as its peer cache, and stores the client
// prefix in ep->cliprefix. Takes the install root first (cm_takeroot) and
// fails on a refused one, or on one whose socket names (its own, the one for
// every user under TULVM_EVERYCLI, and the longest a command could take) do
// not fit a socket path. Makes the instance's directory when missing and
// tightens it to 0755; refuses (-1, "#CreateMailslot") a directory of another
// user, and either name when a live socket of root or of its own user holds
// it. A socket another user left at a name is replaced. 0, or -1 with
// nothing left bound.
int scmclepcr(cm_lep* ep, cm_peercache* cache);
// After scmclepcr failed: the line (no newline) that refused the root because
// its socket names do not fit a socket path, else null.
const char* scmclnamefail();
// Creates a command's endpoint and probes the instance (domain, instance):
// its socket, or the one for every user beside it when the command may not
// write the first (EACCES) and the second is there; the choice is kept in
// stulvmc_state.sendaddr and ep->peer, and every check below is of it.
// The socket's name is "<prefix><time %x>_<pid>"; when something other than
// a stale socket of the caller's own is there (a directory, another user's
// file), up to CM_NAMETRIES - 1 more names follow with an unguessable value
// in place of the time. When every name is taken the failure names the owner
// of the last thing met there ("#CreateMailslot", "(taken by owner uid N)").
// 0, or -1 (first failure to create reported once; the instance's absence
// logged once per process: "%d:TULVM death detected or access is denied.\n").
// -2 (logged the same way, the own endpoint closed again) when a file at the
// chosen name belongs to another user than root or the caller: no
// request may go there, and trying again cannot change its owner. -2 too,
// before any socket is made, when the install root is refused (cm_takeroot)
// or its socket names do not fit a socket path (reported).
int scmclcon(int32_t dom, int32_t inst, cm_lep* ep);
// 1 when the instance's socket that a command of the caller's would send to
// (as scmclcon chooses) is connectable, else 0; clears the pending error
// state first and reports nothing.
int scmclchk(int32_t dom, int32_t inst);
// Closes the own socket, and the instance's socket for every user, (opened
// becomes 0) and removes their files.
void scmcclose(cm_lep* ep);
// flag != 0: close the own socket and cache entry 0, count 0; 0: nothing.
void scmclclose(cm_lep* ep, int flag);
// Closes the own socket and every cache entry; count 0.
void scmclepdel(cm_lep* ep);
// 0 unless a file at addr belongs to a user other than root and the
// caller's effective user (nothing there counts as 0; the probe decides).
// -1 then; with a once-flag still 0 the refusal is recorded ("#CreateFile",
// EACCES, naming the owner) and reported. The flag is left to the caller.
int scmcchkowner(const cm_addr* addr, int* onceflag);
// True when from is the instance at inst as the kernel reports it: inst's
// socket as the sender, and credentials of root or of the caller's effective
// user. Anyone else may write into a command's socket (it is open to every
// account); what they write is not the instance's.
bool cm_frominst(const cm_sender* from, const cm_addr* inst);
// 0 when the endpoint at addr is connectable; else code (or -1 for code 0).
// With a once-flag still 0, a failure is recorded ("#CreateFile"), reported,
// cleared, and the flag set.
int scmcchkpipe(const cm_addr* addr, int code, int* onceflag);

// ---- peer cache ------------------------------------------------------------------
cm_peer* scmcgetpeer(cm_lep* ep);
cm_peer* scmcnextpeer(cm_lep* ep);
int scmcclosepeer(cm_lep* ep, cm_peer* ent);
int scmcopenpipe(cm_lep* ep, cm_peer* ent);

// ---- messages ----------------------------------------------------------------------
// Sends count bytes of msg from the own socket to ent's address. op 2 waits
// for a busy peer at most CM_BUSYTRIES x 10 ms: a command for room in the
// kernel, the instance by a retry every 10 ms (none for a user whose reply
// found no room lately; none either for a user other than root and the
// instance's user while the replies queued on the instance's socket leave
// less than 1/CM_OUTQRESERVE of its send buffer, which is kept for those
// two). 0 or -1.
int scmcwrpipe(cm_lep* ep, int op, cm_peer* ent, const void* msg, int count);
// Reads one message into buf (at least CM_MAXMSG bytes) and the kernel's
// sender into ep->from. 0; -1 time-out or peer gone; -2 bad length or read
// error ("ERROR:scmcrdpipe[invalid rbyte(%d)]\n"); -3 descriptor gone.
// *budget counts ticks (may be null for ops other than 8).
int scmcrdpipe(int op, cm_lep* ep, void* buf, int32_t* budget);
// The instance: reads one waiting request into buf (at least CM_MAXMSG
// bytes) and its sender into ep->from, without waiting: from the own socket
// when one waits there, else from the socket for every user, so that root's
// and the instance's user's requests never queue behind the others'. The
// results of scmcrdpipe op 8 with a budget of 0: 0; -2 a datagram of a bad
// length was read and dropped; -1 nothing was read, which op 8 does not tell
// apart: none waiting, a failed read, or a descriptor gone (closed by
// scmcclose; the loop learns that from the endpoint, cm_lepfd() < 0).
int scmcrdreq(cm_lep* ep, void* buf);
// Sends (ops 2, 6; to ep->peer, size from the header's data length) or
// receives (ops 1, 5, 8, 16). 0 or negative; an unknown op gives -1.
int scmclio(int op, cm_lep* ep, void* msg, int32_t* budget);
// The instance's route for one reply: the client's socket file, opened by
// the caller (O_PATH, not following links) and checked to be the socket the
// request came from, and the uid the kernel reported for that request.
struct cm_replyto {
    int fd;
    uid_t uid;
};
// Sends msg as scmclio op 2 does (ep->peer names the client for the cache and
// the log lines), but through to->fd only, never by the name again. Once a
// reply to to->uid found a full queue, later replies to that user's full
// sockets are tried once without waiting: for root and the instance's user
// until one gets through again, for anyone else for CM_STALLMS. Every line it
// writes goes through the rate rule. 0; -1 given up (a line says so); -2,
// with no line, for a user other than root and the instance's user when
// there was no room for it (the client's socket stayed full, or the replies
// queued on the instance's socket leave only the share kept for those two):
// nothing was sent, and the caller keeps the reply to send it later with
// scmclretry, as a command waits for its reply until it comes.
int scmclreply(cm_lep* ep, void* msg, const cm_replyto* to);
// One more try, without waiting and without a line, of a reply that
// scmclreply found no room for (to->fd opened and checked again by the
// caller). 0 sent; -2 still no room; -1 it cannot be sent (the client is
// gone).
int scmclretry(cm_lep* ep, const void* msg, const cm_replyto* to);
// Whether the replies queued on the instance's socket leave room for one to
// a user other than root and the instance's user (more than the share of the
// send buffer kept for those two).
bool scmcroom(const cm_lep* ep);
// Waits until fd is readable, in slices (budget under op 8, else 200 ticks),
// probing the instance between slices under other ops. 0 or -1.
int scmcfdwt(int op, cm_lep* ep, int fd, int32_t* budget);
// Socket library start-up: nothing to start on this platform. Returns 0.
int scmcwsinit();
