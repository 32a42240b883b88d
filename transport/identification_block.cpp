// Identification block decoding, the WWN base of a unit, the LBAs of this
// instance and the release block.
#include "transport/identification_block.h"

#include <cstring>

#include "platform/instance_number.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"

namespace {

// k of data type 1, raidtype 1..3, by 61 - serial div 1000000.
constexpr int wwn_k[7] = {10, 8, 6, 0, 4, 14, 12};

}  // namespace

// Builds the eight bytes in a local array and copies them out at the end, so out stays untouched
// when -1 is returned. The first four bytes hold the nibble 5, the 24-bit OUI and a zero nibble;
// the last four depend on datatype, raidtype and serial. A negative serial counts as 0.
int cmdid_wwn(int datatype, int raidtype, int32_t serial, uint8_t out[8]) {
    uint8_t w[8];
    const uint32_t oui = CMDID_WWN_OUI;
    w[0] = static_cast<uint8_t>(0x50 | ((oui >> 20) & 0x0F));
    w[1] = static_cast<uint8_t>(oui >> 12);
    w[2] = static_cast<uint8_t>(oui >> 4);
    w[3] = static_cast<uint8_t>((oui & 0x0F) << 4);
    const int64_t s = serial < 0 ? 0 : serial;
    if (datatype != 1) {
        // The low 16 bits of the serial go into bytes 5 and 6, and 16 is added here when it
        // exceeds 65535. Serial 70000 with raidtype 2 gives 0x13, 0x11, 0x70, 0x00.
        w[4] = static_cast<uint8_t>(raidtype + 1 + (s > 65535 ? 16 : 0));
        w[5] = static_cast<uint8_t>((s % 65536) / 256);
        w[6] = static_cast<uint8_t>(s % 256);
        w[7] = 0;
    } else {
        // k stays 0 for a raidtype below 1.
        int k = 0;
        if (raidtype >= 4) {
            k = static_cast<int>(77 - s / 1000000);
        } else if (raidtype >= 1) {
            const int64_t i = 61 - s / 1000000;
            // The model table has seven rows; a serial outside them has no WWN.
            if (i < 0 || i > 6) return -1;
            k = wwn_k[i];
        }
        // The last five decimal digits are spread over three bytes as a hex number shifted left by
        // one nibble, with k added to the top byte. Raidtype 2 and serial 57012345 give row 4, k 4
        // and m 0x3039, so bytes 5 to 7 are 0x07, 0x03, 0x90.
        const int64_t m = s % 100000;
        w[4] = raidtype >= 4 ? 16 : 0;
        w[5] = static_cast<uint8_t>(m / 4096 + k);
        w[6] = static_cast<uint8_t>((m % 4096) / 16);
        w[7] = static_cast<uint8_t>((m % 16) * 16);
    }
    std::memcpy(out, w, 8);
    return 0;
}

// Returns 0, or EX_OPTINV with the reason in why, which may be null. A geometry rejection comes
// after some fields are filled, so info is complete only on 0.
int cmdidblk_decode(const cmddev_idblk* blk, cmdid_info* info, int* why) {
    int dummy = 0;
    if (why == nullptr) why = &dummy;
    *why = 0;
    std::memset(info, 0, sizeof *info);
    // The whole text with its terminator at byte 44 must match.
    if (std::memcmp(blk->sig, CMDID_SIG_TYPE01, sizeof CMDID_SIG_TYPE01) == 0) {
        info->datatype = 0;
    } else if (std::memcmp(blk->sig, CMDID_SIG_TYPEXH, sizeof CMDID_SIG_TYPEXH) == 0) {
        info->datatype = 1;
    } else {
        *why = CMDID_EINVAL_SIG;
        return EX_OPTINV;
    }
    std::memcpy(info->serial, blk->serial, sizeof info->serial);
    info->serialno = ebcdic_atol(blk->serial);
    info->microver[0] = blk->microver[0] == 0 ? 8 : blk->microver[0];
    info->microver[1] = blk->microver[1];
    std::memcpy(info->qrybytes, blk->qrybytes, 4);
    info->qryval = static_cast<int32_t>(lb_getbe(blk->qryval, 4));
    info->maxldev = static_cast<int32_t>(lb_getbe(blk->maxldev, 2));
    // The zero defaults for maxldev and unitnum must be set before the geometry test below, which
    // also divides by unitnum.
    if (info->maxldev == 0) info->maxldev = 1024;
    info->unitnum = static_cast<int32_t>(lb_getbe(blk->unitnum, 2));
    if (info->unitnum == 0) info->unitnum = 64;
    if (info->maxldev == 1024 && info->unitnum == 64) {
        // Only the table's offset and byte length are recorded, so reading the entries still needs
        // the raw block.
        info->ssidoff = offsetof(cmddev_idblk, ssid16);
        info->ssidlen = sizeof blk->ssid16;
    } else {
        // The device states the geometry; the table it implies must fit both
        // the block (128 entries from byte 256) and the unit's table.
        const int32_t n = (info->maxldev + info->unitnum - 1) / info->unitnum;
        if (n > CMDID_SSIDMAX) {
            *why = CMDID_EINVAL_GEOM;
            return EX_OPTINV;
        }
        info->ssidoff = offsetof(cmddev_idblk, ssidx);
        // Two bytes per entry, with a partial unit rounded up: maxldev 1000 and unitnum 256 give 4
        // entries, 8 bytes.
        info->ssidlen = n * 2;
    }
    info->port = blk->port;
    info->targ = blk->targ;
    // Stored low byte first: 0x34, 0x12 gives 0x1234.
    info->lun = static_cast<uint16_t>(blk->lun[0] | (blk->lun[1] << 8));
    std::memcpy(info->quad, blk->quad, 8);
    info->portattr = blk->portattr;
    info->devflags = blk->devflags;
    info->ownlba = static_cast<int32_t>(lb_getbe(blk->ownlba, 2));
    info->raidtype = blk->raidtype;
    info->mixport = blk->mixport;
    info->maxlun = static_cast<int32_t>(lb_getbe(blk->maxlun, 2));
    info->maxtulv = blk->maxtulv;
    info->maxkesp = blk->maxkesp;
    info->maxctg = static_cast<int32_t>(lb_getbe(blk->maxctg, 2));
    info->maxjnlg = static_cast<int32_t>(lb_getbe(blk->maxjnlg, 2));
    info->uiattr = static_cast<int32_t>(lb_getbe(blk->uiattr, 2));
    if (info->uiattr == 0) info->uiattr = 256;
    info->idlimit = static_cast<int32_t>(lb_getbe(blk->idlimit, 2));
    if (info->idlimit == 0) info->idlimit = 255;
    info->slprflag = blk->slprflag;
    std::memcpy(info->slprmap, blk->slprmap, 32);
    info->idval = static_cast<int32_t>(lb_getbe(blk->idval, 2));
    const int32_t u = static_cast<int32_t>(lb_getbe(blk->usedinst, 2));
    // A stored count of 3 used and 10 attached becomes 2 and 6; all zeros become -1.
    info->usedinst = u - 1;
    info->attinst = static_cast<int32_t>(lb_getbe(blk->attinst, 2)) - u - 1;
    info->sameinst = static_cast<int32_t>(lb_getbe(blk->sameinst, 2)) - 1;
    info->uiflag = blk->uiflag;
    info->clock = lb_getbe(blk->clock, 4);
    const int32_t vs = ebcdic_atol(blk->vserial);
    // Both 0 and -1 become -1, so one value means no number.
    info->vseqnum = (vs == -1 || vs == 0) ? -1 : vs;
    // The first byte alone decides; the filler is the character '0', not a zero byte.
    if (blk->qryid[0] != 0)
        std::memcpy(info->qryid, blk->qryid, 12);
    else
        std::memset(info->qryid, '0', 12);
    return 0;
}

// The base itself stands for no instance id, so id 0 maps to base + 1.
int32_t cmdid_idlba() {
    const int32_t id = get_tulvminstid();
    return id == -1 ? CMDBLK_IDLBA_BASE : CMDBLK_IDLBA_BASE + id + 1;
}

// Same offset rule as cmdid_idlba, but chk_tulvminst decides whether there is an instance number.
int32_t cmdid_deflba() {
    return chk_tulvminst() ? CMDBLK_OWNLBA_BASE + get_tulvminst() + 1 : CMDBLK_OWNLBA_BASE;
}

void cmdrel_build(int32_t lba, cmddev_blk* blk) {
    std::memset(blk, 0, sizeof *blk);
    // Only the low 16 bits of lba are kept; the rest of the block stays zero.
    lb_putbe(blk->hdr + CMDREL_LBAOFF, static_cast<uint32_t>(lba) & 0xFFFF, 2);
}
