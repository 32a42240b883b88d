// The IP command device client: handles on command devices reached over UDP
// (names "IPCMD-<address>-<port>[-<unit>]", also behind "\\.\"), used by the
// command-device protocol exactly like local ones through the pass-through
// (ipcmd_scsipt_backend, registered with scsipt_register).
//
// Each SCSI command travels as one R_SC_COMMAND datagram
// (protocol/scsi_command_datagram.h) from the client endpoint and waits for
// its answer: an answer counts only from the device's address and port
// (IPv4-mapped IPv6 compared as IPv4) and with the sequence number of the
// command; anything else is logged and the wait goes on. The block write of
// a write-then-read exchange (a command block whose code is in the
// write-then-read table) is held back and travels with the following read,
// so that write and read reach the array in one datagram.
//
// The client endpoint is created at the first open, bound to the any-address
// of the first device's family and to TULVM_IPSCPORT, else 34001 + the
// instance id when an instance number is set, else 34000. TULVM_IPCMDRGID
// (read once, at the first open) switches on the resource-group mode, which
// marks every READ(10)/WRITE(10) with that id.
//
// Handles run from -1024 to -2 (slot - 1024), so they never collide with the
// descriptors of local command devices. Results: as the run-time library's
// calls, 0 or a count, else -1 with errno (ENOENT no such device, EIO, ENXIO,
// EBADF bad handle, EINVAL invalid argument or rejected command).
//
// One thread at a time (the instance's main thread); nothing is locked.
#pragma once

#include <cstdint>
#include <optional>

#include "model/config_records.h"
#include "transport/scsi_passthrough.h"
#include "transport/udp_endpoint.h"

enum : int {
    IPSC_NSLOTS = 1023,
    IPSC_HANDLEBASE = 1024,  // handle = slot - IPSC_HANDLEBASE
    IPSC_DEFPORT = 34000,
};

// The inquiry result of ip_sdevinq83.
struct ipsc_inqinfo {
    int32_t cmddev;  // 1: the product names a command device ("...-CM ...")
    char vendor[9];
    char product[17];
    int32_t serial;
    int32_t ldev;
    char port[8];  // "CL%c-%c"
};

// Parses and resolves a name; creates the client endpoint once. The device's
// address with *unit set (0 when the name has none), or nothing with errno
// ENOENT after "ip_scsi_open() : Invalid IPCMD(%s).\n", "... Invalid
// IPaddr/Port ...", "... Invalid Unit_ID ..." (outside 0..255) or an
// endpoint that could not be made.
std::optional<cfg_sockaddr> ip_scsi_open(const char* name, int* unit);

// Opens a handle (-1024 .. -2), or -1 ("ERROR:ip_sctl_open() [MAX fd(%d)
// over]\n" with EINVAL when all 1023 slots are in use).
int ip_sctl_open(const char* name, int mode);
// 0, or -1 with EBADF for a handle that is not open.
int ipsc_close(int handle);
// how 0 sets, 1 adds: the new position; another how: -1 with EINVAL (the
// position becomes -1); a handle that is not open: -1 with EBADF.
int64_t ipsc_lseek(int handle, int64_t off, int how);
// kind SC_INQUIRY (req: the caller's 256-byte buffer) or SC_PASSTHRU (req: a
// scsi_req; its status gets the answer's return code). 0, or -1 with errno:
// EBADF, ENXIO/EIO (inquiry status 0x30000 / other), EINVAL (another kind,
// or data beyond what a datagram carries). A data-out whose command block
// is a write-then-read one is held and travels with the next data-in, which
// drops it when answered GOOD or CHECK CONDITION (ip_sctl_wtrd keeps it for
// the answers after which it asks the exchange again).
int ipsc_ioctl(int handle, int kind, void* req);
// Sends one command to peer and waits for the answer within the request's
// time-out: 0 with the outcome in r->status (1024 when no answer came), or -1
// with EBADF (no endpoint), EIO (send failed) or EINVAL (data beyond
// SCSC_MAXDATA). hl bytes of hd travel as the data of a data-in command.
// Before the send, what is already queued at the client's socket is read
// away unread (at most what a full queue holds): it cannot be the answer.
int ip_scsi_io(const cfg_sockaddr* peer, scsi_req* r, uint32_t hl, const uint8_t* hd);
// Waits within *budget ticks on the client endpoint for the answer to the
// last datagram sent (its sequence number) from peer, into buf (CMR_MAXMSG
// bytes). Datagrams from another address or port, of the wrong size, of
// another family or class, or with another sequence number are logged
// ("ERROR:<who> [...]", each kind at most once a second) and the wait goes
// on. The wait keeps one deadline on the monotonic clock, so nothing that
// arrives stretches it; only a DTLS read under way at the deadline may end
// later (by its own bounded time). 0 with the answer in buf and *budget the
// ticks left, -1 when the budget ran out (*budget 0).
int ipsc_await(const cfg_sockaddr* peer, uint8_t* buf, int32_t* budget, const char* who);

// Reads away what waits on the client's socket before a command goes out
// (it cannot be that command's answer), at most what a full receive queue
// holds, so a flood that keeps coming cannot hold the caller. Every exchange
// on the socket calls it before its send; errno is kept.
void ipsc_drain();

// A device's key for the rate of its log lines (log_throttle.h): its address
// and port, the same for every spelling of the address.
uint64_t ipsc_devkey(const cfg_sockaddr* a);
// One READ(10)/WRITE(10) of len bytes at the handle's position with the
// retry rules by status and sense key (uncounted retries bounded by
// SCSIPT_MAXUNCOUNTED, each after a sleep but a UNIT ATTENTION's). A read
// answered CHECK CONDITION with a sense key of 0, 2, 4, 6 or 15 (the command
// was not carried out) is asked again whole, with the held write it
// answered, and the held write is dropped once such a read ends. A check
// condition with fewer than 3 sense bytes is an I/O error (EIO). len on
// success (the position moves on), else -1 with errno; a rejected command
// leaves its sense in buf from byte 480.
int ip_sctl_wtrd(int wr, int handle, void* buf, int len, int retry);
// INQUIRY of the named device decoded (serial, LDEV, port), or nothing.
std::optional<ipsc_inqinfo> ip_sdevinq83(const char* name);
// The decode of ip_sdevinq83 from an inquiry answer (256 bytes): 0, or -1
// for a peripheral type other than 0 (out is then untouched).
int ipsc_decodeinq(const uint8_t* inq, ipsc_inqinfo* out);

// The client endpoint (null before the first open); its sequence counter
// also numbers the commands a relay passes on.
cm_rep* ipsc_endpoint();
// The device address and far unit of an open handle, or null / -1.
const cfg_sockaddr* ipsc_peer(int handle);
int ipsc_unit(int handle);

// The pass-through backend of IPCMD names: claims what isipcmdname accepts;
// its context is the client handle.
extern const scsipt_backend ipcmd_scsipt_backend;

// Closes the endpoint and every handle, forgets the settings (tests; also
// the instance's shutdown).
void ipsc_reset();
