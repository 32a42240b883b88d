// Identification and release blocks of the simulated array, written from
// the block layout (protocol/command_device_blocks.h) and nothing else of the instance.
#include <cstring>

#include "arraysim/array_state.h"
#include "platform/debug_log.h"
#include "protocol/command_device_blocks.h"

namespace {

void be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void be32(uint8_t* p, uint32_t v) {
    be16(p, v >> 16);
    be16(p + 2, v);
}

// Twelve EBCDIC digits of a number (zoned: 0xF0 + digit).
void ebcdic12(uint8_t* p, int64_t v) {
    for (int i = 11; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(0xF0 + v % 10);
        v /= 10;
    }
}

}  // namespace

void asim_idblock(asim_arr& a, asim_dev& d, int32_t idlba, uint8_t* out) {
    const asim_array_cfg& c = a.cfg;
    cmddev_idblk b;
    std::memset(&b, 0, sizeof b);
    std::memcpy(b.sig, c.datatype == 1 ? CMDID_SIG_TYPEXH : CMDID_SIG_TYPE01, sizeof b.sig);
    ebcdic12(b.serial, c.serial < 0 ? 0 : c.serial);
    b.microver[0] = c.microver[0];
    b.microver[1] = c.microver[1];
    be32(b.qryval, static_cast<uint32_t>(c.serial));
    const int32_t maxldev = c.maxldev != 0 ? c.maxldev : 1024;
    const int32_t unitnum = c.unitnum != 0 ? c.unitnum : 64;
    if (maxldev == 1024 && unitnum == 64) {
        for (int i = 0; i < 16; ++i) be16(b.ssid16 + 2 * i, c.ssid[i]);
    } else {
        int32_t n = (maxldev + unitnum - 1) / unitnum;
        if (n > ASIM_SSID_MAX) n = ASIM_SSID_MAX;  // the rest does not fit the block
        for (int i = 0; i < n; ++i) be16(b.ssidx + 2 * i, c.ssid[i]);
    }
    b.port = d.cfg.port;
    b.targ = d.cfg.targ;
    b.lun[0] = static_cast<uint8_t>(d.cfg.lun);
    b.lun[1] = static_cast<uint8_t>(d.cfg.lun >> 8);
    b.portattr = d.cfg.portattr;
    b.devflags = d.cfg.devflags;
    if (c.floatlba != 0) {
        auto it = d.ownlba.find(idlba);
        if (it == d.ownlba.end())
            it = d.ownlba.emplace(idlba, c.floatlba + (idlba - CMDBLK_IDLBA_BASE)).first;
        be16(b.ownlba, static_cast<uint32_t>(it->second));
    }
    b.raidtype = static_cast<uint8_t>(c.raidtype);
    b.mixport = static_cast<uint8_t>(c.mixport);
    be16(b.unitnum, static_cast<uint32_t>(c.unitnum));
    be16(b.maxldev, static_cast<uint32_t>(c.maxldev));
    be16(b.maxlun, static_cast<uint32_t>(c.maxlun));
    b.maxtulv = static_cast<uint8_t>(c.maxtulv);
    b.maxkesp = static_cast<uint8_t>(c.maxkesp);
    be16(b.maxctg, static_cast<uint32_t>(c.maxctg));
    be16(b.maxjnlg, static_cast<uint32_t>(c.maxjnlg));
    b.slprflag = static_cast<uint8_t>(c.slprflag);
    std::memcpy(b.slprmap, c.slprmap, sizeof b.slprmap);
    // Instances: every distinct identification LBA read so far is one in use
    // on this device; none are counted as attached elsewhere.
    d.readers.insert(idlba);
    const uint32_t used = static_cast<uint32_t>(d.readers.size());
    be16(b.usedinst, used + 1);
    be16(b.attinst, used + 2);
    be16(b.sameinst, 1);
    be32(b.clock, c.clock);
    if (d.cfg.vserial > 0) ebcdic12(b.vserial, d.cfg.vserial);
    if (d.cfg.qryid[0] != '\0') std::memcpy(b.qryid, d.cfg.qryid, std::strlen(d.cfg.qryid));
    std::memcpy(out, &b, sizeof b);
}

int asim_release(asim_dev& d, int32_t idlba, const uint8_t* blk) {
    for (int i = 0; i < 512; ++i)
        if (i != CMDREL_LBAOFF && i != CMDREL_LBAOFF + 1 && blk[i] != 0) return ASIM_SSB_RELEASE;
    const int32_t lba = (blk[CMDREL_LBAOFF] << 8) | blk[CMDREL_LBAOFF + 1];
    auto it = d.ownlba.find(idlba);
    if (it == d.ownlba.end() || it->second != lba) return ASIM_SSB_RELEASE;
    d.ownlba.erase(it);
    d.readers.erase(idlba);
    ++d.stats.releases;
    // Seen from the array, so that a test of a whole instance can tell.
    dg_logf("arraysim: own LBA 0x%x given back through LDEV %d\n", static_cast<unsigned>(lba),
            d.cfg.ldev);
    return 0;
}
