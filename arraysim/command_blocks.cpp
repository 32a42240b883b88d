// Command blocks as the simulated array sees them: the form of a block from
// its code, the checks the array makes before it runs a command, the answer
// with the header echo of its form, and the simple answer of GETLDEV (SHOWPAIR
// answers from the pair states, pair_state.cpp; the sequence and Q-Marker
// codes from the consistency groups, consistency_groups.cpp). Written from
// the block tables, independently of the instance's encoder.
#include <cstring>
#include <initializer_list>

#include "arraysim/array_state.h"
#include "protocol/command_bodies.h"

namespace {

// Size in blocks of every simulated LDEV (1 GiB of 512-byte blocks).
constexpr uint64_t ASIM_LDEV_BLOCKS = 0x200000;

struct span {
    int lo;
    int hi;
};

bool in(int code, std::initializer_list<span> set) {
    for (const span& s : set)
        if (code >= s.lo && code <= s.hi) return true;
    return false;
}

// Codes the array knows.
bool known(int c) {
    return in(c, {{15, 16},
                  {18, 19},
                  {26, 26},
                  {32, 39},
                  {128, 129},
                  {160, 160},
                  {192, 194},
                  {197, 197},
                  {201, 201},
                  {203, 204},
                  {208, 222},
                  {224, 229},
                  {231, 231},
                  {242, 242},
                  {244, 245},
                  {247, 247}});
}

// Codes answered with an operand-form header on every array, and those that
// use it only on arrays whose data type is not 1.
bool operand_always(int c) {
    return in(c, {{212, 213}, {219, 219}, {225, 225}, {229, 229}, {242, 242}, {245, 245}});
}
bool operand_type0(int c) {
    return in(c, {{128, 129},
                  {192, 194},
                  {197, 197},
                  {201, 201},
                  {208, 220},
                  {222, 222},
                  {224, 229},
                  {231, 231},
                  {242, 242},
                  {244, 245},
                  {247, 247}});
}

// Where the array expects the serial in the parameters, -1 nowhere. Codes
// 242 and 245 always travel in the operand form, whose byte 0 is the port
// field's low byte: they carry a serial only for port field 5.
int serial_at(int c, uint8_t hdr0) {
    if (c == 242 || c == 245) return hdr0 == 5 ? 500 : -1;
    if (in(c, {{160, 160}, {34, 38}})) return 0;
    if (c == 219) return 4;
    if (c == 32 || c == 39) return 12;
    if (in(c, {{16, 16}, {18, 19}, {203, 204}})) return 496;
    if (in(c, {{128, 129},
               {175, 175},
               {178, 178},
               {180, 180},
               {200, 201},
               {212, 215},
               {222, 222},
               {224, 229},
               {244, 244},
               {247, 247}}))
        return 500;
    return -1;
}

uint32_t get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A serial the array answers to: its own, a virtual serial of one of its
// command devices or of one of its virtual storage machines; 0 means any.
bool serial_ok(const asim_arr& a, uint32_t s) {
    if (s == 0 || s == static_cast<uint32_t>(a.cfg.serial)) return true;
    for (const asim_dev& d : a.devs)
        if (d.used && d.cfg.vserial > 0 && static_cast<uint32_t>(d.cfg.vserial) == s) return true;
    for (const asim_vsm& v : a.vsms)
        if (static_cast<uint32_t>(v.vserial) == s) return true;
    return false;
}

// What the pair operations read of the first LDEV of a GETLDEV answer: the
// host-group LUN (268-269, with a host group), the capacity in blocks
// (274-279, and as two 48-bit values at 352-359 with 402-407), the partition
// (382-383) and the volume identifier (452-465: 0x60, the array serial at
// 456-459, the LDEV at 462-463). Every LDEV has ASIM_LDEV_BLOCKS blocks.
void volumefields(const asim_arr& a, const asim_ldev_cfg& l, uint8_t* d) {
    if (l.hgrp >= 0) lb_putbe(d + 268, static_cast<uint32_t>(l.lun), 2);
    const uint64_t blocks = ASIM_LDEV_BLOCKS;
    lb_putbe(d + 274, static_cast<uint32_t>(blocks >> 32), 2);
    lb_putbe(d + 276, static_cast<uint32_t>(blocks), 4);
    for (int off : {352, 356}) lb_putbe(d + off, static_cast<uint32_t>(blocks), 4);
    for (int off : {402, 406}) lb_putbe(d + off, static_cast<uint32_t>(blocks >> 32), 2);
    lb_putbe(d + 382, static_cast<uint32_t>(l.slpr), 2);
    d[452] = 0x60;
    lb_putbe(d + 456, static_cast<uint32_t>(a.cfg.serial), 4);
    lb_putbe(d + 462, static_cast<uint32_t>(l.ldev), 2);
}

int getldev(asim_cmd* cmd) {
    const asim_arr& a = asim_st.arrs[cmd->arr];
    std::memset(cmd->param, 0, cmd->paramlen);
    int n = 0;
    for (const asim_ldev_cfg& l : a.ldevs) {
        // A plain port and its host group 0 are one path.
        const int32_t hg = cmd->portcode / 10000 - 1;
        if (l.port != cmd->portcode % 10000 || (l.hgrp < 0 ? 0 : l.hgrp) != (hg < 0 ? 0 : hg) ||
            l.lun != cmd->lunv)
            continue;
        if (cmd->targ != 0xFF && l.targ != cmd->targ) continue;
        if (n == 0) {
            cmd->param[385] = static_cast<uint8_t>(l.slpr);
            cmd->param[438] = static_cast<uint8_t>(l.rsg >> 8);
            cmd->param[439] = static_cast<uint8_t>(l.rsg);
            volumefields(a, l, cmd->param);
        }
        // At most 128 numbers fit before the AL-PA byte at 258.
        if (n < 128) {
            cmd->param[2 + 2 * n] = static_cast<uint8_t>(l.ldev >> 8);
            cmd->param[3 + 2 * n] = static_cast<uint8_t>(l.ldev);
        }
        ++n;
    }
    cmd->param[0] = static_cast<uint8_t>(n >> 8);
    cmd->param[1] = static_cast<uint8_t>(n);
    cmd->param[258] = a.cfg.alpa[cmd->portcode % 10000 & 0xFF];
    if (cmd->form != 2 && (cmd->hdr[4] & 0x02) != 0) asim_ctganswer(cmd->arr, cmd->param);
    return 0;
}

}  // namespace

int asim_command(int arr, int dev, int32_t lba, const uint8_t* blk) {
    asim_arr& a = asim_st.arrs[arr];
    asim_dev& d = a.devs[dev];
    const int code = blk[5];
    // Kept whether the command is then served or refused: a test looks at
    // what reached the array either way.
    std::memcpy(d.lastcmd.data(), blk, 512);
    d.haslast = true;
    if (!known(code)) return ASIM_SSB_BADCODE;
    int form;
    if (operand_always(code) || (operand_type0(code) && a.cfg.datatype != 1))
        form = 2;
    else
        form = (blk[4] & 0x10) ? 1 : 0;
    if (form != 2 && (blk[4] & 0x40) == 0) return ASIM_SSB_BADHDR;
    if (form == 1 && !a.cfg.mixport) return ASIM_SSB_BADHDR;

    asim_block ans;
    std::memcpy(ans.data(), blk, 512);
    asim_cmd cmd{};
    cmd.arr = arr;
    cmd.dev = dev;
    cmd.code = code;
    cmd.form = form;
    cmd.lba = lba;
    cmd.hdr = blk;
    const int poff = form == 1 ? 12 : 8;
    cmd.param = ans.data() + poff;
    cmd.paramlen = 512 - poff;
    if (form == 0) {
        cmd.portcode = blk[0] & 0x3F;
        cmd.lunv = ((blk[0] >> 6) << 8) | blk[2];
    } else if (form == 1) {
        const int hg1 = (blk[8] << 8) | blk[9];
        const int port = (blk[10] << 8) | blk[11];
        if (port > 255) return ASIM_SSB_PORT;
        cmd.portcode = hg1 * 10000 + port;
        cmd.lunv = (blk[0] << 8) | blk[2];
    }
    cmd.targ = blk[1];

    int off = serial_at(code, blk[0]);
    if (off >= 0) {
        // The extended form has four bytes less; its serial sits in the
        // block's last four bytes like the standard form's.
        if (off + 4 > cmd.paramlen) off = cmd.paramlen - 4;
        if (!serial_ok(a, get32(cmd.param + off))) return ASIM_SSB_SERIAL;
    }

    asim_handler h = asim_st.handlers[code];
    if (h == nullptr && asim_provtable_has(code, blk)) h = asim_provtable;
    if (h == nullptr && asim_cfgtable_has(code, blk)) h = asim_cfgtable;
    // What the array served, in order, for a test that asserts a sequence.
    {
        const bool param = code == 242 || code == 244 || code == 245 || code == 247;
        // The sequence-table reads show the flag byte they were sent with.
        const bool seqread = code >= 34 && code <= 37;
        // Bounded: a monitor that polls for hours must not grow it without end.
        if (a.cfgs.served.size() >= 4096) a.cfgs.served.erase(a.cfgs.served.begin());
        a.cfgs.served.push_back(param     ? std::to_string(code) + "/" + std::to_string(blk[0])
                                : seqread ? std::to_string(code) + "/" + std::to_string(blk[4])
                                          : std::to_string(code));
    }
    // A refusal a test asked for reaches every request the array serves.
    if (const int ssb = asim_cfgfault_take(&cmd); ssb > 0) return ssb;
    if (h == nullptr) {
        switch (code) {
            case 160:
                h = getldev;
                break;
            case 32:
                h = asim_showpair;
                break;
            case 16:
            case 18:
            case 19:
            case 26:
                h = asim_pairchange;
                break;
            case 34:
            case 35:
            case 36:
            case 37:
                h = asim_seqdata;
                break;
            case 38:
                h = asim_ctqmdata;
                break;
            case 39:
                h = asim_ctqmorder;
                break;
            case 212:
            case 213:
            case 219:
                h = asim_ldevmap;
                break;
            case 242:
                h = asim_cliparam;
                break;
            default:
                break;
        }
    }
    if (h != nullptr) {
        const int rc = h(&cmd);
        if (rc > 0) return rc;
    }
    // Header echo: bytes 0-4 and 6-7 as written (8-11 too in the extended
    // form, already in place); byte 5 answers the code for 176..202 in the
    // operand form, else 0xFF.
    ans[5] = (form == 2 && code >= 176 && code <= 202) ? static_cast<uint8_t>(code) : 0xFF;
    d.blocks[lba] = ans;
    ++d.stats.cmdwrites;
    return 0;
}
