/*
 * Small file helpers for checking results on disk; a failure shows only as an empty, false or
 * unchanged result.
 */
#include "tests/support/files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string files_slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool files_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string files_fromcwd(const std::string& path) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    std::string up;
    // One "../" per directory: from /a/b, /x becomes ../../x; the root itself adds none and gives
    // ./x.
    for (const char* c = cwd; *c != '\0'; ++c)
        if (*c == '/' && c[1] != '\0') up += "../";
    return (up.empty() ? "./" : up) + path.substr(1);
}
