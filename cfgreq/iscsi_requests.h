// iSCSI ping, target and CHAP requests of an array's iSCSI ports: a ping, a
// target query and a connection test (ISCSI_PING, sub-code 0x16), each
// started by one request and read back with its handle; and the targets a
// port logs in to, with their CHAP settings (ISCSI_TARG, sub-code 0x17).
//
// Each takes the result record and the caller's name; 0 or a negative code.
// -3 (nothing sent) when an address text does not parse (the parser logs
// it); LCMD_ISCSI_FAILED when the reply's state byte (data 56) reports a
// failed operation, with res->data already holding the reply. Reading
// requests copy the reply into data with srvserial and unitecho unless said
// otherwise. CHAP names and secrets travel masked and reach no log.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_ISCSI_FAILED = -255,
    LCMD_QRYROW = 269,   // target query row: data 59-327 of its reply
    LCMD_TARGROW = 739,  // registered target: names part (478) + CHAP part (261)
    LCMD_INICHAPROW = 478,
};

// Ping from port to addrtext[0]; pinghdl taken from the reply only while zero.
int lcmd_getcli_iscsi_ping(lcmd_res* res, const char* caller);
// Starts the target query: state 1 -> failed; state 0 -> qryhdl = 00 00 00 01.
int lcmd_getcli_iscsi_qry_target(lcmd_res* res, const char* caller);
// One request a target (page i): res->list = count rows (calloc; the caller
// frees it); state 3 or a failing request frees it.
int lcmd_getcli_iscsi_qry_target_all(lcmd_res* res, const char* caller);
// Connection test of tgtfamily/tgtaddr/qport/tgtname/tgtvport: state 1 ->
// failed; state 0 -> connhdl. The poll: state 3 -> failed.
int lcmd_getcli_iscsi_conn_target(lcmd_res* res, const char* caller);
int lcmd_getcli_iscsi_conn_target_poll(lcmd_res* res, const char* caller);

// Handle of the target at addrtext[0] / iscsiname: tgthdl.
int lcmd_getcli_iscsi_targ_get_hdl(lcmd_res* res, const char* caller);
// Registered targets, page pageno; tgthdl updated from each reply. The CHAP
// information read unmasks the user name at data 56 before it keeps data.
int lcmd_getcli_iscsi_targ_get_registered_iscsiname(lcmd_res* res, const char* caller);
int lcmd_getcli_iscsi_targ_get_registered_chapinfo(lcmd_res* res, const char* caller);
// Both reads page by page into res->list: count rows of LCMD_TARGROW bytes,
// holding CHAP user names in the clear and the secret fields; free it with
// lcmd_iscsi_list_free.
int lcmd_iscsi_targlist(lcmd_res* res, const char* caller);
// Initiator CHAP entries, one request each, user names unmasked: count rows
// of LCMD_INICHAPROW bytes in res->list; free it with lcmd_iscsi_list_free.
int lcmd_getcli_iscsi_targ_ini_chap(lcmd_res* res, const char* caller);
// Wipes rows x rowsize bytes of res->list, frees it and empties the pointer.
void lcmd_iscsi_list_free(lcmd_res* res, int32_t rows, int rowsize);

// Name and WWN translations: tgtwwn or tgtname (the virtual forms do not
// copy data).
int lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname(lcmd_res* res, const char* caller);
int lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn(lcmd_res* res, const char* caller);
int lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname(lcmd_res* res, const char* caller);
int lcmd_getcli_iscsi_targ_get_iscsiname_from_vrlwwn(lcmd_res* res, const char* caller);

// Settings (check-only mode applies): target CHAP registration of tgthdl,
// target deletion, initiator CHAP.
int lcmd_setcli_iscsi_targ_reg_targ_chap(lcmd_res* res, const char* caller);
int lcmd_setcli_iscsi_targ_del(lcmd_res* res, const char* caller);
int lcmd_setcli_iscsi_targ_reg_ini_chap(lcmd_res* res, const char* caller);
