// System option, quorum disk, cache partition and status requests: local and
// remote system options and the system option information, quorum disks,
// cache partitions, the VRM attribute, processor busy rates, the SSID list,
// the information of one journal group and the local system information.
// Each takes the result record and the caller's name unless said otherwise;
// setting requests obey check-only mode (0). "The reply" below is copied
// into res->data with srvserial and unitecho.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_RSOPPERPAGE = 50,  // remote system option entries a page (data 20-419)
    LCMD_SSIDPERPAGE = 48,  // SSID entries a page (data 20-403)
    LCMD_SOPENT = 8,
    LCMD_JNLGREC = 519,  // the caller's journal group record
};

// Reading requests: the reply; the reply's return code.
int lcmd_getcli_get_l_sysop(lcmd_res* res, const char* caller);
int lcmd_getcli_get_r_sysop(lcmd_res* res, const char* caller);
int lcmd_getcli_get_quorum(lcmd_res* res, const char* caller);
int lcmd_getcli_get_sysop_info(lcmd_res* res, const char* caller);
// Check-only mode sends nothing: count 0, data = the unsent request's.
int lcmd_getcli_get_l_sys(lcmd_res* res, const char* caller, int page);

// Setting requests: the reply's return code. The local option sets bit
// sysopno of the bitmap at data 20 (most significant bit first); a number
// whose bit lies outside data 20-507 is refused with -3.
int lcmd_setcli_set_l_sysop(lcmd_res* res, const char* caller);
int lcmd_setcli_set_r_sysop(lcmd_res* res, const char* caller);
int lcmd_setcli_set_quorum_set(lcmd_res* res, const char* caller);
int lcmd_setcli_set_quorum_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_quorum_del(lcmd_res* res, const char* caller);
int lcmd_setcli_set_reloc_quorum(lcmd_res* res, const char* caller);
int lcmd_setcli_set_clpr_info_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_clpr_info_set(lcmd_res* res, const char* caller);
int lcmd_setcli_set_clpr_info_del(lcmd_res* res, const char* caller);
int lcmd_setcli_set_sysop_info(lcmd_res* res, const char* caller);
// 0 on success.
int lcmd_setcli_set_vrm_attr(lcmd_res* res, const char* caller);

// Processor busy rates (0xE7): a + b in the sub-code field; the reply; 0.
int lcmd_mp_busy(lcmd_res* res, int32_t a, int32_t b, const char* caller);

// Paged lists into res->list (calloc; the caller frees it) of 8-byte
// entries; res->count = entries before the last page + that page's count,
// capped at the table's entries. Remote options: 50 a page, a failing page
// keeps the table. SSIDs: 48 a page, a failing page frees it; the last reply
// into data. 0, -11 or the failing page's code.
int lcmd_getcli_get_r_sysop_pages(lcmd_res* res, const char* caller);
int lcmd_getcli_getssid(lcmd_res* res, const char* caller);

// Journal group information (0x80, older form) into the caller's record
// behind res->list (LCMD_JNLGREC bytes): 0-1 group (native order), 4 page,
// then 8-11 the reply's serial, 12 its byte 240, 13-518 data 0-505. 0.
int lcmd_getjnlginfo_cfg(lcmd_res* res, const char* caller);
