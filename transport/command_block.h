// Command blocks: how a command request (lcmd_body from its command code on)
// becomes the 512-byte block written to a unit's own floating LBA, and the
// rules by which the block read back from that LBA counts as the array's
// answer. The seek/write/read sequence around it belongs to the request path.
//
// Header forms (block bytes 0-7):
//  - path form: byte 0 (port mod 64) | ((V div 256) mod 4) << 6, byte 1 the
//    target byte T, byte 2 V mod 256, byte 3 MU low byte, byte 4 flag | 0x40,
//    byte 5 the code, bytes 6-7 the LDEV field. T and the LUN value V come
//    from the port's AL-PA byte through alpa_tbl of the target-numbering mode
//    (model/alpa_tables.h); a mode outside 0..4 never indexes the tables.
//  - extended-port form (units with mixport, path-form codes): as the path
//    form, but byte 0 = V div 256, byte 4 | 0x10, bytes 8-11 the port code
//    (div 10000, mod 10000) and 500 parameter bytes from block byte 12.
//  - operand forms: the code's own layout (one row of a table per code set).
//
// Serial placement: the serial argument goes into the parameter area at an
// offset chosen by the code. In the extended-port form the offset 500-503
// lies past the block; there the serial goes to block bytes 508-511, the
// same block position that the standard form gives it (parameter bytes
// 496-499 of the extended area), so nothing is written outside the block.
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"
#include "protocol/command_device_blocks.h"

// Which road the block takes (the header tables differ).
enum cmdblk_path : int {
    CMDBLK_WRRD = 0,      // write, then read the answer back (tulvwrrd)
    CMDBLK_WRT = 1,       // write only (tulvwrt)
    CMDBLK_PORTFLAG = 2,  // GETLDEV for a port's AL-PA byte (tulvgetportflag)
};

enum cmdblk_form : int {
    CMDBLK_FORM_PATH = 0,
    CMDBLK_FORM_XPATH = 1,  // extended-port form
    CMDBLK_FORM_OPER = 2,
};

// What the encoder needs of the unit.
struct cmdblk_unit {
    int32_t datatype;  // 0 "TYPE 01", 1 "TYPE XH" (255 unset counts as 0)
    int32_t mixport;   // extended port numbering supported
    int32_t alpa;      // the unit's AL-PA byte of the port; 0xFF or -1 unknown
    int32_t mode;      // target-numbering mode: 0..4, 100 none; -1 the instance's
                       // (the caller resolves -1 first; still -1 counts as 1)
};

// What was built; the answer check needs it.
struct cmdblk_enc {
    int32_t form;      // cmdblk_form
    int32_t path;      // cmdblk_path
    int32_t code;      // command code written in byte 5
    int32_t target;    // T (path forms)
    int32_t lunv;      // V (path forms)
    int32_t paramlen;  // 504 or 500
    int32_t wrsize;    // bytes to write: 512, or 1024 (write-then-read on data type 1)
    uint8_t hdr[12];   // first 12 bytes written
};

// Codes with a role of their own.
enum : uint8_t {
    CMDCODE_CREATEPAIR = 16,
    CMDCODE_SHOWPAIR = 32,
    CMDCODE_SETCTQMORDER = 39,
    CMDCODE_GETJNLGINFO = 128,
    CMDCODE_GETPOOLINFO = 129,
    CMDCODE_GETLDEV = 160,
};

// Conflict numbers of the content check.
enum : int {
    CMDBLK_CONFLICT_SHOWPAIR = 12,
    CMDBLK_CONFLICT_LDEVCNT = 13,
    CMDBLK_CONFLICT_CODE = 14,
};

// 1 when the code uses an operand-form header on a unit of datatype.
int cmdblk_isoperand(int code, int datatype);

// Parameter offset of the serial for a code (first match of the placement
// table), or -1 when the serial is not written. port is the request's port
// field (codes 242/245 place it only with port field 5).
int cmdblk_serialoff(int code, int32_t port);

// Target byte T and LUN value V of the path form for a request on a unit;
// *translated is 1 when the AL-PA byte translated through a table.
void cmdblk_targlun(const lcmd_body* req, const cmdblk_unit& u, int32_t* target, int32_t* lunv,
                    int* translated);

// Builds the block of req on unit u for path, placing serial. Changes req as
// the protocol asks: code 129 maps data byte 1 (2 -> 0, 3 -> 1) and the
// write-only path sets data bytes 468-471 of a code-39 request to 0xFF. On
// CMDBLK_PORTFLAG the header is the path (or extended) form with byte 1 0xFF,
// byte 2 0, byte 3 0, code 160 and no serial.
// 0, or EX_ENOSUP (-46) when a port code of 10000 or more needs the extended
// form on a unit without mixport (nothing built; the caller logs "Not Support
// MXPORT in this RAID/XH:id=%d seqnum=%d\n").
int cmdblk_encode(lcmd_body* req, const cmdblk_unit& u, int path, uint32_t serial, cmddev_blk* blk,
                  cmdblk_enc* enc);

// 1 when the answer's content check knows code (its answer is read back and
// checked), 0 when the check would refuse any answer with conflict 14.
int cmdblk_hasanswer(int code);

// Checks the answer read back. 0 valid; EX_OPTINV (-8) with *conflict 0 when
// the header is not the echo (the caller logs by enc.form: path forms "not a
// pair control device", operand form "conflicts with parameter"); EX_OPTINV
// with *conflict 12, 13 or 14 when the content check fails.
int cmdblk_check(const lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans, int* conflict);

// The answer's port, LUN value, and LDEV count (parameter bytes 0-1) as the
// request path's messages show them.
int32_t cmdblk_ansport(const cmdblk_enc& enc, const cmddev_blk* ans);
int32_t cmdblk_anslunv(const cmdblk_enc& enc, const cmddev_blk* ans);
int32_t cmdblk_ldevcount(const cmdblk_enc& enc, const cmddev_blk* ans);

// Copies the answer's parameter area (enc.paramlen bytes) over req's data area.
void cmdblk_copyback(lcmd_body* req, const cmdblk_enc& enc, const cmddev_blk* ans);

// Parameter area of a block in its form (block + 8, or + 12 extended).
uint8_t* cmdblk_params(cmddev_blk* blk, int form);
const uint8_t* cmdblk_params(const cmddev_blk* blk, int form);
