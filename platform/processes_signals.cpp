// Processes, signals and the environment on Linux.
//
// The handlers installed here and the core handler run with only
// async-signal-safe calls (sigaction, chdir, access, mkdir, lstat, abort); everything
// they need as text is composed by setsigs beforehand.
#include "platform/processes_signals.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock_timers.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/os_files.h"

extern char** environ;

namespace {

constexpr int kNChild = 5;
constexpr int kTermSigs[] = {SIGTERM, SIGINT};
constexpr int kFatalSigs[] = {SIGILL, SIGFPE, SIGSEGV};

struct stulvmp_state {
    pid_t child[kNChild];
    volatile sig_atomic_t coreflag;
    bool nocmread;
    bool nocm;
    char corename[256];  // "core_<host>_<pid>", composed by setsigs
    char curlog[4096];   // <root>/TULVM/log/curlog[<N>]
};

stulvmp_state g_mp;

void prep_core() {
    snprintf(g_mp.corename, sizeof g_mp.corename, "core_%s_%d", gethostnm(), getprocid());
    char def[32];
    getcurlogdir(def, sizeof def);
    const char* r = osd_rootpath(def);
    snprintf(g_mp.curlog, sizeof g_mp.curlog, "%s", r != nullptr ? r : def);
}

int install(int sig, os_sighandler handler, os_sighandler* prev) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = handler != nullptr ? handler : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    int r = sigaction(sig, &sa, &old);
    if (prev != nullptr) {
        *prev = (r == 0 && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) ? old.sa_handler
                                                                                   : nullptr;
    }
    return 0;
}

int setall(os_sighandler term, os_sighandler fatal) {
    for (int s : kTermSigs) install(s, term, nullptr);
    for (int s : kFatalSigs) install(s, fatal, nullptr);
    if (fatal == sigcore) g_mp.coreflag = 1;
    return 0;
}

}  // namespace

// ---- commands and children ----------------------------------------------------

int os_system(const char* text) {
    if (text == nullptr) return 1;
    // The command's own result decides, not the error number left behind by
    // whatever ran before: fork, exec and wait are checked one by one.
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t w = -1;
    if (pid > 0) {
        do {
            w = waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
    }
    if (pid < 0 || w < 0) {
        DG_SETERR(DG_ERR_SYSCALL, "system()", "%s", text);
        dg_prtclrerr();
        return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

pid_t spawnchild(const char* path, char* const argv[]) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) snprintf(cwd, sizeof cwd, "%s", "unknown");
    const char* arg0 = (argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
    dg_logf("_spawnvp() %s using %s [CWD=%s]\n", arg0, path != nullptr ? path : "", cwd);
    if (path == nullptr || argv == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, path, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

pid_t execchild(char* const argv[]) {
    umask(0);
    if (osd_chdir(osd_rootpath(nullptr)) != 0) dg_discarderr();
    const char* cwd = envstr(getenv("TULVM_EXECCWD"));
    if (cwd != nullptr) osd_chdir(cwd);
    const char* path = envstr(getenv("TULVM_EXECPATH"));
    pid_t pid = -1;
    if (path != nullptr) {
        pid = spawnchild(path, argv);
    } else {
        errno = ENOENT;
    }
    if (pid < 0) {
        int err = errno;
        dg_msgf("Unable to fork and exec child process:%d\n", err);
        errno = err;
        DG_SETERR(DG_ERR_SYSCALL, "_spawnvp", "Could not execute program '%s'.",
                  path != nullptr ? path : "");
        dg_prtclrerr();
        return -1;
    }
    return pid;
}

int stdionull() {
    int fd;
    do {
        fd = open("/dev/null", O_RDWR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    for (int target = 0; target <= 2; ++target) {
        if (fd != target) dup2(fd, target);
    }
    if (fd > 2) close(fd);
    errno = 0;
    return 0;
}

int childreg(pid_t pid) {
    if (pid == 0) return -1;
    for (pid_t& slot : g_mp.child) {
        if (slot == 0) {
            slot = pid;
            return 0;
        }
    }
    return -1;
}

void childunreg(pid_t pid) {
    if (pid == 0) return;
    for (pid_t& slot : g_mp.child) {
        if (slot == pid) {
            slot = 0;
            return;
        }
    }
}

int childwait(pid_t pid) {
    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return 3;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return 3;
    return 4;
}

int childalive(pid_t pid) {
    if (pid <= 0) return 0;
    // WNOWAIT leaves an ended child to childwait, which reads its status.
    siginfo_t info{};
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return 0;
    return info.si_pid == 0 ? 1 : 0;
}

int nocmmode() {
    if (!g_mp.nocmread) {
        g_mp.nocm = getenv("TULVMGR_NOCM") != nullptr;
        g_mp.nocmread = true;
    }
    return g_mp.nocm ? 1 : 0;
}

int os_setenv(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        DG_SETERR(DG_ERR_SYSTEM, "NULL parameter.");
        return -1;
    }
    // setenv copies both texts, so nothing is handed over to the environment
    // and an empty value still sets the variable. It refuses a name that
    // cannot be one (empty, or holding '=') itself, with EINVAL.
    if (setenv(name, value, 1) != 0) {
        if (errno == ENOMEM) {
            DG_SETERR(DG_ERR_SYSTEM, "Memory failure.");
        } else {
            DG_SETERR(DG_ERR_SYSCALL, "putenv", "Could not set environment variable '%s'.", name);
        }
        return -1;
    }
    return 0;
}

// ---- signals ------------------------------------------------------------------

int setsignal(int sig, os_sighandler handler, os_sighandler* prev) {
    return install(sig, handler, prev);
}

void sigact_init(sigact_rec* rec, os_sighandler handler, int) {
    if (rec != nullptr) rec->handler = handler;
}

int sigact_set(int sig, const sigact_rec* rec, os_sighandler* prev) {
    return install(sig, rec != nullptr ? rec->handler : nullptr, prev);
}

int setsigs(os_sighandler term, os_sighandler, os_sighandler fatal) {
    // Whatever a handler will need as text is composed now, outside it.
    dg_sigprep();
    cmdlog_sigprep();
    prep_core();
    return setall(term, fatal);
}

int resetsigs(os_sighandler term, os_sighandler, os_sighandler fatal) {
    // Called from handlers: only sigaction below.
    return setall(term, fatal);
}

void sigcore(int) {
    if (g_mp.coreflag) {
        setall(nullptr, nullptr);
        // The directory belongs in the base log directory: the one the open
        // log lies in (judged at start), else the default one; when that
        // cannot be reached (and made) it is left out rather than dropped into
        // whatever directory the process happened to run in. The default is
        // not touched while a log directory is known, as it was never judged
        // when the log base is named elsewhere.
        if (dg_dbgctl.logdir[0] == '\0' || chdir(dg_dbgctl.logdir) != 0) {
            if (chdir(g_mp.curlog) != 0) {
                osd_mkdirq(g_mp.curlog, 0755);
                if (chdir(g_mp.curlog) != 0) abort();
            }
        } else if (chdir("..") != 0) {
            abort();
        }
        if (g_mp.corename[0] != '\0') {
            // Enter only a directory made here (or our own real directory):
            // a planted symbolic link must not choose where the core lands.
            bool made = mkdir(g_mp.corename, 0755) == 0;
            struct stat st {};
            if (made ||
                (lstat(g_mp.corename, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())) {
                (void)!chdir(g_mp.corename);
            }
        }
    }
    abort();
}

void dbgwait(int) {
    for (;;) {
        dg_msgf("%d:debug\n", getmypid());
        tm_sleep(1000);
    }
}

void os_assertfail(const char* cond, int line, const char* file) {
    dg_msgf("Assert (%s) failed at line %d in file %s\n", cond != nullptr ? cond : "", line,
            file != nullptr ? file : "");
    dg_evtlog(DG_EVT_ERROR, "[TULVM_004] Fatal TULVM internal error: tulvm assert failure\n");
    dbgwait(0);
}

void stulvmp_reset() {
    g_mp = stulvmp_state{};
}

const char* stulvmp_corename() {
    return g_mp.corename;
}
