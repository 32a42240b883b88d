// Line tokenizers and the interactive prompt: words are cut in place in the
// record's line buffer, word 0 is the caller's name.
#include "front/ctlargs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/tulvinst.h"
#include "front/ctlmain.h"
#include "front/ctlnum.h"
#include "transport/tulvmc.h"

namespace {

void rec_start(ctl_cmdline* rec, const char* name) {
    rec->argv[0] = const_cast<char*>(name);
    rec->argc = 1;
    rec->line[0] = '\0';
}

bool is_sep(int c, int extra) {
    return c == ' ' || c == '\t' || (extra != 0 && c == extra);
}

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
        if (is_sep(c, 0)) {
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
    rec_start(rec, name);
    char_source src{stdin_get, nullptr};
    if (mode == 1) {
        if (cm_fdwait(0) != 0) return CTL_PROMPT_GONE;
        src.get = waited_get;
    }
    return prompt_line(src, rec);
}

ctl_cmdline* fgetargs(FILE* fp, const char* name, ctl_cmdline* rec) {
    if (fp == nullptr || rec == nullptr) return nullptr;
    rec_start(rec, name);
    int pos = 1;
    bool newword = true;
    int c = EOF;
    while (pos <= CTL_MAXLINE) {
        c = getc(fp);
        if (c == EOF || c == '\n') break;
        if (is_sep(c, 0)) {
            rec->line[pos] = '\0';
            newword = true;
            if (rec->argc >= CTL_MAXARGS) break;
            ++pos;
            continue;
        }
        if (newword) {
            rec->argv[rec->argc++] = &rec->line[pos];
            newword = false;
        }
        rec->line[pos++] = static_cast<char>(c);
    }
    rec->line[pos] = '\0';
    // End of file and a read error both end the stream; a persistent error
    // must not be read again and again.
    if (c == EOF) return nullptr;
    return rec;
}

ctl_cmdline* strtoargs(const char* name, ctl_cmdline* rec, int sep) {
    if (rec == nullptr) return nullptr;
    rec_start(rec, name);
    int pos = 1;
    bool newword = true;
    // The line is already in place: the record keeps argv[0] and line[0]
    // untouched, so the text starts at position 1.
    for (; pos <= CTL_MAXLINE; ++pos) {
        char c = rec->line[pos];
        if (c == '\0') break;
        if (is_sep(static_cast<unsigned char>(c), sep)) {
            rec->line[pos] = '\0';
            newword = true;
            continue;
        }
        if (newword) {
            // The 100th word is kept whole; the text stops where a 101st
            // would begin.
            if (rec->argc >= CTL_MAXARGS) break;
            rec->argv[rec->argc++] = &rec->line[pos];
            newword = false;
        }
    }
    rec->line[pos] = '\0';
    return rec;
}

ctl_cmdline* ctl_setline(ctl_cmdline* rec, const char* text) {
    if (rec == nullptr) return nullptr;
    rec->line[0] = '\0';
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n > CTL_MAXLINE) n = CTL_MAXLINE;
    if (n > 0) memcpy(rec->line + 1, text, n);
    rec->line[n + 1] = '\0';
    return rec;
}

int setinstance(int n) {
    if (ctl_mode != CTL_MODE_ONCE || ctl_linkopen != 0 || ctl_dgopen != 0) return -5;
    set_tulvminst(n);
    return 0;
}
