// INQUIRY as the simulated array answers it, for its command devices and for
// its LDEVs as hosts see them on a path: standard data in the maker's forms
// (vendor, product, model and serial text, LDEV, port, pair attributes,
// group data) and the device identification page 0x83 in the identifier
// form that fits the serial. Written from the inquiry tables; the host's
// parser is not used here.
//
// Over an IP command device the unit number takes the place of the CDB's
// EVPD bit, so there a page code of 0x83 in CDB byte 2 asks for the page by
// itself.
#include <cstdio>
#include <cstring>

#include "arraysim/array_state.h"
#include "protocol/scsi_command_datagram.h"

namespace {

constexpr char CLUSTERS[] = "123456789ABCDEFG";
constexpr char PORTLETTERS[] = "ABCDEFGHJKLMNPQR";
constexpr uint32_t CMDDEV_STDLEN = 96;  // what the command devices always answered
constexpr uint32_t VOL_STDLEN = 144;    // room for "XH22" at 128 and the suffix at 122
constexpr uint32_t P83LEN = 36;

bool page83(const uint8_t* cdb, bool unitbyte) {
    return (!unitbyte && (cdb[1] & 0x01) != 0) || cdb[2] == 0x83;
}

void put(uint8_t* q, int off, const char* text) {
    std::memcpy(q + off, text, std::strlen(text));
}

// The serial text of bytes 36..43 of a volume's standard data.
void volserial(const asim_array_cfg& c, char* out, size_t n) {
    const int32_t s = c.serial;
    if (c.datatype != 1 && s >= 0 && s < 2000000)
        std::snprintf(out, n, "5%02d%05X", s / 100000, s % 100000);
    else
        std::snprintf(out, n, "%08d", s % 100000000);
}

// Pair attribute of a volume: 1 simplex, 2 P-VOL, 3 S-VOL.
uint8_t pairattr(const asim_arr& a, int32_t ldev, int32_t kind, int32_t mu, int32_t* ctg) {
    for (const asim_pair& p : a.pairs) {
        if (p.ldev != ldev || p.kind != kind || p.mu != mu) continue;
        if (ctg != nullptr) *ctg = p.ctg;
        if (p.status == 0) return 1;
        return p.svol ? 3 : 2;
    }
    return 1;
}

void volstd(const asim_arr& a, const asim_ldev_cfg& l, uint8_t* q) {
    const asim_array_cfg& c = a.cfg;
    q[2] = 0x05;
    q[3] = 0x02;
    q[4] = VOL_STDLEN - 5;
    put(q, 8, "KELBRIN ");
    put(q, 16, "TWIN            ");
    put(q, 32, "0001");
    char t[24];
    volserial(c, t, sizeof t);
    std::snprintf(t + 8, sizeof t - 8, "%04X", l.ldev & 0xFFFF);
    std::memcpy(q + 36, t, 12);
    q[48] = ' ';
    q[49] = static_cast<uint8_t>(CLUSTERS[(l.port >> 4) & 0x0F]);
    q[50] = static_cast<uint8_t>(PORTLETTERS[l.port & 0x0F]);
    int32_t ctg = -1;
    q[52] = pairattr(a, l.ldev, ASIM_TULV, 0, &ctg);
    for (int mu = 0; mu < 3; ++mu) q[53 + mu] = pairattr(a, l.ldev, ASIM_WEXPAN, mu, nullptr);
    const int32_t per = c.unitnum > 0 ? c.unitnum : 256;
    const uint16_t ssid = c.ssid[(l.ldev / per) % ASIM_SSID_MAX];
    // one parity group 1-1 per array, of the array's RAID level
    q[96] = 1;
    q[97] = 1;
    q[98] = static_cast<uint8_t>(c.raidtype >= 1 && c.raidtype <= 15 ? c.raidtype : 0);
    q[99] = static_cast<uint8_t>(ssid >> 8);
    q[100] = static_cast<uint8_t>(ssid);
    q[102] = static_cast<uint8_t>(ctg >= 0 && ctg < 255 ? ctg : 255);
    if (c.datatype == 1) put(q, 128, "XH22");
}

void cmdstd(const asim_arr& a, const asim_dev& d, uint8_t* q) {
    q[2] = 0x05;
    q[3] = 0x02;
    q[4] = CMDDEV_STDLEN - 5;
    put(q, 8, "KELBRIN ");
    put(q, 16, "TWIN-CM         ");
    put(q, 32, "0001");
    // Bytes 36-50: serial, LDEV and port in the form a host decodes from a
    // command device's inquiry: "5" and two digits D, then five hexadecimal
    // digits H (serial = (5DD - 500) x 100000 + H) for serials below
    // 2,000,000; eight decimal digits "7..." otherwise is not ours to use,
    // so larger serials give their low 16 bits in hexadecimal at 40-43.
    char sn[40];
    const int32_t s = a.cfg.serial;
    if (s >= 0 && s < 2000000)
        std::snprintf(sn, sizeof sn, "5%02d%05X", s / 100000, s % 100000);
    else
        std::snprintf(sn, sizeof sn, "0000%04X", s & 0xFFFF);
    std::snprintf(sn + 8, sizeof sn - 8, "%04X", d.cfg.ldev & 0xFFFF);
    std::memcpy(q + 36, sn, 12);
    q[48] = ' ';
    q[49] = static_cast<uint8_t>('1' + ((d.cfg.port >> 4) & 0x0F));
    q[50] = static_cast<uint8_t>('A' + (d.cfg.port & 0x0F));
}

// Page 0x83 with one identifier of 20 bytes at 8 and the port at 32-33:
// form 2 ("KELBRIN 5DD" + five hexadecimal serial digits + LDEV in hex, the
// port number as byte 32 x 4 + byte 33) for serials below 2,000,000; form 3
// ("KELBRIN " + eight decimal digits beginning 1, 2 or 3, LDEV in four
// decimal digits, port as digits) for such serials; form 1 ("K9M2", eight
// decimal serial digits, LDEV in five decimal digits) otherwise.
void p83(const asim_array_cfg& c, int32_t ldev, int32_t port, uint8_t* q) {
    q[1] = 0x83;
    q[3] = P83LEN - 4;
    q[4] = 0x02;  // ASCII
    q[5] = 0x01;  // vendor-specific identifier with vendor text
    q[7] = 20;
    char t[32];
    const int32_t s = c.serial;
    char d8[16];
    std::snprintf(d8, sizeof d8, "%08d", s % 100000000);
    if (s >= 0 && s < 2000000) {
        std::snprintf(t, sizeof t, "KELBRIN 5%02d%05X%04X", s / 100000, s % 100000, ldev & 0xFFFF);
        q[32] = static_cast<uint8_t>((port & 0xFF) / 4);
        q[33] = static_cast<uint8_t>((port & 0xFF) % 4);
    } else if (d8[0] >= '1' && d8[0] <= '3' && ldev >= 0 && ldev <= 9999) {
        std::snprintf(t, sizeof t, "KELBRIN %s%04d", d8, ldev);
        q[32] = static_cast<uint8_t>('0' + ((port >> 4) & 0x0F));
        q[33] = static_cast<uint8_t>('0' + (port & 0x0F));
    } else {
        std::snprintf(t, sizeof t, "K9M2 %s %05d", d8, ldev & 0xFFFF);
        q[32] = static_cast<uint8_t>(CLUSTERS[(port >> 4) & 0x0F]);
        q[33] = static_cast<uint8_t>(PORTLETTERS[port & 0x0F]);
    }
    std::memcpy(q + 8, t, 20);
}

uint32_t copyout(const uint8_t* q, uint32_t have, uint8_t* data, uint32_t len) {
    const uint32_t n = len < have ? len : have;
    std::memcpy(data, q, n);
    return n;
}

}  // namespace

void asim_inquiry(const asim_arr& a, const asim_dev& d, const uint8_t* cdb, uint8_t* data,
                  uint32_t len, uint32_t* xfer) {
    uint8_t q[VOL_STDLEN] = {};
    if (page83(cdb, false)) {
        p83(a.cfg, d.cfg.ldev, d.cfg.port, q);
        *xfer = copyout(q, P83LEN, data, len);
        return;
    }
    cmdstd(a, d, q);
    *xfer = copyout(q, CMDDEV_STDLEN, data, len);
}

int asim_volserve(int arr, int vol, cmr_sccmd* m) {
    const asim_arr& a = asim_st.arrs[arr];
    m->hdr.datalen = 0;
    if (vol < 0 || static_cast<size_t>(vol) >= a.ldevs.size()) {
        m->hdr.rc = SCSC_NOUNIT;
        return CMR_HDRSIZE;
    }
    const asim_ldev_cfg& l = a.ldevs[static_cast<size_t>(vol)];
    if (m->cdb[0] != SCSC_INQUIRY) {
        // a volume here answers inquiries only: no command blocks, no data
        m->hdr.rc = SCSC_CHKCOND;
        const uint32_t n = asim_sense(m->data, 5, 0x20, ASIM_SSB_BADCODE);
        m->hdr.datalen = n + SCSC_CDBSZ;
        return static_cast<int>(CMR_HDRSIZE + m->hdr.datalen);
    }
    uint8_t q[VOL_STDLEN] = {};
    uint32_t have = VOL_STDLEN;
    if (page83(m->cdb, true)) {
        p83(a.cfg, l.ldev, l.port, q);
        have = P83LEN;
    } else {
        volstd(a, l, q);
    }
    const uint32_t n = copyout(q, have, m->data, m->cdb[4]);
    m->hdr.rc = SCSC_GOOD;
    m->hdr.datalen = n + SCSC_CDBSZ;
    return static_cast<int>(CMR_HDRSIZE + m->hdr.datalen);
}
