// Bodies of the array command messages: lcmd_body behind the 128-byte local
// message header makes the 756-byte L_CMD (class 5); rcmd_body, a 92-byte
// routing prefix with the group name followed by the same lcmd_body, makes the
// 848-byte R_CMD (class 6). This is the one definition of both bodies, used by
// the pair-operation engine, the user authentication and the array
// configuration request library alike.
//
// Byte order: fields outside lb_data are in the host's order (little-endian),
// as in every local message. Every multi-byte field inside lb_data is
// big-endian and goes through lb_putbe / lb_getbe.
//
// Every builder zero-fills the whole message before setting any field, so a
// field a request does not set is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/local_messages.h"

// ---- message classes and sizes ---------------------------------------------
enum : int {
    LCMD_HDRSIZE = 128,  // local message header (cm_msghdr)
    LCMD_CLASS = 5,      // L_CMD
    RCMD_CLASS = 6,      // R_CMD
    LCMD_MSGSIZE = 756,  // header + lcmd_body
    RCMD_MSGSIZE = 848,  // header + rcmd_body
    LCMD_DATASIZE = 512,
};

// ---- lb_flags bits ------------------------------------------------------------
enum : uint8_t {
    LB_FLAG_LCOPY = 0x01,  // local-copy instance (the device's copy-mode byte)
    LB_FLAG_CTG = 0x02,    // consistency-group id requests, with LB_FLAG_REQ
    LB_FLAG_REQ = 0x20,    // pair, parameter and most configuration requests
    LB_FLAG_EXT = 0x40,    // an extension word stands at data 508-511
};

// ---- positions inside lb_data with a fixed role ---------------------------------
enum : int {
    LB_DATA_SUBOP = 0,        // pair state changes: 0x62 create/resync, 0x63 suspend, 0x64 delete
    LB_DATA_SESS_PAIR = 468,  // L_CMD pair state changes: session inc (468-469), handle (470-471)
    LB_DATA_INFO = 464,       // reply -35: big-endian 32-bit information value (464-467)
    LB_DATA_SESS = 472,       // configuration requests: session inc (472-473), handle (474-475)
    LB_DATA_SENSE = 480,      // reply -35: fixed-format SCSI sense data (480-511)
    LB_DATA_EXT = 508,        // extension word, big-endian, when LB_FLAG_EXT is set
};

// Opcode byte values that more than one module names.
enum : uint8_t {
    LB_OP_CHECK_SLPR = 0x0F,
    LB_OP_GETLDEV = 0xA0,
    LB_OP_GETPOOLINFO = 0x81,
    LB_OP_GETJNLGINFO = 0x80,
    LB_OP_LDEV_MAP = 0xD4,
    LB_OP_LDEV_MAP_ALL_LN = 0xDB,
    LB_OP_GET_CLI_PARAM = 0xF2,
    LB_OP_GET_USR_AUTH = 0xF4,
    LB_OP_SET_CLI_PARAM = 0xF5,
    LB_OP_SET_USR_AUTH = 0xF7,
};

// The body of an L_CMD request and reply (628 bytes).
struct lcmd_body {
    char lb_name[32];     // 128: empty in every request of the system
    uint8_t lb_opcode;    // 160: request code
    uint8_t lb_rsv33[3];  // 161
    char lb_devname[32];  // 164: device name of pair requests, else empty
    int32_t lb_serial;    // 196: request serial (-1 any array); reply: serial that served it
    uint32_t lb_ssid;     // 200: SSID of the LDEV (monitor requests), else 0
    int32_t lb_port;      // 204: port code / sub-code of parameter requests
    int32_t lb_targ;      // 208: target id of pair requests
    int32_t lb_lun;       // 212: LUN / session incarnation of parameter requests
    int32_t lb_mun;       // 216: MU number / page index of paged lists
    uint16_t lb_ldev;     // 220: LDEV / session handle of parameter requests / pool or journal id
    uint16_t lb_rsv94;    // 222
    uint8_t lb_flags;     // 224: LB_FLAG_*
    uint8_t lb_stat;      // 225: monitor look-up status (0, 1, 213); pair status reply byte
    uint8_t lb_qmmode;    // 226: 1 when the volume's group has a Q-Marker mode
    uint8_t lb_aux;       // 227: partition (SLPR) byte / caller byte
    int32_t lb_ftbl;      // 228: target-numbering mode; -1 the instance's; 100 LDEV requests
    int32_t lb_unit;      // 232: unit id in a request; reply: unit index that served it
    uint16_t lb_rsv108;   // 236
    uint16_t lb_rsgid;    // 238: resource-group id of the LDEV
    uint8_t lb_rcmus;     // 240: reply: number of remote-copy MUs of the array
    uint8_t lb_lcmus;     // 241: reply: number of local-copy MUs
    uint8_t lb_mu;        // 242: MU byte, 0xFF when not known
    uint8_t lb_rsv115;    // 243
    uint8_t lb_data[LCMD_DATASIZE];  // 244: parameters; the reply data on return
};

// The body of an R_CMD request and reply (720 bytes): routing prefix, then
// the same lcmd_body 92 bytes further into the message.
struct rcmd_body {
    char rb_group[32];     // 128: NUL-terminated group name, zero-filled behind it
    uint8_t rb_rsv32[56];  // 160
    char rb_text2;         // 216: first byte of a second text (0, or the group name's first byte)
    uint8_t rb_rsv89[3];   // 217
    lcmd_body rb_lcmd;     // 220
};

// ---- layout checks: offsets are body offsets; message offset = +128 ----------
#define LB_AT(f, msgoff) static_assert(offsetof(lcmd_body, f) + LCMD_HDRSIZE == (msgoff))
LB_AT(lb_name, 128);
LB_AT(lb_opcode, 160);
LB_AT(lb_devname, 164);
LB_AT(lb_serial, 196);
LB_AT(lb_ssid, 200);
LB_AT(lb_port, 204);
LB_AT(lb_targ, 208);
LB_AT(lb_lun, 212);
LB_AT(lb_mun, 216);
LB_AT(lb_ldev, 220);
LB_AT(lb_flags, 224);
LB_AT(lb_stat, 225);
LB_AT(lb_qmmode, 226);
LB_AT(lb_aux, 227);
LB_AT(lb_ftbl, 228);
LB_AT(lb_unit, 232);
LB_AT(lb_rsgid, 238);
LB_AT(lb_rcmus, 240);
LB_AT(lb_lcmus, 241);
LB_AT(lb_mu, 242);
LB_AT(lb_data, 244);
#undef LB_AT
static_assert(sizeof(lcmd_body) == 628);
static_assert(sizeof(lcmd_body) + LCMD_HDRSIZE == LCMD_MSGSIZE);
static_assert(LCMD_HDRSIZE + 244 - 128 + LB_DATA_SESS == 716);  // session at message 716
static_assert(LCMD_HDRSIZE + 244 - 128 + LB_DATA_EXT == 752);   // extension at message 752

static_assert(offsetof(rcmd_body, rb_group) == 0);
static_assert(offsetof(rcmd_body, rb_rsv32) == 32);
static_assert(offsetof(rcmd_body, rb_text2) == 88);
static_assert(offsetof(rcmd_body, rb_lcmd) == 92);
static_assert(sizeof(rcmd_body) == 720);
static_assert(sizeof(rcmd_body) + LCMD_HDRSIZE == RCMD_MSGSIZE);
// The R_CMD data area starts at message byte 336.
static_assert(LCMD_HDRSIZE + offsetof(rcmd_body, rb_lcmd) + offsetof(lcmd_body, lb_data) == 336);

// ---- big-endian fields of the data area --------------------------------------
// The one pair of helpers for big-endian fields of the data area: n bytes
// (1..4) most significant first.
inline void lb_putbe(uint8_t* p, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
inline uint32_t lb_getbe(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// ---- whole messages ----------------------------------------------------------
// The header is filled by cm_sndrcv (class, value, return code, data length,
// sender); builders leave it zero.
struct lcmd_msg {
    cm_msghdr lm_hdr;
    lcmd_body lm_body;
};
static_assert(sizeof(lcmd_msg) == LCMD_MSGSIZE);
static_assert(offsetof(lcmd_msg, lm_body) == LCMD_HDRSIZE);

struct rcmd_msg {
    cm_msghdr rm_hdr;
    rcmd_body rm_body;
};
static_assert(sizeof(rcmd_msg) == RCMD_MSGSIZE);
static_assert(int{LCMD_MSGSIZE} == int{L_CMD_SIZE} && int{RCMD_MSGSIZE} == int{R_CMD_SIZE});
static_assert(int{LCMD_HDRSIZE} == int{CM_HDRSIZE} && int{LCMD_CLASS} == int{L_CMD} &&
              int{RCMD_CLASS} == int{R_CMD});
static_assert(offsetof(rcmd_msg, rm_body) == LCMD_HDRSIZE);
