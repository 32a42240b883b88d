// Child programs on a pipe (see child_pipe.h).
#include "platform/child_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/debug_log.h"

// Runs a child program with its standard output on a pipe and turns that output into bytes or
// word-split lines. pipe_spawn hands out a pid and a heap-allocated reader, pipe_getc refills the
// reader's buffer through fill, and pipe_getargv builds its lines from pipe_getc. pipe_close ends
// each successful spawn: it frees the reader and reaps the child.
extern char** environ;

// Called twice: first with a null target to size the array, then to fill it. The environment must
// not grow in between. With 3 entries and 2 extras it returns 6. Only pointers are copied.
int pipe_envmerge(const char* const* extra, const char** target) {
    int n = 0;
    for (char** e = environ; e && *e; ++e) {
        if (target) target[n] = *e;
        ++n;
    }
    for (const char* const* e = extra; e && *e; ++e) {
        if (target) target[n] = *e;
        ++n;
    }
    if (target) target[n] = nullptr;
    return n + 1;
}

pipe_reader* pipe_spawn(pid_t* pid, const char* const* argv, const char* const* extraenv,
                        const char*) {
    *pid = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        DG_SETERR(DG_ERR_SYSCALL, "#CreatePipe", "pipe_spawn: '%s' .", argv[0]);
        dg_prtclrerr();
        return nullptr;
    }
    std::vector<const char*> env;
    if (extraenv != nullptr) {
        env.resize(static_cast<size_t>(pipe_envmerge(extraenv, nullptr)));
        pipe_envmerge(extraenv, env.data());
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 leaves descriptor 1 open across the exec, while O_CLOEXEC drops the original pipe ends
    // in the child.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t child = -1;
    int rc = posix_spawnp(&child, argv[0], &fa, nullptr, const_cast<char* const*>(argv),
                          extraenv ? const_cast<char* const*>(env.data()) : environ);
    // The parent's write end must be closed too, or reading would never reach the end of the
    // output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        if (rc != ENOENT) {
            // posix_spawnp returns its error number instead of setting errno, so it is stored
            // there before the error is recorded.
            errno = rc;
            DG_SETERR(DG_ERR_SYSCALL, "#CreateProcess", "pipe_spawn: '%s' .", argv[0]);
            dg_prtclrerr();
        }
        return nullptr;
    }
    *pid = child;
    auto* r = static_cast<pipe_reader*>(std::calloc(1, sizeof(pipe_reader)));
    if (r == nullptr) {
        ::close(fds[0]);
        return nullptr;
    }
    r->fd = fds[0];
    // Equal positions mean an empty buffer, so the first pipe_getc reads.
    r->pos = r->limit = 1;
    return r;
}

namespace {

// Reads behind from (buffer index) up to the end of the buffer. Bytes read;
// 0 at the end, -1 on an error (r->err).
int fill(pipe_reader* r, int from) {
    for (;;) {
        ssize_t n = ::read(r->fd, r->buf + from, static_cast<size_t>(PIPE_BUFSZ + 1 - from));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        r->err = errno;
        return -1;
    }
}

}  // namespace

int pipe_getc(pipe_reader* r) {
    if (r->pos >= r->limit) {
        int n = fill(r, 1);
        if (n <= 0) return -1;
        r->pos = 1;
        r->limit = 1 + n;
    }
    if (r->buf[r->pos] == '\r') {
        if (r->pos == r->limit - 1) {
            // The carriage return ends this chunk: carry it in front of the
            // next one to see whether a line feed follows.
            r->buf[0] = '\r';
            int n = fill(r, 1);
            if (n <= 0) {
                // The lone carriage return is consumed, so the next call reads again.
                r->pos = r->limit;
                return '\r';
            }
            r->pos = 0;
            r->limit = 1 + n;
        }
        // The index stays below limit: the return is either not the last byte, or sits at 0 with
        // at least one new byte behind it.
        if (r->buf[r->pos + 1] == '\n') ++r->pos;
    }
    return r->buf[r->pos++];
}

pipe_words* pipe_getargv(pipe_reader* r, const char* name, pipe_words* w) {
    int c = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r->err = 0;
        w->word[0] = const_cast<char*>(name);
        w->count = 1;
        int at = 1;
        bool sep = true;
        while (w->count < PIPE_MAXWORDS && at < PIPE_LINESZ - 1) {
            c = pipe_getc(r);
            if (c == '\n' || c == -1) break;
            if (c == ' ' || c == '\t') {
                w->line[at++] = '\0';
                sep = true;
                continue;
            }
            // A word starts only after a separator, so runs of blanks give no empty words.
            if (sep) w->word[w->count++] = &w->line[at];
            sep = false;
            w->line[at++] = static_cast<char>(c);
        }
        w->line[at] = '\0';
        if (r->err == 0) return c == -1 ? nullptr : w;
    }
    // The same read failed twice: the output is not read any further.
    errno = r->err;
    DG_SETERR(DG_ERR_SYSCALL, "read", "pipe_getargv: '%s' .", name);
    dg_prtclrerr();
    return nullptr;
}

// Closing the read end before waiting keeps a child blocked on a full pipe from hanging the wait.
// A child killed by signal 9 gives 137.
int pipe_close(pid_t pid, pipe_reader* r) {
    if (r != nullptr) {
        ::close(r->fd);
        std::free(r);
    }
    int st = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int pipe_run(const char* const* argv) {
    pid_t pid;
    pipe_reader* r = pipe_spawn(&pid, argv, nullptr, "rt");
    int rc = -1;
    if (r != nullptr) {
        while (pipe_getc(r) != -1) {
        }
        rc = pipe_close(pid, r);
    }
    errno = 0;
    return rc;
}
