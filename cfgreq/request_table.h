// The one table of configuration requests: one row per request the library
// sends (its builder, log path, opcode, sub-code, frame form, fixed action and
// item, where the session goes, setting or reading, lock-pass line, result
// kind), and the one bounded writer through which every builder fills the
// data area.
//
// A builder is a few lines:
//     lcmd_req q;
//     lcmd_req_start(&q, LR_SET_LUN_GRP, res);   // frame of the row
//     lw_be(&q.w, 2, ctx->hgrp, 2);               // data fields
//     return lcmd_req_send(&q, res, caller);      // check-only stop, send,
//                                                 // error line, reply kind
// The writer refuses a field that would reach past data byte 507 (the
// extension): the request then returns -3 and nothing is sent.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

// How the head of the frame is filled.
enum lcmd_rowform : uint8_t {
    LRF_LUN,    // port at 204, flag 0x20, session at data 472-475
    LRF_LDEV,   // first ldevs entry at 220, flag 0, 100 at 228, session at data 472-475
    LRF_PARAM,  // sub-code at 204, flag 0x20, session at 212/220, partition byte 0
};

// What a request returns on success.
enum lcmd_reskind : uint8_t {
    LRK_ZERO,  // 0; nothing of the reply kept
    LRK_RC,    // the reply's return code (0 in check-only mode)
    LRK_COPY,  // 0; copylen reply bytes into res->data, srvserial, unitecho
};

enum : uint8_t {
    LRO_PART = 0x01,      // partition byte = low byte of res->value
    LRO_REQFLAGS = 0x02,  // OR the context's reqflags into the flag byte
    LRO_SETTING = 0x04,   // check-only mode stops it before sending
    LRO_LOCKPASS = 0x08,  // a failure also logs "TULVM_LOCKPASSMOD:%s\n"
};

struct lcmd_row {
    const char* builder;  // the builder that sends it (for readers of the table)
    const char* path;     // between the parentheses of the error line
    uint8_t opcode;
    int16_t subcode;  // parameter form: at 204; -1 for the other forms
    lcmd_rowform form;
    int8_t action;  // data 2 when >= 0
    int8_t item;    // data 4 when >= 0
    uint8_t opts;   // LRO_*
    lcmd_reskind result;
    int16_t copylen;  // LRK_COPY: bytes of the reply data kept
};

// Row indexes. The order is the table's; new families append their rows.
enum lcmd_rowid : int {
    // ports
    LR_GET_LUN_PORT,
    LR_GET_LUN_PORT_DETAIL,
    LR_SET_LUN_PORT,
    // host groups, hosts, reserves
    LR_GET_LUN_GRP_LN,
    LR_GET_LUN_GRP_LN_EX,
    LR_GET_LUN_GRP_LN_ALLHGRP,
    LR_GET_LUN_GRP_LN_ISCSINAME,
    LR_GET_LUN_GRP,
    LR_GET_LUN_HST,
    LR_GET_LUN_HST_HMO,
    LR_SET_LUN_GRP,
    LR_SET_LUN_HST,
    LR_SET_LUN_HST_LUN,
    LR_SET_LUN_HST_PARAM,
    LR_SCSI_RESERVE_RELEASE,
    // WWNs, iSCSI names, CHAP users
    LR_GET_LUN_WWN,
    LR_GET_LUN_WWN_NAME,
    LR_GET_LUN_WWN_ISCSINAME,
    LR_GET_LUN_WWN_CHAP_INI,
    LR_GET_LUN_WWN_CHAP_TGT,
    LR_SET_LUN_WWN,
    // I/O priority
    LR_GET_VRL_LOGIN_LN,
    LR_GET_VRL_LOGIN_LN64,
    LR_GET_VRL_LOGIN_LN_ISCSI,
    LR_GET_VRL_CONF_LN,
    LR_GET_VRL_CONF_LN64,
    LR_GET_VRL_PRIORITY,
    LR_GET_VRL_IO_EXPORT,
    LR_VRL_REGISTER,
    LR_VRL_REMOVE,
    LR_VRL_PRIORITIZE,
    LR_GET_LDEV_VRL_PRIORITY,
    LR_GET_LDEV_VRL_IO,
    LR_LDEV_VRL_REGISTER,
    LR_LDEV_VRL_REMOVE,
    // system, servers, bitmaps
    LR_SETCLI_MASKVAL,
    LR_SETCLI_SET_SYSTEM,
    LR_GETCLI_GET_SYSTEM,
    LR_SETCLI_RAW,
    LR_SETCLI_SRV_ID_REG,
    LR_SETCLI_SRV_ID_DEL,
    LR_SETCLI_SRV_INFO,
    LR_GETUSR_GET_SERVER,
    LR_GETUSR_GET_BITMAP,
    // resource-group locks and request ids
    LR_RSRCGRPLOCK_LOCK,
    LR_RSRCGRPLOCK_UNLOCK,
    LR_RSRCGRPLOCK_GETSTAT,
    LR_GETREQUESTID,
    // configuration lists, LDEV provisioning, external volumes, remote paths,
    // copy/LDEV/resource groups, journals and pools
    LR_GETCPYGRP,
    LR_GETCPYGRP_LATER,
    LR_GETLDEVGRP,
    LR_GETRSRCGRP,
    LR_GETRSRCGRP_DETAIL,
    LR_RSRCGRPLOCK_STAT,
    LR_RAIDGRPPRV,
    LR_RAIDGRPPRV_ALLOPT,
    LR_RAIDGRPPRV_MAPPING,
    LR_GET_ELDEVPROV,
    LR_GET_RCUPATH,
    LR_GETLDEVGRP_LIST,
    LR_GETRSRCGRP_LIST,
    LR_LDEV_LIST_EX,
    LR_LDEV_LIST,
    LR_DKC_CACHE,
    LR_GETPOOLINFO,
    LR_LDEVPROV_REG,
    LR_LDEVPROV_DEL,
    LR_LDEVPROV_SET,
    LR_ELDEV_REGVOL,
    LR_ELDEV_DELVOL,
    LR_ELDEV_SET,
    LR_ELDEV_RSTRVOL,
    LR_ELDEV_DISCONNVOL,
    LR_ELDEV_ADDPATH,
    LR_ELDEV_DELPATH,
    LR_ELDEV_CHKPATH,
    LR_ELDEV_DISCONNPATH,
    LR_ELDEV_SETQDEPTH,
    LR_ELDEV_SETLINKDOWNTOV,
    LR_ELDEV_IOTIMEOUT,
    LR_ELDEV_SETPATH,
    LR_PORTATTR,
    LR_PORTOPT_T10PI,
    LR_RCU_REG_REMOTEDKC,
    LR_RCU_DEL_REMOTEDKC,
    LR_RCU_SET_REMOTEDKC,
    LR_RCU_REG_SSID,
    LR_RCU_DEL_SSID,
    LR_RCU_REG_REMOTEPATH,
    LR_RCU_DEL_REMOTEPATH,
    LR_RCU_REG_REMOTEPORT,
    LR_RCU_DEL_REMOTEPORT,
    LR_RCU_GET_REMOTEPORT,
    LR_JNL_REG,
    LR_JNL_DEL,
    LR_JNL_SET,
    LR_POOL_REG,
    LR_POOL_DEL,
    LR_POOL_SET,
    LR_POOL_MON,
    LR_POOL_REALLOC,
    LR_POOLBYPG_REG,
    LR_POOLBYPG_DEL,
    LR_POOLBYPG_GET,
    LR_CPYGRP_REG,
    LR_CPYGRP_DEL,
    LR_LDEVGRP_REG,
    LR_LDEVGRP_DEL,
    LR_LDEVGRP_SET,
    LR_RSRCGRP_REG,
    LR_RSRCGRP_SETREG,
    LR_RSRCGRP_DEL,
    LR_RSRCGRP_SETDEL,
    LR_RSRCGRP_SET,
    // pool information
    LR_GETPOOLINFO_CFG,
    LR_GETPOOLINFO_ZOTPM,
    LR_GETPOOLINFO_ZOTPM_DEV,
    LR_GETPOOLINFO_ZOTPM_FMT2,
    LR_GETPOOLINFO_POOLREC,
    // snapshots
    LR_GETCLI_GETSNAPSHOT,
    LR_SETCLI_SETSNAPSHOT_REG,
    LR_SETCLI_SETSNAPSHOT_DEL,
    LR_SETCLI_SETSNAPSHOT_DEL_TREE,
    LR_SETCLI_SETSNAPSHOT_RESYNC,
    LR_SETCLI_SETSNAPSHOT_RESTORE,
    LR_SETCLI_SETSNAPSHOT_SPLIT,
    LR_SETCLI_SETSNAPSHOT_MAP,
    LR_SETCLI_SETSNAPSHOT_UNMAP,
    LR_SETCLI_SETSNAPSHOT_EXCHG,
    LR_SETCLI_SETSNAPSHOT_RENAME,
    // last error
    LR_GETUSR_GETLASTERR,
    LR_SETUSR_CLRLASTERR,
    LR_GETUSR_GETLASTERR_SSBMSG,
    // parity groups and drives
    LR_SETCLI_SET_PGRP,
    LR_SETCLI_DEL_PGRP,
    LR_SETCLI_RAIDGRPPRV_SET,
    LR_SETCLI_SET_SPRDRIVE,
    LR_GETCLI_GET_DRIVE,
    LR_SETCLI_SET_DRIVEBOX,
    LR_GET_DRIVEBOX,
    // system options, quorum disks, cache partitions, status
    LR_GETCLI_GET_L_SYSOP,
    LR_SETCLI_SET_L_SYSOP,
    LR_SETCLI_SET_R_SYSOP,
    LR_GETCLI_GET_R_SYSOP,
    LR_GETCLI_GET_R_SYSOP_PAGES,
    LR_GETCLI_GET_QUORUM,
    LR_SETCLI_SET_QUORUM_SET,
    LR_SETCLI_SET_QUORUM_REG,
    LR_SETCLI_SET_QUORUM_DEL,
    LR_SETCLI_SET_RELOC_QUORUM,
    LR_MP_BUSY,
    LR_SETCLI_SET_VRM_ATTR,
    LR_SETCLI_SET_CLPR_INFO_REG,
    LR_SETCLI_SET_CLPR_INFO_SET,
    LR_SETCLI_SET_CLPR_INFO_DEL,
    LR_SETCLI_SET_SYSOP_INFO,
    LR_GETCLI_GET_SYSOP_INFO_DESTAGE,
    LR_GETCLI_GET_SYSOP_INFO_SOM,
    LR_GETCLI_GET_SYSOP_INFO_BASIC,
    LR_GETCLI_GETSSID,
    LR_GETJNLGINFO_CFG,
    LR_GETCLI_GET_L_SYS,
    // migration
    LR_GETCLI_MIG_QRY_CHK,
    LR_GETCLI_MIG_GET_ENABLE,
    LR_GETCLI_MIG_CHK_FINISH,
    LR_GETCLI_MIG_CHK_RESTORE_FINISH,
    LR_SETCLI_MIG_XH2PQ,
    // iSCSI ping, targets and CHAP
    LR_GETCLI_ISCSI_PING,
    LR_GETCLI_ISCSI_QRY_TARGET,
    LR_GETCLI_ISCSI_CONN_TARGET,
    LR_GETCLI_ISCSI_TARG_GET_HDL,
    LR_GETCLI_ISCSI_TARG_REG_ISCSINAME,
    LR_GETCLI_ISCSI_TARG_REG_CHAPINFO,
    LR_GETCLI_ISCSI_TARG_INI_CHAP,
    LR_GETCLI_ISCSI_TARG_WWN_FROM_NAME,
    LR_GETCLI_ISCSI_TARG_NAME_FROM_WWN,
    LR_GETCLI_ISCSI_TARG_VRLWWN_FROM_NAME,
    LR_GETCLI_ISCSI_TARG_NAME_FROM_VRLWWN,
    LR_SETCLI_ISCSI_TARG_REG_TARG_CHAP,
    LR_SETCLI_ISCSI_TARG_DEL,
    LR_SETCLI_ISCSI_TARG_REG_INI_CHAP,
    // LDEV paths
    LR_LDEV_MAP_ALL_LN,
    LR_COUNT
};

// The table, indexed by lcmd_rowid.
const lcmd_row* lcmd_rowat(int id);

// ---- the bounded writer --------------------------------------------------
enum : int {
    LW_LIMIT = 508,  // data bytes a builder may write (508-511 hold the extension)
};

struct lcmd_writer {
    uint8_t* data;  // the request's data area
    int err;        // 0, or -3 after a refused write (sticky)
};

// Big-endian value of n bytes (1..6) at data off.
void lw_be(lcmd_writer* w, int off, uint64_t v, int n);
// Text into a zero-padded field of width bytes (no terminator is added when
// the text fills the field).
void lw_text(lcmd_writer* w, int off, const char* text, int width);
// n raw bytes.
void lw_bytes(lcmd_writer* w, int off, const void* src, int n);

// ---- one request -----------------------------------------------------------
struct lcmd_req {
    const lcmd_row* row;
    lcmd_spec sp;
    lcmd_msg m;
    lcmd_writer w;
};

// Builds the frame of row id for res->ctx (may be null): head, session,
// extension, partition byte, fixed action and item.
void lcmd_req_start(lcmd_req* q, int id, lcmd_res* res);
// Builds page `page` of the same request again (same head), the data area
// cleared; the caller fills it again.
void lcmd_req_page(lcmd_req* q, int page);
// -3 when the writer refused a field (nothing sent, nothing logged); the
// check-only stop (0) for setting rows; else sends. A negative code is
// logged with the row's path (and the lock-pass line where the row says so)
// and returned. Then by the row's result kind: LRK_ZERO 0; LRK_RC the reply's
// code; LRK_COPY copylen reply bytes into res->data, srvserial, unitecho, 0.
int lcmd_req_send(lcmd_req* q, lcmd_res* res, const char* caller);
// Sends without touching res (the paging engine and builders that decode the
// reply themselves): -3, the check-only 0, the logged negative code, or the
// reply's code. With the lock-pass line as the row says.
int lcmd_req_xchg(lcmd_req* q, const char* caller);

// 1 when TULVM_LOCKPASSMOD is exactly "1", else 0.
uint8_t lcmd_lockpass();
