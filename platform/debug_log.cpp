// Output side of the debug package: the formatting calls and their line
// prefix, the log and trace sinks with their hooks and once-printed header
// lines, the trace filter, the hex dump, the wrap-around writer of trace files,
// the nesting guard of trace writes, and the closing of both streams.
//
// One thread at a time (see debug_log.h); the signal-handler forms at the end of
// the file use only async-signal-safe calls.
#include "platform/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/buffered_file.h"
#include "platform/clock_timers.h"
#include "platform/identity.h"
#include "platform/os_files.h"

dg_trcctl dg_trcctl_live;
dg_trcwrap dg_trcwrap_live;
dg_dbgarea dg_dbgctl;
dg_pkgstate dg_pkg;

namespace {

constexpr int kLineMax = 2048;  // one formatted line, prefix included
constexpr int kJoinMax = 2976;  // header lines + text for a hook
constexpr int kPrefixLen = 25;

// Offset of local time from UTC at the last dg_sigprep, for the prefix that a
// signal handler builds without localtime.
long g_sigtzoff = 0;

bool fl_valid(const tulvfl_file* f) {
    return f != nullptr && (f->flags & TULVFL_VALID) != 0;
}
bool fl_open(const tulvfl_file* f) {
    return fl_valid(f) && f->fd >= 0;
}

// Copies src into dst at *pos, never past cap - 1; keeps dst terminated.
void join_add(char* dst, size_t cap, size_t* pos, const char* src) {
    size_t n = strlen(src);
    if (*pos + n > cap - 1) n = cap - 1 - *pos;
    memcpy(dst + *pos, src, n);
    *pos += n;
    dst[*pos] = '\0';
}

// Step shared by both hooks: the header lines travel with the first text
// after they were set, in one call, until the hook accepts them.
int hook_out(dg_hook hook, int once, const char* text) {
    if (!dg_pkg.once[once] && dg_dbgctl.hdr1[0] != '\0') {
        char buf[kJoinMax];
        size_t pos = 0;
        buf[0] = '\0';
        join_add(buf, sizeof buf, &pos, dg_dbgctl.hdr1);
        join_add(buf, sizeof buf, &pos, dg_dbgctl.hdr2);
        join_add(buf, sizeof buf, &pos, text);
        int r = hook(buf);
        if (r != 0) dg_pkg.once[once] = true;
        return r;
    }
    return hook(text);
}

int file_text(tulvfl_file* f, const char* text) {
    return tulvfl_write(f, text, static_cast<int>(strlen(text)));
}

// Writes v in base (10 or 16) with at least width digits, zero-filled, at p
// without stdio; returns the position behind it.
char* put_num(char* p, unsigned v, unsigned base, int width) {
    static const char digits[] = "0123456789abcdef";
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v != 0);
    while (n < width) tmp[n++] = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

// "%2.2d:%2.2d:%2.2d-%05x-%08d- " without stdio.
int safe_prefix(char* out, int hour, int min, int sec, int usec, int pid) {
    char* p = out;
    p = put_num(p, static_cast<unsigned>(hour), 10, 2), *p++ = ':';
    p = put_num(p, static_cast<unsigned>(min), 10, 2), *p++ = ':';
    p = put_num(p, static_cast<unsigned>(sec), 10, 2), *p++ = '-';
    p = put_num(p, static_cast<unsigned>(usec), 16, 5), *p++ = '-';
    p = put_num(p, pid < 0 ? 0u - static_cast<unsigned>(pid) : static_cast<unsigned>(pid), 10, 8);
    *p++ = '-';
    *p++ = ' ';
    *p = '\0';
    return static_cast<int>(p - out);
}

int fmt_prefix(char* out) {
    dg_tod t = dg_gettod();
    return snprintf(out, kPrefixLen + 1, "%2.2d:%2.2d:%2.2d-%05x-%08d- ", t.hour, t.min, t.sec,
                    static_cast<unsigned>(t.usec), getmypid());
}

// A line too long for its buffer is cut, and still ends its line so the next
// text does not run on behind it.
void end_cut(char* buf, int cap, int wanted) {
    if (wanted >= cap) buf[cap - 2] = '\n';
}

// Prefixed line of fmt/ap into buf (kLineMax); longer texts are cut.
void fmt_line(char* buf, const char* fmt, va_list ap) {
    int n = fmt_prefix(buf);
    if (n < 0 || n > kPrefixLen) n = kPrefixLen;
    int m = vsnprintf(buf + n, kLineMax - n, fmt, ap);
    if (m > 0) end_cut(buf, kLineMax, n + m);
}

}  // namespace

// ---- formatting calls -------------------------------------------------------

dg_tod dg_gettod() {
    int64_t secs = 0;
    int32_t usec = 0;
    tm_walltime(&secs, &usec);
    time_t t = static_cast<time_t>(secs);
    tm lt{};
    localtime_r(&t, &lt);
    return dg_tod{lt.tm_hour, lt.tm_min, lt.tm_sec, usec};
}

int dg_logf(const char* fmt, ...) {
    char buf[kLineMax];
    va_list ap;
    va_start(ap, fmt);
    fmt_line(buf, fmt, ap);
    va_end(ap);
    return dg_logout(buf);
}

int dg_vmsgf(const char* fmt, va_list ap) {
    char buf[kLineMax];
    end_cut(buf, kLineMax, vsnprintf(buf, sizeof buf, fmt, ap));
    return dg_logout(buf);
}

int dg_msgf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vmsgf(fmt, ap);
    va_end(ap);
    return r;
}

int dg_vtrcf(const char* fmt, va_list ap) {
    char buf[kLineMax];
    fmt_line(buf, fmt, ap);
    return dg_trcout(buf);
}

int dg_trcf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vtrcf(fmt, ap);
    va_end(ap);
    return r;
}

int dg_vtrcmsgf(const char* fmt, va_list ap) {
    char buf[kLineMax];
    end_cut(buf, kLineMax, vsnprintf(buf, sizeof buf, fmt, ap));
    return dg_trcout(buf);
}

int dg_trcmsgf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vtrcmsgf(fmt, ap);
    va_end(ap);
    return r;
}

// ---- sinks ------------------------------------------------------------------

int dg_logout(const char* text) {
    if (text == nullptr) return 0;
    if (dg_pkg.loghook != nullptr) return hook_out(dg_pkg.loghook, DG_ONCE_LOGHOOK, text);
    if (fl_open(dg_pkg.logfile)) {
        if (!dg_pkg.once[DG_ONCE_LOGFILE] && dg_dbgctl.hdr1[0] != '\0') {
            file_text(dg_pkg.logfile, dg_dbgctl.hdr1);
            file_text(dg_pkg.logfile, dg_dbgctl.hdr2);
            dg_pkg.once[DG_ONCE_LOGFILE] = true;
        }
        return file_text(dg_pkg.logfile, text);
    }
    if (dg_pkg.logstdhook != nullptr) return hook_out(dg_pkg.logstdhook, DG_ONCE_LOGSTD, text);
    return dg_errout(text);
}

int dg_errout(const char* text) {
    size_t len = strlen(text), done = 0;
    while (done < len) {
        ssize_t n = write(2, text + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

int dg_trcout(const char* text) {
    if (text == nullptr) return 0;
    dg_enter();
    int result;
    bool failed = false;
    bool tofile = (dg_trcctl_live.flags & DG_TRC_NOFILE) == 0;
    if (dg_pkg.trchook != nullptr) {
        result = hook_out(dg_pkg.trchook, DG_ONCE_TRCHOOK, text);
    } else {
        tulvfl_file* f = dg_pkg.trcfile;
        if (tofile && fl_valid(f) && f->fd < 0) {
            // The trace file comes into being with the first text; a failed
            // open leaves its record pending and the text takes the fallback.
            osd_open(dg_pkg.trcpath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, &f->fd);
        }
        if (tofile && fl_open(f)) {
            if (!dg_pkg.once[DG_ONCE_TRCFILE] && dg_dbgctl.hdr1[0] != '\0') {
                for (const char* h : {dg_dbgctl.hdr1, dg_dbgctl.hdr2}) {
                    if (file_text(f, h) < 0) {
                        dg_prtclrerr();
                        failed = true;
                    }
                }
                dg_pkg.once[DG_ONCE_TRCFILE] = true;
            }
            result = file_text(f, text);
            if (result < 0) {
                dg_prtclrerr();
                failed = true;
            }
            if (failed) {
                result = -1;
                if (tulvfl_flush(f) < 0) dg_prtclrerr();
            }
        } else if (dg_pkg.trcstdhook != nullptr) {
            result = hook_out(dg_pkg.trcstdhook, DG_ONCE_TRCSTD, text);
        } else {
            result = dg_errout(text);
        }
    }
    dg_leave();
    return result;
}

void dg_sethooks(dg_hook loghook, dg_hook trchook) {
    dg_pkg.loghook = loghook;
    dg_pkg.trchook = trchook;
}

void dg_setstdhooks(dg_hook loghook, dg_hook trchook) {
    dg_pkg.logstdhook = loghook;
    dg_pkg.trcstdhook = trchook;
}

void dg_clronce() {
    for (bool& b : dg_pkg.once) b = false;
}

// ---- trace filter and dump --------------------------------------------------

int dg_trcsetbuf() {
    tulvfl_file* f = dg_pkg.trcfile;
    if (!fl_open(f)) return 0;
    int r = 0;
    if (tulvfl_flush(f) < 0) {
        dg_prtclrerr();
        r = -1;
    }
    if (tulvfl_setmode(f, TULVFL_BUFFERED, (dg_trcctl_live.flags & DG_TRC_BUFFERED) ? 1 : 0) < 0) {
        dg_prtclrerr();
        r = -1;
    }
    return r;
}

void dg_trace(int code, ...) {
    // Apply a changed buffering flag before anything is written, so the
    // text buffered under the old setting goes out first.
    if ((!dg_pkg.applied || dg_pkg.lastflags != dg_trcctl_live.flags ||
         dg_pkg.lasthook != dg_pkg.trchook) &&
        fl_open(dg_pkg.trcfile)) {
        dg_trcsetbuf();
        dg_pkg.applied = true;
        dg_pkg.lastflags = dg_trcctl_live.flags;
        dg_pkg.lasthook = dg_pkg.trchook;
    }
    int level = code < 100 ? code : code < 200 ? code - 100 : code - 200;
    if (level > dg_trcctl_live.level) return;

    va_list ap;
    va_start(ap, code);
    bool selected = false;
    // The list must end with DG_CAT_END; a bound keeps a malformed list from
    // walking the stack for ever.
    for (int i = 0; i <= DG_CAT_END; ++i) {
        int cat = va_arg(ap, int);
        if (cat == DG_CAT_END) break;
        if (cat >= 0 && cat < DG_CAT_END && (dg_trcctl_live.mask[cat / 8] & (1u << (cat % 8))) != 0)
            selected = true;
    }
    if (selected) {
        if (code >= 100 && code < 200) {
            const char* title = va_arg(ap, const char*);
            const void* data = va_arg(ap, const void*);
            int len = va_arg(ap, int);
            dg_dump(0, title, data, len);
        } else {
            const char* fmt = va_arg(ap, const char*);
            if (code >= 200)
                dg_vtrcmsgf(fmt, ap);
            else
                dg_vtrcf(fmt, ap);
        }
    }
    va_end(ap);
}

void dg_dump(int tolog, const char* title, const void* data, int len) {
    static const char hdr[] =
        " ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n";
    if (title == nullptr) title = "";
    if (tolog)
        dg_logf("               *****  %s  *****\n", title);
    else
        dg_trcf("               *****  %s  *****\n", title);
    if (data == nullptr || len <= 0) return;
    auto out = [tolog](const char* t) { return tolog ? dg_logout(t) : dg_trcout(t); };
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int off = 0; off < len; off += 16) {
        if (off % 256 == 0) out(hdr);
        char line[80];
        memset(line, ' ', 78);
        line[78] = '\n';
        line[79] = '\0';
        char lead[32];
        int n = snprintf(lead, sizeof lead, "[0x%08x]%04x:",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + off)),
                         static_cast<unsigned>(off));
        memcpy(line, lead, static_cast<size_t>(n > 19 ? 19 : n));
        for (int i = 0; i < 16 && off + i < len; ++i) {
            unsigned char b = bytes[off + i];
            int col = 20 + (i / 4) * 9 + (i % 4) * 2;
            put_num(line + col, b, 16, 2);
            char c;
            if (b >= 0xF0 && b <= 0xF9)
                c = static_cast<char>('0' + (b - 0xF0));
            else if (b < 32 || b > 126)
                c = '.';
            else
                c = static_cast<char>(b);
            line[60 + i] = c;
        }
        out(line);
    }
}

// ---- wrap writer, flush guard, closing --------------------------------------

int dg_wrapwrite(void* wrapstate, tulvfl_file* file, const void* data, int size) {
    auto* wrap = static_cast<dg_trcwrap*>(wrapstate);
    osd_fd* fd = &file->fd;
    if (size < 0) return -1;
    if (static_cast<uint64_t>(wrap->written) + static_cast<uint64_t>(size) > wrap->limit) {
        int64_t pos = osd_lseek(fd, 0, 1);
        if (pos < 0) {
            DG_SETERR(DG_ERR_GENERIC, "Could not recycle trace file.");
            return -1;
        }
        // Blank the rest of the old turn up to and including offset limit so
        // that no stale tail text is mistaken for the newest.
        static const char blanks[256] = {
#define B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define B64 B8, B8, B8, B8, B8, B8, B8, B8
            B64, B64, B64, B64
#undef B64
#undef B8
        };
        int64_t left = static_cast<int64_t>(wrap->limit) + 1 - pos;
        while (left > 0) {
            int n = left > static_cast<int64_t>(sizeof blanks) ? static_cast<int>(sizeof blanks)
                                                               : static_cast<int>(left);
            if (osd_write(fd, blanks, n) < 0) {
                DG_SETERR(DG_ERR_GENERIC, "Could not recycle trace file.");
                return -1;
            }
            left -= n;
        }
        if (osd_lseek(fd, 0, 0) < 0) {
            DG_SETERR(DG_ERR_GENERIC, "Could not recycle trace file.");
            return -1;
        }
        wrap->written = 0;
    }
    int n = osd_write(fd, data, size);
    if (n < 0) return n;
    wrap->written += static_cast<uint32_t>(n);
    return n;
}

void dg_enter() {
    ++dg_pkg.nest;
}

void dg_leave() {
    if (dg_pkg.deferflush) {
        dg_pkg.deferflush = false;
        if (fl_open(dg_pkg.trcfile) && tulvfl_flush(dg_pkg.trcfile) < 0) dg_prtclrerr();
    }
    if (dg_pkg.nest > 0) --dg_pkg.nest;
}

bool dg_inside() {
    return dg_pkg.nest != 0;
}

void dg_trcflush(int defer) {
    if (defer != 0 && dg_inside()) {
        dg_pkg.deferflush = true;
        return;
    }
    dg_enter();
    if (fl_open(dg_pkg.trcfile) && tulvfl_flush(dg_pkg.trcfile) < 0) dg_prtclrerr();
    dg_leave();
}

int dg_logflush() {
    // A command's log object never gets a descriptor; flushing it is no error.
    if (!fl_open(dg_pkg.logfile)) return 0;
    return tulvfl_flush(dg_pkg.logfile);
}

int dg_exit() {
    if (fl_open(dg_pkg.trcfile)) {
        if (tulvfl_close(dg_pkg.trcfile) < 0) {
            dg_prtclrerr();
            DG_SETERR(DG_ERR_GENERIC,
                      "Could not close local trace file during debug package exit.");
            return -1;
        }
    } else {
        // A command's objects are made without a file and may never get one.
        tulvfl_discard(dg_pkg.trcfile);
    }
    dg_pkg.trcfile = nullptr;
    dg_pkg.applied = false;
    if (fl_open(dg_pkg.logfile)) {
        if (tulvfl_close(dg_pkg.logfile) < 0) {
            dg_prtclrerr();
            DG_SETERR(DG_ERR_GENERIC, "Could not close log file during debug package exit.");
            return -1;
        }
    } else {
        tulvfl_discard(dg_pkg.logfile);
    }
    dg_pkg.logfile = nullptr;
    return 0;
}

void dg_pkgreset() {
    dg_pkg = dg_pkgstate{};
    dg_trcctl_live = dg_trcctl{};
    dg_trcwrap_live = dg_trcwrap{};
    dg_dbgctl = dg_dbgarea{};
}

// ---- signal-handler side ----------------------------------------------------

void dg_sigprep() {
    int64_t secs = 0;
    tm_walltime(&secs, nullptr);
    time_t now = static_cast<time_t>(secs);
    tm lt{};
    localtime_r(&now, &lt);
    g_sigtzoff = lt.tm_gmtoff;
}

int dg_siglog(const char* text) {
    char buf[kLineMax];
    int64_t secs = 0;
    int32_t usec = 0;
    tm_walltime(&secs, &usec);
    long day = (static_cast<long>(secs) + g_sigtzoff) % 86400;
    if (day < 0) day += 86400;
    int n = safe_prefix(buf, static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60),
                        static_cast<int>(day % 60), usec, static_cast<int>(getpid()));
    size_t pos = static_cast<size_t>(n);
    join_add(buf, sizeof buf, &pos, text != nullptr ? text : "");
    return dg_logout(buf);
}

int dg_siglogsig(int sig, const char* tail) {
    char text[128] = "Received signal(SIG=";
    char* p = text + strlen(text);
    if (sig < 0) *p++ = '-';
    p = put_num(p, sig < 0 ? 0u - static_cast<unsigned>(sig) : static_cast<unsigned>(sig), 10, 1);
    *p++ = ')';
    *p = '\0';
    size_t pos = static_cast<size_t>(p - text);
    join_add(text, sizeof text, &pos, tail != nullptr ? tail : "");
    join_add(text, sizeof text, &pos, "\n");
    return dg_siglog(text);
}

namespace {
// The files a signal exit closed. Free is not safe in a signal handler, so
// they stay allocated, and held here rather than dropped: a process that goes
// on to return from main (a sanitized instance) ends with nothing unreachable.
tulvfl_file* dg_sigclosed[2];
}  // namespace

int dg_sigexit() {
    // Buffered trace text goes out through the write path only (write and
    // lseek).
    tulvfl_file** files[] = {&dg_pkg.trcfile, &dg_pkg.logfile};
    for (size_t i = 0; i < 2; ++i) {
        tulvfl_file* f = *files[i];
        if (fl_open(f)) {
            if (f->buf != nullptr) tulvfl_flush(f);
            close(f->fd);
            f->fd = -1;
        }
        if (f != nullptr) dg_sigclosed[i] = f;
        *files[i] = nullptr;
    }
    return 0;
}
