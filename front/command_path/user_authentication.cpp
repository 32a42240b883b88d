// The walk over the units that authenticates the command's user on every
// array that requires it, and the logout walk (front/command_path/user_authentication.h).
#include "front/command_path/user_authentication.h"

#include <cstring>

#include "cfgreq/auth_requests.h"
#include "front/loop/command_loop.h"
#include "platform/debug_log.h"
#include "platform/identity.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

namespace {

void copy63(char* dst, const char* src) {
    memset(dst, 0, 64);
    if (src != nullptr) memcpy(dst, src, strnlen(src, 63));
}

// Steps 1-3.3 shared by both walks: the unit's information into its record.
// Returns 1 when the unit requires authentication, 0 when not, or the
// query's negative code.
int unit_info(int ix, usrauth_rec* rec, int32_t* serial) {
    cm_unitinfo info{};
    int rc = cm_evtstatdv(ctl_copymode, ix, -1, &info);
    if (rc < 0) return rc;
    rec->datatype = info.dtype;
    rec->microver = info.mver;
    rec->unitkind = info.vkind;
    rec->evtword = info.evtword;
    *serial = static_cast<int32_t>(info.serial);
    return (info.capword & USRAUTH_CAP_REQUIRED) != 0 ? 1 : 0;
}

// Calls each(u, rec, serial) for every unit of the walk (all when ix < 0,
// else ix alone) that requires authentication. A negative code of the
// unit's query, or the first non-zero result of each, ends the walk and is
// returned; else 0.
template <class F>
int each_authunit(usrauth_rec* tbl, int count, int ix, F each) {
    int first = ix < 0 ? 0 : ix;
    int last = ix < 0 ? count - 1 : ix;
    for (int u = first; u <= last; ++u) {
        usrauth_rec* rec = &tbl[u];
        int32_t serial = 0;
        int req = unit_info(u, rec, &serial);
        if (req < 0) return req;
        if (req == 0) continue;
        if (int rc = each(u, rec, serial); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int cmddev_auth(const char* cmd, usrauth_rec** table, int flags, int count, const char* user,
                const char* passwd, int ix, int wait) {
    *table = usrauth_st.table;
    usrauth_rec* tbl = usrauth_walktable(count, ix);
    if (tbl == nullptr) return EX_ENOMEM;
    memset(tbl[0].capmap, 0xFF, sizeof tbl[0].capmap);

    bool failed = false;
    bool nofilename = false;  // warned once: no user file name for this user
    int walked = each_authunit(tbl, count, ix, [&](int u, usrauth_rec* rec, int32_t serial) {
        // A TULVC_AUTH_UID that would lead out of the user-file directory
        // leaves the user without a user file; the authentication goes on.
        // The log has the reason already (getauthpath).
        char path[USRAUTH_PATHLEN];
        const bool named = usrfile_path(serial, path) == 0;
        if (!named && !nofilename) {
            nofilename = true;
            ctl_errf("%s : [WARNING] User file isn't used: TULVC_AUTH_UID is no file name.\n", cmd);
        }

        bool fromfile = named && (flags & USRAUTH_NOFILE) == 0 &&
                        usrfile_read(serial, rec, USRAUTH_FILESIZE) == USRAUTH_FILESIZE;
        if (!fromfile) {
            // A file that failed certification may have left part of itself.
            memset(rec, 0, USRAUTH_FILESIZE);
            if (user == nullptr && (flags & USRAUTH_NOLOGIN) != 0) {
                ctl_outf("%s : Authentication is needed for serial#(%d).\n", cmd, serial);
                return 1;
            }
            bool cred = true;
            if (user == nullptr) {
                cred = qry_usr_password((flags & USRAUTH_ALLSER) ? 0 : serial, rec->user,
                                        rec->passwd) != 0;
            } else {
                copy63(rec->user, user);
                copy63(rec->passwd, passwd);
            }
            if (!cred) {
                failed = true;  // no credentials: no message for this unit
            } else {
                copy63(rec->host, gethostnm());
                rec->serial = serial;
                int rc = tulvauth_login(cmd, u, rec, wait);
                usrauth_wipe(rec->passwd, sizeof rec->passwd);
                if (rc != 0) return rc;
                if (rec->stat != 0) {
                    dg_logf("User authentication has failed(stat = %d) on Serial#(%d).\n",
                            rec->stat, serial);
                    ctl_errf("%s : User authentication has failed(stat = %d) on Serial#(%d).\n",
                             cmd, rec->stat, serial);
                    failed = true;
                } else if (named &&
                           usrfile_write(serial, rec, USRAUTH_FILESIZE) != USRAUTH_FILESIZE) {
                    dg_prtclrerr();
                    dg_logf("[WARNING] Couldn't create User file for Serial#(%d).\n", serial);
                    ctl_errf("%s : [WARNING] Couldn't create User file for Serial#(%d).\n", cmd,
                             serial);
                }
            }
        } else {
            int rc = tulvauth_verify(cmd, u, rec, wait);
            if (rc != 0) {
                dg_logf("User verification for Serial#(%d) was skipped with (RC = %d).\n", serial,
                        rc);
                ctl_errf("%s : User verification for Serial#(%d) was skipped.\n", cmd, serial);
            } else if (rec->stat != 0) {
                dg_logf("Authenticated user has failed(stat = %d) on Serial#(%d).\n", rec->stat,
                        serial);
                ctl_errf("%s : Authenticated user has failed(stat = %d) on Serial#(%d).\n", cmd,
                         rec->stat, serial);
                usrfile_remove(serial);
                failed = true;
            }
        }
        for (size_t i = 0; i < sizeof tbl[0].capmap; ++i) tbl[0].capmap[i] &= rec->capmap[i];
        return 0;
    });
    if (walked != 0) return walked;
    *table = tbl;
    return failed ? EX_ENAUTH : 0;
}

int cmddev_userdel(const char* cmd, usrauth_rec** table, int count, int ix) {
    *table = usrauth_st.table;
    usrauth_rec* tbl = usrauth_walktable(count, ix);
    if (tbl == nullptr) return EX_ENOMEM;
    int walked = each_authunit(tbl, count, ix, [&](int u, usrauth_rec* rec, int32_t serial) {
        if (usrfile_read(serial, rec, USRAUTH_FILESIZE) != USRAUTH_FILESIZE) return 0;
        int rc = tulvauth_logout(cmd, u, rec);
        if (rc != 0) return rc;
        usrfile_remove(serial);
        ctl_outf("%s : User on Serial#(%d) was removed.\n", cmd, serial);
        memset(rec, 0, sizeof *rec);
        return 0;
    });
    if (walked != 0) return walked;
    *table = tbl;
    return 0;
}
