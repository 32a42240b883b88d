// An arraysim program run for a test: started with its arguments in an
// install root, its device lines read ("IPCMD-<address>-<port>-<n> <serial>
// <ldev>"), stopped with SIGTERM (SIGKILL after 5 s) when the object ends,
// also when a test fails. Control lines go through `arraysim -ctl`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct asimproc_dev {
    std::string name;  // IPCMD-127.0.0.1-<port>-<n>
    long serial = 0;
    long ldev = 0;
    int port = 0;
};

class asimproc {
   public:
    // Starts arraysim with args (e.g. {"-a", "64034:0"}) under root and waits
    // (at most 10 s) for ndevs device lines (-1: one per -a argument). ok()
    // tells whether it came up.
    asimproc(const std::string& root, const std::vector<std::string>& args, int ndevs = -1);
    ~asimproc();
    asimproc(const asimproc&) = delete;
    asimproc& operator=(const asimproc&) = delete;

    bool ok() const { return ok_; }
    const std::vector<asimproc_dev>& devs() const { return devs_; }
    // The device line of an array serial and unit, or null.
    const asimproc_dev* dev(long serial, int unit) const;
    // Sends a control line to array serial: the exit status of `arraysim
    // -ctl` (0 ok, 1 error, 2 no answer); the answer text in *reply.
    int ctl(long serial, const std::string& line, std::string* reply = nullptr) const;
    // Data bytes 0-151 of every suspend (SUSPPAIR, code 18) array serial
    // served since its last "served", in order; the served log starts again.
    std::vector<std::vector<uint8_t>> suspends(long serial) const;
    // Stops it now: its exit status, or -1 when it had to be killed.
    int stop();
    pid_t pid() const { return pid_; }

   private:
    std::string root_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::vector<asimproc_dev> devs_;
};
