// Identification blocks and release blocks of command devices.
//
// cmdidblk_decode turns the 512 bytes read at the identification LBA into
// the values the instance keeps about the array (protocol/command_device_blocks.h has the
// layout). It only reads the block: storing into the unit record and the
// command-device entry, the defaults that depend on the unit's earlier data
// type and the log lines are the identification read's (transport/identification_read.h).
#pragma once

#include <cstdint>

#include "protocol/command_device_blocks.h"

// SSID table bound: the unit keeps 2048 bytes; a block can carry at most 256
// bytes from byte 256 (128 SSIDs).
enum : int32_t {
    CMDID_SSIDMAX = 128,
    CMDID_EINVAL_SIG = 1,   // cmdid_info.bad: signature is neither text
    CMDID_EINVAL_GEOM = 2,  // SSID count beyond the block or the table
};

// Decoded block. Zero values are replaced by their defaults where the
// default does not depend on the unit (maxldev, unitnum, own LBA is left 0,
// remote-copy version 8, uiattr 256, idlimit 255).
struct cmdid_info {
    int32_t datatype;  // 0 TYPE 01, 1 TYPE XH
    uint8_t serial[14];
    uint8_t microver[2];  // remote-copy byte 0 became 8
    uint8_t qrybytes[4];
    int32_t qryval;
    int32_t maxldev;  // 0 -> 1024
    int32_t unitnum;  // 0 -> 64
    int32_t ssidoff;  // block offset of the SSID table: 72 or 256
    int32_t ssidlen;  // its bytes (a whole number of 16-bit entries, <= 256)
    uint8_t port, targ;
    uint16_t lun;  // host order (block carries it low byte first)
    uint8_t quad[8];
    uint8_t portattr;
    uint8_t devflags;
    int32_t ownlba;  // 0 = the instance's default
    int32_t raidtype;
    int32_t mixport;
    int32_t maxlun;   // raw (0 = default by data type)
    int32_t maxtulv;  // raw
    int32_t maxkesp;  // raw
    int32_t maxctg;   // raw
    int32_t maxjnlg;
    int32_t uiattr;   // 0 -> 256
    int32_t idlimit;  // 0 -> 255
    int32_t slprflag;
    uint8_t slprmap[32];
    int32_t idval;
    int32_t usedinst;  // (178-179) - 1
    int32_t attinst;   // (180-181) - (178-179) - 1; negative = unknown
    int32_t sameinst;  // (182-183) - 1
    int32_t uiflag;
    uint32_t clock;    // array clock; 0 = not given
    int32_t vseqnum;   // EBCDIC virtual serial; -1 none
    char qryid[12];    // "000000000000" when the first byte is 0
    int32_t serialno;  // the serial as a number (-1 when not digits)
};

// Decodes blk. 0; or EX_OPTINV (-8) with *why one of CMDID_EINVAL_*: the
// signature text (with its NUL at 44) is neither type, or the SSID table
// would need more than 128 entries (more than the block or the unit's table
// holds). A serial that the WWN rules of its model cannot express is no
// reason to refuse the device: only its WWN base is then unknown
// (cmdid_wwn). why may be null.
int cmdidblk_decode(const cmddev_idblk* blk, cmdid_info* info, int* why);

// WWN base of a unit (8 bytes) from its data type, raidtype and serial S.
// Bytes 0-3 are the NAA 5 head of the maker's company identifier
// (CMDID_WWN_OUI). 0; or -1 when data type 1 with raidtype 1..3 needs entry
// 61 - S div 1000000 of the 7-entry model table and that lies outside 0..6
// (out stays untouched).
inline constexpr uint32_t CMDID_WWN_OUI = 0x00C0DE;  // this suite's setting
int cmdid_wwn(int datatype, int raidtype, int32_t serial, uint8_t out[8]);

// Identification LBA of this process: 0xF000 + instance id + 1, or 0xF000
// when no instance is set (get_tulvminstid -1).
int32_t cmdid_idlba();
// Default own floating LBA: 0x8000 + instance number + 1, or 0x8000 when no
// instance number is set.
int32_t cmdid_deflba();

// The release block of an own LBA: zero except bytes 6-7 = lba.
void cmdrel_build(int32_t lba, cmddev_blk* blk);
