// Standard error (file descriptor 2) of the code under test:
//
//   std::string err = errcap_run([] { ctl_errf("x\n"); });   // err == "x\n"
//   errcap_quiet([] { noisy(); });                           // nothing shown
//
// stdio's stderr is flushed before and after, and descriptor 2 is always put
// back.
#pragma once

#include <functional>
#include <string>

// Runs fn with descriptor 2 on a temporary file (removed afterwards);
// returns what was written there.
std::string errcap_run(const std::function<void()>& fn);

// The same for standard output (descriptor 1).
std::string outcap_run(const std::function<void()>& fn);

// Runs fn with descriptor 2 on /dev/null.
void errcap_quiet(const std::function<void()>& fn);
