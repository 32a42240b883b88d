#include "tests/support/files.h"

#include <sys/stat.h>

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
