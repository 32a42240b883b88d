// Output side of the debug package: prefix and plain forms, routing with the
// header lines, the trace filter, the hex dump, the wrap writer, the trace
// file opened on first text, deferred flush and closing.
#include "platform/debug_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/buffered_file.h"
#include "platform/identity.h"
#include "tests/support/error_capture.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

// Log and trace texts are caught here by hooks, or read back from files in a temporary root, and
// compared with the exact bytes expected. Each hook call adds one element to its record, so the
// tests can count calls as well as compare text. The value in result goes back to the package as
// the hook's answer, where 0 means the text was refused. The package state is global to the
// process, so the fixtures reset it around each test, together with both records.
struct hookcap {
    std::vector<std::string> texts;
    int result = 1;
};
hookcap g_log, g_trc;

// The package takes plain function pointers, so a hook has no object to write to and has to use
// the global record. The text is copied into a string, so it stays valid whatever the caller does
// with its buffer.
int log_hook(const char* t) {
    g_log.texts.emplace_back(t);
    return g_log.result;
}
int trc_hook(const char* t) {
    g_trc.texts.emplace_back(t);
    return g_trc.result;
}

// Both ends of a test reset the package, so a test that stops at a failed assertion leaves nothing
// behind for the next one. In TearDown dg_exit comes first, while dg_pkg still holds the files it
// has to close.
class DgOut : public ::testing::Test {
   protected:
    void SetUp() override {
        dg_pkgreset();
        dg_clrerr();
        g_log = hookcap{};
        g_trc = hookcap{};
    }
    void TearDown() override {
        dg_exit();
        dg_pkgreset();
        dg_clrerr();
    }
    // The flags are assigned, not added to, so a call drops bits such as DG_TRC_BUFFERED; a test
    // that wants buffering sets that bit afterwards. The mask of all ones lets every category
    // through, which leaves the level as the only filter.
    static void trace_on(int level) {
        dg_trcctl_live.flags = DG_TRC_ON;
        dg_trcctl_live.level = static_cast<uint8_t>(level);
        memset(dg_trcctl_live.mask, 0xFF, sizeof dg_trcctl_live.mask);
    }
};

TEST_F(DgOut, LogfPrefixAndMsgfPlain) {
    dg_setstdhooks(log_hook, trc_hook);
    dg_logf("value=%d %s\n", 42, "ok");
    dg_msgf("plain %s\n", "text");
    ASSERT_EQ(g_log.texts.size(), 2u);
    const std::string& line = g_log.texts[0];
    // The prefix is 8 characters of time, a dash, the hex field, a dash, 8 digits of process
    // number, a dash and a blank. The expression accepts a longer hex field, but the position
    // check below holds only for five digits: 8+1+5+1+8+1 = 24, the index of the blank.
    std::regex re(
        "^([0-2][0-9]):([0-5][0-9]):([0-6][0-9])-([0-9a-f]{5,})-([0-9]{8})- value=42 ok\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    char pid[16];
    snprintf(pid, sizeof pid, "%08d", getmypid());
    EXPECT_EQ(m[5].str(), pid);
    EXPECT_EQ(line.find(" value"), 24u);  // 25-character prefix ends in a blank
    EXPECT_EQ(g_log.texts[1], "plain text\n");
}

// With no hook and no file set, standard error is the last resort of the log. Once a hook is
// installed it takes the text alone, which the empty capture of the second run shows.
TEST_F(DgOut, LogBeforeStartupGoesToStandardError) {
    std::string err = errcap_run([] { dg_msgf("early %d\n", 1); });
    EXPECT_EQ(err, "early 1\n");
    dg_setstdhooks(log_hook, nullptr);
    err = errcap_run([] { dg_msgf("late\n"); });
    EXPECT_EQ(err, "");
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0], "late\n");
}

TEST_F(DgOut, HeaderLinesOncePerRouteUntilAccepted) {
    strcpy(dg_dbgctl.hdr1, "H1\n");
    strcpy(dg_dbgctl.hdr2, "H2\n");
    dg_sethooks(log_hook, nullptr);
    // The hook records a text even when it refuses it, so all three messages are counted. The
    // first two carry the headers, because only an accepted text marks them as sent on this route.
    g_log.result = 0;  // the hook refuses: the headers come again
    dg_msgf("a\n");
    g_log.result = 1;
    dg_msgf("b\n");
    dg_msgf("c\n");
    ASSERT_EQ(g_log.texts.size(), 3u);
    EXPECT_EQ(g_log.texts[0], "H1\nH2\na\n");
    EXPECT_EQ(g_log.texts[1], "H1\nH2\nb\n");
    EXPECT_EQ(g_log.texts[2], "c\n");
    // Another route has its own flag.
    dg_sethooks(nullptr, nullptr);
    // The trace hook sits in the log position here, so log messages land in g_trc. It serves only
    // as a second, distinguishable receiver for the standard route.
    dg_setstdhooks(trc_hook, nullptr);
    dg_msgf("d\n");
    ASSERT_EQ(g_trc.texts.size(), 1u);
    EXPECT_EQ(g_trc.texts[0], "H1\nH2\nd\n");
    // Clearing the flags sends them once more.
    dg_clronce();
    dg_msgf("e\n");
    EXPECT_EQ(g_trc.texts.back(), "H1\nH2\ne\n");
}

TEST_F(DgOut, TraceLevelAndCategoryFilter) {
    dg_sethooks(nullptr, trc_hook);
    trace_on(4);
    // The arguments are a code, a list of categories closed by DG_CAT_END, then the format and its
    // values. A message passes when its level is not above the live level: 5 is dropped at 4 and
    // kept at 5.
    dg_trace(5, DG_CAT_ALL, DG_CAT_END, "level five\n");
    EXPECT_TRUE(g_trc.texts.empty());
    trace_on(5);
    dg_trace(5, DG_CAT_ALL, DG_CAT_END, "level %d\n", 5);
    ASSERT_EQ(g_trc.texts.size(), 1u);
    EXPECT_NE(g_trc.texts[0].find("- level 5\n"), std::string::npos);
    // The 25 characters of prefix are followed by "level 5\n", which is 8 characters long.
    EXPECT_EQ(g_trc.texts[0].size(), 25u + 8u);

    // Only category 11 on: a list naming it is selected, one without is not.
    memset(dg_trcctl_live.mask, 0, sizeof dg_trcctl_live.mask);
    // Category n is bit n % 8 of byte n / 8, so category 11 is bit 3 of byte 1, value 0x08.
    dg_trcctl_live.mask[11 / 8] = 1u << (11 % 8);
    g_trc.texts.clear();
    // DG_CAT_ALL in a list does not select the message by itself: with only bit 11 set, the list
    // 23, DG_CAT_ALL is passed over, while the one that names 11 gets through.
    dg_trace(1, 23, DG_CAT_ALL, DG_CAT_END, "not selected\n");
    dg_trace(1, 11, DG_CAT_ALL, DG_CAT_END, "selected\n");
    // The hundreds of the code choose the form and the rest is the level. So 201 passes at live
    // level 5 as a level 1 message without prefix, and 105 below is a dump at level 5.
    dg_trace(201, 11, DG_CAT_END, "plain %s\n", "form");
    ASSERT_EQ(g_trc.texts.size(), 2u);
    EXPECT_NE(g_trc.texts[0].find("- selected\n"), std::string::npos);
    EXPECT_EQ(g_trc.texts[1], "plain form\n");

    // Code 1xx is a dump with title, pointer and length.
    g_trc.texts.clear();
    const char data[2] = {'A', 'B'};
    dg_trace(105, 11, DG_CAT_END, "T", data, 2);
    // Three texts arrive: the title, the column header and a single data line, since two bytes fit
    // in one row of 16.
    ASSERT_EQ(g_trc.texts.size(), 3u);
    EXPECT_NE(g_trc.texts[0].find("               *****  T  *****\n"), std::string::npos);
}

// Seventeen bytes are the smallest input that needs a second row, so a full row and a padded one
// are both checked. With the title and the column header that makes four texts. The first argument
// 1 sends the dump to the log; 0, used in the next test, sends it to the trace.
TEST_F(DgOut, DumpOf17Bytes) {
    dg_sethooks(log_hook, nullptr);
    unsigned char data[17];
    for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(0x41 + i);
    data[2] = 0xF7;  // an EBCDIC digit shows as '7'
    data[3] = 0x00;  // not printable
    data[16] = 0x7E;
    dg_dump(1, "TITLE", data, 17);
    ASSERT_EQ(g_log.texts.size(), 4u);
    EXPECT_EQ(g_log.texts[0].substr(25), "               *****  TITLE  *****\n");
    EXPECT_EQ(g_log.texts[1],
              " ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n");
    char addr[16];
    // The row shows only the low 32 bits of the address as eight hex digits, so the expected text
    // narrows the pointer in the same way on a 64-bit system.
    snprintf(addr, sizeof addr, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    std::string l1 = std::string("[0x") + addr + "]0000:" + "   " +
                     "4142f700 45464748 494a4b4c 4d4e4f50" + "     " + "AB7.EFGHIJKLMNOP" + "  \n";
    EXPECT_EQ(g_log.texts[2], l1);
    // The columns add up as 11 for "[0x" and the address, 6 for the offset part, 3 blanks, 35 for
    // the hex groups, 5 blanks, 16 characters, 2 blanks and the newline: 79. Hex therefore starts
    // at index 20 and the character column at 60, which the checks of the second row rely on.
    EXPECT_EQ(g_log.texts[2].size(), 79u);
    std::string l2 = g_log.texts[3];
    ASSERT_EQ(l2.size(), 79u);
    EXPECT_EQ(l2.substr(12, 6), "0010: ");
    EXPECT_EQ(l2.substr(20, 9), "7e       ");
    EXPECT_EQ(l2[60], '~');
    // After the one character at index 60 come 15 blanks for the unused positions and the 2
    // closing blanks, so a short row is as long as a full one.
    EXPECT_EQ(l2.substr(61), std::string(17, ' ') + "\n");

    // A zero length gives the title alone.
    g_log.texts.clear();
    dg_dump(1, "EMPTY", data, 0);
    EXPECT_EQ(g_log.texts.size(), 1u);
}

// Rows hold 16 bytes, so 257 bytes give 17 rows, and the column header comes before offset 0 and
// again before offset 256. With the title that is 1 + 2 + 17 = 20 texts.
TEST_F(DgOut, DumpRepeatsColumnHeaderEvery256Bytes) {
    dg_sethooks(nullptr, trc_hook);
    std::vector<unsigned char> data(257, 0x20);
    dg_dump(0, "big", data.data(), 257);
    int headers = 0;
    for (const auto& t : g_trc.texts)
        if (t.rfind(" ---ADDR---", 0) == 0) ++headers;
    EXPECT_EQ(headers, 2);
    EXPECT_EQ(g_trc.texts.size(), 1u + 2u + 17u);
}

class DgFile : public DgOut {
   protected:
    // A member is destroyed after TearDown has run, so dg_exit closes the files before the
    // temporary directory goes away.
    tmproot root;
};

TEST_F(DgFile, WrapWriterBlanksToLimitAndRewinds) {
    std::string path = root.path("trc.txt");
    tulvfl_cbrec cb{dg_wrapwrite, nullptr};
    // The record says that 990 of 1000 bytes are used. Another 20 would make 1010, so the writer
    // must blank the rest and start over at the beginning of the file.
    dg_trcwrap wrap{990, 1000};
    cb.data = &wrap;
    tulvfl_file* f = nullptr;
    ASSERT_EQ(
        tulvfl_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, TULVFL_CALLBACK, &f, 0, &cb),
        0);
    std::string old(990, 'a');
    // Writing to the descriptor directly goes around the callback, so wrap.written keeps its
    // preset 990 and the file position really is at 990.
    ASSERT_EQ(osd_write(&f->fd, old.data(), 990), 990);
    std::string piece(20, 'N');
    EXPECT_EQ(dg_wrapwrite(&wrap, f, piece.data(), 20), 20);
    EXPECT_EQ(wrap.written, 20u);
    ASSERT_EQ(tulvfl_close(f), 0);
    std::string s = files_slurp(path);
    // The blanks run from offset 990 through offset 1000, which is 11 bytes, so a wrapped file is
    // one byte longer than its limit. The new text covers offsets 0 to 19, and the old text from
    // 20 to 989 stays as it was.
    ASSERT_EQ(s.size(), 1001u);
    EXPECT_EQ(s.substr(0, 20), piece);
    EXPECT_EQ(s.substr(20, 970), std::string(970, 'a'));
    EXPECT_EQ(s.substr(990), std::string(11, ' '));

    // Below the limit nothing is blanked.
    dg_trcwrap w2{0, 1000};
    cb.data = &w2;
    ASSERT_EQ(
        tulvfl_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, TULVFL_CALLBACK, &f, 0, &cb),
        0);
    EXPECT_EQ(tulvfl_write(f, "xyz", 3), 3);
    EXPECT_EQ(w2.written, 3u);
    ASSERT_EQ(tulvfl_close(f), 0);
    EXPECT_EQ(files_slurp(path), "xyz");
}

TEST_F(DgFile, TraceFileOpenedOnFirstTextAndBufferingSwitch) {
    std::string path = root.path("tulvc_1_trc.txt");
    snprintf(dg_pkg.trcpath, sizeof dg_pkg.trcpath, "%s", path.c_str());
    dg_trcwrap_live = dg_trcwrap{0, 1048576};
    tulvfl_cbrec cb{dg_wrapwrite, &dg_trcwrap_live};
    // The object is created without a path or descriptor. The path waits in dg_pkg.trcpath, and
    // the file appears on disk only when the first trace text arrives, as the two stat calls show.
    ASSERT_EQ(tulvfl_open(nullptr, O_WRONLY, 0600,
                          TULVFL_NOPATH | TULVFL_BUFFERED | TULVFL_OVERFLOW | TULVFL_CALLBACK,
                          &dg_pkg.trcfile, 0, &cb),
              0);
    trace_on(4);
    dg_trcctl_live.flags |= DG_TRC_BUFFERED;
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
    dg_trace(4, DG_CAT_ALL, DG_CAT_END, "first\n");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // held in the buffer
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Buffering off: the next dg_trace flushes first, then writes through.
    dg_trcctl_live.flags &= ~DG_TRC_BUFFERED;
    dg_trace(4, DG_CAT_ALL, DG_CAT_END, "second\n");
    std::string s = files_slurp(path);
    EXPECT_NE(s.find("- first\n"), std::string::npos);
    EXPECT_NE(s.find("- second\n"), std::string::npos);
    EXPECT_LT(s.find("first"), s.find("second"));
    EXPECT_EQ(dg_exit(), 0);
    EXPECT_EQ(dg_pkg.trcfile, nullptr);
}

// A symbolic link at the trace path makes the open fail instead of being followed. The target
// keeps its content and the text is not lost: it falls back to the standard trace hook.
TEST_F(DgFile, TraceFileThroughSymlinkIsRefused) {
    std::string target = root.path("victim.txt");
    std::string path = root.path("trc_link.txt");
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    snprintf(dg_pkg.trcpath, sizeof dg_pkg.trcpath, "%s", path.c_str());
    ASSERT_EQ(tulvfl_open(nullptr, O_WRONLY, 0600, TULVFL_NOPATH, &dg_pkg.trcfile, 0, nullptr), 0);
    dg_setstdhooks(nullptr, trc_hook);
    trace_on(4);
    dg_trace(1, DG_CAT_ALL, DG_CAT_END, "diverted\n");
    EXPECT_EQ(files_slurp(target), "keep");
    ASSERT_EQ(g_trc.texts.size(), 1u);
    EXPECT_NE(g_trc.texts[0].find("diverted"), std::string::npos);
    EXPECT_NE(dg_errstate_cur.flags & 0x4, 0u);  // the open failure stays pending
    dg_clrerr();
    // The object without descriptor is forgotten, not closed.
    EXPECT_EQ(dg_exit(), 0);
}

// A trace write that fails is reported and cleared at once (the caller of a
// trace call never sees it), and the file is flushed after it.
int failing_write(void*, tulvfl_file*, const void*, int) {
    DG_SETERR(DG_ERR_GENERIC, "trace disk gone");
    return -1;
}

TEST_F(DgFile, TraceWriteFailureIsReportedAndCleared) {
    tulvfl_cbrec cb{failing_write, nullptr};
    ASSERT_EQ(tulvfl_open(root.path("t.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600,
                          TULVFL_CALLBACK, &dg_pkg.trcfile, 0, &cb),
              0);
    dg_sethooks(log_hook, nullptr);
    EXPECT_EQ(dg_trcmsgf("lost\n"), -1);
    EXPECT_EQ(dg_errstate_cur.flags, 0u);
    // A report may reach the hook in several pieces, so the texts are joined before the search.
    std::string log;
    for (const auto& t : g_log.texts) log += t;
    EXPECT_NE(log.find("[Generic Call Error]\nErrInfo: trace disk gone\n"), std::string::npos)
        << log;
    // The flush after the failure (an unbuffered file cannot be flushed) is
    // reported the same way.
    EXPECT_NE(log.find("ErrInfo: File mode error, flush on non-buffered file.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(dg_exit(), 0);
}

TEST_F(DgFile, ExitKeepsLogOpenWhenTraceCloseFails) {
    ASSERT_EQ(tulvfl_open(root.path("t.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0,
                          &dg_pkg.trcfile, 0, nullptr),
              0);
    ASSERT_EQ(tulvfl_open(root.path("l.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0,
                          &dg_pkg.logfile, 0, nullptr),
              0);
    tulvfl_file* trc = dg_pkg.trcfile;
    // Closing the number behind the object's back leaves trc->fd stale, so the close inside
    // dg_exit fails. Nothing may open a file between here and dg_exit, or it could be given the
    // same number.
    close(trc->fd);  // the descriptor is gone underneath: its close fails
    dg_setstdhooks(log_hook, nullptr);
    EXPECT_EQ(dg_exit(), -1);
    // Only the generic record is pending: the failed system call was already written to the log,
    // which is why the log must outlive the trace file.
    EXPECT_EQ(dg_errstate_cur.flags, 0x1u);
    EXPECT_STREQ(dg_errstate_cur.generic.text,
                 "Could not close local trace file during debug package exit.");
    EXPECT_EQ(dg_pkg.trcfile, trc);
    ASSERT_NE(dg_pkg.logfile, nullptr);
    EXPECT_GE(dg_pkg.logfile->fd, 0);  // the log stays open
    dg_msgf("still logged\n");
    EXPECT_TRUE(g_log.texts.empty());  // it went to the log file
    dg_clrerr();
    // After the failed exit the object still belongs to dg_pkg. The test releases it by hand and
    // clears the pointer, so the second dg_exit finds only the log to close and returns 0.
    trc->fd = -1;
    free(trc);
    dg_pkg.trcfile = nullptr;
    EXPECT_EQ(dg_exit(), 0);
    // The log holds the report of the failed close, then the later text.
    std::string log = files_slurp(root.path("l.txt"));
    EXPECT_NE(log.find("SysCall: close\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ErrInfo: Error closing OSD file structure.\n"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 13), "still logged\n");
}

TEST_F(DgFile, DeferredFlushWaitsForLeave) {
    std::string path = root.path("t.txt");
    ASSERT_EQ(tulvfl_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, TULVFL_BUFFERED,
                          &dg_pkg.trcfile, 0, nullptr),
              0);
    dg_trcmsgf("held\n");
    EXPECT_EQ(files_slurp(path), "");
    // dg_enter marks a write as in progress. A flush asked for meanwhile only sets deferflush, and
    // dg_leave carries it out, so the buffer is not flushed in the middle of a write.
    dg_enter();
    dg_trcflush(1);
    EXPECT_TRUE(dg_pkg.deferflush);
    EXPECT_EQ(files_slurp(path), "");
    dg_leave();
    EXPECT_FALSE(dg_inside());
    EXPECT_EQ(files_slurp(path), "held\n");
    dg_trcmsgf("again\n");
    dg_trcflush(1);  // no write in progress: at once
    EXPECT_EQ(files_slurp(path), "held\nagain\n");
}

TEST_F(DgFile, LogFileGetsHeadersOnceAndExitCloses) {
    std::string path = root.path("log.txt");
    ASSERT_EQ(tulvfl_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &dg_pkg.logfile, 0,
                          nullptr),
              0);
    strcpy(dg_dbgctl.hdr1, "L1\n");
    strcpy(dg_dbgctl.hdr2, "L2\n");
    dg_msgf("one\n");
    dg_msgf("two\n");
    EXPECT_EQ(dg_exit(), 0);
    EXPECT_EQ(files_slurp(path), "L1\nL2\none\ntwo\n");
    // After exit the log has no file: standard error.
    std::string err = errcap_run([] { dg_msgf("after\n"); });
    EXPECT_EQ(err, "after\n");
}

TEST_F(DgOut, SignalFormsBuildTheSameLine) {
    dg_sethooks(log_hook, nullptr);
    dg_sigprep();
    dg_siglogsig(15);
    ASSERT_EQ(g_log.texts.size(), 1u);
    std::regex re(
        "^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]-[0-9a-f]{5,}-[0-9]{8}- Received signal\\(SIG=15\\)\n$");
    EXPECT_TRUE(std::regex_match(g_log.texts[0], re)) << g_log.texts[0];
    // The clock is read after the message was built, so the hour may have changed in between: a
    // line from 12:59:59 compared with 13:00:00 would differ. The comparison is skipped in the
    // first two seconds of an hour for that reason.
    dg_tod t = dg_gettod();
    char hh[3];
    snprintf(hh, sizeof hh, "%02d", t.hour);
    // The hour agrees with localtime (unless the hour just turned).
    if (t.min != 0 || t.sec > 1) {
        EXPECT_EQ(g_log.texts[0].substr(0, 2), hh);
    }
}

}  // namespace

namespace {

TEST_F(DgOut, OverlongLineIsCutAndStillEndsItsLine) {
    dg_setstdhooks(log_hook, nullptr);
    std::string big(3000, 'q');
    dg_logf("%s\n", big.c_str());
    dg_msgf("%s\n", big.c_str());
    ASSERT_EQ(g_log.texts.size(), 2u);
    for (const auto& t : g_log.texts) {
        // The limit covers the whole line with its prefix and newline. The plain form keeps 2046
        // of the 3000 letters, the prefixed one 2021 after its 25 characters, and both still close
        // with the newline.
        EXPECT_EQ(t.size(), 2047u);
        EXPECT_EQ(t.back(), '\n');
    }
}

}  // namespace
