// System, server and bitmap requests (parameter requests 0xF5 SET_CLI_PARAM,
// 0xF2 GET_CLI_PARAM, 0xF4 GET_USR_AUTH): the system description, server
// registrations and their information, a raw parameter block, the protected
// 8-byte system value (sent masked, never logged), server entries and bitmaps.
// The register, delete and information requests send res->reqid: obtain it
// first with lcmd_getcli_getrequestid.
#pragma once

#include <cstdint>

struct lcmd_res;

// Setting requests: the reply's return code, 0 in check-only mode.
int lcmd_setcli_maskval(lcmd_res* res, const char* caller);
int lcmd_setcli_set_system(lcmd_res* res, const char* caller);
// Sub-code in the first four bytes of res->data (host order), the block in
// bytes 8-511; res->reqid over data 20-23. Never wired to outside input.
int lcmd_setcli_raw(lcmd_res* res, const char* caller);
int lcmd_setcli_set_srv_id_reg(lcmd_res* res, const char* caller);
int lcmd_setcli_set_srv_id_del(lcmd_res* res, const char* caller);
int lcmd_setcli_set_srv_info(lcmd_res* res, const char* caller);
// The system description: 512 reply bytes into data; the reply's return
// code. In check-only mode nothing is sent and the request's own data area
// lands in data.
int lcmd_getcli_get_system(lcmd_res* res, const char* caller);
// A server by number, or by name when name is not empty; data, srvserial,
// unitecho; 0.
int lcmd_getusr_get_server(lcmd_res* res, int32_t srvno, const char* name, const char* caller);
// Server entries from a start number.
int lcmd_getusr_get_server2(lcmd_res* res, int32_t start, const char* caller);
// A 512-byte bitmap of a kind from a start position into res->bitmap; 0.
int lcmd_getusr_get_bitmap(lcmd_res* res, int32_t kind, int32_t start, const char* caller);
