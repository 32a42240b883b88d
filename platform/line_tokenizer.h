// Line tokenizers: split a console line, a line of a text stream, or a text
// placed in the record into words, in place, into one ctl_cmdline record.
// Word 0 is always the name the caller gives (program or reader name).
#pragma once

#include <cstdint>
#include <cstdio>

enum : int {
    CTL_MAXARGS = 100,    // words per line, the name included
    CTL_LINESZ = 25600,   // line buffer; position 0 holds a terminator
    CTL_MAXLINE = 25598,  // characters of one line (positions 1..25598)
};

struct ctl_cmdline {
    int32_t argc;             // words found, the name included
    char* argv[CTL_MAXARGS];  // argv[0] = the name; the rest point into line
    char line[CTL_LINESZ];
};

// Reads one line of fp into rec; blanks and tabs separate words, a line with
// more than 100 words ends at the separator after the 100th, and a line
// longer than 25598 characters is cut there (the rest is read by the next
// call). Returns rec, or nullptr at end of file or on a read error. A last
// line without a newline is returned as a line; the end of file follows at the
// next call. A stream already at its end (or in error) gives nullptr at once,
// without reading.
ctl_cmdline* fgetargs(FILE* fp, const char* name, ctl_cmdline* rec);

// Splits the text placed in rec->line from position 1 at blanks, tabs and
// sep (when not 0); at most 100 words. Returns rec.
ctl_cmdline* strtoargs(const char* name, ctl_cmdline* rec, int sep);

// Places text into rec->line at position 1 (cut at 25598 characters) ready
// for strtoargs. Returns rec.
ctl_cmdline* ctl_setline(ctl_cmdline* rec, const char* text);

// Starts rec for a new line: argv[0] = name, one word, empty line.
void ctl_recstart(ctl_cmdline* rec, const char* name);
