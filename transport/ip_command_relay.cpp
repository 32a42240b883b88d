// The IP command device relay: the class-6 handler, the security check, the
// synchronous and asynchronous pass-on and its time-out.
#include "transport/ip_command_relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/ip_command_names.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "platform/log_throttle.h"
#include "transport/ip_command_client.h"
#include "transport/relayed_scsi_io.h"
#include "transport/remote_messaging.h"
#include "transport/scsi_passthrough.h"

namespace {

constexpr uint8_t REJECT_SENSE[16] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFE, 0, 0, 0};

// Pass records held at once. A sender at an allowed address can send
// commands faster than a silent device lets their timers end them; past this
// a command is answered as when no record can be had.
constexpr int MAXPASS = 256;
constexpr int NUIDS = 256;  // unit ids a CDB byte can name

// One command passed on asynchronously. Its address is the handle of the
// forwarded datagram.
struct pass_rec {
    pass_rec* next;
    pass_rec* prev;
    int32_t localuid;   // the relaying unit, closed when the pass-on times out
    uint32_t closes;    // the unit's close count when the command went out
    cfg_sockaddr peer;  // the device the command went to
    cmr_sccmd saved;    // the command as received (its header names the client)
    cmr_sccmd fwd;      // the forwarded copy
};

struct relay_state {
    int aio = 0;   // TULVM_IPSCPAIO set
    int sec = -1;  // TULVM_IPCMDSEC, -1 unset
    pass_rec head{};
    int npending = 0;
    // Time-outs that closed each relaying unit's command device: a command
    // sent before the last such close does not close the reopened device
    // again, so a flood of commands to a silent device costs one close (and
    // one reopen with its identification read) per time-out period, not one
    // per command.
    uint32_t closes[NUIDS]{};
    // Lines any sender can cause (these classes are open to everyone), each
    // kind at most once a second; those of a unit or a device kept apart by
    // the unit or the device (never by a value the datagram chose).
    struct {
        dg_lograte rejected;  // refused by the security check
        dg_lograte nopass;    // an answer no pending command waits for
        // Lines of senders that pass the check: their address can be spoofed.
        dg_lograte badunit;        // unit id or data length out of range
        dg_logratekeyed nohandle;  // the unit's command device cannot take it
        dg_logratekeyed changed;   // the unit's command device timed out and is closed
        dg_logratekeyed passfail;  // a pass record not taken, or not sent
        dg_logratekeyed passio;    // a synchronous pass-on failed, by device
    } rate{};
};
relay_state st;

void emptylist() {
    st.head.next = st.head.prev = &st.head;
}

const char* sendertext(const cfg_sockaddr* a, char* buf, int size) {
    tulvmcfg_insttext(a, buf, size, nullptr, 0);
    return buf;
}

cfg_sockaddr headeraddr(const cmr_msghdr* h) {
    cfg_sockaddr a;
    static_assert(sizeof a == sizeof h->sender);
    std::memcpy(&a, &h->sender, sizeof a);
    return a;
}

// Copies the CDB and the data an answer holds (its data length, checked)
// from src into dst; the data length too.
void copybody(cmr_sccmd* dst, const cmr_sccmd* src) {
    uint32_t n = src->hdr.datalen;
    if (n > SCSC_MAXLEN) n = SCSC_MAXLEN;
    std::memcpy(dst->cdb, src->cdb, n < uint32_t{SCSC_CDBSZ} ? uint32_t{SCSC_CDBSZ} : n);
    dst->hdr.datalen = n;
}

int32_t halfmon() {
    const int32_t t = tulvmcfg_montimeout() / 2;
    return t > 0 ? t : 1;
}

void unlinkfree(pass_rec* r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    --st.npending;
    delete r;
}

uint64_t hdlof(const pass_rec* r) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r));
}

void mon_rsctmo(void* arg) {
    auto* r = static_cast<pass_rec*>(arg);
    char sender[64];
    const cfg_sockaddr client = headeraddr(&r->saved.hdr);
    sendertext(&client, sender, sizeof sender);
    cmr_sndwq(hdlof(r), 1);
    // the unit that relayed the command, not the far unit its CDB now names
    const int u = r->localuid;
    if (u >= 0 && u < NUIDS && st.closes[u] == r->closes) {
        cmddev_close(u);
        ++st.closes[u];
    }
    dg_logratefby(&st.rate.changed, dg_logunitkey(u),
                  "WARNING: mon_rsctmo [changed CMDDEV on unitID# %d because of Timeout on "
                  "IP_SC_PASSING state, the requested Sender IP = %s may be failed.]\n",
                  u, sender);
    r->saved.hdr.datalen = 0;
    cmr_rspsnd(&r->saved.hdr, cmr_gethdl(&r->saved.hdr), SCSC_TIMEOUT, CMR_HDRSIZE, &r->saved.hdr);
    unlinkfree(r);
}

// Passes m on asynchronously: 0 when it went out or waits in the send
// queue (the answer or the timer answers the client later), else SCSC_NOUNIT.
int32_t cmdr_rscpass(const cfg_sockaddr* peer, cmr_sccmd* m, const char* sender, int localuid,
                     uint64_t hdl) {
    cm_rep* ep = ipsc_endpoint();
    const uint64_t key = dg_logunitkey(localuid);
    auto* r = st.npending < MAXPASS ? new (std::nothrow) pass_rec{} : nullptr;
    if (r == nullptr || ep == nullptr) {
        delete r;
        dg_logratefby(&st.rate.passfail, key,
                      "R_SC_COMMAND_FAIL(Sender IP = %s) : malloc() failed\n", sender);
        return SCSC_NOUNIT;
    }
    if (tm_timeout(r, mon_rsctmo, static_cast<uint32_t>(halfmon()), nullptr) == nullptr) {
        delete r;
        dg_logratefby(&st.rate.passfail, key,
                      "R_SC_COMMAND_FAIL(Sender IP = %s) : tm_timeout() error\n", sender);
        return SCSC_NOUNIT;
    }
    r->localuid = localuid;
    r->closes = localuid >= 0 && localuid < NUIDS ? st.closes[localuid] : 0;
    r->peer = *peer;
    // only the bytes the command holds: the buffer it came in is no larger
    std::memcpy(&r->saved.hdr, &m->hdr, sizeof m->hdr);
    cmr_sethdl(&r->saved.hdr, hdl);
    copybody(&r->saved, m);
    r->fwd = r->saved;
    r->fwd.hdr.seqno = static_cast<uint32_t>(++ep->seqno);
    r->next = &st.head;
    r->prev = st.head.prev;
    st.head.prev->next = r;
    st.head.prev = r;
    ++st.npending;
    if (cmr_snd(&r->fwd.hdr, hdlof(r), R_SC_COMMAND,
                static_cast<int>(r->fwd.hdr.datalen) + CMR_HDRSIZE, peer) != 0)
        dg_logratefby(&st.rate.passfail, key,
                      "R_SC_COMMAND_FAIL(Sender IP = %s) : cmr_snd() failed\n", sender);
    return 0;
}

bool sameaddr(const cfg_sockaddr* a, const cfg_sockaddr* b) {
    uint8_t x[16], y[16];
    return cmr_addr16(a, x) == 0 && cmr_addr16(b, y) == 0 && std::memcmp(x, y, 16) == 0;
}

cmr_msghdr* answer(cmr_sccmd* m, uint64_t hdl, int32_t rc) {
    cmr_sethdl(&m->hdr, hdl);
    m->hdr.rc = rc;
    return &m->hdr;
}

}  // namespace

int ipcmd_relay_register() {
    ipcmd_relay_reset();
    st.aio = std::getenv("TULVM_IPSCPAIO") != nullptr ? 1 : 0;
    if (st.aio && tulvmcfg_encmode() == 1) {
        // An asynchronous pass goes out on the instance's own socket, which
        // must not carry DTLS: it serves the partners.
        st.aio = 0;
        dg_logf(
            "IP command device relay: TULVM_IPSCPAIO is off with TULVM_ENC_MODE CIPHER; "
            "commands are passed on synchronously\n");
    }
    if (const char* e = std::getenv("TULVM_IPCMDSEC"); e != nullptr)
        st.sec = static_cast<int>(std::strtol(e, nullptr, 10));
    dg_logf("IP command device relay: %s pass-on, security level %d\n",
            st.aio ? "asynchronous" : "synchronous", st.sec);
    if (tulvmcfg_nextallow(nullptr) == nullptr)
        dg_logf(
            "IP command device relay: no TULVM_ALLOW_INST entry, only the partner "
            "instances are served\n");
    if (cmr_entf(R_SC_COMMAND, cmdr_rsccmdrf, cmdr_rsccmdack) != 0) return -1;
    cmr_setopen(R_SC_COMMAND, 1);
    cmr_setopen(R_SC_COMMAND_ACK, 1);
    return 0;
}

const uint8_t* cmdr_ipsecchk(const cfg_sockaddr* sender) {
    const cfg_sockaddr* e = tulvmcfg_nextallow(nullptr);
    if (e == nullptr) return cmr_ispartner(sender) ? nullptr : REJECT_SENSE;
    for (; e != nullptr; e = tulvmcfg_nextallow(e))
        if (e->hdr.port == sender->hdr.port && sameaddr(e, sender)) return nullptr;
    return REJECT_SENSE;
}

cmr_msghdr* cmdr_rsccmdrf(cmr_msghdr* msg, uint64_t hdl, int /*fromhere*/) {
    auto* m = reinterpret_cast<cmr_sccmd*>(msg);
    const cfg_sockaddr src = headeraddr(msg);
    char sender[64];
    sendertext(&src, sender, sizeof sender);
    const unsigned port = ntohs(src.hdr.port);
    const int u = m->cdb[1];
    const uint32_t lba = scsc_lba(m->cdb);
    const uint8_t op = m->cdb[0];
    if (dg_tracing())
        dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                 "[RCOM][R_SC_COMMAND] : SENDER_IP = [%s], PORT = [0x%04X], CDB = [0x%02X], LBA "
                 "= [0x%04X]\n",
                 sender, port, op, lba);
    char insttext[16];
    if ((lba & 0xFFF) == 0)
        std::snprintf(insttext, sizeof insttext, "none");
    else
        std::snprintf(insttext, sizeof insttext, "%d", static_cast<int>(lba & 0xFFF) - 1);

    const bool rw = op == SCSC_READ10 || op == SCSC_WRITE10;
    const bool idarea = rw && lba >= SCSC_IDLBA_FIRST && lba <= SCSC_IDLBA_LAST;
    const bool attach = op == SCSC_READ10 && idarea;
    // The sender is judged before anything about its datagram is logged: a
    // stranger's command, however malformed, gets only the rejection.
    if (const uint8_t* sense = cmdr_ipsecchk(&src); sense != nullptr) {
        const bool say = dg_logpass(&st.rate.rejected);
        if (attach) {
            if (say)
                dg_logf(
                    "WARNING: cmdr_rsccmdrf [Rejected to attach from SENDER_IP = [%s], PORT = "
                    "[0x%04X] for IP Security ]\n",
                    sender, port);
            std::memcpy(m->data, sense, 16);
        } else {
            if (say)
                dg_logf(
                    "WARNING: cmdr_rsccmdrf [Rejected a command from SENDER_IP = [%s], PORT = "
                    "[0x%04X] for IP Security ]\n",
                    sender, port);
            ip_sctl_chkcond(m, sender);
        }
        msg->datalen = 32;
        return answer(m, hdl, SCSC_CHKCOND);
    }
    if (msg->datalen < 6 || msg->datalen > SCSC_MAXLEN || u >= tulvmcfg_nuid()) {
        dg_logratef(&st.rate.badunit,
                    "ERROR: cmdr_rsccmdrf [Unit ID(%d) is Invalid, and should be specified "
                    "within (%d) on Sender IP = %s ]\n",
                    u, tulvmcfg_nuid(), sender);
        msg->datalen = 0;
        return answer(m, hdl, SCSC_NOUNIT);
    }
    if (!rw && op != SCSC_INQUIRY) {
        // the client sends nothing else; the device is not for other commands
        ip_sctl_chkcond(m, sender);
        msg->datalen = 32;
        return answer(m, hdl, SCSC_CHKCOND);
    }
    const int ix = vunit_toix(u);
    intptr_t h = cmdunit_fd_ix(ix);
    if (h == -1 && cmddev_openfirst(ix) != nullptr) h = cmdunit_fd_ix(ix);
    if (cmdunit_isipcmd_uid(u)) {
        bool ok = false;
        const intptr_t ctx = h != -1 ? scsipt_ctx(h, &ok) : 0;
        const int ih = static_cast<int>(ctx);
        const cfg_sockaddr* peer = ok ? ipsc_peer(ih) : nullptr;
        if (!ok || ih + IPSC_HANDLEBASE < 0 || ih + IPSC_HANDLEBASE >= IPSC_NSLOTS) {
            dg_logratefby(&st.rate.nohandle, dg_logunitkey(u),
                          "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is Invalid]\n");
            msg->datalen = 0;
            return answer(m, hdl, SCSC_NOUNIT);
        }
        if (peer == nullptr) {
            dg_logratefby(
                &st.rate.nohandle, dg_logunitkey(u),
                "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is already closed]\n");
            msg->datalen = 0;
            return answer(m, hdl, SCSC_NOUNIT);
        }
        m->cdb[1] = static_cast<uint8_t>(ipsc_unit(ih));
        const cfg_sockaddr to = *peer;
        if (st.aio) {
            if (cmdr_rscpass(&to, m, sender, u, hdl) == 0) return nullptr;
            msg->datalen = 0;
            return answer(m, hdl, SCSC_NOUNIT);
        }
        const int32_t rc = ip_pass_io(&to, m, sender);
        if (rc == SCSC_TIMEOUT) {
            cmddev_close(u);
            dg_logratefby(&st.rate.changed, dg_logunitkey(u),
                          "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of "
                          "IPSC_Timeout_Error]\n",
                          u);
        }
        return answer(m, hdl, rc);
    }
    if (h == -1) {
        dg_logratefby(&st.rate.nohandle, dg_logunitkey(u),
                      "ERROR: cmdr_rsccmdrf [Handle returned for CMDDEV is Invalid]\n");
        msg->datalen = 0;
        return answer(m, hdl, SCSC_NOUNIT);
    }
    if (op == SCSC_WRITE10 && idarea) {
        if (dg_tracing())
            dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                     "[RCOM][R_SC_COMMAND] : Detached Instance is #%s from SENDER_IP = [%s], "
                     "PORT = [0x%04X]\n",
                     insttext, sender, port);
        msg->datalen = 0;
        return answer(m, hdl, SCSC_GOOD);
    }
    if (rw) {
        const uint32_t own = static_cast<uint32_t>(cmdunit_ownlba_uid(u));
        scsc_setlba(m->cdb, own);
        if (dg_tracing()) {
            if (attach)
                dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                         "[RCOM][R_SC_COMMAND] : Attached Instance is #%s from SENDER_IP = [%s], "
                         "PORT = [0x%04X]\n",
                         insttext, sender, port);
            else if (own != lba)
                dg_trace(1, 15, DG_CAT_ALL, DG_CAT_END,
                         "[RCOM][R_SC_COMMAND] : Detected missing LBA = 0x%08x, seeking LBA = "
                         "0x%08x from SENDER_IP = [%s], PORT = [0x%04X]\n",
                         lba, own, sender, port);
        }
    }
    m->cdb[1] = 0;
    const int32_t rc = ip_sctl_io(h, m, sender);
    if (attach && rc == SCSC_GOOD && st.sec >= 0 && msg->datalen >= SCSC_CDBSZ + 118) {
        const int b = (st.sec * 32) % 256;
        m->data[117] = static_cast<uint8_t>(st.sec < 8 ? b + 16 : b);
    }
    if (rc == SCSC_TIMEOUT) {
        cmddev_close(u);
        dg_logratefby(&st.rate.changed, dg_logunitkey(u),
                      "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of "
                      "SC_Timeout_Error]\n",
                      u);
    }
    return answer(m, hdl, rc);
}

cmr_msghdr* cmdr_rsccmdack(cmr_msghdr* msg, uint64_t hdl, int /*fromhere*/) {
    auto* a = reinterpret_cast<cmr_sccmd*>(msg);
    const cfg_sockaddr src = headeraddr(msg);
    char sender[64];
    sendertext(&src, sender, sizeof sender);
    if (dg_tracing())
        dg_trace(7, 23, DG_CAT_ALL, DG_CAT_END,
                 "[VMON][R_SC_COMMAND_ACK] : SENDER_IP = [%s], PORT = [0x%04X]\n", sender,
                 ntohs(src.hdr.port));
    // Only an answer from the device a pending command went to, with that
    // command's handle, counts; it releases the command's traffic-control
    // slot even when its sequence number is not the command's (the timer
    // answers the client then). Datagrams from elsewhere release nothing.
    pass_rec* r = st.head.next;
    while (r != &st.head &&
           !(hdlof(r) == hdl && r->peer.hdr.port == src.hdr.port && sameaddr(&r->peer, &src)))
        r = r->next;
    if (r != &st.head) cmr_sndwq(hdl, 0);
    if (r == &st.head || r->fwd.hdr.seqno != a->hdr.seqno) {
        dg_logratef(&st.rate.nopass,
                    "R_SC_COMMAND_ACK(Sender IP = %s) : Invalid Handle (Can't find rscmsg_queue)\n",
                    sender);
        return nullptr;
    }
    tm_untimeout(r);
    copybody(&r->saved, a);
    cmr_rspsnd(&r->saved.hdr, cmr_gethdl(&r->saved.hdr), a->hdr.rc,
               static_cast<int>(r->saved.hdr.datalen) + CMR_HDRSIZE, &r->saved.hdr);
    unlinkfree(r);
    return nullptr;
}

int32_t ip_pass_io(const cfg_sockaddr* peer, cmr_sccmd* m, const char* sender) {
    cm_rep* ep = ipsc_endpoint();
    if (ep == nullptr) {
        m->hdr.datalen = 0;
        return SCSC_NOUNIT;
    }
    alignas(8) uint8_t buf[CMR_MAXMSG] = {};
    auto* c = reinterpret_cast<cmr_sccmd*>(buf);
    std::memcpy(&c->hdr, &m->hdr, sizeof m->hdr);
    copybody(c, m);
    c->hdr.cls = R_SC_COMMAND;
    std::memcpy(&c->hdr.sender, &ep->own, sizeof c->hdr.sender);
    ep->peer = *peer;
    c->hdr.seqno = static_cast<uint32_t>(++ep->seqno);
    char to[64];
    sendertext(peer, to, sizeof to);
    const uint64_t key = ipsc_devkey(peer);
    // whatever waits on the client's socket now cannot answer this command
    ipsc_drain();
    if (scmcrio(CMR_IO_SND, ep, buf, nullptr) != 0) {
        dg_logratefby(&st.rate.passio, key,
                      "ERROR: ip_pass_io(Sender IP = %s) [scmcrio(send) failed]\n", sender);
        m->hdr.datalen = 0;
        return SCSC_NOUNIT;
    }
    int32_t budget = halfmon();
    char who[160];
    std::snprintf(who, sizeof who, "ip_pass_io(From Sender IP = %s, To_addr IP = %s)", sender, to);
    if (ipsc_await(peer, buf, &budget, who) != 0) {
        dg_logratefby(&st.rate.passio, key,
                      "ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Timeout for "
                      "passing IO]\n",
                      sender, to);
        m->hdr.datalen = 0;
        return SCSC_TIMEOUT;
    }
    copybody(m, c);
    return c->hdr.rc;
}

int cmdr_pending() {
    return st.npending;
}

void ipcmd_relay_reset() {
    if (st.head.next != nullptr) {
        while (st.head.next != &st.head) {
            pass_rec* r = st.head.next;
            tm_untimeout(r);
            unlinkfree(r);
        }
    }
    st.aio = 0;
    st.sec = -1;
    st.npending = 0;
    for (uint32_t& c : st.closes) c = 0;
    st.rate = {};
    ip_sctl_reset();
    emptylist();
}
