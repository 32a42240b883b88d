// The three 512-byte blocks that travel over a command device: the command
// block (cmddev_blk) written to a unit's own floating LBA and read back with
// the array's answer, the identification block (cmddev_idblk) read from the
// identification LBA, and the release block written there to give an own LBA
// back. One definition for both sides: the instance's protocol
// (transport/command_block.h, transport/identification_block.h) and the simulated array
// (arraysim/).
//
// Every multi-byte number inside a block is big-endian (lb_putbe/lb_getbe of
// protocol/command_bodies.h), except the command device's LUN at identification
// bytes 106-107, which the array gives low byte first.
//
// A block lies at byte offset LBA x 512 of the device.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    CMDBLK_SIZE = 512,
    CMDBLK_HDRSIZE = 8,
    CMDBLK_PARAMSZ = 504,   // standard form: block bytes 8-511
    CMDBLK_XPARAMOFF = 12,  // extended-port form: port code at 8-11, parameters from 12
    CMDBLK_XPARAMSZ = 500,
    CMDBLK_IDLBA_BASE = 0xF000,   // identification LBA: base + instance id + 1 (id -1: base)
    CMDBLK_OWNLBA_BASE = 0x8000,  // default own LBA: base + instance number + 1 (unset: base)
    CMDBLK_MAXLDEVCNT = 65279,    // largest LDEV count a GETLDEV answer may carry
};

// Header byte 4 bits.
enum : uint8_t {
    CMDBLK_HFLAG_CMD = 0x40,    // always set in a path-form header (flag byte OR 0x40)
    CMDBLK_HFLAG_XPORT = 0x10,  // extended-port form
};
// Header byte 5 of a path-form answer (and of most operand-form answers).
inline constexpr uint8_t CMDBLK_ANSWERED = 0xFF;

// Command block. Header forms (path, operand) and the parameter area are
// described in transport/command_block.h.
struct cmddev_blk {
    uint8_t hdr[CMDBLK_HDRSIZE];
    uint8_t param[CMDBLK_PARAMSZ];  // extended-port form: 0-3 port code, 4-503 parameters
};
static_assert(sizeof(cmddev_blk) == CMDBLK_SIZE);
static_assert(offsetof(cmddev_blk, param) == 8);

// The two signature texts (44 characters, NUL at byte 44).
inline constexpr char CMDID_SIG_TYPE01[] = "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE 01";
inline constexpr char CMDID_SIG_TYPEXH[] = "KELBRIN TWIN VOLUME SYNC SYSTEM DATA TYPE XH";
static_assert(sizeof(CMDID_SIG_TYPE01) == 45 && sizeof(CMDID_SIG_TYPEXH) == 45);

// Device flags (identification byte 117).
enum : uint8_t {
    CMDID_FL_PROTECT = 0x80,
    CMDID_FL_USERAUTH = 0x40,
    CMDID_FL_NOALLGRP = 0x20,
    CMDID_FL_CFGQRY = 0x10,
};

// Identification block. Bytes not named are reserved (0 from the array).
struct cmddev_idblk {
    char sig[45];  // 0: signature, NUL at 44
    uint8_t rsv45[3];
    uint8_t serial[14];   // 48: 12 EBCDIC digits and 2 further bytes
    uint8_t microver[2];  // 62: remote-copy byte, local-copy byte
    uint8_t qrybytes[4];  // 64
    uint8_t qryval[4];    // 68
    uint8_t ssid16[32];   // 72: SSID table of the default geometry (1024 LDEVs, 64 a SSID)
    uint8_t port;         // 104: the command device's own path
    uint8_t targ;         // 105
    uint8_t lun[2];       // 106: low byte first
    uint8_t quad[8];      // 108: four 16-bit values
    uint8_t portattr;     // 116
    uint8_t devflags;     // 117: CMDID_FL_*
    uint8_t ownlba[2];    // 118: own floating LBA; 0 = the default
    uint8_t rsv120;
    uint8_t raidtype;  // 121
    uint8_t mixport;   // 122
    uint8_t rsv123;
    uint8_t unitnum[2];  // 124: LDEVs per SSID (0 = 64)
    uint8_t maxldev[2];  // 126: 0 = 1024
    uint8_t rsv128[2];
    uint8_t maxlun[2];   // 130
    uint8_t maxtulv;     // 132
    uint8_t maxkesp;     // 133
    uint8_t maxctg[2];   // 134
    uint8_t maxjnlg[2];  // 136
    uint8_t uiattr[2];   // 138: 0 = 256
    uint8_t idlimit[2];  // 140: 0 = 255
    uint8_t slprflag;    // 142
    uint8_t rsv143;
    uint8_t slprmap[32];  // 144: partitions 0..255, bit 7 of byte 0 = partition 0
    uint8_t idval[2];     // 176
    uint8_t usedinst[2];  // 178: used instances + 1
    uint8_t attinst[2];   // 180: attached + used instances + 2
    uint8_t sameinst[2];  // 182: same instances + 1
    uint8_t rsv184[19];
    uint8_t uiflag;       // 203
    uint8_t clock[4];     // 204: array clock, seconds since 1970 (0 = not given)
    uint8_t vserial[12];  // 208: EBCDIC virtual serial (0 or not digits = none)
    uint8_t qryid[12];    // 220: text, first byte 0 = none
    uint8_t rsv232[24];
    uint8_t ssidx[256];  // 256: SSID table of any other geometry
};
static_assert(sizeof(cmddev_idblk) == CMDBLK_SIZE);
#define CMDID_AT(f, off) static_assert(offsetof(cmddev_idblk, f) == (off))
CMDID_AT(serial, 48);
CMDID_AT(microver, 62);
CMDID_AT(qrybytes, 64);
CMDID_AT(qryval, 68);
CMDID_AT(ssid16, 72);
CMDID_AT(port, 104);
CMDID_AT(lun, 106);
CMDID_AT(quad, 108);
CMDID_AT(portattr, 116);
CMDID_AT(devflags, 117);
CMDID_AT(ownlba, 118);
CMDID_AT(raidtype, 121);
CMDID_AT(mixport, 122);
CMDID_AT(unitnum, 124);
CMDID_AT(maxldev, 126);
CMDID_AT(maxlun, 130);
CMDID_AT(maxtulv, 132);
CMDID_AT(maxkesp, 133);
CMDID_AT(maxctg, 134);
CMDID_AT(maxjnlg, 136);
CMDID_AT(uiattr, 138);
CMDID_AT(idlimit, 140);
CMDID_AT(slprflag, 142);
CMDID_AT(slprmap, 144);
CMDID_AT(idval, 176);
CMDID_AT(usedinst, 178);
CMDID_AT(attinst, 180);
CMDID_AT(sameinst, 182);
CMDID_AT(uiflag, 203);
CMDID_AT(clock, 204);
CMDID_AT(vserial, 208);
CMDID_AT(qryid, 220);
CMDID_AT(ssidx, 256);
#undef CMDID_AT

// Release block: all zero except bytes 6-7, the own LBA given back.
enum : int32_t { CMDREL_LBAOFF = 6 };
