// The debug-control exchange (local class 10), instance side: the handler
// and the instance's shutdown.
#include "instance/debug_control_handler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "monitor/monitor_table.h"
#include "platform/debug_log.h"
#include "platform/identity.h"
#include "platform/log_throttle.h"
#include "platform/processes_signals.h"
#include "transport/dtls_client.h"
#include "transport/instance_endpoint.h"
#include "transport/remote_messaging.h"
#include "transport/request_path.h"
#include "transport/scsi_passthrough.h"

namespace {

// Refusals any local user can cause at will, one rate each.
dg_lograte dbgrefused_rate{};
dg_lograte dbglength_rate{};

constexpr int kDevNameCut = 62;
constexpr int kServCut = 30;
constexpr int kTrcCatDebug = 17;

// ---- services of other modules, as the handler reaches them ----------------
// Each answers as an instance without that service would until it is wired.

// Monitored LDEVs still waiting for registration.
int svc_unregcnt() {
    return mon_unregcnt();
}

// The group's current remote instance (sw == false: tulvnxhst(group, null))
// or the next one after marking the current as failed (sw == true); null for
// a group without a remote instance.
const cfg_sockaddr* svc_rmtinst(const char* grp, bool sw) {
    const cfginst* inst = sw ? tulvmcfg_switchinst(grp) : tulvmcfg_curinst(grp);
    return inst ? &inst->addr : nullptr;
}

// Every later command-device I/O fails at once with an I/O error.
void svc_seteio() {
    sctl_seteio(1);
}

// Gives every unit's own LBA back to its array.
int svc_relallownlba() {
    return tulvrelallownlba();
}

// Closes the remote endpoint, then the local endpoint and every cached
// client handle.
void svc_closeeps() {
    cmr_repdel();
    cm_lepdel();
}

// ---- the handler's pieces ----------------------------------------------------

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
    dbg_copytext(b.logdir, sizeof b.logdir, dg_dbgctl.logdir, sizeof dg_dbgctl.logdir);
    b.pid = getprocid();
    b.mver = any ? static_cast<uint32_t>((lo0 << 8) | lo1) : 0;
    b.fctblno = dg_fctblno;
    b.flags = flags | dg_mgr.instflags;
}

void fill_dev(dbg_body& b, int uid, const char* name) {
    std::memset(b.devname, 0, sizeof b.devname);
    if (name) {
        char cut[kDevNameCut + 1];
        dbg_copytext(cut, sizeof cut, name, kDevNameCut);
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
    dbg_copytext(grp, sizeof grp, b.grpname, sizeof b.grpname);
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

int mgr_dbgallowed(uid_t senderuid) {
    return senderuid == 0 || senderuid == geteuid();
}

dbg_msg* mgr_debugf(dbg_msg* msg, uint32_t value, uid_t senderuid) {
    dbg_body& b = msg->body;
    int unreg = svc_unregcnt();
    fill_common(b, unreg);

    int32_t subop = b.subop;
    int32_t rc = 0;
    if (subop < DBG_GETCTRC || subop > DBG_DETACH) {
        rc = -1;
    } else if (is_changing(subop) && !mgr_dbgallowed(senderuid)) {
        dg_logratef(&dbgrefused_rate, "[L_DEBUG] : opcode %d refused for uid %u\n", subop,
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
                cm_rspsnd(&msg->hdr, value, 0, DBG_MSGSZ, &msg->hdr, cm_reqfromcur());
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
        dg_logratef(&dbglength_rate, "[L_DEBUG] : invalid message length(%d)\n", req->datalen);
        req->value = value;
        req->rc = -1;
        return req;
    }
    const cm_sender* from = cm_reqsender();
    uid_t uid = (from && from->hascred) ? from->uid : static_cast<uid_t>(-1);
    dbg_msg* reply = mgr_debugf(reinterpret_cast<dbg_msg*>(req), value, uid);
    return reply ? &reply->hdr : nullptr;
}

int mgr_debugreg() {
    return cm_entf(L_DEBUG, mgr_debugent);
}

int mgr_sigexit(int sig) {
    int saved = errno;
    if (sig == 0) {
        dg_mgr.shutting = true;
        dg_logf("TULVM Inline Shutdown\n");
        // close-notify to the IP command devices (not from a signal handler:
        // the library is not async-signal-safe)
        dtls_close(dtls_clientsock());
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

void mgr_sigfn(int sig) {
    mgr_sigexit(sig);
}
