// Shared pieces of the configuration section parsers (cfgsect*.cpp): the
// field and number rules of a data line, the bad-line report, and the
// address and service resolution of the instance sections. Used only by the
// reader (config_reader.cpp) and its section parsers.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "model/socket_address.h"

// White space between fields: blank, tab, line feed, carriage return,
// vertical tab, form feed.
bool cfg_isws(char c);
const char* cfg_skipws(const char* p);

// Reads the next word of *p into out: skips white space, copies at most
// limit characters of the word and advances *p behind the whole word (a
// longer word is cut and its rest dropped, never read as a further field).
// false when the line has no further word (out is then empty). out holds
// limit + 1 bytes. For fields whose buffer holds any word of a line, or whose
// word is only compared with short fixed words; a field with a word limit of
// its own is read with cfg_field.
bool cfg_word(const char** p, char* out, int limit);

// The data line a section parser works on, for its messages.
struct cfg_dataline {
    const char* line;  // the line as read (logged behind a message)
    int* status;       // the read status
    const char* sect;  // keyword named in the messages
};

enum : int {
    CFG_FIELD_LONG = -1,  // the word is longer than its field; the line is refused
    CFG_FIELD_NONE = 0,   // the line has no further word
    CFG_FIELD_OK = 1,
};

// Reads the next field of a data line into out (limit + 1 bytes): skips
// white space, copies the word and advances *p behind it. A word longer than
// limit is not cut: "ERROR: The <field> is longer than <limit> characters
// in <sect>: line <n>\n" is logged with the line, the status set to 2, out
// left empty and CFG_FIELD_LONG returned. CFG_FIELD_NONE when the line has no
// further word.
int cfg_field(const cfg_dataline& l, const char** p, char* out, int limit, const char* field);

// True when only white space follows *p.
bool cfg_restempty(const char* p);

// The number rule: a text beginning with 0 and a digit (also after a sign) is
// decimal; otherwise 0x/0X is hexadecimal and anything else decimal (never
// octal). Conversion stops at the first character that does not belong to
// the number. *end receives that position; *digits is set to whether any
// character was consumed. Values beyond the 32-bit range are clamped to it.
int32_t cfg_num(const char* text, const char** end, bool* digits);

// True when the character after a number ends its field (white space or end).
inline bool cfg_fieldend(const char* end) { return *end == '\0' || cfg_isws(*end); }

// A whole number field: true when text begins with a number (cfg_num) that
// ends the field; *v receives the value. False for a field without a number
// or with characters behind it.
bool cfg_numfield(const char* text, int32_t* v);

// Reports a bad line: the message (with the time prefix; cfg_badline_np
// without it), then the line with "%s"; sets *status to st (null: not set).
void cfg_badline(int* status, int st, const char* line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void cfg_badline_np(int* status, int st, const char* line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The line number of the current pass (for messages).
int cfg_lineno();

// Trace at a level in category 510 when tracing is on.
void cfg_trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));


// Section parsers: (data line after its leading white space, status).
void tulvmcfgmonf(const char* line, int* status);
void tulvmcfginstid(const char* line, int* status);
void tulvmcfgencmodef(const char* line, int* status);
void tulvmcfgenccipherf(const char* line);
void tulvmcfgencserverauthf(const char* line);
int checkencmode(const char* word);
void tulvmcfgcmdf(const char* line, int* status);
void tulvmcfgvcmdf(const char* line, int* status);
void tulvmcfginstf(const char* line, int* status, int sect);
void tulvmcfgallowf(const char* line, int* status);
void tulvmcfgdevf(const char* line, int* status);
void tulvmcfgldevf(const char* line, int* status);
void tulvmcfgldevgf(const char* line, int* status);
void tulvmcfgctqmf(const char* line, int* status);

// Monitor defaults when the file has no TULVM_MON data line: "NONE", IPv4
// any-address, port 31001 + instance id, poll 1000, timeout 3000; empties
// the command-device registry.
void tulvmcfg_mondefault();
