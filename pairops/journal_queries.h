// Journal-group information of the array (GETJNLGINFO, 0x80), read into a
// device-shaped record by journal id and unit index; the create request reads
// it on a scratch record to learn the journal volume's LDEV.
#pragma once

#include "pairops/group_context.h"

// L_CMD 0x80 for journal jnlid on unit index unit, MU mu: lb_devname empty,
// lb_serial -1, lb_ldev the journal id, lb_ftbl -1, lb_flags 0, lb_mu 0xFF.
// When rec's extension word (pd_map.ext) is not -1 it is sent big-endian at
// data bytes 508-511 with flag 0x40; it is 0 afterwards in every case (so a
// zeroed scratch record sends an extension of 0). On success the local half
// takes the reply: serial and repser (and pd_map.srvserial, the token a
// continuing request sends back) = the reply's lb_serial, jnlword = data
// bytes 504-505, maxmu_rc / maxmu_lc = body bytes 112 / 113, mudata =
// lb_mu, jnlinfo = data bytes 0-505, repunit = unit. 0, or the cm_sndrcv
// code after "[<cmd>] L_CMD(GETJNLGINFO) ERROR :rc = %d\n" with the record
// unchanged (apart from the extension word).
int lcmd_getjnlginfo(pairdev* rec, int jnlid, int mu, int unit, const char* cmd);

// Journal-group information of device i's journal (jnlgid) on side s: the
// device name, the side's serial, MU number, target-numbering mode and unit;
// lb_flags 0, lb_mu 0xFF. Reply data 0-505 into the side's jnlinfo; the
// R_CMD form also keeps the reply's lb_unit (repunit) and lb_serial (repser).
int pair_getjnlginfo(pairgrp* g, int i, int side);
inline int lcmd_getjnlginfo_dev(pairgrp* g, int i) {
    return pair_getjnlginfo(g, i, PS_L);
}
inline int rcmd_getjnlginfo(pairgrp* g, int i) {
    return pair_getjnlginfo(g, i, PS_R);
}

// Pool information (GETPOOLINFO, 0x81, data byte 1 = 2) by pool id and unit
// index into a device-shaped record, as lcmd_getjnlginfo: extension word
// sent and cleared; serial and repser = the reply's lb_serial, poolword =
// data 504-505, poolinfo = data 0-505, repunit = unit.
int lcmd_getpoolinfo(pairdev* rec, int poolid, int unit, const char* cmd);
// Pool information of device i's pool (sp162) on side s: poolword,
// poolinfo, repunit and repser from the reply.
int pair_getpoolinfo(pairgrp* g, int i, int side);
inline int lcmd_getpoolinfo_dev(pairgrp* g, int i) {
    return pair_getpoolinfo(g, i, PS_L);
}
inline int rcmd_getpoolinfo(pairgrp* g, int i) {
    return pair_getpoolinfo(g, i, PS_R);
}

// Sequence data of device i's consistency group on side s (GETSEQDATA: code
// 0x22 + ctg / 64), addressed as the state changes address the volume in
// the configuration form. Data 0-403 into the side's seqdata. A failure logs
// "[<cmd>] L_CMD(GETSEQDATA) ERROR :rc = %d CTG = %d\n" (R_CMD: "... RCTG =
// %d").
int pair_getseqdata(pairgrp* g, int i, int side);
inline int lcmd_getseqdata(pairgrp* g, int i) {
    return pair_getseqdata(g, i, PS_L);
}
inline int rcmd_getseqdata(pairgrp* g, int i) {
    return pair_getseqdata(g, i, PS_R);
}
// The GETSEQDATA code of a consistency group: 0x22 .. 0x25.
inline uint8_t seqdata_code(uint8_t ctg) {
    return static_cast<uint8_t>(0x22 + ctg / 64);
}
