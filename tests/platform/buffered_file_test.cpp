// Buffered file: piece sizes handed to the writer, failure paths, reading.
#include "platform/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

// Write callback that records every piece and can be told to fail.
struct sink {
    std::vector<std::string> pieces;
    bool fail = false;
    // Counts refused calls as well, so it can show that the writer was not called at all, which an
    // empty list of pieces cannot.
    int calls = 0;
};

int sink_write(void* data, tulvfl_file*, const void* buf, int size) {
    auto* s = static_cast<sink*>(data);
    ++s->calls;
    if (s->fail) return -1;
    // The bytes are copied, since the caller's buffer is reused after the call. A piece is always
    // taken whole, so short writes are not covered here.
    s->pieces.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(size));
    return size;
}

// The pattern repeats every 26 characters. A different start, such as 'A' after 'a', makes the
// seam between two writes visible in a piece.
std::string bytes(int n, char start = 'a') {
    std::string s(static_cast<size_t>(n), ' ');
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(start + i % 26);
    return s;
}

struct BufFile : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        // The error state is global, so a text left by an earlier test could otherwise satisfy a
        // check here.
        dg_discarderr();
    }
    void TearDown() override {
        for (tulvfl_file* f : opened) {
            if (f == nullptr) continue;
            // tulvfl_close refuses an object without a descriptor and would leave it allocated, so
            // its memory is freed by hand, the buffer first because the object holds the pointer
            // to it.
            if (f->fd < 0) {
                std::free(f->buf);
                std::free(f);
            } else {
                tulvfl_close(f);
            }
        }
        dg_discarderr();
    }
    // A write object over a real file whose writes go to the sink.
    tulvfl_file* open_cb(uint32_t flags) {
        // The sink is a fixture member and the files are closed in TearDown, so it is still there
        // when a close writes out the remaining bytes.
        tulvfl_cbrec cb{sink_write, &out};
        tulvfl_file* f = nullptr;
        EXPECT_EQ(tulvfl_open(root.path("cb.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600,
                              flags | TULVFL_CALLBACK, &f, 0, &cb),
                  0);
        opened.push_back(f);
        return f;
    }
    std::string generic() const { return dg_errstate_cur.generic.text; }

    tmproot root;
    logcap cap;
    sink out;
    std::vector<tulvfl_file*> opened;
};

TEST_F(BufFile, OverflowTakesSmallRemainderWhole) {
    // A block is 3616 bytes and the buffer 4096, which leaves 480 for overflow. A remainder of up
    // to 480 beyond the block is taken whole and sent with it; a larger one is split at 3616.
    tulvfl_file* f = open_cb(TULVFL_BUFFERED | TULVFL_OVERFLOW);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tulvfl_write(f, bytes(3600).data(), 3600), 3600);
    EXPECT_TRUE(out.pieces.empty());
    // 500 leaves 484 over, more than the overflow: 16 fill up, 3616 go out.
    std::string w = bytes(500, 'A');
    EXPECT_EQ(tulvfl_write(f, w.data(), 500), 500);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0], bytes(3600) + w.substr(0, 16));
    EXPECT_EQ(f->buf->count, 484u);
    // This also empties the buffer, so the second half of the test starts from zero.
    EXPECT_EQ(tulvfl_flush(f), 484);
    EXPECT_EQ(out.pieces[1], w.substr(16));

    // 3600 held, 400 more: all taken, 4000 go out in one piece.
    out.pieces.clear();
    EXPECT_EQ(tulvfl_write(f, bytes(3600).data(), 3600), 3600);
    EXPECT_EQ(tulvfl_write(f, bytes(400, 'A').data(), 400), 400);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].size(), 4000u);
    EXPECT_EQ(f->buf->count, 0u);
}

TEST_F(BufFile, LargeWriteGoesOutInWholeBlocks) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED);
    // The total is 8000 bytes: two blocks of 3616 go out at once, and the last 768 wait for a
    // flush.
    std::string w = bytes(2 * 3616 + 768);
    EXPECT_EQ(tulvfl_write(f, w.data(), static_cast<int>(w.size())), static_cast<int>(w.size()));
    ASSERT_EQ(out.pieces.size(), 2u);
    EXPECT_EQ(out.pieces[0], w.substr(0, 3616));
    EXPECT_EQ(out.pieces[1], w.substr(3616, 3616));
    EXPECT_EQ(f->buf->count, 768u);
    EXPECT_EQ(tulvfl_flush(f), 768);
    EXPECT_EQ(out.pieces[2], w.substr(2 * 3616));
}

TEST_F(BufFile, WithoutOverflowBufferHoldsAtMost3616) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED);
    EXPECT_EQ(tulvfl_write(f, bytes(3600).data(), 3600), 3600);
    // Here 16 of the 400 bytes complete the block and 384 stay behind. With overflow the same two
    // writes go out as one piece of 4000.
    EXPECT_EQ(tulvfl_write(f, bytes(400).data(), 400), 400);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].size(), 3616u);
    EXPECT_EQ(f->buf->count, 384u);
}

TEST_F(BufFile, EmptyFlushCallsNothing) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED);
    EXPECT_EQ(tulvfl_flush(f), 0);
    EXPECT_EQ(out.calls, 0);
}

TEST_F(BufFile, UnbufferedWritesGoStraightThrough) {
    tulvfl_file* f = open_cb(0);
    EXPECT_EQ(tulvfl_write(f, "abc", 3), 3);
    // A write of no bytes succeeds without reaching the writer, so the list below still has one
    // piece.
    EXPECT_EQ(tulvfl_write(f, "", 0), 0);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0], "abc");
    EXPECT_EQ(tulvfl_flush(f), -1);
    EXPECT_EQ(generic(), "File mode error, flush on non-buffered file.");
}

// A failed write-out of an overflowing buffer leaves up to 4096 bytes held;
// later writes must neither overrun the buffer nor lose the held bytes.
TEST_F(BufFile, FailedWriteOutNeverOverrunsBuffer) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED | TULVFL_OVERFLOW);
    std::string first = bytes(3600) + bytes(400, 'A');
    EXPECT_EQ(tulvfl_write(f, first.data(), 3600), 3600);
    out.fail = true;
    // The call reports failure although its 400 bytes are already in the buffer, 3600 + 400 =
    // 4000. A caller that repeats the write would therefore send them twice.
    EXPECT_EQ(tulvfl_write(f, first.data() + 3600, 400), -1);
    EXPECT_EQ(f->buf->count, 4000u);
    std::string big = bytes(3000, 'K');
    for (int i = 0; i < 3; ++i) {
        // With the held bytes still stuck, these writes must fail without adding to the buffer.
        // The position must also keep matching the count, because the next bytes are stored there.
        EXPECT_EQ(tulvfl_write(f, big.data(), 3000), -1);
        EXPECT_LE(f->buf->count, 4096u);
        EXPECT_EQ(f->buf->pos, f->buf->data + f->buf->count);
    }
    out.fail = false;
    // The first write after recovery sends the 4000 held bytes before it stores its own. The piece
    // equals the first data exactly, which shows that none of the 'K' bytes were kept.
    EXPECT_EQ(tulvfl_write(f, "tail", 4), 4);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0], first);
    EXPECT_EQ(tulvfl_flush(f), 4);
    EXPECT_EQ(out.pieces[1], "tail");
}

TEST_F(BufFile, FlushAndCloseFailures) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED);
    EXPECT_EQ(tulvfl_write(f, "abc", 3), 3);
    out.fail = true;
    EXPECT_EQ(tulvfl_flush(f), -1);
    EXPECT_EQ(generic(), "Error writing file during flush.");
    // Cleared so that the next text can only come from the close, which flushes again and fails in
    // the same way.
    dg_discarderr();
    EXPECT_EQ(tulvfl_close(f), -1);
    EXPECT_EQ(generic(), "Error flushing file during close.");
    EXPECT_NE(cap.log.find("ErrInfo: Error writing file during flush.\n"), std::string::npos);
    // The object stays open and valid; it closes once the writer works.
    EXPECT_GE(f->fd, 0);
    out.fail = false;
    // A successful close frees the object, so it must leave the list first or TearDown would use
    // freed memory.
    opened.clear();
    EXPECT_EQ(tulvfl_close(f), 0);
    // The three bytes survived two failed attempts and are written by the close that succeeds.
    EXPECT_EQ(out.pieces.back(), "abc");
}

TEST_F(BufFile, CloseFailureOfDescriptor) {
    tulvfl_file* f = open_cb(0);
    int fd = f->fd;
    // Nothing may open a file between this line and the close below, because the freed descriptor
    // number would be given out again.
    close(fd);  // the descriptor is gone underneath
    EXPECT_EQ(tulvfl_close(f), -1);
    EXPECT_EQ(generic(), "Error closing OSD file structure.");
    EXPECT_NE(cap.log.find("SysCall: close\n"), std::string::npos);
    // The failed close leaves the object allocated, so the test frees it and takes it off the list
    // to keep TearDown away from it.
    opened.clear();
    f->fd = -1;
    std::free(f->buf);
    std::free(f);
}

TEST_F(BufFile, OpenArgumentFailures) {
    // A made-up address that is never followed: it lets the first row show that a failed open sets
    // the result to null. The rows pass no path without TULVFL_NOPATH, latching with latch 0, a
    // callback flag without a record, and a record without a function.
    tulvfl_file* f = reinterpret_cast<tulvfl_file*>(1);
    tulvfl_cbrec nofn{nullptr, nullptr};
    const struct {
        const char* path;
        uint32_t flags;
        int32_t latch;
        const tulvfl_cbrec* cb;
    } rows[] = {
        {nullptr, 0, 0, nullptr},
        {nullptr, TULVFL_LATCH | TULVFL_NOPATH, 0, nullptr},
        {nullptr, TULVFL_CALLBACK | TULVFL_NOPATH, 0, nullptr},
        {nullptr, TULVFL_CALLBACK | TULVFL_NOPATH, 0, &nofn},
    };
    for (const auto& r : rows) {
        dg_discarderr();
        EXPECT_EQ(tulvfl_open(r.path, O_WRONLY, 0600, r.flags, &f, r.latch, r.cb), -1);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(generic(), "NULL parameter.");
    }
    dg_discarderr();
    // Here the only fault is the missing place for the result, as the flags allow the path to be
    // null.
    EXPECT_EQ(tulvfl_open(nullptr, O_WRONLY, 0600, TULVFL_NOPATH, nullptr, 0, nullptr), -1);
    EXPECT_EQ(generic(), "NULL parameter.");

    // Read-write access mode: refused and the file closed again.
    dg_discarderr();
    EXPECT_EQ(tulvfl_open(root.path("rw").c_str(), O_RDWR | O_CREAT, 0600, 0, &f, 0, nullptr), -1);
    EXPECT_EQ(generic(), "Argument error.");

    // Open failure: the open's record stays pending.
    dg_discarderr();
    std::string missing = root.path("no/such/file");
    EXPECT_EQ(tulvfl_open(missing.c_str(), O_RDONLY, 0, 0, &f, 0, nullptr), -1);
    EXPECT_STREQ(dg_errstate_cur.syscall.callname, "open");
    EXPECT_EQ(std::string(dg_errstate_cur.system.text), "Attempting to open '" + missing + "' .");
}

TEST_F(BufFile, NeverOpensThroughLink) {
    int fd = open(root.path("real").c_str(), O_WRONLY | O_CREAT, 0600);
    close(fd);
    // The target exists and is writable, so an open that followed the link would succeed. ELOOP is
    // what open returns for a link it was told not to follow.
    ASSERT_EQ(symlink(root.path("real").c_str(), root.path("trc").c_str()), 0);
    tulvfl_file* f = nullptr;
    EXPECT_EQ(tulvfl_open(root.path("trc").c_str(), O_WRONLY | O_CREAT, 0600, 0, &f, 0, nullptr),
              -1);
    EXPECT_EQ(dg_errstate_cur.syscall.errnum, ELOOP);
}

TEST_F(BufFile, ObjectWithoutFile) {
    tulvfl_file* f = nullptr;
    ASSERT_EQ(tulvfl_open(nullptr, O_WRONLY, 0600, TULVFL_NOPATH | TULVFL_BUFFERED, &f, 0, nullptr),
              0);
    opened.push_back(f);
    // A descriptor of -1 marks an object without a file. Write and close both refuse it, and the
    // refused close leaves it usable for the later part of the test.
    EXPECT_EQ(f->fd, -1);
    const std::string invalid = "Argument error, invalid file pointer.";
    EXPECT_EQ(tulvfl_write(f, "x", 1), -1);
    EXPECT_EQ(generic(), invalid);
    dg_discarderr();
    EXPECT_EQ(tulvfl_close(f), -1);
    EXPECT_EQ(generic(), invalid);
    dg_discarderr();
    EXPECT_EQ(tulvfl_flush(nullptr), -1);
    EXPECT_EQ(generic(), "NULL parameter.");

    // Opened later into its descriptor slot, it writes.
    ASSERT_EQ(osd_open(root.path("late.txt").c_str(), O_WRONLY | O_CREAT, 0600, &f->fd), 0);
    EXPECT_EQ(tulvfl_write(f, "late", 4), 4);
    EXPECT_EQ(tulvfl_flush(f), 4);
    char buf[8] = {};
    int fd = open(root.path("late.txt").c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 4);
    close(fd);
    EXPECT_STREQ(buf, "late");
}

TEST_F(BufFile, SetMode) {
    tulvfl_file* f = open_cb(TULVFL_BUFFERED);
    EXPECT_EQ(tulvfl_setmode(f, 16, 1), -1);
    EXPECT_EQ(generic(), "File mode error, trying to change unsupported file mode.");
    EXPECT_EQ(tulvfl_setmode(f, 64, 1), -1);
    EXPECT_EQ(generic(), "File mode error, trying to enable latching non-latched file.");
    // Buffering off: writes bypass the buffer, which keeps what it held.
    EXPECT_EQ(tulvfl_write(f, "held", 4), 4);
    EXPECT_EQ(tulvfl_setmode(f, 32, 0), 0);
    EXPECT_EQ(tulvfl_write(f, "direct", 6), 6);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0], "direct");
    EXPECT_EQ(tulvfl_flush(f), 4);  // a flush works with buffering off
    EXPECT_EQ(tulvfl_setmode(f, 32, 1), 0);

    tulvfl_file* plain = open_cb(0);
    dg_discarderr();
    EXPECT_EQ(tulvfl_setmode(plain, 32, 1), -1);
    EXPECT_EQ(generic(), "File mode error, trying to enable buffering non-buffered file.");
    EXPECT_EQ(tulvfl_setmode(nullptr, 32, 1), -1);

    tulvfl_file* latched = nullptr;
    // Latching can be turned off and on again only because the object was opened with it; the
    // callback file above was refused.
    ASSERT_EQ(tulvfl_open(root.path("l").c_str(), O_WRONLY | O_CREAT, 0600, TULVFL_LATCH, &latched,
                          5, nullptr),
              0);
    opened.push_back(latched);
    EXPECT_EQ(tulvfl_setmode(latched, 64, 0), 0);
    EXPECT_EQ(tulvfl_setmode(latched, 64, 1), 0);
}

TEST_F(BufFile, ModeErrors) {
    std::string p = root.path("data.txt");
    int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    close(fd);
    tulvfl_file* r = nullptr;
    // The access mode given at open decides the direction, and a call the other way fails with an
    // error of its own.
    ASSERT_EQ(tulvfl_open(p.c_str(), O_RDONLY, 0, TULVFL_BUFFERED, &r, 0, nullptr), 0);
    opened.push_back(r);
    EXPECT_EQ(tulvfl_write(r, "x", 1), -1);
    EXPECT_EQ(generic(), "Mode error, write to file opened for read.");
    tulvfl_file* w = open_cb(0);
    char buf[4];
    EXPECT_EQ(tulvfl_read(w, buf, 4, 0), -1);
    EXPECT_EQ(generic(), "Mode error, read from file opened for write.");
}

TEST_F(BufFile, BufferedReadHandsOutInOrder) {
    std::string p = root.path("in.txt");
    std::string data = bytes(10000);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    tulvfl_file* f = nullptr;
    ASSERT_EQ(tulvfl_open(p.c_str(), O_RDONLY, 0, TULVFL_BUFFERED, &f, 0, nullptr), 0);
    opened.push_back(f);
    std::string got;
    char buf[5000];
    // The first three reads add up to 3700 and so cross the 3616 block, and 4000 is more than the
    // buffer holds. After 7710 bytes the last read asks for 5000 and gets the remaining 2290.
    const int sizes[] = {100, 100, 3500, 4000, 10, 5000};
    for (int n : sizes) {
        int r = tulvfl_read(f, buf, n, 1);
        ASSERT_GE(r, 0);
        got.append(buf, static_cast<size_t>(r));
        EXPECT_LE(f->buf->count, 3616u);
    }
    EXPECT_EQ(got, data);  // the last read ends short at end of file
    // End of file is reported as 0, not as an error.
    EXPECT_EQ(tulvfl_read(f, buf, 10, 1), 0);
    EXPECT_EQ(tulvfl_read(f, buf, 0, 0), 0);
}

TEST_F(BufFile, WritesReachTheFile) {
    std::string p = root.path("out.txt");
    tulvfl_file* f = nullptr;
    ASSERT_EQ(tulvfl_open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600,
                          TULVFL_BUFFERED | TULVFL_OVERFLOW, &f, 0, nullptr),
              0);
    std::string all;
    // The lines add up to 15340 bytes, more than four blocks of 3616, and their varying lengths
    // make the block ends fall in the middle of lines.
    for (int i = 0; i < 300; ++i) {
        std::string line = "line " + std::to_string(i) + " " + bytes(i % 90) + "\n";
        all += line;
        ASSERT_EQ(tulvfl_write(f, line.data(), static_cast<int>(line.size())),
                  static_cast<int>(line.size()));
    }
    // The close writes out what is still held, so the file is compared only after it. The object
    // is gone then, which is why it was never put in the list.
    EXPECT_EQ(tulvfl_close(f), 0);
    // Ten spare bytes make a file that came out too long fail the comparison instead of being cut
    // to the expected length.
    std::string back(all.size() + 10, '\0');
    int fd = open(p.c_str(), O_RDONLY);
    ssize_t n = read(fd, back.data(), back.size());
    close(fd);
    back.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(back, all);
}

}  // namespace
