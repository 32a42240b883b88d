// twindrain's sync-point wait against a scripted fake instance: the request's
// fields, the status texts and results, the QM-Cnt column of -fq, failures
// and the pair-volume field's limit.
#include <string>

#include "front/status/command_routines.h"
#include "protocol/exit_codes.h"
#include "tests/front/event_fixture.h"

namespace {

// Outputs are compared as whole strings, so the column widths here and in the rows are part of
// what is tested.
const char* const HDR = "UnitID  CTGID    Q-Marker  Status    Q-Num\n";
const char* const HDRFQ = "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n";

// The defaults describe a finished wait. They print as marker 0100000010, which is inc in two hex
// digits followed by seq in eight, and as QM-Cnt 4, from 0x10 - 0x0c.
struct qmreply {
    uint8_t ctgid = 5, status = WTSYN_DONE, inc = 1;
    uint32_t seq = 0x10;
    int32_t unit = 2, qnum = 3;
    uint32_t cur = 0x0c;
};

// Builds an answer that writes the reply fields into the request's own bytes. rc is the outcome of
// the command itself and is separate from r.status, the outcome of the wait.
fakeinst_ans answer(const qmreply& r, int32_t rc = 0) {
    fakeinst_ans a;
    a.rc = rc;
    // r is captured by value because callers pass temporaries that are gone by the time the answer
    // is used.
    a.edit = [r](uint8_t* p, int) {
        auto* q = reinterpret_cast<wtsyn_req*>(p);
        q->ctgid = r.ctgid;
        q->result = r.status;
        q->syncinc = r.inc;
        q->awaitseq = r.seq;
        q->unitid = r.unit;
        q->nwait = r.qnum;
        q->curseq = r.cur;
    };
    return a;
}

struct qmfix : evtfix {
    void SetUp() override {
        // The base class goes first, as it prepares the cmd that the next lines adjust.
        evtfix::SetUp();
        cmd.cmdid = PPEVT_DRAIN;
        cmd.timeout = 300;
    }
    evtout run() {
        return evt_capture([&] { return ppevt_qmwait("twindrain", &cmd); });
    }
};

// Status text, result and the QM-Cnt column for every status byte, with and
// without a wait, with and without -fq.
TEST_F(qmfix, StatusTable) {
    // A time-out of -1 prints NOWAIT with result 0 whatever the status byte says, but the byte
    // still decides QM-Cnt: a number for DONE and TIMEOUT, a dash for the others. The unknown
    // status 9 reads as DONE with result 0, yet gets the dash.
    struct row {
        int32_t timeout;
        uint8_t status;
        bool fq;
        int result;
        const char* line;
    } rows[] = {
        {-1, WTSYN_DONE, false, 0, "     2      5  0100000010  NOWAIT        3\n"},
        {-1, WTSYN_BROKEN, false, 0, "     2      5  0100000010  NOWAIT        3\n"},
        {-1, WTSYN_DONE, true, 0, "     2      5  0100000010  NOWAIT        3        4\n"},
        {-1, WTSYN_TIMEOUT, true, 0, "     2      5  0100000010  NOWAIT        3        4\n"},
        {-1, WTSYN_BROKEN, true, 0, "     2      5  0100000010  NOWAIT        3        -\n"},
        {300, WTSYN_TIMEOUT, false, 1, "     2      5  0100000010  TIMEOUT       3\n"},
        {300, WTSYN_TIMEOUT, true, 1, "     2      5  0100000010  TIMEOUT       3        4\n"},
        {300, WTSYN_BROKEN, false, 2, "     2      5  0100000010  BROKEN        3\n"},
        {300, WTSYN_BROKEN, true, 2, "     2      5  0100000010  BROKEN        3        -\n"},
        {300, WTSYN_CHANGED, false, 3, "     2      5  0100000010  CHANGED       3\n"},
        {300, WTSYN_CHANGED, true, 3, "     2      5  0100000010  CHANGED       3        -\n"},
        {300, WTSYN_DONE, false, 0, "     2      5  0100000010  DONE          3\n"},
        {300, WTSYN_DONE, true, 0, "     2      5  0100000010  DONE          3        4\n"},
        {300, 9, true, 0, "     2      5  0100000010  DONE          3        -\n"},
    };
    for (const row& r : rows) {
        cmd.timeout = r.timeout;
        // Assigned rather than or-ed, so that -fq from one row does not reach the next.
        cmd.flags = PPEVT_F_GROUP | (r.fq ? uint32_t{PPEVT_F_FQ} : 0u);
        qmreply q;
        q.status = r.status;
        // The answer has to be queued before run() sends the request that uses it.
        fi.push(L_WTSYN, answer(q));
        evtout o = run();
        EXPECT_EQ(o.rc, r.result) << r.line;
        EXPECT_EQ(o.out, std::string(r.fq ? HDRFQ : HDR) + r.line);
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(fi.unexpected(), 0);
}

// The request: a Q-Marker given with -m travels with mode 1, the time-out in
// ticks, the names at their offsets.
TEST_F(qmfix, RequestFields) {
    // Only the Q-Marker flag switches the mode to 1; -fq and the target kind do not. The volume
    // name travels only for a pair-volume target.
    struct row {
        uint32_t flags;
        int32_t tgtkind;
        int32_t timeout;
        int32_t mode;
        uint8_t copymode;
        const char* vol;
    } rows[] = {
        {PPEVT_F_GROUP, PPEVT_TGT_GROUP, 300, 0, 0, ""},
        {PPEVT_F_GROUP | PPEVT_F_QMARKER, PPEVT_TGT_GROUP, -1, 1, 1, ""},
        {PPEVT_F_GROUP | PPEVT_F_QMARKER | PPEVT_F_FQ, PPEVT_TGT_PAIRVOL, 6000, 1, 1, "oradev1"},
    };
    size_t n = 0;
    for (const row& r : rows) {
        cmd.flags = r.flags;
        cmd.tgtkind = r.tgtkind;
        cmd.timeout = r.timeout;
        cmd.copymode = r.copymode;
        cmd.qminc = 1;
        cmd.qmseq = 5;
        // Set for the group rows too, which shows that the name is held back there and not merely
        // missing.
        snprintf(cmd.pairvol, sizeof cmd.pairvol, "oradev1");
        fi.push(L_WTSYN, answer(qmreply{}));
        evtout o = run();
        EXPECT_GE(o.rc, 0);
        auto q = req(n++);
        // Stops the test on a short request, since the reads below use fixed offsets without a
        // check.
        ASSERT_EQ(q.size(), size_t(L_WTSYN_SIZE));
        const uint8_t* p = q.data();
        // Reading by byte offset checks the layout as sent, independent of how wtsyn_req is
        // declared.
        auto i32 = [p](int off) {
            int32_t v;
            std::memcpy(&v, p + off, 4);
            return v;
        };
        EXPECT_EQ(i32(112), L_WTSYN);
        EXPECT_EQ(i32(128), r.mode);
        EXPECT_EQ(p[132], r.copymode);
        EXPECT_STREQ(reinterpret_cast<const char*>(p + 133), "oradb");
        EXPECT_STREQ(reinterpret_cast<const char*>(p + 165), r.vol);
        // The marker is in the request even in mode 0, as the first row shows.
        EXPECT_EQ(p[197], 1);
        EXPECT_EQ(i32(200), 5);
        EXPECT_EQ(i32(204), r.timeout);
    }
}

// QM-Cnt = Seq# - reference, 0 when not above 0; sequence numbers wrap.
TEST_F(qmfix, RemainingMarkers) {
    // The difference is taken in 32 bits and read as signed. 3 - 0xFFFFFFFE wraps to 5 and is
    // printed, while 5 - 10 is -5 and becomes 0.
    struct row {
        uint32_t seq, cur;
        const char* cnt;
    } rows[] = {
        {100, 90, "      10"},
        {5, 10, "       0"},
        {7, 7, "       0"},
        {3, 0xFFFFFFFEu, "       5"},
    };
    // The fixture's other flags stay; without -fq there would be no QM-Cnt column to check.
    cmd.flags |= PPEVT_F_FQ;
    for (const row& r : rows) {
        qmreply q;
        q.seq = r.seq;
        q.cur = r.cur;
        // A value with hex letters shows that the marker is printed in lower case.
        q.inc = 0xAB;
        q.unit = 0;
        q.ctgid = 127;
        q.qnum = 12345;
        fi.push(L_WTSYN, answer(q));
        evtout o = run();
        char seqtxt[16];
        snprintf(seqtxt, sizeof seqtxt, "%08x", r.seq);
        EXPECT_EQ(o.out, std::string(HDRFQ) + "     0    127  ab" + seqtxt + "  DONE      12345 " +
                             r.cnt + "\n");
    }
}

// EX_ENOCTG from the instance is handed on unchanged, while an rc of 4 is turned into EX_INVRCD.
// Neither prints the table header, so standard output stays empty.
TEST_F(qmfix, FailuresAndLongName) {
    fi.push(L_WTSYN, answer(qmreply{}, EX_ENOCTG));
    evtout o = run();
    EXPECT_EQ(o.rc, EX_ENOCTG);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "twindrain : execution error.\n");

    fi.push(L_WTSYN, answer(qmreply{}, 4));
    o = run();
    EXPECT_EQ(o.rc, EX_INVRCD);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "twindrain : Return code error(rc = 4).\n");
    EXPECT_EQ(fi.count(L_WTSYN), 2);

    cmd.tgtkind = PPEVT_TGT_PAIRVOL;
    // 40 characters exceed the limit of 31. The name fields at offsets 133 and 165 are 32 bytes
    // apart, which leaves 31 and the closing zero. The message still shows the full name.
    std::string name(40, 'd');
    snprintf(cmd.pairvol, sizeof cmd.pairvol, "%s", name.c_str());
    o = run();
    EXPECT_EQ(o.rc, EX_INVARG);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "twindrain : Group[oradb] Pairvol[" + name +
                         "] is longer than the request holds(31/31).\n");
    EXPECT_EQ(fi.count(L_WTSYN), 2);  // nothing sent
}

}  // namespace
