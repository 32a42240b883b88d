// LDEV-to-path discovery: the target id and LUN under which an LDEV of an
// array unit is seen on a port, found by asking the LDEV information
// (GETLDEV, by address) of target and LUN positions in turn through the local
// instance (lcmd_getldev_addr on a scratch pairdev). Every (port, target, LUN) -> LDEV answer is
// kept in a cache that lives for the process, per unit, with a resume position per port so that a
// port is scanned only once.
#pragma once

#include <cstdint>

#include "pairops/address_requests.h"
#include "platform/inquiry_data.h"

struct usrauth_rec;

// One cached answer. A lookup's answer points at it.
struct ldevpath_ent {
    int32_t port;  // port code
    int32_t targ;
    int32_t lun;
    uint16_t ldev;
    uint16_t second;  // LDEV information bytes 266-267
};

// The lookup record of the drive resolution (front/devices/drive_resolution.h) and
// of the discovery.
struct devtarget_rec {
    uint32_t flags;  // DEVT_*
    int32_t ldev;
    char port[32];  // port text of the inquiry
    int32_t alpa;   // AL-PA value the unit-status query returned
    int32_t unit;   // unit index
    int32_t serial;
    int32_t portcode;
    int32_t firsttarg;  // with DEVT_FIRSTTARG
    int32_t maxtarg;    // largest target id to try (lowered by the scan)
    int32_t maxlun;     // largest LUN to try (lowered by the scan)
    const inqinfo* inq;
    uint16_t sfx;                // name suffix of the inquiry
    uint16_t second;             // second value wanted (with DEVT_SECOND)
    int32_t ext;                 // extension sent with each request; -1 none
    const usrauth_rec* authtbl;  // unit authentication table, indexed by unit; may be null
    const ldevpath_ent* answer;  // set by ldevtopath; null: not found
};

enum : uint32_t {
    DEVT_SFXTEXT = 0x8,     // append the name suffix to the port text
    DEVT_FROMDISK = 0x10,   // filled from a disk
    DEVT_FIRSTTARG = 0x20,  // firsttarg is given
    DEVT_CLEARED = 0x40,
    DEVT_SECOND = 0x80,  // the second value must match too
};

// Finds rec's LDEV (and second value with DEVT_SECOND) on rec's port of
// rec's unit: 0 with rec->answer set or null; -11 (EX_ENOMEM) when the cache
// cannot grow (the position reached is kept for the next call); the negative
// code of a failed request. A port code of 10000 or more (a host group) goes to
// ldevtopath_ex; a port code outside 0..255 otherwise finds nothing.
int ldevtopath(const char* prog, devtarget_rec* rec);
// The same without resume positions, for port codes of 10000 and more.
int ldevtopath_ex(const char* prog, devtarget_rec* rec);

// Tests: empties the cache (and ends a planned allocation failure).
void ldevpath_reset();
// Tests: the cache's allocation after `after` more successful ones fails
// once; -1 plans none.
void ldevpath_failalloc(int after);
