// The command-device request path: unit and device choice, the block
// exchange on the unit's own floating LBA, the answer checks and the
// alternates (see request_path.h).
#include "transport/request_path.h"

#include <cerrno>
#include <cstring>

#include "model/alpa_tables.h"
#include "model/command_devices.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "model/virtual_storage.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "platform/log_throttle.h"
#include "protocol/exit_codes.h"
#include "protocol/protected_fields.h"
#include "transport/command_block.h"
#include "transport/command_device_io.h"
#include "transport/identification_read.h"

namespace {

constexpr const char* SRC = "tulvpprc";
constexpr int32_t NOTARGET = 0xFFFF;
constexpr int MAXTRIED = 64;   // devices of one unit remembered per request
constexpr int RJE_LDEV = 472;  // refusal record: the request's LDEV field

// The messages of one road through the device loop.
struct road {
    const char* name;    // dump titles
    const char* seek;    // seek failure (the device name may follow)
    const char* write;   // write failure
    const char* read;    // read failure
    const char* notcmd;  // an alternate that failed both identification reads
};
constexpr road kRoads[] = {
    {"tulvwrrd", "tulvwrrd():cannot seek to command blk\n",
     "tulvwrrd():cannot write to command blk\n", "tulvwrrd():cannot read from command blk\n",
     "tulvwrrd():This device is not for sending a command.:%s\n"},
    {"tulvwrt", "tulvwrt():cannot seek to command blk: %s\n",
     "tulvwrt():cannot write to command blk\n", "",
     "tulvwrt():This device is not for sending a command.:%s\n"},
    {"tulvgetportflag", "tulvgetportflag():cannot seek to command blk\n",
     "tulvgetportflag():cannot write to command blk\n",
     "tulvgetportflag():cannot read from command blk\n",
     "tulvgetportflag():This device is not for sending a command.:%s\n"},
};
static_assert(CMDBLK_WRRD == 0 && CMDBLK_WRT == 1 && CMDBLK_PORTFLAG == 2);

// Every line below a request can be caused by whoever may send one, as
// often as it likes: each kind at most once a second per unit (the unit
// index of the configuration, never a value the request carries), so that
// another unit's first line stands at once. A line with its dump and its
// error record passes or is held as one.
struct {
    dg_logratekeyed badport;   // a port the unit's model has not
    dg_logratekeyed serial;    // a serial the unit has not
    dg_logratekeyed notfound;  // no command device for the request
    dg_logratekeyed enosup;    // extended ports on a unit without them
    dg_logratekeyed slpr;      // a storage partition not permitted
    dg_logratekeyed seek;      // the device's seek failed
    dg_logratekeyed write;     // the block write failed or was refused
    dg_logratekeyed read;      // the answer's read failed or was refused
    dg_logratekeyed answer;    // the answer does not fit the block
    dg_logratekeyed notcmd;    // an alternate failed its identification reads
} rate{};

bool tracing() {
    return dg_tracing();
}

void dumptrace(int level, const char* title, const void* data, int len) {
    if (tracing()) dg_trace(100 + level, DG_CAT_ALL, DG_CAT_END, title, data, len);
}

// Dumps of blocks and data areas never show credentials: each dump shows a
// copy with the protected fields blanked (the request's code and sub-code
// decide them, since an answer does not echo the code). level 0: the log.
void dumpblk(int level, const char* title, const cmddev_blk& req, const void* data, int len,
             bool dataarea) {
    if (level > 0 && !tracing()) return;
    uint8_t copy[2 * CMDBLK_SIZE];
    len = dataarea ? lcmd_blankdata(req.hdr[5], req.hdr[0], data, len, copy, sizeof copy)
                   : cmdblk_blankas(req.hdr[5], req.hdr[0], data, len, copy, sizeof copy);
    if (level > 0)
        dumptrace(level, title, copy, len);
    else
        dg_dump(1, title, copy, len);
}

// The transfer buffer once the exchange is done with it: it held the block
// written (and may hold it still where nothing was read over it). Returns rc.
int wipeafter(int rc) {
    std::memset(cmdio_buf(), 0, 2 * CMDBLK_SIZE);
    return rc;
}

// The block of a request on the stack, wiped when the exchange ends: it may
// hold masked credentials with their keys.
struct wipedblk {
    cmddev_blk blk;
    ~wipedblk() { explicit_bzero(&blk, sizeof blk); }
};

void syserr(int line, const char* call, const char* name) {
    dg_seterr(DG_ERR_SYSCALL, SRC, line, call, "%s", name);
    dg_prtclrerr();
}

const char* entname(const cmddev_ent* e) {
    return e != nullptr ? e->name : "";
}

// Gives the own LBA back and closes the unit's handle.
void drop(int ix, cmddev_ent* e) {
    cmdunit_rec* u = cmdunit_get(ix);
    tulvrelownlba(ix, e);
    tulvcmddevclose(u->fd, ix);
    u->fd = -1;
}

// The array refused the command: the transfer buffer holds the block with the
// sense data from byte 480. The unit serial and the LDEV field go beside it
// and the 48 bytes from 464 become the request's record of the refusal.
int rejected(lcmd_body* req, int ix) {
    uint8_t* buf = cmdio_buf();
    lb_putbe(buf + LB_DATA_INFO, static_cast<uint32_t>(cmdunit_serial_ix(ix)), 4);
    lb_putbe(buf + RJE_LDEV, req->lb_ldev, 2);
    std::memcpy(req->lb_data + LB_DATA_INFO, buf + LB_DATA_INFO,
                int{CMDBLK_SIZE} - int{LB_DATA_INFO});
    return EX_CMDRJE;
}

// The mode's highest target number a translated target may name.
int32_t target_limit(int mode) {
    switch (mode) {
        case 0:
            return 15;
        case 1:
            return 125;
        case 2:
            return 30;
        default:
            return 0;
    }
}

int portcnv_rt(int32_t portcode, int raidtype) {
    const int32_t p = portcode % 10000;
    const int32_t cluster = p / 16;
    const int32_t port = p % 16;
    switch (raidtype) {
        case 0:
        case 2:
        case 5:
            return port + cluster * 2;
        case 3:
        case 6:
            return port + cluster * 4;
        case 4:
            return cluster != 0 ? 1 : 0;
        default:
            return 0;
    }
}

// The answer of GETLDEV completed with what the array leaves to the host:
// the LDEV count of a target the port cannot have, the port and volume
// identifiers.
void getldev_post(lcmd_body* req, int ix, int32_t alpa, int mode) {
    if (alpa == 0) return;
    uint8_t* d = req->lb_data;
    const bool tr = mode != ALPA_MODE_OWN && alpa != 0xFF && mode >= 0 && mode < ALPA_NMODES;
    const int32_t second = tr ? alpa_entry(mode, alpa).second : -1;
    const int32_t t = req->lb_targ;
    bool valid;
    if (tr && second != ALPA_LOOPID_TARG)
        valid = t == second && t <= target_limit(mode);
    else
        valid = t <= (mode == ALPA_MODE_OWN ? 255 : (tr ? 511 : 15));
    if (!valid) d[0] = d[1] = 0;

    if (d[314] == 2 || d[314] == 18) {
        if (d[408] == 0) d[408] = 0xFF;
        if (d[416] == 0) d[416] = 0xFF;
        return;
    }
    const cmdunit_rec* u = cmdunit_get(ix);
    const uint8_t* w = u->wwn;
    const bool count = (d[0] | d[1]) != 0;
    if (u->datatype != 1) {
        if (u->raidtype <= 2) {
            d[408] = d[416] = 0xFF;
            return;
        }
        if (d[408] == 0) {
            std::memcpy(d + 408, w, 7);
            d[415] = static_cast<uint8_t>(req->lb_port % 10000);
        }
        if (d[416] == 0) {
            if (!count) {
                d[416] = 0xFF;
                return;
            }
            const uint8_t id[16] = {
                0x60, w[1],
                w[2], w[3],
                w[4], w[5],
                w[6], 0,
                0,    static_cast<uint8_t>(static_cast<uint32_t>(req->lb_serial) >> 16),
                w[5], w[6],
                0,    0,
                d[2], d[3]};
            std::memcpy(d + 416, id, sizeof id);
        }
        return;
    }
    // no WWN base known for the unit's serial: nothing to build the port's from
    if (u->raidtype == 0 || u->wwnunknown != 0) {
        d[408] = d[416] = 0xFF;
        return;
    }
    if (d[408] == 0) {
        std::memcpy(d + 408, w, 7);
        d[415] = static_cast<uint8_t>(w[7] + portcnv_rt(req->lb_port, u->raidtype));
    }
    if (d[416] == 0) d[416] = 0xFF;
}

void showpair_post(lcmd_body* req) {
    uint8_t* d = req->lb_data;
    if ((d[105] & 0x02) == 0) return;
    d[0] = d[0] == 2 ? 12 : d[0] == 4 ? 14 : 13;
}

// Logs a header that was not echoed, in the words of its form.
void log_noecho(const lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans,
                const cmddev_ent* e, int ix) {
    if (enc.path == CMDBLK_PORTFLAG) {
        dg_logf("tulvgetportflag():This device is not a pair control device.:%s (%d,%d,%d):%d\n",
                entname(e), cmdblk_ansport(enc, ans), ans->hdr[1], cmdblk_anslunv(enc, ans),
                ans->hdr[5]);
        return;
    }
    if (enc.form == CMDBLK_FORM_OPER) {
        dg_logf("tulvwrrd():Received data conflicts with parameter.\n");
        dg_dump(1, "write header", enc.hdr, CMDBLK_HDRSIZE);
        dg_dump(1, "read header", ans->hdr, CMDBLK_HDRSIZE);
        return;
    }
    dg_logf("tulvwrrd():This device is not a pair control device.:%s\n", entname(e));
    dg_logf("OUT:(%d %d %d %d %x) IN:(%d %d %d %d %x) FC:(%d %d %d) COD:%d LBA:%x\n", req->lb_port,
            req->lb_targ, req->lb_lun, req->lb_mun, req->lb_flags | CMDBLK_HFLAG_CMD,
            cmdblk_ansport(enc, ans), ans->hdr[1], cmdblk_anslunv(enc, ans), ans->hdr[3],
            ans->hdr[4], req->lb_port, enc.target, enc.lunv, ans->hdr[5], cmdunit_get(ix)->ownlba);
}

// One exchange of a block on the unit's open device e. 0, EX_CMDRJE (device
// kept), EX_ENOSUP (nothing written), or a failure after which the device is
// closed (EX_CMDIOE, EX_OPTINV): the caller moves to an alternate.
int exchange(lcmd_body* req, int ix, int path, uint32_t serial, const cmdblk_unit& cu,
             cmddev_ent* e, int retry) {
    cmdunit_rec* u = cmdunit_get(ix);
    const road& rd = kRoads[path];
    wipedblk held;
    cmddev_blk& blk = held.blk;
    cmdblk_enc enc;
    if (cmdblk_encode(req, cu, path, serial, &blk, &enc) != 0) {
        if (dg_logpassunit(&rate.enosup, ix))
            dg_logf("Not Support MXPORT in this RAID/XH:id=%d seqnum=%d\n", ix,
                    cmdunit_serial_ix(ix));
        return EX_ENOSUP;
    }
    const int64_t pos = static_cast<int64_t>(u->ownlba) * CMDBLK_SIZE;
    if (tulvcmddevlseek(u->fd, pos, ix) != 0) {
        if (dg_logpassunit(&rate.seek, ix)) {
            syserr(__LINE__, "#SetFilePointer", entname(e));
            dg_logf(rd.seek, entname(e));
        }
        drop(ix, e);
        u->curdev = e;
        return EX_CMDIOE;
    }
    uint8_t* buf = cmdio_buf();
    std::memset(buf, 0, 2 * CMDBLK_SIZE);
    std::memcpy(buf, &blk, sizeof blk);
    const int wrsize = path == CMDBLK_WRRD ? enc.wrsize : CMDBLK_SIZE;
    if (path == CMDBLK_WRRD && tracing())
        dg_trace(5, DG_CAT_ALL, DG_CAT_END, "[TULVWRRD] writesize:%d\n", wrsize);
    if (writewtoc(u->fd, buf, wrsize, ix, retry) != wrsize) {
        const int err = errno;
        dumpblk(1, rd.name, blk, &blk, sizeof blk, false);
        errno = err;
        const bool show = dg_logpassunit(&rate.write, ix);
        if (show) {
            syserr(__LINE__, "write", entname(e));
            dg_logf("%s", rd.write);
        }
        if (err == EINVAL) {
            if (show) dumpblk(0, rd.name, blk, &blk, sizeof blk, false);
            return wipeafter(rejected(req, ix));
        }
        wipeafter(0);
        drop(ix, e);
        return EX_CMDIOE;
    }
    dumpblk(8, rd.name, blk, &blk, sizeof blk, false);
    if (path == CMDBLK_WRT) {
        wipeafter(0);  // nothing is read over what was written
        if (tracing())
            dg_trace(5, DG_CAT_ALL, DG_CAT_END, "[TULVWRT] execute RAID command normally:%d %s.\n",
                     enc.paramlen, entname(e));
        return 0;
    }
    if (tulvcmddevlseek(u->fd, pos, ix) != 0) {
        if (dg_logpassunit(&rate.seek, ix)) {
            syserr(__LINE__, "#SetFilePointer", entname(e));
            dg_logf(rd.seek, entname(e));
        }
        drop(ix, e);
        return EX_CMDIOE;
    }
    if (readwtoc(u->fd, buf, CMDBLK_SIZE, ix, retry) != CMDBLK_SIZE) {
        const int err = errno;
        if (dg_logpassunit(&rate.read, ix)) {
            syserr(__LINE__, "read", entname(e));
            dg_logf("%s", rd.read);
            dumpblk(0, "tulvwrrd(read)", blk, &blk, sizeof blk, false);
        }
        errno = err;
        if (err == EINVAL) return wipeafter(rejected(req, ix));
        wipeafter(0);
        drop(ix, e);
        return EX_CMDIOE;
    }
    cmddev_blk ans;
    std::memcpy(&ans, buf, sizeof ans);
    int conflict = 0;
    if (cmdblk_check(req, enc, &ans, &conflict) != 0) {
        if (!dg_logpassunit(&rate.answer, ix)) {
            // held with the rest of its kind
        } else if (conflict == 0) {
            log_noecho(req, enc, &ans, e, ix);
        } else {
            if (enc.code == CMDCODE_GETLDEV && conflict == CMDBLK_CONFLICT_LDEVCNT && tracing())
                dg_trace(4, DG_CAT_ALL, DG_CAT_END,
                         "tulvwrrd():LDEV total num is %d. (%d,%d,%d): %d\n",
                         cmdblk_ldevcount(enc, &ans), cmdblk_ansport(enc, &ans), ans.hdr[1],
                         cmdblk_anslunv(enc, &ans), ans.hdr[5]);
            dg_logf(path == CMDBLK_PORTFLAG
                        ? "tulvgetportflag():Received data conflicts with parameters.:%d\n"
                        : "tulvwrrd():Received data conflicts with parameters.:%d\n",
                    conflict);
        }
        dumpblk(1, "tulvwrrd(read)", blk, &ans, sizeof ans, false);
        drop(ix, e);
        return EX_OPTINV;
    }
    if (enc.code == CMDCODE_GETLDEV && cmdblk_ldevcount(enc, &ans) == 0 && tracing())
        dg_trace(6, DG_CAT_ALL, DG_CAT_END, "tulvwrrd():LDEV total num is 0. (%d,%d,%d): %d\n",
                 cmdblk_ansport(enc, &ans), ans.hdr[1], cmdblk_anslunv(enc, &ans), ans.hdr[5]);
    const uint8_t* params = cmdblk_params(&ans, enc.form);
    if (tracing())
        dg_trace(5, DG_CAT_ALL, DG_CAT_END,
                 path == CMDBLK_PORTFLAG
                     ? "[TULVGETPORTFLAG] send RAID command and receive value normally: %d %s %d\n"
                     : "[TULVWRRD] send RAID command and receive value normally: %d %s %d\n",
                 enc.paramlen, entname(e), params[258]);
    cmdblk_copyback(req, enc, &ans);
    if (path == CMDBLK_PORTFLAG) {
        cmdunit_setalpa_ix(ix, req->lb_port % 10000, params[258]);
        return 0;
    }
    if (enc.code == CMDCODE_GETLDEV)
        getldev_post(req, ix, cmdunit_alpa_ix(ix, req->lb_port % 10000), cu.mode);
    else if (enc.code == CMDCODE_SHOWPAIR)
        showpair_post(req);
    dumpblk(6, "tulvwrrd(out)", blk, req->lb_data, LCMD_DATASIZE, true);
    return 0;
}

bool seen(cmddev_ent* const* tried, int n, const cmddev_ent* e) {
    for (int i = 0; i < n; ++i)
        if (tried[i] == e) return true;
    return false;
}

// The device loop of one request on unit ix: the in-use device first, then
// each alternate that passes an identification read, every device at most
// once.
int devloop(lcmd_body* req, int ix, int path, uint32_t serial, const cmdblk_unit& cu) {
    cmdunit_rec* u = cmdunit_get(ix);
    const road& rd = kRoads[path];
    const lcmd_body orig = *req;
    cmddev_ent* tried[MAXTRIED];
    int ntried = 0;
    int retry = 0;
    int rc = EX_CMDIOE;
    cmddev_ent* e = cmddev_nextalt(nullptr, ix);
    while (e != nullptr) {
        if (ntried < MAXTRIED) tried[ntried++] = e;
        rc = 0;
        if (u->fd == -1) rc = tulvread(e);
        if (rc == 0) {
            // Each attempt starts from the request as the caller gave it: the
            // encoder changes a few data bytes of some codes.
            *req = orig;
            rc = exchange(req, ix, path, serial, cu, e, retry);
            if (rc == 0) {
                cmddev_setsel(e, 1);
                u->wrap = 0;
                return 0;
            }
            if (rc == EX_CMDRJE || rc == EX_ENOSUP) return rc;
        }
        u->fd = -1;
        cmddev_ent* alt = nullptr;
        const int bound = 2 * cmddev_count() + 2;
        cmddev_ent* a = e;
        for (int step = 0; step < bound && alt == nullptr; ++step) {
            a = cmddev_nextalt(a, ix);
            if (a == nullptr) break;
            if (seen(tried, ntried, a)) continue;
            if (ntried < MAXTRIED) tried[ntried++] = a;
            if (tulvread(a) == 0 || tulvread(a) == 0)
                alt = a;
            else if (dg_logpassunit(&rate.notcmd, ix))
                dg_logf(rd.notcmd, entname(a));
        }
        if (alt == nullptr) break;
        e = alt;
        retry = 1;
    }
    return path == CMDBLK_WRT ? EX_CMDIOE : rc;
}

// Steps common to every road before the device loop. 0 to go on, else the
// result.
int precheck(lcmd_body* req, int ix) {
    const int raidtype = cmdunit_raidtype_ix(ix);
    if (req->lb_port > 31 && raidtype < 2) {
        if (dg_logpassunit(&rate.badport, ix))
            dg_logf("tulvwrrd: Invalid port No. is used.(%s) TARGID:%d LUN:%d\n",
                    portcode_to_str(req->lb_port, vunit_fromix(ix)), req->lb_targ, req->lb_lun);
        return EX_INVARG;
    }
    const int32_t userial = cmdunit_serial_ix(ix);
    if (req->lb_serial != -1 && req->lb_serial != userial) {
        if (dg_logpassunit(&rate.serial, ix))
            dg_logf("This message is not for the DKC.: request seqnum:%d current seqnum:%d id=%d\n",
                    req->lb_serial, userial, ix);
        return EX_ENQSER;
    }
    // In the operand form the port field carries a sub-code; one of 64 or
    // more is no port a unit without extended port numbering could echo, and
    // the operand form never uses the port's AL-PA byte. Some of these codes
    // take the operand form only on some data types; elsewhere their path
    // does use the AL-PA byte, so the port is probed as for any request.
    const int code = req->lb_opcode;
    const bool operand = (code == 242 || code == 244 || code == 245 || code == 247) &&
                         cmdblk_isoperand(code, cmdunit_datatype_ix(ix)) != 0;
    if (operand && req->lb_port >= 64 && !cmdunit_mixport_ix(ix)) return 0;
    lcmd_body probe{};
    probe.lb_opcode = CMDCODE_GETLDEV;
    probe.lb_port = req->lb_port;
    probe.lb_targ = NOTARGET;
    probe.lb_unit = ix;
    probe.lb_serial = -1;
    probe.lb_ftbl = req->lb_ftbl;
    return tulvgetportflag(&probe, REQPATH_SHORTSZ);
}

cmdblk_unit unit_of(const lcmd_body* req, int ix) {
    cmdblk_unit cu{};
    cu.datatype = cmdunit_datatype_ix(ix);
    cu.mixport = cmdunit_mixport_ix(ix);
    cu.alpa = cmdunit_alpa_ix(ix, req->lb_port % 10000);
    cu.mode = req->lb_ftbl == -1 ? dg_fctbl() : req->lb_ftbl;
    return cu;
}

bool slpr_code(int code) {
    return code == 32 || code == 201 || code == 204 || code == 215 || (code >= 225 && code <= 229);
}

// true (reported) when req's code needs a storage partition the unit does
// not permit.
bool slprdenied(const lcmd_body* req, int ix) {
    if (!slpr_code(req->lb_opcode) || tulvslprok_ix(req->lb_aux, ix)) return false;
    if (dg_logpassunit(&rate.slpr, ix)) {
        dg_logf("SLPR Permission Denied from RAID.(SLPR#:%d,unit#:%d)\n", req->lb_aux, ix);
        dg_dump(1, "SLPR bitmap", cmdunit_slprmap_p(ix), 32);
    }
    return true;
}

// The unit checks of both entries: the unit index of req's unit id, or a
// negative result.
int unit_index(const lcmd_body* req) {
    if (cmdunit_serial_uid(req->lb_unit) == CMDUNIT_DEADSER) return EX_ENOUNT;
    const int ix = vunit_toix(req->lb_unit);
    if (ix < 0 || ix >= tulvmcfg_nunit()) return EX_ENOUNT;
    return ix;
}

// The virtual LDEV a request addresses, -1 when none.
int32_t vldev_of(const lcmd_body* req) {
    const uint8_t* d = req->lb_data;
    switch (req->lb_opcode) {
        case 16:
        case 18:
        case 19:
        case 32:
        case 38:
        case 39:
        case 203:
        case 204:
        case 212:
        case 213:
        case 219:
            return req->lb_ldev;
        case 242:
            return req->lb_port == 5 ? static_cast<int32_t>(lb_getbe(d + 4, 2)) : -1;
        case 245:
            if (req->lb_port != 5) return -1;
            return lb_getbe(d + 116, 2) == 0xFFFF ? static_cast<int32_t>(lb_getbe(d + 120, 2))
                                                  : static_cast<int32_t>(lb_getbe(d + 116, 2));
        case 229:
            return (d[6] == 1 || d[6] == 2 || d[6] == 4 || d[6] == 5)
                       ? static_cast<int32_t>(lb_getbe(d + 30, 2))
                       : -1;
        default:
            return -1;
    }
}

using runfn = int (*)(lcmd_body*, int, uint32_t);

void setunit(lcmd_body* req, int ix) {
    req->lb_unit = ix;
    req->lb_serial = cmdunit_serial_ix(ix);
}

// The device choice of both roads (wrt: the write-only road).
int choose(lcmd_body* req, int size, bool wrt) {
    runfn run = wrt ? tulvwrt : tulvwrrd;
    uint8_t* d = req->lb_data;
    if (size < REQPATH_SHORTSZ || (req->lb_flags & LB_FLAG_EXT) == 0)
        std::memset(d + LB_DATA_EXT, 0, 4);
    const int32_t ext = static_cast<int32_t>(lb_getbe(d + LB_DATA_EXT, 4));
    const int32_t vldev = vldev_of(req);
    const int32_t vport = -1;
    int ix = req->lb_unit;
    if (tracing())
        dg_trace(5, DG_CAT_ALL, DG_CAT_END,
                 wrt ? "[TULVWRT] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n"
                     : "[TULVWRRD] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n",
                 ext, vldev, vport, ix);
    const int32_t reqserial = cmdunit_serial_ix(ix);
    const bool is219 = req->lb_opcode == 219 && !wrt;
    int rc = EX_ENOUNT;
    vdkc_ent* cur = nullptr;
    int cand = -1;
    int32_t selldev = -1;  // the LDEV the candidates are selected by
    if (vunit_count() > 0) {
        const bool physical = ix >= 0 && ix < tulvmcfg_nphysunit();
        if (ext == -3 && !wrt) {
            if (!physical) cand = vdkc_select(ix, -1, -1, &cur, nullptr);
        } else if (ext == -2) {
            ix = serial_to_unitix(req->lb_serial);
        } else if (ext != 0 && ext != -1) {
            uint32_t arg;
            if (physical) {
                if (vdkc_findunit(ext) < 0) {
                    if (dg_logpassunit(&rate.notfound, ix))
                        dg_logf("not found CMDDEV for seqnum(%d)\n", ext);
                    return EX_ENOUNT;
                }
                setunit(req, ix);
                arg = static_cast<uint32_t>(ext);
            } else {
                const int p = serial_to_unitix(ext);
                if (p < 0) {
                    if (dg_logpassunit(&rate.notfound, ix))
                        dg_logf("not found CMDDEV for seqnum(%d)\n", ext);
                    return EX_ENOUNT;
                }
                setunit(req, p);
                arg = static_cast<uint32_t>(req->lb_serial);
            }
            rc = run(req, size, arg);
            if (is219) req->lb_flags = LB_FLAG_EXT;
            if (rc != 0 && rc != EX_CMDRJE && dg_logpassunit(&rate.notfound, req->lb_unit))
                dg_logf("not found CMDDEV for seqnum(%d), vldev#(%d), vport#(%d)\n", reqserial,
                        vldev, vport);
            return rc;
        } else {
            selldev = vldev;
            cand = vdkc_select(ix, vldev, vport, &cur, nullptr);
            if (cand < 0 && vldev != -1) {
                selldev = -1;
                cand = vdkc_select(ix, -1, -1, &cur, nullptr);
            }
        }
    }
    // Each matching candidate is tried once: the selection's second pass can
    // hand back an entry already tried in this request.
    vdkc_ent* tried[MAXTRIED];
    int ntried = 0;
    vdkc_ent* const start = cur;
    const int vix = ix;
    while (cand >= 0 && cur != nullptr && ntried < MAXTRIED) {
        bool again = false;
        for (int i = 0; i < ntried; ++i) again = again || tried[i] == cur;
        if (again) break;
        tried[ntried++] = cur;
        setunit(req, cand);
        rc = run(req, size, static_cast<uint32_t>(reqserial));
        if (rc == EX_CMDRJE) return rc;
        if (rc == 0) {
            vdkc_unmarkall(vix);
            if (is219) req->lb_flags = LB_FLAG_EXT;
            return 0;
        }
        vdkc_mark(cur);
        cand = vdkc_select(vix, selldev, vport, &cur, start);
    }
    if (ix >= 0 && ix < tulvmcfg_nphysunit()) {
        // A serial the request names stays, so that a request meant for
        // another array is refused (EX_ENQSER) instead of served here.
        const int32_t named = req->lb_serial;
        setunit(req, ix);
        if (named != -1) req->lb_serial = named;
        rc = run(req, size, 0);
        if (is219) req->lb_flags = 0;
    }
    if (rc != 0 && rc != EX_CMDRJE && dg_logpassunit(&rate.notfound, vix))
        dg_logf("not found CMDDEV for seqnum(%d), vldev#(%d), vport#(%d)\n", reqserial, vldev,
                vport);
    return rc;
}

}  // namespace

int reqpath_readsanswer(int code) {
    if (code == 17) code = 38;
    if (code == 33) code = CMDCODE_SHOWPAIR;
    return cmdblk_hasanswer(code);
}

int tulvwrrdreq(lcmd_body* req, int size) {
    const int ix = unit_index(req);
    if (ix < 0) return ix;
    if (req->lb_opcode == 17) {
        req->lb_opcode = 38;
        req->lb_data[4] = 1;
    } else if (req->lb_opcode == 38) {
        req->lb_data[4] = 0;
    }
    req->lb_unit = ix;
    return tulvwrrdsel(req, size);
}

int tulvwrtreq(lcmd_body* req, int size) {
    const int ix = unit_index(req);
    if (ix < 0) return ix;
    uint8_t* d = req->lb_data;
    if (req->lb_opcode == 245 && req->lb_port == 5 && (d[2] == 1 || d[2] == 3)) {
        const int32_t v = static_cast<int32_t>(lb_getbe(d + 120, 2));
        vdkc_ent* cur = nullptr;
        int p = -1;
        if (v != 0xFFFF && vunit_count() > 0) p = vdkc_select(ix, v, -1, &cur, nullptr);
        if (p < 0) {
            cur = nullptr;
            p = vdkc_select(ix, -1, -1, &cur, nullptr);
        }
        if (p >= 0) {
            lb_putbe(d + 372, static_cast<uint32_t>(cmdunit_serial_ix(p)), 4);
            const int rt = cmdunit_raidtype_ix(p);
            d[376] = static_cast<uint8_t>(rt >= 32 ? 51 - rt : rt + 1);
        }
    }
    req->lb_unit = ix;
    return tulvwrtsel(req, size);
}

int tulvwrrdsel(lcmd_body* req, int size) {
    return choose(req, size, false);
}

int tulvwrtsel(lcmd_body* req, int size) {
    return choose(req, size, true);
}

int tulvwrrd(lcmd_body* req, int, uint32_t serial) {
    const int ix = req->lb_unit;
    if (cmdunit_get(ix) == nullptr || ix >= tulvmcfg_nphysunit()) return EX_ENOUNT;
    if (slprdenied(req, ix)) return EX_ESPERM;
    if (req->lb_opcode == 33) req->lb_opcode = CMDCODE_SHOWPAIR;
    if (req->lb_opcode == CMDCODE_SHOWPAIR) std::memset(req->lb_data, 0, LCMD_DATASIZE);
    if (int rc = precheck(req, ix); rc != 0) return rc;
    return devloop(req, ix, CMDBLK_WRRD, serial, unit_of(req, ix));
}

int tulvwrt(lcmd_body* req, int, uint32_t serial) {
    const int ix = req->lb_unit;
    if (cmdunit_get(ix) == nullptr || ix >= tulvmcfg_nphysunit()) return EX_ENOUNT;
    if (slprdenied(req, ix)) return EX_ESPERM;
    if (int rc = precheck(req, ix); rc != 0) return rc;
    return devloop(req, ix, CMDBLK_WRT, serial, unit_of(req, ix));
}

int tulvgetportflag(lcmd_body* req, int) {
    const int ix = req->lb_unit;
    if (cmdunit_get(ix) == nullptr || ix >= tulvmcfg_nphysunit()) return EX_ENOUNT;
    const int a = cmdunit_alpa_ix(ix, req->lb_port % 10000);
    if (a >= 0 && a != 0xFF) return 0;
    return devloop(req, ix, CMDBLK_PORTFLAG, 0, unit_of(req, ix));
}

int tulvrelallownlba() {
    const int n = tulvmcfg_nphysunit();
    for (int i = 0; i < n; ++i) tulvrelownlba(i, cmdunit_curdev_ix(i));
    return n;
}

int tulvportcnv(int32_t portcode, int uid) {
    return portcnv_rt(portcode, cmdunit_raidtype_uid(uid));
}

void reqpath_reset() {
    rate = {};
}
