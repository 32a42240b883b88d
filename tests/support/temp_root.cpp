// Temporary install root for tests (see tmproot.h).
#include "tests/support/temp_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    // FTW_PHYS reports a link as FTW_SL: the link goes, its target stays.
    int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
    return rc == 0 ? 0 : 1;
}
}  // namespace

int tmproot_rmtree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 0 : -1;
    // Make every directory writable first, so a test that took rights away
    // still leaves nothing behind.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat* s, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DNR) chmod(p, (s->st_mode & 07777) | S_IRWXU);
            return 0;
        },
        32, FTW_PHYS);
    return nftw(path.c_str(), remove_entry, 32, FTW_PHYS | FTW_DEPTH) == 0 ? 0 : -1;
}

tmproot::tmproot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tulvt.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return;
    dir_ = buf.data();
    mkdir((dir_ + "/TULVM").c_str(), 0755);
    const char* old = std::getenv("TULVM_ROOT");
    if (old != nullptr) {
        had_saved_ = true;
        saved_ = old;
    }
    setenv("TULVM_ROOT", dir_.c_str(), 1);
}

tmproot::~tmproot() {
    if (had_saved_) {
        setenv("TULVM_ROOT", saved_.c_str(), 1);
    } else {
        unsetenv("TULVM_ROOT");
    }
    if (!dir_.empty()) tmproot_rmtree(dir_);
}

std::string tmproot::path(const std::string& rel) const {
    return dir_ + "/" + rel;
}
