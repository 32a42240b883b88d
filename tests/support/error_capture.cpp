/*
 * Captures or silences what a function writes to a standard descriptor by pointing that descriptor
 * elsewhere while it runs. Since the descriptor itself is switched, direct write calls are caught
 * as well as stdio output.
 */
#include "tests/support/error_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/files.h"

namespace {

// Runs fn with descriptor target (1 or 2) on fd (closed afterwards).
void redirected(int target, int fd, const std::function<void()>& fn) {
    // Text buffered earlier must go to the old target; the flush after fn likewise keeps its text
    // from reaching the restored one.
    fflush(stdout);
    fflush(stderr);
    int saved = dup(target);
    dup2(fd, target);
    close(fd);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(saved, target);
    close(saved);
}

std::string captured(int target, const std::function<void()>& fn) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/errcapXXXXXX";
    // mkstemp puts the real name into path, which the read and unlink below use.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        fn();
        return "<no capture file>";
    }
    redirected(target, fd, fn);
    std::string s = files_slurp(path);
    unlink(path.c_str());
    return s;
}

}  // namespace

std::string errcap_run(const std::function<void()>& fn) {
    return captured(2, fn);
}

std::string outcap_run(const std::function<void()>& fn) {
    return captured(1, fn);
}

void errcap_quiet(const std::function<void()>& fn) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        fn();
        return;
    }
    redirected(2, fd, fn);
}
