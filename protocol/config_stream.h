// Configuration of a group as the instances hand it to the commands:
//  - L_RDCFG (class 7, 272 bytes): the local instance answers one request
//    with a stream of replies, one per configured device of the named group
//    (or only the named device); the reply code marks the last reply
//    (RDCFG_LAST) and a restart of the list (RDCFG_RESTART);
//  - R_RDCFG (class 8, 368 bytes): the partner instance answers with the one
//    entry of the named device, at offsets of its own.
// One entry record (rdcfg_entry) carries the fields of both; the put/get
// helpers below move it in and out of either message, so the instance that
// answers and the command that reads share one definition.
//
// All multi-byte values are in the host's byte order (local messages never
// leave the host). Names are NUL-terminated inside their 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/local_messages.h"

enum : int32_t {
    RDCFG_LAST = 0x100,     // reply code: this is the last entry
    RDCFG_RESTART = 0x102,  // reply code: the list starts again with this entry
    RDCFG_MORE = 0,         // any other value: more entries follow
    RDCFG_NAMESZ = 32,
};

// Attribute bits of an entry.
enum : uint8_t {
    RDCFG_ATTR_MULTI = 0x80,  // the group spans more than one array
    RDCFG_ATTR_FLAG = 0x40,
    RDCFG_ATTR_MU = 0x3F,  // Q-Marker (CTQM) mode of the device
};

// One configured device as both streams carry it.
struct rdcfg_entry {
    char devname[RDCFG_NAMESZ];
    int32_t serial;  // array serial
    int32_t cfgval;  // second value, carried
    int32_t port;    // port code
    int32_t targ;
    int32_t lun;
    int32_t mun;  // MU number
    uint16_t w1;
    uint16_t w2;   // the create request divides the device index by it (0: none)
    uint8_t attr;  // RDCFG_ATTR_*
    int32_t ftbl;  // target-numbering mode of the port (0..4, or 100)
    int32_t unit;  // unit index
    uint8_t jgiven;
    uint8_t jnlid;
    char ident[RDCFG_NAMESZ];  // name text of the configuration (local group name)
};

// ---- class 7, L_RDCFG -----------------------------------------------------------
// Q = request field, A = reply field.
struct lrdcfg_msg {
    cm_msghdr hdr;               // 0
    char grpname[RDCFG_NAMESZ];  // 128 Q/A group name
    int32_t code;                // 160 A RDCFG_LAST, RDCFG_RESTART, else more follow
    char devname[RDCFG_NAMESZ];  // 164 Q device name, empty for the whole group; A entry
    int32_t serial;              // 196 A
    int32_t cfgval;              // 200 A
    int32_t port;                // 204 A
    int32_t targ;                // 208 A
    int32_t lun;                 // 212 A
    int32_t mun;                 // 216 A
    uint16_t w1;                 // 220 A
    uint16_t w2;                 // 222 A
    uint8_t rsv96[2];            // 224
    uint8_t attr;                // 226 A
    uint8_t rsv99;               // 227
    int32_t ftbl;                // 228 A
    int32_t unit;                // 232 A
    uint8_t jgiven;              // 236 A
    uint8_t jnlid;               // 237 A
    uint8_t rsv110[2];           // 238
    char ident[RDCFG_NAMESZ];    // 240 A
};
static_assert(sizeof(lrdcfg_msg) == L_RDCFG_SIZE);
static_assert(offsetof(lrdcfg_msg, grpname) == 128);
static_assert(offsetof(lrdcfg_msg, code) == 160);
static_assert(offsetof(lrdcfg_msg, devname) == 164);
static_assert(offsetof(lrdcfg_msg, serial) == 196);
static_assert(offsetof(lrdcfg_msg, cfgval) == 200);
static_assert(offsetof(lrdcfg_msg, port) == 204);
static_assert(offsetof(lrdcfg_msg, targ) == 208);
static_assert(offsetof(lrdcfg_msg, lun) == 212);
static_assert(offsetof(lrdcfg_msg, mun) == 216);
static_assert(offsetof(lrdcfg_msg, w1) == 220);
static_assert(offsetof(lrdcfg_msg, w2) == 222);
static_assert(offsetof(lrdcfg_msg, attr) == 226);
static_assert(offsetof(lrdcfg_msg, ftbl) == 228);
static_assert(offsetof(lrdcfg_msg, unit) == 232);
static_assert(offsetof(lrdcfg_msg, jgiven) == 236);
static_assert(offsetof(lrdcfg_msg, jnlid) == 237);
static_assert(offsetof(lrdcfg_msg, ident) == 240);

// ---- class 8, R_RDCFG -------------------------------------------------------------
struct rrdcfg_msg {
    cm_msghdr hdr;                // 0
    char grpname[RDCFG_NAMESZ];   // 128 Q group name (routing prefix)
    uint8_t rsv160[56];           // 160
    char grpname2[RDCFG_NAMESZ];  // 216 Q group name again
    uint8_t rsv248[8];            // 248
    char devname[RDCFG_NAMESZ];   // 256 Q device name
    int32_t serial;               // 288 A
    int32_t cfgval;               // 292 A
    int32_t port;                 // 296 A
    int32_t targ;                 // 300 A
    int32_t lun;                  // 304 A
    int32_t mun;                  // 308 A
    uint16_t w1;                  // 312 A
    uint16_t w2;                  // 314 A
    uint8_t rsv316[2];            // 316
    uint8_t attr;                 // 318 A
    uint8_t rsv319;               // 319
    int32_t ftbl;                 // 320 A
    int32_t unit;                 // 324 A
    uint8_t jgiven;               // 328 A
    uint8_t jnlid;                // 329 A
    uint8_t rsv330[6];            // 330
    char ident[RDCFG_NAMESZ];     // 336 A
};
static_assert(sizeof(rrdcfg_msg) == R_RDCFG_SIZE);
static_assert(offsetof(rrdcfg_msg, grpname) == 128);
static_assert(offsetof(rrdcfg_msg, grpname2) == 216);
static_assert(offsetof(rrdcfg_msg, devname) == 256);
static_assert(offsetof(rrdcfg_msg, serial) == 288);
static_assert(offsetof(rrdcfg_msg, cfgval) == 292);
static_assert(offsetof(rrdcfg_msg, port) == 296);
static_assert(offsetof(rrdcfg_msg, targ) == 300);
static_assert(offsetof(rrdcfg_msg, lun) == 304);
static_assert(offsetof(rrdcfg_msg, mun) == 308);
static_assert(offsetof(rrdcfg_msg, w1) == 312);
static_assert(offsetof(rrdcfg_msg, w2) == 314);
static_assert(offsetof(rrdcfg_msg, attr) == 318);
static_assert(offsetof(rrdcfg_msg, ftbl) == 320);
static_assert(offsetof(rrdcfg_msg, unit) == 324);
static_assert(offsetof(rrdcfg_msg, jgiven) == 328);
static_assert(offsetof(rrdcfg_msg, jnlid) == 329);
static_assert(offsetof(rrdcfg_msg, ident) == 336);

// ---- entry in and out --------------------------------------------------------------
// A 32-byte name field from a text: terminated and zero-filled behind the
// text. False (field left empty) when the text does not fit in 31 characters;
// a name is never cut.
inline bool rdcfg_putname(char* field, const char* text) {
    memset(field, 0, RDCFG_NAMESZ);
    if (text == nullptr) return true;
    size_t n = strnlen(text, RDCFG_NAMESZ);
    if (n >= RDCFG_NAMESZ) return false;
    memcpy(field, text, n);
    return true;
}
// Copies a received 32-byte name field into a 33-byte holder, always
// terminated (a peer may fill all 32 bytes).
inline void rdcfg_getname(char* out33, const char* field) {
    memcpy(out33, field, RDCFG_NAMESZ);
    out33[RDCFG_NAMESZ] = '\0';
}

template <typename M>
inline void rdcfg_putentry(M* m, const rdcfg_entry& e) {
    memcpy(m->devname, e.devname, RDCFG_NAMESZ);
    m->serial = e.serial;
    m->cfgval = e.cfgval;
    m->port = e.port;
    m->targ = e.targ;
    m->lun = e.lun;
    m->mun = e.mun;
    m->w1 = e.w1;
    m->w2 = e.w2;
    m->attr = e.attr;
    m->ftbl = e.ftbl;
    m->unit = e.unit;
    m->jgiven = e.jgiven;
    m->jnlid = e.jnlid;
    memcpy(m->ident, e.ident, RDCFG_NAMESZ);
}

template <typename M>
inline void rdcfg_getentry(const M* m, rdcfg_entry* e) {
    memcpy(e->devname, m->devname, RDCFG_NAMESZ);
    e->devname[RDCFG_NAMESZ - 1] = '\0';
    e->serial = m->serial;
    e->cfgval = m->cfgval;
    e->port = m->port;
    e->targ = m->targ;
    e->lun = m->lun;
    e->mun = m->mun;
    e->w1 = m->w1;
    e->w2 = m->w2;
    e->attr = m->attr;
    e->ftbl = m->ftbl;
    e->unit = m->unit;
    e->jgiven = m->jgiven;
    e->jnlid = m->jnlid;
    memcpy(e->ident, m->ident, RDCFG_NAMESZ);
}
