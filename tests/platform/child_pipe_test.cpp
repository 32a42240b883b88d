// Child programs on a pipe: words of lines, carriage returns across chunk
// boundaries, over-long lines, exit statuses and a program that is missing.
#include "platform/child_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Every line of a child's output as its words (without word 0).
std::vector<std::vector<std::string>> lines(const std::vector<std::string>& args,
                                            int* status = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid;
    pipe_reader* r = pipe_spawn(&pid, argv.data(), nullptr, "rt");
    std::vector<std::vector<std::string>> out;
    if (r == nullptr) return out;
    auto* w = new pipe_words;
    while (pipe_getargv(r, "test", w) != nullptr) {
        EXPECT_STREQ(w->word[0], "test");
        out.emplace_back(w->word + 1, w->word + w->count);
    }
    delete w;
    int st = pipe_close(pid, r);
    if (status) *status = st;
    return out;
}

TEST(childpipe, WordsOfLines) {
    int st = -1;
    auto l = lines({"printf", "a b\tc\r\n\n  x  y\nlast"}, &st);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(l.size(), 3u);  // the last line has no end: the output ended in it
    EXPECT_EQ(l[0], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(l[1].empty());
    EXPECT_EQ(l[2], (std::vector<std::string>{"x", "y"}));
}

TEST(childpipe, CarriageReturnEndingAChunk) {
    // 4095 bytes, then CR as the 4096th and LF as the first of the next read.
    std::string s(4095, 'a');
    auto l = lines({"printf", s + "\r\nb\n"});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0][0].size(), 4095u);
    EXPECT_EQ(l[1], (std::vector<std::string>{"b"}));
}

TEST(childpipe, LongLinesAndManyWordsComeBackAsNextLines) {
    std::string words;
    for (int i = 0; i < 120; ++i) words += "w ";
    auto l = lines({"printf", words + "\n"});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].size(), 99u);
    EXPECT_EQ(l[1].size(), 21u);
    auto big = lines({"printf", std::string(30000, 'z') + "\n"});
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0][0].size(), static_cast<size_t>(PIPE_LINESZ - 2));
    EXPECT_EQ(big[1][0].size(), 30000u - (PIPE_LINESZ - 2));
}

TEST(childpipe, RunStatusAndMissingProgram) {
    const char* f[] = {"false", nullptr};
    EXPECT_EQ(pipe_run(f), 1);
    EXPECT_EQ(errno, 0);
    const char* t[] = {"true", nullptr};
    EXPECT_EQ(pipe_run(t), 0);
    logcap cap;
    pid_t pid = 0;
    const char* none[] = {"tulvm-no-such-program", nullptr};
    EXPECT_EQ(pipe_spawn(&pid, none, nullptr, "rt"), nullptr);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(pipe_run(none), -1);
    EXPECT_EQ(cap.log, "");  // a missing program is not reported
}

TEST(childpipe, ExtraEnvironment) {
    const char* extra[] = {"TULVM_PIPE_TEST=on", nullptr};
    int n = pipe_envmerge(extra, nullptr);
    std::vector<const char*> v(static_cast<size_t>(n));
    EXPECT_EQ(pipe_envmerge(extra, v.data()), n);
    EXPECT_STREQ(v[n - 2], "TULVM_PIPE_TEST=on");
    EXPECT_EQ(v[n - 1], nullptr);
    pid_t pid;
    const char* argv[] = {"printenv", "TULVM_PIPE_TEST", nullptr};
    pipe_reader* r = pipe_spawn(&pid, argv, extra, "rt");
    ASSERT_NE(r, nullptr);
    auto* w = new pipe_words;
    ASSERT_NE(pipe_getargv(r, "env", w), nullptr);
    EXPECT_STREQ(w->word[1], "on");
    delete w;
    EXPECT_EQ(pipe_close(pid, r), 0);
}

}  // namespace
