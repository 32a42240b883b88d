// The interactive prompt of the command loop and the instance-number setting
// of the instance options.
#pragma once

#include "platform/line_tokenizer.h"

// Results of ctl_prompt.
enum : int {
    CTL_PROMPT_LINE = 0,   // a line was read into the record
    CTL_PROMPT_EOF = -1,   // end of input or a read error: stop prompting
    CTL_PROMPT_GONE = -2,  // mode 1: the instance went away while waiting
    CTL_PROMPT_LONG = -3,  // the line had more than 100 words: refused whole
};

// Prints "<name>[<mode name>]: " and reads one console line into rec (mode 0
// from standard input; mode 1 first waits for a line while watching the
// instance). A line with more words than the record holds is refused as one
// error (the whole line is consumed); a read error ends the input.
int ctl_prompt(int mode, const char* name, ctl_cmdline* rec);

// Sets the process's instance number (-1 clears it): 0, or -5 when it may no
// longer change (ctl_mode is not CTL_MODE_ONCE, or the link or the log
// package is already open).
int setinstance(int n);
