// Device I/O of command devices: open/seek/close by entry, the timed block
// transfers and the release of a unit's own floating LBA.
#include "transport/command_device_io.h"

#include <cerrno>
#include <cstring>

#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/exit_codes.h"
#include "transport/identification_block.h"
#include "transport/scsi_passthrough.h"

namespace {

// Moves 512-byte blocks to and from command devices over the pass-through layer and hands a unit's
// own floating LBA back to the array. Reads and writes share one path, which times the transfer
// and keeps its errno intact for the caller. The release builds its block from the unit's own LBA,
// seeks to the identification LBA and then writes, so the seek must directly precede the write on
// the same handle. How it fails decides whether the unit keeps its handle.
constexpr const char* SRC = "tulvpprc";

alignas(512) uint8_t xferbuf[CMDIO_BUFSZ];

// Lines of an exchange a request causes: each kind at most once a second
// per unit, an error record and its line as one.
struct {
    // Separate limiters, so a slow-transfer warning does not use up the turn of a seek or write
    // error on the same unit.
    dg_logratekeyed slow;
    dg_logratekeyed relseek;
    dg_logratekeyed relwrite;
} rate{};

int timed(int wr, intptr_t h, void* buf, int len, int ix, int retry) {
    tm_timeval t0;
    tm_setbase(&t0);
    const int n = scsipt_wtrd(wr, h, buf, len, retry);
    // Saved before the clock and log calls, which may change errno; tulvrelownlba tells a rejected
    // write from other failures by it.
    const int saved = errno;
    const int32_t ticks = tm_elapsed(&t0);
    // Ticks are hundredths of a second: 300 stays silent, 301 logs as 3 sec. and 450 as 4.
    if (ticks > CMDIO_SLOWTICKS && dg_logpassby(&rate.slow, dg_logunitkey(ix)))
        dg_logf(
            wr ? "Warning : Spends %d sec. on write().\n" : "Warning : Spends %d sec. on read().\n",
            ticks / 100);
    errno = saved;
    return n;
}

const char* entname(const cmddev_ent* ent) {
    return ent != nullptr ? ent->name : "";
}

}  // namespace

uint8_t* cmdio_buf() {
    return xferbuf;
}

intptr_t tulvcmddevopen(cmddev_ent* ent, int unit_ix) {
    if (ent == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // Cleared before the open, so the word is 0 even when the open fails.
    if (int32_t* rw = cmdunit_rwarg_p(unit_ix)) *rw = 0;
    return scsipt_open(ent->name);
}

void tulvcmddevclose(intptr_t h, int) {
    if (h != -1) scsipt_close(h);
}

int tulvcmddevlseek(intptr_t h, int64_t off, int) {
    // The new position is reduced to 0, since a byte offset may not fit the int result.
    return scsipt_lseek(h, off, 0) < 0 ? -1 : 0;
}

int writewtoc(intptr_t h, void* buf, int len, int ix, int retry) {
    return timed(1, h, buf, len, ix, retry);
}

int readwtoc(intptr_t h, void* buf, int len, int ix, int retry) {
    return timed(0, h, buf, len, ix, retry);
}

int tulvrelownlba(int unit_ix, cmddev_ent* ent) {
    cmdunit_rec* u = cmdunit_get(unit_ix);
    if (u == nullptr) return 0;
    const int32_t idlba = cmdid_idlba();
    if (u->ownlba == idlba || u->ownlba == cmdid_deflba() || (u->datatype == 1 && u->raidtype == 0))
        return 0;
    cmddev_blk rel;
    cmdrel_build(u->ownlba, &rel);
    if (u->fd == -1) {
        if (dg_tracing())
            dg_trace(5, DG_CAT_ALL, DG_CAT_END, "[TULVRELOWNLBA] fd is already closed ID:%d:%s.\n",
                     unit_ix, entname(ent));
        return 0;
    }
    // Widened before multiplying: LBA 4194304 times 512 is 2147483648, one past the 32-bit signed
    // range.
    if (tulvcmddevlseek(u->fd, static_cast<int64_t>(idlba) * 512, unit_ix) != 0) {
        if (dg_logpassby(&rate.relseek, dg_logunitkey(unit_ix))) {
            dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "#SetFilePointer", "%s", entname(ent));
            dg_prtclrerr();
            dg_logf("tulvrelownlba():cannot seek to command blk: %s\n", entname(ent));
        }
    } else {
        uint8_t* buf = cmdio_buf();
        std::memcpy(buf, &rel, sizeof rel);
        // A short count takes the failure path just as -1 does.
        if (writewtoc(u->fd, buf, CMDBLK_SIZE, unit_ix, 0) == CMDBLK_SIZE) {
            if (dg_tracing()) {
                dg_trace(4, DG_CAT_ALL, DG_CAT_END,
                         "[TULVRELOWNLBA] floatable LBA(%x) is released.ID:%d:%s\n", u->ownlba,
                         unit_ix, entname(ent));
                dg_trace(108, DG_CAT_ALL, DG_CAT_END, "tulvrelownlba",
                         static_cast<const void*>(&rel), static_cast<int>(sizeof rel));
            }
            return 0;
        }
        const int err = errno;
        if (dg_tracing())
            dg_trace(101, DG_CAT_ALL, DG_CAT_END, "tulvrelownlba", static_cast<const void*>(&rel),
                     static_cast<int>(sizeof rel));
        errno = err;
        // Asked once and kept, because a second query within the same second would suppress the
        // dump that belongs to this error.
        const bool show = dg_logpassby(&rate.relwrite, dg_logunitkey(unit_ix));
        if (show) {
            dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "write", "%s", entname(ent));
            dg_prtclrerr();
            dg_logf("tulvrelownlba():cannot write to command blk\n");
        }
        if (err == EINVAL) {
            if (show)
                dg_dump(1, "tulvrelownlba", static_cast<const void*>(&rel),
                        static_cast<int>(sizeof rel));
            return EX_CMDRJE;
        }
    }
    // Seek failures and write errors other than EINVAL meet here; with fd at -1, a later release
    // returns early instead of using a closed handle.
    tulvcmddevclose(u->fd, unit_ix);
    u->fd = -1;
    return 0;
}
