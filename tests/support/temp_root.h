// A temporary install root for tests: creates a fresh directory (mkdtemp under
// $TMPDIR or /tmp) with TULVM/ inside it, points TULVM_ROOT at it for the
// object's life, and at the end restores the previous TULVM_ROOT and removes
// the whole tree without following symbolic links.
//
//   tmproot root;                          // <tmp>/tulvt.XXXXXX/TULVM exists
//   std::string log = root.path("TULVM/log");
#pragma once

#include <string>

struct tmproot {
    tmproot();
    ~tmproot();
    tmproot(const tmproot&) = delete;
    tmproot& operator=(const tmproot&) = delete;

    const std::string& dir() const { return dir_; }  // the root, no trailing '/'
    std::string path(const std::string& rel) const;  // dir() + "/" + rel
    bool ok() const { return !dir_.empty(); }

   private:
    std::string dir_;
    std::string saved_;
    bool had_saved_ = false;
};

// Removes path and everything below it without following symbolic links.
// Returns 0, or -1 when something could not be removed.
int tmproot_rmtree(const std::string& path);
