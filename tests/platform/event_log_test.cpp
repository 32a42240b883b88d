// Event log entries: type by kind, event id from the tag, the wrong-kind entry.
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Sends entries through dg_evtlog and checks what reaches the sink: priority, event id and final
// text. A capturing function is installed in place of the normal output and stores each entry in
// g_entries, which the tests read and clear. The kind decides the priority, while the id is read
// from the digits of the tag in the text.
struct entry {
    int priority;
    int id;
    std::string text;
};
std::vector<entry> g_entries;

// The sink has no context argument, so it can hand its entries to the tests through a global only.
void capture(int priority, int id, const char* text) { g_entries.push_back({priority, id, text}); }

class DgEvtLog : public ::testing::Test {
  protected:
    // The sink is set after the reset, so that the reset cannot undo it.
    void SetUp() override {
        dgevt_reset();
        g_entries.clear();
        dg_evtsetsink(capture);
    }
    void TearDown() override { dgevt_reset(); }
};

// Kind 0 is a warning and 1 is information; 2, 3 and 4 are all written as errors.
TEST_F(DgEvtLog, KindSelectsTheEntryType) {
    struct row {
        int kind;
        int priority;
    } rows[] = {{0, LOG_WARNING}, {1, LOG_INFO}, {2, LOG_ERR}, {3, LOG_ERR}, {4, LOG_ERR}};
    for (const row& r : rows) {
        g_entries.clear();
        dg_evtlog(r.kind, "[TULVM_009] no connection %d\n", r.kind);
        ASSERT_EQ(g_entries.size(), 1u) << r.kind;
        EXPECT_EQ(g_entries[0].priority, r.priority) << r.kind;
        EXPECT_EQ(g_entries[0].id, 9);
        EXPECT_EQ(g_entries[0].text, "[TULVM_009] no connection " + std::to_string(r.kind) + "\n");
    }
}

TEST_F(DgEvtLog, WrongKindWritesFixedErrorEntryAndLogLine) {
    // Valid kinds run from 0 to 4, so -1 and 5 are the nearest wrong ones. The caller's text and
    // its id 2 are dropped in favour of the fixed entry with id 4.
    for (int kind : {7, -1, 5}) {
        g_entries.clear();
        logcap cap;
        dg_evtlog(kind, "[TULVM_002] ignored %s\n", "text");
        ASSERT_EQ(g_entries.size(), 1u);
        EXPECT_EQ(g_entries[0].priority, LOG_ERR);
        EXPECT_EQ(g_entries[0].id, 4);
        EXPECT_EQ(g_entries[0].text, "[TULVM_004] Fatal Internal TULVM error: Wrong argument\n");
        // The log carries the text without the tag, behind the line prefix.
        ASSERT_GE(cap.log.size(), 25u);
        // The prefix takes 25 characters. The size is checked first because substr throws when it
        // starts past the end.
        EXPECT_EQ(cap.log.substr(25), "Fatal Internal TULVM error: Wrong argument\n");
    }
}

TEST_F(DgEvtLog, EventIdIsTheTagDigits) {
    struct row {
        const char* text;
        int id;
    } rows[] = {
        {"[TULVM_002] Could not open TULVM trace file x\n", 2},
        {"[TULVM_101] Could not communicate\n", 101},
        {"no tag at all here\n", 0},
        {"[TULVM_", 0},  // ends before the digits: never read past it
        {"", 0},
        {"[TULVM_7]\n", 7},
        {"[TULVM_x01]", 0},
    };
    for (const row& r : rows) EXPECT_EQ(dg_evtid(r.text), r.id) << r.text;
    EXPECT_EQ(dg_evtid(nullptr), 0);
    // The tag arrives through an argument here, so the id has to be read from the formatted text
    // and not from the format.
    dg_evtlog(2, "%s", "[TULVM_006] TULVM memory allocation failed\n");
    ASSERT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(g_entries[0].id, 6);
}

// A text of 5000 characters still makes one entry, cut and not split.
TEST_F(DgEvtLog, LongTextIsCutAt2047) {
    std::string big(5000, 'x');
    dg_evtlog(1, "%s", big.c_str());
    ASSERT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(g_entries[0].text.size(), 2047u);
}

}  // namespace
