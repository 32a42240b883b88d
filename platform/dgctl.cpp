// The debug-control exchange (local class 10): the command-side request, the
// instance-side handler, the combined trace-control request of a maintenance
// command, and the instance's shutdown.
#include "platform/dgctl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "config/alpatbl.h"
#include "config/cfgquery.h"
#include "config/cfgrec.h"
#include "config/cmddev.h"
#include "config/cmdunit.h"
#include "platform/stulvmp.h"
#include "platform/tulvdg.h"
#include "platform/tulvid.h"
#include "transport/scsipt.h"
#include "transport/tulvip6.h"
#include "transport/tulvmc.h"
#include "transport/tulvmdc.h"

uint32_t dg_instflags = 0xFFFFFFFFu;
int32_t dg_fctblno = -1;
int32_t dg_instnuid = -1;
int32_t dg_instpid = -1;
int32_t dg_instmver = -1;

dg_mgrstate dg_mgr{0, 0, false, ::raise};

namespace {

constexpr int kDevNameCut = 62;
constexpr int kServCut = 30;
constexpr int kTrcCatDebug = 17;

// Copies a text field that may lack its terminator: at most srcsz bytes are
// read and dst always ends in a NUL within dstsz.
void copytext(char* dst, size_t dstsz, const char* src, size_t srcsz) {
    if (!dst || dstsz == 0) return;
    size_t n = strnlen(src, srcsz);
    n = std::min(n, dstsz - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// ---- services of other modules, as the handler reaches them ----------------
// Each answers as an instance without that service would until it is wired.

// Monitored LDEVs still waiting for registration (the monitor's
// mon_unregcnt). No monitor yet: none waits.
int svc_unregcnt() { return 0; }

// The group's current remote instance (sw == false: tulvnxhst(group, null))
// or the next one after marking the current as failed (sw == true); null for
// a group without a remote instance.
const cfg_sockaddr* svc_rmtinst(const char* grp, bool sw) {
    const cfginst* inst = sw ? tulvmcfg_switchinst(grp) : tulvmcfg_curinst(grp);
    return inst ? &inst->addr : nullptr;
}

// Every later command-device I/O fails at once with an I/O error.
void svc_seteio() { sctl_seteio(1); }

// tulvrelallownlba releases every unit's own LBA. Not built yet: an instance
// that holds no own LBA has nothing to release.
int svc_relallownlba() { return 0; }

// Closes the remote endpoints (cmr_repdel: the remote messaging is not built
// yet, so there is none to close), then the local endpoint and every cached
// client handle.
void svc_closeeps() { cm_lepdel(); }

// ---- command side ------------------------------------------------------------

// One exchange with the instance: the buffer is the request and receives the
// reply. Returns the reply's return code, or a negative value.
int dbg_sndrcv(dbg_msg* m) { return cm_sndrcv(m, 0, L_DEBUG, DBG_MSGSZ, m); }

bool reply_sane(const dbg_body& b) {
    // The mode indexes the AL-PA tables and the unit count sizes tables: a
    // value outside their ranges is not taken from a peer (-1, not known,
    // reads as mode 1 everywhere).
    return b.fctblno >= -1 && b.fctblno < ALPA_NMODES && b.nuid >= 0;
}

void cache_values(const dbg_body& b) {
    if (dg_instpid == -1) dg_instpid = b.pid;
    if (dg_instmver == -1) dg_instmver = static_cast<int32_t>(b.mver & 0xFFFF);
    if (dg_fctblno == -1) dg_fctblno = b.fctblno;
    if (dg_instnuid == -1) dg_instnuid = b.nuid;
    if (dg_instflags == 0xFFFFFFFFu) dg_instflags = b.flags;
}

// ---- instance side -------------------------------------------------------------

void fill_common(dbg_body& b, int unreg) {
    uint32_t flags = 0;
    if (dg_mgr.promod) flags |= DBG_IF_PROTECT;
    if (unreg <= 0) flags |= DBG_IF_NOUNREG;
    int n = tulvmcfg_nuid();
    int lo0 = 0xFF, lo1 = 0xFF;
    bool any = false;
    for (int uid = 0; uid < n; ++uid) {
        const uint8_t* mv = cmdunit_mver_uid(uid);
        if (mv) {
            lo0 = std::min<int>(lo0, mv[0]);
            lo1 = std::min<int>(lo1, mv[1]);
            any = true;
        }
        if (!dg_mgr.promod && cmdunit_protect_uid(uid) == 1) flags |= DBG_IF_PROTECT;
        if (!(dg_mgr.instflags & DBG_IF_CFGQRY) && cmdunit_cfgqry_uid(uid) == 1)
            dg_mgr.instflags |= DBG_IF_CFGQRY | DBG_IF_CAPLUNM;
    }
    b.nuid = n;
    copytext(b.logdir, sizeof b.logdir, dg_dbgctl.logdir, sizeof dg_dbgctl.logdir);
    b.pid = getprocid();
    b.mver = any ? static_cast<uint32_t>((lo0 << 8) | lo1) : 0;
    b.fctblno = dg_fctblno;
    b.flags = flags | dg_mgr.instflags;
}

void fill_dev(dbg_body& b, int uid, const char* name) {
    std::memset(b.devname, 0, sizeof b.devname);
    if (name) {
        char cut[kDevNameCut + 1];
        copytext(cut, sizeof cut, name, kDevNameCut);
        std::snprintf(b.devname, sizeof b.devname, "%s%s", cut,
                      cmdunit_protect_uid(uid) == 1 ? "*" : "");
    }
    b.attinst = cmdunit_attinst_uid(uid);
    b.usedinst = cmdunit_usedinst_uid(uid);
    b.sameinst = cmdunit_sameinst_uid(uid);
}

void fill_rmt(dbg_body& b, const cfg_sockaddr* sa) {
    std::memset(b.rmtaddr, 0, sizeof b.rmtaddr);
    std::memset(b.rmtserv, 0, sizeof b.rmtserv);
    tulvmcfg_insttext(sa, b.rmtaddr, sizeof b.rmtaddr, b.rmtserv, kServCut + 1);
}

// Sends the at most 31-character group name of the request on to the
// configuration, never trusting the field to be terminated.
void req_group(const dbg_body& b, char (&grp)[DBG_GRPNAMESZ]) {
    copytext(grp, sizeof grp, b.grpname, sizeof b.grpname);
}

bool is_changing(int subop) {
    switch (subop) {
        case DBG_SETCTRC:
        case DBG_SETMTRC:
        case DBG_SHUTDOWN:
        case DBG_RESELDEV:
        case DBG_SWITCHRMT:
        case DBG_SETEIO:
        case DBG_DETACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- command side ------------------------------------------------------------

int cmc_debugf(int subop, char* text, size_t textsz, void* area2, void* area3) {
    dbg_msg m{};
    dbg_body& b = m.body;
    b.subop = subop;
    switch (subop) {
        case DBG_SETCTRC:
            if (area3) std::memcpy(&b.trcwrap, area3, sizeof b.trcwrap);
            [[fallthrough]];
        case DBG_SETMTRC:
            if (area2) std::memcpy(&b.trcctl, area2, sizeof b.trcctl);
            break;
        case DBG_GETDEV:
        case DBG_RESELDEV:
            if (area3) b.unitid = static_cast<dg_trcreq*>(area3)->unitid;
            break;
        case DBG_GETRMT:
        case DBG_SWITCHRMT:
            if (area3) {
                const char* g = static_cast<const char*>(area3);
                copytext(b.grpname, sizeof b.grpname, g, strlen(g));
            }
            break;
        default:
            break;
    }

    int rc = dbg_sndrcv(&m);
    if (rc < 0 || !reply_sane(b)) {
        dg_logf("cmc_debugf error\n");
        return -1;
    }

    switch (subop) {
        case DBG_GETCTRC:
        case DBG_GETMTRC:
            if (area2) std::memcpy(area2, &b.trcctl, sizeof b.trcctl);
            if (area3) std::memcpy(area3, &b.trcwrap, sizeof b.trcwrap);
            [[fallthrough]];
        case DBG_SETCTRC:
        case DBG_SETMTRC:
        case DBG_SHUTDOWN:
        case DBG_SETEIO:
        case DBG_DETACH:
            copytext(text, textsz, b.logdir, sizeof b.logdir);
            break;
        case DBG_GETDEV:
        case DBG_RESELDEV:
            copytext(text, textsz, b.devname, sizeof b.devname);
            if (area3) {
                auto* req = static_cast<dg_trcreq*>(area3);
                req->attinst = b.attinst;
                req->usedinst = b.usedinst;
                req->sameinst = b.sameinst;
            }
            break;
        case DBG_GETRMT:
        case DBG_SWITCHRMT:
            copytext(text, textsz, b.rmtaddr, sizeof b.rmtaddr);
            copytext(static_cast<char*>(area2), DG_REQ_SERVSZ, b.rmtserv, sizeof b.rmtserv);
            break;
        default:
            break;
    }
    cache_values(b);
    return 0;
}

namespace {

// Sets the trace size of a request in KB as a wrap limit in bytes; the
// product is formed in 64 bits and a size that does not fit is refused.
int size_to_limit(uint32_t kb, uint32_t* limit) {
    if (kb == 0 || kb > static_cast<uint32_t>(DG_WRAP_MAXKB)) {
        dg_logf("[ERROR]: requires '0 < size <= %d' for trace size(%u)\n",
                DG_WRAP_MAXKB, kb);
        return -1;
    }
    *limit = static_cast<uint32_t>(static_cast<uint64_t>(kb) * 1024);
    return 0;
}

// One trace's part of a dg_trcreq: its sub-operations, its request bits
// (sizebit 0: the instance trace has no size to set) and its fields.
struct trcside {
    int getop, setop;
    uint32_t onbit, bufbit, maskbit, sizebit;
    int32_t* on;
    int32_t* buf;
    int32_t* lvl;
    uint8_t* mask;
    uint32_t* sz;
};

// Reads the trace's control from the instance, changes what the request asks
// (switch with its level, buffering, mask, size) and writes it back when
// anything was asked, then reports the trace's settings in the request. 0, or
// -1 when an exchange failed or the size was refused (nothing is written
// then).
int settrc(dg_trcreq* req, const trcside& s, char* logdir, size_t logdirsz) {
    uint32_t bits = req->reqbits;
    dg_trcctl c{};
    dg_trcwrap w{};
    if (cmc_debugf(s.getop, logdir, logdirsz, &c, &w) < 0) return -1;
    int result = 0;
    copytext(req->logdir, sizeof req->logdir, logdir, logdirsz);
    bool write = true;
    if (bits & s.onbit) {
        if (*s.on) {
            c.flags |= DG_TRC_ON;
            c.level = static_cast<uint8_t>(*s.lvl & 0xFF);
        } else {
            c.flags &= ~static_cast<uint32_t>(DG_TRC_ON);
        }
    }
    if (bits & s.bufbit) {
        if (*s.buf)
            c.flags |= DG_TRC_BUFFERED;
        else
            c.flags &= ~static_cast<uint32_t>(DG_TRC_BUFFERED);
    }
    if ((bits & s.sizebit) && size_to_limit(*s.sz, &w.limit) < 0) {
        write = false;
        result = -1;
    }
    if (bits & s.maskbit) std::memcpy(c.mask, s.mask, sizeof c.mask);
    if (write && (bits & (s.onbit | s.bufbit | s.maskbit | s.sizebit)) &&
        cmc_debugf(s.setop, logdir, logdirsz, &c, s.sizebit != 0 ? &w : nullptr) < 0)
        result = -1;
    *s.on = (c.flags & DG_TRC_ON) ? 1 : 0;
    *s.buf = (c.flags & DG_TRC_BUFFERED) ? 1 : 0;
    *s.lvl = c.level;
    std::memcpy(s.mask, c.mask, sizeof c.mask);
    *s.sz = w.limit / 1024;
    return result;
}

}  // namespace

int dg_settrcctl(dg_trcreq* req) {
    int result = 0;
    uint32_t bits = req->reqbits;
    char logdir[DBG_LOGDIRSZ];

    if (bits & DG_TRQ_CTRC) {
        const trcside cmd{.getop = DBG_GETCTRC,
                          .setop = DBG_SETCTRC,
                          .onbit = DG_TRQ_CTRCON,
                          .bufbit = DG_TRQ_CTRCBUF,
                          .maskbit = DG_TRQ_CTRCMASK,
                          .sizebit = DG_TRQ_CTRCSZ,
                          .on = &req->ctrcon,
                          .buf = &req->ctrcbuf,
                          .lvl = &req->ctrclvl,
                          .mask = req->ctrcmask,
                          .sz = &req->ctrcsz};
        if (settrc(req, cmd, logdir, sizeof logdir) < 0) result = -1;
    }

    if (bits & DG_TRQ_MTRC) {
        const trcside inst{.getop = DBG_GETMTRC,
                           .setop = DBG_SETMTRC,
                           .onbit = DG_TRQ_MTRCON,
                           .bufbit = DG_TRQ_MTRCBUF,
                           .maskbit = DG_TRQ_MTRCMASK,
                           .sizebit = 0,
                           .on = &req->mtrcon,
                           .buf = &req->mtrcbuf,
                           .lvl = &req->mtrclvl,
                           .mask = req->mtrcmask,
                           .sz = &req->mtrcsz};
        if (settrc(req, inst, logdir, sizeof logdir) < 0) result = -1;
    }

    if (bits & (DG_TRQ_GETDEV | DG_TRQ_RESELDEV)) {
        if (cmc_debugf(DBG_GETDEV, req->devname, sizeof req->devname, nullptr, req) < 0)
            result = -1;
        if ((bits & DG_TRQ_RESELDEV) &&
            cmc_debugf(DBG_RESELDEV, req->nxdevname, sizeof req->nxdevname, nullptr, req) < 0)
            result = -1;
    }

    if (bits & (DG_TRQ_GETRMT | DG_TRQ_SWITCHRMT)) {
        char grp[DG_REQ_GRPNAMESZ];
        copytext(grp, sizeof grp, req->grpname, sizeof req->grpname);
        if (cmc_debugf(DBG_GETRMT, req->rmtaddr, sizeof req->rmtaddr, req->rmtserv, grp) < 0)
            result = -1;
        if ((bits & DG_TRQ_SWITCHRMT) &&
            cmc_debugf(DBG_SWITCHRMT, req->nxrmtaddr, sizeof req->nxrmtaddr, req->nxrmtserv,
                       grp) < 0)
            result = -1;
    }

    if ((bits & DG_TRQ_SHUTDOWN) && cmc_debugf(DBG_SHUTDOWN, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    if ((bits & DG_TRQ_SETEIO) && cmc_debugf(DBG_SETEIO, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    if ((bits & DG_TRQ_DETACH) && cmc_debugf(DBG_DETACH, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    return result;
}

void dgctl_reset() {
    dg_instflags = 0xFFFFFFFFu;
    dg_fctblno = -1;
    dg_instnuid = -1;
    dg_instpid = -1;
    dg_instmver = -1;
}

// ---- instance side -------------------------------------------------------------

int mgr_dbgallowed(uid_t senderuid) { return senderuid == 0 || senderuid == geteuid(); }

dbg_msg* mgr_debugf(dbg_msg* msg, uint32_t value, uid_t senderuid) {
    dbg_body& b = msg->body;
    int unreg = svc_unregcnt();
    fill_common(b, unreg);

    int32_t subop = b.subop;
    int32_t rc = 0;
    if (subop < DBG_GETCTRC || subop > DBG_DETACH) {
        rc = -1;
    } else if (is_changing(subop) && !mgr_dbgallowed(senderuid)) {
        dg_logf("[L_DEBUG] : opcode %d refused for uid %u\n", subop,
                static_cast<unsigned>(senderuid));
        rc = -1;
    } else {
        char grp[DBG_GRPNAMESZ];
        switch (subop) {
            case DBG_GETCTRC:
                b.trcctl = dg_dbgctl.trcctl;
                b.trcwrap = dg_dbgctl.trcwrap;
                break;
            case DBG_GETMTRC:
                b.trcctl = dg_trcctl_live;
                b.trcwrap = dg_trcwrap_live;
                break;
            case DBG_SETCTRC:
                dg_dbgctl.trcctl = b.trcctl;
                dg_dbgctl.trcwrap = b.trcwrap;
                break;
            case DBG_SETMTRC:
                dg_trcctl_live = b.trcctl;
                break;
            case DBG_SHUTDOWN:
                svc_relallownlba();
                dg_trcf("[L_DEBUG] : Received shutdown!!!\n");
                msg->hdr.value = value;
                msg->hdr.rc = 0;
                msg->hdr.datalen = DBG_BODYSZ;
                cm_rspsnd(&msg->hdr, value, 0, DBG_MSGSZ, &msg->hdr);
                dg_mgr.raisefn(SIGTERM);
                return nullptr;
            case DBG_GETDEV:
            case DBG_RESELDEV: {
                int uid = b.unitid;
                const char* name = nullptr;
                if (uid >= 0 && uid < b.nuid) {
                    cmddev_ent* ent =
                        subop == DBG_GETDEV ? tulvcmddev(nullptr, uid) : cmddev_reselect(uid);
                    if (ent) name = ent->name;
                }
                fill_dev(b, uid, name);
                break;
            }
            case DBG_GETRMT:
            case DBG_SWITCHRMT:
                req_group(b, grp);
                fill_rmt(b, svc_rmtinst(grp, subop == DBG_SWITCHRMT));
                break;
            case DBG_SETEIO:
                dg_trcf("[L_DEBUG] : TULVM has been set to EIO for command device!!!\n");
                svc_seteio();
                break;
            case DBG_DETACH:
                dg_trcf("[L_DEBUG] : TULVM has been detached to the command device!!!\n");
                svc_relallownlba();
                break;
            default:
                break;
        }
    }

    msg->hdr.value = value;
    msg->hdr.rc = rc;
    msg->hdr.datalen = DBG_BODYSZ;
    if (dg_tracing())
        dg_trace(1, kTrcCatDebug, DG_CAT_END, "[Command attached] : opcode = %d,Num_rest = %d : %s",
                 subop, unreg, dg_curtime());
    return msg;
}

cm_msghdr* mgr_debugent(cm_msghdr* req, uint32_t value) {
    if (req->datalen != DBG_BODYSZ) {
        dg_logf("[L_DEBUG] : invalid message length(%d)\n", req->datalen);
        req->value = value;
        req->rc = -1;
        return req;
    }
    const cm_sender* from = cm_reqsender();
    uid_t uid = (from && from->hascred) ? from->uid : static_cast<uid_t>(-1);
    dbg_msg* reply = mgr_debugf(reinterpret_cast<dbg_msg*>(req), value, uid);
    return reply ? &reply->hdr : nullptr;
}

int mgr_debugreg() { return cm_entf(L_DEBUG, mgr_debugent); }

int mgr_sigexit(int sig) {
    int saved = errno;
    if (sig == 0) {
        dg_mgr.shutting = true;
        dg_logf("TULVM Inline Shutdown\n");
        svc_closeeps();
        dg_exit();
        mgrlogwr(nullptr);
        errno = saved;
        return 0;
    }
    // From here on this runs as a signal handler: only async-signal-safe forms.
    if (dg_mgr.shutting) {
        dg_siglogsig(sig, " on Shutting down");
        errno = saved;
        return 0;
    }
    dg_siglogsig(sig);
    svc_closeeps();
    dg_sigexit();
    mgrlogwr(nullptr);
    resetsigs(nullptr, nullptr, sigcore);
    errno = saved;
    dg_mgr.raisefn(sig);
    return 0;
}

void mgr_sigfn(int sig) { mgr_sigexit(sig); }

void dgmgr_reset() { dg_mgr = dg_mgrstate{0, 0, false, ::raise}; }
