// Number and text helpers shared by the whole suite: number parsing with the
// suite's conventions (optional leading 'h' of journal MU numbers, strict
// refusal of trailing characters), array serial numbers in their 12-byte
// EBCDIC digit form, the mode name of prompts and log headers and the log
// directory named in exit messages.
//
// Results in static buffers (ebcdic_ltoa, getmodename, getlogdir) stay valid
// until the next call of the same routine; these calls are single-threaded.
#pragma once

#include <cstdint>

// Parses text in base (0: "0x" hex, leading 0 octal, else decimal) after one
// leading 'h' when at least one more character follows ("h1" is MU 1; a lone
// "h" is not skipped). Returns the value, or -1 when characters are left over
// or the value lies outside the 32-bit signed range (so "2147483648" can never
// become a small number). The empty text gives 0; "-1" gives -1 as well, so
// callers treat every negative result as invalid. Null text gives -1.
int32_t strtol_h(const char* text, int base);

// The same with the unsigned conversion; all ones (0xFFFFFFFF) when characters
// are left over or the value does not fit 32 bits.
uint32_t strtoul_h(const char* text, int base);

// Hexadecimal when base is 16 or (base 0 and a 0x/0X prefix, which is
// skipped), else decimal. Decimal: plain conversion, left-over characters are
// ignored. Hexadecimal: up to 8 digits unsigned; more: the last 8 digits are the
// low half, the digits before them (signed, 32-bit) the high half. Left-over
// characters or a high half outside 32 bits give -1. Null text gives -1.
int64_t strtoval64(const char* text, int base);

// The number before the first '-' in base (left-over characters give -1); the
// empty text gives 0. The text is not modified.
int32_t strtol_dash(const char* text, int base);

// Reads at most 12 bytes of EBCDIC digits (0xF0..0xF9), stopping at a zero
// byte. Any other byte, or a value beyond the 32-bit signed range, gives -1.
// A field whose first byte is 0 gives 0.
int32_t ebcdic_atol(const uint8_t* field);
inline int32_t ebcdic_atol(const char* field) {
    return ebcdic_atol(reinterpret_cast<const uint8_t*>(field));
}

// "%012d" of value with 0xC0 set in every byte (digit 0x3n -> 0xFn, '-' ->
// 0xED): the static 12-byte text with a terminator, or null when the text is
// not exactly 12 characters long.
const char* ebcdic_ltoa(int32_t value);

// The same conversion into buf (12 bytes, no terminator): 12, or 0.
int ebcdic_ltobuf(char* buf, int32_t value);

// "WEXPAN" when bit 0 of copymode is set, else "TULV"; followed by "[%d]" with
// the instance number when one is set (chk_tulvminst / get_tulvminst).
// Static buffer.
const char* getmodename(int copymode);

// The instance's log directory from the shared debug area, cut at its last
// '\\' or '/' (the last component dropped); empty when the debug package has
// not fetched it. Static buffer.
const char* getlogdir();

// 0 when the first len characters are equal, else 1.
int strncmp_ne(const char* a, const char* b, int len);
// 0 when equal, else 1.
int strcmp_ne(const char* a, const char* b);
// Index of the first entry of tbl[0..count) equal to text, or -1.
int strindex(const char* const* tbl, int count, const char* text);
