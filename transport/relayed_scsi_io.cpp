// A relayed SCSI command run on a local command device.
#include "transport/relayed_scsi_io.h"

#include <cstring>

#include "model/config_queries.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/protected_fields.h"
#include "transport/scsi_passthrough.h"

namespace {

constexpr const char* SRC = "stulvfl";

// Every command comes from a client's datagram: its lines, each kind at most
// once a second (a dump goes with the line it belongs to).
struct sctl_rates {
    dg_lograte chkcond;  // refused before it reached the device
    dg_lograte nodata;   // a read that transferred nothing
    dg_lograte sense;    // the device's check condition
    dg_lograte status;   // any other status
};
sctl_rates rates;

// The client's command and the block it carries, with the block's protected
// fields blanked: a login carries the user's credentials with their keys.
void dumpcmd(const cmr_sccmd* m, uint32_t datalen) {
    uint32_t n = SCSC_CDBSZ + (datalen > SCSC_CDBSZ ? datalen - SCSC_CDBSZ : 0);
    if (n > SCSC_MAXLEN) n = SCSC_MAXLEN;
    uint8_t copy[SCSC_MAXLEN];
    std::memcpy(copy, m->cdb, SCSC_CDBSZ);
    cmdblk_blankcopy(m->data, static_cast<int>(n) - SCSC_CDBSZ, copy + SCSC_CDBSZ,
                     SCSC_MAXLEN - SCSC_CDBSZ);
    dg_dump(1, "Sender CDB and DATA", copy, static_cast<int>(n));
    explicit_bzero(copy, sizeof copy);
}

}  // namespace

int ip_sctl_chkcond(cmr_sccmd* m, const char* sender) {
    static const uint8_t sense[16] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFF, 0, 0, 0};
    std::memcpy(m->data, sense, sizeof sense);
    dg_logratef(&rates.chkcond,
                "IP_SCTL_CHECK(Sender IP = %s) : generated Check Condition for Sense Key = 0x%02x, "
                "0x%02x.\n",
                sender, m->data[2], m->data[12]);
    return 16;
}

int32_t ip_sctl_io(intptr_t h, cmr_sccmd* m, const char* sender) {
    if (m->cdb[6] != 0) {
        if (dg_tracing())
            dg_trace(4, DG_CAT_ALL, DG_CAT_END,
                     "ip_sctl_io : clear retry flag from out-of-bounds.\n");
        m->cdb[9] = 0;
        m->cdb[6] = 0;
    }
    const uint32_t received = m->hdr.datalen;
    const int64_t p = int64_t{received} - SCSC_CDBSZ;
    const bool isread10 = m->cdb[0] == SCSC_READ10;
    auto refuse = [&] {
        m->hdr.datalen = static_cast<uint32_t>(ip_sctl_chkcond(m, sender) + SCSC_CDBSZ);
        return int32_t{SCSC_CHKCOND};
    };
    struct pass {
        bool in;
        uint32_t cdblen;
        uint8_t cdb[SCSC_CDBSZ];
        uint32_t len;
    };
    pass passes[2] = {};
    int npass = 1;
    if (p <= 0) {
        passes[0] = pass{true, received, {}, isread10 ? scsc_nblk(m->cdb) * 512 : 256};
        std::memcpy(passes[0].cdb, m->cdb, SCSC_CDBSZ);
    } else {
        passes[0] = pass{false, 10, {}, static_cast<uint32_t>(p)};
        std::memcpy(passes[0].cdb, m->cdb, SCSC_CDBSZ);
        if (isread10) {
            // write then read: the data goes to the LBA first
            passes[0].cdb[0] = SCSC_WRITE10;
            scsc_setnblk(passes[0].cdb, static_cast<uint32_t>(p) / 512);
            passes[1] = pass{true, 10, {}, scsc_nblk(m->cdb) * 512};
            std::memcpy(passes[1].cdb, m->cdb, SCSC_CDBSZ);
            npass = 2;
        }
    }
    for (int i = 0; i < npass; ++i)
        if (passes[i].cdblen < 6 || passes[i].cdblen > SCSC_CDBSZ || passes[i].len > SCSC_MAXDATA)
            return refuse();
    int32_t mt = tulvmcfg_montimeout();
    if (mt < 1) mt = 1;
    for (int i = 0; i < npass; ++i) {
        const pass& ps = passes[i];
        m->hdr.datalen = 0;
        scsi_req r{};
        r.flags = ps.in ? uint32_t{SCSI_REQ_IN} : 0u;
        r.cdblen = ps.cdblen;
        std::memcpy(r.cdb, ps.cdb, SCSC_CDBSZ);
        r.data = m->data;
        r.len = ps.len;
        r.timeout = static_cast<uint32_t>((mt / 2) * 10);
        if (sc_ioctl(h, SC_PASSTHRU, &r) != 0) {
            dg_seterr(DG_ERR_SYSCALL, SRC, __LINE__, "sc_ioctl", "%s", "ip_sctl_io");
            dg_prtclrerr();
            return refuse();
        }
        if (r.status == SCSI_ST_GOOD) {
            if (!ps.in) continue;
            // the bytes really read, never what the buffer held before
            const uint32_t n = r.xfer < ps.len ? r.xfer : ps.len;
            m->hdr.datalen = n + SCSC_CDBSZ;
            if (n == 0 && dg_logpass(&rates.nodata)) {
                dg_logf("IP_SCTL_IO(Sender IP = %s) : Data Length Error xferbytes = %d bytes.\n",
                        sender, 0);
                dumpcmd(m, received);
            }
            continue;
        }
        if (r.status == SCSI_ST_CHKCOND) {
            if (dg_logpass(&rates.sense)) {
                dg_logf("IP_SCTL_IO(Sender IP = %s) : Check Condition Sense bytes = %d.\n", sender,
                        SCSI_SENSE_LEN);
                dumpcmd(m, received);
                dg_dump(1, "SCSI SENSE DATA", r.sense, SCSI_SENSE_LEN);
            }
            std::memcpy(m->data, r.sense, SCSI_SENSE_LEN);
            m->hdr.datalen = uint32_t{SCSI_SENSE_LEN} + uint32_t{SCSC_CDBSZ};
            return SCSC_CHKCOND;
        }
        if (dg_logpass(&rates.status)) {
            dg_logf("IP_SCTL_IO(Sender IP = %s) : Unknown Status 0x%08x.\n", sender, r.status);
            dumpcmd(m, received);
        }
        m->hdr.datalen = 0;
        return SCSC_TIMEOUT;
    }
    return SCSC_GOOD;
}

void ip_sctl_reset() {
    rates = sctl_rates{};
}
