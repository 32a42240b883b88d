// Entry of the command executable and the suite's generic command loop.
//
// One executable serves the seven pair-event commands; the name it was started
// under selects the command. ppevt_main prepares the process, runs ctl_main
// with the four callbacks of the pair-event commands and closes what the run
// opened. ctl_main is command-neutral: it cuts the program name, reads a few
// environment variables, pre-scans every argument, splits the arguments into
// option groups and drives the callbacks of a ctl_ops table.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/command_messages.h"

// The command table. Every callback receives the address of ctl_mode last.
struct ctl_ops {
    // Once per pass, before the first option group that is passed on.
    void (*init)(const char* prog, int32_t* mode);
    // Once per option group: argv = [program name, option word without its
    // dash, arguments...] (words are writable); 0 goes on, non-zero ends the
    // pass with that result.
    int (*option)(int argc, char** argv, int32_t* mode);
    // Once after the last group when init ran; its result is the pass result.
    int (*execute)(const char* prog, int32_t* mode);
    // Exactly once per pass with the pass result.
    void (*exit)(const char* prog, int result, int32_t* mode);
};

// Loop modes of ctl_mode.
enum : int32_t {
    CTL_MODE_ONCE = 1,    // end after this pass
    CTL_MODE_PROMPT = 2,  // prompt for another command line
    CTL_MODE_WATCH = 3,   // prompt while watching the instance
};

// Process-wide state of the front end (one instance each).
extern uint8_t ctl_copymode;   // bit 0: local-copy (KESP) mode; from TULVC_KESP and -IK/-IXR
extern uint8_t ctl_fcopymode;  // copy mode of a force word in the pre-scan: 0, 1, 255 none
extern char ctl_dvobjch;       // '%' when CHG_DVOBJ_CH is set, else '$'
extern int32_t ctl_mode;       // CTL_MODE_*
extern int32_t ctl_linkopen;   // the link to the local instance is open
extern int32_t ctl_dgopen;     // the command-side log and trace package is started
// cmd_msgout and the message printers: platform/command_messages.h

// Process entry (front/command_path/command_entry.cpp, above every room that
// reads this header): installs the command-log writer as the fallback log and trace
// hook, starts the socket layer, runs ctl_main with ppevt_init, ppevt_getopt,
// ppevt_exec and ppevt_exit, closes the log package and the link when they
// were opened and the command log. Returns the low byte of the result as an
// unsigned value (-1 gives 255, -26 gives 230).
int ppevt_main(int argc, char** argv);

// The command loop. argv must be writable (words are re-pointed and cut in
// place). Returns the result of the last pass.
int ctl_main(int argc, char** argv, const ctl_ops* ops);

// Pre-scan of one argument word: force words set ctl_fcopymode, "-I" words set
// the instance and copy mode. 0, or -2 (a dashless suite option word such as
// "split"), -3 (a bad instance number) or -5 (the instance may no longer
// change). Prints nothing.
int ctl_prescan(const char* word);

// 1 when text holds a byte below 32 or above 126 (bytes unsigned), else 0.
int hasillegalchar(const char* text);

// Opens the link to the local instance unless ctl_linkopen says it is open:
// 0 (ctl_linkopen set), or -5 (EX_ATTTUL) after the log line
// "ERROR:tulvm_lep_create".
int ctl_openlink();

// Test seam: the state above back to its values at load.
void ctlmain_reset();
