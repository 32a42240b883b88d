// Line tokenizers: stream lines, placed texts, the prompt (standard input
// redirected to a file, a pipe or a directory), and the instance setter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "front/loop/command_loop.h"
#include "front/loop/console_prompt.h"
#include "platform/instance_number.h"

namespace {

// Copies the words out, name at index 0 included, so the list can be compared after the record has
// been filled again.
std::vector<std::string> words(const ctl_cmdline& r) {
    std::vector<std::string> w;
    for (int i = 0; i < r.argc; ++i) w.emplace_back(r.argv[i]);
    return w;
}

// Each word carries its own number, so a test can tell exactly where a line was split: nwords(3)
// gives "w1 w2 w3 " with a blank at the end.
std::string nwords(int n, int from = 1) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += "w" + std::to_string(i) + " ";
    return s;
}

// A stream over text (fmemopen keeps it in memory).
struct memstream {
    // The stream reads straight from this string's buffer, so the text has to live as long as fp.
    // It is declared first because members are initialised in order of declaration and fp needs it
    // ready.
    std::string text;
    FILE* fp;
    explicit memstream(std::string t) : text(std::move(t)) {
        fp = fmemopen(text.data(), text.size(), "r");
    }
    ~memstream() { fclose(fp); }
};

using rec_ptr = std::unique_ptr<ctl_cmdline>;
rec_ptr newrec() {
    return rec_ptr(new ctl_cmdline{});
}

TEST(Fgetargs, SplitsAtBlanksAndTabsOnly) {
    // Four lines: words, an empty line, a line of blanks only, and a last line that has no
    // newline.
    memstream m("  a\tb  \"c d\"  'e'\n\n   \t \nlast-no-newline");
    auto r = newrec();
    ASSERT_EQ(fgetargs(m.fp, "rdr", r.get()), r.get());
    // Quotes are ordinary characters: this tokenizer groups nothing.
    EXPECT_EQ(words(*r), (std::vector<std::string>{"rdr", "a", "b", "\"c", "d\"", "'e'"}));
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    // An empty line is still a line: the record comes back with the name alone, and only a null
    // result means the end.
    EXPECT_EQ(r->argc, 1);
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_EQ(r->argc, 1);  // blanks only: the name alone
    ASSERT_EQ(fgetargs(m.fp, "rdr", r.get()), r.get());
    EXPECT_EQ(words(*r), (std::vector<std::string>{"rdr", "last-no-newline"}));
    // Asked twice, because the end has to be reported again on a further call.
    EXPECT_EQ(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_EQ(fgetargs(m.fp, "rdr", r.get()), nullptr);
}

TEST(Fgetargs, LastLineWithoutNewlineIsALine) {
    using lines = std::vector<std::vector<std::string>>;
    const struct {
        const char* text;
        lines want;  // every line's words behind the name, until end of file
    } rows[] = {
        {"", {}},
        {"TULVC_LOGSZ=100", {{"TULVC_LOGSZ=100"}}},
        {"TULVC_LOGSZ=100\n", {{"TULVC_LOGSZ=100"}}},
        {"a\nb  c", {{"a"}, {"b", "c"}}},
        {"a\n\n", {{"a"}, {}}},
        {"a\n \t", {{"a"}, {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        memstream m(row.text);
        auto r = newrec();
        lines got;
        // The bound of 10 stops the test from running on if the reader failed to report the end;
        // no row has more than two lines.
        for (int i = 0; i < 10 && fgetargs(m.fp, "rdr", r.get()) != nullptr; ++i) {
            std::vector<std::string> w = words(*r);
            // Index 0 is the name given by the caller, so the comparison starts behind it.
            got.emplace_back(w.begin() + 1, w.end());
        }
        EXPECT_EQ(got, row.want);
        EXPECT_EQ(fgetargs(m.fp, "rdr", r.get()), nullptr);
    }
}

TEST(Fgetargs, StreamAtItsEndIsNotReadAgain) {
    // Text added to the file after the last line came back is not taken:
    // the stream has ended, as a terminal's does after its end of input.
    char tmpl[] = "/tmp/fgetargs_endXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The file loses its name at once but lives on through the open descriptor, so nothing is left
    // behind when a check fails.
    unlink(tmpl);
    ASSERT_EQ(write(fd, "a b", 3), 3);
    lseek(fd, 0, SEEK_SET);
    // The stream gets a duplicate, so fclose leaves fd open for the later write. Both share one
    // file offset.
    FILE* fp = fdopen(dup(fd), "r");
    ASSERT_NE(fp, nullptr);
    auto r = newrec();
    ASSERT_EQ(fgetargs(fp, "rdr", r.get()), r.get());
    EXPECT_EQ(words(*r), (std::vector<std::string>{"rdr", "a", "b"}));
    // pwrite puts the text at offset 3, right behind "a b", without moving the shared offset. A
    // reader that tried the file again would therefore find "more".
    ASSERT_EQ(pwrite(fd, "\nmore\n", 6, 3), 6);
    EXPECT_EQ(fgetargs(fp, "rdr", r.get()), nullptr);
    EXPECT_EQ(fgetargs(fp, "rdr", r.get()), nullptr);
    fclose(fp);
    close(fd);
}

TEST(Fgetargs, HundredWordsEndTheLine) {
    memstream m(nwords(120) + "\nnext\n");
    auto r = newrec();
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    // The limit of 100 counts the name, so one call takes 99 words from the stream.
    ASSERT_EQ(r->argc, 100);
    EXPECT_STREQ(r->argv[99], "w99");  // the 99th word kept whole
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_STREQ(r->argv[1], "w100");  // the rest follows as the next line
    // 120 - 99 = 21 words are left on the line, and the name makes 22.
    EXPECT_EQ(r->argc, 22);
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_EQ(words(*r), (std::vector<std::string>{"rdr", "next"}));
}

TEST(Fgetargs, LongLineIsCutAtTheLimit) {
    // One word that is 10 characters over the limit: the first call returns CTL_MAXLINE of them
    // and the second the other 10, so nothing is lost.
    std::string longword(CTL_MAXLINE + 10, 'x');
    memstream m(longword + "\nnext\n");
    auto r = newrec();
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    ASSERT_EQ(r->argc, 2);
    EXPECT_EQ(std::string(r->argv[1]).size(), static_cast<size_t>(CTL_MAXLINE));
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_EQ(std::string(r->argv[1]), std::string(10, 'x'));
    ASSERT_NE(fgetargs(m.fp, "rdr", r.get()), nullptr);
    EXPECT_STREQ(r->argv[1], "next");
}

TEST(Fgetargs, ReadErrorEndsTheStream) {
    // A directory can be opened for reading, but read() on it fails, which gives a stream whose
    // first read is an error and not an end of file.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    FILE* fp = fdopen(fd, "r");
    ASSERT_NE(fp, nullptr);
    auto r = newrec();
    EXPECT_EQ(fgetargs(fp, "rdr", r.get()), nullptr);
    fclose(fp);
}

TEST(Strtoargs, SeparatorAndLimits) {
    auto r = newrec();
    // The separator works in addition to blank and tab, and a run of them counts as one: "\t@@"
    // between c and d makes no empty words.
    ctl_setline(r.get(), "DEVINSPECT:a@b c\t@@d");
    strtoargs("name", r.get(), '@');
    EXPECT_EQ(words(*r), (std::vector<std::string>{"name", "DEVINSPECT:a", "b", "c", "d"}));
    ctl_setline(r.get(), "a@b");
    // A separator of 0 means none, so '@' stays inside the word.
    strtoargs("name", r.get(), 0);
    EXPECT_EQ(words(*r), (std::vector<std::string>{"name", "a@b"}));
    ctl_setline(r.get(), nwords(120).c_str());
    strtoargs("name", r.get(), 0);
    ASSERT_EQ(r->argc, 100);
    EXPECT_STREQ(r->argv[99], "w99");
    ctl_setline(r.get(), "   ");
    strtoargs("name", r.get(), 0);
    EXPECT_EQ(r->argc, 1);
}

// Standard input redirected for the prompt tests; restored afterwards.
class Prompt : public ::testing::Test {
   protected:
    int saved_in = -1, saved_out = -1;
    // Standard output is flushed before descriptor 1 is switched, so that text already buffered
    // still reaches the real output.
    void SetUp() override {
        fflush(stdout);
        saved_in = dup(0);
        saved_out = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);  // the prompt text itself is not looked at here
        close(null);
    }
    // The flush comes first, while descriptor 1 still points at the test's target; otherwise
    // buffered prompt text would land in the test run's own output. The end and error flags of
    // stdin outlive the switch of descriptor 0, so they are cleared for the next test.
    void TearDown() override {
        fflush(stdout);
        dup2(saved_in, 0);
        dup2(saved_out, 1);
        close(saved_in);
        close(saved_out);
        clearerr(stdin);
    }
    // Puts a nameless temporary file holding the text behind descriptor 0, rewound to its start.
    // clearerr resets the flags only and drops no buffered bytes, so earlier input should be read
    // to its end before a second feed.
    void feed(const std::string& text) {
        char tmpl[] = "/tmp/ctlargs_inXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        lseek(fd, 0, SEEK_SET);
        unlink(tmpl);
        dup2(fd, 0);
        close(fd);
        clearerr(stdin);
    }
};

TEST_F(Prompt, LinesAndEnd) {
    feed("a  b\n\n");
    auto r = newrec();
    EXPECT_EQ(ctl_prompt(0, "twinhold", r.get()), CTL_PROMPT_LINE);
    EXPECT_EQ(words(*r), (std::vector<std::string>{"twinhold", "a", "b"}));
    EXPECT_EQ(ctl_prompt(0, "twinhold", r.get()), CTL_PROMPT_LINE);
    EXPECT_EQ(r->argc, 1);
    EXPECT_EQ(ctl_prompt(0, "twinhold", r.get()), CTL_PROMPT_EOF);
}

// Here the prompt differs from fgetargs: a line with too many words is dropped as a whole and not
// split, since its tail would otherwise run as a command of its own.
TEST_F(Prompt, TooManyWordsRefusedWhole) {
    feed(nwords(120) + "\nok\n");
    auto r = newrec();
    EXPECT_EQ(ctl_prompt(0, "p", r.get()), CTL_PROMPT_LONG);
    EXPECT_EQ(r->argc, 1);
    // The tail of the long line does not come back as a command line.
    EXPECT_EQ(ctl_prompt(0, "p", r.get()), CTL_PROMPT_LINE);
    EXPECT_EQ(words(*r), (std::vector<std::string>{"p", "ok"}));
    // Exactly 99 words after the name fit.
    feed(nwords(99) + "\n");
    EXPECT_EQ(ctl_prompt(0, "p", r.get()), CTL_PROMPT_LINE);
    ASSERT_EQ(r->argc, 100);
    EXPECT_STREQ(r->argv[99], "w99");
}

TEST_F(Prompt, PromptTextNamesProgramAndMode) {
    char tmpl[] = "/tmp/ctlargs_outXXXXXX";
    int out = mkstemp(tmpl);
    ASSERT_GE(out, 0);
    unlink(tmpl);
    // Replaces the /dev/null that SetUp put on descriptor 1; TearDown brings the real output back.
    dup2(out, 1);
    feed("a\nb\n");
    auto r = newrec();
    ctlmain_reset();
    tulvinst_reset();
    set_tulvminst(2);
    // The mode picks the word in the brackets, WEXPAN for 1 and TULV for 0. The instance number 2
    // is added behind it, and -1 later leaves it out.
    ctl_copymode = 1;
    EXPECT_EQ(ctl_prompt(0, "twinhold", r.get()), CTL_PROMPT_LINE);
    ctl_copymode = 0;
    set_tulvminst(-1);
    EXPECT_EQ(ctl_prompt(0, "twinprobe", r.get()), CTL_PROMPT_LINE);
    fflush(stdout);
    std::string got(256, '\0');
    // Reads from offset 0 whatever the writes did to the shared offset. The flush before it is
    // needed because the prompt may still sit in the stdout buffer.
    ssize_t n = pread(out, got.data(), got.size(), 0);
    close(out);
    // A failed read gives -1, which is turned into an empty text before the comparison.
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, "twinhold[WEXPAN[2]]: twinprobe[TULV]: ");
    ctlmain_reset();
    tulvinst_reset();
}

TEST_F(Prompt, ReadErrorEndsInput) {
    // The prompt reports a failing read as the end of input, so a command loop on such an input
    // can stop.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    clearerr(stdin);
    auto r = newrec();
    EXPECT_EQ(ctl_prompt(0, "p", r.get()), CTL_PROMPT_EOF);
}

TEST(SetInstance, RefusedOnceAttached) {
    ctlmain_reset();
    tulvinst_reset();
    // The instance can be changed only in this mode and with nothing open. The three refusals
    // below each break one condition alone: link open, device group open, prompt mode.
    ctl_mode = CTL_MODE_ONCE;
    EXPECT_EQ(setinstance(3), 0);
    EXPECT_EQ(get_tulvminst(), 3);
    EXPECT_TRUE(chk_tulvminst());
    // -1 takes the number away again, so the check turns false.
    EXPECT_EQ(setinstance(-1), 0);
    EXPECT_FALSE(chk_tulvminst());
    ctl_linkopen = 1;
    EXPECT_EQ(setinstance(4), -5);
    ctl_linkopen = 0;
    ctl_dgopen = 1;
    EXPECT_EQ(setinstance(4), -5);
    ctl_dgopen = 0;
    ctl_mode = CTL_MODE_PROMPT;
    EXPECT_EQ(setinstance(4), -5);
    // The refused calls with 4 left the number unset.
    EXPECT_FALSE(chk_tulvminst());
    ctlmain_reset();
    tulvinst_reset();
}

}  // namespace
