// The process's one pending-error state and its report. Operations record a
// failure where it happens (dg_seterr); a caller higher up decides when the
// records are printed (dg_prterr) and clears them.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/identity.h"

// Holds one pending error for the process until a caller prints or clears it. dg_seterr fills the
// records and marks them in flags: 0x1 for the generic record, 0x2 for the system record, 0x4 for
// the system call. A new error of the same class overwrites the former one, while the other class
// stays. dg_prterr prints what flags names and leaves it pending; dg_clrerr empties it.
dg_errstate dg_errstate_cur;

namespace {

struct dgerr_state {
    bool reported;  // the banner went out since the last discard
    // The text dg_ctime returns; its next call overwrites it.
    char ctimebuf[64];
};
dgerr_state g_err;

// The array size is deduced from the destination, so the copy is cut to fit and still ends in a
// NUL. A null source gives "".
template <size_t N>
void copy_cut(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

// Takes both kinds of separator and returns a pointer into the given path, not a copy.
const char* base_name(const char* path) {
    if (path == nullptr) return "";
    const char* b = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') b = p + 1;
    }
    return b;
}

}  // namespace

void dg_setsyscall(dg_syscallrec* rec, const char* callname) {
    // Taken first: anything below may change errno.
    int err = errno;
    if (rec == nullptr) return;
    copy_cut(rec->callname, callname);
    // '#' (system error) and '@' (socket error) both come from errno here.
    rec->errnum = err;
}

// The variable arguments depend on kind: DG_ERR_SYSCALL takes the call name first, then come the
// format and its values. errno is the same on return as on entry.
int dg_seterr(int kind, const char* srcfile, int srcline, ...) {
    int err = errno;
    va_list ap;
    va_start(ap, srcline);
    int sel = kind & 3;
    dg_errrec* rec;
    if (sel == DG_ERR_SYSCALL) {
        const char* callname = va_arg(ap, const char*);
        // dg_setsyscall reads errno itself, so the caller's value is put back right before it.
        errno = err;
        dg_setsyscall(&dg_errstate_cur.syscall, callname);
        dg_errstate_cur.flags |= 0x4;
    }
    // A system call error marks both its call record and the system record: from a clear state,
    // flags becomes 0x4 | 0x2 = 6, which is also returned.
    if (sel == DG_ERR_SYSCALL || sel == DG_ERR_SYSTEM) {
        rec = &dg_errstate_cur.system;
        dg_errstate_cur.flags |= 0x2;
    } else {
        rec = &dg_errstate_cur.generic;
        dg_errstate_cur.flags |= 0x1;
    }
    // An internal error has a fixed text, and no format is read from the arguments.
    if ((kind & DG_ERR_INTERNAL) != 0) {
        copy_cut(rec->text, "Internal Error");
    } else {
        const char* fmt = va_arg(ap, const char*);
        if (fmt != nullptr) {
            std::vsnprintf(rec->text, sizeof(rec->text), fmt, ap);
        } else {
            rec->text[0] = '\0';
        }
    }
    va_end(ap);
    copy_cut(rec->srcfile, base_name(srcfile));
    rec->srcline = srcline;
    rec->time = dg_time();
    errno = err;
    return static_cast<int>(dg_errstate_cur.flags);
}

void dg_prterrrec(const dg_errrec* rec) {
    if (rec == nullptr) return;
    const char* t = dg_ctime(rec->time);
    dg_msgf("ErrInfo: %s\n", rec->text);
    // No newline in the format, because the ctime text brings its own; the fallback supplies one.
    dg_msgf("ErrTime: %s", t != nullptr ? t : "\n");
    dg_msgf("SrcFile: %s\n", rec->srcfile);
    dg_msgf("SrcLine: %d\n\n", rec->srcline);
}

void dg_prtsyscall(const dg_syscallrec* rec) {
    if (rec == nullptr) return;
    const char* name = rec->callname;
    // The first character of the call name picks the layout and is left out of the printed name.
    if (name[0] == '#') {
        dg_msgf("SysCall: %s\n", name + 1);
        dg_msgf("LastErr: %d (%s)\n", rec->errnum, std::strerror(rec->errnum));
    } else if (name[0] == '@') {
        dg_msgf("SysCall: %s\n", name + 1);
        dg_msgf("WSAerr : %d(0x%08x) (%s)\n", rec->errnum, static_cast<unsigned>(rec->errnum),
                "See winsock2.h");
    } else {
        dg_msgf("SysCall: %s\n", name);
        dg_msgf("Errorno: %d (%s)\n", rec->errnum, std::strerror(rec->errnum));
    }
}

void dg_prterr() {
    uint32_t flags = dg_errstate_cur.flags;
    if (flags == 0) return;
    // The banner with version and identity goes out once; later reports omit it until
    // dg_discarderr resets the mark.
    if (!g_err.reported) {
        dg_msgf("*********** SYSTEM ERROR ***********\n");
        dg_prtver(getverrec());
        dg_prtid();
        g_err.reported = true;
    }
    if ((flags & 0x1) != 0) {
        dg_msgf("[Generic Call Error]\n");
        dg_prterrrec(&dg_errstate_cur.generic);
    }
    if ((flags & 0x6) != 0) {
        dg_msgf("[System Call Error]\n");
        if ((flags & 0x4) != 0) dg_prtsyscall(&dg_errstate_cur.syscall);
        if ((flags & 0x2) != 0) dg_prterrrec(&dg_errstate_cur.system);
    }
}

void dg_clrerr() {
    // Zeroing also clears flags, so a following dg_prterr prints nothing. The banner mark is
    // separate and survives.
    std::memset(&dg_errstate_cur, 0, sizeof(dg_errstate_cur));
}

void dg_prtclrerr() {
    dg_prterr();
    dg_clrerr();
}

// Drops the pending error unprinted and lets the next report start with the banner again.
void dg_discarderr() {
    dg_clrerr();
    g_err.reported = false;
}

// A negative time gives null, so callers must be ready for that.
const char* dg_ctime(int64_t t) {
    if (t < 0) return nullptr;
    time_t tt = static_cast<time_t>(t);
    if (ctime_r(&tt, g_err.ctimebuf) == nullptr) return nullptr;
    return g_err.ctimebuf;
}

const char* dg_curtime() {
    return dg_ctime(dg_time());
}

int64_t dg_time() {
    // Starts at 0, which is the result if tm_walltime stores nothing.
    int64_t now = 0;
    tm_walltime(&now, nullptr);
    return now;
}
