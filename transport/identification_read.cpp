// Identification read and unit set-up (tulvread), the re-read of a block
// through an open device (tulvtestread) and the installation of the
// protocol's operations into the registry and the configuration reader.
#include "transport/identification_read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "model/command_devices.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/log_throttle.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "transport/command_device_io.h"
#include "transport/identification_block.h"

namespace {

// Passed to dg_seterr as the source name in the error records that report makes.
constexpr const char* SRC = "tulvpprc";

// Copies at most n - 1 characters of src and terminates dst.
void copytext(char* dst, size_t n, const char* src) {
    size_t len = std::strlen(src);
    // n must be at least 1, because n - 1 is unsigned and would wrap at 0. With n 32 and a src of
    // 40 characters, 31 are copied and the NUL goes to index 31.
    if (len > n - 1) len = n - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

bool starts(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Names that already denote a device are kept: drive paths, IP command
// devices, device nodes and simulated devices.
bool is_devname(const char* s) {
    // The backslashes are escaped, so the first literal reads \\.\PhysicalDrive. The comparison is
    // by prefix and case-sensitive: a name in other case counts as one still to be converted.
    return starts(s, "\\\\.\\PhysicalDrive") || starts(s, "\\\\.\\IPCMD-") || starts(s, "IPCMD-") ||
           starts(s, "/dev/") || starts(s, "SIM:");
}

// The written name converted to the device behind it (the configuration
// reader converts names itself while it reads).
void convert_name(cmddev_ent* ent, const char* who) {
    // Both early exits leave ent->name as it is.
    if (is_devname(ent->wname) || tulvmcfg_reading()) return;
    const auto conv = tulvmcfg_getarrayops().cmdtophdr;
    // A missing converter and a converter that finds no device end the same way: the written name
    // is used as it stands, so ent->name is filled for the open and the log lines that follow.
    const char* dev = conv != nullptr ? conv(ent->wname) : nullptr;
    if (dev != nullptr) {
        copytext(ent->name, sizeof ent->name, dev);
        if (dg_tracing())
            dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[%s]: convert CMDDEV filename [%s] to [%s]\n", who,
                     ent->wname, ent->name);
    } else {
        copytext(ent->name, sizeof ent->name, ent->wname);
        if (dg_tracing())
            dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[%s]: cannot convert CMDDEV filename,[%s].\n", who,
                     ent->wname);
    }
}

// A request whose unit has no open device reads the identification block
// first: its failures are lines a sender can cause at will, each kind at
// most once a second per unit, the error record with its line as one.
struct {
    dg_logratekeyed open;
    dg_logratekeyed seek;
    dg_logratekeyed read;
} rate{};

// line is the caller's __LINE__, so the record points at the call that failed and not at this
// helper.
void report(int line, const char* call, const char* name) {
    dg_seterr(DG_ERR_SYSCALL, SRC, line, call, "%s", name);
    dg_prtclrerr();
}

// h need not be the handle in the unit record: tulvread also drops a handle it has not stored
// there yet. Setting the record to -1 keeps later calls from using a closed handle.
void drop(intptr_t h, int ix) {
    tulvcmddevclose(h, ix);
    cmdunit_setfd_ix(ix, -1);
}

void trace_dump(const char* title, const void* data) {
    if (dg_tracing()) dg_trace(101, DG_CAT_ALL, DG_CAT_END, title, data, CMDBLK_SIZE);
}

// Raw 0 means the block names no LBA. With instance number 2 the default is then 0x8000 + 2 + 1 =
// 0x8003.
int32_t ownlba_of(int32_t raw) {
    return raw != 0 ? raw : cmdid_deflba();
}

// clock_text returns one static buffer, so two results in the same log call would show the same
// text; each is copied into its caller's buffer instead. The line end goes because the text stands
// in the middle of a line, and a time that cannot be converted becomes an empty string.
const char* clock_line(int64_t secs, char* buf, size_t n) {
    const char* t = clock_text(secs);
    copytext(buf, n, t != nullptr ? t : "");
    if (size_t len = std::strlen(buf); len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
    return buf;
}

// Values of the block into the unit record and the entry (steps 8-20).
void store(const cmddev_idblk* blk, const cmdid_info& in, int ix, cmddev_ent* ent,
           const uint8_t wwn[8]) {
    // Used without a null check: tulvread has already looked up this ix and made sure that ssidtbl
    // is allocated.
    cmdunit_rec* u = cmdunit_get(ix);
    std::memcpy(u->serial, in.serial, sizeof u->serial);
    std::memcpy(u->microver, in.microver, 2);
    // The environment value replaces the second version byte of the block at each identification
    // read. Negative values are ignored, and of larger ones the low byte is kept.
    if (const char* kv = std::getenv("TULVM_KESPVER")) {
        const int32_t v = strtol_h(kv, 10);
        if (v >= 0) u->microver[1] = static_cast<uint8_t>(v);
    }
    std::memcpy(u->qrybytes, in.qrybytes, 4);
    u->qryval = in.qryval;
    cmdunit_setgeom(ix, in.maxldev, in.unitnum);
    // Entries of an earlier, larger geometry must not outlive it.
    std::memset(u->ssidtbl, 0, CMDUNIT_SSIDTBLSZ);
    // ssidlen is at most 256 and the table has 2048 bytes, so the copy fits. Three SSIDs fill 6
    // bytes and the rest stays zero from the memset.
    std::memcpy(u->ssidtbl, reinterpret_cast<const uint8_t*>(blk) + in.ssidoff, in.ssidlen);
    dg_logf("[TULVREAD]: maxldev = %d, unitnum = %d\n", in.maxldev, in.unitnum);

    ent->port = in.port;
    ent->targ = in.targ;
    ent->lun = in.lun;
    std::memcpy(u->quad, in.quad, 8);
    u->ownlba = ownlba_of(in.ownlba);
    ent->portattr = in.portattr;
    ent->protect = (in.devflags & CMDID_FL_PROTECT) ? 1 : 0;
    ent->userauth = (in.devflags & CMDID_FL_USERAUTH) ? 1 : 0;
    ent->noallgrp = (in.devflags & CMDID_FL_NOALLGRP) ? 1 : 0;
    ent->cfgqry = (in.devflags & CMDID_FL_CFGQRY) ? 1 : 0;

    // A raw maxlun of 0 stands for a default by data type, which is why tulvread sets u->datatype
    // before it calls store.
    cmdunit_setlimits(ix, in.maxtulv, in.maxkesp, in.maxlun, in.maxctg);
    u->maxjnlg = in.maxjnlg;
    u->idval = in.idval;
    u->uiattr = in.uiattr;
    u->idlimit = in.idlimit;
    u->mixport = static_cast<uint8_t>(in.mixport);
    u->slprflag = static_cast<uint8_t>(in.slprflag);
    std::memcpy(u->slprmap, in.slprmap, sizeof u->slprmap);
    // Prints the record's values and not the block's, so the line shows the limits as they stand
    // after cmdunit_setlimits.
    dg_logf(
        "[TULVREAD]: maxtulv = %d, maxkesp = %d, maxlun = %d, maxctg = %d, maxjnlg = %d, mixport "
        "=%d, "
        "slprflag = %d\n",
        u->maxtulv, u->maxkesp, u->maxlun, u->maxctg, u->maxjnlg, u->mixport, u->slprflag);

    u->usedinst = in.usedinst;
    u->attinst = in.attinst;
    u->sameinst = in.sameinst;
    // The decoder subtracts 1, so a block field of 0 arrives as -1 and the line is left out.
    // Fields of 3 used and 5 in the next pair give usedinst 2 and attinst 5 - 3 - 1 = 1.
    if (in.usedinst >= 0) {
        dg_logf("[TULVREAD]: Number of used instance(s) = %d, Number of attached instance(s) = ",
                in.usedinst);
        // dg_msgf continues the line that dg_logf began without a line end; the last call ends it.
        if (in.attinst < 0)
            dg_msgf("UNKNOWN");
        else
            dg_msgf("%d", in.attinst);
        dg_msgf(", Number of same instance(s) = %d\n", in.sameinst);
    }
    std::memcpy(u->wwn, wwn, 8);
    u->evtword = 0;
    u->uiflag = static_cast<uint8_t>(in.uiflag);

    // The difference is array time minus local time, so a positive value means the array's clock
    // is ahead: 1000 against 990 logs +10. The unsigned 32-bit clock is widened to 64 bits first,
    // so the subtraction cannot wrap.
    if (in.clock != 0) {
        int64_t now = 0;
        tm_walltime(&now, nullptr);
        char a[32];
        char b[32];
        dg_logf("[TULVREAD]: ZN time:%x(%s), SVP time:%x(%s), diff:%+d(sec)\n",
                static_cast<unsigned>(now), clock_line(now, a, sizeof a), in.clock,
                clock_line(in.clock, b, sizeof b),
                static_cast<int>(static_cast<int64_t>(in.clock) - now));
    }
    // Reset first, so that a virtual serial from an earlier block does not survive a block that
    // has none.
    u->vseqnum = CMDUNIT_NOVSEQ;
    if (in.vseqnum != -1) {
        u->vseqnum = in.vseqnum;
        dg_logf("[TULVREAD] defined VDKC seqnum:%d on UID:%d\n", u->vseqnum, ix);
    }
    std::memcpy(u->qryid, in.qryid, sizeof u->qryid);
}

}  // namespace

const char* clock_text(int64_t secs) {
    static char buf[64];
    if (secs < 0) return nullptr;
    const time_t t = static_cast<time_t>(secs);
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr) return nullptr;
    // %e pads a one-digit day with a space, which keeps the text at a fixed width. A result of 0
    // means the text did not fit.
    if (std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv) == 0) return nullptr;
    return buf;
}

// The new handle stays in h until everything has succeeded, so every failure after the open has to
// drop it here. The block's values reach the record only after the decode and the table
// allocation; a read that fails earlier leaves the values of the previous one in place, with the
// handle closed.
int tulvread(cmddev_ent* ent) {
    if (ent == nullptr) return EX_ENOUNT;
    const int ix = ent->uid;
    cmdunit_rec* u = (ix >= 0 && ix < tulvmcfg_nphysunit()) ? cmdunit_get(ix) : nullptr;
    if (u == nullptr) return EX_ENOUNT;
    // The own LBA is released while u->fd still holds the handle; drop then closes it.
    if (u->fd != -1) {
        tulvrelownlba(ix, ent);
        drop(u->fd, ix);
    }
    if (dg_tracing())
        dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvread] cmddevopen() start:'%s'\n", ent->name);
    u->rwarg = 0;
    u->curdev = ent;
    convert_name(ent, "tulvread");

    const intptr_t h = tulvcmddevopen(ent, ix);
    if (h == -1) {
        // The rate limit affects just the lines: the caller gets the error code each time.
        if (dg_logpassunit(&rate.open, ix)) {
            report(__LINE__, "#CreateFile", ent->name);
            dg_logf("tulvread():cannot open command device:%s\n", ent->name);
        }
        return EX_CMDIOE;
    }
    const int32_t idlba = cmdid_idlba();
    if (dg_tracing()) {
        dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvread] cmddevopen() finished\n");
        dg_trace(5, DG_CAT_ALL, DG_CAT_END, "[tulvread] used LBA=0x%x\n", idlba);
    }
    // The seek takes a byte offset, and blocks are 512 bytes. For instance id 0 the LBA is 0xF001
    // = 61441, which gives offset 31457792.
    if (tulvcmddevlseek(h, static_cast<int64_t>(idlba) * 512, ix) != 0) {
        if (dg_logpassunit(&rate.seek, ix)) {
            report(__LINE__, "#SetFilePointer", ent->name);
            dg_logf("tulvread():cannot seek to command blk:%s\n", ent->name);
        }
        drop(h, ix);
        return EX_CMDIOE;
    }
    uint8_t* buf = cmdio_buf();
    // A short read counts as a failure too, since the decoder needs the whole block.
    if (readwtoc(h, buf, CMDBLK_SIZE, ix, 0) != CMDBLK_SIZE) {
        if (dg_logpassunit(&rate.read, ix)) {
            report(__LINE__, "read", ent->name);
            dg_logf("tulvread():cannot read from command blk:%s\n", ent->name);
        }
        drop(h, ix);
        return EX_CMDIOE;
    }
    // A local copy, so that later use of the I/O buffer cannot change the block while it is
    // decoded and stored.
    cmddev_idblk blk;
    std::memcpy(&blk, buf, sizeof blk);
    trace_dump("tulvread", &blk);

    cmdid_info in;
    int why = 0;
    int rc = cmdidblk_decode(&blk, &in, &why);
    // The data type is settled by the first successful read; a later block with another type does
    // not change it. rc is tested first because in holds usable values only after a successful
    // decode.
    const int dtype = (rc == 0 && u->datatype == CMDUNIT_DTUNSET) ? in.datatype : u->datatype;
    uint8_t wwn[8] = {};
    // A serial that the WWN rules of its model do not cover leaves only the
    // WWN base open; it is never guessed (a made-up base could be another
    // array's), and the device serves on. The unit is re-read at start-up
    // and after every device failure: its warning is written once.
    const bool wwnunknown = rc == 0 && cmdid_wwn(dtype, in.raidtype, in.serialno, wwn) != 0;
    if (wwnunknown && u->wwnunknown == 0)
        dg_logf(
            "tulvread():WARNING : no WWN base for serial %d (raidtype %d), the WWN of its ports "
            "is reported as unknown:%s\n",
            in.serialno, in.raidtype, ent->name);
    // The message reads maxldev, unitnum and the serial from the raw block, because the decoded
    // values cannot be relied on after a refusal.
    if (rc != 0) {
        if (why == CMDID_EINVAL_SIG)
            dg_logf("tulvread():this device is not a command device.:%s\n", ent->name);
        else
            dg_logf(
                "tulvread():identification block out of range (maxldev = %d, unitnum = %d, serial "
                "= %d):%s\n",
                static_cast<int>(lb_getbe(blk.maxldev, 2)),
                static_cast<int>(lb_getbe(blk.unitnum, 2)), ebcdic_atol(blk.serial), ent->name);
        drop(h, ix);
        return EX_OPTINV;
    }
    // Allocated at the unit's first good read and reused afterwards. It must come before store,
    // which writes through the pointer unchecked.
    if (u->ssidtbl == nullptr) {
        u->ssidtbl = static_cast<uint8_t*>(std::calloc(1, CMDUNIT_SSIDTBLSZ));
        if (u->ssidtbl == nullptr) {
            dg_logf("tulvread(): cannot allocate memory for SSID info.\n");
            dg_evtlog(DG_EVT_ERROR,
                      "[TULVM_006] TULVM memory allocation failed (size is %d). Lookup TULVM "
                      "startup log %s for "
                      "details.\n",
                      static_cast<int>(CMDUNIT_SSIDTBLSZ), getmgrlogf());
            drop(h, ix);
            return EX_ENOMEM;
        }
    }
    u->datatype = dtype;
    u->raidtype = in.raidtype;
    store(&blk, in, ix, ent, wwn);
    // Updated after each successful set-up, so the warning appears again if a base that had become
    // known is lost later.
    u->wwnunknown = wwnunknown ? 1 : 0;

    if (dg_tracing())
        dg_trace(5, DG_CAT_ALL, DG_CAT_END, "[TULVREAD] execute-test read is done.\n");
    dg_logf("[TULVREAD] execute-test read is done.:%s\n", ent->name);
    cmddev_setsel(ent, 1);
    ent->ready = CMDDEV_READY;
    // Ownership of h passes to the unit record here; from now on the unit counts as open.
    u->fd = h;
    return 0;
}

// Unlike tulvread, this neither decodes the block nor checks its signature, and its failure lines
// have no rate limit. A failed seek or read closes the handle even if it was open before the call,
// so the next attempt opens the device anew and reads at the identification LBA.
int tulvtestread(cmddev_ent* ent) {
    if (ent == nullptr) return EX_CMDIOE;
    const int ix = ent->uid;
    cmdunit_rec* u = (ix >= 0 && ix < tulvmcfg_nphysunit()) ? cmdunit_get(ix) : nullptr;
    if (u == nullptr) return EX_CMDIOE;
    intptr_t h = u->fd;
    const bool wasopen = h != -1;
    if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] cmddevopen() start\n");
    if (!wasopen) {
        convert_name(ent, "tulvtestread");
        h = tulvcmddevopen(ent, ix);
        if (h == -1) {
            report(__LINE__, "#CreateFile", ent->name);
            dg_logf("tulvtestread():cannot open command device:%s\n", ent->name);
            if (dg_tracing())
                dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] tulvcmddevopen() error\n");
            return EX_CMDIOE;
        }
    }
    if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] cmddevopen() end\n");
    const int64_t lba = wasopen ? u->ownlba : cmdid_idlba();
    if (tulvcmddevlseek(h, lba * 512, ix) != 0) {
        report(__LINE__, "#SetFilePointer", ent->name);
        dg_logf("tulvtestread():cannot seek to command blk:%s\n", ent->name);
        if (dg_tracing())
            dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] tulvcmddevlseek() error\n");
        drop(h, ix);
        return EX_CMDIOE;
    }
    if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] tulvcmdlseek() end\n");
    uint8_t* buf = cmdio_buf();
    if (readwtoc(h, buf, CMDBLK_SIZE, ix, 0) != CMDBLK_SIZE) {
        // The trace and log calls may change errno, so it is saved and put back for report.
        const int err = errno;
        if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] readwtoc() error\n");
        dg_logf("tulvtestread():cannot read command blk:%s\n", ent->name);
        errno = err;
        report(__LINE__, "read", ent->name);
        drop(h, ix);
        return EX_CMDIOE;
    }
    trace_dump("tulvwrrd", buf);
    std::memcpy(u->testblk, buf, CMDUNIT_TESTBLKSZ);
    // Two bytes, high one first: 0x80 0x05 gives LBA 0x8005, and zero gives the instance's
    // default. The next test read through this open handle goes to that LBA.
    u->ownlba = ownlba_of(static_cast<int32_t>(lb_getbe(buf + offsetof(cmddev_idblk, ownlba), 2)));
    cmddev_setsel(ent, 1);
    if (dg_tracing()) dg_trace(4, DG_CAT_ALL, DG_CAT_END, "[tulvtestread] readwtoc() end\n");
    u->fd = h;
    return 0;
}

uint8_t* tulvreaddata(int uid) {
    if (uid < 0 || uid >= tulvmcfg_nuid()) return nullptr;
    // uid here is mapped to a table index first, whereas tulvread and tulvtestread use an entry's
    // uid directly as that index.
    const int ix = vunit_toix(uid);
    cmdunit_rec* u = cmdunit_get(ix);
    if (u == nullptr) return nullptr;
    // A null start asks for the unit's first entry; passing the entry that failed moves on to the
    // next, and null ends the search.
    cmddev_ent* ent = cmddev_nextalt(nullptr, ix);
    while (ent != nullptr && tulvtestread(ent) != 0) {
        dg_logf("tulvreaddata():This device is not for sending a command.:%s\n", ent->name);
        ent = cmddev_nextalt(ent, ix);
    }
    // The result points into the unit record, so the next successful test read of the unit
    // overwrites it.
    return ent != nullptr ? u->testblk : nullptr;
}

void cmddev_proto_install() {
    const cmddev_ops ops{tulvread, tulvrelownlba, tulvcmddevclose};
    cmddev_setops(&ops);
    // Read, changed and written back, so that operations such as cmdtophdr, which convert_name
    // depends on, are not lost.
    tulvmcfg_arrayops a = tulvmcfg_getarrayops();
    a.idread = tulvread;
    tulvmcfg_setarrayops(&a);
}

void tulvread_ratereset() {
    // Clears the open, seek and read limits together, for all units.
    rate = {};
}
