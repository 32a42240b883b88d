// Sync-point waits over a scripted array that answers the sequence table
// from a small model of its consistency groups: waits answered at once or
// by the poll (DONE, BROKEN, CHANGED, TIMEOUT), the page reads bounded by
// maxctg, the waiter counts, the sync timer, commands that went away and
// the waiter cap.
#include "monitor/sync_point_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/unit_table.h"
#include "monitor/client_check.h"
#include "monitor/table_build.h"
#include "platform/clock_timers.h"
#include "protocol/exit_codes.h"
#include "tests/monitor/monitor_fixture.h"

namespace {

struct ctgmodel {
    uint8_t state = 1;
    uint8_t inc = 1;
    uint32_t seq = 0;
};

// The array behind the request seam: the volume's CTG and current sequence,
// the table entries by CTGID, the codes it was asked.
struct seqarray {
    int volctg = 5;
    uint8_t inctg = 1;
    uint32_t cur = 1000;
    std::map<int, ctgmodel> ctg;
    std::vector<int> codes;
    int fail = 0;  // requests still to fail
};
seqarray* sa = nullptr;

int seqreq(lcmd_body* req, int) {
    sa->codes.push_back(req->lb_opcode);
    if (sa->fail > 0) {
        --sa->fail;
        return EX_CMDIOE;
    }
    std::memset(req->lb_data, 0, sizeof req->lb_data);
    const int page = req->lb_opcode - SEQ_CODE;
    if (page < 0 || page >= SEQ_NPAGES) return 0;
    uint8_t* d = req->lb_data;
    if (page == 0) {
        d[SEQ_CTGID] = static_cast<uint8_t>(sa->volctg);
        d[SEQ_INCTG] = sa->inctg;
        lb_putbe(d + SEQ_CURSEQ, sa->cur, 4);
    }
    for (const auto& [id, c] : sa->ctg) {
        const int e = id - page * SEQ_PAGEENT;
        if (e < 0 || e >= SEQ_PAGEENT) continue;
        uint8_t* ent = d + SEQ_ENTRIES + e * SEQ_ENTSZ;
        ent[SEQ_ENT_STATE] = c.state;
        ent[SEQ_ENT_INC] = c.inc;
        lb_putbe(ent + SEQ_ENT_SEQ, c.seq, 4);
    }
    return 0;
}

std::vector<wtsyn_req>* replies = nullptr;
std::set<int>* gone = nullptr;

int record(cm_msghdr* reply, uint32_t value, int32_t rc, int total, const cm_msghdr*,
           const cm_reqfrom*) {
    EXPECT_EQ(total, L_WTSYN_SIZE);
    wtsyn_req w;
    std::memcpy(&w, reply, sizeof w);
    w.hdr.value = value;
    w.hdr.rc = rc;
    replies->push_back(w);
    return 0;
}

int isgone(const cm_msghdr* req) {
    return gone->count(static_cast<int>(req->value)) ? 1 : 0;
}

class SyncTest : public MonTest {
   protected:
    void SetUp() override {
        MonTest::SetUp();
        sa_ = seqarray{};
        replies_.clear();
        gone_.clear();
        sa = &sa_;
        replies = &replies_;
        gone = &gone_;
        units(1);
        dev("G2", "d3", 0, 3, {3});
        sa_.ctg[5] = ctgmodel{1, 1, 990};
    }
    void TearDown() override {
        MonTest::TearDown();
        sa = nullptr;
        replies = nullptr;
        gone = nullptr;
    }
    // Builds the monitor's kind-0 table and installs the seams.
    void build(int32_t maxctg = 64) {
        *cmdunit_maxctg_p(0) = maxctg;
        mon_stateinit(&mon.st[MON_TULV], MON_TULV);
        ASSERT_GE(mon_tableinit(&mon.st[MON_TULV]), 0);
        mon.reqfn = seqreq;
        mon_sync.rspfn = record;
        mon_sync.gonefn = isgone;
    }
    // Sends one request; the reply in place, or null while it waits. The
    // request's value names the command (gone_ holds the values of those
    // that went away).
    cm_msghdr* ask(wtsyn_req* w, int32_t mode, int32_t timeout, uint32_t value = 7) {
        std::memset(w, 0, sizeof *w);
        w->hdr.cls = L_WTSYN;
        w->hdr.rc = -1;
        w->hdr.datalen = int{L_WTSYN_SIZE} - int{CM_HDRSIZE};
        w->mode = mode;
        std::strcpy(w->grpname, "G2");
        std::strcpy(w->devname, "d3");
        w->timeout = timeout;
        return mon_lwtsyn(&w->hdr, value);
    }
    // One poll: the sync timer's 10 ticks pass.
    void poll() {
        clk_.advance_ticks(MON_SYNCPOLL);
        tm_dispatch();
    }
    mon_state& st() { return mon.st[MON_TULV]; }
    bool timerarmed() { return st().synctimer.next != &st().synctimer; }
    // The counts agree with the list: the unit's and each slot's.
    void countsmatch(int expect) {
        EXPECT_EQ(mon_nsyncwait(), expect);
        EXPECT_EQ(st().unitseq[0].nwait, expect);
        int slots = 0;
        for (const mon_ctgslot& s : st().unitseq[0].slot) slots += s.nwait;
        EXPECT_EQ(slots, expect);
    }

    seqarray sa_;
    std::vector<wtsyn_req> replies_;
    std::set<int> gone_;
};

}  // namespace

TEST_F(SyncTest, AutoWaitsForTheCurrentSequenceThenAnswersDoneAndStopsTheTimer) {
    build();
    wtsyn_req w;
    EXPECT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr);
    countsmatch(1);
    EXPECT_EQ(st().unitseq[0].slot[5].nwait, 1);
    EXPECT_TRUE(timerarmed());

    sa_.ctg[5].seq = 995;
    poll();
    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(st().unitseq[0].slot[5].seq, 995u);

    sa_.ctg[5].seq = 1000;
    poll();
    ASSERT_EQ(replies_.size(), 1u);
    const wtsyn_req& r = replies_[0];
    EXPECT_EQ(r.hdr.rc, 0);
    EXPECT_EQ(r.hdr.value, 7u);
    EXPECT_EQ(r.result, WTSYN_DONE);
    EXPECT_EQ(r.ctgid, 5);
    EXPECT_EQ(r.syncinc, 1);
    EXPECT_EQ(r.awaitseq, 1000u);
    EXPECT_EQ(r.curseq, 1000u);
    EXPECT_EQ(r.unitid, 0);
    EXPECT_EQ(r.nwait, 0);
    countsmatch(0);
    EXPECT_FALSE(timerarmed());
    // Nothing polls the array once the list is empty.
    const size_t n = sa_.codes.size();
    poll();
    EXPECT_EQ(sa_.codes.size(), n);
}

TEST_F(SyncTest, PollOutcomes) {
    struct row {
        const char* what;
        uint32_t awaited;  // WTSYN_SSEQ sequence
        int32_t timeout;
        ctgmodel after;  // the entry once the wait is queued
        int polls;       // polls until the answer
        uint8_t result;
    } rows[] = {
        {"wrapped sequence counts as reached", 0xFFFFFFF0u, 500, {1, 1, 0x10}, 1, WTSYN_DONE},
        {"INC change", 2000, 500, {1, 2, 990}, 1, WTSYN_CHANGED},
        {"state drops", 2000, 500, {0, 1, 990}, 1, WTSYN_BROKEN},
        {"time-out 50 at the fifth poll", 2000, 50, {1, 1, 990}, 5, WTSYN_TIMEOUT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        build();
        sa_.ctg[5] = ctgmodel{1, 1, 0xFFFFFF00u};
        wtsyn_req w;
        std::memset(&w, 0, sizeof w);
        w.hdr.cls = L_WTSYN;
        w.hdr.datalen = int{L_WTSYN_SIZE} - int{CM_HDRSIZE};
        w.mode = WTSYN_SSEQ;
        w.incno = 1;
        w.seqno = r.awaited;
        w.timeout = r.timeout;
        std::strcpy(w.grpname, "G2");
        std::strcpy(w.devname, "d3");
        ASSERT_EQ(mon_lwtsyn(&w.hdr, 3), nullptr);
        sa_.ctg[5] = r.after;
        for (int i = 1; i < r.polls; ++i) {
            poll();
            EXPECT_TRUE(replies_.empty()) << "poll " << i;
        }
        poll();
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(replies_[0].result, r.result);
        EXPECT_EQ(replies_[0].awaitseq, r.awaited);
        EXPECT_EQ(replies_[0].curseq, r.after.seq);
        countsmatch(0);
        EXPECT_FALSE(timerarmed());
    }
}

TEST_F(SyncTest, PagesFollowMaxctgAndACtgBeyondItIsBroken) {
    build(64);
    sa_.volctg = 100;
    sa_.ctg[100] = ctgmodel{1, 1, 990};
    wtsyn_req w;
    EXPECT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr);
    EXPECT_EQ(sa_.codes, (std::vector<int>{34}));
    // Entry 100 was never read: the wait is answered BROKEN at once.
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, WTSYN_BROKEN);
    EXPECT_EQ(replies_[0].ctgid, 100);
    countsmatch(0);

    TearDown();
    SetUp();
    build(256);
    sa_.volctg = 100;
    sa_.ctg[100] = ctgmodel{1, 1, 1000};
    EXPECT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr);
    EXPECT_EQ(sa_.codes, (std::vector<int>{34, 35, 36, 37}));
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, WTSYN_DONE);
    EXPECT_EQ(st().unitseq[0].slot[100].seq, 1000u);
}

TEST_F(SyncTest, GivenMarkerIsAwaitedAsGiven) {
    build();
    wtsyn_req w;
    std::memset(&w, 0, sizeof w);
    w.hdr.datalen = int{L_WTSYN_SIZE} - int{CM_HDRSIZE};
    w.mode = WTSYN_SSEQ;
    w.incno = 1;
    w.seqno = 992;
    w.timeout = 500;
    std::strcpy(w.grpname, "G2");
    std::strcpy(w.devname, "d3");
    ASSERT_EQ(mon_lwtsyn(&w.hdr, 1), nullptr);
    EXPECT_TRUE(replies_.empty());
    sa_.ctg[5].seq = 992;
    poll();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, WTSYN_DONE);
    EXPECT_EQ(replies_[0].awaitseq, 992u);
    EXPECT_EQ(replies_[0].syncinc, 1);
}

TEST_F(SyncTest, VolumeOutsideAConsistencyGroupIsRefused) {
    build();
    sa_.inctg = 0;
    wtsyn_req w;
    cm_msghdr* r = ask(&w, WTSYN_AUTO, 500);
    ASSERT_EQ(r, &w.hdr);
    EXPECT_EQ(r->rc, EX_INVVOL);
    EXPECT_EQ(mon_nsyncwait(), 0);
    EXPECT_FALSE(timerarmed());
    EXPECT_TRUE(has(cap_.log, "Get_pvol_seqn failed on WTSYN_AUTO:G2, d3"));
}

TEST_F(SyncTest, UnknownVolumeAndBadSizeAnswerAtOnce) {
    build();
    wtsyn_req w;
    std::memset(&w, 0, sizeof w);
    w.hdr.datalen = int{L_WTSYN_SIZE} - int{CM_HDRSIZE};
    std::strcpy(w.grpname, "G9");
    EXPECT_EQ(mon_lwtsyn(&w.hdr, 1)->rc, EX_ENOENT);
    w.hdr.datalen = 12;
    EXPECT_EQ(mon_lwtsyn(&w.hdr, 1)->rc, EX_COMERR);
    EXPECT_TRUE(sa_.codes.empty());
}

TEST_F(SyncTest, NoWaitAnswersWithTheCurrentSequenceAndTheWaiterCount) {
    build();
    wtsyn_req first;
    ASSERT_EQ(ask(&first, WTSYN_AUTO, 500), nullptr);
    wtsyn_req now;
    cm_msghdr* r = ask(&now, WTSYN_AUTO, -1);
    ASSERT_EQ(r, &now.hdr);
    EXPECT_EQ(r->rc, 0);
    EXPECT_EQ(now.result, 1);  // the array's in-CTG byte as it came
    EXPECT_EQ(now.awaitseq, 1000u);
    EXPECT_EQ(now.curseq, 990u);
    EXPECT_EQ(now.nwait, 1);
    countsmatch(1);
}

TEST_F(SyncTest, CommandThatWentAwayIsDroppedAtTheNextPoll) {
    build();
    wtsyn_req a, b;
    ASSERT_EQ(ask(&a, WTSYN_AUTO, 500, 1), nullptr);
    ASSERT_EQ(ask(&b, WTSYN_AUTO, 500, 2), nullptr);
    countsmatch(2);
    gone_.insert(1);
    poll();
    EXPECT_TRUE(replies_.empty());
    countsmatch(1);
    EXPECT_TRUE(has(cap_.log, "process death detected"));
    EXPECT_TRUE(timerarmed());
    gone_.insert(2);
    const size_t n = sa_.codes.size();
    poll();
    countsmatch(0);
    EXPECT_FALSE(timerarmed());
    // Nobody waits: the array was not read for them.
    EXPECT_EQ(sa_.codes.size(), n);
}

TEST_F(SyncTest, FailedRefreshKeepsTheOldSlots) {
    build();
    wtsyn_req w;
    ASSERT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr);
    sa_.ctg[5] = ctgmodel{0, 1, 0};  // would read BROKEN
    sa_.fail = 1;
    poll();
    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(st().unitseq[0].slot[5].state, 1);
    EXPECT_EQ(st().unitseq[0].slot[5].seq, 990u);
    EXPECT_TRUE(has(cap_.log, "RAID access failed :G2, d3"));
    poll();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, WTSYN_BROKEN);
}

// Users other than root and the instance's user hold at most 7/8 of the
// waiters together: past that they are refused, and root and the instance's
// user still get the rest.
TEST_F(SyncTest, OtherUsersLeaveRootItsShareOfTheWaiters) {
    build();
    wtsyn_req w;
    const int share = int{MON_MAXSYNCWAIT} - int{MON_MAXSYNCWAIT} / int{MON_SHARERESERVE};
    cm_reqfrom other{65534, 0, 0, 0};
    if (geteuid() == 65534) other.uid = 65533;
    cm_setreqfromcur(&other);
    for (int i = 0; i < share; ++i) ASSERT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr) << i;
    cm_msghdr* r = ask(&w, WTSYN_AUTO, 500);
    ASSERT_EQ(r, &w.hdr);
    EXPECT_EQ(r->rc, EX_ENOMEM);
    const cm_reqfrom trusted[] = {{0, 0, 0, 0}, {geteuid(), 0, 0, 0}};
    for (const auto& t : trusted) {
        cm_setreqfromcur(&t);
        EXPECT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr) << t.uid;
    }
    countsmatch(share + 2);
    // answered waiters give their share back
    sa_.ctg[5].seq = 1000;
    poll();
    countsmatch(0);
    cm_setreqfromcur(&other);
    EXPECT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr);
    cm_setreqfromcur(&trusted[0]);
}

TEST_F(SyncTest, WaitersAreCapped) {
    build();
    wtsyn_req w;
    for (int i = 0; i < MON_MAXSYNCWAIT; ++i) ASSERT_EQ(ask(&w, WTSYN_AUTO, 500), nullptr) << i;
    cm_msghdr* r = ask(&w, WTSYN_AUTO, 500);
    ASSERT_EQ(r, &w.hdr);
    EXPECT_EQ(r->rc, EX_ENOMEM);
    // every one past the cap is refused, with one line a second
    for (int i = 0; i < 500; ++i) ASSERT_EQ(ask(&w, WTSYN_AUTO, 500)->rc, EX_ENOMEM) << i;
    size_t lines = 0;
    for (size_t at = cap_.log.find("L_WTSYN_FAIL:malloc() failed"); at != std::string::npos;
         at = cap_.log.find("L_WTSYN_FAIL:malloc() failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
    countsmatch(MON_MAXSYNCWAIT);
    sa_.ctg[5].seq = 1000;
    poll();
    EXPECT_EQ(replies_.size(), static_cast<size_t>(MON_MAXSYNCWAIT));
    countsmatch(0);
}
