// Remote-copy path requests (RCUPATH, sub-code 12): the remote arrays an
// array copies to, their SSIDs, the paths between a local and a remote
// port, the remote ports given by address and TCP port, and the list of
// remote ports. The setters return the reply's return code, 0 in check-only
// mode, or a negative code; -8 for a remote array id form other than 1 or 2.
#pragma once

#include "cfgreq/request_frame.h"

int lcmd_setcli_rcupath_reg_remotedkc(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_del_remotedkc(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_set_remotedkc(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_reg_ssid(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_del_ssid(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_reg_remotepath(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_del_remotepath(lcmd_res* res, const char* caller);
// -3 (after the parser's line) when the first address text does not parse.
int lcmd_setcli_rcupath_reg_remoteport(lcmd_res* res, const char* caller);
int lcmd_setcli_rcupath_del_remoteport(lcmd_res* res, const char* caller);
// All pages: list = pages x 12 entries of 40 bytes (none for 0 pages),
// count = the entries of every page, each page counted at most 12. Always
// sent. A failed page frees the table.
int lcmd_getcli_rcupath_remoteport(lcmd_res* res, const char* caller);
