// Operating-system file layer (Linux side): descriptor file access that
// retries interrupted calls and records every failure in the pending error
// state of the debug package (source stulvfl; see platform/debug_log.h), directory
// creation with parents, recursive removal, the current directory, and the
// install root with the absolute form of a path.
//
// Install root: the suite's files live under <root>/TULVM/..., where <root> is
// "/" unless the environment variable TULVM_ROOT names a directory (read at
// each call, so tests can point it at a temporary directory). A path that
// begins with a separator is taken below the install root (osd_rootpath).
// Nothing here changes the process's current directory except osd_chdir.
//
// Failure records (kind 0 = system call with the call name, kind 1 = system
// record; all carry the source file stulvfl):
//   osd_open   no slot                      system "NULL parameter."
//   osd_open   open fails                   "open"  "Attempting to open '%s' ."
//   osd_read/osd_write/osd_close bad slot   system "NULL parameter or invalid OSD file descriptor."
//   osd_read   size below minimum           system "Argument error."
//   osd_read   read fails                   "read"  "Reading %d bytes from file descriptor %d ."
//   osd_write  write fails                  "write" "Writing %d bytes to file descriptor %d ."
//   osd_close  close fails                  "close" "Attempting to close file descriptor %d ."
//   osd_lseek  seek fails                   "lseek" "Attempting to lseek file descriptor %d ."
//   osd_unlink removal fails (not ENOENT)   "unlink" "Removing file '%s'."
//   osd_fsize  null path                    system "NULL parameter or invalid OSD file descriptor."
//   osd_fsize  stat fails                   "stat" "Getting information on file '%s'."
//   osd_mkdir  a level cannot be created    "mkdir" "Making directory '%s' ."
//   osd_rmdir  removal fails                "rmdir" "Removing dir '%s'."
//   osd_rmdir  directory cannot be read     "#FindFirstFile" "Opening dir '%s'."
//   osd_rmdir  after any failure below it   pending reported and cleared, then system
//                                           "Cleaning out a directory"
//   osd_getcwd / osd_chdir                  "getcwd" "Retrieving current working directory." /
//                                           "chdir" "Changing current working directory."
//   osd_findfile no match                   "#FindFirstFile" "Opening dir '%s'."
//   osd_abspath any step fails              pending reported and cleared, then system
//                                           "Translating absolute path."
#pragma once

#include <sys/stat.h>

#include <cstdint>

// The OSD file descriptor: -1 when none. The buffered file object
// (platform/buffered_file.h) holds one as its first member and passes its address.
using osd_fd = int32_t;

// Opens path into *slot (cleared to -1 first). A write-only access mode
// becomes O_RDWR (writers may read back and seek); O_RDONLY stays read-only so
// that files the process may not write can still be read. Other flags
// (O_APPEND, O_CREAT, O_TRUNC, O_NOFOLLOW...) stay, O_CLOEXEC is added; perm is limited to owner
// read and write (0600). Interrupted opens are repeated. Callers opening log, trace or crash files
// pass O_NOFOLLOW. Returns 0, or -1 with *slot = -1 and an error record.
int osd_open(const char* path, int flags, int perm, osd_fd* slot);

// Reads until at least min bytes have come (one read of up to size bytes when
// min is 0); interrupted reads are repeated. Size 0 gives 0. End of file ends
// the loop and returns what was read (possibly fewer than min, possibly 0).
// Returns the byte count, or -1 (bad slot/buffer, size < min or negative, or
// read failure).
int osd_read(osd_fd* slot, void* buf, int size, int min);

// Writes all size bytes (repeating short and interrupted writes). Returns size
// (0 for size 0), or -1.
int osd_write(osd_fd* slot, const void* data, int size);

// Closes *slot (repeated while interrupted). The slot keeps its number.
// Returns 0, or -1.
int osd_close(osd_fd* slot);

// Seeks; origin 0 start, 1 current, 2 end. Returns the new offset, or -1.
int64_t osd_lseek(osd_fd* slot, int64_t offset, int origin);

// Opens a log file for appending: creates directory dir with its parents
// (0755, no record), then opens path read-write, append, create (0600), never
// through a symbolic link, close-on-exec; interrupted opens are repeated. The
// descriptor is never 0, 1 or 2, so a closed standard stream cannot become the
// log. Returns the descriptor, or -1 (no error record).
int osd_openlog(const char* dir, const char* path);

// Removes a file (a symbolic link itself, never its target). A missing file
// gives 0 and leaves no record. Returns 0, or -1.
int osd_unlink(const char* path);

// stat(2) of path (following links); 0 or -1, never an error record.
int osd_stat(const char* path, struct stat* st);

// *size = the file's size and 0; -1 with *size = 0 on failure.
int osd_fsize(const char* path, int64_t* size);

// Creates path and every missing parent (separators '\\' or '/'; a run of
// leading separators counts as one; levels are created with mode). Returns 0
// when the directory exists afterwards (also when it existed), -1 with an
// error record otherwise. An empty or null path gives 0.
int osd_mkdir(const char* path, int mode);
// The same without error records; async-signal-safe (only access and mkdir).
int osd_mkdirq(const char* path, int mode);

// Removes directory path with everything below it. Never follows a symbolic
// link: a link inside the tree is removed as a link, and a path whose last
// component is a link is not entered. A character device inside the tree stops
// the removal. A missing directory gives 0. Returns 0 when it is gone, or -1
// after reporting and clearing the pending records and recording the system
// error "Cleaning out a directory". Does not change the current directory.
int osd_rmdir(const char* path);

// Current directory into buf (size bytes). 0, or -1.
int osd_getcwd(char* buf, int size);
// Changes the current directory. 0, or -1.
int osd_chdir(const char* path);

// Name (last component only) of the first file matching the glob pattern, in
// sorted order; static, valid until the next call. Null with a record when
// nothing matches.
const char* osd_findfile(const char* pattern);

// 1 when drive 1..26 (A..Z) is present in the drive table
// <root>/TULVM/dosdevices/<letter>: and leads to a directory, else 0 (also for
// numbers outside 1..26).
int chkfixdrive(int drive);

// The path as used below the install root, in a static buffer valid until the
// next call:
//  - null stands for the root itself ("<root>/"; "/" without TULVM_ROOT);
//  - a path beginning with '\\' or '/' gets <root> in front, and all its '\\'
//    become '/'; a path that already lies inside <root> is kept as it is;
//  - a path beginning with a drive letter, ':' and a separator is taken as
//    the same path without "X:" (there is one install root on this platform);
//  - a relative path is returned unchanged.
// Returns null (with a system record "Translating install root path.") when
// the result does not fit PATH_MAX.
const char* osd_rootpath(const char* path);

// The install root directory itself without trailing separator ("" for "/").
// Static buffer.
const char* osd_rootdir();

// Absolute form of path into buf (size bytes): an absolute path is written in
// the form osd_rootpath gives; a relative path must name an existing
// directory and is resolved against the current directory (without changing
// it). Returns 0, or -1 after reporting and clearing the pending records and
// recording the system error "Translating absolute path.".
int osd_abspath(const char* path, char* buf, int size);
