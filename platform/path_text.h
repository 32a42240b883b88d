// Path text operations: the separator searches and the device-number reader
// that every place taking a path apart uses. Paths may be written with '\\' or
// '/' as separator; both searches find either.
#pragma once

// First position in text holding ch or '/', or null (null text gives null).
// Callers pass '\\' so that either separator is found.
char* strchrsep(const char* text, int ch);

// Last position in text holding ch or '/', or null (null text gives null).
char* strrchrsep(const char* text, int ch);

// The separator to put between directory text dir and a name behind it: ""
// when dir already ends in '\\' or '/', else "/".
const char* pathsep(const char* dir);

// Reads the first decimal number of a device path.
//  - At most 100 characters of path are copied into one static 101-byte copy.
//  - *rest (required) is set to null, or to the position IN THE GIVEN PATH of
//    the first character behind the digit run when that is not the end of the
//    (copied) text; the copy is cut there.
//  - base (may be null): set to the part of the cut copy after its last
//    separator ('\\' or '/'), or the whole copy; valid until the next call.
// Returns the number, or -1 when the path holds no digit (base untouched) or
// when path or rest is null. A run of digits beyond the 32-bit range gives -1.
// Not thread-safe (one static copy).
int getdevnum(const char* path, const char** rest, const char** base);
