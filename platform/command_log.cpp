// The command log, its header lines and rotation, the per-host settings file
// and the per-process settings kept beside them (user-file prefix, SCSI
// inquiry time-out).
//
// The write and close paths of the command log use only open, write, fstat,
// lstat, close, rename, unlink and mkdir on texts computed beforehand, so that a
// signal handler may close the log once cmdlog_sigprep has run.
#include "platform/command_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.h"
#include "platform/identity.h"
#include "platform/install_root_trust.h"
#include "platform/instance_number.h"
#include "platform/line_tokenizer.h"
#include "platform/number_text.h"
#include "platform/os_files.h"
#include "platform/path_text.h"

namespace {

constexpr int kPathSz = 256;
constexpr char kStderrOut[] = "STDERROUT";

struct cmdlog_state {
    bool dirset;
    bool stderrout;  // the directory text is "STDERROUT"
    char dir[kPathSz];
    char logf[kPathSz];
    char oldlogf[kPathSz];
    char conf[kPathSz];
    bool authset;
    bool authrefused;
    char authpath[kPathSz];
    bool szset;
    int64_t logsz;
    bool inqset;
    int32_t inqtov;
    int fd = -1;
    bool prepared;
    bool placejudged;  // placeok holds for the root text placeroot
    bool placeok;
    std::string placeroot;
    bool openfailed;  // the last open of the log failed: its text went to standard error
};

cmdlog_state g_cl;
ctl_cmdline g_slkrec;  // line storage of slkdgfget results

// "<dir>/tulvc_<host><suffix>", without the slash after a directory that ends
// in a separator.
void compose(char* out, const char* suffix) {
    const char* dir = getcmdlogdir();
    int n = snprintf(out, kPathSz, "%s%stulvc_%s%s", dir, pathsep(dir), gethostnm(), suffix);
    // A cut name would be another file: leave it empty, so the log is
    // never opened and its text goes to standard error.
    if (n < 0 || n >= kPathSz) out[0] = '\0';
}

const char* ensure_names() {
    if (g_cl.logf[0] == '\0') {
        compose(g_cl.logf, "_log.txt");
        compose(g_cl.oldlogf, "_oldlog.txt");
        compose(g_cl.conf, ".conf");
    }
    return g_cl.logf;
}

// Closes the log; moves it to the old-log name when it has grown past limit
// (limit <= 0: never). Failures of the move leave the log growing. The size is
// that of the file this process wrote; when another command has moved the log
// meanwhile, the name bears a newer file and moving it would drop a
// generation, so the move happens only while the name still holds ours.
void close_log(int64_t limit) {
    if (g_cl.fd < 0) return;
    struct stat st {};
    int64_t size = fstat(g_cl.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    close(g_cl.fd);
    g_cl.fd = -1;
    if (limit > 0 && size > limit && g_cl.logf[0] != '\0' && g_cl.oldlogf[0] != '\0') {
        struct stat named {};
        if (lstat(g_cl.logf, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            return;
        if (rename(g_cl.logf, g_cl.oldlogf) != 0) {
            if (access(g_cl.logf, F_OK) == 0 && access(g_cl.oldlogf, F_OK) == 0) {
                unlink(g_cl.oldlogf);
                rename(g_cl.logf, g_cl.oldlogf);
            }
        }
    }
}

// Whether the log may be made where it is named. Below the install root
// only once the root is judged trusted: in a tree another user can rearrange
// the log's directory may lead anywhere, and making it would make the root
// itself when it is missing. In a trusted root the way to the log's
// directory is judged the same way, on its text as given (another user's
// link or directory there could lead the log anywhere); a refusal says so
// once on standard error. A place outside the root is the operator's own.
// Judged once per root text.
bool logplaceok() {
    const char* root = osd_rootdir();
    if (g_cl.placejudged && g_cl.placeroot == root) return g_cl.placeok;
    char real[PATH_MAX];
    rt_verdict v;
    if (rt_judge(root, real, sizeof real, &v) < 0) {
        g_cl.placeok = rt_outside(root, g_cl.dir);
    } else {
        g_cl.placeok = rt_judgeplace(root, g_cl.dir, &v) == 0;
        if (!g_cl.placeok) {
            char why[kPathSz + PATH_MAX + 160];
            rt_describeplace(&v, g_cl.dir, why, sizeof why);
            dg_errout((std::string(why) + "\n").c_str());
        }
    }
    g_cl.placejudged = true;
    g_cl.placeroot = root;
    return g_cl.placeok;
}

bool is_optword(const char* w) {
    return w[0] == '-' && w[1] != '-';
}

}  // namespace

// ---- header lines -----------------------------------------------------------

void dg_setcmdhdr(const char* text, int argc, const char* const* argv) {
    char* h1 = dg_dbgctl.hdr1;
    if (text != nullptr) {
        int n = snprintf(h1, sizeof dg_dbgctl.hdr1, "COMMAND ERROR  : EUserId for %s : %s  %s",
                         text, geteuser(), dg_curtime());
        // A cut line still ends the line, so the command line starts its own.
        if (n >= static_cast<int>(sizeof dg_dbgctl.hdr1)) h1[sizeof dg_dbgctl.hdr1 - 2] = '\n';
    } else if (strlen(h1) >= 17) {
        memcpy(h1, "COMMAND NORMAL :", 16);
        h1[16] = ' ';
    }
    if (argc <= 0 || argv == nullptr) return;

    char* h2 = dg_dbgctl.hdr2;
    constexpr int kMax = sizeof dg_dbgctl.hdr2;  // 800
    strcpy(h2, "CMDLINE : ");
    int len = 10;
    int pwpos = -1;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] != nullptr ? argv[i] : "";
        // Any word in the password position is a secret unless it is an
        // option word as the command loop groups them, so "--secret" is hidden.
        const char* w = (i == pwpos && !is_optword(a)) ? "*****" : a;
        int wl = static_cast<int>(strlen(w));
        if (len + wl + 1 >= kMax) break;
        memcpy(h2 + len, w, static_cast<size_t>(wl));
        len += wl;
        h2[len++] = ' ';
        h2[len] = '\0';
        if (strcmp(a, "-login") == 0) {
            pwpos = i + 2;
        } else if (strcmp(a, "-pkycd") == 0 || strcmp(a, "-ppassword") == 0) {
            pwpos = i + 1;
        } else if (strcmp(a, "-p") == 0 && i + 1 < argc && argv[i + 1] != nullptr &&
                   (strcmp(argv[i + 1], "password") == 0 || strcmp(argv[i + 1], "kycd") == 0)) {
            pwpos = i + 2;
        }
    }
    h2[len - 1] = '\n';
    dg_clronce();
}

// ---- command log ------------------------------------------------------------

int cmdlogwr(const char* text) {
    getcmdlogdir();
    if (g_cl.stderrout) {
        if (text != nullptr) dg_errout(text);
        return 1;
    }
    if (text == nullptr) {
        close_log(getcmdlogsz());
        return 0;
    }
    if (g_cl.fd < 0) {
        ensure_names();
        if (!logplaceok()) {
            dg_errout(text);
            return -1;
        }
        g_cl.fd = osd_openlog(g_cl.dir, g_cl.logf);
        g_cl.openfailed = g_cl.fd < 0;
        if (g_cl.fd < 0) {
            dg_errout(text);
            return -1;
        }
    }
    size_t len = strlen(text);
    while (write(g_cl.fd, text, len) < 0 && errno == EINTR) {
    }
    return 1;
}

bool cmdlog_tostderr() {
    getcmdlogdir();
    if (g_cl.stderrout) return true;
    return g_cl.fd < 0 && (g_cl.openfailed || !logplaceok());
}

void cmdlog_sigprep() {
    getcmdlogdir();
    ensure_names();
    getcmdlogsz();
    g_cl.prepared = true;
}

int cmdlog_sigclose() {
    if (g_cl.stderrout) return 0;
    close_log(g_cl.prepared && g_cl.szset ? g_cl.logsz : 0);
    return 0;
}

void cmdlog_reset() {
    if (g_cl.fd >= 0) close(g_cl.fd);
    g_cl = cmdlog_state{};
}

// ---- names and settings -----------------------------------------------------

const char* getcmdlogdir() {
    if (!g_cl.dirset) {
        char base[kPathSz];
        const char* env = envstr(getenv("TULVC_LOG"));
        if (env != nullptr)
            snprintf(base, sizeof base, "%s", env);
        else if (chk_tulvminst())
            snprintf(base, sizeof base, "%s%d", "/TULVM/log", get_tulvminst(0));
        else
            snprintf(base, sizeof base, "%s", "/TULVM/log");
        const char* r = osd_rootpath(base);
        snprintf(g_cl.dir, sizeof g_cl.dir, "%s", r != nullptr ? r : base);
        g_cl.stderrout = strcmp(g_cl.dir, kStderrOut) == 0;
        g_cl.dirset = true;
    }
    return g_cl.dir;
}

const char* getcmdlogf() {
    return ensure_names();
}

const char* getcmdoldlogf() {
    ensure_names();
    return g_cl.oldlogf;
}

const char* getcmdconf() {
    ensure_names();
    return g_cl.conf;
}

const char* slkdgfget(int mode, const char* path, const char* key) {
    if (path == nullptr || key == nullptr) return nullptr;
    FILE* fp = fopen(path, "r");
    if (fp == nullptr) return nullptr;
    size_t klen = strlen(key);
    const char* found = nullptr;
    while (found == nullptr && fgetargs(fp, "slkdgfget", &g_slkrec) != nullptr) {
        if (g_slkrec.argc < 2 || g_slkrec.argv[1][0] == '#') continue;
        for (int i = 1; i < g_slkrec.argc && found == nullptr; ++i) {
            const char* w = g_slkrec.argv[i];
            if (mode == 0) {
                if (strncmp(w, key, klen) == 0 && w[klen] == '=') found = w + klen + 1;
            } else if (strcmp(w, key) == 0) {
                found = w;
            }
        }
    }
    fclose(fp);
    return found;
}

int chkcmdconf(const char* cmd, int code) {
    char token[300];
    snprintf(token, sizeof token, "%s=%d", cmd != nullptr ? cmd : "", code);
    return slkdgfget(1, getcmdconf(), token) == nullptr ? 1 : 0;
}

int64_t getcmdlogsz() {
    if (!g_cl.szset) {
        g_cl.logsz = 0;
        const char* v = envstr(getenv("TULVC_LOGSZ"));
        if (v == nullptr) v = slkdgfget(0, getcmdconf(), "TULVC_LOGSZ");
        if (v != nullptr) {
            int32_t kb = strtol_h(v, 10);
            if (kb > 0) g_cl.logsz = static_cast<int64_t>(kb) * 1024;
        }
        g_cl.szset = true;
    }
    return g_cl.logsz;
}

const char* getauthpath() {
    if (!g_cl.authset) {
        g_cl.authset = true;
        char dir[kPathSz];
        const char* r = osd_rootpath("/TULVM/usr/var");
        snprintf(dir, sizeof dir, "%s", r != nullptr ? r : "/TULVM/usr/var");
        const char* user = *getusrname(0);
        const char* uid = envstr(getenv("TULVC_AUTH_UID"));
        if (uid != nullptr) {
            // The uid becomes part of a file name: it must not lead elsewhere.
            if (strchr(uid, '/') != nullptr || strchr(uid, '\\') != nullptr ||
                strstr(uid, "..") != nullptr) {
                g_cl.authrefused = true;
                dg_logf("ERROR: TULVC_AUTH_UID '%s' refused: it must not hold '/', '\\' or '..'.\n",
                        uid);
            } else {
                if (snprintf(g_cl.authpath, sizeof g_cl.authpath, "%s/%s_%s_%s", dir, gethostnm(),
                             user, uid) >= kPathSz)
                    g_cl.authrefused = true;
            }
        } else {
            if (snprintf(g_cl.authpath, sizeof g_cl.authpath, "%s/%s_%s", dir, gethostnm(), user) >=
                kPathSz)
                g_cl.authrefused = true;
        }
    }
    return g_cl.authrefused ? nullptr : g_cl.authpath;
}

int32_t getinqtov() {
    if (!g_cl.inqset) {
        const char* v = envstr(getenv("TULVCM_INQ_TOV"));
        g_cl.inqtov = v != nullptr ? static_cast<int32_t>(atol(v)) : 2000;
        g_cl.inqset = true;
    }
    return g_cl.inqtov;
}
