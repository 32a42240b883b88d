// Buffered file: an OSD descriptor (platform/os_files.h) with an optional write
// buffer and an optional write callback that takes the place of the plain
// write (the trace wrap-around writer is such a callback). An object can also
// be created without a file (TULVFL_NOPATH), to be opened later into its
// descriptor slot with osd_open(path, ..., &f->fd). Failures are recorded as
// generic errors with the source tulvfl (platform/debug_log.h):
//   null object / missing arguments           "NULL parameter."
//   allocation                                "Memory failure."
//   invalid object or no open descriptor      "Argument error, invalid file pointer."
//   access mode neither read- nor write-only  "Argument error."
//   write on a read object                    "Mode error, write to file opened for read."
//   read on a write object                    "Mode error, read from file opened for write."
//   flush without buffer                      "File mode error, flush on non-buffered file."
//   flush write fails                         "Error writing file during flush."
//   setmode 32 on without buffer
//       "File mode error, trying to enable buffering non-buffered file."
//   setmode 64 on without latch value
//       "File mode error, trying to enable latching non-latched file."
//   setmode other mode
//       "File mode error, trying to change unsupported file mode."
//   close: flush fails                      "Error flushing file during close."
//   close: close fails                      "Error closing OSD file structure."
#pragma once

#include <cstdint>

#include "platform/os_files.h"

enum : uint32_t {
    TULVFL_READ = 0x1,  // set from the open flags' access mode
    TULVFL_WRITE = 0x2,
    TULVFL_NOPATH = 0x10,     // created without a path: no file opened
    TULVFL_BUFFERED = 0x20,   // a write buffer exists and buffering is on
    TULVFL_LATCH = 0x40,      // latching (needs a non-zero value; no effect on I/O)
    TULVFL_OVERFLOW = 0x80,   // a write may spill into the 480-byte overflow
    TULVFL_CALLBACK = 0x100,  // writes go through the callback
    TULVFL_VALID = 0x1000,
};

enum : int {
    TULVFL_BUFSIZE = 4096,  // data area of the buffer
    TULVFL_HOLD = 3616,     // at most this much is held between writes
    TULVFL_OVERSZ = 480,    // overflow taken by one write with TULVFL_OVERFLOW
};

struct tulvfl_file;

// Write callback: returns the bytes written or a negative value.
using tulvfl_wrfn = int (*)(void* cbdata, tulvfl_file* f, const void* data, int size);

struct tulvfl_cbrec {
    tulvfl_wrfn fn;
    void* data;
};

struct tulvfl_buf {
    char data[TULVFL_BUFSIZE];
    char* pos;       // next byte to hand out (read) / behind the last held (write)
    uint32_t count;  // bytes held; never above TULVFL_BUFSIZE
};

struct tulvfl_file {
    osd_fd fd;  // first member: &f->fd is the object's descriptor slot
    uint32_t flags;
    tulvfl_buf* buf;
    tulvfl_wrfn callback;
    void* cbdata;
    int32_t latchval;
    uint32_t latchset;  // the latch value was given (mode 64 may switch TULVFL_LATCH)
};

// Creates an object in *out. oflags are open(2) flags whose access mode must be
// O_RDONLY (object in read mode) or O_WRONLY (write mode); the file itself is
// opened read-write by osd_open, always with O_NOFOLLOW (log and trace files
// are never opened through a symbolic link). objflags: TULVFL_NOPATH (path may
// be null, nothing opened), TULVFL_BUFFERED, TULVFL_OVERFLOW, TULVFL_LATCH
// (latchval must be non-zero), TULVFL_CALLBACK (cb and cb->fn required).
// Returns 0 with the object, or -1 with *out = null (when out is not null).
int tulvfl_open(const char* path, int oflags, int perm, uint32_t objflags, tulvfl_file** out,
                int32_t latchval, const tulvfl_cbrec* cb);

// Reads at least min bytes (see osd_read; at end of file fewer). Returns the
// bytes handed out, or -1.
int tulvfl_read(tulvfl_file* f, void* buf, int size, int min);

// Writes size bytes: buffered writes collect up to 3616 bytes (4096 with the
// overflow) and go out in one piece; runs of whole 3616-byte blocks of a large
// write go out directly. The buffer never holds more than 4096 bytes, also
// after a failed write-out. Returns size, or -1.
int tulvfl_write(tulvfl_file* f, const void* data, int size);

// Writes out what the buffer holds in one piece. Returns the bytes written
// (0 for an empty buffer, nothing called), or -1.
int tulvfl_flush(tulvfl_file* f);

// mode 32: buffering on/off (switching off does not flush); mode 64: latching
// on/off. 0, or -1.
int tulvfl_setmode(tulvfl_file* f, int mode, int on);

// Flushes a buffered write object, closes the descriptor and frees the object.
// 0, or -1 (the object stays valid and open).
int tulvfl_close(tulvfl_file* f);

// Frees an object without writing what its buffer holds and without closing
// anything: for objects that never got a descriptor (made with TULVFL_NOPATH
// and never attached to a file). A null object is ignored.
void tulvfl_discard(tulvfl_file* f);

// The plain write of the object: the callback's result with TULVFL_CALLBACK,
// else osd_write's.
int tulvfl_rawwr(tulvfl_file* f, const void* data, int size);
