// The table of configuration requests and the bounded writer of their data
// areas. Everything a builder shares with its neighbours (opcode, sub-code,
// form, the fixed head bytes, how the reply is kept, the error line) lives in
// one row here, so that the frame fields are written in one place.
#include "cfgreq/request_table.h"

#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"

namespace {

// Rows with this bit send the low byte of res->value as the partition byte at 227. lcmd_req_start
// takes it from the result record, not from the context, so the value has to be in res before the
// request is started.
constexpr uint8_t kPart = LRO_PART;
// Adds the context's reqflags to the flag byte of the form. The bits are OR-ed in, so the form's
// own bits stay: 0x20 with reqflags 0x02 is sent as 0x22.
constexpr uint8_t kFlg = LRO_REQFLAGS;
// Makes the row subject to check-only mode. The bit decides this, not the word SET or GET in the
// path: the resource group lock and unlock rows run under GET_USR_AUTH and carry it. A new row
// that changes the array needs the bit, or a check-only run would really send it.
constexpr uint8_t kSet = LRO_SETTING;
// Affects diagnostics only: when such a request fails, lcmd_req_xchg also logs the lock-pass
// environment setting. The bit puts nothing into the message and does not change the return code.
constexpr uint8_t kLock = LRO_LOCKPASS;

// clang-format off
constexpr lcmd_row kRows[] = {
    // builder                               path                                              op    sub   form       act item opts                     result  copy
    {"lcmd_get_lun_port",                    "GET_LUN_PORT",                                   0xE0,   -1, LRF_LUN,   -1, -1, 0,                        LRK_COPY, 504},
    {"lcmd_get_lun_port_detail",             "GET_LUN_PORT/DETAIL",                            0xE0,   -1, LRF_LUN,   -1, -1, 0,                        LRK_COPY, 354},
    {"lcmd_set_lun_port",                    "SET_LUN_PORT",                                   0xE2,   -1, LRF_LUN,   -1, -1, kPart | kFlg | kSet,      LRK_ZERO, 0},
    {"lcmd_get_lun_grp_ln",                  "GET_LUN_GRP_LN",                                 0xD7,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 504},
    {"lcmd_get_lun_grp_ln_ex",               "GET_LUN_GRP_LN/EX",                              0xD7,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 472},
    {"lcmd_get_lun_grp_ln_allhgrp",          "GET_LUN_GRP_LN/ALLHGRP",                         0xD7,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_grp_ln_iscsiname",        "GET_LUN_GRP_LN/ISCSINAME",                       0xD7,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_grp",                     "GET_LUN_GRP",                                    0xD7,   -1, LRF_LUN,   -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_get_lun_hst",                     "GET_LUN_HST",                                    0xE1,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 504},
    {"lcmd_get_lun_hst_hmo",                 "GET_LUN_HST/HMO",                                0xE1,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 504},
    {"lcmd_set_lun_grp",                     "SET_LUN_GRP",                                    0xE3,   -1, LRF_LUN,   -1, -1, kPart | kFlg | kSet | kLock, LRK_ZERO, 0},
    {"lcmd_set_lun_hst",                     "SET_LUN_HST",                                    0xE5,   -1, LRF_LUN,   -1, -1, kPart | kFlg | kSet,      LRK_ZERO, 0},
    {"lcmd_set_lun_hst_lun",                 "SET_LUN_HST",                                    0xE5,   -1, LRF_LUN,   -1, -1, kPart | kFlg | kSet | kLock, LRK_ZERO, 0},
    {"lcmd_set_lun_hst_lun",                 "SET_LUN_HST",                                    0xF5, 0x2A, LRF_PARAM, -1,  1, kSet | kLock,             LRK_ZERO, 0},
    {"lcmd_setcli_scsi_reserve_release",     "SET_CLI_PARAM/SCSI_RESERVE_RELEASE",             0xF5, 0x31, LRF_PARAM,  3, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_get_lun_wwn",                     "GET_LUN_WWN",                                    0xC9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_wwn_wwnname",             "GET_LUN_WWN/WWN&NAME",                           0xC9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_wwn_iscsiname",           "GET_LUN_WWN/ISCSINAME",                          0xC9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_wwn_chapuser_initiator",  "GET_LUN_WWN/CHAPUSER/INITIATOR",                 0xC9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_lun_wwn_chapuser_target",     "GET_LUN_WWN/CHAPUSER/TARGET",                    0xC9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_set_lun_wwn",                     "SET_LUN_WWN",                                    0xE4,   -1, LRF_LUN,   -1, -1, kPart | kFlg | kSet | kLock, LRK_ZERO, 0},
    {"lcmd_get_vrl_login_ln",                "GET_VRL_LOGIN_LN",                               0xD9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_vrl_login_ln64",              "GET_VRL_LOGIN_LN/64",                            0xD9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_vrl_login_ln_iscsiname",      "GET_VRL_LOGIN_LN/ISCSINAME",                     0xD9,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_vrl_conf_ln",                 "GET_VRL_CONF_LN",                                0xD8,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_vrl_conf_ln64",               "GET_VRL_CONF_LN/64",                             0xD8,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_get_vrl_priority",                "GET_VRL_PRIORITY",                               0xC5,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 512},
    {"lcmd_get_vrl_io_export",               "GET_VRL_IO_EXPORT",                              0xDA,   -1, LRF_LUN,   -1, -1, kPart,                    LRK_COPY, 512},
    {"lcmd_vrl_register",                    "VRL_REGISTER",                                   0xC2,   -1, LRF_LUN,   -1, -1, kPart | kSet,             LRK_ZERO, 0},
    {"lcmd_vrl_remove",                      "VRL_REMOVE",                                     0xC1,   -1, LRF_LUN,   -1, -1, kPart | kSet,             LRK_ZERO, 0},
    {"lcmd_vrl_prioritize",                  "VRL_PRIORITIZE",                                 0xC0,   -1, LRF_LUN,   -1, -1, kPart | kSet,             LRK_ZERO, 0},
    {"lcmd_get_ldev_vrl_priority",           "GET_LDEV_VRL_PRIORITY",                          0xD1,   -1, LRF_LDEV,  -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_get_ldev_vrl_io",                 "GET_LDEV_VRL_IO",                                0xD0,   -1, LRF_LDEV,  -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_ldev_vrl_register",               "LDEV_VRL_REGISTER",                              0xD2,   -1, LRF_LDEV,  -1, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_ldev_vrl_remove",                 "LDEV_VRL_REMOVE",                                0xD3,   -1, LRF_LDEV,  -1, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_maskval",                  "SET_CLI_PARAM",                                  0xF5, 0x2D, LRF_PARAM, -1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_set_system",               "SET_CLI_PARAM/SET_SYSTEM/SET_DESCRIPTION",       0xF5, 0x21, LRF_PARAM, -1,  1, kSet,                     LRK_RC, 0},
    {"lcmd_getcli_get_system",               "GET_CLI_PARAM/GET_SYSTEM/GET_DESCRIPTION",       0xF2, 0x21, LRF_PARAM, -1,  1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_raw",                      "SET_CLI_PARAM",                                  0xF5,   -1, LRF_PARAM, -1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_set_srv_id_reg",           "SET_CLI_PARAM/SET_SRV_ID/REG_SERVER",            0xF5, 0x60, LRF_PARAM,  1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_set_srv_id_del",           "SET_CLI_PARAM/SET_SRV_ID/DEL_SERVER",            0xF5, 0x60, LRF_PARAM,  2, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_set_srv_info",             "SET_CLI_PARAM/SET_SRV_INFO",                     0xF5, 0x61, LRF_PARAM, -1,  0, kSet,                     LRK_RC, 0},
    {"lcmd_getusr_get_server",               "GET_USR_AUTH/GET_SERVER",                        0xF4, 0x08, LRF_PARAM, -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_getusr_get_bitmap",               "GET_USR_AUTH/GET_BITMAP",                        0xF4, 0x0F, LRF_PARAM, -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_getusr_rsrcgrplock_lock",         "GET_USR_AUTH/RSRCGRPLOCK/LOCK",                  0xF4, 0x02, LRF_PARAM, -1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_getusr_rsrcgrplock_unlock",       "GET_USR_AUTH/RSRCGRPLOCK/UNLOCK",                0xF4, 0x02, LRF_PARAM, -1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_getcli_rsrcgrplock_getstat",      "GET_CLI_PARAM/RSRCGRPLOCK/GETSTAT",              0xF4, 0x02, LRF_PARAM,  0, -1, 0,                        LRK_COPY, 512},
    {"lcmd_getcli_getrequestid",             "GET_CLI_PARAM/GETREQUESTID",                     0xF4, 0x10, LRF_PARAM, -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_getcli_getcpygrp",               "GET_CLI_PARAM, ext. code:GETCPYGRP",                      0xF2, 0x01, LRF_PARAM, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getcpygrp",               "GET_CLGRP, ext. code:GET_CPYGRP",                         0xF2, 0x01, LRF_PARAM, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getldevgrp",              "GET_CLI_PARAM, ext. code:GETLDEVGRP",                     0xF2, 0x02, LRF_PARAM, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getrsrcgrp",              "GET_CLI_PARAM, ext. code:GETRSRCGRP",                     0xF2, 0x04, LRF_PARAM,  0, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getrsrcgrp_detail",       "GET_CLI_PARAM/GETRSRCGRP/DETAIL",                         0xF2, 0x04, LRF_PARAM,  1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getusr_rsrcgrplock_stat",        "GET_USR_AUTH, ext. code:RSRCGRPLOCK, actioncode:0",       0xF4, 0x02, LRF_PARAM,  0, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_raidgrpprv",              "GET_CLI_PARAM, ext. code:RAIDGRPPRV",                     0xF2, 0x11, LRF_PARAM,  1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_raidgrpprv_allopt",       "GET_CLI_PARAM, ext. code:RAIDGRPPRV/ALLOPT",              0xF2, 0x11, LRF_PARAM,  1,  2, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_raidgrpprv_mapping",      "GET_CLI_PARAM, ext. code:RAIDGRPPRV/MAPPING",             0xF2, 0x11, LRF_PARAM,  1,  1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_eldevprov",               "GET_CLI_PARAM, ext. code:ELDEVPROV",                      0xF2, 0x0A, LRF_PARAM,  0, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_rcupath",                 "GET_CLI_PARAM, ext. code:RCUPATH",                        0xF2, 0x0C, LRF_PARAM,  1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getldevgrp_list",         "GET_CLI_PARAM/GETLDEVGRP",                                0xF2, 0x02, LRF_PARAM, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getcli_getrsrcgrp_list",         "GET_CLI_PARAM/GETRSRCGRP",                                0xF2, 0x04, LRF_PARAM, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_ldev_list_ex",                   "LDEV_LIST_EX",                                            0xDE,   -1, LRF_LDEV, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_ldev_list",                      "LDEV_LIST",                                               0xD6,   -1, LRF_LDEV, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_dkc_cache",                      "DKC_CACHE",                                               0xDC,   -1, LRF_LDEV, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_getpoolinfo",                    "GETPOOLINFO",                                             0x81,   -1, LRF_LDEV, -1, -1, 0,                         LRK_ZERO, 0},
    {"lcmd_setcli_ldevprov_reg",            "SET_CLI_PARAM/LDEVPROV/REG",                              0xF5, 0x06, LRF_PARAM,  1,  0, kSet | kLock,              LRK_ZERO, 0},
    {"lcmd_setcli_ldevprov_del",            "SET_CLI_PARAM/LDEVPROV/DEL",                              0xF5, 0x06, LRF_PARAM,  2,  0, kSet | kLock,              LRK_ZERO, 0},
    {"lcmd_setcli_ldevprov_set",            "SET_CLI_PARAM/LDEVPROV/SET",                              0xF5, 0x06, LRF_PARAM,  3, -1, kSet | kLock,              LRK_ZERO, 0},
    {"lcmd_setcli_eldevprov_regvol",        "SET_CLI_PARAM/ELDEVPROV/REG/REGVOL",                      0xF5, 0x0A, LRF_PARAM,  1,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_delvol",        "SET_CLI_PARAM/ELDEVPROV/DEL/DELVOL",                      0xF5, 0x0A, LRF_PARAM,  2,  5, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_set",           "SET_CLI_PARAM/ELDEVPROV/SET",                             0xF5, 0x0A, LRF_PARAM,  3, -1, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_rstrvol",       "SET_CLI_PARAM/ELDEVPROV/SET/RSTRVOL",                     0xF5, 0x0A, LRF_PARAM,  3,  1, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_disconnvol",    "SET_CLI_PARAM/ELDEVPORV/SET/DISCONNVOL",                  0xF5, 0x0A, LRF_PARAM,  3,  2, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_addpath",       "SET_CLI_PARAM/ELDEVPROV/REG/ADDPATH",                     0xF5, 0x0A, LRF_PARAM,  3,  9, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_delpath",       "SET_CLI_PARAM/ELDEVPORV/DEL/DELPATH",                     0xF5, 0x0A, LRF_PARAM,  3,  8, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_chkpath",       "SET_CLI_PARAM/ELDEVPROV/SET/CHKPATH",                     0xF5, 0x0A, LRF_PARAM,  3,  6, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_disconnpath",   "SET_CLI_PARAM/ELDEVPROV/SET/DISCONNPATH",                 0xF5, 0x0A, LRF_PARAM,  3,  7, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_setpath",       "SET_CLI_PARAM/ELDEVPROV/SET/SETQDEPTH",                   0xF5, 0x0A, LRF_PARAM,  3, 13, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_setpath",       "SET_CLI_PARAM/ELDEVPROV/SET/SETLINKDOWNTOV",              0xF5, 0x0A, LRF_PARAM,  3, 15, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_setpath",       "SET_CLI_PARAM/ELDEVPROV/SET/IOTIMEOUT",                   0xF5, 0x0A, LRF_PARAM,  3, 14, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_eldevprov_setpath",       "SET_CLI_PARAM/ELDEVPROV/SET",                             0xF5, 0x0A, LRF_PARAM,  3,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_portattr",                "SET_CLI_PARAM/ELDEVPROV/SET/PORTATTR",                    0xF5, 0x10, LRF_PARAM,  3,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_portopt_t10pi",           "SET_CLI_PARAM/ELDEVPROV/SET/PORTOPT/T10PI",               0xF5, 0x18, LRF_PARAM,  3, -1, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_reg_remotedkc",   "SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC",                     0xF5, 0x0C, LRF_PARAM,  1,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_del_remotedkc",   "SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC",                     0xF5, 0x0C, LRF_PARAM,  2,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_set_remotedkc",   "SET_CLI_PARAM/RCUPATH/SET/REMOTEDKC",                     0xF5, 0x0C, LRF_PARAM,  3,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_reg_ssid",        "SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC/SSID",                0xF5, 0x0C, LRF_PARAM,  1,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_del_ssid",        "SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC/SSID",                0xF5, 0x0C, LRF_PARAM,  2,  0, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_reg_remotepath",  "SET_CLI_PARAM/RCUPATH/REG/REMOTEPATH",                    0xF5, 0x0C, LRF_PARAM,  1,  1, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_del_remotepath",  "SET_CLI_PARAM/RCUPATH/DEL/REMOTEPATH",                    0xF5, 0x0C, LRF_PARAM,  2,  1, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_reg_remoteport",  "SET_CLI_PARAM/RCUPATH/REG/REMOTEPORT",                    0xF5, 0x0C, LRF_PARAM,  1,  2, kSet,                      LRK_RC, 0},
    {"lcmd_setcli_rcupath_del_remoteport",  "SET_CLI_PARAM/RCUPATH/DEL/REMOTEPORT",                    0xF5, 0x0C, LRF_PARAM,  2,  2, kSet,                      LRK_RC, 0},
    {"lcmd_getcli_rcupath_remoteport",      "GET_CLI_PARAM/RCUPATH/REMOTEPORT",                        0xF2, 0x0C, LRF_PARAM,  0,  2, 0,                         LRK_ZERO, 0},
    {"lcmd_setcli_set_jnlinfo_reg",         "SET_CLI_PARAM/SET_JNLINFO/REG",                           0xF5, 0x08, LRF_PARAM,  1,  0, kPart | kFlg | kSet,       LRK_ZERO, 0},
    {"lcmd_setcli_set_jnlinfo_del",         "SET_CLI_PARAM/SET_JNLINFO/DEL",                           0xF5, 0x08, LRF_PARAM,  2, -1, kPart | kFlg | kSet,       LRK_ZERO, 0},
    {"lcmd_setcli_set_jnlinfo_set",         "SET_CLI_PARAM/SET_JNLINFO/SET",                           0xF5, 0x08, LRF_PARAM,  3, -1, kPart | kFlg | kSet,       LRK_ZERO, 0},
    {"lcmd_setcli_set_poolinfo_reg",        "SET_CLI_PARAM/SET_POOLINFO/REG",                          0xF5, 0x07, LRF_PARAM,  1,  0, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolinfo_del",        "SET_CLI_PARAM/SET_POOLINFO/DEL",                          0xF5, 0x07, LRF_PARAM,  2, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolinfo_set",        "SET_CLI_PARAM/SET_POOLINFO/SET",                          0xF5, 0x07, LRF_PARAM,  3, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolinfo_mon",        "SET_CLI_PARAM/SET_POOLINFO/MON",                          0xF5, 0x07, LRF_PARAM,  3, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolinfo_mon",        "SET_CLI_PARAM/SET_POOLINFO/REALLOC",                      0xF5, 0x07, LRF_PARAM,  3, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolbypginfo_reg",    "SET_CLI_PARAM/SET_POOLBYPGINFO/REG",                      0xF5, 0x25, LRF_PARAM,  1,  1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_set_poolbypginfo_del",    "SET_CLI_PARAM/SET_POOLBYPGINFO/DEL",                      0xF5, 0x25, LRF_PARAM,  2,  1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_getcli_poolbypg",                "GET_CLI_PARAM/POOLBYPG",                                  0xF2, 0x25, LRF_PARAM,  0,  0, kPart,                     LRK_ZERO, 0},
    {"lcmd_setcli_setcpygrp_reg",           "SET_CLI_PARAM/SETCPYGRP/REG",                             0xF5, 0x01, LRF_PARAM,  1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setcpygrp_del",           "SET_CLI_PARAM/SETCPYGRP/DEL",                             0xF5, 0x01, LRF_PARAM,  2, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setldevgrp_reg",          "SET_CLI_PARAM/SETLDEVGRP/REG",                            0xF5, 0x02, LRF_PARAM,  1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setldevgrp_del",          "SET_CLI_PARAM/SETLDEVGRP/DEL",                            0xF5, 0x02, LRF_PARAM,  2, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setldevgrp_set",          "SET_CLI_PARAM/SETLDEVGRP/SET",                            0xF5, 0x02, LRF_PARAM,  3, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setrsrcgrp_reg",          "SET_CLI_PARAM/SETRSRCGRP/REG",                            0xF5, 0x04, LRF_PARAM, -1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setrsrcgrp_reg",          "SET_CLI_PARAM/SETRSRCGRP/SET/REG",                        0xF5, 0x04, LRF_PARAM, -1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setrsrcgrp_del",          "SET_CLI_PARAM/SETRSRCGRP/DEL",                            0xF5, 0x04, LRF_PARAM, -1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setrsrcgrp_del",          "SET_CLI_PARAM/SETRSRCGRP/SET/DEL",                        0xF5, 0x04, LRF_PARAM, -1, -1, kPart | kSet,              LRK_ZERO, 0},
    {"lcmd_setcli_setrsrcgrp_set",          "SET_CLI_PARAM/SETRSRCGRP/SET",                            0xF5, 0x04, LRF_PARAM,  3, -1, kPart | kSet,              LRK_ZERO, 0},
    // The pool readers fix their frame themselves (pool_table.cpp): flag byte 0, pool id at 220.
    {"lcmd_getpoolinfo_cfg",                 "GETPOOLINFO",                                    0x81,   -1, LRF_LUN,   -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_getpoolinfo_zotpm",               "GETPOOLINFO/ZOTPM",                              0x81,   -1, LRF_LUN,   -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_getpoolinfo_zotpm_dev",           "GETPOOLINFO/ZOTPM",                              0x81,   -1, LRF_LUN,   -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_getpoolinfo_zotpm_fmt2",          "GETPOOLINFO/ZOTPM/FMT2",                         0x81,   -1, LRF_LUN,   -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_getpoolinfo_poolrec",             "GETPOOLINFO",                                    0x81,   -1, LRF_LUN,   -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_getcli_getsnapshot",              "GET_CLI_PARAM/GETSNAPSHOT",                      0xF2, 0x05, LRF_PARAM, -1, -1, 0,                        LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_reg",          "SET_CLI_PARAM/SETSNAPSHOT/REG",                  0xF5, 0x05, LRF_PARAM,  1, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_del",          "SET_CLI_PARAM/SETSNAPSHOT/DEL",                  0xF5, 0x05, LRF_PARAM,  2, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_del_tree",     "SET_CLI_PARAM/SETSNAPSHOT/DEL/TREE",             0xF5, 0x05, LRF_PARAM,  2, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_resync",       "SET_CLI_PARAM/SETSNAPSHOT/RESYNC",               0xF5, 0x05, LRF_PARAM,  6, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_resync",       "SET_CLI_PARAM/SETSNAPSHOT/RESTORE",              0xF5, 0x05, LRF_PARAM,  6, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_split",        "SET_CLI_PARAM/SETSNAPSHOT/SPLIT",                0xF5, 0x05, LRF_PARAM,  7, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_map",          "SET_CLI_PARAM/SETSNAPSHOT/MAP",                  0xF5, 0x05, LRF_PARAM,  3, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_unmap",        "SET_CLI_PARAM/SETSNAPSHOT/UNMAP",                0xF5, 0x05, LRF_PARAM,  4, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_exchg",        "SET_CLI_PARAM/SETSNAPSHOT/EXCHG",                0xF5, 0x05, LRF_PARAM,  5, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_setcli_setsnapshot_rename",       "SET_CLI_PARAM/SETSNAPSHOT/RENAME",               0xF5, 0x05, LRF_PARAM,  8, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_getusr_getlasterr",               "GET_USR_AUTH/GETLASTERR",                        0xF4, 0x03, LRF_PARAM, -1, -1, 0,                        LRK_COPY, 512},
    {"lcmd_setusr_clrlasterr",               "SET_USR_AUTH/CLRLASTERR",                        0xF7, 0x03, LRF_PARAM, -1, -1, kSet,                     LRK_ZERO, 0},
    {"lcmd_getusr_getlasterr_ssbmsg",        "GET_USR_AUTH/GETLASTERR/SSBMSG",                 0xF4, 0x03, LRF_PARAM, -1,  1, 0,                        LRK_ZERO, 0},
    {"lcmd_setcli_set_pgrp",                 "SET_CLI_PARAM/SET_PGRP",                         0xF5, 0x14, LRF_PARAM,  1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_del_pgrp",                 "SET_CLI_PARAM/DEL_PGRP",                         0xF5, 0x14, LRF_PARAM,  2, -1, kSet,                     LRK_RC, 0},
    {"lcmd_setcli_raidgrpprv_set",           "SET_CLI_PARAM/RAIDGRPPRV/SET",                   0xF5, 0x11, LRF_PARAM,  3, -1, kPart | kSet,             LRK_ZERO, 0},
    {"lcmd_setcli_set_sprdrive",             "SET_CLI_PARAM/SET_SPRDRIVE",                     0xF5, 0x15, LRF_PARAM, -1, -1, kSet,                     LRK_RC, 0},
    {"lcmd_getcli_get_drive",                "GET_CLI_PARAM/GET_DRIVE",                        0xF2, 0x1D, LRF_PARAM, -1, -1, 0,                        LRK_RC, 0},
    {"lcmd_setcli_set_drivebox",             "SET_CLI_PARAM/SET_DRIVEBOX",                     0xF5, 0x22, LRF_PARAM,  3, -1, kPart | kSet,             LRK_RC, 0},
    {"lcmd_get_drivebox",                    "GET_DRIVEBOX",                                   0xF2, 0x22, LRF_PARAM, -1, -1, kPart,                    LRK_ZERO, 0},
    {"lcmd_getcli_get_l_sysop",            "GET_CLI_PARAM/GET_L_SYSOP",                      0xF2, 0x1A, LRF_PARAM,  1, -1, 0,                       LRK_RC, 0},
    {"lcmd_setcli_set_l_sysop",            "SET_CLI_PARAM/SET_L_SYSOP",                      0xF5, 0x1A, LRF_PARAM,  3,  1, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_r_sysop",            "SET_CLI_PARAM/SET_R_SYSOP",                      0xF5, 0x29, LRF_PARAM,  3, -1, kSet,                    LRK_RC, 0},
    {"lcmd_getcli_get_r_sysop",            "GET_CLI_PARAM/GET_R_SYSOP",                      0xF2, 0x29, LRF_PARAM, -1, -1, 0,                       LRK_RC, 0},
    {"lcmd_getcli_get_r_sysop_pages",      "GET_CLI_PARAM/GET_R_SYSOP",                      0xF2, 0x29, LRF_PARAM, -1,  2, 0,                       LRK_ZERO, 0},
    {"lcmd_getcli_get_quorum",             "GET_CLI_PARAM/GET_QUORUM",                       0xF2, 0x1C, LRF_PARAM, -1, -1, 0,                       LRK_RC, 0},
    {"lcmd_setcli_set_quorum_set",         "SET_CLI_PARAM/SET_QUORUM/SET",                   0xF5, 0x1C, LRF_PARAM,  3,  1, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_quorum_reg",         "SET_CLI_PARAM/SET_QUORUM/REG",                   0xF5, 0x1C, LRF_PARAM,  1,  0, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_quorum_del",         "SET_CLI_PARAM/SET_QUORUM/DEL",                   0xF5, 0x1C, LRF_PARAM,  2,  0, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_reloc_quorum",       "SET_CLI_PARAM/SET_RELOC_QUORUM",                 0xF5, 0x1C, LRF_PARAM,  3,  2, kSet,                    LRK_RC, 0},
    {"lcmd_mp_busy",                       "MP_BUSY",                                        0xE7,   -1, LRF_LUN,  -1, -1, kPart,                   LRK_COPY, 512},
    {"lcmd_setcli_set_vrm_attr",           "SET_CLI_PARAM/SET_VRM_ATTR",                     0xF5, 0x23, LRF_PARAM,  3, -1, kPart | kSet,            LRK_ZERO, 0},
    {"lcmd_setcli_set_clpr_info_reg",      "SET_CLI_PARAM/SET_CLPR_INFO/REG",                0xF5, 0x1E, LRF_PARAM,  1, -1, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_clpr_info_set",      "SET_CLI_PARAM/SET_CLPR_INFO/SET",                0xF5, 0x1E, LRF_PARAM,  3, -1, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_clpr_info_del",      "SET_CLI_PARAM/SET_CLPR_INFO/DEL",                0xF5, 0x1E, LRF_PARAM,  2, -1, kSet,                    LRK_RC, 0},
    {"lcmd_setcli_set_sysop_info",         "SET_CLI_PARAM/SET_SYSOP_INFO/SET",               0xF5, 0x1F, LRF_PARAM,  3, -1, kSet,                    LRK_RC, 0},
    {"lcmd_getcli_get_sysop_info",         "GET_CLI_PARAM/GET_SYSOP_INFO/DESTAGE",           0xF2, 0x1F, LRF_PARAM, -1,  1, 0,                       LRK_RC, 0},
    {"lcmd_getcli_get_sysop_info",         "GET_CLI_PARAM/GET_SYSOP_INFO/SOM",               0xF2, 0x1F, LRF_PARAM, -1,  2, 0,                       LRK_RC, 0},
    {"lcmd_getcli_get_sysop_info",         "GET_CLI_PARAM/GET_SYSOP_INFO/BASIC",             0xF2, 0x1F, LRF_PARAM, -1,  0, 0,                       LRK_RC, 0},
    {"lcmd_getcli_getssid",                "GET_CLI_PARAM/GETSSID",                          0xF2, 0x2B, LRF_PARAM, -1, -1, 0,                       LRK_ZERO, 0},
    {"lcmd_getjnlginfo_cfg",               "GETJNLGINFO, opecode:0x01",                      0x80,   -1, LRF_LUN,  -1, -1, 0,                       LRK_ZERO, 0},
    {"lcmd_getcli_get_l_sys",              "GET_CLI_PARAM/GET_L_SYS",                        0xF2, 0x21, LRF_PARAM, -1,  0, kPart,                   LRK_RC, 0},
    {"lcmd_getcli_mig_xh2pq",              "GET_CLI_PARAM/MIG_XH2PQ/MIG_QRY_CHK",            0xF2, 0x19, LRF_PARAM, -1,  0, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_mig_xh2pq",              "GET_CLI_PARAM/MIG_XH2PQ/MIG_GET_ENABLE",         0xF2, 0x19, LRF_PARAM, -1,  1, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_mig_xh2pq",              "GET_CLI_PARAM/MIG_XH2PQ/MIG_CHK_FINISH",         0xF2, 0x19, LRF_PARAM, -1,  2, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_mig_xh2pq",              "GET_CLI_PARAM/MIG_XH2PQ/MIG_CHK_RESTORE_FINISH", 0xF2, 0x19, LRF_PARAM, -1,  3, 0,                       LRK_COPY, 512},
    {"lcmd_setcli_mig_xh2pq",              "SET_CLI_PARAM/MIG_XH2PQ",                        0xF5, 0x19, LRF_PARAM, -1, -1, kSet,                    LRK_ZERO, 0},
    {"lcmd_getcli_iscsi_ping",             "GET_CLI_PARAM/ISCSI_PING",                       0xF2, 0x16, LRF_PARAM, -1,  0, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_qry_target",       "GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_QRY_TARGET",  0xF2, 0x16, LRF_PARAM, -1,  1, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_conn_target",      "GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_CONN_TARGET", 0xF2, 0x16, LRF_PARAM, -1,  2, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_targ_get_hdl",     "GET_CLI_PARAM/ISCSI_TARG/GET_HDL",               0xF2, 0x17, LRF_PARAM, -1,  0, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_targ_get_registered_iscsiname", "GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_ISCSINAME", 0xF2, 0x17, LRF_PARAM, -1,  1, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_targ_get_registered_chapinfo", "GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_CHAPINFO", 0xF2, 0x17, LRF_PARAM, -1,  1, 0,                       LRK_ZERO, 0},
    {"lcmd_getcli_iscsi_targ_ini_chap",    "GET_CLI_PARAM/ISCSI_TARG/INI_CHAP",              0xF2, 0x17, LRF_PARAM, -1,  4, 0,                       LRK_ZERO, 0},
    {"lcmd_getcli_iscsi_targ_get_wwn_from_iscsiname", "GET_CLI_PARAM/ISCSI_TARG/GET_WWN_FROM_ISCSINAME", 0xF2, 0x17, LRF_PARAM, -1,  2, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_targ_get_iscsiname_from_wwn", "GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_WWN", 0xF2, 0x17, LRF_PARAM, -1,  3, 0,                       LRK_COPY, 512},
    {"lcmd_getcli_iscsi_targ_get_vrlwwn_from_iscsiname", "GET_CLI_PARAM/ISCSI_TARG/GET_VRLWWN_FROM_ISCSINAME", 0xF2, 0x17, LRF_PARAM, -1,  5, 0,                       LRK_ZERO, 0},
    {"lcmd_getcli_iscsi_targ_get_iscsiname_from_vrlwwn", "GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_VRLWWN", 0xF2, 0x17, LRF_PARAM, -1,  6, 0,                       LRK_ZERO, 0},
    {"lcmd_setcli_iscsi_targ_reg_targ_chap", "SET_CLI_PARAM/ISCSI_TARG/REG/TARG_CHAP",         0xF5, 0x17, LRF_PARAM,  1,  0, kSet,                    LRK_ZERO, 0},
    {"lcmd_setcli_iscsi_targ_del",         "SET_CLI_PARAM/ISCSI_TARG/DEL/ISCSI_TARG",        0xF5, 0x17, LRF_PARAM,  2,  1, kSet,                    LRK_ZERO, 0},
    {"lcmd_setcli_iscsi_targ_reg_ini_chap", "SET_CLI_PARAM/ISCSI_TARG/REG/INI_CHAP",          0xF5, 0x17, LRF_PARAM,  3,  2, kSet,                    LRK_ZERO, 0},
    {"lcmd_ldev_map_all_ln",                 "LDEV_MAP_ALL_LN",                                0xDB,   -1, LRF_LDEV,  -1, -1, 0,                        LRK_ZERO, 0},
};
// clang-format on
static_assert(sizeof kRows / sizeof kRows[0] == LR_COUNT);

}  // namespace

// Finds a row by position, so the order of kRows must be the order of the row ids. The
// static_assert compares only the number of rows: two swapped rows still compile and then send
// each other's opcode. The builder name cannot serve as a key, because several rows share one;
// lcmd_setcli_eldevprov_setpath has four, with items 13, 15, 14 and 0.
const lcmd_row* lcmd_rowat(int id) {
    // Both ends are tested because id is a signed int: -1 and LR_COUNT itself both give null, and
    // the last valid id is LR_COUNT - 1.
    if (id < 0 || id >= LR_COUNT) return nullptr;
    // The row belongs to the constant table and lives as long as the program, so a request may
    // keep the pointer in q->row and nobody frees it.
    return &kRows[id];
}

// Stores the low n bytes of v in big-endian order at data offset off, whatever the byte order of
// the host. Higher bits are dropped without an error: 0x12345 with n = 2 is stored as 0x23 0x45. A
// caller that must refuse large values has to test them first.
void lw_be(lcmd_writer* w, int off, uint64_t v, int n) {
    // The width is 1 to 6 bytes, 6 being enough for a 48-bit capacity. The last byte written is
    // off + n - 1, so a field may end exactly at LW_LIMIT. A width of 0 is an error here, while
    // lw_text and lw_bytes accept it as an empty field.
    if (n < 1 || n > 6 || off < 0 || off + n > LW_LIMIT) {
        // The error stays set: later good writes do not clear it. A builder can therefore make all
        // its writes in a row without testing each one, and the send functions return this -3
        // before anything goes out. Only a rebuild of the message through head resets it.
        w->err = -3;
        return;
    }
    // Runs from the last byte to the first, since the lowest byte of v is the one at hand. With v
    // = 0x1234, n = 2 and off = 8, the first pass stores 0x34 at 9, the shift leaves 0x12, and the
    // second pass stores that at 8.
    for (int i = n - 1; i >= 0; --i) {
        w->data[off + i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Fills a fixed-width text field, padded with zero bytes. "ABC" in width 5 gives the three letters
// and two zeros. "ABCDEF" in width 5 gives "ABCDE" with no terminating zero, and the cut is not
// reported in err, so a caller for whom the length matters checks it beforehand.
void lw_text(lcmd_writer* w, int off, const char* text, int width) {
    // The whole width is checked, not the length of the text, because the padding is written too.
    // A short text in a field that crosses LW_LIMIT is therefore an error as well.
    if (width < 0 || off < 0 || off + width > LW_LIMIT) {
        w->err = -3;
        return;
    }
    // Clears the field before the text goes in, so that a shorter text written over a longer one
    // leaves no old tail: "XY" over "ABCDE" must end as "XY" and three zeros. It also comes before
    // the null test, which makes a null text an all-zero field.
    memset(w->data + off, 0, static_cast<size_t>(width));
    // A null text is a valid way to send an empty field; err is left alone.
    if (text == nullptr) return;
    // Looks at no more than width bytes, so a source that fills its array without a terminator is
    // not read past the field width. It also guarantees that n is at most width, which keeps the
    // copy inside the range checked above.
    size_t n = strnlen(text, static_cast<size_t>(width));
    memcpy(w->data + off, text, n);
}

// Copies n bytes exactly as they lie in memory, embedded zeros included. It suits byte arrays that
// are already in sending order, such as the wwn of the context. An array of uint16_t copied this
// way would go out in host order; such numbers belong in lw_be, one by one. src must hold n
// readable bytes and must not overlap the target.
void lw_bytes(lcmd_writer* w, int off, const void* src, int n) {
    // A length of 0 passes and copies nothing, so an empty list needs no special case in the
    // builder. The end of the field may reach LW_LIMIT but not go beyond it.
    if (n < 0 || off < 0 || off + n > LW_LIMIT) {
        // Refuses the field as a whole; no part of it is written, and the data area stays as it
        // was.
        w->err = -3;
        return;
    }
    memcpy(w->data + off, src, static_cast<size_t>(n));
}

namespace {

// Builds the message anew from q->sp and the row. lcmd_req_start and lcmd_req_page both end here,
// so the fixed bytes are set the same way for the first and for later pages. Everything a builder
// wrote into the data area before the call is lost.
void head(lcmd_req* q) {
    const lcmd_row* r = q->row;
    // Has to come first, because it clears the whole message, including the two data bytes set
    // below. It also copies the head fields out of q->sp: a builder that changes one of them
    // afterwards, for instance sp.lun, does not change the message until it is built again.
    lcmd_build(&q->m, &q->sp);
    // Points the writer at the data area of this very request and clears its error. Because the
    // pointer leads into q itself, a structure copy of q would have a writer that still fills the
    // old message. A field error not yet looked at is forgotten by a rebuild.
    q->w = lcmd_writer{q->m.lm_body.lb_data, 0};
    // Data byte 2 carries the action. An action of -1 means the row does not fix it: the byte
    // stays as the build left it, and the builder sets it where needed. 0 is a real value in the
    // table, which is why the test is >= 0 and not != 0.
    if (r->action >= 0) q->m.lm_body.lb_data[2] = static_cast<uint8_t>(r->action);
    // Data byte 4 carries the item, with the same meaning of -1. The SETQDEPTH row, with action 3
    // and item 13, thus starts with 3 in byte 2 and 13 in byte 4, and its builder has only the
    // remaining parameters to write.
    if (r->item >= 0) q->m.lm_body.lb_data[4] = static_cast<uint8_t>(r->item);
}

}  // namespace

// Turns a table row and the context of res into a built message, ready for the builder's own
// fields. The usual order is this call, then the lw_ writers on q->w, then lcmd_req_send, or
// lcmd_req_xchg when the builder reads the reply itself. id must name a row of the table. res may
// be null; the context fields then go out with their defaults.
void lcmd_req_start(lcmd_req* q, int id, lcmd_res* res) {
    const lcmd_row* r = lcmd_rowat(id);
    // The row is kept in the request because head, lcmd_req_xchg and lcmd_req_send all read it
    // later; it must be set before head is called.
    q->row = r;
    // One null test covers two cases, no result record and a record without a context. The steps
    // below that need the context test ctx alone.
    const lcmd_ctx* ctx = res != nullptr ? res->ctx : nullptr;
    // Fills every field of q->sp, so it must precede all the changes below; run later, it would
    // undo them. The session, unit and extension come in here from the context. The path is a
    // literal of the table and so remains valid for the error line.
    lcmd_spec_init(&q->sp, ctx, r->opcode, r->path);
    // The form decides which value of the caller goes into the frame head and where the session is
    // carried.
    switch (r->form) {
        case LRF_LUN:
            // The LUN form takes only the port from the context. Target and LUN keep the 0 of the
            // defaults; a builder that needs them sets q->sp and has the message built again.
            q->sp.port = ctx != nullptr ? ctx->port : 0;
            break;
        case LRF_LDEV:
            // Replaces the default flag byte with 0 and so has to run before the reqflags are
            // OR-ed in below; in the other order it would wipe them out.
            lcmd_spec_ldev(&q->sp);
            // Only the first LDEV number goes into the head. A request for several LDEVs needs its
            // builder to write the others of ctx->ldevs into the data area.
            q->sp.ldev = ctx != nullptr ? ctx->ldevs[0] : 0;
            break;
        case LRF_PARAM:
            // In the parameter form the port field at 204 carries the sub-code, so the row for
            // ELDEVPROV/SET sends opcode 0xF5 with 0x0A at 204. The caller's real port is not sent
            // in the head; a builder that needs it writes it into the data area. lcmd_setcli_raw
            // has sub-code -1, and that -1 is what goes into the field unless its builder sets
            // sp.port and rebuilds.
            q->sp.port = r->subcode;
            // Moves the session from data bytes 472-475 into the head at 212 and 220. These are
            // the places of lun and ldev in the other forms, so a parameter request passes such
            // numbers in its data area.
            q->sp.sessform = LCMD_SESS_PARAM;
            break;
    }
    // Only the low byte is sent: a res->value of 0x0103 goes out as 0x03. Without a result record
    // the partition byte keeps its default of 0.
    if ((r->opts & LRO_PART) && res != nullptr) q->sp.aux = static_cast<uint8_t>(res->value);
    // OR-ed rather than assigned, so that the bits which the form has already set survive. This is
    // why it stands after the switch.
    if ((r->opts & LRO_REQFLAGS) && ctx != nullptr) q->sp.flags |= ctx->reqflags;
    // Marks the request as a setting one; whether check-only mode is on was already taken from the
    // context by lcmd_spec_init. Both must hold for the request to be held back, so reading rows
    // are sent in check-only mode too.
    if (r->opts & LRO_SETTING) lcmd_spec_setting(&q->sp);
    // The builders keep what they need of the reply themselves.
    q->sp.copylen = 0;
    // lcmd_spec_init switches on the reply copy and the keeping of serial and unit, so both are
    // switched off after it. For the requests of this table that is done in one place only, the
    // LRK_COPY case of lcmd_req_send, with the length given in the row.
    q->sp.reading = false;
    // Comes last because the build takes over q->sp as it stands now; a field set after this line
    // would not reach the message.
    head(q);
}

// Prepares the same request for another page of a list. The builder must write its data fields
// again after each call, because the rebuild clears them. page is the absolute value sent at 216,
// not a step to add.
void lcmd_req_page(lcmd_req* q, int page) {
    // The rest of q->sp is kept from page to page, so head fields that the builder changed there
    // since the start, such as a serving serial for a continuation, go into the new message as
    // well.
    q->sp.page = page;
    // A full rebuild is needed and not just a new page number: after an exchange the reply lies
    // over q->m, and sending that again would send the reply's bytes as request parameters.
    head(q);
}

// Gives 1 only when the environment variable is exactly "1". Unset, empty, "0", "01" and "yes" all
// give 0. The variable is read at each call, so a change made while the process runs takes effect.
// lcmd_req_start does not use the value; it is for a builder to write into its request.
uint8_t lcmd_lockpass() {
    // The string belongs to the environment: it is not to be freed, and it is used at once because
    // a later change of the environment may invalidate it.
    const char* v = getenv("TULVM_LOCKPASSMOD");
    // The null test must stand first, since strcmp needs a real string. The condition as a whole,
    // not just the comparison, selects between 1 and 0.
    return v != nullptr && strcmp(v, "1") == 0 ? 1 : 0;
}

// Sends the built request once and returns the code as it came: -3 for a bad field, another
// negative code for a failed request, 0 or more from the reply. The reply is left in q->m for the
// caller to read, which suits paged lists. For a setting request in check-only mode lcmd_finish
// returns 0 without sending, and q->m then still holds the request, so a caller must not read it
// as a reply.
int lcmd_req_xchg(lcmd_req* q, const char* caller) {
    // A field that did not fit stops the request here, before the array sees an incomplete one.
    // This path writes no error line; the caller learns of it from the code alone.
    if (q->w.err != 0) return q->w.err;
    // The null result record means that nothing is copied out of the reply; it stays in q->m.
    // Failures are logged inside this call, under the caller's name and the path of the row.
    int rc = lcmd_finish(&q->m, &q->sp, caller, nullptr);
    // Runs after the normal error line and adds to it. rc is only looked at, so the caller gets
    // the same code with or without this extra line.
    if (rc < 0 && (q->row->opts & LRO_LOCKPASS)) {
        // Logs any value that is set, also one which lcmd_lockpass treats as 0. A log with "yes"
        // next to the failed request thus shows that the variable was set but had no effect.
        // Nothing is logged when it is unset.
        if (const char* v = getenv("TULVM_LOCKPASSMOD")) dg_logf("TULVM_LOCKPASSMOD:%s\n", v);
    }
    return rc;
}

// The usual last step for a request with a single reply: it sends through lcmd_req_xchg and then
// turns the reply into a result as the row's result kind says. Builders that need the raw code or
// several pages call lcmd_req_xchg instead.
int lcmd_req_send(lcmd_req* q, lcmd_res* res, const char* caller) {
    // Tested ahead of the check-only stop, so that a check-only run also reports a field that does
    // not fit, with -3 instead of 0.
    if (q->w.err != 0) return q->w.err;
    // Returns before the result step, because without a reply q->m holds only the request and
    // there is nothing to keep. res is left unchanged, and the answer is 0 even for rows that
    // otherwise return the reply's code.
    if (q->sp.setting && q->sp.checkonly) return 0;
    int rc = lcmd_req_xchg(q, caller);
    // On failure res keeps whatever an earlier request left there, so the caller must look at the
    // code before it uses res->data or res->srvserial.
    if (rc < 0) return rc;
    switch (q->row->result) {
        case LRK_ZERO:
            // Hides the reply's code: a reply with code 5 is reported as 0. The reply itself is
            // still in q->m, where the builder can take out what it needs after this call.
            return 0;
        case LRK_RC:
            // Here the reply's code is part of the answer and may be above 0, so callers of such
            // rows test for failure with < 0, not with != 0.
            return rc;
        case LRK_COPY:
            // Without a result record the reply is simply not kept; the request still counts as
            // successful.
            if (res != nullptr) {
                // The length comes from the row and can be shorter than the data area. With 504,
                // the bytes from 504 on in res->data keep their earlier contents, since the array
                // is not cleared first; readers should stay within the row's length.
                int n = q->row->copylen;
                // LCMD_DATASIZE is the size of res->data, so a row with too large a length is cut
                // to it and cannot write over the fields that follow.
                if (n > LCMD_DATASIZE) n = LCMD_DATASIZE;
                memcpy(res->data, q->m.lm_body.lb_data, static_cast<size_t>(n));
                // Keeps the serial of the array that answered. A continuation made with
                // lcmd_continue sends it back at 196 to reach the same array. Rows of the other
                // two result kinds do not update it here, so their builders read it from q->m if a
                // further request depends on it.
                res->srvserial = q->m.lm_body.lb_serial;
                // The unit index is taken from the same reply as the serial, so the two always
                // describe one answer.
                res->unitecho = q->m.lm_body.lb_unit;
            }
            // As with LRK_ZERO, a code above 0 is not passed on; success is plain 0.
            return 0;
    }
    // Reached only if a row holds a result kind other than the three above; it is then treated
    // like LRK_ZERO, and nothing is copied.
    return 0;
}
