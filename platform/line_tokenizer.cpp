// Line tokenizers: words are cut in place in the record's line buffer, word 0
// is the caller's name.
#include "platform/line_tokenizer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_sep(int c, int extra) {
    return c == ' ' || c == '\t' || (extra != 0 && c == extra);
}

}  // namespace

void ctl_recstart(ctl_cmdline* rec, const char* name) {
    rec->argv[0] = const_cast<char*>(name);
    rec->argc = 1;
    rec->line[0] = '\0';
}

ctl_cmdline* fgetargs(FILE* fp, const char* name, ctl_cmdline* rec) {
    if (fp == nullptr || rec == nullptr) return nullptr;
    // A stream that has ended is not read again: a terminal would otherwise
    // wait for a second end of input after a last line without its newline.
    if (feof(fp) || ferror(fp)) return nullptr;
    ctl_recstart(rec, name);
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
    // A read error ends the stream and drops the piece it cut off; a
    // persistent error must not be read again and again. End of file behind
    // characters ends a last line that has no newline: it is a line, and the
    // end of file comes at the next call (every character before it advanced
    // pos).
    if (c == EOF && (ferror(fp) || pos == 1)) return nullptr;
    return rec;
}

ctl_cmdline* strtoargs(const char* name, ctl_cmdline* rec, int sep) {
    if (rec == nullptr) return nullptr;
    ctl_recstart(rec, name);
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
