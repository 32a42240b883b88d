// The takeover and the takeoff run the checks and pair operations they call
// with cmd_msgout cleared, so that those print nothing, and print their own
// lines only when the switch was set at entry.
#pragma once

#include <cstdint>

#include "platform/command_messages.h"

// Saves and clears cmd_msgout for its life and restores it on every return.
class msgout_hold {
   public:
    msgout_hold() : saved_(cmd_msgout) { cmd_msgout = 0; }
    ~msgout_hold() { cmd_msgout = saved_; }
    msgout_hold(const msgout_hold&) = delete;
    msgout_hold& operator=(const msgout_hold&) = delete;

    // Prints text on standard output (err false) or standard error (err true)
    // when the switch was set at entry.
    void print(bool err, const char* text) const {
        if (!saved_) return;
        cmd_msgout = saved_;
        if (err)
            ctl_errf("%s", text);
        else
            ctl_outf("%s", text);
        cmd_msgout = 0;
    }

   private:
    int32_t saved_;
};
