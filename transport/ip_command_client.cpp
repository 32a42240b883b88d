// The IP command device client: handles, the command datagram exchange, the
// held write of a write-then-read exchange, the block transfer with its
// retries, and the inquiry decode.
#include "transport/ip_command_client.h"

#include <sys/socket.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "model/config_queries.h"
#include "model/ip_command_names.h"
#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/host_address.h"
#include "platform/instance_number.h"
#include "platform/log_throttle.h"
#include "platform/number_text.h"
#include "protocol/protected_fields.h"
#include "protocol/scsi_command_datagram.h"
#include "transport/dtls_client.h"

namespace {

constexpr const char* SRC = "tulvmc";

// Command codes (byte 5 of a command block) whose block write is answered by
// the read that follows it.
constexpr auto wtrd_table = [] {
    std::array<bool, 256> t{};
    const int ranges[][2] = {{0x20, 0x26}, {0x30, 0x30}, {0x40, 0x41}, {0x64, 0x64}, {0x6A, 0x6C},
                             {0x71, 0x71}, {0x80, 0x81}, {0xA0, 0xA1}, {0xAA, 0xAA}, {0xAC, 0xB9},
                             {0xBB, 0xBB}, {0xC3, 0xCA}, {0xCC, 0xCC}, {0xD0, 0xD1}, {0xD4, 0xDE},
                             {0xE0, 0xE1}, {0xE6, 0xE7}, {0xF0, 0xF4}};
    for (const auto& r : ranges)
        for (int c = r[0]; c <= r[1]; ++c) t[c] = true;
    return t;
}();
static_assert([] {
    int n = 0;
    for (bool b : wtrd_table) n += b ? 1 : 0;
    return n;
}() == 66);

struct rscsi_ctx {
    int32_t mode;
    int64_t pos;
    uint8_t unit;
    cfg_sockaddr peer;
    uint32_t heldlen;  // 0: nothing held
    uint8_t held[CMR_MAXMSG];
};

struct ipsc_state {
    cm_rep ep{-1, 0, 0, 0, 0, 0, {}, {}};
    bool haveep = false;
    bool rgidread = false;
    int32_t rgid = -2;                            // TULVM_IPCMDRGID, -2 unset
    std::unique_ptr<rscsi_ctx>* slots = nullptr;  // IPSC_NSLOTS, allocated at the first open
    ipsc_inqinfo inq{};
    // Lines anyone who reaches the client's port can cause, each kind at
    // most once a second per device awaited.
    struct {
        dg_logratekeyed elsewhere;  // a datagram from another address
        dg_logratekeyed size;       // size disagrees with the header
        dg_logratekeyed conmsg;     // family or class
        dg_logratekeyed incno;      // sequence number
        // Lines of a request's exchange, any sender's request: per device.
        dg_logratekeyed refused;   // the CDB (and data) the device refused
        dg_logratekeyed chkcond;   // a check condition with its sense
        dg_logratekeyed status;    // busy, queue full, no unit, unknown status, no send
        dg_logratekeyed timeout;   // no answer in time
        dg_logratekeyed sequence;  // a held write met another write
    } rate{};
};
ipsc_state st;

int fail(int err) {
    errno = err;
    return -1;
}

// The held write is a command block that may carry credentials: wiped once
// it has travelled or is given up.
void dropheld(rscsi_ctx* c) {
    explicit_bzero(c->held, sizeof c->held);
    c->heldlen = 0;
}

rscsi_ctx* ctx_of(int handle) {
    const int slot = handle + IPSC_HANDLEBASE;
    if (slot < 0 || slot >= IPSC_NSLOTS || st.slots == nullptr) return nullptr;
    return st.slots[slot].get();
}

const char* addrtext(const cfg_sockaddr* a, char* buf, int size) {
    tulvmcfg_insttext(a, buf, size, nullptr, 0);
    return buf;
}

// The device address: the same address (IPv4-mapped counts as IPv4) and port.
bool samedevice(const cfg_sockaddr* a, const cfg_sockaddr* b) {
    uint8_t x[16], y[16];
    return a->hdr.port == b->hdr.port && cmr_addr16(a, x) == 0 && cmr_addr16(b, y) == 0 &&
           std::memcmp(x, y, 16) == 0;
}

bool makeendpoint(int family) {
    if (st.haveep) return true;
    char port[16];
    if (const char* e = std::getenv("TULVM_IPSCPORT"); e != nullptr)
        std::snprintf(port, sizeof port, "%s", e);
    else if (chk_tulvminst())
        std::snprintf(port, sizeof port, "%d", IPSC_DEFPORT + 1 + get_tulvminstid());
    else
        std::snprintf(port, sizeof port, "%d", IPSC_DEFPORT);
    const char* own = family == DL_AF_INET ? "NONE" : "NONE6";
    std::optional<cfg_sockaddr> a = ipcmd_nametoaddr(own, port);
    if (!a) {
        dg_logf("ip_scsi_open() : Couldn't my IPaddr(%s)/Port(%s).\n", own, port);
        return false;
    }
    if (scmcrepcr(&st.ep, &*a) != 0) {
        dg_msgf("ERROR:ip_scsi_open() [scmcrepcr failed]\n");
        return false;
    }
    st.haveep = true;
    return true;
}

// Whatever waits in the client's socket when an exchange starts cannot be
// its answer (the command has not gone out yet): junk or late answers that
// would otherwise fill the queue until the kernel drops the answer itself.
// Read away once, bounded by what a full queue can hold (a datagram costs the
// queue far more than 256 bytes), so a flood that keeps coming cannot hold
// the exchange here. Under CIPHER a record dropped here is a lost datagram
// to DTLS; no handshake is under way between exchanges.
void drainstale() {
    const int saved = errno;
    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    if (getsockopt(st.ep.sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len) != 0 || rcvbuf < 0) rcvbuf = 0;
    const int cap = rcvbuf / 256 + 64;
    uint8_t junk[64];
    for (int i = 0; i < cap; ++i) {
        if (recv(st.ep.sock, junk, sizeof junk, MSG_DONTWAIT | MSG_TRUNC) >= 0) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF || errno == ENOTSOCK) break;
        // an error the kernel queued (a port unreachable) is taken off with
        // the read; datagrams may still follow it
    }
    errno = saved;
}

}  // namespace

uint64_t ipsc_devkey(const cfg_sockaddr* a) {
    uint8_t x[16] = {};
    cmr_addr16(a, x);
    uint64_t k = 1469598103934665603ULL;
    for (uint8_t b : x) k = (k ^ b) * 1099511628211ULL;
    return (k ^ a->hdr.port) * 1099511628211ULL;
}

void ipsc_drain() {
    if (st.haveep) drainstale();
}

std::optional<cfg_sockaddr> ip_scsi_open(const char* name, int* unit) {
    auto refuse = [&](const char* fmt) -> std::optional<cfg_sockaddr> {
        dg_logf(fmt, name != nullptr ? name : "");
        errno = ENOENT;
        return std::nullopt;
    };
    if (!isipcmdname(name)) return refuse("ip_scsi_open() : Invalid IPCMD(%s).\n");
    const char* p = std::strchr(name, '-') + 1;  // behind "IPCMD-"
    const char* dash2 = std::strchr(p, '-');
    if (dash2 == nullptr) return refuse("ip_scsi_open() : Invalid IPCMD(%s).\n");
    const char* dash3 = std::strchr(dash2 + 1, '-');
    char addr[128], port[64];
    const size_t alen = static_cast<size_t>(dash2 - p);
    const size_t plen =
        dash3 != nullptr ? static_cast<size_t>(dash3 - dash2 - 1) : std::strlen(dash2 + 1);
    if (alen >= sizeof addr || plen >= sizeof port)
        return refuse("ip_scsi_open() : Invalid IPaddr/Port for IPCMD(%s).\n");
    std::memcpy(addr, p, alen);
    addr[alen] = '\0';
    std::memcpy(port, dash2 + 1, plen);
    port[plen] = '\0';
    std::optional<cfg_sockaddr> a = ipcmd_nametoaddr(addr, port);
    if (!a) return refuse("ip_scsi_open() : Invalid IPaddr/Port for IPCMD(%s).\n");
    int u = 0;
    if (dash3 != nullptr) {
        const char* t = dash3 + 1;
        const char* d = (*t == '-' || *t == '+') ? t + 1 : t;
        // "08" is decimal 8, not a bad octal number
        const int base = (d[0] == '0' && d[1] >= '0' && d[1] <= '9') ? 10 : 0;
        u = strtol_h(t, base);
        if (*t == '\0' || u < 0 || u > 255)
            return refuse("ip_scsi_open() : Invalid Unit_ID for IPCMD(%s).\n");
    }
    if (!makeendpoint(a->hdr.family)) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (unit != nullptr) *unit = u;
    return a;
}

int ip_sctl_open(const char* name, int mode) {
    if (!st.rgidread) {
        st.rgidread = true;
        if (const char* e = std::getenv("TULVM_IPCMDRGID"); e != nullptr) {
            st.rgid = static_cast<int32_t>(std::strtol(e, nullptr, 10));
            if (st.rgid >= 0)
                dg_logf(
                    "%s has been set to '%d', this instance will be performed on RAID Box "
                    "Mode.\n",
                    "TULVM_IPCMDRGID", st.rgid);
        }
    }
    int unit = 0;
    std::optional<cfg_sockaddr> a = ip_scsi_open(name, &unit);
    if (!a) return -1;
    if (st.slots == nullptr) {
        st.slots = new (std::nothrow) std::unique_ptr<rscsi_ctx>[IPSC_NSLOTS];
        if (st.slots == nullptr) {
            dg_logf("ip_sctl_open() : malloc for FDs failed.\n");
            return fail(ENOMEM);
        }
    }
    int slot = 0;
    while (slot < IPSC_NSLOTS && st.slots[slot] != nullptr) ++slot;
    if (slot >= IPSC_NSLOTS) {
        dg_msgf("ERROR:ip_sctl_open() [MAX fd(%d) over]\n", slot);
        return fail(EINVAL);
    }
    auto c = std::unique_ptr<rscsi_ctx>(new (std::nothrow) rscsi_ctx{});
    if (c == nullptr) {
        dg_logf("ip_sctl_open() : malloc for rscsi_ctx failed.\n");
        return fail(ENOMEM);
    }
    c->mode = mode;
    c->unit = static_cast<uint8_t>(unit);
    c->peer = *a;
    st.slots[slot] = std::move(c);
    return slot - IPSC_HANDLEBASE;
}

int ipsc_close(int handle) {
    if (ctx_of(handle) == nullptr) return fail(EBADF);
    dropheld(ctx_of(handle));
    st.slots[handle + IPSC_HANDLEBASE].reset();
    return 0;
}

int64_t ipsc_lseek(int handle, int64_t off, int how) {
    rscsi_ctx* c = ctx_of(handle);
    if (c == nullptr) return fail(EBADF);
    if (how == 0) {
        c->pos = off;
    } else if (how == 1) {
        c->pos += off;
    } else {
        c->pos = -1;
        errno = EINVAL;
    }
    return c->pos;
}

int ipsc_await(const cfg_sockaddr* peer, uint8_t* buf, int32_t* budget, const char* who) {
    auto* m = reinterpret_cast<cmr_sccmd*>(buf);
    // One deadline for the whole wait: whatever arrives in between (junk,
    // answers to earlier commands, datagrams from elsewhere) is paid for out
    // of it, so the wait ends on its budget. A DTLS read already under way
    // may run past it by its own few seconds.
    const int64_t deadline = tm_nowms() + int64_t{*budget} * 10;
    const uint64_t key = ipsc_devkey(peer);
    for (;;) {
        const int64_t left = deadline - tm_nowms();
        if (left <= 0) {
            *budget = 0;
            return -1;
        }
        *budget = static_cast<int32_t>((left + 9) / 10);
        const int r = scmcrio(CMR_IO_RCVBUDGET, &st.ep, buf, budget);
        if (r == -3) {
            *budget = 0;
            return -1;
        }
        if (r == CMR_RCV_BADSIZE && samedevice(&st.ep.peer, peer))
            dg_logratefby(&st.rate.size, key, "ERROR:scmcrio[invalid %s]\n", "@recvfrom");
        if (r != 0 && r != CMR_RCV_BADSIZE) {
            if (*budget > 0) continue;  // a failed read; time is left
            return -1;
        }
        if (!samedevice(&st.ep.peer, peer)) {
            if (dg_logpassby(&st.rate.elsewhere, key)) {
                char from[64];
                dg_logf("ERROR:%s [answer from another address %s ignored]\n", who,
                        addrtext(&st.ep.peer, from, sizeof from));
            }
            continue;
        }
        if (r != 0) continue;
        uint16_t fam = m->hdr.sender.hdr.family;
        if (fam == CMR_FAM_INET_SWAPPED || fam == CMR_FAM_INET6_SWAPPED)
            fam = static_cast<uint16_t>((fam >> 8) | (fam << 8));
        if (fam == CMR_FAM_INET6) fam = DL_AF_INET6;
        if (st.ep.own.hdr.family != st.ep.peer.hdr.family ||
            (fam != DL_AF_INET && fam != DL_AF_INET6) ||
            (m->hdr.cls != R_SC_COMMAND && m->hdr.cls != R_SC_COMMAND_ACK)) {
            dg_logratefby(&st.rate.conmsg, key,
                          "ERROR:%s [Invalid conmsg], rcv_sin_family = 0x%04X, rcv_type = 0x%04X\n",
                          who, fam, static_cast<unsigned>(m->hdr.cls));
            continue;
        }
        if (m->hdr.seqno != static_cast<uint32_t>(st.ep.seqno)) {
            dg_logratefby(&st.rate.incno, key,
                          "ERROR:%s [Invalid incno], send_incno = %d, rcv_incno = %d\n", who,
                          st.ep.seqno, static_cast<int32_t>(m->hdr.seqno));
            continue;
        }
        return 0;
    }
}

int ip_scsi_io(const cfg_sockaddr* peer, scsi_req* r, uint32_t hl, const uint8_t* hd) {
    errno = 0;
    if (!st.haveep) return fail(EBADF);
    const bool in = (r->flags & SCSI_REQ_IN) != 0;
    // What one datagram carries, both ways; the callers move blocks of 512
    // or 1024 bytes.
    if (r->cdblen > SCSC_CDBSZ || r->len > SCSC_MAXDATA || hl > SCSC_MAXDATA ||
        (r->len > 0 && r->data == nullptr))
        return fail(EINVAL);
    alignas(8) uint8_t buf[CMR_MAXMSG] = {};
    auto* m = reinterpret_cast<cmr_sccmd*>(buf);
    m->hdr.cls = R_SC_COMMAND;
    std::memcpy(&m->hdr.sender, &st.ep.own, sizeof m->hdr.sender);
    st.ep.peer = *peer;
    std::memcpy(m->cdb, r->cdb, r->cdblen);
    if (!in && r->len > 0) {
        std::memcpy(m->data, r->data, r->len);
        m->hdr.datalen = r->len + SCSC_CDBSZ;
    } else if (in && hl > 0) {
        std::memcpy(m->data, hd, hl);
        m->hdr.datalen = hl + SCSC_CDBSZ;
    } else {
        m->hdr.datalen = r->cdblen;
    }
    m->hdr.seqno = static_cast<uint32_t>(++st.ep.seqno);
    char to[64];
    addrtext(peer, to, sizeof to);
    drainstale();
    if (scmcrio(CMR_IO_SND, &st.ep, buf, nullptr) != 0) {
        dg_logratefby(&st.rate.status, ipsc_devkey(peer),
                      "ERROR: ip_scsi_io[scmcrio(send) failed]\n");
        return fail(EIO);
    }
    int32_t budget = static_cast<int32_t>(r->timeout / 10);
    if (budget < 1) budget = 1;
    char who[96];
    std::snprintf(who, sizeof who, "ip_scsi_io(To_addr IP = %s)", to);
    uint32_t status;
    if (ipsc_await(peer, buf, &budget, who) != 0) {
        dg_logratefby(&st.rate.timeout, ipsc_devkey(peer),
                      "ERROR:ip_scsi_io(To_addr IP = %s) [Timeout for initiating IO]\n", to);
        status = SCSC_TIMEOUT;
        m->hdr.datalen = 0;
        m->hdr.rc = SCSC_TIMEOUT;
    } else {
        status = static_cast<uint32_t>(m->hdr.rc);
    }
    r->status = status;
    r->scsistat = static_cast<uint32_t>(m->hdr.rc);
    r->xfer = 0;
    r->senselen = 0;
    // what an earlier answer left here is not this answer's sense
    std::memset(r->sense, 0, sizeof r->sense);
    // data bytes of the answer, never more than the datagram holds
    int64_t d = int64_t{m->hdr.datalen} - SCSC_CDBSZ;
    if (d > SCSC_MAXDATA) d = SCSC_MAXDATA;
    if (status == SCSC_GOOD) {
        if (!in) {
            r->xfer = r->len;
        } else if (d > 0 && d <= r->len) {
            r->xfer = static_cast<uint32_t>(d);
            std::memcpy(r->data, m->data, static_cast<size_t>(d));
        }
        return 0;
    }
    const bool show = dg_logpassby(&st.rate.refused, ipsc_devkey(peer));
    char title[96];
    std::snprintf(title, sizeof title, "CDB sent to IP = %s", to);
    if (show) dg_dump(1, title, r->cdb, static_cast<int>(r->cdblen));
    if (status == SCSC_CHKCOND) {
        if (show && !in && r->len > 0) {
            // the block may carry credentials with their keys: blanked
            uint8_t sent[SCSC_MAXDATA];
            const int n = cmdblk_blankcopy(r->data, static_cast<int>(r->len), sent, sizeof sent);
            dg_dump(1, "sent DATA", sent, n);
            explicit_bzero(sent, sizeof sent);
        }
        if (d > 0 && d <= SCSC_MAXSENSE) {
            std::memcpy(r->sense, m->data, static_cast<size_t>(d));
            r->senselen = static_cast<uint32_t>(d);
        }
    }
    return 0;
}

namespace {

// A check condition whose sense says the command was not carried out, or
// not yet: the block transfer asks the whole exchange again. Sense shorter
// than its key byte says nothing of the kind.
bool askedagain(const scsi_req& r) {
    if (r.status != SCSC_CHKCOND || r.senselen < 3) return false;
    const int key = r.sense[2] & 0x0F;
    return key == 0 || key == 2 || key == 4 || key == 6 || key == 15;
}

// keep: the caller asks the exchange again after an answer of askedagain()
// and drops the held block itself once the exchange ends; without it the
// held block goes with every GOOD or CHECK CONDITION answer.
int ioctl_of(int handle, int kind, void* reqp, bool keep) {
    rscsi_ctx* c = ctx_of(handle);
    if (c == nullptr) return fail(EBADF);
    if (reqp == nullptr) return fail(EINVAL);
    if (kind == SC_INQUIRY) {
        scsi_req r{};
        r.flags = SCSI_REQ_IN;
        const uint8_t cdb[6] = {SCSC_INQUIRY, c->unit, 0, 0, 0xFF, 0};
        std::memcpy(r.cdb, cdb, sizeof cdb);
        r.cdblen = 6;
        r.data = reqp;
        r.len = 256;
        r.timeout = static_cast<uint32_t>(getinqtov());
        if (ip_scsi_io(&c->peer, &r, 0, nullptr) != 0) return -1;
        if (r.status != SCSC_GOOD) return fail(r.status == SCSC_NOUNIT ? ENXIO : EIO);
        return 0;
    }
    if (kind != SC_PASSTHRU) return fail(EINVAL);
    scsi_req* r = static_cast<scsi_req*>(reqp);
    r->cdb[1] = c->unit;
    if (r->flags & SCSI_REQ_IN) {
        const int rc = ip_scsi_io(&c->peer, r, c->heldlen, c->held);
        if (rc == 0 &&
            (r->status == SCSC_GOOD || (r->status == SCSC_CHKCOND && !(keep && askedagain(*r)))))
            dropheld(c);
        return rc;
    }
    const uint8_t* data = static_cast<const uint8_t*>(r->data);
    if (r->len > SCSC_MAXDATA) return fail(EINVAL);
    if (r->len > 5 && data != nullptr && wtrd_table[data[5]]) {
        if (c->heldlen != 0)
            dg_logratefby(
                &st.rate.sequence, ipsc_devkey(&c->peer),
                "IP_SCSI : WARNING [Duplicated WT(RD) due to be detected 'WT(RD) sequence "
                "after WT(RD)' ].\n");
        std::memcpy(c->held, data, r->len);
        c->heldlen = r->len;
        r->xfer = r->len;
        r->status = SCSC_GOOD;
        r->scsistat = SCSC_GOOD;
        return 0;
    }
    if (c->heldlen != 0) {
        dg_logratefby(&st.rate.sequence, ipsc_devkey(&c->peer),
                      "IP_SCSI : WARNING [Reset WT(RD) due to be detected 'WT only sequence after "
                      "WT(RD)' ].\n");
        dropheld(c);
    }
    return ip_scsi_io(&c->peer, r, 0, nullptr);
}

// Only the bytes the answer filled: a field beyond them is left out.
void log_sense(const scsi_req& r) {
    const uint32_t n = r.senselen;
    dg_dump(1, "IP_SCSI SENSE DATA", r.sense, static_cast<int>(n));
    if (n > 2) dg_logf("SKEY = 0x%02x\n", r.sense[2] & 0x0F);
    if (n > 12) dg_logf("ASC  = 0x%02x\n", r.sense[12]);
    const unsigned a = lb_getbe(r.sense + 20, 2), b = lb_getbe(r.sense + 22, 2);
    const unsigned c = lb_getbe(r.sense + 8, 2), d = lb_getbe(r.sense + 10, 2);
    if (n >= 24 && (a != 0 || b != 0))
        dg_logf("SSB  = 0x%04x,%04x\n", a, b);
    else if (n >= 12 && (c != 0 || d != 0))
        dg_logf("SSB  = 0x%04x,%04x\n", c, d);
}

}  // namespace

int ipsc_ioctl(int handle, int kind, void* reqp) {
    return ioctl_of(handle, kind, reqp, false);
}

int ip_sctl_wtrd(int wr, int handle, void* buf, int len, int retry) {
    errno = 0;
    rscsi_ctx* c = ctx_of(handle);
    if (c == nullptr) return fail(EBADF);
    if (c->pos < 0 || c->pos % 512 != 0 || len <= 0 || len % 512 != 0 || buf == nullptr ||
        c->pos / 512 > 0xFFFFFFFFLL || len / 512 > 0xFFFF) {
        dg_logf("SCSI : Block size Error.\n");
        return fail(EINVAL);
    }
    scsi_req r{};
    r.cdblen = 10;
    r.cdb[0] = wr ? SCSC_WRITE10 : SCSC_READ10;
    scsc_setlba(r.cdb, static_cast<uint32_t>(c->pos / 512));
    scsc_setnblk(r.cdb, static_cast<uint32_t>(len / 512));
    if (st.rgid >= 0) {
        r.cdb[6] |= static_cast<uint8_t>(((st.rgid / 16) & 0xF0) | 1);
        r.cdb[9] = static_cast<uint8_t>(st.rgid);
    }
    if (retry == 1) r.cdb[6] |= 2;
    r.flags = wr ? 0u : uint32_t{SCSI_REQ_IN};
    r.data = buf;
    r.len = static_cast<uint32_t>(len);
    int32_t mt = tulvmcfg_montimeout();
    if (mt < 1) mt = 1;
    r.timeout = static_cast<uint32_t>((mt / 2) * 10);
    const int32_t nap = mt / 30;
    auto* b = static_cast<uint8_t*>(buf);
    int counted = 0;
    int uncounted = 0;
    // A check condition that says the command was not carried out asks the
    // exchange again whole: the held block stays for it, and is of no
    // further use once the exchange ends, answered, refused or given up.
    struct heldguard {
        rscsi_ctx* c;
        bool kept;
        ~heldguard() {
            if (kept) dropheld(c);
        }
    } guard{c, false};
    // Retries the count does not bound (UNIT ATTENTION, key 15, BUSY, QUEUE
    // FULL) are capped, as for a local command device, so that a device
    // stuck in one of those states ends the transfer. A unit attention only
    // reports a change once: it is asked again at once, the others after a
    // pause.
    auto again_uncounted = [&](bool pause) {
        if (++uncounted >= SCSIPT_MAXUNCOUNTED) return false;
        if (pause) tm_sleep(nap);
        return true;
    };
    while (counted < 3) {
        if (ioctl_of(handle, SC_PASSTHRU, &r, true) != 0) {
            const int err = errno;
            dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "ipsc_ioctl", "%s", "ip_sctl_wtrd");
            dg_prtclrerr();
            return fail(err != 0 ? err : EIO);
        }
        switch (r.status) {
            case SCSC_GOOD:
                if (r.xfer != r.len) {
                    dg_logf(
                        "IP_SCSI : Data Length Error xferbytes = %d, data_length = %d "
                        "bytes.\n",
                        static_cast<int>(r.xfer), len);
                    return fail(EIO);
                }
                c->pos += len;
                errno = 0;
                return len;
            case SCSC_CHKCOND: {
                const bool show = dg_logpassby(&st.rate.chkcond, ipsc_devkey(&c->peer));
                if (show) dg_logf("IP_SCSI : Check Condition.\n");
                if (r.senselen == 0) return fail(EINVAL);
                if (show) log_sense(r);
                if (askedagain(r)) guard.kept = true;
                // sense too short to hold a key is no known answer
                const int key = r.senselen > 2 ? r.sense[2] & 0x0F : -1;
                if (key == 0 && counted == 0) {
                    ++counted;
                } else if (key == 0) {
                    std::memcpy(b + SCSI_SENSE_AT, r.sense, 16);
                    return fail(EINVAL);
                } else if (key == 2 || key == 4) {
                    tm_sleep(nap);
                    ++counted;
                } else if (key == 5) {
                    std::memcpy(b + SCSI_SENSE_AT, r.sense, r.senselen >= 24 ? 24 : 16);
                    return fail(EINVAL);
                } else if (key == 6 || key == 15) {
                    if (!again_uncounted(key == 15)) return fail(EIO);
                } else {
                    return fail(EIO);
                }
                break;
            }
            case SCSC_BUSY:
            case SCSC_TASKFULL:
                dg_logratefby(&st.rate.status, ipsc_devkey(&c->peer), "%s",
                              r.status == SCSC_BUSY
                                  ? "IP_SCSI : Go to retry for BUSY status.\n"
                                  : "IP_SCSI : Go to retry for QUEUE FULL status.\n");
                if (!again_uncounted(true)) return fail(EIO);
                break;
            case SCSC_NOUNIT:
                dg_logratefby(&st.rate.status, ipsc_devkey(&c->peer),
                              "IP_SCSI : Selection Timeout.\n");
                tm_sleep(nap);
                ++counted;
                break;
            default:
                if (dg_logpassby(&st.rate.status, ipsc_devkey(&c->peer))) {
                    dg_logf("IP_SCSI Unknown Status.\n");
                    dg_logf("CDB status: 0x%04x\n", r.status);
                }
                return fail(EIO);
        }
    }
    return fail(EIO);
}

int ipsc_decodeinq(const uint8_t* q, ipsc_inqinfo* out) {
    ipsc_inqinfo r{};
    std::memcpy(r.vendor, q + 8, 8);
    std::memcpy(r.product, q + 16, 16);
    if (q[0] != 0) {
        dg_logf("This device is NOT harddisk[%s] [%s].\n", r.vendor, r.product);
        return -1;
    }
    if (const char* blank = std::strchr(r.product, ' '); blank != nullptr && blank - r.product >= 3)
        r.cmddev = std::memcmp(blank - 3, "-CM", 3) == 0 ? 1 : 0;
    if (q[4] < 0x33) {
        dg_logf("WARNING : RAID cannot report 'VOLSTAT' for [%s] [%s].\n", r.vendor, r.product);
        *out = r;
        return 0;
    }
    auto value = [&](int from, int to, int base) {
        char t[16] = {};
        std::memcpy(t, q + from, static_cast<size_t>(to - from + 1));
        return static_cast<int32_t>(std::strtol(t, nullptr, base));
    };
    const char port = static_cast<char>(std::toupper(q[50]));
    const bool xh = q[4] >= 0x8B && std::memcmp(q + 128, "XH22", 4) == 0;
    if (xh || (q[36] == '7' && std::strchr("1357", q[37]) != nullptr && q[37] != '\0')) {
        r.serial = value(36, 43, 10);
    } else if (q[36] == '5' && (q[37] == '0' || q[37] == '1')) {
        r.serial = value(39, 43, 16);
        if (q[38] != ' ') r.serial += (value(36, 38, 10) - 500) * 100000;
    } else {
        r.serial = value(40, 43, 16);
    }
    r.ldev = value(44, 47, 16);
    std::snprintf(r.port, sizeof r.port, "CL%c-%c", q[49], port);
    *out = r;
    return 0;
}

std::optional<ipsc_inqinfo> ip_sdevinq83(const char* name) {
    const int h = ip_sctl_open(name, 2);
    if (h == -1) {
        dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "ipsc_open", "%s", "ip_sdevinq83");
        dg_prtclrerr();
        return std::nullopt;
    }
    alignas(512) uint8_t q[512] = {};
    if (ipsc_ioctl(h, SC_INQUIRY, q) != 0) {
        dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "ipsc_ioctl", "%s", "ip_sdevinq83");
        dg_prtclrerr();
        ipsc_close(h);
        return std::nullopt;
    }
    ipsc_inqinfo r{};
    const int rc = ipsc_decodeinq(q, &r);
    ipsc_close(h);
    if (rc != 0) return std::nullopt;
    st.inq = r;
    return r;
}

cm_rep* ipsc_endpoint() {
    return st.haveep ? &st.ep : nullptr;
}

const cfg_sockaddr* ipsc_peer(int handle) {
    rscsi_ctx* c = ctx_of(handle);
    return c != nullptr ? &c->peer : nullptr;
}

int ipsc_unit(int handle) {
    rscsi_ctx* c = ctx_of(handle);
    return c != nullptr ? c->unit : -1;
}

namespace {

int be_claims(const char* name) {
    return isipcmdname(name);
}
int be_open(const char* name, intptr_t* ctx) {
    const int h = ip_sctl_open(name, 2);
    if (h == -1) return -1;
    *ctx = h;
    return 0;
}
void be_close(intptr_t ctx) {
    ipsc_close(static_cast<int>(ctx));
}
int be_exec(intptr_t ctx, scsi_req* r, int* oserr) {
    if (ipsc_ioctl(static_cast<int>(ctx), SC_PASSTHRU, r) != 0) {
        *oserr = SCSIPT_OS_OTHER;
        return -1;
    }
    r->scsistat = r->status;
    r->sensegot = r->senselen;
    return 0;
}
int be_wtrd(intptr_t ctx, int wr, int64_t pos, void* buf, int len, int retry) {
    if (ipsc_lseek(static_cast<int>(ctx), pos, 0) < 0) return -1;
    return ip_sctl_wtrd(wr, static_cast<int>(ctx), buf, len, retry);
}

}  // namespace

const scsipt_backend ipcmd_scsipt_backend = {"ipcmd",  be_claims, be_open,
                                             be_close, be_exec,   be_wtrd};

void ipsc_reset() {
    if (st.haveep) {
        dtls_close(st.ep.sock);
        scmcrclose(&st.ep);
    }
    delete[] st.slots;
    st = ipsc_state{};
}
