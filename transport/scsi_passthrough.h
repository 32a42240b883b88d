// SCSI pass-through to command devices: one interface, several backends.
//
// Every block of the command-device protocol travels as a SCSI READ(10) or
// WRITE(10) so that the array's SCSI status and sense data reach the caller.
// A handle (scsipt_open) names an open device of one backend and keeps the
// byte position of the next transfer itself (an sg node does not seek).
//
// Backends, chosen by the device name at open:
//   "SIM:<serial>:<ldev>"  the simulated array in this process (arraysim/):
//                          command device <ldev> (decimal) of the array with
//                          serial <serial> (decimal). The prefix cannot be a
//                          real path (no leading '/').
//   a registered backend   whose claims() accepts the name (the IP command
//                          device client registers itself with
//                          scsipt_register for "IPCMD-" names).
//   anything else          Linux SG_IO on the named /dev/sg* node or block
//                          device; a name that is neither a character nor a
//                          block device answering SG_GET_VERSION_NUM is
//                          refused at open with ENOTTY.
//
// Results: 0 or a count on success; -1 with errno set on failure (EIO device
// or status failure, EINVAL rejected command or misaligned transfer, ENXIO
// inquiry that cannot reach the device, EBADF bad handle, ENOTTY not a SCSI
// device), as the block protocol expects.
//
// Process-wide state (handle table, inhibit flag, registered backends) lives
// in one record; scsipt_reset is for tests. Not thread-safe: the instance runs
// the protocol from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// One pass-through request. In-process record (never on a wire).
struct scsi_req {
    uint32_t flags;   // SCSI_REQ_IN: data comes in (read); clear: goes out
    uint32_t cdblen;  // 6..16
    uint8_t cdb[16];
    void* data;
    uint32_t len;        // bytes to transfer
    uint32_t timeout;    // milliseconds
    uint32_t xfer;       // result: bytes really transferred (short transfers show)
    uint32_t status;     // result: SCSI status; SCSI_ST_NOCONN, SCSI_ST_UNUSABLE
    uint8_t sense[256];  // result: sense area as returned
    uint32_t scsistat;   // result: the SCSI status byte
    uint32_t senselen;   // result: always 96
    uint32_t sensegot;   // result: sense bytes the device really returned
};
static_assert(sizeof(scsi_req) == 320);
static_assert(offsetof(scsi_req, data) == 24);
static_assert(offsetof(scsi_req, sense) == 48);

enum : uint32_t { SCSI_REQ_IN = 1 };

enum : uint32_t {
    SCSI_ST_GOOD = 0,
    SCSI_ST_CHKCOND = 2,
    SCSI_ST_BUSY = 8,
    SCSI_ST_TASKFULL = 0x28,
    SCSI_ST_NOCONN = 255,     // device not connected
    SCSI_ST_UNUSABLE = 1024,  // device not usable
};

enum : int {
    SC_INQUIRY = 10,   // sc_ioctl kind: standard INQUIRY into a 256-byte buffer
    SC_PASSTHRU = 11,  // sc_ioctl kind: the caller's scsi_req
    SCSI_SENSE_LEN = 96,
    SCSI_SENSE_AT = 480,  // rejected command: sense copied into the buffer from here
    SCSIPT_MAXHANDLES = 256,
    // Uncounted retries (BUSY, TASK SET FULL, UNIT ATTENTION, sense key 15)
    // of one transfer end with EIO after this many.
    SCSIPT_MAXUNCOUNTED = 16,
};

// Outcome of a backend's exec that could not complete the request.
enum : int {
    SCSIPT_OS_NOCONN = 1,    // device not connected: status 255, result 0
    SCSIPT_OS_UNUSABLE = 2,  // I/O device error / not ready: status 1024, result 0
    SCSIPT_OS_OTHER = 3,     // any other failure: EIO, -1
};

// A backend. ctx is the backend's own value for an open device.
struct scsipt_backend {
    const char* name;
    // 1 when the backend serves the device name.
    int (*claims)(const char* devname);
    // Opens the device: 0 with *ctx set, or -1 with errno set.
    int (*open)(const char* devname, intptr_t* ctx);
    void (*close)(intptr_t ctx);
    // Issues one request. 0: it reached the device and xfer, scsistat,
    // sense and sensegot are filled. -1: it did not; *oserr tells how
    // (SCSIPT_OS_*) and errno holds the system's reason for the error record.
    int (*exec)(intptr_t ctx, scsi_req* req, int* oserr);
    // Optional whole-block transfer of a backend that carries blocks in its
    // own messages (IP command device); null: sctl_wtrd drives exec. Bytes
    // transferred, or -1 with errno set.
    int (*wtrd)(intptr_t ctx, int wr, int64_t pos, void* buf, int len, int retry);
};

// Adds a backend consulted before the SG_IO one (in registration order). 0,
// or -1 when the table (8 entries) is full or be lacks claims/open/close.
int scsipt_register(const scsipt_backend* be);

// Opens a device by name (see above). The handle (0 or more), or -1 with
// errno set. Position starts at 0.
intptr_t scsipt_open(const char* name);
// Closes a handle; -1 does nothing. 0, or -1 (EBADF) for an unknown handle.
int scsipt_close(intptr_t h);
// Moves the handle's position: how 0 sets it to off, 1 adds off. The new
// position, or -1 with EBADF (bad handle) or EINVAL (another how, or a
// negative result).
int64_t scsipt_lseek(intptr_t h, int64_t off, int how);
// The handle's position, or -1 (EBADF).
int64_t scsipt_tell(intptr_t h);
// Name of the backend serving a handle ("sg", "sim", ...), or null.
const char* scsipt_kind(intptr_t h);
// The backend's own value for the device behind a handle (its open's ctx),
// and 0 with *ok false for a handle that is not open.
intptr_t scsipt_ctx(intptr_t h, bool* ok);

// kind SC_INQUIRY: req is a 256-byte buffer; 0, or -1 with ENXIO (cannot
// reach, status 255) or EIO (other status). kind SC_PASSTHRU: req is a
// scsi_req; fills its results (senselen 96, status = SCSI status) and returns
// 0, or -1 with EIO when the request failed in the system. Another kind:
// EINVAL, -1.
int sc_ioctl(intptr_t h, int kind, void* req);

// Block transfer at the handle's position: WRITE(10) when wr is 1, READ(10)
// when 0, with the retry rules of the protocol (CHECK CONDITION by sense key,
// BUSY, selection time-out, unknown status). The length on success (the
// position moves on by it); -1 with errno EIO, or EINVAL for a rejected
// command (sense copied into buf from byte 480: 24 bytes, 16 when shorter)
// or a position/length that is not a multiple of 512. A transfer that moved
// fewer bytes than asked is a failure (EIO). Every retry sleeps (monitor
// time-out / 30 ticks) except the one after a first NO SENSE and the one
// after a UNIT ATTENTION, which are asked again at once; uncounted retries
// are bounded by SCSIPT_MAXUNCOUNTED. buf must hold at least 512 bytes.
int sctl_wtrd(int wr, intptr_t h, void* buf, int len);

// Block transfer through the handle's backend: its own wtrd when it has one
// (the retry flag reaches it), else sctl_wtrd.
int scsipt_wtrd(int wr, intptr_t h, void* buf, int len, int retry);

// Sets the inhibit flag (every later transfer fails at once with EIO while it
// is not 0); returns value.
int sctl_seteio(int value);
int sctl_geteio();

// Descriptor-style position table (1024 entries; no user in this program):
// how 0 sets, 1 adds. The new position; -1 with EBADF for an index outside
// 0..1023; -1 with EINVAL for another how.
int64_t sctl_lseek(int ix, int64_t value, int how);

// Tests only: closes every handle, clears the inhibit flag and the registered
// backends.
void scsipt_reset();

// The built-in SG_IO backend (scsi_passthrough_linux.cpp). The simulated
// arrays' backend is registered by the instance that hosts them
// (instance/simulated_arrays.h).
extern const scsipt_backend scsipt_sg_backend;

// Test seam of the SG_IO backend: the time-out it would give the kernel for a
// request of ms milliseconds (ms / 1000 + 2 seconds, in milliseconds).
uint32_t scsipt_sg_timeout(uint32_t ms);
