// The suite's generic command loop: the program name selects the command, the
// arguments are pre-scanned word by word, split into option groups and handed
// to the four callbacks of a command table (the entry that fills the table is
// front/command_path/command_entry.cpp).
#include "front/loop/command_loop.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/loop/console_prompt.h"
#include "front/loop/pair_event_commands.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "platform/debug_startup.h"
#include "platform/number_text.h"
#include "platform/path_text.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"
#include "transport/debug_control.h"
#include "transport/local_endpoint.h"

uint8_t ctl_copymode = 0;
uint8_t ctl_fcopymode = 255;
char ctl_dvobjch = '$';
int32_t ctl_mode = CTL_MODE_ONCE;
int32_t ctl_linkopen = 0;
int32_t ctl_dgopen = 0;

void ctlmain_reset() {
    ctl_copymode = 0;
    ctl_fcopymode = 255;
    ctl_dvobjch = '$';
    ctl_mode = CTL_MODE_ONCE;
    ctl_linkopen = 0;
    ctl_dgopen = 0;
    cmd_msgout = 1;
}

int hasillegalchar(const char* text) {
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p < 32 || *p > 126) return 1;
    return 0;
}

namespace {

bool tailis(const char* word, const char* name) {
    return word[0] != '\0' && std::strcmp(word + 1, name) == 0;
}

// Instance words: -I[#], -IT[#], -IK[#], -IBW[#], -IXR[#].
int prescan_instance(const char* word) {
    const char* num = nullptr;
    bool clear = false;
    if (std::strncmp(word, "-IT", 3) == 0 || std::strncmp(word, "-IK", 3) == 0) {
        ctl_copymode = word[2] == 'K' ? 1 : 0;
        if (word[3]) num = word + 3;
    } else if (std::strncmp(word, "-IBW", 4) == 0 || std::strncmp(word, "-IXR", 4) == 0) {
        ctl_copymode = word[2] == 'X' ? 1 : 0;
        if (word[4]) num = word + 4;
    } else if (word[2]) {
        num = word + 2;
    } else {
        clear = true;
    }
    int rc = 0;
    if (clear) {
        rc = setinstance(-1);
    } else if (num) {
        int32_t n = strtol_h(num, 10);
        rc = n < 0 ? -3 : setinstance(n);
    }
    dg_setcmdhdr(getmodename(ctl_copymode), 0, nullptr);
    return rc;
}

}  // namespace

int ctl_prescan(const char* word) {
    if (!word) return 0;
    // Force and CLI words are matched without their first character.
    if (tailis(word, "FTULV") || tailis(word, "FGR")) {
        ctl_fcopymode = 0;
        return 0;
    }
    if (tailis(word, "FKESP") || tailis(word, "FYH")) {
        ctl_fcopymode = 1;
        return 0;
    }
    if (tailis(word, "CLI")) return 0;
    if (word[0] != '-') {
        // Option words of the suite's pair commands written without their
        // dash (or with a look-alike first character) are refused.
        static const char* const dashless[] = {"nocopy",  "nocsus", "split",
                                               "restore", "swapp",  "swaps"};
        for (const char* d : dashless)
            if (std::strcmp(word, d) == 0 || tailis(word, d)) return -2;
        return 0;
    }
    if (word[1] == 'I') return prescan_instance(word);
    return 0;
}

namespace {

// argv[0] cut to the text after its last separator, ended at its last '.'.
char* cutprogname(char* arg0) {
    static char empty[1] = "";
    if (!arg0) return empty;
    char* sep = strrchrsep(arg0, '\\');
    char* name = sep ? sep + 1 : arg0;
    if (char* dot = std::strrchr(name, '.')) *dot = '\0';
    return name;
}

// Pre-scan of every argument; 0 or the code that ends the pass.
int prescan_all(const char* prog, int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::getenv("TULVC_CHECK_CHARACTER_CODE") && hasillegalchar(argv[i])) {
            ctl_errf(
                "%s: One or more illegal characters are used in the specified options or "
                "parameters.\n",
                prog);
            return -3;
        }
        int rc = ctl_prescan(argv[i]);
        if (rc < 0) {
            if (rc == -5)
                ctl_errf("%s: ignored '%s' due to be Interactive Mode.\n", prog, argv[i]);
            else if (rc == -2)
                ctl_errf("%s: requires '-%s' as argument\n", prog, argv[i]);
            return rc;
        }
    }
    return 0;
}

// Next command line of the interactive modes. 1: a line is in rec; 0: the
// loop ends (ctl_mode is 1); negative: a code for the exit callback (ctl_mode
// is 1).
int ctl_nextline(const char* prog, ctl_cmdline* rec) {
    bool watch = ctl_mode == CTL_MODE_WATCH;
    if (watch) {
        int rc = ctl_openlink();
        if (rc == 0 && !ctl_dgopen) rc = ppevt_dgstart("ctlmain", 1501);
        if (rc != 0) {
            ctl_mode = CTL_MODE_ONCE;
            return rc;
        }
    }
    for (;;) {
        int rc = ctl_prompt(watch ? 1 : 0, prog, rec);
        if (rc == CTL_PROMPT_LINE) return 1;
        if (rc == CTL_PROMPT_LONG) continue;  // refused whole; ask again
        if (rc == CTL_PROMPT_GONE)
            ctl_outf("Detected a shut-down of TULVM, that the interactive mode termination.\n");
        ctl_mode = CTL_MODE_ONCE;
        return 0;
    }
}

bool isoptword(const char* w) {
    return w[0] == '-' && w[1] != '-';
}

// One pass over a command line: pre-scan, grouping, callbacks.
int ctl_pass(const char* prog, int argc, char** argv, const ctl_ops* ops) {
    ctl_fcopymode = 255;
    bool inited = false;
    int result = prescan_all(prog, argc, argv);
    bool stop = result != 0;
    if (!stop && argc < 2) {
        ctl_errf("%s: requires '-x xxx' as argument\n", prog);
        result = -2;
        stop = true;
    }
    int i = 1;
    while (!stop && i < argc) {
        char* word = argv[i];
        if (!isoptword(word)) {
            ctl_errf("%s: requires '-%s' as argument\n", prog, word);
            result = -2;
            stop = true;
            break;
        }
        int end = i + 1;
        for (; end < argc && !isoptword(argv[end]); end++)
            if (argv[end][0] == '-') argv[end]++;  // "--5" is the argument "-5"
        argv[i - 1] = const_cast<char*>(prog);
        argv[i] = word + 1;
        if (argv[i][0] == 'q' || argv[i][0] == 'z') {
            ctl_mode = CTL_MODE_ONCE;
        } else {
            if (!inited) {
                ops->init(prog, &ctl_mode);
                inited = true;
            }
            int rc = ops->option(end - i + 1, &argv[i - 1], &ctl_mode);
            if (rc != 0) {
                result = rc;
                stop = true;
            }
        }
        i = end;
    }
    if (!stop && inited) result = ops->execute(prog, &ctl_mode);
    ops->exit(prog, result, &ctl_mode);
    return result;
}

}  // namespace

int ctl_main(int argc, char** argv, const ctl_ops* ops) {
    ctl_copymode = std::getenv("TULVC_KESP") ? 1 : 0;
    dg_setcmdhdr(getmodename(ctl_copymode), argc, argv);
    ctl_mode = CTL_MODE_ONCE;
    char* prog = cutprogname(argc > 0 ? argv[0] : nullptr);
    ctl_dvobjch = std::getenv("CHG_DVOBJ_CH") ? '%' : '$';

    static ctl_cmdline line;  // argument record of the prompt (large)
    int result = 0;
    for (;;) {
        result = ctl_pass(prog, argc, argv, ops);
        if (ctl_mode == CTL_MODE_PROMPT || ctl_mode == CTL_MODE_WATCH) {
            int rc = ctl_nextline(prog, &line);
            if (rc > 0) {
                argc = line.argc;
                argv = line.argv;
            } else if (rc < 0) {
                ops->exit(prog, rc, &ctl_mode);
                result = rc;
            }
        }
        if (ctl_mode == CTL_MODE_ONCE) break;
        dg_setcmdhdr(getmodename(ctl_copymode), argc, argv);
    }
    return result;
}

int ctl_openlink() {
    if (ctl_linkopen) return 0;
    if (cm_open() < 0) {
        dg_logf("ERROR:tulvm_lep_create\n");
        return EX_ATTTUL;
    }
    ctl_linkopen = 1;
    return 0;
}

int ppevt_dgstart(const char* srcfile, int srcline) {
    dg_sethooks(cmdlogwr, cmdlogwr);
    dg_setaskinst(cmc_askctl);
    if (dg_cinit() != 0) {
        dg_prtclrerr();
        dg_seterr(DG_ERR_GENERIC, srcfile, srcline, "Could not initialize debug package.");
        dg_prtclrerr();
        return EX_ATTDBG;
    }
    dg_sethooks(cmdlogwr, nullptr);
    ctl_dgopen = 1;
    return 0;
}
