// WWN, iSCSI name and CHAP user requests: the hosts a host group admits
// (GET_LUN_WWN 0xC9 in forms 0-4, the host group named by res->hgname) and
// their changes (SET_LUN_WWN 0xE4, the host group by number). CHAP user names
// and secrets travel masked both ways; the clear text never reaches a log,
// and the buffers that held it are wiped.
#pragma once

struct lcmd_res;

// WWNs: count; list = (count / 60 + 1) x 480 bytes; pages 0 .. count / 60.
int lcmd_get_lun_wwn(lcmd_res* res, const char* caller);
// WWNs with nicknames: (count / 6 + 1) x 480 bytes; pages 0 .. (count - 1) / 6.
int lcmd_get_lun_wwn_wwnname(lcmd_res* res, const char* caller);
// iSCSI names: count x 290 bytes, one a page; count 0: list empty.
int lcmd_get_lun_wwn_iscsiname(lcmd_res* res, const char* caller);
// CHAP users of initiators / targets: count x 290 bytes with the entries,
// unmasked, packed at 229 bytes; count 0: list empty.
int lcmd_get_lun_wwn_chapuser_initiator(lcmd_res* res, const char* caller);
int lcmd_get_lun_wwn_chapuser_target(lcmd_res* res, const char* caller);
// Adds or changes what ctx->opid names (WWN, iSCSI name, iSCSI name with
// alias, CHAP user, CHAP user with secret; any other opid sends only the host
// group). 0 (also in check-only mode) or the code.
int lcmd_set_lun_wwn(lcmd_res* res, const char* caller);

enum : int {
    LCMD_CHAPENT_BYTES = 229,
};
