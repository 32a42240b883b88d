// Whole-process scenarios: a temporary install root, the instance program
// tulvmd started over arrays simulated in its own process, and the commands
// run as a user would. Every process started here is stopped again when the
// environment ends, also when a test fails.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

struct e2e_instance {
    int inst = 0;
    std::string conf;                // configuration file text
    std::string simarray;            // TULVM_SIMARRAY
    std::string simfile{};           // TULVM_SIMFILE text (written into the root); empty: none
    std::vector<std::string> env{};  // further NAME=value entries
    // TULVM_LOG: empty gives <root>/TULVM/log/inst<inst>; "-" sets none, so
    // the instance takes its default; any other text is used as it stands.
    std::string logdir{};
    pid_t pid = -1;
    int exitstatus = -1;  // set when the instance ended on its own during start
};

// A UDP port of 127.0.0.1 that was free a moment ago (for TULVM_MON and
// TULVM_INST lines, so that scenarios running side by side never meet).
int e2e_freeport();

// The smallest instance configuration: group G1 with device d1 (CL1-A,
// target 0, LUN 1) over the command device SIM:64034:0, its own and its
// partner's ports free ones.
std::string e2e_conf();

// Instance inst over array 64034 with d1 a P-VOL in PAIR.
e2e_instance e2e_pvolinst(int inst);

// Instance inst over array 64034 with d1 a P-VOL in PAIR, its command device
// asking for authentication (device flags 0x40, with 0x10 a configuration
// query device, the kind that reports it), the users alice (password
// "s3cret") and nobody, and TULVM_EVERYCLI so that a second user of the host
// reaches the instance too.
e2e_instance e2e_authinst(int inst);

class e2e_env;
// The command executable as uid can run it (-1: this process's user). A
// second user may not reach the build directory (a checkout below a private
// directory), so it runs a copy placed in the env's root, which the test has
// opened to it.
std::string e2e_cmdbin(e2e_env& env, int uid);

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
    // The log text of every instance started in this root (tulvm_log.txt under
    // each one's log directory), or of one instance.
    std::string instlog() const;
    std::string instlog(const e2e_instance& in) const;
    // The instance's trace text (every tulvm_<pid>_trc.txt under the root).
    std::string insttrace() const;
    // The base log directory of one instance (its log directory is the
    // tulvmlog_<host> below it, its start-up log beside that).
    std::string logbase(const e2e_instance& in) const;
    // Waits (at most ms) until text() holds part; whether it does.
    template <typename F>
    bool await(F text, const std::string& part, int ms = 10000) const;

    // Runs a command as the user would, bound to instance inst.
    runres run(const std::string& name, const std::vector<std::string>& args, int inst,
               const std::map<std::string, std::string>& env = {}, int timeout_ms = 20000);

   private:
    std::string logfiles(const std::string& prefix, const std::string& suffix) const;
    tmproot root_;
    // The processes started and not yet stopped, by process id: the records
    // of the instances may end before the environment does.
    std::vector<pid_t> running_;
};

template <typename F>
bool e2e_env::await(F text, const std::string& part, int ms) const {
    for (int waited = 0;; waited += 20) {
        if (text().find(part) != std::string::npos) return true;
        if (waited >= ms) return false;
        usleep(20000);
    }
}
