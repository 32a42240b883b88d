// SCSI pass-through: handle table, backend dispatch, the standard inquiry and
// the block transfer with its retry rules. The backends live in
// scsi_passthrough_linux.cpp (SG_IO) and simulated_passthrough.cpp (simulated array).
#include "transport/scsi_passthrough.h"

#include <cerrno>
#include <cstring>

#include "model/config_queries.h"
#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/command_bodies.h"

namespace {

constexpr const char* SRC = "stulvfl";
constexpr int MAXBACKENDS = 8;
// Size of the position table behind sctl_lseek, which is indexed by the caller's own number and
// has no link to the handle positions.
constexpr int NPOSITIONS = 1024;

// A handle is the index of its slot here. The byte position is kept in the slot, not in the
// backend, so a backend's own transfer is told where to start on each call.
struct pt_handle {
    bool used;
    const scsipt_backend* be;
    intptr_t ctx;
    int64_t pos;
};

struct pt_state {
    pt_handle handles[SCSIPT_MAXHANDLES];
    const scsipt_backend* backends[MAXBACKENDS];
    int nbackends;
    int inhibit;
    int64_t positions[NPOSITIONS];
    // A request the array refuses (any L_CMD a client sends) answers with a
    // check condition each time: its lines go at most once a second per
    // open device.
    dg_logratekeyed sense;
};
pt_state st;

// Null for a negative, too large or closed handle. Slots are reused, so a handle kept after its
// close may later name another device.
pt_handle* handle_of(intptr_t h) {
    if (h < 0 || h >= SCSIPT_MAXHANDLES || !st.handles[h].used) return nullptr;
    return &st.handles[h];
}

// The first registered backend that claims the name wins, so registration order matters; a name
// nobody claims goes to SG_IO.
const scsipt_backend* backend_for(const char* name) {
    for (int i = 0; i < st.nbackends; ++i)
        if (st.backends[i]->claims(name)) return st.backends[i];
    return &scsipt_sg_backend;
}

// Monitor time-out in ticks, never below 1 so that the derived values stay sane.
int32_t montimeout() {
    int32_t t = tulvmcfg_montimeout();
    return t > 0 ? t : 1;
}

// Bytes the device did not send read as 0, because sc_ioctl clears the sense buffer before each
// request. The SSB pair comes from bytes 20-23 if at least 24 bytes arrived and they are not all
// zero, else from bytes 8-11.
void log_sense(const scsi_req& r) {
    dg_logf("SCSI : Check Condition.\n");
    dg_dump(1, "SCSI SENSE DATA", r.sense, static_cast<int>(r.senselen));
    dg_logf("SKEY = 0x%02x\n", r.sense[2] & 0x0F);
    dg_logf("ASC  = 0x%02x\n", r.sense[12]);
    const unsigned a = lb_getbe(r.sense + 20, 2);
    const unsigned b = lb_getbe(r.sense + 22, 2);
    const unsigned c = lb_getbe(r.sense + 8, 2);
    const unsigned d = lb_getbe(r.sense + 10, 2);
    if (r.sensegot >= 24 && (a != 0 || b != 0))
        dg_logf("SSB  = 0x%04x,%04x\n", a, b);
    else if (c != 0 || d != 0)
        dg_logf("SSB  = 0x%04x,%04x\n", c, d);
}

// Failure result of a transfer: -1 with errno err.
int fail(int err) {
    errno = err;
    return -1;
}

// Overwrites part of the caller's data block, on writes too, so buf must hold at least
// SCSI_SENSE_AT + n bytes.
void save_sense(void* buf, const scsi_req& r, int n) {
    std::memcpy(static_cast<uint8_t*>(buf) + SCSI_SENSE_AT, r.sense, n);
}

}  // namespace

// exec and wtrd may be null: sc_ioctl then answers EINVAL, and scsipt_wtrd falls back to
// sctl_wtrd. Only the pointer is stored, so the backend must outlive its registration.
int scsipt_register(const scsipt_backend* be) {
    if (be == nullptr || be->claims == nullptr || be->open == nullptr || be->close == nullptr)
        return -1;
    if (st.nbackends >= MAXBACKENDS) return -1;
    st.backends[st.nbackends++] = be;
    return 0;
}

intptr_t scsipt_open(const char* name) {
    if (name == nullptr || name[0] == '\0') return fail(ENOENT);
    int slot = -1;
    for (int i = 0; i < SCSIPT_MAXHANDLES; ++i) {
        if (!st.handles[i].used) {
            slot = i;
            break;
        }
    }
    // Checked before the backend opens anything, so a full table leaves no device open without a
    // handle.
    if (slot < 0) return fail(EMFILE);
    const scsipt_backend* be = backend_for(name);
    intptr_t ctx = 0;
    if (be->open(name, &ctx) != 0) return -1;
    st.handles[slot] = pt_handle{true, be, ctx, 0};
    return slot;
}

int scsipt_close(intptr_t h) {
    // The result of a failed open may be closed without error.
    if (h == -1) return 0;
    pt_handle* p = handle_of(h);
    if (p == nullptr) return fail(EBADF);
    p->be->close(p->ctx);
    *p = pt_handle{};
    return 0;
}

int64_t scsipt_lseek(intptr_t h, int64_t off, int how) {
    pt_handle* p = handle_of(h);
    if (p == nullptr) return fail(EBADF);
    int64_t n;
    if (how == 0)
        n = off;
    else if (how == 1)
        n = p->pos + off;
    else
        n = -1;
    // A refused seek leaves the position alone: from 512, a relative move of -1024 gives -512 and
    // EINVAL. Seeking from the end is refused the same way.
    if (n < 0) return fail(EINVAL);
    p->pos = n;
    return n;
}

int64_t scsipt_tell(intptr_t h) {
    pt_handle* p = handle_of(h);
    if (p == nullptr) return fail(EBADF);
    return p->pos;
}

const char* scsipt_kind(intptr_t h) {
    pt_handle* p = handle_of(h);
    return p != nullptr ? p->be->name : nullptr;
}

// ok separates an unknown handle from a context whose value is 0.
intptr_t scsipt_ctx(intptr_t h, bool* ok) {
    pt_handle* p = handle_of(h);
    *ok = p != nullptr;
    return p != nullptr ? p->ctx : 0;
}

// The meaning of reqp depends on kind: for SC_INQUIRY it is a plain buffer of at least 256 bytes,
// for SC_PASSTHRU a scsi_req that is filled in place.
int sc_ioctl(intptr_t h, int kind, void* reqp) {
    pt_handle* p = handle_of(h);
    if (p == nullptr) return fail(EBADF);
    if (p->be->exec == nullptr || reqp == nullptr) return fail(EINVAL);
    if (kind == SC_INQUIRY) {
        scsi_req r{};
        r.flags = SCSI_REQ_IN;
        r.cdblen = 6;
        const uint8_t cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
        std::memcpy(r.cdb, cdb, sizeof cdb);
        r.data = reqp;
        r.len = 256;
        r.timeout = static_cast<uint32_t>(getinqtov());
        int oserr = 0;
        if (p->be->exec(p->ctx, &r, &oserr) != 0) return fail(ENXIO);
        if (r.scsistat == SCSI_ST_GOOD) return 0;
        return fail(r.scsistat == SCSI_ST_NOCONN ? ENXIO : EIO);
    }
    if (kind != SC_PASSTHRU) return fail(EINVAL);
    scsi_req* r = static_cast<scsi_req*>(reqp);
    // sctl_wtrd sends the same request again on a retry, so results of the previous attempt must
    // not survive into this one.
    std::memset(r->sense, 0, sizeof r->sense);
    r->xfer = 0;
    r->scsistat = 0;
    r->sensegot = 0;
    int oserr = 0;
    const int rc = p->be->exec(p->ctx, r, &oserr);
    r->senselen = SCSI_SENSE_LEN;
    if (rc != 0) {
        dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "#DeviceIoControl", "%s", "sc_ioctl");
        dg_prtclrerr();
        // These two failures return 0 with a status, which lets sctl_wtrd apply its retry rules to
        // them; any other backend failure is -1 with EIO and ends the transfer.
        if (oserr == SCSIPT_OS_NOCONN || oserr == SCSIPT_OS_UNUSABLE) {
            r->status = oserr == SCSIPT_OS_NOCONN ? SCSI_ST_NOCONN : SCSI_ST_UNUSABLE;
            r->scsistat = r->status;
            return 0;
        }
        return fail(EIO);
    }
    r->status = r->scsistat;
    return 0;
}

// Transfers whole 512-byte blocks at the handle's position and returns len or -1. The position
// moves only on success, so a caller may repeat a failed call without seeking again.
int sctl_wtrd(int wr, intptr_t h, void* buf, int len) {
    if (st.inhibit) return fail(EIO);
    errno = 0;
    const int64_t pos = scsipt_tell(h);
    if (pos < 0) return -1;
    // READ(10)/WRITE(10) carry a 32-bit LBA and a 16-bit block count.
    if (pos % 512 != 0 || len <= 0 || len % 512 != 0 || buf == nullptr ||
        pos / 512 > 0xFFFFFFFFLL || len / 512 > 0xFFFF) {
        dg_logf("SCSI : Block size Error.\n");
        return fail(EINVAL);
    }
    const int64_t lba = pos / 512;
    scsi_req r{};
    r.cdblen = 10;
    r.cdb[0] = wr ? 0x2A : 0x28;
    // Big-endian block address and count: position 1048576 with len 1024 gives LBA 2048 (00 00 08
    // 00) and count 2 (00 02).
    lb_putbe(r.cdb + 2, static_cast<uint32_t>(lba), 4);
    lb_putbe(r.cdb + 7, static_cast<uint32_t>(len / 512), 2);
    r.flags = wr ? 0u : uint32_t{SCSI_REQ_IN};
    r.data = buf;
    r.len = static_cast<uint32_t>(len);
    // The division comes first and drops the remainder: a monitor time-out of 65 gives 32 * 10 =
    // 320 here and a nap of 65 / 30 = 2.
    r.timeout = static_cast<uint32_t>((montimeout() / 2) * 10);
    const int32_t nap = montimeout() / 30;

    // Budget of the bounded retries, ended at 3. A selection timeout or sense key 2 or 4 costs 1,
    // an unknown status 2, so two unknown statuses (2, then 4) end the transfer.
    int counted = 0;
    int uncounted = 0;
    // Retries that the count does not bound (BUSY, TASK SET FULL, UNIT
    // ATTENTION, sense key 15) are capped here, so that a device stuck in one
    // of those states ends the transfer instead of holding the instance. A
    // unit attention only reports a change once: it is asked again at once,
    // the others after a pause.
    auto retry_uncounted = [&](bool pause) {
        // Counts before comparing, so the answer that reaches SCSIPT_MAXUNCOUNTED fails and is not
        // retried. The count is shared by all the uncounted causes.
        if (++uncounted >= SCSIPT_MAXUNCOUNTED) return false;
        if (pause) tm_sleep(nap);
        return true;
    };
    while (counted < 3) {
        if (sc_ioctl(h, SC_PASSTHRU, &r) != 0) {
            dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "ioctl", "%s", "sctl_wtrd");
            dg_prtclrerr();
            return fail(EIO);
        }
        switch (r.status) {
            case SCSI_ST_GOOD:
                // A transfer that moved fewer bytes than asked (none included)
                // did not do its work.
                if (r.xfer != r.len) {
                    dg_logf("SCSI : Data Length Error xferbytes = %d bytes.\n",
                            static_cast<int>(r.xfer));
                    return fail(EIO);
                }
                scsipt_lseek(h, len, 1);
                // Earlier attempts that were retried may have left an errno behind.
                errno = 0;
                return len;
            case SCSI_ST_CHKCOND: {
                if (dg_logpassby(&st.sense, static_cast<uint64_t>(h))) log_sense(r);
                const int key = r.sense[2] & 0x0F;
                // Sense key 0 is retried once, without a pause, and only while no counted retry
                // has been spent; after a selection timeout, for instance, it fails at once.
                if (key == 0 && counted == 0) {
                    ++counted;
                } else if (key == 0) {
                    save_sense(buf, r, 16);
                    return fail(EINVAL);
                } else if (key == 2 || key == 4) {
                    tm_sleep(nap);
                    ++counted;
                } else if (key == 5) {
                    // An illegal request would be refused again, so there is no retry. The caller
                    // gets the sense data instead, with bytes 16-23 only if the device sent them.
                    save_sense(buf, r, r.sensegot >= 24 ? 24 : 16);
                    return fail(EINVAL);
                } else if (key == 6 || key == 15) {
                    if (!retry_uncounted(key == 15)) return fail(EIO);
                } else {
                    return fail(EIO);
                }
                break;
            }
            case SCSI_ST_BUSY:
            case SCSI_ST_TASKFULL:
                dg_logf(r.status == SCSI_ST_BUSY ? "SCSI : Go to retry for BUSY status.\n"
                                                 : "SCSI : Go to retry for QUEUE FULL status.\n");
                if (!retry_uncounted(true)) return fail(EIO);
                break;
            case SCSI_ST_NOCONN:
                dg_logf("SCSI : Selection Timeout.\n");
                tm_sleep(nap);
                ++counted;
                break;
            // SCSI_ST_UNUSABLE from sc_ioctl has no case of its own and lands here.
            default:
                dg_logf("SCSI Unknown Status.\n");
                dg_logf("CDB status: 0x%04x\n", r.status);
                dg_logf("SCSI : Go to retry with Unknown status.\n");
                tm_sleep(nap);
                counted += 2;
                break;
        }
    }
    return fail(EIO);
}

int scsipt_wtrd(int wr, intptr_t h, void* buf, int len, int retry) {
    pt_handle* p = handle_of(h);
    if (p == nullptr) return fail(EBADF);
    // sctl_wtrd checks the inhibit switch and advances the position itself, hence the early
    // return; retry is then ignored.
    if (p->be->wtrd == nullptr) return sctl_wtrd(wr, h, buf, len);
    if (st.inhibit) return fail(EIO);
    const int n = p->be->wtrd(p->ctx, wr, p->pos, buf, len, retry);
    // Advances by what the backend reports, which may be less than len.
    if (n > 0) p->pos += n;
    return n;
}

// Any nonzero value makes block transfers fail with EIO; open, seek and sc_ioctl still work.
int sctl_seteio(int value) {
    st.inhibit = value;
    return value;
}

int sctl_geteio() {
    return st.inhibit;
}

int64_t sctl_lseek(int ix, int64_t value, int how) {
    if (ix < 0 || ix >= NPOSITIONS) return fail(EBADF);
    if (how == 0) {
        st.positions[ix] = value;
    } else if (how == 1) {
        st.positions[ix] += value;
    } else {
        // The -1 is stored, not just returned, so a later relative move starts from it.
        st.positions[ix] = -1;
        errno = EINVAL;
    }
    return st.positions[ix];
}

// Also drops the registered backends and the inhibit switch, so backends must be registered again
// before the next open.
void scsipt_reset() {
    for (int i = 0; i < SCSIPT_MAXHANDLES; ++i)
        if (st.handles[i].used) st.handles[i].be->close(st.handles[i].ctx);
    st = pt_state{};
}
