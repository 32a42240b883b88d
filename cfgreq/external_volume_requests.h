// External-volume provisioning (ELDEVPROV, 0xF5 sub-code 10): volumes reached
// through a port, the WWN of the external port and a LUN, and the paths that
// lead to them; and two port options of those ports (sub-codes 16 and 24).
// Every builder returns the reply's return code, 0 in check-only mode, or a
// negative code.
#pragma once

#include "cfgreq/request_frame.h"

int lcmd_setcli_eldevprov_regvol(lcmd_res* res, const char* caller);
// -3 (nothing sent or logged) when opt3 0x400 is set and clrmode is neither
// 0 nor 1.
int lcmd_setcli_eldevprov_delvol(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_set(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_rstrvol(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_disconnvol(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_addpath(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_delpath(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_chkpath(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_disconnpath(lcmd_res* res, const char* caller);
int lcmd_setcli_eldevprov_setpath(lcmd_res* res, const char* caller);
int lcmd_setcli_portattr(lcmd_res* res, const char* caller);
int lcmd_setcli_portopt_t10pi(lcmd_res* res, const char* caller);
