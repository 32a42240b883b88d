// Whole-process scenarios: a temporary install root, the instance program
// tulvmd started over arrays simulated in its own process, and the commands
// run as a user would. Every process started here is stopped again when the
// environment ends, also when a test fails.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

struct e2e_instance {
    int inst = 0;
    std::string conf;       // configuration file text
    std::string simarray;   // TULVM_SIMARRAY
    std::string simfile{};  // text of the TULVM_SIMFILE file (none when empty)
    pid_t pid = -1;
};

class e2e_env {
   public:
    e2e_env();
    ~e2e_env();

    const std::string& root() const { return root_.dir(); }

    // Writes the instance's configuration into the root, starts tulvmd and
    // waits (at most 10 s) until its endpoint exists. False when it did not
    // come up (its log then says why).
    bool start(e2e_instance* in);
    // Stops the instance with SIGTERM (SIGKILL after 5 s). Its exit status,
    // or -1 when it was killed or not running.
    int stop(e2e_instance* in);
    // The instance's log text (tulvm_log.txt under the root).
    std::string instlog() const;

    // Runs a command as the user would, bound to instance inst.
    runres run(const std::string& name, const std::vector<std::string>& args, int inst,
               const std::map<std::string, std::string>& env = {}, int timeout_ms = 20000);

   private:
    tmproot root_;
    std::vector<e2e_instance*> started_;
};
