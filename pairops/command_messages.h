// Pair requests to the instance: the L_CMD (local array) and R_CMD (the
// partner's array, relayed by the local instance to the partner instance of
// the group) forms of one request, built on the request frame of
// cfgreq/request_frame.h.
//
// A pair request for device i of side s carries: lb_name empty, the opcode,
// lb_devname = pd_name, serial, port code, target, LUN and MU number of that
// side's configuration entry, lb_flags = pd_mode | 0x20, lb_ftbl = the
// port's target-numbering mode, lb_unit = the side's unit index and lb_mu
// 0xFF; every other byte 0. The R_CMD form puts the group name in the
// routing prefix (prefix byte 88 stays 0). A failure is logged as
// "[<cmd>] L_CMD(<path>) ERROR :rc = %d\n" (or R_CMD) and returned.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"
#include "pairops/group_context.h"

struct pairmsg {
    int side;  // PS_L: L_CMD; PS_R: R_CMD
    lcmd_spec sp;
    union {
        lcmd_msg l;
        rcmd_msg r;
    };
};

// Builds the pair request head for device i of side s (message cleared
// first). path names the request in the error line.
void pairmsg_init(pairmsg* m, const pairgrp* g, int i, int s, uint8_t opcode, const char* path);
// The lcmd_body of either form.
lcmd_body* pairmsg_body(pairmsg* m);
// Message bytes and size (756 or 848).
const uint8_t* pairmsg_bytes(const pairmsg* m);
int pairmsg_size(const pairmsg* m);

// Makes m a state change: built only (nothing sent, success) under the
// request's RQF_BUILDONLY; user session at data bytes 468-471. L_CMD: the
// incarnation and handle (big-endian 16 bits each) of the device unit's
// authentication record, only when bit 31 of the instance flags is set, the
// request has an authentication table and the unit's record (looked up
// through lcmd_authrow, so an out-of-range unit finds none) holds a nonzero
// serial; else zeros. R_CMD: 0xFF in all four bytes.
void pairmsg_statechange(pairmsg* m, const pairgrp* g, int i);

// Sends m (the reply overwrites it) and logs a failure with pg_cmd.
// Returns the reply's return code or the negative code.
int pairmsg_send(pairmsg* m, const pairgrp* g);

// The 4-byte volume address from a configuration entry: port byte (port
// code mod 10000), target byte, LUN low byte first. The address is mapped
// through alpa_tbl when ftbl is not 100 and the AL-PA byte is neither 0 nor
// 0xFF: the target is the table's second value unless that is 256; the LUN
// is the host-group LUN for a port code of 10000 or more, else target x 8 +
// LUN when the table's second value is 256, else the configured LUN. A mode
// or AL-PA byte the table does not know gives target 0xFF.
void pair_voladdr(uint8_t out[4], int32_t port, int32_t targ, int32_t lun, int32_t ftbl,
                  int32_t alpa, uint16_t hglun);
// The same from side s of a device record (entry, cfgv3, glval, gl268).
void pairdev_voladdr(uint8_t out[4], const pairdev* dv, int s);
