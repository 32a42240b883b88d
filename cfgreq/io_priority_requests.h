// I/O priority control requests: per port the hosts that logged in
// (GET_VRL_LOGIN_LN 0xD9), the priority configuration (GET_VRL_CONF_LN 0xD8),
// a host's priority and I/O limit (0xC5, 0xDA), host registration, removal
// and priority (0xC2, 0xC1, 0xC0), and the same per LDEV (0xD1, 0xD0, 0xD2,
// 0xD3). Host requests use the LUN form, LDEV requests the LDEV form. A host
// named by WWN travels as 16 lower-case hexadecimal digits.
#pragma once

#include <cstdint>

struct lcmd_res;
struct lcmd_msg;

// The eight bytes as 16 lower-case hexadecimal digits, in one buffer shared
// by every call: copy the text before the next call.
const char* lcmd_wwn2str(const uint8_t* wwn);

// Single values: 512 reply bytes into data, vrlstat = data byte 1,
// srvserial, unitecho.
int lcmd_get_vrl_priority(lcmd_res* res, const char* caller);
int lcmd_get_vrl_io_export(lcmd_res* res, int32_t port, const char* caller);
int lcmd_get_ldev_vrl_priority(lcmd_res* res, const char* caller);
int lcmd_get_ldev_vrl_io(lcmd_res* res, const char* caller);

// Setting requests: 0 (also in check-only mode, nothing sent) or the code.
int lcmd_vrl_register(lcmd_res* res, const char* caller);
int lcmd_vrl_register_byname(lcmd_res* res, const char* caller);
int lcmd_vrl_remove(lcmd_res* res, const char* caller);
int lcmd_vrl_prioritize(lcmd_res* res, const char* caller);
int lcmd_ldev_vrl_register(lcmd_res* res, const char* caller);
int lcmd_ldev_vrl_remove(lcmd_res* res, const char* caller);

// Lists into res->list (calloc; the caller frees), count, vrlform (0 short
// entries of 48 bytes, 1 long entries of 144, 2 iSCSI names of 288);
// srvserial and unitecho of the last reply. The configuration list also
// keeps vrlstat. A first reply in the long form is handed to the long-form
// builder, which takes it as `first`.
int lcmd_get_vrl_login_ln(lcmd_res* res, const char* caller);
int lcmd_get_vrl_login_ln64(lcmd_res* res, const char* caller, const lcmd_msg* first);
int lcmd_get_vrl_login_ln_iscsiname(lcmd_res* res, const char* caller);
int lcmd_get_vrl_conf_ln(lcmd_res* res, const char* caller);
int lcmd_get_vrl_conf_ln64(lcmd_res* res, const char* caller, const lcmd_msg* first);
