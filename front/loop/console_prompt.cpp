// The interactive prompt of the command loop and the instance-number setting
// of an option: console lines read into the tokenizer's record
// (platform/line_tokenizer.h), waiting on the instance in mode 1.
#include "front/loop/console_prompt.h"

#include <cstdio>

#include "front/loop/command_loop.h"
#include "platform/instance_number.h"
#include "platform/number_text.h"
#include "transport/client_link.h"

namespace {

// Where the characters of a prompt line come from.
struct char_source {
    int (*get)(void* ctx);  // next character, EOF at end of input or on error
    void* ctx;
};

int stdin_get(void*) {
    return getchar();
}

// Mode 1: the line that cm_fdwait read while watching the instance.
int waited_get(void*) {
    int mode = 1;
    return cm_ttyread(&mode);
}

// Reads one line for the prompt. A line with more words than the record holds
// is consumed to its end and refused as a whole: running its tail as a
// further command line would run something the operator never typed.
int prompt_line(const char_source& src, ctl_cmdline* rec) {
    int pos = 1;
    bool newword = true;
    bool toomany = false;
    int c = EOF;
    for (;;) {
        // A line longer than the buffer is cut; its rest stays unread.
        if (!toomany && pos > CTL_MAXLINE) break;
        c = src.get(src.ctx);
        if (c == EOF || c == '\n') break;
        if (toomany) continue;
        if (c == ' ' || c == '\t') {
            rec->line[pos++] = '\0';
            newword = true;
            continue;
        }
        if (newword) {
            newword = false;
            if (rec->argc >= CTL_MAXARGS) {
                toomany = true;
                continue;
            }
            rec->argv[rec->argc++] = &rec->line[pos];
        }
        rec->line[pos++] = static_cast<char>(c);
    }
    rec->line[pos] = '\0';
    // A read error ends the input like its end: retrying a failing
    // descriptor would prompt for ever.
    if (c == EOF) return CTL_PROMPT_EOF;
    if (toomany) {
        rec->argc = 1;
        rec->line[1] = '\0';
        return CTL_PROMPT_LONG;
    }
    return CTL_PROMPT_LINE;
}

}  // namespace

int ctl_prompt(int mode, const char* name, ctl_cmdline* rec) {
    if (rec == nullptr) return CTL_PROMPT_EOF;
    if (name == nullptr) name = "";
    printf("%s[%s]: ", name, getmodename(ctl_copymode));
    fflush(stdout);
    ctl_recstart(rec, name);
    char_source src{stdin_get, nullptr};
    if (mode == 1) {
        if (cm_fdwait(0) != 0) return CTL_PROMPT_GONE;
        src.get = waited_get;
    }
    return prompt_line(src, rec);
}

int setinstance(int n) {
    if (ctl_mode != CTL_MODE_ONCE || ctl_linkopen != 0 || ctl_dgopen != 0) return -5;
    set_tulvminst(n);
    return 0;
}
