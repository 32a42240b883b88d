// Identity of this process: version record and banner, host, user, process id
// and the instance's start-up log.
#include "platform/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/instance_number.h"
#include "platform/os_files.h"
#include "platform/path_text.h"

namespace {

// Answers who this process is and writes its start-up log. The texts and the process id are worked
// out on first request and kept in g_id, where an empty string or a zero id means not yet known.
// The banner and the start line are put together from these getters, so printing them also fills
// the caches. The log path is built from the directory and the host name, and mgrlogwr opens the
// file on the first write and keeps the descriptor until it gets a null text or tulvid_reset runs.
constexpr verrec kOwnVersion = {1, 49, 3, 1};
constexpr const char* kProduct = "Zentrava for WindowsNT/x64";
constexpr const char* kModel = "Zentrava/WindowsNT/x64";
constexpr const char* kRelTypes[] = {"Alpha", "Beta", "Sample", "Production(GA)"};

struct tulvid_state {
    char verstr[64];
    char host[200];
    char user[40];
    int32_t pid;
    char username[100];
    char* usernamep;
    char mgrlogdir[256];
    char mgrlogf[256];
    int mgrfd;
};
// The descriptor starts at -1 because 0 is a valid one.
tulvid_state g_id = {{}, {}, {}, 0, {}, nullptr, {}, {}, -1};

}  // namespace

const verrec* getverrec() {
    return &kOwnVersion;
}

int chkverrec(const void* rec) {
    if (rec == nullptr) return 0;
    return std::memcmp(rec, &kOwnVersion, sizeof(kOwnVersion)) == 0 ? 1 : 0;
}

verrec* cpverrec(verrec* dst) {
    if (dst != nullptr) *dst = kOwnVersion;
    return dst;
}

char* fmtverrec(char* dst, const verrec* rec) {
    if (dst == nullptr || rec == nullptr) return dst;
    // 24 bytes fit even the largest fields: four numbers of up to 5 digits, three separators and
    // the NUL.
    std::snprintf(dst, 24, "%02d-%02d-%02d/%02d", rec->major, rec->minor, rec->reltype,
                  rec->revision);
    return dst;
}

const char* getverstr() {
    if (g_id.verstr[0] == '\0') fmtverrec(g_id.verstr, &kOwnVersion);
    return g_id.verstr;
}

const char* getmodel() {
    return kModel;
}

const char* getreltype(int reltype) {
    return (reltype >= 0 && reltype < 4) ? kRelTypes[reltype] : "";
}

void dg_prtver(const verrec* rec) {
    // Null selects the program's own record, so the release line below can read rec without a
    // check.
    if (rec == nullptr) rec = &kOwnVersion;
    char text[24];
    fmtverrec(text, rec);
    dg_msgf("P.P.   : %s\n", kProduct);
    dg_msgf("Model  : %s\n", kModel);
    dg_msgf("Ver&Rev: %s\n", text);
    dg_msgf("Release: %s\n\n", getreltype(rec->reltype));
}

void dg_prtid() {
    dg_msgf("   Host: %s\n", gethostnm());
    dg_msgf("EUserId: %s\n", geteuser());
    dg_msgf("Process: %d\n\n", getmypid());
}

int fmtstartline(char* dst, int size) {
    const char* now = dg_curtime();
    // The time text ends in its own newline; the line adds one more.
    return std::snprintf(dst, static_cast<size_t>(size), "TULVM(%s %d) started by %s on %s\n",
                         gethostnm(), getmypid(), geteuser(), now != nullptr ? now : "\n");
}

void dg_prtstart() {
    dg_msgf("\n");
    dg_prtver(&kOwnVersion);
    char line[512];
    fmtstartline(line, sizeof line);
    dg_msgf("%s", line);
}

const char* gethostnm() {
    if (g_id.host[0] == '\0') {
        char name[200] = {};
        if (gethostname(name, sizeof(name)) != 0) name[0] = '\0';
        // gethostname may cut a long name without ending it, so the last byte is set by hand.
        name[sizeof(name) - 1] = '\0';
        fmthostnm(g_id.host, sizeof(g_id.host), name);
    }
    return g_id.host;
}

void fmthostnm(char* dst, int size, const char* raw) {
    if (dst == nullptr || size <= 0) return;
    if (raw == nullptr) raw = "";
    // Counts the characters before the first '.': "alpha.site" gives 5 and so "alpha", while an
    // empty name or one starting with '.' gives 0 and becomes "Unknown".
    size_t n = std::strcspn(raw, ".");
    if (n == 0) {
        std::snprintf(dst, static_cast<size_t>(size), "%s", "Unknown");
    } else {
        std::snprintf(dst, static_cast<size_t>(size), "%.*s", static_cast<int>(n), raw);
    }
}

const char* geteuser() {
    if (g_id.user[0] == '\0') {
        // The longest names are cut to fit the field.
        std::snprintf(g_id.user, sizeof(g_id.user), "%s (%d)", *getusrname(0), 0);
    }
    return g_id.user;
}

int32_t getmypid() {
    if (g_id.pid == 0) g_id.pid = getprocid();
    return g_id.pid;
}

int32_t getprocid() {
    // Widened to 64 bits so that negating even the smallest 32-bit value cannot overflow.
    int64_t pid = static_cast<int64_t>(static_cast<int32_t>(getpid()));
    return static_cast<int32_t>(pid < 0 ? -pid : pid);
}

char** getusrname(int) {
    // Cleared first, so that a failed look-up returns "" and not the name of an earlier call.
    g_id.username[0] = '\0';
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[1024];
    // getpwuid_r also returns 0 when there is no such user; only a non-null res means an entry was
    // found.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &res) == 0 && res != nullptr &&
        res->pw_name != nullptr) {
        std::snprintf(g_id.username, sizeof(g_id.username), "%s", res->pw_name);
    }
    g_id.usernamep = g_id.username;
    return &g_id.usernamep;
}

const char* envstr(const char* text) {
    return text;
}

const char* msgstr(const char* text) {
    return text;
}

void getcurlogdir(char* out, size_t size) {
    if (chk_tulvminst())
        std::snprintf(out, size, "/TULVM/log/curlog%d", get_tulvminst(0));
    else
        std::snprintf(out, size, "%s", "/TULVM/log/curlog");
}

const char* getmgrlogdir() {
    if (g_id.mgrlogdir[0] == '\0') {
        // The longest default, 17 characters and a number of up to 11, fits with its NUL.
        char def[32];
        getcurlogdir(def, sizeof def);
        const char* env = envstr(std::getenv("TULVM_LOG"));
        const char* dir = osd_rootpath(env != nullptr ? env : def);
        // A null path is stored as "", which counts as not cached, so the next call tries again.
        std::snprintf(g_id.mgrlogdir, sizeof(g_id.mgrlogdir), "%s", dir != nullptr ? dir : "");
    }
    return g_id.mgrlogdir;
}

const char* getmgrlogf() {
    if (g_id.mgrlogf[0] == '\0') {
        const char* dir = getmgrlogdir();
        int n = std::snprintf(g_id.mgrlogf, sizeof(g_id.mgrlogf), "%s%stulvm_%s_log.txt", dir,
                              pathsep(dir), gethostnm());
        // A cut name would be another file: leave it empty, so nothing opens it.
        if (n < 0 || n >= static_cast<int>(sizeof(g_id.mgrlogf))) g_id.mgrlogf[0] = '\0';
    }
    return g_id.mgrlogf;
}

int mgrlogwr(const char* text) {
    if (g_id.mgrfd < 0) {
        int fd = osd_openlog(getmgrlogdir(), getmgrlogf());
        // mgrfd stays negative after a failure, so the next write attempts to open the log again.
        if (fd < 0) return -1;
        g_id.mgrfd = fd;
    }
    if (text == nullptr) {
        close(g_id.mgrfd);
        // Marks the log as closed; a later write then opens it anew instead of using a stale
        // descriptor.
        g_id.mgrfd = -1;
        return 0;
    }
    size_t len = std::strlen(text);
    ssize_t n = write(g_id.mgrfd, text, len);
    (void)n;  // the start-up log is best effort; a short write is not retried
    return 1;
}

void tulvid_reset() {
    // Must come before the assignment, which overwrites the only copy of the descriptor.
    if (g_id.mgrfd >= 0) close(g_id.mgrfd);
    g_id = tulvid_state{{}, {}, {}, 0, {}, nullptr, {}, {}, -1};
}
