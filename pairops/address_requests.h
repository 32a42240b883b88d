// Requests that address a volume by explicit values (port code, target id,
// LUN, MU number, unit) instead of a configured device, filling the local
// half of a scratch device record (pairdev) as the device queries of
// pairops/pair_queries.h fill a configured one.
//
// Every request is one L_CMD to the local instance with lb_name and
// lb_devname empty, lb_serial -1, lb_flags = the flag byte OR 0x20, lb_mu
// 0xFF and lb_ftbl -1 (100 for lcmd_getldev_addr2). Extension: when the
// record's pd_map.ext is not -1 it is sent (LB_FLAG_EXT, data 508-511) and
// the record's pd_map.ext is 0 afterwards, sent or not, success or failure;
// lcmd_getldev_addr2 never sends one and leaves pd_map.ext alone. A failure
// is logged as "[<prog>] L_CMD(GETLDEV) ERROR :rc = %d\n" (SHOWPAIR for
// lcmd_showpair_addr) and returned with the record's reply fields unchanged.
#pragma once

#include <cstdint>

#include "pairops/group_context.h"

// GETLDEV (0xA0) of (port, targ, lun, mun): 0 with the local LDEV
// information decoded as lcmd_getldev does and the local unit set to unit.
int lcmd_getldev_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                      uint8_t flags, int32_t unit, const char* prog);
// The same with lb_ftbl 100 and no extension.
int lcmd_getldev_addr2(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                       uint8_t flags, int32_t unit, const char* prog);
// SHOWPAIR (0x20) of (port, targ, lun, mun) and LDEV ldev, lb_aux the low
// byte of the record's local gl382: 0 with the local pair status decoded as
// lcmd_showpair does, except that the local unit is set to unit, sp50 keeps
// its value, the fence is the one the reply states (a journal volume is not
// made ASYNC) and the product text is cut to 12 characters.
int lcmd_showpair_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                       uint8_t flags, uint16_t ldev, int32_t unit, const char* prog);

// The head of a by-address request (shared with pairops/hard_data.cpp):
// spec defaults as above; *ext (when not null) is taken as the extension.
struct lcmd_spec;
void addrreq_spec(lcmd_spec* sp, uint8_t opcode, const char* path, int32_t port, int32_t targ,
                  int32_t lun, int32_t mun, uint8_t flags, int32_t unit, int32_t ext);
