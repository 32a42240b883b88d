// twinfresh's currency check: the verdict table, and the walk over a group's
// volumes against a scripted fake instance (cursor chaining, listed lines,
// header, log copy, failures and the pair-volume field's limit).
#include <algorithm>
#include <string>
#include <vector>

#include "front/status/command_routines.h"
#include "front/status/event_watch.h"
#include "protocol/exit_codes.h"
#include "tests/front/event_fixture.h"

namespace {

// Shared by the expected listings. As a plain pointer it can be joined to a std::string with a
// plus sign, but not to a literal, so some tests wrap it in std::string first.
const char* const HDR =
    "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";

// volkind is 1 for simplex, 2 for P-VOL and 3 for S-VOL. raw is the pair status code, fence the
// fence level code, and tko is 0 for twinfresh and 1 for the takeover.
struct vrow {
    int volkind, raw, fence, tko;
    int expect;
    const char* what;
};

TEST(CurVerdict, Table) {
    pairstat_reset();
    // The kind is decided first: simplex and P-VOL rows get their verdict whatever the status. For
    // an S-VOL a COPY status is inconsistent at the fence levels tried. The fence codes 10, 11 and
    // 12 stand for 0, 1 and 2 in a CTG and give the same verdicts. tko matters for the
    // asynchronous and journal rows in PAIR or PSUE, where the takeover accepts what twinfresh
    // lists.
    const vrow rows[] = {
        {1, 0, 0, 0, CUR_SMPL, "simplex"},
        {1, 2, 2, 1, CUR_SMPL, "simplex whatever its status, also for the takeover"},
        {2, 2, 2, 0, CUR_PVOL, "P-VOL"},
        {2, 1, 4, 1, CUR_PVOL, "P-VOL in COPY"},
        {3, 1, 2, 0, CUR_INCONSISTENT, "COPY"},
        {3, 11, 4, 1, CUR_INCONSISTENT, "journal COPY"},
        {3, 2, 0, 0, CUR_ANALYZED, "PAIR NEVER"},
        {3, 2, 10, 1, CUR_ANALYZED, "PAIR NEVER in a CTG, takeover"},
        {3, 2, 1, 0, CUR_NONE, "PAIR STATUS"},
        {3, 2, 11, 0, CUR_NONE, "PAIR STATUS in a CTG"},
        {3, 2, 2, 0, CUR_NONE, "PAIR DATA"},
        {3, 2, 12, 0, CUR_NONE, "PAIR DATA in a CTG"},
        {3, 2, 4, 0, CUR_ANALYZED, "PAIR ASYNC, twinfresh"},
        {3, 2, 4, 1, CUR_NONE, "PAIR ASYNC, takeover"},
        {3, 12, 14, 0, CUR_ANALYZED, "journal PAIR, twinfresh"},
        {3, 12, 14, 1, CUR_NONE, "journal PAIR, takeover"},
        {3, 6, 2, 0, CUR_NONE, "PSUE DATA"},
        {3, 8, 12, 0, CUR_NONE, "PSUE DATA in a CTG"},
        {3, 9, 1, 0, CUR_SUSPECTED, "PSUE STATUS"},
        {3, 6, 0, 0, CUR_SUSPECTED, "PSUE NEVER"},
        {3, 6, 4, 0, CUR_SUSPECTED, "PSUE ASYNC, twinfresh"},
        {3, 6, 4, 1, CUR_NONE, "PSUE ASYNC, takeover"},
        {3, 10, 2, 0, CUR_NONE, "PDUB DATA"},
        {3, 10, 14, 1, CUR_NONE, "PDUB journal, takeover"},
        {3, 10, 1, 0, CUR_SUSPECTED, "PDUB STATUS"},
        {3, 4, 2, 0, CUR_SUSPECTED, "PSUS DATA"},
        {3, 4, 4, 1, CUR_SUSPECTED, "PSUS ASYNC, takeover"},
        {3, 5, 2, 0, CUR_SUSPECTED, "SSUS"},
        {3, 0, 2, 0, CUR_SUSPECTED, "S-VOL reported simplex"},
        {3, 15, 2, 0, CUR_SUSPECTED, "unknown code"},
        {0, 200, 2, 1, CUR_SUSPECTED, "unknown code, other kind"},
    };
    for (const vrow& r : rows)
        EXPECT_EQ(ppevt_curverdict(r.volkind, r.raw, r.fence, r.tko), r.expect) << r.what;
}

struct vol {
    // The defaults describe an S-VOL in PAIR with fence DATA, which gets the verdict CUR_NONE and
    // is not listed. A test therefore changes just the fields that make its volume doubtful.
    uint8_t kind = 3, raw = 2, fence = 2;
    const char* grp = "oradb";
    const char* name = "v";
    int32_t port = 0, unit = 0;
    uint32_t tgt = 1, lun = 2;
    uint16_t ldev = 1;
    uint8_t attr = 0;
};

struct curfix : evtfix {
    void SetUp() override {
        evtfix::SetUp();
        // Set after the base set-up, so that nothing done there can replace it.
        cmd.cmdid = PPEVT_FRESH;
    }
    // Runs the check on the fixture's command and captures its return code together with both
    // output streams. tko is handed through to choose between the two rule sets.
    evtout run(int tko = 0) {
        return evt_capture([&] { return ppevt_volcur("twinfresh", &cmd, tko); });
    }
    // One reply per volume, chained by cursors 0x1000 + i, then the end of
    // the walk; each request is checked for the cursor of the reply before.
    void script(const std::vector<vol>& vols, uint64_t base = 0x100000000ull) {
        // The loop takes one step more than there are volumes; that last step queues the reply
        // that ends the walk.
        for (size_t i = 0; i <= vols.size(); i++) {
            fakeinst_ans a;
            // The first request must carry 0, and request i the cursor of reply i - 1, for example
            // base + 1 for i = 2. The default base is 2 to the power 32, so a cursor cut to 32
            // bits would become 0 at the first volume and the checks would notice.
            uint64_t want = i == 0 ? 0 : base + i - 1;
            // want is captured by value because the check runs later, when a request arrives, and
            // the loop variable is gone by then.
            a.check = [want](const uint8_t* p, int n) {
                // The size is asserted before the cast, so a short request ends the check instead
                // of being read past its end.
                ASSERT_EQ(n, L_RDEVT_SIZE);
                EXPECT_EQ(reinterpret_cast<const rdevt_msg*>(p)->volcur, want);
            };
            if (i == vols.size()) {
                // Cursor 0 in a reply means that there are no more volumes; such a reply adds no
                // line to the listing.
                a.edit = [](uint8_t* p, int) { reinterpret_cast<rdevt_msg*>(p)->volcur = 0; };
            } else {
                vol v = vols[i];
                uint64_t cur = base + i;
                a.edit = [v, cur](uint8_t* p, int) {
                    auto* m = reinterpret_cast<rdevt_msg*>(p);
                    // snprintf cuts the text to the field and terminates it, so a long test name
                    // cannot run into the next field of the reply.
                    snprintf(m->grpname, sizeof m->grpname, "%s", v.grp);
                    snprintf(m->vol.devname, sizeof m->vol.devname, "%s", v.name);
                    m->volcur = cur;
                    // The reply keeps the three values in the order fence, status, kind, which is
                    // the reverse of their order in the verdict table.
                    m->stat[0] = v.fence;
                    m->stat[1] = v.raw;
                    m->stat[2] = v.kind;
                    m->vol.port = v.port;
                    m->vol.unitid = v.unit;
                    m->vol.target = v.tgt;
                    m->vol.lun = v.lun;
                    m->vol.ldev = v.ldev;
                    m->vol.ctqm = v.attr;  // attribute byte, 262
                };
            }
            fi.push(L_RDEVT, a);
        }
    }
};

TEST_F(curfix, GroupWalkListsDoubtfulVolumes) {
    // Four of the five volumes must be listed. The one at index 3 keeps the trusted defaults and
    // must be missing from the output, although the walk goes on past it.
    std::vector<vol> vols(5);
    vols[0].kind = 1, vols[0].raw = 0, vols[0].name = "smpl1", vols[0].ldev = 1;
    vols[1].kind = 2, vols[1].name = "pvol1", vols[1].ldev = 2;
    vols[2].raw = 1, vols[2].name = "copy1", vols[2].ldev = 3;
    vols[3].name = "pairdata", vols[3].ldev = 4;
    vols[4].raw = 6, vols[4].fence = 1, vols[4].name = "psue1", vols[4].ldev = 65279;
    // Port 17 in unit 2 is expected as CL2-B2, while port 0 in unit 0 prints as CL1-A without a
    // unit digit. The remaining values are large enough to fill their columns, so the alignment is
    // checked too.
    vols[4].port = 17, vols[4].unit = 2, vols[4].tgt = 15, vols[4].lun = 127, vols[4].attr = 0x5A;
    script(vols);
    cmd.copymode = 0;
    logs.clear();
    evtout o = run();
    EXPECT_EQ(o.rc, EX_VOLCUR);
    const std::string lines =
        "oradb    smpl1          CL1-A     1    2     1...SMPL  ...    ...    confirmed \n"
        "oradb    pvol1          CL1-A     1    2     2...P-VOL PAIR   DATA   confirmed \n"
        "oradb    copy1          CL1-A     1    2     3...S-VOL COPY   DATA   Inconsistent\n"
        "oradb    psue1          CL2-B2   15  127 65279...S-VOL PSUE   STATUS Suspected \n";
    EXPECT_EQ(o.out, HDR + lines);
    EXPECT_EQ(o.err, "twinfresh : Volume currency error.\n");
    // The last volume alone was given 0x5A and the others 0, so the value stored in the command
    // must come from its reply.
    EXPECT_EQ(cmd.attr, 0x5A);
    // The log holds the error line and a copy of the listing.
    EXPECT_NE(logs.log.find("twinfresh : Volume currency error.\n"), std::string::npos) << logs.log;
    EXPECT_NE(logs.log.find(HDR + lines), std::string::npos) << logs.log;

    // Five volumes and the closing reply make six requests.
    ASSERT_EQ(fi.count(L_RDEVT), 6);
    EXPECT_EQ(fi.unexpected(), 0);
    for (size_t i = 0; i < 6; i++) {
        // m points into q's buffer, so q has to stay alive for as long as m is used.
        auto q = req(i);
        auto* m = reinterpret_cast<const rdevt_msg*>(q.data());
        EXPECT_STREQ(m->grpname, "oradb");
        EXPECT_EQ(m->vol.opcode, EVT_STATUS);
        EXPECT_EQ(m->vol.devname[0], '\0');  // a group target sends no pair volume
        EXPECT_EQ(m->vol.flags, 0);
        // The last request follows the reply that carried unit 2. A 0 here shows that fields of a
        // reply do not leak into the next request.
        EXPECT_EQ(m->vol.unitid, 0);
    }
}

TEST_F(curfix, TrustedGroupIsDone) {
    std::vector<vol> vols(3);  // S-VOLs in PAIR with fence DATA
    script(vols);
    evtout o = run();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "twinfresh : Currency check done.\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(curfix, AsyncPairForTwinfreshAndForTakeover) {
    vol v;
    v.fence = 4;
    v.name = "async1";
    // The same volume is queued again below, because a run uses up its replies. The two runs then
    // differ in tko alone.
    script({v});
    evtout o = run(0);
    EXPECT_EQ(o.rc, EX_VOLCUR);
    EXPECT_EQ(
        o.out,
        std::string(HDR) +
            "oradb    async1         CL1-A     1    2     1...S-VOL PAIR   ASYNC  Analyzed  \n");

    script({v});
    o = run(1);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "twinfresh : Currency check done.\n");
}

TEST_F(curfix, PairVolumeTargetAndCopyMode) {
    cmd.tgtkind = PPEVT_TGT_PAIRVOL;
    cmd.copymode = 1;
    std::string name(31, 'p');  // the longest name the field holds
    snprintf(cmd.pairvol, sizeof cmd.pairvol, "%s", name.c_str());
    vol v;
    v.raw = 1;
    v.name = "pp";
    vol j;  // a journal pair: its variant name only with TULVMDSPSIDE
    j.raw = 12;
    j.fence = 0;
    j.name = "jj";
    // The journal volume has status 12. With this setting it prints as PFUL, without it as PAIR in
    // the second run, while the verdict stays Analyzed: the setting changes the shown name, not
    // the judgement. Status 1 has no variant and stays COPY.
    ppevt_dspside = 1;  // 1 stays COPY
    script({v, j});
    evtout o = run();
    EXPECT_EQ(o.rc, EX_VOLCUR);
    EXPECT_NE(o.out.find("S-VOL COPY   DATA   Inconsistent\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("S-VOL PFUL   NEVER  Analyzed  \n"), std::string::npos) << o.out;
    auto q = req(0);
    auto* m = reinterpret_cast<const rdevt_msg*>(q.data());
    // The full 31 characters must arrive, which shows that the longest permitted name is neither
    // cut nor refused.
    EXPECT_EQ(std::string(m->vol.devname), name);
    // flags carries the copy mode set above; the group walk, with copymode 0, expects 0 in the
    // same place.
    EXPECT_EQ(m->vol.flags, 1);

    ppevt_dspside = 0;
    script({j});
    o = run();
    EXPECT_EQ(o.rc, EX_VOLCUR);
    EXPECT_NE(o.out.find("S-VOL PAIR   NEVER  Analyzed  \n"), std::string::npos) << o.out;
}

// A name that does not fit the request is refused before anything is sent.
TEST_F(curfix, LongPairVolumeRefused) {
    cmd.tgtkind = PPEVT_TGT_PAIRVOL;
    std::string name(32, 'q');
    // The command's own field holds the 32 characters, as the message below repeats them in full.
    // It is the field in the request that is too small, so the length must be tested before the
    // name is copied there.
    snprintf(cmd.pairvol, sizeof cmd.pairvol, "%s", name.c_str());
    logs.clear();
    evtout o = run();
    EXPECT_EQ(o.rc, EX_INVARG);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "twinfresh : Group[oradb] Pairvol[" + name +
                         "] is longer than the request holds(31/31).\n");
    EXPECT_NE(logs.log.find("is longer than the request holds"), std::string::npos);
    // The failure comes before the first request, so the fake needs no reply queued for this run.
    EXPECT_EQ(fi.count(L_RDEVT), 0);
    // The same name on a group target is not sent, so it does not matter.
    cmd.tgtkind = PPEVT_TGT_GROUP;
    // With no volumes the script holds just the closing reply, so the walk ends at once and
    // succeeds.
    script({});
    o = run();
    EXPECT_EQ(o.rc, 0);
}

// An instance that answers with the cursor it was sent, or walks in a circle,
// cannot keep twinfresh querying: -30 with a message and a log line, and the
// lines listed before stay.
TEST_F(curfix, CursorThatDoesNotMoveEndsTheWalk) {
    // Builds a volume reply with a cursor of the caller's choice and, unlike script, without a
    // check on the request, so that cursors can repeat.
    auto volreply = [](uint64_t cur, uint16_t ldev) {
        fakeinst_ans a;
        a.edit = [cur, ldev](uint8_t* p, int) {
            auto* m = reinterpret_cast<rdevt_msg*>(p);
            // The conversion gives the variadic call the unsigned int that the format expects.
            snprintf(m->vol.devname, sizeof m->vol.devname, "c%u", unsigned{ldev});
            m->volcur = cur;
            m->stat[0] = 2;
            m->stat[1] = 1;  // COPY: listed
            m->stat[2] = 3;
            m->vol.ldev = ldev;
            m->vol.target = 1;
            m->vol.lun = 2;
        };
        return a;
    };
    fi.push(L_RDEVT, volreply(0x1234, 1));
    fi.push(L_RDEVT, volreply(0x1234, 2));  // the same cursor again
    logs.clear();
    evtout o = run();
    EXPECT_EQ(o.rc, EX_INVRCD);
    // Only c1 is listed. The second reply is rejected for its cursor before its volume is printed.
    EXPECT_EQ(o.out, std::string(HDR) +
                         "oradb    c1             CL1-A     1    2     1...S-VOL COPY   DATA   "
                         "Inconsistent\n");
    EXPECT_EQ(o.err,
              "twinfresh : Volume currency error.\n"
              "twinfresh : Cursor did not move(cursor = 0x1234).\n");
    EXPECT_NE(logs.log.find("twinfresh : Cursor did not move(cursor = 0x1234).\n"),
              std::string::npos)
        << logs.log;
    EXPECT_EQ(fi.count(L_RDEVT), 2);

    // A circle of two cursors ends at the bound of the walk.
    ppevt_mon_st.replymax = 3;
    // Neighbouring cursors differ in this sequence, so the test for an unmoved cursor never
    // applies and the count of replies has to end the walk. With the bound at 3, three volumes are
    // listed and the fourth reply is refused.
    fi.push(L_RDEVT, volreply(1, 1));
    fi.push(L_RDEVT, volreply(2, 2));
    fi.push(L_RDEVT, volreply(1, 3));
    fi.push(L_RDEVT, volreply(2, 4));
    o = run();
    EXPECT_EQ(o.rc, EX_INVRCD);
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 4);  // header and three lines
    EXPECT_NE(o.err.find("twinfresh : Walk without end(replies = 4).\n"), std::string::npos)
        << o.err;
    // The count runs on through the test: two requests from the first walk and four from this one.
    EXPECT_EQ(fi.count(L_RDEVT), 6);

    // A walk of exactly the bound still ends normally.
    script(std::vector<vol>(3));
    // Three volumes and the closing reply are four replies, as many as in the refused walk. The
    // fourth carries cursor 0 here, so it ends the walk and does not count against the bound.
    o = run();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "twinfresh : Currency check done.\n");
    EXPECT_EQ(fi.unexpected(), 0);
}

// A failure after a verdict returns the failure, not -31; the listed line
// stays. Twenty-one listed volumes get a second header.
TEST_F(curfix, FailureAfterVerdictAndHeaders) {
    // rc is what the fake returns for the second request. A negative code is handed on as it is,
    // while the positive 3 is no valid result and becomes EX_INVRCD, with the number in the
    // message.
    struct row {
        int32_t rc;
        int expect;
        const char* err;
    } rows[] = {
        {EX_ENOGRP, EX_ENOGRP, "twinfresh : execution error.\n"},
        {EX_COMERR, EX_COMERR, "twinfresh : execution error.\n"},
        {3, EX_INVRCD, "twinfresh : Return code error(rc = 3).\n"},
    };
    for (const row& r : rows) {
        vol v;
        v.raw = 1;
        v.name = "c1";
        fakeinst_ans a;
        a.edit = [](uint8_t* p, int) {
            auto* m = reinterpret_cast<rdevt_msg*>(p);
            snprintf(m->vol.devname, sizeof m->vol.devname, "c1");
            m->volcur = 77;
            m->stat[0] = 2;
            m->stat[1] = 1;
            m->stat[2] = 3;
            m->vol.ldev = 1;
            m->vol.target = 1;
            m->vol.lun = 2;
        };
        fi.push(L_RDEVT, a);
        fakeinst_ans f;
        f.rc = r.rc;
        // Replies are used in the order in which they are queued, so the failure meets a walk that
        // has already listed c1.
        fi.push(L_RDEVT, f);
        evtout o = run();
        EXPECT_EQ(o.rc, r.expect);
        EXPECT_EQ(o.out, std::string(HDR) +
                             "oradb    c1             CL1-A     1    2     1...S-VOL COPY   DATA   "
                             "Inconsistent\n");
        // The currency error is printed with the first doubtful volume, so it comes before the
        // line about the failure, although the failure decides the return code.
        EXPECT_EQ(o.err, std::string("twinfresh : Volume currency error.\n") + r.err);
    }

    std::vector<vol> many(21);
    // Simplex volumes are listed whatever their status, so each of the 21 gives one line.
    for (auto& v : many) v.kind = 1;
    script(many);
    evtout o = run();
    EXPECT_EQ(o.rc, EX_VOLCUR);
    size_t first = o.out.find(HDR);
    size_t second = o.out.find(HDR, first + 1);
    EXPECT_EQ(first, 0u);
    ASSERT_NE(second, std::string::npos);
    // The text before the second header holds one header and 20 volume lines, so the header is
    // repeated after 20 volumes and the last one stands alone below it.
    EXPECT_EQ(std::count(o.out.begin(), o.out.begin() + static_cast<long>(second), '\n'), 21);
    EXPECT_EQ(o.out.find(HDR, second + 1), std::string::npos);
}

}  // namespace
