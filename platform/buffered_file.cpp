// Buffered file: collects short writes (trace lines) into pieces of at most
// 4096 bytes and hands them whole to the plain write or to a write callback.
#include "platform/buffered_file.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"

namespace {

// The text goes through "%s", so a percent sign in it is not read as a format.
#define FL_ERR(text) DG_SETERR(DG_ERR_GENERIC, "%s", (text))

bool usable(tulvfl_file* f) {
    if (f == nullptr) {
        FL_ERR("NULL parameter.");
        return false;
    }
    // An object made with TULVFL_NOPATH has descriptor -1 and is refused here until osd_open fills
    // the slot, even when its writes would go to a callback.
    if ((f->flags & TULVFL_VALID) == 0 || f->fd < 0) {
        FL_ERR("Argument error, invalid file pointer.");
        return false;
    }
    return true;
}

// Does no bounds check: the caller must make sure that count + n stays within TULVFL_BUFSIZE.
void take(tulvfl_buf* b, const char* data, uint32_t n) {
    std::memcpy(b->pos, data, n);
    b->pos += n;
    b->count += n;
}

void empty(tulvfl_buf* b) {
    b->pos = b->data;
    b->count = 0;
}

// Hands out up to want bytes held in a read buffer.
int give(tulvfl_buf* b, char* dst, int want) {
    int n = want < static_cast<int>(b->count) ? want : static_cast<int>(b->count);
    std::memcpy(dst, b->pos, static_cast<size_t>(n));
    b->pos += n;
    b->count -= static_cast<uint32_t>(n);
    // A drained buffer starts again at its beginning, which leaves the whole data area free for
    // the next refill.
    if (b->count == 0) b->pos = b->data;
    return n;
}

}  // namespace

int tulvfl_open(const char* path, int oflags, int perm, uint32_t objflags, tulvfl_file** out,
                int32_t latchval, const tulvfl_cbrec* cb) {
    // Cleared before any check, so each failure path below leaves the caller with null and not a
    // stale pointer.
    if (out != nullptr) *out = nullptr;
    if (out == nullptr || (path == nullptr && (objflags & TULVFL_NOPATH) == 0) ||
        ((objflags & TULVFL_LATCH) != 0 && latchval == 0) ||
        ((objflags & TULVFL_CALLBACK) != 0 && (cb == nullptr || cb->fn == nullptr))) {
        FL_ERR("NULL parameter.");
        return -1;
    }
    auto* f = static_cast<tulvfl_file*>(std::calloc(1, sizeof(tulvfl_file)));
    if (f == nullptr) {
        FL_ERR("Memory failure.");
        return -1;
    }
    // calloc left 0 here, which is a real descriptor number; -1 marks the slot as not open for
    // usable and for the cleanup paths below.
    f->fd = -1;
    if ((objflags & TULVFL_NOPATH) == 0 && osd_open(path, oflags | O_NOFOLLOW, perm, &f->fd) != 0) {
        std::free(f);
        return -1;
    }
    // The mode and valid bits are stripped from the caller's flags: the mode comes from oflags
    // alone, and TULVFL_VALID is set only once the object is complete.
    f->flags = objflags & ~(TULVFL_READ | TULVFL_WRITE | 0x4u | TULVFL_VALID);
    int acc = oflags & O_ACCMODE;
    if (acc == O_RDONLY) {
        f->flags |= TULVFL_READ;
    } else if (acc == O_WRONLY) {
        f->flags |= TULVFL_WRITE;
    } else {
        // O_RDWR ends here, since one buffer serves either reading or writing. The file is already
        // open at this point, so it has to be closed before the object is freed.
        FL_ERR("Argument error.");
        if (f->fd >= 0) osd_close(&f->fd);
        std::free(f);
        return -1;
    }
    if ((objflags & TULVFL_BUFFERED) != 0) {
        f->buf = static_cast<tulvfl_buf*>(std::calloc(1, sizeof(tulvfl_buf)));
        if (f->buf == nullptr) {
            FL_ERR("Memory failure.");
            if (f->fd >= 0) osd_close(&f->fd);
            std::free(f);
            return -1;
        }
        empty(f->buf);
    }
    if ((objflags & TULVFL_CALLBACK) != 0) {
        f->callback = cb->fn;
        f->cbdata = cb->data;
    }
    if ((objflags & TULVFL_LATCH) != 0) {
        f->latchval = latchval;
        // Stays set when latching is later switched off; tulvfl_setmode relies on it to allow
        // switching it on again.
        f->latchset = 1;
    }
    f->flags |= TULVFL_VALID;
    *out = f;
    return 0;
}

int tulvfl_rawwr(tulvfl_file* f, const void* data, int size) {
    if (f == nullptr) {
        FL_ERR("NULL parameter.");
        return -1;
    }
    // Bypasses the buffer: bytes still held there reach the file after the ones passed here.
    if ((f->flags & TULVFL_CALLBACK) != 0 && f->callback != nullptr) {
        return f->callback(f->cbdata, f, data, size);
    }
    return osd_write(&f->fd, data, size);
}

int tulvfl_write(tulvfl_file* f, const void* data, int size) {
    if (!usable(f)) return -1;
    if ((f->flags & TULVFL_READ) != 0) {
        FL_ERR("Mode error, write to file opened for read.");
        return -1;
    }
    // Tested before data, so an empty write with a null pointer succeeds.
    if (size == 0) return 0;
    if (data == nullptr || size < 0) {
        FL_ERR("NULL parameter.");
        return -1;
    }
    if ((f->flags & TULVFL_BUFFERED) == 0 || f->buf == nullptr) {
        return tulvfl_rawwr(f, data, size) < 0 ? -1 : size;
    }
    tulvfl_buf* b = f->buf;
    const char* p = static_cast<const char*>(data);
    int left = size;

    // After a failed write-out the buffer may hold more than 3616 bytes; it
    // then has no room and is written out before anything else is taken.
    int room = b->count >= static_cast<uint32_t>(TULVFL_HOLD)
                   ? 0
                   : TULVFL_HOLD - static_cast<int>(b->count);
    if (room != 0) {
        int part = left < room ? left : room;
        int over = left - part;
        // Lets a write that just misses the room stay in one piece. With 3600 bytes held and 100
        // to write, room is 16 and over is 84, so all 100 are taken and 3700 go out together;
        // without TULVFL_OVERFLOW the split would be 16 and 84. The count can reach at most 3616 +
        // 480 = 4096, the size of the data area.
        if ((f->flags & TULVFL_OVERFLOW) != 0 && over >= 1 && over <= TULVFL_OVERSZ) part = left;
        take(b, p, static_cast<uint32_t>(part));
        p += part;
        left -= part;
    }
    if (b->count >= static_cast<uint32_t>(TULVFL_HOLD)) {
        // Returning before empty keeps the held bytes, so a later write or flush tries them again.
        if (tulvfl_rawwr(f, b->data, static_cast<int>(b->count)) < 0) return -1;
        empty(b);
    }
    if (left > 0) {
        // Whole blocks skip the copy through the buffer. Example: 8000 bytes into an empty buffer
        // without overflow send 3616 through the buffer, leave 4384, send 3616 straight from the
        // caller's memory and hold the last 768.
        int whole = left - left % TULVFL_HOLD;
        if (whole > 0) {
            if (tulvfl_rawwr(f, p, whole) < 0) return -1;
            p += whole;
            left -= whole;
        }
        // Only reached with an empty buffer: room was 0 or too small for all.
        take(b, p, static_cast<uint32_t>(left));
    }
    return size;
}

int tulvfl_read(tulvfl_file* f, void* buf, int size, int min) {
    if (!usable(f)) return -1;
    if ((f->flags & TULVFL_WRITE) != 0) {
        FL_ERR("Mode error, read from file opened for write.");
        return -1;
    }
    if (size == 0) return 0;
    if (buf == nullptr) {
        FL_ERR("NULL parameter.");
        return -1;
    }
    if (size < 0 || min > size) {
        FL_ERR("Argument error.");
        return -1;
    }
    if ((f->flags & TULVFL_BUFFERED) == 0 || f->buf == nullptr) {
        return osd_read(&f->fd, buf, size, min);
    }
    tulvfl_buf* b = f->buf;
    char* dst = static_cast<char*>(buf);
    // Enough bytes were read ahead, so the file is not touched.
    if (b->count >= static_cast<uint32_t>(size)) return give(b, dst, size);

    int total = give(b, dst, size);
    int rest = size - total;
    // Bytes already handed out count towards min. With 100 held, size 500 and min 300, the file
    // must still supply 200; if min is already met, 0 is asked for.
    int lowered = min - total < 0 ? 0 : min - total;
    if (rest <= TULVFL_HOLD) {
        empty(b);
        // Asks for a full block and not just rest, so the surplus serves later reads. In the
        // example above, if 1000 bytes arrive, 400 complete the request and 600 stay held.
        int got = osd_read(&f->fd, b->data, TULVFL_HOLD, lowered);
        if (got < 0) return -1;
        b->count = static_cast<uint32_t>(got);
        total += give(b, dst + total, rest);
    } else {
        // A remainder above 3616 goes straight into the caller's memory, and the buffer stays
        // empty.
        int got = osd_read(&f->fd, dst + total, rest, lowered);
        if (got < 0) return -1;
        total += got;
    }
    return total;
}

int tulvfl_flush(tulvfl_file* f) {
    if (!usable(f)) return -1;
    // Tests the buffer and not TULVFL_BUFFERED, so bytes held when buffering was switched off can
    // still be flushed.
    if (f->buf == nullptr) {
        FL_ERR("File mode error, flush on non-buffered file.");
        return -1;
    }
    tulvfl_buf* b = f->buf;
    if (b->count == 0) return 0;
    if ((f->flags & TULVFL_READ) != 0) {
        // Bytes read ahead are not output; dropping them is all a flush can do.
        empty(b);
        return 0;
    }
    int n = static_cast<int>(b->count);
    if (tulvfl_rawwr(f, b->data, n) < 0) {
        FL_ERR("Error writing file during flush.");
        return -1;
    }
    empty(b);
    return n;
}

// Checks only for null, so modes can be changed before a descriptor is attached.
int tulvfl_setmode(tulvfl_file* f, int mode, int on) {
    if (f == nullptr) {
        FL_ERR("NULL parameter.");
        return -1;
    }
    if (mode == TULVFL_BUFFERED) {
        if (on == 0) {
            // The buffer and its bytes stay. Later writes go out directly, ahead of those bytes,
            // so flush first where order matters.
            f->flags &= ~TULVFL_BUFFERED;
            return 0;
        }
        // Only tulvfl_open allocates the buffer; an object created without one cannot gain it
        // here.
        if (f->buf == nullptr) {
            FL_ERR("File mode error, trying to enable buffering non-buffered file.");
            return -1;
        }
        f->flags |= TULVFL_BUFFERED;
        return 0;
    }
    if (mode == TULVFL_LATCH) {
        if (on == 0) {
            f->flags &= ~TULVFL_LATCH;
            return 0;
        }
        if (f->latchset == 0) {
            FL_ERR("File mode error, trying to enable latching non-latched file.");
            return -1;
        }
        f->flags |= TULVFL_LATCH;
        return 0;
    }
    FL_ERR("File mode error, trying to change unsupported file mode.");
    return -1;
}

int tulvfl_close(tulvfl_file* f) {
    if (!usable(f)) return -1;
    // The flush must come before the descriptor is closed. If it fails, nothing has been released,
    // and the caller still owns an open object with its held bytes.
    if ((f->flags & TULVFL_WRITE) != 0 && f->buf != nullptr && tulvfl_flush(f) < 0) {
        dg_prtclrerr();
        FL_ERR("Error flushing file during close.");
        return -1;
    }
    if (osd_close(&f->fd) != 0) {
        dg_prtclrerr();
        FL_ERR("Error closing OSD file structure.");
        return -1;
    }
    // buf is null for an unbuffered object, which free accepts.
    std::free(f->buf);
    std::free(f);
    return 0;
}

void tulvfl_discard(tulvfl_file* f) {
    // Does not go through usable, because the objects meant for this call have no descriptor and
    // would be refused there.
    if (f == nullptr) return;
    std::free(f->buf);
    std::free(f);
}
