// Start-up of the debug package for the instance (dg_init) and for a command
// (dg_cinit).
#include "platform/debug_startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/buffered_file.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "platform/os_files.h"
#include "platform/path_text.h"

// Brings the debug package up in one of two ways. dg_init builds its settings from the
// environment, replaces the log directory, opens both files, then fills the live trace control and
// the copies in dg_dbgctl. dg_cinit runs the other way: the installed question fills dg_dbgctl,
// the directory is checked, and the live control is copied from there before the command's own
// variables change it. Both note in dg_ini.maintvars that a maintenance variable was seen, and
// warning_box reads that last. dg_setaskinst has to run before dg_cinit.
dg_initstate dg_ini{};

namespace {
// Kept outside dg_ini, so clearing that structure leaves the question in place. While it is null,
// dg_cinit fails at once.
dg_askinstfn g_askinst = nullptr;
}

void dg_setaskinst(dg_askinstfn fn) { g_askinst = fn; }

namespace {

constexpr int kMaxLevel = 15;
// In bytes, the same limit that TULVM_TRCSZ=1024 would give.
constexpr uint32_t kDefLimit = 1048576;

const char* env(const char* name) { return envstr(std::getenv(name)); }

// Leading digits as atol reads them; saturates instead of overflowing.
int64_t atol_like(const char* text) {
    if (!text) return 0;
    // Text without leading digits reads as 0, so a level of "abc" means level 0 with tracing on. A
    // number too large for 64 bits becomes the largest int64_t, which the callers' upper bounds
    // then refuse.
    return std::strtoll(text, nullptr, 10);
}

void read_scandev() {
    // When the variable is unset the earlier text stays; only dginit_reset empties it.
    const char* t = env("TULVCM_SET_SCANDEV");
    if (t) std::snprintf(dg_ini.scandev, sizeof dg_ini.scandev, "%s", t);
}

// Formats a path; false when it does not fit (a path cut short would name
// another file).
bool fmtpath(char* dst, size_t size, const char* fmt, ...) DG_PRINTF(3, 4);
bool fmtpath(char* dst, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(dst, size, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, without the terminator. With a size of
    // 256, a result of 255 fits, while 256 means the last character was already dropped.
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The trace level and buffering variables, shared by both start-ups.
int env_level_buf(const char* lvlname, const char* bufname) {
    // Sets the live control only, so it must run after the caller has given dg_trcctl_live its
    // starting values, or they would overwrite the result.
    const char* lvl = env(lvlname);
    if (lvl) {
        dg_ini.maintvars = 1;
        int64_t v = atol_like(lvl);
        // "15" is accepted and "16" refused. "0" leaves tracing on at level 0, while "-1" turns it
        // off and keeps the old level. The bound also keeps the cast to uint8_t below lossless.
        if (v > kMaxLevel) {
            dg_logf("[ERROR]: requires '0 <= level <= %d' as environment variable(%s)\n",
                    kMaxLevel, lvlname);
            return -1;
        }
        if (v >= 0) {
            dg_trcctl_live.flags |= DG_TRC_ON;
            dg_trcctl_live.level = static_cast<uint8_t>(v);
        } else {
            dg_trcctl_live.flags &= ~static_cast<uint32_t>(DG_TRC_ON);
        }
    }
    // Only the presence of the variable counts: whatever its value, it turns buffering off.
    if (env(bufname)) {
        dg_ini.maintvars = 1;
        dg_trcctl_live.flags &= ~static_cast<uint32_t>(DG_TRC_BUFFERED);
    }
    // Called even when neither variable is set, and last, so that it finds the flags in their
    // final state.
    dg_trcsetbuf();
    return 0;
}

void warning_box(bool instance) {
    // Has to be called after all variables are read, since each of them may still set maintvars.
    if (!dg_ini.maintvars) return;
    static const char kStars[] =
        "/******************************* WARNING ************************************/\n";
    dg_msgf("%s", kStars);
    if (instance)
        dg_msgf("/*  The internal trace control parameters of the TULV manager are changed.  */\n");
    else
        dg_msgf("/*  The internal trace control parameters of the TULV commands are changed. */\n");
    dg_msgf("/*  TRCLVL,BUF,SZ are options for maintenance,and used for troubleshootings.*/\n");
    dg_msgf("/*  These trace control parameters should not be changed unless directed    */\n");
    dg_msgf("/*  by a FXTS service representative.                                       */\n");
    dg_msgf("%s", kStars);
}

// A directory name handed over by the instance becomes a path only when it is
// absolute and cannot climb out of where it points.
bool logdir_usable(const char* dir) {
    // Also refuses an empty name, whose first character is the terminator.
    if (dir[0] != '/') return false;
    const char* p = dir;
    // Walks the components, with a backslash separating them just as a slash does. "/a/../b" is
    // refused at the second component; "/a/..b" passes because that component is three characters
    // long.
    while (*p) {
        while (*p == '/' || *p == '\\') ++p;
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = q;
    }
    return true;
}

// Empties the instance's log directory by removing and recreating it. A
// symbolic link standing in its place is removed as a link, never followed.
int fresh_logdir(const char* dir) {
    struct stat st;
    // When lstat finds nothing, control also goes to osd_rmdir, which then decides whether a
    // missing directory is an error.
    if (lstat(dir, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (osd_unlink(dir) < 0) return -1;
    } else if (osd_rmdir(dir) < 0) {
        return -1;
    }
    return osd_mkdir(dir, 0755);
}

// The base log directory as the instance uses and reports it: the real path
// (no "..", ".", doubled separator or symbolic link left), since a command
// takes the directory from the instance only in that form. The base is made
// first, with its parents, as the realpath needs it to exist. Only the base is
// resolved: the install root's text also names the local endpoints, which a
// command matches by text. 0, or -1 with a pending error record.
int resolve_base(char* base, size_t size) {
    osd_mkdirq(base, 0755);  // a base that cannot be made fails to resolve below
    char real[PATH_MAX];
    // Resolved into a separate PATH_MAX buffer, because the result can be longer than the text it
    // came from and base is much smaller.
    if (realpath(base, real) == nullptr) {
        DG_SETERR(DG_ERR_SYSCALL, "realpath", "Resolving log directory '%s'.", base);
        DG_SETERR(DG_ERR_GENERIC, "Could not create log directory '%s'.", base);
        return -1;
    }
    if (!fmtpath(base, size, "%s", real)) {
        // The reason first: a path this long fills the record's text.
        DG_SETERR(DG_ERR_GENERIC,
                  "Log directory does not fit %zu characters once resolved (%zu): '%s'.", size - 1,
                  std::strlen(real), real);
        return -1;
    }
    return 0;
}

}  // namespace

int dg_envsize(const char* name, uint32_t* bytes) {
    const char* text = env(name);
    if (!text) return 0;
    int64_t kb = strtol_h(text, 10);
    // Worked out in 64 bits so that an oversized value stays positive and reaches the second
    // check: 4194304 KB gives 4294967296, which would be 0 in 32 bits. A refused value leaves
    // bytes untouched.
    int64_t product = kb * 1024;
    if (product <= 0) {
        dg_logf("[ERROR]: requires 'size > 0' as environment variable(%s)\n", name);
        return -1;
    }
    if (kb > DG_WRAP_MAXKB) {
        dg_logf("[ERROR]: requires 'size <= %d' as environment variable(%s)\n",
                DG_WRAP_MAXKB, name);
        return -1;
    }
    *bytes = static_cast<uint32_t>(product);
    return 1;
}

const char* dg_scandev() { return dg_ini.scandev; }

const char* dg_instlogf() { return dg_ini.logpath; }

// Resets dg_ini alone; open files, dg_pkg and the live trace control stay as they are.
void dginit_reset() { dg_ini = dg_initstate{}; }

int dg_init() {
    const char* logenv = env("TULVM_LOG");
    dg_mgr.promod = env("TULVMPROMOD") ? 1 : 0;
    read_scandev();
    if (env("TULVMCAPLUNM")) dg_mgr.instflags |= DBG_IF_CAPLUNM;
    dg_pkg.deferflush = false;
    dg_pkg.nest = 0;
    osd_rootpath(nullptr);

    char base[256];
    if (logenv) {
        if (osd_abspath(logenv, base, sizeof base) < 0) {
            dg_prtclrerr();
            DG_SETERR(DG_ERR_GENERIC, "Could not get absolute path to log directory.");
            return -1;
        }
    } else {
        char def[32];
        getcurlogdir(def, sizeof def);
        const char* r = osd_rootpath(def);
        if (!r) return -1;
        std::snprintf(base, sizeof base, "%s", r);
    }

    // Only a directory named by TULVM_LOG is made here; the default base is left to resolve_base.
    // EACCES is not final, because resolve_base still finds out whether the directory exists.
    if (logenv && osd_mkdir(base, 0755) < 0) {
        if ((dg_errstate_cur.flags & 0x4) && dg_errstate_cur.syscall.errnum == EACCES) {
            dg_discarderr();
        } else {
            DG_SETERR(DG_ERR_GENERIC, "Could not create log directory '%s'.", base);
            dg_prtclrerr();
            return -1;
        }
    }
    if (resolve_base(base, sizeof base) < 0) return -1;

    char logdir[256];
    // All three names are composed before fresh_logdir runs, so a path that is too long fails
    // before anything is removed.
    if (!fmtpath(logdir, sizeof logdir, "%s%stulvmlog_%s", base, pathsep(base), gethostnm()) ||
        !fmtpath(dg_ini.logpath, sizeof dg_ini.logpath, "%s/tulvm_log.txt", logdir) ||
        !fmtpath(dg_pkg.trcpath, sizeof dg_pkg.trcpath, "%s/tulvm_%d_trc.txt", logdir,
                 getmypid())) {
        DG_SETERR(DG_ERR_GENERIC, "Could not create domain log directory '%s'.", base);
        return -1;
    }
    // Copies the whole array, so dg_dbgctl.logdir must hold at least 256 bytes.
    std::memcpy(dg_dbgctl.logdir, logdir, sizeof logdir);

    // Must come before the opens below, as it removes the directory in which both files are
    // created.
    if (fresh_logdir(logdir) < 0) {
        DG_SETERR(DG_ERR_GENERIC, "Could not create domain log directory '%s'.", logdir);
        return -1;
    }

    dg_trcwrap_live = dg_trcwrap{0, kDefLimit};
    uint32_t bytes = 0;
    int r = dg_envsize("TULVM_TRCSZ", &bytes);
    if (r < 0) return -1;
    if (r > 0) {
        dg_ini.maintvars = 1;
        dg_trcwrap_live.limit = bytes;
    }
    // Copied after the override, so the shared record carries the limit from TULVM_TRCSZ.
    dg_dbgctl.trcwrap = dg_trcwrap_live;

    r = dg_envsize("TULVM_LOGSZ", &bytes);
    if (r < 0) return -1;
    int lr;
    if (r > 0) {
        dg_ini.maintvars = 1;
        dg_ini.logwrap = dg_trcwrap{0, bytes};
        // The callback's argument is static state, since the log file stays open after this
        // function returns.
        tulvfl_cbrec cb{dg_wrapwrite, &dg_ini.logwrap};
        lr = tulvfl_open(dg_ini.logpath, O_WRONLY | O_CREAT | O_TRUNC, 0600, TULVFL_CALLBACK,
                         &dg_pkg.logfile, 0, &cb);
    } else {
        // O_APPEND is used only without a size limit. It puts each write at the end of the file
        // whatever the offset, which would defeat any repositioning by a wrap callback.
        lr = tulvfl_open(dg_ini.logpath, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0600, 0,
                         &dg_pkg.logfile, 0, nullptr);
    }
    if (lr < 0) {
        dg_evtlog(DG_EVT_ERROR, "[TULVM_001] Could not open TULVM log file %s\n", dg_ini.logpath);
        dg_prtclrerr();
        DG_SETERR(DG_ERR_GENERIC, "Could not create log file '%s' during debug package init.",
                  dg_ini.logpath);
        return -1;
    }

    tulvfl_cbrec tcb{dg_wrapwrite, &dg_trcwrap_live};
    if (tulvfl_open(dg_pkg.trcpath, O_WRONLY | O_CREAT | O_TRUNC, 0600,
                    TULVFL_BUFFERED | TULVFL_OVERFLOW | TULVFL_CALLBACK, &dg_pkg.trcfile, 0,
                    &tcb) < 0) {
        dg_evtlog(DG_EVT_ERROR, "[TULVM_002] Could not open TULVM trace file %s\n", dg_pkg.trcpath);
        dg_prtclrerr();
        DG_SETERR(DG_ERR_GENERIC, "Could not create local trace file '%s' during debug package init.",
                  dg_pkg.trcpath);
        dg_exit();  // closes the log file this start-up opened
        return -1;
    }

    dg_trcctl_live = dg_trcctl{};
    dg_trcctl_live.flags = DG_TRC_DEFAULT | DG_TRC_ON | DG_TRC_BUFFERED;
    dg_trcctl_live.level = 4;
    std::memset(dg_trcctl_live.mask, 0xFF, sizeof dg_trcctl_live.mask);
    // Copied before TULVM_TRCLVL and TULVM_TRCBUF are applied, so by default these two change the
    // instance's own tracing and leave the shared record at its defaults.
    dg_dbgctl.trcctl = dg_trcctl_live;

    const char* fct = env("TULVMFCTBL");
    int64_t tbl = fct ? atol_like(fct) : 2;
    // Table 2 is used when the variable is unset; otherwise 0 to DG_NFCTBL - 1 is accepted.
    if (tbl < 0 || tbl >= DG_NFCTBL) {
        dg_logf("[ERROR]: requires '0 <= FCTBLNO < %d' as environment variable(%s)\n", DG_NFCTBL,
                "TULVMFCTBL");
        return -1;
    }
    dg_fctblno = static_cast<int32_t>(tbl);
    dg_logf("Fibre address conversion TBL has been set to '%d'\n", dg_fctblno);

    if (env_level_buf("TULVM_TRCLVL", "TULVM_TRCBUF") < 0) return -1;
    // With TULVM_TRCUENV set, the shared record takes over the level and buffering from the
    // environment as well.
    if (env("TULVM_TRCUENV")) dg_dbgctl.trcctl = dg_trcctl_live;

    warning_box(true);
    if (dg_mgr.instflags & DBG_IF_CAPLUNM)
        dg_msgf("TULVM has been set to enable 'boxsetup' command on 'ENV'.\n");
    return 0;
}

int dg_cinit() {
    osd_rootpath(nullptr);
    read_scandev();
    if (g_askinst == nullptr ||
        g_askinst(dg_dbgctl.logdir, sizeof dg_dbgctl.logdir, &dg_dbgctl.trcctl,
                       &dg_dbgctl.trcwrap) < 0)
        return -1;
    // Checked before any path is built from the name. A refused name is wiped so that later code
    // cannot pick it up from dg_dbgctl.
    if (!logdir_usable(dg_dbgctl.logdir)) {
        DG_SETERR(DG_ERR_GENERIC, "Refused log directory '%s' from TULVM.", dg_dbgctl.logdir);
        std::memset(dg_dbgctl.logdir, 0, sizeof dg_dbgctl.logdir);
        return -1;
    }

    dg_pkg.deferflush = false;
    dg_pkg.nest = 0;
    // The command works on live copies, so its overrides below leave the values received from the
    // instance unchanged.
    dg_trcwrap_live = dg_dbgctl.trcwrap;
    dg_trcctl_live = dg_dbgctl.trcctl;

    uint32_t bytes = 0;
    int r = dg_envsize("TULVC_TRCSZ", &bytes);
    if (r < 0) return -1;
    if (r > 0) {
        dg_ini.maintvars = 1;
        // Replaces both fields, whereas without TULVC_TRCSZ the wrap state received from the
        // instance is carried on unchanged.
        dg_trcwrap_live = dg_trcwrap{0, bytes};
    }

    const char* dir = dg_dbgctl.logdir;
    bool fits = fmtpath(dg_ini.logpath, sizeof dg_ini.logpath, "%s/tulvm_log.txt", dir) &&
                fmtpath(dg_pkg.trcpath, sizeof dg_pkg.trcpath, "%s/tulvc_%d_trc.txt", dir,
                        getmypid());
    if (tulvfl_open(nullptr, O_WRONLY, 0600, TULVFL_NOPATH, &dg_pkg.logfile, 0, nullptr) < 0) {
        dg_prtclrerr();
        DG_SETERR(DG_ERR_GENERIC, "Could not initialize log file pointer.");
        return -1;
    }

    tulvfl_cbrec tcb{dg_wrapwrite, &dg_trcwrap_live};
    // A path that did not fit is reported only here, after the log file is set up, so that it
    // shares the clean-up of a failed trace open.
    if (!fits ||
        tulvfl_open(nullptr, O_WRONLY, 0600,
                    TULVFL_NOPATH | TULVFL_BUFFERED | TULVFL_OVERFLOW | TULVFL_CALLBACK,
                    &dg_pkg.trcfile, 0, &tcb) < 0) {
        dg_prtclrerr();
        DG_SETERR(DG_ERR_GENERIC, "Could not create local trace file '%s' .", dg_pkg.trcpath);
        dg_exit();  // closes the log file this start-up opened
        return -1;
    }

    if (env_level_buf("TULVC_TRCLVL", "TULVC_TRCBUF") < 0) return -1;
    warning_box(false);
    return 0;
}
