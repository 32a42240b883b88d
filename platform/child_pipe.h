// Child programs with their standard output on a pipe: start one with an
// argument vector (never through a shell), read its output byte by byte or a
// line at a time split into words, and wait for it. The mount table no
// longer needs a child (platform/mount_table.h reads the kernel's table);
// these services stay for other callers.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum : int {
    PIPE_BUFSZ = 4096,
    PIPE_MAXWORDS = 100,
    PIPE_LINESZ = 25600,
};

// One running child's output. Allocated by pipe_spawn, freed by pipe_close.
struct pipe_reader {
    int fd;
    int32_t pos;
    int32_t limit;
    int err;                            // errno of the last failed read, 0 none
    unsigned char buf[PIPE_BUFSZ + 1];  // buf[0]: room for a carried carriage return
};

// A line split into words (the caller's). word[0] is the caller's name.
struct pipe_words {
    int32_t count;
    char* word[PIPE_MAXWORDS];
    char line[PIPE_LINESZ];
};

// Starts argv[0] (searched in PATH) with argv; its standard output is the
// pipe, standard input and error are this process's. extraenv (null-ended,
// may be null) is added behind the current environment. *pid is the child,
// or -1 when it could not be started. The reader, or null (a failure other
// than a missing program is recorded and reported). mode is not interpreted.
pipe_reader* pipe_spawn(pid_t* pid, const char* const* argv, const char* const* extraenv,
                        const char* mode);
// The next byte (0..255), a carriage return followed by a line feed counting
// as one line feed; -1 at the end of the output or on a read error (r->err).
int pipe_getc(pipe_reader* r);
// Reads one line and splits it at blanks and tabs into w (word 0 = name).
// A line longer than the record or of more than 99 words ends there; its
// rest comes back as the next line. A read error makes it read the line once
// more; a second one is reported and gives null. Null at the end of the
// output too.
pipe_words* pipe_getargv(pipe_reader* r, const char* name, pipe_words* w);
// Waits for the child, closes the pipe and frees the reader. The child's
// exit status, or -1 when the wait fails.
int pipe_close(pid_t pid, pipe_reader* r);
// Runs argv to its end, discarding its output: the exit status, or -1 when
// it cannot be started. errno is 0 on return.
int pipe_run(const char* const* argv);
// Counts (and with target, copies) the current environment's entries
// followed by the extra ones and a null entry; the count with the null.
int pipe_envmerge(const char* const* extra, const char** target);
