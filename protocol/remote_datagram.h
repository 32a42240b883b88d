// Remote datagrams: what instances send each other (and IP command devices)
// over UDP. Every datagram begins with the 56-byte cmr_msghdr; a datagram is
// at most CMR_MAXMSG bytes and its data length is the total minus 56.
//
// Rules both sides rely on:
//  - Integers are written in the sender's byte order (little-endian here). A
//    receiver recognises the other order by the family field reading 0x0200
//    or 0x0600; it then reverses class, return code and data length (the
//    receive does), swaps the family bytes (the processing step does) and
//    converts the body fields of the class (cmr_bodyswap). Handle and
//    sequence number are opaque and never converted.
//  - The sender field names the sending endpoint: family 2 (IPv4) or 6 (IPv6)
//    on the wire, the port in network byte order. Receivers use it for the
//    byte-order and family checks only; answers go to the UDP source.
//  - Requests have classes 0..7; the answer to class c has class c + 8. A
//    receiver refuses classes 0 and 7 with an answer of class -1 and return
//    code -1.
//  - A class with a fixed size (cmr_clssize) arrives at exactly that size.
//
// The structs describe whole datagrams, so offsetof() of a field is its
// datagram offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_bodies.h"

enum : int {
    CMR_HDRSIZE = 56,   // cmr_msghdr
    CMR_MAXMSG = 2048,  // largest datagram, header included
    CMR_NCLASS = 16,    // dispatch table: request classes 0..7, answers 8..15
    CMR_NREQCLASS = 8,
    CMR_ANSWER = 8,  // answer class = request class + CMR_ANSWER
};

// Family codes of the sender field on the wire, and as they read when the
// sender has the other byte order.
enum : uint16_t {
    CMR_FAM_INET = 2,
    CMR_FAM_INET6 = 6,
    CMR_FAM_INET_SWAPPED = 0x0200,
    CMR_FAM_INET6_SWAPPED = 0x0600,
};

// Remote classes.
enum : int32_t {
    R_ERROR = -1,       // answer to a refused class (return code -1)
    R_QRY1 = 1,         // query forwarded to the partner instance (300)
    R_RELAY_CMD = 3,    // a command's R_CMD body run by the partner (776)
    R_RELAY_RDCFG = 4,  // a command's R_RDCFG body run by the partner (296)
    R_WTEVT = 5,        // pair-event wait forwarded to the partner (184)
    R_SC_COMMAND = 6,   // SCSI command for an IP command device or its relay
    R_RQRY1A = R_QRY1 + CMR_ANSWER,
    R_RELAY_CMD_ACK = R_RELAY_CMD + CMR_ANSWER,
    R_RELAY_RDCFG_ACK = R_RELAY_RDCFG + CMR_ANSWER,
    R_WTEVT_ACK = R_WTEVT + CMR_ANSWER,
    R_SC_COMMAND_ACK = R_SC_COMMAND + CMR_ANSWER,
};

// The sender field: a 32-byte socket address.
union cmr_sockaddr {
    struct {
        uint16_t family;  // CMR_FAM_INET / CMR_FAM_INET6 on the wire
        uint16_t port;    // network byte order
    } hdr;
    struct {
        uint16_t family;
        uint16_t port;
        uint8_t addr[4];
    } in;
    struct {
        uint16_t family;
        uint16_t port;
        uint32_t flow;
        uint8_t addr[16];
        uint32_t scope;
    } in6;
    uint8_t raw[32];
};
static_assert(sizeof(cmr_sockaddr) == 32);
static_assert(offsetof(cmr_sockaddr, hdr.port) == 2);
static_assert(offsetof(cmr_sockaddr, in.addr) == 4);
static_assert(offsetof(cmr_sockaddr, in6.flow) == 4);
static_assert(offsetof(cmr_sockaddr, in6.addr) == 8);
static_assert(offsetof(cmr_sockaddr, in6.scope) == 24);

struct cmr_msghdr {
    cmr_sockaddr sender;  // 0  the sending endpoint (checks only, never an answer's destination)
    int32_t cls;          // 32 class
    uint32_t hdlhi;       // 36 handle, high 32 bits (opaque to the receiver)
    uint32_t hdllo;       // 40 handle, low 32 bits
    int32_t rc;           // 44 return code (answers)
    uint32_t datalen;     // 48 total - 56
    uint32_t seqno;       // 52 sequence number (opaque to the receiver)
};
static_assert(sizeof(cmr_msghdr) == CMR_HDRSIZE);
static_assert(offsetof(cmr_msghdr, sender) == 0);
static_assert(offsetof(cmr_msghdr, cls) == 32);
static_assert(offsetof(cmr_msghdr, hdlhi) == 36);
static_assert(offsetof(cmr_msghdr, hdllo) == 40);
static_assert(offsetof(cmr_msghdr, rc) == 44);
static_assert(offsetof(cmr_msghdr, datalen) == 48);
static_assert(offsetof(cmr_msghdr, seqno) == 52);

inline uint64_t cmr_gethdl(const cmr_msghdr* h) {
    return (static_cast<uint64_t>(h->hdlhi) << 32) | h->hdllo;
}
inline void cmr_sethdl(cmr_msghdr* h, uint64_t hdl) {
    h->hdlhi = static_cast<uint32_t>(hdl >> 32);
    h->hdllo = static_cast<uint32_t>(hdl);
}

// ---- relayed command bodies (classes 3 / 11 and 4 / 12) -------------------------
// A command's R_CMD or R_RDCFG message minus its 128-byte local header: the
// routing prefix and the body travel behind the 56-byte datagram header, so
// a datagram offset is the local message offset - 72 (as in R_WTEVT). The
// answer is the same datagram with the partner's reply body in it and the
// reply's return code in the header.
inline constexpr int CMR_LOCALSHIFT =
    int{CM_HDRSIZE} - int{CMR_HDRSIZE};  // local - datagram offset
inline constexpr int R_RDCFG_BODYSZ = int{R_RDCFG_SIZE} - int{CM_HDRSIZE};  // 240

struct cmr_relaycmd {
    cmr_msghdr hdr;  // 0
    rcmd_body body;  // 56 prefix; the lcmd_body at 148, its data area at 264
};
static_assert(offsetof(cmr_relaycmd, body) == CMR_HDRSIZE);
static_assert(sizeof(cmr_relaycmd) == 776);
static_assert(sizeof(cmr_relaycmd) == RCMD_MSGSIZE - CMR_LOCALSHIFT);

struct cmr_relaycfg {
    cmr_msghdr hdr;                // 0
    uint8_t body[R_RDCFG_BODYSZ];  // 56 the R_RDCFG body as the command wrote it
};
static_assert(offsetof(cmr_relaycfg, body) == CMR_HDRSIZE);
static_assert(sizeof(cmr_relaycfg) == 296);

// ---- R_WTEVT / R_WTEVT_ACK (classes 5 / 13) ---------------------------------
// A pair-event wait forwarded to the partner: the 120 bytes of the L_WTEVT
// body (local message offsets 128..247, datagram offset = local - 72) and the
// asking handle's version. The answer is the same datagram with the partner's
// outputs in the body and the result in the header's return code.
inline constexpr int WTEVT_BODYSZ = 120;

struct cmr_wtevt {
    cmr_msghdr hdr;              // 0
    uint8_t body[WTEVT_BODYSZ];  // 56 wtevt_req fields from subfn on
    uint32_t version;            // 176 version of the asking handle
    uint8_t fill[4];             // 180
};
static_assert(sizeof(cmr_wtevt) == 184);
static_assert(offsetof(cmr_wtevt, body) == 56);
static_assert(offsetof(cmr_wtevt, version) == 176);

// ---- R_QRY1 / R_RQRY1A (classes 1 / 9) ---------------------------------------
// An instance query forwarded to the partner: the answer fields of the L_QRY1
// body at datagram offset = local offset - 84.
inline constexpr int QRY1_SHIFT = 84;

struct cmr_qry1 {
    cmr_msghdr hdr;      // 0
    uint8_t fill1[36];   // 56
    char host[64];       // 92 host name (at most 63 characters)
    uint32_t serial;     // 156 array serial of the unit
    uint8_t idbytes[4];  // 160 identification bytes of the unit
    uint32_t idval;      // 164 identification value of the unit
    char version[50];    // 168 program version text
    char monaddr[64];    // 218 monitor address text (at most 63 characters)
    uint8_t fill2[2];    // 282
    int32_t unitid;      // 284 in: the unit asked about; out -1 when none
    char idtext[12];     // 288 identification text of the unit
};
static_assert(sizeof(cmr_qry1) == 300);
static_assert(offsetof(cmr_qry1, host) == 92);
static_assert(offsetof(cmr_qry1, serial) == 156);
static_assert(offsetof(cmr_qry1, idbytes) == 160);
static_assert(offsetof(cmr_qry1, idval) == 164);
static_assert(offsetof(cmr_qry1, version) == 168);
static_assert(offsetof(cmr_qry1, monaddr) == 218);
static_assert(offsetof(cmr_qry1, unitid) == 284);
static_assert(offsetof(cmr_qry1, idtext) == 288);

// ---- class table -----------------------------------------------------------

enum : int {
    R_QRY1_SIZE = static_cast<int>(sizeof(cmr_qry1)),
    R_WTEVT_SIZE = static_cast<int>(sizeof(cmr_wtevt)),
    R_RELAY_CMD_SIZE = static_cast<int>(sizeof(cmr_relaycmd)),
    R_RELAY_RDCFG_SIZE = static_cast<int>(sizeof(cmr_relaycfg)),
};

// Total size of every datagram of class cls (request or answer), or 0 for a
// class whose size varies or is not fixed here.
constexpr int cmr_clssize(int32_t cls) {
    switch (cls) {
        case R_QRY1:
        case R_RQRY1A:
            return R_QRY1_SIZE;
        case R_RELAY_CMD:
        case R_RELAY_CMD_ACK:
            return R_RELAY_CMD_SIZE;
        case R_RELAY_RDCFG:
        case R_RELAY_RDCFG_ACK:
            return R_RELAY_RDCFG_SIZE;
        case R_WTEVT:
        case R_WTEVT_ACK:
            return R_WTEVT_SIZE;
        default:
            return 0;
    }
}

// One field that a receiver of the other byte order reverses: a datagram
// offset and a width of 2 or 4 bytes.
struct cmr_swapfield {
    uint16_t off;
    uint8_t width;
};

// Fields of the relayed lcmd_body outside its data area (the data area is
// big-endian on every host): datagram offsets.
constexpr uint16_t cmr_relayoff(size_t bodyoff) {
    return static_cast<uint16_t>(CMR_HDRSIZE + offsetof(rcmd_body, rb_lcmd) + bodyoff);
}

// The byte-order conversion of the body fields, one row per class group:
// 1/9 and 2/10 and 5/13 as the classes were defined; 3/11 and 4/12 are the
// relay's (the integer fields of the relayed lcmd_body, and the reply fields
// of the relayed R_RDCFG body). Classes 6 and 14 carry no integers.
struct cmr_swaprow {
    int32_t cls[4];  // the classes of the row; unused slots 0 (class 0 has no row)
    cmr_swapfield fields[16];
    int nfields;
};
inline constexpr cmr_swaprow cmr_swaptbl[] = {
    {{R_QRY1, R_RQRY1A, 2, 2 + CMR_ANSWER}, {{156, 4}, {164, 4}, {284, 4}}, 3},
    {{R_RELAY_CMD, R_RELAY_CMD_ACK, 0, 0},
     {{cmr_relayoff(offsetof(lcmd_body, lb_serial)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_ssid)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_port)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_targ)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_lun)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_mun)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_ldev)), 2},
      {cmr_relayoff(offsetof(lcmd_body, lb_ftbl)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_unit)), 4},
      {cmr_relayoff(offsetof(lcmd_body, lb_rsgid)), 2}},
     10},
    {{R_RELAY_RDCFG, R_RELAY_RDCFG_ACK, 0, 0},
     {{288 - CMR_LOCALSHIFT, 4},
      {292 - CMR_LOCALSHIFT, 4},
      {296 - CMR_LOCALSHIFT, 4},
      {300 - CMR_LOCALSHIFT, 4},
      {304 - CMR_LOCALSHIFT, 4},
      {308 - CMR_LOCALSHIFT, 4},
      {312 - CMR_LOCALSHIFT, 2},
      {314 - CMR_LOCALSHIFT, 2},
      {316 - CMR_LOCALSHIFT, 2},
      {320 - CMR_LOCALSHIFT, 4},
      {324 - CMR_LOCALSHIFT, 4}},
     11},
    {{R_WTEVT, R_WTEVT_ACK, 0, 0},
     {{56, 4}, {128, 4}, {132, 4}, {136, 4}, {144, 4}, {148, 4}, {168, 4}, {176, 4}},
     8},
};
// The relayed R_RDCFG rows are the reply fields of its body (local message
// offsets 288..327); the names around them are text.
static_assert(cmr_relayoff(offsetof(lcmd_body, lb_serial)) == 288 - CMR_LOCALSHIFT);
static_assert(cmr_relayoff(offsetof(lcmd_body, lb_unit)) == 324 - CMR_LOCALSHIFT);

// Reverses the body fields of class cls in a datagram of len bytes that came
// from a host of the other byte order. A field that does not lie wholly
// inside len is left alone. Classes without a row: nothing.
void cmr_bodyswap(uint8_t* msg, int len, int32_t cls);

// Reverses the header fields that every receive converts: class, return code
// and data length (family, handle and sequence number stay).
void cmr_hdrswap(cmr_msghdr* h);

// 1 when the family field reads as written by the other byte order.
inline int cmr_otherorder(const cmr_msghdr* h) {
    return h->sender.hdr.family == CMR_FAM_INET_SWAPPED ||
           h->sender.hdr.family == CMR_FAM_INET6_SWAPPED;
}
