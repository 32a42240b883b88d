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
