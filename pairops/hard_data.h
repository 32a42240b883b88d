// A volume's hard data: read (GETHARDDATA, 0xCC) into the device record's
// pd_hd* fields, and written back (SETHARDDATA, 0xCB) with the changes the
// pair-operation request asks for (rq_flags bits below, values in rq_hard).
// A change of the retention settings is refused while a retention time the
// request does not cover is running on the volume.
#pragma once

#include <cstdint>

#include "pairops/group_context.h"

// rq_flags bits of the hard-data write: which rq_hard values replace the
// device's.
enum : uint32_t {
    RQF_HD0 = 0x1000000,         // data byte 0 from hd_bytes[0]
    RQF_HD16 = 0x2000000,        // 16 from hd_bytes[1]
    RQF_HD24 = 0x4000000,        // 24 from hd_bytes[2]
    RQF_HD32 = 0x8000000,        // 32 from hd_bytes[3]
    RQF_HD12 = 0x10000000,       // 12 from hd_bytes[5]
    RQF_HDGROUPS = 0x20000000,   // 2-11, 14-15 from hd_grp1 and hd_grp2
    RQF_HD38 = 0x40000000,       // 38 from hd_bytes[4]
    RQF_RETENTION = 0x80000000,  // retention flags (hd_mask) and time (hd_value)
};

// GETHARDDATA of device i's local volume (addressed as the local queries
// address it). 0 after filling pd_hd*, the local serial (data 69-72), sp123
// (61), the three peer texts (297, 329, 361), repb97, repser (the serial
// sent) and repunit (the unit sent); or the negative code after
// "[%s] L_CMD(GETHARDDATA) ERROR :rc = %d\n", the record unchanged.
int lcmd_getharddata(pairgrp* g, int i);
// The same by address (see pairops/address_requests.h for the head and the
// extension), on the given record; repser is -1.
int lcmd_getharddata_addr(pairdev* rec, int32_t port, int32_t targ, int32_t lun, int32_t mun,
                          uint8_t flags, uint16_t ldev, int32_t unit, const char* prog);
// SETHARDDATA of device i from its pd_hd* fields and the request's changes,
// with the session of the local unit at data 468-471. Nothing is sent and:
//   -12 (EX_ERANGE) when data byte 0 has bit 7 or 6 set and byte 12 is 0;
//   -48 (EX_EPRORT) with RQF_RETENTION when sp123 & pd_hd62 has a flag the
//       mask does not cover ("[%s] Retention time is left. ..." logged);
//   0 under RQF_BUILDONLY.
// Else the negative code of the exchange (logged), or 0; the reply changes
// nothing in the record.
int lcmd_setharddata(pairgrp* g, int i);
