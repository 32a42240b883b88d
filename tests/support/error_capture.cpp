#include "tests/support/error_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/files.h"

namespace {

// Runs fn with descriptor 2 on fd (closed afterwards).
void redirected(int fd, const std::function<void()>& fn) {
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    close(fd);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

}  // namespace

std::string errcap_run(const std::function<void()>& fn) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/errcapXXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        fn();
        return "<no capture file>";
    }
    redirected(fd, fn);
    std::string s = files_slurp(path);
    unlink(path.c_str());
    return s;
}

void errcap_quiet(const std::function<void()>& fn) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        fn();
        return;
    }
    redirected(fd, fn);
}
